/*
 * Drives the contact watch hub through adds, steps, releases and failures and checks the alert
 * levels it gives to riders. Tests put objects and actor states into the rig's doubles, write a
 * rider's touched ids, run a hub step and read the hub's alert slots. A step borrows from shared
 * counters and marks the hub busy; if it fails midway it keeps those borrows until the hub is
 * stopped, and the add, release and area calls are refused meanwhile. Several tests therefore also
 * check that the counters return to zero.
 */
#include "game/rider/watch/contact_watch.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/status.h"
#include "tests/support/watch_rig.h"

namespace {

// Reads the transform straight from the object, 16 floats or 64 bytes, so a test moves a watched
// object just by writing its lit.transform, as place does.
int transform_of_object(const Actor*, const WorldObject* o, int32_t, float out[16]) {
  memcpy(out, o->lit.transform, 64);
  return 0;
}

// A hub over the rig's session, objects 1..8 without actors and objects 11..18 with a
// kind-3 actor in state 1 that is not finished.
struct HubRig {
  // Members are destroyed in reverse order of declaration, so the scope, which holds the counters
  // that held() adds up, outlives the rig and the hub.
  WatchScope scope;
  WatchRig rig;
  ContactWatchHub hub;
  std::unique_ptr<WorldObject> plain[8];
  std::unique_ptr<WorldObject> acting[8];
  Actor actors[8] = {};
  int kind_object = 0;
  ActorKindOps kind3;
  const ActorKindOps* before3;
  HubRig() : rig(2, 2, 0) {
    contact_watch_hub_init(&hub, rig.session);
    // The table for kind 3 is shared beyond this rig, so it is copied with one entry changed, and
    // the destructor puts the old one back. The copy is a member because the installed pointer has
    // to stay valid for the rig's life.
    kind3 = *actor_kind_ops(3);
    kind3.part_transform = transform_of_object;
    before3 = actor_kind_ops_install(3, &kind3);
    for (uint32_t i = 0; i < 8; ++i) {
      plain[i].reset(new WorldObject());
      acting[i].reset(new WorldObject());
      acting[i]->actor = &actors[i];
      actors[i].kind = 3;
      actors[i].bound = 1;
      actors[i].object = acting[i].get();
      actors[i].kind_object = &kind_object;
      // plain[i] has id 1 + i and acting[i] has id 11 + i, so touching ids 2 and 1 means plain[1]
      // and plain[0].
      watch_double().objects[1 + i] = plain[i].get();
      watch_double().objects[11 + i] = acting[i].get();
      watch_double().actors[&actors[i]] = WatchActorState{1, 1, 0, 0, 0, 0, 0};
    }
  }
  ~HubRig() { actor_kind_ops_install(3, before3); }
  void place(WorldObject* o, float x, float y, float z) {
    o->lit.transform[12] = x;
    o->lit.transform[13] = y;
    o->lit.transform[14] = z;
  }
  void finish(uint32_t i) { watch_double().actors[&actors[i]].finished = 1; }
  // UINT32_MAX ends the list, so ids left behind it by a longer earlier list don't count.
  void touch(uint32_t rider, std::initializer_list<uint32_t> ids) {
    uint32_t k = 0;
    for (uint32_t id : ids) rig.rider(rider)->select.contact_ids[k++] = id;
    rig.rider(rider)->select.contact_ids[k] = UINT32_MAX;
  }
  uint32_t held() const {
    const WatchDouble& d = scope.d;
    return d.holder + d.object_counter + d.script_world + d.binding;
  }
};

TEST(ContactWatch, AddTwiceNeedsTwoReleasesAndTheLastClearsEverySlot) {
  HubRig h;
  ASSERT_EQ(contact_watch_add(&h.hub, h.plain[0].get(), 2), ZARN_OK);
  // The second add of the same object counts one more use and keeps the first value: the alert
  // below is 2, not 3.
  ASSERT_EQ(contact_watch_add(&h.hub, h.plain[0].get(), 3), ZARN_OK);
  ASSERT_EQ(contact_watch_add(&h.hub, h.plain[1].get(), 1), ZARN_OK);
  h.touch(0, {2, 1});
  ASSERT_EQ(contact_watch_hub_step(&h.hub), ZARN_OK);
  EXPECT_EQ(h.hub.alert_values[0], 2);  // the largest touched value, the first add's
  EXPECT_EQ(h.hub.alert_levels[0], 1);
  EXPECT_EQ(h.hub.alert_timers[0], 59);
  // Slot 3 is filled by hand to show that the last release also clears a slot that the step above
  // didn't raise.
  h.hub.alert_values[3] = 5;
  h.hub.alert_levels[3] = 2;
  EXPECT_EQ(contact_watch_release(&h.hub, h.plain[0].get()), ZARN_OK);
  EXPECT_EQ(contact_watch_release(&h.hub, h.plain[1].get()), ZARN_OK);
  EXPECT_EQ(h.hub.alert_values[0], 2);  // one watch is left
  EXPECT_EQ(contact_watch_release(&h.hub, h.plain[0].get()), ZARN_OK);
  EXPECT_EQ(h.hub.contact_watches, nullptr);
  for (uint32_t s = 0; s < WATCH_RIDER_SLOTS; ++s) {
    EXPECT_EQ(h.hub.alert_values[s], 0);
    EXPECT_EQ(h.hub.alert_levels[s], 0);
  }
  EXPECT_EQ(contact_watch_release(&h.hub, h.plain[0].get()), ZARN_OK);  // none left: nothing
  // An object whose id resolves elsewhere is refused.
  WorldObject stray = {};
  EXPECT_EQ(contact_watch_add(&h.hub, &stray, 1), ZARN_ENODATA);
}

TEST(ContactWatch, NoWatchTakesNoBorrowAndCountsTimersDown) {
  HubRig h;
  // The timer goes from 2 to 1 to 0; value and level stay until it reaches 0 and are cleared on
  // that same step.
  h.hub.alert_values[1] = 3;
  h.hub.alert_levels[1] = 3;
  h.hub.alert_timers[1] = 2;
  ASSERT_EQ(contact_watch_hub_step(&h.hub), ZARN_OK);
  EXPECT_EQ(h.scope.d.holder, 0u);
  EXPECT_EQ(h.hub.alert_timers[1], 1);
  EXPECT_EQ(h.hub.alert_levels[1], 3);
  ASSERT_EQ(contact_watch_hub_step(&h.hub), ZARN_OK);
  EXPECT_EQ(h.hub.alert_values[1], 0);
  EXPECT_EQ(h.hub.alert_levels[1], 0);
  EXPECT_EQ(h.held(), 0u);
  // A watch in force borrows for the step and gives all back at its end.
  ASSERT_EQ(contact_watch_add(&h.hub, h.plain[0].get(), 1), ZARN_OK);
  h.scope.d.holder_rc = ZARN_EBUSY;
  EXPECT_EQ(contact_watch_hub_step(&h.hub), ZARN_EBUSY);
  EXPECT_EQ(h.held(), 0u);
  h.scope.d.holder_rc = 0;
  // At its largest value this count can't be raised, so the step fails after taking the holder and
  // has to give that back. held() is no use for this check, as it would add the large count in.
  h.scope.d.script_world = UINT32_MAX;
  EXPECT_EQ(contact_watch_hub_step(&h.hub), ZARN_EOVERFLOW);
  EXPECT_EQ(h.scope.d.holder, 0u);
  h.scope.d.script_world = 0;
  ASSERT_EQ(contact_watch_hub_step(&h.hub), ZARN_OK);
  EXPECT_EQ(h.held(), 0u);
}

TEST(ContactWatch, AvalancheLevelNeedsTheCheckAndAValue) {
  // Level 3 reaches to 1200 inclusive and level 2 to just below 3000. With a value of 3 at 1200
  // the avalanche's level 3 isn't above the value, so it doesn't apply, and without an area watch
  // the value itself gives just level 1.
  struct Case {
    uint32_t check;
    int32_t value;
    float distance;
    int32_t want;
  } cases[] = {{1, 1, 1200.0f, 3}, {1, 1, 1200.5f, 2}, {1, 1, 2999.6f, 2}, {1, 1, 3000.0f, 1},
               {0, 1, 1200.0f, 1}, {1, 0, 1200.0f, 0}, {1, 3, 1200.0f, 1}, {1, 2, 2000.0f, 1}};
  // An avalanche level only applies above the value; a value of 2 or more otherwise needs an
  // area watch around the rider.
  for (const Case& c : cases) {
    HubRig h;
    h.hub.avalanche_check = c.check;
    h.scope.d.avalanche = c.distance;
    h.hub.alert_values[0] = c.value;
    int32_t level = -1;
    ASSERT_EQ(rider_alert_level(&h.hub, 0, &level), ZARN_OK);
    EXPECT_EQ(level, c.want) << c.check << " " << c.value << " " << c.distance;
  }
}

TEST(ContactWatch, AreaWatchGivesItsValueInsideAndLingersOnceFinished) {
  HubRig h;
  h.place(h.acting[0].get(), 100.0f, 0.0f, 0.0f);
  ASSERT_EQ(contact_watch_area_add(&h.hub, h.acting[0].get(), 500.0f, 0.0f), ZARN_OK);
  ASSERT_EQ(h.hub.watch_count, 1u);
  EXPECT_EQ(h.hub.watch_slots[0].position[0], 100.0f);
  // A finished object is not watched at all.
  h.finish(1);
  ASSERT_EQ(contact_watch_area_add(&h.hub, h.acting[1].get(), 500.0f, 0.0f), ZARN_OK);
  EXPECT_EQ(h.hub.watch_count, 1u);
  ASSERT_EQ(contact_watch_add(&h.hub, h.plain[0].get(), 2), ZARN_OK);
  h.touch(0, {1});
  const float at[4] = {550.0f, 0.0f, 0.0f, 1.0f};
  memcpy(h.rig.rider(0)->position.bounds.position.v, at, 16);
  // The rider at 550 is 450 away from the object at 100, inside the radius of 500. Once the object
  // is at 2000 the gap is 1450, and the touched value of 2 falls back to level 1.
  ASSERT_EQ(contact_watch_hub_step(&h.hub), ZARN_OK);
  EXPECT_EQ(h.hub.alert_levels[0], 2);  // inside the radius: the value
  EXPECT_EQ(h.held(), 0u);
  // The object moves away: its position is refreshed and the rider is outside.
  h.place(h.acting[0].get(), 2000.0f, 0.0f, 0.0f);
  ASSERT_EQ(contact_watch_hub_step(&h.hub), ZARN_OK);
  ASSERT_EQ(contact_watch_hub_step(&h.hub), ZARN_OK);
  EXPECT_EQ(h.hub.alert_levels[0], 1);
  // Finished: lingering on this pass, freed on the next.
  h.finish(0);
  ASSERT_EQ(contact_watch_hub_step(&h.hub), ZARN_OK);
  EXPECT_EQ(h.hub.watch_states[0], (uint32_t)WATCH_AREA_LINGERING);
  EXPECT_EQ(h.hub.watch_count, 1u);
  ASSERT_EQ(contact_watch_hub_step(&h.hub), ZARN_OK);
  EXPECT_EQ(h.hub.watch_states[0], (uint32_t)WATCH_AREA_FREE);
  EXPECT_EQ(h.hub.watch_count, 0u);
  // Nothing in this step moves the cursor or sets the avalanche check.
  EXPECT_EQ(h.hub.player_cursor, 0u);
  EXPECT_EQ(h.hub.avalanche_check, 0u);
}

TEST(ContactWatch, AreaAddReplacesTheObjectsSlotAndAFullTableRefuses) {
  HubRig h;
  ASSERT_EQ(contact_watch_area_add(&h.hub, h.acting[0].get(), 100.0f, 1.0f), ZARN_OK);
  ASSERT_EQ(contact_watch_area_add(&h.hub, h.acting[1].get(), 100.0f, 1.0f), ZARN_OK);
  ASSERT_EQ(contact_watch_area_add(&h.hub, h.acting[0].get(), 300.0f, 2.0f), ZARN_OK);
  EXPECT_EQ(h.hub.watch_count, 2u);
  EXPECT_EQ(h.hub.watch_slots[0].radius, 300.0f);
  // The free slots are marked as used by hand with id 900, which no object of the rig has, so the
  // next add finds neither a slot of its own nor a free one.
  for (uint32_t i = 2; i < WATCH_AREA_SLOTS; ++i) h.hub.watch_states[i] = WATCH_AREA_WATCHING, h.hub.watch_ids[i] = 900;
  h.hub.watch_count = WATCH_AREA_SLOTS;
  // Comparing the whole hub byte by byte shows that a refused add changes nothing.
  ContactWatchHub copy = h.hub;
  EXPECT_EQ(contact_watch_area_add(&h.hub, h.acting[2].get(), 300.0f, 2.0f), ZARN_ENOSPC);
  EXPECT_EQ(memcmp(&copy, &h.hub, sizeof copy), 0);
  EXPECT_EQ(contact_watch_area_remove(&h.hub, h.acting[1].get()), ZARN_OK);
  EXPECT_EQ(h.hub.watch_states[1], (uint32_t)WATCH_AREA_FREE);
  EXPECT_EQ(h.hub.watch_count, WATCH_AREA_SLOTS - 1);
  // An actor in no finished state of its kind fails the native.
  h.scope.d.actors[&h.actors[3]].state = 7;
  EXPECT_EQ(contact_watch_area_add(&h.hub, h.acting[3].get(), 1.0f, 0.0f), ZARN_ENOTSUP);
}

TEST(ContactWatch, StopAtAnyPhaseGivesEveryBorrowBack) {
  // Each case fails the step at one phase, after the borrows were taken.
  enum Fail { AVALANCHE, VISIT, RESOLVE } fails[] = {AVALANCHE, VISIT, RESOLVE};
  for (Fail f : fails) {
    HubRig h;
    ASSERT_EQ(contact_watch_area_add(&h.hub, h.acting[0].get(), 100.0f, 0.0f), ZARN_OK);
    ASSERT_EQ(contact_watch_add(&h.hub, h.plain[0].get(), 1), ZARN_OK);
    h.touch(0, {1});
    h.hub.avalanche_check = 1;
    // An unsupported actor state and an id that no longer leads to its object both stop the step
    // in phase 4; a failing avalanche distance stops it in phase 1.
    uint32_t want_phase = 4;
    if (f == AVALANCHE) {
      h.scope.d.avalanche = -1.0f;
      h.scope.ops.avalanche_distance = [](void*, RaceSession*, const float*, float*) { return (int)ZARN_EIO; };
      want_phase = 1;
    } else if (f == VISIT) {
      h.scope.d.actors[&h.actors[0]].state = 9;
    } else {
      h.scope.d.objects.erase(11);
      h.scope.d.objects[40] = h.acting[0].get();  // its id now resolves elsewhere
      h.hub.watch_ids[0] = 11;
    }
    EXPECT_NE(contact_watch_hub_step(&h.hub), ZARN_OK) << f;
    EXPECT_EQ(h.hub.phase, want_phase) << f;
    // The failed step keeps the holder, the binding and the busy mark, and its phase stays where
    // it stopped. A single contact_watch_hub_stop then gives them back and returns the phase to 0.
    EXPECT_EQ(h.scope.d.holder, 1u) << f;
    EXPECT_EQ(h.scope.d.binding, 1u) << f;
    EXPECT_EQ(h.rig.session->physics.watch_hub_busy, 1u) << f;
    // Every native waits while the step is in progress.
    EXPECT_EQ(contact_watch_add(&h.hub, h.plain[0].get(), 1), ZARN_EBUSY);
    EXPECT_EQ(contact_watch_release(&h.hub, h.plain[0].get()), ZARN_EBUSY);
    EXPECT_EQ(contact_watch_area_add(&h.hub, h.acting[1].get(), 1.0f, 0.0f), ZARN_EBUSY);
    EXPECT_EQ(contact_watch_area_remove(&h.hub, h.acting[0].get()), ZARN_EBUSY);
    StepResult out = {};
    EXPECT_EQ(contact_watch_hub_stop(&h.hub, &out), ZARN_OK);
    EXPECT_EQ(out.done, 1u);
    EXPECT_EQ(h.held(), 0u) << f;
    EXPECT_EQ(h.hub.phase, 0u);
    EXPECT_EQ(h.rig.session->physics.watch_hub_busy, 0u);
    EXPECT_EQ(h.hub.stop.active, 0u);
  }
}

TEST(ContactWatch, RiderLevelFromSlopeAndHub) {
  HubRig h;
  rider_session_blocks(h.rig.session)->watch.hub = &h.hub;
  Rider* r = h.rig.rider(1);
  int tf = 0;
  r->attached.trick_feedback = &tf;
  r->mode.mode = 0;
  r->ground.slope_angle = 0.0f;
  // A 30-degree slope under a grounded rider, blended in at once.
  const float normal[4] = {0.5f, 0.0f, 0.8660254f, 0.0f};
  memcpy(r->ground.ground_normal.v, normal, 16);
  h.scope.d.blend = 1.0f;
  h.scope.d.threshold = 20.0f;
  ASSERT_EQ(rider_alert_level_update(r, h.rig.session), ZARN_OK);
  EXPECT_NEAR(r->ground.slope_angle, 0.5235988f, 1e-6f);
  EXPECT_EQ(r->motion.alert_level, 1);
  h.scope.d.threshold = 40.0f;
  ASSERT_EQ(rider_alert_level_update(r, h.rig.session), ZARN_OK);
  EXPECT_EQ(r->motion.alert_level, 0);
  // Airborne: the slot's level only, the angle kept.
  r->mode.mode = 1;
  h.hub.alert_levels[1] = 3;
  r->ground.slope_angle = 0.25f;
  ASSERT_EQ(rider_alert_level_update(r, h.rig.session), ZARN_OK);
  EXPECT_EQ(r->motion.alert_level, 3);
  EXPECT_EQ(r->ground.slope_angle, 0.25f);
  r->attached.trick_feedback = nullptr;
  h.hub.alert_levels[1] = 2;
  EXPECT_EQ(rider_alert_level_update(r, h.rig.session), ZARN_ENODATA);
  // trick_feedback is still null, so getting ERANGE rather than ENODATA shows that the selection
  // is checked first.
  r->select.selection = 6;
  EXPECT_EQ(rider_alert_level_update(r, h.rig.session), ZARN_ERANGE);
  // The hub is a member of h and goes before the rig does, so the session's pointer to it is
  // cleared first.
  rider_session_blocks(h.rig.session)->watch.hub = nullptr;
}

TEST(ContactWatch, ResetKeepsTheAvalancheCheckAndWaitsForWorldJobs) {
  HubRig h;
  ASSERT_EQ(contact_watch_add(&h.hub, h.plain[0].get(), 2), ZARN_OK);
  h.hub.avalanche_check = 1;
  h.hub.player_cursor = 1;
  // One below the limit: the first borrow reaches UINT32_MAX, and a second would wrap to 0 and
  // make the hub look unused, so it is refused. Setting the count to 1 then leaves a single borrow
  // to give back before the reset can go ahead.
  h.hub.borrow_count = UINT32_MAX - 1;
  EXPECT_EQ(contact_watch_hub_borrow(&h.hub), ZARN_OK);
  EXPECT_EQ(contact_watch_hub_borrow(&h.hub), ZARN_EOVERFLOW);
  EXPECT_EQ(contact_watch_hub_reset(&h.hub), ZARN_EBUSY);
  h.hub.borrow_count = 1;
  EXPECT_EQ(contact_watch_hub_return(&h.hub), ZARN_OK);
  EXPECT_EQ(contact_watch_hub_return(&h.hub), ZARN_EINVAL);
  ASSERT_EQ(contact_watch_hub_reset(&h.hub), ZARN_OK);
  EXPECT_EQ(h.hub.contact_watches, nullptr);
  EXPECT_EQ(h.hub.player_cursor, 0u);
  EXPECT_EQ(h.hub.avalanche_check, 1u);
  // The session's own hub.
  EXPECT_EQ(contact_watch_hub_create(h.rig.session), ZARN_OK);
  EXPECT_EQ(contact_watch_hub_create(h.rig.session), ZARN_EINVAL);
  ContactWatchHub* own = contact_watch_hub_of(h.rig.session);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->session, h.rig.session);
  EXPECT_EQ(own->watch_states[63], (uint32_t)WATCH_AREA_FREE);
  own->borrow_count = 1;
  EXPECT_EQ(contact_watch_hub_destroy(h.rig.session), ZARN_EBUSY);
  own->borrow_count = 0;
  EXPECT_EQ(contact_watch_hub_destroy(h.rig.session), ZARN_OK);
  EXPECT_EQ(contact_watch_hub_of(h.rig.session), nullptr);
}

