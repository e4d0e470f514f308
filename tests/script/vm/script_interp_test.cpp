// The interpreter: every opcode in one case table, the frame's bounds (registers,
// immediates, slots, nesting, the instruction budget), native calls with their stop line
// and the native-47 suspension, outer calls and their sound report.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "game/actors/world_object.h"
#include "host/float/x87_env.h"
#include "script/vm/script_interp.h"
#include "tests/support/lun_assembler.h"
#include "tests/support/script_vm_doubles.h"

namespace {

ScriptValue I(int32_t v) { return script_value_int(v); }
ScriptValue F(float v) { return script_value_float(v); }
ScriptValue ID(uint32_t v) { return script_value_id(v); }
ScriptValue NIL() { return script_value_nil(); }
// Only the type tag is set and no table stands behind it. It serves as a request to load() and as
// an expected type, and must not be used as a real table.
ScriptValue TABLE() {
  ScriptValue v = NIL();
  v.type = SCRIPT_VALUE_TABLE;
  return v;
}

// Loads a value into a register: tables are new ones, functions function 0 of the chunk.
void load(LunAsm& as, uint32_t reg, const ScriptValue& v) {
  // Numbers and identifiers travel as their low 32 bits in an immediate. Tables and functions
  // cannot, so the program creates them itself. Anything else, nil included, clears the register.
  switch (v.type) {
    case SCRIPT_VALUE_INT:
      as.op_imm("ldint", reg, script_value_low(&v));
      break;
    case SCRIPT_VALUE_FLOAT:
      as.op_imm("ldflt", reg, script_value_low(&v));
      break;
    case SCRIPT_VALUE_ID:
      as.op_imm("ldid", reg, script_value_low(&v));
      break;
    case SCRIPT_VALUE_TABLE:
      as.op("tnew", reg);
      break;
    case SCRIPT_VALUE_FUNCTION:
      as.op_imm("ldfn", reg, 0);
      break;
    default:
      as.op("clear", reg);
  }
}

// One instance with its doubles, natives and self table, plus the chunk loaded last. The tests set
// fields of the instance directly between runs, and these stay as they are until the next run.
struct Vm {
  ScriptVmDoubles doubles;
  RecordingNatives natives;
  ScriptInstance instance;
  ScriptTable* self = nullptr;
  ScriptFuncRef funcref = {};
  Vm() {
    doubles.install();
    script_instance_vm_init(&instance);
    instance.natives = &natives.table;
    EXPECT_EQ(script_table_create(&self, 32), 0);
  }
  ~Vm() {
    // The continuation goes first, because a suspended call still holds a reference to the chunk.
    // The chunk is freed last, when nothing can point to it any more.
    script_continuation_drop(&instance);
    script_table_release(&self);
    script_chunk_free(&funcref);
  }
  int load_chunk(const LunAsm& as) {
    // Frees the chunk of the run before, so one Vm can run many programs. No value that refers to
    // that chunk may be left by then, which is why callers clear their results.
    script_chunk_free(&funcref);
    const std::vector<uint8_t> bytes = as.bytes();
    return script_chunk_decode(&funcref, bytes.data(), bytes.size());
  }
  // Runs function of the chunk; *result is left for the caller to read and clear.
  int run(const LunAsm& as, ScriptValue* result, uint32_t function = 0, const ScriptValue* argument = nullptr) {
    EXPECT_EQ(load_chunk(as), 0);
    *result = NIL();
    return script_execute(&instance, &funcref, function, self, argument, result, nullptr, 0);
  }
};

// Numbers are compared by their bits, so a NaN equals the same NaN, and -0.0 differs from 0.0. For
// tables and functions the type is enough, since their payload cannot be known in advance.
bool same_value(const ScriptValue& a, const ScriptValue& b) {
  if (a.type != b.type) return false;
  if (a.type == SCRIPT_VALUE_TABLE || a.type == SCRIPT_VALUE_FUNCTION) return true;
  return script_value_low(&a) == script_value_low(&b);
}

std::string show(const ScriptValue& v) {
  char buf[64];
  snprintf(buf, sizeof buf, "type %u low 0x%08x", v.type, script_value_low(&v));
  return buf;
}

// One program with the status and the value it must give. Most names begin with the number of the
// opcode under test. Rows that fail expect nil, because a failed frame leaves no answer.
struct OpCase {
  const char* what;
  std::function<void(LunAsm&)> program;  // leaves its answer to "ret"
  int status;
  ScriptValue expect;
};

// R2 = b, R3 = c, R4 = op(R2, R3), ret R4.
std::function<void(LunAsm&)> binary(const char* op, ScriptValue b, ScriptValue c) {
  // The operands are captured by value, since the program is built long after this call has
  // returned.
  return [=](LunAsm& as) {
    load(as, 2, b);
    load(as, 3, c);
    as.op(op, 4, 2, 3).op("ret", 4);
  };
}
std::function<void(LunAsm&)> unary(const char* op, ScriptValue b) {
  return [=](LunAsm& as) {
    load(as, 2, b);
    as.op(op, 4, 2).op("ret", 4);
  };
}
// A jump on R2 = v: R4 = 1 when taken, 0 when not.
std::function<void(LunAsm&)> branch(const char* op, ScriptValue v) {
  // The jump is first written with target 0 and patched once the place of the taken path is known.
  // Not taken, the code falls through to the ret with R4 still 0. Taken, it lands on the load that
  // sets R4 to 1.
  return [=](LunAsm& as) {
    load(as, 2, v);
    as.load_int(4, 0);
    const uint32_t at = as.here();
    as.jump(op, 2, 0).op("ret", 4);
    as.patch_jump(at, as.here());
    as.load_int(4, 1).op("ret", 4);
  };
}
// R2 = start, R3 = limit, R4 = step; counts the loop's turns in R5 and returns R5 or R2.
std::function<void(LunAsm&)> loop(int32_t start, int32_t limit, int32_t step, bool turns) {
  // forstep takes two words, its operands and its target, and the exit jump one, so the body
  // starts at top + 3. While R2 is within the limit, forstep adds the step and goes to the body;
  // otherwise it falls through to the exit jump. For 1 to 3 by 1, the values 1, 2 and 3 pass,
  // which makes three turns, and the loop ends with R2 at 4.
  return [=](LunAsm& as) {
    as.load_int(2, start).load_int(3, limit).load_int(4, step).load_int(5, 0).load_int(6, 1);
    const uint32_t top = as.here();
    as.op_abc_imm("forstep", 2, 3, 4, top + 3);
    const uint32_t exit = as.here();
    as.jump("jmp", 0, 0);
    as.op("add", 5, 5, 6).jump("jmp", 0, top);
    as.patch_jump(exit, as.here());
    as.op("ret", turns ? 5 : 2);
  };
}

// The same loop over floats.
std::function<void(LunAsm&)> float_loop(float start, float limit, float step, bool turns) {
  return [=](LunAsm& as) {
    // Only R2 to R4 are floats; the turn counter and its increment stay integers. From 1.0 to 3.0
    // by 0.5 the values 1.0, 1.5, 2.0, 2.5 and 3.0 pass, so there are five turns and R2 ends at
    // 3.5.
    as.load_float(2, start).load_float(3, limit).load_float(4, step).load_int(5, 0).load_int(6, 1);
    const uint32_t top = as.here();
    as.op_abc_imm("forstep", 2, 3, 4, top + 3);
    const uint32_t exit = as.here();
    as.jump("jmp", 0, 0);
    as.op("add", 5, 5, 6).jump("jmp", 0, top);
    as.patch_jump(exit, as.here());
    as.op("ret", turns ? 5 : 2);
  };
}

const float kInf = INFINITY;

// The process caps the stop lines: a line dropped by the cap counts as reported.
void stop_capture_begin() {
  // Flushes the count left by earlier stops before the capture starts, so it cannot be taken for a
  // stop of the code under test.
  script_native_stop_suppressed_report();
  testing::internal::CaptureStderr();
}
bool stop_reported(const char* line) {
  // The flush has to come while stderr is still captured, or a line dropped by the cap would go
  // unseen. Reading the captured text ends the capture, so each begin needs exactly one call of
  // this function.
  script_native_stop_suppressed_report();
  const std::string err = testing::internal::GetCapturedStderr();
  return err.find(line) != std::string::npos || err.find("WSCRIPT_NATIVE_STOP_SUPPRESSED count=1") != std::string::npos;
}

TEST(ScriptInterp, EveryOpcode) {
  const OpCase cases[] = {
      {"0 to the code count ends with nil",
       [](LunAsm& as) {
         // The jump takes one word, the load two and the ret one, so target 4 is the code count
         // itself. That is a valid target and ends the frame with nil, while the load and the ret
         // are skipped.
         as.jump("jmp", 0, 4).load_int(2, 1).op("ret", 2);
       },
       0, NIL()},
      {"0 skips", [](LunAsm& as) { as.load_int(2, 1).jump("jmp", 0, 5).load_int(2, 2).op("ret", 2); }, 0, I(1)},
      {"1 on nil", branch("jt", NIL()), 0, I(0)},
      {"1 on a NaN", branch("jt", script_value_float_bits(0x7FC00000u)), 0, I(1)},
      {"1 on -0.0", branch("jt", F(-0.0f)), 0, I(0)},
      {"1 on a table", branch("jt", TABLE()), 0, I(1)},
      {"1 on identifier 0", branch("jt", ID(0)), 0, I(0)},
      {"2 on 0", branch("jf", I(0)), 0, I(1)},
      {"2 on 3", branch("jf", I(3)), 0, I(0)},
      {"3 nil and 5", binary("eq", NIL(), I(5)), 0, I(0)},
      {"3 identifier 5 and 5", binary("eq", ID(5), I(5)), 0, I(1)},
      {"3 integer 5 and identifier 5", binary("eq", I(5), ID(5)), 0, I(0)},
      {"3 integer 1 and float 1.9", binary("eq", I(1), F(1.9f)), 0, I(1)},
      {"4 nil and 5", binary("ne", NIL(), I(5)), 0, I(0)},
      {"4 integer 5 and identifier 5 (incomparable)", binary("ne", I(5), ID(5)), 0, I(0)},
      {"4 float 1.5 and integer 1", binary("ne", F(1.5f), I(1)), 0, I(1)},
      {"5 3 >= 3", binary("ge", I(3), I(3)), 0, I(1)},
      {"5 identifier 0xFFFFFFFF >= 1 (unsigned)", binary("ge", ID(0xFFFFFFFFu), I(1)), 0, I(1)},
      {"6 -1 > 1 (signed)", binary("gt", I(-1), I(1)), 0, I(0)},
      {"6 integer 2 > float 1.9", binary("gt", I(2), F(1.9f)), 0, I(1)},
      {"7 NaN <= 1.0", binary("le", script_value_float_bits(0x7FC00000u), F(1.0f)), 0, I(0)},
      {"7 float 2.0 <= integer 2", binary("le", F(2.0f), I(2)), 0, I(1)},
      {"8 -2.0 < -1.5", binary("lt", F(-2.0f), F(-1.5f)), 0, I(1)},
      {"8 integer < identifier", binary("lt", I(0), ID(5)), 0, I(0)},
      {"8 tables", binary("lt", TABLE(), TABLE()), 129, NIL()},
      {"5 functions", binary("ge", I(1), ScriptValue{{0}, 0, SCRIPT_VALUE_FUNCTION}), 129, NIL()},
      {"9 nil or 1", binary("or", NIL(), I(1)), 0, I(0)},
      {"9 0 or 1", binary("or", I(0), I(1)), 0, I(1)},
      {"9 -0.0 or nil", binary("or", F(-0.0f), NIL()), 0, I(1)},
      {"9 0 or 0", binary("or", I(0), I(0)), 0, I(0)},
      {"10 1 and 0", binary("and", I(1), I(0)), 0, I(0)},
      {"10 1 and -0.0", binary("and", I(1), F(-0.0f)), 0, I(1)},
      {"11 move", [](LunAsm& as) { as.load_id(2, 77).op("move", 4, 2).op("ret", 4); }, 0, ID(77)},
      {"19 move", [](LunAsm& as) { as.load_int(2, 78).op("move2", 4, 2).op("ret", 4); }, 0, I(78)},
      {"12 1 + 2.9", binary("add", I(1), F(2.9f)), 0, I(3)},
      {"12 2.9 + 1", binary("add", F(2.9f), I(1)), 0, F(3.9f)},
      {"12 identifiers", binary("add", ID(0xFFFFFFFFu), ID(2)), 0, ID(1)},
      {"12 wraps", binary("add", I(2147483647), I(1)), 0, I(-2147483647 - 1)},
      {"12 integer and nil", binary("add", I(1), NIL()), 0, NIL()},
      {"13 5 - 7", binary("sub", I(5), I(7)), 0, I(-2)},
      {"13 0.1 - 0.3", binary("sub", F(0.1f), F(0.3f)), 0, F(0.1f - 0.3f)},
      {"14 wraps", binary("mul", I(65536), I(65536)), 0, I(0)},
      {"14 1.5 x 3", binary("mul", F(1.5f), I(3)), 0, F(4.5f)},
      {"15 7 / 0", binary("div", I(7), I(0)), 33, NIL()},
      {"15 7.0 / 0", binary("div", F(7.0f), I(0)), 0, F(kInf)},
      {"15 INT_MIN / -1", binary("div", I(-2147483647 - 1), I(-1)), 33, NIL()},
      {"15 -7 / 2 truncates", binary("div", I(-7), I(2)), 0, I(-3)},
      {"15 7 / 2.9 truncates the divisor", binary("div", I(7), F(2.9f)), 0, I(3)},
      {"16 clear", [](LunAsm& as) { as.load_int(2, 1).op("clear", 2).op("ret", 2); }, 0, NIL()},
      {"30 clear", [](LunAsm& as) { as.load_int(2, 1).op("clear2", 2).op("ret", 2); }, 0, NIL()},
      {"17 -7 % 2", binary("mod", I(-7), I(2)), 0, I(-1)},
      {"17 7 % 0", binary("mod", I(7), I(0)), 33, NIL()},
      {"17 INT_MIN % -1", binary("mod", I(-2147483647 - 1), I(-1)), 33, NIL()},
      {"17 float", binary("mod", F(7.0f), I(2)), 0, NIL()},
      {"18 and 24 set and get",
       [](LunAsm& as) { as.op("tnew", 2).load_int(3, 5).load_id(4, 9).op("tset", 2, 3, 4).op("tget", 5, 2, 3).op("ret", 5); },
       0, ID(9)},
      {"18 on a non-table", [](LunAsm& as) { as.load_int(2, 1).op("tset", 2, 3, 4).op("ret", 2); }, 34, NIL()},
      {"24 absent key", [](LunAsm& as) { as.op("tnew", 2).load_int(3, 5).op("tget", 5, 2, 3).op("ret", 5); }, 0, NIL()},
      {"24 on a non-table", [](LunAsm& as) { as.op("tget", 5, 2, 3).op("ret", 5); }, 34, NIL()},
      {"24 into the table's own register",
       [](LunAsm& as) { as.op("tnew", 2).load_int(3, 5).op("tset", 2, 3, 3).op("tget", 2, 2, 3).op("ret", 2); }, 0,
       I(5)},
      {"20 identifier", [](LunAsm& as) { as.load_id(2, 0x80000001u).op("ret", 2); }, 0, ID(0x80000001u)},
      {"21 integer", [](LunAsm& as) { as.op_imm("ldint", 2, 0xFFFFFFFFu).op("ret", 2); }, 0, I(-1)},
      {"22 integer", [](LunAsm& as) { as.op_imm("ldint2", 2, 12).op("ret", 2); }, 0, I(12)},
      {"23 float bits", [](LunAsm& as) { as.op_imm("ldflt", 2, 0x3FC00000u).op("ret", 2); }, 0, F(1.5f)},
      {"21 without its immediate", [](LunAsm& as) { as.op("ldint", 2); }, 34, NIL()},
      {"25 new table", [](LunAsm& as) { as.op("tnew", 2).op("ret", 2); }, 0, TABLE()},
      {"a load over a table releases it", [](LunAsm& as) { as.op("tnew", 2).load_int(2, 5).op("ret", 2); }, 0, I(5)},
      {"a compare over a function releases it",
       [](LunAsm& as) { as.op_imm("ldfn", 2, 0).load_int(3, 1).op("eq", 2, 3, 3).op("ret", 2); }, 0, I(1)},
      {"26 and 43..255 do nothing",
       [](LunAsm& as) { as.load_int(2, 4).op("nop").raw(43).raw(255).raw(0xFFFFFF80u).op("ret", 2); }, 0, I(4)},
      {"27 calls function 1 with its argument",
       [](LunAsm& as) {
         // call names the result register, the function and the argument. The callee finds its
         // argument in R1, so 41 comes in and 42 goes back into the caller's R4.
         as.op_imm("ldfn", 2, 1).load_int(3, 41).op("call", 4, 2, 3).op("ret", 4);
         as.function().load_int(2, 1).op("add", 3, 1, 2).op("ret", 3);
       },
       0, I(42)},
      {"27 on nil does nothing", [](LunAsm& as) { as.load_int(4, 3).op("call", 4, 2, 3).op("ret", 4); }, 0, I(3)},
      {"27 on an integer", [](LunAsm& as) { as.load_int(2, 3).op("call", 4, 2, 3).op("ret", 4); }, 34, NIL()},
      {"27 passes the callee's failure",
       [](LunAsm& as) {
         // The callee divides 1 by 0. Its status 33 ends the caller as well, so the caller's own
         // ret is never reached.
         as.op_imm("ldfn", 2, 1).op("call", 4, 2, 3).op("ret", 4);
         as.function().load_int(2, 1).load_int(3, 0).op("div", 4, 2, 3).op("ret", 4);
       },
       33, NIL()},
      {"28 appends and steps the key",
       [](LunAsm& as) { as.op("tnew", 2).load_int(3, 1).load_int(4, 7).op("tappend", 2, 3, 4).op("ret", 3); }, 0, I(2)},
      {"28 stores under the old key",
       [](LunAsm& as) {
         // tappend has moved the key in R3 on from 1 to 2, so R3 is loaded with 1 again to find
         // the stored 7.
         as.op("tnew", 2).load_int(3, 1).load_int(4, 7).op("tappend", 2, 3, 4).load_int(3, 1).op("tget", 5, 2, 3).op("ret", 5);
       },
       0, I(7)},
      {"28 with a table key", [](LunAsm& as) { as.op("tnew", 2).op("tnew", 3).op("tappend", 2, 3, 4).op("ret", 3); }, 129,
       NIL()},
      {"29 function value", [](LunAsm& as) { as.op_imm("ldfn", 2, 0).op("ret", 2); }, 0,
       ScriptValue{{0}, 0, SCRIPT_VALUE_FUNCTION}},
      {"31 ends the frame", [](LunAsm& as) { as.load_int(2, 1).op("ret", 2).load_int(3, 0).op("div", 2, 2, 3); }, 0, I(1)},
      {"32 beyond the slots", [](LunAsm& as) { as.op("push", 0, 2).op("retnil"); }, 34, NIL()},
      {"34 not 0", unary("not", I(0)), 0, I(1)},
      {"34 not 0.0", unary("not", F(-0.0f)), 0, I(1)},
      {"34 not NaN", unary("not", script_value_float_bits(0x7FC00000u)), 0, I(0)},
      {"34 not identifier", unary("not", ID(0)), 0, NIL()},
      {"35 neg INT_MIN wraps", unary("neg", I(-2147483647 - 1)), 0, I(-2147483647 - 1)},
      {"35 neg 1.0", unary("neg", F(1.0f)), 0, F(-1.0f)},
      {"35 neg nil", unary("neg", NIL()), 0, NIL()},
      {"36 up: 3 turns", loop(1, 3, 1, true), 0, I(3)},
      {"36 up: ends at 4", loop(1, 3, 1, false), 0, I(4)},
      {"36 down: 3 turns", loop(3, 1, -1, true), 0, I(3)},
      {"36 down: ends at 0", loop(3, 1, -1, false), 0, I(0)},
      {"36 float up: 5 turns", float_loop(1.0f, 3.0f, 0.5f, true), 0, I(5)},
      {"36 float up: ends at 3.5", float_loop(1.0f, 3.0f, 0.5f, false), 0, F(3.5f)},
      {"36 float down: 3 turns", float_loop(1.0f, 0.0f, -0.5f, true), 0, I(3)},
      {"36 a zero step counts up", float_loop(1.0f, 0.0f, 0.0f, true), 0, I(0)},
      {"36 integer start, float limit", [](LunAsm& as) {
         // Targets are written out here. Five loads of two words each put forstep at word 10, its
         // target at 11, the exit jump at 12, the add at 13, the jump back at 14 and the ret at
         // 15.
         as.load_int(2, 0).load_float(3, 1.5f).load_int(4, 1).load_int(5, 0).load_int(6, 1);
         // The start values 0 and 1 pass the limit and 2 does not, which gives the two turns.
         as.op_abc_imm("forstep", 2, 3, 4, 13).jump("jmp", 0, 15).op("add", 5, 5, 6).jump("jmp", 0, 10).op("ret", 5);
       }, 0, I(2)},
      {"36 on a table",
       [](LunAsm& as) { as.op("tnew", 2).load_int(3, 1).load_int(4, 1).op_abc_imm("forstep", 2, 3, 4, 0).op("retnil"); },
       129, NIL()},
      {"36 without its immediate", [](LunAsm& as) { as.op("forstep", 2, 3, 4); }, 34, NIL()},
      {"37 beyond the slots", [](LunAsm& as) { as.op_imm("pushint", 0, 1).op("retnil"); }, 34, NIL()},
      {"42 ends with nil", [](LunAsm& as) { as.load_int(2, 1).op("retnil").op("ret", 2); }, 0, NIL()},
      {"an operand at the register count", [](LunAsm& as) { as.op("move", 8, 2).op("retnil"); }, 34, NIL()},
      {"a source operand at the register count", [](LunAsm& as) { as.op("add", 2, 2, 8).op("retnil"); }, 34, NIL()},
      {"a jump operand at the register count", [](LunAsm& as) { as.jump("jt", 200, 0); }, 34, NIL()},
  };
  for (const OpCase& c : cases) {
    // A new Vm for each row, so no row can lean on registers, references or budget left by
    // another.
    Vm vm;
    LunAsm as;
    as.function();
    c.program(as);
    ScriptValue result;
    EXPECT_EQ(vm.run(as, &result), c.status) << c.what;
    EXPECT_TRUE(same_value(result, c.expect)) << c.what << ": " << show(result) << ", want " << show(c.expect);
    // A returned table or function holds a reference. It must be given back before the Vm goes out
    // of scope and frees the chunk.
    script_value_clear(&result);
  }
}

// An integer meets a float as the low word of the float's 64-bit truncation, in orders
// and in arithmetic alike.
TEST(ScriptInterp, FloatsMeetIntegersAsTheLowWordOfTheirTruncation) {
  // The float is cut to a 64-bit integer and only the low 32 bits count. 1e10 is 2 x 4294967296 +
  // 1410065408, so it acts as 1410065408, and 4294967296.0 acts as 0. Infinities, NaN and floats
  // too big for 64 bits also act as 0.
  struct Case {
    float f;
    int32_t as_int;
  } cases[] = {
      {1e10f, 1410065408},      {2147483648.0f, INT32_MIN}, {4294967296.0f, 0},   {9.22337204e18f, 0},
      {INFINITY, 0},            {-INFINITY, 0},             {NAN, 0},             {-2147483648.0f, INT32_MIN},
      {-3.9f, -3},
  };
  for (const Case& c : cases) {
    const ScriptValue zero = I(0), f = F(c.f);
    // 8 is less-than and 6 is greater-than. 2147483648.0 acts as INT32_MIN, so integer 0 counts as
    // greater than it, although the float itself is positive.
    EXPECT_EQ(script_compare(8, &zero, &f), 0 < c.as_int) << c.f;
    EXPECT_EQ(script_compare(6, &zero, &f), 0 > c.as_int) << c.f;
    const ScriptValue one = I(1);
    ScriptValue out;
    ASSERT_EQ(script_arith(12, &one, &f, &out), 0) << c.f;
    // The expected sum is formed in unsigned arithmetic, which wraps without undefined behaviour.
    // For -3.9 the operand is -3 and the sum -2.
    EXPECT_EQ((int32_t)script_value_low(&out), (int32_t)(1u + (uint32_t)c.as_int)) << c.f;
  }
}

TEST(ScriptInterp, FrameRefusals) {
  Vm vm;
  ScriptValue result = NIL();
  LunAsm none;
  ASSERT_EQ(vm.load_chunk(none), 0);
  EXPECT_EQ(script_execute(&vm.instance, &vm.funcref, 0, vm.self, nullptr, &result, nullptr, 0), 22)
      << "a chunk without functions";
  LunAsm one;
  // A frame puts self in R0 and the argument in R1, so a chunk with a single register is refused.
  one.registers = 1;
  one.function().op("retnil");
  ASSERT_EQ(vm.load_chunk(one), 0);
  EXPECT_EQ(script_execute(&vm.instance, &vm.funcref, 0, vm.self, nullptr, &result, nullptr, 0), 34);
  LunAsm ok;
  ok.function().op("retnil");
  ASSERT_EQ(vm.load_chunk(ok), 0);
  // The chunk has function 0 only, so index 1 is out of range.
  EXPECT_EQ(script_execute(&vm.instance, &vm.funcref, 1, vm.self, nullptr, &result, nullptr, 0), 22);
  EXPECT_EQ(script_execute(&vm.instance, &vm.funcref, 0, nullptr, nullptr, &result, nullptr, 0), 22);
  // The frame needs a reference to self, and a full count cannot take one more. The count is put
  // back to 1 afterwards, so that the destructor's release works on the true number.
  vm.self->references = UINT64_MAX;
  EXPECT_EQ(script_execute(&vm.instance, &vm.funcref, 0, vm.self, nullptr, &result, nullptr, 0), 132);
  vm.self->references = 1;
  LunAsm fn;
  fn.function().op_imm("ldfn", 2, 0).op("ret", 2);
  const std::vector<uint8_t> bytes = fn.bytes();
  ScriptFuncRef full = {};
  ASSERT_EQ(script_chunk_decode(&full, bytes.data(), bytes.size()), 0);
  // The same limit on the chunk's own count. It is set back to 0 before the chunk is freed, since
  // no one holds a reference.
  full.references = UINT64_MAX;
  EXPECT_EQ(script_execute(&vm.instance, &full, 0, vm.self, nullptr, &result, nullptr, 0), 132);
  full.references = 0;
  script_chunk_free(&full);
  // The one result variable has been through every refusal above and is still nil.
  EXPECT_EQ(result.type, SCRIPT_VALUE_NIL);
}

TEST(ScriptInterp, RunawayCodeAndDeepCallsEndTheFrame) {
  Vm vm;
  // A jump to itself would never end. The budget is used up to exactly 0, and the frame ends with
  // 28.
  vm.instance.instructions_left = 1000;
  LunAsm spin;
  spin.function().jump("jmp", 0, 0);
  ScriptValue result;
  EXPECT_EQ(vm.run(spin, &result), 28);
  EXPECT_EQ(vm.instance.instructions_left, 0u);

  // The budget does not refill between runs, so it is raised here. It is large enough for the
  // recursion below to hit the nesting limit first, which gives the same status 28.
  vm.instance.instructions_left = 1u << 20;
  LunAsm recurse;
  recurse.function().op_imm("ldfn", 2, 0).op("call", 3, 2, 2).op("ret", 3);
  EXPECT_EQ(vm.run(recurse, &result), 28);
  script_value_clear(&result);
  // Exactly the limit of nested calls still runs.
  LunAsm counted;
  // Counts its argument down: R4 is R1 - 1, and the function calls itself with R4 until R1 is 0 or
  // less. An argument of 2 gives frames with 2, 1 and 0, so an argument n makes n nested calls
  // below the first frame.
  counted.function().load_int(3, 1).op("sub", 4, 1, 3).load_int(5, 0);
  const uint32_t at = counted.here();
  counted.op("le", 6, 1, 5).jump("jt", 6, 0).op_imm("ldfn", 2, 0).op("call", 7, 2, 4).op("ret", 7);
  // The compare at the saved position takes one word, so the jump to patch is the word after it.
  counted.patch_jump(at + 1, counted.here());
  counted.op("ret", 1);
  const ScriptValue depth = I((int32_t)SCRIPT_CALL_NESTING_MAX);
  EXPECT_EQ(vm.run(counted, &result, 0, &depth), 0);
  const ScriptValue deeper = I((int32_t)SCRIPT_CALL_NESTING_MAX + 1);
  EXPECT_EQ(vm.run(counted, &result, 0, &deeper), 28);
}

TEST(ScriptInterp, NativeCallsTakeTheirPushedArguments) {
  Vm vm;
  vm.natives.answer[5] = I(99);
  LunAsm as;
  // The frame is given six slots, and each push writes a tag and a value into the next one. The
  // tags 11 to 16 are chosen to show which slots the native receives.
  as.function(6).load_id(2, 3).op("push", 11, 2).op_imm("pushint", 12, 0xFFFFFFFEu).op_imm("pushflt", 13, 0x3F800000u);
  // The native takes five arguments, so the first push, tag 11, is left out. The byte forms widen
  // their operand: pushb gives integer 200 without a sign, and pushbf gives 3.0.
  as.op_imm("pushint2", 14, 8).op("pushb", 15, 200).op("pushbf", 16, 3).op("native", 4, 5, 5).op("ret", 4);
  ScriptValue result;
  ASSERT_EQ(vm.run(as, &result), 0);
  EXPECT_TRUE(same_value(result, I(99)));
  ASSERT_EQ(vm.natives.calls.size(), 1u);
  const RecordedNativeCall& call = vm.natives.calls[0];
  EXPECT_EQ(call.id, 5u);
  ASSERT_EQ(call.args.size(), 5u) << "the last 5 of 6 pushed";
  EXPECT_EQ(call.tags, (std::vector<uint32_t>{12, 13, 14, 15, 16}));
  // The immediate 0xFFFFFFFE is read as a signed integer.
  EXPECT_TRUE(same_value(call.args[0], I(-2)));
  EXPECT_TRUE(same_value(call.args[1], F(1.0f)));
  EXPECT_TRUE(same_value(call.args[2], I(8)));
  EXPECT_TRUE(same_value(call.args[3], I(200)));
  EXPECT_TRUE(same_value(call.args[4], F(3.0f)));
  EXPECT_EQ(call.may_suspend, 0);

  struct Refusal {
    const char* what;
    std::function<void(LunAsm&)> program;
    int status;
  } refusals[] = {
      {"fewer pushed than taken", [](LunAsm& a) { a.op("pushb", 0, 1).op("native", 2, 5, 2); }, 34},
      {"a native id above 110", [](LunAsm& a) { a.op("native", 2, 111, 0); }, 129},
      {"an empty entry", [](LunAsm& a) { a.op("native", 2, 110, 0); }, 129},
      {"the native's failure", [](LunAsm& a) { a.op("native", 2, 7, 0); }, 5},
  };
  // Takes the entry out of the table, so that id 110 is within range but has nothing to call. Id
  // 111 in the row before it fails on its number alone.
  vm.natives.remove(110);
  vm.natives.status[7] = 5;
  // The failing native has an answer ready as well. The result must still be nil, since the frame
  // ends before the ret.
  vm.natives.answer[7] = I(1);
  for (const Refusal& r : refusals) {
    LunAsm p;
    p.function(2);
    r.program(p);
    p.op("ret", 2);
    stop_capture_begin();
    EXPECT_EQ(vm.run(p, &result), r.status) << r.what;
    // Status 34 comes from the frame, which finds too few pushed arguments before any native is
    // looked up. Only the refusals of the native call itself write a stop line.
    EXPECT_EQ(stop_reported("WSCRIPT_NATIVE_STOP id="), r.status != 34) << r.what;
    EXPECT_EQ(result.type, SCRIPT_VALUE_NIL) << r.what;
  }
  // The instance stays usable after every refusal.
  ASSERT_EQ(vm.run(as, &result), 0);
  EXPECT_TRUE(same_value(result, I(99)));
}

// Dispatch state in which native 47 of an outermost frame may suspend.
struct SuspendFixture : ::testing::Test {
  // Every field set up here is part of what a suspension needs: a round in phase 2, a challenge
  // task with a current item that is its last one, and an event object that can be borrowed. The
  // tests take away one condition at a time.
  Vm vm;
  ScriptTask task = [] {
    ScriptTask t{};
    t.challenge = 1;
    t.item_count = 1;
    return t;
  }();
  // Supplies an address for the current item and nothing more. The cast pointer must not be read
  // through.
  int item = 0;
  WorldObject object = {};
  void SetUp() override {
    vm.instance.dispatch_busy = 1;
    vm.instance.dispatch_phase = 2;
    vm.instance.current_task = &task;
    vm.instance.current_item = reinterpret_cast<ScriptTaskItem*>(&item);
    vm.instance.event_object = &object;
    vm.natives.hook = [](RecordingNatives* self, ScriptInstance* instance, uint32_t id, ScriptNativeArg*, uint32_t,
                         ScriptValue* result) {
      if (id == 47) {
        *result = script_value_int(5);
        // The task is put in the waiting step only when the interpreter has allowed a suspension.
        // The 16 returned below is the same either way, so the interpreter must tell a wait from a
        // failure by the task's state.
        if (instance->may_suspend) instance->current_task->completion_step = SCRIPT_TASK_WAITING;
        return 16;
      }
      return self->status[id];
    };
  }
  // Function 0: R2 = 7; native 47 into R2; ret R2. Function 1 calls function 0.
  LunAsm program() {
    // Function 0 loads 7 into the register that the native writes to, then returns that register.
    LunAsm as;
    as.function(1).load_int(2, 7).op("native", 2, 47, 0).op("ret", 2);
    as.function(1).op_imm("ldfn", 2, 0).op("call", 3, 2, 2).op("ret", 3);
    return as;
  }
};

TEST_F(SuspendFixture, Native47SuspendsTheOutermostFrameAndResumes) {
  // The call suspends, a first resume finds the task still waiting, and a second one finishes the
  // frame. What the continuation holds must last through the first resume and be given back by the
  // second.
  ASSERT_EQ(vm.load_chunk(program()), 0);
  ScriptValue result = NIL();
  EXPECT_EQ(script_call(&vm.instance, &vm.funcref, 0, vm.self, &result), 16);
  ASSERT_NE(vm.instance.continuation, nullptr);
  EXPECT_EQ(vm.natives.calls.back().may_suspend, 1);
  EXPECT_EQ(vm.instance.may_suspend, 0) << "restored after the call";
  // While suspended, the continuation borrows the event object and holds a reference to the chunk,
  // so neither can go away before the resume. The outer call itself is over, and its number is
  // back to 0.
  EXPECT_EQ(object.borrows, 1u);
  EXPECT_EQ(vm.funcref.references, 1u);
  EXPECT_EQ(vm.instance.outer_call, 0u);
  // Cleared so that the test can see the resume put its own item in place for the run and take it
  // out again afterwards.
  vm.instance.current_item = nullptr;
  // Makes the completion step report that the task still waits. The continuation must survive this
  // and be tried again.
  vm.doubles.completion_status = 16;
  EXPECT_EQ(script_continuation_resume(&vm.instance), 16);
  EXPECT_NE(vm.instance.continuation, nullptr) << "still waiting";
  vm.doubles.completion_status = 0;
  EXPECT_EQ(script_continuation_resume(&vm.instance), 0);
  EXPECT_EQ(vm.instance.continuation, nullptr);
  // One completion step per resume, both for the suspended task. The first call ran none.
  EXPECT_EQ(vm.doubles.completion_steps, (std::vector<ScriptTask*>{&task, &task}));
  EXPECT_EQ(object.borrows, 0u);
  EXPECT_EQ(vm.funcref.references, 0u);
  EXPECT_EQ(vm.instance.current_item, nullptr) << "the continuation's item only while it runs";
  EXPECT_EQ(vm.instance.call_counter, 3u) << "the call and both resumes are outer calls";
}

// A 16 while the task is not waiting, or is being cancelled, is an ordinary failure: what
// was taken for the continuation is given back.
TEST_F(SuspendFixture, SixteenWithoutAWaitingTaskDoesNotSuspend) {
  // With cancel code 0 the task is never set to waiting. With 105 it is, but the cancellation
  // wins. So each turn of the loop below lacks a different half of the condition.
  vm.natives.hook = [](RecordingNatives*, ScriptInstance* instance, uint32_t, ScriptNativeArg*, uint32_t,
                       ScriptValue*) {
    if (instance->current_task->cancel_code) instance->current_task->completion_step = SCRIPT_TASK_WAITING;
    return 16;
  };
  ASSERT_EQ(vm.load_chunk(program()), 0);
  for (int32_t cancel : {0, 105}) {
    task.cancel_code = cancel;
    ScriptValue result = NIL();
    stop_capture_begin();
    EXPECT_EQ(script_call(&vm.instance, &vm.funcref, 0, vm.self, &result), 16);
    EXPECT_TRUE(stop_reported("WSCRIPT_NATIVE_STOP id=47 error=16"));
    EXPECT_EQ(vm.natives.calls.back().may_suspend, 1) << "a continuation was prepared";
    // The continuation was prepared before the native ran, so the borrow and the chunk reference
    // were already taken. Both must be undone here, or each failed call would leave one behind.
    EXPECT_EQ(vm.instance.continuation, nullptr);
    EXPECT_EQ(object.borrows, 0u);
    EXPECT_EQ(vm.funcref.references, 0u);
  }
}

TEST_F(SuspendFixture, DroppedContinuationCancelsItsTask) {
  ASSERT_EQ(vm.load_chunk(program()), 0);
  ScriptValue result = NIL();
  ASSERT_EQ(script_call(&vm.instance, &vm.funcref, 0, vm.self, &result), 16);
  // A completion that fails with anything but 16 ends the wait. The continuation is dropped, its
  // holds are given back and the task is marked cancelled with 105.
  vm.doubles.completion_status = 22;
  EXPECT_EQ(script_continuation_resume(&vm.instance), 22);
  EXPECT_EQ(vm.instance.continuation, nullptr);
  EXPECT_EQ(task.cancel_code, 105);
  EXPECT_EQ(object.borrows, 0u);
  EXPECT_EQ(vm.funcref.references, 0u);
  EXPECT_EQ(script_continuation_resume(&vm.instance), 22) << "nothing pending";
}

TEST_F(SuspendFixture, Native47RunsUnsuspendedWithAnArgumentOrNested) {
  // The hook still returns 16 but never sets the waiting step, because no suspension was allowed.
  // The call must therefore end as an ordinary native failure with a stop line.
  LunAsm with_arg;
  with_arg.function(1).op("pushb", 0, 1).op("native", 2, 47, 1).op("ret", 2);
  const struct {
    const char* what;
    LunAsm program;
    uint32_t function;
  } cases[] = {{"one argument", with_arg, 0}, {"a nested call", program(), 1}};
  for (const auto& c : cases) {
    ASSERT_EQ(vm.load_chunk(c.program), 0);
    ScriptValue result = NIL();
    stop_capture_begin();
    EXPECT_EQ(script_call(&vm.instance, &vm.funcref, c.function, vm.self, &result), 16) << c.what;
    EXPECT_TRUE(stop_reported("WSCRIPT_NATIVE_STOP id=47 error=16")) << c.what;
    EXPECT_EQ(vm.instance.continuation, nullptr) << c.what;
    EXPECT_EQ(vm.natives.calls.back().may_suspend, 0) << c.what;
    EXPECT_EQ(result.type, SCRIPT_VALUE_NIL);
    EXPECT_EQ(object.borrows, 0u);
  }
  // Outside a dispatch round, or when the task's item is not its last, no suspension either.
  ASSERT_EQ(vm.load_chunk(program()), 0);
  ScriptValue result = NIL();
  // The current item is no longer the last of its task. This removes the one condition and leaves
  // the rest of the fixture as it was.
  task.item_count = 2;
  // Captured only to keep the stop line out of the test's output; the text is not checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(script_call(&vm.instance, &vm.funcref, 0, vm.self, &result), 16);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(vm.instance.continuation, nullptr);
  task.item_count = 1;
  // A retired object cannot be borrowed, so preparing the continuation fails before the native is
  // reached. The three recorded calls are the two cases above and the run with two items.
  object.retired = 1;
  stop_capture_begin();
  EXPECT_EQ(script_call(&vm.instance, &vm.funcref, 0, vm.self, &result), 16) << "the event object refused";
  EXPECT_FALSE(stop_reported("WSCRIPT_NATIVE_STOP")) << "a refused borrow is not a native stop";
  EXPECT_EQ(vm.instance.continuation, nullptr);
  EXPECT_EQ(vm.natives.calls.size(), 3u) << "the native is not called";
}

TEST(ScriptInterp, OuterCallsAreNumberedAndReported) {
  Vm vm;
  // Its address switches on the sound report at the end of each outer call. The integer is never
  // used as a real service.
  int sound = 0;
  vm.instance.sound = reinterpret_cast<AudioServices*>(&sound);
  vm.instance.sound_report = 1;
  vm.natives.hook = [](RecordingNatives* self, ScriptInstance* instance, uint32_t, ScriptNativeArg*, uint32_t,
                       ScriptValue* result) {
    // A native that calls back into the script: not a new outer call.
    ScriptFuncRef* funcref = static_cast<ScriptFuncRef*>(self->user);
    // The nested call gets a self table of its own, which the hook releases once the call has
    // returned.
    ScriptTable* t = nullptr;
    script_table_create(&t, 2);
    const int rc = script_call(instance, funcref, 1, t, result);
    script_table_release(&t);
    return rc;
  };
  // The hook has no captures, so it reaches the chunk through the user pointer.
  vm.natives.user = &vm.funcref;
  LunAsm as;
  as.function().op("native", 2, 3, 0).op("ret", 2);
  as.function().load_int(2, 6).op("ret", 2);
  ASSERT_EQ(vm.load_chunk(as), 0);
  ScriptValue result = NIL();
  ASSERT_EQ(script_call(&vm.instance, &vm.funcref, 0, vm.self, &result), 0);
  EXPECT_TRUE(same_value(result, I(6)));
  script_value_clear(&result);
  ASSERT_EQ(script_call(&vm.instance, &vm.funcref, 1, vm.self, &result), 0);
  // Two outer calls, numbered 1 and 2. The nested call made by the native neither took a number
  // nor reported an end of its own.
  EXPECT_EQ(vm.doubles.call_ends, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(vm.instance.outer_call, 0u);
  EXPECT_EQ(vm.instance.execution_depth, 0u);
  EXPECT_EQ(vm.funcref.references, 0u);
  script_value_clear(&result);
  vm.doubles.call_end_error = 5;
  // The script itself succeeds, and the report's error still becomes the status of the call.
  EXPECT_EQ(script_call(&vm.instance, &vm.funcref, 1, vm.self, &result), 5) << "the report's failure";
  script_value_clear(&result);
  // Neither the call number nor the depth may wrap. At its maximum each one refuses the call with
  // 132, and each is set back to 0 so the next check sees one cause only.
  vm.instance.call_counter = UINT64_MAX;
  EXPECT_EQ(script_call(&vm.instance, &vm.funcref, 1, vm.self, &result), 132);
  vm.instance.call_counter = 0;
  vm.instance.execution_depth = UINT32_MAX;
  EXPECT_EQ(script_call(&vm.instance, &vm.funcref, 1, vm.self, &result), 132);
  vm.instance.execution_depth = 0;
  EXPECT_EQ(script_call(nullptr, &vm.funcref, 1, vm.self, &result), 22);
  // None of the refused or failed calls has left a reference on the chunk.
  EXPECT_EQ(vm.funcref.references, 0u);
}

TEST(ScriptInterp, ReplayCodeRunsOnlyOnceAdopted) {
  Vm vm;
  LunAsm as;
  as.function().load_int(2, 1).op("ret", 2);
  const std::vector<uint8_t> bytes = as.bytes();
  ScriptPrototype* cache = nullptr;
  // The 3 and the 64 match the module number and the byte offset used for the live source below.
  // That match is how the live code finds the restored prototype.
  ScriptPrototypeIdentity id = {0, 3, 64, 1};
  // Only the address matters: the restore and the listing must name the same owner.
  const int owner = 0;
  ScriptFuncRef* restored = nullptr;
  ASSERT_EQ(script_prototype_restore(&cache, &id, bytes.data(), bytes.size(), &owner, nullptr, &restored), 0);
  ASSERT_EQ(script_prototype_list(restored, &owner), 0);
  ScriptValue result = NIL();
  // Restored code is listed but not yet backed by a loaded module, so calling it gives 120.
  EXPECT_EQ(script_call(&vm.instance, restored, 0, vm.self, &result), 120);
  ScriptModule module = script_module_with_chunks(3, 0, {bytes}, nullptr);
  const ScriptChunkSource source = {&module, module.data.data() + 64, bytes.size()};
  ScriptFuncRef* live = nullptr;
  // Asking for the same code from the live module gives back the restored object and not a second
  // copy. Pointers taken before the module was loaded therefore stay good, and from here on the
  // code may run.
  ASSERT_EQ(script_prototype_get(&cache, &source, &live), 0);
  ASSERT_EQ(live, restored);
  EXPECT_EQ(script_call(&vm.instance, restored, 0, vm.self, &result), 0);
  EXPECT_TRUE(same_value(result, I(1)));
  // Drops the cached prototype and with it the reference on the module, which is a local and must
  // outlive every such reference.
  script_prototype_drop_all(&cache);
  EXPECT_EQ(module.references, 0u);
}

TEST(ScriptInterp, NativeStopLinesAreCapped) {
  Vm vm;
  vm.natives.status[9] = 22;
  LunAsm as;
  as.function().op("native", 2, 9, 0).op("retnil");
  testing::internal::CaptureStderr();
  script_native_stop_suppressed_report();  // drops what earlier tests left
  // 40 stops are more than the 32 lines the process may print, so at least 8 are suppressed here,
  // however many lines earlier tests have used.
  for (int i = 0; i < 40; ++i) {
    ScriptValue result;
    EXPECT_EQ(vm.run(as, &result), 22);
  }
  script_native_stop_suppressed_report();
  // The first report clears the count, so this second one must print nothing.
  script_native_stop_suppressed_report();
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = err.find("WSCRIPT_NATIVE_STOP id="); at != std::string::npos;
       at = err.find("WSCRIPT_NATIVE_STOP id=", at + 1)) {
    ++lines;
  }
  EXPECT_LE(lines, 32u);
  // Earlier tests share the cap and may have used all of it. Then no line is printed and there is
  // no text to check.
  if (lines) {
    // The native call is the first word of function 0, hence both positions are 0.
    EXPECT_NE(err.find("WSCRIPT_NATIVE_STOP id=9 error=22 pc=0 function=0"), std::string::npos) << err;
  }
  const size_t s = err.find("WSCRIPT_NATIVE_STOP_SUPPRESSED count=");
  ASSERT_NE(s, std::string::npos) << err;
  EXPECT_EQ(err.find("WSCRIPT_NATIVE_STOP_SUPPRESSED", s + 1), std::string::npos) << "reported once";
}

}  // namespace

