// The board and character loop curves: the volume and pitch a rider's looping board sound
// takes from its motion, read from the run of 100 board tuning values. Each variant keeps
// one smoothing value per player slot so that a sudden load change glides in. Pure
// functions over the values given; engine thread (or wherever the loop's slot update runs).
#pragma once

#include <stdint.h>

enum : uint32_t {
  BOARD_TUNING_VALUES = 100,
  BOARD_CURVE_PLAYERS = 6,
};

// What the curves read of a rider's motion.
struct BoardMotion {
  float speed_fraction;  // 0..1
  float pitch_input;
  float load_a;
  float load_b;
  int32_t player_slot;  // 0..5
};

// Volume (truncated) and pitch (4096 unchanged, truncated) of curve set 0..2. 22 for null
// arguments, 34 for a player slot outside 0..5 or a set above 2. The player's smoothing
// value is updated.
int board_curve0_eval(const float tuning[BOARD_TUNING_VALUES], float smoothing[BOARD_CURVE_PLAYERS],
                      const BoardMotion* motion, int32_t curve_set, int32_t* volume, int32_t* pitch);
int board_curve1_eval(const float tuning[BOARD_TUNING_VALUES], float smoothing[BOARD_CURVE_PLAYERS],
                      const BoardMotion* motion, int32_t curve_set, int32_t* volume, int32_t* pitch);
// The base board sound of motion mode 0 (other modes: volume 0, pitch 64); no smoothing.
int board_base_eval(const float tuning[BOARD_TUNING_VALUES], int32_t motion_mode, float speed_fraction,
                    int32_t* volume, int32_t* pitch);
// The curve set of a surface class: 1 or 2 gives 1; 3 gives 2 in motion mode 4, else 0;
// 4..8 give 2; any other 0.
int32_t board_curve_set_of(int32_t surface_class, int32_t motion_mode);
