// The parse trees of a map, for the compiler and the tests.
#pragma once

#include <stdint.h>

#include "game/rider/input/input_map.h"
#include "game/rider/input/input_map_lexer.h"

// Node kinds: 1 reference, 2 channel, 3 pad symbol, 4 constant, 5 c ? x : y, 6 or, 7 and,
// 8..13 > >= < <= == !=, 14..17 + - * /, 18 unary -, 19 !, 20..23 max min pow atan2,
// 24..33 atan sin cos exp log floor ceil abs sqrt minradian.
enum : uint8_t {
  INPUT_NODE_REFERENCE = 1,
  INPUT_NODE_CHANNEL = 2,
  INPUT_NODE_PAD_SYMBOL = 3,
  INPUT_NODE_CONSTANT = 4,
  INPUT_NODE_CONDITIONAL = 5,
  INPUT_NODE_OR = 6,
  INPUT_NODE_AND = 7,
  INPUT_NODE_GREATER = 8,
  INPUT_NODE_ADD = 14,
  INPUT_NODE_SUB = 15,
  INPUT_NODE_MUL = 16,
  INPUT_NODE_DIV = 17,
  INPUT_NODE_NEG = 18,
  INPUT_NODE_NOT = 19,
  INPUT_NODE_MAX = 20,
  INPUT_NODE_ATAN = 24,
  INPUT_NODE_MINRADIAN = 33,
};

struct InputMapNode {
  uint8_t kind;
  uint8_t part;   // references and channels: 0..5
  int32_t value;  // channel number, pad symbol code or definition index
  float constant;
  InputMapNode* child[3];
  InputMapNode* next_free;
};

struct InputMapDefinition {
  char name[64];
  InputMapNode* tree;
};

struct InputMapParser {
  InputMapLexer lexer;
  InputMapNode nodes[INPUT_MAP_NODE_POOL];
  InputMapNode* free_list;
  uint32_t live_nodes;
  InputMapDefinition definitions[INPUT_MAP_MAX_DEFINITIONS];
  uint32_t definition_count;
  const char* defining;
  int32_t error;
  uint32_t depth;
};

void input_map_parser_init(InputMapParser* parser, const char* text, uint64_t length);
// True when the whole text parsed without an error code or a syntax error.
bool input_map_parse(InputMapParser* parser);
// Compiles every action's definition into program. swap: the first map's channel swap.
// 0 or the error code.
int32_t input_map_compile(const InputMapParser* parser, InputMapProgram* program, int32_t swap);
void input_map_program_free(InputMapProgram* program);
