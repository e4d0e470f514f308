/*
 * Finds what a rider touches among the patches and objects of its nearby cache and applies the
 * consequences. The physics step first bumps the rider off a rail it cannot take, then gathers
 * sphere hits on objects, picks one hit, flattens its normal and passes a response on to contact
 * recording, push and sound. The pick also leaves the handles of the touched objects in the
 * rider's record, where the actors later read them through the touch entry at the end. The segment
 * and sweep queries share the same cache checks but change no rider. Errors end a step at once,
 * leaving earlier changes in place.
 */
#include "game/rider/contact/world_impacts.h"

#include <stddef.h>
#include <string.h>

#include <atomic>

#include "game/actors/actor.h"
#include "game/actors/actor_math.h"
#include "game/actors/controller.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/world_object.h"
#include "game/actors/world_step.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/contact/curve_search.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/orient_turn.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/record/rider_record.h"
#include "game/world/collision/collision_object.h"
#include "game/world/collision/collision_query.h"
#include "gfx/world/terrain_patch.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87_estimate.h"
#include "host/float/x87_expr.h"

namespace {

// Counts the stop lines the log cap refused, until rider_impact_suppressed_report takes the total
// and sets it back to zero.
std::atomic<uint64_t> g_stop_dropped{0};
LogCap g_stop_cap;

float dot4(const float a[4], const float b[4]) { return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]); }

void cross(const float a[4], const float b[4], float out[4]) {
  const float r[4] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f};
  memcpy(out, r, sizeof r);
}

