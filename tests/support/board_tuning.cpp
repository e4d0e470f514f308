/*
 * Fills a table of five-point curves and computes the volume and pitch expected from them. The
 * model shapes and smooths its input, stores the smoothed value for the player, then looks up the
 * curves by linear interpolation. Table slots hold the breakpoints and the pitch values, while the
 * volume values are constants in the model, so the slot numbers used by the builder and the model
 * must agree.
 */
#include "tests/support/board_tuning.h"

#include <math.h>

namespace {

// Five ascending x values starting at x0 with the given steps.
void run(float* t, int base, float x0, float step) {
  for (int k = 0; k < 5; ++k) t[base + k] = x0 + step * (float)k;
}

// Interleaved pairs from base: x at base + 2k, y at base + 2k + 1.
void pairs(float* t, int base, const float (&x)[5], const float (&y)[5]) {
  for (int k = 0; k < 5; ++k) {
    t[base + 2 * k] = x[k];
    t[base + 2 * k + 1] = y[k];
  }
}

// Holds the end values outside the breakpoints and gives 0 for NaN. A matching interval has x[k] <
// x[k + 1], so the divisor is positive. Between (0.2, 16) and (0.4, 28), an input of 0.3 gives 22.
float line(const float (&x)[5], const float (&y)[5], float v) {
  if (isnan(v)) return 0.0f;
  if (v < x[0]) return y[0];
  if (v >= x[4]) return y[4];
  for (int k = 0; k < 4; ++k)
    if (x[k] <= v && v < x[k + 1]) return (v - x[k]) * (y[k + 1] - y[k]) / (x[k + 1] - x[k]) + y[k];
  return y[4];
}

// NaN is caught first because converting it to an integer is undefined; other values drop their
// fraction.
int32_t trunc_i(float v) { return isnan(v) ? 0 : (int32_t)v; }

// Moves p a fraction of the way to s, snapping once within 0.1. With up 8 and down 2, going from 0
// towards 1 gives 0.125, but from 1 towards 0 gives 0.5.
float glide(float p, float s, float up, float down) {
  if (fabsf(p - s) <= 0.1f) return s;
  return s > p ? (s - p) / up + p : p - (p - s) / down;
}

}  // namespace

void board_tuning_build(float t[BOARD_TUNING_VALUES]) {
  for (uint32_t i = 0; i < BOARD_TUNING_VALUES; ++i) t[i] = 0.0f;
  run(t, 0, 0.0f, 0.2f);  // variant 0, set 0 volume
  // The second pair is split: its x is in slot 14 and its y in slot 7. The other pairs are
  // adjacent, as in 5 and 6.
  t[5] = 0.0f, t[14] = 0.25f, t[8] = 0.5f, t[10] = 0.75f, t[12] = 1.0f;
  t[6] = 0.8f, t[7] = 0.9f, t[9] = 1.0f, t[11] = 1.1f, t[13] = 1.25f;
  t[15] = 0.0f, t[16] = 0.1f, t[17] = 0.4f, t[18] = 0.8f, t[19] = 1.0f;  // base volume
  pairs(t, 20, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}, {0.7f, 0.85f, 1.0f, 1.15f, 1.3f});
  t[30] = 0.0f, t[31] = 0.15f, t[32] = 0.35f, t[33] = 0.6f, t[34] = 0.9f;  // set 1
  pairs(t, 35, {0.0f, 0.3f, 0.5f, 0.7f, 1.0f}, {0.9f, 1.0f, 1.05f, 1.1f, 1.2f});
  t[45] = 0.05f, t[46] = 0.2f, t[47] = 0.45f, t[48] = 0.7f, t[49] = 1.1f;  // set 2
  pairs(t, 50, {0.1f, 0.2f, 0.6f, 0.8f, 1.2f}, {0.6f, 0.75f, 0.95f, 1.2f, 1.5f});
  t[60] = 0.0f, t[61] = 0.1f, t[62] = 0.3f, t[63] = 0.55f, t[64] = 1.0f;  // variant 1 set 1
  pairs(t, 65, {0.1f, 0.3f, 0.6f, 0.9f, 1.2f}, {0.8f, 0.95f, 1.0f, 1.05f, 1.3f});
  pairs(t, 75, {0.0f, 0.4f, 0.6f, 0.8f, 1.0f}, {0.5f, 0.7f, 1.0f, 1.4f, 2.0f});  // set 2
  t[85] = 0.0f, t[86] = 0.2f, t[87] = 0.5f, t[88] = 0.7f, t[89] = 1.2f;  // variant 1 set 0
  // Here the first two x values sit in 98 and 99, away from their y values in 90 and 91.
  t[98] = 0.0f, t[99] = 0.2f, t[92] = 0.5f, t[94] = 0.8f, t[96] = 1.0f;
  t[90] = 0.75f, t[91] = 0.8f, t[93] = 1.0f, t[95] = 1.2f, t[97] = 1.35f;
}

