// A sequencer without an engine over written banks, for the scheduling and event tests.
#pragma once

#include <stdint.h>

#include <vector>

#include "host/services/tick_thread.h"
#include "tests/support/sequence_stream_doubles.h"

// A sequencer without an engine over written banks, with tracks made directly into the
// banks' slot tables and the stream doubles as their streams. Everything is freed on
// destruction.
struct SequenceRig {
  SequenceRig();
  ~SequenceRig();
  // The loaded bank's kind (-1 refused).
  int32_t load(const std::vector<uint8_t>& bytes);
  // A track on stream slot `slot` of bank `bank`; instrument tracks play, others queue.
  SequenceTrack* track(uint32_t bank, uint32_t slot, uint32_t lead = 500, bool instrument = false,
                       uint32_t history = 4);
  // The clock in ms: the doubles' clock and the sequencer's now.
  void at(uint32_t ms);
  uint32_t dispatch(uint32_t bank = 0);  // the commands executed; expects no error
  int32_t dispatch_error(uint32_t bank = 0);

  TickThread tick = {};
  SoundStreamSetHolder holder = {};
  SoundSequencer* seq = nullptr;
  SequenceStreamDoubles doubles;
  std::vector<SequenceTrack*> tracks;
};