namespace {

ScriptValue FB(uint32_t bits) { return script_value_float_bits(bits); }

// Floating-point work may go through SSE or the x87 unit, and each keeps its own sticky flags.
// Both are merged, so the comparison does not depend on which unit did the work.
uint32_t raised_flags() { return (x87_read_mxcsr() | x87_read_status_word()) & X87_FLAG_ALL; }

// Values where the interpreter's inline arithmetic and compares could part from the general
// rules: integer ends and division traps, signed zeros, denormals, the normal limits,
// infinities, quiet and signalling NaNs, and a spread of ordinary values.
std::vector<ScriptValue> number_corpus() {
  std::vector<ScriptValue> v = {I(0), I(1), I(-1), I(2), I(-7), I(7), I(INT32_MIN), I(INT32_MAX), I(65536), I(-65536)};
  const uint32_t floats[] = {0x00000000u, 0x80000000u, 0x3F800000u, 0xBFC00000u, 0x00000001u, 0x807FFFFFu,
                             0x00800000u, 0x80800000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0xFF800000u,
                             0x7FC00000u, 0xFFC00001u, 0x7FA00000u, 0x3EAAAAABu, 0x4B800001u, 0x5F000000u};
  for (uint32_t b : floats) v.push_back(FB(b));
  // A fixed seed gives the same values on every run, so a failing pair can be found again.
  uint64_t s = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 24; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t r = (uint32_t)(s >> 32);
    // Odd turns give integers and even turns floats. For the floats, bit 30 is cleared and bit 29
    // set, which keeps the exponent field between 64 and 127. The magnitudes then run from 2^-63
    // to just under 2, with no denormals, infinities or NaNs, and the sign comes from the lowest
    // bit of r.
    v.push_back(i % 2 ? I((int32_t)r) : FB((r & 0x3FFFFFFFu) | ((r & 1u) << 31) | 0x20000000u));
  }
  // An identifier and a nil make sure that mixed pairs, which are not plain integer or float
  // operands, are covered too.
  v.push_back(ID(5));
  v.push_back(NIL());
  return v;
}

}  // namespace

