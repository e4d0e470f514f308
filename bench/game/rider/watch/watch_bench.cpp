// The session watchers on the frames they run: the player checks of six riders on their
// tick, the contact watch hub's frame step over 64 area watches, and a course tracker
// query over 5,000 octree objects selecting 512. Each should stay under 2% of the 16.7 ms
// frame (about 330 us).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/watch/contact_watch.h"
#include "game/rider/watch/course_tracker.h"
#include "game/rider/watch/player_checks.h"
#include "gfx/world/world_octree.h"
#include "tests/support/watch_rig.h"

namespace {

void BM_PlayerChecksSixRiders(benchmark::State& state) {
  WatchScope scope;
  WatchRig rig(6, 2, 0);
  rider_session_blocks(rig.session)->watch.ranking_mode = RANKING_PROGRESS;
  scope.d.game_state = 3;
  for (uint32_t i = 0; i < 6; ++i) {
    rig.rider(i)->position.bounds.position.v[0] = 100.0f * (float)i;
    // Links the riders in a ring: 0 to 1, 1 to 2, and 5 back to 0.
    rig.relation(i, (i + 1) % 6, 4);
  }
  uint32_t tick = 0;
  for (auto _ : state) {
    // Progress wraps at 500, so the ranking order changes as ticks pass. At tick 0 the riders have
    // 0, 37, 74, 111, 148 and 185; at tick 400 rider 3 is at 11, behind rider 0 at 400.
    for (uint32_t i = 0; i < 6; ++i) scope.d.progress[rig.rider(i)] = (float)((tick + 37 * i) % 500);
    rig.session->tick = tick;
    // Whole periods from tick 0 put every iteration on a tick where the checks are due; steps of
    // one would mostly time calls with nothing to do.
    tick += PLAYER_CHECK_PERIOD;
    benchmark::DoNotOptimize(player_checks_run(rig.session, &rig.context));
  }
}
BENCHMARK(BM_PlayerChecksSixRiders);

// Every part gets the object's own transform, whatever index is asked for; 64 bytes are its 16
// floats.
int object_transform(const Actor*, const WorldObject* o, int32_t, float out[16]) {
  memcpy(out, o->lit.transform, 64);
  return 0;
}

void BM_HubStepSixtyFourAreaWatches(benchmark::State& state) {
  WatchScope scope;
  WatchRig rig(2, 2, 0);
  ContactWatchHub hub;
  contact_watch_hub_init(&hub, rig.session);
  // A copy of the current table with one function replaced, so kind 3 behaves as before otherwise.
  // It is a local, so the earlier table has to be put back before this function returns.
  ActorKindOps kind3 = *actor_kind_ops(3);
  kind3.part_transform = object_transform;
  const ActorKindOps* before = actor_kind_ops_install(3, &kind3);
  // The objects are held by pointer so that their addresses stay fixed while the vectors grow; the
  // scope's tables and the actors keep raw pointers to them.
  std::vector<std::unique_ptr<WorldObject>> objects;
  std::vector<std::unique_ptr<Actor>> actors;
  int kind_object = 0;
  for (uint32_t i = 0; i < WATCH_AREA_SLOTS; ++i) {
    objects.emplace_back(new WorldObject());
    actors.emplace_back(new Actor());
    Actor* a = actors.back().get();
    WorldObject* o = objects.back().get();
    a->kind = 3;
    a->bound = 1;
    a->object = o;
    a->kind_object = &kind_object;
    o->actor = a;
    // Objects stand 300 apart along the first axis, so neighbouring areas of 500 overlap while
    // distant ones do not.
    o->lit.transform[12] = 300.0f * (float)i;
    scope.d.objects[100 + i] = o;
    scope.d.actors[a] = WatchActorState{1, 1, 0, 0, 0, 0, 0};
    if (contact_watch_area_add(&hub, o, 500.0f, 0.0f) != 0) state.SkipWithError("area add");
  }
  if (contact_watch_add(&hub, objects[0].get(), 2) != 0) state.SkipWithError("contact add");
  // Id 100 is the key of objects[0], which carries the contact watch as well as an area watch, so
  // that watch has a matching contact.
  rig.rider(0)->select.contact_ids[0] = 100;
  rig.rider(0)->select.contact_ids[1] = UINT32_MAX;
  for (auto _ : state) benchmark::DoNotOptimize(contact_watch_hub_step(&hub));
  actor_kind_ops_install(3, before);
}
BENCHMARK(BM_HubStepSixtyFourAreaWatches);

void BM_TrackerQueryFiveThousandObjects(benchmark::State& state) {
  WatchScope scope;
  WatchRig rig(2, 2, 0);
  TrackerBlock* block = &rider_session_blocks(rig.session)->tracker;
  CourseTrackerState* tracker = course_tracker_of(block);
  CourseTrackerBinding binding = {};
  binding.query = &block->query;
  PositionRecord position = {};
  position.fresh = 1;
  tracker_position_add(block, &position);
  WorldOctree tree;
  world_octree_init(&tree);
  uint32_t kinds[1] = {3};
  WatchWorldList worlds = {1, kinds};
  std::vector<std::unique_ptr<WorldObject>> objects;
  Actor actor = {};
  // 512 objects around the rider, the rest in cells far away.
  for (uint32_t i = 0; i < 5000; ++i) {
    objects.emplace_back(new WorldObject());
    WorldObject* o = objects.back().get();
    o->actor = &actor;
    // A distinct group for each object, with the low eight bits left zero: object 3 gets 768.
    o->lit.group = i << 8;
    // The near block is 32 by 16 at a spacing of 60, so object 33 is at (60, 60). The others start
    // at x 40000, 64 to a row and 500 apart: object 576 is at (40000, 500).
    const float x = i < 512 ? (float)(i % 32) * 60.0f : 40000.0f + (float)((i - 512) % 64) * 500.0f;
    const float y = i < 512 ? (float)(i / 32) * 60.0f : (float)((i - 512) / 64) * 500.0f;
    const float box[8] = {x, y, 0.0f, 1.0f, x + 10.0f, y + 10.0f, 10.0f, 1.0f};
    // The bounds are kept in the object because the removal at the end must pass the same box as
    // the insert.
    memcpy(o->bounds, box, sizeof box);
    world_octree_insert(&tree, (OctreeLink*)(void*)&o->next, 0, box);
  }
  const float half[4] = {1000.0f, 1000.0f, 1000.0f, 0.0f};
  int script = 0;
  uint32_t tick = 0;
  int done = 0;
  // Tracked already (a query enters at most 256 at once): the measured queries find the
  // same set again.
  binding.objects = (WorldObject**)calloc(512, sizeof(WorldObject*));
  binding.capacity = 512;
  // The array, the flag on each object and the count below describe one tracked set and must agree
  // on the same 512 objects.
  for (uint32_t i = 0; i < 512; ++i) {
    binding.objects[i] = objects[i].get();
    objects[i]->lit.state |= TRACKER_OBJECT_TRACKED;
  }
  block->query.tracked = 512;
  // An untimed query at tick 0 checks the setup: it must finish in one call and still hold 512
  // objects, or the timings would describe another load.
  course_tracker_update(tracker, &binding, &tree, &worlds, &script, half, tick, &done);
  if (block->query.tracked != 512 || done != 1) state.SkipWithError("the query does not select 512 objects");
  for (auto _ : state) {
    // Advances by a full period so that each measured call is due to run the query.
    tick += TRACKER_PERIOD;
    benchmark::DoNotOptimize(course_tracker_update(tracker, &binding, &tree, &worlds, &script, half, tick, &done));
  }
  // The tree links through a member inside each object, so all of them are unlinked before the
  // objects are freed.
  for (auto& o : objects) world_octree_remove(&tree, (OctreeLink*)(void*)&o->next, 0, o->bounds);
  world_octree_destroy(&tree);
  course_tracker_binding_release(&binding);
}
BENCHMARK(BM_TrackerQueryFiveThousandObjects);

}  // namespace
