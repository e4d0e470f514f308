/*
 * Times calls of the world natives through script_native_call, first as a mix of six and then
 * singly. Each benchmark builds its own QuietWorld before its loop, so the loop repeats only the
 * native calls and the stub callbacks they reach. The stubs really link and unlink actors and
 * objects, so the state one call leaves behind is what the next one meets. A non-zero status marks
 * the benchmark as failed.
 */
#include <benchmark/benchmark.h>

#include "host/float/x87_env.h"
#include "tests/support/world_native_doubles.h"

namespace {

// The world natives' doubles with the entries a busy tick reaches made quiet: no log
// lines, one reusable stub actor per object, one attachment block.
struct QuietWorld : WorldRig {
  // Objects keep raw pointers to these actors, and a deque does not move its elements when it
  // grows at the end.
  std::deque<Actor> pool;
  uint64_t dummy = 0;
  QuietWorld() {
    x87_environment_init();
    for (int i = 0; i < 8; ++i) object();
    for (int i = 0; i < 8; ++i) pool.emplace_back();
    // Cuts only the object's link; the Actor stays in the pool, ready for the next create on the
    // same object.
    ops.actor_retire = [](void*, Actor* a) {
      a->object->actor = nullptr;
      return 0;
    };
    ops.actor_create = [](void* c, ScriptInstance*, uint32_t klass, WorldObject* o, const uint32_t*, uint32_t) {
      QuietWorld* w = (QuietWorld*)c;
      size_t i = 0;
      while (&w->objects[i] != o) ++i;
      Actor* a = &w->pool[i];
      a->kind = klass == 1 ? 3 : 7;
      a->klass = (uint16_t)klass;
      a->object = o;
      a->registry = (ActorRegistry*)&w->registry;
      o->actor = a;
      return 0;
    };
    ops.controller_apply = [](void*, ScriptInstance*, uint32_t, WorldObject*, Actor*, const uint32_t*, uint32_t) {
      return 0;
    };
    // Every attachment gets the address of the same member, which is why attachment_free below has
    // nothing to release.
    ops.attachment_create = [](void* c, ScriptInstance*, uint32_t, WorldObject*, const uint32_t*, uint32_t,
                               void** out) {
      *out = &((QuietWorld*)c)->dummy;
      return 0;
    };
    ops.attachment_free = [](void*, uint32_t, void*) {};
    ops.sound_object_event = [](void*, ScriptInstance*, WorldObject*, uint32_t) { return 0; };
    // Objects 0 and 1 carry controlled actors with windows; object 2 takes the constructors.
    for (int i = 0; i < 2; ++i) {
      Actor* a = attach(&objects[i], 2, 4);
      ScriptActorPayload p = {};
      p.has_payload = 1;
      p.registered = 1;
      p.main = &objects[i];
      p.window[0] = 0.5f;
      p.window[1] = 2.0f;
      payloads[a] = p;
    }
    // Object i stands at 100 * i on the first axis, 0 to 700, so the rider at 250 is midway
    // between objects 2 and 3 on that axis.
    for (int i = 0; i < 8; ++i) positions[&objects[i]] = {100.0f * (float)i, 0, 0, 1};
    riders[0].position[0] = 250.0f;
    riders[0].position[3] = 1.0f;
  }
  // This body runs before the base class is torn down, so by then no set still points at dummy.
  // Slots without a set are skipped.
  ~QuietWorld() {
    for (auto& s : slots) {
      ScriptAttachmentSet* set = (ScriptAttachmentSet*)s.second;
      if (set) set->uv_scroll = set->texture = set->impulse = nullptr;  // the dummy block
    }
  }
  // Returns only the status; the native's result goes to a fresh nil value that is dropped.
  int run(uint32_t id, ScriptNativeArg* args, uint32_t n) {
    ScriptValue r = script_value_nil();
    return script_native_call(&in, id, args, n, &r);
  }
};

// One busy tick's native work: 1,000 calls of the mix (queries 55 and 107, controller and
// attachment natives, two constructors over the stub registry) stay under 3% of the
// 16.7 ms frame (500 us per iteration).
void BM_WorldNativeMix1000(benchmark::State& state) {
  QuietWorld w;
  ScriptNativeArg window[2] = {wkey(0, 0), wkeyf(1, 30.0f)};
  ScriptNativeArg gate[3] = {wkey(0, 1 << 8), wkey(1, 2 << 8), wkey(2, 3 << 8)};
  ScriptNativeArg steer[1] = {wkey(0, 1 << 8)};
  ScriptNativeArg build[1] = {wkey(0, 2 << 8)};
  for (auto _ : state) {
    // 1,000 is 166 rounds of six plus 4, so cases 0 to 3 run 167 times and the two constructors
    // 166 times each. The constructors keep alternating across iterations too: the last one called
    // is 29 and the next iteration begins with 3.
    for (uint32_t i = 0; i < 1000; ++i) {
      int rc = 0;
      switch (i % 6) {
        case 0: rc = w.run(55, window, 2); break;
        case 1: rc = w.run(107, gate, 3); break;
        case 2: rc = w.run(15, steer, 1); break;
        case 3: rc = w.run(21, steer, 1); break;
        case 4: rc = w.run(3, build, 1); break;
        default: rc = w.run(29, build, 1); break;
      }
      if (rc != 0) state.SkipWithError("native failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WorldNativeMix1000)->Unit(benchmark::kMicrosecond);

void BM_Native55(benchmark::State& state) {
  QuietWorld w;
  ScriptNativeArg args[2] = {wkey(0, 0), wkeyf(1, 30.0f)};
  for (auto _ : state)
    if (w.run(55, args, 2) != 0) state.SkipWithError("native failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Native55);

void BM_Native107(benchmark::State& state) {
  QuietWorld w;
  ScriptNativeArg args[3] = {wkey(0, 1 << 8), wkey(1, 2 << 8), wkey(2, 3 << 8)};
  for (auto _ : state)
    if (w.run(107, args, 3) != 0) state.SkipWithError("native failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Native107);

// A constructor that retires the other's actor each time.
void BM_ConstructorPair(benchmark::State& state) {
  QuietWorld w;
  ScriptNativeArg args[1] = {wkey(0, 2 << 8)};
  // Odd counts call 3 and even counts call 29, both on the same handle.
  uint32_t i = 0;
  for (auto _ : state)
    if (w.run(++i & 1 ? 3 : 29, args, 1) != 0) state.SkipWithError("native failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConstructorPair);

}  // namespace
