/*
 * Takes a presentation from queued commands to its give-back through PresentHost, and reads what
 * reached the neighbouring modules from the counters of its presentation double. Commands wait in
 * slot 0's ring, the player steps until command_phase is 2, the start takes it to 3, and updates
 * play the ring empty and bring the phase back to 0. active_slot names the presenting slot and is
 * 2 when none presents, which can come an update after the phase reaches 0. Loops that wait for a
 * state are bounded, so a state that is not reached fails an expectation instead of hanging.
 */
#include "script/host/script_presentation.h"

#include <gtest/gtest.h>

#include <vector>

#include "game/loop/game_module.h"
#include "gfx/renderer/screen_fade_process.h"
#include "gfx/renderer/screen_fades.h"
#include "host/common/status.h"
#include "script/host/script_handlers.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_host_fades.h"
#include "script/host/script_host_tables.h"
#include "tests/script/host/script_presentation_double.h"
#include "tests/script/host/present_host.h"

namespace {

// Both commands share one hide, one show and one active slot: the switch from the first to the
// second happens inside phase 3, so these counters must stay at 1.
TEST(ScriptPresentation, ACommandPlaysBehindItsEntryFadeThenTheNextOneAndTheEndGivesBack) {
  PresentHost p(Masters{{{3}}, {{4}}});
  // The last three fields are frames. The fade-in takes 2 and the hold 1, so the countdown checked
  // below starts at 2 + 1 = 3.
  p.objects[0]->entry_fade = {1, 0, 2, 1, 2};
  p.push(0);
  p.push(1);
  ASSERT_EQ(p.present(), 0);
  EXPECT_EQ(p.cmd().command_phase, 3);
  EXPECT_EQ(p.host.active_slot.load(), 0);
  EXPECT_EQ(p.presentation.active_on, 1);
  EXPECT_EQ(p.presentation.hides, 1);
  EXPECT_EQ(p.presentation.ins, 1);
  EXPECT_FLOAT_EQ(p.presentation.in_seconds[0], script_frames_to_seconds(2));
  EXPECT_EQ(p.cmd().fade_held, 1);
  EXPECT_EQ(p.cmd().fade_hold_countdown, 3) << "fade-in and hold frames";
  EXPECT_EQ(p.cmd().result_word, 1) << "the second command is the skip target";
  int32_t first = script_host_ring_at(&p.cmd().ring, 0)->handle;
  EXPECT_EQ(p.slot(first).state, SCRIPT_VISIBLE_HELD) << "held behind the fade";
  for (int i = 0; i < 3; ++i) ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.slot(first).state, SCRIPT_VISIBLE_RUNNING) << "resumed when the countdown ran out";
  // The count falls from 2 to 1 when the first command is retired, so ring position 0 names the
  // second command from here on, and result_word turns to -1 because nothing is queued behind it.
  for (int i = 0; i < 8 && script_host_ring_count(&p.cmd().ring) == 2; ++i) ASSERT_EQ(p.update(), 0);
  ASSERT_EQ(script_host_ring_count(&p.cmd().ring), 1u) << "advanced to the second command";
  EXPECT_EQ(p.cmd().result_word, -1);
  int32_t second = script_host_ring_at(&p.cmd().ring, 0)->handle;
  EXPECT_EQ(p.slot(second).playing, 1);
  EXPECT_EQ(p.presentation.hides, 1) << "one presentation";
  for (int i = 0; i < 12 && p.cmd().command_phase == 3; ++i) ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.cmd().command_phase, 0) << "the end sequence ran after the last command";
  EXPECT_EQ(p.presentation.shows, 1);
  EXPECT_EQ(p.presentation.outs, 1);
  // The phase is already 0, but the slot is given back separately, so a few more updates are
  // allowed for it.
  for (int i = 0; i < 3 && p.host.active_slot.load() != 2; ++i) ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.host.active_slot.load(), 2);
  EXPECT_EQ(p.presentation.active_off, 1);
  EXPECT_EQ(p.presentation.held_clears, 1);
  EXPECT_EQ(p.end(), 0);
  EXPECT_EQ(p.presentation.shows, 1) << "nothing given back twice";
  EXPECT_EQ(p.presentation.active_off, 1);
}

