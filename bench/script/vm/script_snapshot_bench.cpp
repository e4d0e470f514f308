#include <benchmark/benchmark.h>

#include "host/float/x87_env.h"
#include "script/vm/script_snapshot.h"
#include "tests/support/script_course_fixture.h"
#include "tests/support/snapshot_stream_double.h"

namespace {

// A replay checkpoint of a busy course against the 16.7 ms frame: writing and reading back
// 50 module tables of 1,000 entries each (integer, float and identifier values, a nested
// table every hundredth entry) stays under 25% (4,175 us per iteration).
void BM_SnapshotWriteRead50x1000(benchmark::State& state) {
  x87_environment_init();
  SnapshotStreamDouble s;
  s.install();
  ScriptCourse c;
  for (uint32_t slot = 0; slot < SCRIPT_VALUE_TABLE_SLOTS; ++slot) {
    if (script_value_table_slot_reset(&c.values, slot) != 0) {
      state.SkipWithError("no table");
      return;
    }
    ScriptTable* t = script_value_table_get(&c.values, slot);
    for (int32_t k = 0; k < 1000; ++k) {
      const ScriptValue key = script_value_int(k);
      ScriptValue value = k % 3 == 0 ? script_value_int(k * 7) : k % 3 == 1 ? script_value_float((float)k * 0.25f)
                                                                            : script_value_id((uint32_t)k);
      ScriptTable* nested = nullptr;
      if (k % 100 == 99 && script_table_create(&nested, 8) == 0) {
        const ScriptValue one = script_value_int(1);
        script_table_set(nested, &one, &key);
        value = script_value_nil();
        value.type = SCRIPT_VALUE_TABLE;
        value.payload.table = nested;
      }
      script_table_set(t, &key, &value);
      script_table_release(&nested);
    }
  }
  for (auto _ : state) {
    s.bytes.clear();
    s.cursor = 0;
    if (script_snapshot_write(&c.in, s.stream()) != 0 || script_snapshot_read(&c.in, s.stream()) != 0)
      state.SkipWithError("snapshot failed");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)s.bytes.size() * 2);
  script_value_table_clear(&c.values);
}
BENCHMARK(BM_SnapshotWriteRead50x1000)->Unit(benchmark::kMicrosecond);

}  // namespace
