/*
 * Decodes linear-prediction audio from a little-end-first bit stream into float samples. A start
 * call sets the byte range and may read a stream header; the read call then decodes a frame
 * whenever the previous one is used up. A frame first gets its excitation, written into the frame
 * buffer, and is then filtered in place. Coefficients and histories carry over from frame to frame
 * and across segments started without a header. The first error is latched, after which bit reads
 * return 0, so callers can test once after a group of reads.
 */
#include "audio/engine/stream/lpc_codec.h"

#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"

#define LPC_REFLECTION_HALF                                                                          \
  -0.996776f, -0.990327f, -0.983879f, -0.977431f, -0.970982f, -0.964534f, -0.958085f, -0.951637f,    \
      -0.930754f, -0.90496f, -0.879167f, -0.853373f, -0.827579f, -0.801786f, -0.775992f, -0.750198f, \
      -0.724405f, -0.698611f, -0.670635f, -0.619048f, -0.56746f, -0.515873f, -0.464286f, -0.412698f, \
      -0.361111f, -0.309524f, -0.257937f, -0.206349f, -0.154762f, -0.103175f, -0.051587f

// Indexes 1 to 31 are negative, 33 to 63 positive, and both 0 and 32 give zero, so a 6-bit index
// covers the table. Every magnitude is below 1, which a lattice synthesis filter needs to stay
// stable.
const float LPC_REFLECTION_TABLE[LPC_REFLECTION_ENTRIES] = {
    0.0f,
    LPC_REFLECTION_HALF,
    0.0f,
    0.051587f, 0.103175f, 0.154762f, 0.206349f, 0.257937f, 0.309524f, 0.361111f, 0.412698f,
    0.464286f, 0.515873f, 0.56746f, 0.619048f, 0.670635f, 0.698611f, 0.724405f, 0.750198f,
    0.775992f, 0.801786f, 0.827579f, 0.853373f, 0.879167f, 0.90496f, 0.930754f, 0.951637f,
    0.958085f, 0.964534f, 0.970982f, 0.977431f, 0.983879f, 0.990327f, 0.996776f,
};

// The order in which the 12 products of sample j of a block are added.
static const uint8_t LPC_SUM_ORDER[LPC_ORDER][LPC_ORDER] = {
    {8, 4, 0, 9, 5, 1, 11, 10, 6, 2, 7, 3},
    {9, 5, 1, 10, 6, 2, 11, 7, 3, 0, 8, 4},
    {10, 6, 2, 11, 7, 3, 8, 4, 1, 0, 9, 5},
    {11, 7, 3, 8, 4, 0, 9, 5, 2, 1, 10, 6},
    {8, 4, 0, 9, 5, 1, 10, 6, 3, 2, 11, 7},
    {9, 5, 1, 10, 6, 2, 11, 7, 4, 3, 8, 0},
    {10, 6, 2, 11, 7, 3, 8, 5, 4, 0, 9, 1},
    {11, 7, 3, 8, 4, 0, 9, 6, 5, 1, 10, 2},
    {8, 4, 0, 9, 5, 1, 10, 7, 6, 2, 11, 3},
    {9, 5, 1, 10, 6, 2, 11, 8, 7, 3, 4, 0},
    {10, 6, 2, 11, 7, 3, 9, 8, 4, 0, 5, 1},
    {11, 7, 3, 8, 4, 0, 10, 9, 5, 1, 6, 2},
};

static const float LPC_GAIN_STEP = 0.001f;
static const float LPC_GAIN_BASE = 1.04f;
// About 1/15: the 4-bit pitch index spans gains from 0 to roughly 1.
static const float LPC_PITCH_STEP = 0.06666667f;
static const float LPC_INTERP_5 = 0.01803268f;
static const float LPC_INTERP_3 = 0.11459156f;
static const float LPC_INTERP_1 = 0.59738594f;

static void latch(LpcDecoder* d, int error) {
  if (d->error == 0) d->error = (uint32_t)error;
}

