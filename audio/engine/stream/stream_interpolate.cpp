/*
 * Resamples a run of floats by linear interpolation, stepping a fixed-point position split into a
 * 64-bit index and a 32-bit fraction. stream_interpolate runs the plain float kernel inside a
 * native block and keeps its result only when native_block_end accepts it. Otherwise the strict
 * loop redoes the whole run from the same fraction, overwriting out and end. That second run reads
 * samples again, so out must not overlap them.
 */
#include "audio/engine/stream/stream_interpolate.h"

#include "host/float/native_block.h"
#include "host/float/x87.h"

namespace {

const float kFractionScale = 4.656612873077393e-10f;  // 2^-31

void interpolate_strict(float* out, const float* samples, uint32_t frames, uint32_t f, uint32_t step,
                        StreamInterpolation* end) {
  const uint32_t whole = step >> 16, part = (step & 0xFFFF) << 16;
  uint64_t index = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    float w = x87_store_f32(x87_mul_f32(x87_load_f32(x87_u32_to_f32(f >> 1)), kFractionScale));
    float s0 = samples[index], s1 = samples[index + 1];
    out[i] = x87_store_f32(x87_add_f32(x87_mul_f32(x87_sub_f32_f32(s1, s0), w), s0));
    uint32_t next = f + part;
    // A wrapped sum means the fraction carried into the next sample: step 0x18000 from fraction
    // 0x80000000 adds 1 + 1 and leaves 0.
    index += whole + (next < f ? 1 : 0);
    f = next;
  }
  end->index = index;
  end->position = f;
}

// The same steps in plain single precision; out of line, so that all of its arithmetic
// lies within the flag window.
__attribute__((noinline)) void interpolate_kernel(float* out, const float* samples, uint32_t frames, uint32_t f,
                                                  uint32_t step, StreamInterpolation* end) {
  const uint32_t whole = step >> 16, part = (step & 0xFFFF) << 16;
  uint64_t index = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    // Halving f keeps it inside the signed range, so 0x80000000 becomes 0x40000000 and w is 0.5.
    float w = (float)(int32_t)(f >> 1) * kFractionScale;  // rounded as the strict conversion
    float s0 = samples[index], s1 = samples[index + 1];
    out[i] = (s1 - s0) * w + s0;
    uint32_t next = f + part;
    index += whole + (next < f ? 1 : 0);
    f = next;
  }
  end->index = index;
  end->position = f;
}

}  // namespace

void stream_interpolate(float* out, const float* samples, uint64_t available, uint32_t frames, uint32_t fraction,
                        uint32_t step, StreamInterpolation* end) {
  uint32_t f = fraction << 16;
  if (native_blocks_enabled() && native_finite(samples, available)) {
    NativeBlock block;
    if (native_block_begin(&block)) {
      interpolate_kernel(out, samples, frames, f, step, end);
      if (native_block_end(&block)) return;
    }
  }
  interpolate_strict(out, samples, frames, f, step, end);
}
