/*
 * Splits preprocessed map text into tokens, one per call of input_map_next_token, after
 * input_map_lexer_reset has set the text. Each call skips blanks, line markers and // comments,
 * then reads a word, a number or an operator into the shared lexer state. Malformed input does not
 * stop the scan: it yields an invalid token or sets syntax_error, which stays set until the next
 * reset.
 */
#include "game/rider/input/input_map_lexer.h"

#include <string.h>

#include "game/rider/input/input_map.h"

namespace {

// The order must match the token values that count up from INPUT_TOKEN_MAX: "atan2" at index 3 is
// INPUT_TOKEN_MAX + 3.
const char* const kFunctionNames[14] = {"max", "min", "pow",   "atan2", "atan", "sin",  "cos",
                                        "exp", "log", "floor", "ceil",  "abs",  "sqrt", "minradian"};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

bool same_word(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

int32_t input_map_keyword(const char* word) {
  for (int32_t i = 0; i < 14; ++i) {
    if (same_word(word, kFunctionNames[i])) return INPUT_TOKEN_MAX + i;
  }
  return INPUT_TOKEN_IDENTIFIER;
}

void set_token(InputMapLexer* lx, int32_t kind, uint64_t start, uint64_t length) {
  // Longer text is cut to 63 characters to leave room for the terminating zero.
  if (length > 63) length = 63;
  memcpy(lx->token_text, lx->text + start, length);
  lx->token_text[length] = 0;
  lx->token = kind;
  if (kind == INPUT_TOKEN_INVALID) lx->syntax_error = 1;
}

void input_map_operator(InputMapLexer* lx) {
  const char* s = lx->text;
  uint64_t n = lx->length, p = lx->position;
  char c = s[p];
  // Zero stands in for the next character at the end of the text, so no pair matches there.
  char d = p + 1 < n ? s[p + 1] : 0;
  int32_t kind = INPUT_TOKEN_INVALID;
  uint64_t len = 1;
  switch (c) {
    case '(': kind = INPUT_TOKEN_OPEN; break;
    case ')': kind = INPUT_TOKEN_CLOSE; break;
    case '*': kind = INPUT_TOKEN_TIMES; break;
    case ',': kind = INPUT_TOKEN_COMMA; break;
    case '.': kind = INPUT_TOKEN_DOT; break;
    case '/': kind = INPUT_TOKEN_DIVIDE; break;
    case ':': kind = INPUT_TOKEN_COLON; break;
    case ';': kind = INPUT_TOKEN_SEMICOLON; break;
    case '?': kind = INPUT_TOKEN_QUESTION; break;
    case '!': kind = d == '=' ? INPUT_TOKEN_NOT_EQUAL : INPUT_TOKEN_NOT; break;
    case '=': kind = d == '=' ? INPUT_TOKEN_EQUAL : INPUT_TOKEN_ASSIGN; break;
    case '<': kind = d == '=' ? INPUT_TOKEN_LESS_EQUAL : INPUT_TOKEN_LESS; break;
    case '>': kind = d == '=' ? INPUT_TOKEN_GREATER_EQUAL : INPUT_TOKEN_GREATER; break;
    case '&': kind = d == '&' ? INPUT_TOKEN_AND : INPUT_TOKEN_INVALID; break;
    case '|': kind = d == '|' ? INPUT_TOKEN_OR : INPUT_TOKEN_INVALID; break;
    // A doubled sign is one invalid token, not two operators, so "a--b" is an error while "a - -b"
    // is not.
    case '+': kind = d == '+' ? INPUT_TOKEN_INVALID : INPUT_TOKEN_PLUS; break;
    case '-': kind = d == '-' ? INPUT_TOKEN_INVALID : INPUT_TOKEN_MINUS; break;
    default: break;
  }
  if ((c == '!' || c == '=' || c == '<' || c == '>') && d == '=') len = 2;
  // Invalid pairs such as "++" are also consumed whole, so the second sign is not read again as an
  // operator.
  if ((c == '&' || c == '|' || c == '+' || c == '-') && d == c) len = 2;
  set_token(lx, kind, p, len);
  lx->position = p + len;
}

// A '# N "name"' marker starting at the position; the rest of its line is skipped.
void line_marker(InputMapLexer* lx) {
  const char* s = lx->text;
  uint64_t n = lx->length, p = lx->position + 1;
  while (p < n && (s[p] == '\t' || s[p] == '\n' || s[p] == '\r' || s[p] == ' ')) ++p;
  int64_t number = 0;
  bool ok = p < n && is_digit(s[p]);
  while (p < n && is_digit(s[p])) {
    // Growth stops at the 32-bit limit, so the 64-bit value cannot overflow however many digits
    // follow; it is clamped below.
    if (number < 0x7FFFFFFF) number = number * 10 + (s[p] - '0');
    ++p;
  }
  if (number > 0x7FFFFFFF) number = 0x7FFFFFFF;
  ok = ok && p < n && (s[p] == '\t' || s[p] == '\r' || s[p] == ' ');
  while (ok && p < n && (s[p] == '\t' || s[p] == '\r' || s[p] == ' ')) ++p;
  ok = ok && p < n && s[p] == '"';
  char name[128];
  uint32_t used = 0;
  if (ok) {
    ++p;
    while (p < n && s[p] != '"' && s[p] != '\n') {
      // A name over 127 characters is cut, but scanning goes on to find its closing quote.
      if (used < 127) name[used++] = s[p];
      ++p;
    }
    ok = p < n && s[p] == '"';
  }
  if (ok) {
    name[used] = 0;
    memcpy(lx->file_name, name, used + 1);
    // The number applies to the line after the marker. The marker's own newline is consumed below
    // without being counted, so the next line has exactly this number.
    lx->line = (int32_t)number;
  } else {
    lx->syntax_error = 1;
  }
  while (p < n && s[p] != '\n') ++p;
  lx->position = p < n ? p + 1 : n;
}

}  // namespace

void input_map_lexer_reset(InputMapLexer* lexer, const char* text, uint64_t length) {
  if (!lexer) return;
  memset(lexer, 0, sizeof *lexer);
  // The text is not copied and must outlive the lexer's use of it.
  lexer->text = text;
  lexer->length = length;
  lexer->line = 1;
}

// True does not mean a valid token: an invalid one also returns true and shows in the kind and
// syntax_error. At the end of the text each call gives the end token again.
bool input_map_next_token(InputMapLexer* lx) {
  if (!lx || (!lx->text && lx->length != 0)) return false;
  const char* s = lx->text;
  uint64_t n = lx->length;
  lx->number = 0.0f;
  for (;;) {
    uint64_t p = lx->position;
    while (p < n && (s[p] == '\t' || s[p] == '\n' || s[p] == '\r' || s[p] == ' ')) {
      if (s[p] == '\n') ++lx->line;
      ++p;
    }
    lx->position = p;
    if (p >= n) {
      lx->token = INPUT_TOKEN_END;
      lx->token_text[0] = 0;
      return true;
    }
    if (s[p] == '#') {
      line_marker(lx);
      continue;
    }
    if (s[p] == '/' && p + 1 < n && s[p + 1] == '/') {
      while (p < n && s[p] != '\n') ++p;
      // Stops on the newline, not past it, so the next pass counts the line.
      lx->position = p;
      continue;
    }
    break;
  }
  uint64_t start = lx->position, p = start;
  char c = s[p];
  if (c == '_' || is_letter(c)) {
    while (p < n && (s[p] == '_' || is_letter(s[p]) || is_digit(s[p])) && p - start < 64) ++p;
    // The scan above reads up to 64 characters, one more than allowed, to tell a word of exactly
    // 63 from a longer one.
    if (p - start > 63) {
      set_token(lx, INPUT_TOKEN_INVALID, start, 63);
      lx->position = start + 63;
      return true;
    }
    set_token(lx, INPUT_TOKEN_IDENTIFIER, start, p - start);
    lx->token = input_map_keyword(lx->token_text);
    lx->position = p;
    return true;
  }
  // A number starts with a digit and carries no sign: "-2" is a minus and a number, and ".5" is a
  // dot and a number.
  if (is_digit(c)) {
    while (p < n && is_digit(s[p])) ++p;
    if (p < n && s[p] == '.') {
      ++p;
      while (p < n && is_digit(s[p])) ++p;
    }
    bool bad = false;
    if (p < n && (s[p] == 'e' || s[p] == 'E')) {
      ++p;
      if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
      if (p < n && is_digit(s[p])) {
        while (p < n && is_digit(s[p])) ++p;
      } else {
        bad = true;
      }
    }
    uint64_t end = p;
    // The suffix is consumed but lies past the recorded end, so "1.5f" is converted from "1.5".
    if (!bad && p < n && s[p] == 'f') ++p;
    lx->position = p;
    if (bad || end - start > 63) {
      set_token(lx, INPUT_TOKEN_INVALID, start, end - start);
      return true;
    }
    set_token(lx, INPUT_TOKEN_NUMBER, start, end - start);
    return parse_decimal_f32(lx->token_text, &lx->number);
  }
  input_map_operator(lx);
  return true;
}
