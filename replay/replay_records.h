// The record area of a replay file, walked under its reading rules before anything in it
// is trusted: script resources with their root indices, world resources, the stream
// records with their reference lists and bytes, the two riders' input lists, and the end
// exactly at the area length. The walk checks the layout and hands each decoded payload
// to the visitor, which turns it into the game's objects (script functions, world blocks,
// streams); a visitor error stops the walk and is returned. Every count is checked against
// the bytes left before memory is taken for it.
#pragma once

#include <stdint.h>

enum : uint32_t {
  REPLAY_SCRIPT_MODULE_LIMIT = 50,
  REPLAY_RESOURCE_MIN_LENGTH = 16,
  REPLAY_CAPTURE_LIMIT = 81920,
  REPLAY_STATE_LIMIT = 0x40000,
  REPLAY_INPUT_LIMIT = 4096,
  REPLAY_INPUT_ENTRY = 8,
  REPLAY_CHUNK_EXPANSION = 257,  // the most one stored byte of a compressed chunk can give
};

// A stream record's fields; the reference lists point into the file (little-endian u32s).
struct ReplayStreamRecord {
  uint32_t tag;
  uint32_t used;
  int32_t tick;
  uint32_t aux;
  uint32_t keyframe;
  uint32_t marks[4];
  uint32_t script_ref_count;
  const uint8_t* script_refs;
  uint32_t world_ref_count;
  const uint8_t* world_refs;
};

// Any entry may be null. Bytes handed over live only for the call.
struct ReplayRecordVisitor {
  void* user;
  // identity: chunk identifier, module index, function offset, bound flag. root: the index
  // of the first resource of the same root function, already resolved to its own root.
  int (*script)(void* user, uint32_t index, const uint32_t identity[4], uint32_t root, const uint8_t* body,
                uint64_t length);
  int (*world)(void* user, uint32_t index, uint32_t kind, const uint8_t* body, uint64_t length);
  int (*stream)(void* user, uint32_t index, const ReplayStreamRecord* record, const uint8_t* bytes);
  int (*input)(void* user, uint32_t list, const uint8_t* entries, uint32_t count);
};

// header: a validated file's header (file + 48016). with_track: the file came inside a
// ZARNRT01, so its streams are replay-state snapshots and its input lists are empty.
// 0, 42 for any layout fault, 12 without memory, or the visitor's error.
int replay_records_walk(const uint8_t* header, int with_track, const ReplayRecordVisitor* visitor);
