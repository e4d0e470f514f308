#include <benchmark/benchmark.h>

#include "game/actors/world_object.h"
#include "host/float/x87_env.h"
#include "script/natives/script_natives.h"
#include "tests/support/script_instance_doubles.h"

namespace {

// One frame's native traffic of a busy course against the 16.7 ms frame: 10,000 calls of
// the tracking native (its key parsed, a world handle resolved through the default table,
// its records set) stay under 5% (835 us per iteration).
void BM_NativeCalls10000(benchmark::State& state) {
  x87_environment_init();
  ScriptInstanceDoubles d;
  d.install();
  ScriptInstance in = {};
  script_instance_vm_init(&in);
  script_instance_reset(&in);
  in.natives = script_natives_table();
  int world = 0, module = 0;
  ScriptOwnerBinding binding = {};
  binding.world = &world;
  binding.game_module = &module;
  in.owner = &binding;
  WorldObject objects[4] = {};
  d.tables[255] = {&objects[0], &objects[1], &objects[2], &objects[3]};
  ScriptNativeArg args[2] = {};
  args[0].tag = 0;
  args[1].tag = 1;
  args[1].value = script_value_int(0);  // an extra key the native ignores
  for (auto _ : state) {
    for (uint32_t i = 0; i < 10000; ++i) {
      args[0].value = script_value_id(((i & 3u) << 8) | SCRIPT_WORLD_TABLE_DEFAULT);
      ScriptValue result = script_value_nil();
      if (script_native_call(&in, 81, args, 1, &result) != 0) state.SkipWithError("native failed");
    }
    benchmark::DoNotOptimize(in.tracked_handle);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  in.owner = nullptr;
}
BENCHMARK(BM_NativeCalls10000)->Unit(benchmark::kMicrosecond);

}  // namespace
