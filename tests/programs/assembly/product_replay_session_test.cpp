// A run recorded by the product's replay manager through the real simulation: six riders,
// the two humans on their channels' recorded port records, 900 steps of one race tick each.
// The product's staging table records every step into the manager's track; the step
// captures the simulation will ask for are made here around its steps (begun as the step
// opens its point, committed when the step is done, with a state snapshot stand-in), and
// the run's end releases the last frame, finishes and lands in 13. Twice the same run gives
// the same bytes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/sim_neighbours.h"
#include "game/loop/sim_step.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_manager.h"
#include "tests/support/sim_doubles.h"

namespace {

const uint64_t kPeriod = 11111112ull;
const uint32_t kSteps = 900;

// The product's staging table, with the capture begun as each step opens its point; the
// rig's own table sees the same calls and keeps what the staging handed over.
struct Recorder {
  const SimReplayOps* inner = nullptr;
  SimReplayOps rig{};
  int first_error = 0;
  void note(int rc) {
    if (rc != 0 && first_error == 0) first_error = rc;
  }
};
Recorder g_rec;

ReplayManager* manager(void*, GameplayContext* g) { return g_rec.inner->manager(g_rec.inner->context, g); }
int state(void*, ReplayManager* m, SimReplayState* out) { return g_rec.inner->state(g_rec.inner->context, m, out); }
int claim(void*, ReplayManager* m, const void* s, uint32_t on) {
  return g_rec.inner->claim(g_rec.inner->context, m, s, on);
}
int step_open(void*, ReplayManager* m, const SimStepRecord* r, uint64_t session, uint64_t* offset) {
  int rc = g_rec.inner->step_open(g_rec.inner->context, m, r, session, offset);
  if (rc == 0) g_rec.note(replay_capture_begin(m, m->source));
  uint64_t seen = 0;
  if (rc == 0) g_rec.note(g_rec.rig.step_open(g_rec.rig.context, m, r, session, &seen));
  return rc;
}
int step_check(void*, ReplayManager* m, const SimStepRecord* r, uint32_t mask) {
  return g_rec.inner->step_check(g_rec.inner->context, m, r, mask);
}
int rider_word(void*, ReplayManager* m, uint32_t position, uint64_t word) {
  int rc = g_rec.inner->rider_word(g_rec.inner->context, m, position, word);
  if (rc == 0) g_rec.note(g_rec.rig.rider_word(g_rec.rig.context, m, position, word));
  return rc;
}
int step_close(void*, ReplayManager* m, uint64_t session) {
  int rc = g_rec.inner->step_close(g_rec.inner->context, m, session);
  if (rc == 0) g_rec.note(g_rec.rig.step_close(g_rec.rig.context, m, session));
  return rc;
}
int step_drop(void*, ReplayManager* m) { return g_rec.inner->step_drop(g_rec.inner->context, m); }

// The replay-state snapshot stand-in: the point it stands for.
int state_write(void*, GameplayContext*, SnapshotStream* stream, const TrackPoint* point) {
  return snapshot_stream_write(stream, point, sizeof *point);
}
int state_check(void*, GameplayContext*, const SnapshotStream* node, const TrackSegment*) {
  return node->used == sizeof(TrackPoint) ? 0 : ZARN_EILSEQ;
}
const ReplayStateSnapshotOps kStateOps = {nullptr, state_write, state_check};

struct RunResult {
  std::vector<uint8_t> track;
  std::vector<std::vector<uint8_t>> nodes;
  std::vector<int32_t> ticks;
  std::vector<int32_t> held_ticks;  // the ring while a node was held
  uint64_t points = 0;
  uint32_t state = 0;
};

// The tick's end: the capture it began is committed, then the frame is done.
void tick_end(ReplayManager* m, GameplayContext* ctx, ReplaySimView* sim, ReplayCaptureRequest* request,
              const SimStepCapture* staging, int32_t next_tick) {
  *request = ReplayCaptureRequest{1, m->pending_capture != nullptr ? 1u : 0u, m->frames, m->track.point_count};
  if (m->pending_capture != nullptr) {
    const TrackPoint& last = m->track.points[m->track.point_count - 1];
    uint64_t at = 0;
    ASSERT_EQ(track_point_time(&last, &at), 0);
    ActorGrid grid = {};
    grid.identity = track_point_identity(&last);
    ASSERT_EQ(replay_capture_commit(m, ctx, sim, at + 1, m->track.point_count, staging, &grid), 0) << m->frames;
  }
  sim->race_tick = next_tick;
  ASSERT_EQ(replay_capture_frame_done(m, ctx, sim), 0) << m->frames;
}

void record_run(RunResult* out) {
  ASSERT_EQ(product_assembly_install(), 0);
  auto rig = sim_rig_make();
  sim_rig_add_human(rig.get(), nullptr, 0, 0);
  sim_rig_add_human(rig.get(), nullptr, 3, 1);
  for (int32_t sel = 2; sel < 6; ++sel) sim_rig_add_computer(rig.get(), sel);
  GameplayContext* ctx = rig->ctx;
  RaceSession* session = rig->session;
  session->human_count = 2;
  session->humans[0] = session->riders[0];
  session->humans[1] = session->riders[1];
  PlayersLoad players{};
  players.context = ctx;
  int32_t done = 0;
  ASSERT_EQ(course_ops()->replay_manager_open(nullptr, &players, &done), 0);
  ReplayManager* m = reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(ctx->replay_manager));
  // Whatever fails, the run is taken down: the simulation stopped, the streams and the
  // manager closed, the session's humans forgotten before the rig releases it.
  struct Teardown {
    GameplayContext* ctx;
    ReplayManager* m;
    PlayersLoad* players;
    InputRecordStream* streams[2] = {};
    const ReplayStateSnapshotOps* writer = nullptr;  // the product's, put back at the end
    ~Teardown() {
      StepResult stop = {};
      sim_step_stop(ctx, &stop);
      replay_state_snapshot_ops_install(writer);
      for (InputRecordStream*& s : streams) input_stream_close(&m->input_records, &s);
      m->claim = nullptr;
      track_point_abandon(&m->track);
      if (m->pending_capture != nullptr) replay_manager_discard_capture_short(m);
      int32_t closed = 0;
      EXPECT_EQ(course_ops()->replay_manager_close(nullptr, players, &closed), 0);
      EXPECT_EQ(closed, 1);
      EXPECT_EQ(ctx->replay_manager, nullptr);
      ctx->session.human_count = 0;
      ctx->session.humans[0] = ctx->session.humans[1] = nullptr;
    }
  } down{ctx, m, &players};
  down.writer = replay_state_snapshot_ops_install(nullptr);
  replay_state_snapshot_ops_install(down.writer);
  for (InputRecordStream*& s : down.streams) ASSERT_EQ(input_stream_open(&m->input_records, &s), 0);
  g_rec = Recorder{};
  g_rec.inner = product_replay_sim_ops();
  g_rec.rig = rig->replay_ops;
  rig->replay_ops = {nullptr, manager, state, claim, step_open, step_check, rider_word, step_close, step_drop};
  // The real writer needs the module's state form, which the simulation step does not
  // stage yet: the stand-in keeps the step's point as the node.
  replay_state_snapshot_ops_install(&kStateOps);

