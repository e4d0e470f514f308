// A run recorded by the product's replay manager through the real simulation: six riders,
// the two humans on their channels' recorded port records, 900 steps of one race tick each.
// The product's tables do the recording: the simulation's start takes the starting manager
// live, each step records into the track, begins the capture of its frame as it opens its
// point and commits the capture the frame asked for before the next point; the game tick's
// replay stage asks for each frame's capture. Only the replay-state snapshot is a stand-in
// (the real writer needs the module's state form and the computer riders' record), and the
// run's end releases the last frame, finishes and lands in 13. Twice the same run gives the
// same bytes.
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

// The product's staging table; the rig's own table sees the same step calls and keeps what
// the staging handed over.
struct Recorder {
  const SimReplayOps* inner = nullptr;
  SimReplayOps rig{};
  int first_error = 0;
  uint32_t commits = 0, begins = 0;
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
int capture_commit(void*, ReplayManager* m, GameplayContext* g) {
  ++g_rec.commits;
  return g_rec.inner->capture_commit(g_rec.inner->context, m, g);
}
int capture_begin(void*, ReplayManager* m, GameplayContext* g) {
  ++g_rec.begins;
  return g_rec.inner->capture_begin(g_rec.inner->context, m, g);
}
int capture_release(void*, ReplayManager* m, GameplayContext* g) {
  return g_rec.inner->capture_release(g_rec.inner->context, m, g);
}
int start_check(void*, ReplayManager* m, uint32_t riders, uint32_t commit) {
  return g_rec.inner->start_check(g_rec.inner->context, m, riders, commit);
}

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

// ticks race ticks; with doubled set, every odd tick takes two steps (90 steps a second over
// 60 frames).
void record_run(RunResult* out, uint32_t ticks = kSteps, bool doubled = false) {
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
  rig->replay_ops = {nullptr,    manager,    state,     claim,          step_open,     step_check,
                     rider_word, step_close, step_drop, capture_commit, capture_begin, start_check,
                     capture_release};
  // The real writer needs the module's state form, which the simulation step does not
  // stage yet: the stand-in keeps the step's point as the node.
  replay_state_snapshot_ops_install(&kStateOps);

  if (session->epoch == 0) session->epoch = 1;
  session->phase = session->phase_check = RACE_PHASE_PRERACE;
  // The run begins: armed, start requested, starting; the simulation's start finds the
  // manager untouched and takes it live.
  ASSERT_EQ(replay_manager_end_request(m), 0);
  ASSERT_EQ(product_replay_frame_step(ctx), 0);
  ASSERT_EQ(m->state, (uint32_t)REPLAY_STATE_STARTING);
  rig->now = rig->base + 1;
  sim_rig_feed(rig.get(), rig->now);
  ASSERT_EQ(sim_step_request_start(ctx, rig->base, rig->token), 0);
  int32_t started = 0;
  ASSERT_EQ(sim_step_start(ctx, &started), 0);
  ASSERT_NE(started, 0);
  ASSERT_EQ(m->state, (uint32_t)REPLAY_STATE_LIVE);

  uint8_t record[REPLAY_RIDER_RECORD_SIZE] = {};
  // Before the first step of a tick the replay stage leaves the frame to it.
  ASSERT_EQ(product_replay_frame_step(ctx), 0);
  ASSERT_EQ(ctx->sim.capture_request.present, 0u);
  ASSERT_EQ(m->error, 0);
  uint32_t steps = 0;
  for (uint32_t tick = 0; tick < ticks; ++tick) {
    session->tick = tick;
    // Rider 0 holds the node of frame 240 from frame 250 to frame 400.
    if (tick == 250) {
      ASSERT_EQ(replay_player_hold_set(m, session, session->humans[0], record), 0);
    }
    if (tick == 400) {
      for (SnapshotStream* s = m->ring.captured.head; s != nullptr; s = s->next) out->held_ticks.push_back(s->tick);
      ASSERT_EQ(replay_player_hold_clear(m, session, session->humans[0]), 0);
    }
    const uint32_t n = doubled && tick % 2 == 1 ? 2 : 1;
    for (uint32_t k = 0; k < n; ++k, ++steps) {
      rig->now = rig->base + kPeriod * (steps + 1) + 1 + (steps % 3) * 1000;
      sim_rig_feed(rig.get(), rig->now);
      int32_t stepped = 0;
      ASSERT_EQ(sim_step_run(ctx, &stepped), 0) << tick;
      ASSERT_NE(stepped, 0) << tick;
      ASSERT_EQ(g_rec.first_error, 0) << tick;
      // The steps of a tick share its frame and its capture; the frame is counted by the
      // first step of the next tick.
      ASSERT_EQ(m->frames, (int32_t)tick) << tick;
      ASSERT_EQ(m->pending_capture != nullptr, tick % 60 == 0) << tick;
    }
    ASSERT_EQ(product_replay_frame_step(ctx), 0) << tick;
    ASSERT_EQ(ctx->sim.capture_request.present, 1u) << tick;
    ASSERT_EQ(ctx->sim.capture_request.due, tick % 60 == 0 ? 1u : 0u) << tick;
    // Asked again in the same tick, the stage finds its request standing.
    ASSERT_EQ(product_replay_frame_step(ctx), 0) << tick;
  }
  EXPECT_EQ(g_rec.begins, steps);
  EXPECT_EQ(g_rec.commits, steps);
  // Each capture belongs to the last point of its tick.
  for (uint32_t i = 0; i < m->track.segment_count; ++i) {
    const uint64_t at = m->track.segments[i].point_index;
    ASSERT_LT(at + 1, m->track.point_count);
    EXPECT_NE(m->track.points[at].tick, m->track.points[at + 1].tick) << i;
    EXPECT_EQ(m->track.points[at].tick, m->track.segments[i].frame) << i;
  }
  // The run ends: the state machine asks for transition 5, a new binding pauses the steps
  // and the release from the handoff counts the last frame and leaves its capture (a rejoin
  // capture at the first point of its tick) in the track before the owners take the world
  // back.
  session->tick = ticks;
  ctx->pending = 5;
  ctx->sim.pending_transition = 5;
  const uint64_t at = rig->now + 4000000;
  rig->token += 1;
  rig->base = at;
  for (auto& ch : rig->channels) {
    ch->base = at;
    ch->token = ch->rig.channel->current_frame.sequence + 1;
  }
  rig->now = at + 1;
  sim_rig_feed(rig.get(), rig->now);
  ASSERT_EQ(sim_step_binding_check(ctx), 0);
  ASSERT_EQ(ctx->sim.paused, 1u);
  StepResult released = {};
  ASSERT_EQ(schedule_release(ctx, &released, 0), 0);
  ASSERT_EQ(released.done, 1u);
  EXPECT_EQ(ctx->sim.capture_request.present, 0u);
  EXPECT_EQ(m->pending_capture, nullptr);
  ASSERT_EQ(m->frames, (int32_t)ticks);
  ASSERT_NE(m->ring.captured.tail, nullptr);
  EXPECT_EQ(m->ring.captured.tail->tick, (int32_t)ticks - 1);
  // The results come up: the recording is finished with the simulation released.
  m->run_finished = 1;
  const ReplaySimView sim{};
  ASSERT_EQ(replay_manager_finish(m, ctx, &sim), 0);
  out->state = m->state;
  out->points = m->track.point_count;
  // The track holds the staging's values step by step.
  ASSERT_EQ(rig->steps.size(), (size_t)steps);
  for (uint32_t i = 0; i < steps; ++i) {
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

// Ninety steps a second over sixty frames: the odd ticks take two steps, which record into
// the capture their tick began.
TEST(ProductReplaySession, TicksOfTwoStepsShareTheirFramesCapture) {
  RunResult a;
  record_run(&a, 300, true);
  if (HasFatalFailure()) return;
  EXPECT_EQ(a.state, (uint32_t)REPLAY_STATE_FINISHED);
  EXPECT_EQ(a.points, 450u);
  EXPECT_EQ(a.ticks, (std::vector<int32_t>{0, 299}));
}

}  // namespace
