// The linear-prediction decoder: its bit reader, header, modes, excitation codes, raw
// patches and failures, and whole segments against the model of lpc_model.cpp.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "audio/engine/stream/lpc_codec.h"
#include "host/common/status.h"
#include "host/crypto/digest.h"
#include "host/float/x87.h"
#include "tests/audio/engine/stream/lpc_model.h"
#include "tests/support/audio_stream_writer.h"
#include "tests/support/split_mix.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Leaves the kind at its default, which stands for a plain code; in multipulse mode these cover -6
// to 6, and in pulse mode -2, 0 and 2.
LpcTestCode value(int32_t v) {
  LpcTestCode c;
  c.value = v;
  return c;
}
// For magnitudes from 7 up, which the plain codes cannot express; the sign travels in v.
LpcTestCode escape(int32_t v) {
  LpcTestCode c;
  c.kind = LpcTestCode::ESCAPE;
  c.value = v;
  return c;
}
// The argument is the 6-bit field as written, not the number of zeros: the decoder adds 7, so 0
// gives 7 zeros and 63 gives 70.
LpcTestCode zero_run(uint32_t run) {
  LpcTestCode c;
  c.kind = LpcTestCode::ZERO_RUN;
  c.run = run;
  return c;
}

// A frame with every coefficient index 32 (a pass-through filter) and `n` copies of one
// code in each subframe.
LpcTestFrame flat_frame(uint32_t first_index, LpcTestCode code, uint32_t n) {
  LpcTestFrame f;
  for (uint32_t& i : f.indices) i = 32;
  // Overrides index 0 because it also selects the mode. With anything but 32 here the filter no
  // longer passes its input through, so such tests look at the excitation and not at the output.
  f.indices[0] = first_index;
  for (LpcTestSubframe& s : f.sub) s.codes.assign(n, code);
  return f;
}

// Codes that fill exactly `positions` positions, drawn at random in the frame's mode.
std::vector<LpcTestCode> random_codes(SplitMix64* rng, bool multipulse, uint32_t positions) {
  std::vector<LpcTestCode> codes;
  // Counts positions in the subframe, not codes, because one zero run covers several of them.
  uint32_t filled = 0;
  while (filled < positions) {
    if (!multipulse) {
      // Draws -2, 0 or 2, the three values that pulse mode can express.
      codes.push_back(value((int32_t)rng->below(3) * 2 - 2));
      ++filled;
      continue;
    }
    uint32_t pick = rng->below(20);
    if (pick == 0) {
      uint32_t run = rng->below(64);
      codes.push_back(zero_run(run));
      // A run drawn near the end may carry the count past the target. That is harmless to the
      // stream, since decoding cuts a run at the last position and no further code is written
      // after it.
      filled += run + 7;
    } else if (pick == 1) {
      // Magnitudes 7 to 12 with a random sign.
      codes.push_back(escape(((int32_t)rng->below(6) + 7) * (rng->below(2) ? 1 : -1)));
      ++filled;
    } else {
      codes.push_back(value((int32_t)rng->below(13) - 6));
      ++filled;
    }
  }
  return codes;
}

// The threshold must lie between 1 and 63 so that both modes have at least one index to draw from.
LpcTestFrame random_frame(SplitMix64* rng, uint32_t threshold, bool reduced, int mode) {
  LpcTestFrame f;
  // The first four indices use the full 6-bit range. The others are stored as 5 bits with 16
  // subtracted, so they must stay within 16 to 47.
  for (int i = 0; i < 12; ++i) f.indices[i] = i < 4 ? rng->below(64) : 16 + rng->below(32);
  // mode 0: multipulse, 1: pulses; the first index decides it against the threshold
  f.indices[0] = mode == 0 ? rng->below(threshold) : threshold + rng->below(64 - threshold);
  for (LpcTestSubframe& s : f.sub) {
    s.lag = rng->below(256);
    s.pitch = rng->below(16);
    s.gain_index = rng->below(40);
    s.offset = rng->below(2);
    s.zero = rng->below(2);
    // In the reduced band a subframe codes every second position, hence 54 instead of 108.
    s.codes = random_codes(rng, mode == 0, reduced ? 54 : 108);
  }
  return f;
}

// Compares bit patterns, so 0.0 and -0.0 count as different, which a plain float comparison would
// let pass.
void expect_same(const float* a, const float* b, size_t n) {
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(x87_bits32(a[i]), x87_bits32(b[i])) << i << ": " << a[i] << " vs " << b[i];
}

