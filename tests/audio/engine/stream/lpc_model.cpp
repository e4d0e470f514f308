/*
 * Decodes linear-prediction segments in a direct, slow way to give the tests their expected
 * samples. LpcModel::segment reads the optional header, then for each frame the coefficient
 * indices and four subframes of excitation, adds the pitch echo, runs the 12-tap filter and lays a
 * raw patch over the result. Gains, coefficients, filter memory and excitation history stay in the
 * model between calls, so segments must come in stream order with a header first. Results are
 * compared bit for bit, so the x87 helpers and the points where values are stored as float matter.
 */
#include "tests/audio/engine/stream/lpc_model.h"

#include <string.h>

#include <string>

#include "host/float/x87.h"

namespace {

const float REFLECTION_LOW[32] = {
    0.0f,       -0.996776f, -0.990327f, -0.983879f, -0.977431f, -0.970982f, -0.964534f, -0.958085f,
    -0.951637f, -0.930754f, -0.90496f,  -0.879167f, -0.853373f, -0.827579f, -0.801786f, -0.775992f,
    -0.750198f, -0.724405f, -0.698611f, -0.670635f, -0.619048f, -0.56746f,  -0.515873f, -0.464286f,
    -0.412698f, -0.361111f, -0.309524f, -0.257937f, -0.206349f, -0.154762f, -0.103175f, -0.051587f,
};

// The upper half mirrors the lower with the sign flipped: 33 gives 0.051587 from entry 31. Index
// 32 needs its own case because 64 - 32 falls outside the table. Valid input is 0 to 63.
float reflection(uint32_t i) { return i <= 32 ? (i == 32 ? 0.0f : REFLECTION_LOW[i]) : -REFLECTION_LOW[64 - i]; }

// Row j gives the order in which the 12 products are summed for sample j of a block. Each row
// holds every tap once; changing the order would change the rounding.
const int ORDER[12][12] = {
    {8, 4, 0, 9, 5, 1, 11, 10, 6, 2, 7, 3}, {9, 5, 1, 10, 6, 2, 11, 7, 3, 0, 8, 4},
    {10, 6, 2, 11, 7, 3, 8, 4, 1, 0, 9, 5}, {11, 7, 3, 8, 4, 0, 9, 5, 2, 1, 10, 6},
    {8, 4, 0, 9, 5, 1, 10, 6, 3, 2, 11, 7}, {9, 5, 1, 10, 6, 2, 11, 7, 4, 3, 8, 0},
    {10, 6, 2, 11, 7, 3, 8, 5, 4, 0, 9, 1}, {11, 7, 3, 8, 4, 0, 9, 6, 5, 1, 10, 2},
    {8, 4, 0, 9, 5, 1, 10, 7, 6, 2, 11, 3}, {9, 5, 1, 10, 6, 2, 11, 8, 7, 3, 4, 0},
    {10, 6, 2, 11, 7, 3, 9, 8, 4, 0, 5, 1}, {11, 7, 3, 8, 4, 0, 10, 9, 5, 1, 6, 2},
};

// Both lie outside the values -6 to 6, so a meaning cannot be mistaken for a sample.
const int ESC = 100, RUN = 101;
struct Code {
  const char* bits;
  int meaning;
};
// No code is the start of another, so the first match while adding bits is the right one. SET0
// favours small values; SET1, used after a large one, spends 3 bits on 2 instead of 4.
const Code SET0[] = {{"00", 0},          {"01", -1},         {"10", 1},          {"1100", -2},       {"1101", 2},
                     {"11100", -3},      {"11101", 3},       {"111100", -4},     {"111101", 4},      {"1111100", -5},
                     {"1111101", 5},     {"11111100", -6},   {"11111101", 6},    {"11111110", ESC},  {"11111111", RUN}};
const Code SET1[] = {{"00", 0},          {"010", -1},        {"011", 1},         {"100", -2},        {"101", 2},
                     {"1100", -3},       {"1101", 3},        {"11100", -4},      {"11101", 4},       {"111100", -5},
                     {"111101", 5},      {"1111100", -6},    {"1111101", 6},     {"1111110", ESC},   {"1111111", RUN}};

// Holds a reference, so the bytes must outlive it. Reading past the end throws, through at().
struct Bits {
  const std::vector<uint8_t>& b;
  uint64_t pos;
  uint32_t bit() {
    uint32_t v = (b.at(pos / 8) >> (pos % 8)) & 1;
    ++pos;
    return v;
  }
  uint32_t read(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= bit() << i;
    return v;
  }
  uint8_t byte() {
    // Skips to the next byte boundary: position 9 moves to 16, while 16 stays.
    pos = (pos + 7) / 8 * 8;
    uint8_t v = b.at(pos / 8);
    pos += 8;
    return v;
  }
};

int match(Bits* in, int set) {
  const Code* table = set == 0 ? SET0 : SET1;
  std::string s;
  for (;;) {
    s += in->bit() ? '1' : '0';
    for (int i = 0; i < 15; ++i) {
      if (s == table[i].bits) return table[i].meaning;
    }
  }
}

void excitation(Bits* in, bool multipulse, float* e, uint32_t first, uint32_t step) {
  std::vector<float> values;
  // Rounds up the number of positions: 108 for step 1, and 54 for step 2 from either 0 or 1.
  uint32_t want = (108 - first + step - 1) / step;
  int set = 0;
  while (values.size() < want) {
    if (!multipulse) {
      if (in->bit()) values.push_back(in->bit() ? 2.0f : -2.0f);
      else values.push_back(0.0f);
      continue;
    }
    int m = match(in, set);
    if (m == RUN) {
      uint32_t n = in->read(6) + 7;
      for (uint32_t i = 0; i < n && values.size() < want; ++i) values.push_back(0.0f);
      set = 0;
    } else if (m == ESC) {
      int32_t n = 7;
      while (in->bit()) ++n;
      values.push_back((float)(in->bit() ? n : -n));
      set = 1;
    } else {
      values.push_back((float)m);
      set = m >= 2 || m <= -2;
    }
  }
  for (uint32_t i = 0; i < want; ++i) e[first + step * i] = values[i];
}

// Turns reflection coefficients into direct filter taps: u collects the lattice's impulse
// response, and a[i] is what the earlier taps do not explain. For c[0] = 0.5 alone, u begins -0.5,
// 0.25 and a becomes -0.5, 0.
void convert(const float c[12], float a[12]) {
  float t[12], u[12];
  t[0] = 1.0f;
  for (int i = 1; i < 12; ++i) t[i] = c[i - 1];
  for (int i = 0; i < 12; ++i) {
    double x = x87_sub(0.0, x87_mul_f32((double)t[11], c[11]));  // -(t11 c11), exact negation
    // Runs downwards so that t[j] is read before the next pass overwrites it.
    for (int j = 10; j >= 0; --j) {
      x = x87_sub(x, x87_mul_f32((double)t[j], c[j]));
      t[j + 1] = x87_store_f32(x87_add_f32(x87_mul_f32(x, c[j]), t[j]));
    }
    u[i] = t[0] = x87_store_f32(x);
    x = u[i];
    for (int j = 0; j < i; ++j) x = x87_sub(x, x87_mul_f32((double)u[i - 1 - j], a[j]));
    a[i] = x87_store_f32(x);
  }
}

}  // namespace

