/*
 * Fills one block of random floats from the generator, once, and then hands out parts of it
 * without drawing further numbers. The window call returns pointers into the table itself, which
 * die with effect_random_table_free, while the points call copies values into a new array.
 * Creation needs a table whose pointers are null, and both readers refuse a table without arrays.
 */
#include "gfx/draw/effect_random.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/game_random.h"

int effect_random_table_create(EffectRandomTable* table, GameRandom* random) {
  if (!table || !random || table->values || table->ramp) return 0;
  float* values = (float*)malloc(EFFECT_RANDOM_ARRAY_BYTES);
  uint16_t* ramp = (uint16_t*)malloc(EFFECT_RANDOM_VALUES * sizeof(uint16_t));
  if (!values || !ramp) {
    free(values);
    free(ramp);
    return 0;
  }
  for (uint32_t i = 0; i < EFFECT_RANDOM_VALUES; i++) {
    // A random mantissa under the exponent of 1.0.
    uint32_t bits = (random_next(random) & 0x7FFFFFu) | 0x3F800000u;
    // Copies the bits unchanged, where an assignment would convert the integer to a number:
    // 0x3FC00000 has to become 1.5.
    memcpy(&values[i], &bits, sizeof(bits));
    ramp[i] = (uint16_t)i;
  }
  memcpy(values + EFFECT_RANDOM_VALUES, values, EFFECT_RANDOM_VALUES * sizeof(float));
  values[2 * EFFECT_RANDOM_VALUES] = values[0];
  table->values = values;
  table->value_bytes = EFFECT_RANDOM_ARRAY_BYTES;
  table->ramp = ramp;
  return 1;
}

void effect_random_table_free(EffectRandomTable* table) {
  if (!table) return;
  free(table->values);
  free(table->ramp);
  table->values = nullptr;
  table->value_bytes = 0;
  table->ramp = nullptr;
}

int effect_random_window(const EffectRandomTable* table, uint32_t first, uint32_t count, uint32_t stride,
                         const float** out_values, const uint16_t** out_indices) {
  if (out_values) *out_values = nullptr;
  if (out_indices) *out_indices = nullptr;
  if (!table || !table->values || !table->ramp || !out_values || !out_indices) return 0;
  if (count > EFFECT_RANDOM_VALUES || stride == 0) return 0;
  // In 64 bits a huge first or stride can't wrap past the test. With first 32768, count 32768 and
  // stride 4 the end is 262,148, exactly the array's size.
  uint64_t end = (uint64_t)first * 4 + (uint64_t)count * stride + 4;
  if (end > table->value_bytes) return 0;
  *out_values = table->values + first;
  *out_indices = table->ramp;
  return 1;
}

int effect_random_points(const EffectRandomTable* table, uint32_t first, uint32_t count, EffectRandomPoint** slot) {
  if (!table || !table->values || !table->ramp || !slot || *slot) return 0;
  if (count == 0 || count > EFFECT_RANDOM_VALUES) return 0;
  EffectRandomPoint* points = (EffectRandomPoint*)malloc((size_t)count * sizeof(EffectRandomPoint));
  if (!points) return 0;
  for (uint32_t i = 0; i < count; i++) {
    // Overflow of this sum leaves the masked index right, because 2^32 is a multiple of 32768.
    uint32_t base = first + i * EFFECT_RANDOM_POINT_VALUES;
    for (uint32_t c = 0; c < EFFECT_RANDOM_POINT_VALUES; c++)
      points[i].values[c] = table->values[(base + c) & EFFECT_RANDOM_MASK];
    points[i].index = table->ramp[i & EFFECT_RANDOM_MASK];
    points[i].zero = 0;
  }
  *slot = points;
  return 1;
}
