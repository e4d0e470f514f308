#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "game/actors/prop_actor.h"
#include "game/actors/world_step.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "tests/support/script_actor_rig.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const PropModelPart kPart = {nullptr, kIdentity, -1};
const PropModel kModel = {&kPart, 1, 1};

struct Handler5 {
  PropScriptOps ops;
  const PropScriptOps* before;
  int error = 0;
  uint32_t calls = 0;
  Handler5() : ops{this, run}, before(prop_script_ops_install(&ops)) {}
  ~Handler5() { prop_script_ops_install(before); }
  static int run(void* c, void*, WorldObject*) {
    Handler5* h = static_cast<Handler5*>(c);
    ++h->calls;
    return h->error;
  }
};

PropActor* prop(Actor* a) { return prop_actor_of(a); }

TEST(PropActorCreate, RegistersBindsAndBorrows) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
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
  EXPECT_EQ(o->borrows, borrows + 1);  // only the object set's
  EXPECT_EQ(rig.script.borrows, 0);
}

TEST(PropActorCreate, RefusalsLeaveNothingBehind) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  const uint64_t borrows = o->borrows;
  Actor* a = nullptr;
  Actor* full = reinterpret_cast<Actor*>(&rig);
  EXPECT_EQ(prop_actor_create(&full, &rig.context, o, &kModel, 2, 4, 0), ZARN_EINVAL);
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
  rig.script.borrow_error = ZARN_EBUSY;
  EXPECT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), ZARN_EBUSY);
  rig.script.borrow_error = 0;
  // A static part without its matrix fails the pose; the registration is undone.
  PropModelPart bare = {nullptr, nullptr, -1};
  PropModel broken = {&bare, 1, 1};
  EXPECT_NE(prop_actor_create(&a, &rig.context, o, &broken, 2, 4, 0), 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(o->borrows, borrows + 1);  // only the object set's
  EXPECT_EQ(rig.script.borrows, 0);
  EXPECT_EQ(rig.live(1), 0u);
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
  EXPECT_EQ(slot, a);
  rig.registry.step_running = 0;
  // A controller outside the octree cannot put the object back: stage "restore".
  ActorAttachments* att = static_cast<ActorAttachments*>(calloc(1, sizeof(ActorAttachments)));
  prop(a)->owner.attachments = att;
  ASSERT_EQ(controller_create_fixed(&att->controller, a, o->lit.transform), 0);
  prop_retire_report_budget_reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(prop_actor_retire(&slot), ZARN_EINVAL);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("BASIC_RETIRE_FAILURE stage=restore error=22 class=4"), std::string::npos) << out;
  EXPECT_EQ(slot, a);
  EXPECT_EQ(o->actor, a);
  att->controller->octree = &rig.world.octree;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(rig.script.borrows, 0);
  EXPECT_EQ(prop_actor_retire(&slot), ZARN_EINVAL);
}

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
  h.velocity = 6.0f;
  h.hold = 2;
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
  EXPECT_EQ(prop_actor_update(a, 0), ZARN_EBUSY);
  a->velocity_rate = 0;
  h5.error = ZARN_EIO;
  EXPECT_EQ(prop_actor_update(a, 0), ZARN_EIO);
  h5.error = 0;
  EXPECT_EQ(prop_actor_update(a, 0), ZARN_EIO);
  EXPECT_EQ(h5.calls, 3u);
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
}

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
    EXPECT_EQ(o->actor == nullptr, ran == 0) << ran;
    if (o->actor) {
      att->controller->type = CONTROLLER_FIXED;
      Actor* slot = a;
      EXPECT_EQ(prop_actor_retire(&slot), 0);
    }
    EXPECT_EQ(rig.script.borrows, 0);
  }
}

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
const PartAnimation kTurning = {{0, 0, 0, 0, 0, 0}, 1u << 3, &kTurnChannel, 1};
const PropModelPart kTurningPart = {&kTurning, nullptr, -1};
const PropModel kTurningModel = {&kTurningPart, 1, 1};

TEST(PropActorKind, TheWorldStepTableRetiresAndPosesAfterAStep) {
  ScriptActorRig rig;
  Handler5 h5;
  const ActorKindOps* before = actor_kind_ops_install(2, prop_actor_kind_ops());
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &kTurningModel, 2, 4, 0), 0);
  float m0[16], m1[16];
  ASSERT_EQ(prop_actor_part_transform(a, 0, m0), 0);
  EXPECT_EQ(prop_actor_part_transform(a, 1, m1), ZARN_ERANGE);
  PropHinge& h = prop(a)->hinge;
  h.maximum = 10.0f;
  h.max_speed = 1.0f;
  h.velocity = 60.0f;  // one step moves it by one unit
  ASSERT_EQ(prop_actor_update(a, 0), 0);
  ASSERT_NE(h.last, 0.0f);
  ASSERT_EQ(actor_kind_ops(2)->part_transform(a, o, 0, m1), 0);
  EXPECT_NE(memcmp(m0, m1, 64), 0);  // the part turned with the hinge
  EXPECT_EQ(a->flags & ACTOR_STEPPED, 0u);
  EXPECT_EQ(actor_kind_ops(2)->swing_value(a), h.value);
  EXPECT_EQ(actor_retire(a), 0);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(rig.script.borrows, 0);
  actor_kind_ops_install(2, before);
}

}  // namespace

