#include "audio/engine/voice/sound_mix.h"

#include <string.h>

#include "host/common/status.h"
#include "host/float/native_block.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

const uint8_t SOUND_MIX_ORDER_2[2] = {1, 0};
const uint8_t SOUND_MIX_ORDER_4[4] = {3, 0, 2, 1};
const uint8_t SOUND_MIX_ORDER_6[6] = {4, 1, 0, 5, 3, 2};

namespace {

const float kOneSeventeenth = 1.0f / 17.0f;
const float kRoundingBias = 12582912.0f;  // 1.5 x 2^23: the integer lands in the low bits
const uint32_t kRoundingBiasBits = 0x4B400000u;

// The rounding add keeps its integer in the pattern only for |x| below 2^22; a loud or
// damaged sample beyond that (or NaN) would come out with its sign flipped, so it is held
// within the 16-bit range first.
float clamp_sample(float x) {
  if (x != x) return 0.0f;
  if (x > 32767.0f) return 32767.0f;
  if (x < -32768.0f) return -32768.0f;
  return x;
}

// The clamped sample and the bias meet within the normal range, so the native add is the
// strict one for every finite sample; the block settles the flags.
__attribute__((noinline)) void bias_kernel(const float* buffer, float* out, uint32_t frames) {
  for (uint32_t k = 0; k < frames; ++k) {
    float x = buffer[k];
    x = x > 32767.0f ? 32767.0f : x;
    x = x < -32768.0f ? -32768.0f : x;
    out[k] = x + kRoundingBias;
  }
}

int bias_native(float* buffer, uint32_t frames) {
  if (frames > SOUND_MIX_MAX_FRAMES || !native_blocks_enabled() || !native_finite(buffer, frames)) return 0;
  float out[SOUND_MIX_MAX_FRAMES];
  NativeBlock block;
  if (!native_block_begin(&block)) return 0;
  bias_kernel(buffer, out, frames);
  if (!native_block_end(&block)) return 0;
  memcpy(buffer, out, frames * sizeof(float));
  return 1;
}

}  // namespace

void sound_mix_ramp16(float* buffer, const float* samples, float old_gain, float new_gain) {
  float step = x87_expr_mul(x87_expr_sub(new_gain, old_gain), kOneSeventeenth);
  for (uint32_t k = 0; k < SOUND_MIX_RAMP_SAMPLES; ++k) {
    float gain;
    if (k == 0) {
      gain = x87_expr_add(old_gain, step);
    } else if (k == 1) {
      gain = x87_expr_add(old_gain, x87_expr_add(step, step));
    } else {
      gain = x87_expr_mul_add(x87_u32_to_f32(k + 1), step, old_gain);
    }
    buffer[k] = x87_expr_mul_add(samples[k], gain, buffer[k]);
  }
}

int sound_mix_to_pcm16(float* const* buffers, uint32_t count, uint32_t frames, int16_t* out, uint64_t capacity) {
  if (!buffers || !out || frames > SOUND_MIX_MAX_FRAMES) return ZARN_EINVAL;
  const uint8_t* order = count == 2 ? SOUND_MIX_ORDER_2 : count == 4 ? SOUND_MIX_ORDER_4 : count == 6 ? SOUND_MIX_ORDER_6 : nullptr;
  if (!order || capacity < (uint64_t)frames * count) return ZARN_EINVAL;
  for (uint32_t b = 0; b < count; ++b) {
    if (!buffers[b]) return ZARN_EINVAL;
  }
  for (uint32_t b = 0; b < count; ++b) {
    if (bias_native(buffers[b], frames)) continue;
    float* buffer = buffers[b];
    for (uint32_t k = 0; k < frames; ++k) {
      float biased = x87_expr_add(clamp_sample(buffer[k]), kRoundingBias);
      buffer[k] = biased;
    }
  }
  for (uint32_t k = 0; k < frames; ++k) {
    for (uint32_t p = 0; p < count; ++p) {
      uint32_t bits;
      memcpy(&bits, &buffers[order[p]][k], sizeof(bits));
      int32_t v = (int32_t)(bits - kRoundingBiasBits);
      out[(uint64_t)k * count + p] = (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
  }
  return ZARN_OK;
}
