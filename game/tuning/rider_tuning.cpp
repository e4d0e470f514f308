/*
 * Fills a RiderTuning with its built-in numbers: the sine table, the general defaults with the
 * speed tables, and the engine values. The three parts are separate calls, and none of them runs
 * another's work. The sine fill can fail on the float environment, the general defaults may be
 * repeated and overwrite earlier edits, and the engine values go in once until their flag is
 * cleared.
 */
#include "game/tuning/rider_tuning.h"

#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "host/float/x87_expr.h"

namespace {

const float kHead[4] = {0.0f, 0.0f, 0.0f, 70.0f};

// The position in the list is the index in engine_first, so an inserted or removed value shifts
// all that follow.
const float kEngineFirst[RIDER_TUNING_ENGINE_FIRST] = {50.0f, 0.1f,  0.02f,  0.98f,  100.0f, 1.0f,   20.0f,
                                                       100.0f, 100.0f, 30.0f, 100.0f, 60.0f,  100.0f, 2.0f};

// The trailing ranges give the index of each group. They must be renumbered if a value is added or
// taken out.
const float kEngineSecond[RIDER_TUNING_ENGINE_SECOND] = {
    0.1f,        0.25f,       100.0f,                                                          // 0..2
    86.9153976f, 80.3891449f, 79.5998383f, 51.007576f,  68.9012375f, 46.6018982f, 56.8430748f,
    14.000701f,  42.4410439f,                                                                  // 3..11
    100.0f,                                                                                    // 12
    83.8930817f, 55.8049736f, 64.6436768f, 40.2501869f, 60.0044975f, 15.5423021f, 52.0049553f,
    7.9548321f,  35.0202637f,                                                                  // 13..21
    450.0f,      425.0f,      375.0f,      325.0f,      300.0f,                                // 22..26
    100.0f,      100.0f,                                                                       // 27, 28
    84.9981003f, 82.6824875f, 74.9987259f, 70.8223801f, 54.9958344f, 59.9440651f, 29.9814339f,
    46.9987717f,                                                                               // 29..36
    500.0f,      475.0f,      400.0f,      375.0f,      325.0f,                                // 37..41
    475.0f,      -496.701416f, 450.0f,     -700.0f,     400.0f,      -815.711792f, 375.0f,
    -803.211792f, 325.0f,     -925.0f,                                                         // 42..51
    25.0f,       50.0f,                                                                        // 52, 53
    1.1f,        1.1f,        0.2f,        2.0f,                                               // 54..57
    180.0f,      1.2f,        0.55f,                                                           // 58..60
    50.0f,       50.0f,       200.0f,                                                          // 61..63
    3.7f,        0.25f,       2.0f,                                                            // 64..66
    29.9969692f, 12.0044603f, 1.0008349f,  25.0f,       120.0f,      0.0239861f,  0.005f,
    1.0f,                                                                                      // 67..74
    2.5003352f,  1.2998832f,  0.15f,       53.0032883f, 2999.94263f, 0.979166687f, 0.05f,      // 75..81
};

// In each curve the first field rises from 0 to 120 over four points, and 120 is also the default
// board_speed_kmh. Rows 1, 3, 7, 9, 11 and 12 hold one constant value.
const RiderSpeedPoint kSpeedCurves[RIDER_TUNING_SPEED_CURVES][RIDER_TUNING_CURVE_POINTS] = {
    {{0, 0.2f}, {40.5176f, 0.805553f}, {50.9451f, 0.356078f}, {120, 0.250163f}},
    {{0, 30.498f}, {20, 30.498f}, {50, 30.498f}, {120, 30.498f}},
    {{0, 40.9596f}, {20.8278f, 10}, {50.0837f, 10}, {120, 10}},
    {{0, 1}, {20, 1}, {50, 1}, {120, 1}},
    {{0, 1.06141f}, {20.6548f, 1.1026f}, {68, 1.02288f}, {120, 1}},
    {{0, 0.2f}, {20, 0.7f}, {50, 0.8f}, {120, 1}},
    {{0, 1.75079f}, {49.3754f, 1.73486f}, {79.9712f, 1.75106f}, {120, 0.885143f}},
    {{0, 0.68162f}, {20, 0.68162f}, {50, 0.68162f}, {120, 0.68162f}},
    {{0, 0.80397f}, {40.0975f, 0.764116f}, {90.9056f, 0.765603f}, {120, 0.700026f}},
    {{0, 0.81286f}, {20, 0.81286f}, {50, 0.81286f}, {120, 0.81286f}},
    {{0, 0.951111f}, {45.6113f, 0.952905f}, {100.227f, 0.950553f}, {120, 0.903347f}},
    {{0, 1}, {20, 1}, {50, 1}, {120, 1}},
    {{0, 0}, {22.6156f, 0}, {41.7135f, 0}, {120, 0}},
};

// Rows and columns match kPrewindSecond. The numbers here lie in 245..267 and those there in
// 268..286, so the two tables share none.
const int32_t kPrewindAnims[RIDER_TUNING_PREWIND_ROWS][RIDER_TUNING_PREWIND_COLUMNS] = {
    {245, 245, 245, 263, 258}, {247, 255, 255, 265, 260}, {253, 253, 253, 265, 260},
    {248, 256, 256, 266, 262}, {252, 252, 252, 264, 259}, {251, 251, 251, 265, 260},
    {249, 257, 257, 267, 261}, {250, 250, 250, 264, 259}, {246, 254, 254, 264, 259},
};

// Columns 0 to 2 are equal in every row. Column 0 is 23 above kPrewindAnims and columns 3 and 4
// are 19 above, as in 263 and 282.
const int32_t kPrewindSecond[RIDER_TUNING_PREWIND_ROWS][RIDER_TUNING_PREWIND_COLUMNS] = {
    {268, 268, 268, 282, 277}, {270, 270, 270, 284, 279}, {276, 276, 276, 284, 279},
    {271, 271, 271, 285, 281}, {275, 275, 275, 283, 278}, {274, 274, 274, 284, 279},
    {272, 272, 272, 286, 280}, {273, 273, 273, 283, 278}, {269, 269, 269, 283, 278},
};

// Values never fall from left to right and rise down each column. The fast table is derived from
// this one, so a change here moves both.
const float kSpeedSlow[RIDER_TUNING_SPEED_ROWS][RIDER_TUNING_SPEED_COLUMNS] = {
    {70, 75, 75, 80, 80, 85, 90, 95},
    {79, 84, 84, 89, 89, 94, 99, 104},
    {90, 95, 95, 100, 100, 105, 110, 115},
};

// One unit below the float nearest two pi: the table's turn is this, not 2 pi.
const uint32_t kTurnBits = 0x40C90FDAu;

// The table is only the same on every machine in the game's float environment.
bool environment_is_the_games(void) {
  // Bits 0x0C00 are the x87 rounding control, and zero means round to nearest.
  const uint16_t cw = x87_read_control_word();
  const uint32_t mx = x87_read_mxcsr();
  // Exception flags left by earlier arithmetic are masked out first, since they do not affect
  // results. The remaining control bits must match exactly.
  return (cw & 0x0C00u) == 0 && (mx & ~(uint32_t)X87_FLAG_ALL) == X87_MXCSR_CLEAN;
}

}  // namespace

