/*
 * Serialises a bank description into one growing byte vector, appending the parts in turn and
 * patching earlier offset slots once each part's position is known. Offsets stored in the bank
 * count 32-bit words, so parts reached through them have to start on a multiple of four, while the
 * layout handed back counts bytes. Packing a segment's words is kept apart from writing them, so
 * one word can be recomputed from a spec and put into a finished bank. The put and get helpers
 * work in little-endian order and index without bounds checks, so the bytes have to exist first.
 */
#include "tests/support/sequence_bank_writer.h"

namespace {

// Needed after tables of 16-bit offsets, whose size may not be a multiple of four: three segments
// end the table at 32 + 6 = 38 bytes, and padding moves the next part to 40.
void pad4(std::vector<uint8_t>* b) {
  while (b->size() % 4) b->push_back(0);
}

void put_segment(std::vector<uint8_t>* b, const SequenceSegmentSpec& s) {
  for (int w = 0; w < 4; ++w) {
    uint64_t at = b->size();
    b->resize(at + 4);
    sequence_put32(b, at, sequence_segment_word(s, w));
  }
  // Each range takes exactly four bytes, so a segment stays word-aligned with any number of
  // ranges. Going through uint16_t keeps the bit pattern of negative targets: -1 becomes FF FF.
  for (const SequenceRangeSpec& r : s.ranges) {
    b->push_back((uint8_t)r.low);
    b->push_back((uint8_t)r.high);
    b->push_back((uint8_t)((uint16_t)r.target & 0xFF));
    b->push_back((uint8_t)((uint16_t)r.target >> 8));
  }
}

void put_word(std::vector<uint8_t>* b, uint32_t value) {
  uint64_t at = b->size();
  b->resize(at + 4);
  sequence_put32(b, at, value);
}

}  // namespace

void sequence_put16(std::vector<uint8_t>* b, uint64_t at, uint16_t v) {
  (*b)[at] = (uint8_t)v;
  (*b)[at + 1] = (uint8_t)(v >> 8);
}

void sequence_put32(std::vector<uint8_t>* b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = (uint8_t)(v >> (8 * i));
}