// Takes bits from the low end. Between reads 8 to 15 bits are buffered, so n may be at most 8. The
// refill comes right after the read: one that leaves fewer than 8 bits with no byte remaining
// fails, even though its own bits were there. Example: 0xB5 read with n = 3 gives 5, leaves 0x16
// with 5 bits, and the next byte enters at bit 5.
uint32_t lpc_bits_read(LpcDecoder* d, uint32_t n) {
  if (d->error) return 0;
  uint32_t v = d->bit_buffer & ((1u << n) - 1);
  d->bit_buffer >>= n;
  d->bit_count -= n;
  if (d->bit_count < 8) {
    if (d->next >= d->end) {
      latch(d, ZARN_ENODATA);
      return 0;
    }
    d->bit_buffer |= (uint32_t)*d->next++ << d->bit_count;
    d->bit_count += 8;
  }
  return v;
}

// Loads the byte that starts the bit stream of a frame.
static int bits_load(LpcDecoder* d) {
  if (d->next >= d->end) {
    latch(d, ZARN_ENODATA);
    return 0;
  }
  d->bit_buffer = *d->next++;
  d->bit_count = 8;
  return 1;
}

int lpc_header_read(LpcDecoder* d) {
  uint32_t reduced = lpc_bits_read(d, 1);
  uint32_t threshold = 32 - lpc_bits_read(d, 4);
  uint32_t gain0 = 8 * lpc_bits_read(d, 4) + 8;
  uint32_t step = lpc_bits_read(d, 6);
  if (d->error) {
    d->multipulse_threshold = 32;
    d->reduced_band = 0;
    return (int)d->error;
  }
  d->reduced_band = reduced;
  d->multipulse_threshold = threshold;
  // The gains form a geometric series, each entry rounded to float before the next is derived. A
  // gain index of 3 and a step of 10 give 32, then a ratio of 1.05 and so 33.6 for the second
  // entry.
  float m = x87_store_f32(x87_add_f32(x87_mul_f32(x87_load_f32(x87_u32_to_f32(step)), LPC_GAIN_STEP), LPC_GAIN_BASE));
  d->fixed_gain[0] = x87_u32_to_f32(gain0);
  for (uint32_t i = 1; i < LPC_FIXED_GAINS; ++i) d->fixed_gain[i] = x87_store_f32(x87_mul_f32_f32(d->fixed_gain[i - 1], m));
  // A header starts from silence; a continued segment skips this call and so keeps the filter
  // state it needs to join on smoothly.
  memset(d->coefficients, 0, sizeof d->coefficients);
  memset(d->synthesis_history, 0, sizeof d->synthesis_history);
  memset(d->excitation_history, 0, sizeof d->excitation_history);
  return 0;
}

// ---- excitation -----------------------------------------------------------------------------

enum : int { CODE_VALUE = 0, CODE_ESCAPE = 1, CODE_ZERO_RUN = 2 };

// One multipulse code of the given set; the value in *value, the set for the next code in *set.
static int multipulse_code(LpcDecoder* d, uint32_t* set, int32_t* value) {
  uint32_t ones;
  uint32_t escape_at;
  if (*set == 0) {
    if (lpc_bits_read(d, 1) == 0) {
      *value = lpc_bits_read(d, 1) ? -1 : 0;
      return CODE_VALUE;
    }
    if (lpc_bits_read(d, 1) == 0) {
      *value = 1;
      return CODE_VALUE;
    }
    ones = 2;  // "11": magnitude 2 and up, counted by further ones
    escape_at = 7;
  } else {
    if (lpc_bits_read(d, 1) == 0) {
      *value = lpc_bits_read(d, 1) ? (lpc_bits_read(d, 1) ? 1 : -1) : 0;
      *set = 0;
      return CODE_VALUE;
    }
    ones = 1;  // "1": magnitude 2 and up
    escape_at = 6;
  }
  for (;;) {
    if (lpc_bits_read(d, 1) == 0) {
      // Set 1 starts with one counted bit fewer, hence the +1. In set 0 the bits 1 1 1 0 1 mean
      // +3; in set 1 the bits 1 1 0 1 mean the same. The last bit is the sign, 1 for positive.
      int32_t magnitude = (int32_t)(*set == 0 ? ones : ones + 1);
      *value = lpc_bits_read(d, 1) ? magnitude : -magnitude;
      *set = 1;
      return CODE_VALUE;
    }
    // Magnitudes up to 6 have their own codes. Seven ones in set 0, or six in set 1, lead to the
    // escape or zero-run choice instead.
    if (++ones == escape_at) break;
  }
  if (lpc_bits_read(d, 1) == 0) {
    *set = 1;
    return CODE_ESCAPE;
  }
  *set = 0;
  return CODE_ZERO_RUN;
}

