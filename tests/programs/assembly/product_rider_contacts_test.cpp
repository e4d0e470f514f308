/*
 * Drives the ground and air physics entries that the product installs against a small built scene,
 * and checks the hits, velocities and status codes that come back. A stage holds a ground rider,
 * its nearby cache and the world pointers the queries need; tests add floors or rails to the
 * cache, or take one part away, and then call an entry through its table. Several entries read or
 * write the rider's body or control record, so tests put stale values in the Rider record to show
 * which one is used. The product's tables must be installed before a rig or double puts its own
 * over them. The last test needs no stage and checks how the world constants are filled.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <vector>

#include "game/actors/actor.h"
#include "game/actors/controller.h"
#include "game/actors/world_object.h"
#include "game/rider/body/rider_probes.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/collision_builders.h"
#include "tests/support/ground_rig.h"
#include "tests/support/rider_contact_rig.h"

namespace {

// A ground rider whose nearby cache holds floor objects (a triangle in a z plane over
// -50..50 in x and y), in a gameplay with a course and a player world.
struct ContactStage {
  // The product goes in first: the rigs below install their own tables over it.
  int installed = product_assembly_install();
  // Members are built in the order they are declared, and the cache on the next line is made from
  // this rider, so the rider must stay ahead of it.
  std::unique_ptr<GroundRider> g = ground_rider_build(0);
  ContactCacheRig cache{rider_nearby_cache(g->rider.get())};
  std::unique_ptr<PlayerWorld> player{new PlayerWorld()};
  // The cache is given the address of an object inside each rig. Holding the rigs by pointer keeps
  // those addresses fixed when the vector grows.
  std::vector<std::unique_ptr<CollisionObjectRig>> objects;
  // Only the address is used, as a course that is not null.
  int course = 0;

  ContactStage() {
    EXPECT_EQ(installed, 0);
    g->cctx.world = player.get();
    g->gameplay->course = &course;
  }
  Rider* rider() { return g->rider.get(); }
  const RiderPhysicsContext* ctx() { return &g->pctx; }
  // The height comes from the part's translation: floor(-2, 5) is hit at z -2 with surface 5.
  // Floors enter the cache in call order, which the object ids follow. The stage owns the object
  // returned. One triangle cannot fill the whole square, so the probes that expect a hit go
  // through x and y -20.
  WorldObject* floor(float z, uint32_t surface) {
    objects.emplace_back(new CollisionObjectRig());
    CollisionObjectRig* o = objects.back().get();
    collision_object_rig(o, COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
    const float t[3] = {0, 0, z}, lo[3] = {-50, -50, -1}, hi[3] = {50, 50, 1};
    collision_object_part(o, -1, t, lo, hi, surface);
    cache.object(&o->object);
    return &o->object;
  }
};

const GroundOps* ground() { return ground_ops(); }
const AirPhysicsOps* air() { return air_physics_ops(); }

TEST(ProductRiderContacts, TheGroundProbeGathersTheCachedObjectsHitsWithTheirSurface) {
  MotionSegment segment;
  // The segment runs straight down from z 50 to -50, so it meets the floor at -2 before the one at
  // -10.
  const float from[3] = {-20, -20, 50}, to[3] = {-20, -20, -50};
  collision_segment(&segment, from, to);
  struct Case {
    const char* name;
    uint32_t floors;
    uint32_t max;
    uint32_t count;
  } cases[] = {
      {"one floor", 1, GROUND_PROBE_HITS, 1},
      {"two floors, both", 2, GROUND_PROBE_HITS, 2},
      {"two floors, room for one", 2, 1, 1},
      {"nothing cached", 0, GROUND_PROBE_HITS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContactStage s;
    WorldObject* objects[2] = {};
    if (c.floors > 0) objects[0] = s.floor(-2, 5);
    if (c.floors > 1) objects[1] = s.floor(-10, 3);
    // One slot more than the largest room given, so that hits[c.max] exists even when max is
    // GROUND_PROBE_HITS.
    GroundProbeHit hits[GROUND_PROBE_HITS + 1] = {};
    hits[c.max].surface_index = 99;  // past the room given: left alone
    // A start value no case expects: the probe must write the count itself, also when it is 0.
    uint32_t count = 77;
    ASSERT_EQ(ground()->probe_gather(ground()->context, s.rider(), s.ctx(), &segment, hits, c.max, &count), ZARN_OK);
    // This has to stop the test on a mismatch, since the loop below uses the count to index both
    // arrays.
    ASSERT_EQ(count, c.count);
    EXPECT_EQ(hits[c.max].surface_index, 99);
    for (uint32_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      // Hits come back in the order of the floors. With room for one, the floor at -2 with surface
      // 5 is kept and the one at -10 is dropped.
      const int32_t surface = i == 0 ? 5 : 3;
      EXPECT_EQ(hits[i].hit.object, objects[i]);
      EXPECT_EQ(hits[i].surface_index, surface);
      EXPECT_EQ(hits[i].surface_word, surface);
      EXPECT_EQ(hits[i].object_id, (int32_t)i) << "the object's place in the cache orders equal hits";
      EXPECT_EQ(hits[i].moving, 0) << "an object without an actor does not move";
      EXPECT_NEAR(hits[i].hit.point[2], i == 0 ? -2.0f : -10.0f, 1e-3f);
    }
  }
}

TEST(ProductRiderContacts, TheQueriesNeedTheCollisionWorld) {
  MotionSegment segment;
  const float from[3] = {0, 0, 50}, to[3] = {0, 0, -50};
  collision_segment(&segment, from, to);
  struct Case {
    const char* name;
    // Each case removes one link the queries follow to reach the collision world. The rest of the
    // stage stays whole, so the refusal comes from that link alone.
    void (*spoil)(ContactStage&);
  } cases[] = {
      {"no player world", [](ContactStage& s) { s.g->cctx.world = nullptr; }},
      {"no course", [](ContactStage& s) { s.g->gameplay->course = nullptr; }},
      {"no gameplay", [](ContactStage& s) { s.g->step.context = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContactStage s;
    // The floor is there to be hit, so a zero count below comes from the refusal and not from an
    // empty cache.
    s.floor(-2, 5);
    c.spoil(s);
    GroundProbeHit hits[4];
    uint32_t count = 9;
    EXPECT_EQ(ground()->probe_gather(ground()->context, s.rider(), s.ctx(), &segment, hits, 4, &count), ZARN_EINVAL);
    EXPECT_EQ(count, 0u);
    GroundProbeHit wall;
    // The flag starts at 1, so reading 0 afterwards shows that a refused query still clears its
    // answer. A caller that looks only at the flag then sees no wall.
    int found = 1;
    const float n[4] = {0, 0, 1, 0};
    EXPECT_EQ(ground()->wall_nearest(ground()->context, s.rider(), s.ctx(), n, 0, &wall, &found), ZARN_EINVAL);
    EXPECT_EQ(found, 0);
    // Left unset on purpose of the check below: found can only be relied on as 0 because the probe
    // writes it before refusing.
    AirGroundHit air_hit;
    EXPECT_EQ(air()->ground_probe(air()->context, s.rider(), s.ctx(), from, to, 0.5f, &air_hit), ZARN_EINVAL);
    EXPECT_EQ(air_hit.found, 0);
  }
}

TEST(ProductRiderContacts, TheWallQueryTakesTheNearestHitOfTheRidersSpheres) {
  const float n[4] = {0, 0, 1, 0};
  {
    ContactStage s;
    WorldObject* floor = s.floor(-2, 5);
    // A sphere at height 5 with radius 10 reaches down to -5, past the floor at -2, so it touches.
    // The root is given the same extent as the single sphere added under it.
    collision_spheres_root(s.g->spheres.get(), 0, 0, 5, 10);
    collision_spheres_add(s.g->spheres.get(), 0, 0, 5, 10);
    GroundProbeHit hit;
    int found = 0;
    ASSERT_EQ(ground()->wall_nearest(ground()->context, s.rider(), s.ctx(), n, 1, &hit, &found), ZARN_OK);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(hit.hit.object, floor);
    EXPECT_EQ(hit.surface_word, 5);
    EXPECT_GE(hit.hit.depth, 0.0f);
  }
  {
    ContactStage s;
    s.floor(-2, 5);
    // At height 500 the same sphere reaches down only to 490, far from the floor. That is a normal
    // result: the status is OK and found goes from 1 to 0.
    collision_spheres_root(s.g->spheres.get(), 0, 0, 500, 10);
    collision_spheres_add(s.g->spheres.get(), 0, 0, 500, 10);
    GroundProbeHit hit;
    int found = 1;
    ASSERT_EQ(ground()->wall_nearest(ground()->context, s.rider(), s.ctx(), n, 1, &hit, &found), ZARN_OK);
    EXPECT_EQ(found, 0) << "spheres far above touch nothing";
    // Missing spheres are an error and not a miss, unlike the spheres out of reach just above.
    s.rider()->position.collision_spheres = nullptr;
    EXPECT_EQ(ground()->wall_nearest(ground()->context, s.rider(), s.ctx(), n, 1, &hit, &found), ZARN_EINVAL);
  }
}

// The air's probe runs from the low end (parameter 0) up to the top.
TEST(ProductRiderContacts, TheAirProbeFindsTheGroundUnderTheBoard) {
  const float from[4] = {-20, -20, -50, 1}, to[4] = {-20, -20, 50, 1};
  {
    ContactStage s;
    WorldObject* floor = s.floor(-2, 5);
    AirGroundHit hit;
    ASSERT_EQ(air()->ground_probe(air()->context, s.rider(), s.ctx(), from, to, 0.575f, &hit), ZARN_OK);
    ASSERT_EQ(hit.found, 1);
    // The probe climbs 100 units from -50, and the floor at -2 is 48 units up, so the parameter is
    // 48 / 100 = 0.48.
    EXPECT_NEAR(hit.param, 0.48f, 1e-4f);
    EXPECT_NEAR(hit.point[2], -2.0f, 1e-3f);
    // The normal points up although the probe arrives from below, so it does not depend on the
    // probe's direction.
    EXPECT_NEAR(hit.normal[2], 1.0f, 1e-5f);
    EXPECT_EQ(hit.surface_index, 5);
    EXPECT_EQ(hit.surface_word, 5);
    EXPECT_EQ(hit.object, floor);
    EXPECT_EQ(hit.velocity[2], 0.0f);
  }
  {
    ContactStage s;
    AirGroundHit hit;
    // An empty cache is not an error. The status is OK, found is 0 and both surface fields are -1,
    // which keeps a miss apart from surface 0.
    ASSERT_EQ(air()->ground_probe(air()->context, s.rider(), s.ctx(), from, to, 0.575f, &hit), ZARN_OK);
    EXPECT_EQ(hit.found, 0);
    EXPECT_EQ(hit.surface_index, -1);
    EXPECT_EQ(hit.surface_word, -1);
  }
}

// The turn reads the body's frame, not the Rider record's (stale during physics), and
// writes the turned orientation back to the body: a wall straight ahead turns the rider
// by the 20 degree cap about its up axis.
TEST(ProductRiderContacts, TheObstacleTurnWorksOnTheBody) {
  ContactStage s;
  ASSERT_EQ(ground_rider_place(s.g.get(), 0, 0, 0, 0), 0);
  Rider* r = s.rider();
  // Read as a quaternion this is a half turn about x, and as an axis it is not up. If the turn
  // used the record, the x lane checked below would not stay 0.
  const float stale[4] = {1, 0, 0, 0};
  memcpy(r->frame.axis_z.v, stale, sizeof stale);
  memcpy(r->frame.orientation.v, stale, sizeof stale);
  GroundProbeHit hit = {};
  // The normal points along -y, against a rider placed at heading 0, which makes the wall head-on.
  hit.hit.normal[1] = -1.0f;
  ASSERT_EQ(ground()->turn_from_obstacle(ground()->context, r, s.ctx(), &hit), ZARN_OK);
  const float* q = s.g->body->orientation;
  EXPECT_NEAR(q[0], 0.0f, 1e-6f);
  EXPECT_NEAR(q[1], 0.0f, 1e-6f);
  // A quaternion stores half the angle: 20 degrees gives sin 10 = 0.17364818 in z and cos 10 =
  // 0.98480775 in w. Only the size of z is checked, so a turn to either side passes.
  EXPECT_NEAR(std::fabs(q[2]), 0.17364818f, 1e-5f);
  EXPECT_NEAR(q[3], 0.98480775f, 1e-5f);
  EXPECT_EQ(ground()->turn_from_obstacle(ground()->context, r, s.ctx(), nullptr), ZARN_EINVAL);
}

// The wall impact is the control record's impact reaction: the wall's normal is kept
// and its surface word checked against the surface rows.
TEST(ProductRiderContacts, TheWallImpactIsTheControlRecordsImpactReaction) {
  ContactStage s;
  GroundImpact impact = {};
  impact.normal[0] = -1.0f;
  impact.speed = 500.0f;
  // The call fails on surface word 40, yet the normal and hardness checked next have already been
  // stored. A failed impact is therefore not free of effects.
  EXPECT_EQ(ground()->wall_impact(ground()->context, s.rider(), s.ctx(), &impact, 40), ZARN_ENODATA);
  EXPECT_EQ(s.g->control->impact_normal[0], -1.0f);
  EXPECT_EQ(s.g->control->impact_hardness, 1.0f);
  // Only the physics context's link to the control record is cut, and it is not put back, so this
  // stays the last check.
  s.g->pctx.control = nullptr;
  EXPECT_EQ(ground()->wall_impact(ground()->context, s.rider(), s.ctx(), &impact, -1), ZARN_EINVAL);
}

// The world impact step runs on the Rider record's velocity; during physics the body owns
// it, so a bump off a rail near the hips reaches the body, from the body's velocity.
TEST(ProductRiderContacts, TheWorldImpactsMoveTheBodysVelocity) {
  struct Case {
    const char* name;
    // The ground and the air entry get the same scene and must give the same velocity.
    bool ground;
  } cases[] = {{"the ground's entry", true}, {"the air's entry", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContactStage s;
    // The double is not passed to the step, yet its constants and bone position shape the result
    // and it records the reactions. It has to stay alive across the call.
    ContactNeighboursDouble n;
    int base = 0;
    n.collision.world = &base;
    n.constants = contact_constants();
    // The bone sits at y 30 while the rail built below runs along x at y 0, so the push away from
    // the rail is along +y.
    n.bone_position[1] = 30.0f;
    const float a[3] = {-500, 0, 0}, b[3] = {500, 0, 0};
    s.cache.curve(curve_line(a, b), CURVE_MASK_RAIL, 77);
    Rider* r = s.rider();
    r->mode.mode = 1;
    r->skeleton.bones[2] = 2;
    // The stale value is in the same lane as the expected push, so a step that started from the
    // record would not end at 55.555557.
    r->ground.velocity.v[1] = 999.0f;  // stale
    // The body starts at rest, so the whole velocity found afterwards comes from the bump.
    memset(s.g->body->velocity, 0, sizeof s.g->body->velocity);
    s.g->body->orientation[3] = 1.0f;
    const int rc = c.ground ? ground()->world_impacts(ground()->context, r, s.ctx())
                            : air()->world_impacts(air()->context, r, s.ctx());
    ASSERT_EQ(rc, ZARN_OK);
    ASSERT_EQ(n.reaction_ids.size(), 1u);
    EXPECT_FLOAT_EQ(s.g->body->velocity[1], 55.555557f);
    EXPECT_EQ(s.g->body->world_matrix[15], 1.0f) << "the body's matrix is rebuilt";
  }
  // A new stage without the double: the missing model is refused with ZARN_EINVAL, not with the
  // ZARN_ENODATA that missing constants give.
  ContactStage s;
  s.g->control->model = nullptr;
  EXPECT_EQ(ground()->world_impacts(ground()->context, s.rider(), s.ctx()), ZARN_EINVAL);
}

TEST(ProductRiderContacts, TheStepWorldNeedsTheCourseWorldsRenderSettings) {
  ContactStage s;
  EXPECT_EQ(ground()->world_impacts(ground()->context, s.rider(), s.ctx()), ZARN_ENODATA)
      << "a course world without bound render settings gives the impacts no constants";
  s.g->pctx.control = nullptr;
  EXPECT_EQ(ground()->pair_contacts(ground()->context, s.rider(), s.ctx()), ZARN_EINVAL);
  EXPECT_EQ(air()->pair_contacts(air()->context, s.rider(), s.ctx()), ZARN_EINVAL);
}

// A hit without an actor is static ground: nothing to read again or to push.
TEST(ProductRiderContacts, StaticGroundHasNoMotionToReadOrPush) {
  ContactStage s;
  GroundProbeHit hit = {};
  // A velocity other than zero shows that the refresh leaves the hit as it was and does not clear
  // it.
  hit.velocity[0] = 3.0f;
  EXPECT_EQ(ground()->hit_refresh(ground()->context, &hit), ZARN_OK);
  EXPECT_EQ(hit.velocity[0], 3.0f);
  float accel[4] = {0, 0, -1, 0};
  PhysicsStepRate rate = {};
  EXPECT_EQ(ground()->contact_apply(ground()->context, &hit, accel, &rate), ZARN_OK);
  EXPECT_EQ(ground()->hit_refresh(ground()->context, nullptr), ZARN_EINVAL);
  // The hit has no actor, but a null acceleration is still refused: the arguments are checked
  // before static ground is let through.
  EXPECT_EQ(ground()->contact_apply(ground()->context, &hit, nullptr, &rate), ZARN_EINVAL);
}

}  // namespace

namespace {

// The landing is scored by the control record's landing commit: an inactive rider is
// refused and a latched control error comes back before anything is scored.
TEST(ProductRiderContacts, TheLandingScoreIsTheControlRecordsLandingCommit) {
  ContactStage s;
  const AirPhysicsOps* ops = air();
  AirLandingRecord landing = {{0, 0, 0, 1}, {0, 0, 1, 0}, 300.0f};
  EXPECT_EQ(ops->landing_score(ops->context, s.rider(), s.ctx(), 0, 0, &landing, 900.0f), ZARN_EINVAL);
  // These three fields together let the landing past the inactive refusal above, so the next calls
  // reach the control error.
  s.rider()->life.active = 1;
  s.rider()->lifecycle.load_state = (int32_t)RIDER_ACTIVE_STATE;
  s.g->control->physics_ready = 1;
  s.g->control->control_error = 33;
  EXPECT_EQ(ops->landing_score(ops->context, s.rider(), s.ctx(), 1, 2, &landing, 900.0f), 33);
  // The latch must be cleared by hand here, or the next call would return 33 again and not get as
  // far as the trick feedback.
  s.g->control->control_error = 0;
  EXPECT_EQ(ops->landing_score(ops->context, s.rider(), s.ctx(), 1, 2, &landing, 900.0f), ZARN_ENODATA)
      << "no trick feedback";
  EXPECT_EQ(s.g->control->control_error, ZARN_ENODATA) << "latched";
  // The latch still holds ZARN_ENODATA at this point. Getting ZARN_EINVAL shows that the missing
  // landing record is refused before the latch is looked at.
  EXPECT_EQ(ops->landing_score(ops->context, s.rider(), s.ctx(), 1, 2, nullptr, 900.0f), ZARN_EINVAL);
}

TEST(ProductRiderContacts, TheAirsObjectContactPushesOnlyAnActor) {
  ContactStage s;
  const AirPhysicsOps* ops = air();
  // A zeroed hit has no object and so no actor to push. That counts as success, while a missing
  // hit is an error.
  AirGroundHit hit = {};
  const float impulse[4] = {0, 0, -10, 0};
  EXPECT_EQ(ops->object_contact(ops->context, s.rider(), s.ctx(), &hit, impulse), ZARN_OK) << "static ground";
  EXPECT_EQ(ops->object_contact(ops->context, s.rider(), s.ctx(), nullptr, impulse), ZARN_EINVAL);
}

// A hit on a moving object reads the object's velocity from its actor, asked at the hit's
// point, part, surface and depth.
TEST(ProductRiderContacts, AMovingHitTakesItsActorsMotionAtThePart) {
  ASSERT_EQ(product_assembly_install(), 0);
  constexpr uint32_t kKind = 5;
  const ActorKindOps* before = actor_kind_ops(kKind);
  // The installed table is copied and only motion_get replaced, so the kind's other entries keep
  // working while the actor is bound.
  ActorKindOps ops = *before;
  ops.motion_get = [](Actor*, void* motion) -> int {
    ControllerContact* m = static_cast<ControllerContact*>(motion);
    const float v[4] = {m->point[0], (float)m->part, (float)m->segment, m->parameter};
    memcpy(m->velocity, v, sizeof v);
    return ZARN_OK;
  };
  std::unique_ptr<WorldObject> object(new WorldObject());
  Actor actor = {};
  int kind_object = 0;
  ActorLifetime lifetime = {1, nullptr, nullptr};
  // The hit carries only the world object; this binding is what lets the refresh get from it to
  // the actor and its kind. It stops the test on failure while the original table is still
  // installed.
  ASSERT_EQ(actor_bind(&actor, kKind, &kind_object, object.get(), &lifetime), ZARN_OK);
  // The table now points at a local, so the checks from here on are EXPECTs: an early return would
  // skip the restore at the end and leave the kind with a dead table.
  actor_kind_ops_install(kKind, &ops);
  GroundProbeHit hit = {};
  hit.hit.point[0] = 7.0f;
  hit.hit.object = object.get();
  hit.hit.part = 2;
  // The hit's surface is handed to the actor as the segment and its depth as the parameter, so 3
  // and 0.5 come back in lanes 2 and 3.
  hit.hit.surface = 3;
  hit.hit.depth = 0.5f;
  EXPECT_EQ(ground()->hit_refresh(ground()->context, &hit), ZARN_OK);
  EXPECT_EQ(hit.velocity[0], 7.0f);
  EXPECT_EQ(hit.velocity[1], 2.0f) << "the part hit";
  EXPECT_EQ(hit.velocity[2], 3.0f);
  EXPECT_EQ(hit.velocity[3], 0.5f);
  actor_unbind(&actor);
  actor_kind_ops_install(kKind, before);
}

}  // namespace

// The world constants every rider search takes come from the body constants: distinct lane
// values show each one lands in its own field and the identity is whole.
TEST(ProductRiderContacts, WorldConstantsComeFromTheBodyConstants) {
  RiderBodyConstants b;
  float* lanes[] = {b.zero_vector, b.turn_axis_a, b.turn_axis_b, b.up_axis, b.rsqrt_three, b.rsqrt_half};
  for (int v = 0; v < 6; ++v) {
    // Every lane gets its own number: turn_axis_b holds 30 to 33 and up_axis 40 to 43. A swapped
    // field or a shifted lane cannot match by chance.
    for (int i = 0; i < 4; ++i) lanes[v][i] = (float)(10 * (v + 1) + i);
  }
  WorldConstants k;
  // The fill is neither 0 nor 1 as a float and not null as a pointer, so a field the function
  // leaves unwritten fails its check, the zeros of the identity and the two null pointers
  // included.
  memset(&k, 0x7f, sizeof k);
  product_world_constants_of(&b, &k);
  // up_axis is expected twice, as the third row of the matrix and as the separate up vector. The
  // rows start at 0, 4 and 8, four lanes each.
  const struct {
    const char* name;
    const float* got;
    const float* want;
  } cases[] = {
      {"zero", k.zero, b.zero_vector},       {"row 0", &k.rows[0], b.turn_axis_a},
      {"row 1", &k.rows[4], b.turn_axis_b},  {"row 2", &k.rows[8], b.up_axis},
      {"up", k.up, b.up_axis},               {"three", k.three, b.rsqrt_three},
      {"half", k.half, b.rsqrt_half},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.got[i], c.want[i]) << c.name << " lane " << i;
  }
  // In a flat 4 by 4 matrix the diagonal is at 0, 5, 10 and 15, which are the multiples of 5.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(k.identity[i], i % 5 == 0 ? 1.0f : 0.0f) << "identity " << i;
  EXPECT_EQ(k.draw_context, nullptr);
  EXPECT_EQ(k.random, nullptr);
}
