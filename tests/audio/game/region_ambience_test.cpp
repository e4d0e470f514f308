// Region ambience: the node blend over a quadrant grid (snap, leave, fade, refusals), the
// set's links into the course's region table, and the rider step through the real music cue
// director over a created sound system, with its borrows and its end.
#include "audio/game/region_ambience.h"

#include <gtest/gtest.h>

#include <memory>

#include "audio/game/audio_services.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/current_module.h"
#include "tests/support/region_sound_grid.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_system_rig.h"

namespace {

// A node linked by hand into section `table` of the grid, following cell type `type`.
struct LoneNode {
  RegionSoundNode node = {};
  // The node starts unseen, far away and with both values at -1, so its first update takes a
  // cell's values outright instead of blending from them.
  LoneNode(RegionSoundGrid& g, uint32_t table, uint32_t type) {
    node.table_index = table;
    node.cell_type = type;
    node.blend = REGION_SOUND_UNSEEN;
    node.last_x = node.last_y = REGION_SOUND_FAR;
    node.value_a = node.value_b = -1;
    node.region = &g.table;
    // The link carries a pointer to the node's blend, which is how a reset over the subscriber
    // list reaches a node without knowing its owner.
    EXPECT_EQ(region_subscriber_link(&g.table.subscribers, &node.link, &node.blend), 0);
  }
  // The list holds a pointer into this object, so the node must leave it before it dies. Declaring
  // the grid first in each test keeps the list alive until then.
  ~LoneNode() { region_subscriber_unlink(&node.link); }
};

}  // namespace

TEST(RegionNodeUpdate, TheFirstPositionSnapsThenFadesBlendAndLeavingForgets) {
  ASSERT_EQ(x87_environment_init(), 1);
  RegionSoundGrid g(2);
  // The second argument picks the quadrant as 2 x column + row, with 16384 units to a side: x
  // 16684, y 500 falls in 2, and the same x with y 16884 falls in 3.
  g.place(0, 0, g.cell(0, 0, 7, 9, 500.0f));
  g.place(0, 2, g.cell(0, 0, 11, 13, -0.5f));  // a negative fade blends by its square
  g.place(0, 3, g.cell(0, 0, 20, 30, 400.0f));
  LoneNode pair(g, 0, 0);
  RegionSoundNode& n = pair.node;
  // The cell has a fade of 500, yet an unseen node takes 7 and 9 at once, and its blend drops to 0
  // ready to count distance.
  ASSERT_EQ(region_node_update(&n, 100.0f, 100.0f), 0);
  EXPECT_EQ(n.value_a, 7);
  EXPECT_EQ(n.value_b, 9);
  EXPECT_EQ(n.blend, 0.0f);
  // The same cell: the travelled distance counts, then resets since nothing differs.
  ASSERT_EQ(region_node_update(&n, 400.0f, 500.0f), 0);
  EXPECT_EQ(n.blend, 0.0f);
  EXPECT_EQ(n.last_x, 400.0f);
  // Into the fading cell: a quarter of the way, the distance kept.
  ASSERT_EQ(region_node_update(&n, 16384.0f + 300.0f, 500.0f), 0);
  EXPECT_EQ(n.value_a, 8);   // 7 x 0.75 + 11 x 0.25
  EXPECT_EQ(n.value_b, 10);  // 9 x 0.75 + 13 x 0.25
  EXPECT_FLOAT_EQ(n.blend, 16284.0f);
  // A cell whose fade the distance reached: its values at once.
  ASSERT_EQ(region_node_update(&n, 16384.0f + 300.0f, 16384.0f + 500.0f), 0);
  EXPECT_EQ(n.value_a, 20);
  EXPECT_EQ(n.value_b, 30);
  EXPECT_EQ(n.blend, 0.0f);
  // Outside every cell: both values go for a type-0 node.
  ASSERT_EQ(region_node_update(&n, -5.0f, -5.0f), 0);
  EXPECT_EQ(n.value_a, -1);
  EXPECT_EQ(n.value_b, -1);
  EXPECT_EQ(n.blend, 0.0f);

  // A mix node keeps value_b when it leaves.
  g.place(1, 0, g.cell(1, 1, 4, 99));
  LoneNode mix(g, 1, 1);
  // The cell offers 99 as its second value. Finding 55 after both entering and leaving shows that
  // a type 1 node neither takes nor clears value_b.
  mix.node.value_b = 55;
  ASSERT_EQ(region_node_update(&mix.node, 10.0f, 10.0f), 0);
  EXPECT_EQ(mix.node.value_a, 4);
  EXPECT_EQ(mix.node.value_b, 55);
  ASSERT_EQ(region_node_update(&mix.node, -10.0f, 10.0f), 0);
  EXPECT_EQ(mix.node.value_a, -1);
  EXPECT_EQ(mix.node.value_b, 55);
}

