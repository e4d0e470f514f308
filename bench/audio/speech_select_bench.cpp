// Speech line selection as the speech update runs it under the sound engine lock, which the
// 10 ms mix thread also takes.
//
// SpeechPrefetchTypical: a request, its prefetch and play for a typical event, one choice of 3
// parts drawn from banks of 40 records each, mode 0. Budget: under 0.3% of the mix period
// (30 us).
// SpeechPrefetchWorst: the worst the caps allow: 12 parts of 16 candidates (192 of the 200),
// a chain of variables that makes the build take 12 rounds, and a size limit no combination
// meets, so the choose walks the odometer to its 65,536-combination bound. Budget: under
// 2 ms, a fifth of the mix period.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include "audio/game/speech/speech_select.h"
#include "bench/support/alloc_count.h"
#include "tests/support/speech_select_rig.h"

namespace {

SpeechBankSpec bank(uint16_t id, uint32_t n, uint8_t layers) {
  SpeechBankSpec b;
  b.bank_id = id;
  b.layer_count = layers;
  b.layer_masks.assign(layers, 0xFFFFFFFFu);
  for (uint32_t i = 0; i < n; ++i) {
    SpeechBankRecordSpec r;
    r.start = (uint16_t)i;
    r.layers.assign(layers, 1);
    b.records.push_back(r);
  }
  b.bank_length = (uint16_t)(n + 40);
  return b;
}

int count_submit(void* context, const SpeechPlayRecord*, int32_t* out) {
  ++*static_cast<uint64_t*>(context);
  *out = 0;
  return 0;
}

// Each iteration queues the request and plays it: the play step prefetches, then hands the
// records to a player that only counts them.
void run(benchmark::State& state, SpeechSelectRig& rig) {
  uint64_t records = 0;
  const SpeechVoicePlayer player = {&records, count_submit};
  const int32_t consume = 0;
  int failed = 0;
  const double a0 = bench_allocations();
  for (auto _ : state) {
    rig.request(0x01000001u);
    int32_t played = 0;
    failed |= speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &played);
  }
  const double a1 = bench_allocations();
  state.counters["allocs"] = a0 < 0 ? -1.0 : (a1 - a0) / (double)state.iterations();
  state.counters["records"] = benchmark::Counter((double)records, benchmark::Counter::kAvgIterations);
  if (failed) state.SkipWithError("a play step failed");
}

void SpeechPrefetchTypical(benchmark::State& state) {
  SpeechSelectRig rig;
  SpeechEventSpec e;
  e.id = 1;
  e.priority = 5;
  SpeechChoiceSpec c;
  for (uint16_t i = 0; i < 3; ++i) {
    SpeechPartSpec p;
    p.bank_id = (uint16_t)(10 + i);
    p.condition_count = 1;
    p.masks[0] = 0xFFFFFFFFu;
    c.parts.push_back(p);
    rig.add_bank(bank((uint16_t)(10 + i), 40, 1));
  }
  e.choices = {c};
  SpeechEventFileSpec f;
  f.id8 = 1;
  f.events = {e};
  if (rig.load_events(f) != 1) state.SkipWithError("set-up failed");
  run(state, rig);
}
BENCHMARK(SpeechPrefetchTypical);

void SpeechPrefetchWorst(benchmark::State& state) {
  SpeechSelectRig rig;
  SpeechEventSpec e;
  e.id = 1;
  e.priority = 5;
  e.flags = SPEECH_EVENT_MODE1_FLOOR;
  SpeechChoiceSpec c;
  // Part i waits for variable i, which part i + 1 sets: one part completes a round.
  for (uint16_t i = 0; i < 12; ++i) {
    SpeechPartSpec p;
    p.bank_id = (uint16_t)(10 + i);
    p.condition_count = i < 11 ? 2 : 1;
    p.sources[0] = 0xFE;
    p.operands[0] = (uint8_t)(0x80 + (i == 0 ? 11 : i - 1));
    p.masks[0] = 0xFFFFFFFFu;
    if (i < 11) {
      p.sources[1] = 0xFF;
      p.operands[1] = (uint8_t)(0x80 + i);
      p.masks[1] = 0xFFFFFFFFu;
    }
    c.parts.push_back(p);
    rig.add_bank(bank((uint16_t)(10 + i), 16, 2));
  }
  c.variables.assign(12, 0);
  e.choices = {c};
  SpeechEventFileSpec f;
  f.id8 = 1;
  f.size_limit = 1;
  f.events = {e};
  if (rig.load_events(f) != 1 || speech_voice_mode_set(&rig.system, 0, 1) != 0) state.SkipWithError("set-up failed");
  run(state, rig);
}
BENCHMARK(SpeechPrefetchWorst)->Unit(benchmark::kMicrosecond);

}  // namespace
