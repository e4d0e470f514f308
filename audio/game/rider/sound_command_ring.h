// The sound system's ring of recently started sounds that must not start again while they
// last (grunts, rider contacts, passing cues, world-object sounds, the session's hold
// marker). Records are five cells: kind (with an optional object and its holder), voice id,
// deadline in sound host ticks, stop flag, key. The cells are allocated with the sound
// system; the ring's behaviour lives beside this header.
#pragma once

#include <stdint.h>

enum : uint32_t {
  SOUND_RING_CELLS = 200,
  SOUND_RING_RECORD_CELLS = 5,
};

// A counted holder of an object's reference: the release runs when the count reaches 0.
struct SoundRefHolder {
  int64_t count;
  void (*release)(void* user);
  void* user;
};

struct SoundRingCell {
  uint64_t value;  // operations use the low 32 bits as a signed int
  void* object;
  SoundRefHolder* holder;  // null with an object: a world object reference
};

// An eviction that could not finish at once, completed later.
struct SoundRingEviction {
  uint32_t pending;
  uint32_t stop_done;
  uint32_t slot_error_taken;
  int32_t first_error;
  int32_t second_error;
  int32_t voice;
  SoundRingCell pushed_first;  // the record being pushed: its first cell and four values
  int64_t pushed_values[SOUND_RING_RECORD_CELLS - 1];
};

struct SoundCommandRing {
  SoundRingCell* items;  // capacity cells
  uint32_t head;
  uint32_t tail;
  uint32_t capacity;
  int32_t latched_error;
  SoundRingEviction eviction;
};
