// The sound sequencer: loading a 256 KB sequence bank (the caller holds the engine lock, so
// the mix thread waits for it; the ring's lead is 20 ms, the target under 1 ms), and the
// client calls over four banks that hold the stream set's 24 tracks between them (volume,
// parameter and track lookup; the target under 20 us each).
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "audio/engine/sequencer/sequencer.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "host/services/tick_thread.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sound_instance_rig.h"

namespace {

// About 256 KB: 500 segments of 31 ranges, 50 queues of 63 commands, 255 remap tables.
std::vector<uint8_t> large_bank() {
  // The sample supplies the fields that are not replaced below. Its segments, queues and remap
  // tables are cleared first, so the sizes come from these loops alone.
  SequenceBankSpec spec = sequence_bank_sample(0);
  spec.segments.clear();
  for (uint32_t i = 0; i < 500; ++i) {
    SequenceSegmentSpec s;
    s.kind = (int16_t)(1 + i % 2);
    s.slot = (uint8_t)(i % 24);
    // Runs from 1 to 255 and then wraps: segment 254 uses 255, segment 255 uses 1 again. Zero is
    // not used, and the result fits the uint8_t.
    s.remap = (uint8_t)(1 + i % 255);
    s.cue = 1;
    // The ranges join without gaps from 0 to 123 (the last is 120 to 123), which stays inside
    // int8_t. The third value wraps at the segment count: segment 499 with r = 1 gives 0.
    for (int r = 0; r < 31; ++r) s.ranges.push_back({(int8_t)(r * 4), (int8_t)(r * 4 + 3), (int16_t)((i + r) % 500)});
    spec.segments.push_back(s);
  }
  spec.queues.clear();
  for (uint32_t q = 0; q < 50; ++q) {
    SequenceQueueSpec queue;
    queue.lifetime = 1000 + q;
    for (uint32_t c = 0; c < 63; ++c) queue.commands.push_back({0x11000001u, c * 10, 2u << 8, c});
    spec.queues.push_back(queue);
  }
  spec.remaps.assign(255, {});
  // Each entry packs e in the high half and e + 1 in the low half: e = 127 gives 0x007F0080. With
  // 128 entries the modulo does not wrap.
  for (uint32_t r = 0; r < 255; ++r)
    for (uint32_t e = 0; e < 128; ++e) spec.remaps[r].push_back((e << 16) | ((e + 1) % 500));
  return sequence_bank_write(spec);
}

void BM_SequenceBankLoad256K(benchmark::State& state) {
  std::vector<uint8_t> bytes = large_bank();
  auto s = std::make_unique<SoundSequencer>();
  memset(s.get(), 0, sizeof *s);
  for (auto _ : state) {
    int32_t kind = -1, error = 0;
    // A load must both succeed and report kind 0, because the loop reads and frees banks[0] only.
    if (!sound_sequencer_load_bank(s.get(), bytes.data(), bytes.size(), &kind, &error) || kind != 0) {
      state.SkipWithError("the bank was refused");
      break;
    }
    benchmark::DoNotOptimize(s->banks[0].segments);
    state.PauseTiming();
    // Freed with the timer paused, so each pass loads into an emptied bank and only the load is
    // measured.
    sound_sequence_bank_free(&s->banks[0]);
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
  state.counters["bytes"] = (double)bytes.size();
}
BENCHMARK(BM_SequenceBankLoad256K)->Unit(benchmark::kMicrosecond);

// Four banks of six instrument tracks each over a started engine.
struct ClientRig {
  // Declared first, so it is destroyed last, after the destructor body has closed the tracks and
  // the sequencer that use this engine.
  SoundInstanceRig engine;
  NativeActor* actor = nullptr;
  HostContext context = {};
  TickThread tick = {};
  ChannelGroup group = {};
  MixThreadControl control = {};
  SoundStreamSetHolder holder = {};
  SoundStreamRegistry map = {};
  int32_t enable = 1;
  SoundSequencer* seq = nullptr;
  SequenceTrack* tracks[24] = {};
  // One buffer that all 24 track opens are given.
  std::vector<uint8_t> arena = std::vector<uint8_t>(1024);
  bool ok = false;

  // Any failing step returns early with ok still false. The destructor runs even then, so it has
  // to cope with a half-built rig. Several members point at others (tick at context, holder at
  // enable), so the rig must not be copied or moved.
  ClientRig() {
    int error = 0;
    if (!native_actor_create(&actor, &error)) return;
    host_context_init(&context, actor);
    tick.context = &context;
    tick.rate = 60;
    group.engine = engine.engine;
    control.engine = engine.engine;
    control.table = engine.engine->instance_table;
    holder.set.music_enable = &enable;
    sound_stream_registry_init(&map);
    int32_t e = 0;
    if (!sound_sequencer_create(&seq, &tick, &e)) return;
    // Bind reports success as 0, while the create, load and open calls around it report it as
    // non-zero.
    if (sound_sequencer_bind(seq, engine.engine, &group, &control, &holder, &map) != 0) return;
    std::vector<uint8_t> bank = sequence_bank_write(sequence_bank_sample(0));
    for (uint32_t b = 0; b < 4; ++b) {
      int32_t kind = 0;
      if (!sound_sequencer_load_bank(seq, bank.data(), bank.size(), &kind, &e) || kind != 0) return;
    }
    for (uint32_t i = 0; i < 24; ++i) {
      // The top four bits select the bank and the low bits the track within it: i = 0 gives
      // 0x11000001, i = 7 gives 0x21000002, i = 23 gives 0x81000020.
      uint32_t target = (0x01000000u | (0x10000000u << (i / 6))) | (1u << (i % 6));
      int32_t id = 0;
      if (!sound_sequencer_open_track(seq, &tracks[i], target, "music/a.str", 500, nullptr, 2, 0, arena.data(),
                                      arena.size(), &id, &e) ||
          id < 0)
        return;
    }
    ok = true;
  }
  // Tears down in reverse order of set-up: tracks, sequencer, then the actor the context was
  // initialised with. The null checks skip whatever the constructor did not reach.
  ~ClientRig() {
    for (SequenceTrack*& t : tracks) {
      SequenceStatus st = {};
      if (t) sound_sequencer_close_track(seq, &t, nullptr, &st);
    }
    SequenceStatus st = {};
    if (seq) sound_sequencer_destroy(&seq, &st);
    int error = 0;
    if (actor) native_actor_destroy(&actor, &error);
  }
};

void BM_SequencerSetVolume(benchmark::State& state) {
  ClientRig rig;
  if (!rig.ok) {
    state.SkipWithError("rig");
    return;
  }
  int32_t percent = 0, error = 0;
  for (auto _ : state) {
    // The mask contains the bits of all 24 opened targets. The volume cycles from 40 to 71, so no
    // two calls in a row pass the same value.
    sound_sequencer_set_volume(rig.seq, 0xF1FFFFFFu, 40 + (percent++ & 31), &error);
    benchmark::DoNotOptimize(error);
  }
}
BENCHMARK(BM_SequencerSetVolume);

void BM_SequencerSetParameter(benchmark::State& state) {
  ClientRig rig;
  if (!rig.ok) {
    state.SkipWithError("rig");
    return;
  }
  int32_t value = 0, error = 0;
  for (auto _ : state) {
    // Every target bit is set here, and the value cycles through 0 to 127.
    sound_sequencer_set_parameter(rig.seq, 0xFFFFFFFFu, (value++) & 0x7F, &error);
    benchmark::DoNotOptimize(error);
  }
}
BENCHMARK(BM_SequencerSetParameter);

void BM_SequencerFindTrack(benchmark::State& state) {
  ClientRig rig;
  if (!rig.ok) {
    state.SkipWithError("rig");
    return;
  }
  uint32_t i = 0;
  for (auto _ : state) {
    // Cycles through 0x81000001 to 0x81000020, the exact targets the rig gave tracks 18 to 23, so
    // each lookup names an opened track.
    uint32_t target = 0x81000000u | (1u << (i++ % 6));  // the last bank
    benchmark::DoNotOptimize(sound_sequencer_find_track(rig.seq, target));
  }
}
BENCHMARK(BM_SequencerFindTrack);

}  // namespace
