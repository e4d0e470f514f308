/*
 * Walks an actor's or an object's chain of cubic segments for the point nearest a rider, on behalf
 * of the rider's cache search. Both entries check their arguments and hand the chain to one loop,
 * which calls spline_closest_point per segment. The caller's best distance and found flag run
 * through the loop, so a segment wins only against what earlier parts and segments left there.
 */
#include "game/rider/contact/curve_parts.h"

#include <string.h>

#include "host/common/status.h"

namespace {

// The normalise step's constant vectors (every lane of the engine's).
const float kThree[4] = {3.0f, 3.0f, 3.0f, 3.0f};
// With kThree this feeds the step y * (3 - s*y*y) * 0.5 that sharpens a reciprocal square root.
const float kHalf[4] = {0.5f, 0.5f, 0.5f, 0.5f};

int chain_closest(const CurveChain* k, WorldObject* object, const float position[4], int32_t mask, float* best,
                  int32_t* found, RailContact* contact) {
  if (k->busy) return ZARN_EBUSY;
  // Comes before the pointer checks, so a skipped chain may lack its arrays: an edge search (2) on
  // a rail chain (1) returns 0.
  if ((k->mask & mask) == 0 || k->point_count < 2) return ZARN_OK;
  if (!k->segments || !k->segment_index || !k->table) return ZARN_ENODATA;
  for (uint32_t i = 0; i + 1 < k->point_count; ++i) {
    int32_t taken = 0;
    int rc = spline_closest_point(&k->segments[i], position, kThree, kHalf, best, found, contact, &taken);
    if (rc != ZARN_OK) return rc;
    if (!taken) continue;
    const uint32_t index = k->segment_index[i];
    if (index >= k->table_count) return ZARN_ENODATA;
    const uint32_t word = k->table[index];
    memset(contact->velocity, 0, sizeof contact->velocity);
    memset(contact->velocity2, 0, sizeof contact->velocity2);
    contact->kind = RAIL_CONTACT_CURVE;
    // The word 0x00050002 gives surface 5, and 0xFFFF0002 gives 0.
    contact->surface = (word >> 16) == 0xFFFFu ? 0 : (int32_t)(word >> 16);
    contact->object = object;
    contact->curve = nullptr;
    contact->segment_word = (int32_t)word;
    contact->segment = (int32_t)i;
  }
  return ZARN_OK;
}

bool arguments(const void* part, const float position[4], const float* best, const int32_t* found,
               const RailContact* contact) {
  return part && position && best && found && contact;
}

}  // namespace

int actor_curve_closest(const ActorCurvePart* part, const float position[4], int32_t mask, float* best,
                        int32_t* found, RailContact* contact) {
  if (!arguments(part, position, best, found, contact)) return ZARN_EINVAL;
  return chain_closest(&part->curve, part->object, position, mask, best, found, contact);
}

int object_curve_closest(const ObjectCurvePart* part, const float position[4], int32_t mask, float* best,
                         int32_t* found, RailContact* contact) {
  if (!arguments(part, position, best, found, contact) || part->kind != NEARBY_PART_OBJECT_CURVE) {
    return ZARN_EINVAL;
  }
  // An object can carry another part than this one; a stale part is refused before its chain is
  // read.
  if (part->own != part || !part->object) return ZARN_ENOTSUP;
  return chain_closest(&part->curve, part->object, position, mask, best, found, contact);
}
