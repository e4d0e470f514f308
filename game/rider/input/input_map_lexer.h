// The tokens of the flattened map text. The lexer never stops a parse by itself: bad
// characters, over-long names and numbers and malformed line markers give invalid tokens
// and the sticky syntax flag.
#pragma once

#include <stdint.h>

enum : int32_t {
  INPUT_TOKEN_END = 0,
  INPUT_TOKEN_INVALID = 1,
  INPUT_TOKEN_IDENTIFIER = 2,
  INPUT_TOKEN_ASSIGN = 3,
  INPUT_TOKEN_DOT = 4,
  INPUT_TOKEN_SEMICOLON = 5,
  INPUT_TOKEN_QUESTION = 6,
  INPUT_TOKEN_COLON = 7,
  INPUT_TOKEN_COMMA = 8,
  INPUT_TOKEN_OPEN = 9,
  INPUT_TOKEN_CLOSE = 10,
  INPUT_TOKEN_NUMBER = 11,
  INPUT_TOKEN_OR = 12,
  INPUT_TOKEN_AND = 13,
  INPUT_TOKEN_GREATER = 14,
  INPUT_TOKEN_GREATER_EQUAL = 15,
  INPUT_TOKEN_LESS = 16,
  INPUT_TOKEN_LESS_EQUAL = 17,
  INPUT_TOKEN_EQUAL = 18,
  INPUT_TOKEN_NOT_EQUAL = 19,
  INPUT_TOKEN_PLUS = 20,
  INPUT_TOKEN_MINUS = 21,
  INPUT_TOKEN_TIMES = 22,
  INPUT_TOKEN_DIVIDE = 23,
  INPUT_TOKEN_NOT = 24,
  INPUT_TOKEN_MAX = 25,  // 25..38: the function names, in the order of kFunctionNames
  INPUT_TOKEN_MIN = 26,
  INPUT_TOKEN_POW = 27,
  INPUT_TOKEN_ATAN2 = 28,
  INPUT_TOKEN_ATAN = 29,
  INPUT_TOKEN_MINRADIAN = 38,
};

struct InputMapLexer {
  const char* text;
  uint64_t length;
  uint64_t position;
  int32_t line;
  char file_name[128];
  int32_t token;
  char token_text[64];
  float number;
  uint8_t syntax_error;
};

void input_map_lexer_reset(InputMapLexer* lexer, const char* text, uint64_t length);
// False on a null lexer, a null text with a length, or a number parse_decimal_f32 refuses.
bool input_map_next_token(InputMapLexer* lexer);