// Entry i is the sine of i/512 of a turn. A count of 0 succeeds and writes nothing. If a value is
// refused part way, the entries before it have already been written.
int rider_tuning_sine_fill(float* sine, uint32_t count) {
  if (!sine || count > RIDER_TUNING_SINE_ENTRIES) return ZARN_EINVAL;
  if (!environment_is_the_games()) return ZARN_EDOM;
  float turn;
  memcpy(&turn, &kTurnBits, sizeof turn);
  for (uint32_t i = 0; i < count; ++i) {
    // The product is rounded to single before the division. Computing i * (turn / 512) or keeping
    // more precision would be a different recipe from the one the table is defined by.
    const float t = x87_store_f32(x87_div_f32(x87_load_f32(x87_store_f32(x87_mul_f32_f32((float)i, turn))), 512.0f));
    const float s = x87_sin_f32(t);
    // An exponent of all ones means infinity or NaN, which must not enter the table.
    if ((x87_bits32(s) & 0x7F800000u) == 0x7F800000u) return ZARN_EDOM;
    sine[i] = s;
  }
  return ZARN_OK;
}

int rider_tuning_sine_init(RiderTuning* t) {
  if (!t) return ZARN_EINVAL;
  return rider_tuning_sine_fill(t->sine, RIDER_TUNING_SINE_ENTRIES);
}

