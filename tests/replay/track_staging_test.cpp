// The track recorded through the real simulation staging: a six-rider session of 900 steps
// opens, fills and commits one point per step, segments with step captures and grids are
// added at three captures, and the ZARNPT03 block of the result reads back and validates
// at exactly its frame count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/loop/sim_step.h"
#include "game/loop/sim_step_staging.h"
#include "host/common/status.h"
#include "replay/track_block.h"
#include "tests/support/sim_doubles.h"

namespace {

// The step period, in the unit of rig->now. Step n is given a clock just past n periods after the
// base.
const uint64_t kPeriod = 11111112ull;
const uint32_t kSteps = 900;

// The rig's replay manager, with every step also recorded into a track.
struct TrackedManager {
  SimReplayOps inner{};
  TrackBlock track{};
  int first_error = 0;
  // Passes rc through unchanged and keeps only the first failure. The tests assert first_error
  // after every step, so a track call that fails inside a callback is reported even if the staging
  // handles its return value in some other way.
  int note(int rc) {
    if (rc != 0 && first_error == 0) first_error = rc;
    return rc;
  }
};

// The context pointer in the replaced ops is the TrackedManager itself. Each wrapper recovers it
// here and then calls the inner op with the inner context, never with its own.
TrackedManager* of(void* c) { return static_cast<TrackedManager*>(c); }

ReplayManager* manager(void* c, GameplayContext* g) { return of(c)->inner.manager(of(c)->inner.context, g); }
int state(void* c, ReplayManager* m, SimReplayState* out) { return of(c)->inner.state(of(c)->inner.context, m, out); }
int claim(void* c, ReplayManager* m, const void* s, uint32_t on) {
  return of(c)->inner.claim(of(c)->inner.context, m, s, on);
}
// The inner manager opens the step first, and a refusal returns before the track is touched, so no
// point is left open for a step the manager did not take. The record's fields are copied into the
// point here; the rider words follow one by one through rider_word, and step_close commits.
int step_open(void* c, ReplayManager* m, const SimStepRecord* r, uint64_t session, uint64_t* offset) {
  int rc = of(c)->inner.step_open(of(c)->inner.context, m, r, session, offset);
  if (rc != 0) return rc;
  TrackPoint p = {};
  p.epoch = r->generation;
  p.ticks = r->step_index;
  p.step = r->world_tick;
  p.epoch_start_ns = r->clock_offset;
  p.tick = (int32_t)r->race_tick;
  // Only the low 32 bits of player_bits are kept, and the first test casts in the same way when it
  // compares. Each rider takes three bits holding its selection plus 1, with position 0 lowest.
  p.layout = (uint32_t)r->player_bits;
  return of(c)->note(track_point_begin(&of(c)->track, &p));
}
int step_check(void* c, ReplayManager* m, const SimStepRecord* r, uint32_t mask) {
  return of(c)->inner.step_check(of(c)->inner.context, m, r, mask);
}
// The position indexes both the manager's words and the point's values, so the two stay comparable
// slot by slot.
int rider_word(void* c, ReplayManager* m, uint32_t position, uint64_t word) {
  int rc = of(c)->inner.rider_word(of(c)->inner.context, m, position, word);
  if (rc != 0) return rc;
  return of(c)->note(track_point_set_value(&of(c)->track, position, word));
}
// The point is committed only after the manager has closed the step, which keeps the track's point
// count equal to the manager's step count.
int step_close(void* c, ReplayManager* m, uint64_t session) {
  int rc = of(c)->inner.step_close(of(c)->inner.context, m, session);
  if (rc != 0) return rc;
  return of(c)->note(track_point_commit(&of(c)->track));
}
// The open point is abandoned whatever the inner manager answers. Its result is not noted, because
// a dropped step is not a track error.
int step_drop(void* c, ReplayManager* m) {
  track_point_abandon(&of(c)->track);
  return of(c)->inner.step_drop(of(c)->inner.context, m);
}

int capture_commit(void* c, ReplayManager* m, GameplayContext* g) {
  return of(c)->inner.capture_commit(of(c)->inner.context, m, g);
}
int capture_begin(void* c, ReplayManager* m, GameplayContext* g) {
  return of(c)->inner.capture_begin(of(c)->inner.context, m, g);
}
int start_check(void* c, ReplayManager* m, uint32_t riders, uint32_t commit) {
  return of(c)->inner.start_check(of(c)->inner.context, m, riders, commit);
}

int capture_release(void* c, ReplayManager* m, GameplayContext* g) {
  return of(c)->inner.capture_release(of(c)->inner.context, m, g);
}

// Used inside expressions, so a failure is recorded with EXPECT and the function still returns,
// with t at 0 unless the call wrote it.
uint64_t time_of(const TrackPoint& p) {
  uint64_t t = 0;
  EXPECT_EQ(track_point_time(&p, &t), 0);
  return t;
}

TEST(TrackStaging, ASixRiderSessionRecordsItsStepsAndCaptures) {
  auto rig = sim_rig_make();
  sim_rig_add_human(rig.get(), nullptr, 0, 0);
  sim_rig_add_human(rig.get(), nullptr, 3, 1);
  for (int32_t sel = 2; sel < 6; ++sel) sim_rig_add_computer(rig.get(), sel);
  TrackedManager tm;
  // The rig's own ops must be copied before they are overwritten below, or the wrappers would end
  // up calling themselves.
  tm.inner = rig->replay_ops;
  // Filled by position, so this order has to match the member order of SimReplayOps; the context
  // comes first.
  rig->replay_ops = {&tm,       manager,   state,          claim,          step_open,  step_check,
                     rider_word, step_close, step_drop,      capture_commit, capture_begin, start_check, capture_release};
  GameplayContext* ctx = rig->ctx;
  if (ctx->session.epoch == 0) ctx->session.epoch = 1;
  ctx->session.phase = ctx->session.phase_check = RACE_PHASE_PRERACE;
  rig->now = rig->base + 1;
  sim_rig_feed(rig.get(), rig->now);
  ASSERT_EQ(sim_step_request_start(ctx, rig->base, rig->token), 0);
  int32_t started = 0;
  ASSERT_EQ(sim_step_start(ctx, &started), 0);
  ASSERT_NE(started, 0);
  // Two steps per race tick; captures close the ticks of steps 2, 302 and 602.
  const uint32_t captures[3] = {1, 301, 601};
  std::vector<ActorGrid> grids;
  for (uint32_t step = 0; step < kSteps; ++step) {
    // Steps 0 and 1 fall in race tick 0, steps 898 and 899 in tick 449.
    ctx->session.tick = step / 2;
    // The clock passes the end of the step by 1, plus 0, 1000 or 2000 in turn, so steps do not run
    // at perfectly even times. Step 4, for example, runs at base + 5 periods + 1001.
    rig->now = rig->base + kPeriod * (step + 1) + 1 + (step % 3) * 1000;
    sim_rig_feed(rig.get(), rig->now);
    int32_t stepped = 0;
    ASSERT_EQ(sim_step_run(ctx, &stepped), 0) << step;
    ASSERT_NE(stepped, 0) << step;
    ASSERT_EQ(tm.first_error, 0) << step;
    for (uint32_t k : captures) {
      if (k != step) continue;
      // The step that has just run committed the newest point, and the capture is tied to that
      // one.
      const TrackPoint& p = tm.track.points[tm.track.point_count - 1];
      SimCapturePtr c = sim_capture_make(6, 0, 0);
      ActorGrid g = {};
      g.identity = track_point_identity(&p);
      g.counters[0] = step;
      // The segment's time is one past its point, and step + 1 is the number of points recorded so
      // far. For step 301 that means frame 150 and 302 points. The grid carries the step number so
      // that the restore below can be recognised.
      ASSERT_EQ(track_segment_add(&tm.track, (int32_t)(step / 2), time_of(p) + 1, step + 1, c.get(), &g), 0);
    }
  }
  ASSERT_EQ(tm.track.point_count, (uint64_t)kSteps);
  ASSERT_EQ(rig->steps.size(), (size_t)kSteps);
  for (uint32_t i = 0; i < kSteps; ++i) {
    const TrackPoint& p = tm.track.points[i];
    const SimRecordedStep& s = rig->steps[i];
    ASSERT_EQ(p.epoch, s.record.generation) << i;
    ASSERT_EQ(p.ticks, s.record.step_index) << i;
    ASSERT_EQ(p.step, s.record.world_tick) << i;
    ASSERT_EQ(p.epoch_start_ns, s.record.clock_offset) << i;
    ASSERT_EQ(p.tick, (int32_t)s.record.race_tick) << i;
    ASSERT_EQ(p.layout, (uint32_t)s.record.player_bits) << i;
    ASSERT_EQ(s.words.size(), 6u);
    for (uint32_t r = 0; r < 6; ++r) ASSERT_EQ(p.values[r], s.words[r]) << i << " " << r;
  }
  // Selection plus 1 in three bits each: 1 + (2 << 3) + (3 << 6) + (4 << 9) + (5 << 12) + (6 <<
  // 15) = 0x358D1.
  EXPECT_EQ(tm.track.points[0].layout, 0x358D1u);  // selections 0..5 in frame order
  // step_index counts from 1, so the last point, at index 899, holds 900.
  EXPECT_EQ(tm.track.points[kSteps - 1].ticks, (uint64_t)kSteps);
  // 450 race ticks from the first capture on.
  EXPECT_EQ(track_validate(&tm.track, 450), 0);
  // One frame more than was recorded must be refused; the frame count has to match exactly.
  EXPECT_EQ(track_validate(&tm.track, 451), ZARN_EILSEQ);
  uint8_t* block = nullptr;
  size_t size = 0;
  ASSERT_EQ(track_block_write(&tm.track, &block, &size), 0);
  EXPECT_EQ(memcmp(block, "ZARNPT03", 8), 0);
  TrackBlock back = {};
  ASSERT_EQ(track_block_read(block, size, &back), 0);
  free(block);
  // A byte comparison, so it covers every field of all 900 points.
  EXPECT_EQ(memcmp(back.points, tm.track.points, kSteps * sizeof(TrackPoint)), 0);
  ASSERT_EQ(back.segment_count, 3u);
  EXPECT_EQ(back.segments[2].frame, 300);
  EXPECT_EQ(back.segments[2].point_index, 601u);
  EXPECT_EQ(track_validate(&back, 450), 0);
  // The restore of the middle capture puts the cursor after its point; the recorded words
  // then read back in slot order with the clock landing on each point's time.
  FixedClock clock = {};
  SimCapturePtr staging = sim_capture_alloc();
  TrackInputRestore input = {};
  ActorGrid grid = {};
  const uint64_t base = 9000000000ull;
  // Frame 150 belongs to the capture after step 301, whose grid carried 301.
  ASSERT_EQ(track_segment_restore(&back, 150, base, &clock, staging.get(), &input, &grid), 0);
  EXPECT_EQ(grid.counters[0], 301u);
  // The shift from recorded time to playback time: the restored clock's start stands for the epoch
  // start of point 301.
  const uint64_t b = clock.start - back.points[301].epoch_start_ns;
  // Point 301 is already contained in the capture, so playback begins at 302.
  for (uint64_t i = 302; i < 320; ++i) {
    uint64_t at = 0;
    ASSERT_EQ(track_clock_at_cursor(&back, &clock, &at), 0) << i;
    EXPECT_EQ(at, b + time_of(back.points[i]));
    for (uint32_t r = 0; r < 6; ++r) {
      uint64_t v = 0;
      ASSERT_EQ(track_point_read_value(&back, r, r, &v), 0);
      EXPECT_EQ(v, rig->steps[i].words[r]);
    }
    ASSERT_EQ(track_cursor_advance(&back, &clock, at), 0);
  }
  track_input_restore_free(&input);
  actor_grid_free(&grid);
  track_clear(&back);
  track_clear(&tm.track);
  StepResult out = {};
  sim_step_stop(ctx, &out);
}

// A capture the staging builds itself at a paused clock, with the input channels of two
// human riders, is accepted as a segment after the last recorded point and restores.
TEST(TrackStaging, TheStagingsOwnCaptureMakesASegment) {
  auto rig = sim_rig_make();
  RaceSession* session = rig->session;
  const void* owner = &rig->ctx->sim;
  sim_rig_add_human(rig.get(), nullptr, 0, 0);
  sim_rig_add_human(rig.get(), nullptr, 2, 1);
  sim_rig_add_computer(rig.get(), 2);
  TrackedManager tm;
  tm.inner = rig->replay_ops;
  rig->replay_ops = {&tm,       manager,   state,          claim,          step_open,  step_check,
                     rider_word, step_close, step_drop,      capture_commit, capture_begin, start_check, capture_release};
  if (session->epoch == 0) session->epoch = 1;
  sim_rig_enter_step_mode(rig.get());
  rig->now = rig->base + 1;
  sim_rig_feed(rig.get(), rig->now);
  int32_t started = 0;
  ASSERT_EQ(sim_step_clock_start(session, owner, &started), 0);
  ASSERT_NE(started, 0);
  for (uint32_t i = 0; i < 12; ++i) {
    // Derived from the committed count, so each pass reaches just past the end of the next step
    // due: one period plus 1 on the first pass.
    rig->now = rig->base + kPeriod * (session->sim.committed_steps + 1) + 1;
    sim_rig_feed(rig.get(), rig->now);
    uint64_t d = 0;
    ASSERT_EQ(sim_rig_step(rig.get(), &d), 0) << i;
    ASSERT_EQ(tm.first_error, 0);
  }
  ASSERT_EQ(tm.track.point_count, 12u);
  const TrackPoint& last = tm.track.points[11];
  // Selections 0, 1 and 2, each stored plus 1 in three bits.
  EXPECT_EQ(last.layout, 1u | (2u << 3) | (3u << 6));
  // 5000 past the end of step 12, so the pause falls between steps, after the last recorded point.
  const uint64_t at = rig->base + kPeriod * 12 + 5000;
  rig->now = at + 1;
  sim_rig_feed(rig.get(), rig->now);
  ASSERT_EQ(sim_step_clock_pause(session, owner, at), 0);
  const uint32_t split = session->split_frame_active;
  // The flag is cleared only while the capture is built, and then put back for the session.
  session->split_frame_active = 0;
  SimCapturePtr c = sim_capture_alloc();
  ASSERT_EQ(sim_step_capture_build(session, owner, at, c.get()), 0);
  session->split_frame_active = split;
  EXPECT_EQ(c->channel_count, 2u);
  ASSERT_EQ(track_segment_add(&tm.track, 0, at - rig->base, 12, c.get(), nullptr), 0);
  // Taken before the last point's time it does not fit.
  EXPECT_EQ(track_segment_check_point(&last, &tm.track.segments[0], c.get()), 0);
  TrackSegment early = tm.track.segments[0];
  // One nanosecond before the point is already too early.
  early.time_ns = time_of(last) - 1;
  EXPECT_EQ(track_segment_check_point(&last, &early, c.get()), ZARN_EILSEQ);
  // A channel that had already read input beyond the point's time does not belong to it.
  ASSERT_EQ(c->channels[0].has_current, 1u);
  const uint64_t end = c->channels[0].current_frame.end_ns;
  EXPECT_LE(end, time_of(last) + c->channels[0].time_shift);
  // The limit is the point's time moved by the channel's shift. An end exactly on it would still
  // fit; this one is a single unit past it. The old end is put back before the restore.
  c->channels[0].current_frame.end_ns = time_of(last) + c->channels[0].time_shift + 1;
  EXPECT_EQ(track_segment_check_point(&last, &tm.track.segments[0], c.get()), ZARN_NOT_NOW);
  c->channels[0].current_frame.end_ns = end;
  FixedClock clock = {};
  SimCapturePtr staging = sim_capture_alloc();
  TrackInputRestore input = {};
  ASSERT_EQ(track_segment_restore(&tm.track, 0, at, &clock, staging.get(), &input, nullptr), 0);
  EXPECT_EQ(input.count, 2u);
  // The restored clock resumes with the 12 steps of the last point counted as done.
  EXPECT_EQ(clock.completed, last.ticks);
  EXPECT_EQ(staging->players[1].selection, 1);
  track_input_restore_free(&input);
  track_clear(&tm.track);
}

}  // namespace
