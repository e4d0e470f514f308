/*
 * Unpacks a track's channels into arrays once, then evaluates a range of them at a frame time. The
 * decoder reads a count byte, one kind nibble per channel, the constants in channel order and then
 * the key regions by kind, checking the length before it reads each part. Keys are copied out of
 * their interleaved rows into one block that the channels point into. Sampling checks that the
 * needed keys exist before it writes any value.
 */
#include "game/rider/anim/anim_track.h"

#include <stdlib.h>
#include <string.h>

#include "game/rider/anim/anim_float.h"

namespace {

// Three-byte constants stored per kind. The broken kind takes its break frame from two further
// bytes.
const uint8_t kConstants[ANIM_KIND_COUNT] = {0, 1, 2, 3, 4, 3, 2, 2, 2, 0};

// Bytes 00 80 3F give 0x3F800000, which is 1.0.
float constant_at(const uint8_t* p) {
  // Three bytes are the top 24 bits of the float; the low 8 mantissa bits are zero.
  return x87_from_bits32((uint32_t)p[2] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[0] << 8);
}

int fail(AnimTrack* track, int code) {
  anim_track_free(track);
  return code;
}

bool keyed(uint8_t kind) { return kind >= ANIM_KIND_BYTE && kind <= ANIM_KIND_FLOAT; }

// Truncation toward zero of a frame time that fits an int32; false otherwise.
bool truncate(float x, int64_t* out) {
  // Both comparisons are false for a NaN, so it is refused along with values outside the range.
  if (!(x > -2147483648.0f && x < 2147483648.0f)) return false;
  *out = (int64_t)x;
  return true;
}

}  // namespace

// Zeroing the struct lets the track be decoded into again and makes a second call do nothing. The
// blob pointer is cleared, not freed.
void anim_track_free(AnimTrack* track) {
  if (!track) return;
  free(track->key_block);
  free(track->channels);
  memset(track, 0, sizeof *track);
}

int anim_track_decode(AnimTrack* track, const uint8_t* data, uint64_t length, uint32_t keys_per_segment) {
  if (!track || track->channels || track->channel_count) return 1;
  if (!data || length == 0 || keys_per_segment == 0) return 1;
  const uint64_t k = keys_per_segment;
  const uint32_t count = data[0];
  // The count byte is followed by one byte per two channels: 5 channels take 3 nibble bytes, so
  // length must be at least 4.
  if (count == 0 || length <= (count + 1) / 2) return 1;
  track->channels = (AnimChannel*)calloc(count, sizeof(AnimChannel));
  if (!track->channels) return 2;
  track->channel_count = count;
  track->keys_per_segment = keys_per_segment;
  uint64_t per_kind[ANIM_KIND_COUNT] = {0};
  for (uint32_t j = 0; j < count; ++j) {
    uint8_t byte = data[1 + j / 2];
    // Even channels sit in the high nibble: a first byte of 0x69 makes channel 0 kind 6 and
    // channel 1 kind 9.
    uint8_t kind = (j & 1) ? (byte & 0x0F) : (byte >> 4);
    if (kind >= ANIM_KIND_COUNT) return fail(track, 1);
    track->channels[j].kind = kind;
    ++per_kind[kind];
  }
  uint64_t pos = 1 + (count + 1) / 2;
  for (uint32_t j = 0; j < count; ++j) {
    AnimChannel* c = &track->channels[j];
    uint32_t n = kConstants[c->kind];
    if (pos + 3ull * n > length) return fail(track, 1);
    for (uint32_t i = 0; i < n; ++i, pos += 3) c->constants[i] = constant_at(data + pos);
    if (c->kind == ANIM_KIND_BROKEN) {
      if (pos + 2 > length) return fail(track, 1);
      c->constants[3] = (float)(uint16_t)(data[pos] | data[pos + 1] << 8);
      pos += 2;
    }
  }
  const uint64_t c6 = per_kind[6], c7 = per_kind[7], c8 = per_kind[8], c9 = per_kind[9];
  if (c7 && k < 2) return fail(track, 1);
  // Every count is at most 255 and k at most 65535, so these products cannot wrap 64 bits.
  uint64_t start[ANIM_KIND_COUNT] = {0};
  start[6] = pos;
  pos += c6 * k;
  if (pos > length) return fail(track, 1);
  start[7] = pos;
  pos += c7 * (k / 2 + 1);
  if (pos > length) return fail(track, 1);
  // Padding counts from the track's first byte: words after position 13 start at 14, and floats
  // after 14 start at 16.
  if ((c8 || c9) && (pos & 1)) ++pos;
  start[8] = pos;
  pos += c8 * k * 2;
  if (pos > length) return fail(track, 1);
  if (c9) pos = (pos + 3) & ~3ull;
  start[9] = pos;
  pos += c9 * k * 4;
  if (pos > length) return fail(track, 1);

  uint64_t ordinal[ANIM_KIND_COUNT] = {0};
  uint64_t words = 0, floats = 0;  // the block: float keys first, then the 16-bit keys
  for (uint32_t j = 0; j < count; ++j) {
    AnimChannel* c = &track->channels[j];
    if (!keyed(c->kind)) continue;
    uint32_t element = c->kind == ANIM_KIND_WORD ? 2 : c->kind == ANIM_KIND_FLOAT ? 4 : 1;
    c->element = element;
    // Keys are interleaved by time: with three word channels the stride is 6, and the second one
    // starts 2 bytes after the first.
    c->stride = (uint32_t)(per_kind[c->kind] * element);
    c->first_key = start[c->kind] + ordinal[c->kind]++ * element;
    uint64_t keys = k;
    if (c->kind == ANIM_KIND_BYTE_HALF) {
      // With 16 keys per segment this gives 9, enough for frame 15.5, which blends half-rate keys
      // 7 and 8.
      keys = k / 2 + 1;
    } else if (c->first_key + k * c->stride + element <= length) {
      // The row after the segment's last one: the first key of what follows.
      keys = k + 1;
    }
    c->key_count = (uint32_t)keys;
    if (c->kind == ANIM_KIND_FLOAT) {
      floats += keys;
    } else {
      words += keys;
    }
  }
  if (floats + words) {
    // Floats come first to get malloc's alignment. The 16-bit keys follow at a multiple of 4, and
    // byte keys are widened into them.
    track->key_block = malloc(floats * sizeof(uint32_t) + words * sizeof(uint16_t));
    if (!track->key_block) return fail(track, 2);
  }
  uint32_t* next_float = (uint32_t*)track->key_block;
  uint16_t* next_word = (uint16_t*)(next_float + floats);
  for (uint32_t j = 0; j < count; ++j) {
    AnimChannel* c = &track->channels[j];
    if (!keyed(c->kind)) continue;
    const uint32_t keys = c->key_count;
    const uint32_t element = c->element;
    if (c->kind == ANIM_KIND_FLOAT) {
      c->float_keys = next_float;
      next_float += keys;
      for (uint64_t i = 0; i < keys; ++i) {
        const uint8_t* p = data + c->first_key + i * c->stride;
        c->float_keys[i] = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
      }
    } else {
      c->keys = next_word;
      next_word += keys;
      for (uint64_t i = 0; i < keys; ++i) {
        const uint8_t* p = data + c->first_key + i * c->stride;
        c->keys[i] = element == 2 ? (uint16_t)(p[0] | p[1] << 8) : p[0];
      }
    }
  }
  return 0;
}

