/*
 * Compiles short input map texts and checks the result as an instruction listing, an error code or
 * the parser's state. One helper object compiles its text on construction, owns the map and prints
 * an action's code as a string, so the table test can compare whole programs. Generator functions
 * write the long texts that land just inside or just past the compiler's limits. The remaining
 * tests call the parser, the reserved word lookups and the load and free functions directly.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/rider/input/input_map.h"
#include "game/rider/input/input_map_parser.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// A compiled text, freed with the object.
struct Compiled {
  InputMap map{};
  bool ok = false;
  Compiled(const std::string& text, int32_t swap = 1) {
    ok = input_map_compile_text(&map, text.data(), text.size(), swap);
  }
  ~Compiled() { input_map_free(&map); }
  // The action's instructions up to its return, as "op dst a b" words (loads add the
  // constant's bits, jumps their target's offset from the entry).
  std::string code(uint32_t action) const {
    const InputMapInstruction* e = map.program.entries[action];
    if (!e) return "none";
    std::string out;
    char word[64];
    // Only a return ends the walk, so an action's code must finish with one, and its branches must
    // meet there for the listing to be whole.
    for (const InputMapInstruction* i = e;; ++i) {
      if (i->opcode == INPUT_OP_LOAD) {
        // Bits keep the comparison exact: 0.5 prints as 3f000000, and 0 and -0 would differ.
        snprintf(word, sizeof word, "load r%u %08x", i->dst, x87_bits32(i->imm));
      } else if (i->opcode == INPUT_OP_JUMP_IF_ZERO || i->opcode == INPUT_OP_JUMP) {
        // Taking the offset from the entry makes the listing independent of where the action's
        // code lies. For button1 ? 1 : button2, the jump if zero goes to @3, the else value, and
        // the jump after the load to @4, the return.
        snprintf(word, sizeof word, "%s %u @%d", i->opcode == 2 ? "jz" : "jmp", i->a, (int)(i->target - e));
      } else if (i->opcode == INPUT_OP_RETURN) {
        out += "ret";
        return out;
      } else {
        snprintf(word, sizeof word, "op%u r%u %u %u", i->opcode, i->dst, i->a, i->b);
      }
      out += word;
      out += "; ";
    }
  }
};

// Indexes into program.entries. A map text may use another name for the same number: 5 is written
// White and 6 Black.
const uint32_t kCruiseTurn = 0, kAttackLeft = 5, kAttackRight = 6, kJumpPressed = 17, kJumpHeld = 18, kTweak = 21,
               kTrick1 = 31, kTrick15 = 45, kResetPath = 46;

TEST(InputMapCompile, Table) {
  struct Case {
    const char* text;
    int32_t swap;
    uint32_t action;
    const char* code;
  };
  // In these rows buttonN.value is operand 96 + 6N, held 97 + 6N, pressed 98 + 6N and the bare
  // name 101 + 6N; small numbers are registers. With swap set, Tweak and the tricks listed here
  // exchange buttons 10 and 14: button10.pressed becomes 98 + 84 = 182 instead of 158, while
  // ResetPath keeps button14 at 185. Constants fold at compile time, so 8 / button0 / 2 loads 4
  // and divides once.
  const Case cases[] = {
      {"White = button3;", 1, kAttackLeft, "op1 r0 119 0; ret"},
      {"White = button3; AttackLeft = button4;", 1, kAttackLeft, "op1 r0 119 0; ret"},
      {"Black = button4.value;", 1, kAttackRight, "op1 r0 120 0; ret"},
      {"Trick1 = button10.pressed;", 1, kTrick1, "op1 r0 182 0; ret"},
      {"Trick1 = button10.pressed;", 0, kTrick1, "op1 r0 158 0; ret"},
      {"Trick15 = button14.HELD;", 1, kTrick15, "op1 r0 157 0; ret"},
      {"Tweak = button14;", 1, kTweak, "op1 r0 161 0; ret"},
      {"ResetPath = button14;", 1, kResetPath, "op1 r0 185 0; ret"},
      {"a = button2; JumpHeld = a.held;", 1, kJumpHeld, "op1 r0 109 0; ret"},
      {"a = button2; JumpPressed = a.pressed;", 1, kJumpPressed, "op1 r0 110 0; ret"},
      {"a = button2; CruiseTurn = a;", 1, kCruiseTurn, "op1 r0 113 0; ret"},
      {"b = button2.held; JumpPressed = b.pressed;", 1, kJumpPressed, "op1 r0 109 0; ret"},
      {"CruiseTurn = padtype;", 1, kCruiseTurn, "op1 r0 64 0; ret"},
      // A constant definition is copied, not referenced.
      {"x = 0.5; CruiseTurn = x * button0;", 1, kCruiseTurn, "load r0 3f000000; op14 r0 0 101; ret"},
      {"x = 0.5; CruiseTurn = x.held;", 1, kCruiseTurn, "load r0 3f000000; ret"},
      {"CruiseTurn = button0 / 4;", 1, kCruiseTurn, "load r0 3e800000; op14 r0 101 0; ret"},
      {"CruiseTurn = 2 - 3;", 1, kCruiseTurn, "load r0 bf800000; ret"},
      {"CruiseTurn = button0 - 2;", 1, kCruiseTurn, "load r0 c0000000; op12 r0 101 0; ret"},
      {"CruiseTurn = 8 / button0 / 2;", 1, kCruiseTurn, "load r0 40800000; op15 r0 0 101; ret"},
      // Later constants fold into the running one across other terms: (b0 + 3) + b1.
      {"CruiseTurn = button0 + 1 + button1 + 2;", 1, kCruiseTurn,
       "load r0 40400000; op12 r0 101 0; op12 r0 0 107; ret"},
      {"CruiseTurn = button0 - button1;", 1, kCruiseTurn, "op13 r0 101 107; ret"},
      {"JumpHeld = button1 || 0;", 1, kJumpHeld, "op1 r0 107 0; ret"},
      {"JumpHeld = 0 || button1;", 1, kJumpHeld, "op1 r0 107 0; ret"},
      {"JumpHeld = button1 || 2;", 1, kJumpHeld, "load r0 3f800000; ret"},
      {"JumpHeld = 3 || button1;", 1, kJumpHeld, "load r0 3f800000; ret"},
      {"JumpHeld = 0 || 3;", 1, kJumpHeld, "load r0 40400000; ret"},
      {"JumpHeld = button1 && 2;", 1, kJumpHeld, "op1 r0 107 0; ret"},
      {"JumpHeld = button1 && 0;", 1, kJumpHeld, "load r0 00000000; ret"},
      {"JumpHeld = 2 && 3;", 1, kJumpHeld, "load r0 3f800000; ret"},
      {"JumpHeld = button1 || button2 && button3;", 1, kJumpHeld, "op5 r0 113 119; op4 r0 107 0; ret"},
      // A negative constant is non-zero like any other.
      {"JumpHeld = button1 || -1;", 1, kJumpHeld, "load r0 3f800000; ret"},
      {"JumpHeld = -1 && button1;", 1, kJumpHeld, "op1 r0 107 0; ret"},
      // The part a reference names is its own: b reads a's channel pressed, whatever b.held says.
      {"a = button2; b = a.pressed; JumpHeld = b.held;", 1, kJumpHeld, "op1 r0 110 0; ret"},
      {"JumpHeld = 1 < 2 == 1;", 1, kJumpHeld, "load r0 3f800000; ret"},
      {"JumpHeld = button1 >= 0.5;", 1, kJumpHeld, "load r0 3f000000; op7 r0 107 0; ret"},
      {"JumpHeld = 1 ? button1 : button2;", 1, kJumpHeld, "op1 r0 107 0; ret"},
      {"JumpHeld = 0 ? button1 : button2;", 1, kJumpHeld, "op1 r0 113 0; ret"},
      {"JumpHeld = button1 ? 1 : button2;", 1, kJumpHeld,
       "jz 107 @3; load r0 3f800000; jmp 0 @4; op1 r0 113 0; ret"},
      {"JumpHeld = -button1;", 1, kJumpHeld, "op30 r0 107 0; ret"},
      {"JumpHeld = !button1;", 1, kJumpHeld, "op31 r0 107 0; ret"},
      {"JumpHeld = -(2);", 1, kJumpHeld, "load r0 c0000000; ret"},
      {"JumpHeld = !0 + !2;", 1, kJumpHeld, "load r0 3f800000; ret"},
      {"JumpHeld = +button1;", 1, kJumpHeld, "op1 r0 107 0; ret"},
      {"JumpHeld = max(button1, button2);", 1, kJumpHeld, "op16 r0 107 113; ret"},
      {"JumpHeld = MinRadian(button1);", 1, kJumpHeld, "op29 r0 107 0; ret"},
      {"JumpHeld = max(1, 2) + min(1, 2);", 1, kJumpHeld, "load r0 40400000; ret"},
      {"JumpHeld = atan2(0, -1);", 1, kJumpHeld, "load r0 40490fdb; ret"},
      {"JumpHeld = floor(-0.5) + ceil(2.5) + abs(-2) + sqrt(4);", 1, kJumpHeld, "load r0 40c00000; ret"},
      {"JumpHeld = minradian(3.2);", 1, kJumpHeld, "load r0 c04552e9; ret"},
      {"JumpHeld = exp(0) + log(1);", 1, kJumpHeld, "load r0 3f800000; ret"},
      {"JumpHeld = sin(0) + cos(0) + atan(0);", 1, kJumpHeld, "load r0 3f800000; ret"},
      {"JumpHeld = (button1 * button2) + (button3 * button4);", 1, kJumpHeld,
       "op14 r0 107 113; op14 r1 119 125; op12 r0 0 1; ret"},
      {"JumpHeld = button154.value;", 1, kJumpHeld, "op1 r0 1020 0; ret"},
      {"unused = arg1; JumpHeld = button1;", 1, kJumpHeld, "op1 r0 107 0; ret"},
  };
  for (const Case& c : cases) {
    Compiled m(c.text, c.swap);
    ASSERT_TRUE(m.ok) << c.text << " error " << m.map.error;
    EXPECT_EQ(m.code(c.action), c.code) << c.text;
  }
  // AttackLeft itself is never compiled.
  Compiled only("AttackLeft = button1;");
  // The name counts as a plain definition that no action reads, and a text without a single action
  // is an error.
  EXPECT_FALSE(only.ok);
  EXPECT_EQ(only.map.error, ZARN_EINVAL);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Writes d0 = 0; up to n - 1. No action reads these names, yet each takes one of the 512 places,
// so defs(511) and one action just fit.
std::string defs(int n) {
  std::string out;
  // Appended piece by piece: a literal before a temporary string trips GCC's -O3
  // overlap analysis.
  for (int i = 0; i < n; ++i) {
    out += 'd';
    out += std::to_string(i);
    out += " = ";
    out += std::to_string(i);
    out += ';';
  }
  return out;
}

// A sum of buttons parses to one node per button and one per plus: 1024 terms hold 1024 + 1023 =
// 2047 nodes, 1025 terms 2049.
std::string chain(int terms) {
  std::string out = "CruiseTurn = button0";
  // The modulo keeps the button numbers at 149 or below; a bare button154 would fail as an operand
  // and hide the node limit.
  for (int i = 1; i < terms; ++i) out += " + button" + std::to_string(i % 150);
  return out + ";";
}

// (b0 * b1) + ((b0 * b1) + ...): each left product holds a register while the right side runs.
std::string live_registers(int n) {
  std::string out = "CruiseTurn = ";
  // With p for the product, n = 3 gives (p) + ((p) + (p)). Two products wait in r0 and r1 while
  // the third is computed in r2, so n products need n registers.
  for (int i = 0; i < n - 1; ++i) out += "(button0 * button1) + (";
  out += "button0 * button1";
  return out + repeat(")", n - 1) + ";";
}

// "di = di-1 + di-1;"
std::string sum_line(int i) {
  std::string line(1, 'd');
  line += std::to_string(i);
  line += " = d";
  line += std::to_string(i - 1);
  line += " + d";
  line += std::to_string(i - 1);
  line += ';';
  return line;
}

// Each use of a name inlines its expression, so a level doubles the code and adds one sum: 1, 3,
// 7, in general 2^(levels + 1) - 1 instructions. Twelve levels give 8,191 and fit. Forty would
// give 2^41 - 1, so the compiler has to give up at a limit and not expand the chain first.
std::string doubling(int levels) {
  std::string out = "d0 = button1 * button2;";
  for (int i = 1; i <= levels; ++i) out += sum_line(i);
  return out + "CruiseTurn = button0 ? d" + std::to_string(levels) + " : 0;";
}

// Actions that each inline a doubling chain of 16,383 instructions.
std::string wide(int actions) {
  std::string out = "d0 = button1 * button2;";
  for (int i = 1; i <= 13; ++i) out += sum_line(i);
  // Each action gets its own copy of d13, so the size grows with the number of actions. The
  // numbers from 100 must have names, since a std::string can't be built from null.
  for (int a = 0; a < actions; ++a) out += std::string(input_map_action_name((uint32_t)a + 100)) + " = d13;";
  return out;
}

TEST(InputMapCompile, LoadErrors) {
  struct Case {
    std::string what;
    std::string text;
    int32_t error;
  };
  // ZARN_EINVAL covers text that doesn't parse, resolve or define an action, and nesting that is
  // too deep. ZARN_ENOMEM stands for the node pool, ZARN_EOVERFLOW for definitions, registers,
  // operands and code size, and ZARN_ENOTSUP for arg and config values that reach an action.
  // button924 is no button word and fails as an unknown name, while button155 is one but its
  // operand is out of range. The bare button154 is 101 + 924 = 1025, although button154.value
  // still compiles as 1020.
  const Case cases[] = {
      {"1024 terms", chain(1024), 0},
      {"1025 terms: 2049 live nodes", chain(1025), ZARN_ENOMEM},
      {"syntax error, then a good statement", "CruiseTurn = ; JumpHeld = button1;", ZARN_EINVAL},
      {"self reference", "a = a + 1; JumpHeld = button1;", ZARN_EINVAL},
      {"later name", "JumpHeld = b; b = button1;", ZARN_EINVAL},
      {"redefinition", "JumpHeld = button1; jumpheld = button2;", ZARN_EINVAL},
      {"a button as a name", "button3 = 1; JumpHeld = button1;", ZARN_EINVAL},
      {"a pad symbol as a name", "Config2 = 1; JumpHeld = button1;", ZARN_EINVAL},
      {"bad part", "JumpHeld = button1.pushed;", ZARN_EINVAL},
      {"suffix on a pad symbol", "JumpHeld = padtype.held;", ZARN_EINVAL},
      {"button 924", "JumpHeld = button924;", ZARN_EINVAL},
      {"no semicolon", "JumpHeld = button1", ZARN_EINVAL},
      {"one argument too few", "JumpHeld = max(button1);", ZARN_EINVAL},
      {"nesting 256", "JumpHeld = " + repeat("(", 255) + "button1" + repeat(")", 255) + ";", 0},
      {"nesting 300", "JumpHeld = " + repeat("(", 300) + "button1" + repeat(")", 300) + ";", ZARN_EINVAL},
      {"unary 300", "JumpHeld = " + repeat("- ", 300) + "button1;", ZARN_EINVAL},
      {"conditionals 300", "JumpHeld = " + repeat("button1 ? ", 300) + "1" + repeat(" : 0", 300) + ";", ZARN_EINVAL},
      {"only unused names", "a = button1; b = a;", ZARN_EINVAL},
      {"empty", "", ZARN_EINVAL},
      {"arg in an action", "JumpHeld = arg1;", ZARN_ENOTSUP},
      {"config through a name", "c = config22 + 1; JumpHeld = c;", ZARN_ENOTSUP},
      {"512 definitions", defs(511) + "JumpHeld = button1;", 0},
      {"513 definitions", defs(512) + "JumpHeld = button1;", ZARN_EOVERFLOW},
      {"64 registers", live_registers(64), 0},
      {"65 registers", live_registers(65), ZARN_EOVERFLOW},
      {"channel 155", "JumpHeld = button155;", ZARN_EOVERFLOW},
      {"operand 1025", "JumpHeld = button154;", ZARN_EOVERFLOW},
      {"jump over 65,535 instructions", doubling(15), ZARN_EOVERFLOW},
      {"doubling chain of 40 levels", doubling(40), ZARN_EOVERFLOW},
      {"doubling chain of 12 levels", doubling(12), 0},
      // 16,384 instructions per action: four fill the 65,536 a program may have.
      {"65,536 instructions", wide(4), 0},
      {"81,920 instructions", wide(5), ZARN_EOVERFLOW},
  };
  for (const Case& c : cases) {
    Compiled m(c.text);
    EXPECT_EQ(m.map.error, c.error) << c.what;
    EXPECT_EQ(m.ok, c.error == 0) << c.what;
    // A failed compile must not leave a partial program behind: the pointer is set exactly when
    // the compile succeeded.
    EXPECT_EQ(m.map.program.instructions != nullptr, c.error == 0) << c.what;
  }
}

TEST(InputMapCompile, ParsingRunsToTheEndAfterASyntaxError) {
  const std::string text = "a = ; b = button1; c = ) ; d = b;";
  InputMapParser* p = new InputMapParser;
  input_map_parser_init(p, text.data(), text.size());
  // The first and third statements are bad. The parser resumes after each, so b and d are still
  // defined, but one bad statement is enough to make the whole parse return false.
  EXPECT_FALSE(input_map_parse(p));
  // A syntax error is kept in the lexer's flag and leaves this field at 0; input_map_compile_text
  // turns it into ZARN_EINVAL.
  EXPECT_EQ(p->error, 0);
  EXPECT_EQ(p->lexer.syntax_error, 1);
  ASSERT_EQ(p->definition_count, 2u);
  EXPECT_STREQ(p->definitions[1].name, "d");
  // Every node of the failed statements went back to the pool.
  EXPECT_EQ(p->live_nodes, 2u);
  delete p;
}

TEST(InputMapCompile, ReservedWords) {
  struct Case {
    const char* word;
    int32_t button, symbol;
  };
  // Matching ignores case but takes the whole word, so a trailing letter gives -1. Leading zeros
  // are accepted: Button007 is 7. Pad symbols share one numbering, with padtype at 0, arg0 to arg7
  // at 1 to 8 and config0 to config22 from 9, which puts config22 at 9 + 22 = 31.
  const Case cases[] = {
      {"button0", 0, -1},   {"BUTTON923", 923, -1}, {"button924", -1, -1}, {"button", -1, -1},
      {"button1x", -1, -1}, {"Button007", 7, -1},   {"padtype", -1, 0},    {"PadType", -1, 0},
      {"arg0", -1, 1},      {"ARG7", -1, 8},        {"arg8", -1, -1},      {"config0", -1, 9},
      {"Config22", -1, 31}, {"config23", -1, -1},   {"configx", -1, -1},   {"padtypes", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input_map_button_number(c.word), c.button) << c.word;
    EXPECT_EQ(input_map_pad_symbol(c.word), c.symbol) << c.word;
  }
}

TEST(InputMapCompile, FreeAndReload) {
  InputMap map{};
  EXPECT_TRUE(input_map_free(&map));  // not loaded
  ASSERT_TRUE(input_map_compile_text(&map, "JumpHeld = button1;", 19, 1));
  EXPECT_EQ(map.program.count, 2u);
  // A loaded map has to be freed before it takes another text; the refusal keeps the first program
  // from being overwritten.
  EXPECT_FALSE(input_map_compile_text(&map, "JumpHeld = button1;", 19, 1));  // loaded twice
  EXPECT_TRUE(input_map_free(&map));
  EXPECT_EQ(map.program.instructions, nullptr);
  EXPECT_EQ(map.loaded, 0u);
  // Number 204 is the last action, and the number after it gives null, which callers must check
  // before using the name.
  EXPECT_STREQ(input_map_action_name(5), "White");
  EXPECT_STREQ(input_map_action_name(204), "ReplayTimeLine");
  EXPECT_EQ(input_map_action_name(205), nullptr);
}

}  // namespace
