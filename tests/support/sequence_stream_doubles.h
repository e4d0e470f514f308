// Streams for the sequencer's scheduling tests: a table of stream calls whose items play on
// a clock the test drives. Each queued item has a length (the value it was queued with);
// the first item of a stream plays from the time it was queued (or released, when held) and
// the next follows directly when it ends. Positions and remaining times come from that clock;
// every call is recorded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "audio/engine/sequencer/sequence_schedule.h"

struct SequenceStreamCall {
  SoundStreamTrack* stream;
  char what;  // 'q' queued, 'p' played instrument, 'r' released, 'v' volume, 's' send, 'l' level, 'h' pause, 'x' stop
  int64_t value;
  int32_t hold;
  uint32_t at;  // the clock
};

struct SequenceStreamItemDouble {
  SoundStreamTrack* stream;
  int32_t id;
  int32_t length;
  int32_t held;
  uint32_t start;  // when it began to play (set when it becomes the current item)
  bool started;
};

struct SequenceStreamDoubles {
  uint32_t clock = 0;
  int32_t next_id = 1;
  int32_t fail_queue = 0;   // the error of the next queue or play
  int32_t pause_busy = 0;   // pauses answer not done while set
  std::vector<SequenceStreamCall> calls;
  std::vector<SequenceStreamItemDouble> items;
  SequenceStreamOps ops;
};

// Installs the doubles as the sequencer's stream calls (one set of doubles at a time).
void sequence_stream_doubles_install(SequenceStreamDoubles* doubles, SoundSequencer* sequencer);
// The items of one stream that have not ended at the doubles' clock, in queue order.
std::vector<SequenceStreamItemDouble> sequence_stream_items(SequenceStreamDoubles* doubles, SoundStreamTrack* stream);
// The calls of one kind.
std::vector<SequenceStreamCall> sequence_stream_calls(const SequenceStreamDoubles* doubles, char what);

// A track made directly into a bank's slot table, its stream in the holder's first free
// set slot (the doubles' streams); null when either is taken. Freed with sequence_track_free
// once out of the tables.
SequenceTrack* sequence_track_make(SoundSequencer* sequencer, SoundStreamSetHolder* holder, uint32_t bank,
                                   uint32_t slot, uint32_t lead, bool instrument, uint32_t history);
void sequence_track_free(SequenceTrack* track);
// Empties every bank's queue and slot table, then frees the tracks (null ones skipped), the
// banks and the sequencer itself (one made without an engine).
void sequencer_free_with_tracks(SoundSequencer* sequencer, SequenceTrack* const* tracks, size_t count);
