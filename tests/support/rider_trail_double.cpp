/*
 * Gives a RiderTrail its buffers from the plain heap. The TrailBlock owns them, and the trail
 * holds copies of the pointers for direct use. rider_trail_double_create allocates and ends in
 * rider_trail_double_reset, which can be called again to return the trail to its starting state
 * without allocating; rider_trail_double_free releases the buffers through the block.
 */
#include "tests/support/rider_trail_double.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

int rider_trail_double_create(RiderTrail* t) {
  // The trail has to be zeroed before its first use, as a block that is already set is refused;
  // replacing it would lose its buffers.
  if (!t || t->block) return ZARN_EINVAL;
  TrailBlock* b = static_cast<TrailBlock*>(calloc(1, sizeof(TrailBlock)));
  if (!b) return ZARN_ENOMEM;
  b->count = 1;
  b->positions = static_cast<RiderTrailPositions*>(calloc(RIDER_TRAIL_STREAMS, sizeof(RiderTrailPositions)));
  b->colours = static_cast<RiderTrailColours*>(calloc(RIDER_TRAIL_STREAMS, sizeof(RiderTrailColours)));
  b->uv = static_cast<RiderTrailUv*>(calloc(RIDER_TRAIL_STREAMS, sizeof(RiderTrailUv)));
  for (int i = 0; i < 2; i++) {
    b->strips[i] = static_cast<uint16_t*>(calloc(RIDER_TRAIL_STRIP_INDICES, sizeof(uint16_t)));
    b->bands[i] = static_cast<uint16_t*>(calloc(RIDER_TRAIL_BAND_INDICES, sizeof(uint16_t)));
    b->caps[i] = static_cast<uint16_t*>(calloc(RIDER_TRAIL_CAP_INDICES, sizeof(uint16_t)));
  }
  memset(t, 0, sizeof *t);
  // The block is attached before the check below, because rider_trail_double_free finds the
  // buffers through it.
  t->block = b;
  t->positions = b->positions;
  t->colours = b->colours;
  t->uv = b->uv;
  for (int i = 0; i < 2; i++) t->strips[i] = b->strips[i], t->bands[i] = b->bands[i], t->caps[i] = b->caps[i];
  if (!b->positions || !b->colours || !b->uv) {
    rider_trail_double_free(t);
    return ZARN_ENOMEM;
  }
  return rider_trail_double_reset(t);
}

int rider_trail_double_reset(RiderTrail* t) {
  if (!t || !t->block || !t->positions || !t->colours || !t->uv) return ZARN_EINVAL;
  // The copy carries the buffer pointers across the memset. The streams are zeroed further down,
  // while the index buffers keep their contents.
  RiderTrail keep = *t;
  memset(t, 0, sizeof *t);
  t->block = keep.block;
  t->positions = keep.positions;
  t->colours = keep.colours;
  t->uv = keep.uv;
  memcpy(t->strips, keep.strips, sizeof t->strips);
  memcpy(t->bands, keep.bands, sizeof t->bands);
  memcpy(t->caps, keep.caps, sizeof t->caps);
  memset(t->positions, 0, sizeof(RiderTrailPositions) * RIDER_TRAIL_STREAMS);
  memset(t->colours, 0, sizeof(RiderTrailColours) * RIDER_TRAIL_STREAMS);
  memset(t->uv, 0, sizeof(RiderTrailUv) * RIDER_TRAIL_STREAMS);
  memset(t->point_flags, 1, sizeof t->point_flags);
  memset(t->point_marks, 15, sizeof t->point_marks);
  for (int16_t& c : t->cuts) c = -1;
  t->scale[0] = t->scale[1] = 1.0f;
  return 0;
}

void rider_trail_double_free(RiderTrail* t) {
  if (!t) return;
  TrailBlock* b = t->block;
  // The block pointer was read first, since this wipes it; a second call then finds no block and
  // returns.
  memset(t, 0, sizeof *t);
  if (!b) return;
  free(b->positions);
  free(b->colours);
  free(b->uv);
  for (int i = 0; i < 2; i++) free(b->strips[i]), free(b->bands[i]), free(b->caps[i]);
  free(b);
}
