/*
 * Finds the closest point on cubic curve segments, from one segment up to all curve parts in a
 * rider's cache. nearby_curve_find needs an active cache, builds a query box around the position
 * and sends each part to the search for its kind, passing on one best distance, found flag and
 * contact. Each search ends in spline_closest_point, which brackets the nearest stretch with
 * chords, narrows it by golden section and writes the contact if it beats the best. The chain
 * actors' rail search reuses the same routine through an adapter.
 */
#include "game/rider/contact/curve_search.h"

#include <string.h>

#include "game/actors/chain_actor.h"
#include "game/actors/controller.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_world.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87_estimate.h"

namespace {

// One counter per thread, so a search running on another thread does not disturb a measurement.
thread_local uint64_t t_evaluations = 0;

float dot4(const float a[4], const float b[4]) { return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]); }

float distance4(const float a[4], const float b[4]) {
  const float d[4] = {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]};
  return float_sqrt(dot4(d, d));
}

// The distance of the curve point at t from q; the point is kept for the caller.
float eval_distance(const SplineSegment* s, float t, const float q[4], float point[4]) {
  spline_eval(s, t, point);
  return distance4(point, q);
}

// An ordered compare: false when either side is a NaN, which the searches below rely on to pass
// over broken distances.
bool less(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }

}  // namespace

uint64_t spline_eval_count(void) { return t_evaluations; }
void spline_eval_count_reset(void) { t_evaluations = 0; }

void spline_eval(const SplineSegment* s, float t, float out[4]) {
  ++t_evaluations;
  const float t2 = t * t, t3 = t2 * t;
  for (int i = 0; i < 4; ++i) out[i] = ((s->c[0][i] * t3 + s->c[1][i] * t2) + s->c[2][i] * t) + s->c[3][i];
}

// The derivative 3t^2 c[0] + 2t c[1] + c[2], not yet of unit length. At t = 0.5 the weights are a
// = 0.75 and b = 1. The zero term adds nothing for a finite c[3], but carries an infinity or NaN
// there into the result.
void spline_tangent_eval(const SplineSegment* s, float t, float out[4]) {
  const float a = (t * t) * 3.0f, b = t + t;
  for (int i = 0; i < 4; ++i) out[i] = ((s->c[0][i] * a + s->c[1][i] * b) + s->c[2][i]) + 0.0f * s->c[3][i];
}

