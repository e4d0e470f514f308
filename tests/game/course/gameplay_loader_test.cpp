// The gameplay load's seven phases, its ready check, the activation and its cancel, the
// course close and the module retire, over doubles of the neighbours.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "game/course/course_load.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/support/gameplay_load_doubles.h"

namespace {

// The cases step one loader through begin, attach, load, ready check, activation, course close and
// retire, repeating a step while it answers busy. The rig's doubles stand in for the neighbours:
// they log each call and can be told, by name, to fail, to refuse or to stay unfinished for a
// number of calls. The assertions then look at the returned code, the stage words, the logged
// order and what is still held. The last cases reach the same loader through the module's entry
// table, the presentation ops and the landed ops table, which replaces the doubles after a begin.
std::string call(GameplayCall c) { return GameplayLoadDoubles::call_name(c); }
std::string check(GameplayCheck c) { return GameplayLoadDoubles::check_name(c); }

// Counts matches by searching again one character after each hit. With a newline as the text it
// counts lines: "a\nb\n" matches at 1 and 3 and gives 2.
int count_lines(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Looks at the course part byte by byte, so a field left behind by the retire shows up without
// being named here. The parked caches and the owed sound return lie outside that part and are
// tested apart.
bool course_part_zero(const GameplayLoader* l) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&l->load);
  for (size_t i = 0; i < sizeof(l->load); ++i)
    if (b[i] != 0) return false;
  return l->parked_caches == nullptr && l->sound_return_owed == 0;
}

// A rig whose load has run to done and whose job is attached.
struct Loaded : GameplayLoadRig {
  // Kept instead of asserted, since a constructor cannot hold a fatal assertion. Each case asserts
  // that it is 0 before it relies on the loaded state.
  int load_rc = 0;
  Loaded() {
    EXPECT_EQ(begin(), 0);
    // The job has to be attached between the begin and the first load steps, because a later
    // attach is refused.
    EXPECT_EQ(gameplay_loader_attach_job(loader.get(), module()), 0);
    load_rc = run_load();
  }
};

TEST(GameplayLoad, RunsThePhasesInOrderAndIsReadyOnlyWithTheRightPendingState) {
  Loaded rig;
  ASSERT_EQ(rig.load_rc, 0);
  GameplayLoader* l = rig.loader.get();
  EXPECT_EQ(l->phase, GAMEPLAY_PHASE_DONE);
  EXPECT_EQ(l->load.load_state, COURSE_LOAD_DONE);
  EXPECT_EQ(l->load.course.state, COURSE_BUILT);
  // Phase 2's step context: the loader's words and the neighbour's, the session left empty.
  EXPECT_EQ(l->step_context.context, rig.course.context);
  EXPECT_EQ(l->step_context.world_path, rig.course.region);
  EXPECT_EQ(l->step_context.profile, rig.links.profile_state);
  EXPECT_EQ(l->step_context.session_state, rig.links.session_state);
  EXPECT_EQ(l->step_context.staging, nullptr);
  EXPECT_NE(l->step_context.timing[3], nullptr);
  // The load makes five logged neighbour calls, and the order matters: the buckets open before
  // they are attached, and the presentation opens before its load is stepped.
  EXPECT_EQ(rig.doubles.calls("call "),
            (std::vector<std::string>{call(GC_EFFECT_BUCKETS_OPEN), call(GC_EFFECT_BUCKETS_ATTACH),
                                      call(GC_MENU_SKIN_OPEN), call(GC_PRESENTATION_OPEN),
                                      call(GC_PRESENTATION_LOAD_STEP)}));
  int32_t done = 0;
  // Stepping a finished load again does no harm: it answers 0 and sets done once more.
  EXPECT_EQ(gameplay_loader_step(l, &done), 0);
  EXPECT_EQ(done, 1);

  // The last row is the one that passes: presentation 15, initial phase 4 and pending 16 with a
  // replay requested. Pending 10 goes with no replay. The other rows spoil one condition each, for
  // example pending 16 without a replay request.
  struct Case {
    uintptr_t presentation;
    uint32_t initial;
    uintptr_t pending;
    uint8_t replay;
    int rc;
  } cases[] = {
      {14, 4, 10, 0, ZARN_EBUSY}, {11, 4, 10, 0, ZARN_EBUSY}, {15, 3, 10, 0, ZARN_EBUSY},
      {15, 4, 16, 0, ZARN_EBUSY}, {15, 4, 10, 1, ZARN_EBUSY}, {15, 4, 16, 1, 0},
  };
  SourceWorker* worker = l->load.link.worker;
  ASSERT_NE(worker, nullptr);
  for (const Case& c : cases) {
    rig.doubles.words[GW_PRESENTATION_STATE] = c.presentation;
    l->presentation.initial_phase = c.initial;
    rig.doubles.words[GW_PENDING_STATE] = c.pending;
    l->load.players.replay_requested = c.replay;
    EXPECT_EQ(gameplay_loader_ready_check(l), c.rc) << c.presentation << " " << c.initial << " " << c.pending;
    if (c.rc != 0) {
      // A refusal keeps the job link, so the ready check can simply be asked again.
      EXPECT_NE(l->load.link.job, nullptr);
    }
    // A passing check drops the job link, so both words are put back before the next row. The
    // module's address serves only as a non-null job.
    l->load.link.job = reinterpret_cast<const SourceJob*>(rig.module());
    l->load.link.worker = worker;
  }
  // Back to the matching normal pair, so that the refusals below come from the presentation record
  // and the running job alone.
  l->load.players.replay_requested = 0;
  rig.doubles.words[GW_PENDING_STATE] = 10;
  // The context's presentation must be the loader's own record.
  rig.course.context->presentation_record = nullptr;
  EXPECT_EQ(gameplay_loader_ready_check(l), ZARN_EBUSY);
  rig.course.context->presentation_record = &l->presentation.record;
  // The double refuses the job check once: the first ready check is busy and the second passes and
  // drops the job.
  rig.doubles.busy[check(GAMEPLAY_CHECK_JOB_RUNNING)] = 1;
  EXPECT_EQ(gameplay_loader_ready_check(l), ZARN_EBUSY);
  EXPECT_EQ(gameplay_loader_ready_check(l), 0);
  EXPECT_EQ(l->load.link.job, nullptr);
}