TEST(RegionNodeUpdate, RefusalsAndCellsOfOtherKinds) {
  ASSERT_EQ(x87_environment_init(), 1);
  struct Case {
    const char* what;
    int32_t code;
    int32_t value_a;  // after the call
  };
  // Each row pairs with the switch case of the same index below, so the two must be kept in the
  // same order.
  const Case cases[] = {
      {"a cell of another type changes nothing", 0, 3},
      {"an invalid cell", ZARN_ENODATA, 3},
      {"a cell index past the cell count", ZARN_ERANGE, 3},
      {"a table index past the set's sections", ZARN_ENODATA, 3},
      {"a current set past the table's count", ZARN_ENODATA, 3},
      {"a set not loaded forgets the values", 0, -1},
  };
  for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].what);
    // A fresh grid per row keeps one row's damage from reaching the next. It has a single section
    // and at first a single cell, so index 1 is already one past the end of either.
    RegionSoundGrid g(1);
    g.place(0, 0, g.cell(0, 0, 3, 3));
    LoneNode lone(g, 0, 0);
    RegionSoundNode& n = lone.node;
    // Seeds value_a with 3, so that the second call shows whether a refusal left the values alone
    // or cleared them.
    ASSERT_EQ(region_node_update(&n, 1.0f, 1.0f), 0);
    switch (i) {
      case 0: g.place(0, 1, g.cell(0, 2, 8, 8)); break;
      case 1: g.place(0, 1, g.cell(0, 0, 8, 8, 0.0f, 0)); break;
      case 2: g.place(0, 1, 1); break;
      case 3: n.table_index = 1; break;
      case 4: g.table.current = 1; break;
      case 5: g.view.kind = 0; break;
    }
    // Only y changes, from 1 to 16385, which moves the node from quadrant 0 to quadrant 1, where
    // the first three rows put their odd cell.
    EXPECT_EQ(region_node_update(&n, 1.0f, 16384.0f + 1.0f), cases[i].code);
    EXPECT_EQ(n.value_a, cases[i].value_a);
  }
  // With no region table to look in, the update is refused before any position matters.
  RegionSoundNode unlinked = {};
  EXPECT_EQ(region_node_update(&unlinked, 0.0f, 0.0f), ZARN_ENODATA);
}

