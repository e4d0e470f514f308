// Builds crowd and world sequences for tests, fuzz seeds and benchmarks: event arrays from
// named events, their 6-byte wire form, and loaded sequence sets over them.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "audio/engine/sequencer/midx_sequence.h"

struct MidxWriter {
  std::vector<MidxEvent> events;

  MidxWriter& event(uint8_t wait, uint8_t status, uint8_t channel, uint8_t d1, uint8_t d2);
  MidxWriter& note_on(uint8_t channel, uint8_t key, uint8_t velocity, uint8_t wait = 0);
  MidxWriter& note_off(uint8_t channel, uint8_t key, uint8_t wait = 0);
  MidxWriter& program(uint8_t channel, uint8_t program, uint8_t wait = 0);
  MidxWriter& control(uint8_t channel, uint8_t controller, uint8_t value, uint8_t wait = 0);
  MidxWriter& bend(uint8_t channel, uint8_t d1, uint8_t d2, uint8_t wait = 0);
  MidxWriter& loop_start(uint8_t wait = 0);
  MidxWriter& loop_end(uint8_t count, uint8_t wait = 0);
  MidxWriter& end(uint8_t wait = 0);
  std::vector<uint8_t> bytes() const;
};

// The events of whole 6-byte records of the bytes (a tail shorter than one is dropped).
std::vector<MidxEvent> midx_events_of(const std::vector<uint8_t>& bytes);

// A loaded set owning its sequences' events.
struct MidxTestSet {
  MidxSequenceSet set = {};
  std::vector<std::unique_ptr<std::vector<MidxEvent>>> storage;

  MidxTestSet();
  MidxTestSet(const MidxTestSet&) = delete;
  MidxTestSet& operator=(const MidxTestSet&) = delete;
  // Appends to a group (0..8); the entry.
  const MidxSequence* add(uint32_t group, const std::vector<MidxEvent>& events);
};