// Integer and float operands take inline paths in the loop; each answer, status and flag
// must be what the general arithmetic and compare entries give for the same pair.
TEST(ScriptInterp, InlineArithmeticAndComparesKeepTheGeneralRules) {
  // Each pair is first worked out by the general entry and then run as a program, and the two must
  // agree in status, value and raised flags.
  x87_environment_init();
  const char* const arith[] = {"add", "sub", "mul", "div", "mod"};
  // These codes line up with the names above by index. 16 is left out because it is the clear
  // opcode. The four orders have the consecutive codes 5 to 8, so they need no table of their own.
  const uint32_t arith_code[] = {12, 13, 14, 15, 17};
  const char* const order[] = {"ge", "gt", "le", "lt"};
  const std::vector<ScriptValue> corpus = number_corpus();
  Vm vm;
  int checked = 0;
  for (const ScriptValue& b : corpus) {
    for (const ScriptValue& c : corpus) {
      for (int k = 0; k < 5; ++k) {
        ScriptValue want;
        // The flags are sticky, so the environment is reset before each of the two computations.
        // Without that, the flags of the first would show up in the second.
        x87_environment_init();
        const int want_rc = script_arith(arith_code[k], &b, &c, &want);
        const uint32_t want_flags = raised_flags();
        ScriptValue got;
        LunAsm as;
        as.function();
        binary(arith[k], b, c)(as);
        x87_environment_init();
        const int got_rc = vm.run(as, &got);
        const uint32_t got_flags = raised_flags();
        ASSERT_EQ(got_rc, want_rc) << arith[k] << " " << show(b) << ", " << show(c);
        // After a failure such as a division by zero there is no value to compare. The flags are
        // compared in either case.
        if (want_rc == 0) {
          ASSERT_TRUE(same_value(got, want)) << arith[k] << " " << show(b) << ", " << show(c) << ": " << show(got);
        }
        ASSERT_EQ(got_flags, want_flags) << arith[k] << " " << show(b) << ", " << show(c);
        script_value_clear(&got);
        ++checked;
      }
      // Only values with types up to SCRIPT_VALUE_ID are compared in order here; other pairs end
      // with the arithmetic check.
      if (b.type > SCRIPT_VALUE_ID || c.type > SCRIPT_VALUE_ID) continue;
      for (int k = 0; k < 4; ++k) {
        LunAsm as;
        as.function();
        binary(order[k], b, c)(as);
        ScriptValue got;
        ASSERT_EQ(vm.run(as, &got), 0);
        ASSERT_TRUE(same_value(got, I(script_compare(5 + (uint32_t)k, &b, &c)))) << order[k] << " " << show(b) << ", "
                                                                                   << show(c);
      }
    }
  }
  // Guards against a corpus that has shrunk, since the loops would then pass with little or
  // nothing checked. The corpus has 54 values, which makes 54 x 54 x 5 = 14580 checks.
  EXPECT_GT(checked, 3000);
}

