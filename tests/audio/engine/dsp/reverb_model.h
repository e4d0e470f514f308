// A second reverb, written from the description of the arithmetic and the frame steps
// alone: plain 128-bit integers, one sample at a time, nothing shared with the library.
// The tests run both side by side and compare every word.
#pragma once

#include <stdint.h>

#include <vector>

struct ReverbModel {
  uint32_t params[93];
  std::vector<uint32_t> line[14];
  int64_t length[14];
  int64_t write[14];
  int64_t read[31];
  int64_t filter[10][3];  // state, coefficient, gain
  int64_t matrix[7];
  int64_t in_gain[8];
  int64_t fb[4];
  int64_t long_gain;
  int64_t cross;
  int64_t gain[6];
  int64_t target[6];
  int64_t ramp;
  int64_t pending[19];
  int64_t index;
  int64_t t;
  int64_t four;
};

// The model of a fresh reverb from a valid creation block.
void model_create(ReverbModel* m, const uint32_t params[93]);
// 0 or -1, with the model unchanged on -1.
int model_update(ReverbModel* m, const uint32_t update[66]);
// 0 or -1 (a word outside 24 bits); the blocks as the library's.
int model_process(ReverbModel* m, int32_t in[32], int32_t* out[4]);
