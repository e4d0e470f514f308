/*
 * Hand-made collision hits go through the impact pick, and the tests check which hit wins, which
 * normal comes back and which object handles are left on the rider. PickWorld joins the objects,
 * their materials and the query, so a test adds objects, adds hits on them and then picks. The
 * other tests set a rider's frame or links by hand and check the forward axis of a quaternion, the
 * limited turn away from an obstacle, and the touch callback that hands a rider's velocity and
 * touched handles to the actors.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/actors/controller_neighbours.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/contact/world_impacts.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "tests/support/rider_builder.h"
#include "tests/support/rider_contact_rig.h"

namespace {

const WorldConstants kK = contact_constants();
const SurfaceMaterial kMarked = {1.0f, 0, SURFACE_PUSHES};
const SurfaceMaterial kPlain = {0.0f, 0, 0};
const SurfaceMaterial kPushZero = {0.0f, 0, SURFACE_PUSHES};  // pushes, value 0: not marked

// Objects with handles (their draw keys) and a gather of hand-made hits around a query
// centred at the origin.
struct PickWorld {
  ContactCacheRig cache;
  ContactNeighboursDouble n;
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  // Hits and the material table keep raw object pointers. Holding each object through its own
  // unique_ptr keeps those addresses valid when the vector grows.
  std::vector<std::unique_ptr<WorldObject>> objects;
  std::unique_ptr<CollisionQuery> q{new CollisionQuery()};
  CollisionSpheres spheres = {};

  PickWorld() {
    // The pick refuses a query whose spheres are null with ZARN_EINVAL, so even a test without
    // hits needs this link.
    q->spheres = &spheres;
    q->centre[3] = 1.0f;
  }
  WorldObject* object(uint32_t handle, const SurfaceMaterial& m) {
    objects.emplace_back(new WorldObject());
    WorldObject* o = objects.back().get();
    o->draw_key = handle;
    // Only surface 0 of an object gets a material. A hit naming another surface finds no entry,
    // which the refusal test relies on.
    n.materials[{o, 0}] = m;
    return o;
  }
  // A hit at x on the +x side; facing when its normal points back at the centre.
  void hit(WorldObject* o, float x, bool facing, float depth, float ny = 0.0f) {
    // There is no bound check here; the tests add at most four hits to one world.
    CollisionHit& h = q->hits[q->count++];
    memset(&h, 0, sizeof h);
    h.point[0] = x;
    h.point[3] = 1.0f;
    h.normal[0] = facing ? -1.0f : 1.0f;
    h.normal[1] = ny;
    h.depth = depth;
    h.object = o;
    h.surface = 0;
    h.part = -1;
  }
  int pick(CollisionHit* out, float* distance, int32_t* found) {
    return rider_impact_pick(rider.get(), q.get(), out, distance, found);
  }
};

TEST(RiderImpactPick, PrefersMarkedThenFacingThenTheSmallerKeyThenTheSmallerHandle) {
  struct Case {
    const char* name;
    // per hit: handle, material, facing, depth
    struct H {
      uint32_t handle;
      const SurfaceMaterial* m;
      bool facing;
      float depth;
    };
    std::vector<H> hits;
    // The key is |depth + 1|. Depths 2 and -0.5 give keys 3 and 0.5, so -0.5 wins; depths 1 and -3
    // both give 2, so the handle decides.
    uint32_t winner;  // handle
  } cases[] = {
      {"marked beats a facing unmarked", {{5, &kPlain, true, 0}, {6, &kMarked, false, 3}}, 6},
      {"a marked best stays against an unmarked", {{6, &kMarked, false, 3}, {5, &kPlain, true, 0}}, 6},
      {"value 0 is not marked", {{6, &kPushZero, false, 0}, {5, &kPlain, true, 3}}, 5},
      {"facing beats not facing", {{5, &kPlain, false, 0}, {6, &kPlain, true, 5}}, 6},
      {"a facing best stays", {{6, &kPlain, true, 5}, {5, &kPlain, false, 0}}, 6},
      {"the key is the distance from -1", {{5, &kPlain, true, 2}, {6, &kPlain, true, -0.5f}}, 6},
      {"equal keys: the smaller handle", {{9, &kPlain, true, 1}, {4, &kPlain, true, -3}}, 4},
      {"equal keys: a larger handle does not win", {{4, &kPlain, true, 1}, {9, &kPlain, true, -3}}, 4},
      {"marked against marked by key", {{5, &kMarked, false, 4}, {6, &kMarked, false, 2}, {7, &kPlain, true, 0}},
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickWorld w;
    // Each hit gets an object of its own, so the winning handle names exactly one hit. The shared
    // x of 100 leaves facing to the normal alone.
    for (const auto& h : c.hits) w.hit(w.object(h.handle, *h.m), 100.0f, h.facing, h.depth);
    CollisionHit out;
    float distance = 0.0f;
    int32_t found = 0;
    ASSERT_EQ(w.pick(&out, &distance, &found), ZARN_OK);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(out.object->draw_key, c.winner);
    // The distance handed back is the winner's depth and not its key: a depth of -0.5 comes back
    // as -0.5, although its key is 0.5.
    EXPECT_EQ(distance, out.depth);
  }
}

TEST(RiderImpactPick, ListsEachObjectOnceAndSumsTheMarkedNormals) {
  PickWorld w;
  WorldObject* a = w.object(0x101, kMarked);
  WorldObject* b = w.object(0x202, kPlain);
  WorldObject* c = w.object(0x303, kMarked);
  w.hit(a, 100, true, 1, 0.0f);
  // The large normal on an unmarked object would show up in the result if the sum took it in.
  w.hit(b, 100, true, 0, 5.0f);
  w.hit(a, 100, true, 2, 1.0f);
  w.hit(c, 100, false, 3, 0.0f);
  CollisionHit out;
  float distance = 0.0f;
  int32_t found = 0;
  ASSERT_EQ(w.pick(&out, &distance, &found), ZARN_OK);
  // Object a has two hits but one entry, and UINT32_MAX ends the list. The unmarked b is listed
  // too: marking affects the pick and the normal, not the list.
  const uint32_t expected[] = {0x101, 0x202, 0x303, UINT32_MAX};
  EXPECT_EQ(memcmp(w.rider->select.contact_ids, expected, sizeof expected), 0);
  // The marked normals (-1, 0), (-1, 1) and (1, 0) sum to (-1, 1): normalised.
  EXPECT_NEAR(out.normal[0], -0.7071068f, 1e-4f);
  EXPECT_NEAR(out.normal[1], 0.7071068f, 1e-4f);
  EXPECT_EQ(out.object, a);

  // Marked normals that cancel leave the picked hit's own normal.
  PickWorld z;
  // The sum (-1, 0) + (1, 0) has no direction to normalise. The facing hit of handle 1 is picked,
  // and its own -1 must survive.
  z.hit(z.object(1, kMarked), 100, true, 0);
  z.hit(z.object(2, kMarked), 100, false, 0);
  ASSERT_EQ(z.pick(&out, &distance, &found), ZARN_OK);
  EXPECT_EQ(out.normal[0], -1.0f);

  // No hit: distance -1 and an empty list.
  PickWorld none;
  // A stale handle shows that the pick ends the list even when there is nothing to put in it.
  none.rider->select.contact_ids[0] = 77;
  ASSERT_EQ(none.pick(&out, &distance, &found), ZARN_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(distance, -1.0f);
  EXPECT_EQ(none.rider->select.contact_ids[0], UINT32_MAX);
}

TEST(RiderImpactPick, RefusesHitsWithoutObjectOrMaterialAndTooMany) {
  struct Case {
    const char* name;
    // Each entry breaks one thing in a query that is otherwise valid. The overflow case raises
    // only the count, with two hits really filled in.
    void (*spoil)(PickWorld&);
    int rc;
  } cases[] = {
      {"a hit without object", [](PickWorld& w) { w.q->hits[1].object = nullptr; }, ZARN_ENODATA},
      {"a surface outside the table", [](PickWorld& w) { w.q->hits[0].surface = 3; }, ZARN_ENODATA},
      {"more than 64 hits", [](PickWorld& w) { w.q->count = 65; }, ZARN_EOVERFLOW},
      {"no query", [](PickWorld& w) { w.q->spheres = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickWorld w;
    WorldObject* o = w.object(1, kPlain);
    w.hit(o, 100, true, 0);
    w.hit(o, 100, true, 0);
    c.spoil(w);
    CollisionHit out;
    float distance = 0.0f;
    int32_t found = 0;
    EXPECT_EQ(w.pick(&out, &distance, &found), c.rc);
    EXPECT_EQ(found, 0);
  }
}

TEST(QuatAxisY, TheForwardRowOfTheOrientation) {
  const float h = 0.5f * 1.2f;
  // The order is x, y, z, w, with half the angle in the sine and cosine. Turning +y by 1.2 about z
  // gives (-sin 1.2, cos 1.2, 0).
  const float q[4] = {0, 0, float_sin(h), float_cos(h)};  // 1.2 about z
  float y[3];
  quat_axis_y(q, y);
  EXPECT_NEAR(y[0], -float_sin(1.2f), 1e-6f);
  EXPECT_NEAR(y[1], float_cos(1.2f), 1e-6f);
  EXPECT_NEAR(y[2], 0.0f, 1e-6f);
}

// The rider faces +y with its up +z; an obstacle normal at angle a from the rider's side.
TEST(RiderTurnFromObstacle, TurnsAtMostTwentyDegreesAwayFromTheObstacle) {
  struct Case {
    const char* name;
    float nx, ny;
    // The turn is what is missing to 110 degrees between the forward axis and the direction into
    // the obstacle, capped at 20. For the normal (-1, 0.3) that angle is 106.7 degrees, so 3.3
    // degrees or 0.0576 remain; at 135 degrees nothing is left to turn.
    float yaw;  // expected turn about +z, radians
  } cases[] = {
      {"a wall straight ahead turns the full 20 degrees", 0.0f, -1.0f, 0.34906584f},
      {"a wall on the right ahead", -0.7071068f, -0.7071068f, 0.34906584f},
      {"a wall on the left ahead turns the other way", 0.7071068f, -0.7071068f, -0.34906584f},
      {"a wall behind on the right is left", -0.7071068f, 0.7071068f, 0.0f},
      {"near 110 degrees only the rest is turned", -1.0f, 0.3f, 0.0576091f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RiderHandle r = rider_build(RIDER_KIND_HUMAN);
    const float q[4] = {0, 0, 0, 1};
    memcpy(r->frame.orientation.v, q, sizeof q);
    // The axes are stored beside the quaternion, so they are set by hand to agree with the
    // identity orientation.
    const float ay[4] = {0, 1, 0, 0}, az[4] = {0, 0, 1, 0};
    memcpy(r->frame.axis_y.v, ay, sizeof ay);
    memcpy(r->frame.axis_z.v, az, sizeof az);
    CollisionHit hit = {};
    hit.normal[0] = c.nx;
    hit.normal[1] = c.ny;
    ASSERT_EQ(rider_turn_from_obstacle(r.get(), &kK, &hit), ZARN_OK);
    const float* o = r->frame.orientation.v;
    // For a turn about z alone, the z and w parts are the sine and cosine of half the angle, which
    // gives the signed yaw back.
    const float angle = 2.0f * float_atan2(o[2], o[3]);
    EXPECT_NEAR(angle, c.yaw, 1e-4f);
    EXPECT_LE(angle < 0 ? -angle : angle, 0.34906584f + 1e-6f);
  }
  EXPECT_EQ(rider_turn_from_obstacle(nullptr, &kK, nullptr), ZARN_EINVAL);
}

TEST(RiderTouch, TheActorsReadASessionRidersVelocityAndTouchedObjectsAsPairs) {
  ControllerNeighbourOps ops = {};
  rider_touch_fill(&ops);
  ASSERT_NE(ops.rider_touch, nullptr);
  std::unique_ptr<GameplayContext> gameplay(new GameplayContext());
  RaceSession* session = &gameplay->session;
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  int controller = 0;
  rider->links.controller = &controller;
  rider->links.race_session = session;
  // The slot and the rider's link back to the session must agree. Clearing the link further down
  // turns the same slot into ZARN_ENOTSUP.
  session->riders[1] = rider.get();
  const float v[4] = {1, 2, 3, 0};
  memcpy(rider->ground.velocity.v, v, sizeof v);
  const uint32_t ids[] = {0x11, 0x22, UINT32_MAX};
  memcpy(rider->select.contact_ids, ids, sizeof ids);
  float out[4] = {};
  const uint32_t* touched = nullptr;
  ASSERT_EQ(ops.rider_touch(nullptr, session, 1, out, &touched), ZARN_OK);
  EXPECT_EQ(memcmp(out, v, sizeof v), 0);
  ASSERT_NE(touched, nullptr);
  // Each handle is widened to a pair with a zero second word, and the end mark fills both words of
  // its pair.
  const uint32_t pairs[] = {0x11, 0, 0x22, 0, UINT32_MAX, UINT32_MAX};
  EXPECT_EQ(memcmp(touched, pairs, sizeof pairs), 0);
  // An empty list is one end pair.
  rider->select.contact_ids[0] = UINT32_MAX;
  ASSERT_EQ(ops.rider_touch(nullptr, session, 1, out, &touched), ZARN_OK);
  EXPECT_EQ(touched[0], UINT32_MAX);
  EXPECT_EQ(ops.rider_touch(nullptr, session, 0, out, &touched), ZARN_ENOTSUP) << "an empty slot";
  EXPECT_EQ(touched, nullptr);
  // A slot number of 6 gets the same answer as an empty slot, not a range error.
  EXPECT_EQ(ops.rider_touch(nullptr, session, 6, out, &touched), ZARN_ENOTSUP);
  rider->links.race_session = nullptr;
  EXPECT_EQ(ops.rider_touch(nullptr, session, 1, out, &touched), ZARN_ENOTSUP) << "another session's rider";
  // The session link is put back first, so that the missing controller is the only reason for the
  // next refusal.
  rider->links.race_session = session;
  rider->links.controller = nullptr;
  EXPECT_EQ(ops.rider_touch(nullptr, session, 1, out, &touched), ZARN_ENOTSUP) << "no controller";
  EXPECT_EQ(ops.rider_touch(nullptr, nullptr, 1, out, &touched), ZARN_EINVAL);
}

}  // namespace
