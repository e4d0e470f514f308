/*
 * Turns a board's motion into a volume and a pitch by reading five-point curves cut from one flat
 * tuning table. The two smoothed evaluators check their arguments, form an input, let it glide
 * from the player's last value and look up the curves; the base evaluator reads its curves at the
 * speed directly. The smoothing array belongs to the caller and is the only state kept between
 * calls, so each successful call moves the glide on by one step. The set number they take matches
 * what board_curve_set_of answers, 0 to 2.
 */
#include "audio/game/rider/board_curves.h"

#include "audio/game/rider/rider_sound_tables.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

constexpr float kSlowSpeed = 0.1f;
constexpr float kGlideGap = 0.1f;

int32_t trunc_of(float v) { return x87_low32(x87_f32_to_int(v)); }

// Fixed point with 4096 as 1.0, so a curve value of 1.5 gives 6144.
int32_t pitch_of(float y) { return trunc_of(x87_store_f32(x87_mul_f32(x87_load_f32(y), 4096.0f))); }

// Volume breakpoints from T[base..base+4] with fixed volumes.
SoundVolumeCurve run_curve(const float* t, int32_t base, const float (&y)[5]) {
  SoundVolumeCurve c;
  for (int k = 0; k < 5; ++k) {
    c.x[k] = t[base + k];
    c.y[k] = y[k];
  }
  return c;
}

// Pitch curves interleave x and y from T[base]: x at base, base+2, ..., y at base+1, ...
SoundVolumeCurve pair_curve(const float* t, int32_t base) {
  SoundVolumeCurve c;
  for (int k = 0; k < 5; ++k) {
    c.x[k] = t[base + 2 * k];
    c.y[k] = t[base + 2 * k + 1];
  }
  return c;
}

// The speed fraction below 0.1 fades s in: s x speed / 0.1.
float slow_scaled(float speed, float s) {
  // At speed 0.05 half of s is left; at 0.1 the factor reaches 1, so the input does not jump where
  // the scaling stops.
  return x87_store_f32(x87_div_f32(x87_mul_f32(x87_load_f32(speed), s), kSlowSpeed));
}

bool slow(float speed) { return x87_compare_f32(speed, kSlowSpeed) == X87_LESS; }

// A change of more than 0.1 moves a part of the way: rise by 1/up, fall by 1/down.
float glide(float p, float s, float up, float down) {
  float gap = x87_store_f32(x87_sub_f32(x87_load_f32(p), s));
  float size = gap < 0.0f ? -gap : gap;
  // Within 0.1 the target is taken outright, so the glide ends instead of creeping. A NaN gap also
  // lands here, so a stored NaN does not outlive the next good input.
  if (x87_compare_f32(size, kGlideGap) != X87_GREATER) return s;
  // With up 8 and down 2, 0.2 towards 1.0 gives 0.3, while 1.0 towards 0.2 gives 0.6.
  if (x87_compare_f32(s, p) == X87_GREATER)
    return x87_store_f32(x87_add_f32(x87_div_f32(x87_sub_f32(x87_load_f32(s), p), up), p));
  return x87_store_f32(x87_subr_f32(x87_div_f32(x87_sub_f32(x87_load_f32(p), s), down), p));
}

int check(const float* t, const float* smoothing, const BoardMotion* m, int32_t set, int32_t* volume,
          int32_t* pitch) {
  if (!t || !smoothing || !m || !volume || !pitch) return ZARN_EINVAL;
  *volume = 0;
  *pitch = 4096;
  // Both outputs are already set, so a range failure leaves volume 0 and pitch 4096. The slot
  // indexes the smoothing array and must be tested before the evaluators touch it.
  if (m->player_slot < 0 || m->player_slot >= (int32_t)BOARD_CURVE_PLAYERS || set < 0 || set > 2)
    return ZARN_ERANGE;
  return ZARN_OK;
}

}  // namespace

