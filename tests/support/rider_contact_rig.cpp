/*
 * Stands in for the world around a rider's contact code. The curve functions make segments in
 * power form, c[0] being the cubic row and c[3] the start point, and ContactCacheRig puts them
 * with other parts and objects into a nearby cache. ContactNeighboursDouble answers the neighbour
 * calls from scripted values and records what it was given. Both install an operations table on
 * construction and put the earlier one back on destruction, so overlapping rigs must end in
 * reverse order.
 */
#include "tests/support/rider_contact_rig.h"

#include <string.h>

#include "game/rider/contact/rider_contact.h"
#include "game/world/types/course_path_types.h"

// The cubic and square rows stay zero, which leaves a + t(b - a): a at t = 0 and b at t = 1.
SplineSegment curve_line(const float a[3], const float b[3]) {
  SplineSegment s = {};
  for (int i = 0; i < 3; ++i) {
    s.c[2][i] = b[i] - a[i];
    s.c[3][i] = a[i];
  }
  s.c[3][3] = 1.0f;
  return s;
}

// Runs from centre + (r, 0) at t = 0 to centre + (0, r) at t = 1 at constant height. For r = 100
// round the origin the x rows are about 34.3, -134.3, 0 and 100, which sum to 0 at t = 1.
SplineSegment curve_quarter_arc(const float centre[3], float r) {
  // Bezier control points of a quarter circle, turned into the power basis.
  const float k = 0.5522848f * r;
  const float p0[3] = {centre[0] + r, centre[1], centre[2]};
  const float p1[3] = {centre[0] + r, centre[1] + k, centre[2]};
  const float p2[3] = {centre[0] + k, centre[1] + r, centre[2]};
  const float p3[3] = {centre[0], centre[1] + r, centre[2]};
  SplineSegment s = {};
  for (int i = 0; i < 3; ++i) {
    s.c[0][i] = -p0[i] + 3 * p1[i] - 3 * p2[i] + p3[i];
    s.c[1][i] = 3 * p0[i] - 6 * p1[i] + 3 * p2[i];
    s.c[2][i] = -3 * p0[i] + 3 * p1[i];
    s.c[3][i] = p0[i];
  }
  s.c[3][3] = 1.0f;
  return s;
}

// The points at t = 0.5 and t = 0.75 are both (0, 0, 0), so the chord between those quarter steps
// has no length. The curve itself starts at (600, 0, 0) and ends at (200, 800, 0).
SplineSegment curve_degenerate_chord(void) {
  SplineSegment s = {};
  const float rows[4][4] = {{0, 6400, 0, 0}, {1600, -8000, 0, 0}, {-2000, 2400, 0, 0}, {600, 0, 0, 1}};
  memcpy(s.c, rows, sizeof rows);
  return s;
}

WorldConstants contact_constants(void) {
  WorldConstants k = {};
  const float rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  memcpy(k.rows, rows, sizeof rows);
  for (int i = 0; i < 4; ++i) {
    // Steps of 5 walk the diagonal of a 4 x 4 matrix: 0, 5, 10 and 15.
    k.identity[5 * i] = 1.0f;
    k.three[i] = 3.0f;
    k.half[i] = 0.5f;
  }
  k.up[2] = 1.0f;
  return k;
}

namespace {

uint32_t rig_part_kind(void*, const void* part) { return (uint32_t)((const NearbyCurvePart*)part)->kind; }
uint32_t rig_handle(void*, const WorldObject* o) { return o ? o->draw_key : 0; }

}  // namespace

// Works on the caller's cache when one is given, such as a rider's, and otherwise on one of its
// own. Either way the cache is cleared first, so earlier contents are lost.
ContactCacheRig::ContactCacheRig(NearbyActorCache* target)
    : own(target ? nullptr : new NearbyActorCache()), cache(target ? target : own.get()) {
  memset(cache, 0, sizeof *cache);
  cache->world = &world;
  cache->active = 1;
  // Starts from the unbuilt table and replaces just the two calls the rig answers.
  ops = *rider_world_ops_unbuilt();
  ops.part_kind = rig_part_kind;
  ops.object_handle = rig_handle;
  before = rider_world_ops_install(&ops);
}

ContactCacheRig::~ContactCacheRig() {
  // A rider's cache is left detached and empty, as its teardown expects.
  memset(cache, 0, sizeof *cache);
  rider_world_ops_install(before);
}

