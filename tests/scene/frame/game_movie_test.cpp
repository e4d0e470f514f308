/*
 * Drives the game module's movie functions, from open through start, steps and draws to stop or
 * retirement, against a scripted player and sound system. The fixture installs a table of
 * neighbour functions that count their calls and take their results from MovieScript. Starting a
 * movie pushes its state on the mix stack, and stopping or retiring it has to take that state off
 * again. Steps that answer ZARN_EBUSY are called again until they finish, so many checks count
 * calls to show that finished work is not repeated.
 */
#include "scene/frame/game_movie.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>

#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "scene/effects/scene_neighbours.h"

namespace {

// The movie player and the sound system's movie slot, scripted.
struct MovieScript {
  // Its address serves as the player handle; the value is not used.
  int player_token = 0;
  int stream_rc = 0;
  int start_rc = 0;
  std::deque<int> attach, detach, close, release;  // 16 keeps the step pending
  int32_t close_error2 = 0;
  int32_t attach_error = 0;
  int creates = 0, opens = 0, starts = 0, updates = 0, draws = 0, closes = 0, attaches = 0, detaches = 0,
      releases = 0;
  uint32_t paused = 0;
  int paused_calls = 0;
  void* created_with[3] = {};  // the sound system, file service and draw context
};
// The scripted functions are free functions and reach the current test's script through this
// pointer, which SetUp sets and TearDown clears.
MovieScript* g = nullptr;

// An empty queue answers 0, so a test lists just the results that differ from success.
int pop(std::deque<int>* q) {
  if (q->empty()) return 0;
  const int v = q->front();
  q->pop_front();
  return v;
}
// Splits a result into the step's flags: ZARN_EBUSY gives neither done nor clean, another error
// gives done without clean, and 0 gives both.
void step_of(int rc, StepResult* out) {
  step_result_clear(out);
  out->done = rc == ZARN_EBUSY ? 0u : 1u;
  out->clean = rc == 0 ? 1u : 0u;
}

int m_stream(void*, void*) { return g->stream_rc; }
// A nonzero mode attaches and zero detaches, each with its own queue and counter. A pending step
// returns ZARN_OK and shows only as done being 0, so the caller has to read the result as well.
int m_attach(void*, void*, void*, uint32_t mode, uint32_t* owned, StepResult* out) {
  const int rc = pop(mode ? &g->attach : &g->detach);
  (mode ? g->attaches : g->detaches)++;
  step_of(rc, out);
  // Written after step_of, which clears the result first.
  if (mode) out->error = g->attach_error;
  *owned = mode ? 1u : 0u;
  return rc == ZARN_EBUSY ? ZARN_OK : rc;
}
int m_release(void*, void*, StepResult* out) {
  g->releases++;
  const int rc = pop(&g->release);
  step_of(rc, out);
  return rc == ZARN_EBUSY ? ZARN_OK : rc;
}
int m_create(void*, void** player, void* sound, void* files, void* draw) {
  g->creates++;
  g->created_with[0] = sound;
  g->created_with[1] = files;
  g->created_with[2] = draw;
  *player = &g->player_token;
  return 0;
}
int m_open(void*, void*, const char*, void*) {
  g->opens++;
  return 0;
}
int m_pump(void*, void*) { return 0; }
int m_start(void*, void*) {
  g->starts++;
  return g->start_rc;
}
int m_update(void*, void*) {
  g->updates++;
  return 0;
}
int m_set_paused(void*, void*, uint32_t paused) {
  g->paused_calls++;
  g->paused = paused;
  return 0;
}
int m_draw(void*, void*, void*) {
  g->draws++;
  return 0;
}
int m_close(void*, void** player, StepResult* out) {
  g->closes++;
  const int rc = pop(&g->close);
  step_of(rc, out);
  out->error2 = g->close_error2;
  // The handle is dropped only when the close is done. A pending close leaves it in place for the
  // next call.
  if (out->done) *player = nullptr;
  return rc == ZARN_EBUSY ? ZARN_OK : rc;
}

class GameMovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &script;
    module = (GameModule*)calloc(1, sizeof(GameModule));
    // Each value reveals its index, so 2.5 means state 2 is in force and 10.5 means state 10.
    for (uint32_t i = 0; i < GAME_MODULE_MIX_STATES; i++) module->mix_values[i] = 0.5f + (float)i;
    module->mix_states[0] = 2;
    module->mix_current = module->mix_values[2];
    // Starts from the unbuilt table and replaces the movie entries, so the other functions keep
    // their default answers.
    sound = *scene_neighbours_unbuilt()->sound;
    sound.movie_stream = m_stream;
    sound.movie_attach = m_attach;
    sound.movie_release = m_release;
    ui = *scene_neighbours_unbuilt()->ui;
    ui.movie_create = m_create;
    ui.movie_open = m_open;
    ui.movie_pump = m_pump;
    ui.movie_start = m_start;
    ui.movie_update = m_update;
    ui.movie_set_paused = m_set_paused;
    ui.movie_draw = m_draw;
    ui.movie_close = m_close;
    table = *scene_neighbours_unbuilt();
    table.sound = &sound;
    table.ui = &ui;
    // The table is global, so the previous one is kept and put back in TearDown; otherwise later
    // tests would call into a destroyed fixture.
    before = scene_neighbours_install(&table);
    links = {1, 1, &sound_token, &files_token, &draw_token, &token};
  }
  void TearDown() override {
    scene_neighbours_install(before);
    // Some tests have freed the movie by now or not opened one. The pointer is null then, and free
    // accepts that.
    free(module->movie);
    free(module);
    g = nullptr;
  }
  // Opens and starts a movie whose audio attaches at once.
  void start() {
    // A failed ASSERT here leaves only this helper; the calling test carries on.
    ASSERT_EQ(game_module_movie_open(module, &links, "movie.bik"), 0);
    ASSERT_EQ(game_module_movie_update(module, &links), 0);
    ASSERT_TRUE(game_module_movie_playing(module));
  }
  int stop(StepResult* out) { return game_module_movie_stop(module, &links, out); }

  MovieScript script;
  GameModule* module = nullptr;
  GameMovieLinks links = {};
  SceneSoundOps sound = {};
  SceneUiOps ui = {};
  SceneNeighbours table = {};
  const SceneNeighbours* before = nullptr;
  int token = 0, sound_token = 0, files_token = 0, draw_token = 0;
};

