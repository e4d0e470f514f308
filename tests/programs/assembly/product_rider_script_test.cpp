// A test-only script course over the VM doubles: kept apart from the product tests that
// read the course world's own script modules, whose record has the same name.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "game/actors/actor.h"
#include "game/actors/basic_actor.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/sway_strip.h"
#include "game/actors/world_object.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/record/rider_record.h"
#include "game/world/course_world.h"
#include "gfx/world/world_slots.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "script/vm/script_contact.h"
#include "script/vm/script_instance.h"
#include "tests/programs/assembly/object_world_rig.h"
#include "tests/support/impulse_sway_rig.h"
#include "tests/support/script_course_fixture.h"
#include "tests/support/watch_rig.h"

namespace {

// The gameplay's answers to the VM's contact filter.
struct ContactGameplay {
  ScriptContactOps ops = *script_contact_ops_unbuilt();
  const ScriptContactOps* before = nullptr;
  uint32_t state = 4;
  void* gameplay = nullptr;
  ContactGameplay() {
    ops.context = this;
    ops.gameplay_contacts_ready = [](void*, void*) { return 0; };
    ops.gameplay_state = [](void* c, void*, uint32_t* s) {
      *s = static_cast<ContactGameplay*>(c)->state;
      return 0;
    };
    before = script_contact_ops_install(&ops);
  }
  ~ContactGameplay() { script_contact_ops_install(before); }
};

// What the handler saw of its instance while it ran.
struct Seen {
  uint32_t player = 99;
  uint32_t handle = 0;
  const void* contact = nullptr;
  int runs = 0;
};
Seen g_seen;

int seen_hook(RecordingNatives*, ScriptInstance* in, uint32_t, ScriptNativeArg*, uint32_t, ScriptValue*) {
  ++g_seen.runs;
  g_seen.player = in->player;
  const ScriptRiderContact* rc = static_cast<const ScriptRiderContact*>(in->rider_contact);
  g_seen.handle = rc ? rc->handle : 0;
  g_seen.contact = in->contact;
  return 0;
}

}  // namespace

