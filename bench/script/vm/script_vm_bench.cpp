#include <benchmark/benchmark.h>

#include <vector>

#include "host/float/x87_env.h"
#include "script/vm/script_interp.h"
#include "tests/support/lun_assembler.h"
#include "tests/support/script_vm_doubles.h"

namespace {

// One tick's script work of a busy course against the 16.7 ms frame: 200,000
// instructions of the recorded mix stay under 5% (835 us per iteration).

// Answers at once without recording: the recording double's own allocations are not the
// interpreter's cost, so they stay out of the timed work.
int cheap_native(void*, ScriptInstance*, ScriptNativeArg*, uint32_t, ScriptValue* result) {
  *result = script_value_int(1);
  return 0;
}

struct Bench {
  ScriptVmDoubles doubles;
  ScriptNativeTable natives = {};
  ScriptInstance instance;
  ScriptTable* self = nullptr;
  ScriptFuncRef funcref = {};
  bool ok = false;
  explicit Bench(const LunAsm& as) {
    x87_environment_init();
    doubles.install();
    script_instance_vm_init(&instance);
    for (ScriptNativeFn& e : natives.entries) e = cheap_native;
    instance.natives = &natives;
    const std::vector<uint8_t> bytes = as.bytes();
    ok = script_table_create(&self, 64) == 0 && script_chunk_decode(&funcref, bytes.data(), bytes.size()) == 0;
  }
  ~Bench() {
    script_table_release(&self);
    script_chunk_free(&funcref);
  }
  int call(uint32_t function, ScriptValue* result) {
    *result = script_value_nil();
    return script_call(&instance, &funcref, function, self, result);
  }
};

// A counted loop of turns, each: integer and float arithmetic, a compare and a jump, a
// table set and get over 16 keys, a script call and a native call with two arguments to a
// native that answers at once. 20 instructions a turn (with the loop step and the callee's three):
// 10,000 turns are 200,000 instructions.
LunAsm mixed_program(int32_t turns) {
  LunAsm as;
  as.function(4).op("tnew", 2).load_int(3, 1).load_int(4, turns).load_int(5, 1).load_float(6, 0.0f);
  as.load_float(7, 1.25f).op_imm("ldfn", 8, 1).load_int(17, 16);
  const uint32_t top = as.here();
  as.op_abc_imm("forstep", 3, 4, 5, top + 3);
  const uint32_t exit = as.here();
  as.jump("jmp", 0, 0);
  as.op("add", 9, 3, 5).op("mul", 10, 9, 5).op("add", 6, 6, 7).op("mul", 11, 6, 7);
  as.op("lt", 12, 9, 4);
  const uint32_t skip = as.here();
  as.jump("jf", 12, 0).op("sub", 10, 10, 5);
  as.patch_jump(skip, as.here());
  as.op("mod", 18, 9, 17).op("tset", 2, 18, 10).op("tget", 13, 2, 18).op("call", 14, 8, 13);
  as.op("push", 0, 13).op("push", 1, 6).op("native", 15, 3, 2).op("move", 16, 15).jump("jmp", 0, top);
  as.patch_jump(exit, as.here());
  as.op("ret", 6);
  as.function().load_int(2, 1).op("add", 3, 1, 2).op("ret", 3);
  as.registers = 20;
  return as;
}

void BM_BusyTickMix(benchmark::State& state) {
  Bench b(mixed_program(10000));
  if (!b.ok) {
    state.SkipWithError("chunk refused");
    return;
  }
  for (auto _ : state) {
    ScriptValue result;
    if (b.call(0, &result) != 0) state.SkipWithError("script failed");
    script_value_clear(&result);
  }
  state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_BusyTickMix)->Unit(benchmark::kMicrosecond);

// Instructions per second of the integer loop (36, 12, 11) and a float loop.
void BM_IntegerLoop(benchmark::State& state) {
  LunAsm as;
  as.function().load_int(2, 1).load_int(3, 100000).load_int(4, 1).load_int(5, 0);
  const uint32_t top = as.here();
  as.op_abc_imm("forstep", 2, 3, 4, top + 3).jump("jmp", 0, top + 6).op("add", 5, 5, 2).op("move", 6, 5);
  as.jump("jmp", 0, top).op("ret", 5);
  Bench b(as);
  for (auto _ : state) {
    ScriptValue result;
    if (b.call(0, &result) != 0) state.SkipWithError("script failed");
  }
  state.SetItemsProcessed(state.iterations() * 100000 * 4);
}
BENCHMARK(BM_IntegerLoop)->Unit(benchmark::kMicrosecond);

void BM_FloatLoop(benchmark::State& state) {
  LunAsm as;
  as.registers = 10;
  as.function().load_int(2, 1).load_int(3, 100000).load_int(4, 1).load_float(5, 0.0f).load_float(6, 0.5f);
  const uint32_t top = as.here();
  as.op_abc_imm("forstep", 2, 3, 4, top + 3).jump("jmp", 0, top + 7).op("add", 5, 5, 6).op("mul", 7, 5, 6);
  as.op("div", 8, 7, 6).jump("jmp", 0, top).op("ret", 5);
  Bench b(as);
  for (auto _ : state) {
    ScriptValue result;
    if (b.call(0, &result) != 0) state.SkipWithError("script failed");
  }
  state.SetItemsProcessed(state.iterations() * 100000 * 5);
}
BENCHMARK(BM_FloatLoop)->Unit(benchmark::kMicrosecond);

// Table set and get with 10,000 integer keys in 64 buckets (chains of about 160).
void BM_TableSetGet10000Keys(benchmark::State& state) {
  ScriptTable* t = nullptr;
  if (script_table_create(&t, 64) != 0) return;
  for (int32_t k = 0; k < 10000; ++k) {
    const ScriptValue key = script_value_int(k), value = script_value_int(k);
    script_table_set(t, &key, &value);
  }
  int32_t k = 0;
  const ScriptValue nil = script_value_nil();
  for (auto _ : state) {
    const ScriptValue key = script_value_int(k), value = script_value_int(k + 1);
    script_table_set(t, &key, &value);
    benchmark::DoNotOptimize(script_table_get(t, &key, &nil));
    k = (k + 7919) % 10000;
  }
  state.SetItemsProcessed(state.iterations() * 2);
  script_table_release(&t);
}
BENCHMARK(BM_TableSetGet10000Keys);

// A chain of 100 nested script calls, reported per call.
void BM_CallChain100(benchmark::State& state) {
  LunAsm as;
  as.function().load_int(3, 1).op("sub", 4, 1, 3).load_int(5, 0);
  const uint32_t at = as.here();
  as.op("le", 6, 1, 5).jump("jt", 6, 0).op_imm("ldfn", 2, 0).op("call", 7, 2, 4).op("ret", 7);
  as.patch_jump(at + 1, as.here());
  as.op("ret", 1);
  Bench b(as);
  const ScriptValue depth = script_value_int(100);
  for (auto _ : state) {
    ScriptValue result = script_value_nil();
    b.instance.instructions_left = b.instance.instruction_budget;
    if (script_execute(&b.instance, &b.funcref, 0, b.self, &depth, &result, nullptr, 0) != 0) {
      state.SkipWithError("script failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CallChain100);

}  // namespace
