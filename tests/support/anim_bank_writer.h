// Writes animation bank files for tests: the header, clip entries, the track table, every
// channel kind of the track data with its padding rules, and the events; a compressed copy
// and the character archive that holds banks.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct AnimChannelSpec {
  uint8_t kind = 0;
  // Written as their top 24 bits (the low 8 mantissa bits are dropped).
  float constants[4] = {0, 0, 0, 0};
  uint16_t break_frame = 0;  // kind 5
  // Kinds 6 and 7: bytes; kind 8: u16; kind 9: the float bits. Kinds 6, 8, 9 take K
  // keys, kind 7 K / 2 + 1; missing keys are written as 0.
  std::vector<uint32_t> keys;
};

struct AnimTrackSpec {
  std::vector<AnimChannelSpec> channels;
  uint32_t keys_per_segment = 2;
  std::vector<uint8_t> tail;  // bytes after the last section
};

// A constant the format can hold exactly: f with its low 8 bits cleared.
float anim_exact(float f);
std::vector<uint8_t> anim_track_bytes(const AnimTrackSpec& spec);
AnimChannelSpec anim_channel(uint8_t kind, std::vector<float> constants = {}, std::vector<uint32_t> keys = {});

struct AnimClipSpec {
  uint32_t id = 0;
  uint32_t first_track = 0;
  uint16_t groups = 1;
  uint16_t segments = 1;
  uint16_t frames = 2;
  uint16_t frames_per_segment = 2;
  uint16_t first_event = 0;
  uint16_t event_count = 0;
};

struct AnimTrackEntry {
  uint8_t node_tag = 0;
  uint16_t keys = 2;            // keys per segment in the table
  std::vector<uint8_t> data;    // the track data (ignored when same_as >= 0)
  int same_as = -1;             // share the data of an earlier entry
  int64_t offset = -1;          // >= 0: written in place of the real offset
};

struct AnimEventSpec {
  int16_t frame;
  int16_t code;
};

struct AnimBankSpec {
  uint16_t word0 = 0;
  int32_t count = -1;  // >= 0: written in place of the clip count
  std::vector<AnimClipSpec> clips;
  std::vector<AnimTrackEntry> tracks;
  std::vector<AnimEventSpec> events;
  int64_t track_table = -1;  // >= 0 overrides T, E, D
  int64_t event_table = -1;
  int64_t data_area = -1;
};

struct AnimBankLayout {
  uint64_t track_table = 0;
  uint64_t event_table = 0;
  uint64_t data_area = 0;
};

std::vector<uint8_t> anim_bank_bytes(const AnimBankSpec& spec, AnimBankLayout* layout = nullptr);
// One clip of `groups` x `segments` tracks, each a translation and rotation of byte keys
// and a float channel, animating tags 1..groups: a small valid bank.
AnimBankSpec anim_bank_sample(uint32_t clip_id, uint16_t groups = 2, uint16_t segments = 2);
std::vector<uint8_t> anim_bank_compressed(const std::vector<uint8_t>& bank);
// "data/char/anm.big" with the given members (name, bytes).
std::vector<uint8_t> anim_archive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members);
