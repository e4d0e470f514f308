// A whole replay save of a full ring (ten 81,920-byte captures of actor-record-like bytes,
// recorded by the manager) in one call, and the load of that file into a fresh manager.
// Counters: save_ms and load_ms per call (target under 100 each), file_bytes.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <vector>

#include "files/saves/save_record.h"
#include "game/loop/race_session.h"
#include "game/world/world_data_block.h"
#include "replay/replay_load.h"
#include "replay/replay_manager.h"
#include "replay/replay_save.h"
#include "tests/support/script_vm_doubles.h"

namespace {

// Records a race into a source manager, then repeatedly saves it to a memory buffer and loads that
// buffer into a newly built target manager. The save and load reach their surroundings through the
// installed k_ops callbacks, which hand out the file-level globals here, so those must be ready
// before the install and stay valid until the earlier ops are back. Run bundles a manager, its
// gameplay context and one input stream, and serves as both source and target.
std::vector<uint8_t> g_record;
ScriptModuleRegistry g_registry;
ScriptPrototype* g_cache = nullptr;
VolumeMaskCache g_masks = {};

// Lends g_record's own buffer without a copy, so the vector must not be resized while a caller
// uses it. It returns 1 with error 0, unlike the other two callbacks, which return 0.
int header_build(void*, GameplayContext*, const uint8_t** data, uint64_t* length, int* error) {
  *data = g_record.data();
  *length = g_record.size();
  *error = 0;
  return 1;
}
// Passes the address of g_cache, so the callee can replace the pointer itself.
int scope(void*, GameplayContext*, ScriptPrototype*** cache, const ScriptModuleRegistry** registry) {
  *cache = &g_cache;
  *registry = &g_registry;
  return 0;
}
int world(void*, GameplayContext*, VolumeMaskCache** out) {
  *out = &g_masks;
  return 0;
}
const ReplayFileOps k_ops = {nullptr, header_build, scope, world};

// Records of ids, counters and slowly moving floats, a little different per capture.
int capture(void* context, GameplayContext*, SnapshotStream* s) {
  uint32_t* count = static_cast<uint32_t*>(context);
  std::vector<uint8_t> b(81920, 0);
  // The same seed on each call repeats the noise, so captures differ just in the count word and
  // the small drift it adds.
  uint32_t st = 77;
  // Fills 2,560 records of 32 bytes, a 16-byte head and four floats. At pos 64 the head is 102, 2,
  // the capture number and 16.
  for (size_t pos = 0; pos + 32 <= b.size(); pos += 32) {
    const uint32_t head[4] = {100u + uint32_t(pos / 32) % 13, uint32_t(pos / 32), *count, 16};
    memcpy(&b[pos], head, 16);
    for (uint32_t k = 0; k < 4; ++k) {
      st = st * 1664525u + 1013904223u;
      // The shift leaves 9 bits, 0 to 511, so the noise spans 0 to 127.75 before the drift.
      const float v = float(st >> 23) * 0.25f + float(*count) * 0.01f;
      memcpy(&b[pos + 16 + 4 * k], &v, 4);
    }
  }
  ++*count;
  return snapshot_stream_write(s, b.data(), uint32_t(b.size()));
}

struct Run {
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<ReplayManager> m{new ReplayManager()};
  InputRecordStream* stream = nullptr;
  uint8_t rider[8] = {};
  uint32_t captures = 0;
  Run() {
    replay_manager_init(m.get());
    m->capture = capture;
    m->capture_context = &captures;
    g->replay_manager = &m->state;
    g->session.human_count = 1;
    g->session.humans[0] = reinterpret_cast<Rider*>(rider);
    replay_manager_open(m.get(), 1);
    m->keyframe_interval = 60;
    input_stream_open(&m->input_records, &stream);
  }
  // The stream was opened on the manager's input_records, so it is closed before the manager.
  ~Run() {
    replay_load_state_release(m.get());
    input_stream_close(&m->input_records, &stream);
    replay_manager_close(m.get());
    track_clear(&m->track);
  }
  void record(uint32_t frames) {
    replay_manager_end_request(m.get());
    for (uint32_t f = 0; f < frames; ++f) {
      replay_manager_step(m.get(), g.get(), nullptr);
      // Holds each value for five frames and repeats after 40: frame 12 gives 2, stored as 0x2000.
      const uint64_t word = uint64_t((f / 5) & 7) << 12;
      input_stream_append(stream, &m->recording, &word);
    }
  }
};

void BM_ReplaySaveAndLoadOfAFullRing(benchmark::State& state) {
  ScriptVmDoubles vm;
  vm.install();
  g_record.assign(48016, 0);
  const uint32_t players = 1;
  memcpy(g_record.data() + 52, &players, 4);
  // The checksum covers the first 48,012 bytes and fills the last four, so the player count has to
  // be written before it is computed.
  const uint32_t crc = save_crc16(g_record.data(), 48012);
  memcpy(g_record.data() + 48012, &crc, 4);
  world_property_registry_init(&g_masks);
  const ReplayFileOps* before = replay_file_ops_install(&k_ops);
  Run source;
  // 602 steps at a keyframe interval of 60; the captures counter shows how many the ring really
  // holds.
  source.record(60 * 10 + 2);
  double save_ns = 0, load_ns = 0;
  uint64_t size = 0, calls = 0;
  for (auto _ : state) {
    uint8_t* file = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    int rc = replay_save(source.m.get(), source.g.get(), &file, &size);
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("save failed");
      break;
    }
    // Built between the two timed spans, so its setup counts towards neither save_ms nor load_ms.
    Run target;
    int32_t done = 0;
    auto t2 = std::chrono::steady_clock::now();
    rc = replay_load(target.m.get(), target.g.get(), file, size, &done);
    auto t3 = std::chrono::steady_clock::now();
    // Freed before the result is checked, so a failed load releases the buffer too.
    free(file);
    // A load that returns 0 without setting done also counts as a failure, since the file must
    // load in one call.
    if (rc != 0 || !done) {
      state.SkipWithError("load failed");
      break;
    }
    save_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    load_ns += std::chrono::duration<double, std::nano>(t3 - t2).count();
    ++calls;
  }
  // Skipped when the first save or load fails, which would otherwise divide by zero.
  if (calls) {
    state.counters["save_ms"] = save_ns / 1e6 / double(calls);
    state.counters["load_ms"] = load_ns / 1e6 / double(calls);
    state.counters["file_bytes"] = double(size);
    state.counters["captures"] = double(source.m->ring.captured.count);
  }
  replay_file_ops_install(before);
  world_property_registry_free(&g_masks);
}
BENCHMARK(BM_ReplaySaveAndLoadOfAFullRing)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