uint32_t sequence_get32(const std::vector<uint8_t>& b, uint64_t at) {
  return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Masks keep a field from spilling into its neighbour, so the range count has five bits and holds
// at most 31. For a segment with remap 1, one range and the default 4 bars and 4 beats, word 1 is
// 0x1 | 0x1000 | 0x400000 | 0x4000000 = 0x04401001.
uint32_t sequence_segment_word(const SequenceSegmentSpec& s, int word) {
  switch (word) {
    case 0:
      return (uint32_t)(uint16_t)s.kind | (uint32_t)(s.slot & 0x1F) << 16 | (uint32_t)(s.group & 0x3F) << 21 |
             (uint32_t)(s.loop_count & 0xF) << 28;
    case 1:
      return (uint32_t)s.remap | (uint32_t)(s.ranges.size() & 0x1F) << 12 | (uint32_t)(s.choice_mode & 7) << 17 |
             (uint32_t)(s.bars & 0xF) << 20 | (uint32_t)(s.beats & 0xF) << 24;
    case 2:
      return (uint32_t)(s.flags & 0xF) << 4 | (uint32_t)(s.sync & 3) << 8 | (uint32_t)(s.cue & 0x1F) << 10 |
             (uint32_t)(s.link & 0xFFF) << 20;
    default:
      return (uint32_t)(s.repeats & 1) << 1 | (uint32_t)(s.queue & 0xFFF) << 2;
  }
}

std::vector<uint8_t> sequence_bank_write(const SequenceBankSpec& spec, SequenceBankLayout* layout) {
  SequenceBankLayout l;
  std::vector<uint8_t> b(32, 0);
  sequence_put32(&b, 0, 0x50464478u);
  b[4] = spec.version;
  b[12] = spec.kind;
  b[13] = spec.lead_words;
  b[15] = (uint8_t)spec.queues.size();
  b[16] = (uint8_t)spec.remaps.size();
  sequence_put16(&b, 18, (uint16_t)spec.segments.size());
  l.segment_table = b.size();
  b.resize(b.size() + 2 * spec.segments.size());
  pad4(&b);
  l.entry = 0;
  if (spec.has_entry) {
    l.entry = b.size();
    put_segment(&b, spec.entry);
  }
  // The entry segment's word offset, or 0x8000 for a bank without one. With two segments the
  // offset table ends at byte 36, so the entry is at word 9.
  sequence_put16(&b, 30, spec.has_entry ? (uint16_t)(l.entry / 4) : 0x8000);
  for (size_t i = 0; i < spec.segments.size(); ++i) {
    l.segments.push_back(b.size());
    // Fills the slot reserved earlier. In the sample bank the entry takes 16 + 2 * 4 = 24 bytes
    // from 36, so segment 0 starts at byte 60 and its slot holds 15.
    sequence_put16(&b, l.segment_table + 2 * i, (uint16_t)(b.size() / 4));
    put_segment(&b, spec.segments[i]);
  }
  l.queue_table = b.size();
  b.resize(b.size() + 2 * spec.queues.size());
  pad4(&b);
  for (size_t q = 0; q < spec.queues.size(); ++q) {
    const SequenceQueueSpec& s = spec.queues[q];
    l.queues.push_back(b.size());
    sequence_put16(&b, l.queue_table + 2 * q, (uint16_t)(b.size() / 4));
    put_word(&b, 0);
    put_word(&b, s.lifetime);
    put_word(&b, 0);
    put_word(&b, (uint32_t)s.linked | (uint32_t)(s.commands.size() & 0x3F) << 16 | (s.disabled ? 1u << 29 : 0u));
    for (const SequenceCommandSpec& c : s.commands) {
      put_word(&b, c.targets);
      put_word(&b, c.time);
      put_word(&b, c.operation);
      put_word(&b, c.argument);
    }
  }
  l.remap_table = b.size();
  // One slot more than there are tables: the last gets the stream section's word offset, so each
  // table ends where the next slot points, and an empty table shows as two equal offsets.
  b.resize(b.size() + 4 * (spec.remaps.size() + 1));
  uint64_t word = b.size() / 4;
  for (size_t r = 0; r < spec.remaps.size(); ++r) {
    sequence_put32(&b, l.remap_table + 4 * r, (uint32_t)word);
    for (uint32_t e : spec.remaps[r]) put_word(&b, e);
    word = b.size() / 4;
  }
  l.stream_section = b.size();
  sequence_put32(&b, l.remap_table + 4 * spec.remaps.size(), (uint32_t)(l.stream_section / 4));
  for (uint8_t i = 0; i < spec.lead_words; ++i) put_word(&b, 0);
  l.cue_word = b.size();
  // Only a placeholder, since the cue table's place depends on how many streams come before it;
  // the word is patched once they are written.
  put_word(&b, 0);
  l.stream_table = b.size();
  for (const SequenceStreamSpec& s : spec.streams) {
    put_word(&b, s.start);
    put_word(&b, s.length);
  }
  l.cue_table = b.size();
  sequence_put32(&b, l.cue_word, (uint32_t)(l.cue_table / 4));
  for (uint32_t c : spec.cues) put_word(&b, c);
  if (layout) *layout = l;
  return b;
}

SequenceBankSpec sequence_bank_sample(uint8_t kind) {
  SequenceBankSpec s;
  s.kind = kind;
  s.entry.kind = 0;  // a notify segment choosing the first segment
  s.entry.ranges = {{0, 63, 0}, {64, 127, 1}};
  SequenceSegmentSpec a;
  a.kind = 1;
  a.slot = 0;
  a.link = 1;
  a.remap = 1;
  a.ranges = {{0, 127, 1}};
  SequenceSegmentSpec b;
  b.kind = 2;
  b.slot = 1;
  b.cue = 1;
  b.ranges = {{0, 127, 0}, {-10, -1, -1}};
  s.segments = {a, b};
  SequenceQueueSpec q0;
  q0.lifetime = 500;
  q0.commands = {{0x11000001u, 0, 2u << 8, 100}};
  SequenceQueueSpec q1;  // no commands
  q1.linked = 0;
  s.queues = {q0, q1};
  s.remaps = {{0x00010000u}};  // segment 1 becomes 0
  s.streams = {{0, 4000}, {64, 2000}};
  s.cues = {0x80};
  return s;
}
