/*
 * Splits configuration text into section names, keys and values by moving one cursor towards a
 * fixed end. A caller finds a section, then alternates between fetching a key and reading its
 * value. The number readers build on the bare-token reader, which copies into a local buffer, so
 * their parsing can rely on a closing NUL that the text itself need not have.
 */
#include "audio/engine/stream/inf_tokenizer.h"

#include <string.h>

#include "audio/engine/stream/decimal_f32.h"

namespace {

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool is_comment(char c) { return c == ';' || c == '#'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_comment(InfTokenizer* t) {
  while (t->cursor < t->end && *t->cursor != '\n' && *t->cursor != '\r') t->cursor++;
}

// After the skip: 22 unless an '=' is next, which is then consumed.
int take_equals(InfTokenizer* t) {
  // Line breaks count as blanks and comments are skipped too, so the '=' and the value may each
  // stand on a later line than the key.
  inf_skip_blanks(t);
  if (t->cursor >= t->end || *t->cursor != '=') return 22;
  t->cursor++;
  inf_skip_blanks(t);
  return 0;
}

}  // namespace

void inf_tokenizer_init(InfTokenizer* t, const char* text, uint64_t length) {
  t->cursor = text;
  t->end = text + length;
}

void inf_skip_blanks(InfTokenizer* t) {
  for (;;) {
    while (t->cursor < t->end && is_blank(*t->cursor)) t->cursor++;
    if (t->cursor < t->end && is_comment(*t->cursor)) {
      skip_comment(t);
      continue;
    }
    return;
  }
}

int inf_next_section(InfTokenizer* t, const char** name, uint32_t* length) {
  if (!t || !t->cursor || !name || !length) return -1;
  inf_skip_blanks(t);
  while (t->cursor < t->end && *t->cursor != '[') {
    // A comment character hides the rest of its line even in the middle of a word, so a '[' after
    // it does not open a section.
    if (is_comment(*t->cursor)) {
      skip_comment(t);
    } else {
      t->cursor++;
    }
  }
  if (t->cursor >= t->end) return 0;
  const char* start = t->cursor + 1;
  const char* close = (const char*)memchr(start, ']', (size_t)(t->end - start));
  if (!close) {
    // Moving to the end makes a repeated call return 0 instead of meeting the same '[' again.
    t->cursor = t->end;
    return -1;
  }
  *name = start;
  *length = (uint32_t)(close - start);
  t->cursor = close + 1;
  return 1;
}

int inf_next_key(InfTokenizer* t, const char** word, uint32_t* length) {
  if (!t || !t->cursor || !word || !length) return 0;
  inf_skip_blanks(t);
  if (t->cursor >= t->end || *t->cursor == '[') return 0;
  const char* start = t->cursor;
  while (t->cursor < t->end && !is_blank(*t->cursor)) t->cursor++;
  *word = start;
  *length = (uint32_t)(t->cursor - start);
  return 1;
}

int inf_key_equals(const char* word, uint32_t length, const char* name) {
  if (!word || !name) return 0;
  for (uint32_t i = 0; i < length; ++i) {
    char a = word[i];
    char b = name[i];
    // The word has a length but no NUL, while the name has a NUL but no length; stopping here
    // keeps the index inside a name shorter than the word.
    if (b == '\0') return 0;
    if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
    if (a != b) return 0;
  }
  return name[length] == '\0';
}

int inf_read_string(InfTokenizer* t, char* destination, uint32_t capacity) {
  if (!t || !t->cursor || (!destination && capacity)) return 22;
  if (take_equals(t) != 0) return 22;
  if (t->cursor >= t->end || *t->cursor != '"') return 22;
  const char* start = t->cursor + 1;
  const char* close = (const char*)memchr(start, '"', (size_t)(t->end - start));
  if (!close) {
    t->cursor = t->end;
    return 22;
  }
  // The cursor passes the closing quote before the size check, so after a 34 the caller can carry
  // on with the next key.
  t->cursor = close + 1;
  uint64_t length = (uint64_t)(close - start);
  // Equality is refused as well, since the NUL needs a place. With capacity 0 this returns before
  // a null destination is touched.
  if (length >= capacity) return 34;
  memcpy(destination, start, (size_t)length);
  destination[length] = '\0';
  return 0;
}

int inf_read_token(InfTokenizer* t, char* destination, uint32_t capacity) {
  if (!t || !t->cursor || (!destination && capacity)) return 22;
  if (take_equals(t) != 0) return 22;
  if (t->cursor >= t->end) return 34;
  const char* start = t->cursor;
  while (t->cursor < t->end && !is_blank(*t->cursor) && *t->cursor != '[') t->cursor++;
  uint64_t length = (uint64_t)(t->cursor - start);
  if (length == 0 || length >= capacity) return 34;
  memcpy(destination, start, (size_t)length);
  destination[length] = '\0';
  return 0;
}

int inf_read_int(InfTokenizer* t, int32_t* out) {
  if (!out) return 22;
  char token[INF_INT_TOKEN_MAX + 1];
  int rc = inf_read_token(t, token, sizeof token);
  if (rc != 0) return rc;
  const char* p = token;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!is_digit(*p)) return 22;
  // The magnitude stays within 2147483648, so the sum never leaves 64 bits.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t value = 0;
  for (; is_digit(*p); ++p) {
    int64_t digit = *p - '0';
    // Tests before multiplying. With value 214748364 and limit 2147483647, digit 7 gives 214748364
    // and passes, while digit 8 gives 214748363 and returns 34; the negative limit lets that 8
    // through.
    if (value > (limit - digit) / 10) return 34;
    value = value * 10 + digit;
  }
  *out = (int32_t)(negative ? -value : value);
  return 0;
}

int inf_read_float(InfTokenizer* t, float* out) {
  if (!out) return 22;
  char token[INF_FLOAT_TOKEN_MAX + 1];
  int rc = inf_read_token(t, token, sizeof token);
  if (rc != 0) return rc;
  uint32_t i = 0;
  if (token[i] == '+' || token[i] == '-') ++i;
  uint32_t digits = 0;
  while (is_digit(token[i])) ++i, ++digits;
  if (token[i] == '.') {
    ++i;
    while (is_digit(token[i])) ++i, ++digits;
  }
  if (digits == 0) return 22;
  // An 'e' right after the digits is taken as an exponent, so "2em" is a 22, whereas "2dB" is cut
  // to "2".
  if (token[i] == 'e' || token[i] == 'E') {
    ++i;
    if (token[i] == '+' || token[i] == '-') ++i;
    if (!is_digit(token[i])) return 22;
    while (is_digit(token[i])) ++i;
  }
  // text_to_f32 accepts nothing after the number, so whatever trails the pattern has to go first.
  token[i] = '\0';
  return text_to_f32(token, out) ? 0 : 22;
}
