/*
 * Computes the expected reverb results in exact wide integers. model_create loads a creation
 * block, model_update checks a new setting completely before changing the model, and model_process
 * turns 32 samples at 48000 Hz into 16 reverb samples. Each frame reads the taps first, mixes
 * them, and writes the 14 delay lines last. An update queues new delays in pending, and later
 * frames crossfade the taps to them one by one.
 */
#include "tests/audio/engine/dsp/reverb_model.h"

#include <stddef.h>

namespace {

using i128 = __int128;

const i128 kTwo24 = (i128)1 << 24;
const i128 kTwo55 = (i128)1 << 55;
const i128 kTwo56 = (i128)1 << 56;

const int kLineOf[31] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                         1, 2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

i128 sext(uint32_t w) {
  i128 v = w & 0xFFFFFF;
  return v >= 0x800000 ? v - 0x1000000 : v;
}

// Non-negative remainder.
i128 mod(i128 a, i128 m) {
  i128 r = a % m;
  return r < 0 ? r + m : r;
}

// floor(a / d) by division, not by shifting.
i128 fdiv(i128 a, i128 d) {
  i128 q = a / d;
  if (a % d != 0 && ((a < 0) != (d < 0))) q -= 1;
  return q;
}

// The 56-bit accumulator after an addition.
i128 wrap(i128 v) {
  i128 r = mod(v, kTwo56);
  return r >= kTwo55 ? r - kTwo56 : r;
}

i128 sat(i128 v) {
  if (v > 0x7FFFFF) return 0x7FFFFF;
  if (v < -0x800000) return -0x800000;
  return v;
}

// Factors are fractions of 2^23, and the doubling puts the result at bit 24: 0x400000 times
// itself, or 0.5 squared, reads 0x200000 after division by 2^24.
i128 prod(i128 a, i128 b) { return 2 * a * b; }

// The rounded (unsaturated) result of a rounding move: add the half, and on an exact half
// the even neighbour.
i128 rounded(i128 acc) {
  // 2.5 * 2^24 becomes exactly 3 after adding the half, and the odd 3 drops to 2; 1.5 * 2^24
  // becomes 2 and stays.
  i128 sum = wrap(acc + 0x800000);
  i128 r = fdiv(sum, kTwo24);
  if (mod(sum, kTwo24) == 0 && mod(r, 2) == 1) r -= 1;
  return r;
}

i128 rnd(i128 acc) { return sat(rounded(acc)); }

i128 gain(i128 x, i128 g) { return sat(fdiv(prod(x, g), kTwo24)); }

i128 sadd(i128 a, i128 b) { return sat(a + b); }

i128 filt(int64_t* f, i128 x) {
  i128 y = sat(fdiv(2 * ((i128)f[1] * f[0] + (i128)f[2] * x), kTwo24));
  f[0] = (int64_t)y;
  return y;
}

// A rounding chain over a list of steps, each step one or two products. Returns the final
// accumulator (low 24 bits zero).
struct Chain {
  i128 acc = 0;
  void step(i128 p) {
    acc = rounded(wrap(acc + p)) * kTwo24;
  }
  // Both products are added before a single rounding, which is not the same as two steps. Two
  // products of 2^23 give 1 here, but each alone is an exact half that step rounds to 0.
  void step2(i128 p, i128 q) {
    acc = rounded(wrap(wrap(acc + p) + q)) * kTwo24;
  }
  i128 value() const { return sat(fdiv(acc, kTwo24)); }
  // Scaled by 128 as the output stage does: bits 24..40 moved up 7 places, minus 2^24
  // when bit 48 is set.
  i128 times128() const {
    // The sign comes from bit 48: an acc of -2^24 has bits 24..40 all set, giving 0xFFFF80 - 2^24
    // = -128.
    i128 u = mod(acc, kTwo56);
    i128 v = mod(fdiv(acc, kTwo24), (i128)1 << 17) * 128;
    if ((u >> 48) & 1) v -= kTwo24;
    return sat(v);
  }
};

// The order in which the crossfade visits taps. Taps 13 to 20 and 25 to 28 are absent because
// model_update moves them at once.
int tap_of_index(int i) {
  if (i <= 12) return i;
  if (i <= 16) return 21 + (i - 13);
  return 29 + (i - 17);
}

}  // namespace

