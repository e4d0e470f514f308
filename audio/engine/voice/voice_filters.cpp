/*
 * Builds and runs three kinds of channel filter: a one-pole smoother, a symmetric nine-tap
 * high-pass and a resonant filter of two coupled integrators. Each set-up works out its
 * coefficients before it touches the caller's slot, then takes the state already there or a new
 * zeroed one, so a retuned filter keeps its signal memory. The run functions first offer the block
 * to a native mixer routine and fall back to a strict loop when that declines. Signal memory is
 * carried in the state from block to block, so blocks of one channel must be run in playing order.
 */
#include "audio/engine/voice/voice_filters.h"

#include "audio/engine/stream/speaker_pan.h"
#include "audio/engine/voice/sound_memory.h"
#include "audio/engine/voice/mix_native.h"
#include "audio/engine/voice/voice_gain.h"
#include "host/common/status.h"
#include "host/float/native_block.h"
#include "host/float/x87.h"
#include "host/float/x87_exp.h"

namespace {

enum : uint32_t {
  PI_BITS = 0x40490FDB,       // 3.1415927
  TWO_PI_BITS = 0x40C90FDB,   // 6.2831855
  HAMMING_A_BITS = 0x3F0A3D71,  // 0.54
  HAMMING_B_BITS = 0x3EEB851F,  // 0.46
  HIGH_PASS_MAX_BITS = 0x3F4CCCCD,  // 0.8
  BAND_DAMP_BITS = 0x3A83126F,      // 0.001
  INPUT_SCALE_BITS = 0x3F36D211,    // 0.71414286
};

float bits_f32(uint32_t b) { return x87_from_bits32(b); }

float u32_f(uint32_t n) { return x87_u32_to_f32(n); }

// An existing state is handed back untouched, which is what lets a change of cutoff go on from the
// present signal. When memory runs out the slot stays null and *out is not set.
template <typename T>
int state_take(T** slot, T** out) {
  if (!*slot) {
    *slot = (T*)sound_memory_zeroed(sizeof(T));
    if (!*slot) return ZARN_ENOMEM;
  }
  *out = *slot;
  return ZARN_OK;
}

template <typename T>
void state_free(T** slot) {
  if (!slot) return;
  sound_memory_release(*slot);
  *slot = nullptr;
}

}  // namespace

// ---- low-pass ----------------------------------------------------------------------------------

int low_pass_setup(LowPassState** slot, uint32_t rate, uint32_t cutoff) {
  if (!slot || rate == 0) return ZARN_EINVAL;
  float rate_f = u32_f(rate);
  double inverse = x87_div(1.0, x87_mul_f32(x87_load_f32(rate_f), 0.5f));
  double f = x87_mul_f32(inverse, u32_f(cutoff));
  // At f = 1 the input weight would be 1 and the feedback weight 0, so the filter would only copy
  // its input. From there up the state is freed instead.
  if (x87_compare(f, 1.0) != X87_LESS) {
    low_pass_free(slot);
    return ZARN_OK;
  }
  // k: the cutoff brought back to whole hertz, ties to even.
  float hz = x87_store_f32(x87_mul(x87_load_f32(rate_f), f));
  int64_t k = x87_to_int(x87_round_f32(hz));
  // The factors 128 x 2 and 256 cancel, leaving a = k / rate. Rate 48000 with cutoff 6000 gives f
  // = 0.25, k = 12000, a = 0.25 and b = 0.75. As a and b add up to 1, a constant signal keeps its
  // level.
  double numerator = x87_mul_f32(x87_mul_f32(x87_load_f32(x87_i32_to_f32((int32_t)k)), 128.0f), 2.0f);
  double denominator = x87_mul_f32(x87_load_f32(rate_f), 256.0f);
  float a = x87_store_f32(x87_div(numerator, denominator));
  float b = x87_store_f32(x87_subr_f32(x87_load_f32(a), 1.0f));
  int fresh = *slot == nullptr;
  LowPassState* state = nullptr;
  int rc = state_take(slot, &state);
  if (rc != 0) return rc;
  if (fresh) state->output = 0.0f;
  state->a = a;
  state->b = b;
  return ZARN_OK;
}

