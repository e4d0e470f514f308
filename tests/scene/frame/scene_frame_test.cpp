/*
 * Drives full frames, extra frames, the views step and the sound retirement with scripted draw
 * services and sound stages, then checks which steps ran, how often, and what state was left
 * behind. Draw steps reach their script through the context pointer of the ops table, so a field
 * set by a test steers the next call and a counter records it. Sound steps ignore their arguments
 * and use one global pointer, which the fixture sets before each test and clears after it. The
 * fixture also swaps the installed neighbour table and puts the former one back. Counters add up
 * within a test, so expected numbers depend on the calls made before them.
 */
#include "scene/frame/scene_frame.h"

#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <string>

#include "host/common/status.h"
#include "scene/effects/scene_neighbours.h"

namespace {

// A race's draw services scripted per test: each call is counted, and the results come
// from the fields below.
struct FrameDouble {
  // Starts away from zero, so a frame that saves the word and puts it back can be told from one
  // that leaves it cleared.
  uint32_t mark = 7;
  uint32_t bank_entries = 0;
  int sticky = 0;
  int views_rc = 0;
  // Tells the caller whether the views got as far as the lens step, and is reported even when
  // views_rc is an error. An extra frame latches a late failure only when this is 1.
  uint32_t views_lens = 1;
  int movie_views_rc = 0;
  uint32_t menu_skin = 0;
  int build_rc = 0;
  int sample_rc = 0;
  int check_rc = 0;
  int tick_rc = 0;
  uint64_t tick = 10;
  // Zero makes an extra frame answer ZARN_EBUSY.
  uint32_t renderer_empty = 1;
  uint32_t anchor_allowed = 1;
  void* slot = nullptr;  // the overlay slot's snapshot
  // Only the address counts: it serves as a non-null snapshot, and no function here reads it as a
  // DrawSnapshot.
  int snapshot_token = 0;
  // Its address is the rider set handed out by both f_build and f_sample, so views_set shows that
  // a set was used but not which of the two made it; the builds and samples counters tell that.
  int set_token = 0;
  // counts
  int views = 0, movie_views = 0, ui_draws = 0, submits = 0, deferred = 0, replays = 0, captures = 0,
      slot_captures = 0, history_clears = 0, set_frees = 0, callback_clears = 0, builds = 0, samples = 0;
  // Neither a full frame (0) nor an extra frame (1) passes 2, so a check for either value fails if
  // the views step never ran.
  uint32_t views_extra = 2;
  void* views_set = nullptr;
  uint64_t slot_key = 0, capture_key = 0;
};

// The context must be the FrameDouble that ops_over placed first in the table.
FrameDouble* d_of(void* c) { return (FrameDouble*)c; }

int f_options(void*, uint32_t* w) {
  *w = 0x12340000u;
  return 0;
}
void f_slot_free(void* c) { d_of(c)->slot = nullptr; }
// Fills the slot as well as counting, because a later extra frame asks f_take for the snapshot and
// can replay only what it finds there.
int f_slot_capture(void* c, uint64_t key, uint32_t, uint32_t) {
  FrameDouble* d = d_of(c);
  d->slot_captures++;
  d->slot_key = key;
  d->slot = &d->snapshot_token;
  return 0;
}
// Leaves the slot filled, so several extra frames can replay one capture; the result is null until
// f_slot_capture has run.
void* f_take(void* c) { return d_of(c)->slot; }
// The capture path of pause and event frames: the snapshot goes to the caller's pointer, not to
// the overlay slot, and is counted apart from slot_captures.
int f_capture(void* c, uint64_t key, uint32_t, uint32_t, DrawSnapshot** out) {
  FrameDouble* d = d_of(c);
  d->captures++;
  d->capture_key = key;
  *out = (DrawSnapshot*)&d->snapshot_token;
  return 0;
}
// The token is a plain member, so nothing is released; clearing the caller's pointer is what lets
// a test see that the snapshot was let go.
void f_snapshot_free(void*, DrawSnapshot** slot) { *slot = nullptr; }
int f_check(void* c, const void*, uint64_t) { return d_of(c)->check_rc; }
int f_replay(void* c, const void*) {
  d_of(c)->replays++;
  return 0;
}
int f_counts(void* c, uint32_t* e, uint32_t* v) {
  *e = d_of(c)->bank_entries;
  *v = 0;
  return 0;
}
void f_history_clear(void* c) { d_of(c)->history_clears++; }
// The tick is written even when tick_rc is an error, so the caller has to go by the return code
// and not by the value.
int f_tick(void* c, uint32_t, uint64_t* t, uint64_t* w) {
  *t = d_of(c)->tick;
  *w = 0;
  return d_of(c)->tick_rc;
}
// A failing build hands out null, which keeps f_set_free from counting a set that never existed.
int f_build(void* c, uint32_t, void** set) {
  FrameDouble* d = d_of(c);
  d->builds++;
  *set = d->build_rc == 0 ? &d->set_token : nullptr;
  return d->build_rc;
}
int f_sample(void* c, uint32_t, uint32_t, void** set) {
  FrameDouble* d = d_of(c);
  d->samples++;
  *set = d->sample_rc == 0 ? &d->set_token : nullptr;
  return d->sample_rc;
}
int f_anchor(void* c, uint32_t* allowed) {
  *allowed = d_of(c)->anchor_allowed;
  return 0;
}
// Counts only sets really given back: null adds nothing, and since the pointer is cleared a second
// call through it adds nothing either.
void f_set_free(void* c, void** set) {
  if (*set) d_of(c)->set_frees++;
  *set = nullptr;
}
// The lens word is written before the result is returned, so a failing call can still say how far
// it came.
int f_views(void* c, void* set, uint32_t extra, uint32_t* lens) {
  FrameDouble* d = d_of(c);
  d->views++;
  d->views_extra = extra;
  d->views_set = set;
  *lens = d->views_lens;
  return d->views_rc;
}
int f_movie_views(void* c) {
  d_of(c)->movie_views++;
  return d_of(c)->movie_views_rc;
}
// Shared by the steps that merely have to succeed; their calls leave no trace in the counters.
int f_ok(void*) { return 0; }
int f_font(void*, uint32_t) { return 0; }
int f_skin(void* c, uint32_t* ready) {
  *ready = d_of(c)->menu_skin;
  return 0;
}
void f_nothing(void*) {}
int f_ui(void* c) {
  d_of(c)->ui_draws++;
  return 0;
}
void f_callback_clear(void* c) { d_of(c)->callback_clears++; }
int f_submit(void* c) {
  d_of(c)->submits++;
  return 0;
}
int f_deferred(void* c) {
  d_of(c)->deferred++;
  return 0;
}
int f_ready(void* c, uint32_t* empty) {
  *empty = d_of(c)->renderer_empty;
  return 0;
}
uint32_t f_mark_get(void* c) { return d_of(c)->mark; }
void f_mark_set(void* c, uint32_t m) { d_of(c)->mark = m; }
int32_t f_sticky(void* c) { return d_of(c)->sticky; }

// The table is filled by position, so this order must follow the members of SceneFrameOps. f_ok
// fills four places, and steps with the same signature can be swapped without the compiler
// noticing. The table keeps the pointer d, which has to outlive it.
SceneFrameOps ops_over(FrameDouble* d) {
  SceneFrameOps o = {d,          f_options, f_slot_free, f_slot_capture, f_take,   f_capture,     f_snapshot_free,
                     f_check,    f_replay,  f_counts,    f_history_clear, f_tick,  f_build,       f_sample,
                     f_anchor,   f_set_free, f_views,    f_movie_views,  f_ok,     f_font,        f_skin,
                     f_nothing,  f_ok,      f_ui,        f_ok,           f_ok,     f_callback_clear, f_submit,
                     f_deferred, f_ready,   f_mark_get,  f_mark_set,     f_sticky};
  return o;
}

// The sound stages scripted as queues of results (0 once a queue is empty).
struct SoundScript {
  // Each call takes one result from the front: {ZARN_EBUSY, ZARN_EBUSY} gives two busy calls, and
  // the third succeeds because the queue is empty.
  std::deque<int> frame, world, cancel, abort;
  uint32_t state = 0;
  int frames = 0, worlds = 0, cancels = 0, aborts = 0;
  uint32_t abort_stage = 0;
  // Reported next to the result code and independent of it, so a cancel can be busy and carry an
  // error at the same time.
  int cancel_error = 0;
  // Negative until the sound update runs, so a missing call can't pass for a frame of zero
  // seconds.
  float seconds = -1.0f;
};
// The sound steps ignore their two context arguments, so the script has to be found through a
// global.
SoundScript* g_sound = nullptr;
int pop(std::deque<int>* q) {
  if (q->empty()) return 0;
  const int v = q->front();
  q->pop_front();
  return v;
}
int s_frame(void*, void*, float seconds, uint32_t* state, uint32_t* flag) {
  g_sound->frames++;
  g_sound->seconds = seconds;
  *state = g_sound->state;
  *flag = 0;
  return pop(&g_sound->frame);
}
int s_world(void*, void*) {
  g_sound->worlds++;
  return pop(&g_sound->world);
}
// done follows the scripted result (1 only for 0), while the error is copied in either case. The
// clear comes first, since it would wipe both fields.
int s_cancel(void*, void*, StepResult* out) {
  g_sound->cancels++;
  step_result_clear(out);
  const int rc = pop(&g_sound->cancel);
  out->done = rc == 0 ? 1u : 0u;
  out->error = g_sound->cancel_error;
  return rc;
}
// Keeps the stage it was asked to abort, and unlike s_cancel sets no error of its own.
int s_abort(void*, void*, uint32_t stage, StepResult* out) {
  g_sound->aborts++;
  g_sound->abort_stage = stage;
  step_result_clear(out);
  const int rc = pop(&g_sound->abort);
  out->done = rc == 0 ? 1u : 0u;
  return rc;
}

// A race of the fixture: ready, with its sound system and renderer, at a frame limit of 144
// over a 90 Hz simulation whose packet is prepared; the sound stages scripted.
class SceneFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sound = &sound;
    // Starting from the unbuilt table leaves every sound entry that isn't replaced below with its
    // default answer. The copies are members because the installed table is reached by pointer for
    // the whole test.
    sound_ops = *scene_neighbours_unbuilt()->sound;
    sound_ops.sound_frame = s_frame;
    sound_ops.sound_world_frame = s_world;
    sound_ops.frame_cancel = s_cancel;
    sound_ops.frame_abort = s_abort;
    table = *scene_neighbours_unbuilt();
    table.sound = &sound_ops;
    // The former table is kept so that TearDown can put it back; otherwise later tests would run
    // on pointers into a destroyed fixture.
    before = scene_neighbours_install(&table);
    ops = ops_over(&d);
    race.state = &state;
    race.ready = 1;
    race.render_module = 1;
    race.sound = &sound_token;
    // At this limit a full frame captures its 2D layer; the test that sets 60 shows that nothing
    // is captured there.
    race.frame_limit = 144;
    race.physics_rate = 90;
    race.packet_prepared = 1;
    race.overlay_slot = 1;
    race.owner_thread = 1;
    race.tick_count = 3;
    race.step = 40;
    // Used as the key of the overlay slot capture, which is why the full frame test expects 40.
    race.row = 40;
  }
  void TearDown() override {
    scene_neighbours_install(before);
    scene_frame_failures_close();
    g_sound = nullptr;
  }
  int frame() { return scene_frame_draw(&race, &ops); }
  // The 144 is fixed here and doesn't follow race.frame_limit, so the test that lowers the limit
  // to 60 still passes 144.
  int extra(uint64_t* wake) { return scene_extra_frame(&race, &ops, 144, 1, wake); }

  FrameDouble d;
  SceneFrameOps ops = {};
  SceneFrameState state = {};
  SceneFrameRace race = {};
  SoundScript sound;
  SceneSoundOps sound_ops = {};
  SceneNeighbours table = {};
  const SceneNeighbours* before = nullptr;
  int sound_token = 0;
};

