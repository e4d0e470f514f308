// Builds sound banks for tests: entry tables of chosen offsets (empty, invalid, overlapping
// entries), patches from chosen tag items (any tag, long lengths, fillers, sub-records,
// envelopes, sequences), and sample data in block ADPCM, linear prediction or plain 16-bit.
// Offsets inside a patch are given by label and resolved when the bank is built.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct SoundPatchWriter {
  struct Fixup {
    uint64_t at;         // position of the 4-byte value in the patch
    std::string label;
    bool from_bank;      // counted from the bank's first byte, else from the value
  };
  std::vector<uint8_t> bytes;  // starts with the magic
  std::vector<uint8_t> tail;   // placed right after the patch bytes
  std::vector<std::pair<std::string, uint64_t>> labels;  // position in tail
  std::vector<Fixup> fixups;

  SoundPatchWriter();
  SoundPatchWriter& raw(const std::vector<uint8_t>& b);
  SoundPatchWriter& item(uint8_t tag, const std::vector<uint8_t>& value, bool long_length = false);
  SoundPatchWriter& number(uint8_t tag, int64_t v, uint32_t nbytes);
  // A 4-byte offset to a label: from the value's first byte, or from the bank start.
  SoundPatchWriter& offset(uint8_t tag, const std::string& label);
  SoundPatchWriter& bank_offset(uint8_t tag, const std::string& label);
  SoundPatchWriter& end_layer();  // 0xFE
  SoundPatchWriter& end();        // 0xFF
  SoundPatchWriter& place(const std::string& label, const std::vector<uint8_t>& data);
  // The entry as it lies at bank position at.
  std::vector<uint8_t> build(uint64_t at) const;
};

struct SoundBankTestEntry {
  enum Kind { PATCH, EMPTY, OFFSET } kind = PATCH;
  SoundPatchWriter patch;
  uint32_t offset = 0;  // OFFSET: written as is
};

// Header (count at 6), offset table at 20, entries in order after it. count < 0: the
// number of entries.
std::vector<uint8_t> sound_bank_build(const std::vector<SoundBankTestEntry>& entries, int32_t count = -1);
SoundBankTestEntry sound_bank_patch(const SoundPatchWriter& p);

// Sample data.
std::vector<uint8_t> sound_pcm16(const std::vector<int16_t>& samples);
// Raw block ADPCM frames of the samples (zero-padded to whole frames); the first frame's
// history words are h1, h2.
std::vector<uint8_t> sound_adpcm_raw(const std::vector<int16_t>& samples, int16_t h1 = 0, int16_t h2 = 0);
// Coded frames of pseudo-random codes (after one raw frame when raw_first).
std::vector<uint8_t> sound_adpcm_coded(uint32_t frames, uint32_t seed, bool raw_first);
// A linear-prediction bank sample (revision 3, as type 3 samples are) of pseudo-random frames.
std::vector<uint8_t> sound_lpc_sample(uint32_t frames, uint32_t seed);

// The sample tags of a layer: type, codec, rate, count, loop and channel data labels.
struct SoundSampleTags {
  uint32_t type = 3, codec = 10, rate = 24000, channels = 1;
  int32_t sample_count = 0, loop_start = 0, loop_end = 0;
  std::vector<std::string> data;  // labels, one per channel
  std::vector<int32_t> loop_offsets;  // tag 26, 38..
};
SoundPatchWriter& sound_sample_tags(SoundPatchWriter& p, const SoundSampleTags& s);