void lpc_excitation_decode(LpcDecoder* d, int multipulse, float* out, uint32_t first, uint32_t step) {
  uint32_t p = first;
  if (!multipulse) {
    while (p < LPC_SUBFRAME_SAMPLES) {
      // Peeking is possible because at least 8 bits are buffered while no error is latched. A 0
      // bit stands for zero; a 1 bit is followed by the sign, giving +2 or -2.
      uint32_t low = d->bit_buffer & 3;
      float v = 0.0f;
      if (d->error) {
        v = 0.0f;
      } else if (low == 3 || low == 1) {
        v = low == 3 ? 2.0f : -2.0f;
        lpc_bits_read(d, 2);
      } else {
        lpc_bits_read(d, 1);
      }
      out[p] = v;
      p += step;
    }
    return;
  }
  uint32_t set = 0;
  while (p < LPC_SUBFRAME_SAMPLES) {
    int32_t value = 0;
    int kind = multipulse_code(d, &set, &value);
    if (kind == CODE_ZERO_RUN) {
      // Runs cover 7 to 70 positions. One that reaches past the subframe is cut there, and the
      // excess does not carry into the next subframe.
      uint32_t run = lpc_bits_read(d, 6) + 7;
      for (uint32_t i = 0; i < run && p < LPC_SUBFRAME_SAMPLES; ++i, p += step) out[p] = 0.0f;
      continue;
    }
    if (kind == CODE_ESCAPE) {
      // Counting continues where the direct codes stop at 6: bits 1 1 0 and then sign 1 give +9.
      // After an error the reads return 0, which ends this loop too.
      uint32_t count = 7;
      while (lpc_bits_read(d, 1)) {
        if (count == 0x7FFFFFFFu) {
          latch(d, ZARN_ERANGE);
          break;
        }
        ++count;
      }
      value = lpc_bits_read(d, 1) ? (int32_t)count : -(int32_t)count;
    }
    out[p] = x87_i32_to_f32(value);
    p += step;
  }
}

// ---- filter -----------------------------------------------------------------------------------

void lpc_filter_coefficients(const float c[LPC_ORDER], float a[LPC_ORDER]) {
  // Converts reflection coefficients to direct-form ones through the impulse response. t starts as
  // the lattice state just after a unit sample, and each outer pass feeds in a zero and records
  // the next output in u. With c[0] = 0.5 and the rest zero, u begins -0.5, 0.25 and a becomes
  // -0.5, 0, and so on.
  float t[LPC_ORDER], u[LPC_ORDER];
  t[0] = 1.0f;
  for (uint32_t i = 1; i < LPC_ORDER; ++i) t[i] = c[i - 1];
  for (uint32_t i = 0; i < LPC_ORDER; ++i) {
    // j runs downwards because each step writes t[j + 1], whose old value has already been used.
    double x = -x87_mul_f32_f32(t[11], c[11]);
    for (int j = 10; j >= 0; --j) {
      x = x87_sub(x, x87_mul_f32_f32(t[j], c[j]));
      t[j + 1] = x87_store_f32(x87_add_f32(x87_mul_f32(x, c[j]), t[j]));
    }
    float xs = x87_store_f32(x);
    u[i] = xs;
    t[0] = xs;
    x = x87_load_f32(xs);
    // Since u[i] equals a[i] plus the sum of a[j] * u[i - 1 - j] for j below i, subtracting the
    // known terms leaves a[i].
    for (uint32_t j = 0; j < i; ++j) x = x87_sub(x, x87_mul_f32_f32(u[i - 1 - j], a[j]));
    a[i] = x87_store_f32(x);
  }
}

