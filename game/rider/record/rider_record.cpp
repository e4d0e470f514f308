/*
 * Fixes the memory layout of the rider record at compile time, brings a record to its creation
 * state and checks that a pointer still names a usable one. Initialisation clears the block, then
 * writes the self pointer that both checks compare against. It leaves the active word at zero, so
 * a new record passes the self check but fails the active check until other code sets that word.
 */
#include "game/rider/record/rider_record.h"

#include <string.h>

#include "host/common/status.h"

// The groups follow one another in record order, each a whole block.
#define GROUP_AFTER(a, b) static_assert(offsetof(Rider, b) >= offsetof(Rider, a) + sizeof(Rider::a), #b " follows " #a)
// The comparison is >= rather than ==, so alignment padding between two groups is accepted, while
// a swap or overlap stops the build.
GROUP_AFTER(links, position);
GROUP_AFTER(position, contacts);
GROUP_AFTER(contacts, path);
GROUP_AFTER(path, draw);
GROUP_AFTER(draw, loader);
GROUP_AFTER(loader, skeleton);
GROUP_AFTER(skeleton, nearby);
GROUP_AFTER(nearby, visuals);
GROUP_AFTER(visuals, mode);
GROUP_AFTER(mode, open);
GROUP_AFTER(open, operation);
GROUP_AFTER(operation, pace);
GROUP_AFTER(pace, motion);
GROUP_AFTER(motion, attach);
GROUP_AFTER(attach, lifecycle);
GROUP_AFTER(lifecycle, attached);
GROUP_AFTER(attached, frame);
GROUP_AFTER(frame, ground);
GROUP_AFTER(ground, select);
GROUP_AFTER(select, driving);
GROUP_AFTER(driving, embedded);
GROUP_AFTER(embedded, load);
GROUP_AFTER(load, life);
#undef GROUP_AFTER
static_assert(offsetof(Rider, links) == 0, "self leads the record");
static_assert(sizeof(RiderEmbedded::voice_ref) >= RIDER_VOICE_REF_BYTES &&
                  sizeof(RiderEmbedded::sound_request) >= RIDER_SOUND_REQUEST_BYTES,
              "the embedded sound records have their room");
static_assert(offsetof(RiderEmbedded, sound_request) >= offsetof(RiderEmbedded, voice_ref) + RIDER_VOICE_REF_BYTES &&
                  offsetof(RiderEmbedded, sound_release) >=
                      offsetof(RiderEmbedded, sound_request) + RIDER_SOUND_REQUEST_BYTES,
              "the embedded sound records do not overlap");

// Widths the readers rely on.
static_assert(sizeof(RiderVec4) == 16 && alignof(RiderVec4) == 16, "vec4 is four floats on a 16-byte line");
static_assert(sizeof(RiderBounds) == 64, "the bounds are four vec4");
static_assert(offsetof(RiderPositionBlock, bounds) == 0, "the bounds start the position block");
static_assert(sizeof(BoundingSphere) == 16, "centre and radius");
static_assert(sizeof(RiderPathMarker) == 16, "kind, value, begin, end");
static_assert(sizeof(RiderApproach) == 12, "value, step, target");
static_assert(sizeof(RiderGroundValues::approach) == 19 * 12, "19 approach channels");
static_assert(sizeof(RiderSelection::contact_ids) == 65 * 4, "65 contact ids");
static_assert(sizeof(SkeletonBinding::bones) == 15 * 4, "fifteen bones");
static_assert(sizeof(RiderNearby::pair) == 6 * sizeof(RiderPairEntry), "a pair record per other rider");
static_assert(sizeof(RiderCreateParams) == 9 * sizeof(void*), "nine creation pointers");
// The sum is 160 bytes. The last 4 are the two flag bytes plus two of padding, since the floats
// align the struct to 4.
static_assert(sizeof(RiderLightSet) == 12 + 4 + 60 + 80 + 4, "ambient, count, 5 directions, 5 colours, two bytes");
static_assert(offsetof(RiderGroundValues, words) + sizeof(int32_t[2]) == offsetof(RiderGroundValues, sink_ratio),
              "the two words sit right before sink_ratio");
static_assert(offsetof(RiderGroundValues, speed_cap) + 4 == offsetof(RiderGroundValues, heading_pull) &&
                  offsetof(RiderGroundValues, heading_pull) + 4 == offsetof(RiderGroundValues, speed_approach),
              "the boost drive values are consecutive");
static_assert(offsetof(RiderGroundValues, start_mask_a) + 4 == offsetof(RiderGroundValues, start_mask_b) &&
                  offsetof(RiderGroundValues, start_mask_b) + 4 == offsetof(RiderGroundValues, start_mask_c),
              "the three start masks are consecutive");
static_assert(offsetof(RiderLife, error2) + 4 == offsetof(RiderLife, error), "error2, then error");
static_assert(offsetof(RiderInputLayout, input_pool) == 0 && offsetof(RiderComputerLayout, path_speed) == 0,
              "both layouts start the group");

// A bytewise copy at another address fails here, because its self still holds the old address, and
// a merely zeroed block fails because self is null.
int rider_check_self(const Rider* rider) {
  if (!rider || rider->links.self != rider) return ZARN_EINVAL;
  return ZARN_OK;
}

int rider_check_active(const Rider* rider, int inactive) {
  int rc = rider_check_self(rider);
  if (rc != 0) return rc;
  const RiderLife& l = rider->life;
  // A bad record has already returned ZARN_EINVAL, so the caller's own code is returned only for a
  // genuine rider in the wrong state.
  if (l.active == 0 || l.teardown_phase > 0 || l.closing != 0) return inactive;
  return ZARN_OK;
}

void rider_ground_values_init(RiderGroundValues* g) {
  if (!g) return;
  memset(g, 0, sizeof *g);
  g->words[0] = -1;
  g->words[1] = -1;
  // The clear above would leave an empty mask; -1 sets every bit.
  g->air_sphere_mask = -1;
  g->speed_cap = 4000.0f;
  g->heading_pull = 0.18f;
  g->speed_approach = 0.015f;
  g->boost_mode = 1;
  g->free_flight = 1;
  g->start_mask_a = 1;
  g->start_mask_b = 31;
  g->start_mask_c = 3;
  g->surface_id = -1;
}

int rider_record_init(Rider* rider, int32_t kind, const RiderCreateParams* params) {
  // All arguments are checked before the first write, so a refused call leaves the record as it
  // was.
  if (!rider || !params || kind < 0 || kind > (int32_t)RIDER_KIND_REPLAY) return ZARN_EINVAL;
  // Pointers already in the record are overwritten, not released. params must not point into this
  // record, since it is copied only after the clear.
  memset(rider, 0, sizeof *rider);
  rider->links.self = rider;
  // Both links point into this same block, so they hold only while the record stays at its
  // address.
  rider->links.voice_ref = rider->embedded.voice_ref;
  rider->links.sound_request = rider->embedded.sound_request;
  rider->embedded.kind = kind;
  rider->embedded.params = *params;
  rider_ground_values_init(&rider->ground);
  // Zero would read as rider 0.
  rider->path.last_contact = -1;
  return ZARN_OK;
}
