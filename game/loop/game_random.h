// GameRandom: the game's one pseudo-random generator.
//
// A five-word add-with-carry generator with a step counter. Every random decision of the
// game code draws from an instance of it, so a run re-seeded alike repeats bit for bit on
// any machine. An instance is not locked: only its owner thread uses it.
#pragma once

#include <stdint.h>

struct GameRandom {
  uint32_t w[6];  // w0..w4 the state (w0 the output), w5 the step counter
};

// One word of the step: word + operand + carry_in, with the carry out taken as "the word
// went down". That drops the carry when the operand is all ones and one comes in (the
// word is left unchanged); recorded runs depend on exactly this rule.
static inline uint32_t random_add_carry(uint32_t word, uint32_t operand, uint32_t carry_in, uint32_t* carry_out) {
  uint32_t sum = word + operand + carry_in;
  *carry_out = sum < word;
  return sum;
}

void random_seed(GameRandom* random, uint32_t seed);
// One step; the new w0.
uint32_t random_next(GameRandom* random);
// One step, then a value from a towards b (b itself excluded), in strict single precision.
float random_float(GameRandom* random, float a, float b);
