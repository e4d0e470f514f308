// A seek to a replay-state node through a state restore job, from the job's begin to its
// finish: the node check, the rebuild from the snapshot and its track segment, the undo
// (module snapshot, computer riders, the six riders' contacts into a checkpoint), the
// module restore and the rebuild's phases with the recorded contacts committed, and the
// hand-over. The module restore and module snapshot are the rig's doubles, so this is the
// job's own cost, not the whole seek's. Counted: the frames (step calls) a seek spans and
// the engine-thread time, against 50% of the 16.7 ms frame.
#include <benchmark/benchmark.h>

#include "tests/support/state_restore_rig.h"

namespace {

using namespace state_restore_rig;

const double kFrameNs = 1e9 / 60.0;

void BM_StateRestoreSeek(benchmark::State& state) {
  JobRig r;
  uint64_t frames = 0, seeks = 0;
  for (auto _ : state) {
    StateRestoreJob* job = nullptr;
    if (r.begin(&job) != 0) {
      state.SkipWithError("begin");
      break;
    }
    int done = 0;
    while (!done) {
      ++frames;
      int rc = state_restore_step(job, &done);
      if (rc != 0 && rc != ZARN_EBUSY) {
        state.SkipWithError("step");
        break;
      }
    }
    ReplayRebuild* out = nullptr;
    if (state_restore_finish(&job, &out) != 0) {
      state.SkipWithError("finish");
      break;
    }
    state.PauseTiming();
    // Back to the live game for the next seek.
    r.m->track.read_pos = 0;
    r.m->current_node = nullptr;
    replay_rebuild_free(&out);
    for (int i = 0; i < 6; ++i) rider_contact_clear(r.c.list(i));
    r.c.fill(0, 2, 30);
    r.c.fill(4, 1, 40);
    ++seeks;
    state.ResumeTiming();
  }
  state.counters["frames_per_seek"] = seeks ? (double)frames / (double)seeks : 0.0;
  state.counters["frame_budget_ns"] = kFrameNs * 0.5;
}
BENCHMARK(BM_StateRestoreSeek);

}  // namespace