void model_create(ReverbModel* m, const uint32_t params[93]) {
  for (int i = 0; i < 93; ++i) m->params[i] = params[i];
  for (int l = 0; l < 14; ++l) {
    m->length[l] = params[l];
    m->line[l].assign(params[l], 0);
    m->write[l] = 0;
  }
  for (int j = 0; j < 31; ++j) {
    i128 L = m->length[kLineOf[j]];
    // The write position starts at 0, so a delay counts back from the line's end: 168 on a line of
    // 6000 starts at 5832, and exactly 6000 starts at 0.
    m->read[j] = (int64_t)mod(L - mod((i128)params[14 + j], L), L);
  }
  for (int f = 0; f < 10; ++f) {
    m->filter[f][0] = 0;
    m->filter[f][1] = (int64_t)sext(params[45 + 2 * f]);
    m->filter[f][2] = (int64_t)sext(params[46 + 2 * f]);
  }
  for (int i = 0; i < 7; ++i) m->matrix[i] = (int64_t)sext(params[65 + i]);
  for (int i = 0; i < 8; ++i) m->in_gain[i] = (int64_t)sext(params[72 + i]);
  for (int i = 0; i < 4; ++i) m->fb[i] = (int64_t)sext(params[80 + i]);
  m->long_gain = (int64_t)sext(params[84]);
  m->cross = (int64_t)sext(params[85]);
  for (int i = 0; i < 6; ++i) m->gain[i] = m->target[i] = (int64_t)sext(params[86 + i]);
  m->ramp = -1;
  for (int i = 0; i < 19; ++i) m->pending[i] = 0;
  m->index = 20;
  m->t = 0;
  m->four = params[92];
}

int model_update(ReverbModel* m, const uint32_t w[66]) {
  i128 U[66];
  for (int i = 0; i < 66; ++i) {
    uint32_t x = w[i];
    bool ok = x < 0x1000000u || (x >= 0xFF000000u && (x & 0x800000u) != 0);
    if (!ok) return -1;
    U[i] = sext(x);
  }
  int64_t newread[31];
  for (int j = 0; j < 31; ++j) newread[j] = m->read[j];
  for (int j = 13; j <= 20; ++j) {
    int l = kLineOf[j];
    i128 bytes = 4 * (i128)m->length[l];
    i128 pos = fdiv(4 * (i128)m->write[l] - U[6 + (j - 13)], 16) * 16;
    if (pos < 0) pos -= bytes * fdiv(pos, bytes);  // brought into 0..bytes
    // Only a negative delay can put the position past the end here. One small enough to stay
    // inside the line is accepted.
    if (pos >= bytes) return -1;
    newread[j] = (int64_t)(pos / 4);
  }
  for (int j = 25; j <= 28; ++j) {
    int l = kLineOf[j];
    i128 bytes = 4 * (i128)m->length[l];
    i128 pos = fdiv(4 * (i128)m->write[l] - 4 * (i128)m->params[14 + j], 16) * 16;
    pos = mod(pos, bytes);
    newread[j] = (int64_t)(pos / 4);
  }
  const int nonneg[] = {0, 1, 2, 3, 4, 5, 14, 15, 16, 17, 18};
  for (int i : nonneg) {
    if (U[i] < 0) return -1;
  }
  for (int j = 0; j < 31; ++j) m->read[j] = newread[j];
  for (int i = 0; i < 5; ++i) m->pending[i] = (int64_t)U[i];
  i128 u5 = U[5];
  const i128 cap[4] = {0x7FFFFF, 0x7FFF17, 0x7FFDE7, 0x7FFC5F};
  const i128 add[4] = {0, 232, 536, 928};
  // Each cap plus its offset is 0x7FFFFF, so a large delay cannot leave the 24-bit range. Taps 5
  // to 8 and 9 to 12 get the same four delays.
  for (int k = 0; k < 4; ++k) {
    i128 d = (u5 < cap[k] ? u5 : cap[k]) + add[k];
    m->pending[5 + k] = (int64_t)d;
    m->pending[9 + k] = (int64_t)d;
  }
  m->pending[13] = (int64_t)U[14];
  for (int i = 0; i < 4; ++i) m->pending[14 + i] = (int64_t)U[15 + i];
  m->pending[18] = (int64_t)U[18];
  for (int i = 0; i < 8; ++i) m->in_gain[i] = (int64_t)U[19 + i];
  m->long_gain = (int64_t)U[27];
  m->cross = (int64_t)U[28];
  for (int i = 0; i < 6; ++i) m->target[i] = (int64_t)U[29 + i];
  m->ramp = 0;
  m->index = 0;
  m->t = 0;
  m->four = (w[35] & 0xFFFFFF) == 4;
  for (int f = 0; f < 10; ++f) {
    for (int k = 0; k < 3; ++k) m->filter[f][k] = (int64_t)U[36 + 3 * f + k];
  }
  return 0;
}

