/*
 * Pins down how a motion segment is built and how the segment and sphere probes pick one contact
 * from terrain and objects. The probe tests build a `BodyWorld` and add patches or a linked object
 * as needed. They aim at (1500, 1500) to strike a patch placed at (1000, 1000), and at (500, 500)
 * to pass beside it. Object contacts come from a callback table installed outside the world, so a
 * test that changes it has to put the earlier table back. Output variables often start at values
 * no probe would return, which shows whether a call wrote them.
 */
#include "game/rider/body/rider_probes.h"

#include <gtest/gtest.h>
#include <string.h>

#include "game/world/collision/collision_query.h"
#include "tests/support/body_rig.h"

namespace {

// A crossing at height z has parameter (z0 - z) / (z0 - z1), so 100 to -100 meets z = 0 at 0.5.
// `reference` is the parameter from which a hit's distance is measured when hits compete. The
// check is an EXPECT because ASSERT cannot be used in a function that returns a value.
MotionSegment vertical(float x, float y, float z0, float z1, float reference = 0.5f, uint32_t mode = 1) {
  MotionSegment s;
  const float a[4] = {x, y, z0, 1}, b[4] = {x, y, z1, 1};
  EXPECT_EQ(motion_segment_init(&s, a, b, reference, mode), ZARN_OK);
  return s;
}

TEST(MotionSegmentInit, FillsEveryField) {
  MotionSegment s;
  // Garbage fill, so a field the init leaves unwritten fails its comparison.
  memset(&s, 0xAB, sizeof s);
  const float a[4] = {10, -4, 7, 1}, b[4] = {2, 6, 7, 1};
  ASSERT_EQ(motion_segment_init(&s, a, b, 0.575f, 2), ZARN_OK);
  EXPECT_EQ(s.flags[0], 0);
  EXPECT_EQ(s.flags[1], 0);
  EXPECT_EQ(s.surface_mode, 2u);
  EXPECT_EQ(s.reference, 0.575f);
  // The x values run from 10 to 2: delta 2 - 10 = -8, box 2 to 10, midpoint 6. The box is sorted
  // per component, whichever way the segment points.
  const float delta[4] = {-8, 10, 0, 0}, lo[4] = {2, -4, 7, 1}, hi[4] = {10, 6, 7, 1}, mid[4] = {6, 1, 7, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.start[i], a[i]);
    EXPECT_EQ(s.start_copy[i], a[i]);
    EXPECT_EQ(s.delta[i], delta[i]);
    EXPECT_EQ(s.delta_copy[i], delta[i]);
    EXPECT_EQ(s.box_min[i], lo[i]) << i;
    EXPECT_EQ(s.box_max[i], hi[i]) << i;
    EXPECT_EQ(s.midpoint[i], mid[i]) << i;
  }
  EXPECT_EQ(motion_segment_init(&s, nullptr, b, 0.5f, 0), ZARN_EINVAL);
  EXPECT_EQ(motion_segment_init(nullptr, a, b, 0.5f, 0), ZARN_EINVAL);
}

TEST(SegmentProbe, HitsTheSurfaceAndMissesWithMinusOne) {
  BodyWorld w;
  TerrainPatch p;
  w.patch(&p, 50, 1000, 1000, 0, 0);
  CollisionHit hit;
  float t = 5.0f;
  MotionSegment down = vertical(1500, 1500, 100, -100);
  ASSERT_EQ(player_world_segment_probe(&w.world, &down, &hit, &t), ZARN_OK);
  EXPECT_NEAR(t, 0.5f, 1e-6f);
  EXPECT_EQ(hit.patch, &p);
  EXPECT_NEAR(hit.normal[2], 1.0f, 1e-6f) << "the rig's patches face up";
  MotionSegment beside = vertical(500, 500, 100, -100);
  // A miss still returns ZARN_OK, so callers must test for a negative `t` and not rely on the
  // status.
  ASSERT_EQ(player_world_segment_probe(&w.world, &beside, &hit, &t), ZARN_OK);
  EXPECT_EQ(t, -1.0f);
  // Zero length: delta 0 misses every triangle.
  MotionSegment point = vertical(1500, 1500, 0, 0);
  // The miss above left `t` at -1; without this reset a probe that wrote nothing would pass.
  t = 5.0f;
  ASSERT_EQ(player_world_segment_probe(&w.world, &point, &hit, &t), ZARN_OK);
  EXPECT_EQ(t, -1.0f);
  // The linked form remembers the cell.
  PatchCellLink link = {};
  ASSERT_EQ(player_world_segment_probe_linked(&w.world, &down, &hit, &t, &link), ZARN_OK);
  EXPECT_EQ(link.patch, &p);
  // The probe leaves the link attached to the patch, so it is detached before both locals go out
  // of scope.
  link_node_detach(&link);
}

TEST(SegmentProbe, PlainFormNeverReportsTerrain) {
  BodyWorld w;
  TerrainPatch p;
  w.patch(&p, 50, 1000, 1000, 0, 0);
  CollisionHit hit;
  float t = 5.0f;
  MotionSegment down = vertical(1500, 1500, 100, -100);
  ASSERT_EQ(player_world_segment_probe_plain(&w.world, &down, &hit, &t), ZARN_OK);
  EXPECT_EQ(t, -1.0f);
}

