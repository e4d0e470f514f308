// The animation sets: every animation id names a group of concrete clips of the fixed clip
// list; a weighted random pick among the rows whose flag mask covers the caller's flags
// chooses one.
#pragma once

#include <stdint.h>

#include "game/loop/game_random.h"
#include "game/rider/anim/anim_manager.h"

enum : uint32_t {
  ANIM_SET_IDS = 437,
  ANIM_SET_ROWS = 472,
};

struct AnimSetIndex {
  int16_t first;
  int16_t count;
};

struct AnimSetRow {
  uint32_t clip;
  uint32_t weight;
  uint32_t mask;
};

struct AnimSet {
  AnimSetIndex* index;
  uint32_t index_length;
  AnimSetRow* rows;
  uint32_t row_count;
};

// The built-in table, or null out of memory.
AnimSet* anim_set_build(void);
void anim_set_free(AnimSet* set);
// 0 with *clip set; 2 when no row of the group is eligible; 1 on bad input. An empty
// group still draws one number; a one-row group draws none.
int anim_set_pick_weighted(const AnimSet* set, uint32_t id, uint32_t flags, GameRandom* random, uint32_t* clip);

// The boot service's builder of the sets.
const AnimSetOps* anim_set_ops(void);
