// The text tables: loading a 4,000-row front-end table of about 300 KB from memory (the
// checks, rows and UTF-16 copy; the file read is the file service's), and one lookup of a
// present identifier, of a missing one (every table visited, then the blank), and over a
// set of three tables.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/support/loct_builder.h"
#include "ui/text/loc_text.h"

namespace {

const uint32_t kRows = 4000;

const std::vector<uint8_t>& frontend_table() {
  static const std::vector<uint8_t> bytes = loct_build_rows(kRows, 36);
  return bytes;
}

void BM_LoctLoad(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = frontend_table();
  for (auto _ : state) {
    LocTextSet set;
    loct_set_init(&set);
    int32_t err = 0;
    if (!loct_table_load_bytes(&set, 4, bytes.data(), bytes.size(), &err)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(set.tables[4]);
    loct_unload_all(&set, nullptr, &err);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
  state.counters["file_bytes"] = (double)bytes.size();
}
BENCHMARK(BM_LoctLoad)->Unit(benchmark::kMicrosecond);

struct LoadedSet {
  LocTextSet set;
  explicit LoadedSet(uint32_t tables) {
    loct_set_init(&set);
    int32_t err = 0;
    for (uint32_t t = 0; t < tables; ++t) {
      loct_table_load_bytes(&set, t * 4, frontend_table().data(), frontend_table().size(), &err);
    }
  }
  ~LoadedSet() {
    int32_t err = 0;
    loct_unload_all(&set, nullptr, &err);
  }
};

void BM_LoctLookup(benchmark::State& state) {
  LoadedSet s((uint32_t)state.range(0));
  const bool missing = state.range(1) != 0;
  uint32_t i = 0;
  for (auto _ : state) {
    uint32_t id = 1000 + 7 * (i % kRows) + (missing ? 3 : 0);
    const uint16_t* text = nullptr;
    int32_t err = 0;
    benchmark::DoNotOptimize(loct_lookup(&s.set, id, &text, &err));
    benchmark::DoNotOptimize(text);
    i = i * 1103515245u + 12345u;
  }
}
BENCHMARK(BM_LoctLookup)->ArgsProduct({{1, 3}, {0, 1}})->ArgNames({"tables", "missing"});

}  // namespace