// Costs five evaluations for the chords, two to open the golden section and one for each pass. The
// caller's best, found and contact stay untouched unless the segment wins.
int spline_closest_point(const SplineSegment* s, const float q[4], const float three[4], const float half[4],
                         float* best, int32_t* found, RailContact* contact, int32_t* taken) {
  if (!s || !q || !three || !half || !best || !found || !contact || !taken) return ZARN_EINVAL;
  *taken = 0;
  // Coarse pass over the chords of five points; a degenerate chord gives a NaN parameter,
  // whose distance never compares below the best.
  float a_point[4], b_point[4];
  spline_eval(s, 0.0f, a_point);
  int best_index = 0;
  float best_coarse = distance4(a_point, q);
  for (int i = 1; i <= 4; ++i) {
    spline_eval(s, (float)i * 0.25f, b_point);
    float chord[4], to_q[4];
    for (int k = 0; k < 4; ++k) {
      chord[k] = b_point[k] - a_point[k];
      to_q[k] = q[k] - a_point[k];
    }
    // The projection of q on the chord as a fraction of its length, held to 0..1 so that the point
    // stays between the chord's ends. A NaN passes both clamps.
    float u = dot4(to_q, chord) / dot4(chord, chord);
    if (u < 0.0f)
      u = 0.0f;
    else if (u > 1.0f)
      u = 1.0f;
    float on[4];
    for (int k = 0; k < 4; ++k) on[k] = a_point[k] + chord[k] * u;
    const float d = distance4(on, q);
    if (less(d, best_coarse)) {
      best_coarse = d;
      // Index i stands for the chord from (i - 1)/4 to i/4, and 0 for the start point when no
      // chord comes closer.
      best_index = i;
    }
    memcpy(a_point, b_point, sizeof a_point);
  }
  // The bracket is the winning chord widened by a quarter or more on each side where the range
  // allows, since the curve bulges away from its chords. Chord 3 (0.5 to 0.75) searches 0.25 to 1.
  static const float kLo[5] = {0.0f, 0.0f, 0.0f, 0.25f, 0.25f};
  static const float kHi[5] = {0.75f, 0.75f, 1.0f, 1.0f, 1.0f};
  float lo = kLo[best_index], hi = kHi[best_index];
  // Golden section; the result is the point evaluated last.
  const float w = hi - lo;
  // The two inner points split the bracket at the golden ratio: 0 to 0.75 gives a = 0.2865 and b =
  // 0.4635.
  float a = w * 0.381966f + lo, b = w * 0.618034f + lo;
  float pa[4], pb[4];
  float fa = eval_distance(s, a, q, pa), fb = eval_distance(s, b, q, pb);
  float t = b, ft = fb;
  float point[4];
  memcpy(point, pb, sizeof point);
  for (int pass = 0; pass < CURVE_GOLDEN_PASSES; ++pass) {
    // The farther inner point becomes the new end and the nearer one is kept, so a pass needs one
    // new evaluation. From 0..1 with b closer, lo becomes 0.382, a becomes 0.618 and the new b is
    // 0.618 * 0.618 + 0.382 = 0.764.
    if (less(fb, fa)) {
      lo = a;
      a = b;
      fa = fb;
      b = b * 0.618034f + hi * 0.381966f;
      fb = eval_distance(s, b, q, pb);
      t = b;
      ft = fb;
      memcpy(point, pb, sizeof point);
    } else {
      hi = b;
      b = a;
      fb = fa;
      a = a * 0.618034f + lo * 0.381966f;
      fa = eval_distance(s, a, q, pa);
      t = a;
      ft = fa;
      memcpy(point, pa, sizeof point);
    }
    const float width = hi - lo;
    // Each pass keeps 0.618 of the width, so brackets of 0.75 and 1 both get under 0.0005 after 16
    // passes, before the pass limit. A NaN width also ends the loop.
    if (!(x87_compare_f32(width < 0.0f ? -width : width, 0.0005f) == X87_GREATER)) break;
  }
  // While *found is 0 the value in *best is not read, so a caller may start it at anything.
  if (*found && !less(ft, *best)) return ZARN_OK;
  *found = 1;
  *best = ft;
  memcpy(contact->point, point, sizeof point);
  contact->t = t;
  float d[4];
  spline_tangent_eval(s, t, d);
  const float sq = dot4(d, d);
  // The estimate is rough, and one Newton step below refines it: for sq = 4 and y = 0.49 the
  // factor becomes (3 - 0.9604) * 0.49 * 0.5 = 0.4997, close to the exact 0.5.
  const float y = x87_rsqrt_estimate_f32(sq);
  for (int k = 0; k < 4; ++k) contact->tangent[k] = d[k] * (((three[k] - (sq * y) * y) * y) * half[k]);
  *taken = 1;
  return ZARN_OK;
}

int curve_part_closest(const NearbyCurvePart* part, const float box_min[4], const float box_max[4],
                       const float position[4], const float three[4], const float half[4], const float zero[4],
                       float* best, int32_t* found, RailContact* contact) {
  if (!part || !box_min || !box_max || !position || !three || !half || !zero || !best || !found || !contact ||
      !part->curve)
    return ZARN_EINVAL;
  // Touching boxes still count as a hit. The fourth lane of the query box takes no part.
  for (int i = 0; i < 3; ++i)
    if (part->box_min[i] > box_max[i] || box_min[i] > part->box_max[i]) return ZARN_OK;
  int32_t taken = 0;
  int rc = spline_closest_point(&part->segment, position, three, half, best, found, contact, &taken);
  if (rc != ZARN_OK || !taken) return rc;
  memcpy(contact->velocity, zero, sizeof contact->velocity);
  memcpy(contact->velocity2, zero, sizeof contact->velocity2);
  contact->kind = RAIL_CONTACT_CURVE;
  contact->surface = part->curve->surface;
  contact->object = nullptr;
  contact->curve = part->curve;
  // A part of this kind is a single segment with its own record, so there is no table word or
  // chain index to give.
  contact->segment_word = -1;
  contact->segment = -1;
  return ZARN_OK;
}