// Each case steps the slot to phase 2 first, breaks one thing and only then starts the command, so
// the failure lands inside the start after preparation has succeeded. Whichever step fails, the
// end has to undo the same set: HUD, overlay view, active slot, casts and both object slots.
TEST(ScriptPresentation, AFailureAtAnyStepStillGivesEverythingBackOnce) {
  struct Case {
    const char* what;
    void (*fail)(PresentHost&);
    int want;
  } cases[] = {
      {"nothing fails", [](PresentHost&) {}, 0},
      {"the hide", [](PresentHost& p) { p.presentation.hud_answer = ZARN_ENOTSUP; }, ZARN_ENOTSUP},
      {"the play", [](PresentHost& p) { p.slot(0).error = ZARN_EIO; }, ZARN_EIO},
      {"the entry fade", [](PresentHost& p) { p.presentation.fade = nullptr; }, ZARN_ENODATA},
      {"the overlay", [](PresentHost& p) { p.presentation.in_answer = ZARN_ENOSPC; }, ZARN_ENOSPC},
      {"the restart", [](PresentHost& p) { p.objects[0]->groups[0].elements[0].length = 0; }, ZARN_ENOTSUP},
  };
  for (const Case& k : cases) {
    PresentHost p(Masters{{{6}}});
    p.push(0);
    p.push(0);  // the end retires both
    for (int i = 0; i < 4 && p.cmd().command_phase != 2; ++i) ASSERT_EQ(script_host_player_step(&p.host, 0, &p.frame), 0);
    k.fail(p);
    int32_t wait = 0;
    EXPECT_EQ(script_host_player_command_start(&p.host, 0, 1, 1, &p.frame, &wait), k.want) << k.what;
    // The second start must answer with the stored error without taking anything again, which is
    // why hides and active_on are still 1 below, also in the case where nothing fails.
    EXPECT_EQ(script_host_player_command_start(&p.host, 0, 1, 1, &p.frame, &wait), k.want) << "sticky: " << k.what;
    // Two cases want ZARN_ENOTSUP, the hide and the restart, but only the hide sets hud_answer. It
    // goes back to 0 before the end needs the HUD again.
    if (k.want == ZARN_ENOTSUP && p.presentation.hud_answer) p.presentation.hud_answer = 0;
    EXPECT_EQ(p.end(), k.want) << "reported by the end: " << k.what;
    EXPECT_EQ(p.presentation.shows, p.presentation.hides) << k.what;
    EXPECT_EQ(p.presentation.hides, 1) << k.what;
    EXPECT_EQ(p.presentation.restores, 1) << k.what;
    EXPECT_EQ(p.presentation.active_on, 1) << k.what;
    EXPECT_EQ(p.presentation.active_off, 1) << k.what;
    EXPECT_EQ(p.presentation.held_clears, 1) << k.what;
    EXPECT_EQ(p.host.active_slot.load(), 2) << k.what;
    EXPECT_EQ(script_host_ring_count(&p.cmd().ring), 0u);
    EXPECT_EQ(p.slot(0).in_use, 0) << k.what;
    EXPECT_EQ(p.slot(1).in_use, 0) << k.what;
    EXPECT_EQ(p.free_casts(), 10u) << k.what;
    EXPECT_EQ(p.cmd().start_error, 0) << k.what;
    // The first end hands over the stored error and clears it, so a second one has nothing to
    // report and nothing to give back.
    EXPECT_EQ(p.end(), 0) << "reported once: " << k.what;
    EXPECT_EQ(p.presentation.shows, 1) << k.what;
    EXPECT_EQ(p.presentation.active_off, 1) << k.what;
    EXPECT_EQ(p.presentation.held_clears, 1) << k.what;
  }
}

// The skip takes three updates: the first reads the input and sets the countdown to 1, the second
// empties the ring and ends the presentation, the third releases the active slot.
TEST(ScriptPresentation, SkipOnTheLastCommandFindsNoTargetAndEnds) {
  PresentHost p(Masters{{{100}}});
  p.push(0, SCRIPT_COMMAND_SKIPPABLE | SCRIPT_COMMAND_LOOPS);
  ASSERT_EQ(p.present(0, 0), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.status(), 2) << "a looping command waits";
  int32_t out = 0;
  EXPECT_EQ(script_host_skip_query(&p.host, &out), 0);
  EXPECT_EQ(out, 1);
  p.presentation.skip_down = {1};
  ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.cmd().skip_countdown, 1);
  EXPECT_EQ(p.cmd().result_word, -1) << "no target";
  EXPECT_EQ(p.status(), 5) << "finished";
  ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.cmd().command_phase, 0);
  EXPECT_EQ(script_host_ring_count(&p.cmd().ring), 0u);
  EXPECT_EQ(p.presentation.shows, 1);
  ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.host.active_slot.load(), 2);
  EXPECT_EQ(p.presentation.active_off, 1);
  EXPECT_EQ(p.free_casts(), 10u);
}

