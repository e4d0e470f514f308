/*
 * Turns the specs into the bytes of archives, bank headers and event tables through a buffer that
 * grows with zeros, so whatever a spec leaves out reads as 0. Counts given explicitly replace the
 * real ones and may disagree with the data, which lets tests make damaged files. Each block's
 * position follows from the counts before it, so the order of the position arithmetic is the file
 * format. Event tables are written front to back, each event starting at the aligned end of the
 * one before.
 */
#include "tests/support/speech_writers.h"

#include <stddef.h>

#include <algorithm>

#include "tests/support/audio_stream_rig.h"

namespace {

// A byte buffer written at chosen positions; it grows as needed.
struct Out {
  std::vector<uint8_t> b;
  // Not inlined: inlined into a write at a constant position of a new buffer, GCC 12's
  // optimiser misreads the first resize as a write past an empty vector.
  __attribute__((noinline)) void need(size_t end) {
    if (b.size() < end) b.resize(end, 0);
  }
  void u8(size_t at, uint8_t v) {
    need(at + 1);
    b[at] = v;
  }
  // Keeps the low 16 bits only; larger values are cut without notice.
  void le16(size_t at, uint32_t v) {
    u8(at, (uint8_t)v);
    u8(at + 1, (uint8_t)(v >> 8));
  }
  void le32(size_t at, uint32_t v) {
    le16(at, v & 0xFFFF);
    le16(at + 2, v >> 16);
  }
  void be32(size_t at, uint32_t v) {
    u8(at, (uint8_t)(v >> 24));
    u8(at + 1, (uint8_t)(v >> 16));
    u8(at + 2, (uint8_t)(v >> 8));
    u8(at + 3, (uint8_t)v);
  }
};

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
int64_t r4(int64_t v) { return (v + 3) & ~(int64_t)3; }

}  // namespace

std::vector<uint8_t> speech_archive_write(const SpeechArchiveSpec& spec) {
  BigOptions options;
  options.variant = 'F';
  std::vector<uint8_t> first = big_build(spec.members, options);
  Out out;
  out.b = first;
  if (spec.header_length >= 0) {
    uint64_t end = ((uint64_t)first[12] << 24) | ((uint64_t)first[13] << 16) | ((uint64_t)first[14] << 8) | first[15];
    // A length at or below the real one moves nothing; only the field changes.
    if ((uint64_t)spec.header_length > end) {
      // Pad the directory: every member moves behind the longer header.
      uint64_t shift = (uint64_t)spec.header_length - end;
      // Members with an offset of their own keep it. With a directory end of 64 and a
      // header_length of 100, the others are listed 36 bytes later and 36 zeros go in at 64.
      std::vector<BigMember> moved = spec.members;
      BigLayout layout;
      big_build(spec.members, options, &layout);
      for (size_t i = 0; i < moved.size(); ++i)
        if (moved[i].offset < 0) moved[i].offset = (int64_t)(layout.data_offset[i] + shift);
      std::vector<uint8_t> again = big_build(moved, options);
      out.b.assign(again.begin(), again.begin() + (ptrdiff_t)end);
      out.b.insert(out.b.end(), shift, 0);
      out.b.insert(out.b.end(), again.begin() + (ptrdiff_t)end, again.end());
    }
    out.be32(12, (uint32_t)spec.header_length);
  }
  out.u8(3, (uint8_t)spec.magic);
  if (spec.count >= 0) out.be32(8, (uint32_t)spec.count);
  // Written last, so it wins over header_length when both are given.
  if (spec.header_field >= 0) out.be32(12, (uint32_t)spec.header_field);
  return out.b;
}

