/*
 * Runs the staged gameplay tick, and the event, HUD and replay-rider calls beside it, against a
 * GameplayRig of test doubles that logs calls, stage numbers and loan counts. A tick walks a chain
 * of numbered stages whose position is kept in ctx->tick, so a busy answer can leave it part-way
 * and the next call goes on from there, while a real failure sticks. Faults are injected by call
 * name through the rig's busy and fail maps. The scheduler report count, the environment and the
 * per-thread profile switch outlive a rig, so tests that change them put them back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "tests/support/gameplay_doubles.h"
#include "tests/support/test_env.h"

namespace {

using Stages = std::vector<uint32_t>;

// Stage numbers are names, not positions: 25 and 27 run between 4 and 5, 26 runs before 22, and 23
// comes last. Stages 11 and 20 are absent because they belong to the shorter road, taken when the
// player's own stages are passed over.
const Stages kNormalRoad = {0, 1, 2, 3, 4, 25, 27, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 21, 26, 22, 24, 23};

// The search restarts one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa". An empty needle would match at every position and give the text's length plus
// one.
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct RoadCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing and must reach
  // everything through the rig they are given.
  void (*setup)(GameplayRig*);
  Stages stages;
};

TEST(GameTick, RoadsThroughTheChain) {
  // The rows differ in where they leave the normal road. Course input leaves after stage 7, a
  // pending finish jumps from 1 to 5 and leaves after 6, and playback leaves after 5; these three
  // join the short road at 11. The other two rows drop a single stage each: 27 for flag bit 3, 22
  // for replay state 3.
  const RoadCase cases[] = {
      {"normal", [](GameplayRig*) {}, kNormalRoad},
      {"course input took the frame", [](GameplayRig* r) { r->course_input_took = 1; },
       {0, 1, 2, 3, 4, 25, 27, 5, 6, 7, 11, 20, 21, 26, 22, 24, 23}},
      {"input not consumed while a finish is pending", [](GameplayRig* r) { r->pending_finish = 1; },
       {0, 1, 5, 6, 11, 20, 21, 26, 22, 24, 23}},
      {"replay playback", [](GameplayRig* r) { r->playback = 1; },
       {0, 1, 2, 3, 4, 25, 5, 11, 20, 21, 26, 22, 24, 23}},
      {"script gate skipped", [](GameplayRig* r) { r->words.flags = 1u << 3; },
       {0, 1, 2, 3, 4, 25, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 21, 26, 22, 24, 23}},
      {"cameras skipped in replay state 3", [](GameplayRig* r) { r->replay_state = 3; },
       {0, 1, 2, 3, 4, 25, 27, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 21, 26, 24, 23}},
  };
  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameplayRig rig;
    c.setup(&rig);
    int32_t completed = 0;
    ASSERT_EQ(rig.tick(&completed), 0);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(rig.stages, c.stages);
    // The rig starts at frame 100, so a completed tick adds exactly one. The stage must be back at
    // 0 and both loans returned, or the next tick would start in the middle of the chain.
    EXPECT_EQ(rig.ctx->frame_counter, 101u);
    EXPECT_EQ(rig.ctx->tick.stage, 0u);
    EXPECT_EQ(rig.sound_loans, 0u);
    EXPECT_EQ(rig.script_loans, 0u);
  }
}

TEST(GameTick, BucketsAndFlagsOnTheNormalRoad) {
  GameplayRig rig;
  int32_t completed = 0;
  ASSERT_EQ(rig.tick(&completed), 0);
  const std::vector<std::string> buckets = {"effects 1", "effects 5", "effects 6", "spatial 1",
                                            "effects 2", "effects 3", "effects 4"};
  std::vector<std::string> seen;
  for (const std::string& s : rig.log) {
    // rfind with position 0 can match only at the start of the entry, which makes it a prefix
    // test. The order of the log is kept, so the comparison below checks sequence as well as
    // presence.
    if (s.rfind("effects", 0) == 0 || s.rfind("spatial", 0) == 0) seen.push_back(s);
  }
  EXPECT_EQ(seen, buckets);
  // The loans bracket the whole tick.
  EXPECT_EQ(rig.log.front(), "script_borrow");
  EXPECT_EQ(rig.log.back(), "script_return");

  GameplayRig off;
  // Bits 1, 2 and 4 together make 22. They remove effects 1, 2 and 3 and the spatial update, while
  // effects 4 still runs.
  off.words.flags = (1u << 1) | (1u << 2) | (1u << 4);
  ASSERT_EQ(off.tick(&completed), 0);
  EXPECT_TRUE(off.calls("effects 1").empty());
  EXPECT_TRUE(off.calls("spatial").empty());
  EXPECT_TRUE(off.calls("effects 2").empty());
  EXPECT_TRUE(off.calls("effects 3").empty());
  EXPECT_EQ(off.calls("effects 4").size(), 1u);
  // Bit 0: no replay step, and the second road.
  GameplayRig no_replay;
  no_replay.words.flags = 1u;
  ASSERT_EQ(no_replay.tick(&completed), 0);
  EXPECT_TRUE(no_replay.calls("replay_step").empty());
  EXPECT_EQ(no_replay.calls("effects 5").size(), 1u);
  EXPECT_TRUE(no_replay.calls("effects 6").empty());
}

TEST(GameTick, BusyStagesResumeWhereTheyWaited) {
  GameplayRig rig;
  rig.views = 2;
  // A busy camera is excused only while a shot switch is under way; without this the same answer
  // would fail the tick for good, as the unexcused cases below show.
  rig.shot_switching = 1;
  // A busy entry of 1 gives one busy answer and is then used up, so the second tick passes with no
  // further set-up.
  rig.busy["camera 1"] = 1;
  int32_t completed = 0;
  EXPECT_EQ(rig.tick(&completed), ZARN_EBUSY);
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(rig.ctx->tick.stage, 22u);
  // The cursor is the view index inside stage 22. View 0 is finished, so the tick waits at view 1
  // and the resumed stage starts there.
  EXPECT_EQ(rig.ctx->tick.cursor, 1u);
  rig.stages.clear();
  rig.log.clear();
  ASSERT_EQ(rig.tick(&completed), 0);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(rig.stages, (Stages{22, 24, 23}));
  // View 0 is not updated twice, and the loans are not taken again.
  EXPECT_EQ(rig.calls("camera"), (std::vector<std::string>{"camera 1"}));
  EXPECT_TRUE(rig.calls("script_borrow").empty());
  EXPECT_EQ(rig.script_loans, 0u);

  // A player frame that is not done yet waits at its stage.
  GameplayRig frame;
  frame.frame_done = 0;
  EXPECT_EQ(frame.tick(&completed), ZARN_EBUSY);
  EXPECT_EQ(frame.ctx->tick.stage, 13u);
  frame.frame_done = 1;
  frame.stages.clear();
  ASSERT_EQ(frame.tick(&completed), 0);
  EXPECT_EQ(frame.stages.front(), 13u);
  // The player frame stage was entered twice, yet it must count as one half-step: repeating the
  // stage after a wait must not advance it again.
  EXPECT_EQ(frame.ctx->tick_half_done, 1u);
}

TEST(GameTick, UnexcusedBusyAnswersFail) {
  struct Case {
    const char* name;
    void (*setup)(GameplayRig*);
    uint32_t stage;
  };
  // Every row answers ZARN_EBUSY, just as an excused wait does, so the return code cannot tell
  // them apart. The difference is that these print a report and latch first_error, which stops
  // later ticks from resuming.
  const Case cases[] = {
      {"camera without a shot switch", [](GameplayRig* r) { r->busy["camera 0"] = 1; }, 22},
      {"replay step while the capture stops",
       [](GameplayRig* r) {
         r->busy["replay_step"] = 1;
         r->capture_stopping = 1;
       },
       4},
      {"player frame outside its split", [](GameplayRig* r) { r->busy["player_frame"] = 1; }, 13},
      {"course script with a pending wait",
       [](GameplayRig* r) {
         r->busy["course_script"] = 1;
         r->script.pending_wait = 1;
       },
       16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameplayRig rig;
    c.setup(&rig);
    int32_t completed = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.tick(&completed), ZARN_EBUSY);
    std::string err = testing::internal::GetCapturedStderr();
    // The space after the number makes the match exact: "stage=4 " cannot be satisfied by a stage
    // such as 40.
    EXPECT_NE(err.find("stage=" + std::to_string(c.stage) + " "), std::string::npos) << err;
    EXPECT_EQ(rig.ctx->tick.first_error, ZARN_EBUSY);
  }
  // Excused: the course script runs neither a wait nor a handler and has a suspended call.
  GameplayRig ok;
  ok.busy["course_script"] = 1;
  // The same busy answer from the same call as in the last row above. A suspended call excuses it
  // where a pending wait did not, so the tick stays at stage 16 with nothing latched.
  ok.script.suspended_call = 1;
  int32_t completed = 0;
  EXPECT_EQ(ok.tick(&completed), ZARN_EBUSY);
  EXPECT_EQ(ok.ctx->tick.first_error, 0);
  EXPECT_EQ(ok.ctx->tick.stage, 16u);
}

TEST(GameTick, FailureLatchesAndPrintsOnce) {
  GameplayRig rig;
  rig.fail["course_script"] = ZARN_EIO;
  int32_t completed = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.tick(&completed), ZARN_EIO);
  EXPECT_EQ(rig.tick(&completed), ZARN_EIO);
  // With the injected fault gone, the third tick can fail only from the latched first_error. A
  // latched tick answers with the old error and prints nothing more, hence one report for three
  // calls.
  rig.fail.clear();
  EXPECT_EQ(rig.tick(&completed), ZARN_EIO);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "native gameplay simulation failed"), 1) << err;
  EXPECT_NE(err.find("owner=WScript error=5 stage=16 view=0 state=1 pending=0 replay=0 flags=0 player_stage=2 "
                     "player_index=1\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(rig.ctx->tick.stage, 16u);

  GameplayRig bad;
  // Stage 28 is one past 27, the highest number on the roads above. A corrupt stage must be
  // reported as an error rather than run or skipped.
  bad.ctx->tick.stage = 28;
  testing::internal::CaptureStderr();
  EXPECT_EQ(bad.tick(&completed), ZARN_EINVAL);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("owner=invalid_stage error=22 stage=28"), std::string::npos) << err;
}

TEST(GameTick, TransportFailurePrintsItsBlockFirst) {
  GameplayRig rig;
  rig.words.in_event = 1;
  rig.ctx->current = 14;
  rig.ctx->transport.target = 23;
  rig.ctx->transport.phase = 4;
  rig.ctx->transport.active = 1;
  rig.fail["crowd2d"] = ZARN_EIO;
  int32_t completed = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.tick(&completed), ZARN_EIO);
  std::string err = testing::internal::GetCapturedStderr();
  size_t a = err.find("TRANSPORT_FAILURE error=5 argument=0 target=23 phase=4 ");
  // The values 1 to 9 are all different, so two swapped fields in the printed line would break the
  // match.
  size_t b = err.find("TRANSPORT_COURSE loading=1 caller=2 active_pass=3 budget_pending=4 release_pending=5 "
                      "completion_stage=6 select_phase=7 selected_course=8 index=9\n");
  size_t c = err.find("owner=Crowd2D");
  ASSERT_NE(a, std::string::npos) << err;
  ASSERT_NE(b, std::string::npos) << err;
  ASSERT_NE(c, std::string::npos) << err;
  // The transport block has to come before the general failure line, and its two lines must keep
  // their own order.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST(GameTick, SchedulerFailuresPrintSixteenTimesPerProcess) {
  // The count belongs to the process, not to the rig. Starting at 14 makes the next failures the
  // 15th, 16th and 17th, which straddles the limit of sixteen without provoking the earlier ones.
  game_tick_scheduler_reports_set(14);
  GameplayRig rig;
  rig.ctx->pending = 2;  // state 1 starts the pre-event set-up, which fails
  rig.fail["entry PRE_EVENT"] = ZARN_EIO;
  rig.busy["entry PRE_EVENT"] = 1;
  rig.ctx->start_lights.running = 0;
  int32_t completed = 0;
  testing::internal::CaptureStderr();
  // The 15th: busy while the race flow is busy is excused but still printed.
  rig.ctx->results.active = 1;
  rig.ctx->current = 1;
  EXPECT_EQ(rig.tick(&completed), ZARN_EBUSY);
  EXPECT_EQ(rig.ctx->tick.first_error, 0);
  rig.ctx->results.active = 0;
  // The 16th fails the tick.
  EXPECT_EQ(rig.tick(&completed), ZARN_EIO);
  // Clearing the tick removes the latched error, so the third call reaches the scheduler again
  // instead of returning early. It also forgets the loan pointers without returning them, so the
  // rig's counts are zeroed by hand to match.
  memset(&rig.ctx->tick, 0, sizeof(rig.ctx->tick));
  rig.sound_loans = rig.script_loans = 0;
  // The 17th prints nothing of its own.
  EXPECT_EQ(rig.tick(&completed), ZARN_EIO);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "STATE2_SCHEDULER_FAILURE"), 2) << err;
  EXPECT_NE(err.find("STATE2_SCHEDULER_FAILURE error=16 current=1 pending=2 pending_arg=0 entry=0 phase=0/0 "
                     "course=0/0 timed=0 mode=4 category=0 session=0 event=0 replay=0 flags=0 two_active=0 "
                     "two_stage=0 one_stage=0\n"),
            std::string::npos)
      << err;
  // Two general reports, for the 16th and 17th failures: the limit covers the scheduler's own line
  // only, and the excused 15th never failed the tick.
  EXPECT_EQ(count_of(err, "native gameplay simulation failed"), 2) << err;
  // Back to zero, so later tests in the same process have the whole allowance.
  game_tick_scheduler_reports_set(0);
}

// Runs fn with ZARN_PROFILE_FRAMES set on a fresh read of this thread's switch.
template <typename Fn>
void with_profile(const char* value, Fn fn) {
  if (value) test_env_set("ZARN_PROFILE_FRAMES", value);
  else test_env_unset("ZARN_PROFILE_FRAMES");
  // The switch is read once and kept per thread, so a changed variable has no effect until this
  // reset. The environment must therefore be set first.
  game_tick_profile_thread_reset();
  fn();
  // A failed ASSERT inside fn returns from fn alone, so this clean-up still runs and the setting
  // does not reach the next test.
  test_env_unset("ZARN_PROFILE_FRAMES");
  game_tick_profile_thread_reset();
}

TEST(GameTickProfile, PrintsSlowFailedAndOncePerSecond) {
  with_profile("1", [] {
    GameplayRig rig;
    int32_t completed = 0;
    testing::internal::CaptureStderr();
    // The first tick prints as the first periodic line.
    ASSERT_EQ(game_tick_profiled(rig.ctx.get(), &completed), 0);
    std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.rfind("NATIVE_SIMULATION_TIMING frame_before=100 frame_after=101 frame_known=1/1 ", 0), 0u)
        << first;
    EXPECT_NE(first.find("result=0 completed=1 stage=0 stages_ns="), std::string::npos) << first;
    // 5 ms ticks stay quiet until more than a second has passed since that line.
    rig.stage_ns = 5000000ull / 60;  // each clock read moves on; about 5 ms a tick
    testing::internal::CaptureStderr();
    // At 53 clock steps a tick, 83,333 ns a step comes to 4,416,649 ns. Three such ticks stay well
    // below both the slow limit and the one-second interval.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(game_tick_profiled(rig.ctx.get(), &completed), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    rig.now_ns += 1000000000ull;
    testing::internal::CaptureStderr();
    ASSERT_EQ(game_tick_profiled(rig.ctx.get(), &completed), 0);
    EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "NATIVE_SIMULATION_TIMING"), 1);
    // A 20 ms tick prints at once.
    rig.stage_ns = 20000000ull / 20;
    testing::internal::CaptureStderr();
    ASSERT_EQ(game_tick_profiled(rig.ctx.get(), &completed), 0);
    std::string slow = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(slow, "NATIVE_SIMULATION_TIMING"), 1) << slow;
    // Each entry equals one clock step, 1,000,000 ns, so a stage's time is the distance between
    // two neighbouring clock reads.
    EXPECT_NE(slow.find("stages_ns=0:1000000,1:1000000,2:1000000,"), std::string::npos) << slow;
    EXPECT_EQ(slow.find("11:"), std::string::npos) << slow;  // a stage off the road has no time
    EXPECT_EQ(slow.back(), '\n');
    // A failure prints, a busy answer does not.
    rig.stage_ns = 0;
    // The clock now stands still, so neither the slow rule nor the periodic rule can print.
    // Whatever appears from here on is due to the result alone.
    rig.busy["camera 0"] = 1;
    rig.shot_switching = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(game_tick_profiled(rig.ctx.get(), &completed), ZARN_EBUSY);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The busy entry was used up by the previous call, so the tick resumes at stage 22 and meets
    // this failure there.
    rig.fail["camera 0"] = ZARN_EIO;
    testing::internal::CaptureStderr();
    EXPECT_EQ(game_tick_profiled(rig.ctx.get(), &completed), ZARN_EIO);
    std::string failed = testing::internal::GetCapturedStderr();
    EXPECT_NE(failed.find("NATIVE_SIMULATION_TIMING"), std::string::npos) << failed;
    EXPECT_NE(failed.find("result=5 completed=0 stage=22"), std::string::npos) << failed;
  });
}

TEST(GameTickProfile, SlowMeansAbove16Milliseconds) {
  with_profile("1", [] {
    GameplayRig rig;
    int32_t completed = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(game_tick_profiled(rig.ctx.get(), &completed), 0);  // the first periodic line
    testing::internal::GetCapturedStderr();
    // A full tick reads the clock 54 times: 53 steps from its start to its end.
    const struct {
      uint64_t step_ns;
      bool prints;
    } cases[] = {{301886, false}, {301888, true}};  // 15,999,958 and 16,000,064 ns
    // The limit of 16,000,000 ns is not a multiple of 53, so no step lands on it exactly; these
    // two fall on either side. Together they take about 32 ms, too little for the periodic line to
    // become due and hide the result.
    for (const auto& c : cases) {
      rig.stage_ns = c.step_ns;
      testing::internal::CaptureStderr();
      ASSERT_EQ(game_tick_profiled(rig.ctx.get(), &completed), 0);
      std::string out = testing::internal::GetCapturedStderr();
      EXPECT_EQ(out.find("NATIVE_SIMULATION_TIMING") != std::string::npos, c.prints) << out;
      if (c.prints) {
        EXPECT_NE(out.find(" duration_ns=16000064 "), std::string::npos) << out;
      }
    }
  });
}

TEST(GameTickProfile, OffReadsNoClock) {
  with_profile(nullptr, [] {
    GameplayRig rig;
    // A clock read would now return an error, and 50 ms a step would count as slow, so a silent
    // success with now_ns unmoved shows that the clock was left alone.
    rig.clock_error = ZARN_EIO;
    rig.stage_ns = 50000000ull;
    int32_t completed = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(game_tick_profiled(rig.ctx.get(), &completed), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rig.now_ns, 1000000000ull);
    EXPECT_EQ(rig.calls("admit"), (std::vector<std::string>{"admit 3", "admit_end 3"}));
  });
  // "1" exactly: anything else is off.
  with_profile("yes", [] {
    GameplayRig rig;
    int32_t completed = 0;
    ASSERT_EQ(game_tick_profiled(rig.ctx.get(), &completed), 0);
    EXPECT_EQ(rig.now_ns, 1000000000ull);
  });
}

TEST(GameTick, AdmissionRefusals) {
  struct Case {
    const char* name;
    void (*setup)(GameplayRig*);
    int rc;
  };
  const Case cases[] = {
      {"not initialised", [](GameplayRig* r) { r->ctx->initialised = 0; }, ZARN_EINVAL},
      {"no host", [](GameplayRig* r) { r->module->host = nullptr; }, ZARN_EINVAL},
      {"no view set", [](GameplayRig* r) { r->ctx->view_set = nullptr; }, ZARN_ENODATA},
      {"no replay manager", [](GameplayRig* r) { r->ctx->replay_manager = nullptr; }, ZARN_ENODATA},
      {"module bound elsewhere", [](GameplayRig* r) { r->module->gameplay_context = nullptr; }, ZARN_EINVAL},
      {"busy", [](GameplayRig* r) { r->ctx->overlay_closing = 1; }, ZARN_EBUSY},
      {"teardown slot", [](GameplayRig* r) { r->ctx->teardown[9].active = 1; }, ZARN_EBUSY},
      {"three views", [](GameplayRig* r) { r->views = 3; r->view_capacity = 4; }, ZARN_ERANGE},
      {"beyond the set", [](GameplayRig* r) { r->views = 2; r->view_capacity = 1; }, ZARN_ERANGE},
      {"script host changed",
       [](GameplayRig* r) { r->module->script_host = reinterpret_cast<ScriptHost*>(&r->sound_word); }, ZARN_ENODATA},
      {"script host retiring", [](GameplayRig* r) { r->words.retiring = 1; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameplayRig rig;
    c.setup(&rig);
    // Starts at 1 so that the check after the call proves a refusal writes 0, instead of leaving
    // the caller's old value in place.
    int32_t completed = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.tick(&completed), c.rc);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(completed, 0);
  }
  GameplayRig rig;
  int32_t completed = 0;
  int rc = 0;
  // The rig belongs to the thread that built it, and a tick from another is refused before any
  // stage runs. The join comes before rc is read, so the two threads never touch it at once. The
  // refusal is not latched: the same rig answers 0 below.
  std::thread([&] { rc = rig.tick(&completed); }).join();
  EXPECT_EQ(rc, ZARN_EPERM);
  EXPECT_TRUE(rig.stages.empty());
  // An unknown frame is no error: the tick answers 0, but reports nothing completed and runs no
  // stage.
  rig.ctx->frame_known = 0;
  EXPECT_EQ(rig.tick(&completed), 0);
  EXPECT_EQ(completed, 0);
  EXPECT_TRUE(rig.stages.empty());
}

TEST(GameTick, LoanReturnsRefuseAChangedHost) {
  GameplayRig rig;
  rig.busy["sound_world 0"] = 1;
  int32_t completed = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.tick(&completed), ZARN_EBUSY);  // the sound world's own busy answer fails...
  EXPECT_NE(testing::internal::GetCapturedStderr().find("owner=world_audio_and_loans error=16"), std::string::npos);
  GameplayRig other;
  other.views = 1;
  int32_t done = 0;
  // ...while a changed module host at the last stage gives 22 and keeps the script loan.
  other.fail["crowd3d"] = 0;
  other.entry_effect.clear();
  other.busy["effects 4"] = 0;
  other.ctx->tick.stage = 23;
  // The loan is copied from the module before the module's pointer is cleared below. That order
  // creates the mismatch under test: the tick holds a host that the module no longer names.
  other.ctx->tick.script_loan = other.module->script_host;
  other.ctx->tick.sound_loan = nullptr;
  other.script_loans = 1;
  other.module->script_host = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(other.tick(&done), ZARN_EINVAL);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(other.script_loans, 1u);
}

TEST(GameTick, StopWindsDownAMidwayTick) {
  GameplayRig rig;
  rig.views = 2;
  rig.fail["crowd2d"] = ZARN_EIO;
  int32_t completed = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.tick(&completed), ZARN_EIO);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(rig.sound_loans, 1u);
  rig.log.clear();
  // One busy answer part-way through the stop, so the wind-down has to be called twice.
  rig.busy["flow_stop 6"] = 1;
  StepResult r{};
  EXPECT_EQ(game_tick_stop(rig.ctx.get(), &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(game_tick_stop(rig.ctx.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  // The stop itself succeeds and returns 0, while the error that had stopped the tick is handed
  // over in r.error.
  EXPECT_EQ(r.error, ZARN_EIO);
  // Step 6 appears twice because the second call repeats the step that was busy and none before
  // it. The shots are stopped once per view between steps 1 and 3. The loans go back last, sound
  // before script, after the steps that may still use them.
  const std::vector<std::string> expected = {
      "quiesce",      "flow_stop 1",  "shot_stop 0",  "shot_stop 1",   "flow_stop 3",   "flow_stop 4",
      "flow_stop 5",  "flow_stop 6",  "flow_stop 6",  "flow_stop 7",   "flow_stop 8",   "flow_stop 9",
      "flow_stop 10", "flow_stop 11", "sound_return", "script_return",
  };
  EXPECT_EQ(rig.log, expected);
  EXPECT_EQ(rig.sound_loans, 0u);
  EXPECT_EQ(rig.script_loans, 0u);
  EXPECT_EQ(rig.ctx->tick.stage, 0u);
  // The latch is cleared with the stage, so a new tick is not refused because of the old failure.
  EXPECT_EQ(rig.ctx->tick.first_error, 0);

  // Nothing mid-way: the player frame and the replay manager only.
  GameplayRig idle;
  EXPECT_EQ(game_tick_stop(idle.ctx.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(idle.log, (std::vector<std::string>{"quiesce", "flow_stop 4"}));
}

TEST(WorldEvent, FiresThroughTheCourseSlot) {
  GameplayRig rig;
  EXPECT_EQ(world_event_fire(rig.ctx.get(), 1234), 0);
  EXPECT_EQ(rig.calls("event_call"), (std::vector<std::string>{"event_call 3 1234"}));
  rig.log.clear();
  rig.event_slot = 50;
  // Slot 50 is out of range and is refused before the script is called. A failed slot lookup,
  // below, passes its own error through instead.
  EXPECT_EQ(world_event_fire(rig.ctx.get(), 1234), ZARN_ENOTSUP);
  EXPECT_TRUE(rig.calls("event_call").empty());
  rig.event_slot = 49;
  rig.fail["event_slot"] = ZARN_ENODATA;
  EXPECT_EQ(world_event_fire(rig.ctx.get(), 1234), ZARN_ENODATA);
  // The lookup is still set to fail with ZARN_ENODATA, so ZARN_EINVAL here shows that the course
  // is checked first.
  rig.ctx->course = nullptr;
  EXPECT_EQ(world_event_fire(rig.ctx.get(), 1234), ZARN_EINVAL);
  EXPECT_EQ(world_event_fire(nullptr, 1), ZARN_EINVAL);
}

TEST(HudStartGate, SendsMessageSixToTheHud) {
  GameplayRig rig;
  StepResult r{};
  EXPECT_EQ(hud_start_gate_notify(rig.ctx.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);  // no UI manager: nothing to tell
  EXPECT_TRUE(rig.log.empty());
  int ui = 0;
  // Only a non-null address is needed here; the double logs the call and the int is just something
  // to point at.
  rig.ctx->ui_manager = &ui;
  EXPECT_EQ(hud_start_gate_notify(rig.ctx.get(), &r), 0);
  // name_hash("hud") = (('h' << 4) + 'u') << 4) + 'd'
  EXPECT_EQ(rig.log, (std::vector<std::string>{"ui " + std::to_string((('h' << 4) + 'u') * 16 + 'd') + " 6"}));
  // The key must equal the logged call: 104 * 16 + 117 = 1781, and 1781 * 16 + 100 = 28596, giving
  // "ui 28596 6".
  rig.fail["ui " + std::to_string((('h' << 4) + 'u') * 16 + 'd') + " 6"] = ZARN_ENOTSUP;
  EXPECT_EQ(hud_start_gate_notify(rig.ctx.get(), &r), ZARN_ENOTSUP);
  // A failed message still counts as done, so a caller that repeats until done does not send it
  // for ever; the error travels beside it.
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENOTSUP);
}

TEST(GameTick, StartGateEffectsTraceInState4) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  std::string err;
  // The variable is set before the thread starts, and the join comes before it is unset and err is
  // read. The rig is built inside as well, because a tick must run on the rig's own thread.
  std::thread([&] {
    GameplayRig rig;
    rig.words.in_event = 1;
    rig.ctx->current = 4;
    rig.ctx->tick.start_gate_effects = 1;
    rig.ctx->tick.stage = 8;  // state 4 with the start-gate choice kept from stage 0
    // Starting at stage 8 skips the borrowing at the head of the chain. Both loans are therefore
    // entered by hand, pointers and counts alike, so that the end of the tick has something to
    // return.
    rig.ctx->tick.script_loan = rig.module->script_host;
    rig.ctx->tick.sound_loan = reinterpret_cast<AudioServices*>(&rig.sound_word);
    rig.script_loans = rig.sound_loans = 1;
    int32_t completed = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.tick(&completed), 0);
    err = testing::internal::GetCapturedStderr();
  }).join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  EXPECT_EQ(count_of(err, "NATIVE_START_GATE_EFFECTS tick=0 world=77 basic=4 stepped=3 error=0\n"), 1) << err;
}

}  // namespace

namespace {

// Reports two riders but leaves both pointers null, which is enough because the test looks only at
// the published count. The caller's array must hold at least two entries.
int two_riders(void*, RaceSession*, Rider** riders, uint32_t* count) {
  riders[0] = riders[1] = nullptr;
  *count = 2;
  return 0;
}

TEST(ReplayRiders, PublishesTheSessionCountOnceBothAreReady) {
  GameplayRig rig;
  SimRiderOps riders = *sim_neighbours_unbuilt()->riders;
  // Only this entry is replaced; the copies keep the rest of the default tables. The context holds
  // a pointer to sim, and sim one to riders, so both locals must outlive the calls below.
  riders.collect_riders = two_riders;
  SimNeighbours sim = *sim_neighbours_unbuilt();
  sim.riders = &riders;
  rig.ctx->sim_ops = &sim;
  ASSERT_EQ(replay_session_riders_publish(rig.ctx.get()), 0);
  EXPECT_EQ(rig.calls("riders_publish"), (std::vector<std::string>{"riders_publish 2"}));
  rig.log.clear();
  // Without a replay manager there is nowhere to publish, which is a plain success and not an
  // error.
  rig.ctx->replay_manager = nullptr;
  EXPECT_EQ(replay_session_riders_publish(rig.ctx.get()), 0);
  EXPECT_TRUE(rig.log.empty());
  // The riders are not reachable yet: the answer is theirs, nothing is published.
  GameplayRig unbuilt;
  EXPECT_EQ(replay_session_riders_publish(unbuilt.ctx.get()), ZARN_ENOTSUP);
  EXPECT_TRUE(unbuilt.calls("riders_publish").empty());
  EXPECT_EQ(replay_session_riders_publish(nullptr), ZARN_EINVAL);
}

}  // namespace
