// The sound host's game-side records.
//
// TimerTick: one tick of the sound timer table with all 48 entries active and due (each a
// periodic callback that does nothing), as the mix thread runs it every 10 ms under the
// engine lock; tick_share_pct is its share of the 10 ms tick. Budget: under 0.2%.
// BankLoadFile: sound_bank_slot_load_file of a 1 MB bank through a file service over a
// synthetic package (the unload between loads is not timed); the load time is reported.
// BankBlobAdd: what that load does under the engine lock (the lock, the blob add taking
// the whole-file buffer over, the unlock), for a 1 MB bank. Budget: under 0.1 ms.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/sound_bank_writer.h"
#include "tests/support/sound_instance_rig.h"

namespace {

void nothing(SoundTimerResult*, void*, SoundTimerEntry*) {}

void BM_TimerTick(benchmark::State& state) {
  SoundInstanceRig rig;
  SoundTimerOwner owner = {};
  owner.engine = rig.engine;
  SoundTimerTable table = {};
  sound_timer_table_init(&table, &owner);
  uint8_t payload[SOUND_TIMER_PAYLOAD] = {};
  for (int i = 0; i < SOUND_TIMER_ENTRIES; ++i) {
    int32_t index = -1;
    sound_timer_schedule(&table, SOUND_TIMER_TICK_MS, nothing, nullptr, nullptr, payload, &index);
    if (index != i) state.SkipWithError("schedule failed");
  }
  sound_engine_lock(rig.engine);  // as the mix thread holds it
  for (auto _ : state) sound_timer_tick(&table);
  sound_engine_unlock(rig.engine);
  if (table.tick_count != state.iterations()) state.SkipWithError("ticks were lost");
  state.counters["tick_share_pct"] = benchmark::Counter((double)state.iterations() / 1e4,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  int32_t done = 0;
  sound_timer_cancel_all(&table, &done);
  sound_timer_detach(&table);
}
BENCHMARK(BM_TimerTick)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::vector<uint8_t> megabyte_bank() {
  std::vector<uint8_t> bank = sound_instrument_bank({{SoundLayerSpec()}});
  bank.resize(1u << 20, 0);
  return bank;
}

void BM_BankLoadFile(benchmark::State& state) {
  SoundInstanceRig rig;
  FileServiceRig files({{"data/audio/BIG.bnk", megabyte_bank()}});
  BankSlotTable slots = {};
  int error = 0;
  if (!files.started || !bank_slot_table_init(&slots, &rig.blobs, &rig.table, &rig.listeners, 1, &error)) {
    state.SkipWithError("no rig");
    return;
  }
  for (auto _ : state) {
    int32_t loaded = 0;
    if (!sound_bank_slot_load_file(&slots, 0, "data/audio/BIG.bnk", files.service, 10, &loaded, &error) || !loaded) {
      state.SkipWithError("load failed");
      break;
    }
    state.PauseTiming();
    int32_t done = 0;
    sound_bank_slot_unload(&slots, 0, &done);
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)state.iterations() << 20);
  int32_t done = 0;
  sound_bank_slot_unload(&slots, 0, &done);
  bank_slot_table_destroy(&slots, &error);
}
BENCHMARK(BM_BankLoadFile)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BankBlobAdd(benchmark::State& state) {
  SoundInstanceRig rig;
  std::vector<uint8_t> bank = megabyte_bank();
  for (auto _ : state) {
    state.PauseTiming();
    AssetFile file = {};
    file.data = (uint8_t*)malloc(bank.size());
    memcpy(file.data, bank.data(), bank.size());
    file.size = bank.size();
    state.ResumeTiming();
    uint32_t index = 0;
    int error = 0;
    sound_engine_lock(rig.engine);
    int added = bank_blob_table_add_file(&rig.blobs, &file, file.size, &index, &error);
    sound_engine_unlock(rig.engine);
    state.PauseTiming();
    if (!added) {
      free(file.data);
      state.SkipWithError("add failed");
      break;
    }
    BankReleaseResult r;
    voice_source_release_blob(&r, &rig.blobs, &rig.table, &rig.listeners, (int32_t)index);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BankBlobAdd)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