// pause_count goes 1, 2, 1 over the first three calls, so the object stays held until another
// resume brings it to 0. The overlay layer hears only of the change away from 0 and the change
// back.
TEST(ScriptPresentation, CountedPausesNeedAsManyResumes) {
  PresentHost p(Masters{{{100}}});
  p.push(0);
  ASSERT_EQ(p.present(0, 0), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(p.update(), 0);
  int32_t handle = script_host_ring_at(&p.cmd().ring, 0)->handle;
  ScriptObjectNode* n = p.slot(handle).node;
  // Kept before pausing: the three paused updates must leave the time exactly equal, and the first
  // update after the last resume must add one frame, 1.0.
  float t = n->time;
  EXPECT_EQ(script_host_player_pause(&p.host, 0, 1, 0), 0);
  EXPECT_EQ(script_host_player_pause(&p.host, 0, 1, 0), 0);
  EXPECT_EQ(script_host_player_pause(&p.host, 0, 0, 0), 0);
  EXPECT_EQ(p.cmd().pause_count, 1);
  EXPECT_EQ(p.status(), 3) << "still paused";
  EXPECT_EQ(p.slot(handle).state, SCRIPT_VISIBLE_HELD);
  EXPECT_EQ(p.presentation.pauses_on, 1) << "only the first pause reaches the overlay layer";
  for (int i = 0; i < 3; ++i) ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(n->time, t);
  EXPECT_EQ(script_host_player_pause(&p.host, 0, 0, 0), 0);
  EXPECT_EQ(p.presentation.pauses_off, 1);
  EXPECT_EQ(p.status(), 1);
  ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(n->time, t + 1.0f);
  // An unmatched resume is accepted. If it took the count to -1, the next pause would only bring
  // it back to 0 and hold nothing.
  EXPECT_EQ(script_host_player_pause(&p.host, 0, 0, 0), 0);
  EXPECT_EQ(p.cmd().pause_count, 0) << "never below 0";
}

// The hold of 30 covers updates 1 to 30, the skip is taken on update 31 and the presentation ends
// on update 32.
TEST(ScriptPresentation, AHoldValueIgnoresTheSkipInputForItsFrames) {
  PresentHost p(Masters{{{1000}}});
  p.push(0);
  ASSERT_EQ(p.present(0, 0), 0);
  ASSERT_EQ(script_host_hold_set(&p.host, 30), 0);
  // Set once, before the hold runs out, and still expected to act on update 31: the hold delays
  // the input and does not use it up.
  p.presentation.skip_down = {1};
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(p.update(), 0);
    ASSERT_EQ(p.cmd().skip_countdown, 0) << i;
  }
  ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.cmd().skip_countdown, 1) << "skipped on frame 31";
  ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.cmd().command_phase, 0) << "and ended";
}

// The double answers busy twice, so the release needs three requests: one inside the update that
// ends the presentation, a second that is busy again, and a third that is accepted.
TEST(ScriptPresentation, SoundReleaseWaitsForTheGameSoundWithoutLatching) {
  PresentHost p(Masters{{{1}}});
  p.push(0);
  ASSERT_EQ(p.present(0, 0), 0);
  p.presentation.end_busy = 2;
  int rc = 0;
  // The result is not asserted inside the loop, because the update that makes the first request is
  // expected to return ZARN_EBUSY.
  for (int i = 0; i < 8 && p.presentation.end_requests == 0; ++i) rc = p.update();
  EXPECT_EQ(rc, ZARN_EBUSY) << "the update that ends the presentation asks for the release";
  EXPECT_EQ(p.cmd().command_phase, 0);
  EXPECT_EQ(p.host.error, 0) << "not latched while waiting cleanly";
  EXPECT_EQ(p.host.active_slot.load(), 2);
  EXPECT_EQ(p.update(), ZARN_EBUSY);
  EXPECT_EQ(p.update(), 0);
  EXPECT_EQ(p.presentation.end_requests, 3);
  EXPECT_EQ(p.presentation.held_clears, 1);
  EXPECT_EQ(p.presentation.active_off, 1);
  EXPECT_EQ(p.host.sound_release.active, 0);
}