int anim_track_sample(const AnimTrack* track, uint32_t first, uint32_t count, float frames, float* out) {
  if (!count || !track || !out || !track->channels) return 0;
  if ((uint64_t)first + count > track->channel_count) return 0;
  int64_t e = 0, f = 0;
  float h = anim_mul(frames, 0.5f);
  if (!truncate(frames, &e) || !truncate(h, &f)) return 0;
  float fe = anim_sub(frames, (float)e);
  float fh = anim_sub(h, (float)f);
  // A time less than 0.001 past a key counts as on it. A negative fraction also becomes zero, so
  // frame -0.5 reads key 0.
  if (fe < 0.001f) fe = 0.0f;
  if (fh < 0.001f) fh = 0.0f;
  // One flag serves both rates: at frame 3 the half-rate position is 1.5, so full-rate channels
  // need key 4 as well, though their own fraction is zero.
  const bool lerp = fe != 0.0f || fh != 0.0f;
  const AnimChannel* channels = track->channels + first;
  for (uint32_t j = 0; j < count; ++j) {
    const AnimChannel* c = &channels[j];
    if (!keyed(c->kind)) continue;
    int64_t index = c->kind == ANIM_KIND_BYTE_HALF ? f : e;
    // A negative index (a time before the segment) is a missing key, never a read before it.
    if (index < 0 || index >= c->key_count) return 0;
    if (lerp && index + 1 >= c->key_count) return 0;
    if (c->kind == ANIM_KIND_FLOAT ? !c->float_keys : !c->keys) return 0;
  }
  const float x = frames;
  for (uint32_t j = 0; j < count; ++j) {
    const AnimChannel* c = &channels[j];
    const float* k = c->constants;
    float v = 0.0f;
    switch (c->kind) {
      case ANIM_KIND_ZERO: v = 0.0f; break;
      case ANIM_KIND_CONSTANT: v = k[0]; break;
      // The polynomial kinds use Horner's rule, highest power first, on the whole frame time and
      // not on its fraction.
      case ANIM_KIND_LINEAR: v = anim_add(anim_mul(k[0], x), k[1]); break;
      case ANIM_KIND_QUADRATIC: v = anim_add(anim_mul(anim_add(anim_mul(k[0], x), k[1]), x), k[2]); break;
      case ANIM_KIND_CUBIC:
        v = anim_add(anim_mul(anim_add(anim_mul(anim_add(anim_mul(k[0], x), k[1]), x), k[2]), x), k[3]);
        break;
      case ANIM_KIND_BROKEN:
        if (x <= k[3]) {
          v = anim_add(anim_mul(k[0], x), k[1]);
        } else {
          // The second slope starts from the value at the break, so there is no jump: slopes 2 and
          // 5, offset 1 and break 10 give 21 at frame 10 and 31 at frame 12.
          v = anim_add(anim_add(anim_mul(anim_sub(x, k[3]), k[2]), anim_mul(k[3], k[0])), k[1]);
        }
        break;
      case ANIM_KIND_FLOAT: {
        float a = x87_from_bits32(c->float_keys[e]);
        if (lerp) {
          float b = x87_from_bits32(c->float_keys[e + 1]);
          v = anim_add(anim_mul(anim_sub(b, a), fe), a);
        } else {
          v = a;
        }
        break;
      }
      default: {
        int64_t index = c->kind == ANIM_KIND_BYTE_HALF ? f : e;
        float frac = c->kind == ANIM_KIND_BYTE_HALF ? fh : fe;
        float q0 = (float)c->keys[index];
        float q = q0;
        if (lerp) q = anim_add(anim_mul(anim_sub((float)c->keys[index + 1], q0), frac), q0);
        // Here the offset is the first constant and the scale the second: offset -1 and scale 0.5
        // turn a raw key of 4 into 1.
        v = anim_add(anim_mul(q, k[1]), k[0]);
        break;
      }
    }
    out[j] = v;
  }
  return 1;
}
