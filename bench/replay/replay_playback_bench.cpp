// The playback step of a frame without a seek: the readiness check, the seven replay
// controls read through the input map (nothing pressed) and the pending command applied,
// which moves the playback on by a frame. Against 1% of the 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "game/loop/race_session.h"
#include "game/rider/input/input_action.h"
#include "replay/replay_manager.h"
#include "replay/replay_neighbours.h"
#include "replay/replay_session.h"

namespace {

const double kFrameNs = 1e9 / 60.0;

struct Pads {
  InputMap map{};
  InputPortFrame port{};
  InputMapInstruction code[INPUT_ACTION_COUNT][2] = {};
};
Pads* g_pads = nullptr;

int ok(void*, GameplayContext*) { return 0; }
int cams(void*, GameplayContext*, uint32_t* c, uint32_t* a) {
  *c = *a = 2;
  return 0;
}
int yes(void*, GameplayContext*, uint32_t) { return 1; }
int no(void*, GameplayContext*, uint32_t) { return 0; }
int binding(void*, GameplayContext*, uint32_t, InputPortBinding* out) {
  out->map = &g_pads->map;
  out->frame = &g_pads->port;
  return 0;
}

void BM_PlaybackStep(benchmark::State& state) {
  Pads pads;
  g_pads = &pads;
  for (uint32_t a = 0; a < INPUT_ACTION_COUNT; ++a) {
    pads.code[a][0] = {INPUT_OP_LOAD, 0, 0, 0, 0.0f, nullptr};
    pads.code[a][1] = {INPUT_OP_RETURN, 0, 0, 0, 0.0f, nullptr};
    pads.map.program.entries[a] = pads.code[a];
  }
  ReplayPlaybackOps ops = *replay_playback_ops_unbuilt();
  ops.parts_present = ok;
  ops.cameras = cams;
  ops.camera_present = yes;
  ops.camera_switching = no;
  ops.input_binding = binding;
  const ReplayPlaybackOps* before = replay_playback_ops_install(&ops);
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  std::unique_ptr<ReplayManager> m(new ReplayManager{});
  g->replay_manager = &m->state;
  m->state = REPLAY_STATE_TO_LIVE_EDGE;
  m->frames = m->recorded_frames = 1 << 30;
  for (auto _ : state) {
    if (replay_playback_step(m.get(), g.get()) != 0) {
      state.SkipWithError("step");
      break;
    }
    if (m->playback_frame > (1 << 29)) m->playback_frame = 0;
  }
  replay_playback_ops_install(before);
  g_pads = nullptr;
  state.counters["frame_budget_ns"] = kFrameNs * 0.01;
}
BENCHMARK(BM_PlaybackStep);

}  // namespace