// Goes through the three operation tables set up by the fill functions: the state entry steps the
// slot to phase 2, the race flow starts the command, and the gameplay table runs the host until
// active_slot is 2.
TEST(ScriptPresentation, TheGameFlowsEntriesDriveAPresentationToItsEnd) {
  PresentHost p(Masters{{{2}}});
  RaceFlowOps flow = {};
  GameplayNeighbourOps play = {};
  StateEntryOps entry = {};
  script_host_fill_race_flow(&flow);
  script_host_fill_gameplay(&play);
  script_host_fill_state_entry(&entry);
  GameplayScriptQuery query = {};
  ASSERT_EQ(flow.results_query(flow.context, p.gameplay.get(), &p.host, &query), 0);
  EXPECT_EQ(query.done, 1u);
  EXPECT_EQ(query.found, 0u) << "nothing queued";
  p.push(0);
  RaceFlowHostStep step = {&p.gameplay->session, &p.data_state, &p.data_record, nullptr, p.frame.sound};
  for (int i = 0; i < 4 && p.cmd().command_phase != 2; ++i) ASSERT_EQ(entry.player_step_start(entry.context, &p.host, &step), 0);
  ASSERT_EQ(p.cmd().command_phase, 2);
  ASSERT_EQ(flow.results_query(flow.context, p.gameplay.get(), &p.host, &query), 0);
  EXPECT_EQ(query.found, 1u);
  // Starting at -1 shows that the call wrote all three results, since 0 is a real answer for owned
  // and dropped.
  int32_t owned = -1, dropped = -1, held = -1;
  ASSERT_EQ(flow.command_start(flow.context, &p.host, 0, &step, &owned, &dropped, &held), 0);
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(held, 1);
  StateHostWords words = {};
  ASSERT_EQ(entry.host_state(entry.context, &p.host, &words), 0);
  EXPECT_EQ(words.active_player, 0);
  EXPECT_EQ(words.command_in_progress, 1u);
  int32_t status = -1;
  ASSERT_EQ(play.script_player_status(play.context, &p.host, 0, &status), 0);
  EXPECT_EQ(status, 1);
  for (int i = 0; i < 10 && p.host.active_slot.load() != 2; ++i) ASSERT_EQ(play.script_host_run(play.context, p.gameplay.get()), 0);
  ASSERT_EQ(entry.host_state(entry.context, &p.host, &words), 0);
  EXPECT_EQ(words.active_player, 2);
  EXPECT_EQ(words.command_in_progress, 0u);
  EXPECT_EQ(p.presentation.shows, 1);
  EXPECT_EQ(p.presentation.active_off, 1);
  StepResult r = {};
  EXPECT_EQ(flow.release_resources(flow.context, &p.host, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(entry.player_release(entry.context, &p.host, 0), 0) << "an idle slot ends at once";
  EXPECT_EQ(p.presentation.shows, 1);
  // The player slots are 0 and 1. The value 2 means no slot in active_slot, so it is refused as an
  // index.
  EXPECT_EQ(flow.command_start(flow.context, &p.host, 2, &step, &owned, &dropped, &held), ZARN_EINVAL);
}

// The status at the last frame depends on the ring and not on the object: a single command gives
// 5, a second one queued behind it gives 4.
TEST(ScriptPresentation, TheStatusOfACommandAtItsLastFrame) {
  struct Case {
    int commands;
    int32_t want;  // 4 with a next command, 5 finished
  } cases[] = {{1, 5}, {2, 4}};
  for (const Case& k : cases) {
    PresentHost p(Masters{{{4}}});
    for (int i = 0; i < k.commands; ++i) p.push(0);
    ASSERT_EQ(p.present(0, 0), 0);
    EXPECT_EQ(p.status(), 1);
    int32_t handle = script_host_ring_at(&p.cmd().ring, 0)->handle;
    // Stops at the node's last step, because a further update could already advance the ring or
    // end the presentation and so change the status.
    for (int i = 0; i < 8 && p.slot(handle).node->state != SCRIPT_NODE_LAST_STEP; ++i) ASSERT_EQ(p.update(), 0);
    ASSERT_EQ(p.slot(handle).node->state, SCRIPT_NODE_LAST_STEP);
    EXPECT_EQ(p.status(), k.want) << k.commands;
    // Slot and node point at each other, and both queries check the link back before they answer.
    // The pointer is restored below, before p is torn down.
    p.slot(handle).node->slot = nullptr;
    int32_t out = 0;
    EXPECT_EQ(script_host_player_status_get(&p.host, 0, &out), ZARN_ENODATA) << "a node that does not point back";
    EXPECT_EQ(script_host_skip_query(&p.host, &out), ZARN_ENODATA);
    p.slot(handle).node->slot = &p.slot(handle);
  }
}

// The game module's movie for the presentation tests: it opens at once and counts stops.
struct QuietMovie {
  ScriptMovieOps ops = {};
  const ScriptMovieOps* previous = nullptr;
  int opens = 0, stops = 0;
  QuietMovie() {
    // The callbacks are lambdas without captures, which lets them become plain function pointers,
    // so they reach the counters through context. The installed table lives in this object, which
    // must therefore stay in place until its destructor runs.
    ops.context = this;
    ops.movie_playing = [](void*, GameplayContext*, int32_t* playing) {
      *playing = 0;
      return 0;
    };
    ops.movie_open = [](void* c, GameplayContext*, const char*, int32_t* opened) {
      ((QuietMovie*)c)->opens++;
      *opened = 1;
      return 0;
    };
    ops.movie_open_step = [](void*, GameplayContext*) { return 0; };
    ops.movie_hard_failed = [](void*, GameplayContext*) { return 0; };
    ops.movie_stop = [](void* c, GameplayContext*) {
      ((QuietMovie*)c)->stops++;
      return 0;
    };
    ops.movie_retire = [](void*, GameplayContext*) { return 0; };
    ops.music_script_cue_stop = [](void*, GameplayContext*) { return 0; };
    previous = script_movie_ops_install(&ops);
  }
  ~QuietMovie() { script_movie_ops_install(previous); }
};

TEST(ScriptPresentation, AMovieEndsBehindATwoSecondFadeOut) {
  PresentHost p(Masters{{{4}}});
  // Declared after p and so destroyed first: the earlier movie table is back in place before p is
  // torn down.
  QuietMovie movie;
  script_host_ring_push(&p.cmd().ring, 30, SCRIPT_COMMAND_SKIPPABLE, nullptr);
  // One busy answer makes the first start return ZARN_EBUSY with wait at 1. Repeating the same
  // call completes it, which works only because waiting leaves start_error at 0; a stored error
  // would be returned again.
  p.presentation.show_busy = 1;
  for (int i = 0; i < 4 && p.cmd().command_phase != 2; ++i) ASSERT_EQ(script_host_player_step(&p.host, 0, &p.frame), 0);
  ASSERT_EQ(p.cmd().command_phase, 2);
  EXPECT_EQ(movie.opens, 1);
  int32_t wait = 0;
  EXPECT_EQ(script_host_player_command_start(&p.host, 0, 1, 1, &p.frame, &wait), ZARN_EBUSY);
  EXPECT_EQ(wait, 1) << "the show waited for the game module";
  EXPECT_EQ(p.cmd().start_error, 0) << "waiting is no failure";
  ASSERT_EQ(script_host_player_command_start(&p.host, 0, 1, 1, &p.frame, &wait), 0);
  EXPECT_EQ(wait, 0);
  EXPECT_EQ(p.presentation.restores, 1) << "the overlay view for the movie";
  EXPECT_EQ(p.presentation.movie_updates, 1) << "updated once for the bind";
  for (int i = 0; i < 3; ++i) ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.cmd().command_phase, 3) << "playing until the movie reports its end";
  // With no command queued behind the movie, a single update after this flag has to stop the
  // movie, start the fade and end the presentation.
  p.presentation.movie_finished = 1;
  ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.fade.active, 1);
  EXPECT_FLOAT_EQ(p.fade.out, 2.0f);
  EXPECT_FLOAT_EQ(p.fade.in, 0.0f);
  EXPECT_EQ(p.cmd().command_phase, 0) << "no next command: ended";
  EXPECT_EQ(movie.stops, 1);
  EXPECT_EQ(p.presentation.shows, 1);
  EXPECT_EQ(p.presentation.restores, 1) << "an ended presentation restores nothing more";
  EXPECT_EQ(p.presentation.outs, 1);
  EXPECT_FLOAT_EQ(p.presentation.out_seconds[0], 0.5f) << "a movie's end fade holds nothing";
}