// Reads in requests of `piece` samples until `count` is reached, a call fails or a call produces
// nothing. Samples that arrive together with an error are kept, so a truncated stream still shows
// how far it got.
uint64_t read_all(LpcDecoder* d, std::vector<float>* out, uint64_t count, uint64_t piece, int* status) {
  uint64_t total = 0;
  *status = 0;
  while (total < count) {
    std::vector<float> buf(piece);
    uint64_t produced = 0;
    *status = lpc_decoder_read(d, buf.data(), piece, &produced);
    out->insert(out->end(), buf.begin(), buf.begin() + (long)produced);
    total += produced;
    // Without the test for zero samples, a decoder that reports success but has run dry would loop
    // here forever.
    if (*status != 0 || produced == 0) break;
  }
  return total;
}

TEST(LpcBits, LeastSignificantFirstAndLatchedAtTheEnd) {
  const uint8_t data[] = {0x00, 0xB5, 0x3C, 0x7E};  // skipped, then the bit stream
  // The struct must be zeroed before its first start, because lpc_decoder_start looks at what it
  // holds: a latched error is returned again and unread samples make it busy.
  LpcDecoder d = {};
  // The fifth argument marks a continuing segment, so no header bits are taken and the reads below
  // begin at the low bit of 0xB5.
  ASSERT_EQ(lpc_decoder_start(&d, data, sizeof data, 0, 1, 0), 0);
  EXPECT_EQ(lpc_bits_read(&d, 1), 1u);     // 0xB5 = 1011 0101
  EXPECT_EQ(lpc_bits_read(&d, 3), 2u);     // 010
  EXPECT_EQ(lpc_bits_read(&d, 8), 0xCBu);  // 1011 then 0x3C's low 1100
  // The high half of 0x3C, 0011, is left, which is 3.
  EXPECT_EQ(lpc_bits_read(&d, 4), 3u);
  EXPECT_EQ(d.bit_count, 8u);
  EXPECT_EQ(d.bit_buffer, 0x7Eu);
  // Reading 7 of the last 8 bits needs a refill, and there is no byte: 120, and 0.
  EXPECT_EQ(lpc_bits_read(&d, 7), 0u);
  EXPECT_EQ(d.error, (uint32_t)ZARN_ENODATA);
  // A snapshot of the whole struct, so the comparison below catches a change to any field and not
  // just to the bit position.
  LpcDecoder latched = d;
  EXPECT_EQ(lpc_bits_read(&d, 8), 0u);
  EXPECT_EQ(memcmp(&d, &latched, sizeof d), 0);  // nothing consumed
}

TEST(LpcHeader, FieldsAndTheGainTable) {
  LpcBitWriter w;
  w.byte(0);
  lpc_write_header(&w, LpcTestHeader{});
  // Trailing zeros feed the reader's look-ahead: it refills as soon as fewer than 8 bits would
  // remain, even when the header itself is complete.
  w.put(0, 16);
  LpcDecoder d = {};
  // Stale values planted to show that a start with a header clears the filter and the excitation
  // history.
  d.coefficients[3] = 1.0f;
  d.excitation_history[100] = 1.0f;
  ASSERT_EQ(lpc_decoder_start(&d, w.bytes.data(), w.bytes.size(), 10, 0, 0), 0);
  EXPECT_EQ(d.multipulse_threshold, 32u);
  EXPECT_EQ(d.reduced_band, 0u);
  EXPECT_EQ(d.fixed_gain[0], 8.0f);
  // The expected value goes through the same x87 helpers, since a product computed in plain float
  // arithmetic could round differently.
  EXPECT_EQ(d.fixed_gain[1], x87_store_f32(x87_mul_f32(8.0, 1.04f)));
  EXPECT_EQ(d.coefficients[3], 0.0f);
  EXPECT_EQ(d.excitation_history[100], 0.0f);
  EXPECT_EQ(d.remaining, 10u);

  LpcBitWriter v;
  v.byte(0);
  lpc_write_header(&v, LpcTestHeader{1, 15, 15, 63});
  v.put(0, 16);
  d = {};
  ASSERT_EQ(lpc_decoder_start(&d, v.bytes.data(), v.bytes.size(), 10, 0, 0), 0);
  // From the fields 15, 15 and 63: the threshold is 32 - 15 = 17, the first gain 8 * 15 + 8 = 128,
  // and the ratio between gains 63 * 0.001 + 1.04, about 1.103.
  EXPECT_EQ(d.multipulse_threshold, 17u);
  EXPECT_EQ(d.reduced_band, 1u);
  EXPECT_EQ(d.fixed_gain[0], 128.0f);
  float m = x87_store_f32(x87_add_f32(x87_mul_f32(63.0, 0.001f), 1.04f));
  float g = 128.0f;
  // Rounds to float at each of the 63 steps, as the table does; a single power of m would end on
  // other bits.
  for (int i = 1; i < 64; ++i) g = x87_store_f32(x87_mul_f32(g, m));
  EXPECT_EQ(d.fixed_gain[63], g);

  // Data that ends inside the header: 120, threshold 32 and full band.
  const uint8_t short_data[] = {0, 0xFF, 0xFF};
  // The 16 bits after the skipped byte cover the 15 header bits but leave just one, and the refill
  // finds no byte. Had the all-ones fields been accepted, the threshold would be 17 and the band
  // reduced.
  d = {};
  EXPECT_EQ(lpc_decoder_start(&d, short_data, sizeof short_data, 10, 0, 0), ZARN_ENODATA);
  EXPECT_EQ(d.multipulse_threshold, 32u);
  EXPECT_EQ(d.reduced_band, 0u);
}

