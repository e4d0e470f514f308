/*
 * Drives basic actors through their life on a script rig: taking an object over from another
 * actor, stepping until time or path runs out, and retiring. A takeover checks whether the source
 * may be replaced, retires it, adopts a moved pose and sets the object's state bits. Updates then
 * count the life down, and at the end a script handler is asked before the end mode decides what
 * stays on the object. Errors are latched on the actor and returned by later calls. The object's
 * actor pointer, the live counts and the borrows show whether something was left behind.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "game/actors/attachments.h"
#include "game/actors/world_step.h"
#include "host/common/status.h"
#include "tests/support/script_actor_rig.h"

namespace {

// Visibility defaults to 2, which changes the state's low bits just when bits 0 and 1 are both
// set.
BasicTakeoverParams takeover(float seconds, int32_t end_mode, int32_t visibility = 2) {
  return BasicTakeoverParams{WORLD_HANDLE_SELF, seconds, end_mode, visibility};
}

// The cast needs Actor to sit at the start of BasicActor, and fits actors made by the basic_actor
// calls, not the rig's TestActor sources.
BasicActor* basic(Actor* a) { return reinterpret_cast<BasicActor*>(a); }

// A controller placed by hand on a basic actor, so a test can set its state directly.
ActorAttachments* give_controller(ScriptActorRig& rig, Actor* a, WorldObject* o) {
  // Zeroed, so the other parts start empty. The set is hung on the actor before the controller is
  // created, so it belongs to the actor even if that creation fails.
  ActorAttachments* att = static_cast<ActorAttachments*>(calloc(1, sizeof(ActorAttachments)));
  basic(a)->owner.attachments = att;
  if (controller_create_fixed(&att->controller, a, o->lit.transform) != 0) return nullptr;
  att->controller->octree = &rig.world.octree;
  return att;
}

// A source actor whose path controller holds the object somewhere else.
TestActor* moved_source(ScriptActorRig& rig, WorldObject* o, float x) {
  TestActor* t = rig.source(o, 4, 3);
  // The controller's x differs from the one in the object's transform, which lets a test tell
  // whose pose was adopted.
  t->has_controller = true;
  t->controller.type = CONTROLLER_FOLLOW;
  memcpy(t->controller.transform, o->lit.transform, 64);
  t->controller.transform[12] = x;
  return t;
}

// For a source of class 0, 6, 9 or 22 the takeover quietly does nothing: it returns 0, yet the
// source, its retire count and the object's state stay as they were. A result of 0 is therefore no
// proof that an actor was replaced.
TEST(BasicActorTakeover, KeepsActorsOfTheClassesItMustNotReplace) {
  for (uint32_t klass : {0u, 6u, 9u, 22u}) {
    ScriptActorRig rig;
    WorldObject* o = rig.object();
    TestActor* t = rig.source(o, 4, klass);
    uint32_t state = o->lit.state;
    BasicTakeoverParams p = takeover(1.0f, 0);
    EXPECT_EQ(basic_actor_take_over_by_handle(&rig.context, o, &p), 0) << klass;
    EXPECT_EQ(o->actor, &t->actor) << klass;
    EXPECT_EQ(o->lit.state, state) << klass;
    EXPECT_EQ(t->retires, 0u) << klass;
  }
}

// The handle in the params picks the target, not the object argument. An unknown handle does
// nothing although an object is passed, and a good one works with a null object.
TEST(BasicActorTakeover, AnUnresolvedHandleDoesNothing) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  BasicTakeoverParams p = takeover(1.0f, 0);
  p.handle = 77u << 8;
  EXPECT_EQ(basic_actor_take_over_by_handle(&rig.context, o, &p), 0);
  EXPECT_EQ(o->actor, nullptr);
  p.handle = rig.handle_of(o);
  EXPECT_EQ(basic_actor_take_over_by_handle(&rig.context, nullptr, &p), 0);
  ASSERT_NE(o->actor, nullptr);
  EXPECT_EQ(o->actor->kind, 6u);
}

// The source is retired once, and the pose its controller held (x = 500) lives on in a fixed
// controller on the new actor, which is what the transform getter then returns.
TEST(BasicActorTakeover, RetiresTheSourceAndAdoptsItsPose) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  TestActor* t = moved_source(rig, o, 500.0f);
  Actor* a = nullptr;
  BasicTakeoverParams p = takeover(0.5f, 1);
  ASSERT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), 0);
  EXPECT_EQ(t->retires, 1u);
  EXPECT_TRUE(t->released);
  EXPECT_EQ(o->actor, a);
  EXPECT_EQ(a->klass, 0u);
  EXPECT_EQ(a->bucket, 1u);
  EXPECT_EQ(basic(a)->life, 30);  // 60 steps per second x 0.5 s
  EXPECT_EQ(basic(a)->adopted, 1u);
  // Of bits 5 and 6 the takeover leaves just bit 6 set.
  EXPECT_EQ(o->lit.state & 0x60u, 0x40u);
  const float* pose = nullptr;
  ASSERT_EQ(basic_actor_transform_get(a, &pose), 0);
  EXPECT_EQ(pose[12], 500.0f);
  ASSERT_NE(actor_attachments_get(a), nullptr);
  EXPECT_EQ(actor_attachments_get(a)->controller->type, (uint32_t)CONTROLLER_FIXED);
}

// Without a moved pose to keep, no attachments set is made, and the getter hands out the object's
// own transform; the check compares pointers, not values.
TEST(BasicActorTakeover, ASourceWithoutAMovedPoseKeepsNoController) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  rig.source(o, 8, 3);
  Actor* a = nullptr;
  BasicTakeoverParams p = takeover(1.0f, 0);
  ASSERT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), 0);
  EXPECT_EQ(actor_attachments_get(a), nullptr);
  const float* pose = nullptr;
  ASSERT_EQ(basic_actor_transform_get(a, &pose), 0);
  EXPECT_EQ(pose, o->lit.transform);
}

// What a class-0 actor leaves when its time runs out, by end mode.
TEST(BasicActorExpiry, EndModesOnATimeExpiry) {
  // The end mode either puts a kind-7 actor in the old one's place or frees the object: mode 0
  // leaves class 6 in bucket 8, mode 3 leaves class 19 in bucket 1, and mode 1 leaves nothing.
  struct Case {
    int32_t end_mode;
    int expect_kind;  // -1: no actor
    uint32_t expect_class;
    uint32_t bucket;
  } cases[] = {{0, 7, 6, 8}, {3, 7, 19, 1}, {1, -1, 0, 0}};
  for (const Case& c : cases) {
    ScriptActorRig rig;
    WorldObject* o = rig.object();
    Actor* a = nullptr;
    BasicTakeoverParams p = takeover(0.05f, c.end_mode);  // 3 steps
    ASSERT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), 0);
    // Two updates use up part of the three-step life and must leave the actor in place; the third
    // expires it and calls the handler once.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(basic_actor_update(a), 0);
    EXPECT_EQ(o->actor, a);
    ASSERT_EQ(basic_actor_update(a), 0);
    EXPECT_EQ(rig.script.handler4_calls, 1u);
    if (c.expect_kind < 0) {
      EXPECT_EQ(o->actor, nullptr) << c.end_mode;
    } else {
      ASSERT_NE(o->actor, nullptr) << c.end_mode;
      EXPECT_EQ(o->actor->kind, (uint32_t)c.expect_kind);
      EXPECT_EQ(o->actor->klass, c.expect_class);
      EXPECT_EQ(o->actor->bucket, c.bucket);
    }
    // Counting both buckets shows that the expired actor itself is gone, and not merely replaced
    // on the object.
    EXPECT_EQ(rig.live(1) + rig.live(8), c.expect_kind < 0 ? 0u : 1u);
  }
}

// A handler that reports it ran decides the outcome: the end mode is not applied and the actor
// stays with life 0, a value that does not expire by time.
TEST(BasicActorExpiry, AHandlerThatRanKeepsTheActor) {
  ScriptActorRig rig;
  rig.script.handler4_ran = 1;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  BasicTakeoverParams p = takeover(0.0167f, 0);  // 1 step
  ASSERT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), 0);
  ASSERT_EQ(basic_actor_update(a), 0);
  EXPECT_EQ(o->actor, a);
  EXPECT_EQ(basic(a)->life, 0);
}

TEST(BasicActorExpiry, ZeroSecondsNeverExpireByTimeButAFinishedPathEndsIt) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  BasicTakeoverParams p = takeover(0.0f, 3);
  ASSERT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), 0);
  // Life 0 means no time limit, so 200 updates neither end the actor nor call the handler. The
  // finished path below still does end it.
  EXPECT_EQ(basic(a)->life, 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(basic_actor_update(a), 0);
  EXPECT_EQ(o->actor, a);
  EXPECT_EQ(rig.script.handler4_calls, 0u);
  // A mover that reached its end expires the actor: end mode 3 leaves a class-19 marker.
  ActorAttachments* att = give_controller(rig, a, o);
  ASSERT_NE(att, nullptr);
  att->controller->type = CONTROLLER_SPLINE;
  att->controller->end_reached = 1;
  rig.registry.stepping_rate = 90;  // the mover is polled, not stepped, inside a stepping period
  ASSERT_EQ(basic_actor_update(a), 0);
  rig.registry.stepping_rate = 0;
  ASSERT_NE(o->actor, nullptr);
  EXPECT_EQ(o->actor->klass, 19u);
}

// A negative life goes further than 0: the end of the path still calls the handler, but the actor
// stays even though the handler did not report that it ran.
TEST(BasicActorExpiry, ANegativeLifetimeOutlivesItsPath) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  BasicTakeoverParams p = takeover(-1.0f, 0);
  ASSERT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), 0);
  EXPECT_LT(basic(a)->life, 0);
  ActorAttachments* att = give_controller(rig, a, o);
  ASSERT_NE(att, nullptr);
  att->controller->type = CONTROLLER_SPLINE;
  att->controller->end_reached = 1;
  rig.registry.stepping_rate = 90;
  ASSERT_EQ(basic_actor_update(a), 0);
  rig.registry.stepping_rate = 0;
  EXPECT_EQ(rig.script.handler4_calls, 1u);
  EXPECT_EQ(o->actor, a);
}

// End mode 3 leaves a class-19 marker after a time expiry or a finished spline, but a train that
// has stopped moving leaves the object free. It goes through handler 3, with nearly the whole 10 s
// of life unused.
TEST(BasicActorExpiry, AFinishedTrainLeavesNothingForEndMode3) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  BasicTakeoverParams p = takeover(10.0f, 3);
  ASSERT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), 0);
  ActorAttachments* att = give_controller(rig, a, o);
  ASSERT_NE(att, nullptr);
  att->controller->type = CONTROLLER_SPLINE_TRAIN;
  att->controller->moving = 0;
  ASSERT_EQ(basic_actor_update(a), 0);
  EXPECT_EQ(rig.script.handler3_calls, 1u);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(rig.live(1) + rig.live(8), 0u);
}

// With life -1 time cannot end an emitter-class actor; its empty list does. No emitter was
// attached here, so the first update retires it and returns its borrows on the object and the
// script.
TEST(BasicActorEmitter, RetiresInTheUpdateItsListIsEmpty) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(basic_actor_create(&a, &rig.context, o, 0, 0, BASIC_CLASS_EMITTER), 0);
  EXPECT_EQ(basic(a)->life, -1);
  uint64_t borrows = o->borrows;
  ASSERT_EQ(basic_actor_update(a), 0);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(rig.live(1), 0u);
  EXPECT_EQ(o->borrows, borrows - 1);
  EXPECT_EQ(rig.script.borrows, 0);
}

// Mode 0 clears the low four bits. Mode 1 sets bits 0 and 2 and clears bit 1, so 0xA becomes 0xD.
// Mode 2 does the same, but just when bits 0 and 1 are both set: 3 becomes 5, while 1 and 2 stay.
// Mode 7 acts like 2 here, and higher bits are kept.
TEST(BasicActorVisibility, ModesAsOneTable) {
  struct Case {
    int32_t mode;
    uint32_t in, out;
  } cases[] = {
      {0, 0xFFu, 0xF0u}, {0, 0x10Fu, 0x100u},
      {1, 0x0u, 0x5u},   {1, 0x2Au, 0x2Du},   {1, 0x7u, 0x5u},
      {2, 0x3u, 0x5u},   {2, 0x1u, 0x1u},     {2, 0x2u, 0x2u}, {7, 0xBu, 0xDu},
  };
  for (const Case& c : cases) EXPECT_EQ(basic_visibility_apply(c.in, c.mode), c.out) << c.mode << " " << c.in;
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  world_object_state_set(o, (o->lit.state & ~0xFu) | 0x3u);
  Actor* a = nullptr;
  BasicTakeoverParams p = takeover(1.0f, 0, 1);
  ASSERT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), 0);
  EXPECT_EQ(o->lit.state & 0xFu, 0x5u);
}

// With neither option the low bits follow the same rule as visibility mode 2: 3 becomes 5 and 1
// stays. Force moves bit 1 to bit 2 even without bit 0 (2 to 4), and box trades bit 6 for bit 5
// (0x41 to 0x21).
TEST(BasicActorCreate, PlainStateWordsAndFlags) {
  struct Case {
    int box, force;
    uint32_t in, out;
  } cases[] = {{0, 0, 0x3u, 0x5u}, {0, 0, 0x1u, 0x1u}, {0, 1, 0x2u, 0x4u}, {1, 0, 0x41u, 0x21u}};
  for (const Case& c : cases) {
    ScriptActorRig rig;
    WorldObject* o = rig.object();
    // Bits 0x6F are cleared first, so the compared part of the state comes from the case alone.
    world_object_state_set(o, (o->lit.state & ~0x6Fu) | c.in);
    Actor* a = nullptr;
    ASSERT_EQ(basic_actor_create_plain(&a, &rig.context, o, c.box, c.force), 0);
    EXPECT_EQ(o->lit.state & 0x6Fu, c.out) << c.in;
    EXPECT_EQ(a->klass, 17u);
    EXPECT_EQ(a->flags & 1u, 1u);
    EXPECT_NE(o->lit.state & WORLD_OBJECT_SET_MEMBER, 0u);
  }
}

TEST(BasicActorCreate, BadInput) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  // Just a non-null value to fill the slot; a create that finds the slot filled refuses it.
  Actor* full = reinterpret_cast<Actor*>(&rig);
  EXPECT_EQ(basic_actor_create_plain(&full, &rig.context, o, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(basic_actor_create(&a, &rig.context, o, 0, 0, 5), ZARN_EINVAL);
  // A copy of the context loses one field at a time, so the rig's own stays whole for its cleanup.
  ActorScriptContext missing = rig.context;
  missing.script_instance = nullptr;
  EXPECT_EQ(basic_actor_create_plain(&a, &missing, o, 0, 0), ZARN_EINVAL);
  missing = rig.context;
  missing.registry = nullptr;
  EXPECT_EQ(basic_actor_create_plain(&a, &missing, o, 0, 0), ZARN_EINVAL);
  // The script borrow fails here, and after that neither the out slot nor the object may hold an
  // actor.
  rig.script.borrow_error = ZARN_EBUSY;
  EXPECT_EQ(basic_actor_create_plain(&a, &rig.context, o, 0, 0), ZARN_EBUSY);
  rig.script.borrow_error = 0;
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(o->actor, nullptr);
  // An object that already has an actor takes no plain one.
  rig.source(o, 4, 3);
  EXPECT_EQ(basic_actor_create_plain(&a, &rig.context, o, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(rig.script.borrows, 0);
}

// Goes through the reasons to refuse a source: a kind that cannot be taken over, a basic actor
// that is retiring or carries an error, and an actor bound to another object. The altered fields
// are put back because the actors outlive these checks.
TEST(BasicActorTakeover, RefusedSources) {
  ScriptActorRig rig;
  BasicTakeoverParams p = takeover(1.0f, 0);
  {
    WorldObject* o = rig.object();
    TestActor* t = rig.source(o, 4, 3);
    t->actor.kind = 11;
    Actor* a = nullptr;
    EXPECT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), ZARN_ENOTSUP);
    t->actor.kind = 4;
  }
  {
    WorldObject* o = rig.object();
    Actor* b = nullptr;
    ASSERT_EQ(basic_actor_create_plain(&b, &rig.context, o, 0, 0), 0);
    basic(b)->owner.retiring = 1;
    Actor* a = nullptr;
    EXPECT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), ZARN_EBUSY);
    EXPECT_EQ(basic_actor_take_over_by_handle(&rig.context, o, &p), ZARN_EBUSY);
    basic(b)->owner.retiring = 0;
    // The source's own error is passed on unchanged, where a source that is merely retiring gives
    // ZARN_EBUSY.
    basic(b)->owner.error = ZARN_EIO;
    EXPECT_EQ(basic_actor_take_over_by_handle(&rig.context, o, &p), ZARN_EIO);
    basic(b)->owner.error = 0;
  }
  {
    // A source bound to another object.
    WorldObject* o = rig.object();
    WorldObject* other = rig.object();
    TestActor* t = rig.source(other, 4, 3);
    o->actor = &t->actor;
    Actor* a = nullptr;
    EXPECT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), ZARN_ENOTSUP);
    // The pointer was set by hand and is cleared by hand, since the actor belongs to the other
    // object.
    o->actor = nullptr;
  }
}

// When the source cannot finish retiring, the takeover returns ZARN_EBUSY but still fills the
// slot. The caller then holds an actor whose update and pose calls return the same error, and has
// to retire it.
TEST(BasicActorTakeover, ASourceStillRetiringLatchesUntilRetired) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  TestActor* t = rig.source(o, 4, 3);
  t->retire_pending = 1;
  Actor* a = nullptr;
  BasicTakeoverParams p = takeover(1.0f, 0);
  EXPECT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), ZARN_EBUSY);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(basic_actor_update(a), ZARN_EBUSY);
  const float* pose = nullptr;
  EXPECT_EQ(basic_actor_transform_get(a, &pose), ZARN_EBUSY);
  // Retirement finishes the source first, then the actor itself, once.
  EXPECT_EQ(actor_kind6_retire(&a), 0);
  EXPECT_EQ(a, nullptr);
  // One retire call came from the takeover and was left pending; the second came from the new
  // actor's retirement, which finishes the source before itself.
  EXPECT_EQ(t->retires, 2u);
  EXPECT_TRUE(t->released);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(rig.live(1), 0u);
}

// While a world step runs, retirement is refused and the slot keeps its actor, so the caller can
// try again after the step. Success empties the slot and returns the script borrow.
TEST(BasicActorRetire, BusyWhileTheWorldStepRunsThenOnce) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(basic_actor_create_plain(&a, &rig.context, o, 0, 0), 0);
  // A copy for the retire call to empty, so that the slot can still be compared with the first
  // pointer after the refusal.
  Actor* slot = a;
  rig.registry.step_running = 1;
  EXPECT_EQ(actor_kind6_retire(&slot), ZARN_EBUSY);
  EXPECT_EQ(slot, a);
  rig.registry.step_running = 0;
  EXPECT_EQ(actor_kind6_retire(&slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(rig.script.borrows, 0);
}

// An update error set by hand is returned by later updates and by the pose getter, while the actor
// stays on its object. Once it is cleared by hand, the next update runs and takes the contact
// cooldown from 2 to 1.
TEST(BasicActorUpdate, LatchedErrorsStopItForGood) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(basic_actor_create_plain(&a, &rig.context, o, 0, 0), 0);
  basic(a)->update_error = ZARN_ERANGE;
  EXPECT_EQ(basic_actor_update(a), ZARN_ERANGE);
  EXPECT_EQ(basic_actor_update(a), ZARN_ERANGE);
  const float* pose = nullptr;
  EXPECT_EQ(basic_actor_transform_get(a, &pose), ZARN_ERANGE);
  EXPECT_EQ(o->actor, a);
  basic(a)->contact_cooldown = 0;
  basic(a)->update_error = 0;
  basic(a)->contact_cooldown = 2;
  EXPECT_EQ(basic_actor_update(a), 0);
  EXPECT_EQ(basic(a)->contact_cooldown, 1);
}

}  // namespace