// With exit_fade frames of 2, 3 and 4, the whole 2 + 3 + 4 = 9 frames are still to run when the
// command reaches its last frame, and the overlay leaves over that same time. The fade outlives
// the presentation, so the phase is 0 while fade_held is still 1.
TEST(ScriptPresentation, TheExitFadeRunsOutBehindTheEndAndTheOverlayLeavesWithIt) {
  PresentHost p(Masters{{{3}}});
  p.objects[0]->exit_fade = {1, 1, 2, 3, 4};
  p.push(0);
  ASSERT_EQ(p.present(0, 0), 0);
  // The object has no entry fade, so a fade seen later can only be the exit fade.
  EXPECT_EQ(p.fade.active, 0);
  for (int i = 0; i < 8 && p.cmd().command_phase == 3; ++i) ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.cmd().command_phase, 0);
  EXPECT_EQ(p.fade.active, 1) << "the exit fade started at the last frame";
  EXPECT_FLOAT_EQ(p.fade.in, script_frames_to_seconds(2));
  EXPECT_FLOAT_EQ(p.fade.hold, script_frames_to_seconds(3));
  ASSERT_EQ(p.presentation.outs, 1);
  EXPECT_FLOAT_EQ(p.presentation.out_seconds[0], script_frames_to_seconds(2) + script_frames_to_seconds(3) +
                                                     script_frames_to_seconds(4))
      << "the overlay leaves over what is left of the fade";
  EXPECT_EQ(p.cmd().fade_held, 1) << "kept while the fade runs out";
}

