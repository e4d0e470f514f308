// The track's ZARNPT01/02/03 reader over outside bytes, then the walk of track_validate at
// the frame count the seeds were recorded with. An accepted block must encode back to the
// same bytes, and a refused one must leave the track empty.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "replay/track_block.h"

namespace {

// The seeds' recorded run: twenty race ticks.
const int32_t kFrames = 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TrackBlock track = {};
  const int rc = track_block_read(data, size, &track);
  if (rc != 0) {
    if (track.points || track.point_count || track.segment_count) abort();
    return 0;
  }
  track_validate(&track, kFrames);
  uint8_t* out = nullptr;
  size_t length = 0;
  if (track_block_write(&track, &out, &length) != 0) abort();
  if (length != size || memcmp(out, data, size) != 0) abort();
  free(out);
  track_clear(&track);
  return 0;
}
