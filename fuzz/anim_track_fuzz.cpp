// Animation track data: the first two bytes are the keys per segment, the rest the track.
// A decoded track is sampled at whole, half and fractional frames around every key, before
// the first and past the last; a refused track must be empty again.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "game/rider/anim/anim_track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t keys = (uint32_t)data[0] | (uint32_t)data[1] << 8;
  const size_t length = size - 2;
  uint8_t* copy = (uint8_t*)malloc(length ? length : 1);
  if (!copy) return 0;
  if (length) memcpy(copy, data + 2, length);
  AnimTrack track = {};
  int rc = anim_track_decode(&track, copy, length, keys);
  if (rc == 0) {
    if (!track.channels || !track.channel_count) abort();
    float out[256];
    const uint32_t limit = keys < 64 ? keys : 64;
    for (uint32_t k = 0; k <= limit + 1; ++k) {
      static const float kFractions[] = {0.0f, 0.0005f, 0.5f, 0.999f};
      for (float f : kFractions) anim_track_sample(&track, 0, track.channel_count, (float)k + f, out);
    }
    anim_track_sample(&track, 0, track.channel_count, -1.5f, out);
    anim_track_sample(&track, 0, track.channel_count, 1e30f, out);
    anim_track_sample(&track, track.channel_count - 1, 1, 0.0f, out);
  } else if (track.channels || track.channel_count) {
    abort();
  }
  anim_track_free(&track);
  if (track.channels || track.channel_count) abort();
  free(copy);
  return 0;
}