// The loop keeps the budget in a register: calls and natives must see it and hand back
// what they used, to the instruction. The native stands for one that runs script code of
// its own and uses two instructions of the budget.
TEST(ScriptInterp, TheBudgetIsSharedWithCallsAndNatives) {
  LunAsm as;
  // Function 1 adds 1 to the 4 it is given, so R4 holds 5 after the call and the final add gives
  // 10.
  as.function(1).op_imm("ldfn", 2, 1).load_int(3, 4).op("call", 4, 2, 3).op("push", 0, 4).op("native", 5, 3, 1);
  as.op("add", 6, 4, 4).op("ret", 6);
  as.function().load_int(2, 1).op("add", 3, 1, 2).op("ret", 3);
  const uint64_t used = 12;  // ldfn ldint call (ldint add ret) push native (2) add ret
  // 12 is just enough. 11 runs out at the last ret, 4 inside the called function, and 6 right
  // after its return. 20 must leave 8 over.
  for (const uint64_t budget : {used, used - 1, (uint64_t)4, (uint64_t)6, (uint64_t)20}) {
    Vm vm;
    vm.natives.hook = [](RecordingNatives*, ScriptInstance* instance, uint32_t, ScriptNativeArg*, uint32_t,
                         ScriptValue* result) {
      // The budget is unsigned, so it stops at 0; a plain subtraction could wrap round to a huge
      // budget.
      instance->instructions_left = instance->instructions_left >= 2 ? instance->instructions_left - 2 : 0;
      *result = script_value_int(0);
      return 0;
    };
    vm.instance.instructions_left = budget;
    ScriptValue result;
    const int rc = vm.run(as, &result);
    if (budget >= used) {
      ASSERT_EQ(rc, 0) << budget;
      EXPECT_TRUE(same_value(result, I(10))) << show(result);
      EXPECT_EQ(vm.instance.instructions_left, budget - used);
      EXPECT_EQ(vm.natives.calls.size(), 1u);
    } else {
      EXPECT_EQ(rc, 28) << budget;
      EXPECT_EQ(vm.instance.instructions_left, 0u) << budget;
      // The native is the eighth instruction, after three in the caller, three in the callee and
      // the push. Of the budgets that fail, only 11 gets that far.
      EXPECT_EQ(vm.natives.calls.size(), budget >= 8 ? 1u : 0u) << budget;
    }
    script_value_clear(&result);
  }
}

