/*
 * Checks the life of a visible slot: a start takes a cast record and binds a node built on a
 * master object, play arms it, frame passes move it, and a release gives everything back. After a
 * play the first pass validates the master and chooses elements, the second binds them, and each
 * later pass moves the time by one frame, which is why the tests count passes so exactly. Slots,
 * nodes and cast records come from fixed pools in the host. Several tests follow where a failure
 * is kept until a release and whether it then reaches the host.
 */
#include "script/host/script_visible_slots.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <utility>
#include <vector>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_host_commands.h"
#include "tests/script/host/visible_host.h"

namespace {

TEST(ScriptVisibleSlot, StartsBindANodeUntilSlotsNodesOrCastsRunOut) {
  // The nested braces read as masters, groups and element lengths: one master with one group
  // holding one element of 5 frames.
  VisibleHost v(Masters{{{5}}});
  int32_t s = v.start(0);
  ASSERT_EQ(s, 0);
  EXPECT_EQ(v.slot(s).state, SCRIPT_VISIBLE_READY);
  ASSERT_NE(v.slot(s).node, nullptr);
  EXPECT_EQ(v.slot(s).node->slot, &v.slot(s));
  EXPECT_EQ(v.slot(s).node->id, (int32_t)v.slot(s).node->index);
  EXPECT_EQ(v.objects[0]->use_count, 1u);
  EXPECT_EQ(v.free_casts(), 9u);

  // The slot variable has to come in as -1. Any other value is taken as a slot already held, and
  // the start is refused.
  int32_t slot = 3, status = 0;
  EXPECT_EQ(script_visible_start(&v.host, &v.gameplay->session, 0, nullptr, &slot, &status), 0) << "a filled out slot";
  slot = -1;
  EXPECT_EQ(script_visible_start(&v.host, &v.gameplay->session, 1, nullptr, &slot, &status), 0);
  EXPECT_EQ(status, ZARN_ENODATA) << "a master past the table";

  // Every other slot taken: the 17th start is refused and its cast record goes back.
  for (uint32_t i = 1; i < SCRIPT_HOST_VISIBLE_SLOTS; ++i) v.slot(i).in_use = 1;
  slot = -1;
  EXPECT_EQ(script_visible_start(&v.host, &v.gameplay->session, 0, nullptr, &slot, &status), 0);
  // Nodes and cast records are still free at this point, so the missing slot is the only reason
  // for the refusal.
  EXPECT_EQ(status, ZARN_ENOSPC);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(v.free_casts(), 9u);
  for (uint32_t i = 1; i < SCRIPT_HOST_VISIBLE_SLOTS; ++i) v.slot(i).in_use = 0;

  // Ten nodes and ten cast records: the eleventh start finds no cast record.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(v.start(0), i);
  EXPECT_EQ(v.host.free_nodes, nullptr);
  slot = -1;
  EXPECT_EQ(script_visible_start(&v.host, &v.gameplay->session, 0, nullptr, &slot, &status), 0);
  EXPECT_EQ(status, ZARN_ENOSPC);
  // Each bound node counts once, and the refused starts added nothing.
  EXPECT_EQ(v.objects[0]->use_count, 10u);
}

TEST(ScriptVisibleSlot, ValidationRefusesMastersWithoutAPlayableLength) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint32_t>> groups;
    int32_t want;
  } cases[] = {
      {"the longest element 0 frames", {{0}, {0, 0}}, ZARN_ENOTSUP},
      {"no group without a zero length", {{4, 0}, {0, 3}}, ZARN_ENOTSUP},
      {"one whole group", {{4, 0}, {2}}, 0},
      {"longer than 16,777,216 frames", {{16777217}}, ZARN_ENOTSUP},
      {"16,777,216 frames", {{16777216}}, 0},
  };
  for (const Case& k : cases) {
    VisibleHost v(Masters{k.groups});
    int32_t s = v.start(0);
    int32_t status = -1;
    // Play accepts even a master that cannot be played. The check comes in the next frame pass.
    ASSERT_EQ(script_visible_play(&v.host, s, 0, 0, &status), 1) << status;
    EXPECT_EQ(v.slot(s).state, SCRIPT_VISIBLE_STARTED);
    EXPECT_EQ(v.frame_pass(), k.want) << k.what;
    if (k.want) {
      EXPECT_EQ(v.slot(s).node->error, k.want) << "sticky in the node";
      EXPECT_EQ(v.frame_pass(), k.want) << k.what;
      StepResult r = {};
      // The node's error does not stop the release from finishing.
      EXPECT_EQ(script_visible_release(&v.host, s, &r), 0);
      EXPECT_EQ(r.done, 1u);
      EXPECT_EQ(v.host.error, 0) << "the validation failure stays with the node: " << k.what;
    }
  }
}