int model_process(ReverbModel* m, int32_t in[32], int32_t* out[4]) {
  for (int n = 0; n < 32; ++n) {
    if (in[n] < -0x800000 || in[n] > 0x7FFFFF) return -1;
    for (int b = 0; b < 4; ++b) {
      if (out[b][n] < -0x800000 || out[b][n] > 0x7FFFFF) return -1;
    }
  }
  // Output-gain ramp.
  if (m->ramp >= 0) {
    m->ramp += 1;
    for (int i = 0; i < 6; ++i) {
      i128 d = (i128)m->gain[i] - m->target[i];
      if (d < -0x800000) d = -0x800000;
      if (d > 0x7FFFFF) d = 0x7FFFFF;
      // The distance to the target shrinks to about 0.971 of itself per frame: from 590 towards
      // 1000 the first step gives 601. Because of the floor, a rising gain can settle up to 34
      // below its target.
      m->gain[i] = (int64_t)sat(fdiv((i128)m->target[i] * kTwo24 + d * 16290676, kTwo24));
    }
  }
  // Input at 48000 Hz.
  i128 y[32];
  for (int n = 0; n < 32; ++n) y[n] = filt(m->filter[0], fdiv((i128)in[n], 2));
  // Tap reads.
  i128 T[31][16];
  for (int j = 0; j < 31; ++j) {
    int l = kLineOf[j];
    for (int k = 0; k < 16; ++k) T[j][k] = sext(m->line[l][(size_t)((m->read[j] + k) % m->length[l])]);
    m->read[j] = (m->read[j] + 16) % m->length[l];
  }
  // Crossfade.
  if (m->index == 19) {
    m->ramp = -1;
    m->index = 20;
  } else if (m->index <= 18) {
    // A tap takes 16 frames of fading and one more to move on. After the last tap, index 19 ends
    // the gain ramp and 20 means idle.
    if (m->t == 256) {
      m->index += 1;
      m->t = 0;
    } else {
      int tap = tap_of_index((int)m->index);
      int l = kLineOf[tap];
      if (m->t == 128) {
        // The new position counts from the next frame, as this frame's samples are already read.
        // The 64 bytes added match the 16 words by which write advances before then. With write at
        // 160 and a delay of 200, the position is 432 + 64 = 496 bytes, or word 124.
        i128 d = m->pending[m->index] > 64 ? m->pending[m->index] : 64;
        i128 bytes = fdiv(4 * (i128)m->write[l] - d, 16) * 16 + 64;
        m->read[tap] = (int64_t)(mod(bytes, 4 * (i128)m->length[l]) / 4);
      }
      for (int k = 0; k < 16; ++k) {
        i128 s = m->t + k;
        i128 r = s <= 127 ? (127 - s) * 65536 : (s - 129) * 65536;
        T[tap][k] = gain(T[tap][k], r);
      }
      m->t += 16;
    }
  }
  // One reverb sample at a time.
  i128 lw[14][16];
  i128 O[4][16];
  for (int k = 0; k < 16; ++k) {
    lw[0][k] = y[2 * k];
    i128 R[4];
    for (int q = 0; q < 4; ++q) {
      i128 r = sadd(T[1 + q][k], T[0][k]);
      R[q] = rnd(r * kTwo24 + prod(m->fb[q], T[21 + q][k]));
      lw[4 + q][k] = R[q];
    }
    i128 S[4];
    for (int c = 0; c < 4; ++c) {
      i128 s = rnd(T[25 + c][k] * kTwo24 + prod(m->in_gain[2 * c], T[5 + 2 * c][k]));
      S[c] = rnd(s * kTwo24 + prod(m->in_gain[2 * c + 1], T[6 + 2 * c][k]));
    }
    // Every addition saturates, so the order of the terms is part of the result: 0x7FFFFF + 1 - 1
    // ends at 0x7FFFFE.
    i128 A0 = sadd(sadd(sadd(T[14][k], T[15][k]), T[17][k]), T[20][k]);
    i128 B0 = sadd(sadd(sadd(T[13][k], T[16][k]), T[18][k]), T[19][k]);
    i128 C = gain(sadd(A0, B0), m->cross);
    i128 A = sadd(gain(A0, m->long_gain), T[29][k]);
    i128 B = sadd(gain(B0, m->long_gain), T[30][k]);
    lw[12][k] = filt(m->filter[8], A);
    lw[13][k] = filt(m->filter[9], B);
    lw[1][k] = filt(m->filter[1], T[14][k]);
    lw[2][k] = filt(m->filter[2], T[16][k]);
    lw[3][k] = filt(m->filter[3], T[18][k]);
    for (int c = 0; c < 4; ++c) {
      Chain ch;
      // Seven words fill the 4 by 4 matrix, one for each diagonal: row 0 uses words 3 to 6, row 3
      // uses words 0 to 3, and word 3 serves the main diagonal.
      for (int i = 0; i < 4; ++i) ch.step(prod(m->matrix[3 - c + i], S[i]));
      i128 q = sadd(ch.value(), C);
      lw[8 + c][k] = filt(m->filter[4 + c], q);
    }
    i128 G0 = m->gain[0], G1 = m->gain[1], G2 = m->gain[2], G3 = m->gain[3], GS = m->gain[4], GL = m->gain[5];
    if (m->four) {
      i128 H = fdiv(GL, 2);
      const i128 Gr[4] = {G0, G1, G2, G3};
      for (int c = 0; c < 4; ++c) {
        Chain ch;
        ch.step2(prod(Gr[c], R[c]), prod(GS, S[c]));
        ch.step(prod(H, c < 2 ? A : B));
        O[c][k] = ch.times128();
      }
    } else {
      Chain l;
      l.step2(prod(G0, R[0]), prod(G1, R[1]));
      l.step(prod(GS, S[1]));
      l.step(prod(GS, S[0]));
      l.step(prod(GL, A));
      O[0][k] = l.times128();
      Chain r;
      r.step2(prod(G2, R[2]), prod(G3, R[3]));
      r.step(prod(GS, S[3]));
      r.step(prod(GS, S[2]));
      r.step(prod(GL, B));
      O[1][k] = r.times128();
    }
  }
  int outputs = m->four ? 4 : 2;
  for (int b = 0; b < outputs; ++b) {
    for (int k = 0; k < 16; ++k) {
      out[b][2 * k] = (int32_t)sadd(out[b][2 * k], O[b][k]);
      out[b][2 * k + 1] = (int32_t)sadd(out[b][2 * k + 1], O[b][k]);
    }
  }
  for (int l = 0; l < 14; ++l) {
    // Lines are written after the taps have been read, so a frame never hears its own input, even
    // on a line of 4 words.
    for (int k = 0; k < 16; ++k) m->line[l][(size_t)((m->write[l] + k) % m->length[l])] = (uint32_t)(lw[l][k] & 0xFFFFFF);
    m->write[l] = (m->write[l] + 16) % m->length[l];
  }
  for (int k = 0; k < 16; ++k) in[k] = (int32_t)y[2 * k];
  for (int n = 16; n < 32; ++n) in[n] = (int32_t)y[n];
  return 0;
}
