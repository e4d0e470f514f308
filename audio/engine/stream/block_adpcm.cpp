/*
 * Turns runs of 28-sample ADPCM frames into floats on demand. A start checks that the segment's
 * data covers its samples and points the decoder at it; reads then copy out of the one-frame
 * buffer and decode the next frame when it runs empty. A coded frame is first tried in native
 * floating point and, if that does not hold, decoded again through the x87 helpers. The two
 * history samples link one frame to the next.
 */
#include "audio/engine/stream/block_adpcm.h"

#include <string.h>

#include "audio/engine/stream/stream_format.h"
#include "host/float/native_block.h"
#include "host/float/x87.h"

// The two prediction factors of each pair, exact in binary; 4..15 predict nothing.
static const float ADPCM_PAIRS[16][2] = {
    {0.0f, 0.0f},
    {240.0f / 256.0f, 0.0f},
    {460.0f / 256.0f, -208.0f / 256.0f},
    {392.0f / 256.0f, -220.0f / 256.0f},
};

static int16_t load_be16(const uint8_t* p) { return (int16_t)(uint16_t)((uint32_t)p[0] << 8 | p[1]); }
static int16_t load_le16(const uint8_t* p) { return (int16_t)(uint16_t)((uint32_t)p[1] << 8 | p[0]); }

// s = (p1 * k1 + code) + p2 * k2, each step rounded to single precision.
static inline float predict(float p1, float p2, float k1, float k2, float code) {
  // Keep the grouping: another order can round the last bit differently, and the history carries
  // that into later samples.
  return x87_store_f32(x87_add(x87_add_f32(x87_mul_f32_f32(p1, k1), code), x87_mul_f32_f32(p2, k2)));
}

// The coded frame in plain single precision, the same steps in the same order; kept out of
// line so that all of its arithmetic lies within the flag window (host/float/native_block.h).
__attribute__((noinline)) static void coded_frame_kernel(const uint8_t* frame, float k1, float k2, uint32_t shift,
                                                         float* history, float* out) {
  float p1 = history[0], p2 = history[1];
  for (uint32_t i = 0; i < BLOCK_ADPCM_FRAME_SAMPLES / 2; ++i) {
    float a = 0.0f, b = 0.0f;
    // Above 12 the scale's shift count would be negative; the codes then count as 0 and the
    // samples are pure prediction.
    if (shift <= 12) {
      uint8_t byte = frame[1 + i];
      int32_t scale = 1 << (12 - shift);
      // XOR 8 then minus 8 sign-extends a nibble: 9 gives -7 and 15 gives -1. With shift 10 the
      // scale is 4, so byte 0x9F yields -28 and -4.
      a = (float)((((int32_t)(byte >> 4) ^ 8) - 8) * scale);
      b = (float)((((int32_t)(byte & 0x0F) ^ 8) - 8) * scale);
    }
    float s = (p1 * k1 + a) + p2 * k2;
    p2 = p1;
    p1 = s;
    float t = (p1 * k1 + b) + p2 * k2;
    p2 = p1;
    p1 = t;
    out[2 * i] = s;
    out[2 * i + 1] = t;
  }
  history[0] = p1;
  history[1] = p2;
}

// 1 with the frame decoded natively, 0 with nothing changed when it does not hold.
static int coded_frame_native(float history[2], const uint8_t* frame, float k1, float k2, uint32_t shift,
                              float* out) {
  if (!native_blocks_enabled() || !native_finite1(history[0]) || !native_finite1(history[1])) return 0;
  // Decodes into local copies, so a block that fails its end check leaves history and out
  // untouched for the fallback.
  float h[2] = {history[0], history[1]};
  float decoded[BLOCK_ADPCM_FRAME_SAMPLES];
  NativeBlock block;
  if (!native_block_begin(&block)) return 0;
  coded_frame_kernel(frame, k1, k2, shift, h, decoded);
  if (!native_block_end(&block)) return 0;
  memcpy(out, decoded, sizeof decoded);
  history[0] = h[0];
  history[1] = h[1];
  return 1;
}

