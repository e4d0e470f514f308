/*
 * Assembles sound banks and sample data in memory. A patch collects tag items in one buffer and
 * labelled data in a tail, and notes each offset it cannot know yet as a fixup. The bank builder
 * lays out the header and entry table, then builds each patch at the position where it lands,
 * which is when the fixups get their values. The sample functions return plain byte vectors, ready
 * to be placed in a patch under a label.
 */
#include "tests/support/sound_bank_writer.h"

#include "tests/support/audio_stream_writer.h"

namespace {

void put_be32(std::vector<uint8_t>* b, uint64_t at, uint32_t v) {
  (*b)[at] = (uint8_t)(v >> 24);
  (*b)[at + 1] = (uint8_t)(v >> 16);
  (*b)[at + 2] = (uint8_t)(v >> 8);
  (*b)[at + 3] = (uint8_t)v;
}

// The bank's table words are little-endian, while the numbers inside a patch are big-endian.
void put_le32(std::vector<uint8_t>* b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = (uint8_t)(v >> (8 * i));
}

uint32_t next_random(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  // The lowest bits of such a generator repeat after very few steps, so they are dropped before
  // callers take small remainders.
  return *s >> 8;
}

}  // namespace

SoundPatchWriter::SoundPatchWriter() : bytes{0x50, 0x54, 0x07, 0x00} {}

SoundPatchWriter& SoundPatchWriter::raw(const std::vector<uint8_t>& b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}

SoundPatchWriter& SoundPatchWriter::item(uint8_t tag, const std::vector<uint8_t>& value, bool long_length) {
  return raw(stream_item(tag, value, long_length));
}

SoundPatchWriter& SoundPatchWriter::number(uint8_t tag, int64_t v, uint32_t nbytes) {
  std::vector<uint8_t> value(nbytes);
  // Keeps the low nbytes of the two's complement value, highest byte first: -2 in two bytes
  // becomes FF FE.
  for (uint32_t i = 0; i < nbytes; ++i) value[nbytes - 1 - i] = (uint8_t)((uint64_t)v >> (8 * i));
  return item(tag, value);
}

SoundPatchWriter& SoundPatchWriter::offset(uint8_t tag, const std::string& label) {
  number(tag, 0, 4);
  // The value is the last thing written, so it starts 4 bytes before the end. The zero stands
  // there until build(), which lets a label be placed after the offset that names it.
  fixups.push_back({bytes.size() - 4, label, false});
  return *this;
}

SoundPatchWriter& SoundPatchWriter::bank_offset(uint8_t tag, const std::string& label) {
  number(tag, 0, 4);
  fixups.push_back({bytes.size() - 4, label, true});
  return *this;
}

SoundPatchWriter& SoundPatchWriter::end_layer() { return raw({0xFE}); }
SoundPatchWriter& SoundPatchWriter::end() { return raw({0xFF}); }

SoundPatchWriter& SoundPatchWriter::place(const std::string& label, const std::vector<uint8_t>& data) {
  // The position counts from the start of the tail, because the patch bytes in front of it may
  // still grow.
  labels.push_back({label, tail.size()});
  tail.insert(tail.end(), data.begin(), data.end());
  return *this;
}

// Works on a copy and leaves the writer as it is, so one patch can be built for several positions.
std::vector<uint8_t> SoundPatchWriter::build(uint64_t at) const {
  std::vector<uint8_t> out = bytes;
  out.insert(out.end(), tail.begin(), tail.end());
  for (const Fixup& f : fixups) {
    uint64_t target = 0;
    for (const auto& l : labels)
      if (l.first == f.label) target = bytes.size() + l.second;
    // With 40 patch bytes and a label at tail position 8, the target is 48. A value at 12 then
    // gets 36 counted from itself, or 148 from the start of a bank that holds the patch at 100.
    uint32_t v = f.from_bank ? (uint32_t)(at + target) : (uint32_t)(target - f.at);
    put_be32(&out, f.at, v);
  }
  return out;
}

SoundBankTestEntry sound_bank_patch(const SoundPatchWriter& p) {
  SoundBankTestEntry e;
  e.patch = p;
  return e;
}

std::vector<uint8_t> sound_bank_build(const std::vector<SoundBankTestEntry>& entries, int32_t count) {
  // A given count changes only the header field. The table is still sized by the entries, so a
  // test can make the two disagree.
  uint32_t n = count < 0 ? (uint32_t)entries.size() : (uint32_t)count;
  std::vector<uint8_t> bank(20 + 4 * entries.size(), 0);
  bank[0] = 'B', bank[1] = 'N', bank[2] = 'K', bank[3] = 'l';
  bank[6] = (uint8_t)n;
  bank[7] = (uint8_t)(n >> 8);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint64_t word = 20 + 4 * i;
    const SoundBankTestEntry& e = entries[i];
    // The table word of an empty entry stays zero.
    if (e.kind == SoundBankTestEntry::EMPTY) continue;
    if (e.kind == SoundBankTestEntry::OFFSET) {
      put_le32(&bank, word, e.offset);
      continue;
    }
    uint64_t at = bank.size();
    std::vector<uint8_t> data = e.patch.build(at);
    bank.insert(bank.end(), data.begin(), data.end());
    // The offset counts from the table word, not from the bank's start. Entry 1 has its word at
    // 24, so a patch at 60 is stored as 36.
    put_le32(&bank, word, (uint32_t)(at - word));
  }
  return bank;
}

