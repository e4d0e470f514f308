// Script master blobs for tests: the 44-byte header with its fades, extra header bytes,
// groups of elements (kind-5 parameter blocks), and the tracks an element carries: curve
// tracks (type 0), event tracks (types 1 and 2), timed lists (type 3) and raw bytes of
// any type. Fields left at their defaults give a blob the parser accepts.
#pragma once

#include <stdint.h>

#include <vector>

struct MasterFadeBytes {
  uint8_t kind = 1;
  uint8_t variant = 0;
  int16_t in_frames = 0, hold_frames = 0, out_frames = 0;
};

struct MasterTrackBytes {
  uint16_t type = 3;
  std::vector<uint8_t> data;
};

struct MasterElementBytes {
  uint8_t kind = 0;
  uint32_t length = 0;  // frames
  std::vector<uint8_t> payload;
  std::vector<MasterTrackBytes> tracks;
  int32_t size_field = -1;  // the stored element size; -1 for 8 + payload
};

struct MasterGroupBytes {
  std::vector<MasterElementBytes> elements;
  int32_t count_field = -1;  // the stored element count; -1 for the real one
};

struct MasterBlobBytes {
  uint32_t master_index = 0;
  uint32_t word_a = 0, word_b = 0;
  uint8_t transparent = 0;
  MasterFadeBytes entry_fade, exit_fade;
  std::vector<uint8_t> extra;  // after the 44 header bytes
  std::vector<MasterGroupBytes> groups;
  int32_t group_count_field = -1;
  int32_t header_size_field = -1;  // -1 for 44 + extra
};

struct TimedEntryBytes {
  uint16_t frame;
  int32_t value;
  std::vector<uint8_t> payload;
  int32_t size_field = -1;  // -1 for 8 + payload
};

struct CurveEntryBytes {
  int16_t key;
  float a, b, c, d;
};

struct EventEntryBytes {
  uint16_t slot, start, end;
  int32_t value;
  int32_t amount = 0;  // kind 1
  float rate = 0.0f;   // kind 1
  uint32_t duration = 0;
  std::vector<uint8_t> payload = {};  // after the fixed fields
};

std::vector<uint8_t> script_master_blob(const MasterBlobBytes& spec);
// The 32-byte parameter block of a kind-5 element.
std::vector<uint8_t> script_master_kind5_block(uint8_t mask_word, uint8_t byte1, uint16_t condition_bits,
                                               uint32_t word, const uint32_t (&words)[6]);
std::vector<uint8_t> script_timed_list_bytes(uint16_t capacity, const std::vector<TimedEntryBytes>& entries);
std::vector<uint8_t> script_curve_track_bytes(const std::vector<CurveEntryBytes>& entries);
std::vector<uint8_t> script_event_track_bytes(uint32_t kind, uint16_t slots, const std::vector<EventEntryBytes>& entries);
