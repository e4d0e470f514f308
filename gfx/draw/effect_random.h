// The effect random table: random floats in [1, 2) that effect draws read in windows,
// so that no point calls a generator, and the index ramp 0..32767 that indexed effect
// draws use as their index list.
//
// The 32768 values are stored twice in a row plus one more copy of the first, so any
// window of up to 32769 values that starts in the first half reads without wrapping.
// Engine thread only. Calling style: 1 done, 0 refused.
#pragma once

#include <stdint.h>

struct GameRandom;

enum : uint32_t {
  EFFECT_RANDOM_VALUES = 32768,
  EFFECT_RANDOM_MASK = 0x7FFF,
  EFFECT_RANDOM_ARRAY_VALUES = 65537,
  EFFECT_RANDOM_ARRAY_BYTES = 0x40004,
  EFFECT_RANDOM_POINT_VALUES = 9,
};

struct EffectRandomTable {
  float* values;        // EFFECT_RANDOM_ARRAY_VALUES
  uint64_t value_bytes; // EFFECT_RANDOM_ARRAY_BYTES while the arrays exist
  uint16_t* ramp;       // EFFECT_RANDOM_VALUES, entry i = i
};

// A point record of effect_random_points: nine values, the record's ramp index, zero.
struct EffectRandomPoint {
  float values[EFFECT_RANDOM_POINT_VALUES];
  uint16_t index;
  uint16_t zero;
};
static_assert(sizeof(EffectRandomPoint) == 40, "the point record's layout");

// Fills the table from the generator (which advances by 32768 steps). 0 for a missing
// table or generator, a table that already holds arrays, or short memory (nothing kept).
int effect_random_table_create(EffectRandomTable* table, GameRandom* random);
// Frees both arrays and clears the fields; a table without arrays is left alone.
void effect_random_table_free(EffectRandomTable* table);
// Points *out_values at value `first` and *out_indices at the ramp. The window is count
// elements of `stride` bytes, and a reader of the last element may read one value past
// it, so the window plus that value must lie inside the array. 0 for a missing table,
// array or output, a count above 32768, a stride of 0, or a window that does not fit;
// the outputs are cleared first.
int effect_random_window(const EffectRandomTable* table, uint32_t first, uint32_t count, uint32_t stride,
                         const float** out_values, const uint16_t** out_indices);
// Builds count point records (1..32768) into a new array for the caller to free(): value
// c of point i is value (first + 9i + c) & 0x7FFF, the table's own wrap, so any count
// fits from any start. The slot must be empty; 0 for a missing table, array or slot, a
// full slot, a bad count or short memory.
int effect_random_points(const EffectRandomTable* table, uint32_t first, uint32_t count, EffectRandomPoint** slot);