namespace {

// A created sound system, a current module whose gameplay holds a world over a region grid
// (section 0 cue pairs, 1 mix words, 2 ambient cues) and two local riders, a the focus.
struct RegionAmbienceTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  CurrentModule module;
  GameModule* current = nullptr;
  GameplayContext* kept_gameplay = nullptr;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<WorldHolder> holder{new WorldHolder()};
  // Members die in reverse order, so the riders go first, then this grid, then the holder and the
  // gameplay that point at them. TearDown has to cut those links beforehand.
  RegionSoundGrid grid{3};
  RiderHandle a = rider_build(RIDER_KIND_HUMAN);
  RiderHandle b = rider_build(RIDER_KIND_HUMAN);
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(sound_system_files(8)));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    kept_gameplay = current->gameplay_context;
    current->gameplay_context = gameplay.get();
    // The node set finds its region table through the gameplay's world holder, so both links must
    // be in place before region_nodes_create.
    holder->region_node.region = &grid.table;
    gameplay->world_holder_link = holder.get();
    RaceSession& race = gameplay->session;
    race.initialised = 1;
    race.context = gameplay.get();
    race.rider_count = 2;
    race.riders[0] = a.get();
    race.riders[1] = b.get();
    a->links.race_session = b->links.race_session = &race;
    // The selection chooses which node of each pair a rider steps: 0 for the first, 1 for the
    // second.
    a->select.selection = 0;
    b->select.selection = 1;
    // One cell per section, all in quadrant 0 where both riders stand: cue pair 0 and 5, mix group
    // 3, ambient cue 33.
    grid.place(0, 0, grid.cell(0, 0, 0, 5));
    grid.place(1, 0, grid.cell(1, 1, 3, 0));
    grid.place(2, 0, grid.cell(2, 2, 33, 0));
    position(a.get(), 10.0f, 10.0f);
    position(b.get(), 10.0f, 10.0f);
  }
  void TearDown() override {
    StepResult r = {};
    // The finish must come before the destroy, which answers ZARN_EBUSY while a step is still
    // held.
    EXPECT_EQ(region_ambience_finish(s, &r), 0);
    EXPECT_EQ(region_nodes_destroy(s), 0);
    EXPECT_EQ(grid.table.subscribers.head, nullptr);
    // The session holds plain pointers to riders owned by the handles, and the handles are
    // destroyed before the gameplay.
    gameplay->session.riders[0] = gameplay->session.riders[1] = nullptr;
    current->gameplay_context = kept_gameplay;
    module.restore();
    EXPECT_TRUE(rig.teardown());
  }
  static void position(Rider* r, float x, float y) {
    r->position.bounds.position.v[0] = x;
    r->position.bounds.position.v[1] = y;
  }
  // Checks the counts on both sides, the race session's and the audio's, since a completed or
  // finished step must leave none of them raised.
  void borrows_none() {
    EXPECT_EQ(gameplay->session.borrows, 0u);
    EXPECT_EQ(rig.audio->session_borrows, 0u);
    EXPECT_EQ(rig.audio->request_borrows, 0u);
  }
};

}  // namespace

TEST_F(RegionAmbienceTest, TheCreateLinksSixNodesOnceAndTheGridsResetReachesThem) {
  current->gameplay_context = nullptr;
  GameplayContext bare = {};
  EXPECT_EQ(region_nodes_create(s, &bare), ZARN_EINVAL) << "no world";
  current->gameplay_context = gameplay.get();
  // Cleared by hand so that the 1 found after the create can only have come from it.
  game_music_state(s)->cues.finish_armed = 0;
  ASSERT_EQ(region_nodes_create(s, gameplay.get()), 0);
  RegionNodeSet* set = s->region_nodes;
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->node_count, 6u);
  // Nodes lie in pairs, one per player: cue nodes at 0 and 1, ambient at 2 and 3, mix at 4 and 5.
  // Player 1's mix node is thus 4 + 1 = 5.
  const uint32_t kinds[6] = {0, 0, 2, 2, 1, 1};
  uint32_t linked = 0;
  for (RegionSubscriber* n = grid.table.subscribers.head; n; n = n->next) ++linked;
  EXPECT_EQ(linked, 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(set->nodes[i].table_index, kinds[i]);
    EXPECT_EQ(set->nodes[i].cell_type, kinds[i]);
    EXPECT_EQ(set->nodes[i].value_a, -1);
    EXPECT_EQ(set->nodes[i].last_x, REGION_SOUND_FAR);
  }
  EXPECT_EQ(game_music_state(s)->cues.region_kind, -1);
  EXPECT_EQ(game_music_state(s)->cues.finish_armed, 1);
  EXPECT_EQ(region_nodes_create(s, gameplay.get()), ZARN_EINVAL) << "a set exists";
  // A blend in progress is put back to unseen, so the node's next update snaps to its cell rather
  // than fading from stale values.
  set->nodes[0].blend = 12.0f;
  region_values_reset(&grid.table.subscribers);
  EXPECT_EQ(set->nodes[0].blend, REGION_SOUND_UNSEEN);
}

