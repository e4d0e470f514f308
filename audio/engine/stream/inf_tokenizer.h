// The tokenizer of the audio configuration files (.inf): sections opened by a bracketed
// name, keys, and values after an equals sign. Every reader of these files walks the
// in-memory text with one InfTokenizer and never reads at or past its end.
//
// Blanks are exactly tab, line feed, carriage return and space. A ';' or '#' where an
// item may start opens a comment up to the next line break. A key is a run of characters
// up to the next blank: '=' does not end it.
//
// Codes: 22 for syntax (missing '=', missing or unclosed quotes, a number that does not
// start with a digit, a bad float pattern), 34 for values that do not fit. The cursor is
// left where scanning stopped.
#pragma once

#include <stdint.h>

struct InfTokenizer {
  const char* cursor;  // next unread character
  const char* end;     // one past the last character
};

enum : uint32_t {
  INF_INT_TOKEN_MAX = 63,
  INF_FLOAT_TOKEN_MAX = 127,
};

// Points the tokenizer at length bytes of text.
void inf_tokenizer_init(InfTokenizer* t, const char* text, uint64_t length);
// Skips blanks and comments until neither starts at the cursor.
void inf_skip_blanks(InfTokenizer* t);

// Moves to the next section header at or after the cursor. 1 with the name (inside the
// text, no NUL after it), the cursor just past ']'; 0 when no '[' remains; -1 when a '['
// has no ']' (the cursor then at the end) or for null arguments. Any '[' outside a
// comment starts a header, even one inside a quoted value.
int inf_next_section(InfTokenizer* t, const char** name, uint32_t* length);
// The next word of the current section: 1 with it, the cursor just past it; 0 at the end
// or when the next item is a '[' (the cursor stays on it) or for null arguments.
int inf_next_key(InfTokenizer* t, const char** word, uint32_t* length);
// 1 when the word equals the NUL-ended name, folding only A-Z to lower case.
int inf_key_equals(const char* word, uint32_t length, const char* name);

// '=' then text between two double quotes (any byte but '"', no escapes). 0 with the text
// and a NUL in destination; 22 for a missing '=' or quote; 34 when the text has capacity
// characters or more (nothing copied).
int inf_read_string(InfTokenizer* t, char* destination, uint32_t capacity);
// '=' then a bare token up to the next blank or '['. 0 with it and a NUL; 22 without '=';
// 34 when nothing follows, the token is empty or has capacity characters or more.
int inf_read_token(InfTokenizer* t, char* destination, uint32_t capacity);
// A token of at most 63 characters: optional sign, then decimal digits up to the first
// other character. 22 when no digit follows the sign, 34 outside the signed 32-bit range.
int inf_read_int(InfTokenizer* t, int32_t* out);
// A token of at most 127 characters holding the number pattern (sign, digits, '.',
// digits, at least one digit, then optionally e/E, sign, digits); the token is cut after
// the pattern and converted by text_to_f32. 22 when the pattern or conversion fails.
int inf_read_float(InfTokenizer* t, float* out);
