// Contact delivery: the per-kind filter, cooldowns, player-bound triggers, the delivery as
// event 0 and a contact-handler run, and the disqualified human rider.
#include <gtest/gtest.h>

#include "game/actors/world_object.h"
#include "script/vm/script_contact.h"
#include "tests/support/script_course_fixture.h"

namespace {

// Sends rider contacts through the delivery code and reads the outcome from the returned status,
// the record's cooldown, the instance's event queue and the markers left by the handler.
// ContactDoubles answers the questions delivery asks of the game, and ContactRig joins it to a
// built course and one contact object. The operations table is shared state: it is installed on
// construction and the previous one is put back on destruction, so rigs have to be destroyed in
// reverse order of creation.
struct ContactDoubles {
  // Copied from the unbuilt table, so operations not replaced below keep that table's entries.
  ScriptContactOps ops = *script_contact_ops_unbuilt();
  const ScriptContactOps* before = nullptr;
  uint32_t rate = 60;
  int gameplay = 0;
  uint32_t state = 3;
  int ready = 0;
  std::map<uint32_t, int> human;  // by rider index
  int world_triggers = 0;
  ContactDoubles() {
    // The lambdas capture nothing, as plain function pointers require, and reach their data
    // through this pointer; the object must therefore stay at its address while installed.
    ops.context = this;
    ops.step_rate_get = [](void* c, void*, uint32_t* r) {
      *r = ((ContactDoubles*)c)->rate;
      return 0;
    };
    ops.gameplay_get = [](void* c, void*, void** g) {
      *g = &((ContactDoubles*)c)->gameplay;
      return 0;
    };
    ops.gameplay_contacts_ready = [](void* c, void*) { return ((ContactDoubles*)c)->ready; };
    ops.gameplay_state = [](void* c, void*, uint32_t* s) {
      *s = ((ContactDoubles*)c)->state;
      return 0;
    };
    // A rider index missing from the map is inserted with 0 and so answers as not human.
    ops.session_rider_human = [](void* c, void*, const ScriptContactRider* r, int* h) {
      *h = ((ContactDoubles*)c)->human[r->index];
      return 0;
    };
    ops.world_trigger_contact = [](void* c, ScriptContactObject*, void*) {
      ++((ContactDoubles*)c)->world_triggers;
      return 0;
    };
    before = script_contact_ops_install(&ops);
  }
  ~ContactDoubles() { script_contact_ops_install(before); }
};

// The destructor body clears value slot 1 while the course still exists; then g puts the old
// operations back, and the course goes last because it is declared first.
struct ContactRig {
  ScriptCourse c;
  ContactDoubles g;
  WorldObject object = {};
  int module = 0;
  ScriptTriggerState trigger = {0, -1, 1};
  ScriptContactRecord record = {};
  ScriptContactObject state = {};
  ScriptRiderContact touch = {&object, 0x000002FF};
  int contact = 0;
  ~ContactRig() { script_value_table_slot_clear(&c.values, 1); }
  // Uses EXPECT because a fatal ASSERT cannot be used in a constructor. A failed build is
  // reported, but the test body still runs.
  ContactRig() {
    EXPECT_EQ(c.build(1, 2, {}), 0);
    EXPECT_EQ(script_value_table_slot_reset(&c.values, 1), 0);
    // The third entry is the contact handler, and each run of it leaves marker 1.
    c.d.object_handlers[&object] = {SCRIPT_FUNCTION_NONE, SCRIPT_FUNCTION_NONE, script_fh(1, 1)};
    record.trigger = &trigger;
    record.game_module = &module;
    record.instance = &c.in;
    state.kind = 2;
    state.active = 1;
    state.record = &record;
  }
  int touch_by(uint32_t index, uint32_t human, uint32_t disqualified = 0) {
    const ScriptContactRider rider = {index, human, disqualified};
    return script_contact_object_deliver(&state, &rider, &touch, &contact);
  }
};

TEST(ScriptContact, ACooldownSwallowsTheSecondContact) {
  ContactRig r;
  ASSERT_EQ(r.touch_by(0, 1), 0);
  // Half the step rate: 60 gives 30 here, and 90 gives 45 further down.
  EXPECT_EQ(r.record.cooldown, 30);
  EXPECT_EQ(r.c.d.markers(), std::vector<uint32_t>{1});
  ASSERT_EQ(r.c.in.queued, 1u);
  EXPECT_EQ(r.c.in.queue[0].kind, SCRIPT_EVENT_KIND_BASE | 0u);
  EXPECT_EQ(r.c.in.event_object, nullptr);  // the links are restored
  EXPECT_EQ(r.c.in.contact, nullptr);
  // A contact during the cooldown returns 0 like a delivered one, so only the unchanged markers
  // and queue show that it was dropped.
  ASSERT_EQ(r.touch_by(0, 1), 0);
  EXPECT_EQ(r.c.d.markers(), std::vector<uint32_t>{1});
  EXPECT_EQ(r.c.in.queued, 1u);
  r.record.cooldown = 0;
  r.g.rate = 90;
  ASSERT_EQ(r.touch_by(0, 1), 0);
  EXPECT_EQ(r.record.cooldown, 45);
  EXPECT_EQ(r.c.d.markers().size(), 2u);
}

TEST(ScriptContact, APlayerTriggerBindsTheFirstHuman) {
  ContactRig r;
  r.trigger.type = SCRIPT_TRIGGER_PLAYER_BOUND;
  r.g.human = {{0, 0}, {1, 1}, {2, 1}};
  ASSERT_EQ(r.touch_by(0, 0), 0);  // a computer rider
  EXPECT_EQ(r.trigger.player, -1);
  ASSERT_EQ(r.touch_by(1, 1), 0);  // binds, is not yet a match
  EXPECT_EQ(r.trigger.player, 1);
  EXPECT_TRUE(r.c.d.markers().empty());
  ASSERT_EQ(r.touch_by(2, 1), 0);
  EXPECT_EQ(r.trigger.player, 1);
  EXPECT_TRUE(r.c.d.markers().empty());
  ASSERT_EQ(r.touch_by(1, 1), 0);
  EXPECT_EQ(r.c.d.markers(), std::vector<uint32_t>{1});
  // Cleared so that the disabled trigger is the only thing left to stop this contact.
  r.record.cooldown = 0;
  r.trigger.enabled = 0;
  ASSERT_EQ(r.touch_by(1, 1), 0);
  EXPECT_EQ(r.c.d.markers().size(), 1u);
}

TEST(ScriptContact, ADisqualifiedHumanDeliversOnlyInState4) {
  ContactRig r;
  ASSERT_EQ(r.touch_by(0, 1, 1), 0);
  // The filter sets the cooldown before the disqualified check, so a contact that delivers nothing
  // still uses it up.
  EXPECT_EQ(r.record.cooldown, 30);  // the filter's
  EXPECT_TRUE(r.c.d.markers().empty());
  EXPECT_EQ(r.c.in.queued, 0u);
  r.record.cooldown = 0;
  r.g.state = SCRIPT_GAMEPLAY_STATE_OPEN;
  ASSERT_EQ(r.touch_by(0, 1, 1), 0);
  EXPECT_EQ(r.c.d.markers(), std::vector<uint32_t>{1});
  // A computer rider posts no event but runs the handler.
  r.record.cooldown = 0;
  ASSERT_EQ(r.touch_by(3, 0), 0);
  // Still the one event from the disqualified rider's contact in the open state.
  EXPECT_EQ(r.c.in.queued, 1u);
  EXPECT_EQ(r.c.d.markers().size(), 2u);
  EXPECT_EQ(r.c.in.player, 0u);
  // Contacts of humans wait for the gameplay.
  r.record.cooldown = 0;
  r.g.ready = 16;
  EXPECT_EQ(r.touch_by(0, 1), 120);
}

TEST(ScriptContact, KindsAndTheirStates) {
  ContactRig r;
  ScriptContactRider rider = {0, 1, 0};
  struct Case {
    uint32_t kind;
    bool owner, payload;
    uint32_t busy;
    int32_t status;
    int want;
  } cases[] = {
      {0, true, false, 0, 0, 0},  {1, false, false, 0, 0, 129}, {4, false, true, 0, 0, 0},
      {7, false, false, 0, 0, 129}, {10, false, true, 0, 0, 0}, {8, false, false, 1, 0, 16},
      {8, false, false, 0, 12, 12}, {11, false, false, 0, 0, 129},
  };
  for (const Case& k : cases) {
    // These objects have no record, so the answer comes from their own fields: kind 8 with busy 1
    // gives 16, and with status 12 gives 12.
    ScriptContactObject o = {};
    o.kind = k.kind;
    o.active = 1;
    o.owner = k.owner ? &r.module : nullptr;
    o.payload = k.payload ? &r.module : nullptr;
    o.busy = k.busy;
    o.status = k.status;
    EXPECT_EQ(script_contact_object_deliver(&o, &rider, &r.touch, &r.contact), k.want) << k.kind;
  }
  r.state.active = 0;
  EXPECT_EQ(r.touch_by(0, 1), 22);
  r.state.active = 1;
  // Kind 5 busy, kind 6 by its error words and sub-kind.
  r.state.kind = 5;
  r.record.busy = 1;
  EXPECT_EQ(r.touch_by(0, 1), 16);
  r.record.busy = 0;
  r.state.kind = 6;
  r.record.errors[1] = 42;
  EXPECT_EQ(r.touch_by(0, 1), 42);
  r.record.errors[1] = 0;
  // Accepted but not passed on: the cooldown stays 0 because the filter was never reached.
  EXPECT_EQ(r.touch_by(0, 1), 0);  // sub-kind 0
  EXPECT_EQ(r.record.cooldown, 0);
  r.record.sub_kind = 12;
  EXPECT_EQ(r.touch_by(0, 1), 129);
  r.record.sub_kind = 13;
  r.trigger.type = SCRIPT_TRIGGER_WORLD;  // above 5 for kinds 5 and 6
  EXPECT_EQ(r.touch_by(0, 1), 129);
  // With sub-kind 13 and type 0 the contact gets through the filter, which sets the cooldown to
  // 30.
  r.trigger.type = 0;
  ASSERT_EQ(r.touch_by(0, 1), 0);
  EXPECT_EQ(r.record.cooldown, 30);
  // Type 6 of kinds 2 and 3 goes to the world trigger.
  r.state.kind = 3;
  r.record.cooldown = 0;
  r.trigger.type = SCRIPT_TRIGGER_WORLD;
  ASSERT_EQ(r.touch_by(0, 1), 0);
  EXPECT_EQ(r.g.world_triggers, 1);
  r.trigger.type = 7;
  EXPECT_EQ(r.touch_by(0, 1), 129);
}

TEST(ScriptContact, DeliveryRefusals) {
  ContactRig r;
  const ScriptContactRider rider = {0, 1, 0};
  // An error already stored on the instance is returned unchanged, before any delivery.
  r.c.in.contact_error = 33;
  EXPECT_EQ(script_contact_deliver(&r.c.in, &rider, &r.touch, &r.contact, &r.g.gameplay, &r.state), 33);
  r.c.in.contact_error = 0;
  WorldObject other = {};
  r.c.in.event_object = &other;
  EXPECT_EQ(script_contact_deliver(&r.c.in, &rider, &r.touch, &r.contact, &r.g.gameplay, &r.state), 16);
  // The refused delivery must not disturb the object link of the one in progress.
  EXPECT_EQ(r.c.in.event_object, &other);
  r.c.in.event_object = nullptr;
  ScriptRiderContact empty = {};
  EXPECT_EQ(script_contact_deliver(&r.c.in, &rider, &empty, &r.contact, &r.g.gameplay, &r.state), 22);
  // The cooldown from seconds at single precision.
  r.g.rate = 60;
  // 0.3 seconds at 60 steps per second makes 18 steps.
  ASSERT_EQ(script_object_cooldown_set(&r.state, 0.3f), 0);
  EXPECT_EQ(r.record.cooldown, 18);
  r.state.kind = 6;
  // Setting a cooldown is refused for the object's own errors too: kind 6 reports its error word,
  // and kind 9 answers 16 when busy.
  r.record.errors[2] = 5;
  EXPECT_EQ(script_object_cooldown_set(&r.state, 1.0f), 5);
  r.state.kind = 9;
  r.state.busy = 1;
  EXPECT_EQ(script_object_cooldown_set(&r.state, 1.0f), 16);
  EXPECT_EQ(script_object_cooldown_set(nullptr, 1.0f), 22);
}

}  // namespace
