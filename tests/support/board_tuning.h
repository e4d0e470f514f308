// A board tuning table T[0..99] with hand-placed ascending breakpoints for every board and
// character loop curve, and a model of the curve rules written independently over it.
#pragma once

#include <stdint.h>

#include "audio/game/rider/board_curves.h"

void board_tuning_build(float t[BOARD_TUNING_VALUES]);

struct BoardCurveModel {
  int32_t volume;
  int32_t pitch;
};
// variant 0 or 1, set 0..2; smoothing as the code keeps it.
BoardCurveModel board_curve_model(const float t[BOARD_TUNING_VALUES], float smoothing[BOARD_CURVE_PLAYERS],
                                  const BoardMotion& m, int variant, int32_t set);
BoardCurveModel board_base_model(const float t[BOARD_TUNING_VALUES], float speed);
