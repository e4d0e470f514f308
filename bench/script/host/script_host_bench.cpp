// The record arena against the C library's allocator over one random pattern of sizes and
// frees, a filter draw over a group of 1,000 records, and an idle host update.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "script/host/script_host.h"
#include "script/host/script_arena.h"
#include "script/host/script_filter.h"

namespace {

// At most LIVE = 64 records exist at any moment, because each operation picks one of 64 slots and
// either fills or empties it.
enum : uint32_t { LIVE = 64, OPS = 100000 };

// Per operation: a slot and, when it is empty, a size of 4..96 bytes.
std::vector<uint32_t> pattern() {
  // The fixed seed makes both allocator benchmarks replay the same operations, so their times can
  // be compared.
  GameRandom random;
  random_seed(&random, 12345);
  std::vector<uint32_t> ops(OPS * 2);
  for (uint32_t i = 0; i < OPS; ++i) {
    // The pairs lie flat: the even index holds a slot 0..63, the odd one a size, where a remainder
    // of 0 gives 4 and 92 gives 96. A size is drawn even for operations that turn out to be frees,
    // so the sequence doesn't depend on which slots are full.
    ops[2 * i] = random_next(&random) % LIVE;
    ops[2 * i + 1] = 4 + random_next(&random) % 93;
  }
  return ops;
}

void BM_ArenaRandomAllocFree(benchmark::State& state) {
  const std::vector<uint32_t> ops = pattern();
  for (auto _ : state) {
    // Creating and destroying the arena inside the loop counts its set-up cost in every iteration.
    ScriptRecordArena arena = {};
    int error = 0;
    script_arena_create(&arena, &error);
    ScriptArenaHandle live[LIVE] = {};
    for (uint32_t i = 0; i < OPS; ++i) {
      ScriptArenaHandle* h = &live[ops[2 * i]];
      // The loop never clears a handle itself. It relies on script_arena_free leaving block null,
      // or the slot's next turn would free it again.
      if (h->block) {
        script_arena_free(&arena, h);
      } else {
        script_arena_alloc(&arena, ops[2 * i + 1], h, &error);
      }
    }
    // Empty slots are passed too, so the free must accept a handle whose block is null.
    for (auto& h : live) script_arena_free(&arena, &h);
    script_arena_destroy(&arena);
  }
  state.SetItemsProcessed(state.iterations() * OPS);
}
BENCHMARK(BM_ArenaRandomAllocFree);

void BM_MallocRandomAllocFree(benchmark::State& state) {
  const std::vector<uint32_t> ops = pattern();
  for (auto _ : state) {
    void* live[LIVE] = {};
    for (uint32_t i = 0; i < OPS; ++i) {
      void** p = &live[ops[2 * i]];
      if (*p) {
        free(*p);
        *p = nullptr;
      } else {
        *p = malloc(ops[2 * i + 1]);
        // Without this the compiler may drop a malloc whose result is only freed.
        benchmark::DoNotOptimize(*p);
      }
    }
    for (void* p : live) free(p);
  }
  state.SetItemsProcessed(state.iterations() * OPS);
}
BENCHMARK(BM_MallocRandomAllocFree);

void BM_FilterChoose1000(benchmark::State& state) {
  std::vector<uint8_t> file(12 + 1000 * SCRIPT_FILTER_RECORD_BYTES, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = (uint8_t)(v >> (8 * i));
  };
  // Words two and three of the header are the record count and the byte offset 12 where the loop
  // below starts writing; both must follow any change to the layout.
  put(0, 1);
  put(4, 1000);
  put(8, 12);
  for (uint32_t r = 0; r < 1000; ++r) {
    // Record r carries r % 8, within the eight masters, and one bit from r % 3. Record 5 gets 5
    // and bit value 4, which shares nothing with the mask 3 set below; 667 of the 1,000 records do
    // share a bit with it.
    put(12 + r * SCRIPT_FILTER_RECORD_BYTES, r % 8);
    file[12 + r * SCRIPT_FILTER_RECORD_BYTES + 4] = (uint8_t)(1u << (r % 3));
  }
  ScriptFilterTable table = {};
  script_filter_table_parse(file.data(), file.size(), &table);
  ScriptMasterEntry masters[8];
  for (uint32_t i = 0; i < 8; ++i) masters[i] = {i % 3, i, nullptr};
  ScriptConditionMask mask = {};
  mask.words[0] = 3;
  GameRandom random;
  random_seed(&random, 1);
  for (auto _ : state) {
    int32_t chosen = -1;
    script_filter_choose(&table, 0, &mask, masters, 8, &random, &chosen);
    benchmark::DoNotOptimize(chosen);
  }
  script_filter_table_free(table.groups, table.count);
}
BENCHMARK(BM_FilterChoose1000);

// A host linked to a gameplay context with open slots and nothing to present.
void BM_HostUpdateIdle(benchmark::State& state) {
  std::unique_ptr<ScriptHost> host(new ScriptHost);
  std::unique_ptr<GameplayContext> gameplay(new GameplayContext{});
  ScriptHost* h = host.get();
  script_host_init(h);
  h->open = 1;
  h->slots.host_open = 1;
  script_host_slots_init(&h->slots);
  h->slots_open = 1;
  ScriptRegistryOwner owner = {};
  int ui = 0;
  h->registry.owner = &owner;
  h->gameplay = gameplay.get();
  h->gameplay_enabled = 1;
  gameplay->ready = 1;
  gameplay->script_host = h;
  gameplay->ui_manager = &ui;
  ScriptFrameContext frame = {};
  frame.session = &gameplay->session;
  for (auto _ : state) {
    // The hold is set again before every update, so its small cost is part of the measured time.
    script_host_hold_set(h, 1);
    benchmark::DoNotOptimize(script_host_update(h, &frame));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostUpdateIdle);

}  // namespace
