/*
 * Builds motion segments and answers sphere and segment probes through two private helpers, which
 * fill a query, gather hits over the holder's octree roots and pick one of them. A segment has to
 * go through motion_segment_init first, because the probe copies its box and midpoint into the
 * query instead of working them out. The queries share the world's sample cache, and a failing
 * step ends the probe with that step's status.
 */
#include "game/rider/body/rider_probes.h"

#include <string.h>

#include "game/rider/body/body_math.h"
#include "game/world/collision/collision_query.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"

using namespace body_math;

namespace {

// The reference vector of every probe query.
const float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// Tests pointers only; the holder's open and closing flags are read by player_world_ready, not by
// the probes.
int world_ready(const PlayerWorld* w) {
  return w && w->holder && w->holder->render_settings && w->cache.entries && w->cache.buckets;
}

// Only the final pick writes *found, so a caller reads it only after a zero return.
int sphere_query(PlayerWorld* w, CollisionSpheres* spheres, const float sphere_reference[4], uint64_t capacity,
                 CollisionHit* out, int* found) {
  CollisionQuery query;
  int rc = collision_query_init_spheres(&query, spheres, &w->cache, kZero, sphere_reference);
  if (rc != 0) return rc;
  // Set after the init call, so this is the capacity the gather sees.
  query.capacity = capacity;
  rc = collision_query_gather(&query, w->holder->octree.roots);
  if (rc != 0) return rc;
  // Aimed below every depth: among non-negative depths the shallowest contact wins.
  return collision_hit_nearest_pick(query.hits, query.count, -1.0f, out, found);
}

int segment_probe(PlayerWorld* w, MotionSegment* segment, CollisionHit* out, float* t, PatchCellLink* link,
                  uint64_t capacity, int32_t mode) {
  if (!world_ready(w) || !segment || !out || !t) return ZARN_EINVAL;
  CollisionQuery query;
  memset(&query, 0, sizeof query);
  query.segment = segment;
  query.sample_cache = &w->cache;
  query.reference = kZero;
  query.sphere_reference = kZero;
  query.cell_link = link;
  query.capacity = capacity;
  query.mode = mode;
  copy4(query.box_min, segment->box_min);
  copy4(query.box_max, segment->box_max);
  copy4(query.centre, segment->midpoint);
  int rc = collision_query_gather(&query, w->holder->octree.roots);
  if (rc != 0) return rc;
  int found = 0;
  // found starts at 0, so a pick without a hit leaves *t at -1.0. If the gather fails, the return
  // above comes first and *t keeps its old value.
  rc = collision_hit_nearest_pick(query.hits, query.count, segment->reference, out, &found);
  *t = found ? out->depth : -1.0f;
  return rc;
}

}  // namespace

int motion_segment_init(MotionSegment* s, const float start[4], const float end[4], float reference,
                        uint32_t surface_mode) {
  if (!s || !start || !end) return ZARN_EINVAL;
  s->flags[0] = 0;
  s->flags[1] = 0;
  s->surface_mode = surface_mode;
  s->reference = reference;
  float d[4];
  sub4(d, end, start);
  copy4(s->start, start);
  copy4(s->start_copy, start);
  copy4(s->delta, d);
  copy4(s->delta_copy, d);
  for (int i = 0; i < 3; ++i) {
    // Sorted per axis, so the direction of travel does not matter: x from 2 to -1 gives a box from
    // -1 to 2 and a midpoint of 0.5.
    s->box_max[i] = gt(start[i], end[i]) ? start[i] : end[i];
    s->box_min[i] = lt(start[i], end[i]) ? start[i] : end[i];
  }
  // The midpoint loop covers all four lanes, so a w of 1 in both corners averages to 1 again.
  s->box_max[3] = 1.0f;
  s->box_min[3] = 1.0f;
  float h = rcp_step(2.0f);
  for (int i = 0; i < 4; ++i) s->midpoint[i] = mul(add(s->box_min[i], s->box_max[i]), h);
  return ZARN_OK;
}

int player_world_spheres_probe(PlayerWorld* w, CollisionSpheres* spheres, const float sphere_reference[4],
                               CollisionHit* out, int* found) {
  if (!world_ready(w) || !spheres || !sphere_reference || !out || !found || !spheres->valid) return ZARN_EINVAL;
  return sphere_query(w, spheres, sphere_reference, COLLISION_HITS_INIT, out, found);
}

int player_world_ready(const PlayerWorld* w) {
  // world_ready runs first because it establishes that w and its holder are non-null before the
  // flags are read.
  return world_ready(w) && w->holder->open && !w->holder->closing;
}

int player_world_sphere_probe(PlayerWorld* w, const float centre[4], float radius, CollisionHit* out, int* found) {
  if (!world_ready(w) || !centre || !out || !found) return ZARN_EINVAL;
  CollisionSpheres s;
  memset(&s, 0, sizeof s);
  copy4(s.root_centre, centre);
  // w is forced to 1 whatever the caller passed, and before the copy below, so the root and the
  // single sphere share the same centre.
  s.root_centre[3] = 1.0f;
  s.root_radius = radius;
  copy4(s.spheres[0].centre, s.root_centre);
  s.spheres[0].radius = radius;
  s.count = 1;
  s.mask = 1;
  s.valid = 1;
  return sphere_query(w, &s, kZero, COLLISION_HITS_MAX, out, found);
}

int player_world_segment_probe_linked(PlayerWorld* w, MotionSegment* segment, CollisionHit* out, float* t,
                                      PatchCellLink* link) {
  return segment_probe(w, segment, out, t, link, COLLISION_HITS_INIT, COLLISION_MODE_ACTORS);
}

int player_world_segment_probe(PlayerWorld* w, MotionSegment* segment, CollisionHit* out, float* t) {
  return segment_probe(w, segment, out, t, nullptr, COLLISION_HITS_INIT, COLLISION_MODE_ACTORS);
}

int player_world_segment_probe_plain(PlayerWorld* w, MotionSegment* segment, CollisionHit* out, float* t) {
  return segment_probe(w, segment, out, t, nullptr, COLLISION_HITS_MAX, COLLISION_MODE_PATHS);
}
