// A model of the linear-prediction decoder written from the format's description for the
// tests: an absolute bit position instead of a bit buffer, the excitation codes matched
// against the printed code tables, the frame built in one excitation sequence. It decodes
// well-formed segments only.
#pragma once

#include <stdint.h>

#include <vector>

struct LpcModel {
  float fixed_gain[64] = {};
  float coeff[12] = {};
  float synth[12] = {};
  float history[324] = {};
  uint32_t threshold = 32;
  uint32_t reduced = 0;

  // Decodes count samples of one segment (the frames it needs in full).
  std::vector<float> segment(const std::vector<uint8_t>& bytes, bool skip_byte, bool revision3, bool header,
                             uint32_t count);
};