TEST(LpcFrame, TheFirstIndexChoosesTheMode) {
  struct Case {
    uint32_t first_index;
    LpcTestCode written;  // written in the mode the index selects, read back
    bool as_multipulse;   // the writer's mode
    float excitation;
  } cases[] = {
      {31, value(1), true, 8.0f},     // below the threshold 32: multipulse "10" is +1
      {32, value(2), false, 16.0f},   // pulses: "11" is +2
      {32, value(1), true, -16.0f},   // "10" read as a pulse is -2
      {0, value(-6), true, -48.0f},
  };
  // With pitch 0 and gain index 0 the excitation is simply the code times 8.0, so a value of -6
  // must appear as -48.
  for (const Case& c : cases) {
    LpcBitWriter w;
    w.byte(0);
    lpc_write_header(&w, LpcTestHeader{});
    LpcTestFrame f = flat_frame(c.first_index, c.written, 108);
    // Written by hand here, because the writer's mode has to be able to differ from the one the
    // first index selects.
    for (int i = 0; i < 12; ++i) w.put(i < 4 ? f.indices[i] : f.indices[i] - 16, i < 4 ? 6 : 5);
    for (const LpcTestSubframe& s : f.sub) {
      w.put(0, 8 + 4 + 6);
      // Tracks which of the two multipulse code tables comes next; it starts over at 0 in each
      // subframe.
      uint32_t set = 0;
      for (const LpcTestCode& code : s.codes) lpc_write_code(&w, c.as_multipulse, &set, code);
    }
    w.put(0, 16);
    LpcDecoder d = {};
    ASSERT_EQ(lpc_decoder_start(&d, w.bytes.data(), w.bytes.size(), 432, 0, 0), 0);
    float out[432];
    uint64_t produced = 0;
    ASSERT_EQ(lpc_decoder_read(&d, out, 432, &produced), 0) << c.first_index;
    EXPECT_EQ(produced, 432u);
    // All codes in the frame are equal, so the whole history must hold one value, whichever part
    // of the frame it keeps.
    for (float e : d.excitation_history) ASSERT_EQ(e, c.excitation) << c.first_index;
  }
}

// Decodes the excitation codes written after an all-zero header.
void decode_codes(const std::vector<LpcTestCode>& codes, float e[110], uint32_t first, uint32_t step,
                  LpcDecoder* d, Bytes* keep) {
  // Leaves d just behind the last code, so that the caller can read the marker. The bytes are
  // handed over in `keep` because the decoder points into them, and the local writer is gone by
  // then.
  LpcBitWriter w;
  w.byte(0);
  lpc_write_header(&w, LpcTestHeader{});
  uint32_t set = 0;
  for (const LpcTestCode& c : codes) lpc_write_code(&w, true, &set, c);
  w.put(0x2D, 8);  // a marker to find the stop
  w.put(0, 16);
  *keep = w.bytes;
  *d = {};
  // The sample count of 1 is a placeholder: the start consumes the 15 header bits, and the
  // excitation decoder is then called directly.
  ASSERT_EQ(lpc_decoder_start(d, keep->data(), keep->size(), 1, 0, 0), 0);
  lpc_excitation_decode(d, 1, e, first, step);
}

