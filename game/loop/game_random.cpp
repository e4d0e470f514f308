/*
 * Seeds a six-word state and advances it step by step; a float costs one step and uses the low 23
 * bits of the new w0.
 */
#include "game/loop/game_random.h"

#include "host/float/x87.h"

void random_seed(GameRandom* random, uint32_t seed) {
  random->w[0] = seed + 0xF22D0E56u;
  random->w[1] = seed + 0x883126E9u;
  random->w[2] = seed + 0xC624DD2Fu;
  random->w[3] = seed + 0x0702C49Cu;
  random->w[4] = seed - 0x61CAC083u;
  random->w[5] = seed + 0x6FDF3B64u;
}

uint32_t random_next(GameRandom* random) {
  uint32_t* w = random->w;
  uint32_t old = w[4];
  w[4] += w[5];
  uint32_t carry = w[4] < old;
  for (int i = 3; i >= 1; --i) w[i] = random_add_carry(w[i], w[i + 1], carry, &carry);
  w[0] = w[0] + w[1] + carry;
  // The step counter ripples into the state only through words that wrap to 0.
  for (int i = 5; i >= 0 && ++w[i] == 0; --i) {
  }
  return w[0];
}

float random_float(GameRandom* random, float a, float b) {
  random_next(random);
  // These bits become the fraction of a float in [1, 2), and taking 1 off leaves [0, 1):
  // 0x00400000 gives 1.5, then 0.5, so a = 2, b = 4 yields 3.
  float unit = x87_from_bits32((random->w[0] & 0x007FFFFFu) | 0x3F800000u);
  float span = x87_store_f32(x87_sub_f32_f32(b, a));
  float frac = x87_store_f32(x87_sub_f32(x87_load_f32(unit), 1.0f));
  float scaled = x87_store_f32(x87_mul_f32_f32(span, frac));
  return x87_store_f32(x87_add_f32(x87_load_f32(a), scaled));
}
