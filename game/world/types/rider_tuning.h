// The rider tuning block of the game module: the constants of rider control, physics,
// computer riders, placement and contacts, and the tables other code shares (the sine
// table, the speed curves and tables, the prewind clip tables). Written once by the world
// defaults (game/tuning/), then only read. Groups lie in this order.
#pragma once

#include <stdint.h>

enum : uint32_t {
  RIDER_TUNING_ENGINE_FIRST = 14,
  RIDER_TUNING_ENGINE_SECOND = 82,
  RIDER_TUNING_BEHAVIOURS = 4,
  RIDER_TUNING_SPEED_CURVES = 13,
  RIDER_TUNING_CURVE_POINTS = 4,
  RIDER_TUNING_SINE_ENTRIES = 640,  // 512 per turn, then 128 more: entry i + 128 is the cosine
  RIDER_TUNING_PREWIND_ROWS = 9,
  RIDER_TUNING_PREWIND_COLUMNS = 5,
  RIDER_TUNING_SPEED_ROWS = 3,
  RIDER_TUNING_SPEED_COLUMNS = 8,
};

// A computer-rider behaviour, installed by the rider side (null until it is there).
typedef int (*RiderBehaviourFn)(void* rider, void* context);

struct RiderSpeedPoint {
  float speed_kmh;
  float value;
};

struct RiderTuning {
  float head[4];
  // Engine values, first block: ai_boost_skill, ai_steer_lead, ai_steer_dead_zone, ai_steer_max,
  // ai_jump_lateral, ai_jump_steer_limit, ai_crouch_skill, ai_plan_chance_max,
  // ai_natural_chance_max, ai_tweak_chance_min/max, ai_random_chance_min/max,
  // ai_trick_hold_max.
  float engine_first[RIDER_TUNING_ENGINE_FIRST];
  float ai_plan_chance_min;
  float ai_natural_chance_min;
  // Engine values, second block: 0..53 the per-position tables of the computer rider set-up,
  // then the named values (54 ai_trail_gain .. 81 ai_speed_factor_rate).
  float engine_second[RIDER_TUNING_ENGINE_SECOND];
  RiderBehaviourFn ai_behaviour[RIDER_TUNING_BEHAVIOURS];
  RiderBehaviourFn ai_start_behaviour;
  uint32_t engine_values_set;
  RiderSpeedPoint speed_curves[RIDER_TUNING_SPEED_CURVES][RIDER_TUNING_CURVE_POINTS];
  const RiderSpeedPoint* speed_curve[RIDER_TUNING_SPEED_CURVES];
  float sine[RIDER_TUNING_SINE_ENTRIES];
  float board_speed_kmh;
  int32_t prewind_anims[RIDER_TUNING_PREWIND_ROWS][RIDER_TUNING_PREWIND_COLUMNS];
  int32_t prewind_second[RIDER_TUNING_PREWIND_ROWS][RIDER_TUNING_PREWIND_COLUMNS];
  // The slow table lies first, the fast one (every value + 5) directly after it.
  float speed_table_slow[RIDER_TUNING_SPEED_ROWS][RIDER_TUNING_SPEED_COLUMNS];
  float speed_table_fast[RIDER_TUNING_SPEED_ROWS][RIDER_TUNING_SPEED_COLUMNS];
  // How far ahead on its line a rider's path tracker puts its target point.
  float ai_look_ahead;
  // The rail grind: the push along the rail, the balance gains (wide for grind styles 3
  // and 4), the side offset of the centre zone, the gain factor of flagged curves and the
  // weight of the character attribute; the meter rate of the grind submode.
  float rail_push_speed;
  float rail_balance_gain_wide;
  float rail_balance_gain;
  float rail_center_zone;
  float rail_flagged_gain;
  float rail_attribute_gain;
  float grind_meter_rate;
  // The grind's gravity, written once by the first snap of any rider (bit 0 of
  // gravity_set): the one write into the block after the defaults, made through the
  // riders' shared read-only view on the engine thread.
  mutable float gravity[4];
  mutable uint32_t gravity_set;
};