TEST(LpcExcitation, CodesEscapesAndZeroRuns) {
  float e[110];
  // 99 is no possible code value here, so it exposes both skipped positions and writes beyond
  // position 107.
  for (float& v : e) v = 99.0f;
  LpcDecoder d;
  Bytes keep;
  // Set 0, then set 1 after a large value, back to 0 after a small one.
  std::vector<LpcTestCode> codes = {value(0), value(-1), value(1), value(-2), value(5), value(-1), value(6),
                                    value(0), escape(9), value(-3), escape(-7), zero_run(0), value(4)};
  // The codes above fill positions 0 to 18, seven of them from zero_run(0). This run adds 70 zeros
  // at 19 to 88, and of the next run's 26 only 19 still fit.
  codes.push_back(zero_run(63));
  codes.push_back(zero_run(19));  // 13 values + 70 + 26 = 109: the run stops at 107
  decode_codes(codes, e, 0, 1, &d, &keep);
  const float want[] = {0, -1, 1, -2, 5, -1, 6, 0, 9, -3, -7, 0, 0, 0, 0, 0, 0, 0, 4};
  for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) EXPECT_EQ(e[i], want[i]) << i;
  for (int i = 19; i < 108; ++i) ASSERT_EQ(e[i], 0.0f) << i;
  EXPECT_EQ(e[108], 99.0f);
  // Finding the marker proves that the cut run consumed its full code and not one bit more.
  EXPECT_EQ(lpc_bits_read(&d, 8), 0x2Du);
  EXPECT_EQ(d.error, 0u);

  // The escape's ones count up from 7: "1 1 0" then sign 1 is +9.
  LpcBitWriter w;
  w.byte(0);
  lpc_write_header(&w, LpcTestHeader{});
  w.put_string("11111110" "110" "1");
  // The escape switches to the second code table, but 00 means zero in both, so the filler reads
  // the same either way.
  for (int i = 0; i < 107; ++i) w.put_string("00");
  w.put(0, 16);
  d = {};
  ASSERT_EQ(lpc_decoder_start(&d, w.bytes.data(), w.bytes.size(), 1, 0, 0), 0);
  lpc_excitation_decode(&d, 1, e, 0, 1);
  EXPECT_EQ(e[0], 9.0f);
  EXPECT_EQ(e[1], 0.0f);

  // Step 2 from position 1: 54 values, the others left alone.
  for (float& v : e) v = 99.0f;
  // From position 1 in steps of 2 there are 54 places, 1 to 107, so the even positions keep the
  // 99.
  decode_codes(std::vector<LpcTestCode>(54, value(1)), e, 1, 2, &d, &keep);
  for (int i = 0; i < 108; ++i) ASSERT_EQ(e[i], i % 2 ? 1.0f : 99.0f) << i;
  EXPECT_EQ(lpc_bits_read(&d, 8), 0x2Du);
}

TEST(LpcExcitation, PulsesLookAtTheLowTwoBits) {
  LpcBitWriter w;
  w.byte(0);
  lpc_write_header(&w, LpcTestHeader{});
  // A zero takes one bit and a pulse takes two. These four codes and the 104 below make 108, and
  // the marker is found only if both lengths are respected.
  w.put_string("11" "10" "0" "0");
  for (int i = 0; i < 104; ++i) w.put_string("11");
  w.put(0x2D, 8);
  w.put(0, 16);
  LpcDecoder d = {};
  ASSERT_EQ(lpc_decoder_start(&d, w.bytes.data(), w.bytes.size(), 1, 0, 0), 0);
  float e[108];
  lpc_excitation_decode(&d, 0, e, 0, 1);
  EXPECT_EQ(e[0], 2.0f);
  EXPECT_EQ(e[1], -2.0f);
  EXPECT_EQ(e[2], 0.0f);
  EXPECT_EQ(e[3], 0.0f);
  EXPECT_EQ(e[107], 2.0f);
  EXPECT_EQ(lpc_bits_read(&d, 8), 0x2Du);
}