int nearby_curve_find(const NearbyActorCache* cache, const WorldConstants* settings, const float position[4],
                      float r, int32_t mask, RailContact* contact, int32_t* found) {
  if (!cache || !cache->world || !settings || !position || !contact || !found) return ZARN_EINVAL;
  // Refuses a cache that is not active, or a strict one whose world has changed, before any cached
  // pointer is followed.
  int rc = nearby_cache_check(cache);
  if (rc != ZARN_OK) return rc;
  if (cache->part_count < 0) return ZARN_ENODATA;
  *found = 0;
  if (cache->part_count == 0) return ZARN_OK;
  // A cube around the position. With r = 2 and x = 10 it spans 8 to 12, but a curve crossing its
  // corner region can still return a point farther than r, as no distance limit is applied.
  const float box_min[4] = {position[0] - r, position[1] - r, position[2] - r, position[3]};
  const float box_max[4] = {position[0] + r, position[1] + r, position[2] + r, position[3]};
  float best = 0.0f;
  const RiderWorldOps* w = rider_world_ops();
  const RiderContactNeighbours* n = rider_contact_neighbours();
  // The count is read again after each part: a part's search may change the cache.
  for (int32_t i = 0; i < cache->part_count && i < (int32_t)NEARBY_PARTS; ++i) {
    const void* part = cache->parts[i];
    if (!part) return ZARN_ENODATA;
    switch ((int32_t)w->part_kind(w->context, part)) {
      case NEARBY_PART_ACTOR_CURVE:
        rc = n->actor_curve_closest(n->context, part, cache->world, box_min, box_max, position, mask, &best, found,
                                    contact);
        break;
      case NEARBY_PART_OBJECT_CURVE:
        rc = n->object_curve_closest(n->context, part, cache->world, box_min, box_max, position, mask, &best, found,
                                     contact);
        break;
      case NEARBY_PART_CURVE: {
        const NearbyCurvePart* c = (const NearbyCurvePart*)part;
        if (!c->curve) return ZARN_ENODATA;
        // The record's mask is tested here, while the two kinds above get the mask passed on and
        // test it themselves.
        if (c->curve->mask & mask)
          rc = curve_part_closest(c, box_min, box_max, position, settings->three, settings->half, settings->zero,
                                  &best, found, contact);
        break;
      }
      // Parts without a curve, such as lights, are passed over with rc still 0.
      default: break;
    }
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

namespace {

// The chains' rail search over their own curve rows: the same closest point, its point,
// tangent and parameter written into the chain's contact.
int chain_closest(void*, const ChainSegmentCurve* curve, const float point[4], const float three[4],
                  const float half[4], float* best, int32_t* found, ControllerContact* result, int* improved) {
  if (!curve || !result || !improved) return ZARN_EINVAL;
  *improved = 0;
  SplineSegment s;
  // Takes the rows as the coefficients in the order of SplineSegment, cubic term first.
  memcpy(s.c, curve->rows, sizeof s.c);
  // A local contact keeps the chain's result unchanged unless this segment wins. Of its fields
  // only point, tangent and t are filled, and just those are copied out.
  RailContact c;
  int32_t taken = 0;
  int rc = spline_closest_point(&s, point, three, half, best, found, &c, &taken);
  if (rc != ZARN_OK || !taken) return rc;
  memcpy(result->point, c.point, sizeof result->point);
  memcpy(result->axis, c.tangent, sizeof result->axis);
  result->parameter = c.t;
  *improved = 1;
  return ZARN_OK;
}

}  // namespace

// Sets this one entry and leaves the rest of the table as the caller filled it.
void chain_rail_closest_fill(ChainRailOps* ops) {
  if (ops) ops->closest_point = chain_closest;
}