TEST(ScriptVisibleSlot, ALoopingNodeDeliversEachFrameAndStartsAgainAtItsLength) {
  VisibleHost v(Masters{{{10}, {4}}});
  int32_t s = v.start(0);
  int32_t status = -1;
  ASSERT_EQ(script_visible_play(&v.host, s, 0, 1, &status), 1);
  ASSERT_EQ(v.frame_pass(), 0);  // elements chosen
  EXPECT_EQ(v.slot(s).state, SCRIPT_VISIBLE_RUNNING);
  EXPECT_EQ(v.entries[0].play_count, 1u) << "the start counts in the master table";
  ASSERT_EQ(v.frame_pass(), 0);  // bound
  // The two groups give the node two items, yet the member they share is started once.
  EXPECT_EQ(v.member.starts, 1) << "one member for the two items' requests";
  EXPECT_EQ(v.slot(s).node->state, SCRIPT_NODE_PLAYING);
  // Deliveries up to the bind are dropped, so that the list holds just the ten frames.
  v.member.ticks.clear();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(v.frame_pass(), 0);
  std::vector<std::pair<float, float>> want;
  for (int i = 0; i < 10; ++i) want.push_back({(float)i, (float)(i + 1)});
  // The tenth pass delivers twice, first the step from 9 to 10 and then the restart at 0, which
  // makes 11 entries for ten passes. The length is that of the longer element, 10 and not 4.
  want.push_back({0.0f, 0.0f});  // the restart of the set
  EXPECT_EQ(v.member.ticks, want);
  EXPECT_EQ(v.slot(s).node->time, 0.0f);
  v.member.ticks.clear();
  ASSERT_EQ(v.frame_pass(), 0);
  EXPECT_EQ(v.member.ticks, (std::vector<std::pair<float, float>>{{0.0f, 1.0f}})) << "goes on from 0";
  EXPECT_EQ(v.slot(s).node->state, SCRIPT_NODE_PLAYING);
  // Looping round is not a new play, so the count stays at 1.
  EXPECT_EQ(v.entries[0].play_count, 1u);
}

