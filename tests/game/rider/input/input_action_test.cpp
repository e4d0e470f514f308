/*
 * Evaluates small input programs against a port record and checks the resulting float, often bit
 * by bit. Programs come from two sources: instructions built by hand, which reach single opcodes,
 * operands and jumps, and text run through the map compiler. Results are written through an out
 * pointer that the tests preset to a recognisable number, so a failed evaluation can be shown to
 * leave it alone. The port's count decides which channels are live, whatever the slots beyond it
 * contain.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include "game/rider/input/input_action.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A port record with the given channel values (the other parts zero).
InputPortFrame port_of(std::vector<float> values) {
  InputPortFrame p{};
  p.count = (uint32_t)values.size();
  for (size_t i = 0; i < values.size(); ++i) p.entries[i].value = values[i];
  return p;
}

struct Compiled {
  InputMap map{};
  bool ok = false;
  explicit Compiled(const std::string& text) { ok = input_map_compile_text(&map, text.data(), text.size(), 0); }
  // Runs whether or not the compile succeeded, so a test may stop early on a false ok.
  ~Compiled() { input_map_free(&map); }
};

// A hand-made program for action 0: registers 1 and 2 loaded with a and b, then op into
// register 0 over operands x and y, then return.
struct Hand {
  InputMapProgram program{};
  std::vector<InputMapInstruction> code;
  Hand(uint8_t op, float a, float b, uint16_t x = 1, uint16_t y = 2, uint32_t action = 0) {
    code.push_back({INPUT_OP_LOAD, 1, 0, 0, a, nullptr});
    code.push_back({INPUT_OP_LOAD, 2, 0, 0, b, nullptr});
    // Presets the result register, so an opcode that writes nothing can be told from one that
    // writes zero: opcode 40 in the table below ends with -7.
    code.push_back({INPUT_OP_LOAD, 0, 0, 0, -7.0f, nullptr});
    code.push_back({op, 0, x, y, 0.0f, nullptr});
    code.push_back({INPUT_OP_RETURN, 0, 0, 0, 0.0f, nullptr});
    // Set only after the last push_back, because growing the vector may move the instructions and
    // leave this pointer dangling.
    program.entries[action] = code.data();
  }
};

// Comparing bits tells -0.0 from 0.0, which an ordinary float comparison calls equal.
uint32_t bits(float v) { return x87_bits32(v); }

TEST(InputActionEval, OpcodeTable) {
  struct Case {
    uint8_t op;
    float a, b;
    float want;
  } cases[] = {
      {1, 2.5f, 0.0f, 2.5f},          {4, 0.0f, 0.0f, 0.0f},          {4, 0.0f, kNaN, 1.0f},
      {4, -0.0f, 3.0f, 1.0f},         {5, 1.0f, kNaN, 1.0f},          {5, 1.0f, -0.0f, 0.0f},
      {6, 2.0f, 1.0f, 1.0f},          {6, 1.0f, 1.0f, 0.0f},          {6, kNaN, 0.5f, 0.0f},
      {7, 1.0f, 1.0f, 1.0f},          {7, 0.5f, 1.0f, 0.0f},          {7, kNaN, kNaN, 0.0f},
      {8, 0.5f, 1.0f, 1.0f},          {8, 1.0f, 1.0f, 0.0f},          {8, 0.5f, kNaN, 0.0f},
      {9, 1.0f, 1.0f, 1.0f},          {9, 2.0f, 1.0f, 0.0f},          {10, 0.0f, -0.0f, 1.0f},
      {10, kNaN, kNaN, 0.0f},         {11, kNaN, kNaN, 1.0f},         {11, 3.0f, 3.0f, 0.0f},
      {12, 1.5f, 2.25f, 3.75f},       {13, 5.0f, 2.0f, 3.0f},         {14, 1.5f, -2.0f, -3.0f},
      {15, 1.0f, 4.0f, 0.25f},        {16, 3.0f, 2.0f, 3.0f},         {16, 2.0f, 3.0f, 3.0f},
      {16, kNaN, 3.0f, 3.0f},         {17, 3.0f, 2.0f, 2.0f},         {17, 2.0f, kNaN, kNaN},
      {18, 2.0f, 3.0f, 8.0f},         {19, 1.0f, 0.0f, float_atan2(1.0f, 0.0f)},
      {20, 1.0f, 0.0f, float_atan(1.0f)}, {21, 0.5f, 0.0f, float_sin(0.5f)},
      {22, 0.5f, 0.0f, float_cos(0.5f)},  {23, 0.0f, 0.0f, 1.0f},     {24, 1.0f, 0.0f, 0.0f},
      {25, -0.5f, 0.0f, -1.0f},       {26, -0.5f, 0.0f, -0.0f},       {27, -2.0f, 0.0f, 2.0f},
      {27, -0.0f, 0.0f, 0.0f},        {28, 16.0f, 0.0f, 4.0f},        {29, 7.0f, 0.0f, float_wrap_angle(7.0f)},
      {30, 0.0f, 0.0f, -0.0f},        {30, -1.0f, 0.0f, 1.0f},        {31, 0.0f, 0.0f, 1.0f},
      {31, kNaN, 0.0f, 0.0f},         {31, -0.0f, 0.0f, 1.0f},        {40, 1.0f, 2.0f, -7.0f},
  };
  // Several rows pin down NaN and signed zero. Opcode 4 gives 1 for 0 and NaN, so NaN counts as
  // nonzero there, while the orderings 6 to 9 give 0 when an operand is NaN. Opcodes 16 and 17
  // fall back to the second operand when the comparison fails: 16 turns NaN and 3 into 3, and 17
  // turns 2 and NaN into NaN.
  for (const Case& c : cases) {
    Hand h(c.op, c.a, c.b);
    // The operands are registers, so the port can stay empty.
    InputPortFrame port = port_of({});
    float out = 99.0f;
    ASSERT_EQ(input_action_eval(&h.program, &port, 0, &out), 1) << "op " << (int)c.op;
    // A wanted NaN is matched by kind only; its sign and payload are left to the next test.
    if (x87_is_nan32(c.want)) {
      EXPECT_TRUE(x87_is_nan32(out)) << "op " << (int)c.op;
    } else {
      EXPECT_EQ(bits(out), bits(c.want)) << "op " << (int)c.op << " a " << c.a << " b " << c.b << " got " << out;
    }
  }
}

// Two signalling NaNs: the one loaded first survives, which shows the operand that went to
// the operation first (b for add and multiply, a for subtract and divide).
TEST(InputActionEval, NaNOperandOrder) {
  // The two patterns differ in sign bit and payload, so the bits of the result tell which one
  // survived.
  const float neg = x87_from_bits32(0x7F800002u), pos = x87_from_bits32(0xFF800001u);
  for (uint8_t op : {12, 13, 14, 15}) {
    Hand h(op, neg, pos);
    InputPortFrame port = port_of({});
    float out = 0.0f;
    ASSERT_EQ(input_action_eval(&h.program, &port, 0, &out), 1);
    double first = (op == 12 || op == 14) ? x87_load_f32(pos) : x87_load_f32(neg);
    float second = (op == 12 || op == 14) ? neg : pos;
    // The expected value goes through the x87 helpers in the same operand order and is stored to
    // 32 bits last, so no NaN pattern has to be written out by hand.
    double r = op == 12 ? x87_add_f32(first, second)
             : op == 13 ? x87_sub_f32(first, second)
             : op == 14 ? x87_mul_f32(first, second)
                        : x87_div_f32(first, second);
    EXPECT_EQ(bits(out), bits(x87_store_f32(r))) << "op " << (int)op;
  }
}

TEST(InputActionEval, OperandsAndFailures) {
  InputPortFrame port = port_of({0.75f, 2.0f});
  // The four parts get different numbers, so reading the wrong one cannot pass unnoticed.
  port.entries[1].held = 1;
  port.entries[1].went_down = 2;
  port.entries[1].went_up = 3;
  port.entries[1].repeat = 255;
  struct Case {
    // From 96 on, an operand is 96 + 6 * channel + part, with part 0 the value, then held,
    // went_down, went_up and repeat. So 96 + 8 is channel 1, part 2, and reads went_down as 2.0.
    // Large operands such as 1023 fall on channels beyond the count and read as zero, which is a
    // success, unlike the reserved ones.
    uint16_t operand;
    int ok;
    float want;
  } cases[] = {
      {64, 1, 0.0f},                       // padtype
      {65, 0, 0.0f},  {80, 0, 0.0f},  {95, 0, 0.0f},  // reserved: the evaluation fails
      {96, 1, 0.75f},                      // channel 0 value
      {96 + 5, 1, 0.75f},                  // the default part reads the value
      {96 + 6, 1, 2.0f},                   // channel 1 value
      {96 + 7, 1, 1.0f},  {96 + 8, 1, 2.0f},  {96 + 9, 1, 3.0f},  {96 + 10, 1, 255.0f},
      {96 + 12, 1, 0.0f},                  // channel 2: beyond the count
      {1020, 1, 0.0f},  {1023, 1, 0.0f},  {65535, 1, 0.0f},
  };
  for (const Case& c : cases) {
    Hand h(INPUT_OP_COPY, 0.0f, 0.0f, c.operand);
    float out = 42.0f;
    EXPECT_EQ(input_action_eval(&h.program, &port, 0, &out), c.ok) << c.operand;
    // On failure the preset 42 must still be there, down to the bit.
    EXPECT_EQ(bits(out), bits(c.ok ? c.want : 42.0f)) << c.operand;
  }
  // A reserved operand as the second operand fails too, leaving out unwritten.
  Hand second(12, 1.0f, 1.0f, 1, 70);
  float out = 42.0f;
  EXPECT_EQ(input_action_eval(&second.program, &port, 0, &out), 0);
  EXPECT_EQ(out, 42.0f);
}

TEST(InputActionEval, ChannelsBeyondTheCount) {
  std::vector<float> values(24, 0.5f);
  InputPortFrame port = port_of(values);
  // Slots 20 to 23 still hold 0.5, so a zero read from them comes from the count and not from an
  // empty slot.
  port.count = 20;
  port.entries[23].held = 1;
  EXPECT_EQ(input_port_channel_read(&port, 19, 0, 0), 0.5f);
  EXPECT_EQ(input_port_channel_read(&port, 20, 0, 0), 0.0f);
  EXPECT_EQ(input_port_channel_read(&port, 23, 0, 0), 0.0f);
  EXPECT_EQ(input_port_channel_read(&port, 23, 1, 0), 0.0f);
  EXPECT_EQ(input_port_channel_read(&port, 19, 6, 0), 0.0f);
  EXPECT_EQ(input_port_channel_read(&port, 19, 5, 0), 0.5f);
  EXPECT_EQ(input_port_channel_read(&port, 19, 5, 6), 0.0f);
  EXPECT_EQ(input_port_channel_read(nullptr, 0, 0, 0), 0.0f);
  // A corrupt count never reads past the 24 slots.
  port.count = 200;
  // With a count of 200 the limit becomes the 24 slots: channel 23 is readable, and 24 gives zero.
  EXPECT_EQ(input_port_channel_read(&port, 23, 0, 0), 0.5f);
  EXPECT_EQ(input_port_channel_read(&port, 24, 0, 0), 0.0f);
  port.count = 0x80000000u;  // negative as a signed count
  EXPECT_EQ(input_port_channel_read(&port, 0, 0, 0), 0.0f);

  Compiled c("CruiseTurn = button23;");
  ASSERT_TRUE(c.ok);
  port.count = 20;
  float out = 9.0f;
  // A compiled program sees the same limit: a channel beyond the count is a zero reading and not a
  // failed evaluation, so the call returns 1.
  ASSERT_EQ(input_action_eval(&c.map.program, &port, 0, &out), 1);
  EXPECT_EQ(out, 0.0f);
}

TEST(InputActionEval, ActionsAndTests) {
  Compiled c(
      "CruiseTurn = button0 > 0.5 ? 1 : -1; CruiseCrouch = button0; CruiseBrake = button0 > 0.5;"
      " BoardPress = !button0; ReplayTimeLine = 2;");
  ASSERT_TRUE(c.ok);
  const InputMapProgram* p = &c.map.program;
  struct Case {
    float value;
    uint32_t action;
    float want;
    // The test result is 1 for any value that is not equal to zero, so -1.0 gives 1 and -0.0 gives
    // 0.
    uint32_t test;
  } cases[] = {
      {0.75f, 0, 1.0f, 1},   {0.5f, 0, -1.0f, 1},  {0.25f, 1, 0.25f, 1}, {-0.0f, 1, -0.0f, 0},
      {kNaN, 2, 0.0f, 0},    {kNaN, 3, 0.0f, 0},   {0.0f, 3, 1.0f, 1},   {0.0f, 204, 2.0f, 1},
  };
  for (const Case& k : cases) {
    InputPortFrame port = port_of({k.value});
    float out = 9.0f;
    ASSERT_EQ(input_action_eval(p, &port, k.action, &out), 1) << k.action;
    EXPECT_EQ(bits(out), bits(k.want)) << k.action << " at " << k.value;
    uint32_t t = 7;
    ASSERT_EQ(input_action_test(p, &port, k.action, &t), 1);
    EXPECT_EQ(t, k.test) << k.action << " at " << k.value;
  }
  InputPortFrame port = port_of({1.0f});
  float out = 9.0f;
  uint32_t t = 7;
  // Action 204 was accepted above, while 205 is refused. Every failure in this group must leave
  // out at 9 and t at 7.
  EXPECT_EQ(input_action_eval(p, &port, 205, &out), 0);
  EXPECT_EQ(input_action_eval(p, &port, 4, &out), 0);  // no definition
  EXPECT_EQ(input_action_eval(nullptr, &port, 0, &out), 0);
  EXPECT_EQ(input_action_eval(p, nullptr, 0, &out), 0);
  EXPECT_EQ(input_action_eval(p, &port, 0, nullptr), 0);
  EXPECT_EQ(out, 9.0f);
  EXPECT_EQ(input_action_test(p, &port, 205, &t), 0);
  EXPECT_EQ(input_action_test(p, &port, 0, nullptr), 0);
  EXPECT_EQ(t, 7u);
}

// Jumps skip forward; a zero test takes the target only for a value equal to zero.
TEST(InputActionEval, Jumps) {
  InputMapProgram program{};
  InputMapInstruction code[6] = {};
  // Operand 96 is the value of channel 0. Zero jumps to code[3] and loads 2; anything else falls
  // through, loads 1, and needs the jump in code[2] to skip the second load. NaN is not equal to
  // zero, so it ends with 1.
  code[0] = {INPUT_OP_JUMP_IF_ZERO, 0, 96, 0, 0.0f, &code[3]};
  code[1] = {INPUT_OP_LOAD, 0, 0, 0, 1.0f, nullptr};
  code[2] = {INPUT_OP_JUMP, 0, 0, 0, 0.0f, &code[4]};
  code[3] = {INPUT_OP_LOAD, 0, 0, 0, 2.0f, nullptr};
  code[4] = {INPUT_OP_RETURN, 0, 0, 0, 0.0f, nullptr};
  program.entries[7] = code;
  struct Case {
    float value, want;
  } cases[] = {{0.0f, 2.0f}, {-0.0f, 2.0f}, {kNaN, 1.0f}, {0.5f, 1.0f}};
  for (const Case& k : cases) {
    InputPortFrame port = port_of({k.value});
    float out = 0.0f;
    ASSERT_EQ(input_action_eval(&program, &port, 7, &out), 1);
    EXPECT_EQ(out, k.want) << k.value;
  }
  // 90 is a reserved operand, so the conditional jump itself fails and the evaluation ends before
  // either load, with out still at 5.
  code[0].a = 90;
  InputPortFrame port = port_of({0.0f});
  float out = 5.0f;
  EXPECT_EQ(input_action_eval(&program, &port, 7, &out), 0);
  EXPECT_EQ(out, 5.0f);
}

}  // namespace