const uint8_t* block_adpcm_decode_frame(float history[2], const uint8_t* frame, float out[BLOCK_ADPCM_FRAME_SAMPLES]) {
  // Tested before the nibbles are split, since 0xEE would otherwise read as pair 14 with shift 14.
  if (frame[0] == BLOCK_ADPCM_RAW_MARK) {
    for (uint32_t i = 0; i < BLOCK_ADPCM_FRAME_SAMPLES; ++i) out[i] = x87_i32_to_f32(load_be16(frame + 5 + 2 * i));
    // The stored words, not the last samples, carry on as the history.
    history[0] = x87_i32_to_f32(load_be16(frame + 1));
    history[1] = x87_i32_to_f32(load_be16(frame + 3));
    return frame + BLOCK_ADPCM_RAW_BYTES;
  }
  const float k1 = ADPCM_PAIRS[frame[0] >> 4][0];
  const float k2 = ADPCM_PAIRS[frame[0] >> 4][1];
  const uint32_t shift = frame[0] & 0x0F;
  if (coded_frame_native(history, frame, k1, k2, shift, out)) return frame + BLOCK_ADPCM_CODED_BYTES;
  float p1 = history[0], p2 = history[1];
  for (uint32_t i = 0; i < BLOCK_ADPCM_FRAME_SAMPLES / 2; ++i) {
    float a = 0.0f, b = 0.0f;
    if (shift <= 12) {
      uint8_t byte = frame[1 + i];
      int32_t scale = 1 << (12 - shift);
      a = x87_i32_to_f32((((int32_t)(byte >> 4) ^ 8) - 8) * scale);
      b = x87_i32_to_f32((((int32_t)(byte & 0x0F) ^ 8) - 8) * scale);
    }
    // With pair 1, a previous sample of 100 and a code value of -28, s is 100 * 0.9375 - 28 =
    // 65.75, and t is then predicted from it.
    float s = predict(p1, p2, k1, k2, a);
    p2 = p1;
    p1 = s;
    float t = predict(p1, p2, k1, k2, b);
    p2 = p1;
    p1 = t;
    out[2 * i] = s;
    out[2 * i + 1] = t;
  }
  history[0] = p1;
  history[1] = p2;
  return frame + BLOCK_ADPCM_CODED_BYTES;
}

int block_adpcm_start(BlockAdpcmDecoder* d, const uint8_t* data, uint64_t size, uint64_t sample_count,
                      uint32_t history_prefix) {
  // The upper bound on the count keeps the rounding up to whole frames below from overflowing.
  if (!d || !data || sample_count > UINT64_MAX - BLOCK_ADPCM_FRAME_SAMPLES) return STREAM_PARSE_BAD;
  if (d->remaining > 0) return BLOCK_ADPCM_BUSY;
  uint64_t prefix = history_prefix ? (uint64_t)BLOCK_ADPCM_PREFIX_BYTES : 0;
  if (size < prefix) return STREAM_PARSE_SHORT;
  uint64_t left = d->length > d->position ? d->length - d->position : 0;
  if (sample_count > left) {
    // For 100 samples with 10 left over, 90 are needed: (90 + 27) / 28 gives 4 frames, or 60 bytes
    // if all are coded.
    uint64_t frames = (sample_count - left + BLOCK_ADPCM_FRAME_SAMPLES - 1) / BLOCK_ADPCM_FRAME_SAMPLES;
    uint64_t at = prefix;
    // Each frame takes at least 15 bytes, so the walk ends within size / 15 steps.
    for (uint64_t i = 0; i < frames; ++i) {
      if (at >= size) return STREAM_PARSE_SHORT;
      uint64_t bytes = data[at] == BLOCK_ADPCM_RAW_MARK ? (uint64_t)BLOCK_ADPCM_RAW_BYTES : (uint64_t)BLOCK_ADPCM_CODED_BYTES;
      if (size - at < bytes) return STREAM_PARSE_SHORT;
      at += bytes;
    }
  }
  // Reached after the checks, so a refused start changes nothing. Leftover samples are already
  // decoded and keep their values.
  if (history_prefix) {
    d->history[0] = x87_i32_to_f32(load_le16(data));
    d->history[1] = x87_i32_to_f32(load_le16(data + 2));
  }
  // The data is not copied, so the block must stay in place until the segment's samples have been
  // read.
  d->data = data + prefix;
  d->remaining = sample_count;
  return STREAM_PARSE_OK;
}

int block_adpcm_read(BlockAdpcmDecoder* d, float* out, uint64_t count, uint64_t capacity, uint64_t* produced) {
  if (!d || !produced) return STREAM_PARSE_BAD;
  if (count > d->remaining) count = d->remaining;
  if (capacity < count || (!out && count > 0)) return STREAM_PARSE_BAD;
  uint64_t done = 0;
  while (done < count) {
    // Also true for a zeroed decoder, where both are 0, so the first read decodes a frame.
    if (d->position >= d->length) {
      d->data = block_adpcm_decode_frame(d->history, d->data, d->frame);
      d->position = 0;
      d->length = BLOCK_ADPCM_FRAME_SAMPLES;
    }
    uint64_t n = d->length - d->position;
    if (n > count - done) n = count - done;
    memcpy(out + done, d->frame + d->position, n * sizeof(float));
    d->position += (uint32_t)n;
    done += n;
  }
  // Samples of the last frame beyond the segment stay buffered: after a first segment of 30, two
  // frames were decoded and 26 samples wait for the next start to count.
  d->remaining -= count;
  *produced = count;
  return STREAM_PARSE_OK;
}
