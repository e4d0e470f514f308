// The replay manager's frame work: a frame without a capture (the frame step and the input
// gate of two recording riders, with its allocations counted: there should be none)
// against 0.5% of the 16.7 ms frame, and a capture frame (a 64 KiB stand-in for the module
// snapshot written into a ring slot, with the drop walk that precedes it) against 10%.
// The per-step path the staging's entries run (the point opened with its time, the check
// whether its frame's capture is due, six rider words, the commit) against 0.5% of the
// 11.1 ms step.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "bench/support/alloc_count.h"
#include "game/loop/race_session.h"
#include "replay/replay_manager.h"

namespace {

const double kFrameS = 1.0 / 60.0;  // seconds, the unit of the rate counters beside them
const double kStepS = 1.0 / 90.0;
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
  const double a0 = bench_allocations();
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
  state.counters["frame_s"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["frame_budget_s"] = kFrameS * 0.005;
  const double a1 = bench_allocations();
  state.counters["allocs"] = a0 < 0 ? -1.0 : (a1 - a0) / (double)state.iterations();
}
BENCHMARK(BM_ReplayFrameWithoutCapture);

void BM_ReplayStepRecord(benchmark::State& state) {
  Live live;
  if (!live.ok) {
    state.SkipWithError("open");
    return;
  }
  TrackBlock* t = &live.m->track;
  uint64_t ticks = 0;
  // A frame between captures of a stepped run (no frame-path node): the begin finds
  // nothing due.
  while (live.m->ring.captured.head != nullptr) {
    if (replay_manager_drop_node(live.m.get(), live.m->ring.captured.head) != 0) {
      state.SkipWithError("drop");
      return;
    }
  }
  live.m->frames = live.m->recorded_frames = 1;
  for (auto _ : state) {
    if (t->point_count + 1 >= TRACK_POINT_LIMIT) {
      track_clear(t);
      ticks = 0;
    }
    ++ticks;
    TrackPoint p = {};
    p.epoch = 1;
    p.ticks = ticks;
    p.step = ticks;
    p.epoch_start_ns = 500;
    p.tick = (int32_t)(ticks * 2 / 3);
    p.layout = 0x358D1u;  // six riders
    uint64_t offset = 0;
    if (track_point_time(&p, &offset) != 0 || track_point_begin(t, &p) != 0) state.SkipWithError("open");
    if (t->point_count != 0 && replay_capture_begin(live.m.get(), nullptr) != 0) state.SkipWithError("begin");
    for (uint32_t r = 0; r < 6; ++r) {
      if (track_point_set_value(t, r, (ticks + r) << 12) != 0) state.SkipWithError("word");
    }
    if (track_point_commit(t) != 0) state.SkipWithError("close");
    benchmark::DoNotOptimize(offset);
  }
  track_clear(t);
  state.counters["step_s"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["step_budget_s"] = kStepS * 0.005;
}
BENCHMARK(BM_ReplayStepRecord);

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
  state.counters["frame_s"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["frame_budget_s"] = kFrameS * 0.10;
}
BENCHMARK(BM_ReplayCaptureFrame);

}  // namespace