TEST(ScriptVisibleSlot, ANodeWithoutLoopFinishesOnItsLastFrameAndCanPlayAgain) {
  VisibleHost v(Masters{{{3}}});
  int32_t s = v.start(0);
  int32_t status = -1;
  ASSERT_EQ(script_visible_play(&v.host, s, 7, 0, &status), 1);
  EXPECT_EQ(v.slot(s).cast->playback, 7);
  ASSERT_EQ(v.frame_pass(), 0);
  ASSERT_EQ(v.frame_pass(), 0);  // bound
  v.member.ticks.clear();
  ScriptObjectNode* n = v.slot(s).node;
  ASSERT_EQ(v.frame_pass(), 0);
  ASSERT_EQ(v.frame_pass(), 0);
  // After two passes the time is 2 of 3, and the node is marked because its next step is the last.
  EXPECT_EQ(n->state, SCRIPT_NODE_LAST_STEP);
  EXPECT_EQ(v.slot(s).state, SCRIPT_VISIBLE_RUNNING);
  ASSERT_EQ(v.frame_pass(), 0);
  EXPECT_EQ(v.member.ticks, (std::vector<std::pair<float, float>>{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(v.slot(s).state, SCRIPT_VISIBLE_READY) << "finished on the third";
  EXPECT_EQ(v.slot(s).playing, 0);
  // The node returns to its initial state but stays bound to the slot, so it can be played again
  // without another start.
  EXPECT_EQ(n->state, SCRIPT_NODE_NEW);
  EXPECT_EQ(n->time, 0.0f);
  EXPECT_EQ(n->cached_length, -1);
  EXPECT_EQ(v.member.finishes, 1) << "its request finished";
  EXPECT_FALSE(n->items[0].set.active);
  ASSERT_EQ(v.frame_pass(), 0);
  EXPECT_EQ(v.member.ticks.size(), 3u) << "a ready slot does not play";
  ASSERT_EQ(script_visible_play(&v.host, s, 0, 0, &status), 1);
  // Five passes are one to choose, one to bind and three frames.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(v.frame_pass(), 0);
  EXPECT_EQ(v.slot(s).state, SCRIPT_VISIBLE_READY) << "played again";
  EXPECT_EQ(v.entries[0].play_count, 2u);
}

TEST(ScriptVisibleSlot, AHoldStopsTheNodeUntilTheMatchingResume) {
  VisibleHost v(Masters{{{20}}});
  int32_t s = v.start(0);
  int32_t status = -1;
  // The call succeeds although it holds nothing, so a success does not mean that a resume is owed.
  EXPECT_EQ(script_visible_hold(&v.host, s, &status), 1);
  EXPECT_EQ(v.slot(s).node->hold_count, 0) << "a slot not playing counts no hold";
  ASSERT_EQ(script_visible_play(&v.host, s, 0, 0, &status), 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(v.frame_pass(), 0);
  ScriptObjectNode* n = v.slot(s).node;
  // Of the three passes, two chose and bound the elements, and only the third moved the time.
  EXPECT_EQ(n->time, 1.0f);
  // Holds are counted: two of them need two resumes before the node moves again.
  EXPECT_EQ(script_visible_hold(&v.host, s, &status), 1);
  EXPECT_EQ(script_visible_hold(&v.host, s, &status), 1);
  EXPECT_EQ(v.slot(s).state, SCRIPT_VISIBLE_HELD);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(v.frame_pass(), 0);
  EXPECT_EQ(n->time, 1.0f) << "held";
  EXPECT_EQ(script_visible_resume(&v.host, s, &status), 1);
  EXPECT_EQ(v.slot(s).state, SCRIPT_VISIBLE_HELD) << "one hold left";
  ASSERT_EQ(v.frame_pass(), 0);
  EXPECT_EQ(n->time, 1.0f);
  EXPECT_EQ(script_visible_resume(&v.host, s, &status), 1);
  EXPECT_EQ(v.slot(s).state, SCRIPT_VISIBLE_RUNNING);
  ASSERT_EQ(v.frame_pass(), 0);
  EXPECT_EQ(n->time, 2.0f);
  // An extra resume succeeds without effect. A count below 0 would swallow the next hold.
  EXPECT_EQ(script_visible_resume(&v.host, s, &status), 1);
  EXPECT_EQ(n->hold_count, 0) << "never below 0";
  EXPECT_EQ(script_visible_hold(&v.host, 5, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL) << "a slot not in use";
}

TEST(ScriptVisibleSlot, ReleaseGivesEverythingBackFromAnyState) {
  struct Case {
    const char* what;
    int frames;  // after play; -1 not played
  } cases[] = {{"ready", -1}, {"started", 0}, {"elements chosen", 1}, {"playing", 4}};
  // Four passes leave the node two frames into playback, with its elements bound and its request
  // running.
  for (const Case& k : cases) {
    VisibleHost v(Masters{{{30}, {30}}});
    int32_t s = v.start(0);
    int32_t status = -1;
    if (k.frames >= 0) {
      ASSERT_EQ(script_visible_play(&v.host, s, 0, 1, &status), 1);
    }
    for (int i = 0; i < k.frames; ++i) ASSERT_EQ(v.frame_pass(), 0);
    StepResult r = {};
    EXPECT_EQ(script_visible_release(&v.host, s, &r), 0) << k.what;
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.clean, 1u) << k.what;
    EXPECT_EQ(v.slot(s).in_use, 0);
    EXPECT_EQ(v.slot(s).node, nullptr);
    EXPECT_EQ(v.slot(s).master, -1);
    EXPECT_EQ(v.free_casts(), 10u) << k.what;
    EXPECT_EQ(v.objects[0]->use_count, 0u) << k.what;
    // A request that was started must also be finished. In the cases released before the bind both
    // counts stay at 0.
    EXPECT_EQ(v.member.starts, v.member.finishes) << k.what;
    EXPECT_EQ(v.member.member.request, nullptr) << k.what;
  }
}

TEST(ScriptVisibleSlot, ALoadingStartKeepsItsFailureUntilTheReleaseReportsItOnce) {
  VisibleHost v(Masters{{{5}}});
  v.bindings[0] = nullptr;  // not loaded; the loader has no file service
  int32_t slot = -1, status = 0;
  // The start reports failure and still fills in the slot, so the caller has to release it.
  // Checking the return value alone would lose the slot.
  EXPECT_EQ(script_visible_start(&v.host, &v.gameplay->session, 0, nullptr, &slot, &status), 0);
  ASSERT_EQ(slot, 0) << "the slot is taken";
  EXPECT_NE(status, 0);
  EXPECT_EQ(v.slot(0).state, SCRIPT_VISIBLE_LOADING);
  EXPECT_EQ(v.slot(0).pending_master, 0);
  int32_t ready = 1, again = 0;
  EXPECT_EQ(script_visible_refresh(&v.host, 0, &ready, &again), 0);
  EXPECT_EQ(again, status) << "sticky";
  EXPECT_EQ(ready, 0);
  StepResult r = {};
  EXPECT_EQ(script_visible_release(&v.host, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // The release succeeds and passes the old failure on in its result.
  EXPECT_EQ(r.error, status);
  EXPECT_EQ(v.host.error, status) << "latched into the host";
  EXPECT_EQ(v.free_casts(), 10u);
  v.bindings[0] = v.objects[0].get();
  // The error latched in the host does not keep the slot from being used again.
  EXPECT_EQ(v.start(0), 0) << "the slot is clean again";
}

TEST(ScriptVisibleSlot, ALoadingSlotBindsOnceItsMasterArrives) {
  VisibleHost v(Masters{{{5}}});
  v.bindings[0] = nullptr;
  // The loading state is built by hand. The cast record is unlinked from the free list, so that no
  // other slot can be given the same one.
  v.slot(0).in_use = 1;
  v.slot(0).cast = v.host.free_casts;
  v.host.free_casts = v.host.free_casts->next;
  v.slot(0).state = SCRIPT_VISIBLE_LOADING;
  v.slot(0).pending_master = 0;
  int32_t ready = 1, status = -1;
  // Waiting is not a failure: the call returns 1, and readiness has to be read from the separate
  // output.
  EXPECT_EQ(script_visible_refresh(&v.host, 0, &ready, &status), 1);
  EXPECT_EQ(ready, 0) << "still loading";
  v.bindings[0] = v.objects[0].get();
  // A bound object alone is not enough. The slot waits until the read on the channel has ended
  // too.
  v.loader.channels[0].read_busy = 1;
  EXPECT_EQ(script_visible_refresh(&v.host, 0, &ready, &status), 1);
  EXPECT_EQ(ready, 0) << "its channel still reads";
  v.loader.channels[0].read_busy = 0;
  EXPECT_EQ(v.frame_pass(), 0) << "the frame pass refreshes it";
  EXPECT_EQ(v.slot(0).state, SCRIPT_VISIBLE_READY);
  EXPECT_EQ(v.slot(0).master, 0);
  EXPECT_EQ(v.slot(0).pending_master, -1);
  ASSERT_NE(v.slot(0).node, nullptr);
  EXPECT_EQ(v.objects[0]->use_count, 1u);
  // Slots run from 0 to 15, so 16 is the first index out of range.
  EXPECT_EQ(script_visible_refresh(&v.host, 16, &ready, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
}

TEST(ScriptObjectNode, CreateRefusesMastersItCannotPlay) {
  VisibleHost v(Masters{{{5}}});
  ScriptMasterObject* m = v.objects[0].get();
  ScriptObjectNode* n = nullptr;
  int32_t status = -1;
  // Only one node can be under construction in the host at a time, and this pointer marks it.
  v.host.building = &v.host.nodes[9];
  EXPECT_EQ(script_node_create(&v.host, m, &n, &status), 0);
  EXPECT_EQ(status, ZARN_EBUSY) << "a node under construction";
  v.host.building = nullptr;
  uint32_t groups = m->group_count;
  // Only the count changes, not the group array, so the refusal has to come before the groups are
  // walked.
  m->group_count = 256;
  EXPECT_EQ(script_node_create(&v.host, m, &n, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL) << "256 groups";
  m->group_count = groups;
  m->groups[0].elements_parsed = 0;
  EXPECT_EQ(script_node_create(&v.host, m, &n, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL) << "an element not parsed";
  m->groups[0].elements_parsed = 1;
  uint64_t refs = m->refs;
  // One more reference would wrap the counter round to 0.
  m->refs = UINT64_MAX;
  EXPECT_EQ(script_node_create(&v.host, m, &n, &status), 0);
  EXPECT_EQ(status, ZARN_EOVERFLOW);
  m->refs = refs;
  // None of the refusals above may leave a use behind.
  EXPECT_EQ(m->use_count, 0u);
  ASSERT_EQ(script_node_create(&v.host, m, &n, &status), 1);
  EXPECT_EQ(v.host.active_nodes, n);
  EXPECT_EQ(script_node_link(&v.slot(2), n), 0);
  EXPECT_EQ(script_node_link(&v.slot(2), n), ZARN_EINVAL) << "linked already";
  // The link runs both ways, so both ends are cleared by hand before the node is closed on its
  // own.
  v.slot(2).node = nullptr;
  n->slot = nullptr;
  StepResult r = {};
  EXPECT_EQ(script_node_close(&v.host, n, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(script_node_close(&v.host, n, &r), ZARN_EINVAL) << "no longer active";
}

TEST(ScriptVisibleSlot, ACommandWhoseStartFailedStillGivesItsSlotBackOnRetire) {
  VisibleHost v(Masters{{{5}}});
  v.host.slots.host_open = 1;
  ASSERT_EQ(script_host_slots_init(&v.host.slots), 0);
  v.host.slots_open = 1;
  v.objects[0]->groups[0].elements_parsed = 0;  // no node can play it
  ScriptCommandRing* ring = &v.host.slots.slots[0].ring;
  script_host_ring_push(ring, 4, 0, nullptr);
  script_host_ring_at(ring, 0)->master = 0;
  int32_t p = 0;
  // The ring start takes a visible slot before the node creation fails. The player output stays at
  // -1, but the command keeps the slot in its handle, and the retire below relies on that to find
  // it.
  EXPECT_EQ(script_host_ring_start(&v.host, 0, 0, 0, &v.frame, &p), ZARN_EINVAL);
  EXPECT_EQ(p, -1);
  EXPECT_EQ(script_host_ring_at(ring, 0)->handle, 0) << "the slot taken is the command's";
  EXPECT_EQ(v.slot(0).in_use, 1);
  v.objects[0]->groups[0].elements_parsed = 1;
  StepResult r = {};
  EXPECT_EQ(script_host_ring_retire(&v.host, 0, 5, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(script_host_ring_count(ring), 0u);
  EXPECT_EQ(v.slot(0).in_use, 0) << "released with the command";
  EXPECT_EQ(v.free_casts(), 10u);
  EXPECT_EQ(v.host.error, ZARN_EINVAL) << "the slot's failure reaches the host once";
  v.host.slots_open = 0;
}

}  // namespace