// A plain value copied over a register that holds a table gives the table's reference back
// at once, not when the frame ends; the copy of a call's result and a table read likewise.
TEST(ScriptInterp, APlainValueOverAReferenceDropsIt) {
  Vm vm;
  LunAsm as;
  as.registers = 10;
  // Copies self from R0 into R2, R5 and R6, one register for each way of overwriting a reference.
  // R2 is overwritten at once by the integer 7.
  as.function(1).op("move", 2, 0).op("move", 5, 0).op("move", 6, 0).load_int(3, 7).op("move", 2, 3);
  // R5 takes nil from an absent key of a new table, and R6 the integer returned by the called
  // function. After this line no register but R0 may still refer to self.
  as.op("tnew", 7).op("tget", 5, 7, 3).op_imm("ldfn", 8, 1).op("call", 6, 8, 3);
  as.op("push", 0, 3).op("native", 4, 3, 1).op("ret", 4);
  // Returns its argument as it came, here the integer 7.
  as.function().op("ret", 1);
  vm.natives.user = vm.self;
  vm.natives.hook = [](RecordingNatives* self, ScriptInstance*, uint32_t, ScriptNativeArg*, uint32_t,
                       ScriptValue* result) {
    // The harness's reference and the frame's register 0.
    *result = script_value_int((int32_t)((ScriptTable*)self->user)->references);
    return 0;
  };
  ScriptValue result;
  ASSERT_EQ(vm.run(as, &result), 0);
  // The count is read while the frame is still running. A single copy not given back would make it
  // 3, even if the end of the frame cleaned it up later.
  EXPECT_TRUE(same_value(result, I(2))) << show(result);
  // With the frame gone, its R0 reference is gone too, and only the one held by the Vm remains.
  EXPECT_EQ(vm.self->references, 1u);
}
