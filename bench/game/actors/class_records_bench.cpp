#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/actors/class_records.h"
#include "game/actors/controller_neighbours.h"
#include "host/float/x87_env.h"
#include "tests/support/class_record_rig.h"
#include "tests/support/script_actor_rig.h"

namespace {

// Writing and reading the records of 2,000 actors (the reading builds every actor again)
// against copying the same bytes through the same stream record by record
// (BM_ClassRecordBytesCopy2000) in the same run: the aim is within 5x.

const uint32_t kActors = 2000;

// 2,000 kind-7 actors of five classes, one per object.
struct RecordBench {
  RecordStreamDouble streams;
  ScriptActorRig from{false};
  ScriptActorRig into{false};
  std::vector<Actor*> actors;
  std::vector<uint32_t> classes;
  bool ok = true;

  RecordBench() {
    course(&from);
    for (uint32_t i = 0; i < kActors && ok; ++i) {
      WorldObject* o = from.object();
      into.object();
      Actor* a = nullptr;
      int rc = 0;
      switch (i % 5) {
        case 0:
          rc = sequence_counter_create(&a, &from.context, o, 5);
          break;
        case 1: {
          PushZoneParams p = {1, 2.0f, 0.5f, 36.0f, {0.0f, 1.0f, 0.0f}};
          rc = push_zone_create(&a, &from.context, o, &p);
          break;
        }
        case 2:
          rc = actor_generic_spawn(&a, &from.context, o, 16);
          break;
        case 3:
          rc = actor_generic_spawn(&a, &from.context, o, 19);
          break;
        default: {
          FadeParams p = {1, 3, 2.0f, 1.0f};
          rc = fade_create(&a, &from.context, o, &p);
          break;
        }
      }
      ok = rc == 0 && a;
      actors.push_back(a);
      classes.push_back(a ? a->klass : 0u);
    }
  }
  // The rig built last holds the neighbours in force: its world double says which world is
  // the course's, the one written from (from the start) or the one read into.
  void course(ScriptActorRig* r) { into.world.neighbours.course_tables = &r->world.table; }
  bool write(MemoryStream* s) {
    for (Actor* a : actors)
      if (actor_record_write(a, s) != 0) return false;
    return true;
  }
  // Every record of the stream read into the other world, in writing order.
  bool read(MemoryStream* s, std::vector<Actor*>& back) {
    bool ok = true;
    for (uint32_t i = 0; i < kActors; ++i) {
      back[i] = nullptr;
      if (actor_record_read(classes[i], &back[i], &into.context, 1, s) != 0) ok = false;
    }
    return ok;
  }
  static bool retire(std::vector<Actor*>& back) {
    bool ok = true;
    for (Actor*& a : back)
      if (a && generic_actor_retire(&a) != 0) ok = false;
    return ok;
  }
};

void BM_ClassRecordsWriteRead2000(benchmark::State& state) {
  x87_environment_init();
  RecordBench b;
  if (!b.ok) state.SkipWithError("set-up refused");
  MemoryStream s;
  s.bytes.reserve(1 << 20);
  std::vector<Actor*> back(kActors, nullptr);
  for (auto _ : state) {
    s.bytes.clear();
    s.read_at = 0;
    if (!b.write(&s)) state.SkipWithError("write failed");
    b.course(&b.into);
    if (!b.read(&s, back)) state.SkipWithError("read failed");
    b.course(&b.from);
    state.PauseTiming();
    if (!RecordBench::retire(back)) state.SkipWithError("retire failed");
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.bytes.size());
}
BENCHMARK(BM_ClassRecordsWriteRead2000)->Unit(benchmark::kMicrosecond);

void BM_ClassRecordBytesCopy2000(benchmark::State& state) {
  x87_environment_init();
  RecordBench b;
  MemoryStream s;
  if (!b.ok || !b.write(&s)) state.SkipWithError("set-up refused");
  // The records' sizes, to copy them through the stream record by record as the classes do.
  std::vector<uint32_t> sizes;
  for (Actor* a : b.actors) {
    MemoryStream one;
    if (actor_record_write(a, &one) != 0) state.SkipWithError("write failed");
    sizes.push_back((uint32_t)one.bytes.size());
  }
  const std::vector<uint8_t> bytes = s.bytes;
  std::vector<uint8_t> out(bytes.size());
  MemoryStream copy;
  copy.bytes.reserve(1 << 20);
  const ControllerNeighbourOps* n = controller_neighbours();
  for (auto _ : state) {
    copy.bytes.clear();
    copy.read_at = 0;
    size_t at = 0;
    for (uint32_t size : sizes) {
      if (n->stream_write(n->context, &copy, bytes.data() + at, size) != 0) state.SkipWithError("copy failed");
      at += size;
    }
    at = 0;
    for (uint32_t size : sizes) {
      if (n->stream_read(n->context, &copy, out.data() + at, size) != 0) state.SkipWithError("copy failed");
      at += size;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(BM_ClassRecordBytesCopy2000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

void BM_ClassRecordsWrite2000(benchmark::State& state) {
  x87_environment_init();
  RecordBench b;
  if (!b.ok) state.SkipWithError("set-up refused");
  MemoryStream s;
  s.bytes.reserve(1 << 20);
  for (auto _ : state) {
    s.bytes.clear();
    if (!b.write(&s)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.bytes.size());
}
BENCHMARK(BM_ClassRecordsWrite2000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The reads alone: the stream is written and the actors retired outside the timing.
void BM_ClassRecordsRead2000(benchmark::State& state) {
  x87_environment_init();
  RecordBench b;
  if (!b.ok) state.SkipWithError("set-up refused");
  MemoryStream s;
  s.bytes.reserve(1 << 20);
  std::vector<Actor*> back(kActors, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    s.bytes.clear();
    s.read_at = 0;
    if (!b.write(&s)) state.SkipWithError("write failed");
    b.course(&b.into);
    state.ResumeTiming();
    if (!b.read(&s, back)) state.SkipWithError("read failed");
    state.PauseTiming();
    b.course(&b.from);
    if (!RecordBench::retire(back)) state.SkipWithError("retire failed");
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.bytes.size());
}
BENCHMARK(BM_ClassRecordsRead2000)->Unit(benchmark::kMicrosecond);

}  // namespace