void low_pass_run(LowPassState* state, float* samples, uint64_t count) {
  if (!state || !samples) return;
  if (mix_native_low_pass(state, samples, count)) return;
  float y = state->output, a = state->a, b = state->b;
  for (uint64_t i = 0; i < count; ++i) {
    // The rounded single-precision y is what feeds back into the next sample, so holding it in a
    // wider type would change the output bits.
    y = x87_store_f32(x87_add(x87_mul_f32_f32(y, b), x87_mul_f32_f32(samples[i], a)));
    samples[i] = y;
  }
  state->output = y;
}

void low_pass_free(LowPassState** slot) { state_free(slot); }

// ---- high-pass ---------------------------------------------------------------------------------

int high_pass_setup(HighPassState** slot, uint32_t rate, uint32_t cutoff) {
  if (!slot || rate == 0) return ZARN_EINVAL;
  if (cutoff == 0) {
    high_pass_free(slot);
    return ZARN_OK;
  }
  const float pi = bits_f32(PI_BITS), two_pi = bits_f32(TWO_PI_BITS);
  float f = x87_store_f32(x87_div_f32(x87_mul_f32(x87_load_f32(u32_f(cutoff)), 2.0f), u32_f(rate)));
  // f is the cutoff over half the rate. At 48000 Hz a cutoff above 19200 therefore acts like
  // 19200.
  if (x87_compare_f32(f, bits_f32(HIGH_PASS_MAX_BITS)) == X87_GREATER) f = bits_f32(HIGH_PASS_MAX_BITS);

  // Ideal high-pass taps, outermost (k = 4) first, the centre last.
  float taps[5];
  taps[4] = f;
  for (int32_t k = 1; k <= 4; ++k) {
    float k_pi = x87_store_f32(x87_mul_f32(x87_load_f32(x87_i32_to_f32(k)), pi));
    float x = x87_store_f32(x87_mul_f32(x87_load_f32(k_pi), f));
    // x is at most 4 x 0.8 x pi = 3.2 pi, so a single subtraction brings it inside one turn for
    // the sine series.
    if (x87_compare_f32(x, two_pi) == X87_GREATER) x = x87_store_f32(x87_sub_f32(x87_load_f32(x), two_pi));
    taps[4 - k] = x87_store_f32(x87_div_f32(series_sin_f32(x), k_pi));
  }
  // Hamming window; the sign turns the low-pass into the high-pass.
  for (int32_t i = 0; i < 5; ++i) {
    // The angle runs from 0 at the outermost tap to pi at the centre, so the weight rises from
    // 0.54 - 0.46 = 0.08 to 0.54 + 0.46 = 1.
    float angle = x87_store_f32(x87_div_f32(x87_mul_f32(x87_load_f32(x87_i32_to_f32(i)), pi), 4.0f));
    float w = x87_store_f32(x87_subr_f32(x87_mul_f32(series_cos_f32(angle), bits_f32(HAMMING_B_BITS)),
                                         bits_f32(HAMMING_A_BITS)));
    taps[i] = x87_store_f32(-x87_mul_f32_f32(w, taps[i]));
  }
  // The response at Nyquist: the alternating sum over the nine taps, the centre once. It is
  // taken before the unit impulse joins the centre, hence the 1 in front.
  double alternating = x87_load_f32(taps[0]);
  alternating = x87_sub_f32(alternating, taps[1]);
  alternating = x87_add_f32(alternating, taps[2]);
  alternating = x87_sub_f32(alternating, taps[3]);
  alternating = x87_add_f32(alternating, taps[4]);
  double sum = x87_add(1.0, alternating);
  taps[4] = x87_store_f32(x87_add_f32(x87_load_f32(taps[4]), 1.0f));
  // Doubling counts each outer tap with its mirror image but also counts the centre twice, so one
  // centre is taken off. Scaling by 1 / |d| then gives a gain of 1 at Nyquist.
  double d = x87_sub_f32(x87_add(sum, sum), taps[4]);
  if (x87_compare(d, 0.0) == X87_LESS) d = -d;
  double scale = x87_div(1.0, d);
  HighPassState* state = nullptr;
  int rc = state_take(slot, &state);
  if (rc != 0) return rc;
  for (int i = 0; i < 5; ++i) state->taps[i] = x87_store_f32(x87_mul_f32(scale, taps[i]));
  return ZARN_OK;
}

