/*
 * Runs the rider crash, contact and control entries that the product assembly installs, against
 * real rider records and small hand-built scenes. The product's tables must be in place before a
 * scene is built, because the stage structs copy entries out of them and then swap in doubles for
 * the rest. Results come back through out parameters beside a status code, so the tests check
 * both, and many then take away a needed link and expect a refusal code. The tables are shared by
 * the whole process, so whoever swaps one puts the earlier one back.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "files/gamedata/profile_state.h"
#include "game/actors/world_object.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/curve_parts.h"
#include "game/rider/contact/curve_search.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/contact/world_hits.h"
#include "game/rider/contact/world_impacts.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_race_stop.h"
#include "game/rider/model/rider_binding.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/collision/collision_object.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/programs/assembly/crash_stage_rig.h"
#include "tests/programs/assembly/anim_rider.h"
#include "tests/support/actor_doubles.h"
#include "tests/support/collision_builders.h"
#include "tests/support/rider_contact_rig.h"

namespace {

// ---- a rail caught from the ground --------------------------------------------------------------

// The crash code's catch over the product's catch query and test, actor push and mode-4
// start, with the rider's real nearby cache holding an actor's rail along x at y = side:
// the rest of the crash and control neighbours are the rig's doubles.
struct CatchStage {
  // Members are initialised in the order they stand, so the product's tables are in before the rig
  // is built and rig.cbefore can hold the product's crash table. The result is kept here and
  // checked in the constructor.
  int installed = product_assembly_install();
  CrashRig rig;
  const RiderCrashOps* product = rig.cbefore;
  ContactCacheRig cache{rider_nearby_cache(rig.rider.get())};
  ActorKindDouble kinds;
  WorldObject object = {};
  TestActor actor;
  SplineSegment segment;
  uint32_t index[1] = {0};
  // The surface word sits in the high 16 bits: 0x00050000 >> 16 is 5, the surface_index the catch
  // test expects on the body.
  uint32_t table[1] = {0x00050000u};  // surface word 5
  ActorCurvePart part = {};
  AnimPlayer player = {};

  // side is the rail's y, which the tests read as its distance from the board's line. Checks here
  // are EXPECT, since the ASSERT macros return from the function and cannot be used in a
  // constructor.
  explicit CatchStage(float side) {
    EXPECT_EQ(installed, 0);
    rig.cops.catch_query = product->catch_query;
    rig.cops.catch_test = product->catch_test;
    rig.cops.actor_push = product->actor_push;
    rig.cops.mode4_setup = product->mode4_setup;
    rig.cops.mode4_state_start = product->mode4_state_start;
    rig.c.anim_player = &player;  // no clip on any layer
    actor_kind_double_install(&kinds);
    test_actor_init(&actor, 2, &object);
    // The rail runs 500 to either side of x = 0 and points along +x, so its unit tangent is (1, 0,
    // 0) and its nearest point to the origin is (0, side, 0), well clear of both ends.
    const float a[3] = {-500, side, 0}, b[3] = {500, side, 0};
    segment = curve_line(a, b);
    part.kind = NEARBY_PART_ACTOR_CURVE;
    part.object = &object;
    // The curve holds pointers into this stage, and the cache a pointer to the part, so a stage
    // must not be copied or moved once built.
    part.curve = {0, CURVE_MASK_RAIL, 2, &segment, index, table, 1};
    cache.cache->parts[cache.cache->part_count++] = &part;
    rig.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    rig.body->velocity[0] = 1000.0f;
    rig.body->spin_rate = 1.5f;
  }
  // The body of a destructor runs before the members go, so object and kinds are still alive here.
  // The actor is unbound while its kind double is still installed.
  ~CatchStage() {
    actor_unbind(&actor.actor);
    actor_kind_double_uninstall(&kinds);
  }
};

TEST(ProductCrashContacts, ARiderCatchesAMovableRailAndRidesIt) {
  CatchStage s(20.0f);
  // -1 is neither answer, so a call that leaves handled unwritten fails the check.
  int handled = -1;
  ASSERT_EQ(rider_object_catch(&s.rig.c, &s.rig.ctx, &handled), 0);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(s.rig.mode(), RIDER_MODE_MODE4);
  EXPECT_EQ(s.rig.submode(), RIDER_SUB_GRIND);
  EXPECT_EQ(s.rig.body->surface_index, 5) << "the rail's surface word";
  EXPECT_EQ(s.actor.contacts, 1u) << "the caught actor is pushed";
  EXPECT_EQ(s.rig.body->spin_rate, 0.0f) << "the mode-4 set-up";
  const RailState* rail = rail_state_of(s.rig.rider.get());
  EXPECT_FLOAT_EQ(rail->rail_tangent[0], 1.0f) << "the ride starts along the rail";
  EXPECT_EQ(rail->rail_id, -1);
  EXPECT_EQ(rail->off_rail, 0);
}

// The catch holds the rail with the grind's widest hold: 50 from the board's line.
TEST(ProductCrashContacts, TheCatchHoldsARailWithinTheWidestHold) {
  for (float side : {40.0f, 60.0f}) {
    SCOPED_TRACE(side);
    // Built anew for each distance, because a successful catch leaves the rider in mode 4. Its
    // destructor takes the doubles out before the next stage puts them in.
    CatchStage s(side);
    int handled = -1;
    ASSERT_EQ(rider_object_catch(&s.rig.c, &s.rig.ctx, &handled), 0);
    EXPECT_EQ(handled, side < 50.0f ? 1 : 0);
  }
}

// Separates the two distances of a catch. At 200 the rail is inside the query's 300, so it is
// found, but outside the hold of 50, so the catch ends with handled 0, the rider stays in ground
// mode and the actor is not pushed.
TEST(ProductCrashContacts, ARailOutOfTheBoardsHoldIsFoundButNotCaught) {
  CatchStage s(200.0f);
  RiderCatchObject object = {};
  int found = 0;
  const float probe[4] = {0, 0, 0, 1};
  ASSERT_EQ(s.product->catch_query(s.product->context, &s.rig.c, &s.rig.ctx, probe, &object, &found), 0);
  ASSERT_EQ(found, 1) << "within the query's 300";
  EXPECT_EQ(object.object, &s.object);
  EXPECT_EQ(object.is_actor, 1);
  EXPECT_NEAR(object.position[1], 200.0f, 1e-3f);
  int handled = -1;
  ASSERT_EQ(rider_object_catch(&s.rig.c, &s.rig.ctx, &handled), 0);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(s.rig.mode(), RIDER_MODE_GROUND);
  EXPECT_EQ(s.actor.contacts, 0u);
}

// ---- a wall bumped in the air ----------------------------------------------------------------------

// An airborne rider whose sphere reaches 20 into a silent object's face below it (a part
// without a ground surface, so the impact gather takes it as a wall), in a gameplay whose
// course world has render settings; the camera triggers (the scene's) are a stand-in.
struct WallStage {
  // Comes first for the same reason as in CatchStage: the constructor copies the installed contact
  // table, which must be the product's by then.
  int installed = product_assembly_install();
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderBody> body = std::make_unique<RiderBody>();
  RiderControl c = {};
  ModelInstance* model = nullptr;
  CollisionSpheres spheres;
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  std::unique_ptr<GameplayContext> gameplay = std::make_unique<GameplayContext>();
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  std::unique_ptr<RenderSettings> settings = std::make_unique<RenderSettings>();
  // Used for its address: the step world is expected to hand the same pointer on as the collision
  // world.
  int course = 0;
  RiderStepContext step = {};
  ContactCacheRig cache{rider_nearby_cache(rider.get())};
  CollisionObjectRig wall;
  ObjectMaterialEntry entries[2] = {{1.0f, 0, SURFACE_PUSHES}, {0.0f, 0, 0}};
  ObjectMaterialTable materials = {7, 2, entries};
  RiderContactNeighbours contacts;
  const RiderContactNeighbours* before = nullptr;
  int triggers = 0;

  WallStage() {
    EXPECT_EQ(installed, 0);
    EXPECT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
    EXPECT_TRUE(model_instance_create(&model));
    EXPECT_TRUE(model_instance_nodes_create(model, 4, 0));
    rider->skeleton.bones[2] = 1;
    rider->mode.mode = RIDER_MODE_AIR;
    // The position is kept twice, in the rider record and in the body. Both start at z = 10 so
    // that the test can see them move together.
    rider->position.bounds.position.v[2] = 10.0f;
    rider->position.bounds.position.v[3] = 1.0f;
    body->position[2] = 10.0f;
    body->position[3] = 1.0f;
    // x runs along the face and z into it, so the impact should take away the z part and keep the
    // 100 along x.
    const float v[4] = {100, 0, -500, 0};
    memcpy(rider->ground.velocity.v, v, sizeof v);
    // Centre at z = 10 and radius 30 put the sphere's lowest point at 10 - 30 = -20, which is 20
    // under the face at z = 0. The push must therefore raise the centre to 30.
    collision_spheres_root(&spheres, 0, 0, 10, 30);
    collision_spheres_add(&spheres, 0, 0, 10, 30);
    rider->position.collision_spheres = &spheres;
    RenderSettings::RiderConstants& k = settings->rider;
    // 3 and 0.5 are the constants of the usual reciprocal square root refinement, 0.5 * y * (3 - x
    // * y * y), which gives zero if they stay at zero.
    for (int i = 0; i < 4; ++i) {
      k.rsqrt_three[i] = 3.0f;
      k.rsqrt_half[i] = 0.5f;
    }
    k.up_axis[2] = 1.0f;
    holder->render_settings = settings.get();
    gameplay->course_slots.world = holder.get();
    gameplay->module = module.get();
    gameplay->course = &course;
    step.context = gameplay.get();
    collision_object_rig(&wall, COLLISION_MESH_TRIANGLES, (uint32_t)WORLD_OBJECT_COLLIDE_BOX | (uint32_t)WORLD_OBJECT_SILENT);
    const float t[3] = {0, 0, 0}, lo[3] = {-50, -50, -1}, hi[3] = {50, 50, 1};
    collision_object_part(&wall, -1, t, lo, hi, 0xFFFF);
    wall.collision.materials = &materials;
    cache.object(&wall.object);
    // A copy of the installed table keeps the product's entries, with two fields replaced. Since
    // context is one of them, the product's entries called through this table also receive the
    // stage as their context.
    contacts = *rider_contact_neighbours();
    contacts.context = this;
    contacts.camera_triggers = [](void* self, Rider*, const RiderStepContext*) {
      ++static_cast<WallStage*>(self)->triggers;
      return 0;
    };
    before = rider_contact_neighbours_install(&contacts);
  }
  // The table and its context live in this stage, so the earlier table must be back before the
  // stage goes. The model is a plain pointer and is freed by hand.
  ~WallStage() {
    rider_contact_neighbours_install(before);
    model_instance_free(model);
  }
};

TEST(ProductCrashContacts, ARiderBumpingAWallIsPushedOutAndLosesItsInwardSpeed) {
  WallStage s;
  ASSERT_EQ(rider_world_impact_step(s.rider.get(), s.model, &s.step, nullptr), ZARN_OK);
  EXPECT_EQ(s.triggers, 1);
  const float* p = s.rider->position.bounds.position.v;
  EXPECT_NEAR(p[2], 30.0f, 0.01f) << "out by the sphere's depth in the face";
  EXPECT_NEAR(s.body->position[2], 30.0f, 0.01f) << "the body moves with the record";
  EXPECT_EQ(s.rider->ground.velocity.v[2], 0.0f);
  EXPECT_EQ(s.rider->ground.velocity.v[0], 100.0f);
}

TEST(ProductCrashContacts, AWallWhoseMaterialDoesNotPushLeavesTheRider) {
  WallStage s;
  s.entries[0].flags = 0;
  ASSERT_EQ(rider_world_impact_step(s.rider.get(), s.model, &s.step, nullptr), ZARN_OK);
  EXPECT_EQ(s.rider->position.bounds.position.v[2], 10.0f);
  EXPECT_EQ(s.rider->ground.velocity.v[2], -500.0f);
  // The rider still overlaps the wall after the first step, so the second step meets the same
  // contact and has to look up a material that is gone.
  s.wall.collision.materials = nullptr;
  EXPECT_EQ(rider_world_impact_step(s.rider.get(), s.model, &s.step, nullptr), ZARN_ENODATA)
      << "an object without a material table";
}

TEST(ProductCrashContacts, TheMaterialTableAndTheStepWorld) {
  WallStage s;
  const RiderContactNeighbours* n = rider_contact_neighbours();
  SurfaceMaterial m;
  int32_t id = 0;
  // Index 1 picks the entry without flags; -1 stands for no surface and falls back to entry 0. The
  // table's own id, 7, comes back beside the entry.
  ASSERT_EQ(n->surface_material(n->context, &s.wall.object, 1, &m, &id), 0);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(m.flags, 0u);
  ASSERT_EQ(n->surface_material(n->context, &s.wall.object, -1, &m, &id), 0) << "no surface: the first entry";
  EXPECT_EQ(m.flags, (uint32_t)SURFACE_PUSHES);
  EXPECT_EQ(m.value, 1.0f);
  // The table has two entries, so 2 is the first index past its end. -2 fails as well, so the
  // fallback is not for every negative index.
  EXPECT_EQ(n->surface_material(n->context, &s.wall.object, 2, &m, &id), ZARN_ENODATA);
  EXPECT_EQ(n->surface_material(n->context, &s.wall.object, -2, &m, &id), ZARN_ENODATA);

  s.settings->rider.reference_offset[0] = 4.0f;
  RiderStepWorld w;
  ASSERT_EQ(n->step_world(n->context, &s.step, &w), 0);
  ASSERT_NE(w.settings, nullptr);
  EXPECT_EQ(w.settings->three[0], 3.0f);
  EXPECT_EQ(w.settings->up[2], 1.0f);
  EXPECT_EQ(w.reference[0], 4.0f);
  EXPECT_EQ(w.collision->world, &s.course);
  EXPECT_EQ(w.rate.code, (uint32_t)PHYSICS_RATE_60);
  EXPECT_EQ(w.steps_per_second, 60.0f);
  // The settings stay null for the next check too, yet that one returns ZARN_EINVAL, so a missing
  // course is noticed ahead of missing settings.
  s.holder->render_settings = nullptr;
  EXPECT_EQ(n->step_world(n->context, &s.step, &w), ZARN_ENODATA);
  s.gameplay->course = nullptr;
  EXPECT_EQ(n->step_world(n->context, &s.step, &w), ZARN_EINVAL);
}

// The contact code's response record reaches rider control as its impact: the point, the
// normal, the strength from the word and the direction from the velocity row.
TEST(ProductCrashContacts, TheImpactReactionReadsTheResponseRecordAsTheImpact) {
  WallStage s;
  ASSERT_EQ(rider_controller_install_human(&s.c), 0);
  s.rider->mode.mode = RIDER_MODE_BOARD;  // the board records the impact and returns
  RiderContactResponse r = {};
  const float point[4] = {1, 2, 3, 1}, normal[4] = {0, 1, 0, 0}, velocity[4] = {0, 0, -300, 0};
  memcpy(r.rows[0], point, sizeof point);
  memcpy(r.rows[1], normal, sizeof normal);
  memcpy(r.rows[2], velocity, sizeof velocity);
  // The strength travels as the bits of a float inside the word, so it is copied byte by byte.
  // Assigning 250.0f to an integer word would store the number 250, which reads back as a tiny
  // float.
  const float speed = 250.0f;
  memcpy(&r.word, &speed, sizeof speed);
  s.c.impact_normal[1] = -1.0f;  // the last normal: opposite, so the hardness grows by 1
  s.rider->driving.input.rumble_strength = 0.0f;
  const RiderContactNeighbours* n = rider_contact_neighbours();
  ASSERT_EQ(n->impact_react(n->context, s.rider.get(), &s.step, &r, -1), 0);
  EXPECT_EQ(memcmp(s.c.impact_normal, normal, sizeof normal), 0) << "the normal is row 1";
  EXPECT_FLOAT_EQ(s.c.impact_hardness, 1.0f);
  EXPECT_EQ(s.rider->driving.input.rumble_strength, 250.0f) << "the strength is the word";
  EXPECT_EQ(s.c.impact_pending, 1);
  // The expected vector is the rider record's (100, 0, -500) and not row 2 of the response, (0, 0,
  // -300).
  EXPECT_EQ(s.c.impact_vector[0], 100.0f) << "the record's velocity reached the body first";
  EXPECT_EQ(s.c.impact_vector[2], -500.0f);
  EXPECT_EQ(s.rider->ground.velocity.v[2], -500.0f) << "and came back";
  EXPECT_EQ(n->impact_react(n->context, nullptr, &s.step, &r, -1), ZARN_EINVAL);
}

// ---- the body layer's clip record and the upper layer ------------------------------------------------

TEST(ProductCrashContacts, TheClipRecordsOfTheBodyAndUpperLayers) {
  AnimRider a;
  a.load_reset();
  a.c.anim_player = a.rig.player;
  // The fourth argument is the layer the clip plays on. It is 2 here, so the started clip is read
  // from layers[2]; further down a record with 1 lands in layers[1].
  a.rig.record(kBodyId, 0, 0, 2, 0.25f, 0.0f, 0.0f, kBodyKind);
  ASSERT_TRUE(a.rig.start(kBodyId, kBodyClip));
  AnimNode* head = a.rig.player->layers[2].head;
  ASSERT_NE(head, nullptr);
  head->instances[0].time = 0.4f;
  head->speed = 1.5f;
  // Bits 0 and 2 are ordinary events and bit 63 is the end marker. motion follows bit 63: clearing
  // it while 0x5 stays turns motion back to 0.
  head->fired = 0x5u | (1ull << 63);
  const RiderCrashOps* k = rider_crash_ops();
  RiderClipState st = {};
  ASSERT_EQ(k->anim_clip(k->context, &a.c, &st), 0);
  EXPECT_EQ(st.position, 0.4f);
  EXPECT_FLOAT_EQ(st.length, 1.0f);
  EXPECT_EQ(st.rate, 1.5f);
  EXPECT_EQ(st.motion, 1) << "the end marker passed";
  head->fired = 0x5u;
  ASSERT_EQ(k->anim_clip(k->context, &a.c, &st), 0);
  EXPECT_EQ(st.motion, 0);

  // The upper layer carries the same record: its kind and flags reach the attack test.
  RiderControlContext ctx = {};
  ctx.anim_bank = &a.rig.directory;
  a.rig.record(kBodyId + 1, 0, 0, 1, 0.25f, 0.0f, 0.0f, RIDER_ATTACK_KIND);
  ASSERT_TRUE(a.rig.start(kBodyId + 1, kBodyClip));
  a.rig.player->layers[1].head->fired = 0x1Du;  // events 0, 2, 3 and 4: only 0..3 are flags
  int32_t kind = 0;
  uint32_t flags = 0;
  int has = 0;
  ASSERT_EQ(rider_attack_clip_get(&ctx, &a.c, &kind, &flags, &has), 0);
  EXPECT_EQ(kind, (int32_t)RIDER_ATTACK_KIND);
  // 0x1D & 0xF is 0xD: bit 4 is dropped and the three low events pass.
  EXPECT_EQ(flags, 0xDu);
  EXPECT_EQ(has, 1);
  a.c.anim_player = nullptr;
  EXPECT_EQ(k->anim_clip(k->context, &a.c, &st), ZARN_ENODATA);
}

TEST(ProductCrashContacts, TheWeightedPickAndTheReBaseOfTheHeldClips) {
  AnimRider a;
  a.load_reset();
  a.c.anim_player = a.rig.player;
  RiderControlContext ctx = {};
  ctx.anim_sets = &a.set;
  ctx.random = &a.rig.random;
  const RiderCrashOps* k = rider_crash_ops();
  int32_t index = -1;
  ASSERT_EQ(k->anim_pick(k->context, &a.c, &ctx, kBodyId, &index), 0);
  EXPECT_EQ(index, kBodyClip);
  EXPECT_EQ(k->anim_pick(k->context, &a.c, &ctx, kBodyId + 1, &index), 33) << "an empty group";
  ctx.anim_sets = nullptr;
  EXPECT_EQ(k->anim_pick(k->context, &a.c, &ctx, kBodyId, &index), ZARN_ENODATA);

  a.rig.record(kBodyId, 0, 0, 2, 0.25f, 0.0f, 0.0f, kBodyKind);
  ASSERT_TRUE(a.rig.start(kBodyId, kBodyClip));
  AnimNode* head = a.rig.player->layers[2].head;
  memset(head->root_offset, 0, sizeof head->root_offset);
  head->root_offset[0] = 5.0f;
  const float h = 0.70710677f;
  const float q[4] = {0, 0, 0, 1};
  memcpy(head->root_orientation, q, sizeof q);
  const Transform by = {{1, 2, 3, 1}, {0, 0, h, h}};
  // h is the sine and cosine of 45 degrees, so by turns a quarter about z and then moves by (1, 2,
  // 3). The held (5, 0, 0) turns to (0, 5, 0) and ends at (1, 7, 3). The held orientation is the
  // identity, so the result is by's own turn.
  ASSERT_EQ(k->anim_rebase(k->context, &a.c, &by), 0);
  EXPECT_NEAR(head->root_offset[0], 1.0f, 1e-5f) << "by o held: the held offset turned a quarter about z";
  EXPECT_NEAR(head->root_offset[1], 7.0f, 1e-5f);
  EXPECT_NEAR(head->root_offset[2], 3.0f, 1e-5f);
  EXPECT_NEAR(head->root_orientation[2], h, 1e-6f);
}

// The aligned play's two poses: the clip's first root pose over the context's root record
// and the pivot bone's rest transform of the rider's model.
TEST(ProductCrashContacts, TheFirstRootPoseAndThePivotRest) {
  AnimRider a({{kBodyClip, {31, {}, true}}});
  a.rig.view.group_count = 2;
  a.load_reset();
  a.c.anim_player = a.rig.player;
  a.c.model = a.rig.instance;
  a.body->pivot_bone = 0;
  // The bone's local x of 2 times the model's x scale of 3 gives the 6 checked below, so the rest
  // transform carries the model's scale.
  const float p[4] = {2, 0, 0, 1};
  memcpy(a.rig.instance->local_position[0], p, sizeof p);
  a.rig.instance->scale[0] = 3.0f;
  RiderBodyConstants k;
  rider_body_constants_default(&k);
  // Without a turn in the root record the two poses simply add on each axis: 1 + 10 = 11, 2 + 20 =
  // 22 and 3 + 30 = 33.
  const AnimRig root = {{1, 2, 3, 1}, {0, 0, 0, 1}};
  RiderControlContext ctx = {};
  ctx.settings = &k;
  ctx.anim_bank = &a.rig.directory;
  ctx.anim_root_record = &root;
  const RiderCrashOps* c = rider_crash_ops();
  Transform t;
  ASSERT_EQ(c->anim_root_pose(c->context, &a.c, &ctx, kBodyClip, &t), 0);
  EXPECT_NEAR(t.position[0], 1 + 10, 1e-4f) << "the root track's (10, 20, 30) over the root record";
  EXPECT_NEAR(t.position[1], 2 + 20, 1e-4f);
  EXPECT_NEAR(t.position[2], 3 + 30, 1e-4f);
  ASSERT_EQ(c->anim_pivot_rest(c->context, &a.c, &t), 0);
  EXPECT_EQ(t.position[0], 6.0f);
  a.body->pivot_bone = 1;
  EXPECT_EQ(c->anim_pivot_rest(c->context, &a.c, &t), ZARN_ENODATA) << "a bone the model lacks";
  a.c.model = nullptr;
  EXPECT_EQ(c->anim_pivot_rest(c->context, &a.c, &t), ZARN_ENODATA);
}

// An object's own curve in the rider's cache is searched with the cache's curves, and the
// rail grab test reads the board bone of the posed model.
TEST(ProductCrashContacts, AnObjectsCurveIsSearchedAndTheBoardCanTakeIt) {
  EXPECT_EQ(product_assembly_install(), 0);
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  ContactCacheRig cache(rider_nearby_cache(rider.get()));
  WorldObject object = {};
  SplineSegment segment;
  const float a[3] = {-500, 30, 0}, b[3] = {500, 30, 0};
  segment = curve_line(a, b);
  uint32_t index[1] = {0}, table[1] = {0xFFFF0000u};
  ObjectCurvePart part = {};
  part.kind = NEARBY_PART_OBJECT_CURVE;
  part.object = &object;
  part.own = &part;
  part.curve = {0, CURVE_MASK_RAIL, 2, &segment, index, table, 1};
  cache.cache->parts[cache.cache->part_count++] = &part;
  const WorldConstants k = contact_constants();
  const float at[4] = {0, 0, 0, 1};
  RailContact rc;
  int32_t found = 0;
  ASSERT_EQ(nearby_curve_find(cache.cache, &k, at, 300.0f, CURVE_MASK_RAIL, &rc, &found), 0);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(rc.object, &object);
  EXPECT_NEAR(rc.point[1], 30.0f, 1e-3f);

  ModelInstance* model = nullptr;
  ASSERT_TRUE(model_instance_create(&model));
  ASSERT_TRUE(model_instance_nodes_create(model, 2, 0));
  rider->skeleton.bones[RIDER_BONE_BOARD_ROOT] = 1;
  const RiderContactNeighbours* n = rider_contact_neighbours();
  int32_t can = -1;
  rider->mode.mode = 0;
  ASSERT_EQ(n->rail_grab_test(n->context, rider.get(), model, &k, &can), 0);
  EXPECT_EQ(can, 1) << "30 from the board";
  // The posed transform moves while the rider record and the rail stay: 30 - (-40) = 70. The
  // changed answer shows that the distance is taken from the board's node.
  model->world[1].position[1] = -40.0f;
  ASSERT_EQ(n->rail_grab_test(n->context, rider.get(), model, &k, &can), 0);
  EXPECT_EQ(can, 0) << "70 from the board";
  rider->skeleton.bones[RIDER_BONE_BOARD_ROOT] = 2;
  EXPECT_EQ(n->rail_grab_test(n->context, rider.get(), model, &k, &can), ZARN_ENODATA);
  model_instance_free(model);
}

// The computer rider's step state through its table.
TEST(ProductCrashContacts, TheComputerRidersStepStateIsTheSessions) {
  EXPECT_EQ(product_assembly_install(), 0);
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderBody> body = std::make_unique<RiderBody>();
  std::unique_ptr<RaceSession> session = std::make_unique<RaceSession>();
  RiderControl c = {};
  ASSERT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
  rider->links.race_session = session.get();
  session->player_frame.split = 1;
  session->player_frame.count = 1;
  session->player_frame.riders[0] = rider.get();
  session->input_stage.state = 2;
  const ComputerControllerOps* o = computer_controller_ops();
  AiStepState st;
  ASSERT_EQ(o->step_state(o->context, &c, &st), 0);
  EXPECT_EQ(st.split, 1u);
  // The rate is a number: '<' is 60 in ASCII.
  EXPECT_EQ(st.rate, '<');
  EXPECT_EQ(st.frame_position, 0);
  // Stage state 2 is reported as 1, so the value is translated and not copied.
  EXPECT_EQ(st.control_stage, 1);
}

// ---- the race stop, the resets and the attack count --------------------------------------------------

TEST(ProductCrashContacts, TheCrashTablesRaceStopAndResetSurfaces) {
  ASSERT_EQ(product_assembly_install(), 0);  // the rig keeps the product's crash table
  CrashRig rig;
  const RiderCrashOps* k = rig.cbefore;
  // Starts from the unbuilt table and fills in two stops with doubles that report success, which
  // is enough for the race stop to finish with done 1.
  RiderRaceStopOps stops = *rider_race_stop_ops_unbuilt();
  stops.sounds_stop = [](void*, RiderControl*, void*) { return 0; };
  stops.capture_stop = [](void*, void*, int32_t) { return 0; };
  const RiderRaceStopOps* before = rider_race_stop_ops_install(&stops);
  rig.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  int done = 0;
  EXPECT_EQ(k->race_stop(k->context, &rig.c, &rig.ctx, 0, 2, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.mode(), RIDER_MODE_POSED);
  EXPECT_EQ(rig.submode(), RIDER_SUB_STOPPED);
  rider_race_stop_ops_install(before);
  int reset = 7;
  // 0 and 18 are the two ends of the accepted range; 19 is the first value refused.
  for (int32_t surface : {0, 18}) {
    EXPECT_EQ(k->surface_resets(k->context, &rig.ctx, surface, &reset), 0);
    EXPECT_EQ(reset, 0);
  }
  EXPECT_EQ(k->surface_resets(k->context, &rig.ctx, 19, &reset), ZARN_ERANGE);
  // The stuck accumulator and the hint through the table.
  EXPECT_EQ(k->stuck_add(k->context, &rig.c, 2.0f), 0);
  EXPECT_EQ(rig.c.stuck, 2.0f);
  EXPECT_EQ(k->surface_hint_update(k->context, &rig.c), 0);
}

TEST(ProductCrashContacts, AnAttackersWipeoutHitCountsInItsTrickFeedback) {
  EXPECT_EQ(product_assembly_install(), 0);
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  RiderControl c = {};
  c.rider = rider.get();
  TrickFeedback* tf = nullptr;
  ASSERT_EQ(trick_feedback_create(&tf), 0);
  const RiderPairOps* p = rider_pair_ops();
  // The control record holds just the rider, so the feedback is found through rider->attached at
  // the time of the call.
  EXPECT_EQ(p->feedback_hit(p->context, &c), ZARN_ENODATA);
  rider->attached.trick_feedback = tf;
  EXPECT_EQ(p->feedback_hit(p->context, &c), 0);
  EXPECT_EQ(tf->attack_hits, 1);
  // Detached before it is destroyed, so the rider does not keep a pointer to freed memory.
  rider->attached.trick_feedback = nullptr;
  trick_feedback_destroy(&tf);
}

// ---- the module, the event and the relations ---------------------------------------------------------

struct EventStage {
  int installed = product_assembly_install();
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  std::unique_ptr<GameplayContext> gameplay = std::make_unique<GameplayContext>();
  std::unique_ptr<EventMode> event = std::make_unique<EventMode>();
  EventRecord record = {};
  RiderProfileFixture f = rider_profile_build();
  RiderControlContext ctx = {};
  // Links the path the entries follow: from ctx to the gameplay, its module, the module's event
  // mode and that mode's current record. The tests cut this path one link at a time and expect a
  // refusal code.
  EventStage() {
    gameplay->module = module.get();
    module->event_mode = event.get();
    event->current = &record;
    ctx.gameplay = gameplay.get();
    ctx.profile = f.profile.get();
    ctx.options = f.session.get();
  }
};

TEST(ProductCrashContacts, TheModuleOptionsEventKindAndCourseRow) {
  EventStage s;
  s.module->flags = 0x1234u;
  s.record.kind = 2;
  s.event->course_index = 14;
  const RiderPairOps* p = rider_pair_ops();
  const ComputerControllerOps* a = computer_controller_ops();
  uint8_t options = 0;
  ASSERT_EQ(p->module_options(p->context, &s.ctx, &options), 0);
  EXPECT_EQ(options, 0x34);
  int32_t kind = -1, row = -1;
  ASSERT_EQ(a->event_kind(a->context, &s.ctx, &kind), 0);
  EXPECT_EQ(kind, 2);
  ASSERT_EQ(a->course_row(a->context, &s.ctx, &row), 0);
  EXPECT_EQ(row, 14);
  s.event->course_index = EVENT_COURSES;
  EXPECT_EQ(a->course_row(a->context, &s.ctx, &row), ZARN_ERANGE);
  // The links are cut from the innermost outwards. Each entry is asked right after a link it
  // depends on goes, so the refusal belongs to that link.
  s.event->current = nullptr;
  EXPECT_EQ(a->event_kind(a->context, &s.ctx, &kind), ZARN_ENODATA);
  s.module->event_mode = nullptr;
  EXPECT_EQ(a->course_row(a->context, &s.ctx, &row), ZARN_ENODATA);
  s.gameplay->module = nullptr;
  EXPECT_EQ(p->module_options(p->context, &s.ctx, &options), ZARN_ENODATA);
}

TEST(ProductCrashContacts, TheRelationsReadTheProfileAndTheCurrentCoursesClass) {
  EventStage s;
  s.event->course_index = 4;
  s.event->events.course_class[4] = 1;
  s.f.player(0, {.character = 1});
  s.f.player(1, {.character = 7});
  s.f.player(2, {.flags = 1, .character = 2});
  // The stored pairs differ, 11 and 12 against 21 and 22, so the answer tells which relation was
  // read. The reads below return the second of a pair.
  s.f.relation(1, 1, 2, 11, 12);
  s.f.relation(1, 7, 2, 21, 22);
  const ComputerControllerOps* a = computer_controller_ops();
  int32_t v = 0;
  ASSERT_EQ(a->relation_get(a->context, &s.ctx, 0, 2, &v), 0);
  EXPECT_EQ(v, 12);
  ASSERT_EQ(a->relation_get(a->context, &s.ctx, 1, 2, &v), 0);
  EXPECT_EQ(v, 3) << "character 7 is course class 1's own";
  // Another course of the same event: class 0 makes character 3 the focus instead.
  s.event->course_index = 5;
  // Nothing but the course index changed: courses 4 and 5 have classes 1 and 0. Going from 3 to 22
  // shows that the class is looked up at each call and not kept.
  ASSERT_EQ(a->relation_get(a->context, &s.ctx, 1, 2, &v), 0);
  EXPECT_EQ(v, 22);
  EXPECT_EQ(a->relation_get(a->context, &s.ctx, 0, 19, &v), ZARN_EINVAL);
  // This pair read 12 above, yet without an event mode it is refused and not answered from the
  // profile alone.
  s.module->event_mode = nullptr;
  EXPECT_EQ(a->relation_get(a->context, &s.ctx, 0, 2, &v), ZARN_ENODATA);
}

}  // namespace
