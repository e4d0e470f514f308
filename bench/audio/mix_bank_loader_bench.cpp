// The mix buses and the bank file loader.
//
// BusGain: one sound_mix_set_bus_gain, alternating buses and gains (bus 0 drives the
// engine's master volume under its lock). Budget: under 5 us.
// FadeDuckFrame: one frame of the duck ramp and the fades with all 11 buses fading and the
// music duck ramping. Budget: under 5 us.
// FrontEndBankSet: thirteen banks of 8 MB in all (one large, twelve small, standing for
// the loading-screen bank and the grunt banks) queued and pumped once per 16 ms frame
// until idle, warm cache; frames is the number of pumps (budget: 1 s of frames, 60), and
// pump_us the loader's own time per pump beside the file service's reads (budget 50 us).
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank_loader.h"
#include "audio/engine/mix_buses.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/sound_instance_rig.h"

namespace {

struct MixRig {
  SoundInstanceRig rig;
  float levels[MIX_LEVELS];
  MusicPlayer* player = nullptr;
  MixBuses mix;
  MixRig() {
    for (float& l : levels) l = 1.0f;
    sound_mix_create(&mix, rig.engine, levels, &player);
  }
};

void BM_BusGain(benchmark::State& state) {
  MixRig m;
  uint32_t i = 0;
  for (auto _ : state) {
    int rc = sound_mix_set_bus_gain(&m.mix, i % MIX_BUSES, (i & 1) ? 0.5f : 0.75f);
    benchmark::DoNotOptimize(rc);
    ++i;
  }
}
BENCHMARK(BM_BusGain);

void BM_FadeDuckFrame(benchmark::State& state) {
  MixRig m;
  for (auto _ : state) {
    if (!m.mix.fades_active) {
      for (uint32_t b = 0; b < MIX_BUSES; ++b) sound_mix_set_fade(&m.mix, b, m.mix.fade[b] > 0.75f ? 0.5f : 1.0f, 2.0f, 1);
      m.mix.fades_active = 1;
    }
    if (!m.mix.duck_ramp_active) sound_mix_duck_ramp(&m.mix, 0x3FF, m.mix.duck_level > 0.75f ? 0.5f : 1.0f, 2.0f);
    sound_mix_duck_step(&m.mix);
    sound_mix_fade_step(&m.mix);
    benchmark::DoNotOptimize(m.mix.character[0]);
  }
}
BENCHMARK(BM_FadeDuckFrame);

// A bank of one instrument, padded to its size (the last entry runs to the end).
std::vector<uint8_t> padded_bank(size_t size) {
  std::vector<uint8_t> bank = sound_instrument_bank({{SoundLayerSpec()}});
  if (bank.size() < size) bank.resize(size, 0);
  return bank;
}

std::vector<XisoInputFile> front_end_banks() {
  std::vector<XisoInputFile> files;
  files.push_back({"data/audio/loading.bnk", padded_bank(8u * 1024 * 1024 - 12 * 64 * 1024)});
  for (uint32_t i = 0; i < 12; ++i) files.push_back({"data/audio/grunt" + std::to_string(i) + ".bnk", padded_bank(64 * 1024)});
  return files;
}

void BM_FrontEndBankSet(benchmark::State& state) {
  SoundInstanceRig rig;
  FileServiceRig files{front_end_banks()};
  int error = 0;
  bank_blob_table_destroy(&rig.blobs, &error);
  bank_blob_table_init(&rig.blobs, rig.engine, 32, &error);
  BankSlotTable slots = {};
  bank_slot_table_init(&slots, &rig.blobs, &rig.table, &rig.listeners, BANK_SLOT_HOST_SLOTS, &error);
  BankLoader loader = {};
  sound_bank_loader_init(&loader);
  std::vector<std::string> names;
  for (const XisoInputFile& f : front_end_banks()) names.push_back(f.path);
  double frames = 0, pump_ns = 0, pumps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t i = 0; i < names.size(); ++i) {
      int32_t done = 0;
      sound_bank_slot_unload(&slots, i, &done);
    }
    state.ResumeTiming();
    size_t next = 0;
    while (next < names.size() || sound_bank_loader_idle(&loader) != 0) {
      while (next < names.size()) {
        int32_t taken = 0;
        if (sound_bank_slot_load(&loader, &slots, files.service, (uint32_t)next, names[next].c_str(), 10, 0, &taken) !=
                0 ||
            !taken)
          break;
        ++next;
      }
      auto start = std::chrono::steady_clock::now();
      sound_bank_loader_update(&loader);
      pump_ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
      ++pumps;
      ++frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
  state.counters["pump_us"] = pumps > 0 ? pump_ns / pumps / 1000.0 : 0.0;
  StepResult r = {};
  for (int i = 0; i < 100000 && !r.done; ++i) sound_bank_loader_close(&loader, &r);
  sound_bank_loader_destroy(&loader);
  for (uint32_t i = 0; i < slots.count; ++i) {
    int32_t done = 0;
    sound_bank_slot_close_unlink(&slots, i, &done);
  }
  bank_slot_table_destroy(&slots, &error);
}
BENCHMARK(BM_FrontEndBankSet)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