TEST_F(SceneFrame, AFullFrameDrawsSubmitsRunsBothSoundStagesAndRestoresItsWords) {
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(d.views, 1);
  EXPECT_EQ(d.views_extra, 0u);
  EXPECT_EQ(d.ui_draws, 1);
  EXPECT_EQ(d.submits, 1);
  EXPECT_EQ(sound.frames, 1);
  EXPECT_EQ(sound.worlds, 1);
  // The divisor stays 60 although the race simulates at 90; dividing by the physics rate would
  // give about 0.033.
  EXPECT_FLOAT_EQ(sound.seconds, 0.05f);  // three ticks over 60
  EXPECT_EQ(state.stage, 0u);
  // The ticks are used up by the sound update, so the next frame doesn't count them again.
  EXPECT_EQ(race.tick_count, 0u);
  EXPECT_EQ(state.options_valid, 0u);
  EXPECT_EQ(d.mark, 7u);
  // An other-frame at 144 captures the 2D layer into the overlay slot, keyed by the row.
  EXPECT_EQ(d.slot_captures, 1);
  EXPECT_EQ(d.slot_key, 40u);
}

TEST_F(SceneFrame, ABusySoundUpdateResumesWithoutDrawingAgain) {
  // The first call draws, submits and meets the first busy result, which leaves stage 1. The
  // second goes straight to the sound update and is busy again. The third finds the queue empty,
  // gets 0 and goes on to the world stage: three sound updates for one drawing.
  sound.frame = {ZARN_EBUSY, ZARN_EBUSY};
  EXPECT_EQ(frame(), ZARN_EBUSY);
  EXPECT_EQ(state.stage, 1u);
  EXPECT_EQ(frame(), ZARN_EBUSY);
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(d.views, 1);
  EXPECT_EQ(d.ui_draws, 1);
  EXPECT_EQ(d.submits, 1);
  EXPECT_EQ(sound.frames, 3);
  EXPECT_EQ(sound.worlds, 1);
  EXPECT_EQ(state.stage, 0u);
  // Busy means try again, so it must not latch a failure on the race.
  EXPECT_EQ(race.failure, 0);
  // A busy sound-world update resumes at stage 2, the sound update not run again.
  sound.world = {ZARN_EAGAIN};
  EXPECT_EQ(frame(), ZARN_EAGAIN);
  EXPECT_EQ(state.stage, 2u);
  EXPECT_EQ(frame(), 0);
  // Three updates from before plus one for the new frame; the call that resumed at stage 2 added
  // none.
  EXPECT_EQ(sound.frames, 4);
  EXPECT_EQ(d.views, 2);
}