// Bit 1 (0x02) of the HUD flags follows waiting_pause, and the other bits must survive an update:
// 0x10 stays 0x10 without the pause and becomes 0x12 with it.
TEST(ScriptPresentation, TheHudFlagShowsAPauseWaitingForTheNextCommand) {
  PresentHost p(Masters{{{100}}});
  p.push(0);
  p.push(0);
  ASSERT_EQ(p.present(0, 0), 0);
  p.hud.flags = 0x10;
  p.hud.word = 7;
  ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.hud.flags, 0x10) << "no pause: bit 1 clear, the rest kept";
  EXPECT_EQ(p.hud.word, 7u);
  // The next command's master is still loading when the skip asks for it.
  int32_t next = script_host_ring_at(&p.cmd().ring, 1)->handle;
  ScriptVisibleSlot& v = p.slot(next);
  // Puts the second command's slot back to loading by hand: no master yet, master 0 pending and
  // its binding removed. The skip then finds a next command that cannot start, so it must pause
  // and keep both commands queued.
  v.state = SCRIPT_VISIBLE_LOADING;
  v.pending_master = 0;
  v.master = -1;
  p.bindings[0] = nullptr;
  EXPECT_EQ(script_host_player_skip(&p.host, 0), 0);
  EXPECT_EQ(p.cmd().waiting_pause, 1);
  EXPECT_EQ(p.presentation.pauses_on, 1);
  ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.hud.flags, 0x12) << "waiting";
  EXPECT_EQ(script_host_ring_count(&p.cmd().ring), 2u);
  EXPECT_EQ(p.status(), 4) << "skipping to a next command";
  p.bindings[0] = p.objects[0].get();
  v.started = 0;  // the test's own loading slot: its node comes with the refresh
  ASSERT_NE(v.node, nullptr);
  ScriptObjectNode* old = v.node;
  StepResult r = {};
  // Slot and node are unlinked in both directions before the close, so the slot is not left
  // pointing at a closed node and the refresh can give it a new one.
  v.node = nullptr;
  old->slot = nullptr;
  EXPECT_EQ(script_node_close(&p.host, old, &r), 0);
  // With bit 1 as the only one set, clearing it leaves the flags at 0 and the word is cleared too.
  // Earlier 0x10 remained, which is why the word kept its 7.
  p.hud.flags = 0x02;
  for (int i = 0; i < 3 && p.cmd().waiting_pause; ++i) ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.cmd().waiting_pause, 0) << "released once the command was ready";
  EXPECT_EQ(p.presentation.pauses_off, 1);
  EXPECT_EQ(script_host_ring_count(&p.cmd().ring), 1u) << "and advanced to it";
  ASSERT_EQ(p.update(), 0);
  EXPECT_EQ(p.hud.flags, 0);
  EXPECT_EQ(p.hud.word, 0u) << "an empty flags word clears the word after it";
}

}  // namespace
