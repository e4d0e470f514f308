// Animation tracks: the channels of one node group over one time segment, each in one of
// ten encodings from a constant to raw float keys, decoded once into per-channel key arrays
// so that sampling does no decompression.
#pragma once

#include <stdint.h>

enum : uint32_t {
  ANIM_KIND_ZERO = 0,
  ANIM_KIND_CONSTANT = 1,
  ANIM_KIND_LINEAR = 2,
  ANIM_KIND_QUADRATIC = 3,
  ANIM_KIND_CUBIC = 4,
  ANIM_KIND_BROKEN = 5,  // linear up to a break frame, then a second slope
  ANIM_KIND_BYTE = 6,
  ANIM_KIND_BYTE_HALF = 7,  // byte keys at half rate
  ANIM_KIND_WORD = 8,
  ANIM_KIND_FLOAT = 9,
  ANIM_KIND_COUNT = 10,
};

struct AnimChannel {
  uint8_t kind;
  float constants[4];  // kind 5: the break frame is the fourth
  uint16_t* keys;      // kinds 6, 7, 8 (inside the track's key block)
  uint32_t* float_keys;  // kind 9, the bits of each key (inside the key block)
  uint32_t key_count;
  uint64_t first_key;  // byte position of the first key, from the track's first byte
  uint32_t stride;     // bytes between one key and the next of the same channel
  uint32_t element;    // 1, 1, 2 or 4
};

struct AnimTrack {
  AnimChannel* channels;
  uint32_t channel_count;
  void* key_block;  // every channel's keys in one allocation
  uint32_t keys_per_segment;
  const uint8_t* blob;  // the bank's private copy
  uint64_t blob_length;
  uint64_t data_offset;  // of this track within the blob
};

// 0; 1 for bad data or arguments (the track must be empty); 2 out of memory. On failure
// the track is empty again. `length` runs from the track's first byte to the end of the
// bank data.
int anim_track_decode(AnimTrack* track, const uint8_t* data, uint64_t length, uint32_t keys_per_segment);
void anim_track_free(AnimTrack* track);

// Writes `count` values of channels first..first + count - 1 at `frames` (time within the
// segment). 1, or 0 with nothing written when an argument or a needed key is missing.
int anim_track_sample(const AnimTrack* track, uint32_t first, uint32_t count, float frames, float* out);