NearbyCurvePart* ContactCacheRig::curve(const SplineSegment& segment, int32_t mask, int32_t id, int32_t surface,
                                        float margin) {
  // Records and parts are allocated one by one, so the raw pointers in the cache stay good when
  // the vectors grow.
  records.emplace_back(new CurveRecord());
  CurveRecord* r = records.back().get();
  r->id = id;
  r->surface = surface;
  r->mask = mask;
  parts.emplace_back(new NearbyCurvePart());
  NearbyCurvePart* p = parts.back().get();
  p->kind = NEARBY_PART_CURVE;
  p->curve = r;
  p->segment = segment;
  // The box starts inside out, so the first sample sets both ends. It then covers five samples
  // from t = 0 to 1, widened by the margin: a line from x = 0 to 600 with margin 10 gives -10 to
  // 610.
  for (int i = 0; i < 3; ++i) {
    p->box_min[i] = 1e30f;
    p->box_max[i] = -1e30f;
  }
  for (int k = 0; k <= 4; ++k) {
    const float t = 0.25f * (float)k;
    for (int i = 0; i < 3; ++i) {
      const float v = ((segment.c[0][i] * t * t * t) + segment.c[1][i] * t * t) + segment.c[2][i] * t + segment.c[3][i];
      if (v - margin < p->box_min[i]) p->box_min[i] = v - margin;
      if (v + margin > p->box_max[i]) p->box_max[i] = v + margin;
    }
  }
  cache->parts[cache->part_count++] = p;
  return p;
}

NearbyCurvePart* ContactCacheRig::other(int32_t kind) {
  parts.emplace_back(new NearbyCurvePart());
  NearbyCurvePart* p = parts.back().get();
  p->kind = kind;
  cache->parts[cache->part_count++] = p;
  return p;
}

void ContactCacheRig::object(WorldObject* o) {
  // Both arrays use the same index, so the count goes up only after the two writes.
  cache->actors[cache->actor_count] = o;
  cache->borrowed[cache->actor_count] = 1;
  ++cache->actor_count;
}

// Fills the cache up to NEARBY_PARTS, counting parts already there. Every tenth turn, for at most
// 50, adds a rail 600 long that rises 50: turn 30 gives id 103 from x = 3000 to 3600. The other
// turns add a light when divisible by 3 and a part of kind 0 otherwise.
void ContactCacheRig::fill_course(void) {
  for (int i = 0; cache->part_count < (int32_t)NEARBY_PARTS; ++i) {
    if (i % 10 == 0 && i / 10 < 50) {
      const float x = 1000.0f * (float)(i / 10);
      const float a[3] = {x, 0, 0}, b[3] = {x + 600.0f, 0, 50.0f};
      curve(curve_line(a, b), CURVE_MASK_RAIL, 100 + i / 10);
    } else {
      other(i % 3 == 0 ? (int32_t)NEARBY_PART_LIGHT : 0);
    }
  }
}

