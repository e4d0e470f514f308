// The rider's own answers to a world hit and to the rails near it: the nearest catchable
// rail, the reaction record of a hit, the push out of a surface that pushes, and whether
// the rider can take the rail at its board now (then a passing rail is not bumped).
// Engine thread only, inside the physics stages.
#pragma once

#include <stdint.h>

#include "game/rider/contact/curve_search.h"

struct CollisionHit;
struct NearbyActorCache;
struct Rider;
struct RiderContactResponse;
struct WorldConstants;

enum : uint32_t {
  RIDER_CATCH_SEARCH = 300,  // half size of the catch query's box
  RIDER_RAIL_GRAB_REACH = 50,
};

// The nearest rail of the cache within point +- half_size whose curve shares a bit of
// mask (the catch asks for rails within 300); nearby_curve_find's codes.
int nearby_cache_query(const NearbyActorCache* cache, const WorldConstants* settings, const float point[4],
                       float half_size, int32_t mask, RailContact* out, int32_t* found);

// The response record of a hit: rows[0] the hit point, rows[1] its normal, rows[2] the
// rider's velocity, and the word the closing speed along the normal (float bits, 0 when
// the rider moves away). 22 for a null argument.
int rider_hit_response(Rider* rider, const WorldConstants* settings, const float reference[4],
                       const CollisionHit* hit, RiderContactResponse* out);
// The closing speed a response record carries.
float rider_response_speed(const RiderContactResponse* response);

// Moves the rider (its bounds centre and collision reference) out along the response's
// normal by the distance (nothing for a negative one) and takes the part of its velocity
// that goes into the surface away. 22 for a null argument.
int rider_hit_push(Rider* rider, const RiderContactResponse* response, float distance);

// *out 1 when the rider in mode 0 or 1 has a rail (mask 1) within the grab reach of its
// board bone at board[]; 0 in other modes. nearby_curve_find's codes.
int rider_rail_grab_test(Rider* rider, const float board[4], const WorldConstants* settings, int32_t* out);
