// Recursive-descent parsing of the flattened map text into trees, folding constants with
// the strict single-precision operations as it goes.
#include "game/rider/input/input_map_parser.h"

#include <string.h>

#include "game/rider/input/input_map_fold.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

typedef InputMapParser P;
typedef InputMapNode Node;

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

// Compares without regard to ASCII case. The last test is true just when both words end together,
// so "arg" and "arg1" differ.
bool same_word(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// Equal to "prefix" followed by decimal digits (any case); the digits' value, capped.
bool word_number(const char* word, const char* prefix, int64_t* value) {
  size_t n = strlen(prefix);
  for (size_t i = 0; i < n; ++i) {
    if (lower(word[i]) != prefix[i]) return false;
  }
  const char* d = word + n;
  if (*d == 0) return false;
  int64_t v = 0;
  for (; *d; ++d) {
    if (*d < '0' || *d > '9') return false;
    // Once v reaches 100000 further digits are checked but no longer added, so v stays below
    // 1000000 however long the word is. Leading zeros are accepted: "button007" gives 7.
    if (v < 100000) v = v * 10 + (*d - '0');
  }
  *value = v;
  return true;
}

// Takes a zeroed node off the free list, so its children start as null. An empty pool gives null
// and records ZARN_ENOMEM, unless an earlier error is already kept.
Node* input_map_node_alloc(P* p) {
  Node* n = p->free_list;
  if (!n) {
    if (p->error == 0) p->error = ZARN_ENOMEM;
    return nullptr;
  }
  p->free_list = n->next_free;
  memset(n, 0, sizeof *n);
  ++p->live_nodes;
  return n;
}

// Returns a whole tree to the pool. The children go first, because the memset wipes the child
// pointers. A null tree is accepted, so callers can pass operands that were never made.
void input_map_node_free(P* p, Node* n) {
  if (!n) return;
  for (Node* c : n->child) input_map_node_free(p, c);
  memset(n, 0, sizeof *n);
  n->next_free = p->free_list;
  p->free_list = n;
  --p->live_nodes;
}

bool is_const(const Node* n) { return n && n->kind == INPUT_NODE_CONSTANT; }
bool nonzero(float v) { return !(v == 0.0f); }  // NaN counts as non-zero

Node* constant(P* p, float v) {
  Node* n = input_map_node_alloc(p);
  if (n) {
    n->kind = INPUT_NODE_CONSTANT;
    n->constant = v;
  }
  return n;
}

// Takes ownership of a and b whatever happens: when no node is left both are freed here, so a
// caller must not touch them after a null result. Unary kinds pass null for b.
Node* binary(P* p, uint8_t kind, Node* a, Node* b) {
  Node* n = input_map_node_alloc(p);
  if (!n) {
    input_map_node_free(p, a);
    input_map_node_free(p, b);
    return nullptr;
  }
  n->kind = kind;
  n->child[0] = a;
  n->child[1] = b;
  return n;
}

// Sets the sticky flag but no error code, which is what lets input_map_parse resume at the next
// statement. The fixed false result lets callers return it directly.
bool fail_syntax(P* p) {
  p->lexer.syntax_error = 1;
  return false;
}

// A lexer failure becomes an error code and ends the parse, unlike an invalid token, which is read
// normally and then refused by the grammar.
bool advance(P* p) {
  if (input_map_next_token(&p->lexer)) return true;
  if (p->error == 0) p->error = ZARN_EIO;
  return false;
}

int32_t tok(const P* p) { return p->lexer.token; }

// Takes the expected token; a missing one is a syntax error.
bool expect(P* p, int32_t kind) {
  if (tok(p) != kind) return fail_syntax(p);
  return advance(p);
}

// Bounds the recursion of nested brackets, calls, signs and conditionals. Callers take the level
// back after a success; a refused level stays counted until parse_statement sets depth to 0.
bool enter(P* p) {
  if (++p->depth > INPUT_MAP_MAX_NESTING) return fail_syntax(p);
  return true;
}

Node* parse_conditional(P* p);
Node* parse_unary(P* p);

// An optional ".part"; 5 when absent. False on a bad suffix.
bool parse_part(P* p, uint8_t* part) {
  *part = INPUT_PART_DEFAULT;
  if (tok(p) != INPUT_TOKEN_DOT) return true;
  if (!advance(p)) return false;
  static const char* const kParts[5] = {"value", "held", "pressed", "released", "repeat"};
  if (tok(p) == INPUT_TOKEN_IDENTIFIER) {
    for (uint8_t i = 0; i < 5; ++i) {
      if (same_word(p->lexer.token_text, kParts[i])) {
        *part = i;
        return advance(p);
      }
    }
  }
  return fail_syntax(p);
}

// Sees just the statements already finished, since definition_count grows after the tree is
// stored. A reference therefore points at an earlier index, and definitions can't form a cycle.
int32_t find_definition(const P* p, const char* name) {
  for (uint32_t i = 0; i < p->definition_count; ++i) {
    if (same_word(p->definitions[i].name, name)) return (int32_t)i;
  }
  return -1;
}

float fold_call(int32_t kind, float a, float b, bool* ok, int32_t* code) {
  *ok = true;
  float r = 0.0f;
  switch (kind) {
    // With a NaN on either side the comparison is false and b is the result: max(NaN, 1) is 1,
    // max(1, NaN) is NaN. The min below acts the same way.
    case 20: return a > b ? a : b;
    case 21: return a < b ? a : b;
    case 22: *ok = fold_pow(a, b, &r, code); return r;
    case 23: return fold_atan2(a, b);
    case 24: return fold_atan(a);
    case 25: return fold_sin(a);
    case 26: return fold_cos(a);
    case 27: *ok = fold_exp(a, &r, code); return r;
    case 28: return fold_log(a);
    case 29: return fold_floor(a);
    case 30: return fold_ceil(a);
    // Absolute value by clearing the sign bit: -2.5 is 0xC0200000 and becomes 0x40200000, which is
    // 2.5.
    case 31: return x87_from_bits32(x87_bits32(a) & 0x7FFFFFFFu);
    case 32: return fold_sqrt(a);
    default: return fold_wrap_angle(a);
  }
}

Node* parse_call(P* p) {
  int32_t kind = tok(p) - 5;  // tokens 25..38 are node kinds 20..33
  bool two = kind <= 23;
  if (!advance(p)) return nullptr;
  if (!expect(p, INPUT_TOKEN_OPEN)) return nullptr;
  Node* a = parse_conditional(p);
  if (!a) return nullptr;
  Node* b = nullptr;
  if (two) {
    if (!expect(p, INPUT_TOKEN_COMMA)) {
      input_map_node_free(p, a);
      return nullptr;
    }
    b = parse_conditional(p);
    if (!b) {
      input_map_node_free(p, a);
      return nullptr;
    }
  }
  if (!expect(p, INPUT_TOKEN_CLOSE)) {
    input_map_node_free(p, a);
    input_map_node_free(p, b);
    return nullptr;
  }
  // Constant arguments are folded into a's own node, so no new node is needed. A refused fold is
  // an error code, not a syntax error, and so ends the whole parse.
  if (is_const(a) && (!two || is_const(b))) {
    bool ok = true;
    int32_t code = 0;
    float v = fold_call(kind, a->constant, two ? b->constant : 0.0f, &ok, &code);
    input_map_node_free(p, b);
    if (!ok) {
      input_map_node_free(p, a);
      if (p->error == 0) p->error = code ? code : ZARN_ENOTSUP;
      return nullptr;
    }
    a->constant = v;
    return a;
  }
  Node* n = binary(p, (uint8_t)kind, a, b);
  return n;
}

Node* parse_primary(P* p) {
  int32_t t = tok(p);
  if (t == INPUT_TOKEN_NUMBER) {
    float v = p->lexer.number;
    if (!advance(p)) return nullptr;
    return constant(p, v);
  }
  if (t == INPUT_TOKEN_OPEN) {
    if (!advance(p) || !enter(p)) return nullptr;
    Node* n = parse_conditional(p);
    --p->depth;
    if (!n) return nullptr;
    if (!expect(p, INPUT_TOKEN_CLOSE)) {
      input_map_node_free(p, n);
      return nullptr;
    }
    return n;
  }
  if (t >= INPUT_TOKEN_MAX && t <= INPUT_TOKEN_MINRADIAN) {
    if (!enter(p)) return nullptr;
    Node* n = parse_call(p);
    --p->depth;
    return n;
  }
  if (t != INPUT_TOKEN_IDENTIFIER) {
    fail_syntax(p);
    return nullptr;
  }
  char word[64];
  // Copied because the advance below replaces the lexer's current token.
  memcpy(word, p->lexer.token_text, sizeof word);
  int32_t button = input_map_button_number(word);
  int32_t symbol = input_map_pad_symbol(word);
  // Buttons and pad symbols take precedence over definitions. A name that is none of the three,
  // such as one defined further down, is a syntax error.
  int32_t def = button < 0 && symbol < 0 ? find_definition(p, word) : -1;
  if (button < 0 && symbol < 0 && def < 0) {
    fail_syntax(p);
    return nullptr;
  }
  if (!advance(p)) return nullptr;
  uint8_t part = INPUT_PART_DEFAULT;
  if (symbol < 0 && !parse_part(p, &part)) return nullptr;
  // A definition that folded to a constant is copied in place of a reference, so folding goes on
  // across statements: after "a = 0.5;", "b = a * 2;" is stored as the constant 1.
  if (def >= 0 && is_const(p->definitions[def].tree)) return constant(p, p->definitions[def].tree->constant);
  Node* n = input_map_node_alloc(p);
  if (!n) return nullptr;
  n->part = part;
  if (button >= 0) {
    n->kind = INPUT_NODE_CHANNEL;
    n->value = button;
  } else if (symbol >= 0) {
    n->kind = INPUT_NODE_PAD_SYMBOL;
    n->value = symbol;
  } else {
    n->kind = INPUT_NODE_REFERENCE;
    n->value = def;
  }
  return n;
}

Node* parse_unary(P* p) {
  int32_t t = tok(p);
  if (t != INPUT_TOKEN_PLUS && t != INPUT_TOKEN_MINUS && t != INPUT_TOKEN_NOT) return parse_primary(p);
  if (!advance(p) || !enter(p)) return nullptr;
  Node* a = parse_unary(p);
  --p->depth;
  if (!a || t == INPUT_TOKEN_PLUS) return a;
  if (is_const(a)) {
    // NaN is not equal to zero, so !NaN folds to 0, in line with nonzero().
    a->constant = t == INPUT_TOKEN_MINUS ? x87_expr_neg(a->constant) : (a->constant == 0.0f ? 1.0f : 0.0f);
    return a;
  }
  return binary(p, t == INPUT_TOKEN_MINUS ? INPUT_NODE_NEG : INPUT_NODE_NOT, a, nullptr);
}

// A chain of * and / (times) or + and - (!times); the first constant operand is the
// running constant that every later constant folds into.
Node* parse_chain(P* p, bool times) {
  Node* (*operand)(P*) = times ? parse_unary : [](P* q) { return parse_chain(q, true); };
  int32_t up = times ? INPUT_TOKEN_TIMES : INPUT_TOKEN_PLUS;
  int32_t down = times ? INPUT_TOKEN_DIVIDE : INPUT_TOKEN_MINUS;
  Node* tree = operand(p);
  if (!tree) return nullptr;
  // running may come to sit deep inside tree, and folding changes it in place. For "2 - x + 3" the
  // tree is 2 - x when the 3 arrives; the 2 becomes 5 and the result is 5 - x.
  Node* running = is_const(tree) ? tree : nullptr;
  while (tok(p) == up || tok(p) == down) {
    bool inverse = tok(p) == down;
    Node* right = advance(p) ? operand(p) : nullptr;
    if (!right) {
      input_map_node_free(p, tree);
      return nullptr;
    }
    if (is_const(right)) {
      float c = right->constant;
      if (running) {
        float k = running->constant;
        running->constant = times ? (inverse ? x87_expr_div(k, c) : x87_expr_mul(c, k))
                                  : (inverse ? x87_expr_sub(k, c) : x87_expr_add(c, k));
        input_map_node_free(p, right);
        continue;
      }
      // The first constant after a non-constant operand is stored inverted, so later ones can fold
      // into it under a plain add or multiply: "x - 2 - 3" becomes x + -2, then x + -5, and "x /
      // 4" becomes x * 0.25.
      if (inverse) right->constant = times ? x87_expr_div(1.0f, c) : x87_expr_neg(c);
      running = right;
      tree = binary(p, times ? INPUT_NODE_MUL : INPUT_NODE_ADD, tree, right);
    } else {
      uint8_t kind = times ? (inverse ? INPUT_NODE_DIV : INPUT_NODE_MUL) : (inverse ? INPUT_NODE_SUB : INPUT_NODE_ADD);
      tree = binary(p, kind, tree, right);
    }
    if (!tree) return nullptr;
  }
  return tree;
}

Node* parse_additive(P* p) { return parse_chain(p, false); }

Node* parse_compare(P* p) {
  Node* tree = parse_additive(p);
  // Relies on the six comparison tokens being consecutive. They share one level and group to the
  // left: "3 > 2 > 1" folds 3 > 2 to 1, then 1 > 1 to 0.
  while (tree && tok(p) >= INPUT_TOKEN_GREATER && tok(p) <= INPUT_TOKEN_NOT_EQUAL) {
    int32_t t = tok(p);
    Node* right = advance(p) ? parse_additive(p) : nullptr;
    if (!right) {
      input_map_node_free(p, tree);
      return nullptr;
    }
    if (is_const(tree) && is_const(right)) {
      float a = tree->constant, b = right->constant;
      bool r = t == INPUT_TOKEN_GREATER         ? a > b
               : t == INPUT_TOKEN_GREATER_EQUAL ? a >= b
               : t == INPUT_TOKEN_LESS          ? a < b
               : t == INPUT_TOKEN_LESS_EQUAL    ? a <= b
               : t == INPUT_TOKEN_EQUAL         ? a == b
                                                : a != b;
      input_map_node_free(p, right);
      tree->constant = r ? 1.0f : 0.0f;
      continue;
    }
    // Node kinds 8..13 follow the order of tokens 14..19: INPUT_TOKEN_LESS is 16, which gives 8 +
    // 2 = 10.
    tree = binary(p, (uint8_t)(INPUT_NODE_GREATER + (t - INPUT_TOKEN_GREATER)), tree, right);
  }
  return tree;
}

Node* parse_and(P* p) {
  Node* tree = parse_compare(p);
  while (tree && tok(p) == INPUT_TOKEN_AND) {
    Node* right = advance(p) ? parse_compare(p) : nullptr;
    if (!right) {
      input_map_node_free(p, tree);
      return nullptr;
    }
    // The right side is parsed before any folding, so "0 && name" with an unknown name is still a
    // syntax error. Next to a non-constant operand, a zero makes the result 0 and frees that
    // operand, while a non-zero constant drops out.
    if (is_const(tree) && is_const(right)) {
      tree->constant = nonzero(tree->constant) && nonzero(right->constant) ? 1.0f : 0.0f;
      input_map_node_free(p, right);
    } else if (is_const(tree)) {
      if (nonzero(tree->constant)) {
        input_map_node_free(p, tree);
        tree = right;
      } else {
        tree->constant = 0.0f;
        input_map_node_free(p, right);
      }
    } else if (is_const(right)) {
      if (nonzero(right->constant)) {
        input_map_node_free(p, right);
      } else {
        input_map_node_free(p, tree);
        right->constant = 0.0f;
        tree = right;
      }
    } else {
      tree = binary(p, INPUT_NODE_AND, tree, right);
    }
  }
  return tree;
}

Node* parse_or(P* p) {
  Node* tree = parse_and(p);
  while (tree && tok(p) == INPUT_TOKEN_OR) {
    Node* right = advance(p) ? parse_and(p) : nullptr;
    if (!right) {
      input_map_node_free(p, tree);
      return nullptr;
    }
    // The reverse of parse_and: a non-zero constant on the left settles the result as 1 and frees
    // the right operand, while a zero gives way to it.
    if (is_const(tree)) {
      if (nonzero(tree->constant)) {
        tree->constant = 1.0f;
        input_map_node_free(p, right);
      } else {
        input_map_node_free(p, tree);
        tree = right;
      }
    } else if (is_const(right)) {
      if (nonzero(right->constant)) {
        input_map_node_free(p, tree);
        right->constant = 1.0f;
        tree = right;
      } else {
        input_map_node_free(p, right);
      }
    } else {
      tree = binary(p, INPUT_NODE_OR, tree, right);
    }
  }
  return tree;
}

Node* parse_conditional(P* p) {
  Node* c = parse_or(p);
  if (!c || tok(p) != INPUT_TOKEN_QUESTION) return c;
  if (!advance(p) || !enter(p)) {
    input_map_node_free(p, c);
    return nullptr;
  }
  Node* x = parse_conditional(p);
  Node* y = nullptr;
  if (x && expect(p, INPUT_TOKEN_COLON)) y = parse_conditional(p);
  --p->depth;
  if (!x || !y) {
    input_map_node_free(p, c);
    input_map_node_free(p, x);
    return nullptr;
  }
  // A constant condition keeps one branch and returns the other to the pool. Both have been parsed
  // by then, so errors in the dropped branch still count.
  if (is_const(c)) {
    bool first = nonzero(c->constant);
    input_map_node_free(p, c);
    input_map_node_free(p, first ? y : x);
    return first ? x : y;
  }
  Node* n = input_map_node_alloc(p);
  if (!n) {
    input_map_node_free(p, c);
    input_map_node_free(p, x);
    input_map_node_free(p, y);
    return nullptr;
  }
  n->kind = INPUT_NODE_CONDITIONAL;
  n->child[0] = c;
  n->child[1] = x;
  n->child[2] = y;
  return n;
}

// One "name = expression ;"; false after an error code or a syntax error.
bool parse_statement(P* p) {
  if (tok(p) != INPUT_TOKEN_IDENTIFIER) return fail_syntax(p);
  const char* word = p->lexer.token_text;
  // A name can be defined once and can't hide a button or pad symbol. Words outside those ranges
  // are free: "button924" and "arg8" may be defined.
  if (input_map_button_number(word) >= 0 || input_map_pad_symbol(word) >= 0 || find_definition(p, word) >= 0) {
    return fail_syntax(p);
  }
  if (p->definition_count >= INPUT_MAP_MAX_DEFINITIONS) {
    p->error = ZARN_EOVERFLOW;
    return false;
  }
  // The slot is filled but not yet counted, so an expression that uses its own name is a syntax
  // error, and after a syntax error the next statement reuses the slot.
  InputMapDefinition* d = &p->definitions[p->definition_count];
  memcpy(d->name, word, sizeof d->name);
  // Names the statement in progress. It stays set when an error code ends the parse, while
  // input_map_parse clears it after a syntax error.
  p->defining = d->name;
  if (!advance(p) || !expect(p, INPUT_TOKEN_ASSIGN)) return false;
  p->depth = 0;
  Node* tree = parse_conditional(p);
  if (!tree) return false;
  if (tok(p) != INPUT_TOKEN_SEMICOLON) {
    input_map_node_free(p, tree);
    return fail_syntax(p);
  }
  // From here the definition owns the tree; up to this point a failure has to free it.
  d->tree = tree;
  ++p->definition_count;
  p->defining = nullptr;
  return advance(p);
}

}  // namespace

