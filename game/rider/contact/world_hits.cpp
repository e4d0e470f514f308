/*
 * Answers a world hit and a nearby rail from the rider's own record. A hit is first turned into a
 * response that carries point, normal, velocity and closing speed; the push then reads only the
 * normal from that response and corrects position and velocity. The rail test is separate and
 * changes nothing on the rider.
 */
#include "game/rider/contact/world_hits.h"

#include <string.h>

#include "game/actors/controller.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/collision_types.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

float dot4(const float a[4], const float b[4]) { return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]); }
bool less(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }

}  // namespace

int nearby_cache_query(const NearbyActorCache* cache, const WorldConstants* settings, const float point[4],
                       float half_size, int32_t mask, RailContact* out, int32_t* found) {
  if (found) *found = 0;
  if (out) memset(out, 0, sizeof *out);
  return nearby_curve_find(cache, settings, point, half_size, mask, out, found);
}

int rider_hit_response(Rider* rider, const WorldConstants* settings, const float reference[4],
                       const CollisionHit* hit, RiderContactResponse* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!rider || !settings || !reference || !hit || !out) return ZARN_EINVAL;
  const float* v = rider->ground.velocity.v;
  memcpy(out->rows[0], hit->point, sizeof out->rows[0]);
  memcpy(out->rows[1], hit->normal, sizeof out->rows[1]);
  memcpy(out->rows[2], v, sizeof out->rows[2]);
  // With v (0, -3, 0) and normal (0, 1, 0) the closing speed is 3; moving away gives a negative
  // value, which becomes 0.
  float closing = -dot4(v, hit->normal);
  if (less(closing, 0.0f)) closing = 0.0f;
  memcpy(&out->word, &closing, sizeof closing);
  return ZARN_OK;
}

float rider_response_speed(const RiderContactResponse* response) {
  float s = 0.0f;
  if (response) memcpy(&s, &response->word, sizeof s);
  return s;
}

int rider_hit_push(Rider* rider, const RiderContactResponse* response, float distance) {
  if (!rider || !response) return ZARN_EINVAL;
  const float* n = response->rows[1];
  if (less(0.0f, distance)) {
    float* p = rider->position.bounds.position.v;
    float* r = rider->position.bounds.collision_reference.v;
    // Both points move by the same amount, which keeps their offset; the fourth components stay as
    // they are.
    for (int i = 0; i < 3; ++i) {
      const float by = n[i] * distance;
      p[i] = p[i] + by;
      r[i] = r[i] + by;
    }
  }
  float* v = rider->ground.velocity.v;
  // For v (2, -3, 0) and normal (0, 1, 0) into is -3 and v becomes (2, 0, 0). The normal must have
  // unit length for this to cancel exactly.
  const float into = dot4(v, n);
  if (less(into, 0.0f)) {
    for (int i = 0; i < 4; ++i) v[i] = v[i] - n[i] * into;
  }
  return ZARN_OK;
}

int rider_rail_grab_test(Rider* rider, const float board[4], const WorldConstants* settings, int32_t* out) {
  if (out) *out = 0;
  if (!rider || !board || !settings || !out) return ZARN_EINVAL;
  if (rider->mode.mode != 0 && rider->mode.mode != 1) return ZARN_OK;
  RailContact rail;
  int32_t found = 0;
  int rc = nearby_cache_query(rider_nearby_cache(rider), settings, board, (float)RIDER_RAIL_GRAB_REACH,
                              CURVE_MASK_RAIL, &rail, &found);
  if (rc != ZARN_OK || !found) return rc;
  float d[4];
  for (int i = 0; i < 3; ++i) d[i] = rail.point[i] - board[i];
  d[3] = 0.0f;
  // The query's box reaches further at its corners than the grab does: a rail offset by (40, 40,
  // 0) gives 3200 against 2500 and is refused, while exactly 50 is accepted.
  const float reach = (float)RIDER_RAIL_GRAB_REACH;
  *out = !less(reach * reach, dot4(d, d)) ? 1 : 0;
  return ZARN_OK;
}
