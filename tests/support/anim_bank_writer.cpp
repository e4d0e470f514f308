/*
 * Builds animation bank files from plain specs, laying the sections out one after another and
 * filling in their offsets once they are known. anim_track_bytes turns channel specs into the data
 * of one track, and anim_bank_bytes puts such data behind the header, clips, track table and
 * events. Specs can override counts and offsets, so that a test can write a damaged bank whose
 * other bytes stay as they were. anim_bank_sample joins these steps into a small bank spec that
 * tests can alter before writing it.
 */
#include "tests/support/anim_bank_writer.h"

#include <string.h>

#include "tests/support/big_builder.h"
#include "tests/support/byte_put.h"
#include "tests/support/lz_builder.h"

namespace {

uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

// Overwrites four bytes in place, low byte first; they must already exist.
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = (uint8_t)(v >> (8 * i));
}

// The number of constants each channel kind, 0 to 9, stores ahead of the keys.
const uint8_t kConstants[10] = {0, 1, 2, 3, 4, 3, 2, 2, 2, 0};

}  // namespace

// Cuts towards zero: 0.1f, bits 3DCCCCCD, becomes 3DCCCC00, while 0.5f is unchanged. Tests compare
// against this value because the track data drops the same byte.
float anim_exact(float f) {
  uint32_t b = bits(f) & ~0xFFu;
  float out;
  memcpy(&out, &b, 4);
  return out;
}

// Constants after the fourth are dropped.
AnimChannelSpec anim_channel(uint8_t kind, std::vector<float> constants, std::vector<uint32_t> keys) {
  AnimChannelSpec c;
  c.kind = kind;
  for (size_t i = 0; i < constants.size() && i < 4; ++i) c.constants[i] = constants[i];
  c.keys = std::move(keys);
  return c;
}

std::vector<uint8_t> anim_track_bytes(const AnimTrackSpec& spec) {
  std::vector<uint8_t> out;
  const size_t n = spec.channels.size();
  // The count is a single byte, so a track can describe at most 255 channels.
  out.push_back((uint8_t)n);
  std::vector<uint8_t> kinds((n + 1) / 2, 0);
  // Two kinds to a byte, the first in the high nibble: kinds 6, 1, 2 give 61 20, with the last
  // nibble left at 0.
  for (size_t j = 0; j < n; ++j) kinds[j / 2] |= (j & 1) ? (spec.channels[j].kind & 0x0F) : (uint8_t)(spec.channels[j].kind << 4);
  out.insert(out.end(), kinds.begin(), kinds.end());
  for (const AnimChannelSpec& c : spec.channels) {
    // A kind of 10 or more is written with no constants, and the loop over kinds 6 to 9 gives it
    // no keys.
    uint8_t count = c.kind < 10 ? kConstants[c.kind] : 0;
    for (uint8_t i = 0; i < count; ++i) {
      uint32_t b = bits(c.constants[i]);
      out.push_back((uint8_t)(b >> 8));
      out.push_back((uint8_t)(b >> 16));
      out.push_back((uint8_t)(b >> 24));
    }
    if (c.kind == 5) put16(out, c.break_frame);
  }
  const uint32_t k = spec.keys_per_segment;
  // Keys follow the constants of all channels, grouped by kind and not in channel order. Within a
  // kind they are interleaved: key 0 of every such channel, then key 1, and so on.
  for (uint8_t kind = 6; kind <= 9; ++kind) {
    std::vector<const AnimChannelSpec*> of;
    for (const AnimChannelSpec& c : spec.channels) {
      if (c.kind == kind) of.push_back(&c);
    }
    if (kind == 8 && !of.empty() && (out.size() & 1)) out.push_back(0);
    // Without kind 8 channels, kind 9 still pads to an even size first and then to four: 13 bytes
    // become 14, then 16. Alignment counts from the start of the track, not of the file.
    if (kind == 8 && of.empty()) {
      bool nines = false;
      for (const AnimChannelSpec& c : spec.channels) nines = nines || c.kind == 9;
      if (nines && (out.size() & 1)) out.push_back(0);
    }
    if (kind == 9 && !of.empty()) {
      while (out.size() % 4) out.push_back(0);
    }
    if (of.empty()) continue;
    // Kind 7 has fewer keys: 2 for a segment of 3, 3 for a segment of 4.
    const uint32_t rows = kind == 7 ? k / 2 + 1 : k;
    for (uint32_t r = 0; r < rows; ++r) {
      for (const AnimChannelSpec* c : of) {
        uint32_t v = r < c->keys.size() ? c->keys[r] : 0;
        if (kind <= 7) out.push_back((uint8_t)v);
        else if (kind == 8) put16(out, v);
        else put32(out, v);
      }
    }
  }
  out.insert(out.end(), spec.tail.begin(), spec.tail.end());
  return out;
}

