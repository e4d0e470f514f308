// An independent model of the voice arithmetic for the tests: the same formulas written
// with the machine's own single-precision operations (each one rounded to float, as the
// strict helpers round) and plain integer arithmetic, without the library's code paths.
#pragma once

#include <stdint.h>

#include "game/loop/game_random.h"

GameRandom scripted_random(uint32_t next_value);

int32_t model_random_range(uint32_t r, int32_t n);

struct ModelLayer {
  uint8_t root_note;
  int8_t pan, pan_spread, volume, volume_spread;
  int16_t fine_tune, pitch_spread;
};
struct ModelLayerValues {
  uint16_t angle;
  int16_t cents;
  int8_t velocity_volume;
};
ModelLayerValues model_layer_values(const ModelLayer& layer, GameRandom* random, int16_t note, int16_t caller_pan,
                                    int32_t velocity, int32_t detune);

uint16_t model_pitch_ratio(int16_t cents, int16_t bend_range, uint8_t bend, const int8_t* table, uint32_t step,
                           int16_t depth);

// 0 or 34.
int model_volume_curve(uint8_t step_index, const int8_t* sequence, int32_t base, uint64_t length, int32_t volume,
                       int32_t envelope, int32_t velocity_volume, int32_t master, float* out);
void model_gains_plain(float level, const float* pan, float* gains, int8_t gain_byte, uint32_t speakers);
int model_gain_first_range(float level, int8_t gain_byte, float pan_gain, float* out);
int model_send(int first_range, int8_t layer_send, int8_t send, uint8_t engine_send, float level, float* out);
float model_option_level(int32_t level);

struct ModelLowPass {
  bool on;
  float a, b;
};
ModelLowPass model_low_pass(uint32_t rate, uint32_t cutoff);
float model_low_pass_step(const ModelLowPass& f, float* y, float x);

struct ModelHighPass {
  bool on;
  float taps[5];
};
ModelHighPass model_high_pass(uint32_t rate, uint32_t cutoff);
float model_high_pass_step(const ModelHighPass& f, float history[8], float x);

float model_voice_coefficient(int32_t value);
float model_voice_filter_step(float c, float* low, float* band, float x);
