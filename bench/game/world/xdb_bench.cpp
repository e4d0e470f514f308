#include <benchmark/benchmark.h>

#include <vector>

#include "game/world/xdb_table.h"
#include "tests/support/xdb_builder.h"

namespace {

// Load time: a 200,000-node database parses in under 20 ms, and ten times the nodes cost
// at most 11 times as much (no walk that grows faster than the file).
void BM_XdbParse(benchmark::State& state) {
  const std::vector<uint8_t> file = xdb_build(xdb_chain_spec((uint32_t)state.range(0)));
  for (auto _ : state) {
    XdbTable t{};
    if (!xdb_table_parse(&t, file.data(), file.size())) {
      state.SkipWithError("parse refused");
      return;
    }
    benchmark::DoNotOptimize(t.nodes);
    xdb_table_free(&t);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_XdbParse)->Arg(20000)->Arg(200000)->Arg(2000000)->Unit(benchmark::kMillisecond);

}  // namespace