TEST_F(GameMovieTest, OpenRefusesASecondMovieAndMissingLinks) {
  EXPECT_EQ(game_module_movie_open(module, &links, ""), ZARN_EINVAL);
  GameMovieLinks off = links;
  off.engine_thread = 0;
  EXPECT_EQ(game_module_movie_open(module, &off, "a"), ZARN_EPERM);
  off = links;
  off.ready = 0;
  EXPECT_EQ(game_module_movie_open(module, &off, "a"), ZARN_EINVAL);
  // The sound system's movie stream is asked before a player is made, so this refusal and the ones
  // above leave the create count untouched and a single create is expected below.
  script.stream_rc = 129;
  EXPECT_EQ(game_module_movie_open(module, &links, "a"), ZARN_ENODATA);
  script.stream_rc = 0;
  EXPECT_EQ(game_module_movie_open(module, &links, "a"), 0);
  EXPECT_EQ(game_module_movie_open(module, &links, "a"), ZARN_EBUSY);
  EXPECT_EQ(script.creates, 1);
  // The player is made for the engine's links the open was given.
  EXPECT_EQ(script.created_with[0], &sound_token);
  EXPECT_EQ(script.created_with[1], &files_token);
  EXPECT_EQ(script.created_with[2], &draw_token);
}

TEST_F(GameMovieTest, StartPushesTheMovieMixAndStopRestoresIt) {
  start();
  // The movie goes on top of the base state, so the depth moves from 0 to 1 and state 10 brings in
  // the mix value 10.5. The stop returns to state 2 and its 2.5.
  EXPECT_EQ(module->mix_depth, 1u);
  EXPECT_EQ(module->mix_states[1], 10u);
  EXPECT_FLOAT_EQ(module->mix_current, 10.5f);
  EXPECT_EQ(game_module_movie_update(module, &links), 0);  // already playing
  EXPECT_EQ(script.starts, 1);
  StepResult out = {};
  EXPECT_EQ(stop(&out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(module->mix_depth, 0u);
  EXPECT_FLOAT_EQ(module->mix_current, 2.5f);
  EXPECT_EQ(script.closes, 1);
  EXPECT_EQ(script.detaches, 1);
  EXPECT_FALSE(game_module_movie_playing(module));
  // Idle again: a new movie opens.
  EXPECT_EQ(game_module_movie_open(module, &links, "b"), 0);
}

TEST_F(GameMovieTest, AFullMixStackRefusesTheStart) {
  ASSERT_EQ(game_module_movie_open(module, &links, "a"), 0);
  // Depth 7 is the top of the stack. At 6 one more push fits, and the same movie can then start
  // without being opened again.
  module->mix_depth = 7;
  EXPECT_EQ(game_module_movie_update(module, &links), ZARN_ERANGE);
  EXPECT_FALSE(game_module_movie_playing(module));
  module->mix_depth = 6;
  EXPECT_EQ(game_module_movie_update(module, &links), 0);
  EXPECT_EQ(module->mix_depth, 7u);
}

TEST_F(GameMovieTest, TheAudioHandOverIsResumableAndItsErrorsLatched) {
  ASSERT_EQ(game_module_movie_open(module, &links, "a"), 0);
  // The first update meets a pending attach and the second completes it. That makes two attaches
  // but one start and one push, so a resumed update must not repeat those.
  script.attach = {ZARN_EBUSY};
  EXPECT_EQ(game_module_movie_update(module, &links), ZARN_EBUSY);
  EXPECT_EQ(game_module_movie_update(module, &links), 0);
  EXPECT_EQ(script.starts, 1);
  EXPECT_EQ(script.attaches, 2);
  EXPECT_EQ(module->mix_depth, 1u);
  StepResult out = {};
  ASSERT_EQ(stop(&out), 0);
  // An attach error is latched and returned from then on.
  ASSERT_EQ(game_module_movie_open(module, &links, "a"), 0);
  script.attach_error = 5;
  EXPECT_EQ(game_module_movie_update(module, &links), 5);
  EXPECT_EQ(game_module_movie_update(module, &links), 5);
  // Two attaches came from the first movie and one from this one. The second failing update
  // returned the latched 5 without asking the sound system again.
  EXPECT_EQ(script.attaches, 3);
}

TEST_F(GameMovieTest, StepsAndDrawsFollowPausesAndTheReadyFrame) {
  start();
  // Pauses are counted, and the player is updated only at zero. The count runs 1, 2, then 1 and 0
  // with the resumes, and the extra resume leaves it at 0, so the next single pause takes effect.
  EXPECT_EQ(game_module_movie_pause(module, &links, 1), 0);
  EXPECT_EQ(game_module_movie_pause(module, &links, 1), 0);
  EXPECT_EQ(game_module_movie_step(module, &links), 0);
  EXPECT_EQ(script.updates, 0);
  EXPECT_EQ(game_module_movie_pause(module, &links, 0), 0);
  EXPECT_EQ(game_module_movie_step(module, &links), 0);
  EXPECT_EQ(script.updates, 0);  // two pauses need two resumes
  EXPECT_EQ(game_module_movie_pause(module, &links, 0), 0);
  EXPECT_EQ(game_module_movie_pause(module, &links, 0), 0);  // not below zero
  EXPECT_EQ(game_module_movie_step(module, &links), 0);
  EXPECT_EQ(script.updates, 1);
  EXPECT_EQ(game_module_movie_pause(module, &links, 1), 0);
  EXPECT_EQ(game_module_movie_step(module, &links), 0);
  EXPECT_EQ(script.updates, 1);  // the extra resume did not bank a pause
  EXPECT_EQ(game_module_movie_pause(module, &links, 0), 0);
  // The last player update left a frame ready, and the first draw uses it up. The second draw
  // finds none and pauses the player. The player is told only when its paused state changes, hence
  // one call in all.
  EXPECT_EQ(game_module_movie_draw(module, &links), 0);
  EXPECT_EQ(script.paused_calls, 0);  // a ready frame: not paused, as the player already is
  EXPECT_EQ(script.draws, 1);
  EXPECT_EQ(game_module_movie_draw(module, &links), 0);  // no new frame: paused
  EXPECT_EQ(script.paused, 1u);
  EXPECT_EQ(script.paused_calls, 1);
  GameMovieLinks none = links;
  none.render_module = nullptr;
  EXPECT_EQ(game_module_movie_draw(module, &none), ZARN_EINVAL);
}

TEST_F(GameMovieTest, AStateOverTheMoviesMixHoldsTheStopUntilItIsGone) {
  start();
  // Popping now would remove the other owner's state, so the stop closes the player and then
  // waits, keeping its progress between calls.
  module->mix_states[2] = 4;  // another owner pushes its state
  module->mix_depth = 2;
  StepResult out = {};
  EXPECT_EQ(stop(&out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  EXPECT_EQ(script.closes, 1);
  EXPECT_EQ(stop(&out), ZARN_EBUSY);
  EXPECT_EQ(script.closes, 1);  // the player is not closed twice
  module->mix_depth = 1;
  EXPECT_EQ(stop(&out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(module->mix_depth, 0u);
  // Another state in the movie's place at the movie's depth holds the stop too.
  start();
  // The depth matches here, but the entry is not the movie's. Both have to fit before the pop.
  module->mix_states[1] = 4;
  EXPECT_EQ(stop(&out), ZARN_EBUSY);
  module->mix_states[1] = 10;
  EXPECT_EQ(stop(&out), 0);
  // A state below the top that is no mix state is a range error.
  start();
  // The stop has to bring back the mix of the state below, and 13 has no mix value to load.
  module->mix_states[0] = 13;
  EXPECT_EQ(stop(&out), ZARN_ERANGE);
}

TEST_F(GameMovieTest, AMovieNeverStartedStopsWithoutTouchingTheMixStack) {
  ASSERT_EQ(game_module_movie_open(module, &links, "a"), 0);
  // Entry 3 holds the same number a movie would push. The stop still leaves it alone, because this
  // movie has not pushed anything itself.
  module->mix_depth = 3;
  module->mix_states[3] = 10;
  StepResult out = {};
  EXPECT_EQ(stop(&out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(module->mix_depth, 3u);
  EXPECT_EQ(script.detaches, 0);
}

TEST_F(GameMovieTest, StopErrorsAreLatchedAndReportedOnceAndAPendingDetachIsRetried) {
  start();
  // The stop finishes in spite of both failures and returns ZARN_OK. The close error arrives in
  // error and the detach error in error2, so a caller must look at the result as well as the
  // return value.
  script.close_error2 = 30;
  script.detach = {ZARN_EIO};
  StepResult out = {};
  EXPECT_EQ(stop(&out), ZARN_OK);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 30);
  EXPECT_EQ(out.error2, ZARN_EIO);
  EXPECT_EQ(game_module_movie_stop_poll(module, &links), 0);  // idle: nothing latched
  // A pending detach is retried.
  script.close_error2 = 0;
  start();
  script.detach = {ZARN_EBUSY};
  script.release = {ZARN_EBUSY};
  EXPECT_EQ(game_module_movie_stop_poll(module, &links), ZARN_EBUSY);
  EXPECT_EQ(game_module_movie_stop_poll(module, &links), 0);
  // One detach from the first stop and two from this one. The queued release result stays unused,
  // since a stop detaches and does not release.
  EXPECT_EQ(script.detaches, 3);
  EXPECT_EQ(script.releases, 0);
}

TEST_F(GameMovieTest, RetirementReleasesClosesAndPopsInOrder) {
  start();
  // Each retire call gets as far as the next pending step. The first waits on the release, so
  // nothing is closed; the second passes the release and waits on the close, so the mix is still
  // pushed; the third closes and pops.
  script.release = {ZARN_EBUSY};
  script.close = {ZARN_EBUSY};
  StepResult out = {};
  EXPECT_EQ(game_module_movie_retire(module, &links, &out), ZARN_EBUSY);
  EXPECT_EQ(script.closes, 0);
  StepResult stopped = {};
  EXPECT_EQ(stop(&stopped), ZARN_EBUSY);  // the stop waits for the retirement
  EXPECT_EQ(game_module_movie_retire(module, &links, &out), ZARN_EBUSY);
  EXPECT_EQ(script.releases, 2);
  EXPECT_EQ(script.closes, 1);
  EXPECT_EQ(module->mix_depth, 1u);
  EXPECT_EQ(game_module_movie_retire(module, &links, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(module->mix_depth, 0u);
  // Retirement gives the audio up by releasing it, so no detach is made.
  EXPECT_EQ(script.detaches, 0);
  EXPECT_EQ(game_movie_free(module), 0);
  EXPECT_EQ(module->movie, nullptr);
  // With the movie freed there is nothing left to retire, and the call answers 0 at once.
  EXPECT_EQ(game_module_movie_retire(module, &links, &out), 0);
}

TEST_F(GameMovieTest, WithoutTheUiAndAudioTheOpenAnswersTheirStandIns) {
  // Installing null goes back to the default table, where the movie stream has nothing to offer.
  // TearDown still reinstalls the table saved by SetUp.
  scene_neighbours_install(nullptr);
  EXPECT_EQ(game_module_movie_open(module, &links, "a"), ZARN_ENODATA);
  EXPECT_FALSE(game_module_movie_playing(module));
}

}  // namespace