bool less(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
bool greater(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }

// v / |v| by the reciprocal with one Newton step, when |v| is at least minimum; *ok 0
// (out untouched) below it.
bool unit_at_least(const float v[4], float minimum, float out[4]) {
  const float length = float_sqrt(dot4(v, v));
  // An unordered comparison passes neither test, so a length that is not a number is refused as
  // too short.
  if (!(x87_compare_f32(length, minimum) == X87_GREATER || x87_equal_f32(length, minimum))) return false;
  // For a length of 4 and an estimate of 0.24 the Newton step gives 0.48 - 0.96 * 0.24 = 0.2496,
  // much closer to 0.25.
  const float e = x87_rcp_estimate_f32(length);
  const float r = 2.0f * e - (length * e) * e;
  for (int i = 0; i < 4; ++i) out[i] = v[i] * r;
  return true;
}

// The checks every cache query starts with.
int cache_ready(const NearbyActorCache* c) {
  // The counts are checked first because the loops of the queries index the fixed arrays by them.
  if (c->patch_count < 0 || c->actor_count < 0) return ZARN_ENODATA;
  if (c->patch_count > (int32_t)NEARBY_PATCHES || c->actor_count > (int32_t)NEARBY_ACTORS) return ZARN_EOVERFLOW;
  return nearby_cache_check(c);
}

// The cache keeps the address of the link inside a patch, so the member's offset is taken off to
// reach the patch itself. This holds only for links that are embedded in a TerrainPatch.
TerrainPatch* patch_of(void* link) {
  return (TerrainPatch*)(void*)((char*)link - offsetof(TerrainPatch, link));
}

bool collides(const WorldObject* o) {
  return (o->lit.state & (WORLD_OBJECT_COLLIDE_BOX | WORLD_OBJECT_COLLIDE_ACTOR)) != 0;
}

// Appends the hits of the colliding objects to the query. A null entry below the count is an error
// and not a gap to skip; hits found before a failure stay in the query.
int objects_test(const NearbyActorCache* c, CollisionQuery* q) {
  for (int32_t i = 0; i < c->actor_count; ++i) {
    WorldObject* o = c->actors[i];
    if (!o) return ZARN_ENODATA;
    if (!collides(o)) continue;
    int rc = collision_object_test(q, o);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// Gives the patch tests the box as one array, minimum in the first four floats and maximum in the
// last four.
void query_box(const CollisionQuery* q, float box[8]) {
  memcpy(box, q->box_min, 4 * sizeof(float));
  memcpy(box + 4, q->box_max, 4 * sizeof(float));
}

// Reports the object whose collision test stopped the gather. What cannot be looked up is logged
// as -1, so that the report itself does not fail; beyond the log cap the line is only counted.
void stop_line(int error, const WorldObject* o, uint64_t records) {
  if (!log_cap_take(&g_stop_cap, ZARN_LOG_CAP_MOST)) {
    g_stop_dropped.fetch_add(1);
    return;
  }
  const RiderWorldOps* w = rider_world_ops();
  const RiderContactNeighbours* n = rider_contact_neighbours();
  const Actor* a = o->actor;
  const int32_t parts = o->collision && o->collision->parts ? o->collision->parts->count : -1;
  SurfaceMaterial m;
  int32_t table = -1;
  if (n->surface_material(n->context, o, 0, &m, &table) != ZARN_OK) table = -1;
  zarn_log("PLAYER_NEARBY_IMPACT_STOP error=%d handle=%08x actor=%d class=%d flags=%08x parts=%d material=%d "
           "lifetime=%d records=%zu\n",
           error, w->object_handle(w->context, o), a ? (int)a->kind : -1, a ? (int)a->klass : -1, o->lit.state,
           (int)parts, (int)table, a && a->token ? 1 : 0, (size_t)records);
}

// The contact record of a motion query at a hit or a rail contact.
void motion_at(ControllerContact* m, const float point[4], const float normal[4], int32_t surface, int32_t part) {
  // Cleared first because callers set only what they know, and actor_motion_get's results are read
  // from the same record.
  memset(m, 0, sizeof *m);
  memcpy(m->point, point, sizeof m->point);
  memcpy(m->axis, normal, sizeof m->axis);
  m->part = part;
  m->segment = surface;
}

}  // namespace

// The second column of the rotation matrix of q, which must have unit length: the identity gives
// (0, 1, 0), and a quarter turn about x, (0.7071, 0, 0, 0.7071), gives (0, 0, 1). Only three
// floats are written, so a caller that uses four must set the last one itself.
void quat_axis_y(const float q[4], float out[3]) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  out[0] = 2.0f * (x * y - z * w);
  out[1] = 1.0f - 2.0f * (x * x + z * z);
  out[2] = 2.0f * (y * z + x * w);
}

// Tests the spheres against patches and then objects, collecting the hits in one query so that the
// final pick compares both kinds together. A distance of -1 means that nothing was hit, and out is
// meaningful only otherwise.
int nearby_segment_nearest(const NearbyActorCache* c, CollisionSpheres* spheres, const RiderCollisionWorld* world,
                           const float reference[4], uint32_t non_human, const float direction[4], SurfaceHint* hint,
                           CollisionHit* out, float* distance) {
  if (!c || !c->world || !spheres || !world || !world->world || !reference || !out || !distance) return ZARN_EINVAL;
  int rc = cache_ready(c);
  if (rc != ZARN_OK) return rc;
  CollisionQuery q;
  rc = collision_query_init_spheres(&q, spheres, world->samples, reference, reference);
  if (rc != ZARN_OK) return rc;
  q.mode = COLLISION_MODE_ACTORS;
  float box[8];
  query_box(&q, box);
  for (int32_t i = 0; i < c->patch_count; ++i) {
    if (!c->patches[i]) return ZARN_ENODATA;
    rc = collision_patch_test_spheres_hinted(world->samples, patch_of(c->patches[i]), spheres, box, reference,
                                             non_human == 0, direction, hint, q.hits, q.capacity, &q.count);
    if (rc != ZARN_OK) return rc;
  }
  rc = objects_test(c, &q);
  if (rc != ZARN_OK) return rc;
  // The depth value handed to the pick: -1 with non_human set, else the root sphere's diameter, so
  // a radius of 20 gives 40.
  const float x = non_human ? -1.0f : 2.0f * spheres->root_radius;
  int found = 0;
  rc = collision_hit_nearest_pick(q.hits, q.count, x, out, &found);
  if (rc != ZARN_OK) return rc;
  *distance = found ? out->depth : -1.0f;
  return ZARN_OK;
}

// Sets the query up by hand from the segment's box and midpoint, since there are no spheres to
// start from. The query borrows the segment and the sample cache, which must outlive it.
int nearby_sweep_gather(const NearbyActorCache* c, MotionSegment* segment, const RiderCollisionWorld* world,
                        SurfaceHint* hint, CollisionQuery* out) {
  if (!c || !c->world || !segment || !world || !world->world || !out) return ZARN_EINVAL;
  int rc = cache_ready(c);
  if (rc != ZARN_OK) return rc;
  memset(out, 0, sizeof *out);
  out->segment = segment;
  out->sample_cache = world->samples;
  out->capacity = COLLISION_HITS_INIT;
  out->mode = COLLISION_MODE_ACTORS;
  memcpy(out->box_min, segment->box_min, sizeof out->box_min);
  memcpy(out->box_max, segment->box_max, sizeof out->box_max);
  memcpy(out->centre, segment->midpoint, sizeof out->centre);
  // A sweep's hits carry the zero base vector as their reference.
  static const float kBase[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // The query keeps this pointer after the return, which is why the vector has static storage.
  out->reference = out->sphere_reference = kBase;
  float box[8];
  query_box(out, box);
  for (int32_t i = 0; i < c->patch_count; ++i) {
    if (!c->patches[i]) return ZARN_ENODATA;
    rc = collision_patch_test_segment(world->samples, patch_of(c->patches[i]), segment, box, kBase,
                                      out->hits, out->capacity, &out->count, nullptr, hint);
    if (rc != ZARN_OK) return rc;
  }
  return objects_test(c, out);
}

int nearby_sweep_nearest(const NearbyActorCache* c, MotionSegment* segment, const RiderCollisionWorld* world,
                         SurfaceHint* hint, CollisionHit* out, float* distance) {
  // Only the two outputs are checked here; the gather refuses a null segment before its reference
  // is read below.
  if (!out || !distance) return ZARN_EINVAL;
  CollisionQuery q;
  int rc = nearby_sweep_gather(c, segment, world, hint, &q);
  if (rc != ZARN_OK) return rc;
  int found = 0;
  rc = collision_hit_nearest_pick(q.hits, q.count, segment->reference, out, &found);
  if (rc != ZARN_OK) return rc;
  *distance = found ? out->depth : -1.0f;
  return ZARN_OK;
}

// Collects the hits of the rider's spheres on objects only; patches are not visited. At least one
// sphere is required, and the query borrows both spheres and reference.
int rider_impact_gather(const NearbyActorCache* c, CollisionSpheres* spheres, const RiderCollisionWorld* world,
                        const float reference[4], CollisionQuery* out) {
  if (!c || !spheres || spheres->count <= 0 || !world || !world->world || !reference || !out) return ZARN_EINVAL;
  int rc = nearby_cache_check(c);
  if (rc != ZARN_OK) return rc;
  rc = collision_query_init_spheres(out, spheres, world->samples, reference, reference);
  if (rc != ZARN_OK) return rc;
  out->mode = COLLISION_MODE_PATHS;  // walls: parts without a ground surface
  for (int32_t i = 0; i < c->actor_count; ++i) {
    WorldObject* o = c->actors[i];
    if (!o) return ZARN_ENODATA;
    if (!collides(o)) continue;
    rc = collision_object_test(out, o);
    if (rc != ZARN_OK) {
      // The count logged is that of the hits gathered before this object failed.
      stop_line(rc, o, out->count);
      return rc;
    }
  }
  return ZARN_OK;
}

// Reduces the gathered hits to one and rewrites the rider's list of touched handles. The list
// changes only after every hit has passed the object and material checks, so an error in those
// leaves the previous list standing. An error from the actor's motion comes later: the list is
// then new, but found stays 0.
int rider_impact_pick(Rider* rider, const CollisionQuery* q, CollisionHit* out, float* distance, int32_t* found) {
  if (found) *found = 0;
  if (!rider || !q || !out || !distance || !found || (!q->spheres && !q->segment && !q->volume)) return ZARN_EINVAL;
  uint32_t* ids = rider->select.contact_ids;
  if (q->count == 0) {
    // Nothing was hit: the objects of an earlier step are touched no more.
    ids[0] = UINT32_MAX;
    *distance = -1.0f;
    return ZARN_OK;
  }
  if (q->count > COLLISION_HITS_INIT) return ZARN_EOVERFLOW;
  const RiderWorldOps* w = rider_world_ops();
  const RiderContactNeighbours* n = rider_contact_neighbours();
  // Sized by the same constant as the limit above, so the check has to come before the loop that
  // fills it.
  bool marked[COLLISION_HITS_INIT];
  for (uint64_t i = 0; i < q->count; ++i) {
    const CollisionHit& h = q->hits[i];
    if (!h.object) return ZARN_ENODATA;
    SurfaceMaterial m;
    int32_t table = -1;
    int rc = n->surface_material(n->context, h.object, h.surface, &m, &table);
    if (rc != ZARN_OK) return rc;
    // A hit is marked when its material pushes and has a value other than zero. Marked hits take
    // precedence in the choice and are the only ones that shape the combined normal.
    marked[i] = (m.flags & SURFACE_PUSHES) && !x87_equal_f32(m.value, 0.0f);
  }
  auto facing_of = [&](const CollisionHit& h) {
    const float d[4] = {h.point[0] - q->centre[0], h.point[1] - q->centre[1], h.point[2] - q->centre[2],
                        h.point[3] - q->centre[3]};
    // True when the normal points back towards the query's centre: a hit at +x of the centre with
    // a normal of -x faces it.
    return less(dot4(h.normal, d), 0.0f);
  };
  auto key_of = [](const CollisionHit& h) {
    // The distance of the depth from -1: a depth of 0.5 gives 1.5 and a depth of 3 gives 4, so of
    // these two the first is nearer.
    const float k = h.depth - -1.0f;
    return k < 0.0f ? -k : k;
  };
  uint32_t id_count = 0;
  // Each handle is listed once, however many hits its object has. The list can take one handle per
  // hit and its end mark, so contact_ids needs room for COLLISION_HITS_INIT + 1 entries.
  ids[id_count++] = w->object_handle(w->context, q->hits[0].object);
  uint64_t best = 0;
  bool best_facing = facing_of(q->hits[0]);
  float best_key = key_of(q->hits[0]);
  for (uint64_t j = 1; j < q->count; ++j) {
    const CollisionHit& h = q->hits[j];
    const uint32_t handle = w->object_handle(w->context, h.object);
    bool listed = false;
    for (uint32_t k = 0; k < id_count; ++k) listed = listed || ids[k] == handle;
    if (!listed) ids[id_count++] = handle;
    const bool facing = facing_of(h);
    const float key = key_of(h);
    if (marked[j] == marked[best]) {
      if (facing && !best_facing) {
        best = j;
        best_facing = facing;
        best_key = key;
      } else if (facing == best_facing) {
        // At equal facing the smaller key wins. An exact tie goes to the lower object handle and
        // not to the earlier hit; the key then needs no update.
        if (less(key, best_key)) {
          best = j;
          best_key = key;
        } else if (x87_equal_f32(key, best_key) &&
                   handle < w->object_handle(w->context, q->hits[best].object)) {
          best = j;
        }
      }
    } else if (marked[j]) {
      best = j;
      best_key = key;
    }
  }
  ids[id_count] = UINT32_MAX;
  memcpy(out, &q->hits[best], sizeof *out);
  // In a corner the single best normal would favour one wall, so the marked normals are summed and
  // scaled to unit length: (1, 0, 0) and (0, 0, 1) give about (0.707, 0, 0.707). Point, depth and
  // object still come from the best hit. Opposite normals that cancel, or no marked hit at all,
  // leave the best hit's normal.
  if (q->count > 1) {
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (uint64_t i = 0; i < q->count; ++i)
      if (marked[i])
        for (int k = 0; k < 4; ++k) sum[k] = sum[k] + q->hits[i].normal[k];
    const float length = float_sqrt(dot4(sum, sum));
    if (greater(length, 0.001f)) {
      const float e = x87_rcp_estimate_f32(length);
      const float r = 2.0f * e - (length * e) * e;
      for (int k = 0; k < 4; ++k) out->normal[k] = sum[k] * r;
    }
  }
  // An object with an actor may move, so its velocities at the hit point are stored with the hit.
  // The query uses the combined normal and so has to follow the sum.
  if (out->object->actor) {
    ControllerContact m;
    motion_at(&m, out->point, out->normal, out->surface, out->part);
    int rc = actor_motion_get(out->object->actor, &m);
    if (rc != ZARN_OK) return rc;
    memcpy(out->reference_a, m.velocity, sizeof out->reference_a);
    memcpy(out->reference_b, m.angular, sizeof out->reference_b);
  }
  *distance = out->depth;
  *found = 1;
  return ZARN_OK;
}

// Turns the rider about its z axis, by at most 20 degrees a call, until its y axis stands 110
// degrees from the direction straight into the obstacle. Only the orientation is changed; the
// caller must rebuild the frame axes from it.
int rider_turn_from_obstacle(Rider* rider, const WorldConstants* k, const CollisionHit* hit) {
  if (!rider || !k || !hit) return ZARN_EINVAL;
  const float* ay = rider->frame.axis_y.v;
  const float* az = rider->frame.axis_z.v;
  float c[4];
  cross(az, hit->normal, c);
  const float s = dot4(c, c);
  const float y = x87_rsqrt_estimate_f32(s);
  float t[4];
  // One Newton step for 1 / sqrt(s), given that the settings hold 3 and 0.5: for s = 4 and an
  // estimate of 0.49 the factor is about 0.4997.
  for (int i = 0; i < 4; ++i) t[i] = c[i] * (((k->three[i] - (s * y) * y) * y) * k->half[i]);
  float zt[4];
  cross(az, t, zt);
  // zt is the reversed normal without its part along az, so alpha is 0 when the y axis heads
  // straight in and grows as it turns towards t.
  const float alpha = float_atan2(dot4(ay, t), dot4(ay, zt));
  float beta;
  if (greater(alpha, 0.0f)) {
    // The limits are 110 and 20 degrees in radians. An alpha of 100 degrees leaves a turn of 10,
    // one of 30 degrees is cut from 80 to 20, and beyond 110 nothing is done. The other branch
    // mirrors this and also takes an alpha of exactly 0.
    beta = 1.9198622f - alpha;
    if (less(beta, 0.0f)) return ZARN_OK;
    if (greater(beta, 0.34906584f)) beta = 0.34906584f;
  } else {
    beta = -1.9198622f - alpha;
    if (less(beta, -0.34906584f)) beta = -0.34906584f;
    if (greater(beta, 0.0f)) return ZARN_OK;
  }
  if (x87_equal_f32(beta, 0.0f)) return ZARN_OK;
  // The cross product of zt and t is -az, so raising alpha by beta is a turn of -beta about az; a
  // quaternion takes half of the angle.
  const float h = -beta * 0.5f;
  float cs = 0.0f, sn = 0.0f;
  if (!x87_sincos_f32(h, &cs, &sn)) return ZARN_EDOM;
  const float q[4] = {sn * az[0], sn * az[1], sn * az[2], cs};
  quat_multiply(rider->frame.orientation.v, q, rider->frame.orientation.v);
  return ZARN_OK;
}

// Pushes the rider away from a close rail that it cannot take at the moment, and passes the
// counterforce to the rail's actor if there is one. Each test that finds no reason to bump returns
// ZARN_OK before anything has been changed.
int rider_curve_bump(Rider* rider, ModelInstance* model, const RiderStepContext* context) {
  if (!rider) return ZARN_EINVAL;
  // Tested ahead of the other arguments, so a rider in rail mode passes even without a model.
  if (rider->mode.mode == (int32_t)RIDER_MODE_RAIL) return ZARN_OK;
  if (!model || !context || !context->context || !context->context->module) return ZARN_EINVAL;
  const RiderContactNeighbours* n = rider_contact_neighbours();
  RiderStepWorld sw;
  memset(&sw, 0, sizeof sw);
  int rc = n->step_world(n->context, context, &sw);
  if (rc != ZARN_OK) return rc;
  if (!sw.settings) return ZARN_EINVAL;
  const int32_t hips = rider->skeleton.bones[2];
  if (hips < 0) return ZARN_ENODATA;
  float p[4], orientation[4];
  rc = n->model_bone(n->context, model, hips, p, orientation);
  if (rc != ZARN_OK) return rc;
  // quat_axis_y leaves the fourth component alone, and the four-part products below would pick it
  // up.
  float u[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  quat_axis_y(orientation, u);
  RailContact hc;
  memset(&hc, 0, sizeof hc);
  int32_t found = 0;
  rc = nearby_curve_find(rider_nearby_cache(rider), sw.settings, p, 300.0f, CURVE_MASK_RAIL, &hc, &found);
  if (rc != ZARN_OK || !found) return rc;
  float* v = rider->ground.velocity.v;
  const float speed = float_sqrt(dot4(v, v));
  const float to[4] = {hc.point[0] - p[0], hc.point[1] - p[1], hc.point[2] - p[2], hc.point[3] - p[3]};
  // A curve behind the moving rider is left alone.
  if (greater(speed, 0.001f) && greater(-0.2f * speed, dot4(to, v))) return ZARN_OK;
  // Measures from the nearest point of a line reaching 50 either way along the bone's y axis. A
  // rail 70 up and 30 to the side gives along = 50 and a distance of about 36, within the limit of
  // 50, though it is 76 from the bone itself.
  float along = dot4(to, u);
  if (less(along, -50.0f)) along = -50.0f;
  if (greater(along, 50.0f)) along = 50.0f;
  float off[4];
  for (int i = 0; i < 4; ++i) off[i] = (p[i] + along * u[i]) - hc.point[i];
  if (greater(float_sqrt(dot4(off, off)), 50.0f)) return ZARN_OK;
  int32_t can_grab = 0;
  rc = n->rail_grab_test(n->context, rider, model, sw.settings, &can_grab);
  if (rc != ZARN_OK || can_grab > 0) return rc;
  float t[4];
  memcpy(t, hc.tangent, sizeof t);
  // The tangent is turned to run with the rider's motion, so d is the speed along the rail and not
  // negative.
  float d = dot4(v, t);
  if (less(d, 0.0f)) {
    d = -d;
    for (int i = 0; i < 4; ++i) t[i] = -t[i];
  }
  // Without an actor the velocities stay as the curve search left them; they enter the push speed
  // below.
  Actor* actor = hc.object ? hc.object->actor : nullptr;
  if (actor) {
    ControllerContact m;
    motion_at(&m, hc.point, t, hc.surface, hc.segment);
    rc = actor_motion_get(actor, &m);
    if (rc != ZARN_OK) return rc;
    memcpy(hc.velocity, m.velocity, sizeof hc.velocity);
    memcpy(hc.velocity2, m.angular, sizeof hc.velocity2);
  }
  CollisionHit hit;
  memset(&hit, 0, sizeof hit);
  memcpy(hit.point, hc.point, sizeof hit.point);
  memcpy(hit.normal, t, sizeof hit.normal);
  RiderContactResponse response;
  memset(&response, 0, sizeof response);
  rc = n->hit_response(n->context, rider, sw.settings, sw.reference, &hit, &response);
  if (rc != ZARN_OK) return rc;
  // Replaces the word that the hit response wrote with the speed along the rail.
  memcpy(&response.word, &d, sizeof d);
  float wv[4], dv[4];
  // Taking the tangent part out of the offset leaves the shortest way from the rail line to the
  // bone.
  for (int i = 0; i < 4; ++i) wv[i] = p[i] - hc.point[i];
  const float wt = dot4(wv, t);
  for (int i = 0; i < 4; ++i) dv[i] = wv[i] - wt * t[i];
  const int32_t mode = rider->mode.mode;
  // In these modes the part along the ground normal goes too, so the push neither lifts the rider
  // nor presses it into the ground.
  if (mode == 0 || (mode == 2 && rider->ground.grounded)) {
    const float* g = rider->ground.ground_normal.v;
    const float dg = dot4(dv, g);
    for (int i = 0; i < 4; ++i) dv[i] = dv[i] - dg * g[i];
  }
  float push[4];
  // A bone practically on the rail line has no usable sideways direction, so the push then follows
  // the rail.
  if (!unit_at_least(dv, 0.001f, push)) memcpy(push, t, sizeof push);
  memcpy(response.rows[2], push, sizeof response.rows[2]);
  // Only the missing part of 50 is made up: at 30 from the rail the spheres move by 20.
  const float e = dot4(wv, push);
  if (less(e, 50.0f)) {
    float move[4];
    for (int i = 0; i < 4; ++i) move[i] = (50.0f - e) * push[i];
    rc = n->spheres_translate(n->context, rider, move);
    if (rc != ZARN_OK) return rc;
  }
  float rel[4];
  for (int i = 0; i < 4; ++i) rel[i] = hc.velocity[i] - v[i];
  // f is the speed at which rail and rider close along the push, 0 when they separate. Closing at
  // 10 on a rail at rest, the rider gains 65.56 and leaves at 55.56.
  float f = dot4(rel, push);
  if (!greater(f, 0.0f)) f = 0.0f;
  float before[4];
  memcpy(before, v, sizeof before);
  for (int i = 0; i < 4; ++i) v[i] = v[i] + (f + 55.555557f) * push[i];
  if (actor) {
    float impulse[4];
    // The reverse of the rider's velocity change, multiplied by the steps per second to make it a
    // rate. This needs the velocity saved before the push.
    for (int i = 0; i < 4; ++i) impulse[i] = (before[i] - v[i]) * sw.steps_per_second;
    ControllerContact m;
    motion_at(&m, hc.point, hc.tangent, hc.surface, hc.segment);
    memcpy(m.velocity, hc.velocity, sizeof m.velocity);
    memcpy(m.angular, hc.velocity2, sizeof m.angular);
    m.object = hc.object;
    m.parameter = hc.t;
    rc = actor_contact_apply(actor, &m, impulse, 1, &sw.rate);
    if (rc != ZARN_OK) return rc;
  }
  if (mode == 0) {
    // The turn works from the push direction, since the hit's normal still holds the rail's
    // tangent. The rebuild must follow, because the turn leaves the frame axes old.
    memcpy(hit.normal, push, sizeof hit.normal);
    rc = rider_turn_from_obstacle(rider, sw.settings, &hit);
    if (rc != ZARN_OK) return rc;
    rc = rider_frame_rebuild(rider, sw.settings);
    if (rc != ZARN_OK) return rc;
  }
  const int32_t id = hc.curve ? hc.curve->id : hc.segment_word;
  return n->impact_react(n->context, rider, context, &response, id);
}

// Runs the impact stage of one physics step for a rider. The camera triggers come last, with or
// without a hit, but are not reached after an error or in the submode that returns early.
int rider_world_impact_step(Rider* rider, ModelInstance* model, const RiderStepContext* context,
                            const float support[4]) {
  if (!rider || !context || !context->context || !context->context->module) return ZARN_EINVAL;
  const RiderContactNeighbours* n = rider_contact_neighbours();
  RiderStepWorld sw;
  memset(&sw, 0, sizeof sw);
  int rc = n->step_world(n->context, context, &sw);
  if (rc != ZARN_OK) return rc;
  if (!sw.settings || !sw.collision || !sw.reference) return ZARN_EINVAL;
  if (rider->mode.submode == (int32_t)RIDER_SUBMODE_NO_IMPACTS) return ZARN_OK;
  // The bump may move the rider and change its velocity, so it has to come before the gather reads
  // the spheres.
  rc = rider_curve_bump(rider, model, context);
  if (rc != ZARN_OK) return rc;
  CollisionSpheres* spheres = (CollisionSpheres*)rider->position.collision_spheres;
  if (!spheres) return ZARN_ENODATA;
  CollisionQuery q;
  rc = rider_impact_gather(rider_nearby_cache(rider), spheres, sw.collision, sw.reference, &q);
  if (rc != ZARN_OK) return rc;
  CollisionHit hit;
  float distance = -1.0f;
  int32_t found = 0;
  rc = rider_impact_pick(rider, &q, &hit, &distance, &found);
  if (rc != ZARN_OK) return rc;
  // A negative distance applies no impact, yet the pick has already listed the touched objects.
  if (found && !less(distance, 0.0f)) {
    const int32_t mode = rider->mode.mode;
    const float* s = support;
    // The ground normal replaces the caller's support in these modes; otherwise support is used
    // and may be null.
    if (mode == 0 || (mode == 2 && !rider->mode.tumble_airborne)) s = rider->ground.ground_normal.v;
    // On a rail without support the impact acts along the rail: the normal becomes the tangent if
    // it leans that way, else the reference minus the tangent.
    if (!s && mode == (int32_t)RIDER_MODE_RAIL && sw.rail_tangent) {
      const float* t = sw.rail_tangent;
      if (greater(dot4(hit.normal, t), 0.0f))
        memcpy(hit.normal, t, sizeof hit.normal);
      else
        for (int i = 0; i < 4; ++i) hit.normal[i] = sw.reference[i] - t[i];
    }
    if (s) {
      // Removes the support part so that the impact acts sideways: (0.6, 0.8, 0) on a support of
      // (0, 1, 0) becomes (1, 0, 0). A normal that was all support falls back to the support
      // itself.
      const float ns = dot4(hit.normal, s);
      float g[4];
      for (int i = 0; i < 4; ++i) g[i] = hit.normal[i] - ns * s[i];
      if (!unit_at_least(g, 0.001f, hit.normal)) memcpy(hit.normal, s, sizeof hit.normal);
    }
    RiderContactResponse response;
    memset(&response, 0, sizeof response);
    rc = n->hit_response(n->context, rider, sw.settings, sw.reference, &hit, &response);
    if (rc != ZARN_OK) return rc;
    if (!hit.object) return ZARN_ENODATA;
    SurfaceMaterial m;
    int32_t table = -1;
    rc = n->surface_material(n->context, hit.object, hit.surface, &m, &table);
    if (rc != ZARN_OK) return rc;
    const bool silent = (hit.object->lit.state & WORLD_OBJECT_SILENT) != 0;
    // The contact is recorded before the push, so a failure to record it stops the step with the
    // push not yet applied. A silent object gives neither report nor sound but still pushes.
    if ((m.flags & SURFACE_REPORTS_CONTACTS) && !silent) {
      rc = rider_contact_set(rider_contact_list(rider), &hit, &response);
      if (rc != ZARN_OK) return rc;
    }
    if (m.flags & SURFACE_PUSHES) {
      rc = n->hit_push(n->context, rider, context, &hit, &response, distance);
      if (rc != ZARN_OK) return rc;
    }
    if (!silent) {
      rc = n->hit_sound(n->context, rider, hit.object, hit.surface);
      if (rc != ZARN_OK) return rc;
    }
  }
  return n->camera_triggers(n->context, rider, context);
}

void rider_impact_suppressed_report(void) {
  // Reading and clearing in one exchange keeps a count added in between from being lost.
  const uint64_t n = g_stop_dropped.exchange(0);
  if (n) zarn_log("PLAYER_NEARBY_IMPACT_STOP_SUPPRESSED count=%llu\n", (unsigned long long)n);
}

namespace {

// Per frame rider: its touched objects as the actors read them, pairs ended by -1.
thread_local uint32_t t_touched[RACE_MAX_RIDERS][2 * (RIDER_CONTACT_IDS + 1)];

// Gives actors a rider's velocity and touched objects. The result points into a per-thread buffer
// that the next call for the same index on that thread overwrites. On failure touched is null and
// velocity is left alone.
int rider_touch(void*, void* session, uint32_t index, float velocity[4], const uint32_t** touched) {
  if (touched) *touched = nullptr;
  RaceSession* s = (RaceSession*)session;
  if (!s || !velocity || !touched) return ZARN_EINVAL;
  if (index >= RACE_MAX_RIDERS) return ZARN_ENOTSUP;
  Rider* r = s->riders[index];
  // A slot counts only if its rider passes its own check, belongs to this session and has a
  // controller.
  if (!r || rider_check_self(r) != 0 || r->links.race_session != s || !r->links.controller) return ZARN_ENOTSUP;
  memcpy(velocity, r->ground.velocity.v, 4 * sizeof(float));
  uint32_t* out = t_touched[index];
  uint32_t n = 0;
  // Handles 5 and 9 become 5, 0, 9, 0 and the closing pair. The bound stops the copy even if the
  // list has no end mark.
  for (; n < RIDER_CONTACT_IDS - 1 && r->select.contact_ids[n] != UINT32_MAX; ++n) {
    out[2 * n] = r->select.contact_ids[n];
    out[2 * n + 1] = 0;
  }
  out[2 * n] = out[2 * n + 1] = UINT32_MAX;
  *touched = out;
  return ZARN_OK;
}

}  // namespace

// Sets this one entry and leaves the rest of the table to others.
void rider_touch_fill(ControllerNeighbourOps* ops) {
  if (ops) ops->rider_touch = rider_touch;
}
