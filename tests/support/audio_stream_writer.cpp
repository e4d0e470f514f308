/*
 * Builds audio stream bytes at three levels: tagged items and blocks, ADPCM frames, and LPC
 * segments packed bit by bit. Header and data blocks start with a zero size that is filled in at
 * byte 4 once the contents are complete, unless the spec gives its own. The LPC functions append
 * to one LpcBitWriter with a running bit position, so they must be called in the order of the
 * data.
 */
#include "tests/support/audio_stream_writer.h"

#include <string.h>

static void put_le32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back((uint8_t)(v >> (8 * i)));
}
static void put_be32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out->push_back((uint8_t)(v >> (8 * i)));
}
static void put_be16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back((uint8_t)(v >> 8));
  out->push_back((uint8_t)v);
}
// Overwrites in place, so the vector must already reach at + 4 bytes.
static void set_le32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = (uint8_t)(v >> (8 * i));
}

std::vector<uint8_t> stream_item(uint8_t tag, const std::vector<uint8_t>& value, bool long_length) {
  std::vector<uint8_t> out = {tag};
  // 0xFF in the length byte announces a 4-byte length, so 254 is the longest value with a short
  // one.
  if (long_length || value.size() >= 0xFF) {
    out.push_back(0xFF);
    put_be32(&out, (uint32_t)value.size());
  } else {
    out.push_back((uint8_t)value.size());
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

std::vector<uint8_t> stream_item_int(uint8_t tag, uint32_t v, uint32_t bytes) {
  std::vector<uint8_t> value;
  // The most significant byte goes first: 0x1234 in 3 bytes is 00 12 34. Past four bytes zeros are
  // written, since shifting a 32-bit value by 32 or more is undefined.
  for (int i = (int)bytes - 1; i >= 0; --i) value.push_back(i < 4 ? (uint8_t)(v >> (8 * i)) : 0);
  return stream_item(tag, value);
}

std::vector<uint8_t> stream_header_block(const StreamTestHeader& h) {
  // The form and, for "GSTR", the 4 bytes before its items at 16.
  const char* start = h.gstr ? "SCHl\0\0\0\0GSTR\0\0\0\0" : "SCHl\0\0\0\0PT\0\0";
  // The length is given outright because the text holds zero bytes that would end a C string
  // early.
  std::vector<uint8_t> out(start, start + (h.gstr ? 16 : 12));
  out.insert(out.end(), h.items.begin(), h.items.end());
  if (h.end) out.push_back(0xFF);
  out.insert(out.end(), h.pad, 0);
  set_le32(&out, 4, h.size >= 0 ? (uint32_t)h.size : (uint32_t)out.size());
  return out;
}

std::vector<uint8_t> stream_data_block(const StreamTestData& d) {
  std::vector<uint8_t> out = {'S', 'C', 'D', 'l', 0, 0, 0, 0};
  auto put = d.big_endian ? put_be32 : put_le32;
  put(&out, d.sample_count);
  for (uint32_t o : d.offsets) put(&out, o);
  out.insert(out.end(), d.data.begin(), d.data.end());
  // The size stays little-endian even when the sample count and offsets are big-endian, and it
  // covers the 8 bytes of tag and size.
  set_le32(&out, 4, d.size >= 0 ? (uint32_t)d.size : (uint32_t)out.size());
  return out;
}

StreamTestData stream_data_channels(uint32_t sample_count, const std::vector<std::vector<uint8_t>>& channels,
                                    bool big_endian) {
  StreamTestData d;
  d.sample_count = sample_count;
  d.big_endian = big_endian;
  for (const std::vector<uint8_t>& c : channels) {
    // Offsets count from the start of the channel data, not of the block: two channels of 15 bytes
    // get 0 and 15.
    d.offsets.push_back((uint32_t)d.data.size());
    d.data.insert(d.data.end(), c.begin(), c.end());
  }
  return d;
}

std::vector<uint8_t> stream_end_block() { return {'S', 'C', 'E', 'l', 8, 0, 0, 0}; }

std::vector<uint8_t> adpcm_coded_frame(uint32_t pair, uint32_t shift, const int8_t codes[28]) {
  // Pair 1 with shift 2 gives 0x12. Pair 14 with shift 14 would give 0xEE, the byte that opens a
  // raw frame.
  std::vector<uint8_t> out = {(uint8_t)((pair & 15) << 4 | (shift & 15))};
  // The mask keeps the low four bits, so -1 is stored as 15; the earlier code takes the high half.
  for (int i = 0; i < 14; ++i) out.push_back((uint8_t)((codes[2 * i] & 15) << 4 | (codes[2 * i + 1] & 15)));
  return out;
}

std::vector<uint8_t> adpcm_raw_frame(int16_t h1, int16_t h2, const int16_t samples[28]) {
  std::vector<uint8_t> out = {0xEE};
  put_be16(&out, (uint16_t)h1);
  put_be16(&out, (uint16_t)h2);
  for (int i = 0; i < 28; ++i) put_be16(&out, (uint16_t)samples[i]);
  return out;
}

std::vector<uint8_t> adpcm_history_prefix(int16_t h1, int16_t h2) {
  // Little-endian, unlike the history inside a raw frame.
  return {(uint8_t)h1, (uint8_t)((uint16_t)h1 >> 8), (uint8_t)h2, (uint8_t)((uint16_t)h2 >> 8)};
}

void LpcBitWriter::put(uint32_t value, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // Bits fill a byte from the lowest up, and a new byte is opened only when a bit needs it.
    if (bits % 8 == 0) bytes.push_back(0);
    if ((value >> i) & 1) bytes.back() |= (uint8_t)(1u << (bits % 8));
    ++bits;
  }
}

void LpcBitWriter::put_string(const char* s) {
  // Characters go out in reading order, so "10" in an empty writer gives the byte 0x01.
  for (; *s; ++s) put(*s == '1', 1);
}

// Moves to the end of the last opened byte; its unused bits stay zero.
void LpcBitWriter::align() { bits = 8 * (uint64_t)bytes.size(); }

void LpcBitWriter::byte(uint8_t b) {
  align();
  bytes.push_back(b);
  bits += 8;
}

static void put_ones(LpcBitWriter* w, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) w->put(1, 1);
}