std::vector<uint8_t> sound_pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) {
    out.push_back((uint8_t)s);
    out.push_back((uint8_t)((uint16_t)s >> 8));
  }
  return out;
}

std::vector<uint8_t> sound_adpcm_raw(const std::vector<int16_t>& samples, int16_t h1, int16_t h2) {
  std::vector<uint8_t> out;
  // Steps by whole frames of 28: 30 samples give two frames, the second with 2 samples and 26
  // zeros. Frames after the first get zero history words.
  for (size_t at = 0; at < samples.size(); at += 28) {
    int16_t frame[28] = {};
    for (size_t i = 0; i < 28 && at + i < samples.size(); ++i) frame[i] = samples[at + i];
    std::vector<uint8_t> f = adpcm_raw_frame(at == 0 ? h1 : 0, at == 0 ? h2 : 0, frame);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

std::vector<uint8_t> sound_adpcm_coded(uint32_t frames, uint32_t seed, bool raw_first) {
  std::vector<uint8_t> out;
  uint32_t s = seed;
  for (uint32_t f = 0; f < frames; ++f) {
    if (f == 0 && raw_first) {
      int16_t samples[28];
      // Samples lie between -8192 and 8191.
      for (int16_t& v : samples) v = (int16_t)(next_random(&s) & 0x3FFF) - 0x2000;
      // The history words are the frame's own last two samples, the newest first.
      std::vector<uint8_t> raw = adpcm_raw_frame(samples[27], samples[26], samples);
      out.insert(out.end(), raw.begin(), raw.end());
      continue;
    }
    int8_t codes[28];
    // Codes cover the signed 4-bit range, -8 to 7.
    for (int8_t& c : codes) c = (int8_t)((int32_t)(next_random(&s) % 16) - 8);
    std::vector<uint8_t> coded = adpcm_coded_frame(next_random(&s) % 4, 4 + next_random(&s) % 6, codes);
    out.insert(out.end(), coded.begin(), coded.end());
  }
  return out;
}

std::vector<uint8_t> sound_lpc_sample(uint32_t frames, uint32_t seed) {
  uint32_t s = seed;
  LpcTestSegment seg;
  seg.revision3 = true;  // framed bank samples (type 3) are of the later revision
  seg.skip_byte = false;
  seg.pad = 2;
  for (uint32_t f = 0; f < frames; ++f) {
    LpcTestFrame frame;
    // The first four indices range from 0 to 63, the other eight from 16 to 47.
    for (int i = 0; i < 12; ++i) frame.indices[i] = i < 4 ? next_random(&s) % 64 : 16 + next_random(&s) % 32;
    for (LpcTestSubframe& sub : frame.sub) {
      sub.lag = next_random(&s) % 256;
      sub.pitch = next_random(&s) % 16;
      sub.gain_index = next_random(&s) % 40;
      for (int k = 0; k < 108; ++k) {
        LpcTestCode c;
        // Gives -2, 0 or 2.
        c.value = (int32_t)(next_random(&s) % 3) * 2 - 2;
        sub.codes.push_back(c);
      }
    }
    seg.frames.push_back(frame);
  }
  return lpc_test_segment(seg);
}

SoundPatchWriter& sound_sample_tags(SoundPatchWriter& p, const SoundSampleTags& s) {
  // The rate has two bytes, so 24000 is written as 5D C0.
  p.number(128, s.type, 1).number(160, s.codec, 1).number(130, s.channels, 1).number(132, s.rate, 2);
  p.number(133, s.sample_count, 4).number(134, s.loop_start, 4).number(135, s.loop_end, 4);
  static const uint8_t data_tags[6] = {136, 137, 148, 149, 162, 163};
  // Channel c uses the tag at place c, and labels past the sixth are ignored. The labels must be
  // placed in this same patch, since its fixups are resolved against its own labels only.
  for (size_t c = 0; c < s.data.size() && c < 6; ++c) p.bank_offset(data_tags[c], s.data[c]);
  static const uint8_t loop_tags[6] = {26, 38, 39, 40, 41, 42};
  for (size_t c = 0; c < s.loop_offsets.size() && c < 6; ++c) p.number(loop_tags[c], s.loop_offsets[c], 4);
  return p;
}
