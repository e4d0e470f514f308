// The linear interpolation of a stream reader: out[i] = (s1 - s0) x w + s0 between the two
// samples around each 16.16 read position, w the position's fraction. The strict steps, run
// natively where that gives the same bits (host/float/native_block.h).
#pragma once

#include <stdint.h>

struct StreamInterpolation {
  uint64_t index;     // the sample the next position falls after
  uint32_t position;  // its fraction, in the high 16 bits
};

// frames outputs from samples[0..available), starting at fraction << 16 and stepping step;
// the caller has made sure the samples cover every position read.
void stream_interpolate(float* out, const float* samples, uint64_t available, uint32_t frames, uint32_t fraction,
                        uint32_t step, StreamInterpolation* end);
