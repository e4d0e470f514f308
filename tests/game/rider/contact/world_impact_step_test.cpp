/*
 * Runs the impact step of a rider against a wall and nearby rails, with the neighbouring calls
 * logged by a double that can also make them fail. A step gathers the hits, builds a response,
 * records the contact, pushes, plays the sound and ends with the camera triggers, and the tests
 * compare the logged order. The curve bump, the gathering of hits and the nearest-hit queries are
 * also called directly. A scripted run is repeated to show that equal input gives equal bytes.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/orient_turn.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/contact/world_impacts.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "tests/support/collision_builders.h"
#include "tests/support/rider_builder.h"
#include "tests/support/rider_contact_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

using Log = std::vector<std::string>;

// A rider in the air over a wall object (one part without ground surface, a triangle in
// the z = 0 plane) whose spheres touch it, in a gameplay with a module.
struct ImpactWorld {
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  RiderStepContext step = {};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  // Works on the rider's own cache, so the rider has to be declared first.
  ContactCacheRig cache{rider_nearby_cache(rider.get())};
  ContactNeighboursDouble n;
  std::unique_ptr<CollisionObjectRig> wall{new CollisionObjectRig()};
  CollisionSpheres spheres = {};
  int world_base = 0;
  int model = 0;

  // The state flags decide whether the wall is hit at all, and the material what a hit does. The
  // defaults give a wall that pushes and reports contacts, so a test that runs the step with them
  // has a recorded contact to clear.
  ImpactWorld(uint32_t state = WORLD_OBJECT_COLLIDE_BOX, uint32_t material = SURFACE_PUSHES | SURFACE_REPORTS_CONTACTS) {
    gameplay->module = module.get();
    step.context = gameplay.get();
    step.session = &gameplay->session;
    n.collision.world = &world_base;
    collision_object_rig(wall.get(), COLLISION_MESH_TRIANGLES, state);
    const float t0[3] = {0, 0, 0}, lo[3] = {-50, -50, -1}, hi[3] = {50, 50, 1};
    collision_object_part(wall.get(), -1, t0, lo, hi, SURFACE_ID_NONE);
    // This key is what the step writes to the rider's contact_ids after a hit.
    wall->object.draw_key = 0x4242;
    // The material is looked up by object and part number, so -1 has to match the number the part
    // was added with.
    n.materials[{&wall->object, -1}] = {1.0f, 0, material};
    cache.object(&wall->object);
    collision_spheres_root(&spheres, 0, 0, 5, 10);
    collision_spheres_add(&spheres, 0, 0, 5, 10);
    rider->position.collision_spheres = &spheres;
    rider->mode.mode = 1;
    // The curve bump finds the hips through this slot; an index of -1 or 40 in it ends in
    // ZARN_ENODATA.
    rider->skeleton.bones[2] = 2;
    const float hips[4] = {0, 30, 0, 1};
    memcpy(n.bone_position, hips, sizeof hips);
  }
  ModelInstance* model_of() { return (ModelInstance*)(void*)&model; }
  int run(const float* support = nullptr) {
    return rider_world_impact_step(rider.get(), model_of(), &step, support);
  }
  // The calls after the step's own link lookups.
  Log calls() const {
    Log out;
    for (const std::string& s : n.log)
      if (s != "step_world" && s != "model_bone") out.push_back(s);
    return out;
  }
};

// The report flag of the material leads to a recorded contact and the push flag to a push. A
// silent object loses its contact and its sound but still pushes. Without collision flags there is
// no hit, and the triggers run all the same.
TEST(RiderWorldImpactStep, ReactsRecordsPushesAndSoundsThenRunsTheCameraTriggers) {
  struct Case {
    const char* name;
    uint32_t state;
    uint32_t material;
    Log expected;
    bool contact;
  } cases[] = {
      {"a wall that reports and pushes", WORLD_OBJECT_COLLIDE_BOX, SURFACE_PUSHES | SURFACE_REPORTS_CONTACTS,
       {"hit_response", "hit_push", "hit_sound", "camera_triggers"}, true},
      {"a silent wall still pushes", (uint32_t)WORLD_OBJECT_COLLIDE_BOX | (uint32_t)WORLD_OBJECT_SILENT,
       SURFACE_PUSHES | SURFACE_REPORTS_CONTACTS, {"hit_response", "hit_push", "camera_triggers"}, false},
      {"a plain wall only sounds", WORLD_OBJECT_COLLIDE_BOX, 0, {"hit_response", "hit_sound", "camera_triggers"},
       false},
      {"no collision flags: no hit, the triggers still run", 0, SURFACE_PUSHES, {"camera_triggers"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImpactWorld w(c.state, c.material);
    ASSERT_EQ(w.run(), ZARN_OK);
    EXPECT_EQ(w.calls(), c.expected);
    RiderContactList* list = rider_contact_list(w.rider.get());
    EXPECT_EQ(list->current.hit.object == &w.wall->object, c.contact);
    if (!c.expected.empty() && c.expected[0] == "hit_response") {
      EXPECT_EQ(w.rider->select.contact_ids[0], 0x4242u);
      // A single object was hit, so the second id holds the value for none.
      EXPECT_EQ(w.rider->select.contact_ids[1], UINT32_MAX);
    }
    // The wall is declared after the rider and destroyed before it, so the list has to release the
    // wall's object while it still exists.
    if (c.contact) rider_contact_clear(list);
  }
}

// The no-impact submode ends the step early, and a failing call ends it with that call's code and
// without the later calls. The support plane changes the normal the response is built from.
TEST(RiderWorldImpactStep, SubmodeNineErrorsAndTheSupportPlane) {
  {
    ImpactWorld w;
    w.rider->mode.submode = RIDER_SUBMODE_NO_IMPACTS;
    ASSERT_EQ(w.run(), ZARN_OK);
    EXPECT_EQ(w.calls(), Log{}) << "no impacts, no bump and no triggers";
    // Counted in the raw log, since calls() would hide a bone lookup made before the early return.
    EXPECT_EQ(std::count(w.n.log.begin(), w.n.log.end(), "model_bone"), 0);
  }
  struct Failing {
    const char* entry;
    Log expected;
  } failing[] = {
      {"hit_response", {"hit_response"}},
      {"hit_push", {"hit_response", "hit_push"}},
      {"hit_sound", {"hit_response", "hit_push", "hit_sound"}},
      {"camera_triggers", {"hit_response", "hit_push", "hit_sound", "camera_triggers"}},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.entry);
    // Without the report flag no contact is recorded, so nothing has to be cleared after a step
    // that stopped halfway.
    ImpactWorld w(WORLD_OBJECT_COLLIDE_BOX, SURFACE_PUSHES);
    w.n.rc[f.entry] = ZARN_EIO;
    EXPECT_EQ(w.run(), ZARN_EIO);
    EXPECT_EQ(w.calls(), f.expected);
  }
  {
    ImpactWorld w;
    w.rider->position.collision_spheres = nullptr;
    EXPECT_EQ(w.run(), ZARN_ENODATA);
    // The spheres are still null, so getting ZARN_EINVAL shows that the world lookup comes before
    // the check for them.
    w.n.rc["step_world"] = ZARN_EINVAL;
    EXPECT_EQ(w.run(), ZARN_EINVAL);
    EXPECT_EQ(rider_world_impact_step(nullptr, w.model_of(), &w.step, nullptr), ZARN_EINVAL);
  }
  {
    SCOPED_TRACE("the hit normal is bent into the support plane");
    ImpactWorld w(WORLD_OBJECT_COLLIDE_BOX, 0);
    // The wall's normal (0, 0, 1) has 0.8 along this support. Taking that part away leaves (0,
    // -0.48, 0.36), of length 0.6, which scales to (0, -0.8, 0.6).
    const float support[4] = {0, 0.6f, 0.8f, 0};
    ASSERT_EQ(w.run(support), ZARN_OK);
    ASSERT_EQ(w.n.responses.size(), 1u);
    EXPECT_NEAR(w.n.responses[0].normal[1], -0.8f, 1e-4f);
    EXPECT_NEAR(w.n.responses[0].normal[2], 0.6f, 1e-4f);
    // On the ground (mode 0) the ground normal is the support; along it the plane is the
    // normal itself.
    ImpactWorld g(WORLD_OBJECT_COLLIDE_BOX, 0);
    g.rider->mode.mode = 0;
    // Nothing is left of the hit normal once its part along this ground normal is removed, and a
    // zero vector cannot be scaled to length 1, so the support itself is used. Had the argument
    // been taken in mode 0, the third component would be 0.6.
    const float ground[4] = {0, 0, 1, 0};
    memcpy(g.rider->ground.ground_normal.v, ground, sizeof ground);
    ASSERT_EQ(g.run(support), ZARN_OK);
    ASSERT_EQ(g.n.responses.size(), 1u);
    EXPECT_EQ(g.n.responses[0].normal[2], 1.0f) << "the normal along the support gives the support";
  }
}

// The rail lies on the x axis, so +y leads away from it to the hips. Being behind depends on the
// share of the speed that points away: 5 of 1000 still bumps, 10 of 1000 does not. At 0.0001 the
// rider moves straight away but too slowly for the rule to apply.
TEST(RiderCurveBump, BumpsOffACurveNearTheHipsAxisUnlessBehindFarOrGrabbable) {
  const float a[3] = {-500, 0, 0}, b[3] = {500, 0, 0};
  struct Case {
    const char* name;
    float hips_y;
    float vz, vy;  // the rider falls past the rail at vz
    int32_t can_grab;
    bool bumped;
  } cases[] = {
      {"30 from the hips", 30, 0, 0, 0, true},
      {"200 away: found but past the hips axis", 200, 0, 0, 0, false},
      {"moving away: behind", 30, 0, 1000, 0, false},
      {"falling past, away at 0.005 of its speed: not behind", 30, -1000, 5, 0, true},
      {"falling past, away at 0.01 of its speed: behind", 30, -1000, 10, 0, false},
      {"too slow to be behind", 30, 0, 0.0001f, 0, true},
      {"the rider can grab it", 30, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImpactWorld w(0, 0);
    w.cache.curve(curve_line(a, b), CURVE_MASK_RAIL, 77);
    w.n.bone_position[1] = c.hips_y;
    w.rider->ground.velocity.v[2] = c.vz;
    w.rider->ground.velocity.v[1] = c.vy;
    w.n.can_grab = c.can_grab;
    ASSERT_EQ(rider_curve_bump(w.rider.get(), w.model_of(), &w.step), ZARN_OK);
    ASSERT_EQ(w.n.reaction_ids.size(), c.bumped ? 1u : 0u);
    if (!c.bumped) continue;
    EXPECT_EQ(w.n.reaction_ids[0], 77);
    // The bump adds to the velocity away from the rail and does not replace it.
    EXPECT_FLOAT_EQ(w.rider->ground.velocity.v[1], c.vy + 55.555557f);
    ASSERT_EQ(w.n.translations.size(), 1u);
    // The rider is moved until the hips are 50 from the rail: from 30 that takes 20.
    EXPECT_NEAR(w.n.translations[0][1], 50.0f - c.hips_y, 1e-3f);
    EXPECT_NEAR(w.n.reactions[0].rows[2][1], 1.0f, 1e-5f);
  }
  ImpactWorld w(0, 0);
  w.rider->mode.mode = RIDER_MODE_RAIL;
  // Null model and step are accepted here, so the mode is tested before either is needed.
  EXPECT_EQ(rider_curve_bump(w.rider.get(), nullptr, nullptr), ZARN_OK) << "a grinding rider is not bumped";
  w.rider->mode.mode = 1;
  w.rider->skeleton.bones[2] = -1;
  EXPECT_EQ(rider_curve_bump(w.rider.get(), w.model_of(), &w.step), ZARN_ENODATA);
  w.rider->skeleton.bones[2] = 40;
  EXPECT_EQ(rider_curve_bump(w.rider.get(), w.model_of(), &w.step), ZARN_ENODATA);
}

// A scripted run over the course fixture: rails, a wall, turns and impacts over twenty
// steps, everything that came out kept as bytes.
std::vector<uint8_t> scripted_run() {
  ImpactWorld w(WORLD_OBJECT_COLLIDE_BOX, SURFACE_PUSHES | SURFACE_REPORTS_CONTACTS);
  w.cache.fill_course();
  std::vector<uint8_t> out;
  // Raw bytes make the comparison exact, down to the last bit of every float.
  auto keep = [&out](const void* p, size_t n) {
    const uint8_t* b = (const uint8_t*)p;
    out.insert(out.end(), b, b + n);
  };
  const float q0[4] = {0, 0, 0, 1};
  memcpy(w.rider->frame.orientation.v, q0, sizeof q0);
  for (int i = 0; i < 20; ++i) {
    // Positions and modes depend on i alone, so a rerun gets the same input. For i = 8 the hips
    // are at x = 3000 + 296 and y = 9, and the mode is 1.
    w.n.bone_position[0] = 1000.0f * (float)(i % 5) + 37.0f * (float)i;
    w.n.bone_position[1] = (float)(i % 7) * 9.0f;
    w.rider->mode.mode = i % 3 == 0 ? 0 : 1;
    // ASSERT macros return without a value, which a function returning a vector cannot do, so
    // EXPECT is used in here.
    EXPECT_EQ(w.run(), ZARN_OK);
    // The wall reports contacts, so the list is emptied each time: no record reaches the next step
    // or outlives the wall.
    rider_contact_clear(rider_contact_list(w.rider.get()));
    // Zeroed because its fields are kept even when no curve is found, and the bytes must then be
    // the same in both runs.
    RailContact c = {};
    int32_t found = 0;
    const float q[4] = {w.n.bone_position[0], 25.0f, 10.0f, 1.0f};
    EXPECT_EQ(nearby_curve_find(w.cache.cache, &w.n.constants, q, 300.0f, CURVE_MASK_RAIL, &c, &found),
              ZARN_OK);
    const float up[4] = {0, 0.1f * (float)(i % 4), 1, 0}, forward[4] = {1, (float)i, 0, 0};
    EXPECT_EQ(rider_orient_toward(w.rider.get(), &w.n.constants, up, forward, 3.0f, 2.0f, 1.0f / 90.0f), ZARN_OK);
    keep(&found, sizeof found);
    keep(c.point, sizeof c.point);
    keep(c.tangent, sizeof c.tangent);
    keep(&c.t, sizeof c.t);
    keep(w.rider->select.contact_ids, 8);
    keep(w.rider->ground.velocity.v, 16);
    keep(w.rider->frame.orientation.v, 16);
  }
  // A script that never touched a rail would compare equal too, without testing the bump.
  EXPECT_FALSE(w.n.reaction_ids.empty()) << "the script bumps off rails";
  return out;
}

TEST(RiderQueries, TwoScriptedRunsGiveTheSameContactsVelocitiesAndOrientations) {
  const std::vector<uint8_t> first = scripted_run();
  const std::vector<uint8_t> second = scripted_run();
  // Two empty results would also be equal.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

// The odd object's actor cannot be tested, which ends the gathering with ZARN_ENOTSUP. Of 40
// failures 32 are printed and the other 8 counted; the first report prints that count and the
// second has nothing left to print.
TEST(RiderImpactGather, AFailingObjectTestStopsWithACappedLineAndTheDroppedAreCounted) {
  ImpactWorld w;
  Actor actor = {};
  actor.kind = 11;
  actor.klass = 3;
  WorldObject odd = {};
  world_object_state_set(&odd, WORLD_OBJECT_COLLIDE_ACTOR);
  odd.actor = &actor;
  odd.draw_key = 0xABCD;
  // Because the wall comes first, the line says records=1: its hit was in the query when the
  // gathering stopped.
  w.cache.object(&odd);  // after the wall, whose hits are gathered first
  std::unique_ptr<CollisionQuery> q(new CollisionQuery());
  StderrCapture capture;
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(rider_impact_gather(w.cache.cache, &w.spheres, &w.n.collision, w.n.reference, q.get()),
              ZARN_ENOTSUP);
  rider_impact_suppressed_report();
  rider_impact_suppressed_report();
  const std::string text = capture.text();
  EXPECT_NE(text.find("PLAYER_NEARBY_IMPACT_STOP error=129 handle=0000abcd actor=11 class=3 flags=00000040 parts=-1 "
                      "material=-1 lifetime=0 records=1\n"),
            std::string::npos)
      << text;
  size_t lines = 0;
  // The word error is part of the search text so that the line about suppressed stops is not
  // counted. Stepping at past each match keeps the loop from finding it again.
  for (size_t at = 0; (at = text.find("PLAYER_NEARBY_IMPACT_STOP error", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 32u);
  size_t reports = 0;
  for (size_t at = 0; (at = text.find("PLAYER_NEARBY_IMPACT_STOP_SUPPRESSED count=8\n", at)) != std::string::npos;
       ++at)
    ++reports;
  EXPECT_EQ(reports, 1u);

  // A null object in the cache is an error and is not skipped, and an inactive cache counts as
  // busy, not as empty.
  struct Bad {
    const char* name;
    void (*spoil)(ImpactWorld&);
    int rc;
  } bad[] = {
      {"no volumes", [](ImpactWorld& v) { v.spheres.count = 0; }, ZARN_EINVAL},
      {"a world record without world", [](ImpactWorld& v) { v.n.collision.world = nullptr; }, ZARN_EINVAL},
      {"a null cached object", [](ImpactWorld& v) { v.cache.cache->actors[0] = nullptr; }, ZARN_ENODATA},
      {"a cache not active", [](ImpactWorld& v) { v.cache.cache->active = 0; }, ZARN_EBUSY},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    ImpactWorld v;
    b.spoil(v);
    EXPECT_EQ(rider_impact_gather(v.cache.cache, &v.spheres, &v.n.collision, v.n.reference, q.get()), b.rc);
  }
}

// The cache queries see only ground parts (a surface id): the wall is left out, the floor
// part of a second object is hit.
TEST(NearbyCollisionQueries, NearestHitsOfSpheresAndSegmentsOverTheCachedObjects) {
  ImpactWorld w;
  std::unique_ptr<CollisionObjectRig> floor(new CollisionObjectRig());
  collision_object_rig(floor.get(), COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
  // The floor lies 2 below the wall's plane and has surface id 5, where the wall has none.
  const float t[3] = {0, 0, -2}, lo[3] = {-50, -50, -1}, hi[3] = {50, 50, 1};
  collision_object_part(floor.get(), -1, t, lo, hi, 5);
  w.cache.object(&floor->object);
  CollisionHit hit;
  float distance = 0.0f;
  // Despite its name this query takes the spheres; the two sweep queries below take the motion
  // segment.
  ASSERT_EQ(nearby_segment_nearest(w.cache.cache, &w.spheres, &w.n.collision, w.n.reference, 1, nullptr, nullptr,
                                   &hit, &distance),
            ZARN_OK);
  EXPECT_EQ(hit.object, &floor->object);
  EXPECT_EQ(distance, hit.depth);
  MotionSegment segment;
  // Going down from z = 50 the segment meets the wall at 0 before the floor at -2. The floor can
  // be the nearest hit only because the wall is left out.
  const float from[3] = {-20, -20, 50}, to[3] = {-20, -20, -50};
  collision_segment(&segment, from, to);
  std::unique_ptr<CollisionQuery> q(new CollisionQuery());
  ASSERT_EQ(nearby_sweep_gather(w.cache.cache, &segment, &w.n.collision, nullptr, q.get()), ZARN_OK);
  ASSERT_EQ(q->count, 1u);
  EXPECT_EQ(q->hits[0].object, &floor->object);
  ASSERT_EQ(nearby_sweep_nearest(w.cache.cache, &segment, &w.n.collision, nullptr, &hit, &distance), ZARN_OK);
  EXPECT_EQ(hit.object, &floor->object);
  EXPECT_NEAR(hit.point[2], -2.0f, 1e-3f);

  // Both queries have to refuse a bad cache or world with the same code, whichever shape they
  // test.
  struct Bad {
    const char* name;
    void (*spoil)(ImpactWorld&);
    int rc;
  } bad[] = {
      {"a negative patch count", [](ImpactWorld& v) { v.cache.cache->patch_count = -1; }, ZARN_ENODATA},
      {"too many actors", [](ImpactWorld& v) { v.cache.cache->actor_count = 65; }, ZARN_EOVERFLOW},
      {"no world", [](ImpactWorld& v) { v.n.collision.world = nullptr; }, ZARN_EINVAL},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    ImpactWorld v;
    b.spoil(v);
    EXPECT_EQ(nearby_sweep_nearest(v.cache.cache, &segment, &v.n.collision, nullptr, &hit, &distance), b.rc);
    EXPECT_EQ(nearby_segment_nearest(v.cache.cache, &v.spheres, &v.n.collision, v.n.reference, 0, nullptr, nullptr,
                                     &hit, &distance),
              b.rc);
  }
}

}  // namespace
