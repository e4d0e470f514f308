/*
 * Checks the entries through which other systems reach the rider body: starting a rider's path
 * tracker, attaching the riders of a session to the course paths, and the controller's collision
 * queries. The path tests parse a small straight course built in memory and compare the tracker's
 * results with distances along x. The attach test installs the rider's callbacks in the course
 * path code and drives them through a whole install, a refusal and a resume. The collision tests
 * take a ControllerNeighbourOps table, let rider_body_fill_controller fill it and call its entries
 * on a small BodyWorld. Installed tables are put back at the end of the test that changed them.
 */
#include "game/rider/body/rider_entries.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/actors/controller_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/world/collision/collision_query.h"
#include "game/world/course_paths.h"
#include "game/world/types/rider_tuning.h"
#include "tests/support/body_rig.h"
#include "tests/support/course_path_builder.h"

namespace {

// Two lines along +x (line 0 from 0, line 1 from 500) and one route of two segments from
// 0 with its finish at 2500; record id 1 follows line 1, id 0 line 0 (both code 0: kind 1).
std::vector<uint8_t> course() {
  CoursePathPayload p;
  p.lines.push_back(course_path_straight(0, {1000, 1000}));
  p.lines.push_back(course_path_straight(500, {2000}));
  CoursePathSpec route = course_path_straight(0, {1000, 2000});
  float finish = 2500.0f;
  uint32_t bits;
  // A property is stored as a 32-bit word, so the finish distance goes in by its bit pattern and
  // not as a converted integer.
  memcpy(&bits, &finish, 4);
  route.properties = {course_path_word_property(0, bits)};
  p.routes.push_back(route);
  p.records = {{1, 0, {}, 1, 0}, {0, 0, {}, 0, 0}};
  return p.build();
}

std::unique_ptr<Rider> rider_at(int32_t selection, float x, float y) {
  std::unique_ptr<Rider> r(new Rider());
  // The self link marks a real rider: the tracker start refuses one whose link points elsewhere.
  r->links.self = r.get();
  r->select.selection = selection;
  const float at[4] = {x, y, 0, 1};
  memcpy(r->position.bounds.position.v, at, sizeof at);
  return r;
}

// Owns a parsed course and the tuning that goes with it. It also keeps a copy of the raw bytes,
// from which the session test builds fresh installs.
struct PathRig {
  CoursePathSet set{};
  std::unique_ptr<RiderTuning> tuning{new RiderTuning()};
  PathRig() {
    tuning->ai_look_ahead = 796.0f;
    std::vector<uint8_t> bytes = course();
    EXPECT_EQ(course_path_parse(bytes.data(), bytes.size(), &set.data), 0);
    payload = bytes;
  }
  ~PathRig() { course_path_data_free(&set.data); }
  std::vector<uint8_t> payload;
};

TEST(RiderPathTrackerStart, StartsTheRidersPathStateAtItsPosition) {
  PathRig rig;
  std::unique_ptr<Rider> r = rider_at(1, 1200, 30);
  // A left-over cursor beyond the route's two segments. The start must search anew and overwrite
  // it.
  r->path.course_hint.segment = 7;
  ASSERT_EQ(rider_path_tracker_start(r.get(), &rig.set, rig.tuning.get(), 0), ZARN_OK);
  const RiderPathState& p = r->path;
  EXPECT_EQ(p.path, &rig.set.data.lines[1]) << "the record of its selection slot";
  EXPECT_EQ(p.course_path, &rig.set.data.routes[0]);
  // The route's finish at 2500 less the rider's x of 1200. The previous value is set equal, so the
  // first difference taken between the two is zero.
  EXPECT_EQ(p.remaining, 1300.0f);
  EXPECT_EQ(p.remaining_previous, 1300.0f);
  EXPECT_EQ(p.path_distance, 700.0f);
  EXPECT_EQ(p.path_distance_previous, 700.0f);
  EXPECT_EQ(p.path_offset, 30.0f);
  // 1200 + 796 = 1996 for the point ahead, while the nearest point drops the sideways 30.
  const float nearest[4] = {1200, 0, 0, 1}, ahead[4] = {1996, 0, 0, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.path_point.v[i], nearest[i]) << i;
    EXPECT_EQ(p.path_ahead.v[i], ahead[i]) << i << ": ai_look_ahead beyond the nearest point";
  }
  // Each cursor on its own path: the route's on its second segment, the line's on its first.
  EXPECT_EQ(p.course_hint.segment, 1);
  EXPECT_EQ(p.course_hint.point[0], 1000.0f);
  EXPECT_EQ(p.course_hint.distance, 1000.0f);
  EXPECT_EQ(p.path_hint.segment, 0);
  EXPECT_EQ(p.path_hint.point[0], 500.0f);
  EXPECT_EQ(p.path_hint.distance, 0.0f);
  // Slot 0 follows line 0.
  std::unique_ptr<Rider> other = rider_at(0, 100, -40);
  ASSERT_EQ(rider_path_tracker_start(other.get(), &rig.set, rig.tuning.get(), 0), ZARN_OK);
  EXPECT_EQ(other->path.path, &rig.set.data.lines[0]);
  // 100 + 796 = 896, and the remaining way is 2500 - 100 = 2400.
  EXPECT_EQ(other->path.path_ahead.v[0], 896.0f);
  EXPECT_EQ(other->path.remaining, 2400.0f);
}

