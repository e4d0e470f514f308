// Streams for the sequencer's scheduling tests: a table of stream calls whose items play on
// a clock the test drives. Each queued item has a length (the value it was queued with);
// the first item of a stream plays from the time it was queued (or released, when held) and
// the next follows directly when it ends. Positions and remaining times come from that clock;
// every call is recorded.
#pragma once

#include <stdint.h>

#include <vector>

#include "audio/engine/sequencer/sequence_schedule.h"

#include "host/services/tick_thread.h"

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
