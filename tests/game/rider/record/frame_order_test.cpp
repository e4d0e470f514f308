/*
 * Checks how player_frame_collect_riders gathers the riders of one frame into at most six slots:
 * humans first, then the opponents and event riders whose group is placed, or only the first human
 * and the replay rider during a replay. OrderRig builds a session whose riders are mere addresses,
 * calls the collector and turns each returned pointer back into its index, so an expected order
 * reads as a list of numbers. TickDouble replaces the source of the replay tick for as long as it
 * lives. The last test reaches the same order through the simulation's table of operations.
 */
#include "game/rider/record/frame_order.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "game/loop/sim_neighbours.h"
#include "host/common/status.h"

namespace {

// A session with named rider slots; the riders are never looked into, so distinct
// addresses stand for them.
struct OrderRig {
  std::unique_ptr<GameplayContext> context = std::make_unique<GameplayContext>();
  RaceSession* s = &context->session;
  char storage[16] = {};
  // Index i is the byte offset into storage, which lets order() recover it by subtraction. Humans
  // use 0 and 1, group 0 starts at 2, group 1 at 7, 14 marks stale output and 15 is the replay
  // rider.
  Rider* rider(int i) { return reinterpret_cast<Rider*>(&storage[i]); }
  OrderRig() {
    s->initialised = 1;
    s->context = context.get();
  }
  void humans(int n) {
    for (int i = 0; i < n; ++i) s->humans[i] = rider(i);
    s->human_count = n;
  }
  void group(int g, int n, bool enabled) {
    Rider** slots = g == 0 ? s->opponents : s->event_riders;
    // Five indices are kept for each group, so the second rider of group 1 is 2 + 5 * 1 + 1 = 8.
    for (int i = 0; i < n; ++i) slots[i] = rider(2 + 5 * g + i);
    (g == 0 ? s->opponent_count : s->event_rider_count) = n;
    (g == 0 ? s->opponents_placed : s->event_riders_placed) = enabled ? 1 : 0;
  }
  void replay() {
    s->replay_rider = rider(15);
    s->replay_rider_count = 1;
  }
  std::vector<int> order(int* rc) {
    Rider* out[6];
    for (Rider*& r : out) r = rider(14);  // stale content the call clears
    // The collector must set the count even when it refuses, because the loops below index the six
    // slots by it.
    uint32_t count = 99;
    *rc = player_frame_collect_riders(s, out, &count);
    std::vector<int> v;
    for (uint32_t i = 0; i < count; ++i) v.push_back((int)(reinterpret_cast<char*>(out[i]) - storage));
    // Slots past the count must be null, which also catches any leftover of rider 14.
    for (uint32_t i = count; i < 6; ++i) EXPECT_EQ(out[i], nullptr) << "slot " << i;
    return v;
  }
};

struct TickDouble {
  int rc = 0;
  uint32_t tick = 0;
  int calls = 0;
  FrameOrderReplayOps ops = {this, [](void* c, void*, uint32_t* t) {
                               TickDouble* d = static_cast<TickDouble*>(c);
                               ++d->calls;
                               *t = d->tick;
                               return d->rc;
                             }};
  // Members are initialised in declaration order, so ops is complete before its address is
  // installed. The table returned here is put back by the destructor, which keeps the double from
  // leaking into later tests.
  const FrameOrderReplayOps* before = frame_order_replay_ops_install(&ops);
  ~TickDouble() { frame_order_replay_ops_install(before); }
};

TEST(FrameOrder, HumansThenEnabledGroupsInSlotOrder) {
  // The limit of six applies to the sum of humans and enabled groups. Two humans with groups of 3
  // and 3 make 8, so the call returns ZARN_ERANGE and an empty list, while a disabled group of 5
  // adds nothing to the sum.
  struct Case {
    const char* name;
    int humans, a, b;
    bool a_on, b_on;
    std::vector<int> expected;
    int rc;
  } cases[] = {
      {"humans, A, B", 1, 2, 2, true, true, {0, 2, 3, 7, 8}, ZARN_OK},
      {"group A disabled", 2, 3, 1, false, true, {0, 1, 7}, ZARN_OK},
      {"group B disabled", 0, 2, 4, true, false, {2, 3}, ZARN_OK},
      {"six fit", 2, 2, 2, true, true, {0, 1, 2, 3, 7, 8}, ZARN_OK},
      {"a seventh rider", 2, 3, 3, true, true, {}, ZARN_ERANGE},
      {"a disabled group counts nothing", 2, 5, 3, false, true, {0, 1, 7, 8, 9}, ZARN_OK},
      {"empty", 0, 0, 0, true, true, {}, ZARN_OK},
  };
  for (const Case& c : cases) {
    OrderRig rig;
    rig.humans(c.humans);
    rig.group(0, c.a, c.a_on);
    rig.group(1, c.b, c.b_on);
    int rc = -1;
    std::vector<int> got = rig.order(&rc);
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(FrameOrder, TheFirstHumanAndTheReplayRiderUnlessTheReplayIsAtTickZero) {
  OrderRig rig;
  rig.humans(2);
  rig.group(0, 3, true);
  rig.replay();
  int rc = -1;
  // The second human and the three opponents are dropped as soon as a human and a replay rider are
  // both present.
  EXPECT_EQ(rig.order(&rc), (std::vector<int>{0, 15})) << "no replay control: tick 1";
  EXPECT_EQ(rc, ZARN_OK);
  int control = 0;
  rig.context->replay_control = &control;
  EXPECT_TRUE(rig.order(&rc).empty());
  EXPECT_EQ(rc, ZARN_ENOTSUP) << "the replay control's tick is not built";
  // From here on the tick comes from the double, so the same control that was refused above now
  // gives an answer.
  TickDouble ticks;
  ticks.tick = 0;
  EXPECT_EQ(rig.order(&rc), (std::vector<int>{0}));
  EXPECT_EQ(rc, ZARN_OK);
  ticks.tick = 5;
  EXPECT_EQ(rig.order(&rc), (std::vector<int>{0, 15}));
  ticks.rc = ZARN_EBUSY;
  EXPECT_TRUE(rig.order(&rc).empty());
  EXPECT_EQ(rc, ZARN_EBUSY);
  // Without a human rider the replay rider is not special.
  rig.humans(0);
  // The replay rider is still counted, so zero calls shows that the tick is not even asked for
  // without a human.
  ticks.calls = 0;
  ticks.rc = 0;
  EXPECT_EQ(rig.order(&rc), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(ticks.calls, 0);
}

TEST(FrameOrder, BadSessionsAndCountsAndEmptySlots) {
  struct Case {
    const char* name;
    int humans, a, b;
    uint32_t replay;
    int rc;
  } cases[] = {
      {"three humans", 3, 0, 0, 0, ZARN_ERANGE},   {"six in group A", 0, 6, 0, 0, ZARN_ERANGE},
      {"six in group B", 0, 0, 6, 0, ZARN_ERANGE}, {"two replay riders", 1, 0, 0, 2, ZARN_ERANGE},
      {"negative humans", -1, 0, 0, 0, ZARN_ERANGE}, {"negative group", 0, -1, 0, 0, ZARN_ERANGE},
  };
  for (const Case& c : cases) {
    OrderRig rig;
    // Only the counts are set and no slot is filled, so ZARN_ERANGE rather than ZARN_ENODATA shows
    // that the counts are judged before the slots are read.
    rig.s->human_count = c.humans;
    rig.s->opponent_count = c.a;
    rig.s->event_rider_count = c.b;
    rig.s->opponents_placed = rig.s->event_riders_placed = 1;
    rig.s->replay_rider_count = c.replay;
    int rc = -1;
    EXPECT_TRUE(rig.order(&rc).empty()) << c.name;
    EXPECT_EQ(rc, c.rc) << c.name;
  }
  OrderRig rig;
  rig.humans(2);
  rig.group(0, 2, true);
  rig.s->opponents[1] = nullptr;
  int rc = -1;
  EXPECT_TRUE(rig.order(&rc).empty());
  EXPECT_EQ(rc, ZARN_ENODATA);
  // Refilling the group repairs the slot emptied above, so the missing replay rider is the one
  // thing left to refuse.
  rig.group(0, 2, true);
  rig.replay();
  rig.s->replay_rider = nullptr;
  EXPECT_TRUE(rig.order(&rc).empty());
  EXPECT_EQ(rc, ZARN_ENODATA) << "a replay rider counted but missing";
  rig.s->replay_rider_count = 0;
  rig.s->context = nullptr;
  EXPECT_TRUE(rig.order(&rc).empty());
  EXPECT_EQ(rc, ZARN_EINVAL);
  // The context is restored first, so that the cleared initialised flag alone causes the next
  // refusal.
  rig.s->context = rig.context.get();
  rig.s->initialised = 0;
  EXPECT_TRUE(rig.order(&rc).empty());
  EXPECT_EQ(rc, ZARN_EINVAL);
  Rider* out[6];
  // Starts at 7 to show that a null session still gets its count set to zero.
  uint32_t count = 7;
  EXPECT_EQ(player_frame_collect_riders(nullptr, out, &count), ZARN_EINVAL);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(player_frame_collect_riders(rig.s, nullptr, &count), ZARN_EINVAL);
  EXPECT_EQ(player_frame_collect_riders(rig.s, out, nullptr), ZARN_EINVAL);
}

TEST(FrameOrder, TheSimulationEntryIsTheFrameOrder) {
  OrderRig rig;
  rig.humans(1);
  rig.group(1, 2, true);
  // A copy of the unbuilt table, so filling it changes nothing for other users. Its collect_riders
  // refuses until frame_order_sim_fill replaces the entry.
  SimRiderOps ops = *sim_neighbours_unbuilt()->riders;
  Rider* out[6];
  uint32_t count = 0;
  EXPECT_EQ(ops.collect_riders(ops.context, rig.s, out, &count), ZARN_ENOTSUP);
  frame_order_sim_fill(&ops);
  ASSERT_EQ(ops.collect_riders(ops.context, rig.s, out, &count), ZARN_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(out[0], rig.rider(0));
  EXPECT_EQ(out[2], rig.rider(8));
}

}  // namespace