// Entry 128 is a quarter turn, whose sine must be exactly 1.0. A zeroed table fails the test, and
// so does null. No other entry is looked at.
int rider_tuning_sine_loaded(const float* sine) { return sine && x87_bits32(sine[128]) == 0x3F800000u; }

void rider_tuning_speed_tables(RiderTuning* t) {
  if (!t) return;
  for (uint32_t r = 0; r < RIDER_TUNING_SPEED_ROWS; ++r) {
    for (uint32_t c = 0; c < RIDER_TUNING_SPEED_COLUMNS; ++c) {
      t->speed_table_slow[r][c] = kSpeedSlow[r][c];
      // Five above the slow value: the first row starts at 75 instead of 70.
      t->speed_table_fast[r][c] = x87_store_f32(x87_add_f32(x87_load_f32(kSpeedSlow[r][c]), 5.0f));
    }
  }
}

// Sets fixed values each time it is called, discarding earlier changes to these fields. It leaves
// the sine table and the engine values untouched. ai_behaviour must be filled beforehand, because
// entry 1 is read here and a later change to it is not followed.
void rider_tuning_defaults(RiderTuning* t) {
  if (!t) return;
  memcpy(t->head, kHead, sizeof kHead);
  t->ai_plan_chance_min = 0.0f;
  t->ai_natural_chance_min = 0.0f;
  // The behaviours come from the rider side; the start behaviour copies behaviour 1.
  t->ai_start_behaviour = t->ai_behaviour[1];
  memcpy(t->speed_curves, kSpeedCurves, sizeof kSpeedCurves);
  // Puts each selection back to the curve of its own index, undoing any other choice.
  for (uint32_t k = 0; k < RIDER_TUNING_SPEED_CURVES; ++k) t->speed_curve[k] = t->speed_curves[k];
  t->board_speed_kmh = 120.0f;
  t->ai_look_ahead = 796.0f;
  t->rail_push_speed = 2450.0f;
  t->rail_balance_gain_wide = 1.8f;
  t->rail_balance_gain = 0.3f;
  t->rail_center_zone = 2.5f;
  t->rail_flagged_gain = 2.0f;
  t->rail_attribute_gain = 2.6500762f;
  t->grind_meter_rate = 0.06666667f;
  t->gravity[0] = t->gravity[1] = t->gravity[3] = 0.0f;
  // Gravity acts along the third component alone, and downward when that axis points up.
  t->gravity[2] = -980.0f;
  t->gravity_set = 0;
  memcpy(t->prewind_anims, kPrewindAnims, sizeof kPrewindAnims);
  memcpy(t->prewind_second, kPrewindSecond, sizeof kPrewindSecond);
  // Comes with the defaults, so a caller need not build the speed tables separately.
  rider_tuning_speed_tables(t);
}

// Unlike the general defaults, this runs once: a second call returns ZARN_EBUSY and keeps the
// values, including any edited since.
int rider_tuning_engine_defaults(RiderTuning* t) {
  if (!t) return ZARN_EINVAL;
  // The flag is read before anything here sets it, so the caller must have cleared it in a new
  // RiderTuning.
  if (t->engine_values_set == 1) return ZARN_EBUSY;
  memcpy(t->engine_first, kEngineFirst, sizeof kEngineFirst);
  memcpy(t->engine_second, kEngineSecond, sizeof kEngineSecond);
  // Set last, after both copies, so the flag means that both arrays are complete.
  t->engine_values_set = 1;
  return ZARN_OK;
}