int32_t input_map_button_number(const char* word) {
  int64_t v = 0;
  if (!word || !word_number(word, "button", &v) || v >= 924) return -1;
  return (int32_t)v;
}

// Packs three kinds of word into one range of codes: padtype is 0, arg0..arg7 are 1..8 and
// config0..config22 are 9..31, so "config3" gives 12.
int32_t input_map_pad_symbol(const char* word) {
  if (!word) return -1;
  if (same_word(word, "padtype")) return 0;
  int64_t v = 0;
  if (word_number(word, "arg", &v)) return v <= 7 ? (int32_t)(1 + v) : -1;
  if (word_number(word, "config", &v)) return v <= 22 ? (int32_t)(9 + v) : -1;
  return -1;
}

// Afterwards the parser holds pointers into its own nodes, so it must not be copied or moved.
void input_map_parser_init(InputMapParser* p, const char* text, uint64_t length) {
  memset(p, 0, sizeof *p);
  input_map_lexer_reset(&p->lexer, text, length);
  for (uint32_t i = INPUT_MAP_NODE_POOL; i-- > 0;) {
    p->nodes[i].next_free = p->free_list;
    p->free_list = &p->nodes[i];
  }
}

bool input_map_parse(InputMapParser* p) {
  if (!advance(p)) return false;
  for (;;) {
    if (tok(p) == INPUT_TOKEN_END) return p->error == 0 && !p->lexer.syntax_error;
    if (parse_statement(p)) continue;
    // An error code ends the parse at once. After a syntax error the rest of the statement is
    // skipped and parsing goes on, but the sticky flag still makes the final result false.
    if (p->error != 0) return false;
    p->defining = nullptr;
    // Skip to the statement's end.
    while (tok(p) != INPUT_TOKEN_SEMICOLON && tok(p) != INPUT_TOKEN_END) {
      if (!advance(p)) return false;
    }
    // Taking the semicolon guarantees progress: "a = ;" fails on it, and without this step
    // parse_statement would meet the same token again and again.
    if (tok(p) == INPUT_TOKEN_SEMICOLON && !advance(p)) return false;
  }
}