TEST(ContactWatch, ReadyByKind) {
  WatchScope scope;
  WorldObject o = {};
  struct Case {
    uint32_t kind, state;
    uint32_t has_record;
    uint8_t finished;
    int rc, ready;
  } cases[] = {{0, 20, 1, 0, 0, 1}, {1, 20, 1, 0, ZARN_ENOTSUP, -1}, {3, 2, 1, 0, 0, 0}, {3, 3, 1, 1, 0, 1},
               {3, 4, 1, 1, ZARN_ENOTSUP, -1}, {6, 17, 1, 0, 0, 1}, {7, 22, 1, 0, 0, 1}, {7, 9, 1, 0, ZARN_ENOTSUP, -1},
               {10, 99, 1, 0, 0, 1}, {10, 0, 0, 0, ZARN_ENOTSUP, -1}, {11, 0, 1, 0, ZARN_ENOTSUP, -1}};
  // ready starts at -1, so the rows that expect -1 show that a refused kind or state leaves the
  // output unwritten. For kind 3, state 2 isn't ready, state 3 with the finished mark is, and
  // state 4 is refused.
  for (const Case& c : cases) {
    Actor a = {};
    a.kind = c.kind;
    a.bound = 1;
    a.object = &o;
    scope.d.actors[&a] = WatchActorState{c.has_record, c.state, c.finished, 0, 0, 0, 0};
    int ready = -1;
    EXPECT_EQ(watch_object_ready(&a, &ready), c.rc) << c.kind << " " << c.state;
    EXPECT_EQ(ready, c.ready) << c.kind << " " << c.state;
    // The entry is keyed by the address of a, which ends with this pass, so it has to be removed
    // here.
    scope.d.actors.erase(&a);
  }
  int ready = 0;
  EXPECT_EQ(watch_object_ready(nullptr, &ready), ZARN_OK);
  EXPECT_EQ(ready, 1);
  Actor unbound = {};
  EXPECT_EQ(watch_object_ready(&unbound, &ready), ZARN_ENODATA);
}

}  // namespace
