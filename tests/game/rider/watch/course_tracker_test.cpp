/*
 * Drives the course tracker through a rig of rider positions, an octree of objects and a scripted
 * world double, then checks the double's log and the borrow counts. An update turns the positions
 * into boxes, gathers the objects there, and tells those that left (handler 3) before those that
 * entered (handler 1). A handler failure parks the tracker in a phase with borrows still held, and
 * a stop must then give them back before updates can succeed. The later tests enter through the
 * session step, whose sources a callback supplies, and try the actor restart on its own.
 */
#include "game/rider/watch/course_tracker.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/rider/record/rider_utils.h"
#include "gfx/world/world_octree.h"
#include "host/common/status.h"
#include "tests/support/watch_rig.h"

namespace {

using Log = std::vector<std::string>;

// A session tracker block with one or two position records, a world octree of objects
// in the scripted world 0 (handlers 1 and 3 bound) and a binding over the block's query.
struct TrackerRig {
  WatchScope scope;
  WatchRig rig;
  TrackerBlock* block;
  CourseTrackerState* tracker;
  CourseTrackerBindingRecord record = {};
  WorldOctree tree;
  uint32_t kinds[1] = {3};
  WatchWorldList worlds = {1, kinds};
  int script = 0;
  PositionRecord positions[2] = {};
  std::vector<std::unique_ptr<WorldObject>> objects;
  const float half[4] = {500.0f, 500.0f, 500.0f, 0.0f};
  TrackerRig() : rig(2, 2, 0) {
    block = &rider_session_blocks(rig.session)->tracker;
    tracker = course_tracker_of(block);
    record.binding.query = &block->query;
    world_octree_init(&tree);
    positions[0].fresh = 1;
    EXPECT_EQ(tracker_position_add(block, &positions[0]), ZARN_OK);
  }
  ~TrackerRig() {
    // The tree links live inside the objects, so they must come out while the objects still exist;
    // the members are destroyed after this body. The stored bounds are the same box that add
    // inserted with.
    for (auto& o : objects) world_octree_remove(&tree, (OctreeLink*)(void*)&o->next, 0, o->bounds);
    world_octree_destroy(&tree);
    course_tracker_binding_release(&record.binding);
  }
  // Ids show up in the log in decimal, so 0x100 reads as 256 there.
  WorldObject* add(uint32_t id, float x, float y, bool scripted = true) {
    objects.emplace_back(new WorldObject());
    WorldObject* o = objects.back().get();
    const float box[8] = {x - 10.0f, y - 10.0f, -10.0f, 1.0f, x + 10.0f, y + 10.0f, 10.0f, 1.0f};
    memcpy(o->bounds, box, sizeof box);
    EXPECT_EQ(world_octree_insert(&tree, (OctreeLink*)(void*)&o->next, 0, box), 1);
    scope.d.objects[id] = o;
    if (scripted) scope.d.handlers[o] = {{1, 7}, {3, 8}};
    return o;
  }
  int update(uint32_t tick, int* done) {
    return course_tracker_update(tracker, &record.binding, &tree, &worlds, &script, half, tick, done);
  }
  void at(uint32_t i, float x, float y) {
    positions[i].position[0] = x;
    positions[i].position[1] = y;
  }
  uint64_t borrows() const {
    uint64_t n = 0;
    for (auto& o : objects) n += o->borrows;
    return n;
  }
};

TEST(CourseTracker, QueriesEveryTwentyTicksOrAtOnceAfterAJump) {
  TrackerRig t;
  t.add(0x100, 100.0f, 0.0f);
  int done = 0;
  ASSERT_EQ(t.update(5, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(t.scope.d.log, (Log{"handler1 256"}));
  EXPECT_EQ(t.block->query.tracked, 1u);
  EXPECT_EQ(t.block->query.last_query_tick, 5);
  EXPECT_EQ(t.borrows(), 0u);
  t.at(0, 1999.0f, 0.0f);  // not yet a jump
  // Tick 24 is 19 past the query at 5 and the move is 1999 units, so neither limit is met; the
  // update still reports done. Tick 25 makes it 20.
  ASSERT_EQ(t.update(24, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(t.block->query.last_query_tick, 5);
  ASSERT_EQ(t.update(25, &done), ZARN_OK);
  EXPECT_EQ(t.block->query.last_query_tick, 25);
  // The rider's box now starts at x = 1499 and the object ends at 110, yet it remains tracked:
  // objects come in by octree cell, not by exact overlap with the box.
  EXPECT_EQ(t.block->query.tracked, 1u);  // found again: told nothing
  EXPECT_EQ(t.scope.d.log, (Log{"handler1 256"}));
  t.at(0, 0.0f, 0.0f);  // 1999 back: no query
  ASSERT_EQ(t.update(26, &done), ZARN_OK);
  EXPECT_EQ(t.block->query.last_query_tick, 25);
  // The centre moved to 1999 with the query at tick 25, so x = -1 is exactly 2000 away and queries
  // after just two ticks. The limit itself counts as a jump.
  t.at(0, -1.0f, 0.0f);  // 2000 from the last query's centre
  ASSERT_EQ(t.update(27, &done), ZARN_OK);
  EXPECT_EQ(t.block->query.last_query_tick, 27);
  // A jump away tells the object it left.
  t.at(0, 40000.0f, 0.0f);
  ASSERT_EQ(t.update(28, &done), ZARN_OK);
  EXPECT_EQ(t.block->query.tracked, 0u);
  EXPECT_EQ(t.scope.d.log, (Log{"handler1 256", "handler3 256"}));
}

TEST(CourseTracker, LeftBeforeEnteredInIdOrderAndSharedObjectsOnce) {
  TrackerRig t;
  t.positions[1].fresh = 1;
  ASSERT_EQ(tracker_position_add(t.block, &t.positions[1]), ZARN_OK);
  t.at(1, 300.0f, 0.0f);
  // At x = 150 it lies in the boxes -500 to 500 and -200 to 800, yet must be entered once; two
  // entries would run its handler twice.
  t.add(0x500, 150.0f, 0.0f);  // inside both riders' boxes
  t.add(0x300, 0.0f, 100.0f);
  t.add(0x900, 30000.0f, 0.0f);  // another cell of 8192 units
  t.add(0x200, 30000.0f, 100.0f);
  t.add(0x400, 30100.0f, 0.0f);
  int done = 0;
  ASSERT_EQ(t.update(0, &done), ZARN_OK);
  // 0x300 comes before 0x500 although it was added later: the order is by id, not by insertion.
  EXPECT_EQ(t.scope.d.log, (Log{"handler1 768", "handler1 1280"}));
  t.scope.d.log.clear();
  t.at(0, 30000.0f, 0.0f);
  t.at(1, 30000.0f, 0.0f);
  ASSERT_EQ(t.update(20, &done), ZARN_OK);
  EXPECT_EQ(t.scope.d.log,
            (Log{"handler3 768", "handler3 1280", "handler1 512", "handler1 1024", "handler1 2304"}));
  EXPECT_EQ(t.objects[0]->lit.state & TRACKER_OBJECT_TRACKED, 0u);
  EXPECT_EQ(t.objects[3]->lit.state & TRACKER_OBJECT_TRACKED, (uint32_t)TRACKER_OBJECT_TRACKED);
  EXPECT_EQ(t.objects[3]->published_state, t.objects[3]->lit.state);
  // Objects of an unscripted world or without handlers are not taken.
  uint32_t other[1] = {0};
  t.worlds.kinds = other;
  WorldObject* out[8];
  uint32_t n = 99;
  const float box[1][8] = {{29000.0f, -1000.0f, -1000.0f, 1.0f, 31000.0f, 1000.0f, 1000.0f, 1.0f}};
  ASSERT_EQ(course_octree_collect(&t.tree, box, 1, &t.worlds, &t.script, out, 8, &n), ZARN_OK);
  EXPECT_EQ(n, 0u);
}

TEST(CourseTracker, RefusedBorrowGivesBackAndRetriesNextFrame) {
  TrackerRig t;
  t.add(0x100, 0.0f, 0.0f);
  WorldObject* stuck = t.add(0x200, 50.0f, 0.0f);
  t.add(0x300, 100.0f, 0.0f);
  // A full counter cannot take another borrow, which forces the refusal on the middle one of the
  // three objects.
  stuck->borrows = UINT64_MAX;
  int done = 0;
  EXPECT_EQ(t.update(0, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(t.objects[0]->borrows + t.objects[2]->borrows, 0u);
  EXPECT_EQ(t.block->query.last_query_tick, -1);
  EXPECT_EQ(t.block->query.tracked, 0u);
  EXPECT_TRUE(t.scope.d.log.empty());
  stuck->borrows = 0;
  // Because last_query_tick stayed at -1, tick 1 queries at once, and the refusal did not stick as
  // a handler error does.
  ASSERT_EQ(t.update(1, &done), ZARN_OK);
  EXPECT_EQ(t.block->query.tracked, 3u);
  EXPECT_EQ(t.borrows(), 0u);
}

TEST(CourseTracker, ActivationRecordsAreOnlyCounted) {
  TrackerRig t;
  WorldObject* o = t.add(0x100, 0.0f, 0.0f, false);
  Actor a = {};
  a.kind = 2;
  a.bound = 1;
  a.id = 42;
  a.object = o;
  o->actor = &a;
  int32_t activations = 0;
  t.scope.d.activations[&a] = &activations;
  t.scope.d.actors[&a] = WatchActorState{1, 1, 0, 0, 0, 0, 0};
  int done = 0;
  ASSERT_EQ(t.update(0, &done), ZARN_OK);
  EXPECT_EQ(activations, 1);
  t.at(0, 40000.0f, 0.0f);
  ASSERT_EQ(t.update(20, &done), ZARN_OK);
  EXPECT_EQ(activations, 0);
  EXPECT_TRUE(t.scope.d.log.empty());  // no handler, no restart
  // Without an activation record the leave restarts the actor.
  t.scope.d.activations.clear();
  t.at(0, 0.0f, 0.0f);
  ASSERT_EQ(t.update(40, &done), ZARN_OK);
  // Or-ing keeps whatever bits tracking has set. On leaving, 0x0005 is copied down from the high
  // half, and adding the bit of value 2 turns it into 0x0007.
  o->lit.state |= 0x00050000u;
  t.at(0, 40000.0f, 0.0f);
  ASSERT_EQ(t.update(60, &done), ZARN_OK);
  EXPECT_EQ(t.scope.d.log, (Log{"handler3 256", "retire 42"}));
  EXPECT_EQ(o->lit.state, 0x00050007u);  // the high half copied down, bits 8 and 9 dropped, 2 set
}

TEST(CourseTracker, StopInAnyPhaseGivesEveryBorrowBack) {
  for (int phase = 1; phase <= 2; ++phase) {
    TrackerRig t;
    t.add(0x100, 0.0f, 0.0f);
    t.add(0x200, 40000.0f, 0.0f);
    int done = 0;
    ASSERT_EQ(t.update(0, &done), ZARN_OK);
    t.at(0, 40000.0f, 0.0f);
    // Phase 1: the leave's handler fails; phase 2: the leave passes and the enter fails.
    t.scope.d.handler_rc = ZARN_EIO;
    t.scope.d.handler_rc_kind = phase == 1 ? 3 : 1;
    EXPECT_EQ(t.update(20, &done), ZARN_EIO) << phase;
    EXPECT_EQ(t.tracker->phase, phase) << phase;
    EXPECT_GT(t.borrows(), 0u) << phase;
    EXPECT_EQ(t.record.binding.error, ZARN_EIO);
    EXPECT_EQ(t.update(21, &done), ZARN_EIO);  // sticky
    int ignored = 0;
    // The rig has no sources set, which alone would give ZARN_ENOTSUP, so the busy answer must
    // come before the sources are asked for.
    EXPECT_EQ(course_tracker_step(t.block, t.rig.session, &t.rig.context, &ignored), ZARN_EBUSY);
    // The first stop finds one release unfinished and returns busy, so it has to be called again
    // until done is 1. The same object is told both times, hence two equal log lines.
    t.scope.d.sound_release_not_done = 1;
    t.scope.d.log.clear();
    StepResult out = {};
    EXPECT_EQ(course_tracker_stop_forward(t.block, &out), ZARN_EBUSY);
    EXPECT_EQ(out.done, 0u);
    EXPECT_EQ(course_tracker_stop_forward(t.block, &out), ZARN_OK);
    EXPECT_EQ(out.done, 1u);
    EXPECT_EQ(out.error, ZARN_EIO);
    const std::string told = phase == 1 ? "sound release 256" : "sound release 512";
    EXPECT_EQ(t.scope.d.log, (Log{told, told}));
    EXPECT_EQ(t.borrows(), 0u) << phase;
    EXPECT_EQ(t.tracker->phase, 0);
    EXPECT_EQ(t.tracker->busy, 0u);
    EXPECT_EQ(t.tracker->lists, nullptr);
  }
}

TEST(CourseTracker, StopInTheEnteredPhase) {
  TrackerRig t;
  t.add(0x100, 0.0f, 0.0f);
  t.scope.d.handler_rc = ZARN_EIO;
  int done = 0;
  EXPECT_EQ(t.update(0, &done), ZARN_EIO);
  EXPECT_EQ(t.tracker->phase, 2);
  EXPECT_EQ(t.borrows(), 1u);
  StepResult out = {};
  EXPECT_EQ(course_tracker_stop(t.tracker, &out), ZARN_OK);
  EXPECT_EQ(t.borrows(), 0u);
  EXPECT_EQ(out.error, ZARN_EIO);
  EXPECT_EQ(t.tracker->error, 0);  // handed out by the stop
  EXPECT_EQ(t.record.binding.error, 0);
  t.scope.d.handler_rc = 0;
  int again = 0;
  EXPECT_EQ(t.update(1, &again), ZARN_OK);
  EXPECT_EQ(again, 1);
}

TEST(CourseTracker, BadInput) {
  TrackerRig t;
  int done = 0;
  // These refusals are not kept: after the field is put right, the next update judges the input
  // anew.
  t.block->query.count = 7;
  EXPECT_EQ(t.update(0, &done), ZARN_EINVAL);
  t.block->query.count = 1;
  t.block->query.tracked = 513;
  EXPECT_EQ(t.update(0, &done), ZARN_EOVERFLOW);
  t.block->query.tracked = 0;
  t.positions[0].fresh = 0;
  EXPECT_EQ(t.update(0, &done), ZARN_ENODATA);
  t.positions[0].fresh = 1;
  for (uint32_t i = 0; i <= TRACKER_CHANGES_MAX; ++i) t.add(0x100 * (i + 1), (float)(i % 16), (float)(i / 16));
  EXPECT_EQ(t.update(0, &done), ZARN_EOVERFLOW);  // 257 entering at once
  EXPECT_EQ(t.borrows(), 0u);
  // The forward checks its links.
  EXPECT_EQ(course_tracker_step(t.block, t.rig.session, &t.rig.context, &done), ZARN_ENOTSUP);  // unbuilt sources
  TrackerBlock other = {};
  EXPECT_EQ(course_tracker_step(&other, t.rig.session, &t.rig.context, &done), ZARN_EINVAL);
}

// The callback finds its rig through this pointer, so it must be set before the step and cleared
// before the rig goes away.
TrackerRig* g_forward = nullptr;
int forward_sources(void*, RaceSession*, const RiderStepContext*, WatchTrackerSources* out) {
  TrackerRig& t = *g_forward;
  out->record = &t.record;
  out->octree = &t.tree;
  out->worlds = &t.worlds;
  out->script = &t.script;
  out->lists_match = 1;
  memcpy(out->half_extents, t.half, sizeof t.half);
  return 0;
}

TEST(CourseTracker, TheForwardChecksTheBindingLinks) {
  TrackerRig t;
  g_forward = &t;
  t.scope.ops.tracker_sources = forward_sources;
  t.add(0x100, 0.0f, 0.0f);
  // The new record is built completely before it is assigned, so the binding it copies from
  // t.record still carries the query pointer set by the rig.
  t.record = {t.rig.session, &t, 1, t.block, 1, {&t.script, &t.script}, 0, t.record.binding};
  // Each case breaks one link of a record that is otherwise good. The last one uses a non-null
  // pointer, so it shows the script entries being compared, not merely tested for null.
  struct Case {
    const char* name;
    void (*spoil)(TrackerRig&);
  } cases[] = {
      {"inactive", [](TrackerRig& r) { r.record.active = 0; }},
      {"not ready", [](TrackerRig& r) { r.record.ready = 0; }},
      {"other session", [](TrackerRig& r) { r.record.session = nullptr; }},
      {"other block", [](TrackerRig& r) { r.record.block = nullptr; }},
      {"other script", [](TrackerRig& r) { r.record.script[1] = &r.kinds; }},
  };
  int done = 0;
  for (const Case& c : cases) {
    const CourseTrackerBindingRecord keep = t.record;
    c.spoil(t);
    EXPECT_EQ(course_tracker_step(t.block, t.rig.session, &t.rig.context, &done), ZARN_ENODATA) << c.name;
    t.record = keep;
  }
  // The step takes its tick from the session, which is why the query records 3. The refused steps
  // above left nothing behind that blocks it.
  t.rig.session->tick = 3;
  ASSERT_EQ(course_tracker_step(t.block, t.rig.session, &t.rig.context, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(t.block->query.last_query_tick, 3);
  EXPECT_EQ(t.scope.d.log, (Log{"handler1 256"}));
  g_forward = nullptr;
}

// Rows run through actor_restart unless checked is set. For kind 6 a pending value of 3 holds the
// spawn back in the plain form, while the checked form spawns 19. With check set, handler 4 is
// asked first: answer 1 ends the restart, 0 lets it go on to the retire.
TEST(CourseTracker, ActorRestartByKindAndState) {
  WatchScope scope;
  WorldObject o = {};
  struct Case {
    uint32_t kind, state, pending;
    int checked, check;
    int32_t answer;
    const char* want;  // the log
  } cases[] = {
      {2, 6, 0, 0, 0, 0, ""},
      {2, 1, 0, 0, 0, 0, "retire 1"},
      {3, 3, 0, 0, 0, 0, "retire 1"},
      {6, 0, 0, 0, 0, 0, "kind6 retire 1,spawn 6"},
      {6, 0, 3, 0, 0, 0, "kind6 retire 1"},
      {6, 0, 3, 1, 0, 0, "kind6 retire 1,spawn 19"},
      {7, 22, 0, 0, 0, 0, "mode 1"},
      {7, 16, 0, 0, 0, 0, ""},
      {7, 11, 0, 0, 0, 0, "kind11 1"},
      {3, 1, 0, 1, 0, 0, ""},
      {2, 1, 0, 1, 1, 1, "handler4 0"},
      {2, 1, 0, 1, 1, 0, "handler4 0,retire 1"},
      {10, 1, 0, 1, 0, 0, ""},
  };
  for (const Case& c : cases) {
    Actor a = {};
    a.kind = c.kind;
    a.bound = 1;
    a.id = 1;
    a.object = &o;
    scope.d.actors[&a] = WatchActorState{1, c.state, 0, 0, 0, 0, c.pending};
    scope.d.handlers[&o] = {{4, 1}};
    scope.d.handler4_answer = c.answer;
    scope.d.log.clear();
    const int rc = c.checked ? actor_restart_checked(&scope, &a, c.check) : actor_restart(&a);
    EXPECT_EQ(rc, ZARN_OK) << c.want;
    std::string joined;
    for (const std::string& s : scope.d.log) joined += (joined.empty() ? "" : ",") + s;
    EXPECT_EQ(joined, c.want) << c.kind << " " << c.state;
    EXPECT_EQ(o.borrows, 0u);
    // The map is keyed by the actor's address and the actor dies with this pass, so its entry has
    // to go first.
    scope.d.actors.erase(&a);
  }
  // A kind-3 actor held in state 3 stays.
  Actor held = {};
  held.kind = 3;
  held.bound = 1;
  held.object = &o;
  // Kind 3 in state 3 is retired in the table above; the hold is what keeps this one.
  scope.d.actors[&held] = WatchActorState{1, 3, 0, 1, 0, 0, 0};
  scope.d.log.clear();
  EXPECT_EQ(actor_restart(&held), ZARN_OK);
  EXPECT_TRUE(scope.d.log.empty());
  scope.d.retire_ready_rc = ZARN_EBUSY;
  scope.d.actors[&held].hold = 0;
  EXPECT_EQ(actor_restart(&held), ZARN_EBUSY);
}

}  // namespace
