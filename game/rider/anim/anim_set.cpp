/*
 * Builds the animation set table in heap memory from the compiled-in rows and picks a clip from
 * one id's rows by weight. The index maps an id to a run of rows through a start and a count, so a
 * pick looks at that run alone.
 */
#include "game/rider/anim/anim_set.h"

#include <stdlib.h>

#include "host/common/status.h"

namespace {

struct BuiltRow {
  uint32_t id;
  AnimSetRow row;
};

#define ANIM_SET_AUTHORED 0
#define ANIM_SET_PLACEHOLDER 1
#define ANIM_SET_ROW(id, clip, weight, mask, origin) {id, {clip, weight, mask}},
// Rows of one id must be adjacent, because the index keeps just the first row and a count. Each id
// must be below ANIM_SET_IDS, since it indexes the array directly.
const BuiltRow kRows[] = {
#include "game/rider/anim/anim_set_rows.inc"
};
#undef ANIM_SET_ROW
static_assert(sizeof kRows / sizeof kRows[0] == ANIM_SET_ROWS, "the built-in set table has 472 rows");

int32_t build(AnimSet** out) {
  if (!out) return ZARN_EINVAL;
  *out = anim_set_build();
  return *out ? 0 : ZARN_ENOMEM;
}

const AnimSetOps kOps = {build, anim_set_free};

}  // namespace

AnimSet* anim_set_build(void) {
  AnimSet* s = (AnimSet*)calloc(1, sizeof(AnimSet));
  if (!s) return nullptr;
  s->index = (AnimSetIndex*)calloc(ANIM_SET_IDS, sizeof(AnimSetIndex));
  s->rows = (AnimSetRow*)calloc(ANIM_SET_ROWS, sizeof(AnimSetRow));
  if (!s->index || !s->rows) {
    anim_set_free(s);
    return nullptr;
  }
  s->index_length = ANIM_SET_IDS;
  s->row_count = ANIM_SET_ROWS;
  for (uint32_t i = 0; i < ANIM_SET_ROWS; ++i) {
    AnimSetIndex& e = s->index[kRows[i].id];
    if (e.count == 0) e.first = (int16_t)i;
    ++e.count;
    s->rows[i] = kRows[i].row;
  }
  return s;
}

void anim_set_free(AnimSet* s) {
  if (!s) return;
  free(s->index);
  free(s->rows);
  free(s);
}

int anim_set_pick_weighted(const AnimSet* s, uint32_t id, uint32_t flags, GameRandom* random, uint32_t* clip) {
  if (!s || !s->index || !random || !clip || id >= s->index_length) return 1;
  const AnimSetIndex e = s->index[id];
  if (e.first < 0 || e.count < 0 || (uint32_t)e.first + (uint32_t)e.count > s->row_count) return 1;
  if (e.count == 0) {
    random_next(random);
    return 2;
  }
  if (!s->rows) return 1;
  const AnimSetRow* rows = s->rows + e.first;
  // A lone row wins whatever its mask and weight.
  if (e.count == 1) {
    *clip = rows[0].clip;
    return 0;
  }
  uint32_t total = 0;
  for (int16_t i = 0; i < e.count; ++i)
    if ((flags & ~rows[i].mask) == 0) total += rows[i].weight;
  // Drawn before the test for no eligible row, so a failed pick among several rows also advances
  // the generator.
  uint32_t r = random_next(random);
  if (total == 0) return 2;
  // Signed, so that the first eligible row covers the remainders 0 to its weight inclusive.
  int64_t left = (int64_t)(r % total);
  // With weights 3 and 5 the total is 8: remainders 0 to 3 stop at the first row, 4 to 7 go on to
  // the second.
  for (int16_t i = 0; i < e.count; ++i) {
    if ((flags & ~rows[i].mask) != 0) continue;
    left -= rows[i].weight;
    if (left < 1) {
      *clip = rows[i].clip;
      return 0;
    }
  }
  *clip = rows[e.count - 1].clip;
  return 0;
}

const AnimSetOps* anim_set_ops(void) { return &kOps; }