std::vector<uint8_t> speech_bank_write(const SpeechBankSpec& spec) {
  Out out;
  uint32_t n = spec.record_count >= 0 ? (uint32_t)spec.record_count : (uint32_t)spec.records.size();
  uint32_t l = spec.layer_count & 15u;
  out.le16(0, spec.bank_id);
  out.le16(2, spec.second_id);
  out.u8(4, (uint8_t)(l | (spec.partition ? 0x80 : 0)));
  out.u8(5, (uint8_t)n);
  out.u8(6, spec.history_length);
  out.u8(7, spec.unit_code);
  out.le16(8, spec.bank_length);
  out.le16(10, spec.variant_count);
  size_t at = 12;
  for (const SpeechBankRecordSpec& r : spec.records) {
    if (r.alias) {
      out.u8(at, 0x80);
      out.u8(at + 1, r.target);
    } else {
      // High byte first, so a start with bit 15 set would read as an alias.
      out.u8(at, (uint8_t)(r.start >> 8));
      out.u8(at + 1, (uint8_t)r.start);
    }
    for (uint32_t k = 0; k < l; ++k) out.u8(at + 2 + k, k < r.layers.size() ? r.layers[k] : 0);
    at += 2 + l;
  }
  // The stated count places the blocks, not the records written. A count of 5 with one layer gives
  // 12 + 5 x 3 = 27, rounded to 28, even if the spec holds two records.
  at = (size_t)r4(12 + (int64_t)n * (2 + l));
  out.need(at);
  for (uint32_t k = 0; k < l; ++k) out.le32(at + 4 * k, k < spec.layer_masks.size() ? spec.layer_masks[k] : 0);
  at += 4 * l;
  out.need(at);
  uint32_t bitmap = (n + 7) / 8;
  if (spec.partition) {
    out.u8(at, spec.partition_count);
    for (uint32_t k = 0; k < bitmap; ++k)
      out.u8(at + 1 + k, k < spec.partition_bitmap.size() ? spec.partition_bitmap[k] : 0);
    at += 1 + bitmap;
    out.need(at);
  }
  // Partition, history and variant blocks follow each other without padding.
  if (spec.history_length) {
    out.u8(at, spec.history_cursor);
    for (uint32_t k = 0; k < spec.history_length; ++k) out.u8(at + 1 + k, spec.history_fill);
    at += 1 + spec.history_length;
  }
  if (spec.variant_count != 0xFFFF) {
    // One bit per record and variant: 5 records of 3 variants take 15 bits, so 2 bytes.
    size_t bytes = ((size_t)n * spec.variant_count + 7) / 8;
    for (size_t k = 0; k < bytes; ++k) out.u8(at + k, k < spec.variant_bitmap.size() ? spec.variant_bitmap[k] : 0);
    at += bytes;
    out.need(at);
  }
  // A cut beyond the end lengthens the header with zeros instead.
  if (spec.cut >= 0) out.b.resize((size_t)spec.cut);
  return out.b;
}

