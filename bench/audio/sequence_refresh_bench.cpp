// The sequencer's two refreshes with the engine lock held. The host-tick refresh over four
// banks of 16 active events of 63 commands each (the target under 0.5 ms: the engine thread
// waits on the lock), and the mix-tick refresh over four banks of 24 tracks, the stream
// set's 24 streams playing among them (the target under 50 us: the mix thread has 10 ms
// per tick). The streams are the test's doubles, so the figures are the sequencer's own.
// And the latency from a posted event to its first command run, in host ticks (the target
// at most one notification period: 5 ticks, 83 ms).
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/engine/sequencer/sequence_events.h"
#include "audio/engine/sequencer/sequence_schedule.h"
#include "audio/engine/voice/sound_engine.h"
#include "host/services/host_context.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sequence_rig.h"

namespace {

// Sixteen queues of 63 commands that hold at their first one (an inverted true condition),
// and 24 segments, one per stream slot, each following itself.
std::vector<uint8_t> bench_bank(uint8_t kind) {
  SequenceBankSpec spec;
  spec.kind = kind;
  for (uint32_t s = 0; s < SEQUENCE_SLOTS; ++s) {
    SequenceSegmentSpec seg;
    seg.kind = 1;
    seg.slot = (uint8_t)s;
    seg.link = (uint16_t)s;
    seg.bars = 1;
    seg.beats = 4;
    seg.ranges = {{0, 127, (int16_t)s}};
    spec.segments.push_back(seg);
  }
  spec.entry = spec.segments[0];
  uint32_t bits = (0x01000000u << kind) | 0x10000000u | 0xFFFFFFu;
  for (uint32_t q = 0; q < SEQUENCE_ACTIVE_MAX; ++q) {
    SequenceQueueSpec queue;
    queue.commands.push_back({bits, 0, 1u << 8 | 1u << 22, 0});
    for (uint32_t c = 1; c < 63; ++c) queue.commands.push_back({bits, 0, 2u << 8, c});
    spec.queues.push_back(queue);
  }
  spec.streams = {{0, 60000}};
  return sequence_bank_write(spec);
}

struct Bench {
  SequenceRig rig;
  SoundEngine* engine = nullptr;
  HostContext context;
  Bench() {
    sound_engine_create(&engine);
    rig.tick.context = &context;
    rig.seq->engine = engine;
    for (uint8_t k = 0; k < SEQUENCER_BANKS; ++k) rig.load(bench_bank(k));
    uint32_t streams = 0;
    for (uint32_t b = 0; b < SEQUENCER_BANKS; ++b) {
      SequenceBank& bank = rig.seq->banks[b];
      for (uint32_t s = 0; s < SEQUENCE_SLOTS; ++s) {
        if (streams < SOUND_STREAM_SLOTS) {
          SequenceTrack* t = rig.track(b, s, 10, true);
          int32_t id = 0, error = 0;
          t->play.segment = (int16_t)s;
          sound_sequence_track_start(rig.seq, t, (int32_t)s, &id, &error);
          ++streams;
        } else {
          bank.slots[s] = nullptr;  // tracks without a stream of the set stay idle
        }
      }
      for (uint32_t q = 0; q < SEQUENCE_ACTIVE_MAX; ++q)
        sound_sequencer_attach_queue(rig.seq, bank.targets, &bank.queue_runtimes[q]);
    }
  }
  ~Bench() {
    for (SequenceBank& b : rig.seq->banks)
      while (b.active_count) sound_sequence_queue_remove(&b, b.active_count - 1);
    sound_engine_destroy(&engine);
  }
};

void BM_HostTickRefresh(benchmark::State& state) {
  Bench b;
  uint32_t tick = 1;
  for (auto _ : state) {
    b.context.tick_count.store(tick += 5);
    b.rig.doubles.clock = sound_sequencer_clock(b.rig.seq);
    benchmark::DoNotOptimize(sound_sequencer_refresh(b.rig.seq, SEQUENCE_KIND_HOST));
  }
  uint32_t active = 0;
  for (const SequenceBank& bank : b.rig.seq->banks) active += bank.active_count;
  state.counters["active"] = active;
}
BENCHMARK(BM_HostTickRefresh)->Unit(benchmark::kMicrosecond);

void BM_MixTickRefresh(benchmark::State& state) {
  Bench b;
  uint32_t tick = 1;
  for (auto _ : state) {
    b.context.tick_count.store(++tick);
    b.rig.doubles.clock = sound_sequencer_clock(b.rig.seq);
    benchmark::DoNotOptimize(sound_sequencer_refresh(b.rig.seq, SEQUENCE_KIND_MIX));
    if (b.rig.doubles.calls.size() > 4096) b.rig.doubles.calls.clear();
  }
}
BENCHMARK(BM_MixTickRefresh)->Unit(benchmark::kMicrosecond);

// One bank with a track on slot 0 and an event whose one command stores a register.
struct LatencyBench {
  SequenceRig rig;
  SoundEngine* engine = nullptr;
  HostContext context;
  LatencyBench() {
    sound_engine_create(&engine);
    rig.tick.context = &context;
    rig.seq->engine = engine;
    SequenceBankSpec spec;
    SequenceSegmentSpec seg;
    seg.ranges = {{0, 127, 0}};
    spec.segments = {seg};
    spec.entry = seg;
    SequenceQueueSpec none, store;
    store.commands = {{0x11000001u, 0, 10u << 8, 1u << 8 | 7}};  // register 1 = 0x107
    spec.queues = {none, store};
    spec.streams = {{0, 1000}};
    rig.load(sequence_bank_write(spec));
    rig.track(0, 0);
  }
  ~LatencyBench() {
    for (SequenceBank& b : rig.seq->banks)
      while (b.active_count) sound_sequence_queue_remove(&b, b.active_count - 1);
    sound_engine_destroy(&engine);
  }
};

// The event is posted at every phase of the notification's 5-tick period in turn; the
// ticks are then counted, a host refresh at every fifth, until the register is stored.
// Time: the post and the refreshes up to that one. Counters: the worst ticks and ms.
void BM_PostToFirstCommand(benchmark::State& state) {
  LatencyBench b;
  SequenceBank& bank = b.rig.seq->banks[0];
  uint32_t tick = 100, worst = 0, phase = 0;
  for (auto _ : state) {
    bank.registers[1] = 0;
    tick += ++phase % SEQUENCER_NOTIFY_PERIOD;  // a post between two notifications
    b.context.tick_count.store(tick);
    int32_t result = 0, error = 0;
    sound_engine_lock(b.engine);
    sound_sequencer_post_event(b.rig.seq, 0x11000001u, 1, &result, &error);
    sound_engine_unlock(b.engine);
    uint32_t waited = 0;
    while (bank.registers[1] != 0x107 && waited < 100) {
      ++tick;
      ++waited;
      b.context.tick_count.store(tick);
      if (tick % SEQUENCER_NOTIFY_PERIOD != 0) continue;
      b.rig.doubles.clock = sound_sequencer_clock(b.rig.seq);
      benchmark::DoNotOptimize(sound_sequencer_refresh(b.rig.seq, SEQUENCE_KIND_HOST));
    }
    if (waited > worst) worst = waited;
  }
  state.counters["worst_ticks"] = worst;
  state.counters["worst_ms"] = worst * 1000.0 / 60.0;
  state.counters["left_active"] = bank.active_count;
}
BENCHMARK(BM_PostToFirstCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
