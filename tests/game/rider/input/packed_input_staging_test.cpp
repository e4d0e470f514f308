#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/loop/sim_rider_input.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/input/packed_input.h"
#include "host/common/status.h"
#include "tests/support/sim_doubles.h"

namespace {

const uint64_t kFirstDeadline = 1000000000ull + 11111112ull;

struct Packed {
  uint32_t port;
  int rc;
  uint64_t word;
};
std::vector<Packed>* g_packed = nullptr;

// The simulation's pack entry over the real packing, recording what it gave.
int real_pack(void*, const InputPortBinding* b, uint32_t submode, uint64_t* out) {
  int rc = packed_input_build(b, submode, out);
  g_packed->push_back({b->port, rc, *out});
  return rc;
}

// A cruise map: every submode-0 action 0 but CruiseTurn, which is turn.
void cruise_map(InputMap* map, const char* turn) {
  input_map_free(map);
  std::string text;
  for (uint32_t a = 0; a <= ACTION_RESET_PATH; ++a) {
    text += std::string(input_map_action_name(a)) + " = " + (a == ACTION_CRUISE_TURN ? turn : "0") + ";\n";
  }
  ASSERT_TRUE(input_map_compile_text(map, text.data(), text.size(), 1));
}

// The staging of a step packs each human rider's actions through the real entry, each
// with its own map, port and submode.
TEST(PackedInputStaging, TwoHumanRiders) {
  std::vector<Packed> packed;
  g_packed = &packed;
  auto rig = sim_rig_make();
  SimTestRider* a = sim_rig_add_human(rig.get(), nullptr, 0, 1);
  SimTestRider* b = sim_rig_add_human(rig.get(), nullptr, 2, 0);
  sim_rig_add_computer(rig.get(), 3);
  cruise_map(&a->map.map, "1");
  cruise_map(&b->map.map, "-1");
  a->info.submode = 0;  // cruise: CruiseTurn in word 0 bits 20..25
  b->info.submode = 1;  // rail: bits 18..23
  rig->rider_ops.input_actions_pack = real_pack;
  sim_rig_enter_step_mode(rig.get());
  rig->now = rig->base + 1;
  sim_rig_feed(rig.get(), rig->now);
  int32_t started = 0;
  ASSERT_EQ(sim_step_clock_start(rig->session, &rig->ctx->sim, &started), 0);
  ASSERT_EQ(started, 1);
  for (uint32_t i = 0; i < 3; ++i) {
    rig->now = kFirstDeadline + 11111112ull * rig->session->sim.committed_steps + 1;
    sim_rig_feed(rig.get(), rig->now);
    uint64_t d = 0;
    ASSERT_EQ(sim_rig_step(rig.get(), &d), 0) << i;
  }
  ASSERT_GE(packed.size(), 2u);
  uint32_t seen[4] = {};
  for (const Packed& p : packed) {
    ASSERT_LT(p.port, 4u);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.word, p.port == 0 ? 31ull << 20 : 33ull << 18) << "port " << p.port;
    ++seen[p.port];
  }
  EXPECT_GT(seen[0], 0u);
  EXPECT_GT(seen[2], 0u);
  EXPECT_EQ(seen[0], seen[2]);
  g_packed = nullptr;
}

// The simulation's two input entries as the game fills them: the staging checks each human
// rider's binding before anything is packed, so a rider whose map has no program stops the
// step with 120; the pack entry is the packing itself.
TEST(PackedInputStaging, TheFilledEntriesCheckTheBindingAndPack) {
  auto rig = sim_rig_make();
  SimTestRider* a = sim_rig_add_human(rig.get(), nullptr, 0, 1);
  SimTestRider* b = sim_rig_add_human(rig.get(), nullptr, 2, 0);
  cruise_map(&a->map.map, "1");
  cruise_map(&b->map.map, "-1");
  sim_rider_input_fill(&rig->rider_ops);
  EXPECT_EQ(rig->rider_ops.context, rig.get()) << "the other entries stay";
  sim_rig_enter_step_mode(rig.get());
  rig->now = rig->base + 1;
  sim_rig_feed(rig.get(), rig->now);
  int32_t started = 0;
  ASSERT_EQ(sim_step_clock_start(rig->session, &rig->ctx->sim, &started), 0);
  rig->now = kFirstDeadline + 1;
  sim_rig_feed(rig.get(), rig->now);
  uint64_t d = 0;
  ASSERT_EQ(sim_rig_step(rig.get(), &d), 0);

  input_map_free(&b->map.map);
  rig->now = kFirstDeadline + 11111112ull * rig->session->sim.committed_steps + 1;
  sim_rig_feed(rig.get(), rig->now);
  EXPECT_EQ(sim_rig_step(rig.get(), &d), ZARN_ENODATA);

  InputPortFrame port{};
  port.count = 24;
  InputPortBinding direct{&a->map.map, &port, nullptr, nullptr, 0};
  uint64_t word = 0;
  EXPECT_EQ(rig->rider_ops.input_actions_pack(rig->rider_ops.context, &direct, 0, &word), 0);
  EXPECT_EQ(word, 31ull << 20);
  EXPECT_EQ(rig->rider_ops.input_actions_pack(rig->rider_ops.context, nullptr, 0, &word), ZARN_ENODATA);
}

}  // namespace