TEST(RiderPathTrackerStart, RefusalsKeepThePathState) {
  PathRig rig;
  std::unique_ptr<Rider> r = rider_at(1, 1200, 30);
  CoursePathSet empty{};
  std::unique_ptr<Rider> foreign = rider_at(1, 1200, 30);
  // A rider whose self link names another rider, otherwise identical to the valid one.
  foreign->links.self = r.get();
  struct Case {
    const char* name;
    Rider* rider;
    const CoursePathSet* paths;
    const RiderTuning* tuning;
    uint8_t flag;
    int want;
  } cases[] = {
      {"null rider", nullptr, &rig.set, rig.tuning.get(), 0, ZARN_EINVAL},
      {"foreign rider", foreign.get(), &rig.set, rig.tuning.get(), 0, ZARN_EINVAL},
      {"null paths", r.get(), nullptr, rig.tuning.get(), 0, ZARN_EINVAL},
      {"null tuning", r.get(), &rig.set, nullptr, 0, ZARN_EINVAL},
      {"flag set", r.get(), &rig.set, rig.tuning.get(), 1, ZARN_ENOTSUP},
      {"no records", r.get(), &empty, rig.tuning.get(), 0, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    // The null case has no rider of its own, so the valid one is watched instead.
    Rider* target = c.rider ? c.rider : r.get();
    // The pattern fills the path state byte for byte, so even a partial write before a refusal
    // shows up in the memcmp.
    memset(&target->path, 0x5A, sizeof target->path);
    EXPECT_EQ(rider_path_tracker_start(c.rider, c.paths, c.tuning, c.flag), c.want) << c.name;
    RiderPathState kept;
    memset(&kept, 0x5A, sizeof kept);
    EXPECT_EQ(memcmp(&target->path, &kept, sizeof kept), 0) << c.name;
  }
}

TEST(RiderPathTrackerStart, TheCoursePathsAttachEveryRiderOfTheSession) {
  PathRig rig;
  std::unique_ptr<RaceSession> session(new RaceSession());
  std::unique_ptr<Rider> a = rider_at(1, 1200, 30), b = rider_at(0, 100, -40);
  // The attach walks the session's rider list, so these three fields are what makes the two riders
  // visible to it.
  session->initialised = 1;
  session->rider_count = 2;
  session->riders[0] = a.get();
  session->riders[1] = b.get();
  const CoursePathRiderOps* before = course_path_rider_ops_install(rider_body_course_path_ops());
  CoursePathSet set{};
  // An install gets its own malloced copy of the course, and rig.payload stays unchanged for the
  // next one.
  uint8_t* payload = (uint8_t*)malloc(rig.payload.size());
  memcpy(payload, rig.payload.data(), rig.payload.size());
  ASSERT_EQ(course_path_set_install(&set, session.get(), rig.tuning.get(), payload, rig.payload.size()), ZARN_OK);
  EXPECT_EQ(set.attaching, 0u);
  EXPECT_EQ(a->path.path, &set.data.lines[1]);
  EXPECT_EQ(a->path.path_ahead.v[0], 1996.0f) << "the rider context is the tuning block";
  EXPECT_EQ(b->path.path, &set.data.lines[0]);
  // A rider that is not one stops the attach at it.
  a->links.self = nullptr;
  uint8_t* again = (uint8_t*)malloc(rig.payload.size());
  memcpy(again, rig.payload.data(), rig.payload.size());
  // The refusal of rider 0 comes through as the answer of the install. The new data is in place by
  // then, but the attach is unfinished and the rider still points into the previous data.
  EXPECT_EQ(course_path_set_install(&set, session.get(), rig.tuning.get(), again, rig.payload.size()), ZARN_EINVAL);
  EXPECT_EQ(set.attached, 0);
  EXPECT_EQ(a->path.path, &set.previous.lines[1]) << "kept on the data before";
  // Resumed once it is one again: on the new data.
  a->links.self = a.get();
  // The step takes up the unfinished attach at the rider that failed and goes on to the second, so
  // both end up on the new lines.
  ASSERT_EQ(course_path_set_attach_step(&set), ZARN_OK);
  EXPECT_EQ(a->path.path, &set.data.lines[1]);
  EXPECT_EQ(b->path.path, &set.data.lines[0]);
  course_path_rider_ops_install(before);
  session->rider_count = 0;
  // Detached from the session before the set is destroyed, and after the earlier callbacks are
  // back.
  EXPECT_EQ(course_path_set_detach_session(&set, session.get()), ZARN_OK);
  EXPECT_EQ(course_path_set_destroy(&set), ZARN_OK);
}

// ---- the rigid bodies' collision world -------------------------------------------------------------

ControllerNeighbourOps filled() {
  // Starts from the unbuilt table, so entries that the fill does not set keep their unbuilt
  // answers.
  ControllerNeighbourOps ops = *controller_neighbours_unbuilt();
  rider_body_fill_controller(&ops);
  return ops;
}

TEST(RiderCollisionWorld, ReadyOnlyWhileBoundToAnOpenHolder) {
  const ControllerNeighbourOps ops = filled();
  BodyWorld w;
  w.holder->open = 1;
  EXPECT_EQ(ops.collision_ready(ops.context, &w.world), ZARN_OK);
  struct Case {
    const char* name;
    void (*spoil)(BodyWorld*);
  } cases[] = {
      {"holder closing", [](BodyWorld* b) { b->holder->closing = 1; }},
      {"holder not open", [](BodyWorld* b) { b->holder->open = 0; }},
      {"no render settings", [](BodyWorld* b) { b->holder->render_settings = nullptr; }},
      {"unlinked", [](BodyWorld* b) { b->world.holder = nullptr; }},
  };
  for (const Case& c : cases) {
    BodyWorld b;
    b.holder->open = 1;
    c.spoil(&b);
    EXPECT_EQ(ops.collision_ready(ops.context, &b.world), ZARN_ENODEV) << c.name;
  }
  // The holder is open at this point, so the refusal comes from the empty second member.
  PlayerWorld no_cache = {w.holder.get(), {}};
  EXPECT_EQ(ops.collision_ready(ops.context, &no_cache), ZARN_ENODEV);
  EXPECT_EQ(ops.collision_ready(ops.context, nullptr), ZARN_ENODEV);
}

// An object whose test appends one object hit at a fixed depth and notes the query.
struct ObjectHit {
  float depth = 3.0f;
  uint64_t capacity_seen = 0;
  int32_t mode_seen = -1;
  float radius_seen = 0;
};
int object_hit(void* context, CollisionQuery* q, OctreeLink*) {
  ObjectHit* o = (ObjectHit*)context;
  o->capacity_seen = q->capacity;
  o->mode_seen = q->mode;
  // A query without spheres notes -1, which fails the radius check below instead of reading
  // through null.
  o->radius_seen = q->spheres ? q->spheres->spheres[0].radius : -1.0f;
  CollisionHit& h = q->hits[q->count++];
  memset(&h, 0, sizeof h);
  h.depth = o->depth;
  h.source_kind = COLLISION_SOURCE_OBJECT;
  h.normal[1] = 1.0f;
  return ZARN_OK;
}

TEST(RiderCollisionWorld, GroundQueryGivesTheShallowestContactOfTheShapesSphere) {
  const ControllerNeighbourOps ops = filled();
  BodyWorld w;
  w.holder->open = 1;
  TerrainPatch p;
  // The patch starts at 1000 in x and y and lies at z = 0, so the centre at 1500 is above it and
  // the one at x = 500 is beside it.
  w.patch(&p, 50, 1000, 1000, 0, 0);
  struct Case {
    float x, radius, scale;
    int found;
    float distance;
  } cases[] = {
      {1500, 1.0f, 1.0f, 1, 0.25f},
      {1500, 0.5f, 2.0f, 1, 0.25f} /* the radius is the level's times the scale */,
      {1500, 1.0f, 2.0f, 1, 1.25f},
      {500, 1.0f, 1.0f, 0, 0.0f} /* beside the patch */,
  };
  for (const Case& c : cases) {
    RigidShape shape = {};
    shape.centre[0] = c.x;
    shape.centre[1] = 1500;
    shape.centre[2] = 0.75f;
    shape.centre[3] = 1.0f;
    shape.radius = c.radius;
    shape.scale = c.scale;
    GroundHit hit = {};
    // Starts at a value that is neither answer, so a miss must write 0 itself.
    int found = 7;
    ASSERT_EQ(ops.ground_query(ops.context, &w.world, &shape, &hit, &found), ZARN_OK) << c.x;
    EXPECT_EQ(found, c.found) << c.x << " " << c.scale;
    if (!c.found) continue;
    EXPECT_NEAR(hit.distance, c.distance, 1e-5f) << c.radius << " " << c.scale;
    EXPECT_NEAR(hit.normal[2], 1.0f, 1e-6f);
    EXPECT_NEAR(hit.point[0], 1500.0f, 1e-3f);
    EXPECT_NEAR(hit.point[1], 1500.0f, 1e-3f);
  }
  // With an object in the world: the query is of capacity 128 and mode 2, and the
  // shallower of the two contacts wins.
  OctreeLink object = {};
  w.link(&object, 0);
  ObjectHit o;
  const CollisionObjectOps object_ops = {&o, object_hit};
  const CollisionObjectOps* before = collision_object_ops_install(&object_ops);
  RigidShape shape = {{1500, 1500, 0.75f, 1}, 1.0f, 1.0f, 0, 0, {}};
  GroundHit hit = {};
  int found = 0;
  ASSERT_EQ(ops.ground_query(ops.context, &w.world, &shape, &hit, &found), ZARN_OK);
  EXPECT_EQ(o.capacity_seen, 128u);
  EXPECT_EQ(o.mode_seen, (int32_t)COLLISION_MODE_ACTORS);
  EXPECT_EQ(o.radius_seen, 1.0f);
  // 0.25 from the terrain against 3.0 from the object. Below, the object's 0.125 undercuts the
  // terrain, and the hit then carries the object's normal as well.
  EXPECT_NEAR(hit.distance, 0.25f, 1e-5f) << "the terrain's contact is the shallower";
  o.depth = 0.125f;
  ASSERT_EQ(ops.ground_query(ops.context, &w.world, &shape, &hit, &found), ZARN_OK);
  EXPECT_EQ(hit.distance, 0.125f);
  EXPECT_EQ(hit.normal[1], 1.0f);
  // A failing object test passes through with nothing found.
  collision_object_ops_install(nullptr);
  found = 7;
  EXPECT_EQ(ops.ground_query(ops.context, &w.world, &shape, &hit, &found), ZARN_ENOTSUP);
  EXPECT_EQ(found, 0);
  collision_object_ops_install(before);
  // Refusals.
  found = 7;
  EXPECT_EQ(ops.ground_query(ops.context, nullptr, &shape, &hit, &found), ZARN_EINVAL);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(ops.ground_query(ops.context, &w.world, nullptr, &hit, &found), ZARN_EINVAL);
  EXPECT_EQ(ops.ground_query(ops.context, &w.world, &shape, nullptr, &found), ZARN_EINVAL);
}

}  // namespace