namespace {

// 0 to 7 stay, 8 to 15 become -8 to -1.
int32_t signed_nibble(uint32_t v) { return v >= 8 ? (int32_t)v - 16 : (int32_t)v; }

// Writes one event at its start (4-aligned); returns its end.
size_t write_event(Out* out, size_t base, const SpeechEventSpec& e, uint32_t* x2_out) {
  uint32_t n = e.choice_count >= 0 ? (uint32_t)e.choice_count : (uint32_t)e.choices.size();
  uint32_t a = (uint32_t)e.flag_parameters.size() & 15u;
  uint32_t nibble = e.value_nibble >= 0 ? (uint32_t)e.value_nibble & 15u : (uint32_t)e.value_parameters.size() & 15u;
  int32_t sb = signed_nibble(nibble);
  uint32_t b = sb > 0 ? (uint32_t)sb : 0;
  out->le16(base + 0, e.id);
  out->le16(base + 2, e.lifetime);
  out->le16(base + 4, e.priority);
  out->u8(base + 6, (uint8_t)n);
  out->u8(base + 7, (uint8_t)(a | nibble << 4));
  out->u8(base + 8, e.repeat_limit);
  out->u8(base + 9, (uint8_t)e.chance);
  out->u8(base + 10, e.flags);
  out->u8(base + 11, 0);
  // Offsets from the event's start. One choice, one flag and two values give x1 = 16, x2 = 20 and
  // x3 = 28; a value count of -2 gives x3 = 16, before x2.
  int64_t x1 = 12 + r4(2 * (int64_t)n);
  int64_t x2 = x1 + r4(3 * (int64_t)a);
  int64_t x3 = x2 + ((3 * (int64_t)sb + 3) & ~(int64_t)3);
  *x2_out = (uint32_t)x2;
  // Tracks the furthest block end, because a negative value count pulls x3 back.
  int64_t end = x1;
  out->need(base + (size_t)x1);
  // Items are three bytes long with the parameter in the middle one.
  for (uint32_t i = 0; i < a; ++i) out->u8(base + (size_t)(x1 + 3 * i + 1), e.flag_parameters[i]);
  end = std::max(end, x2);
  for (uint32_t i = 0; i < b && i < e.value_parameters.size(); ++i)
    out->u8(base + (size_t)(x2 + 3 * i + 1), e.value_parameters[i]);
  end = std::max(end, x2 + 3 * (int64_t)b);
  int64_t x4 = x3;
  if (e.flags & 0x08) {
    out->le32(base + (size_t)x3, e.pattern_code);
    for (uint32_t c = 0; c < n; ++c)
      out->le16(base + (size_t)(x3 + 4 + 2 * c), c < e.choice_patterns.size() ? e.choice_patterns[c] : 0);
    x4 = x3 + r4(4 + 2 * (int64_t)n);
    end = std::max(end, x4);
  }
  // The follow list starts after the pattern block, or at x3 without one.
  if (e.flags & 0x10) {
    out->u8(base + (size_t)x4, (uint8_t)e.follow_ids.size());
    out->u8(base + (size_t)x4 + 1, 0);
    for (size_t i = 0; i < e.follow_ids.size(); ++i) out->le16(base + (size_t)x4 + 2 + 2 * i, e.follow_ids[i]);
    end = std::max(end, x4 + 2 + 2 * (int64_t)e.follow_ids.size());
  }
  size_t at = base + (size_t)r4(end);
  for (size_t c = 0; c < e.choices.size() && c < n; ++c) {
    const SpeechChoiceSpec& ch = e.choices[c];
    // Choice offsets count 4-byte units from the event, so each choice must start aligned.
    out->le16(base + 12 + 2 * c, (uint32_t)((at - base) / 4));
    uint32_t p = (uint32_t)ch.parts.size();
    uint32_t s = ch.slot_count >= 0 ? (uint32_t)ch.slot_count : b;
    out->u8(at + 0, ch.weight_code);
    out->u8(at + 1, ch.chance);
    out->u8(at + 2, ch.gate_mask);
    out->u8(at + 3, ch.gate_value);
    out->u8(at + 4, (uint8_t)((ch.mode_gate & 3) | p << 2));
    // Mode gate 2 with 3 parts gives 2 | 12 = 14; the six upper bits hold at most 63 parts.
    out->u8(at + 5, (uint8_t)ch.variables.size());
    out->u8(at + 6, (uint8_t)s);
    out->u8(at + 7, 0);
    size_t y = at + 8 + (size_t)r4(p);
    for (uint32_t i = 0; i < b; ++i) out->le32(y + 4 * i, i < ch.value_masks.size() ? ch.value_masks[i] : 0);
    // Variables start after S slots, not B. With B = 3 and S = 1 they overwrite the masks from the
    // second on, and the parts start behind whichever ends later.
    size_t v = y + 4 * s;
    for (size_t i = 0; i < ch.variables.size(); ++i) out->le32(v + 4 * i, ch.variables[i]);
    size_t part_at = std::max(y + 4 * b, v + 4 * ch.variables.size());
    out->need(part_at);
    part_at = (size_t)r4((int64_t)part_at);
    for (uint32_t i = 0; i < p; ++i) {
      const SpeechPartSpec& part = ch.parts[i];
      // One byte of 4-byte units: a part must start within 1,020 bytes of its choice.
      out->u8(at + 8 + i, (uint8_t)((part_at - at) / 4));
      out->le16(part_at, part.bank_id);
      out->u8(part_at + 2, part.selector_parameter);
      out->u8(part_at + 3, part.selector_kind);
      out->u8(part_at + 4, (uint8_t)part.condition_count);
      int k = part.condition_count;
      for (int j = 0; j < 4; ++j) out->u8(part_at + 8 + j, part.sources[j]);
      size_t size = 12;
      // Two conditions make the part 20 + 8 = 28 bytes. Other counts are stored as given, but the
      // part stays at 12 bytes and the four-entry arrays are not overrun.
      if (k >= 1 && k <= 4) {
        for (int j = 0; j < k; ++j) {
          out->u8(part_at + 16 + j, part.operands[j]);
          out->le32(part_at + 20 + 4 * j, part.masks[j]);
        }
        size = 20 + 4 * (size_t)k;
      }
      out->need(part_at + size);
      part_at = (size_t)r4((int64_t)(part_at + size));
    }
    at = part_at;
    out->need(at);
  }
  out->need(at);
  return (size_t)r4((int64_t)at);
}

}  // namespace

std::vector<uint8_t> speech_events_write(const SpeechEventFileSpec& spec, SpeechEventLayout* layout) {
  Out out;
  uint32_t e = spec.event_count >= 0 ? (uint32_t)spec.event_count : (uint32_t)spec.events.size();
  out.u8(0, spec.format0);
  out.u8(1, spec.format1);
  out.u8(8, spec.id8);
  out.u8(9, spec.id9);
  out.le16(16, e);
  out.u8(18, spec.memory_size);
  out.le16(20, spec.size_limit);
  out.le16(22, spec.floor);
  // Three events and a memory of 5 give 24 + 8 + 5 = 37, so the first event starts at 40 and its
  // table entry is 10.
  size_t at = 24 + (size_t)r4(2 * (int64_t)e) + spec.memory_size;
  out.need(at);
  at = (size_t)r4((int64_t)at);
  SpeechEventLayout l;
  for (size_t i = 0; i < spec.events.size(); ++i) {
    // Events past the stated count are still written and listed in the layout, but get no table
    // entry.
    if (i < e) out.le16(24 + 2 * i, (uint32_t)(at / 4));
    l.event_offset.push_back((uint32_t)at);
    uint32_t x2 = 0;
    at = write_event(&out, at, spec.events[i], &x2);
    l.x2.push_back(x2);
  }
  out.need(at);
  if (layout) *layout = l;
  return out.b;
}