// Each block uses its own rig, since a latched error or a cancel would spoil the loader for the
// next one.
TEST(GameplayLoad, LatchedErrorsCancelAndForeignBuckets) {
  {
    // Another course's script in the buckets: phase 4 latches 16.
    GameplayLoadRig rig;
    rig.doubles.words[GW_BUCKETS] = 3;
    ASSERT_EQ(rig.begin(), 0);
    EXPECT_EQ(rig.run_load(), ZARN_EBUSY);
    EXPECT_EQ(rig.loader->phase, 4u);
    EXPECT_EQ(rig.loader->step_error, ZARN_EBUSY);
    // The cause is taken away, yet the step must still return the latched code. The unchanged log
    // size shows that no neighbour is called again.
    rig.doubles.words[GW_BUCKETS] = 0;
    size_t calls = rig.doubles.log.size();
    // Starts at 1 to prove that a refused step writes 0.
    int32_t done = 1;
    EXPECT_EQ(gameplay_loader_step(rig.loader.get(), &done), ZARN_EBUSY);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(rig.doubles.log.size(), calls);
    // The report gives each part's own progress: the loader stopped at 4 although the course load
    // and the course itself had finished.
    GameplayLoadReport report;
    gameplay_loader_report(rig.loader.get(), &report);
    EXPECT_EQ(report.loader, 4u);
    EXPECT_EQ(report.prefix, COURSE_LOAD_DONE);
    EXPECT_EQ(report.course, COURSE_BUILT);
    EXPECT_EQ(report.roster, rig.loader->load.players.state);
  }
  {
    GameplayLoadRig rig;
    rig.doubles.words[GW_SCRIPT_OPEN] = 0;
    ASSERT_EQ(rig.begin(), 0);
    EXPECT_EQ(rig.run_load(), ZARN_ENODATA);
  }
  // Either word alone cancels: the course load's retiring word or the loader's cancelled word. The
  // load state is still 1 afterwards, so the step ended before it moved the course load.
  for (int retiring = 0; retiring < 2; ++retiring) {
    GameplayLoadRig rig;
    ASSERT_EQ(rig.begin(), 0);
    (retiring ? rig.loader->load.link.retiring : rig.loader->cancelled) = 1;
    int32_t done = 1;
    EXPECT_EQ(gameplay_loader_step(rig.loader.get(), &done), ZARN_ECANCELED);
    EXPECT_EQ(rig.loader->load.load_state, 1u);
  }
  {
    // A begin refuses what is missing or in use, and writes nothing when it does.
    GameplayLoadRig rig;
    GameplayLoaderBegin b = rig.begin_words();
    b.identity_b = nullptr;
    EXPECT_EQ(gameplay_loader_begin(rig.loader.get(), &b), ZARN_EINVAL);
    b = rig.begin_words();
    // Broken in a copy, so that the rig's own links stay whole for the begins further down.
    GameplayLoaderLinks bad = rig.links;
    bad.sound_slots = nullptr;
    b.links = &bad;
    EXPECT_EQ(gameplay_loader_begin(rig.loader.get(), &b), ZARN_EINVAL);
    // The words are complete this time and only the check refuses. Phase 0 and a null roster show
    // that nothing was stored.
    rig.doubles.fail[check(GAMEPLAY_CHECK_BEGIN_LINKS)] = ZARN_EINVAL;
    EXPECT_EQ(rig.begin(), ZARN_EINVAL);
    EXPECT_EQ(rig.loader->phase, 0u);
    EXPECT_EQ(rig.loader->roster, nullptr);
    rig.doubles.fail.clear();
    // The refused begins left the loader free, so it can begin now. The one after it meets a
    // loader already in use.
    ASSERT_EQ(rig.begin(), 0);
    EXPECT_EQ(rig.begin(), ZARN_EBUSY);
    // A job attaches once, before the course load has gone past its first state.
    rig.doubles.busy[check(GAMEPLAY_CHECK_ATTACH)] = 1;
    // This refusal comes from the check and must leave no job behind, or the next attach could not
    // succeed. The third attach is refused because a job is already there.
    EXPECT_EQ(gameplay_loader_attach_job(rig.loader.get(), rig.module()), ZARN_EBUSY);
    EXPECT_EQ(gameplay_loader_attach_job(rig.loader.get(), rig.module()), 0);
    EXPECT_EQ(gameplay_loader_attach_job(rig.loader.get(), rig.module()), ZARN_EBUSY);
    // Off the worker while the module is not starting: refused.
    rig.doubles.fail[check(GAMEPLAY_CHECK_STARTING)] = ZARN_EPERM;
    int32_t done = 0;
    EXPECT_EQ(gameplay_loader_step(rig.loader.get(), &done), ZARN_EPERM);
  }
}

