#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/actor_neighbours.h"
#include "game/actors/basic_actor.h"
#include "game/actors/carried_spline.h"
#include "game/actors/generic_actor.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/watch/course_tracker.h"
#include "game/rider/watch/watch_ops.h"
#include "game/world/collision/collision_object.h"
#include "gfx/world/world_octree.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/impulse_sway_rig.h"
#include "tests/support/script_actor_rig.h"

namespace {

GenericActor* generic(Actor* a) { return reinterpret_cast<GenericActor*>(a); }
BasicActor* basic(Actor* a) { return reinterpret_cast<BasicActor*>(a); }

Actor* take_over(ScriptActorRig& rig, WorldObject* o, int32_t end_mode) {
  Actor* a = nullptr;
  BasicTakeoverParams p = {WORLD_HANDLE_SELF, -1.0f, end_mode, 2};
  return basic_actor_take_over(&a, &rig.context, o, &p) == ZARN_OK ? a : nullptr;
}

Actor* fade(ScriptActorRig& rig, WorldObject* o, int32_t end_mode) {
  Actor* a = nullptr;
  FadeParams p = {0, end_mode, 5.0f, 0.0f};
  return fade_create(&a, &rig.context, o, &p) == ZARN_OK ? a : nullptr;
}

Actor* break_apart(ScriptActorRig& rig, WorldObject* o, int32_t end_mode) {
  BreakApartParams p = {};
  p.end_mode = end_mode;
  p.gravity = 1.0f;
  p.life = 5.0f;
  p.source = WORLD_HANDLE_SELF;
  p.source_part = -1;
  Actor* a = nullptr;
  return break_apart_create(&a, &rig.context, o, &p, nullptr) == ZARN_OK ? a : nullptr;
}

// The class left on the object, -1 for none.
int class_on(const WorldObject* o) { return o->actor ? (int)o->actor->klass : -1; }

// A restart reaches every actor entry of the watch table: the kind record, the kind-6
// retire with its respawn, the fade's recorded mode, the break-apart's end and the
// generic restart's readiness check.
TEST(ProductActors, RestartsByClassThroughTheWatchTable) {
  ASSERT_EQ(product_assembly_install(), 0);
  enum Make { TAKEOVER, FADE, BREAK, MARKER16, COUNTER };
  struct Case {
    Make make;
    int32_t end_mode;
    int checked;  // actor_restart_checked (no handler check) in place of actor_restart
    int left;     // class on the object afterwards
  } cases[] = {
      {TAKEOVER, 0, 0, 6}, {TAKEOVER, 3, 0, -1}, {TAKEOVER, 3, 1, 19}, {TAKEOVER, 5, 1, -1},
      {FADE, 0, 0, 6},     {FADE, 3, 0, 19},     {FADE, 1, 0, -1},     {BREAK, 0, 0, 6},
      {BREAK, 2, 0, -1},   {MARKER16, 0, 0, 16}, {COUNTER, 0, 0, -1},
  };
  for (const Case& c : cases) {
    ScriptActorRig rig;
    ASSERT_TRUE(rig.ok);
    WorldObject* o = rig.object();
    Actor* a = nullptr;
    switch (c.make) {
      case TAKEOVER: a = take_over(rig, o, c.end_mode); break;
      case FADE: a = fade(rig, o, c.end_mode); break;
      case BREAK: a = break_apart(rig, o, c.end_mode); break;
      case MARKER16: ASSERT_EQ(actor_generic_spawn(&a, &rig.context, o, 16), ZARN_OK); break;
      case COUNTER: ASSERT_EQ(sequence_counter_create(&a, &rig.context, o, 3), ZARN_OK); break;
    }
    ASSERT_NE(a, nullptr) << c.make;
    const int rc = c.checked ? actor_restart_checked(&rig.instance, a, 0) : actor_restart(a);
    EXPECT_EQ(rc, ZARN_OK) << c.make << " end " << c.end_mode;
    EXPECT_EQ(class_on(o), c.left) << c.make << " end " << c.end_mode;
  }
}

TEST(ProductActors, StateAndActivationOfTheKindRecords) {
  ASSERT_EQ(product_assembly_install(), 0);
  const WatchOps* w = watch_ops();
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = take_over(rig, o, 3);
  ASSERT_NE(a, nullptr);
  WatchActorState st = {};
  ASSERT_EQ(w->actor_state(w->context, a, &st), ZARN_OK);
  EXPECT_EQ(st.has_record, 1u);
  EXPECT_EQ(st.state, 0u);
  EXPECT_EQ(st.pending_mode, 3u);
  EXPECT_EQ(st.torn_down, 0);
  rig.registry.buckets[a->bucket].retirement_mode = 1;
  ASSERT_EQ(w->actor_state(w->context, a, &st), ZARN_OK);
  EXPECT_EQ(st.torn_down, 1);
  rig.registry.buckets[a->bucket].retirement_mode = 0;

  // Activation: the controller record's checks, never a counter.
  int32_t junk = 0;
  int32_t* counter = &junk;
  EXPECT_EQ(w->activation(w->context, a, &counter), ZARN_OK);
  EXPECT_EQ(counter, nullptr);
  BasicActor* b = basic(a);
  b->owner.error = ZARN_EIO;
  EXPECT_EQ(w->activation(w->context, a, &counter), ZARN_EIO);
  b->owner.error = 0;
  b->owner.restoring = 1;
  EXPECT_EQ(w->activation(w->context, a, &counter), ZARN_EBUSY);
  b->owner.restoring = 0;
  a->klass = 6;
  EXPECT_EQ(w->activation(w->context, a, &counter), ZARN_ENOTSUP) << "kind 6 outside its classes";
  a->klass = 0;
  // A kind-2 actor whose record is not a prop's has none.
  TestActor* t = rig.source(rig.object(), 2, 4);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(w->activation(w->context, &t->actor, &counter), ZARN_ENODATA);
  t->actor.kind = 11;
  EXPECT_EQ(w->activation(w->context, &t->actor, &counter), ZARN_ENOTSUP);
  EXPECT_EQ(w->actor_state(w->context, &t->actor, &st), ZARN_ENOTSUP);
  t->actor.kind = 2;
}

TEST(ProductActors, RefusalsOfTheRetireSpawnAndModeEntries) {
  ASSERT_EQ(product_assembly_install(), 0);
  const WatchOps* w = watch_ops();
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  // The readiness check: null and unregistered actors may go, a running step holds.
  EXPECT_EQ(w->retire_ready(w->context, nullptr), ZARN_OK);
  Actor* a = take_over(rig, o, 0);
  ASSERT_NE(a, nullptr);
  rig.registry.step_running = 1;
  EXPECT_EQ(w->retire_ready(w->context, a), ZARN_EBUSY);
  EXPECT_EQ(w->kind6_retire(w->context, a), ZARN_EBUSY);
  EXPECT_EQ(w->spawn(w->context, o, 6), ZARN_ENODATA) << "a refused retire leaves nothing to spawn from";
  rig.registry.step_running = 0;
  EXPECT_EQ(o->actor, a);
  // A spawn takes the context of the kind-6 actor retired on that very object, once.
  ASSERT_EQ(w->kind6_retire(w->context, a), ZARN_OK);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(w->spawn(w->context, rig.object(), 6), ZARN_ENODATA);
  EXPECT_EQ(w->spawn(w->context, o, 6), ZARN_ENODATA);
  ASSERT_EQ(w->kind6_retire(w->context, take_over(rig, o, 0)), ZARN_OK);
  EXPECT_EQ(w->spawn(w->context, o, 6), ZARN_OK);
  EXPECT_EQ(class_on(o), 6);
  EXPECT_EQ(w->kind6_retire(w->context, o->actor), ZARN_EINVAL) << "a marker is not of kind 6";

  // The fade and the break-apart: wrong classes, a full lifetime, a latched error.
  WorldObject* f = rig.object();
  Actor* fa = fade(rig, f, 0);
  ASSERT_NE(fa, nullptr);
  EXPECT_EQ(w->kind11_restart(w->context, fa), ZARN_EINVAL);
  const uint64_t count = generic(fa)->lifetime.count;
  generic(fa)->lifetime.count = UINT64_MAX;
  EXPECT_EQ(w->mode_restore(w->context, fa), ZARN_EBUSY);
  generic(fa)->lifetime.count = count;
  EXPECT_EQ(class_on(f), 22);
  WorldObject* k = rig.object();
  Actor* ka = break_apart(rig, k, 0);
  ASSERT_NE(ka, nullptr);
  EXPECT_EQ(w->mode_restore(w->context, ka), ZARN_EINVAL);
  generic(ka)->error = ZARN_EIO;
  EXPECT_EQ(w->kind11_restart(w->context, ka), ZARN_EIO);
  EXPECT_EQ(class_on(k), 11);
  generic(ka)->error = 0;
  // A refused mode change is latched in the actor.
  rig.registry.step_running = 1;
  EXPECT_EQ(w->kind11_restart(w->context, ka), ZARN_EBUSY);
  EXPECT_EQ(generic(ka)->error, ZARN_EBUSY);
  rig.registry.step_running = 0;
  generic(ka)->error = 0;
}

// The nearby cache's and the collision test's facts of the same kind records.
TEST(ProductActors, GeometryFactsByKind) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderWorldOps* w = rider_world_ops();
  const CollisionActorOps* c = collision_actor_ops();
  ScriptActorRig rig;
  Actor* a = take_over(rig, rig.object(), 0);
  ASSERT_NE(a, nullptr);
  BasicActor* b = basic(a);
  NearbyActorFacts n = {};
  CollisionActorFacts f = {};
  ASSERT_EQ(w->actor_facts(w->context, a, &n), ZARN_OK);
  EXPECT_EQ(n.present, 1u);
  EXPECT_EQ(n.linked, 0u);
  EXPECT_EQ(n.has_box, 0u) << "no path controller";
  ASSERT_EQ(c->facts(c->context, a, &f), ZARN_OK);
  EXPECT_EQ(f.present, 1u);
  EXPECT_EQ(f.path_type, -1);
  // Busy and the three latched errors in their order.
  b->owner.retiring = 1;
  b->update_error = ZARN_EIO;
  b->retire_error = ZARN_ENOMEM;
  ASSERT_EQ(w->actor_facts(w->context, a, &n), ZARN_OK);
  ASSERT_EQ(c->facts(c->context, a, &f), ZARN_OK);
  EXPECT_EQ(n.busy, 1u);
  EXPECT_EQ(f.busy, 1u);
  EXPECT_EQ(n.error, ZARN_EIO);
  EXPECT_EQ(f.errors[0], 0);
  EXPECT_EQ(f.errors[1], ZARN_EIO);
  EXPECT_EQ(f.errors[2], ZARN_ENOMEM);
  b->owner.retiring = 0;
  b->update_error = b->retire_error = 0;
  // A path controller gives its first sample's box and its type.
  ActorController path = {};
  ControllerSample sample = {};
  for (int i = 0; i < 8; ++i) sample.box[i] = (float)(i + 1);
  path.type = CONTROLLER_CHASE;
  path.samples = &sample;
  path.sample_count = 1;
  ActorAttachments set = {};
  set.controller = &path;
  ActorAttachments* held = b->owner.attachments;
  b->owner.attachments = &set;
  ASSERT_EQ(w->actor_facts(w->context, a, &n), ZARN_OK);
  ASSERT_EQ(c->facts(c->context, a, &f), ZARN_OK);
  b->owner.attachments = held;
  EXPECT_EQ(n.has_box, 1u);
  EXPECT_EQ(f.path_type, (int32_t)CONTROLLER_CHASE);
  EXPECT_EQ(f.has_sample, 1u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(n.box[i], sample.box[i]);
    EXPECT_EQ(f.sample_box[i], sample.box[i]);
  }
  // A marker is linked; a kind-2 record that is not a prop's is missing.
  Actor* m = nullptr;
  ASSERT_EQ(actor_generic_spawn(&m, &rig.context, rig.object(), 16), ZARN_OK);
  ASSERT_EQ(w->actor_facts(w->context, m, &n), ZARN_OK);
  EXPECT_EQ(n.linked, 1u);
  ASSERT_EQ(c->facts(c->context, m, &f), ZARN_OK);
  EXPECT_EQ(f.present, 1u);
  TestActor* t = rig.source(rig.object(), 2, 4);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(w->actor_facts(w->context, &t->actor, &n), ZARN_OK);
  EXPECT_EQ(n.present, 0u);
  ASSERT_EQ(c->facts(c->context, &t->actor, &f), ZARN_OK);
  EXPECT_EQ(f.present, 0u);
  EXPECT_EQ(w->actor_facts(w->context, nullptr, &n), ZARN_EINVAL);
}