  if (session->epoch == 0) session->epoch = 1;
  session->phase = session->phase_check = RACE_PHASE_PRERACE;
  rig->now = rig->base + 1;
  sim_rig_feed(rig.get(), rig->now);
  ASSERT_EQ(sim_step_request_start(ctx, rig->base, rig->token), 0);
  int32_t started = 0;
  ASSERT_EQ(sim_step_start(ctx, &started), 0);
  ASSERT_NE(started, 0);
  // The run begins: armed, start requested, starting, and live once the simulation runs.
  ASSERT_EQ(replay_manager_end_request(m), 0);
  ASSERT_EQ(replay_manager_step(m, ctx, nullptr), 0);
  ASSERT_EQ(replay_manager_begin_check(m, 2, 1), 0);
  ASSERT_EQ(m->state, (uint32_t)REPLAY_STATE_LIVE);

  SimCapturePtr staging = sim_capture_make(6, 0, 0);
  ReplayCaptureRequest request{};
  ReplaySimView sim{};
  sim.attached = sim.running = 1;
  sim.request = &request;
  uint8_t record[REPLAY_RIDER_RECORD_SIZE] = {};
  for (uint32_t step = 0; step < kSteps; ++step) {
    session->tick = step;
    // Rider 0 holds the node of frame 240 from frame 250 to frame 400.
    if (step == 250) {
      ASSERT_EQ(replay_player_hold_set(m, session, session->humans[0], record), 0);
    }
    if (step == 400) {
      for (SnapshotStream* s = m->ring.captured.head; s != nullptr; s = s->next) out->held_ticks.push_back(s->tick);
      ASSERT_EQ(replay_player_hold_clear(m, session, session->humans[0]), 0);
    }
    rig->now = rig->base + kPeriod * (step + 1) + 1 + (step % 3) * 1000;
    sim_rig_feed(rig.get(), rig->now);
    int32_t stepped = 0;
    ASSERT_EQ(sim_step_run(ctx, &stepped), 0) << step;
    ASSERT_NE(stepped, 0) << step;
    ASSERT_EQ(g_rec.first_error, 0) << step;
    tick_end(m, ctx, &sim, &request, staging.get(), (int32_t)step + 1);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The run ends: the last frame is released as a rejoin capture, committed and finished.
  m->run_finished = 1;
  ctx->current = 5;
  sim.mode = 1;
  request = ReplayCaptureRequest{1, 0, m->frames - 1, m->track.point_count};
  ASSERT_EQ(replay_capture_release(m, ctx, &sim), 0);
  ASSERT_NE(m->pending_capture, nullptr);
  {
    const TrackPoint& last = m->track.points[m->track.point_count - 1];
    uint64_t at = 0;
    ASSERT_EQ(track_point_time(&last, &at), 0);
    ActorGrid grid = {};
    grid.identity = track_point_identity(&last);
    ASSERT_EQ(replay_capture_commit(m, ctx, &sim, at + 1, m->track.point_count, staging.get(), &grid), 0);
  }
  ASSERT_EQ(replay_manager_finish(m, ctx, &sim), 0);
  out->state = m->state;
  out->points = m->track.point_count;
  // The track holds the staging's values step by step.
  ASSERT_EQ(rig->steps.size(), (size_t)kSteps);
  for (uint32_t i = 0; i < kSteps; ++i) {
    const TrackPoint& p = m->track.points[i];
    const SimRecordedStep& s = rig->steps[i];
    ASSERT_EQ(p.epoch, s.record.generation) << i;
    ASSERT_EQ(p.ticks, s.record.step_index) << i;
    ASSERT_EQ(p.tick, (int32_t)s.record.race_tick) << i;
    ASSERT_EQ(p.layout, (uint32_t)s.record.player_bits) << i;
    for (uint32_t r = 0; r < 6; ++r) ASSERT_EQ(p.values[r], s.words[r]) << i << " " << r;
  }
  uint8_t* block = nullptr;
  size_t size = 0;
  ASSERT_EQ(track_block_write(&m->track, &block, &size), 0);
  out->track.assign(block, block + size);
  free(block);
  for (SnapshotStream* s = m->ring.captured.head; s != nullptr; s = s->next) {
    out->ticks.push_back(s->tick);
    out->nodes.emplace_back(s->data, s->data + s->used);
    EXPECT_EQ(s->keyframe, (uint32_t)REPLAY_NODE_KEYFRAME);
    EXPECT_EQ(s->content, (uint32_t)SNAPSHOT_CONTENT_STATE);
  }
  EXPECT_EQ(track_validate(&m->track, m->recorded_frames), 0);

}

TEST(ProductReplaySession, ASixRiderRunRecordsItsTrackAndNodesAndFinishes) {
  RunResult a, b;
  record_run(&a);
  if (HasFatalFailure()) return;
  EXPECT_EQ(a.state, (uint32_t)REPLAY_STATE_FINISHED);
  EXPECT_EQ(a.points, (uint64_t)kSteps);
  // Frame 0's keyframe and the released last frame; while the hold stood, its node stayed.
  EXPECT_EQ(a.ticks, (std::vector<int32_t>{0, 899}));
  EXPECT_EQ(a.held_ticks, (std::vector<int32_t>{0, 240, 360}));
  ASSERT_EQ(memcmp(a.track.data(), "ZARNPT03", 8), 0);
  record_run(&b);
  if (HasFatalFailure()) return;
  EXPECT_EQ(a.track, b.track);
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.ticks, b.ticks);
}

}  // namespace