// ---- the activation ----

TEST(GameplayActivation, StageZeroChecksThenElevenStagesInOrder) {
  Loaded rig;
  ASSERT_EQ(rig.load_rc, 0);
  GameplayLoader* l = rig.loader.get();
  // The handover codes reach the caller without being latched: the stage stays 0, and the same
  // loader goes on to activate below.
  for (int code : {ZARN_ENOTSUP, ZARN_ENODATA}) {
    rig.doubles.once[check(GAMEPLAY_CHECK_ACTIVATION_HANDOVER)] = code;
    int32_t done = 1;
    EXPECT_EQ(gameplay_activation_step(l, &done), code);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(l->activation.stage, 0u);
  }
  // Drops the load's calls, so that only the activation's remain for the comparison.
  rig.doubles.log.clear();
  // The first step runs every stage up to the sound start in one call and then waits. Three steps
  // answer busy at stage 10 and the fourth runs to the end.
  rig.doubles.not_done[call(GC_ACT_SOUND_START)] = 3;
  int32_t done = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gameplay_activation_step(l, &done), ZARN_EBUSY);
    EXPECT_EQ(l->activation.stage, 10u);
    EXPECT_EQ(l->activation.error, 0);  // the sound start's wait is not latched
  }
  EXPECT_EQ(gameplay_activation_step(l, &done), 0);
  EXPECT_EQ(done, 1);
  std::vector<std::string> expected;
  // This walk needs the activation's enumerators to be consecutive and in stage order. The sound
  // start appears four times, once for the stage and three times for the waits.
  for (GameplayCall c = GC_ACT_FRONT_END_UNLOAD; c <= GC_ACT_GO_LIVE; c = GameplayCall(c + 1)) {
    expected.push_back(call(c));
    if (c == GC_ACT_SOUND_START) expected.insert(expected.end(), 3, call(c));
  }
  EXPECT_EQ(rig.doubles.calls("call "), expected);
  EXPECT_EQ(l->activation.stage, 0u);

  // A failure latches; every later step returns it without calling again.
  GameplayLoadRig again;
  ASSERT_EQ(again.begin(), 0);
  ASSERT_EQ(again.run_load(), 0);
  again.doubles.fail[call(GC_ACT_LOADING_TEXT_LOAD)] = ZARN_EIO;
  EXPECT_EQ(again.run_activation(), ZARN_EIO);
  again.doubles.fail.clear();
  size_t calls = again.doubles.log.size();
  EXPECT_EQ(gameplay_activation_step(again.loader.get(), &done), ZARN_EIO);
  // The failing call is also the last one logged, so no stage after it was tried.
  EXPECT_EQ(again.doubles.calls("call ").back(), call(GC_ACT_LOADING_TEXT_LOAD));
  EXPECT_EQ(again.doubles.log.size(), calls);
}