std::vector<float> LpcModel::segment(const std::vector<uint8_t>& bytes, bool skip_byte, bool revision3, bool header,
                                     uint32_t count) {
  Bits in{bytes, skip_byte ? 8u : 0u};
  bool patch = false;
  if (revision3) patch = in.byte() == 0xEE;
  if (header) {
    reduced = in.read(1);
    threshold = 32 - in.read(4);
    fixed_gain[0] = (float)(8 * in.read(4) + 8);
    float m = x87_store_f32(x87_add_f32(x87_mul_f32((double)(float)in.read(6), 0.001f), 1.04f));
    for (int i = 1; i < 64; ++i) fixed_gain[i] = x87_store_f32(x87_mul_f32((double)fixed_gain[i - 1], m));
    memset(coeff, 0, sizeof coeff);
    memset(synth, 0, sizeof synth);
    memset(history, 0, sizeof history);
  }
  std::vector<float> out;
  while (out.size() < count) {
    float delta[12];
    uint32_t first_index = 0;
    for (int i = 0; i < 12; ++i) {
      uint32_t index = i < 4 ? in.read(6) : in.read(5) + 16;
      if (i == 0) first_index = index;
      // A quarter of the way to the target, as the step is added once in each of the four filter
      // stages.
      delta[i] = x87_store_f32(x87_mul_f32(x87_sub_f32((double)reflection(index), coeff[i]), 0.25f));
    }
    bool multipulse = first_index < threshold;
    std::vector<float> seq(history, history + 324);
    for (int s = 0; s < 4; ++s) {
      uint32_t lag = in.read(8);
      float pitch = x87_store_f32(x87_mul_f32((double)(float)in.read(4), 0.06666667f));
      float gain = fixed_gain[in.read(6)];
      float e[108] = {};
      if (!reduced) {
        excitation(&in, multipulse, e, 0, 1);
      } else {
        uint32_t o = in.read(1), z = in.read(1);
        excitation(&in, multipulse, e, o, 2);
        if (!z) {
          auto at = [&](int p) { return p >= 0 && p < 108 ? (double)e[p] : 0.0; };
          // Fills the positions without codes. Their neighbours at distances 1, 3 and 5 are all
          // coded ones, so writing in place disturbs no later sum.
          for (int p = 1 - (int)o; p < 108; p += 2) {
            double r = x87_sub(x87_mul_f32(x87_add(at(p - 5), at(p + 5)), 0.01803268f),
                               x87_mul_f32(x87_add(at(p - 3), at(p + 3)), 0.11459156f));
            e[p] = x87_store_f32(x87_add(r, x87_mul_f32(x87_add(at(p - 1), at(p + 1)), 0.59738594f)));
          }
          gain = x87_store_f32(x87_mul_f32((double)gain, 0.5f));
        }
      }
      for (int k = 0; k < 108; ++k) {
        // Reaches back 108 + lag samples, up to 363, while the history holds 324; what lies before
        // it counts as zero.
        long back = (long)seq.size() - 108 - (long)lag;
        float x = back >= 0 ? seq[back] : 0.0f;
        seq.push_back(x87_store_f32(x87_add(x87_mul_f32((double)gain, e[k]), x87_mul_f32((double)pitch, x))));
      }
    }
    memcpy(history, seq.data() + seq.size() - 324, sizeof history);
    std::vector<float> frame(seq.begin() + 324, seq.end());
    for (int s = 0; s < 4; ++s) {
      for (int i = 0; i < 12; ++i) coeff[i] = x87_store_f32(x87_add_f32((double)coeff[i], delta[i]));
      float a[12];
      convert(coeff, a);
      // The first three coefficient steps last 12 samples each, and the fourth covers the rest, 36
      // to 431.
      int from = s < 3 ? 12 * s : 36, to = s < 3 ? from + 12 : 432;
      for (int b = from; b < to; b += 12) {
        for (int j = 0; j < 12; ++j) {
          double sum = 0;
          for (int n = 0; n < 12; ++n) {
            int k = ORDER[j][n];
            // synth is filled from the top down, so this index pairs a[k] with the output k + 1
            // samples back.
            double product = x87_mul_f32((double)a[k], synth[((k - j) % 12 + 12) % 12]);
            sum = n == 0 ? product : x87_add(sum, product);
          }
          float y = x87_store_f32(x87_add_f32(sum, frame[b + j]));
          synth[11 - j] = y;
          frame[b + j] = y;
        }
      }
    }
    if (revision3) {
      if (patch) {
        uint32_t offset = (uint32_t)in.byte() << 8;
        offset |= in.byte();
        uint32_t n = (uint32_t)in.byte() << 8;
        n |= in.byte();
        for (uint32_t i = 0; i < n; ++i) {
          int16_t v = (int16_t)(uint16_t)(in.byte() << 8);
          v = (int16_t)(v | in.byte());
          // Replaces the output but not synth, so the next frame's filter continues from the
          // unpatched signal.
          frame[offset + i] = (float)v;
        }
      }
      // Read after each revision-3 frame, patched or not; it announces the patch of the following
      // frame.
      patch = in.byte() == 0xEE;
    }
    out.insert(out.end(), frame.begin(), frame.end());
  }
  // Frames are decoded whole, so the state has moved to the frame's end even when the count cuts
  // it short.
  out.resize(count);
  return out;
}
