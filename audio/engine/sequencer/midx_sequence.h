// The crowd and world sound sequences of a course: a set of up to nine groups of five
// sequences, each an array of 6-byte note events. The sound world fills and retires a set;
// every player of one of its sequences holds a reference on it meanwhile.
#pragma once

#include <stdint.h>

#include <atomic>

enum : uint32_t {
  MIDX_SET_GROUPS = 9,
  MIDX_GROUP_SEQUENCES = 5,
  MIDX_EVENT_BYTES = 6,
};

// wait: sequence ticks before the next event is read (0: it follows at once).
struct MidxEvent {
  uint8_t wait;
  uint8_t status;
  uint8_t channel;
  uint8_t d1;
  uint8_t d2;
  uint8_t unused;
};
static_assert(sizeof(MidxEvent) == MIDX_EVENT_BYTES, "event layout");

struct MidxSequence {
  const MidxEvent* events;
  uint64_t count;
};

struct MidxSequenceSet {
  MidxSequence groups[MIDX_SET_GROUPS][MIDX_GROUP_SEQUENCES];
  uint32_t group_counts[MIDX_SET_GROUPS];  // entries in use of each group, at most 5
  std::atomic<uint32_t> references;         // all ones is full
  uint8_t loaded;
  uint8_t retiring;
};

// 1 with one more reference; 0 for a null, retiring or unloaded set or a full count.
int midx_set_retain(MidxSequenceSet* set);
// 0 with one reference fewer; 22 at 0 or for a null set.
int midx_set_release(MidxSequenceSet* set);
// 1 when the sequence is one of the set's entries in use.
int midx_set_has_sequence(const MidxSequenceSet* set, const MidxSequence* sequence);