namespace {

ContactNeighboursDouble* of(void* c) { return (ContactNeighboursDouble*)c; }

int d_actor_curve(void* c, const void*, const void*, const float*, const float*, const float*, int32_t, float*,
                  int32_t*, RailContact*) {
  return of(c)->answer("actor_curve_closest");
}
int d_object_curve(void* c, const void*, const void*, const float*, const float*, const float*, int32_t, float*,
                   int32_t*, RailContact*) {
  return of(c)->answer("object_curve_closest");
}
int d_react(void* c, Rider*, const RiderStepContext*, const RiderContactResponse* impact, int32_t surface) {
  of(c)->reactions.push_back(*impact);
  of(c)->reaction_ids.push_back(surface);
  return of(c)->answer("impact_react");
}
int d_is_computer(void* c, Rider*, uint8_t* out) {
  *out = of(c)->computer;
  return of(c)->answer("is_computer");
}
int d_speed(void* c, Rider*, const CoursePath* path, const RiderStepContext*, float* out) {
  // A path without a scripted target gets -5. The value is written even when the scripted code is
  // a failure.
  auto it = of(c)->speed_targets.find(path);
  *out = it == of(c)->speed_targets.end() ? -5.0f : it->second;
  return of(c)->answer("path_speed_target");
}
int d_near(void* c, const RiderStepContext*, const float* point, const CoursePath** out, uint32_t capacity,
           uint32_t* count) {
  ContactNeighboursDouble* d = of(c);
  d->near_points.push_back({point[0], point[1], point[2], point[3]});
  *count = 0;
  // Copies no more than capacity: five scripted paths with room for three give a count of 3.
  for (const CoursePath* p : d->near)
    if (*count < capacity) out[(*count)++] = p;
  return d->answer("paths_near");
}
int d_response(void* c, Rider*, const WorldConstants*, const float*, const CollisionHit* hit,
               RiderContactResponse* out) {
  of(c)->responses.push_back(*hit);
  // Rows 0 and 1 carry the hit's point and normal, four floats each, so a test can trace a
  // response back to its hit; the other rows are left alone.
  memcpy(out->rows[0], hit->point, 16);
  memcpy(out->rows[1], hit->normal, 16);
  return of(c)->answer("hit_response");
}
int d_push(void* c, Rider*, const RiderStepContext*, const CollisionHit*, const RiderContactResponse*,
           float distance) {
  of(c)->push_distances.push_back(distance);
  return of(c)->answer("hit_push");
}
int d_grab(void* c, Rider*, ModelInstance*, const WorldConstants*, int32_t* out) {
  *out = of(c)->can_grab;
  return of(c)->answer("rail_grab_test");
}
int d_sound(void* c, Rider*, WorldObject* object, int32_t surface) {
  of(c)->sounds.push_back({object, surface});
  return of(c)->answer("hit_sound");
}
int d_camera(void* c, Rider*, const RiderStepContext*) { return of(c)->answer("camera_triggers"); }
int d_spheres(void* c, Rider*, const float* offset) {
  of(c)->translations.push_back({offset[0], offset[1], offset[2], offset[3]});
  return of(c)->answer("spheres_translate");
}
int d_step_world(void* c, const RiderStepContext*, RiderStepWorld* out) {
  ContactNeighboursDouble* d = of(c);
  // These point at the double's own members, so it must outlive the step.
  out->settings = &d->constants;
  out->collision = &d->collision;
  out->reference = d->reference;
  out->rail_tangent = d->rail_tangent;
  physics_rate_init(&out->rate, PHYSICS_RATE_60);
  out->steps_per_second = d->steps_per_second;
  return d->answer("step_world");
}
int d_material(void* c, const WorldObject* object, int32_t surface, SurfaceMaterial* out, int32_t* table) {
  auto it = of(c)->materials.find({object, surface});
  // An unscripted pair returns 120 with the outputs untouched. This call bypasses answer(), so it
  // is neither logged nor affected by rc.
  if (it == of(c)->materials.end()) return 120;
  *out = it->second;
  *table = 7;
  return 0;
}
int d_bone(void* c, ModelInstance*, int32_t bone, float position[4], float orientation[4]) {
  ContactNeighboursDouble* d = of(c);
  // Returns before answer(), so a bone out of range leaves no log entry. Every bone below the
  // count gets the same position and orientation.
  if (bone >= d->bone_count) return 120;
  memcpy(position, d->bone_position, 16);
  memcpy(orientation, d->bone_orientation, 16);
  return d->answer("model_bone");
}

}  // namespace

ContactNeighboursDouble::ContactNeighboursDouble() {
  constants = contact_constants();
  // Filled by position, so the functions must keep the order of the table's fields. The first
  // entry, this, comes back as the context that of() casts.
  ops = {this,        d_actor_curve, d_object_curve, d_react, d_is_computer, d_speed,    d_near,
         d_response,  d_push,        d_grab,         d_sound, d_camera,      d_spheres,  d_step_world,
         d_material,  d_bone};
  before = rider_contact_neighbours_install(&ops);
}

ContactNeighboursDouble::~ContactNeighboursDouble() { rider_contact_neighbours_install(before); }

int ContactNeighboursDouble::answer(const char* name) {
  // Logged before the code is looked up, so calls scripted to fail are in the log too. A name
  // without a script answers 0.
  log.emplace_back(name);
  auto it = rc.find(name);
  return it == rc.end() ? 0 : it->second;
}

// Each leg is a direction and a length, stored as given, so the caller supplies unit directions if
// the test needs them.
PathRig::PathRig(const float start[3], const std::vector<std::pair<std::vector<float>, float>>& legs,
                 const std::vector<CoursePathEvent>& markers)
    : events(markers) {
  for (const auto& p : legs) {
    CoursePathSegment s = {};
    for (int i = 0; i < 3; ++i) s.direction[i] = p.first[i];
    s.length = p.second;
    segments.push_back(s);
  }
  for (int i = 0; i < 3; ++i) path.start[i] = start[i];
  path.start[3] = 1.0f;
  // Taken once all legs are pushed, since growth would move the segments. The path points into
  // this rig's vectors, so the rig must outlive its use.
  path.segments = segments.data();
  path.segment_count = (uint32_t)segments.size();
  path.events = events.empty() ? nullptr : events.data();
  path.event_count = (uint32_t)events.size();
}