namespace {

int32_t& loop_rate(ScriptActorRig& rig) { return rig.world.module->links->loop->step_rate; }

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
  ASSERT_EQ(prop_actor_prestep(a, &r60), 0);
  EXPECT_EQ(h.rate, 60u);
  ASSERT_EQ(prop_actor_update(a, 0), 0);  // the live step clears it again
  EXPECT_EQ(h.rate, 0u);
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
}

TEST(PropActorRetire, APendingControllerHoldsTheUpdateAndIsReleasedFirst) {
  ScriptActorRig rig;
  Handler5 h5;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(prop_actor_create(&a, &rig.context, o, &kModel, 2, 4, 0), 0);
  ASSERT_EQ(controller_create_fixed(&prop(a)->pending, a, o->lit.transform), 0);
  prop(a)->pending->octree = &rig.world.octree;
  EXPECT_EQ(prop_actor_update(a, 0), ZARN_EBUSY);
  EXPECT_EQ(h5.calls, 0u);
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  EXPECT_EQ(slot, nullptr);
}

}  // namespace

namespace {

TEST(HingedProp, SpawnConfiguresFromTheParametersAndLeavesSomeActorsAlone) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  HingedPropParams params;
  hinged_prop_params_default(&params);
  EXPECT_EQ(hinged_prop_spawn(&rig.context, o, &kTurningModel, &params), 0);  // handle -1
  EXPECT_EQ(o->actor, nullptr);
  params.object = (int32_t)rig.handle_of(o);
  ASSERT_EQ(hinged_prop_spawn(&rig.context, nullptr, &kTurningModel, &params), 0);
  Actor* a = o->actor;
  ASSERT_NE(prop(a), nullptr);
  EXPECT_EQ(a->kind, 2u);
  EXPECT_EQ(a->klass, 4u);
  const PropHinge& h = prop(a)->hinge;
  EXPECT_EQ(h.minimum, 0.0f);
  EXPECT_EQ(h.maximum, 10.0f);  // the animation's end
  PropHinge expected;
  ASSERT_EQ(hinged_prop_configure(&expected, &params, 0.0f, 10.0f, 60.0f), 0);
  EXPECT_EQ(h.max_speed, expected.max_speed);
  // Already hinged: left as it is.
  EXPECT_EQ(hinged_prop_spawn(&rig.context, nullptr, &kTurningModel, &params), 0);
  EXPECT_EQ(o->actor, a);
  Actor* slot = a;
  ASSERT_EQ(prop_actor_retire(&slot), 0);
  // A marker stays; another actor is retired and replaced.
  rig.source(o, 7, 6);
  EXPECT_EQ(hinged_prop_spawn(&rig.context, nullptr, &kTurningModel, &params), 0);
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

TEST(PropActorContact, TheKindTablePushesThePartsHinge) {
  ScriptActorRig rig;
  const ActorKindOps* before = actor_kind_ops_install(2, prop_actor_kind_ops());
  WorldObject* o = rig.object();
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
  ASSERT_EQ(prop_actor_hinge_impulse(a, &c, push, 1.5f), 0);
  EXPECT_EQ(h.impulse, 500.0f);
  about_x.mirror = 1;
  ASSERT_EQ(prop_actor_contact(a, &c, push), 0);
  EXPECT_EQ(h.impulse, 300.0f);
  const float weak[4] = {0, 0, 100, 0};  // not above 100
  ASSERT_EQ(prop_actor_contact(a, &c, weak), 0);
  EXPECT_EQ(h.impulse, 300.0f);
  c.part = -1;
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

TEST(AnimatedPropRestore, CreatesUnderTheRecordedIdWithTheRecordedWords) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  world_object_state_set(o, 0x300u);
  HingedPropRecordBase base = {0x1234, 77, rig.handle_of(o), 0x50u, 9, 0x40000000u, 3, 0};
  uint8_t rec[HINGED_RECORD_BASE_SIZE];
  ASSERT_EQ(hinged_record_base_encode(&base, rec), 0);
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
  EXPECT_EQ(prop(a)->word_b, 2.0f);
  EXPECT_EQ(prop(a)->byte_c, 3u);
  EXPECT_EQ(prop(a)->owner.part_count, 1u);
  EXPECT_EQ(o->lit.state, 0x350u);  // bits 8 and 9 stay the object's
  Actor* again = nullptr;
  EXPECT_EQ(animated_prop_restore_create(&again, &rig.context, 1, rec, &kModel), ZARN_EBUSY);  // bound
  Actor* slot = a;
  EXPECT_EQ(prop_actor_retire(&slot), 0);
  rig.retire_everything();
}

}  // namespace
