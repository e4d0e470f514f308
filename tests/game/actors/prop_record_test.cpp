/*
 * Runs whole prop actors against a ScriptActorRig: creating and retiring them, stepping them,
 * posing, contacts, commands, and saving and restoring. Creation binds an actor to a world object
 * and borrows from the script and the object; retiring gives those back and clears the caller's
 * slot, so the tests compare borrow counts before and after. Doubles for the script handler and
 * the attachment block install themselves in shared tables for the length of a test and put the
 * former entry back. A restored prop is made in two ordered steps, first its identity, then its
 * state.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "game/actors/attachment_records.h"
#include "game/actors/attachments.h"
#include "game/actors/prop_actor.h"
#include "game/actors/world_step.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/script_actor_rig.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// A static part with its own matrix and no parent. With no curve to give a first key time, the
// hinge starts at 0.
const PropModelPart kPart = {nullptr, kIdentity, -1};
const PropModel kModel = {&kPart, 1, 1};

// Replaces the installed script ops while it lives and puts the former ones back when it goes. It
// counts the calls and returns whatever error holds at that moment, so a test can change the
// outcome between two updates.
struct Handler5 {
  PropScriptOps ops;
  const PropScriptOps* before;
  int error = 0;
  uint32_t calls = 0;
  // The installed ops carry a pointer to this object, so it must not be copied or moved while
  // installed. Member order matters as well: ops is filled in before its address is handed over.
  Handler5() : ops{this, run}, before(prop_script_ops_install(&ops)) {}
  ~Handler5() { prop_script_ops_install(before); }
  static int run(void* c, void*, WorldObject*) {
    Handler5* h = static_cast<Handler5*>(c);
    ++h->calls;
    return h->error;
  }
};

PropActor* prop(Actor* a) { return prop_actor_of(a); }

// Follows one prop from creation to retirement and checks both ends of each link: actor to object,
// object to actor, and the borrow counts.
TEST(PropActorCreate, RegistersBindsAndBorrows) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  // Sets the low three state bits to a known 1, so the 5 expected below can only come from the
  // creation.
  world_object_state_set(o, (o->lit.state & ~7u) | 1u);
  const uint64_t borrows = o->borrows;
  Actor* a = nullptr;
  ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), 0);
  ASSERT_NE(prop(a), nullptr);
  EXPECT_EQ(a->kind, 2u);
  EXPECT_EQ(a->klass, 4u);
  EXPECT_EQ(a->bucket, 1u);
  EXPECT_EQ(a->flags & 1u, 1u);
  EXPECT_EQ(o->actor, a);
  EXPECT_EQ(o->lit.state & 7u, 5u);  // bit 0 of the state forces bits 1..2 to 4
  EXPECT_NE(o->lit.state & WORLD_OBJECT_SET_MEMBER, 0u);
  EXPECT_EQ(rig.script.borrows, 1);
  EXPECT_EQ(prop(a)->hinge.valid, 1u);
  EXPECT_EQ(prop(a)->pose.count, 1);
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(o->actor, nullptr);
  // Joining the object set takes a borrow of its own, which outlasts the actor. One above the
  // starting count is therefore the balanced result, not a leftover of the prop.
  EXPECT_EQ(o->borrows, borrows + 1);  // only the object set's
  EXPECT_EQ(rig.script.borrows, 0);
}

// The early cases fail on their arguments alone; the broken model further down fails late, after
// the actor was bound, and so tests the undoing.
TEST(PropActorCreate, RefusalsLeaveNothingBehind) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  const uint64_t borrows = o->borrows;
  Actor* a = nullptr;
  // Any non-null pointer will do: an output slot that is already filled is refused.
  Actor* full = reinterpret_cast<Actor*>(&rig);
  EXPECT_EQ(prop_actor_create(&full, &rig.context, o, &kModel, 2, 4, 0), ZARN_EINVAL);
  // The first number is the kind and the second the class, so this refuses kind 4.
  EXPECT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 4, 4, 0), ZARN_EINVAL);
  PropModel negative = {&kPart, -1, 1};
  EXPECT_EQ(prop_actor_create(&a, &rig.context, o, &negative, 2, 4, 0), ZARN_EINVAL);
  PropModel over = {&kPart, 2, 1};
  EXPECT_EQ(prop_actor_create(&a, &rig.context, o, &over, 2, 4, 0), ZARN_EINVAL);
  PropModel partless = {nullptr, 1, 1};
  EXPECT_EQ(prop_actor_create(&a, &rig.context, o, &partless, 2, 4, 0), ZARN_EINVAL);
  ActorScriptContext missing = rig.context;
  missing.script_instance = nullptr;
  EXPECT_EQ(prop_actor_create(&a, &missing, o, &kModel, 2, 4, 0), ZARN_EINVAL);
  missing = rig.context;
  missing.set = nullptr;
  EXPECT_EQ(prop_actor_create(&a, &missing, o, &kModel, 2, 4, 0), ZARN_EINVAL);
  // An error from the script's borrow comes back unchanged, here ZARN_EBUSY and not the
  // ZARN_EINVAL of the argument checks.
  rig.script.borrow_error = ZARN_EBUSY;
  EXPECT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), ZARN_EBUSY);
  rig.script.borrow_error = 0;
  // A static part without its matrix fails the pose; the registration is undone.
  PropModelPart bare = {nullptr, nullptr, -1};
  PropModel broken = {&bare, 1, 1};
  EXPECT_NE(prop_actor_create(&a, &rig.context, o, &broken, 2, 4, 0), 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(o->actor, nullptr);
  // The object stays in the set even though creation failed, which accounts for the one extra
  // borrow.
  EXPECT_EQ(o->borrows, borrows + 1);  // only the object set's
  EXPECT_EQ(rig.script.borrows, 0);
  EXPECT_EQ(rig.live(1), 0u);
  // Gives the object an actor of another sort. Creating a prop on an object already bound is
  // refused and does not replace that actor.
  rig.source(o, 4, 3);
  EXPECT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), ZARN_EINVAL);
}

TEST(PropActorRetire, BusyWhileTheStepRunsAndAFailedRestoreIsReported) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), 0);
  Actor* slot = a;
  rig.registry.step_running = 1;
  EXPECT_EQ(prop_actor_retire(&slot), ZARN_EBUSY);
  // A refused retire leaves the slot alone, so the caller can try again with the same pointer.
  EXPECT_EQ(slot, a);
  rig.registry.step_running = 0;
  // A controller outside the octree cannot put the object back: stage "restore".
  ActorAttachments* att = static_cast<ActorAttachments*>(calloc(1, sizeof(ActorAttachments)));
  prop(a)->owner.attachments = att;
  ASSERT_EQ(controller_create_fixed(&att->controller, a, o->lit.transform), 0);
  // Earlier tests in the process may have used up the report lines; without the reset the expected
  // text might not be printed.
  prop_retire_report_budget_reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(prop_actor_retire(&slot), ZARN_EINVAL);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("BASIC_RETIRE_FAILURE stage=restore error=22 class=4"), std::string::npos) << out;
  // After the failed restore the actor is still bound and still in the slot. That is what lets the
  // same call succeed once the controller has its octree.
  EXPECT_EQ(slot, a);
  EXPECT_EQ(o->actor, a);
  att->controller->octree = &rig.world.octree;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(rig.script.borrows, 0);
  // The successful call cleared the slot, so a second retire sees null and is refused.
  EXPECT_EQ(prop_actor_retire(&slot), ZARN_EINVAL);
}

// One update runs the handler, then the spring, and marks the actor stepped. The call count tells
// whether a refusal came before the handler or from it.
TEST(PropActorUpdate, HandlerFiveStepsTheHingeAndItsErrorSticks) {
  ScriptActorRig rig;
  Handler5 h5;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), 0);
  PropHinge& h = prop(a)->hinge;
  h.stiffness = 0.5f;
  h.rest = 1.0f;
  h.minimum = -10.0f;
  h.maximum = 10.0f;
  h.max_speed = 100.0f;
  // Over one step of 1/60 this moves the value by about 6 / 60 = 0.1, well inside the limits and
  // the cap set above.
  h.velocity = 6.0f;
  h.hold = 2;
  // Creation leaves the stepped mark set, so it is cleared to show that the update sets it.
  a->flags = 0;
  ASSERT_EQ(prop_actor_update(a, 0), 0);
  EXPECT_EQ(h5.calls, 1u);
  EXPECT_GT(h.value, 0.0f);  // moved by its velocity over one step
  EXPECT_EQ(h.hold, 1);
  EXPECT_EQ(a->flags & ACTOR_STEPPED, (uint32_t)ACTOR_STEPPED);
  // The stepping variant runs the handler without the spring.
  float value = h.value;
  ASSERT_EQ(prop_actor_update(a, 1), 0);
  EXPECT_EQ(h.value, value);
  EXPECT_EQ(h5.calls, 2u);
  a->velocity_rate = 90;
  // Velocity held at rate 90 blocks the ordinary update before the handler runs; the final count
  // of 3 leaves no room for a call here.
  EXPECT_EQ(prop_actor_update(a, 0), ZARN_EBUSY);
  a->velocity_rate = 0;
  h5.error = ZARN_EIO;
  EXPECT_EQ(prop_actor_update(a, 0), ZARN_EIO);
  h5.error = 0;
  // The handler would succeed now, yet the earlier error is returned and the count stays at 3. The
  // actor keeps its first error and no longer calls the handler, though it can still be retired.
  EXPECT_EQ(prop_actor_update(a, 0), ZARN_EIO);
  EXPECT_EQ(h5.calls, 3u);
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
}

// A spline controller that no longer moves counts as a finished path. If handler 3 reports that it
// ran, the actor lives on; otherwise the update retires it.
TEST(PropActorUpdate, AFinishedPathEndsTheActorUnlessHandlerThreeRan) {
  for (int ran : {1, 0}) {
    ScriptActorRig rig;
    Handler5 h5;
    WorldObject* o = rig.object();
    Actor* a = nullptr;
    ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), 0);
    ActorAttachments* att = static_cast<ActorAttachments*>(calloc(1, sizeof(ActorAttachments)));
    prop(a)->owner.attachments = att;
    ASSERT_EQ(controller_create_fixed(&att->controller, a, o->lit.transform), 0);
    att->controller->octree = &rig.world.octree;
    att->controller->type = CONTROLLER_SPLINE;
    att->controller->moving = 0;
    rig.script.handler3_ran = ran;
    EXPECT_EQ(prop_actor_update(a, 0), 0);
    EXPECT_EQ(rig.script.handler3_calls, 1u);
    // The object is asked, not the actor: when handler 3 did not run, the update has already
    // retired the actor and the pointer in a must not be used.
    EXPECT_EQ(o->actor == nullptr, ran == 0) << ran;
    if (o->actor) {
      // Puts back the type the controller was created with before the prop is retired by hand.
      att->controller->type = CONTROLLER_FIXED;
      Actor* slot = a;
      EXPECT_EQ(prop_actor_retire(&slot), 0);
    }
    EXPECT_EQ(rig.script.borrows, 0);
  }
}

// Part -1 is a valid contact without a part of its own, while an index equal to the part count is
// out of range.
TEST(PropActorMotion, PartsBeyondTheCountAndTheHingeSpeed) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), 0);
  ControllerContact c = {};
  c.part = 1;
  EXPECT_EQ(prop_actor_motion_get(a, &c), ZARN_ERANGE);
  c.part = -1;
  EXPECT_EQ(prop_actor_motion_get(a, &c), 0);
  PropHinge& h = prop(a)->hinge;
  // Raised above the value, because a hinge sitting at its maximum reports an outward speed as 0.
  h.maximum = 10.0f;
  h.speed = 0.5f;
  h.moved = 1;
  c.part = 0;
  ASSERT_EQ(prop_actor_motion_get(a, &c), 0);
  EXPECT_EQ(c.scalar, prop_hinge_motion_speed(&h, 60));
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
}

}  // namespace

namespace {

// A one-part prop whose part turns about x with the hinge value.
const CurveSegment kTurn[] = {{0, 0, 90, 0, 0, 10}};
const CurveChannel kTurnChannel = {kTurn, 1};
// Bit 3 of the mask selects the turn about x, driven by the curve 90 x t over times 0 to 10.
const PartAnimation kTurning = {{0, 0, 0, 0, 0, 0}, 1u << 3, &kTurnChannel, 1};
const PropModelPart kTurningPart = {&kTurning, nullptr, -1};
const PropModel kTurningModel = {&kTurningPart, 1, 1};

// Reaches the prop through the table for kind 2, as code that knows just the actor's kind would.
TEST(PropActorKind, TheWorldStepTableRetiresAndPosesAfterAStep) {
  ScriptActorRig rig;
  Handler5 h5;
  // The table is shared by the process, so the former entry is kept and put back at the end of the
  // test.
  const ActorKindOps* before = actor_kind_ops_install(2, prop_actor_kind_ops());
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &kTurningModel, 2, 4, 0), 0);
  float m0[16], m1[16];
  // Taken before any step, so this is the pose at the start time 0 that the later matrix is
  // compared with.
  ASSERT_EQ(prop_actor_part_transform(a, 0, m0), 0);
  EXPECT_EQ(prop_actor_part_transform(a, 1, m1), ZARN_ERANGE);
  PropHinge& h = prop(a)->hinge;
  h.maximum = 10.0f;
  // A cap of 1 lets the whole move of 60 / 60 = 1 through; a smaller cap would shorten it.
  h.max_speed = 1.0f;
  h.velocity = 60.0f;  // one step moves it by one unit
  ASSERT_EQ(prop_actor_update(a, 0), 0);
  ASSERT_NE(h.last, 0.0f);
  ASSERT_EQ(actor_kind_ops(2)->part_transform(a, o, 0, m1), 0);
  EXPECT_NE(memcmp(m0, m1, 64), 0);  // the part turned with the hinge
  // The query did two things: it posed the part at the hinge's new value and took the stepped mark
  // off, so a further query need not pose again.
  EXPECT_EQ(a->flags & ACTOR_STEPPED, 0u);
  EXPECT_EQ(actor_kind_ops(2)->swing_value(a), h.value);
  // The general retire finds the prop's own routine through the installed table, so it has to run
  // before the former table returns.
  EXPECT_EQ(actor_retire(a), 0);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(rig.script.borrows, 0);
  actor_kind_ops_install(2, before);
}

}  // namespace

namespace {

// Returns a reference into the module's loop, so assigning to it changes the rate the prestep
// checks. The test saves the old value and puts it back.
int32_t& loop_rate(ScriptActorRig& rig) { return rig.world.module->links->loop->step_rate; }

// Removes one obstacle at a time: no 90 Hz step under way, velocity held at another rate, then a
// loop rate that does not fit. The spring runs once all three are gone.
TEST(PropActorPrestep, RateChecksThenTheSpringAtTheStepRate) {
  ScriptActorRig rig;
  Handler5 h5;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), 0);
  PropHinge& h = prop(a)->hinge;
  h.maximum = 10.0f;
  h.max_speed = 1.0f;
  PhysicsStepRate r90, r60;
  physics_rate_init(&r90, PHYSICS_RATE_90);
  physics_rate_init(&r60, PHYSICS_RATE_60);
  const int32_t rate = loop_rate(rig);
  ASSERT_EQ(rate, 60);
  EXPECT_EQ(prop_actor_prestep(a, &r90), ZARN_EBUSY);  // no rate-90 step running
  rig.registry.stepping_rate = 90;
  rig.registry.step_running = 1;
  a->velocity_rate = 60;
  EXPECT_EQ(prop_actor_prestep(a, &r90), ZARN_EBUSY);  // motion held at another rate
  a->velocity_rate = 0;
  // A loop rate of 50 is answered with ZARN_EINVAL, where the two passing conditions above gave
  // ZARN_EBUSY.
  loop_rate(rig) = 50;
  EXPECT_EQ(prop_actor_prestep(a, &r90), ZARN_EINVAL);
  loop_rate(rig) = rate;
  a->flags = 0;
  ASSERT_EQ(prop_actor_prestep(a, &r90), 0);
  EXPECT_EQ(h.rate, 90u);
  EXPECT_EQ(h.moved, 1u);
  EXPECT_EQ(a->flags & ACTOR_STEPPED, (uint32_t)ACTOR_STEPPED);
  rig.registry.stepping_rate = 0;
  rig.registry.step_running = 0;
  // A rate of 60 needs no stepping rate in the registry, unlike the 90 above.
  ASSERT_EQ(prop_actor_prestep(a, &r60), 0);
  EXPECT_EQ(h.rate, 60u);
  ASSERT_EQ(prop_actor_update(a, 0), 0);  // the live step clears it again
  EXPECT_EQ(h.rate, 0u);
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
}

// A pending controller stops the update before the handler is called, yet does not stop the prop
// from being retired.
TEST(PropActorRetire, APendingControllerHoldsTheUpdateAndIsReleasedFirst) {
  ScriptActorRig rig;
  Handler5 h5;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), 0);
  ASSERT_EQ(controller_create_fixed(&prop(a)->pending, a, o->lit.transform), 0);
  // As with an attached controller, the octree is supplied before the retire, which may have to
  // put the object back into it.
  prop(a)->pending->octree = &rig.world.octree;
  EXPECT_EQ(prop_actor_update(a, 0), ZARN_EBUSY);
  EXPECT_EQ(h5.calls, 0u);
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  EXPECT_EQ(slot, nullptr);
}

}  // namespace

namespace {

// Goes through the cases of the spawn: no handle, a free object, one already hinged, a marker, and
// another actor. All of them return 0, so the object's actor is what tells them apart.
TEST(HingedProp, SpawnConfiguresFromTheParametersAndLeavesSomeActorsAlone) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  HingedPropParams params;
  hinged_prop_params_default(&params);
  // The default handle of -1 ends the call quietly, even though an object is passed in.
  EXPECT_EQ(hinged_prop_spawn(&rig.context, o, &kTurningModel, &params), 0);  // handle -1
  EXPECT_EQ(o->actor, nullptr);
  params.object = (int32_t)rig.handle_of(o);
  // With no object given, the handle in the parameters is looked up instead.
  ASSERT_EQ(hinged_prop_spawn(&rig.context, nullptr, &kTurningModel, &params), 0);
  Actor* a = o->actor;
  ASSERT_NE(prop(a), nullptr);
  EXPECT_EQ(a->kind, 2u);
  EXPECT_EQ(a->klass, 4u);
  const PropHinge& h = prop(a)->hinge;
  // Both limits default to -1, which keeps the animation's own range of 0 to 10.
  EXPECT_EQ(h.minimum, 0.0f);
  EXPECT_EQ(h.maximum, 10.0f);  // the animation's end
  PropHinge expected;
  // Repeats the configuration by hand with the same range and a rate of 60, so the spawn is
  // compared with the rule and not with a copied number.
  ASSERT_EQ(hinged_prop_configure(&expected, &params, 0.0f, 10.0f, 60.0f), 0);
  EXPECT_EQ(h.max_speed, expected.max_speed);
  // Already hinged: left as it is.
  EXPECT_EQ(hinged_prop_spawn(&rig.context, nullptr, &kTurningModel, &params), 0);
  EXPECT_EQ(o->actor, a);
  Actor* slot = a;
  ASSERT_EQ(prop_actor_retire(&slot), 0);
  // A marker stays; another actor is retired and replaced.
  ASSERT_NE(rig.generic_source(o, 6), nullptr);
  EXPECT_EQ(hinged_prop_spawn(&rig.context, nullptr, &kTurningModel, &params), 0);
  // Kind 7 is the marker's actor: the spawn left it in place and made no prop.
  EXPECT_EQ(o->actor->kind, 7u);
  WorldObject* other = rig.object();
  rig.source(other, 4, 3);
  params.object = (int32_t)rig.handle_of(other);
  ASSERT_EQ(hinged_prop_spawn(&rig.context, nullptr, &kTurningModel, &params), 0);
  ASSERT_NE(other->actor, nullptr);
  EXPECT_EQ(other->actor->kind, 2u);
  slot = other->actor;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  rig.retire_everything();
}

}  // namespace

namespace {

// Pushes a hinge through the general contact call and through the prop's own calls; all of them
// add to the same pending impulse.
TEST(PropActorContact, TheKindTablePushesThePartsHinge) {
  ScriptActorRig rig;
  const ActorKindOps* before = actor_kind_ops_install(2, prop_actor_kind_ops());
  WorldObject* o = rig.object();
  // The part lies at (5, 6, 7) and the contact at (5, 7, 7), which makes the arm (0, 1, 0).
  const float placed[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  memcpy(o->lit.transform, placed, sizeof placed);
  Actor* a = nullptr;
  ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), 0);
  PropHinge& h = prop(a)->hinge;
  ControllerContact c = {};
  c.point[0] = 5;
  c.point[1] = 7;  // one above the part
  c.point[2] = 7;
  float push[4] = {0, 0, 200, 0};
  // Without hinge data the part takes nothing.
  ASSERT_EQ(actor_contact_resolve(a, &c, push), 0);
  EXPECT_EQ(h.impulse, 0.0f);
  PropPartHinge about_x = {{1, 0, 0, 0}, 0, 1};
  ASSERT_EQ(prop_actor_part_hinges_set(a, &about_x), 0);
  ASSERT_EQ(actor_contact_resolve(a, &c, push), 0);
  EXPECT_EQ(h.impulse, 200.0f);  // (0,1,0) x (0,0,200) along x
  // The direct call takes a scale: 200 + 1.5 x 200 = 500.
  ASSERT_EQ(prop_actor_hinge_impulse(a, &c, push, 1.5f), 0);
  EXPECT_EQ(h.impulse, 500.0f);
  // Changed after the hinge data was set, and the next contact already follows it: 500 - 200 =
  // 300. The prop keeps the pointer, so about_x has to live as long as the prop uses it.
  about_x.mirror = 1;
  ASSERT_EQ(prop_actor_contact(a, &c, push), 0);
  EXPECT_EQ(h.impulse, 300.0f);
  const float weak[4] = {0, 0, 100, 0};  // not above 100
  ASSERT_EQ(prop_actor_contact(a, &c, weak), 0);
  EXPECT_EQ(h.impulse, 300.0f);
  c.part = -1;
  // A contact without a part is accepted and pushes nothing, unlike an index past the last part.
  EXPECT_EQ(prop_actor_contact(a, &c, push), 0);
  c.part = 1;
  EXPECT_EQ(prop_actor_contact(a, &c, push), ZARN_ERANGE);
  EXPECT_EQ(prop_actor_contact(a, nullptr, push), ZARN_EINVAL);
  EXPECT_EQ(prop_actor_contact(a, &c, nullptr), ZARN_EINVAL);
  EXPECT_EQ(h.impulse, 300.0f);
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  actor_kind_ops_install(2, before);
}

}  // namespace

namespace {

// Builds a prop from the base half of a record, which names the object by handle and supplies id,
// flags, state and the loose words.
TEST(AnimatedPropRestore, CreatesUnderTheRecordedIdWithTheRecordedWords) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  world_object_state_set(o, 0x300u);
  HingedPropRecordBase base = {0x1234, 77, rig.handle_of(o), 0x50u, 9, 0x40000000u, 3, 0};
  uint8_t rec[HINGED_RECORD_BASE_SIZE];
  ASSERT_EQ(hinged_record_base_encode(&base, rec), 0);
  // The encoder writes class 4, so the first byte is replaced to get a class this restore accepts.
  rec[0] = 2;  // class 2
  Actor* a = nullptr;
  // Refusals: a bad class, a stepping registry, no model, an unknown object.
  uint8_t bad[HINGED_RECORD_BASE_SIZE];
  memcpy(bad, rec, sizeof bad);
  bad[0] = 4;
  EXPECT_EQ(animated_prop_restore_create(&a, &rig.context, 1, bad, &kModel), ZARN_EINVAL);
  bad[0] = 0;
  EXPECT_EQ(animated_prop_restore_create(&a, &rig.context, 1, bad, &kModel), ZARN_EINVAL);
  rig.context.registry->stepping_rate = 90;
  EXPECT_EQ(animated_prop_restore_create(&a, &rig.context, 1, rec, &kModel), ZARN_EBUSY);
  rig.context.registry->stepping_rate = 0;
  EXPECT_EQ(animated_prop_restore_create(&a, &rig.context, 1, rec, nullptr), ZARN_ENODATA);
  memcpy(bad, rec, sizeof bad);
  // The object's handle is stored at byte 8. One that matches no object is missing data, so the
  // answer is ZARN_ENODATA, as for a missing model.
  store_le32(bad + 8, 0xFFFFFFF0u);
  EXPECT_EQ(animated_prop_restore_create(&a, &rig.context, 1, bad, &kModel), ZARN_ENODATA);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(o->actor, nullptr);

  ASSERT_EQ(animated_prop_restore_create(&a, &rig.context, 1, rec, &kModel), 0);
  ASSERT_NE(prop(a), nullptr);
  EXPECT_EQ(o->actor, a);
  EXPECT_EQ(a->kind, 3u);
  EXPECT_EQ(a->klass, 2u);
  EXPECT_EQ(a->id, 77u);
  EXPECT_EQ(a->flags, 0x1234u);
  EXPECT_EQ(prop(a)->word_a, 9u);
  // The recorded word 0x40000000 is the bit pattern of 2.0f; it is taken over as bits and not
  // converted from an integer.
  EXPECT_EQ(prop(a)->word_b, 2.0f);
  EXPECT_EQ(prop(a)->byte_c, 3u);
  EXPECT_EQ(prop(a)->owner.part_count, 1u);
  // The object held 0x300 and the record 0x50. The two bits come from the object and the rest from
  // the record, which gives 0x350.
  EXPECT_EQ(o->lit.state, 0x350u);  // bits 8 and 9 stay the object's
  Actor* again = nullptr;
  EXPECT_EQ(animated_prop_restore_create(&again, &rig.context, 1, rec, &kModel), ZARN_EBUSY);  // bound
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  rig.retire_everything();
}

}  // namespace

namespace {

// Stands in for the replay inventory's attachment block: a flag byte, then the UV
// scroll's record when there is one.
struct BlockDouble {
  AttachmentRecordOps ops;
  const AttachmentRecordOps* before;
  int read_error = 0;
  const void* table = nullptr;  // the course table the last write was handed
  uint8_t flags = 0;
  BlockDouble() : ops{this, write, begin, finish}, before(attachment_record_ops_install(&ops)) {}
  ~BlockDouble() { attachment_record_ops_install(before); }
  static int write(void* c, const ActorAttachments* set, const WorldObject*, const ActorSpawnContext* table,
                   void* stream) {
    // Remembered so a test can check that the writer passes on the very table it was given.
    static_cast<BlockDouble*>(c)->table = table;
    static_cast<MemoryStream*>(stream)->bytes.push_back(set->uv_scroll ? 1 : 0);
    return set->uv_scroll ? uv_scroll_save(set->uv_scroll, stream) : 0;
  }
  static int begin(void* c, ActorAttachments** out, ActorController**, Actor*, WorldObject*,
                   const ActorScriptContext*, void* stream, AttachmentReadProgress* progress) {
    // The chosen error is returned before a byte is read or a set is made, so this double leaves
    // nothing behind when it fails.
    if (int rc = static_cast<BlockDouble*>(c)->read_error) return rc;
    MemoryStream* m = static_cast<MemoryStream*>(stream);
    if (m->read_at >= m->bytes.size()) return ZARN_ENODATA;
    progress->flags = m->bytes[m->read_at++];
    *out = static_cast<ActorAttachments*>(calloc(1, sizeof(ActorAttachments)));
    return 0;
  }
  static int finish(void*, ActorAttachments* set, WorldObject*, const ActorScriptContext* actors, void* stream,
                    AttachmentReadProgress* progress) {
    // Relies on the flag that begin stored in the progress object; finish does not read it from
    // the stream again.
    return progress->flags ? uv_scroll_restore(&set->uv_scroll, actors->spawn, stream) : 0;
  }
};

// Part 0 turns about x with the time (the turning animation), part 1 hangs from it.
const PropModelPart kTwoParts[2] = {{&kTurning, nullptr, -1}, {nullptr, kIdentity, 0}};
const PropModel kTwoPartModel = {kTwoParts, 2, 2};

// The parts of the turning model posed at the time over the object's placement.
std::vector<float> posed_at(const WorldObject* o, float time) {
  // Works the matrices out directly from fresh curve sets, apart from the prop's own stored pose,
  // so it can serve as the expected value. The second set stays empty because part 1 is static.
  PartCurveSet sets[2] = {};
  EXPECT_EQ(curve_set_init(&sets[0], &kTurning), 0);
  std::vector<float> out(32);
  EXPECT_EQ(prop_part_transforms_plain(&kTwoPartModel, sets, time, 1.0f, o->lit.transform, out.data(), 2), 0);
  return out;
}

std::vector<float> pose_of(const Actor* a) {
  const PropPose& pose = prop_actor_of(a)->pose;
  // A prop whose curves are not bound yet has no matrices and yields an empty list, which cannot
  // equal a real pose.
  return pose.matrices ? std::vector<float>(pose.matrices, pose.matrices + 16 * pose.count) : std::vector<float>();
}

Actor* hinged(ScriptActorRig& rig, WorldObject* o) {
  HingedPropParams params;
  hinged_prop_params_default(&params);
  Actor* a = nullptr;
  EXPECT_EQ(hinged_prop_create(&a, &rig.context, o, &kTwoPartModel, &params), 0);
  return a;
}

// Writes a stepped prop, retires it, reads it back on the same object and writes it again. Equal
// bytes show that nothing recorded was lost; the separate checks cover what the bytes don't hold,
// such as the pose.
TEST(HingedPropReplay, ARealPropRoundTripsByteForByteWithItsAttachmentBlock) {
  ScriptActorRig rig;
  BlockDouble blocks;
  Handler5 h5;
  WorldObject* o = rig.object();
  o->lit.transform[12] = 40.0f;
  world_object_state_set(o, o->lit.state | 0x41u);
  Actor* a = hinged(rig, o);
  ASSERT_NE(a, nullptr);
  PropActor* p = prop(a);
  p->word_a = 0xA5A5;
  p->word_b = 2.5f;
  p->byte_c = 9;
  p->owner.attachments = static_cast<ActorAttachments*>(calloc(1, sizeof(ActorAttachments)));
  UvScrollSpec uv = {1, 0.5f, 0.25f, 0.125f, 0.0625f, 2.0f, 1.0f, 3.0f, {0, 0, 1}};
  ASSERT_EQ(uv_scroll_create(&p->owner.attachments->uv_scroll, rig.context.spawn, &uv), 0);
  // One step would move 30 / 60 = 0.5, but the default cap of 2/60 shortens it. That is still
  // enough to take the hinge off its start time.
  p->hinge.velocity = 30.0f;
  p->hinge.hold = 5;
  ASSERT_EQ(prop_actor_update(a, 0), 0);  // the spring moves the value; the parts follow
  float m[16];
  // Posing waits for a query, so without this call the copy taken below would still show the
  // start.
  ASSERT_EQ(prop_actor_part_transform(a, 0, m), 0);
  ASSERT_NE(p->hinge.last, p->start);
  const std::vector<float> pose = pose_of(a);
  EXPECT_EQ(pose, posed_at(o, p->hinge.last));
  a->flags |= 0x8000;
  const uint16_t flags = a->flags;
  const uint32_t id = a->id;
  const uint32_t state = o->lit.state;
  const PropHinge hinge = p->hinge;

  // A copy has an address of its own, so the check below can tell the argument from the rig's
  // table.
  ActorSpawnContext table = *rig.context.spawn;
  MemoryStream s;
  ASSERT_EQ(hinged_prop_replay_write(a, &table, &s), 0);
  EXPECT_EQ(blocks.table, &table);
  // Base half, flag byte, scroll record and state half, in stream order.
  ASSERT_EQ(s.bytes.size(), 26u + 1u + 80u + 69u);
  EXPECT_EQ(load_le16(s.bytes.data()), 4u);
  EXPECT_EQ(load_le32(s.bytes.data() + 4), id);
  EXPECT_EQ(load_le32(s.bytes.data() + 8), rig.handle_of(o));
  EXPECT_EQ(s.bytes[25], 1u);
  EXPECT_EQ(s.bytes[26], 1u);  // the block sits between the two parts
  Actor* slot = a;
  ASSERT_EQ(prop_actor_retire(&slot), 0);
  // Clears the object's state except bits 8 and 9 and flips bit 9. The restored state can then
  // show which bits came from the record and which from the object.
  world_object_state_set(o, (o->lit.state & 0x300u) ^ 0x200u);

  MemoryStream in;
  in.bytes = s.bytes;
  Actor* b = nullptr;
  ASSERT_EQ(hinged_prop_replay_read(&b, &rig.context, 1, &kTwoPartModel, &in), 0);
  EXPECT_EQ(in.read_at, in.bytes.size());
  ASSERT_NE(prop(b), nullptr);
  EXPECT_EQ(o->actor, b);
  EXPECT_EQ(b->id, id);
  EXPECT_EQ(b->kind, 2u);
  EXPECT_EQ(b->klass, 4u);
  EXPECT_EQ(b->flags, flags);
  EXPECT_EQ(o->lit.state, state ^ 0x200u);  // the record's state, bits 8 and 9 the object's
  EXPECT_EQ(prop(b)->word_b, 2.5f);
  EXPECT_EQ(prop(b)->hinge.hold, hinge.hold);
  EXPECT_EQ(hinge.hold, 4);  // lowered once by the update
  EXPECT_EQ(memcmp(&prop(b)->hinge.velocity, &hinge.velocity, 4), 0);
  ASSERT_NE(prop(b)->owner.attachments, nullptr);
  ASSERT_NE(prop(b)->owner.attachments->uv_scroll, nullptr);
  EXPECT_EQ(pose_of(b), pose);  // posed where the written prop was
  EXPECT_EQ(prop(b)->restore.stage, 4u);
  // Undoes the flipped bit; otherwise the second stream would differ from the first in its state
  // word.
  world_object_state_set(o, state);
  MemoryStream again;
  ASSERT_EQ(hinged_prop_replay_write(b, &table, &again), 0);
  // The input is spent, yet the answer is ZARN_EINVAL and not ZARN_ENODATA: the order is judged
  // before the bytes.
  EXPECT_EQ(again.bytes, s.bytes);
  // Part 2 again, out of turn: refused, and the refusal stays.
  EXPECT_EQ(hinged_prop_replay_read_state(b, &in), ZARN_EINVAL);
  EXPECT_EQ(hinged_prop_replay_read_state(b, &in), ZARN_EINVAL);
  slot = b;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  EXPECT_EQ(rig.script.borrows, 0);
  rig.retire_everything();
}

// Tries the refusals first on one stream, which must still be empty before the first good write.
TEST(HingedPropReplay, WriterRefusals) {
  ScriptActorRig rig;
  BlockDouble blocks;
  WorldObject* o = rig.object();
  Actor* a = hinged(rig, o);
  ASSERT_NE(a, nullptr);
  MemoryStream s;
  EXPECT_EQ(hinged_prop_replay_write(a, nullptr, nullptr), ZARN_EINVAL);
  rig.registry.stepping_rate = 90;
  rig.world.doubles.accepted = false;
  EXPECT_EQ(hinged_prop_replay_write(a, nullptr, &s), ZARN_EBUSY);
  rig.world.doubles.accepted = true;
  prop(a)->owner.restoring = 1;
  EXPECT_EQ(hinged_prop_replay_write(a, nullptr, &s), ZARN_EBUSY);
  prop(a)->owner.restoring = 0;
  rig.registry.stepping_rate = 0;
  // The record's first byte is the class and must be 4, so a prop with another class cannot be
  // written as hinged.
  a->klass = 5;
  EXPECT_EQ(hinged_prop_replay_write(a, nullptr, &s), ZARN_EINVAL);
  a->klass = 4;
  EXPECT_TRUE(s.bytes.empty());
  // Without attachments there is no block and the flag says so.
  ASSERT_EQ(hinged_prop_replay_write(a, nullptr, &s), 0);
  ASSERT_EQ(s.bytes.size(), 26u + 69u);
  EXPECT_EQ(s.bytes[25], 0u);
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  // A kind-3 prop is not a hinged one.
  uint8_t rec[HINGED_RECORD_BASE_SIZE];
  HingedPropRecordBase base = {1, 50, rig.handle_of(o), 0, 0, 0, 0, 0};
  ASSERT_EQ(hinged_record_base_encode(&base, rec), 0);
  // Class 1 gives a kind 3 prop, as classes 2 and 3 do.
  rec[0] = 1;
  Actor* k3 = nullptr;
  ASSERT_EQ(animated_prop_restore_create(&k3, &rig.context, 1, rec, &kTwoPartModel), 0);
  EXPECT_EQ(hinged_prop_replay_write(k3, nullptr, &s), ZARN_EINVAL);
  slot = k3;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  rig.retire_everything();
}

// Cuts or spoils a good stream at different depths. Whatever had been made by then must be gone:
// no actor, no binding, and borrow counts back at their resting values.
TEST(HingedPropReplay, ReaderRefusalsFreeWhatTheyMade) {
  ScriptActorRig rig;
  BlockDouble blocks;
  WorldObject* o = rig.object();
  const uint64_t borrows = o->borrows;
  Actor* a = hinged(rig, o);
  ASSERT_NE(a, nullptr);
  prop(a)->owner.attachments = static_cast<ActorAttachments*>(calloc(1, sizeof(ActorAttachments)));
  MemoryStream s;
  EXPECT_EQ(hinged_prop_replay_write(a, nullptr, &s), ZARN_EINVAL);  // a block needs the course's tables
  // Starts the good write from an empty stream, whatever the refused one may have added.
  s.bytes.clear();
  ASSERT_EQ(hinged_prop_replay_write(a, rig.context.spawn, &s), 0);
  // A plain prop has read no part 1: its part 2 is refused.
  MemoryStream in;
  in.bytes = s.bytes;
  // This prop was created and not restored, so its progress never passed part 1, even though the
  // stream itself is good.
  EXPECT_EQ(hinged_prop_replay_read_state(a, &in), ZARN_EINVAL);
  Actor* b = nullptr;
  EXPECT_EQ(hinged_prop_replay_read(&b, &rig.context, 1, &kTwoPartModel, &in), ZARN_EBUSY);  // still bound
  Actor* slot = a;
  ASSERT_EQ(prop_actor_retire(&slot), 0);

  struct Case {
    const char* what;
    // Zero keeps the whole stream; likewise a zero handle below keeps the recorded one.
    size_t cut;  // bytes kept
    int block_error;
    uint32_t handle;
    int want;
  } cases[] = {
      {"short part 1", 20, 0, 0, ZARN_ENODATA},
      {"unknown object", 0, 0, 0x7F00u, ZARN_ENODATA},
      {"block", 0, ZARN_EIO, 0, ZARN_EIO},
      {"short part 2", 26 + 1 + 60, 0, 0, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    MemoryStream r;
    r.bytes = s.bytes;
    // The set has no scroll, so the block is its flag byte alone. The last row thus keeps 60 of
    // the 69 state bytes and fails after the object was bound and the block read.
    if (c.cut) r.bytes.resize(c.cut);
    if (c.handle) store_le32(r.bytes.data() + 8, c.handle);
    blocks.read_error = c.block_error;
    Actor* got = nullptr;
    EXPECT_EQ(hinged_prop_replay_read(&got, &rig.context, 1, &kTwoPartModel, &r), c.want) << c.what;
    EXPECT_EQ(got, nullptr) << c.what;
    EXPECT_EQ(o->actor, nullptr) << c.what;
    EXPECT_EQ(o->borrows, borrows + 1) << c.what;  // only the object set's
    EXPECT_EQ(rig.script.borrows, 0) << c.what;
    EXPECT_EQ(rig.live(1), 0u) << c.what;
  }
  blocks.read_error = 0;
  rig.registry.stepping_rate = 90;
  MemoryStream r;
  r.bytes = s.bytes;
  Actor* got = nullptr;
  EXPECT_EQ(hinged_prop_replay_read(&got, &rig.context, 1, &kTwoPartModel, &r), ZARN_EBUSY);
  // The refusal comes before the first byte is taken, so the same stream can be read later.
  EXPECT_EQ(r.read_at, 0u);
  rig.registry.stepping_rate = 0;
  rig.retire_everything();
}

}  // namespace

namespace {

// Makes a kind 3 prop of the given class from a base record. Its curves stay unbound until a state
// record is applied.
Actor* animated(ScriptActorRig& rig, WorldObject* o, uint16_t klass) {
  HingedPropRecordBase base = {1, 60, rig.handle_of(o), 0, 0, 0x3F800000u, 0, 0};
  uint8_t rec[HINGED_RECORD_BASE_SIZE];
  EXPECT_EQ(hinged_record_base_encode(&base, rec), 0);
  rec[0] = (uint8_t)klass;
  Actor* a = nullptr;
  EXPECT_EQ(animated_prop_restore_create(&a, &rig.context, 1, rec, &kTwoPartModel), 0);
  return a;
}

PlaybackStateRecord state_record(uint32_t count) {
  PlaybackStateRecord r = {};
  // The value and the previous value differ on purpose, so a pose shows which of them was used.
  r.value = 0.75f;
  r.previous = 0.5f;
  r.step_start = 0.25f;
  r.fourth = 1.0f;
  r.play = {2, 3, 0.25f, 0.0f, 4.0f, 0, 1};
  r.count = count;
  // The count may be larger than the array to build a bad record, so the loop stops at the array's
  // end as well.
  for (uint32_t i = 0; i < count && i < PLAYBACK_PREVIOUS_INTERVALS; ++i) r.intervals[i] = {(float)i, i + 0.5f};
  return r;
}

// Refused states must leave the curves unbound, since binding them is what closes the door to a
// second restore.
TEST(AnimatedPropRestore, TheStateBindsTheCurvesAndPosesAtThePreviousValue) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  o->lit.transform[13] = 7.0f;
  Actor* a = animated(rig, o, 2);
  ASSERT_NE(a, nullptr);
  PropActor* p = prop(a);
  EXPECT_EQ(p->pose.sets, nullptr);  // the curves wait for the state
  float m[16];
  EXPECT_EQ(prop_actor_part_transform(a, 0, m), ZARN_ERANGE);

  PlaybackStateRecord too_many = state_record(18);
  EXPECT_EQ(animated_prop_restore_state(a, &too_many), ZARN_EINVAL);
  EXPECT_EQ(p->pose.sets, nullptr);
  EXPECT_EQ(p->playback.previous_count, 0u);
  PlaybackStateRecord r = state_record(17);
  rig.registry.stepping_rate = 90;
  EXPECT_EQ(animated_prop_restore_state(a, &r), ZARN_EBUSY);
  rig.registry.stepping_rate = 0;
  p->owner.retiring = 1;
  EXPECT_EQ(animated_prop_restore_state(a, &r), ZARN_EBUSY);
  p->owner.retiring = 0;
  EXPECT_EQ(p->pose.sets, nullptr);

  ASSERT_EQ(animated_prop_restore_state(a, &r), 0);
  ASSERT_NE(p->pose.sets, nullptr);
  // The record's previous value is 0.5 and its value 0.75; the parts stand where the last finished
  // step left them.
  EXPECT_EQ(pose_of(a), posed_at(o, 0.5f));
  EXPECT_EQ(p->playback.value, 0.75f);
  EXPECT_EQ(p->playback.play.countdown, 3);
  EXPECT_EQ(p->playback.previous_count, 17u);
  EXPECT_EQ(p->playback.count, 0u);
  EXPECT_TRUE(playback_frame_passed(&p->playback, 0.0f) == false);  // the current list starts empty
  // A stepped prop poses again at its previous value, not at the hinge's.
  a->flags |= ACTOR_STEPPED;
  p->playback.previous = 1.0f;
  ASSERT_EQ(prop_actor_part_transform(a, 1, m), 0);
  EXPECT_EQ(pose_of(a), posed_at(o, 1.0f));
  EXPECT_EQ(animated_prop_restore_state(a, &r), ZARN_EBUSY);  // the curves are bound
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  rig.retire_everything();
}

// A command is offered to the playback first and goes on to the attachments when the playback does
// not know it. A refusal for a bad number ends there.
TEST(PropActorCommand, PlaybackFirstThenTheAttachments) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = animated(rig, o, 3);
  ASSERT_NE(a, nullptr);
  PropActor* p = prop(a);
  p->owner.attachments = static_cast<ActorAttachments*>(calloc(1, sizeof(ActorAttachments)));
  UvScrollSpec uv = {1, 0, 0, 0, 0, 2.0f, 1.0f, 0, {0, 0, 1}};
  ASSERT_EQ(uv_scroll_create(&p->owner.attachments->uv_scroll, rig.context.spawn, &uv), 0);
  PlaybackStateRecord r = state_record(0);
  r.play.start = 0.25f;
  ASSERT_EQ(animated_prop_restore_state(a, &r), 0);

  // 60 frames at 30 to the second make 2 per second, or 2/60 per step.
  ASSERT_EQ(prop_actor_command(a, 102, 60.0f), 0);  // the playback's rate, per step
  EXPECT_EQ(p->playback.play.rate, 2.0f / 60.0f);
  ASSERT_EQ(prop_actor_command(a, 200, 0.5f), 0);  // not the playback's: the UV scroll's
  EXPECT_EQ(p->owner.attachments->uv_scroll->v_rate, 0.5f);
  // The product overflows to infinity, which is refused as not finite.
  EXPECT_EQ(prop_actor_command(a, 103, 1e30f * 1e30f), ZARN_EINVAL);
  // 130 on class 3 takes the part matrices, then plays from the start.
  const std::vector<float> before = pose_of(a);
  ASSERT_EQ(prop_actor_command(a, 130, 0.0f), 0);
  ASSERT_NE(p->captured, nullptr);
  // Two matrices of 16 floats, equal to the pose from before the command, although the playback
  // has already jumped to its start of 0.25.
  EXPECT_EQ(std::vector<float>(p->captured, p->captured + 32), before);
  EXPECT_EQ(p->playback.value, 0.25f);
  EXPECT_EQ(p->playback.play.active, 1u);
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);

  // Class 2 takes no 130 and a hinged prop no playback command: they reach the attachments.
  Actor* two = animated(rig, o, 2);
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(animated_prop_restore_state(two, &r), 0);
  const float value = prop(two)->playback.value;
  // The command returns 0 although this prop has no attachments to take it, so the unchanged value
  // is the proof that the playback was left out.
  EXPECT_EQ(prop_actor_command(two, 130, 0.0f), 0);
  EXPECT_EQ(prop(two)->captured, nullptr);
  EXPECT_EQ(prop(two)->playback.value, value);
  slot = two;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  Actor* h = hinged(rig, o);
  ASSERT_NE(h, nullptr);
  const float rate = prop(h)->playback.play.rate;
  EXPECT_EQ(prop_actor_command(h, 102, 60.0f), 0);
  // A hinged prop keeps its playback rate, because for this kind the command skips the playback.
  EXPECT_EQ(prop(h)->playback.play.rate, rate);
  EXPECT_EQ(prop_actor_command(nullptr, 102, 60.0f), ZARN_EINVAL);
  slot = h;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  rig.retire_everything();
}

}  // namespace

namespace {

// A new prop carries the stepped mark, so its first part query poses again: at the hinge's
// start, where the factory posed it, not at the none value.
TEST(PropActorCreate, TheFirstPartQueryPosesAtTheStartTime) {
  ScriptActorRig rig;
  static const CurveSegment slide[1] = {{0, 0, 1, 0, 0.5f, 10}};  // x = t from 0.5
  static const CurveChannel channel[1] = {{slide, 1}};
  static const PartAnimation sliding = {{0, 0, 0, 0, 0, 0}, 0x1, channel, 1};
  const PropModelPart part = {&sliding, nullptr, -1};
  const PropModel model = {&part, 1, 1};
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &model, 2, 4, 0), 0);
  ASSERT_NE(a->flags & ACTOR_STEPPED, 0u);
  const PropHinge& h = prop_actor_of(a)->hinge;
  // The start is the curve's first key time, not 0, and last holds it too. The pose query reads
  // last, which is why the marker in previous does no harm.
  EXPECT_EQ(h.value, 0.5f);
  EXPECT_EQ(h.last, 0.5f);
  EXPECT_EQ(x87_bits32(h.previous), HINGE_NONE_BITS);
  EXPECT_EQ(x87_bits32(h.copy), HINGE_NONE_BITS);
  float m[16];
  ASSERT_EQ(prop_actor_part_transform(a, 0, m), 0);
  // The object's own x plus the slide x = t at 0.5.
  EXPECT_EQ(m[12], o->lit.transform[12] + 0.5f);
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
}

}  // namespace