TEST(LpcFilter, ZeroReflectionPassesThroughAndOneCoefficientMatchesByHand) {
  float c[12] = {}, a[12];
  lpc_filter_coefficients(c, a);
  for (float v : a) EXPECT_EQ(v, 0.0f);
  // A single first coefficient k gives a[0] = -k and nothing else.
  c[0] = 0.5f;
  lpc_filter_coefficients(c, a);
  // With k = 0.5 the filter's response starts -0.5, 0.25; the second term is fully explained by
  // a[0] squared, so a[1] comes out as 0.
  EXPECT_EQ(a[0], -0.5f);
  for (int i = 1; i < 12; ++i) EXPECT_EQ(a[i], 0.0f) << i;
}

// A revision-3 segment of one frame with a raw patch.
Bytes patched_segment(uint16_t offset, int16_t count, uint32_t samples_written) {
  LpcTestSegment s;
  s.revision3 = true;
  // No padding, so that the marker for a following frame is the segment's last byte, which the
  // test on d.next relies on.
  s.pad = 0;
  // Zero codes through a pass-through filter give silence, so any nonzero output must come from
  // the patch.
  LpcTestFrame f = flat_frame(32, value(0), 108);
  f.patch = true;
  f.patch_offset = offset;
  f.patch_count = count;
  // The number of samples written is separate from the count in the patch header, so a test can
  // announce more than the data holds.
  for (uint32_t i = 0; i < samples_written; ++i) f.patch_samples.push_back((int16_t)(-1000 - (int)i));
  s.frames = {f};
  return lpc_test_segment(s);
}