// An object whose test appends one object hit at a fixed parameter.
struct ObjectHits {
  float t = 0.75f;
  // Neither start value matches an expected one, so the checks also prove that the callback ran.
  int32_t capacity_seen = 0;
  int32_t mode_seen = -1;
};
int object_hit(void* context, CollisionQuery* q, OctreeLink*) {
  ObjectHits* o = (ObjectHits*)context;
  o->capacity_seen = (int32_t)q->capacity;
  o->mode_seen = q->mode;
  CollisionHit& h = q->hits[q->count++];
  memset(&h, 0, sizeof h);
  // For a segment query `depth` carries the parameter along the segment, which the probe hands
  // back as `t`.
  h.depth = o->t;
  h.source_kind = COLLISION_SOURCE_OBJECT;
  h.surface = 3;
  h.normal[2] = 1.0f;
  return ZARN_OK;
}

TEST(SegmentProbe, EqualDistancesGoByTheTieOrder) {
  BodyWorld w;
  TerrainPatch p;
  w.patch(&p, 50, 1000, 1000, 0, 0);
  OctreeLink object = {};
  w.link(&object, 0);
  ObjectHits o;
  const CollisionObjectOps ops = {&o, object_hit};
  const CollisionObjectOps* before = collision_object_ops_install(&ops);
  CollisionHit hit;
  float t = 0;
  // Terrain at 0.25, the object at 0.75: both 0.25 from the reference 0.5.
  MotionSegment down = vertical(1500, 1500, 50, -150);
  ASSERT_EQ(player_world_segment_probe(&w.world, &down, &hit, &t), ZARN_OK);
  EXPECT_EQ(t, 0.75f) << "an object hit before a terrain hit";
  EXPECT_EQ(hit.source_kind, (int32_t)COLLISION_SOURCE_OBJECT);
  EXPECT_EQ(o.capacity_seen, 64);
  EXPECT_EQ(o.mode_seen, (int32_t)COLLISION_MODE_ACTORS);
  // Aimed at the start the terrain hit is nearer.
  down.reference = 0.0f;
  ASSERT_EQ(player_world_segment_probe(&w.world, &down, &hit, &t), ZARN_OK);
  EXPECT_NEAR(t, 0.25f, 1e-6f);
  EXPECT_EQ(hit.patch, &p);
  // Terrain at 0.25 would be nearer, but this form leaves it out and the object wins. Capacity and
  // mode also differ from the full probe's.
  ASSERT_EQ(player_world_segment_probe_plain(&w.world, &down, &hit, &t), ZARN_OK);
  EXPECT_EQ(t, 0.75f);
  EXPECT_EQ(o.capacity_seen, 128);
  EXPECT_EQ(o.mode_seen, (int32_t)COLLISION_MODE_PATHS);
  // A failing object test passes through, the outputs kept.
  collision_object_ops_install(nullptr);
  t = 9.0f;
  EXPECT_EQ(player_world_segment_probe(&w.world, &down, &hit, &t), ZARN_ENOTSUP);
  EXPECT_EQ(t, 9.0f);
  collision_object_ops_install(before);
}

TEST(SpheresProbe, TheShallowerContactWins) {
  BodyWorld w;
  TerrainPatch low, high;
  w.patch(&low, 50, 1000, 1000, 0, 0);
  w.patch(&high, 51, 1000, 1000, 0, 0);
  // The second patch 0.5 higher: the sphere sinks less into the first.
  high.coefficients[3][3][2] = 0.5f;
  // The patch is flat, so both z bounds move to the raised height and keep the box in step with
  // the surface.
  high.box_min[2] = high.box_max[2] = 0.5f;
  CollisionSpheres s;
  collision_spheres_root(&s, 1500, 1500, 0.75f, 1.0f);
  collision_spheres_add(&s, 1500, 1500, 0.75f, 1.0f);
  const float zero[4] = {0, 0, 0, 0};
  CollisionHit hit;
  int found = 7;
  ASSERT_EQ(player_world_spheres_probe(&w.world, &s, zero, &hit, &found), ZARN_OK);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(hit.patch, &low);
  // The sphere's lowest point is 0.75 - 1.0 = -0.25, so it sinks 0.25 into the patch at 0 and 0.75
  // into the one at 0.5.
  EXPECT_NEAR(hit.depth, 0.25f, 1e-5f);
  collision_spheres_root(&s, 500, 500, 0.75f, 1.0f);
  collision_spheres_add(&s, 500, 500, 0.75f, 1.0f);
  ASSERT_EQ(player_world_spheres_probe(&w.world, &s, zero, &hit, &found), ZARN_OK);
  EXPECT_EQ(found, 0);
  s.valid = 0;
  EXPECT_EQ(player_world_spheres_probe(&w.world, &s, zero, &hit, &found), ZARN_EINVAL);
}

TEST(Probes, RefuseAWorldThatIsNotReady) {
  BodyWorld w;
  MotionSegment down = vertical(1500, 1500, 100, -100);
  CollisionHit hit;
  float t = 0;
  w.holder->render_settings = nullptr;
  EXPECT_EQ(player_world_segment_probe(&w.world, &down, &hit, &t), ZARN_EINVAL);
  // Settings go back first, so the next refusal can only come from the empty second member of
  // `bare`.
  w.holder->render_settings = (RenderSettings*)w.settings;
  PlayerWorld bare = {w.holder.get(), {}};
  EXPECT_EQ(player_world_segment_probe(&bare, &down, &hit, &t), ZARN_EINVAL) << "no sample cache";
  EXPECT_EQ(player_world_segment_probe(&w.world, &down, &hit, nullptr), ZARN_EINVAL);
  EXPECT_EQ(player_world_segment_probe_plain(nullptr, &down, &hit, &t), ZARN_EINVAL);
}

}  // namespace
