// A game random generator whose next two draws are chosen: the state is set so that the
// add-with-carry step yields `first`, then `second` (second must differ from first).
#pragma once

#include <stdint.h>

#include "game/loop/game_random.h"

inline void scripted_random_set(GameRandom* random, uint32_t first, uint32_t second) {
  // From {w0, w1, 0, 0, 0, 0} the step gives w0 + w1, then w0 + 2 w1 + 1.
  const uint32_t w1 = second - first - 1u;
  *random = {};
  random->w[1] = w1;
  random->w[0] = first - w1;
}