TEST(LpcPatch, ReplacesSamplesAndRefusesRangesPastTheFrame) {
  Bytes good = patched_segment(430, 2, 2);
  LpcDecoder d = {};
  ASSERT_EQ(lpc_decoder_start(&d, good.data(), good.size(), 432, 0, 3), 0);
  EXPECT_EQ(d.raw_patch, 1);
  float out[432];
  uint64_t produced = 0;
  ASSERT_EQ(lpc_decoder_read(&d, out, 432, &produced), 0);
  EXPECT_EQ(produced, 432u);
  EXPECT_EQ(out[429], 0.0f);
  EXPECT_EQ(out[430], -1000.0f);
  EXPECT_EQ(out[431], -1001.0f);
  EXPECT_EQ(d.next, d.end);  // the trailing marker was the last byte

  // A patch is valid when its count is not negative and offset + count is at most 432. So 432 with
  // 0 passes, 430 with 3 reaches 433 and fails, and 433 fails even when empty.
  struct Case {
    uint16_t offset;
    int16_t count;
    uint32_t written;
    int status;
  } cases[] = {
      {430, 3, 3, ZARN_ERANGE}, {433, 0, 0, ZARN_ERANGE}, {0, -1, 0, ZARN_ERANGE},
      {432, 0, 0, 0},           {0, 432, 432, 0},          {0, 4, 3, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    Bytes b = patched_segment(c.offset, c.count, c.written);
    d = {};
    ASSERT_EQ(lpc_decoder_start(&d, b.data(), b.size(), 432, 0, 3), 0);
    produced = 99;
    EXPECT_EQ(lpc_decoder_read(&d, out, 432, &produced), c.status) << c.offset << " " << c.count;
    // A refused patch discards its whole frame: nothing is produced and the remaining count does
    // not move.
    EXPECT_EQ(produced, c.status ? 0u : 432u);
    EXPECT_EQ(d.remaining, c.status ? 432u : 0u);
    if (c.status) {
      // After a failure, a further read must repeat the status without touching the struct, and a
      // new start is refused with the same status until the struct is zeroed.
      LpcDecoder latched = d;
      EXPECT_EQ(lpc_decoder_read(&d, out, 432, &produced), c.status);
      EXPECT_EQ(produced, 0u);
      EXPECT_EQ(memcmp(&d, &latched, sizeof d), 0);
      EXPECT_EQ(lpc_decoder_start(&d, b.data(), b.size(), 1, 0, 3), c.status);
    }
  }
}

TEST(LpcSegment, TruncatedDataLatches120WithWhatWasProduced) {
  LpcTestSegment s;
  s.pad = 0;
  SplitMix64 rng{5};
  for (int i = 0; i < 3; ++i) s.frames.push_back(random_frame(&rng, 32, false, i % 2));
  Bytes full = lpc_test_segment(s);
  // Cut inside the third frame: two frames come out, 120 stops the rest.
  Bytes cut(full.begin(), full.end() - 20);
  LpcDecoder d = {};
  ASSERT_EQ(lpc_decoder_start(&d, cut.data(), cut.size(), 1296, 0, 0), 0);
  std::vector<float> out;
  int status;
  // 864 is two frames of 432. The request size of 1000 spans both, so the samples before the break
  // must still be delivered.
  EXPECT_EQ(read_all(&d, &out, 1296, 1000, &status), 864u);
  EXPECT_EQ(status, ZARN_ENODATA);
  EXPECT_EQ(d.remaining, 1296u - 864u);
  uint64_t produced = 7;
  float buf[4];
  EXPECT_EQ(lpc_decoder_read(&d, buf, 4, &produced), ZARN_ENODATA);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(d.remaining, 432u);
}

TEST(LpcSegment, ArgumentsBusyAndTheFirstBytes) {
  const uint8_t data[] = {0x11, 0xEE, 0x00, 0x00, 0x00};
  LpcDecoder d = {};
  float out[4];
  uint64_t produced;
  EXPECT_EQ(lpc_decoder_start(nullptr, data, 5, 1, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(lpc_decoder_start(&d, nullptr, 5, 1, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(lpc_decoder_start(&d, data, 1, 1, 0, 0), ZARN_EINVAL);
  // The sample count has an upper limit, and 0x80000000 is beyond it.
  EXPECT_EQ(lpc_decoder_start(&d, data, 5, 0x80000000u, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(lpc_decoder_start_sample(&d, data, 0, 1, 0), ZARN_EINVAL);
  EXPECT_EQ(lpc_decoder_read(nullptr, out, 1, &produced), ZARN_EINVAL);
  EXPECT_EQ(lpc_decoder_read(&d, out, 1, nullptr), ZARN_EINVAL);
  EXPECT_EQ(lpc_decoder_read(&d, nullptr, 1, &produced), ZARN_EINVAL);
  // The first byte is skipped; revision 3 takes the marker next, then loads the bit reader.
  ASSERT_EQ(lpc_decoder_start(&d, data, 5, 100, 1, 3), 0);
  EXPECT_EQ(d.raw_patch, 1);
  EXPECT_EQ(d.bit_buffer, 0u);
  EXPECT_EQ(d.next, data + 3);
  // Busy because the 100 samples of the first start have not been read; zeroing the struct drops
  // them.
  EXPECT_EQ(lpc_decoder_start(&d, data, 5, 100, 1, 3), ZARN_EBUSY);
  d = {};
  ASSERT_EQ(lpc_decoder_start(&d, data, 5, 100, 1, 0), 0);
  EXPECT_EQ(d.raw_patch, 0);
  // Revision 0 has no marker, so the same 0xEE becomes the first byte of the bit stream.
  EXPECT_EQ(d.bit_buffer, 0xEEu);
  d = {};
  ASSERT_EQ(lpc_decoder_start_sample(&d, data + 1, 4, 100, 0), 0);  // no skip, 15 header bits
  // Three bytes are loaded: two would leave 16 - 15 = 1 bit, below the 8 the reader keeps ready.
  EXPECT_EQ(d.next, data + 4);
  d = {};
  EXPECT_EQ(lpc_decoder_start(&d, data, 2, 100, 1, 3), ZARN_ENODATA);  // no byte for the reader
  EXPECT_EQ(lpc_decoder_start(&d, data, 5, 100, 1, 0), ZARN_ENODATA);  // latched
}

struct ModelCase {
  bool revision3;
  bool reduced;
  uint32_t threshold_field;
};

TEST(LpcSegment, WrittenStreamsDecodeAsTheModelDoes) {
  const ModelCase cases[] = {{false, false, 0}, {false, true, 7}, {true, false, 15}, {true, true, 3}};
  // The fixed seed is part of the pinned digest below, so adding, removing or reordering draws
  // changes the expected value.
  SplitMix64 rng{0x175};
  Sha256Stream digest;
  ASSERT_EQ(sha256_stream_begin(&digest), 0);
  for (const ModelCase& mc : cases) {
    // Braces evaluate their elements from left to right, which keeps the two draws in a defined
    // order.
    LpcTestHeader h{mc.reduced, mc.threshold_field, rng.below(16), rng.below(64)};
    uint32_t threshold = 32 - mc.threshold_field;
    // Three segments: the first with the header, the next two continuing it.
    std::vector<LpcTestSegment> segments(3);
    for (size_t i = 0; i < segments.size(); ++i) {
      LpcTestSegment& s = segments[i];
      s.revision3 = mc.revision3;
      s.header = i == 0;
      s.h = h;
      for (int f = 0; f < 3; ++f) {
        s.frames.push_back(random_frame(&rng, threshold, mc.reduced, (f + (int)i) % 2));
        if (mc.revision3 && rng.below(2)) {
          LpcTestFrame& last = s.frames.back();
          last.patch = true;
          // The offset is at most 399 and the count at most 29, so a patch ends by 428 and stays
          // inside the frame.
          last.patch_offset = (uint16_t)rng.below(400);
          last.patch_count = (int16_t)rng.below(30);
          for (int k = 0; k < last.patch_count; ++k) last.patch_samples.push_back((int16_t)rng.next());
        }
      }
      s.pad = mc.revision3 ? 0 : 2;
    }
    std::vector<Bytes> bytes;
    for (const LpcTestSegment& s : segments) bytes.push_back(lpc_test_segment(s));
    const uint32_t counts[] = {1296, 1000, 1296};  // the middle segment ends inside its last frame

    // One model runs through the three segments, because filter and history carry over; the
    // decoder below is likewise restarted without being zeroed.
    LpcModel model;
    std::vector<float> want;
    for (size_t i = 0; i < bytes.size(); ++i) {
      std::vector<float> part = model.segment(bytes[i], true, mc.revision3, i == 0, counts[i]);
      want.insert(want.end(), part.begin(), part.end());
    }
    // Keeps the comparison meaningful: NaN is the one value unequal to itself, and mostly silent
    // output would match too easily.
    size_t sounding = 0;
    for (float v : want) {
      ASSERT_FALSE(v != v);
      sounding += v != 0.0f;
    }
    EXPECT_GT(sounding, want.size() / 2);
    // Requests of 7 samples split frames, 432 fits them exactly, and 5000 asks for more than a
    // segment holds.
    for (uint64_t piece : {7u, 432u, 5000u}) {
      LpcDecoder d = {};
      std::vector<float> got;
      for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(lpc_decoder_start(&d, bytes[i].data(), bytes[i].size(), counts[i], i > 0, mc.revision3 ? 3 : 0), 0);
        int status;
        ASSERT_EQ(read_all(&d, &got, counts[i], piece, &status), counts[i]) << i << " piece " << piece;
        ASSERT_EQ(status, 0);
      }
      ASSERT_EQ(got.size(), want.size());
      expect_same(got.data(), want.data(), want.size());
    }
    // Hashing the model's output is enough, since the decoder's has just been shown to equal it
    // bit for bit.
    ASSERT_EQ(sha256_stream_update(&digest, want.data(), want.size() * sizeof(float)), 0);
  }
  // Pinned, so that a build whose arithmetic rounds otherwise shows here too.
  uint8_t sum[32];
  ASSERT_EQ(sha256_stream_finish(&digest, sum), 0);
  char hex[65];
  // A size of 3 leaves room for two digits and a terminator, which the next pair overwrites; the
  // last one lands in hex[64].
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  EXPECT_STREQ(hex, "3a13748bb5d42af9c65acb220f574d505d83e7500bb6cc69732994ba424b1de5");
}

TEST(LpcSegment, BankSamplesHaveNoSkippedByte) {
  LpcTestSegment s;
  s.skip_byte = false;
  s.revision3 = true;
  s.h = LpcTestHeader{0, 2, 5, 9};
  // The threshold of 30 passed below has to agree with the header field 2, as 32 - 2 = 30.
  SplitMix64 rng{21};
  for (int f = 0; f < 2; ++f) s.frames.push_back(random_frame(&rng, 30, false, f));
  Bytes b = lpc_test_segment(s);
  LpcModel model;
  std::vector<float> want = model.segment(b, false, true, true, 864);
  LpcDecoder d = {};
  ASSERT_EQ(lpc_decoder_start_sample(&d, b.data(), b.size(), 864, 3), 0);
  std::vector<float> got;
  int status;
  // Arrives as 300, 300 and 264 samples, so the second request crosses the frame boundary.
  ASSERT_EQ(read_all(&d, &got, 864, 300, &status), 864u);
  expect_same(got.data(), want.data(), 864);
}

}  // namespace
