/*
 * Recomputes the voice formulas one function at a time, giving the tests values to compare with.
 * Results depend on the order of the float operations, so regrouping a product can change the last
 * bit. Functions that can refuse return 0, 22, 34 or 129 and leave the output unwritten when they
 * refuse. The filters keep their running state in variables of the caller, which must pass the
 * same ones for every sample.
 */
#include "tests/audio/engine/voice/voice_model.h"

#include <math.h>

#include "audio/engine/stream/speaker_pan.h"
#include "audio/engine/voice/voice_gain.h"

namespace {

// Division in C++ rounds toward 0, while these formulas round down: -1 / 16384 has to give -1, not
// 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

GameRandom scripted_random(uint32_t next_value) {
  // With every other word 0 one step adds nothing: the value comes out as it is.
  GameRandom g = {{next_value, 0, 0, 0, 0, 0}};
  return g;
}

int32_t model_random_range(uint32_t r, int32_t n) {
  return (int32_t)floor_div(((int64_t)(r % 32768) - 16384) * clampi(n, 0, 65536), 16384);
}

// The draws come in the order pan, pitch, volume, and a spread of 0 skips its draw. A negative
// spread still takes one, though it adds 0.
ModelLayerValues model_layer_values(const ModelLayer& layer, GameRandom* random, int16_t note, int16_t caller_pan,
                                    int32_t velocity, int32_t detune) {
  ModelLayerValues v;
  int32_t pan = layer.pan;
  if (layer.pan_spread) pan += model_random_range(random_next(random), layer.pan_spread);
  pan = clampi(pan, 0, 127);
  v.angle = (uint16_t)(int16_t)(caller_pan + SOUND_PAN_ANGLES[pan]);
  int64_t cents = (int64_t)detune + layer.fine_tune + ((int64_t)note - layer.root_note) * 100;
  if (layer.pitch_spread) cents += model_random_range(random_next(random), layer.pitch_spread);
  v.cents = (int16_t)cents;
  int32_t volume = layer.volume;
  if (layer.volume_spread) volume += model_random_range(random_next(random), layer.volume_spread);
  volume = clampi(volume, 0, 127);
  // The product is cut to 16 bits before the division: 100 * 400 = 40000 becomes -25536, then
  // -201, and 55 as a signed byte.
  int16_t product = (int16_t)((int64_t)volume * velocity);
  v.velocity_volume = (int8_t)(product / 127);
  return v;
}

uint16_t model_pitch_ratio(int16_t cents, int16_t bend_range, uint8_t bend, const int8_t* table, uint32_t step,
                           int16_t depth) {
  int32_t c = cents;
  if (bend_range) c = (int16_t)(c + floor_div((int64_t)bend_range * (bend - 64), 64));
  if (table) c = (int16_t)(c + floor_div((int64_t)depth * (table[step] - 64), 64));
  int64_t g = 4096;
  while (c >= 1200) {
    g *= 2;
    c -= 1200;
  }
  while (c <= -1200) {
    g /= 2;
    c += 1200;
  }
  int64_t j = floor_div((int64_t)c * 13981, 65536);
  // For c = -1199 the floor gives -256, and this holds it at -255, so the entry read below is 1.
  if (j < -255) j = -255;
  // A negative rest borrows an octave: it reads the entry 256 higher and divides by 512. For c =
  // -1 that is 511 * 4096 / 512 = 4088.
  int64_t ratio = c >= 0 ? (256 + SOUND_PITCH_FRACTIONS[j]) * g / 256 : (256 + SOUND_PITCH_FRACTIONS[j + 256]) * g / 512;
  return ratio > 65535 ? 65535 : (uint16_t)ratio;
}

int model_volume_curve(uint8_t step_index, const int8_t* sequence, int32_t base, uint64_t length, int32_t volume,
                       int32_t envelope, int32_t velocity_volume, int32_t master, float* out) {
  const float k = (float)(1.0L / (127.0L * 127.0L * 127.0L));
  const float inv127 = 1.0f / 127.0f;
  float level = (float)(volume * envelope * velocity_volume) * k;
  if (sequence) {
    int64_t i = (int64_t)step_index - base;
    if (i < 0 || (uint64_t)i >= length) return 34;
    level = ((float)sequence[i] * level) * inv127;
  }
  *out = ((float)master * level) * inv127;
  return 0;
}

void model_gains_plain(float level, const float* pan, float* gains, int8_t gain_byte, uint32_t speakers) {
  float base = ((float)gain_byte * level) * (1.0f / 127.0f);
  for (uint32_t k = 0; k < speakers; ++k) gains[k] = base * pan[k];
}

int model_gain_first_range(float level, int8_t gain_byte, float pan_gain, float* out) {
  // This comes before the casts to int below, which are undefined for NaN or infinity. A finite
  // level can still overflow in the product, and the range test catches that.
  if (!isfinite(level) || !isfinite(pan_gain)) return 22;
  float d = (float)gain_byte * level + 0.5f;
  float e = pan_gain * 127.0f;
  if (!(d >= 0.0f && d < 128.0f) || !(e >= 0.0f && e < 128.0f)) return 34;
  float gd, ge;
  uint32_t bd = SOUND_GAIN_BITS[(int)d], be = SOUND_GAIN_BITS[(int)e];
  __builtin_memcpy(&gd, &bd, 4);
  __builtin_memcpy(&ge, &be, 4);
  *out = gd * ge;
  return 0;
}

int model_send(int first_range, int8_t layer_send, int8_t send, uint8_t engine_send, float level, float* out) {
  if (first_range) {
    if (layer_send && send) return 129;
    *out = 0.0f;
    return 0;
  }
  int16_t amount = (int16_t)(((int32_t)send * layer_send * engine_send) >> 6);
  *out = ((float)amount * level) * (1.0f / 32767.0f);
  return 0;
}

float model_option_level(int32_t level) { return clampf((float)level / 11.0f, 0.0f, 1.0f); }

ModelLowPass model_low_pass(uint32_t rate, uint32_t cutoff) {
  ModelLowPass f = {};
  float fr = (1.0f / ((float)rate * 0.5f)) * (float)cutoff;
  if (fr >= 1.0f) return f;
  f.on = true;
  float k = nearbyintf((float)rate * fr);
  // This comes to k / rate: a rate of 48000 and a cutoff of 6000 give k = 12000 and a = 0.25.
  f.a = ((k * 128.0f) * 2.0f) / ((float)rate * 256.0f);
  f.b = 1.0f - f.a;
  return f;
}

float model_low_pass_step(const ModelLowPass& f, float* y, float x) {
  *y = *y * f.b + x * f.a;
  return *y;
}

ModelHighPass model_high_pass(uint32_t rate, uint32_t cutoff) {
  ModelHighPass h = {};
  if (cutoff == 0) return h;
  h.on = true;
  const double pi_d = 3.14159265358979323846;
  const float pi = (float)pi_d, two_pi = (float)(2 * pi_d);
  float f = (2.0f * (float)cutoff) / (float)rate;
  if (f > 0.8f) f = 0.8f;
  float t[5];
  t[4] = f;
  for (int k = 1; k <= 4; ++k) {
    float x = ((float)k * pi) * f;
    // One subtraction is enough, since f is at most 0.8 and x at most 3.2 pi.
    if (x > two_pi) x -= two_pi;
    t[4 - k] = (float)series_sin_f32(x) / ((float)k * pi);
  }
  for (int i = 0; i < 5; ++i) {
    float w = 0.54f - (float)series_cos_f32(((float)i * pi) / 4.0f) * 0.46f;
    t[i] = -(w * t[i]);
  }
  float s = 1.0f + ((((t[0] - t[1]) + t[2]) - t[3]) + t[4]);
  t[4] = t[4] + 1.0f;
  // This is the filter's gain at half the sample rate, the centre tap plus twice the alternating
  // side taps. Dividing by it makes that gain 1. The sum s must be taken before the centre tap
  // gets its 1.
  float d = fabsf((s + s) - t[4]);
  float scale = 1.0f / d;
  for (int i = 0; i < 5; ++i) h.taps[i] = scale * t[i];
  return h;
}

float model_high_pass_step(const ModelHighPass& f, float h[8], float x) {
  const float* t = f.taps;
  float y = (h[7] + x) * t[0] + (h[0] + h[6]) * t[1] + (h[1] + h[5]) * t[2] + (h[2] + h[4]) * t[3] + h[3] * t[4];
  // Shifting starts at the old end, so no sample is overwritten before it has moved.
  for (int j = 7; j > 0; --j) h[j] = h[j - 1];
  h[0] = x;
  return y;
}

float model_voice_coefficient(int32_t value) {
  // The cap makes the last index 8160 / 32 = 255. Nothing bounds it below, so value must be above
  // -32.
  int32_t index = (value > 8160 ? 8160 : value) / 32;
  float c = (float)exp2l((long double)SOUND_FILTER_LOG2[index] / 4096.0L);
  return clampf(c, 1.0f / 256.0f, 1.0f);
}

float model_voice_filter_step(float c, float* low, float* band, float x) {
  *band = *band - ((*band * *band) * *band) * 0.001f;
  float high = ((x * (1.0f / 32768.0f)) * 0.71414286f) - *low - *band;
  *band = *band + c * high;
  *low = *low + c * *band;
  // Only the returned sample is clamped; the stored low keeps its full value for the next step.
  return clampf(*low, -1.0f, 1.0f) * 32768.0f;
}