std::vector<uint8_t> anim_bank_bytes(const AnimBankSpec& spec, AnimBankLayout* layout) {
  std::vector<uint8_t> out;
  put16(out, spec.word0);
  put16(out, spec.count >= 0 ? (uint32_t)spec.count : (uint32_t)spec.clips.size());
  // Places for the three section offsets, filled in at the end.
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  for (const AnimClipSpec& c : spec.clips) {
    put32(out, c.id);
    put32(out, c.first_track);
    put16(out, c.groups);
    put16(out, c.segments);
    put16(out, c.frames);
    put16(out, c.frames_per_segment);
    put16(out, c.first_event);
    put16(out, c.event_count);
  }
  const uint64_t t = out.size();
  for (size_t i = 0; i < spec.tracks.size(); ++i) {
    // An 8-byte entry whose first word, the data offset, is set once the data is laid out.
    put32(out, 0);
    out.push_back(spec.tracks[i].node_tag);
    out.push_back(0);
    put16(out, spec.tracks[i].keys);
  }
  const uint64_t e = out.size();
  for (const AnimEventSpec& ev : spec.events) {
    put16(out, (uint16_t)ev.frame);
    put16(out, (uint16_t)ev.code);
  }
  const uint64_t d = out.size();
  std::vector<uint64_t> offsets(spec.tracks.size(), 0);
  for (size_t i = 0; i < spec.tracks.size(); ++i) {
    const AnimTrackEntry& tr = spec.tracks[i];
    if (tr.same_as >= 0) {
      // same_as must name an earlier entry, as a later one's offset is still 0 here. The real
      // offset is shared, even if that entry overrides its own.
      offsets[i] = offsets[(size_t)tr.same_as];
    } else {
      offsets[i] = out.size() - d;
      out.insert(out.end(), tr.data.begin(), tr.data.end());
    }
    // An override changes only the table word; the data is still written. Offsets count from the
    // start of the data area.
    set32(out, t + 8 * i, tr.offset >= 0 ? (uint32_t)tr.offset : (uint32_t)offsets[i]);
  }
  set32(out, 4, spec.track_table >= 0 ? (uint32_t)spec.track_table : (uint32_t)t);
  set32(out, 8, spec.event_table >= 0 ? (uint32_t)spec.event_table : (uint32_t)e);
  set32(out, 12, spec.data_area >= 0 ? (uint32_t)spec.data_area : (uint32_t)d);
  // The layout reports the real positions, even when the header was given others. For the default
  // sample, 1 clip, 4 tracks and 1 event, they are 36, 68 and 72.
  if (layout) *layout = {t, e, d};
  return out;
}

AnimBankSpec anim_bank_sample(uint32_t clip_id, uint16_t groups, uint16_t segments) {
  AnimBankSpec spec;
  AnimClipSpec clip;
  clip.id = clip_id;
  clip.groups = groups;
  clip.segments = segments;
  clip.frames_per_segment = 3;
  // Segments of 3 frames share their boundary frame, so 2 segments cover 5 frames.
  clip.frames = (uint16_t)(2 * segments + 1);
  clip.first_event = 0;
  clip.event_count = 1;
  spec.clips.push_back(clip);
  // Tracks run group by group: segment s of group g is track g * segments + s.
  for (uint16_t g = 0; g < groups; ++g) {
    for (uint16_t s = 0; s < segments; ++s) {
      AnimTrackSpec track;
      track.keys_per_segment = 3;
      track.channels.push_back(anim_channel(6, {anim_exact(0.0f), anim_exact(0.5f)}, {0, 2, 4}));
      track.channels.push_back(anim_channel(1, {anim_exact(1.0f + g)}));
      track.channels.push_back(anim_channel(2, {anim_exact(0.25f), anim_exact((float)s)}));
      // Two keys, as kind 7 takes 3 / 2 + 1 of them.
      track.channels.push_back(anim_channel(7, {anim_exact(0.0f), anim_exact(0.125f)}, {0, 4}));
      track.channels.push_back(anim_channel(8, {anim_exact(-1.0f), anim_exact(0.0078125f)}, {0, 256, 512}));
      track.channels.push_back(anim_channel(9, {}, {bits(0.0f), bits(0.5f), bits(1.0f)}));
      AnimTrackEntry entry;
      entry.node_tag = (uint8_t)(g + 1);
      entry.keys = 3;
      entry.data = anim_track_bytes(track);
      spec.tracks.push_back(entry);
    }
  }
  spec.events.push_back({1, 7});
  return spec;
}

std::vector<uint8_t> anim_bank_compressed(const std::vector<uint8_t>& bank) { return lz_compress(bank); }

// Members go in under the names given and in that order; duplicates are not filtered here.
std::vector<uint8_t> anim_archive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members) {
  std::vector<BigMember> list;
  for (const auto& m : members) list.push_back(big_member(m.first, m.second));
  return big_build(list);
}