static void synthesize_block(float h[LPC_ORDER], const float a[LPC_ORDER], float* samples) {
  // On entry h[0] is the newest output and h[11] the oldest. Each new output replaces the oldest
  // one, and the rotated index finds the rest without shifting. After 12 samples h[0] is again the
  // newest, so the next block can start the same way.
  for (uint32_t j = 0; j < LPC_ORDER; ++j) {
    const uint8_t* order = LPC_SUM_ORDER[j];
    // Floating-point addition is not associative: summing in another order than the table's can
    // change the last bits, and the feedback through h would carry the difference onwards.
    double sum = x87_mul_f32_f32(a[order[0]], h[(order[0] + LPC_ORDER - j) % LPC_ORDER]);
    for (uint32_t n = 1; n < LPC_ORDER; ++n) {
      uint32_t k = order[n];
      sum = x87_add(sum, x87_mul_f32_f32(a[k], h[(k + LPC_ORDER - j) % LPC_ORDER]));
    }
    float y = x87_store_f32(x87_add_f32(sum, samples[j]));
    h[11 - j] = y;
    samples[j] = y;
  }
}

// ---- frame ------------------------------------------------------------------------------------

static void subframe_excitation(LpcDecoder* d, int multipulse, uint32_t s) {
  // These statements follow the order of the fields in the stream: lag, pitch gain, fixed gain,
  // then the excitation. Reordering them would misread everything after.
  uint32_t lag = lpc_bits_read(d, 8);
  float pitch_gain = x87_store_f32(x87_mul_f32(x87_load_f32(x87_u32_to_f32(lpc_bits_read(d, 4))), LPC_PITCH_STEP));
  float gain = d->fixed_gain[lpc_bits_read(d, 6)];
  float e[LPC_SUBFRAME_SAMPLES];
  if (!d->reduced_band) {
    lpc_excitation_decode(d, multipulse, e, 0, 1);
  } else {
    uint32_t first = lpc_bits_read(d, 1);
    uint32_t zero = lpc_bits_read(d, 1);
    // The decoder below writes every second position, so the others must be zeroed here; they stay
    // zero when the flag bit is set.
    memset(e, 0, sizeof e);
    lpc_excitation_decode(d, multipulse, e, first, 2);
    if (!zero) {
      // Fills the gaps from coded neighbours 1, 3 and 5 positions away, with zero beyond the
      // subframe. Odd distances reach coded positions alone, so filled values do not feed one
      // another. A lone 2.0 at position 10 puts about 1.19 at 9 and 11 and about -0.23 at 7 and
      // 13.
      for (uint32_t p = 1 - first; p < LPC_SUBFRAME_SAMPLES; p += 2) {
        float m5 = p >= 5 ? e[p - 5] : 0.0f, p5 = p + 5 < LPC_SUBFRAME_SAMPLES ? e[p + 5] : 0.0f;
        float m3 = p >= 3 ? e[p - 3] : 0.0f, p3 = p + 3 < LPC_SUBFRAME_SAMPLES ? e[p + 3] : 0.0f;
        float m1 = p >= 1 ? e[p - 1] : 0.0f, p1 = p + 1 < LPC_SUBFRAME_SAMPLES ? e[p + 1] : 0.0f;
        double outer = x87_mul_f32(x87_add_f32(x87_load_f32(m5), p5), LPC_INTERP_5);
        double mid = x87_mul_f32(x87_add_f32(x87_load_f32(m3), p3), LPC_INTERP_3);
        double near = x87_mul_f32(x87_add_f32(x87_load_f32(m1), p1), LPC_INTERP_1);
        e[p] = x87_store_f32(x87_add(x87_sub(outer, mid), near));
      }
      gain = x87_store_f32(x87_mul_f32(x87_load_f32(gain), 0.5f));
    }
  }
  // The pitch predictor reads the excitation history followed by this frame's excitation.
  float* out = d->frame + LPC_SUBFRAME_SAMPLES * s;
  for (uint32_t k = 0; k < LPC_SUBFRAME_SAMPLES; ++k) {
    // The real delay is the lag plus one subframe, so even lag 0 points at samples already
    // written. With s = 1, k = 5 and lag 3 this reads frame[2]; with s = 0 it falls in the
    // history, and positions before the history count as zero.
    int32_t at = (int32_t)(LPC_EXCITATION_HISTORY - LPC_SUBFRAME_SAMPLES + LPC_SUBFRAME_SAMPLES * s + k) - (int32_t)lag;
    float x = 0.0f;
    if (at >= (int32_t)LPC_EXCITATION_HISTORY) {
      x = d->frame[at - LPC_EXCITATION_HISTORY];
    } else if (at >= 0) {
      x = d->excitation_history[at];
    }
    out[k] = x87_store_f32(x87_add(x87_mul_f32_f32(gain, e[k]), x87_mul_f32_f32(pitch_gain, x)));
  }
}