// A rider's contact with an object without actor runs the object's contact handler in a
// real script instance: as the rider's session index, with the object's course handle,
// and for a human rider as event 0 first; a disqualified human outside the countdown
// state posts nothing and runs nothing.
TEST(ProductRiderWorld, ARiderContactRunsTheObjectsScriptHandler) {
  ASSERT_EQ(product_assembly_install(), 0);
  WatchRig rig(3, 1, 0);
  ObjectWorld objects;
  WorldObject object = {};
  objects.put(1, 2, &object);
  rig.gameplay->course = objects.world.get();
  ScriptCourse course;
  ASSERT_EQ(course.build(1, 2, {}), 0);
  ASSERT_EQ(script_value_table_slot_reset(&course.values, 1), 0);
  course.d.object_handlers[&object] = {SCRIPT_FUNCTION_NONE, SCRIPT_FUNCTION_NONE, script_fh(1, 1)};
  course.d.natives.hook = seen_hook;
  ContactGameplay gameplay;
  // The rider code hands over what the gameplay holds as its script.
  rig.gameplay->script_host = reinterpret_cast<ScriptHost*>(&course.in);
  struct Case {
    const char* name;
    uint32_t rider;
    uint8_t disqualified;
    uint32_t state;
    int runs;
    uint32_t events;
  } cases[] = {
      {"a computer rider", 2, 0, 3, 1, 0},
      {"a human rider", 0, 0, 3, 1, 1},
      {"a disqualified human", 0, 1, 3, 0, 0},
      {"a disqualified human in the countdown", 0, 1, 4, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = Seen{};
    course.in.queued = 0;
    course.in.player = 7;
    gameplay.state = c.state;
    rig.rider(c.rider)->ground.disqualified = c.disqualified;
    RiderContact record = {};
    record.hit.object = &object;
    record.phase = RIDER_CONTACT_RECORDED;
    ASSERT_EQ(rider_contact_deliver_one(&record, rig.rider(c.rider), &rig.context), ZARN_OK);
    EXPECT_EQ(record.phase, (uint32_t)RIDER_CONTACT_FINISHED);
    EXPECT_EQ(g_seen.runs, c.runs);
    if (c.runs) {
      EXPECT_EQ(g_seen.player, c.rider);
      EXPECT_EQ(g_seen.handle, world_slot_word(2, 1));
      EXPECT_EQ(g_seen.contact, &record);
    }
    ASSERT_EQ(course.in.queued, c.events);
    if (c.events) {
      uint32_t handle = 0;
      memcpy(&handle, course.in.queue[0].payload, sizeof handle);
      EXPECT_EQ(course.in.queue[0].kind, (uint32_t)SCRIPT_EVENT_KIND_BASE);
      EXPECT_EQ(handle, world_slot_word(2, 1));
    }
    EXPECT_EQ(course.in.player, 7u) << "restored";
    rig.rider(c.rider)->ground.disqualified = 0;
  }
  // A rider outside any session has no index to deliver as.
  RiderContact record = {};
  record.hit.object = &object;
  record.phase = RIDER_CONTACT_RECORDED;
  rig.rider(1)->links.race_session = nullptr;
  EXPECT_EQ(rider_contact_deliver_one(&record, rig.rider(1), &rig.context), ZARN_ENODATA);
  rig.rider(1)->links.race_session = rig.session;
  course.in.queued = 0;
}


// A contact with an object that has an actor goes to the actor by its kind: a sway strip
// counts it (its latched error comes back as the record's), an impulse prop hands it to
// its own script instance's contact handler and holds the next one back for half a second
// of steps, a prop takes it without passing it on, and a kind past 10 is refused.
TEST(ProductRiderWorld, ARiderContactWithAnActorGoesToTheActorByItsKind) {
  ASSERT_EQ(product_assembly_install(), 0);
  WatchRig rig(3, 1, 0);
  ObjectWorld objects;
  rig.gameplay->course = objects.world.get();
  ScriptCourse course;
  ASSERT_EQ(course.build(1, 2, {}), 0);
  ASSERT_EQ(script_value_table_slot_reset(&course.values, 1), 0);
  course.d.natives.hook = seen_hook;
  ContactGameplay gameplay;
  gameplay.ops.step_rate_get = [](void*, void*, uint32_t* rate) {
    *rate = 60;
    return 0;
  };
  gameplay.ops.gameplay_get = [](void* c, void*, void** g) {
    *g = static_cast<ContactGameplay*>(c)->gameplay;
    return 0;
  };
  gameplay.gameplay = rig.gameplay.get();
  gameplay.ops.actor_contact_forward = gameplay.before->actor_contact_forward;  // the product's
  rig.gameplay->script_host = reinterpret_cast<ScriptHost*>(&course.in);  // the course script, never reached
  ImpulseSwayRig actors;
  ASSERT_TRUE(actors.ok);
  actors.context.script_instance = &course.in;
  auto deliver = [&](WorldObject* o, uint32_t rider, RiderContact* record) {
    *record = RiderContact{};
    record->hit.object = o;
    record->phase = RIDER_CONTACT_RECORDED;
    return rider_contact_deliver_one(record, rig.rider(rider), &rig.context);
  };
  RiderContact record;

  WorldObject* strip_object = actors.strip_object();
  Actor* strip = nullptr;
  const SwayStripSetup setup = {7, 1, 1.0f, 0};
  ASSERT_EQ(sway_strip_create(&strip, &actors.context, strip_object, actors.handle_of(strip_object), &setup), ZARN_OK);
  SwayStrip* s = sway_strip_of(strip);
  ASSERT_EQ(deliver(strip_object, 2, &record), ZARN_OK);
  EXPECT_EQ(record.phase, (uint32_t)RIDER_CONTACT_FINISHED);
  EXPECT_EQ(s->contacts, 1u);
  EXPECT_EQ(s->last_contact, &record);
  s->error = ZARN_EIO;
  EXPECT_EQ(deliver(strip_object, 2, &record), ZARN_EIO);
  EXPECT_EQ(record.error, ZARN_EIO);
  s->error = 0;

  WorldObject* prop_object = actors.object();
  Actor* prop = nullptr;
  const ImpulsePropParams q = impulse_params(0, 0, 0, 0, 0, 0);
  ASSERT_EQ(impulse_prop_create(&prop, &actors.context, prop_object, &q), ZARN_OK);
  ImpulseProp* p = impulse_prop_of(prop);
  course.d.object_handlers[prop_object] = {SCRIPT_FUNCTION_NONE, SCRIPT_FUNCTION_NONE, script_fh(1, 1)};
  g_seen = Seen{};
  ASSERT_EQ(deliver(prop_object, 2, &record), ZARN_OK);
  EXPECT_EQ(g_seen.runs, 1);
  EXPECT_EQ(g_seen.player, 2u);
  EXPECT_EQ(g_seen.contact, &record);
  EXPECT_EQ(p->contact_cooldown, 30) << "half the step rate, back in the prop";
  EXPECT_EQ(s->contacts, 1u) << "nothing reached the strip";
  ASSERT_EQ(deliver(prop_object, 2, &record), ZARN_OK);
  EXPECT_EQ(g_seen.runs, 1) << "held back by the cooldown";
  p->contact_cooldown = 0;
  p->owner.retiring = 1;
  EXPECT_EQ(deliver(prop_object, 2, &record), ZARN_EBUSY);
  p->owner.retiring = 0;
  EXPECT_EQ(g_seen.runs, 1);

  // A basic actor hands it on only in the classes that have a contact script (13 and 17).
  WorldObject* basic_object = actors.object();
  Actor* basic = nullptr;
  const BasicTakeoverParams take = {WORLD_HANDLE_SELF, -1.0f, 1, 2};
  ASSERT_EQ(basic_actor_take_over(&basic, &actors.context, basic_object, &take), ZARN_OK);
  BasicActor* b = reinterpret_cast<BasicActor*>(basic);
  course.d.object_handlers[basic_object] = {SCRIPT_FUNCTION_NONE, SCRIPT_FUNCTION_NONE, script_fh(1, 1)};
  ASSERT_EQ(basic->klass, 0u);
  ASSERT_EQ(deliver(basic_object, 2, &record), ZARN_OK);
  EXPECT_EQ(g_seen.runs, 1) << "class 0 has none";
  EXPECT_EQ(b->contact_cooldown, 0);
  basic->klass = 13;
  ASSERT_EQ(deliver(basic_object, 2, &record), ZARN_OK);
  EXPECT_EQ(g_seen.runs, 2);
  EXPECT_EQ(b->contact_cooldown, 30);
  b->contact_cooldown = 0;
  b->update_error = ZARN_EIO;
  EXPECT_EQ(deliver(basic_object, 2, &record), ZARN_EIO) << "its latched error";
  b->update_error = 0;
  basic->klass = 0;

  // Bare actors of the kinds that need no record of their own.
  WorldObject bare = {};
  objects.put(1, 3, &bare);
  Actor a = {};
  a.bound = 1;
  bare.actor = &a;
  struct Case {
    uint32_t kind;
    int rc;
  } cases[] = {{2, ZARN_OK}, {3, ZARN_OK}, {11, ZARN_ENOTSUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    a.kind = c.kind;
    EXPECT_EQ(deliver(&bare, 2, &record), c.rc);
  }
  EXPECT_EQ(g_seen.runs, 2);
  bare.actor = nullptr;
  actors.context.script_instance = &actors.instance;
  p->script_instance = p->owner.script_instance = &actors.instance;
}
