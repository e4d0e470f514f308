// Animation banks and the table of bank slots. A bank file holds clips, each a grid of
// tracks (one per node group and time segment) and a short list of timed events. Every
// read or change of a slot, and every use of a bank in one, happens under the slots'
// recursive mutex.
#pragma once

#include <stdint.h>

#include <mutex>

#include "game/rider/anim/anim_track.h"

enum : uint32_t {
  ANIM_BANK_SLOT_COUNT = 255,
  ANIM_BANK_NO_SLOT = 255,  // the low byte of a clip location that names no clip
  ANIM_BANK_HEADER = 16,
  ANIM_BANK_CLIP_ENTRY = 20,
  ANIM_BANK_TRACK_ENTRY = 8,
  ANIM_BANK_EVENT_ENTRY = 4,
  ANIM_FRAMES_PER_SECOND = 30,
};

struct AnimClip {
  uint32_t id;  // 28-bit name hash; 0 an empty entry
  uint32_t first_track;
  uint32_t groups;
  uint32_t segments;
  uint32_t frames;
  uint32_t frames_per_segment;
  uint32_t first_event;
  uint32_t event_count;
};

struct AnimTrackRecord {
  uint8_t node_tag;  // the skeleton channel id the track animates
  uint8_t decoded;   // only tracks of present clips are decoded
  AnimTrack track;
};

struct AnimEvent {
  int16_t frame;
  int16_t code;
};

struct AnimBank {
  AnimClip* clips;
  uint32_t clip_count;
  AnimTrackRecord* tracks;
  uint64_t track_count;
  AnimEvent* events;
  uint64_t event_count;
  uint8_t* blob;  // a private copy of the file; the tracks point into it
  uint64_t blob_length;
};

struct AnimBankRegistry;

struct AnimBankSlots {
  AnimBank* banks[ANIM_BANK_SLOT_COUNT] = {};
  std::recursive_mutex mutex;
  int32_t initialised = 0;
  int32_t users = 0;  // -1 is the full mark
  // The registry that installs the read queue's banks here, for the leaf operations.
  AnimBankRegistry* registry = nullptr;
};

// 0; 1 for bad input or an inconsistent file; 2 out of memory. The bank must be empty and
// is empty again after any failure.
int anim_bank_parse(AnimBank* bank, const uint8_t* data, uint64_t length, uint32_t clip_count);
void anim_bank_free(AnimBank* bank);

// The clip count field of a bank file: bytes 2-3, or -1 when bit 15 is set (refused).
int32_t anim_bank_file_clip_count(const uint8_t* data, uint64_t length);

// The bank data of a file as read: 0 with *decoded null when the file is not compressed, 0
// with a new buffer of *decoded_length bytes (the caller frees it) when it decoded to
// exactly its declared size; 4 for a damaged stream, a declared size of 0 or one the file
// is too short to decode to (refused before any allocation); 2 out of memory.
int anim_bank_unpack(const uint8_t* data, uint64_t length, uint8_t** decoded, uint64_t* decoded_length);

// 0; 22 already initialised; 16 while users or banks remain.
int anim_bank_slots_init(AnimBankSlots* slots);
// 0 or the mutex's error; 22 for a missing or uninitialised table.
int anim_bank_lock(AnimBankSlots* slots);
int anim_bank_unlock(AnimBankSlots* slots);
// The bank in a slot (the caller holds the lock), null when empty or out of range.
AnimBank* anim_bank_slot(AnimBankSlots* slots, uint32_t slot);

// The present clip at `index`, or null.
const AnimClip* anim_bank_clip(const AnimBank* bank, uint32_t index);
// The decoded track at `index`, or null.
const AnimTrackRecord* anim_bank_track(const AnimBank* bank, uint64_t index);

// Samples one group of a clip at a time in seconds: 1 with the number of values written,
// or 0. A time before 0 samples frame 0.
int anim_bank_sample_channels(const AnimBank* bank, uint32_t clip_index, uint32_t group, uint32_t first,
                              uint32_t max_count, float seconds, float* out, uint32_t* count_out);