static uint32_t load_be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }

// The byte-aligned tail of a revision-3 frame: the raw patch, the next frame's marker and
// the first byte of its bit stream.
static void frame_tail(LpcDecoder* d, int final_frame) {
  // Step back over the whole bytes still buffered: the tail starts at the first byte the
  // frame used no bit of; the unused high bits of its last byte are padding.
  d->next -= d->bit_count / 8;
  d->bit_buffer = 0;
  d->bit_count = 0;
  uint64_t left = (uint64_t)(d->end - d->next);
  if (d->raw_patch) {
    if (left < 4) {
      latch(d, ZARN_ENODATA);
      return;
    }
    uint32_t offset = load_be16(d->next);
    int32_t count = (int16_t)load_be16(d->next + 2);
    d->next += 4;
    left -= 4;
    // An offset equal to the frame length passes when the count is 0. The count is checked for
    // sign before it is cast and added.
    if (offset > LPC_FRAME_SAMPLES || count < 0 || offset + (uint32_t)count > LPC_FRAME_SAMPLES) {
      latch(d, ZARN_ERANGE);
      return;
    }
    if (left < 2 * (uint64_t)count) {
      latch(d, ZARN_ENODATA);
      return;
    }
    // The patch replaces finished output samples. The synthesis history keeps the filter's own
    // values, so later frames continue from those.
    for (int32_t i = 0; i < count; ++i) d->frame[offset + (uint32_t)i] = x87_i32_to_f32((int16_t)load_be16(d->next + 2 * i));
    d->next += 2 * (uint32_t)count;
    left -= 2 * (uint64_t)count;
  }
  if (left < 1) {
    latch(d, ZARN_ENODATA);
    return;
  }
  // This marker describes the next frame and is kept until that frame's tail; the first frame's
  // marker is read when the segment starts.
  d->raw_patch = *d->next++ == LPC_RAW_PATCH_MARK;
  // The final frame's marker may be the last byte of the data.
  if (final_frame && d->next >= d->end) return;
  bits_load(d);
}

// Reads all parameters and excitation before filtering, because the pitch predictor needs the
// unfiltered excitation that synthesis later overwrites in the same buffer.
static int frame_decode(LpcDecoder* d, int final_frame) {
  float delta[LPC_ORDER];
  int multipulse = 0;
  for (uint32_t i = 0; i < LPC_ORDER; ++i) {
    // The last eight coefficients use 5 bits and reach indexes 16 to 47, about -0.75 to 0.72; the
    // first four can use the whole table.
    uint32_t index = i < 4 ? lpc_bits_read(d, 6) : lpc_bits_read(d, 5) + 16;
    // The first index also selects the excitation coding, so no separate mode bit is read.
    if (i == 0) multipulse = index < d->multipulse_threshold;
    // A quarter of the way to the target, added four times below: from 0 towards 0.412698 the
    // steps pass about 0.103, 0.206 and 0.310.
    delta[i] = x87_store_f32(x87_mul_f32(x87_sub_f32_f32(LPC_REFLECTION_TABLE[index], d->coefficients[i]), 0.25f));
  }
  for (uint32_t s = 0; s < 4; ++s) subframe_excitation(d, multipulse, s);
  if (d->error) return (int)d->error;
  // Must come before synthesis, while the frame still holds excitation.
  memcpy(d->excitation_history, d->frame + LPC_FRAME_SAMPLES - LPC_EXCITATION_HISTORY, sizeof d->excitation_history);
  for (uint32_t s = 0; s < 4; ++s) {
    for (uint32_t i = 0; i < LPC_ORDER; ++i) d->coefficients[i] = x87_add_f32_store(x87_load_f32(d->coefficients[i]), delta[i]);
    float a[LPC_ORDER];
    lpc_filter_coefficients(d->coefficients, a);
    // The coefficient steps are uneven: three blocks of 12 samples ease in the new filter, and the
    // remaining 33 blocks, 396 samples, use the final one. They do not line up with the excitation
    // subframes.
    uint32_t start = s < 3 ? LPC_ORDER * s : 3 * LPC_ORDER;
    uint32_t blocks = s < 3 ? 1 : 33;
    for (uint32_t b = 0; b < blocks; ++b) synthesize_block(d->synthesis_history, a, d->frame + start + LPC_ORDER * b);
  }
  if (d->revision3) frame_tail(d, final_frame);
  if (d->error) return (int)d->error;
  // Set after the last error check, so a failed frame offers no samples to the reader.
  d->frame_position = 0;
  d->frame_length = LPC_FRAME_SAMPLES;
  return 0;
}