void high_pass_run(HighPassState* state, const float* input, float* output, uint64_t count) {
  if (!state || !input || !output) return;
  if (mix_native_high_pass(state, input, output, count)) return;
  float* h = state->history;
  const float* t = state->taps;
  for (uint64_t i = 0; i < count; ++i) {
    float x = input[i];
    // Samples equally far from the centre h[3] share a tap, so they are added first and five
    // products cover nine taps. x is read before output[i] is written, which is what allows both
    // to be one buffer.
    double y = x87_mul_f32(x87_add_f32(x87_load_f32(h[7]), x), t[0]);
    y = x87_add(y, x87_mul_f32(x87_add_f32(x87_load_f32(h[0]), h[6]), t[1]));
    y = x87_add(y, x87_mul_f32(x87_add_f32(x87_load_f32(h[1]), h[5]), t[2]));
    y = x87_add(y, x87_mul_f32(x87_add_f32(x87_load_f32(h[2]), h[4]), t[3]));
    y = x87_add(y, x87_mul_f32_f32(h[3], t[4]));
    for (int j = 7; j > 0; --j) h[j] = h[j - 1];
    h[0] = x;
    output[i] = x87_store_f32(y);
  }
}

void high_pass_free(HighPassState** slot) { state_free(slot); }

// ---- voice filter ------------------------------------------------------------------------------

int voice_filter_coefficient(int32_t value, float* out) {
  if (!out || value < 0) return ZARN_EINVAL;
  // The cap keeps the index within the 256 entries: 8160 >> 5 = 255. Values 96 to 127 share index
  // 3.
  int32_t index = (value < 8160 ? value : 8160) >> 5;
  float c = 0.0f;
  int status = 0;
  // Entries are base-2 logarithms in steps of 1/4096, so an entry of -4096 gives 2^-1 = 0.5. A
  // failure that sets no status is returned as ZARN_EIO, so it can't pass for success.
  if (!x87_exp2_ext((long double)SOUND_FILTER_LOG2[index] / 4096.0L, &c, &status)) return status ? status : ZARN_EIO;
  if (x87_compare_f32(c, 0.00390625f) == X87_LESS) c = 0.00390625f;
  if (x87_compare_f32(c, 1.0f) == X87_GREATER) c = 1.0f;
  *out = c;
  return ZARN_OK;
}

int voice_filter_setup(VoiceFilterState** slot, int32_t value) {
  if (!slot || value < 0) return ZARN_EINVAL;
  float c = 0.0f;
  int rc = voice_filter_coefficient(value, &c);
  if (rc != 0) return rc;
  VoiceFilterState* state = nullptr;
  rc = state_take(slot, &state);
  if (rc != 0) return rc;
  state->coefficient = c;
  return ZARN_OK;
}

int voice_filter_run(VoiceFilterState* state, float* samples, uint64_t count) {
  if (!state) return ZARN_EINVAL;
  if (count != 0 && !samples) return ZARN_EINVAL;
  if (!native_finite(samples, count)) return ZARN_EDOM;
  if (mix_native_voice_filter(state, samples, count)) return ZARN_OK;
  const float c = state->coefficient;
  float low = state->low, band = state->band;
  for (uint64_t i = 0; i < count; ++i) {
    double cube = x87_mul_f32(x87_mul_f32_f32(band, band), band);
    // The cubic loss hardly touches a small band value but grows fast: a band of 1 loses 0.001, a
    // band of 10 loses 1. This holds back the resonance.
    band = x87_store_f32(x87_subr_f32(x87_mul_f32(cube, bits_f32(BAND_DAMP_BITS)), band));
    double input = x87_mul_f32(x87_mul_f32_f32(samples[i], 0x1p-15f), bits_f32(INPUT_SCALE_BITS));
    float high = x87_store_f32(x87_sub_f32(x87_sub_f32(input, low), band));
    // low takes the band value updated here, not the previous one; swapping the two updates would
    // change the response.
    band = x87_store_f32(x87_add_f32(x87_mul_f32_f32(c, high), band));
    low = x87_store_f32(x87_add_f32(x87_mul_f32_f32(c, band), low));
    // The clamp applies to the output alone. The unclamped low goes into the next sample and into
    // the saved state.
    float clamped = low;
    if (x87_compare_f32(clamped, -1.0f) == X87_LESS) clamped = -1.0f;
    if (x87_compare_f32(clamped, 1.0f) == X87_GREATER) clamped = 1.0f;
    samples[i] = x87_store_f32(x87_mul_f32(x87_load_f32(clamped), 32768.0f));
  }
  state->low = low;
  state->band = band;
  return ZARN_OK;
}

void voice_filter_free(VoiceFilterState** slot) { state_free(slot); }
