/*
 * Creates a sequencer on a tick rate of 60 with the stream doubles behind it, and wraps loading,
 * track making and dispatching in test expectations. Dispatch takes its time from the sequencer's
 * now, so a test moves the clock with at first.
 */
#include "tests/support/sequence_rig.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "audio/engine/sequencer/sequence_events.h"
#include "host/services/tick_thread.h"

SequenceRig::SequenceRig() {
  tick.rate = 60;
  int32_t error = 0;
  EXPECT_EQ(sound_sequencer_create(&seq, &tick, &error), 1);
  seq->streams = &holder;
  sequence_stream_doubles_install(&doubles, seq);
}

SequenceRig::~SequenceRig() { sequencer_free_with_tracks(seq, tracks.data(), tracks.size()); }

int32_t SequenceRig::load(const std::vector<uint8_t>& bytes) {
  int32_t kind = 0, error = 0;
  EXPECT_EQ(sound_sequencer_load_bank(seq, bytes.data(), bytes.size(), &kind, &error), 1);
  EXPECT_EQ(error, 0);
  return kind;
}

SequenceTrack* SequenceRig::track(uint32_t bank, uint32_t slot, uint32_t lead, bool instrument, uint32_t history) {
  SequenceTrack* t = sequence_track_make(seq, &holder, bank, slot, lead, instrument, history);
  // The expectation does not stop the test, so a null track still reaches the caller; only real
  // ones are kept for the destructor.
  EXPECT_NE(t, nullptr);
  if (t) tracks.push_back(t);
  return t;
}

// Both move together, or the doubles would end items at a different time from the one dispatch
// sees.
void SequenceRig::at(uint32_t ms) {
  doubles.clock = ms;
  seq->now = ms;
}

uint32_t SequenceRig::dispatch(uint32_t bank) {
  uint32_t executed = 0;
  int32_t error = 0;
  EXPECT_EQ(sound_sequencer_dispatch(seq, &seq->banks[bank], seq->now, &executed, &error), 1) << error;
  return executed;
}

int32_t SequenceRig::dispatch_error(uint32_t bank) {
  uint32_t executed = 0;
  int32_t error = 0;
  EXPECT_EQ(sound_sequencer_dispatch(seq, &seq->banks[bank], seq->now, &executed, &error), 0);
  return error;
}