TEST_F(RegionAmbienceTest, AStepSendsTheCuePairAndTheMixGroupThenGivesItsBorrowsBack) {
  ASSERT_EQ(region_nodes_create(s, gameplay.get()), 0);
  StepResult st = {};
  ASSERT_EQ(region_ambience_step(s, a.get(), &st), 0);
  EXPECT_EQ(st.done, 1u);
  EXPECT_EQ(s->region_nodes->phase, 0u);
  // The cue cell's first value becomes the region kind and its second the cue, while the mix
  // cell's first value becomes the mix group.
  EXPECT_EQ(game_music_state(s)->cues.region_kind, 0);
  EXPECT_EQ(game_music_state(s)->cues.region_cue, 5);
  EXPECT_EQ(s->mix_group_current, 3);
  EXPECT_EQ(s->region_nodes->nodes[0].value_b, 5);
  EXPECT_EQ(s->region_nodes->nodes[2].value_a, -1) << "the ambient node is not read";
  borrows_none();
  // Player 1's own nodes.
  ASSERT_EQ(region_ambience_step(s, b.get(), &st), 0);
  EXPECT_EQ(s->region_nodes->nodes[1].value_b, 5);
  EXPECT_EQ(s->region_nodes->nodes[5].value_a, 3);
  borrows_none();
}

TEST_F(RegionAmbienceTest, RidersPastTheSecondSelectionNeverStepTheNodes) {
  ASSERT_EQ(region_nodes_create(s, gameplay.get()), 0);
  // There are nodes for two players only. Used as an offset, 2 would give cue node 2, which is an
  // ambient node, and mix node 6, past the end; such riders complete at once with no node touched.
  for (int32_t selection : {2, 5, -1}) {
    a->select.selection = selection;
    StepResult st = {};
    ASSERT_EQ(region_ambience_step(s, a.get(), &st), 0);
    EXPECT_EQ(st.done, 1u);
  }
  for (const RegionSoundNode& n : s->region_nodes->nodes) EXPECT_EQ(n.blend, REGION_SOUND_UNSEEN);
  EXPECT_EQ(game_music_state(s)->cues.region_kind, -1);
  borrows_none();
}

TEST_F(RegionAmbienceTest, TheAmbientModeReadsTheAmbientNodeAndSkipsTheMix) {
  // Mode 2 swaps the cue node for the ambient one, so only node 2 gets a value here and the mix
  // group must stay as it was.
  s->mix.game_sound_mode = 2;
  ASSERT_EQ(region_nodes_create(s, gameplay.get()), 0);
  const int32_t mix_before = s->mix_group_current;
  StepResult st = {};
  ASSERT_EQ(region_ambience_step(s, a.get(), &st), 0);
  EXPECT_EQ(st.done, 1u);
  EXPECT_EQ(s->region_nodes->nodes[2].value_a, 33);
  EXPECT_EQ(s->region_nodes->nodes[0].value_a, -1);
  EXPECT_EQ(s->region_nodes->nodes[4].value_a, -1);
  EXPECT_EQ(s->mix_group_current, mix_before);
  borrows_none();
}