// Two stages can be left half done, and the cancel has to finish them. The leaf retire is finished
// by its own call again, the sound start by a separate cancel call.
TEST(GameplayActivation, CancelFinishesTheLeafRetireAndTheSoundStart) {
  struct Case {
    GameplayCall stuck;
    GameplayCall finisher;
    uint32_t stage;
  } cases[] = {{GC_ACT_LEAF_RETIRE, GC_ACT_LEAF_RETIRE, 8}, {GC_ACT_SOUND_START, GC_ACT_SOUND_START_CANCEL, 10}};
  for (const Case& c : cases) {
    Loaded rig;
    ASSERT_EQ(rig.load_rc, 0);
    GameplayLoader* l = rig.loader.get();
    // A count far above the number of steps taken here, so the stage stays stuck until it is
    // cleared.
    rig.doubles.not_done[call(c.stuck)] = 100;
    int32_t done = 0;
    EXPECT_EQ(gameplay_activation_step(l, &done), ZARN_EBUSY);
    EXPECT_EQ(l->activation.stage, c.stage);
    rig.doubles.not_done.clear();
    // The finisher itself needs a second try, so the cancel first answers busy with done at 0 and
    // has to be repeated.
    rig.doubles.not_done[call(c.finisher)] = 1;
    StepResult r;
    EXPECT_EQ(gameplay_activation_cancel(l, &r), ZARN_EBUSY);
    EXPECT_EQ(r.done, 0u);
    // Once a cancel has begun, the activation may not go on, even between two cancel calls.
    EXPECT_EQ(gameplay_activation_step(l, &done), ZARN_ECANCELED);
    EXPECT_EQ(gameplay_activation_cancel(l, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(l->activation.stage, 0u);
    // The leaf retire is logged 3 times: once by the step and once by each of the two cancels. The
    // sound start's cancel call is logged only by the two cancels, which gives 2.
    EXPECT_EQ(rig.doubles.calls(call(c.finisher)).size(), c.stuck == c.finisher ? 3u : 2u);
  }
  // No stage ran: done at once.
  GameplayLoadRig rig;
  ASSERT_EQ(rig.begin(), 0);
  StepResult r;
  EXPECT_EQ(gameplay_activation_cancel(rig.loader.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
}

// ---- the course close ----

TEST(CourseClose, WaitsForThePlayersResetAndResumesAfterTheWorldClose) {
  Loaded rig;
  ASSERT_EQ(rig.load_rc, 0);
  GameplayLoader* l = rig.loader.get();
  Course* c = &l->load.course;
  StepResult r;
  // Refused before closing is set, so nothing has been taken down while the players still need
  // their reset.
  EXPECT_EQ(course_close(c, &r), ZARN_EBUSY);
  EXPECT_EQ(c->closing, 0u);
  EXPECT_EQ(r.done, 0u);
  l->load.players.reset_done = 1;
  WorldHolder* holder = rig.course.context->course_slots.world;
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(holder->course, c);
  // Makes the world close unfinished once, to stop the close in the middle.
  rig.doubles.not_done[call(GC_WORLD_CLOSE)] = 1;
  rig.doubles.log.clear();
  EXPECT_EQ(course_close(c, &r), ZARN_EBUSY);
  EXPECT_EQ(c->closing, 1u);
  // While the world is still closing, the holder must stay linked to the course and the context,
  // because the next call needs both.
  EXPECT_EQ(holder->course, c);
  EXPECT_EQ(rig.course.context->course_slots.world, holder);
  // Counts the calls up to and including the unfinished world close, which is the last of this
  // pass.
  size_t first = rig.doubles.calls("call ").size();
  // Read through the course now, since the finished close clears the course's links.
  void* archive = *c->archive_cell;
  ASSERT_NE(archive, nullptr);
  rig.doubles.log.clear();
  EXPECT_EQ(course_close(c, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_GT(rig.doubles.calls("call ").size(), first);
  // The second pass comes to the world close at the same position as the first: had the first made
  // 4 calls, it would be at index 3 in both. The larger total shows that it then went on past it.
  EXPECT_EQ(rig.doubles.calls("call ").at(first - 1), call(GC_WORLD_CLOSE));
  EXPECT_EQ(rig.course.context->course_slots.world, nullptr);
  EXPECT_EQ(rig.course.doubles.host_counter, 0u);
  // The context's own cell keeps its archive for the retire.
  EXPECT_EQ(rig.course.doubles.archive_cell, archive);
  EXPECT_EQ(c->context, nullptr);
  // A closed course has no context, and closing it again is done at once.
  EXPECT_EQ(course_close(c, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST(CourseClose, CapsEachStagesLinesAt32AndCountsTheRest) {
  Loaded rig;
  ASSERT_EQ(rig.load_rc, 0);
  Course* c = &rig.loader->load.course;
  rig.loader->load.players.reset_done = 1;
  // This failure repeats on each try until it is cleared, so every close stops at the fog stage.
  rig.doubles.fail[call(GC_FOG_DESTROY)] = ZARN_EIO;
  StepResult r;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 32; ++i) EXPECT_EQ(course_close(c, &r), ZARN_EIO);
  std::string first = testing::internal::GetCapturedStderr();
  // The searched text ends before the value of sound_borrowed, so that value is not tested.
  EXPECT_EQ(count_lines(first, "CC370_CLOSE_FAILURE stage=fog error=5 world=1 sound_borrowed="), 32);
  testing::internal::CaptureStderr();
  // The 33rd failure still returns its code, but it prints nothing and is only counted.
  EXPECT_EQ(course_close(c, &r), ZARN_EIO);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(course_close_suppressed_pending(), 1u);
  rig.doubles.fail.clear();
  testing::internal::CaptureStderr();
  EXPECT_EQ(course_close(c, &r), 0);
  std::string last = testing::internal::GetCapturedStderr();
  // The close that succeeds prints the count of withheld lines once: 33 failures less 32 printed
  // leaves 1.
  EXPECT_EQ(count_lines(last, "CC370_CLOSE_SUPPRESSED count=1\n"), 1);
  EXPECT_EQ(count_lines(last, "CC370_CLOSE_FAILURE"), 0);
}

// ---- the retire ----

TEST(GameplayRetire, RefusesWhileTheJobRunsAndIsDoneAtOnceAfterDone) {
  Loaded rig;
  ASSERT_EQ(rig.load_rc, 0);
  GameplayLoader* l = rig.loader.get();
  rig.doubles.fail[check(GAMEPLAY_CHECK_JOB_RUNNING)] = ZARN_EBUSY;
  // A snapshot for the byte comparison: a retire refused because of a running job must not have
  // written to the loader, which that job may still be using.
  GameplayLoader before = *l;
  StepResult r;
  EXPECT_EQ(gameplay_module_retire(l, &r), ZARN_EBUSY);
  EXPECT_EQ(memcmp(&before, l, sizeof(before)), 0);
  rig.doubles.fail.clear();
  EXPECT_EQ(rig.run_retire(), 0);
  EXPECT_EQ(l->retire_state, GAMEPLAY_RETIRE_DONE);
  EXPECT_TRUE(course_part_zero(l));
  EXPECT_EQ(rig.course.context->course_slots.loader, nullptr);
  size_t calls = rig.doubles.log.size();
  // After the retire is done, another one answers from the state alone, and the log does not grow.
  EXPECT_EQ(gameplay_module_retire(l, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.doubles.log.size(), calls);
}

TEST(GameplayRetire, ABorrowHeldByAScreenRefusesWithCappedLines) {
  Loaded rig;
  ASSERT_EQ(rig.load_rc, 0);
  GameplayLoader* l = rig.loader.get();
  rig.course.context->course_slots.rider_borrows = 1;
  StepResult r;
  testing::internal::CaptureStderr();
  // A fatal assertion, so that one wrong answer ends the case instead of reporting a thousand.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(gameplay_module_retire(l, &r), ZARN_EBUSY);
  std::string refused = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(refused, "PLAYER_RETIRE_LOANS owned=0 borrowers=1\n"), 8);
  // Counting bare newlines proves that nothing else was printed besides the 8 refusal lines.
  EXPECT_EQ(count_lines(refused, "\n"), 8);
  // The refused retire waits at this state and substate, and carries on from there once the borrow
  // is gone.
  EXPECT_EQ(l->retire_state, 1u);
  EXPECT_EQ(l->retire_substate, 1u);
  rig.course.context->course_slots.rider_borrows = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.run_retire(), 0);
  std::string done = testing::internal::GetCapturedStderr();
  // Of the 1000 refusals 8 were printed, so the closing line counts 992.
  EXPECT_EQ(count_lines(done, "PLAYER_RETIRE_SUPPRESSED count=992\n"), 1);
}

TEST(GameplayRetire, RetiresHeldRidersInOrderAfterTheSessionIsQuiet) {
  Loaded rig;
  ASSERT_EQ(rig.load_rc, 0);
  GameplayLoader* l = rig.loader.get();
  rig.doubles.words[GW_SESSION] = 1;
  // (1 << 13) - 1 is 0x1fff, the low 13 bits, so riders 0 to 12 are held. The borrow count of 13
  // has to match, or the retire would wait for borrowers that do not exist.
  rig.doubles.riders_held = (1u << 13) - 1;
  rig.course.context->course_slots.rider_borrows = 13;
  rig.doubles.session_busy[18] = 1;
  StepResult r;
  testing::internal::CaptureStderr();
  // One busy session word is enough to stop the retire, which prints the line checked below.
  EXPECT_EQ(gameplay_module_retire(l, &r), ZARN_EBUSY);
  std::string busy = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(busy, "PLAYER_RETIRE_MANAGER_BUSY sound=0 retire=0"), 1);
  EXPECT_EQ(count_lines(busy, " physics=0 through=1\n"), 1);
  rig.doubles.session_busy[18] = 0;
  EXPECT_EQ(rig.run_retire(), 0);
  // The order is fixed and is not numeric: after 0, 1 and 2 the riders from 7 and from 3 alternate
  // up to 11, and 12 comes last. Each rider is given back once.
  EXPECT_EQ(rig.doubles.calls("rider "),
            (std::vector<std::string>{"rider 0", "rider 1", "rider 2", "rider 7", "rider 3", "rider 8", "rider 4",
                                      "rider 9", "rider 5", "rider 10", "rider 6", "rider 11", "rider 12"}));
  EXPECT_EQ(rig.course.context->course_slots.players_released, 1u);
}

TEST(GameplayRetire, AfterALoadThatFailedAtState14OrState21) {
  for (uint32_t state : {14u, 20u, 21u}) {
    SCOPED_TRACE(state);
    GameplayLoadRig rig;
    // Makes the course load fail on reaching this state. The fault is cleared before the retire,
    // which then meets neighbours that work.
    rig.course.doubles.fail["load " + std::to_string(state)] = ZARN_EIO;
    if (state == 14) rig.course.doubles.fail["world_open"] = ZARN_EIO;
    ASSERT_EQ(rig.begin(), 0);
    EXPECT_EQ(rig.run_load(), ZARN_EIO);
    rig.course.doubles.fail.clear();
    // The load stays at the state that failed, and the retire uses that to tell what there is to
    // undo.
    EXPECT_EQ(rig.loader->load.load_state, state);
    EXPECT_EQ(rig.run_retire(), 0);
    // Only a load that set world_opened closes the world; only one that reached 21 unloads the lights.
    EXPECT_EQ(rig.doubles.calls(call(GC_WORLD_CLOSE)).size(), state >= 14 ? 1u : 0u);
    // States 14 and 20 expect no unload, state 21 expects one.
    EXPECT_EQ(rig.doubles.calls(call(GC_LIGHTS_UNLOAD)).size(), state >= 21 ? 1u : 0u);
    EXPECT_EQ(rig.course.context->course_slots.world, nullptr);
  }
}

// Every step of the load, the activation, the close and the retire fails once (5) or
// refuses once (16) in turn; the retire is then driven to done, and everything the load
// took is back.
TEST(GameplayRetire, FaultAtEveryStepStillGivesEverythingBack) {
  std::vector<std::string> names;
  // The names come from the enumerations, so a new call or check is covered without touching this
  // case. The course's own steps have no enumeration here and are listed by hand.
  for (uint32_t c = 0; c < GC_COUNT; ++c) names.push_back(call(GameplayCall(c)));
  for (uint32_t c = 0; c < GAMEPLAY_CHECK_COUNT; ++c) names.push_back(check(GameplayCheck(c)));
  for (const char* n : {"step_sources", "rider", "load 12", "load 22", "players 5", "reset 5", "build 7"})
    names.push_back(n);
  for (const std::string& name : names) {
    for (int code : {ZARN_EIO, ZARN_EBUSY}) {
      SCOPED_TRACE(name + " " + std::to_string(code));
      GameplayLoadRig rig;
      rig.doubles.words[GW_SESSION] = 1;
      // 0x5 is binary 101, so riders 0 and 2 are held, which agrees with the two borrows below.
      rig.doubles.riders_held = 0x5;
      rig.course.context->course_slots.rider_borrows = 2;
      // Calls, checks, the step sources and the rider belong to the rig's doubles and strike a
      // single time. The remaining names belong to the course's doubles, where the failure repeats
      // until it is cleared.
      if (name.rfind("call ", 0) == 0 || name.rfind("check ", 0) == 0 || name == "step_sources" || name == "rider")
        rig.doubles.once[name] = code;
      else if (code == ZARN_EBUSY)
        rig.course.doubles.busy[name] = 1;
      else
        rig.course.doubles.fail[name] = code;
      GameplayLoader* l = rig.loader.get();
      // The fault may hit the begin itself, so the result is kept: the borrow check below depends
      // on it.
      bool begun = rig.begin() == 0;
      // The chain stops at the first refusal, so the retire starts from however far this fault let
      // the run get. The activation's result is ignored for the same reason.
      if (begun && gameplay_loader_attach_job(l, rig.module()) == 0 && rig.run_load() == 0 &&
          gameplay_loader_ready_check(l) == 0) {
        rig.run_activation();
      }
      // Only the repeating failures are cleared. A single-shot fault that the load never reached
      // stays armed and strikes in the retire.
      rig.course.doubles.fail.clear();
      l->cancelled = 1;
      // Read before the retire, which zeroes the whole course part.
      uint32_t world_opened = l->load.world_opened;
      StepResult r;
      // Only a retire that never ends is ruled out here. The next line asks for done itself.
      ASSERT_EQ(rig.run_retire(400, &r) == ZARN_ETIMEDOUT, false);
      ASSERT_EQ(r.done, 1u);
      EXPECT_TRUE(course_part_zero(l));
      EXPECT_EQ(rig.doubles.still_held(), std::vector<std::string>{});
      EXPECT_EQ(rig.course.doubles.host_counter, 0u);
      // Takes and gives are compared with each other and not with fixed numbers, since each fault
      // stops the load somewhere else.
      EXPECT_EQ(rig.course.doubles.claims, rig.course.doubles.claim_releases);
      EXPECT_EQ(rig.course.doubles.takes, rig.course.doubles.gives);
      EXPECT_EQ(rig.course.doubles.event_begins, rig.course.doubles.event_ends);
      EXPECT_EQ(rig.course.doubles.archive_cell, nullptr);
      // Without a begin the loader never took the context over, so the retire leaves both borrows
      // as they were.
      EXPECT_EQ(rig.course.context->course_slots.rider_borrows, begun ? 0u : 2u);
      EXPECT_EQ(rig.course.context->course_slots.loader, nullptr);
      // The holder is closed only when the load had opened it.
      EXPECT_EQ(rig.course.context->course_slots.world == nullptr, world_opened == 1);
      // The holder, the players and the context must not keep pointers into the retired loader.
      EXPECT_EQ(rig.course.doubles.holder->course, nullptr);
      EXPECT_EQ(l->load.players.course, nullptr);
      EXPECT_EQ(rig.course.context->presentation_record, nullptr);
    }
  }
}

}  // namespace

// ---- the module's entries ----

namespace {

// begin_words is set to a plain function with no capture, so rig_words finds the rig through this
// global. It has to be set before load_prepare runs.
GameplayLoadRig* g_rig = nullptr;
int rig_words(GameplayModuleCourse*, GameplayModule*, GameplayLoaderBegin* out) {
  *out = g_rig->begin_words();
  return 0;
}

TEST(GameplayModuleCourse, LoadsActivatesAndRetiresOneModuleAtATime) {
  GameplayLoadRig rig;
  g_rig = &rig;
  auto record = std::make_unique<GameplayModuleCourse>();
  record->begin_words = rig_words;
  // A copy of the unbuilt table, in which the fill then puts the course's entries. The record must
  // live as long as the table is used.
  GameplayModuleNeighbours n = *gameplay_module_neighbours_unbuilt();
  gameplay_module_course_fill(&n, record.get());
  GameplayModule* m = rig.module();
  ASSERT_EQ(n.load_prepare(n.context, m), 0);
  EXPECT_EQ(record->loader.presentation.record.neighbours, &record->presentation);
  // Only its address matters, as a module other than the prepared one. A second prepare is busy,
  // and a step for it is refused as invalid.
  uint8_t other[8];
  EXPECT_EQ(n.load_prepare(n.context, reinterpret_cast<GameplayModule*>(other)), ZARN_EBUSY);
  EXPECT_EQ(n.load_step(n.context, reinterpret_cast<GameplayModule*>(other), nullptr, nullptr), ZARN_EINVAL);
  GameplayLoadReport report{};
  report.reset = 7;  // the course phase's words are left alone
  int32_t done = 0;
  int rc = 0;
  // Bounded, so a load that never finishes fails the checks below instead of hanging.
  for (int i = 0; i < 400 && rc == 0 && !done; ++i) rc = n.load_step(n.context, m, &done, &report);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(report.loader, GAMEPLAY_PHASE_DONE);
  EXPECT_EQ(report.prefix, COURSE_LOAD_DONE);
  EXPECT_EQ(report.course, COURSE_BUILT);
  EXPECT_EQ(report.initial_phase, GAMEPLAY_INITIAL_PHASE_READY);
  EXPECT_EQ(report.reset, 7u);
  EXPECT_EQ(n.load_complete(n.context, m), 0);
  done = 0;
  for (int i = 0; i < 20 && !done; ++i) ASSERT_EQ(n.activation_step(n.context, m, &done), 0);
  EXPECT_EQ(done, 1);
  rig.course.context->course_slots.rider_borrows = 1;
  // Captured only to keep the expected refusal line out of the test output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(n.context_destroy(n.context, m), ZARN_EBUSY);
  testing::internal::GetCapturedStderr();
  // The refused destroy keeps the module, so it can be called again, but it has already cancelled
  // the load for good: the next load step is refused too.
  EXPECT_EQ(record->loader.cancelled, 1u);
  EXPECT_EQ(record->module, m);
  int32_t step_done = 0;
  EXPECT_EQ(n.load_step(n.context, m, &step_done, &report), ZARN_ECANCELED);
  rig.course.context->course_slots.rider_borrows = 0;
  EXPECT_EQ(n.context_destroy(n.context, m), 0);
  EXPECT_EQ(record->module, nullptr);
  // The finished destroy resets the loader and lets go of the module, so the record can serve
  // another one.
  EXPECT_EQ(record->loader.phase, 0u);
  EXPECT_EQ(record->loader.retire_state, 0u);
  EXPECT_EQ(n.context_destroy(n.context, m), 0);  // nothing left to retire
  g_rig = nullptr;
}

int g_base_calls = 0;
// Counts the ops that the course record passes on. Its ZARN_ENOTSUP tells them from ops the record
// answers itself.
int base_op(void*, PresentationRecord*, PresentationOp, uint32_t, int32_t* out) {
  ++g_base_calls;
  *out = 0;
  return ZARN_ENOTSUP;
}

TEST(GameplayModuleCourse, ThePresentationReachesTheLoadersRecords) {
  Loaded rig;
  ASSERT_EQ(rig.load_rc, 0);
  auto record = std::make_unique<GameplayModuleCourse>();
  const PresentationNeighbours base{nullptr, base_op};
  record->base = &base;
  GameplayModuleNeighbours n = *gameplay_module_neighbours_unbuilt();
  gameplay_module_course_fill(&n, record.get());
  // The op reaches only the record's own loader.
  GameplayLoader* l = &record->loader;
  // Copies a loaded state byte for byte into the record's own loader. Pointers inside it still aim
  // at the rig's loader, which is why some are set again further down.
  memcpy(static_cast<void*>(l), rig.loader.get(), sizeof(*l));
  PresentationRecord* p = &l->presentation.record;
  const PresentationNeighbours* ops = &record->presentation;
  int32_t out = 0;
  // A valid presentation record, but of the rig's loader, so the op refuses it.
  EXPECT_EQ(ops->op(ops->context, &rig.loader->presentation.record, PRESENT_WORLD_HOLDER_GONE, 0, &out),
            ZARN_EINVAL);
  EXPECT_EQ(ops->op(ops->context, p, PRESENT_VIEW_CLOSE, 0, &out), ZARN_ENOTSUP);
  EXPECT_EQ(g_base_calls, 1);
  // The op succeeds both times, and out carries the answer: 0 while the context has a world
  // holder, 1 when it has none.
  EXPECT_EQ(ops->op(ops->context, p, PRESENT_WORLD_HOLDER_GONE, 0, &out), 0);
  EXPECT_EQ(out, 0);
  GameplayContext* ctx = rig.course.context;
  WorldHolder* holder = ctx->course_slots.world;
  ctx->course_slots.world = nullptr;
  EXPECT_EQ(ops->op(ops->context, p, PRESENT_WORLD_HOLDER_GONE, 0, &out), 0);
  EXPECT_EQ(out, 1);
  ctx->course_slots.world = holder;
  l->presentation.load.state = 10;
  EXPECT_EQ(ops->op(ops->context, p, PRESENT_LOAD_RECORD_CLOSE, 0, &out), 0);
  EXPECT_EQ(l->presentation.load.state, 0u);
  // The players load closes only once its reset is done.
  EXPECT_NE(ops->op(ops->context, p, PRESENT_PLAYERS_RETIRE, 0, &out), 0);
  EXPECT_EQ(out, 0);
  ASSERT_EQ(players_reset(&l->load.players), 0);
  // Ties the copied course and players to each other, so that the retire unlinks this pair and not
  // the rig's.
  l->load.course.players = &l->load.players;
  l->load.players.course = &l->load.course;
  EXPECT_EQ(ops->op(ops->context, p, PRESENT_PLAYERS_RETIRE, 0, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(l->load.players.context, nullptr);
  EXPECT_EQ(l->load.course.players, nullptr);
  // Leave the copied loader's links to the rig's context alone.
  ctx->course_slots.loader = &rig.loader->load.link;
}

TEST(GameplayLoadLanded, AnswersTheLoadersOwnWordsAndAnAbsentWorldIsClosed) {
  GameplayLoadRig rig;
  ASSERT_EQ(rig.begin(), 0);
  // The begin's checks of the services are not landed: the doubles answered them.
  gameplay_load_ops_install(gameplay_load_ops_landed());
  GameplayLoader* l = rig.loader.get();
  const GameplayLoadOps* o = gameplay_load_ops();
  // The word now comes from the loader's own presentation record, not from the doubles' table.
  l->presentation.record.state = 12;
  EXPECT_EQ(gameplay_load_word(o, l, GW_PRESENTATION_STATE), 12u);
  EXPECT_EQ(gameplay_load_word(o, l, GW_SLOT_JOB), 0u);
  EXPECT_EQ(gameplay_load_word(o, l, GW_EMITTER_SET), 0u);
  StepResult r{};
  rig.course.context->course_slots.world = nullptr;
  EXPECT_EQ(gameplay_load_call(o, l, GC_WORLD_CLOSE, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // Cleared between calls, or a done left by the last one could hide a call that never set it.
  step_result_clear(&r);
  EXPECT_EQ(gameplay_load_call(o, l, GC_SLOT_JOB_CLEAR, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(gameplay_load_call(o, l, GC_MENU_SKIN_CLOSE, 0, &r), ZARN_ENOTSUP);
  // A record whose owner is not built: absent, its close is done; linked, it still answers 129.
  step_result_clear(&r);
  EXPECT_EQ(gameplay_load_call(o, l, GC_CROWD3D_CLOSE, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  GameplayContext* ctx = rig.course.context;
  // Any non-null address counts as a linked record, so r serves. It is unlinked again once the
  // call has been refused.
  ctx->crowd3d = &r;
  step_result_clear(&r);
  EXPECT_EQ(gameplay_load_call(o, l, GC_CROWD3D_DESTROY, 0, &r), ZARN_ENOTSUP);
  EXPECT_EQ(r.done, 0u);
  ctx->crowd3d = nullptr;
  // The stream blit likewise: the landed table cannot give back a slot it did not make.
  step_result_clear(&r);
  EXPECT_EQ(gameplay_load_call(o, l, GC_STREAM_BLIT_DESTROY, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  ctx->course_slots.stream_blit = (struct StreamBlit*)&r;
  step_result_clear(&r);
  EXPECT_EQ(gameplay_load_call(o, l, GC_STREAM_BLIT_DESTROY, 0, &r), ZARN_ENOTSUP);
  EXPECT_EQ(r.done, 0u);
  ctx->course_slots.stream_blit = nullptr;
  // GC_COUNT lies one past the last call, so it is refused as invalid.
  EXPECT_EQ(gameplay_load_call(o, l, GC_COUNT, 0, &r), ZARN_EINVAL);
}

}  // namespace