// An impulse prop gives its own box; one it cannot give now is the nearby cache's error
// and the collision test's box error, whatever the record latched.
TEST(ProductActors, AnImpulsePropsBoxAndItsFailure) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderWorldOps* w = rider_world_ops();
  const CollisionActorOps* c = collision_actor_ops();
  ImpulseSwayRig rig;
  ASSERT_TRUE(rig.ok);
  Actor* a = nullptr;
  const ImpulsePropParams q = impulse_params(0, 0, 0, 0, 0, 0);
  ASSERT_EQ(impulse_prop_create(&a, &rig.context, rig.object(), &q), ZARN_OK);
  ImpulseProp* p = impulse_prop_of(a);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->box_valid, 1u);
  NearbyActorFacts n = {};
  CollisionActorFacts f = {};
  ASSERT_EQ(w->actor_facts(w->context, a, &n), ZARN_OK);
  ASSERT_EQ(c->facts(c->context, a, &f), ZARN_OK);
  EXPECT_EQ(n.present, 1u);
  EXPECT_EQ(n.error, 0);
  ASSERT_EQ(n.has_box, 1u);
  ASSERT_EQ(f.has_box, 1u);
  EXPECT_EQ(memcmp(n.box, p->box, sizeof n.box), 0);
  EXPECT_EQ(memcmp(f.box, p->box, sizeof f.box), 0);
  p->owner.retiring = 1;
  ASSERT_EQ(w->actor_facts(w->context, a, &n), ZARN_OK);
  ASSERT_EQ(c->facts(c->context, a, &f), ZARN_OK);
  p->owner.retiring = 0;
  EXPECT_EQ(n.busy, 1u);
  EXPECT_EQ(n.error, ZARN_EBUSY) << "the box query's failure";
  EXPECT_EQ(f.box_error, ZARN_EBUSY);
  EXPECT_EQ(f.errors[0], 0);
  EXPECT_EQ(n.has_box, 0u);
}