int board_curve0_eval(const float t[BOARD_TUNING_VALUES], float smoothing[BOARD_CURVE_PLAYERS], const BoardMotion* m,
                      int32_t set, int32_t* volume, int32_t* pitch) {
  int rc = check(t, smoothing, m, set, volume, pitch);
  if (rc != 0) return rc;
  double total = x87_add_f32(x87_load_f32(m->load_a), m->load_b);
  // The input falls as the loads rise: loads 0.3 and 0.2 with pitch_input 0.8 give 0.5 x 0.8 =
  // 0.4.
  float s = x87_store_f32(x87_mul_f32(x87_subr_f32(total, 1.0f), m->pitch_input));
  if (slow(m->speed_fraction)) s = slow_scaled(m->speed_fraction, s);
  float& p = smoothing[m->player_slot];
  s = glide(p, s, 4.0f, 4.0f);
  p = s;
  SoundVolumeCurve v, q;
  if (set == 0) {
    v = run_curve(t, 0, {0.0f, 16.0f, 28.0f, 86.0f, 104.0f});
    // The first pitch point's y sits at T[6], its x at T[5]; the others pair from T[14] on.
    q.x[0] = t[5];
    q.y[0] = t[6];
    // This point's x comes from T[14] and its y from T[7]; the remaining three are x, y pairs in
    // T[8] to T[13].
    q.x[1] = t[14];
    q.y[1] = t[7];
    for (int k = 2; k < 5; ++k) {
      q.x[k] = t[8 + 2 * (k - 2)];
      q.y[k] = t[9 + 2 * (k - 2)];
    }
  } else {
    // Each set spans 15 values, five volume breakpoints and then five pitch pairs: set 1 uses
    // T[30] to T[44], set 2 T[45] to T[59].
    const int32_t b = 30 + 15 * (set - 1);
    v = set == 1 ? run_curve(t, b, {2.0f, 15.0f, 32.0f, 97.0f, 127.0f})
                 : run_curve(t, b, {2.0f, 15.0f, 30.0f, 50.0f, 80.0f});
    q = pair_curve(t, b + 5);
  }
  *volume = trunc_of(sound_volume_curve(&v, s));
  *pitch = pitch_of(sound_volume_curve(&q, s));
  return ZARN_OK;
}

int board_curve1_eval(const float t[BOARD_TUNING_VALUES], float smoothing[BOARD_CURVE_PLAYERS], const BoardMotion* m,
                      int32_t set, int32_t* volume, int32_t* pitch) {
  int rc = check(t, smoothing, m, set, volume, pitch);
  if (rc != 0) return rc;
  float s = x87_store_f32(x87_add_f32(x87_load_f32(m->load_a), m->load_b));
  // Only set 1 fades its input at low speed; the other sets fade the finished volume further down.
  if (set == 1 && slow(m->speed_fraction)) s = slow_scaled(m->speed_fraction, s);
  float& p = smoothing[m->player_slot];
  // Rises by an eighth of the gap but falls by half, so the sound builds slowly and drops quickly.
  s = glide(p, s, 8.0f, 2.0f);
  p = s;
  // Set 2 has no volume curve and keeps this 127, though its smoothing slot still moves. The pitch
  // is read at pitch_input in all three sets, not at the smoothed input.
  int32_t vol = 127;
  SoundVolumeCurve q;
  if (set == 0) {
    SoundVolumeCurve v = run_curve(t, 85, {0.0f, 11.0f, 36.0f, 71.0f, 107.0f});
    vol = trunc_of(sound_volume_curve(&v, s));
    // The first two points keep their x values at the end of the block, T[98] and T[99], and the
    // other three are pairs from T[92].
    const int32_t xs[5] = {98, 99, 92, 94, 96};
    const int32_t ys[5] = {90, 91, 93, 95, 97};
    for (int k = 0; k < 5; ++k) {
      q.x[k] = t[xs[k]];
      q.y[k] = t[ys[k]];
    }
  } else if (set == 1) {
    SoundVolumeCurve v = run_curve(t, 60, {0.0f, 49.0f, 59.0f, 70.0f, 127.0f});
    vol = trunc_of(sound_volume_curve(&v, s));
    q = pair_curve(t, 65);
  } else {
    q = pair_curve(t, 75);
  }
  // For set 2 at speed 0.05, 127 becomes 63.
  if (set != 1 && slow(m->speed_fraction))
    vol = trunc_of(x87_store_f32(
        x87_div_f32(x87_mul_f32(x87_load_f32(x87_i32_to_f32(vol)), m->speed_fraction), kSlowSpeed)));
  *volume = vol;
  *pitch = pitch_of(sound_volume_curve(&q, m->pitch_input));
  return ZARN_OK;
}

int board_base_eval(const float t[BOARD_TUNING_VALUES], int32_t mode, float speed, int32_t* volume, int32_t* pitch) {
  if (!t || !volume || !pitch) return ZARN_EINVAL;
  *volume = 0;
  *pitch = 64;
  // Any other mode is silent but still succeeds.
  if (mode != 0) return ZARN_OK;
  SoundVolumeCurve v = run_curve(t, 15, {0.0f, 101.0f, 61.0f, 0.0f, 0.0f});
  SoundVolumeCurve q = pair_curve(t, 20);
  *volume = trunc_of(sound_volume_curve(&v, speed));
  *pitch = pitch_of(sound_volume_curve(&q, speed));
  return ZARN_OK;
}

int32_t board_curve_set_of(int32_t surface_class, int32_t mode) {
  if (surface_class == 1 || surface_class == 2) return 1;
  // Class 3 is the only one where the mode matters; classes outside 1 to 8 fall to set 0.
  if (surface_class == 3) return mode == 4 ? 2 : 0;
  if (surface_class >= 4 && surface_class <= 8) return 2;
  return 0;
}
