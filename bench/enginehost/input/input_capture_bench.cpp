// Freezing a frame channel's input position for a replay block.
//
// BM_InputCaptureWriteRead: capture a channel with a current frame, a prepared frame and
// 128 pending samples, write its record and read it back. Target: under 5% of the 16.7 ms
// frame. BM_InputCaptureRestore adds the rebuild of a channel from the record.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "bench/support/bench_util.h"
#include "enginehost/input/input_frame_capture.h"
#include "tests/support/input_channel_rig.h"

namespace {

struct FullChannel {
  InputChannelRig rig;
  InputFrameCapture* capture = static_cast<InputFrameCapture*>(calloc(1, sizeof(InputFrameCapture)));
  InputFrameCapture* read = static_cast<InputFrameCapture*>(calloc(1, sizeof(InputFrameCapture)));
  bool ok = false;
  FullChannel() {
    InputFrameLease lease = {};
    ok = capture != nullptr && read != nullptr && input_channel_rig_open(&rig) == 0 &&
         input_channel_rig_push(&rig, 1000000000, 1, 0xF) == 0 && input_channel_rig_steps(rig.channel, UINT64_MAX, 1) == 0 &&
         input_channel_rig_push(&rig, 1016000000, INPUT_SAMPLE_RING_SIZE, 0xF) == 0 &&
         input_frame_acquire_next(rig.channel, UINT64_MAX, &lease) == 0 && input_frame_release(rig.channel, &lease) == 0;
  }
  ~FullChannel() {
    input_channel_rig_close(&rig);
    free(capture);
    free(read);
  }
  // Capture, write and read once; false on any failure.
  bool round_trip() {
    uint8_t* record = nullptr;
    size_t size = 0;
    bool done = input_frame_channel_capture(rig.channel, 4000000000, capture) == 0 &&
                input_frame_capture_write(capture, &record, &size) == 0 &&
                input_frame_capture_read(record, size, read) == 0;
    free(record);
    return done;
  }
};

// The mean time of one iteration as a share of the 60 Hz frame.
void frame_share(benchmark::State& state, double start_s) {
  if (state.iterations() == 0) return;
  double per_iteration = (bench_now_s() - start_s) / (double)state.iterations();
  state.counters["frame_share_pct"] = per_iteration / 16.7e-3 * 100.0;
}

void BM_InputCaptureWriteRead(benchmark::State& state) {
  FullChannel full;
  if (!full.ok) {
    state.SkipWithError("channel set-up failed");
    return;
  }
  double start = bench_now_s();
  for (auto _ : state) {
    if (!full.round_trip()) {
      state.SkipWithError("capture round trip failed");
      return;
    }
  }
  frame_share(state, start);
  state.counters["pending"] = full.read->backlog.count;
}
BENCHMARK(BM_InputCaptureWriteRead);

void BM_InputCaptureRestore(benchmark::State& state) {
  FullChannel full;
  if (!full.ok || !full.round_trip()) {
    state.SkipWithError("channel set-up failed");
    return;
  }
  double start = bench_now_s();
  for (auto _ : state) {
    InputFrameChannel* channel = nullptr;
    if (!full.round_trip() || input_frame_channel_from_capture(&channel, full.read, 5000000000) != 0 ||
        input_frame_channel_close(&channel) != 0) {
      state.SkipWithError("restore failed");
      return;
    }
  }
  frame_share(state, start);
}
BENCHMARK(BM_InputCaptureRestore);

}  // namespace
