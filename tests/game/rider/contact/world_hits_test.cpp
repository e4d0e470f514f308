/*
 * Checks the steps between finding something near a rider and reacting to it. A hit is turned into
 * response rows, and a push reads the normal row to move the rider and cut its velocity. The rail
 * test decides from mode and distance whether a rider can grab on, and the curve part functions
 * pick the closest segment of a chain and look up its table word. Output buffers are often filled
 * with a pattern first, so a field the code forgets to write shows up.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "game/rider/contact/curve_parts.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/contact/world_hits.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "tests/support/rider_contact_rig.h"

namespace {

// The record is zeroed as a whole, so the rider stands at the origin in mode 0 unless a test
// changes it. The fourth position component is 1, as for a point, while a velocity keeps 0 there.
std::unique_ptr<Rider> moving_rider(const float v[4]) {
  std::unique_ptr<Rider> r(new Rider());
  memset(r.get(), 0, sizeof(Rider));
  memcpy(r->ground.velocity.v, v, 4 * sizeof(float));
  r->position.bounds.position.v[3] = 1.0f;
  return r;
}

// Rows 0, 1 and 2 take the point, the normal and the velocity. The closing speed is the velocity
// against the normal, never below 0: (-300, 40) on normal (1, 0) gives 300, while 250 along the
// normal and 500 across it both give 0.
TEST(RiderHitResponse, CarriesThePointTheNormalTheVelocityAndTheClosingSpeed) {
  const WorldConstants k = contact_constants();
  const float reference[4] = {0, 0, 0, 0};
  struct Case {
    float v[4];
    float speed;
  } cases[] = {{{-300, 40, 0, 0}, 300.0f}, {{250, 0, 0, 0}, 0.0f}, {{0, 500, 0, 0}, 0.0f}};
  for (const Case& c : cases) {
    auto r = moving_rider(c.v);
    CollisionHit hit = {};
    const float point[4] = {10, 20, 30, 1}, normal[4] = {1, 0, 0, 0};
    memcpy(hit.point, point, sizeof point);
    memcpy(hit.normal, normal, sizeof normal);
    RiderContactResponse out;
    // The fill differs from all expected rows, so a row left unwritten fails the comparison.
    memset(&out, 0xAB, sizeof out);
    ASSERT_EQ(rider_hit_response(r.get(), &k, reference, &hit, &out), ZARN_OK);
    EXPECT_EQ(memcmp(out.rows[0], point, sizeof point), 0);
    EXPECT_EQ(memcmp(out.rows[1], normal, sizeof normal), 0);
    EXPECT_EQ(memcmp(out.rows[2], c.v, sizeof c.v), 0);
    EXPECT_EQ(rider_response_speed(&out), c.speed) << "0 when the rider moves away or along";
  }
  auto r = moving_rider(cases[0].v);
  CollisionHit hit = {};
  RiderContactResponse out;
  EXPECT_EQ(rider_hit_response(nullptr, &k, reference, &hit, &out), ZARN_EINVAL);
  EXPECT_EQ(rider_hit_response(r.get(), &k, nullptr, &hit, &out), ZARN_EINVAL);
  EXPECT_EQ(rider_hit_response(r.get(), &k, reference, nullptr, &out), ZARN_EINVAL);
}

// Position and velocity are handled apart. A depth of 12 moves x from 100 to 112 and a depth of -5
// moves nothing, yet in both cases an inward -300 becomes 0. A velocity that points outward
// already is kept.
TEST(RiderHitPush, MovesTheRiderOutAlongTheNormalAndTakesTheInwardVelocity) {
  struct Case {
    float v[4];
    float distance;
    float x_after, vx_after;
  } cases[] = {
      {{-300, 40, 0, 0}, 12.0f, 112.0f, 0.0f},
      {{200, 40, 0, 0}, 12.0f, 112.0f, 200.0f},  // leaving already: the velocity stays
      {{-300, 40, 0, 0}, -5.0f, 100.0f, 0.0f},   // no depth: no move
  };
  for (const Case& c : cases) {
    auto r = moving_rider(c.v);
    r->position.bounds.position.v[0] = 100.0f;
    r->position.bounds.collision_reference.v[0] = 100.0f;
    RiderContactResponse resp = {};
    // Only the normal is filled in; the velocity row stays zero, so the velocity to be cut has to
    // come from the rider.
    resp.rows[1][0] = 1.0f;
    ASSERT_EQ(rider_hit_push(r.get(), &resp, c.distance), ZARN_OK);
    EXPECT_FLOAT_EQ(r->position.bounds.position.v[0], c.x_after);
    EXPECT_FLOAT_EQ(r->position.bounds.collision_reference.v[0], c.x_after) << "moved with the position";
    EXPECT_FLOAT_EQ(r->ground.velocity.v[0], c.vx_after);
    EXPECT_FLOAT_EQ(r->ground.velocity.v[1], 40.0f) << "the velocity along the wall stays";
  }
  RiderContactResponse resp = {};
  EXPECT_EQ(rider_hit_push(nullptr, &resp, 1.0f), ZARN_EINVAL);
}

// Modes 0 and 1 can grab a rail 30 away but not one 80 away; modes 2 and 4 cannot grab even the
// near one.
TEST(RiderRailGrabTest, OnlyGroundAndAirRidersWithARailAtTheBoard) {
  const WorldConstants k = contact_constants();
  const float v[4] = {0, 500, 0, 0};
  struct Case {
    int32_t mode;
    float rail_x;
    int32_t can;
  } cases[] = {{0, 30.0f, 1}, {1, 30.0f, 1}, {0, 80.0f, 0}, {2, 30.0f, 0}, {4, 30.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " rail at " << c.rail_x);
    auto r = moving_rider(v);
    // The rig fills the cache of this case's own rider, so rails do not pile up from case to case.
    ContactCacheRig cache(rider_nearby_cache(r.get()));
    // The rail runs parallel to y and the board is at the origin, so rail_x is the distance
    // between them.
    const float a[3] = {c.rail_x, -500, 0}, b[3] = {c.rail_x, 500, 0};
    cache.curve(curve_line(a, b), CURVE_MASK_RAIL, 5);
    r->mode.mode = c.mode;
    const float board[4] = {0, 0, 0, 1};
    // -1 is neither yes nor no, so an answer that was not written is noticed.
    int32_t out = -1;
    ASSERT_EQ(rider_rail_grab_test(r.get(), board, &k, &out), ZARN_OK);
    EXPECT_EQ(out, c.can);
  }
}

// One actor curve of three points along x at y = 40 (two segments), with its table.
struct ChainFixture {
  SplineSegment segments[2];
  // The order is crossed on purpose of the lookup: segment 0 goes through index 1 to 0x00070009,
  // and segment 1 through index 0 to 0xFFFF0003. Using the segment number directly on the table
  // would swap the words.
  uint32_t index[2] = {1, 0};
  uint32_t table[2] = {0xFFFF0003u, 0x00070009u};
  WorldObject object = {};
  ActorCurvePart part = {};
  ChainFixture() {
    const float a[3] = {0, 40, 0}, b[3] = {100, 40, 0}, c[3] = {200, 40, 0};
    segments[0] = curve_line(a, b);
    segments[1] = curve_line(b, c);
    part.kind = NEARBY_PART_ACTOR_CURVE;
    part.object = &object;
    // Three points make two segments, and the closing 2 is the table length that an index must
    // stay below. The curve points into the fixture's own arrays, so a copied fixture would still
    // refer to the first one.
    part.curve = {0, CURVE_MASK_RAIL, 3, segments, index, table, 2};
  }
};

// x = 150 lies on the second segment, from 100 to 200, and x = 30 on the first. The surface is the
// upper half of the table word, 7 for 0x00070009, and an upper half of all ones gives 0.
TEST(CurveParts, AnActorCurveTakesItsClosestSegmentWithItsTableWord) {
  struct Case {
    float x;
    int32_t segment, surface;
    uint32_t word;
  } cases[] = {
      {150.0f, 1, 0, 0xFFFF0003u},  // all ones: no surface word
      {30.0f, 0, 7, 0x00070009u},
  };
  for (const Case& c : cases) {
    ChainFixture f;
    const float p[4] = {c.x, 0, 0, 1};
    // 0 is nearer than the curve's 40, so best must not be compared until found says it holds a
    // result.
    float best = 0.0f;
    int32_t found = 0;
    RailContact rc;
    memset(&rc, 0x5A, sizeof rc);
    ASSERT_EQ(actor_curve_closest(&f.part, p, CURVE_MASK_RAIL, &best, &found, &rc), ZARN_OK);
    ASSERT_EQ(found, 1);
    EXPECT_NEAR(rc.point[0], c.x, 0.05f);
    EXPECT_NEAR(rc.point[1], 40.0f, 1e-3f);
    EXPECT_NEAR(best, 40.0f, 0.01f);
    EXPECT_EQ(rc.segment, c.segment);
    EXPECT_EQ((uint32_t)rc.segment_word, c.word);
    EXPECT_EQ(rc.surface, c.surface);
    EXPECT_EQ(rc.object, &f.object);
    EXPECT_EQ(rc.curve, nullptr);
    EXPECT_EQ(rc.kind, (int32_t)RAIL_CONTACT_CURVE);
    EXPECT_EQ(rc.velocity[0], 0.0f);
    EXPECT_EQ(rc.velocity2[3], 0.0f);
  }
}

// A curve with another mask or too few points is passed over with ZARN_OK, while a busy or broken
// one is an error.
TEST(CurveParts, BusySkippedAndBrokenParts) {
  const float p[4] = {50, 0, 0, 1};
  // found can be 1 beside an error: x = 50 picks segment 0 before its index 2 turns out to lie
  // past the two table entries. Callers have to look at the code first.
  struct Case {
    const char* name;
    void (*spoil)(ChainFixture&);
    int code;
    int32_t found;
  } cases[] = {
      {"busy", [](ChainFixture& f) { f.part.curve.busy = 1; }, ZARN_EBUSY, 0},
      {"another mask", [](ChainFixture& f) { f.part.curve.mask = CURVE_MASK_EDGE; }, ZARN_OK, 0},
      {"one point", [](ChainFixture& f) { f.part.curve.point_count = 1; }, ZARN_OK, 0},
      {"no table", [](ChainFixture& f) { f.part.curve.table = nullptr; }, ZARN_ENODATA, 0},
      {"an index past the table", [](ChainFixture& f) { f.index[0] = 2; }, ZARN_ENODATA, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainFixture f;
    c.spoil(f);
    float best = 0.0f;
    int32_t found = 0;
    RailContact rc = {};
    EXPECT_EQ(actor_curve_closest(&f.part, p, CURVE_MASK_RAIL, &best, &found, &rc), c.code);
    EXPECT_EQ(found, c.found);
  }
}

// The part is refused with ZARN_ENOTSUP while own is null and accepted once own points to the part
// itself.
TEST(CurveParts, AnObjectCurveMustBeItsObjectsOwn) {
  ChainFixture f;
  ObjectCurvePart part = {};
  part.kind = NEARBY_PART_OBJECT_CURVE;
  part.object = &f.object;
  part.curve = f.part.curve;
  const float p[4] = {50, 0, 0, 1};
  float best = 0.0f;
  int32_t found = 0;
  RailContact rc = {};
  EXPECT_EQ(object_curve_closest(&part, p, CURVE_MASK_RAIL, &best, &found, &rc), ZARN_ENOTSUP);
  part.own = &part;
  ASSERT_EQ(object_curve_closest(&part, p, CURVE_MASK_RAIL, &best, &found, &rc), ZARN_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(rc.object, &f.object);
  // own is still right here, so the wrong kind alone causes the refusal.
  part.kind = NEARBY_PART_ACTOR_CURVE;
  EXPECT_EQ(object_curve_closest(&part, p, CURVE_MASK_RAIL, &best, &found, &rc), ZARN_EINVAL);
  EXPECT_EQ(object_curve_closest(nullptr, p, CURVE_MASK_RAIL, &best, &found, &rc), ZARN_EINVAL);
}

}  // namespace