// ---- segments -----------------------------------------------------------------------------------

static int segment_start(LpcDecoder* d, const uint8_t* data, uint64_t size, uint64_t skip, uint64_t sample_count,
                         uint32_t read_header, uint32_t revision) {
  if (d->error) return (int)d->error;
  // The previous segment must be read to its last sample first, as the fields below would drop
  // what is left of it.
  if (d->remaining > 0) return ZARN_EBUSY;
  d->next = data + skip;
  d->end = data + size;
  d->bit_buffer = 0;
  d->bit_count = 0;
  d->revision3 = revision >= 3;
  d->raw_patch = 0;
  d->frame_position = 0;
  d->frame_length = 0;
  if (d->revision3) {
    if (d->next >= d->end) {
      latch(d, ZARN_ENODATA);
      return (int)d->error;
    }
    d->raw_patch = *d->next++ == LPC_RAW_PATCH_MARK;
  }
  if (!bits_load(d)) return (int)d->error;
  if (read_header && lpc_header_read(d) != 0) return (int)d->error;
  // Set last, so a start that fails leaves nothing to read.
  d->remaining = sample_count;
  return 0;
}

int lpc_decoder_start(LpcDecoder* d, const uint8_t* data, uint64_t size, uint64_t sample_count,
                      uint32_t continuation, uint32_t revision) {
  // The first byte is skipped, so two are needed to leave one for the bit stream. From revision 3
  // on the marker takes that one, and a 2-byte input fails later with ZARN_ENODATA.
  if (!d || !data || size < 2 || sample_count > 0x7FFFFFFFu) return ZARN_EINVAL;
  return segment_start(d, data, size, 1, sample_count, !continuation, revision);
}

int lpc_decoder_start_sample(LpcDecoder* d, const uint8_t* data, uint64_t size, uint64_t sample_count,
                             uint32_t revision) {
  if (!d || !data || size < 1 || sample_count > 0x7FFFFFFFu) return ZARN_EINVAL;
  return segment_start(d, data, size, 0, sample_count, 1, revision);
}

int lpc_decoder_read(LpcDecoder* d, float* out, uint64_t count, uint64_t* produced) {
  if (produced) *produced = 0;
  if (!d || !produced || (!out && count > 0)) return ZARN_EINVAL;
  if (d->error) return (int)d->error;
  // Asking beyond the end is not an error: the call yields what remains, and then 0 samples with
  // result 0.
  if (count > d->remaining) count = d->remaining;
  uint64_t done = 0;
  int err = 0;
  while (done < count) {
    if (d->frame_position >= d->frame_length) {
      // remaining is not lowered until the loop ends, so done is subtracted here. With 1000
      // samples and frames of 432, the third frame, with 136 left, is the final one, whose data
      // may stop at the marker.
      err = frame_decode(d, d->remaining - done <= LPC_FRAME_SAMPLES);
      if (err) break;
    }
    uint64_t n = d->frame_length - d->frame_position;
    if (n > count - done) n = count - done;
    memcpy(out + done, d->frame + d->frame_position, n * sizeof(float));
    d->frame_position += (uint32_t)n;
    done += n;
  }
  // Also runs after a failed frame, so samples copied before it are reported together with the
  // error.
  d->remaining -= done;
  *produced = done;
  return err;
}
