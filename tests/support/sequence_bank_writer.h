// Writes sound sequence banks ("PFDx") from a description: segments with their range
// entries, queues with their commands, remap tables, the stream and cue tables. The parts
// are laid out in the file's order (header, segment offsets, entry segment, segments, queue
// offsets, queues, remap offsets and tables, the stream section, the cue table); the layout
// out parameter tells where each part went, so a test can spoil one field of a good bank.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct SequenceRangeSpec {
  int8_t low;
  int8_t high;
  int16_t target;
};

struct SequenceSegmentSpec {
  int16_t kind = 1;  // > 0 stream number
  uint8_t slot = 0;
  uint8_t group = 0;
  uint8_t loop_count = 0;
  uint8_t remap = 0;
  uint8_t choice_mode = 0;
  uint8_t bars = 4;
  uint8_t beats = 4;
  uint8_t flags = 0;
  uint8_t sync = 0;
  uint8_t cue = 0;
  uint16_t link = 0;
  uint8_t repeats = 0;
  uint16_t queue = 0;
  std::vector<SequenceRangeSpec> ranges;
};

struct SequenceCommandSpec {
  uint32_t targets;
  uint32_t time;
  uint32_t operation;
  uint32_t argument;
};

struct SequenceQueueSpec {
  uint32_t lifetime = 0;
  uint8_t linked = 0;
  bool disabled = false;
  std::vector<SequenceCommandSpec> commands;
};

struct SequenceStreamSpec {
  uint32_t start;
  uint32_t length;
};

struct SequenceBankSpec {
  uint8_t kind = 0;
  uint8_t version = 4;
  uint8_t lead_words = 0;  // words of the stream section before its cue-table word
  bool has_entry = true;
  SequenceSegmentSpec entry;
  std::vector<SequenceSegmentSpec> segments;
  std::vector<SequenceQueueSpec> queues;
  std::vector<std::vector<uint32_t>> remaps;  // each entry from << 16 | to
  std::vector<SequenceStreamSpec> streams;
  std::vector<uint32_t> cues;
};

// Byte offsets of the parts written.
struct SequenceBankLayout {
  uint64_t segment_table;
  uint64_t entry;
  std::vector<uint64_t> segments;
  uint64_t queue_table;
  std::vector<uint64_t> queues;
  uint64_t remap_table;
  uint64_t stream_section;
  uint64_t cue_word;
  uint64_t stream_table;
  uint64_t cue_table;
};

uint32_t sequence_segment_word(const SequenceSegmentSpec& s, int word);
std::vector<uint8_t> sequence_bank_write(const SequenceBankSpec& spec, SequenceBankLayout* layout = nullptr);
// A small good bank: two streamed segments on slots 0 and 1 with ranges, a remap table,
// two queues (one with a command), two streams and a cue.
SequenceBankSpec sequence_bank_sample(uint8_t kind = 0);

void sequence_put16(std::vector<uint8_t>* bytes, uint64_t at, uint16_t value);
void sequence_put32(std::vector<uint8_t>* bytes, uint64_t at, uint32_t value);
uint32_t sequence_get32(const std::vector<uint8_t>& bytes, uint64_t at);