BoardCurveModel board_curve_model(const float t[BOARD_TUNING_VALUES], float smoothing[BOARD_CURVE_PLAYERS],
                                  const BoardMotion& m, int variant, int32_t set) {
  BoardCurveModel r = {0, 4096};
  // A reference into the caller's array, so the value stored here is the starting point of the
  // next call for this slot.
  float& p = smoothing[m.player_slot];
  if (variant == 0) {
    float s = (1.0f - (m.load_a + m.load_b)) * m.pitch_input;
    if (m.speed_fraction < 0.1f) s = m.speed_fraction * s / 0.1f;
    s = glide(p, s, 4.0f, 4.0f);
    p = s;
    if (set == 0) {
      const float vx[5] = {t[0], t[1], t[2], t[3], t[4]}, vy[5] = {0, 16, 28, 86, 104};
      const float px[5] = {t[5], t[14], t[8], t[10], t[12]}, py[5] = {t[6], t[7], t[9], t[11], t[13]};
      r.volume = trunc_i(line(vx, vy, s));
      r.pitch = trunc_i(line(px, py, s) * 4096.0f);
    } else {
      // Each set spans 15 slots, five volume breakpoints and five pitch pairs: set 1 starts at 30,
      // set 2 at 45.
      const int b = 30 + 15 * (set - 1);
      const float vx[5] = {t[b], t[b + 1], t[b + 2], t[b + 3], t[b + 4]};
      const float y1[5] = {2, 15, 32, 97, 127}, y2[5] = {2, 15, 30, 50, 80};
      const float px[5] = {t[b + 5], t[b + 7], t[b + 9], t[b + 11], t[b + 13]};
      const float py[5] = {t[b + 6], t[b + 8], t[b + 10], t[b + 12], t[b + 14]};
      r.volume = trunc_i(line(vx, set == 1 ? y1 : y2, s));
      r.pitch = trunc_i(line(px, py, s) * 4096.0f);
    }
    return r;
  }
  float s = m.load_a + m.load_b;
  // Low speed fades set 1 through its input, before smoothing; the other sets have their finished
  // volume scaled further down.
  if (set == 1 && m.speed_fraction < 0.1f) s = m.speed_fraction * s / 0.1f;
  s = glide(p, s, 8.0f, 2.0f);
  p = s;
  float px[5], py[5];
  if (set == 0) {
    const float vx[5] = {t[85], t[86], t[87], t[88], t[89]}, vy[5] = {0, 11, 36, 71, 107};
    r.volume = trunc_i(line(vx, vy, s));
    const float x[5] = {t[98], t[99], t[92], t[94], t[96]}, y[5] = {t[90], t[91], t[93], t[95], t[97]};
    for (int k = 0; k < 5; ++k) px[k] = x[k], py[k] = y[k];
  } else if (set == 1) {
    const float vx[5] = {t[60], t[61], t[62], t[63], t[64]}, vy[5] = {0, 49, 59, 70, 127};
    r.volume = trunc_i(line(vx, vy, s));
    for (int k = 0; k < 5; ++k) px[k] = t[65 + 2 * k], py[k] = t[66 + 2 * k];
  } else {
    r.volume = 127;
    for (int k = 0; k < 5; ++k) px[k] = t[75 + 2 * k], py[k] = t[76 + 2 * k];
  }
  // At a speed fraction of 0.05, a volume of 127 becomes 63.
  if (set != 1 && m.speed_fraction < 0.1f) r.volume = trunc_i((float)r.volume * m.speed_fraction / 0.1f);
  // Pitch uses the raw pitch input here, whereas variant 0 looks it up with the smoothed value.
  r.pitch = trunc_i(line(px, py, m.pitch_input) * 4096.0f);
  return r;
}

BoardCurveModel board_base_model(const float t[BOARD_TUNING_VALUES], float speed) {
  const float vx[5] = {t[15], t[16], t[17], t[18], t[19]}, vy[5] = {0, 101, 61, 0, 0};
  const float px[5] = {t[20], t[22], t[24], t[26], t[28]}, py[5] = {t[21], t[23], t[25], t[27], t[29]};
  return {trunc_i(line(vx, vy, speed)), trunc_i(line(px, py, speed) * 4096.0f)};
}