void lpc_write_code(LpcBitWriter* w, bool multipulse, uint32_t* set, const LpcTestCode& c) {
  if (!multipulse) {
    // Only the sign counts here: 5 and 1 both become "11".
    w->put_string(c.value > 0 ? "11" : c.value < 0 ? "10" : "0");
    return;
  }
  if (c.kind == LpcTestCode::VALUE) {
    int32_t m = c.value < 0 ? -c.value : c.value;
    if (m == 0) {
      w->put_string("00");
    } else if (m == 1) {
      w->put_string(*set == 0 ? (c.value < 0 ? "01" : "10") : (c.value < 0 ? "010" : "011"));
    } else {
      // Set 0 spends one more 1 on each magnitude than set 1.
      put_ones(w, *set == 0 ? (uint32_t)m : (uint32_t)m - 1);
      // Value 3 is 11101 from set 0 and 1101 from set 1. Magnitudes of 7 and up need ESCAPE,
      // because their run of ones is the prefix written below.
      w->put(0, 1);
      w->put(c.value > 0, 1);
    }
    *set = m >= 2 ? 1 : 0;
    return;
  }
  put_ones(w, *set == 0 ? 7 : 6);
  if (c.kind == LpcTestCode::ESCAPE) {
    w->put(0, 1);
    int32_t m = c.value < 0 ? -c.value : c.value;
    // The magnitude must be at least 7, or the unsigned difference wraps to a huge count. From set
    // 0, 9 is seven ones, 0, 11, 0 and the sign.
    put_ones(w, (uint32_t)m - 7);
    w->put(0, 1);
    w->put(c.value > 0, 1);
    *set = 1;
  } else {
    w->put(1, 1);
    // Six bits hold a run of at most 63; higher bits are dropped.
    w->put(c.run, 6);
    *set = 0;
  }
}

void lpc_write_header(LpcBitWriter* w, const LpcTestHeader& h) {
  w->put(h.reduced, 1);
  w->put(h.threshold, 4);
  w->put(h.gain, 4);
  w->put(h.step, 6);
}

void lpc_write_frame_bits(LpcBitWriter* w, const LpcTestFrame& f, bool reduced, bool multipulse) {
  // The first four indices take 6 bits as they are. The others are stored less 16 in 5 bits, so
  // they must lie in 16 to 47.
  for (int i = 0; i < 12; ++i) w->put(i < 4 ? f.indices[i] : f.indices[i] - 16, i < 4 ? 6 : 5);
  for (const LpcTestSubframe& s : f.sub) {
    w->put(s.lag, 8);
    w->put(s.pitch, 4);
    w->put(s.gain_index, 6);
    if (reduced) {
      w->put(s.offset, 1);
      w->put(s.zero, 1);
    }
    // The code set starts over at 0 in each subframe.
    uint32_t set = 0;
    for (const LpcTestCode& c : s.codes) lpc_write_code(w, multipulse, &set, c);
  }
}

std::vector<uint8_t> lpc_test_segment(const LpcTestSegment& s) {
  LpcBitWriter w;
  if (s.skip_byte) w.byte(0x5A);
  if (s.revision3) w.byte(!s.frames.empty() && s.frames[0].patch ? 0xEE : 0x00);
  if (s.header) lpc_write_header(&w, s.h);
  for (size_t i = 0; i < s.frames.size(); ++i) {
    const LpcTestFrame& f = s.frames[i];
    // The header values steer this even when the header itself is not written. With threshold 10,
    // a first index of 21 is multipulse and 22 is not.
    lpc_write_frame_bits(&w, f, s.h.reduced != 0, f.indices[0] < 32 - s.h.threshold);
    // Before revision 3 the next frame starts at the very next bit, without alignment or marker.
    if (!s.revision3) continue;
    w.align();
    if (f.patch) {
      w.byte((uint8_t)(f.patch_offset >> 8));
      w.byte((uint8_t)f.patch_offset);
      // Written as given and not taken from patch_samples, so the two can differ.
      w.byte((uint8_t)((uint16_t)f.patch_count >> 8));
      w.byte((uint8_t)f.patch_count);
      for (int16_t v : f.patch_samples) {
        w.byte((uint8_t)((uint16_t)v >> 8));
        w.byte((uint8_t)v);
      }
    }
    // The marker after a frame speaks for the next one; the first frame's was written before the
    // header.
    if (i + 1 < s.frames.size()) w.byte(s.frames[i + 1].patch ? 0xEE : 0x00);
    else w.byte(s.trailing_marker);
  }
  w.align();
  w.bytes.insert(w.bytes.end(), s.pad, 0);
  return w.bytes;
}
