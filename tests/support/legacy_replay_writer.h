// Test-only writer of legacy replay files and of their entropy-coded payloads, since nothing
// in the game writes that layout any more. The bit writer is exposed so tests can build
// deliberately faulty payloads.
#pragma once

#include <stdint.h>

#include <vector>

struct LegacyBitWriter {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
  void put(uint32_t value, uint32_t count);  // most significant bit first
  void number(uint32_t value);               // the payload's number code
};

// A payload header: kind 0x30..0x35 (an odd kind adds three skipped bytes), the size and
// the escape byte.
std::vector<uint8_t> legacy_payload_head(uint8_t kind, uint32_t size, uint8_t escape);
// Encodes plain bytes under a kind (0x30 none, 0x32 running sum, 0x34 twice; an odd kind
// adds the skipped bytes): canonical codes, repeats and literals.
std::vector<uint8_t> legacy_encode(const uint8_t* plain, uint32_t size, uint8_t kind = 0x30);

struct LegacyStreamContent {
  std::vector<uint8_t> plain;
  int32_t tick = 0;
  uint32_t aux = 0xFFFFFFFFu;
  uint32_t keyframe = 0;
  uint32_t marks[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint8_t kind = 0x34;
};

struct LegacyFileContent {
  std::vector<LegacyStreamContent> streams;
  std::vector<uint64_t> inputs[2];  // 8-byte entries, one list per human rider
  uint32_t human_count = 0;
  uint32_t characters[2] = {0, 0};
  uint32_t keyframe_interval = 60;
  uint32_t recording_full = 0;
  uint32_t frames = 0;
  uint32_t recorded_frames = 0;
};

// A whole 0x80000-byte legacy file, sealed.
std::vector<uint8_t> legacy_replay_file(const LegacyFileContent& content);
// Recomputes the header CRC-16, the tail value and the checksum after an edit.
void legacy_replay_seal(std::vector<uint8_t>& file);
