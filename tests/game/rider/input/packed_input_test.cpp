/*
 * Compiles small rider maps, packs them into the 64-bit input word and compares the result with a
 * layout table written out here. RiderMap builds the map, pack binds it to a port frame and calls
 * packed_input_build, and idle and place work out the expected word. The tests go from the
 * position of each field to the rounding of values, then to what remains in the word after a
 * failure, and last to the binding check. A change to a packed layout has to be made in kLayouts
 * too.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "game/rider/input/packed_input.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// A map defining the 47 rider actions: each a constant 0 unless given a text.
struct RiderMap {
  InputMap map{};
  bool ok = false;
  // skip leaves one action out of the text, so the map compiles but that action has no program;
  // the default -1 matches no action. A key in values above ACTION_RESET_PATH is never looked up
  // and has no effect.
  explicit RiderMap(const std::map<uint32_t, std::string>& values, int32_t skip = -1) {
    std::string text;
    for (uint32_t a = 0; a <= ACTION_RESET_PATH; ++a) {
      if ((int32_t)a == skip) continue;
      auto it = values.find(a);
      text += std::string(input_map_action_name(a)) + " = " + (it == values.end() ? "0" : it->second) + ";\n";
    }
    // A constructor can't return the result, so a test that depends on the map checks ok itself.
    ok = input_map_compile_text(&map, text.data(), text.size(), 0);
  }
  ~RiderMap() { input_map_free(&map); }
};

struct Packed {
  int rc;
  uint64_t word;
};

Packed pack(const RiderMap& m, uint32_t submode, InputPortFrame port = InputPortFrame{}) {
  InputPortBinding b{&m.map, &port, nullptr, nullptr, 0};
  // The word starts as non-zero junk, so a build that doesn't write it can't pass for an empty
  // word.
  Packed p{0, 0xDEADBEEFDEADBEEFull};
  p.rc = packed_input_build(&b, submode, &p.word);
  return p;
}

uint32_t action_of(const char* name) {
  for (uint32_t a = 0; a < INPUT_ACTION_COUNT; ++a) {
    if (std::string(input_map_action_name(a)) == name) return a;
  }
  // An unknown name marks the test as failed but doesn't stop it; the caller goes on with action
  // 0.
  ADD_FAILURE() << name;
  return 0;
}

// The layouts as the rider's control handlers read them: kind, action name, word, first bit.
struct Expect {
  char kind;  // f flag, a axis, t trick index, g grind index, p press
  // Empty for the two index kinds, which cover a run of actions and not a single one.
  const char* name;
  // word picks the 32-bit half, and first counts from the bottom of that half.
  uint32_t word, first;
};
// The position of a row is its submode number, so the empty row 9 must stay. No field starts below
// bit 12 of word 0, since the record stream keeps its repeat count in those low 12 bits.
const std::vector<std::vector<Expect>> kLayouts = {
    {{'f', "ResetPath", 0, 12}, {'f', "Handplant", 0, 13}, {'f', "JumpPressed", 0, 14}, {'f', "JumpHeld", 0, 15},
     {'f', "BoostPressed", 0, 16}, {'f', "BoostHeld", 0, 17}, {'f', "White", 0, 18}, {'f', "Black", 0, 19},
     {'a', "CruiseTurn", 0, 20}, {'a', "CruiseCrouch", 0, 26}, {'a', "CruiseBrake", 1, 0}, {'a', "BoardPress", 1, 6}},
    {{'f', "ResetPath", 0, 12}, {'f', "BoostPressed", 0, 13}, {'f', "BoostHeld", 0, 14}, {'f', "JumpPressed", 0, 16},
     {'f', "JumpHeld", 0, 15}, {'f', "OllieHeld", 0, 17}, {'a', "RailBalance", 0, 24}, {'a', "CruiseTurn", 0, 18},
     {'a', "BoardPress", 1, 0}, {'a', "BoardPivot", 1, 6}},
    {{'f', "ResetPath", 0, 12}, {'f', "JumpHeld", 0, 13}, {'f', "BoostHeld", 0, 14}, {'a', "PrewindSpin", 0, 15},
     {'a', "PrewindFlip", 0, 21}, {'a', "PrewindTurn", 1, 0}, {'a', "RailBalance", 1, 6}},
    {{'f', "ResetPath", 0, 12}, {'f', "BoostPressed", 0, 13}, {'f', "BoostHeld", 0, 14}, {'a', "CruiseTurn", 0, 15},
     {'a', "RailBalance", 0, 21}},
    {{'f', "ResetPath", 0, 12}, {'f', "Handplant", 0, 13}, {'f', "White", 0, 14}, {'f', "Black", 0, 15},
     {'t', "", 0, 16}, {'a', "CruiseTurn", 0, 24}, {'a', "CruiseCrouch", 1, 0}},
    {{'f', "ResetPath", 0, 12}, {'f', "Handplant", 0, 13}, {'f', "Tweak", 0, 14}, {'f', "LateSpin", 0, 15},
     {'t', "", 0, 16}, {'a', "Spin", 0, 24}, {'a', "Flip", 1, 0}, {'a', "AirAdjRotLR", 1, 12},
     {'a', "AirAdjRotFB", 1, 6}, {'p', "BoardPress", 1, 18}},
    {{'a', "GateAnticipate", 0, 12}},
    {{'f', "ResetPath", 0, 12}, {'f', "JumpPressed", 0, 13}, {'f', "JumpHeld", 0, 14}, {'f', "BoostPressed", 0, 15},
     {'f', "BoostHeld", 0, 16}, {'g', "", 0, 17}, {'a', "RailBalance", 0, 25}, {'a', "RailSpin", 1, 0},
     {'a', "BoardPress", 1, 6}},
    {{'f', "ResetPath", 0, 12}, {'f', "WipeoutRecover", 0, 13}},
    {},
    {{'a', "CruiseTurn", 0, 12}},
    {{'f', "ResetPath", 0, 12}, {'f', "Handplant", 0, 13}, {'a', "HandplantBalance", 0, 14}},
    {{'f', "ResetPath", 0, 12}, {'f', "BoostPressed", 0, 13}, {'f', "BoostHeld", 0, 14}, {'g', "", 0, 15},
     {'a', "RailBalance", 0, 23}},
};

uint32_t width_of(char kind) { return kind == 'f' ? 1 : kind == 'a' ? 6 : kind == 'p' ? 2 : 8; }

uint64_t place(uint64_t word, const Expect& e, uint64_t value) {
  // BoardPress of row 0 is in word 1 at bit 6, so its shift is 38. The old field is cleared first,
  // which lets a value replace the 255 that idle put there.
  uint32_t shift = e.first + (e.word ? 32 : 0), width = width_of(e.kind);
  uint64_t mask = ((1ull << width) - 1) << shift;
  return (word & ~mask) | ((value << shift) & mask);
}

// The word of a row with nothing active: every index field reads 255.
uint64_t idle(const std::vector<Expect>& row) {
  uint64_t w = 0;
  for (const Expect& e : row) {
    if (e.kind == 't' || e.kind == 'g') w = place(w, e, 255);
  }
  return w;
}

// Each action alone lands on its own bits; an index takes each of its actions alone.
TEST(PackedInput, EveryFieldOfEveryRow) {
  // Stops the test here on a mismatch, because the loop indexes kLayouts by submode.
  ASSERT_EQ(kLayouts.size(), (size_t)PACKED_INPUT_SUBMODES);
  for (uint32_t s = 0; s < PACKED_INPUT_SUBMODES; ++s) {
    const std::vector<Expect>& row = kLayouts[s];
    EXPECT_EQ(PACKED_INPUT_LAYOUTS[s].count, row.size()) << "submode " << s;
    {
      RiderMap none({});
      Packed p = pack(none, s);
      EXPECT_EQ(p.rc, 0);
      EXPECT_EQ(p.word, idle(row)) << "submode " << s;
    }
    for (const Expect& e : row) {
      if (e.kind == 't' || e.kind == 'g') {
        // The actions behind an index are consecutive: 15 from ACTION_TRICK1 and 4 from
        // ACTION_UBER_GRIND1. The field holds the offset from the first, so ACTION_TRICK1 + 2
        // packs as 2.
        uint32_t first = e.kind == 't' ? ACTION_TRICK1 : ACTION_UBER_GRIND1, n = e.kind == 't' ? 15 : 4;
        for (uint32_t k = 0; k < n; ++k) {
          RiderMap m({{first + k, "1"}});
          Packed p = pack(m, s);
          EXPECT_EQ(p.rc, 0);
          EXPECT_EQ(p.word, place(idle(row), e, k)) << "submode " << s << " index " << k;
        }
        continue;
      }
      RiderMap m({{action_of(e.name), "1"}});
      ASSERT_TRUE(m.ok);
      Packed p = pack(m, s);
      EXPECT_EQ(p.rc, 0);
      // An axis at 1 packs as 31, the largest positive value of a signed 6-bit field.
      uint64_t value = e.kind == 'a' ? 31 : 1;
      // The whole word is compared, so an action that also reaches another field fails.
      EXPECT_EQ(p.word, place(idle(row), e, value)) << "submode " << s << " " << e.name;
      if (e.kind == 'a') {
        // packed_input_axis takes one 32-bit half, with the bit counted inside it.
        uint32_t half = (uint32_t)(p.word >> (e.word ? 32 : 0));
        EXPECT_EQ(packed_input_axis(half, e.first), 1.0f) << e.name;
      }
    }
  }
}

TEST(PackedInput, Values) {
  {
    RiderMap m({{ACTION_GATE_ANTICIPATE, "1"}});
    EXPECT_EQ(pack(m, 6).word, 31ull << 12);
  }
  // The value is multiplied by 31, cut toward zero and kept in six signed bits: 0.5 gives 15.5 and
  // so 15, and -0.999 gives -30, stored as 34. Nothing is clamped: 2 gives 62, which reads back as
  // -2/31. Values as large as 1e30 and a NaN leave 0.
  struct Axis {
    const char* text;
    uint32_t field;
    float reads;
  } axes[] = {
      {"-1", 0x21, -1.0f},  {"0.999", 30, 30.0f / 31.0f}, {"-0.999", 64 - 30, -30.0f / 31.0f},
      {"0", 0, 0.0f},       {"0.5", 15, 15.0f / 31.0f},   {"1e30", 0, 0.0f},
      {"-1e30", 0, 0.0f},   {"2", 62, -2.0f / 31.0f},     {"button0", 0, 0.0f},  // a NaN channel
  };
  InputPortFrame nan_port{};
  nan_port.count = 1;
  nan_port.entries[0].value = std::numeric_limits<float>::quiet_NaN();
  for (const Axis& a : axes) {
    RiderMap m({{ACTION_CRUISE_TURN, a.text}});
    ASSERT_TRUE(m.ok) << a.text;
    Packed p = pack(m, 0, nan_port);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ((p.word >> 20) & 63, a.field) << a.text;
    // Nothing outside the six bits may be set, whatever the value.
    EXPECT_EQ(p.word & ~(63ull << 20), 0u) << a.text;
    EXPECT_EQ(packed_input_axis((uint32_t)p.word, 20), a.reads) << a.text;
  }
  // The lowest active trick wins, so offsets 2 and 6 together give 2. With none active the field
  // is 255, and 0.1 is already enough to count as active.
  struct Index {
    std::map<uint32_t, std::string> set;
    uint32_t want;
  } tricks[] = {
      {{{ACTION_TRICK1 + 2, "1"}, {ACTION_TRICK1 + 6, "1"}}, 2},
      {{}, 255},
      {{{ACTION_TRICK1 + 14, "0.1"}}, 14},
  };
  for (const Index& t : tricks) {
    RiderMap m(t.set);
    EXPECT_EQ((pack(m, 4).word >> 16) & 255, t.want);
  }
  // The value must pass 0.5 in either direction, and exactly 0.5 doesn't count. Down is 3, which
  // is -1 in two bits.
  struct Press {
    const char* text;
    uint32_t want;
  } presses[] = {{"0.5", 0}, {"0.51", 1}, {"-0.51", 3}, {"-0.5", 0}, {"-1", 3}, {"button0", 0}};
  for (const Press& pr : presses) {
    RiderMap m({{ACTION_BOARD_PRESS, pr.text}});
    Packed p = pack(m, 5, nan_port);
    EXPECT_EQ((p.word >> (32 + 18)) & 3, pr.want) << pr.text;
  }
  {
    RiderMap m({{ACTION_JUMP_PRESSED, "1"}});
    EXPECT_EQ(pack(m, 1).word, 1ull << 16);
    EXPECT_EQ(pack(m, 0).word, 1ull << 14);
    RiderMap h({{ACTION_JUMP_HELD, "1"}});
    EXPECT_EQ(pack(h, 1).word, 1ull << 15);
  }
  // All six bits set is -1, so the field reads as -1/31. The expected value goes through the x87
  // helpers to be rounded to the same float.
  EXPECT_EQ(packed_input_axis(63u << 7, 7), x87_store_f32(x87_div_f32(-1.0, 31.0f)));
  // This field fills the top six bits of the half.
  EXPECT_EQ(packed_input_axis(31u << 26, 26), 1.0f);
  // 0x21 is 33, and 33 - 64 is -31, so it reads as exactly -1.
  EXPECT_EQ(packed_input_axis(0x21u, 0), -1.0f);
}

TEST(PackedInput, Failures) {
  RiderMap all({{ACTION_RESET_PATH, "1"}, {ACTION_HANDPLANT, "1"}, {ACTION_JUMP_PRESSED, "1"}});
  InputPortFrame port{};
  // One more than the 24 channels a frame may have. The word is then cleared, whereas a field that
  // fails midway leaves the earlier fields in place.
  port.count = 25;
  Packed p = pack(all, 0, port);
  EXPECT_EQ(p.rc, ZARN_EINVAL);
  EXPECT_EQ(p.word, 0u);
  port.count = 24;
  EXPECT_EQ(pack(all, 0, port).rc, 0);

  // JumpPressed has no program: the fields before it stay packed.
  RiderMap gap({{ACTION_RESET_PATH, "1"}, {ACTION_HANDPLANT, "1"}}, ACTION_JUMP_PRESSED);
  p = pack(gap, 0);
  EXPECT_EQ(p.rc, ZARN_EIO);
  EXPECT_EQ(p.word, (1ull << 12) | (1ull << 13));
  // A failing trick test inside the index stops there too.
  RiderMap trick({{ACTION_RESET_PATH, "1"}}, ACTION_TRICK1 + 3);
  p = pack(trick, 4);
  EXPECT_EQ(p.rc, ZARN_EIO);
  // The index writes nothing when one of its tests fails, not even the 255 for no trick.
  EXPECT_EQ(p.word, 1ull << 12);

  // Submodes 9 and beyond 12 pack nothing and need no binding.
  for (uint32_t s : {9u, 13u, 0xFFFFFFFFu}) {
    // The non-zero start shows that the word is written even when there is nothing to pack.
    uint64_t w = 77;
    EXPECT_EQ(packed_input_build(nullptr, s, &w), 0);
    EXPECT_EQ(w, 0u);
  }
  uint64_t w = 77;
  EXPECT_EQ(packed_input_build(nullptr, 0, &w), ZARN_ENODATA);
  EXPECT_EQ(w, 0u);
  InputPortBinding b{nullptr, &port, nullptr, nullptr, 0};
  EXPECT_EQ(packed_input_build(&b, 0, &w), ZARN_ENODATA);
  b = InputPortBinding{&all.map, nullptr, nullptr, nullptr, 0};
  EXPECT_EQ(packed_input_build(&b, 0, &w), ZARN_ENODATA);
  b.frame = &port;
  // The binding is complete by now, so the null output alone causes this error.
  EXPECT_EQ(packed_input_build(&b, 0, nullptr), ZARN_EINVAL);
}

// The simulation's check of a rider's binding before it packs: a compiled map and a port
// record, or a channel that brings one each step.
TEST(PackedInput, TheBindingCheck) {
  RiderMap compiled({});
  ASSERT_TRUE(compiled.ok);
  InputMap loaded_but_failed{};
  // The loaded flag doesn't satisfy the check; the map needs a compiled program.
  loaded_but_failed.loaded = 1;
  InputPortFrame port{};
  int channel = 0;
  struct Case {
    const char* name;
    InputPortBinding binding;
    int rc;
  };
  const Case cases[] = {
      {"map and record", {&compiled.map, &port, nullptr, nullptr, 2}, 0},
      {"map and channel", {&compiled.map, nullptr, nullptr, &channel, 1}, 0},
      {"no map", {nullptr, &port, nullptr, nullptr, 0}, ZARN_ENODATA},
      {"a map without a program", {&loaded_but_failed, &port, nullptr, &channel, 0}, ZARN_ENODATA},
      {"neither record nor channel", {&compiled.map, nullptr, nullptr, nullptr, 0}, ZARN_ENODATA},
  };
  for (const Case& c : cases) EXPECT_EQ(packed_input_binding_check(&c.binding), c.rc) << c.name;
  // A null binding is ZARN_EINVAL here, but packed_input_build returns ZARN_ENODATA for one in
  // submode 0.
  EXPECT_EQ(packed_input_binding_check(nullptr), ZARN_EINVAL);
}

}  // namespace