// A hit object moves as an actor unless it has none or its actor yields (a rigid body).
TEST(ProductActors, AHitObjectIsMovableByItsActor) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderCrashOps* ops = rider_crash_ops();
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  int movable = 7;
  ASSERT_EQ(ops->object_movable(ops->context, o, &movable), ZARN_OK);
  EXPECT_EQ(movable, 0) << "no actor";
  Actor* a = take_over(rig, o, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(ops->object_movable(ops->context, o, &movable), ZARN_OK);
  EXPECT_EQ(movable, 1);
  ActorController body = {};
  body.type = CONTROLLER_RIGID_BODY;
  ActorAttachments set = {};
  set.controller = &body;
  ActorAttachments* held = basic(a)->owner.attachments;
  basic(a)->owner.attachments = &set;
  ASSERT_EQ(ops->object_movable(ops->context, o, &movable), ZARN_OK);
  basic(a)->owner.attachments = held;
  EXPECT_EQ(movable, 0) << "a rigid body yields";
  EXPECT_EQ(ops->object_movable(ops->context, nullptr, &movable), ZARN_EINVAL);
}

// The world octree links the spline entries of its list 2 through their leading words: a
// segment keeps its chain and a carried spline its kind, handle and counted block.
TEST(ProductActors, SplineEntriesKeepTheirFieldsInTheWorldOctree) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ActorNeighbourOps* ops = actor_neighbours();
  WorldOctree tree;
  world_octree_init(&tree);
  const float box[8] = {0, 0, 0, 1, 50, 50, 50, 1};
  SplineNode n[2] = {};
  n[0].next = &n[1];
  n[1].prev = &n[0];
  CarriedSpline c = {};
  c.node_kind = CARRIED_SPLINE_NODE_KIND;
  c.spline_handle = 0x1234;
  c.reference_block = &c.refs;
  c.self = &c;
  for (void* entry : {(void*)&n[0], (void*)&n[1], (void*)&c})
    ASSERT_TRUE(ops->octree_insert(ops->context, &tree, entry, CARRIED_SPLINE_NODE_KIND, box));
  EXPECT_EQ(tree.counts[CARRIED_SPLINE_NODE_KIND], 3u);
  EXPECT_EQ(n[0].next, &n[1]);
  EXPECT_EQ(n[0].prev, nullptr);
  EXPECT_EQ(n[1].prev, &n[0]);
  EXPECT_EQ(n[1].next, nullptr);
  EXPECT_EQ(c.node_kind, CARRIED_SPLINE_NODE_KIND);
  EXPECT_EQ(c.spline_handle, 0x1234u);
  EXPECT_EQ(c.reference_block, &c.refs);
  for (void* entry : {(void*)&n[1], (void*)&c, (void*)&n[0]})
    EXPECT_TRUE(ops->octree_remove(ops->context, &tree, entry, CARRIED_SPLINE_NODE_KIND, box));
  EXPECT_EQ(tree.counts[CARRIED_SPLINE_NODE_KIND], 0u);
  EXPECT_EQ(n[0].next, &n[1]);
  world_octree_destroy(&tree);
}

}  // namespace
