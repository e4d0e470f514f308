// The audio configuration readers over a file service on a synthetic package.
//
// MusicLibraryOpen64: music_library_open of a 64-song music.inf (about 20 KB) and the free.
// Budget: under 2 ms. BankListWorld4K: bank_list_load_fe of a 4 KB banks.inf, a walk over
// every world bank and the free. Budget: under 0.5 ms. TextToF32TenDigits: one 10-digit
// token. Budget: under 1 us.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "audio/engine/stream/bank_list.h"
#include "audio/engine/stream/decimal_f32.h"
#include "audio/engine/stream/music_library.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/inf_writer.h"

namespace {

void MusicLibraryOpen64(benchmark::State& state) {
  std::string text = inf_write(music_inf_sections("music/", 64), {.comments = true});
  InfFileRig rig;
  if (!rig.start({inf_file(MUSIC_LIBRARY_PATH, text)})) {
    state.SkipWithError("no file service");
    return;
  }
  int32_t priority = 30;
  for (auto _ : state) {
    MusicLibrary* library = (MusicLibrary*)calloc(1, sizeof(MusicLibrary));
    MusicLibrary* owner = nullptr;
    if (!music_library_open(library, &owner, rig.service, &priority) || library->song_count != 64) {
      state.SkipWithError("open failed");
    }
    music_library_free(library);
    free(library);
  }
  state.counters["bytes"] = (double)text.size();
}
BENCHMARK(MusicLibraryOpen64)->Unit(benchmark::kMicrosecond);

void BankListWorld4K(benchmark::State& state) {
  std::vector<std::pair<std::string, std::string>> world;
  const char* keys[] = {"MAIN", "BOARD", "SPUBOARD", "CROWD", "AUX", "FLOXEN", "MOUNTAIN", "TRANSPORT", "LAND"};
  std::vector<std::string> frontend;
  std::string text;
  for (int i = 0; text.size() < 4096; ++i) {
    if (i % 10 == 9) {
      world.push_back({"BASEPATH", "snd/world" + std::to_string(i) + "/"});
    } else {
      world.push_back({keys[i % 9], "bank" + std::to_string(i) + ".bnk"});
    }
    if (i % 4 == 0) frontend.push_back("fe" + std::to_string(i) + ".bnk");
    text = inf_write(banks_inf_sections("snd/", frontend, world), {.comments = true});
  }
  InfFileRig rig;
  if (!rig.start({inf_file(BANK_LIST_PATH, text)})) {
    state.SkipWithError("no file service");
    return;
  }
  int64_t banks = 0;
  for (auto _ : state) {
    BankList list = {};
    if (!bank_list_load_fe(&list, rig.service, 20)) state.SkipWithError("load failed");
    uint64_t offset = 0;
    int32_t in_world = 0, slot = 0;
    char* base = nullptr;
    char* name = nullptr;
    for (;;) {
      free(name);
      name = nullptr;
      if (bank_list_next_world_bank(&list, &offset, &in_world, &base, &name, &slot) != 0) break;
      if (slot == BANK_SLOT_NONE && !name) break;
      ++banks;
    }
    free(base);
    bank_list_free(&list);
  }
  state.counters["bytes"] = (double)text.size();
  state.counters["banks"] = benchmark::Counter((double)banks, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BankListWorld4K)->Unit(benchmark::kMicrosecond);

void TextToF32TenDigits(benchmark::State& state) {
  const char* tokens[] = {"1234567890", "0.01234567", "98765.4321", "3.14159265", "271828.183",
                          "-6.0221407", "1.60217663", "9999999999", "0.00000001", "12345.6789"};
  size_t i = 0;
  for (auto _ : state) {
    float f;
    benchmark::DoNotOptimize(text_to_f32(tokens[i], &f));
    benchmark::DoNotOptimize(f);
    i = (i + 1) % 10;
  }
}
BENCHMARK(TextToF32TenDigits)->Unit(benchmark::kNanosecond);

}  // namespace
