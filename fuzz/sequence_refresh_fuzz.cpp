// The sound sequencer's refreshes over a bank from outside bytes: the first 8 bytes choose
// two tracks (their stream slots, leads and parameters) and four events to post, the rest
// is the bank. The tracks play on the test's stream doubles; then 1,000 mix ticks and 200
// host ticks run on a clock moved 10 ms per mix tick. Every refresh must return (both run
// with the engine lock held), nothing may be read outside the bank or written outside the
// tracks, and a failing bank keeps its error.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/engine/sequencer/sequence_events.h"
#include "audio/engine/sequencer/sequence_schedule.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/voice/sound_engine.h"
#include "host/services/host_context.h"
#include "host/services/tick_thread.h"
#include "tests/support/sequence_stream_doubles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static SoundEngine* engine = nullptr;
  if (!engine && sound_engine_create(&engine) != 0) abort();
  static HostContext context;
  context.tick_count.store(0);
  TickThread tick = {};
  tick.context = &context;
  tick.rate = 60;
  SoundSequencer* seq = nullptr;
  int32_t error = 0;
  if (sound_sequencer_create(&seq, &tick, &error) != 1) abort();
  SoundStreamSetHolder holder = {};
  seq->streams = &holder;
  seq->engine = engine;
  SequenceStreamDoubles doubles;
  sequence_stream_doubles_install(&doubles, seq);

  std::vector<uint8_t> bank(data + 8, data + size);
  int32_t kind = -1;
  static const uint8_t none = 0;
  int ok = sound_sequencer_load_bank(seq, bank.empty() ? &none : bank.data(), bank.size(), &kind, &error);
  if (!ok && error != 12) abort();
  SequenceTrack* tracks[2] = {};
  if (kind >= 0) {
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t lead = (data[k] & 0x80) ? 10 : 500;
      tracks[k] = sequence_track_make(seq, &holder, 0, data[k] % SEQUENCE_SLOTS, lead, (data[k] & 0x40) != 0, 4);
      if (tracks[k]) tracks[k]->play.parameter = data[2 + k] & 0x7F;
    }
    uint32_t bank_bits = seq->banks[0].targets;
    for (uint32_t k = 0; k < 4; ++k) {
      int32_t result = 0;
      sound_sequencer_post_event(seq, bank_bits | 0xFFFFFFu, (uint32_t)kind << 8 | data[4 + k], &result, &error);
    }
    // Starts the first track the way a music cue's transition would.
    if (tracks[0]) {
      int32_t id = 0;
      tracks[0]->play.segment = 0;
      if (!sound_sequence_track_start(seq, tracks[0], 0, &id, &error)) tracks[0]->play.segment = -1;
    }
    for (uint32_t tick_n = 0; tick_n < 1000; ++tick_n) {
      context.tick_count.store(tick_n * 6 / 10 + 1);
      doubles.clock = sound_sequencer_clock(seq);
      if (sound_sequencer_refresh(seq, SEQUENCE_KIND_MIX) != 0) abort();
      if (tick_n % 5 == 0 && sound_sequencer_refresh(seq, SEQUENCE_KIND_HOST) != 0) abort();
    }
    SequenceBank* b = &seq->banks[0];
    if (b->data && b->active_count > SEQUENCE_ACTIVE_MAX) abort();
    if (seq->refreshing || seq->dispatch_mask) abort();
  }
  sequencer_free_with_tracks(seq, tracks, sizeof tracks / sizeof *tracks);
  return 0;
}