TEST_F(SceneFrame, ASoundFailureLatchesOnlyInTheStatesThatMeanTheSystemIsGone) {
  // The columns are the state reported by the sound system and race.failure before and after the
  // frame. States 9 and 5 latch the error 5, state 3 doesn't, and the last row shows that a
  // failure already latched (22) isn't overwritten.
  struct Case {
    uint32_t state;
    int32_t failure_before;
    int32_t failure_after;
  } cases[] = {{9, 0, 5}, {5, 0, 5}, {3, 0, 0}, {9, 22, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // The failed frame leaves its stage at 1, so without this reset the next case would resume in
    // the sound update.
    state = {};
    race.failure = c.failure_before;
    sound.state = c.state;
    sound.frame = {ZARN_EIO};
    testing::internal::CaptureStderr();
    EXPECT_EQ(frame(), ZARN_EIO);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SCENE_DRAW_FAILURE line=382 error=5 transition=0 stage=1 native=0"), std::string::npos) << err;
    EXPECT_EQ(race.failure, c.failure_after);
  }
}

TEST_F(SceneFrame, TheMenuSkinReadyFailsANormalFrameAtItsLine) {
  d.menu_skin = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(frame(), 129);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SCENE_DRAW_FAILURE line=353 error=129 transition=0 stage=0"), std::string::npos) << err;
  // The frame fails before its submit and stays at stage 0, so the next call starts a fresh frame.
  // The cached options and the mark are put back on this error path too.
  EXPECT_EQ(d.submits, 0);
  EXPECT_EQ(state.stage, 0u);
  EXPECT_EQ(state.options_valid, 0u);
  EXPECT_EQ(d.mark, 7u);
}

TEST_F(SceneFrame, EntryChecksAndAStageBeyondTheSoundStages) {
  struct Case {
    const char* name;
    void (*set)(SceneFrameRace*);
    int rc;
  } cases[] = {
      {"not ready", [](SceneFrameRace* r) { r->ready = 0; }, ZARN_EINVAL},
      {"no sound", [](SceneFrameRace* r) { r->sound = nullptr; }, ZARN_EINVAL},
      {"retiring", [](SceneFrameRace* r) { r->state->sound_retiring = 1; }, ZARN_EBUSY},
      {"retired", [](SceneFrameRace* r) { r->state->sound_retired = 1; }, ZARN_EBUSY},
      {"no renderer", [](SceneFrameRace* r) { r->render_module = 0; }, ZARN_ENODATA},
      {"stage 3", [](SceneFrameRace* r) { r->state->stage = 3; }, ZARN_EPROTO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This copies the race but only the pointer to its state, so changes a case makes through
    // r->state have to be undone by the separate reset below.
    SceneFrameRace saved = race;
    state = {};
    c.set(&race);
    EXPECT_EQ(frame(), c.rc);
    // Each refusal comes before the views step, so a rejected frame has neither drawn nor touched
    // the sound.
    EXPECT_EQ(d.views, 0);
    EXPECT_EQ(sound.frames, 0);
    race = saved;
  }
}

TEST_F(SceneFrame, StickyErrorAfterTheSubmitFailsTheFrameAtLine372) {
  d.sticky = 30;
  testing::internal::CaptureStderr();
  EXPECT_EQ(frame(), 30);
  const std::string err = testing::internal::GetCapturedStderr();
  // The newline right after the stage is part of the check: here the line has no native field,
  // unlike the line of a sound failure.
  EXPECT_NE(err.find("SCENE_DRAW_FAILURE line=372 error=30 transition=0 stage=0\n"), std::string::npos) << err;
  EXPECT_EQ(d.slot_captures, 0);  // no capture over a sticky error
  EXPECT_EQ(sound.frames, 0);
}

TEST_F(SceneFrame, FailureLinesAreCappedPerLineAndCountedAtClose) {
  d.views_rc = ZARN_EIO;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; i++) EXPECT_EQ(frame(), ZARN_EIO);
  // Closing inside the capture brings the suppressed count into the text: of 40 failures 32 are
  // printed and 8 are only counted.
  scene_frame_failures_close();
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // The pattern includes the word error so that the closing line, which has suppressed in that
  // place, isn't counted as a 33rd.
  for (size_t at = err.find("line=348 error"); at != std::string::npos; at = err.find("line=348 error", at + 1)) lines++;
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(err.find("SCENE_DRAW_FAILURE line=348 suppressed=8"), std::string::npos) << err;
}

TEST_F(SceneFrame, AtSixtyNothingIsCapturedAndAnExtraFrameIsNotDue) {
  race.frame_limit = 60;
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(d.slot_captures, 0);
  EXPECT_EQ(d.captures, 0);
  // Holds a set so that a lack of riders to sample can't be the reason for the refusal below.
  race.rider_set_held = 1;
  // Starts at 99 to show that the refusal really writes 0 as the wake time.
  uint64_t wake = 99;
  EXPECT_EQ(extra(&wake), ZARN_EAGAIN);
  EXPECT_EQ(wake, 0u);
  EXPECT_EQ(d.views, 1);
}

TEST_F(SceneFrame, CaptureNeedsAnEmptyBankAClearHoldAndNoMovie) {
  // The first row meets every condition and captures once; each other row breaks a single one, and
  // the frame itself still succeeds.
  struct Case {
    const char* name;
    void (*set)(SceneFrameRace*, FrameDouble*);
    int captures;
  } cases[] = {
      {"plain", [](SceneFrameRace*, FrameDouble*) {}, 1},
      {"bank in use", [](SceneFrameRace*, FrameDouble* d) { d->bank_entries = 3; }, 0},
      {"hold", [](SceneFrameRace* r, FrameDouble*) { r->sampling_hold = 1; }, 0},
      {"no packet", [](SceneFrameRace* r, FrameDouble*) { r->packet_prepared = 0; }, 0},
      {"no slot", [](SceneFrameRace* r, FrameDouble*) { r->overlay_slot = 0; }, 0},
      {"movie", [](SceneFrameRace* r, FrameDouble*) { r->movie_playing = 1; }, 0},
      {"anchor refuses", [](SceneFrameRace*, FrameDouble* d) { d->anchor_allowed = 0; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneFrameRace saved = race;
    state = {};
    // The double is reset in place, so the pointer in the ops table stays good. The case has to be
    // applied afterwards or the reset would undo it.
    d = FrameDouble{};
    c.set(&race, &d);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(d.slot_captures, c.captures);
    race = saved;
  }
}

TEST_F(SceneFrame, AFailedClockTickIsKeptAsTheHistoryErrorAndLetsTheSetGo) {
  race.rider_set_held = 1;
  d.tick_rc = ZARN_ERANGE;
  // A clock failure costs the frame its capture but isn't a frame error.
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(d.slot_captures, 0);
  EXPECT_EQ(race.history_error, ZARN_ERANGE);
  // The views of this frame drew live riders (history 0), so the set is not held.
  EXPECT_EQ(race.rider_set_held, 0u);
}

TEST_F(SceneFrame, PauseFramesCaptureRowsAndExtraFramesReplayThemOncePerTick) {
  race.paused = 1;
  race.pause_capture = 1;
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(d.captures, 1);
  // Pause captures are numbered by a row of their own, not by race.row: the first capture makes it
  // 1, and that number is also the key.
  EXPECT_EQ(state.row, 1u);
  EXPECT_EQ(d.capture_key, 1u);
  EXPECT_EQ(state.row_tick, 10u);
  EXPECT_GE(d.history_clears, 1);
  uint64_t wake = 0;
  // Same tick as the full frame: not due.
  EXPECT_EQ(extra(&wake), ZARN_EAGAIN);
  // One tick past row_tick (10) makes the extra frame due. It then stores 11, so the second
  // attempt at the same tick is refused again.
  d.tick = 11;
  EXPECT_EQ(extra(&wake), 0);
  EXPECT_EQ(d.builds, 1);
  EXPECT_EQ(d.views_extra, 1u);
  EXPECT_EQ(d.replays, 1);
  EXPECT_EQ(d.deferred, 1);
  EXPECT_EQ(d.ui_draws, 1);  // the UI is drawn by full frames only
  EXPECT_EQ(state.row_tick, 11u);
  // The set built for the extra frame is given back once the frame is drawn.
  EXPECT_EQ(d.set_frees, 1);
  EXPECT_EQ(extra(&wake), ZARN_EAGAIN);
  // The gameplay's close lets both snapshots go.
  SceneFrameState kept = state;
  // Clears the snapshot pointer in the state, while the copy in kept still has it. Putting the
  // copy back later works only because the token is never really released.
  EXPECT_EQ(scene_frame_snapshots_free(&race, &ops), 0);
  EXPECT_EQ(state.overlay_snapshot, nullptr);
  d.tick = 12;
  EXPECT_EQ(extra(&wake), ZARN_EAGAIN);  // nothing to replay
  state = kept;
  // The next full frame frees the snapshot before anything else.
  race.paused = 0;
  race.pause_capture = 0;
  // With the pause over no new capture refills the pointer, so the null below shows the old
  // snapshot being freed.
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(state.overlay_snapshot, nullptr);
}

TEST_F(SceneFrame, EventFramesKeepThePoseHistoryAndFallBackToLiveRiders) {
  race.race_phase = 3;
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(state.event_state, 3u);
  EXPECT_EQ(d.history_clears, 0);
  EXPECT_EQ(d.captures, 1);
  EXPECT_EQ(d.views_set, &d.set_token);
  // A set that cannot be built (16385) draws the live riders and drops the capture.
  d.build_rc = 16385;
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(state.event_state, 0u);
  EXPECT_EQ(d.views_set, nullptr);
  // The history is cleared only now: while the event set could be built, the frame before left the
  // count at 0.
  EXPECT_EQ(d.history_clears, 1);
  EXPECT_EQ(d.views, 2);
  EXPECT_EQ(d.captures, 1);
  EXPECT_EQ(state.overlay_snapshot, nullptr);
  // Another failure stops the frame.
  d.build_rc = ZARN_EIO;
  testing::internal::CaptureStderr();
  EXPECT_EQ(frame(), ZARN_EIO);
  testing::internal::GetCapturedStderr();
  // A build error other than 16385 ends the frame before the views step, so the count stays at 2.
  EXPECT_EQ(d.views, 2);
  // Blocked event frames are plain frames.
  d.build_rc = 0;
  race.event_blocked = 1;
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(state.event_state, 0u);
}

TEST_F(SceneFrame, ViewsSampleWithHistoryAndKeepTheAnchor) {
  // The histories 2 and 3 sample a set, 0 and 1 draw live riders, and 4 is out of range and gives
  // 42. ZARN_EAGAIN and 16385 from the sampling fall back to live riders; 129 is passed on.
  struct Case {
    const char* name;
    uint32_t history;
    int sample_rc;
    int32_t history_error;
    int rc;
    int samples;
    bool set;
  } cases[] = {
      {"history 4", 4, 0, 0, 42, 0, false},
      {"history 2", 2, 0, 0, 0, 1, true},
      {"history 3", 3, 0, 0, 0, 1, true},
      {"history 1", 1, 0, 0, 0, 0, false},
      {"fallback 11", 2, ZARN_EAGAIN, 0, 0, 1, false},
      {"fallback 16385", 3, 16385, 0, 0, 1, false},
      {"no fallback 129", 2, 129, 0, 129, 1, false},
      {"history error", 2, 0, 5, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d = FrameDouble{};
    d.sample_rc = c.sample_rc;
    state = {};
    race.history = c.history;
    race.history_rows[0] = 37;
    // Puts 39 into the newest row: history 2 gives {37, 39}, and history 1 overwrites the 37. The
    // bounds test sends 0 and 4 to index 0, so the case with history 4 doesn't write past its
    // rows.
    race.history_rows[c.history > 0 && c.history <= 3 ? c.history - 1 : 0] = 39;
    race.history_error = c.history_error;
    race.rider_set_held = 0;
    race.anchor_step = 0;
    race.anchor_row = 0;
    EXPECT_EQ(scene_views_frame(&race, &ops), c.rc);
    EXPECT_EQ(d.samples, c.samples);
    EXPECT_EQ(d.mark, 7u);
    if (c.rc != 0) {
      EXPECT_EQ(d.views, 0);
      continue;
    }
    EXPECT_EQ(d.views_set != nullptr, c.set);
    EXPECT_EQ(race.rider_set_held, c.set ? 1u : 0u);
    // Live riders move the anchor to the current step and the newest row. With no history there is
    // no such row, so 0 is stored although history_rows[0] holds 39.
    if (!c.set) {
      EXPECT_EQ(race.anchor_step, 40u);
      EXPECT_EQ(race.anchor_row, c.history > 0 ? 39u : 0u);
    }
    // The set goes back after each views call; rider_set_held only remembers that riders were
    // drawn from one.
    EXPECT_EQ(d.set_frees, c.set ? 1 : 0);
  }
}

TEST_F(SceneFrame, AHeldSetClearsTheAnchorOnlyThreeStepsOnAtNinety) {
  race.history = 2;
  for (uint32_t rate : {60u, 90u}) {
    race.physics_rate = rate;
    for (uint64_t apart : {1u, 2u, 3u}) {
      // race.step is 40, so the anchor lies 1, 2 or 3 steps behind. At 60 it is cleared from 2 on,
      // at 90 from 3 on: an anchor at 38 goes in the first case and stays in the second.
      race.anchor_step = 40 - apart;
      race.anchor_row = 5;
      ASSERT_EQ(scene_views_frame(&race, &ops), 0);
      const bool cleared = apart >= (rate == 90 ? 3u : 2u);
      EXPECT_EQ(race.anchor_step == 0, cleared) << rate << " " << apart;
    }
  }
}

TEST_F(SceneFrame, ReplayExtraFramesReplayTheSlotAndLatchLateFailures) {
  race.history = 2;
  EXPECT_EQ(frame(), 0);  // held set, slot captured
  ASSERT_EQ(race.rider_set_held, 1u);
  uint64_t wake = 0;
  EXPECT_EQ(extra(&wake), 0);
  // One sampling came from the full frame and one from the extra frame, while the 2D layer is
  // replayed from the slot instead of drawn again.
  EXPECT_EQ(d.samples, 2);
  EXPECT_EQ(d.replays, 1);
  EXPECT_EQ(d.deferred, 1);
  EXPECT_EQ(d.ui_draws, 1);
  // A stale snapshot defers without drawing.
  d.check_rc = ZARN_EAGAIN;
  EXPECT_EQ(extra(&wake), ZARN_EAGAIN);
  EXPECT_EQ(d.deferred, 1);
  d.check_rc = 0;
  // A non-empty bank waits.
  d.renderer_empty = 0;
  EXPECT_EQ(extra(&wake), ZARN_EBUSY);
  d.renderer_empty = 1;
  // Busy before the lens step: nothing latched; after it, 16 becomes 5.
  d.views_rc = ZARN_EBUSY;
  // Zero reports that the lens step wasn't reached. Both attempts return ZARN_EBUSY to the caller;
  // only race.failure tells them apart.
  d.views_lens = 0;
  EXPECT_EQ(extra(&wake), ZARN_EBUSY);
  EXPECT_EQ(race.failure, 0);
  d.views_lens = 1;
  EXPECT_EQ(extra(&wake), ZARN_EBUSY);
  EXPECT_EQ(race.failure, ZARN_EIO);
  EXPECT_EQ(extra(&wake), ZARN_EIO);  // the slot is returned from then on
  EXPECT_EQ(d.mark, 7u);
}

TEST_F(SceneFrame, ExtraFramesWaitWhileAnythingIsBusy) {
  race.history = 2;
  ASSERT_EQ(frame(), 0);
  struct Case {
    const char* name;
    void (*set)(SceneFrameRace*);
    int rc;
  } cases[] = {
      {"busy", [](SceneFrameRace* r) { r->busy = 1; }, ZARN_EBUSY},
      {"movie", [](SceneFrameRace* r) { r->movie_playing = 1; }, ZARN_EBUSY},
      {"stage", [](SceneFrameRace* r) { r->state->stage = 1; }, ZARN_EBUSY},
      {"retiring", [](SceneFrameRace* r) { r->state->sound_retiring = 1; }, ZARN_EBUSY},
      {"off thread", [](SceneFrameRace* r) { r->owner_thread = 0; }, ZARN_EPERM},
      {"history error", [](SceneFrameRace* r) { r->history_error = 5; }, ZARN_EAGAIN},
      {"no anchor", [](SceneFrameRace* r) {
         r->rider_set_held = 0;
         r->anchor_step = 0;
       }, ZARN_EAGAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneFrameRace saved = race;
    // Some cases write through r->state, so the state is saved next to the race; restoring the
    // race alone would carry a stage or a retiring flag into the next case.
    SceneFrameState saved_state = state;
    c.set(&race);
    uint64_t wake = 0;
    EXPECT_EQ(extra(&wake), c.rc);
    // No counter is reset between cases, so 0 here holds for every case so far.
    EXPECT_EQ(d.deferred, 0);
    race = saved;
    state = saved_state;
  }
}

TEST_F(SceneFrame, MovieFramesDrawTheFadeLayerAndKeepTheirFirstError) {
  race.movie_playing = 1;
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(d.movie_views, 1);
  EXPECT_EQ(d.views, 0);
  EXPECT_EQ(d.callback_clears, 1);
  EXPECT_EQ(d.slot_captures, 0);
  EXPECT_EQ(state.movie, 1u);
  d.movie_views_rc = 34;
  testing::internal::CaptureStderr();
  EXPECT_EQ(frame(), 34);
  // The step would succeed now, yet the error 34 kept from the frame before is returned without
  // calling it, which is why movie_views ends at 2 after three frames.
  d.movie_views_rc = 0;
  EXPECT_EQ(frame(), 34);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("line=348 error=34 transition=1"), std::string::npos) << err;
  EXPECT_EQ(d.movie_views, 2);
  // A movie frame's menu skin ready fails at its own line.
  state.movie_frame_error = 0;
  d.menu_skin = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(frame(), 129);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("line=352 error=129"), std::string::npos);
}

TEST_F(SceneFrame, RetirementCancelsAPendingSoundStageAndFinishesIt) {
  // Stage 0: nothing to cancel.
  StepResult out = {};
  EXPECT_EQ(scene_sound_retire(&race, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(sound.cancels, 0);
  // Stage 1: the cancel is resumable and its error latched.
  state = {};
  sound.frame = {ZARN_EBUSY};
  EXPECT_EQ(frame(), ZARN_EBUSY);
  sound.cancel = {ZARN_EBUSY};
  sound.cancel_error = 7;
  EXPECT_EQ(scene_sound_retire(&race, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  EXPECT_EQ(state.sound_retiring, 1u);
  EXPECT_EQ(frame(), ZARN_EBUSY);  // no frame while retiring
  // The second cancel reports 8, but the result keeps 7: the first error of a retirement wins.
  sound.cancel_error = 8;
  EXPECT_EQ(scene_sound_retire(&race, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 7);
  EXPECT_EQ(state.sound_retired, 1u);
  // Once retired, a further call returns the stored result and doesn't cancel again, so the count
  // stays at 2.
  EXPECT_EQ(scene_sound_retire(&race, &out), 0);
  EXPECT_EQ(sound.cancels, 2);
  // The finishing step aborts stage 1 and clears the record.
  EXPECT_EQ(scene_sound_retire_finish(&race, &out), 0);
  EXPECT_EQ(sound.abort_stage, 1u);
  EXPECT_EQ(out.error, 7);
  EXPECT_EQ(state.stage, 0u);
  EXPECT_EQ(state.sound_retired, 0u);
  EXPECT_EQ(state.sound_retiring, 0u);
  EXPECT_EQ(state.retire_result.error, 0);
  EXPECT_EQ(frame(), 0);
}

TEST_F(SceneFrame, RetirementAtTheWorldStageAbortsItAndTheUnbuiltSoundAnswers129) {
  sound.world = {ZARN_EBUSY};
  EXPECT_EQ(frame(), ZARN_EBUSY);
  ASSERT_EQ(state.stage, 2u);
  // At stage 2 the retirement itself runs the abort, which is busy once and then done. No
  // finishing step follows, and the frame below isn't held off as a retired one would be.
  sound.abort = {ZARN_EBUSY};
  StepResult out = {};
  EXPECT_EQ(scene_sound_retire(&race, &out), ZARN_EBUSY);
  EXPECT_EQ(scene_sound_retire(&race, &out), 0);
  EXPECT_EQ(sound.abort_stage, 2u);
  EXPECT_EQ(state.stage, 0u);
  // Without game audio the sound stage stops the frame with 129 at its line.
  scene_neighbours_install(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(frame(), 129);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("line=382 error=129"), std::string::npos);
  EXPECT_EQ(state.stage, 1u);
}

TEST(SceneFrameOpsUnbuilt, EveryStepAnswers129) {
  SceneFrameState state = {};
  int sound = 0;
  SceneFrameRace race = {};
  race.state = &state;
  race.ready = 1;
  race.render_module = 1;
  race.sound = &sound;
  race.frame_limit = 144;
  // Captured only to keep the expected failure line out of the test output. No fixture is used
  // here, so the test closes the failure lines itself.
  testing::internal::CaptureStderr();
  EXPECT_EQ(scene_frame_draw(&race, scene_frame_ops_unbuilt()), 129);
  testing::internal::GetCapturedStderr();
  scene_frame_failures_close();
}

}  // namespace