TEST_F(RegionAmbienceTest, APendingSequenceHoldsTheStepAndTheFinishReleasesIt) {
  ASSERT_EQ(region_nodes_create(s, gameplay.get()), 0);
  // A results sequence its poll timer carries on: the director would take the cue, the
  // step waits for the sequence all the same.
  MusicCueSequences& q = game_music_state(s)->seq;
  q.results_phase = 1;
  q.results_from_timer = 1;
  StepResult st = {};
  EXPECT_EQ(region_ambience_step(s, a.get(), &st), ZARN_EBUSY);
  EXPECT_EQ(s->region_nodes->phase, 2u);
  // A held step keeps its session borrow between calls, and the cue is not sent until the step
  // gets through.
  EXPECT_EQ(gameplay->session.borrows, 1u);
  EXPECT_EQ(game_music_state(s)->cues.region_kind, -1);
  q.results_phase = 0;
  q.results_from_timer = 0;
  // The sequence is over by now, but the step in progress belongs to the first rider, who must
  // call again to complete it before anyone else can start.
  EXPECT_EQ(region_ambience_step(s, b.get(), &st), ZARN_EBUSY) << "another rider waits";
  ASSERT_EQ(region_ambience_step(s, a.get(), &st), 0);
  EXPECT_EQ(st.done, 1u);
  EXPECT_EQ(game_music_state(s)->cues.region_cue, 5);
  borrows_none();
  // Held again, the finish releases it.
  q.switch_pending = 1;
  EXPECT_EQ(region_ambience_step(s, b.get(), &st), ZARN_EBUSY);
  EXPECT_EQ(region_nodes_destroy(s), ZARN_EBUSY);
  StepResult r = {};
  // The finish drops the held step although the switch is still pending; it does not wait for the
  // music.
  ASSERT_EQ(region_ambience_finish(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(s->region_nodes->phase, 0u);
  q.switch_pending = 0;
  borrows_none();
}

TEST_F(RegionAmbienceTest, AFailedUpdateIsLatchedUntilTheFinishHandsItBack) {
  grid.place(0, 1, grid.cell(0, 0, 1, 1, 0.0f, 0));  // invalid, at y >= 16384
  ASSERT_EQ(region_nodes_create(s, gameplay.get()), 0);
  // At y 20000 the rider is in quadrant 1, on the invalid cell.
  position(a.get(), 10.0f, 20000.0f);
  StepResult st = {};
  EXPECT_EQ(region_ambience_step(s, a.get(), &st), ZARN_ENODATA);
  EXPECT_EQ(region_ambience_step(s, a.get(), &st), ZARN_ENODATA);
  EXPECT_EQ(st.error, ZARN_ENODATA);
  StepResult r = {};
  // The finish itself succeeds and reports the step's failure through the result's error, so a
  // caller has to read both.
  ASSERT_EQ(region_ambience_finish(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENODATA);
  borrows_none();
  position(a.get(), 10.0f, 10.0f);
  ASSERT_EQ(region_ambience_step(s, a.get(), &st), 0) << "the finish cleared the latch";
  EXPECT_EQ(st.done, 1u);
}

TEST_F(RegionAmbienceTest, ARiderOnAnotherWorldIsRefused) {
  ASSERT_EQ(region_nodes_create(s, gameplay.get()), 0);
  RegionSoundGrid other(1);
  // The nodes stay linked to the first grid while the rider's world now names another table, and
  // the step refuses the mismatch.
  holder->region_node.region = &other.table;
  StepResult st = {};
  EXPECT_EQ(region_ambience_step(s, a.get(), &st), ZARN_ENODATA);
  // Must be restored before the local grid goes out of scope, or the holder would keep a dangling
  // pointer.
  holder->region_node.region = &grid.table;
  // One more borrow would wrap the count to 0, so the step refuses it. Getting ZARN_EOVERFLOW here
  // also shows that the refusal above was not latched.
  gameplay->session.borrows = UINT32_MAX;
  EXPECT_EQ(region_ambience_step(s, a.get(), &st), ZARN_EOVERFLOW);
  gameplay->session.borrows = 0;
  borrows_none();
}
