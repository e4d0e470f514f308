// The replay manager's frame work: a frame without a capture (the frame step and the input
// gate of two recording riders) against 0.5% of the 16.7 ms frame, and a capture frame
// (a 64 KiB stand-in for the module snapshot written into a ring slot, with the drop walk
// that precedes it) against 10%.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "replay/replay_manager.h"

namespace {

const double kFrameNs = 1e9 / 60.0;
std::vector<uint8_t> g_snapshot(65536, 0x5A);

int capture_stand_in(void*, GameplayContext*, SnapshotStream* stream) {
  return snapshot_stream_write(stream, g_snapshot.data(), (uint32_t)g_snapshot.size());
}

struct Live {
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<ReplayManager> m{new ReplayManager()};
  InputRecordStream* streams[2] = {};
  bool ok = false;
  Live() {
    if (replay_manager_init(m.get()) != 0 || replay_manager_open(m.get(), 2) != 0) return;
    m->capture = capture_stand_in;
    gameplay->replay_manager = &m->state;
    for (InputRecordStream*& s : streams) {
      if (input_stream_open(&m->input_records, &s) != 0) return;
    }
    replay_manager_end_request(m.get());
    ok = replay_manager_step(m.get(), gameplay.get(), nullptr) == 0 &&
         replay_manager_step(m.get(), gameplay.get(), nullptr) == 0 && m->state == 0;
  }
  ~Live() {
    for (InputRecordStream*& s : streams) input_stream_close(&m->input_records, &s);
    replay_manager_close(m.get());
  }
};

void BM_ReplayFrameWithoutCapture(benchmark::State& state) {
  Live live;
  if (!live.ok) {
    state.SkipWithError("open");
    return;
  }
  uint64_t i = 0;
  for (auto _ : state) {
    live.m->frames = live.m->recorded_frames = 1;  // never a capture frame
    if (replay_manager_step(live.m.get(), live.gameplay.get(), nullptr) != 0) state.SkipWithError("step");
    for (InputRecordStream* s : live.streams) {
      uint64_t word = (i & 0xFF) << 12;
      uint32_t flags[2];
      if (replay_input_gate(live.m.get(), s, &word, flags) != 0) state.SkipWithError("gate");
      if (s->count >= INPUT_STREAM_ENTRIES - 1) input_stream_rewind(s);
    }
    ++i;
  }
  state.counters["frame_ns"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["frame_budget_ns"] = kFrameNs * 0.005;
}
BENCHMARK(BM_ReplayFrameWithoutCapture);

void BM_ReplayCaptureFrame(benchmark::State& state) {
  Live live;
  if (!live.ok) {
    state.SkipWithError("open");
    return;
  }
  int32_t frame = 60;
  for (auto _ : state) {
    live.m->frames = live.m->recorded_frames = frame;
    if (replay_manager_step(live.m.get(), live.gameplay.get(), nullptr) != 0) state.SkipWithError("capture");
    frame = frame < 6000 ? frame + 60 : 60;
  }
  state.counters["frame_ns"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["frame_budget_ns"] = kFrameNs * 0.10;
}
BENCHMARK(BM_ReplayCaptureFrame);

}  // namespace
