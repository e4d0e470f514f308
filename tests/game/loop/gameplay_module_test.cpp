/*
 * Takes a gameplay module through create, load, start, frames, stop, close and destroy, with its
 * neighbours replaced by a table that logs and answers from a script. The rig owns the host, loop,
 * links and game module; its activate call brings a module to the point where frames are accepted
 * and empties the log. Tests then set busy, fail or flag entries, call the module's ops and
 * compare the log, the module's words and the lines on stderr. Many errors are latched, so tests
 * clear the script and call again to tell a kept error from a repeated one.
 */
#include "game/loop/gameplay_module.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/loop/course_phase.h"
#include "game/loop/game_module.h"
#include "game/loop/overlay_neighbours.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "tests/support/sim_doubles.h"
#include "tests/support/test_env.h"

namespace {

// Scripted neighbours: every call is logged; busy[name] answers 16 that many times, then
// fail[name] (or 0) every time.
struct Script {
  std::vector<std::string> log;
  std::map<std::string, int> fail;
  std::map<std::string, int> busy;
  // Also holds "physics", "limit" and "scene_kind". Those are read through operator[], so they
  // give 0, not 1, when a test leaves them out.
  std::map<std::string, int> flag;  // a stage's selecting flag (default 1)
  // What module_current answers. Creating a module is refused with ZARN_EINVAL unless this is the
  // game module named in the request.
  GameModule* current = nullptr;
  uint64_t clock = 1000;
  // Added to the clock at each read, which lets time pass in a test without sleeping.
  uint64_t clock_step = 0;
  int lost = 0;
  int restore = 0;  // a replay restore holds the context
  int32_t playing = 0, damaged = 0;
  std::map<std::string, std::pair<int, int>> left;  // a finished stop action's error and second error
  GameplayDrawSetting setting{};
  // By default the draw setting cannot be read, so tests that don't care about the draw policy get
  // the fallback.
  int setting_error = ZARN_ENOTSUP;
  GameplayBinding binding{};
  uint64_t render = 0, presented_row = 0;
  uint32_t stable = 0;
  GameplayReplayWords replay{};
  // An answer of 1 sends a playback rejoin to the simulation start; 2 and 3 lead to a state
  // restore, and 0 is an error.
  uint32_t locate = 1;
  int32_t player_error = 0;
  GameplaySoundWords sound{};
  int sound_error = ZARN_ENOTSUP;
  // Runs inside stage_run before the stage answers, so a test can change the context as the stage
  // itself would.
  std::function<void(GameplayModule*, uint32_t)> on_stage;
  GameplayModule* reenter = nullptr;  // the course draw calls draw again on it once
  uint64_t reentered = 0;

  int answer(const std::string& name) {
    // Logged before the answer is chosen, so busy and failed calls count as calls too.
    log.push_back(name);
    auto b = busy.find(name);
    if (b != busy.end() && b->second > 0) {
      b->second--;
      return ZARN_EBUSY;
    }
    auto f = fail.find(name);
    return f == fail.end() ? 0 : f->second;
  }
};

Script* S(void* c) { return static_cast<Script*>(c); }

// Indexed by GameplayStopOp with a placeholder at 0, so the order must follow that enum. The last
// name, course_stage_close, is not part of the stop; it is expected only once the module is
// destroyed.
const char* kStopNames[] = {"",           "replay_control_close", "replay_stop", "scene_close",  "movie",
                            "quiet",      "cameras_close",        "drain",       "map_retire",   "course_phase_close",
                            "load_close", "scene_release",        "deferred_free", "course_stage_close"};

// Fills a neighbour table whose context is the given script, which must outlive the table. The
// lambdas capture nothing, as the slots are plain function pointers, and reach the script through
// their first argument.
GameplayModuleNeighbours script_ops(Script* s) {
  GameplayModuleNeighbours n{};
  n.context = s;
  n.clock_ns = [](void* c, uint64_t* out) {
    // The step is added before the value is handed out, so with a step of 500 the first read gives
    // 1500.
    S(c)->clock += S(c)->clock_step;
    *out = S(c)->clock;
    return 0;
  };
  n.module_current = [](void* c) { return S(c)->current; };
  n.event_mode_reset = [](void* c, GameModule*) { return S(c)->answer("event_mode_reset"); };
  n.load_prepare = [](void* c, GameplayModule*) { return S(c)->answer("load_prepare"); };
  n.load_step = [](void* c, GameplayModule*, int32_t* done, GameplayLoadReport* r) {
    // The report is filled before the answer is picked, so a failed load still carries course 7
    // and phase state 3 into its printed lines.
    r->course = 7;
    r->phase_state = 3;
    int rc = S(c)->answer("load_step");
    *done = rc == 0;
    // Busy is passed on as success with done 0, the way a step says that it needs another call.
    // Other errors are returned as they are.
    return rc == ZARN_EBUSY ? 0 : rc;
  };
  n.load_complete = [](void* c, GameplayModule*) { return S(c)->answer("load_complete"); };
  n.activation_step = [](void* c, GameplayModule*, int32_t* done) {
    // Unlike the load step, this returns a busy answer unchanged, with done 0.
    int rc = S(c)->answer("activation");
    *done = rc == 0;
    return rc;
  };
  n.video_snapshot = [](void* c, GameplayModule*, uint32_t* physics, uint32_t* limit) {
    Script* s = S(c);
    int rc = s->answer("video");
    *physics = (uint32_t)s->flag["physics"];
    *limit = (uint32_t)s->flag["limit"];
    return rc;
  };
  n.file_pump = [](void* c, GameplayModule*) { return S(c)->answer("pump"); };
  n.actor_pump = [](void* c, GameplayModule*) { return S(c)->answer("actor_pump"); };
  n.stage_run = [](void* c, GameplayModule* m, uint32_t stage, int32_t* flag) {
    Script* s = S(c);
    // The hook comes first, so a flag it changes already holds for this same call.
    if (s->on_stage) s->on_stage(m, stage);
    std::string name = "stage" + std::to_string(stage);
    auto f = s->flag.find(name);
    *flag = f == s->flag.end() ? 1 : f->second;
    return s->answer(name);
  };
  n.replay_admission = [](void*, GameplayModule*) { return 0; };
  // A return of 1 means that a replay restore holds the context; the two out words describe that
  // restore and are written in either case.
  n.replay_restore = [](void* c, GameplayModule*, int32_t* playing, int32_t* damaged) {
    *playing = S(c)->playing;
    *damaged = S(c)->damaged;
    return S(c)->restore;
  };
  n.course_draw = [](void* c, GameplayModule*, int32_t* drew, uint32_t* kind) {
    Script* s = S(c);
    *kind = (uint32_t)s->flag["scene_kind"];
    if (s->reenter != nullptr) {
      GameplayModule* m = s->reenter;
      // Cleared before the nested draw, so that the nested call cannot set off another one.
      s->reenter = nullptr;
      s->reentered = m->header.ops->draw(&m->header);
    }
    int rc = s->answer("draw");
    *drew = rc == 0;
    return rc;
  };
  n.present_sampled = [](void* c, GameplayModule*, uint32_t, uint64_t* wake) {
    *wake = 5;
    return S(c)->answer("present");
  };
  n.extra_frame_ready = [](void*, GameplayModule*) { return 1; };
  n.quiesce_check = [](void* c, GameplayModule*, int32_t* ready) {
    *ready = 1;
    return S(c)->answer("quiesce");
  };
  n.stop_op = [](void* c, GameplayModule*, GameplayStopOp op, StepResult* out) {
    Script* s = S(c);
    int rc = s->answer(kStopNames[op]);
    out->done = rc == 0;
    auto left = s->left.find(kStopNames[op]);
    // The leftover errors are handed over only by a call that finishes; while the op is busy or
    // failing the result carries none.
    if (rc == 0 && left != s->left.end()) {
      out->error = left->second.first;
      out->error2 = left->second.second;
    }
    return rc == ZARN_EBUSY ? 0 : rc;
  };
  // No teardown item is reported as active, so the tests see only the stop ops in the log.
  n.teardown_active = [](void*, GameplayModule*, GameplayTeardownItem) { return 0; };
  n.teardown_run = [](void*, GameplayModule*, GameplayTeardownItem, StepResult* out) {
    out->done = 1;
    return 0;
  };
  n.renderer_lost = [](void* c, GameplayModule*) { return S(c)->lost; };
  n.sim_start = [](void* c, GameplayModule*) { return S(c)->answer("sim_start"); };
  n.boot_return = [](void* c, GameplayModule*) { return S(c)->answer("boot_return"); };
  n.context_destroy = [](void* c, GameplayModule*) { return S(c)->answer("context_destroy"); };
  n.draw_setting = [](void* c, GameplayModule*, GameplayDrawSetting* out) {
    *out = S(c)->setting;
    return S(c)->setting_error;
  };
  n.binding_query = [](void* c, GameplayModule*, GameplayBinding* out) {
    *out = S(c)->binding;
    return S(c)->answer("binding");
  };
  n.render_time = [](void* c, GameplayModule*, uint64_t* render, uint64_t* row, uint32_t* stable) {
    *render = S(c)->render;
    *row = S(c)->presented_row;
    *stable = S(c)->stable;
    return 0;
  };
  n.replay_words = [](void* c, GameplayModule*, GameplayReplayWords* out) {
    *out = S(c)->replay;
    // Without a present replay the words are still copied but the call answers ZARN_ENOTSUP.
    return out->present ? 0 : ZARN_ENOTSUP;
  };
  n.replay_locate = [](void* c, GameplayModule*, uint32_t* answer) {
    *answer = S(c)->locate;
    return S(c)->answer("locate");
  };
  n.replay_state_restore = [](void* c, GameplayModule*, uint32_t answer) {
    // The locate answer becomes part of the logged name, so a test can tell a restore at 2 from
    // one at 3.
    return S(c)->answer("restore_at" + std::to_string(answer));
  };
  n.player_error = [](void* c, GameplayModule*) { return S(c)->player_error; };
  n.sound_words = [](void* c, GameplayModule*, GameplaySoundWords* out) {
    *out = S(c)->sound;
    return S(c)->sound_error;
  };
  return n;
}

struct Rig {
  Script script;
  // Built from the address of script, so the rig must not be copied or moved.
  GameplayModuleNeighbours ops = script_ops(&script);
  NativeActor* actor = nullptr;
  HostContext host{};
  GameLoop loop{};
  ModuleLinks links{};
  std::unique_ptr<GameModule> game{new GameModule{}};
  GameplayModule* module = nullptr;

  Rig() {
    int error = 0;
    native_actor_create(&actor, &error);
    host_context_init(&host, actor);
    loop.host = &host;
    links.loop = &loop;
    game->host = &host;
    game->links = &links;
    script.current = game.get();
  }
  ~Rig() {
    if (module != nullptr) {
      // A test may have installed a table of its own that is a local variable and already gone at
      // this point, so the rig's table is put back before any destroy call.
      module->neighbours = &ops;
      script.fail.clear();
      script.busy.clear();
      // Destroy may need several calls, so it is repeated, but at most 8 times to keep a module
      // that cannot finish from hanging the run. A latched stop error would use up the tries,
      // which is why tests that provoke one reset stop_error themselves.
      for (int i = 0; i < 8 && module != nullptr; ++i)
        if (engine_result_flag(module->header.ops->destroy(&module->header), ENGINE_RESULT_DONE_SHIFT))
          module = nullptr;
    }
    int error = 0;
    // The actor goes last, since the host was initialised on it and the module's destroy still
    // runs against that host.
    native_actor_destroy(&actor, &error);
  }
  int create(const SimNeighbours* sim = nullptr) {
    GameplayModuleRequest r{game.get(), &links, nullptr, &ops, sim};
    return gameplay_module_create(&r, &module);
  }
  // Created, loaded and activated, with the log emptied.
  void activate(uint32_t physics = 60, uint32_t limit = 60) {
    script.flag["physics"] = (int)physics;
    script.flag["limit"] = (int)limit;
    ASSERT_EQ(create(), 0);
    // Creating the module queued it as the loop's next process. Left there, it would look like a
    // pending switch, and the frames would skip the simulation stages.
    loop.next = nullptr;
    // Frames are refused with ZARN_ENODATA unless these links are set.
    links_course();
    ASSERT_EQ(module->header.ops->start(&module->header), 0);
    ASSERT_EQ(module->activated, 1u);
    script.log.clear();
  }
  // What the course load links into the context before the frames run.
  int view_set_word = 0;
  int script_host_word = 0;
  void links_course() {
    module->context.view_set = &view_set_word;
    module->context.script_host = reinterpret_cast<ScriptHost*>(&script_host_word);
    module->context.session_link = &module->context.session;
  }
  uint64_t update() { return module->header.ops->update(&module->header); }
  uint64_t stop() { return module->header.ops->stop(&module->header); }
  size_t count(const std::string& name) const {
    size_t n = 0;
    // Compares whole names, so counting "stage1" does not pick up "stage10".
    for (const auto& e : script.log) n += e == name;
    return n;
  }
};

TEST(GameplayModule, CreateQueuesTheModuleAndRefusesWhileBusyOrNotCurrent) {
  Rig rig;
  rig.script.current = nullptr;
  EXPECT_EQ(rig.create(), ZARN_EINVAL);
  rig.script.current = rig.game.get();
  EngineProcess other{};
  // A process already waiting in the loop refuses the create, even though the game module is
  // current.
  rig.loop.next = &other;
  EXPECT_EQ(rig.create(), ZARN_EBUSY);
  rig.loop.next = nullptr;
  ASSERT_EQ(rig.create(), 0);
  EXPECT_EQ(rig.loop.next, &rig.module->header);
  EXPECT_EQ(rig.game->gameplay_process, &rig.module->header);
  EXPECT_EQ(rig.game->gameplay_context, &rig.module->context);
  EXPECT_TRUE(gameplay_module_is(&rig.module->header));
  EXPECT_FALSE(gameplay_module_is(&other));
  EXPECT_EQ(rig.module->boot_linked, 1u);
  GameplayModule* second = nullptr;
  GameplayModuleRequest r{rig.game.get(), &rig.links, nullptr, &rig.ops, nullptr};
  // With the loop's slot empty again, the second create can only be refused because the game
  // module already has a gameplay process.
  rig.loop.next = nullptr;
  EXPECT_EQ(gameplay_module_create(&r, &second), ZARN_EBUSY);
  EXPECT_EQ(second, nullptr);
}

// The context's course phase record lives in the module, fresh for every course.
TEST(GameplayModule, CreateGivesTheContextItsOwnFreshCoursePhaseRecord) {
  Rig rig;
  ASSERT_EQ(rig.create(), 0);
  CoursePhase* r = rig.module->context.phase_record;
  ASSERT_EQ(r, &rig.module->phase);
  EXPECT_EQ(r->phase_state, COURSE_PHASE_FINISHED);
  EXPECT_EQ(r->next_kind, COURSE_PHASE_INITIAL_KIND);
  EXPECT_EQ(r->host, nullptr);
  EXPECT_EQ(r->loaded, 0u);
  EXPECT_EQ(r->entry_stage, 0u);
}

// The request's simulation tables become the context's; without them the context has
// none and the simulation takes the stand-ins.
TEST(GameplayModule, CreateKeepsTheRequestsSimulationTablesInTheContext) {
  // A copy has an address of its own, so the comparison shows that the context keeps the request's
  // pointer and not the shared table. It is declared ahead of the rig and so outlives it.
  SimNeighbours sim = *sim_neighbours_unbuilt();
  {
    Rig rig;
    ASSERT_EQ(rig.create(&sim), 0);
    EXPECT_EQ(rig.module->context.sim_ops, &sim);
  }
  Rig rig;
  ASSERT_EQ(rig.create(), 0);
  EXPECT_EQ(rig.module->context.sim_ops, nullptr);
}

TEST(GameplayModule, StartTakesTheVideoSettingsTiming) {
  Rig rig;
  // Two different values, so that a swap of physics rate and frame limit would be noticed.
  rig.activate(90, 120);
  EXPECT_EQ(rig.module->physics_rate, 90u);
  EXPECT_EQ(rig.module->frame_limit, 120u);
  EXPECT_EQ(rig.module->header.ops->start(&rig.module->header), ZARN_EBUSY);  // already activated
}

TEST(GameplayModule, ActivationFailureIsLatchedWithOneLine) {
  Rig rig;
  ASSERT_EQ(rig.create(), 0);
  rig.script.fail["activation"] = ZARN_EILSEQ;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.module->header.ops->start(&rig.module->header), ZARN_EILSEQ);
  // With the script clean again, the second start would succeed if it tried. It must repeat the
  // old error and leave the activation count at 1. The error is printed as 42.
  rig.script.fail.clear();
  EXPECT_EQ(rig.module->header.ops->start(&rig.module->header), ZARN_EILSEQ);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("native gameplay activation failed: error=42 "), std::string::npos) << err;
  EXPECT_EQ(rig.count("activation"), 1u);
}

TEST(GameplayModule, UpdateRunsTheStagesInOrderAndReentersAWaitingStage) {
  Rig rig;
  rig.activate();
  // Each of the two busy answers is followed by a file pump and another entry into stage 6, all
  // within one update. Stage 60 runs between 6 and 7, and the expected log has no stage 3 or 9.
  rig.script.busy["stage6"] = 2;  // the tick waits twice
  uint64_t r = rig.update();
  EXPECT_EQ(engine_result_error(r), 0);
  std::vector<std::string> want = {"stage0", "stage1", "stage2", "stage4", "stage5", "stage6", "pump",
                                   "stage6", "pump",   "stage6", "stage60", "stage7", "stage8", "stage10"};
  EXPECT_EQ(rig.script.log, want);
  EXPECT_EQ(rig.module->stage, (uint32_t)GAMEPLAY_STAGE_ADMISSION);
  EXPECT_EQ(rig.module->mid_frame, 0u);
  EXPECT_EQ(rig.module->context.frame_counter, 1u);  // re-entries count no frame
  EXPECT_EQ(engine_result_error(rig.update()), 0);
  EXPECT_EQ(rig.module->context.frame_counter, 2u);
}

TEST(GameplayModule, AnUnfinishedTickKeepsItsStage) {
  Rig rig;
  rig.activate();
  // A flag of 0 with a return of 0 also means that the tick is unfinished, so the stage is entered
  // again after a pump, just as for a busy answer.
  rig.script.flag["stage6"] = 0;
  rig.script.busy["pump"] = 0;
  // The tick reports not done until the third entry; the frame finishes within the update.
  int calls = 0;
  GameplayModuleNeighbours ops = rig.ops;
  // Statics, because the replacement pump is a plain function pointer and cannot capture the
  // locals.
  static int* s_calls;
  static Script* s_script;
  s_calls = &calls;
  s_script = &rig.script;
  ops.file_pump = [](void*, GameplayModule*) {
    // Trace: stage 6 gives 0, first pump, stage 6 gives 0, second pump raises the flag, stage 6
    // gives 1. That makes three entries, while stage 10 is reached once.
    if (++*s_calls == 2) s_script->flag["stage6"] = 1;
    return 0;
  };
  rig.module->neighbours = &ops;
  EXPECT_EQ(engine_result_error(rig.update()), 0);
  EXPECT_EQ(rig.count("stage6"), 3u);
  EXPECT_EQ(rig.count("stage10"), 1u);
}

// With another process queued, the frame goes from stage 2 straight to 7, leaving out stages 4, 5,
// 6 and 60.
TEST(GameplayModule, ANextProcessSendsTheFrameToMapTextures) {
  Rig rig;
  rig.activate();
  EngineProcess next{};
  rig.loop.next = &next;
  EXPECT_EQ(engine_result_error(rig.update()), 0);
  std::vector<std::string> want = {"stage0", "stage1", "stage2", "stage7", "stage8", "stage10"};
  EXPECT_EQ(rig.script.log, want);
  EXPECT_EQ(rig.module->next_seen, 1u);
  // The queued process is a local that dies before the rig, so the loop must let go of it.
  rig.loop.next = nullptr;
}

TEST(GameplayModule, TheFailureLineIsPrintedOnceAndTheErrorStays) {
  Rig rig;
  rig.activate();
  rig.script.fail["stage1"] = ZARN_EILSEQ;
  testing::internal::CaptureStderr();
  // Three failing updates may print one line and run stage 1 once; the later two answer from the
  // latched error.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(engine_result_error(rig.update()), ZARN_EILSEQ);
  rig.script.fail.clear();
  EXPECT_EQ(engine_result_error(rig.update()), ZARN_EILSEQ);  // the stage error is latched
  std::string err = testing::internal::GetCapturedStderr();
  size_t first = err.find("native gameplay frame failed: method=update owner=Script_publication error=42 ");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("native gameplay frame failed", first + 1), std::string::npos) << err;
  EXPECT_EQ(rig.module->frame_error, ZARN_EILSEQ);
  EXPECT_EQ(rig.count("stage1"), 1u);
}

TEST(GameplayModule, FramesOffTheOwnerOrBeforeActivationAreRefused) {
  Rig rig;
  ASSERT_EQ(rig.create(), 0);
  testing::internal::CaptureStderr();
  // On the owner thread the refusal is ZARN_EBUSY, as the module is not activated. From another
  // thread it is ZARN_EPERM for the same module, so the thread is checked before the activation.
  EXPECT_EQ(engine_result_error(rig.update()), ZARN_EBUSY);
  uint64_t update = 0, draw = 0;
  std::thread t([&] {
    update = rig.module->header.ops->update(&rig.module->header);
    draw = rig.module->header.ops->draw(&rig.module->header);
  });
  // The join makes the thread's two results and its output readable here.
  t.join();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(engine_result_error(update), ZARN_EPERM);
  EXPECT_EQ(engine_result_error(draw), ZARN_EPERM);
  EXPECT_NE(err.find("native gameplay frame refused: method=update owner=module_admission error=16\n"),
            std::string::npos);
  EXPECT_NE(err.find("native gameplay frame refused: method=update owner=Source_actor error=1\n"), std::string::npos);
  EXPECT_NE(err.find("native gameplay frame refused: method=draw owner=Source_actor error=1\n"), std::string::npos);
}

TEST(GameplayModule, FramesAfterTheStopHasBegunAreRefused) {
  Rig rig;
  rig.activate();
  // Enough busy answers to keep the stop from finishing. The activated flag stays 1, so the
  // refusals below come from the stop having begun and not from a missing activation.
  rig.script.busy["replay_stop"] = 1000;  // the stop is under way and not done
  rig.stop();
  ASSERT_EQ(rig.module->activated, 1u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine_result_error(rig.update()), ZARN_EBUSY);
  EXPECT_EQ(engine_result_error(rig.module->header.ops->draw(&rig.module->header)), ZARN_EBUSY);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("native gameplay frame refused: method=update owner=module_admission error=16\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("native gameplay frame refused: method=draw owner=module_admission error=16\n"),
            std::string::npos) << err;
}

TEST(GameplayModule, ADrawInsideADrawIsRefused) {
  Rig rig;
  rig.activate();
  // The course draw calls back into draw while the outer one is running. The inner call is refused
  // as busy, while the outer one still draws and no frame error is latched.
  rig.script.reenter = rig.module;
  uint64_t r = rig.module->header.ops->draw(&rig.module->header);
  EXPECT_EQ(engine_result_error(r), 0);
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_DREW_SHIFT), 1u);
  EXPECT_EQ(engine_result_error(rig.script.reentered), ZARN_EBUSY);
  EXPECT_EQ(rig.module->frame_error, 0);
}

TEST(GameplayModule, NextWaitAnswersAllThenInputAtTheStepRate) {
  for (uint32_t physics : {60u, 90u}) {
    Rig rig;
    rig.activate(physics, 60);
    // Started at values other than the expected ones, so the test sees that next_wait writes each
    // of them.
    uint64_t deadline = 1, render = 1;
    uint32_t kind = 9;
    EXPECT_EQ(rig.module->header.ops->next_wait(&rig.module->header, &deadline, &kind, &render), 0);
    EXPECT_EQ(kind, physics == 90 ? (uint32_t)ENGINE_WAIT_ALL_THEN_INPUT : (uint32_t)ENGINE_WAIT_INPUT);
    EXPECT_EQ(deadline, 0u);
    EXPECT_EQ(render, 0u);
  }
}

TEST(GameplayModule, TheExtraFrameIsPresentedOnlyAboveSixty) {
  // The limit is exclusive: at 60 nothing is presented and wake is 0, at 61 one frame goes out and
  // wake is the 5 that the scripted presenter returns.
  for (uint32_t limit : {60u, 61u}) {
    Rig rig;
    rig.activate(90, limit);
    rig.module->timing.armed = 1;
    uint64_t wake = 9;
    int32_t submitted = 9;
    EXPECT_EQ(rig.module->header.ops->capture(&rig.module->header, &wake, &submitted), 0);
    EXPECT_EQ(rig.count("present"), limit > 60 ? 1u : 0u);
    EXPECT_EQ(submitted, limit > 60 ? 1 : 0);
    EXPECT_EQ(wake, limit > 60 ? 5u : 0u);
  }
}

// At limit 120 an extra frame would be allowed, but with neither timing in place nothing is
// presented. The scene timing alone is then enough, without armed timing.
TEST(GameplayModule, TheExtraFrameWaitsForArmedTimingOrSceneTiming) {
  Rig rig;
  rig.activate(90, 120);
  uint64_t wake = 9;
  int32_t submitted = 9;
  EXPECT_EQ(rig.module->header.ops->capture(&rig.module->header, &wake, &submitted), 0);
  EXPECT_EQ(rig.count("present"), 0u);
  rig.module->scene_timing = 1;
  EXPECT_EQ(rig.module->header.ops->capture(&rig.module->header, &wake, &submitted), 0);
  EXPECT_EQ(rig.count("present"), 1u);
}

TEST(GameplayModule, ATolerablePresentFailureIsNoError) {
  Rig rig;
  rig.activate(90, 120);
  rig.module->timing.armed = 1;
  uint64_t wake = 0;
  int32_t submitted = 0;
  // ZARN_ENOTSUP from the presenter counts as no frame submitted and leaves no error. ZARN_EILSEQ
  // is printed and latched: it comes back even after the script stops failing.
  rig.script.fail["present"] = ZARN_ENOTSUP;
  EXPECT_EQ(rig.module->header.ops->capture(&rig.module->header, &wake, &submitted), 0);
  EXPECT_EQ(submitted, 0);
  rig.script.fail["present"] = ZARN_EILSEQ;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.module->header.ops->capture(&rig.module->header, &wake, &submitted), ZARN_EILSEQ);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("method=present owner=sampled_scene error=42"), std::string::npos) << err;
  rig.script.fail.clear();
  EXPECT_EQ(rig.module->header.ops->capture(&rig.module->header, &wake, &submitted), ZARN_EILSEQ);
}

TEST(GameplayModule, StopRunsItsStepsInOrderAndIsDoneAtOnceFromSeven) {
  Rig rig;
  rig.activate();
  // Set to 1 beforehand so that the test can see the stop put it back to 0.
  rig.loop.retail_draw_policy = 1;
  uint64_t r = rig.stop();
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_STOPPED_SHIFT), 1u);
  EXPECT_EQ(engine_result_error(r), 0);
  std::vector<std::string> want = {"replay_control_close", "replay_control_close", "replay_stop", "scene_close",
                                   "movie", "quiet", "cameras_close", "drain", "map_retire", "course_phase_close",
                                   "load_close", "scene_release", "deferred_free", "deferred_free", "deferred_free",
                                   "deferred_free"};
  EXPECT_EQ(rig.script.log, want);
  EXPECT_EQ(rig.module->stop_step, 7u);
  EXPECT_EQ(rig.module->activated, 0u);
  EXPECT_EQ(rig.loop.retail_draw_policy, 0u);
  rig.script.log.clear();
  // Once step 7 is reached, a further stop answers from the module's state and must call no
  // neighbour.
  r = rig.stop();
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_STOPPED_SHIFT), 1u);
  EXPECT_TRUE(rig.script.log.empty());
}

TEST(GameplayModule, ABusyStopStepWaitsAndResumesThere) {
  Rig rig;
  rig.activate();
  // The drain belongs to step 2 together with the cameras' close that comes before it. On the
  // second stop only the drain is called again, so progress inside a step is kept, not just the
  // step number.
  rig.script.busy["drain"] = 1;
  uint64_t r = rig.stop();
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_STOPPED_SHIFT), 0u);
  EXPECT_EQ(engine_result_error(r), ZARN_EBUSY);
  EXPECT_EQ(rig.module->stop_step, 2u);
  rig.script.log.clear();
  r = rig.stop();
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_STOPPED_SHIFT), 1u);
  EXPECT_EQ(rig.count("cameras_close"), 0u);
  EXPECT_EQ(rig.count("drain"), 1u);
  // A stopping module takes no more frames.
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine_result_error(rig.update()), ZARN_EBUSY);
  testing::internal::GetCapturedStderr();
}

// The overlays' stop check: screens still open on the UI manager hold the stop at step 0;
// a failed check is latched and the stop goes on.
int32_t g_blocked_calls = 0;
// Kept global, like the call count, because the replaced op is a plain function pointer without a
// script behind it.
int g_blocked_answer = 0;
TEST(GameplayModule, OverlayScreensStillOpenHoldTheStop) {
  OverlayNeighbourOps overlays = *overlay_neighbours_unbuilt();
  overlays.stop_blocked = [](void*, GameplayContext*, int32_t* blocked) {
    *blocked = ++g_blocked_calls < 3;
    return g_blocked_answer;
  };
  // Takes the overlay table out again however the test ends, so that later tests don't call into a
  // local that is gone. It is declared after that local and so is destroyed first.
  struct Installed {
    explicit Installed(const OverlayNeighbourOps* o) { overlay_neighbours_install(o); }
    ~Installed() { overlay_neighbours_install(nullptr); }
  } installed(&overlays);
  {
    // Without a UI manager nothing is asked.
    g_blocked_calls = 0;
    Rig rig;
    rig.activate();
    EXPECT_EQ(engine_result_flag(rig.stop(), ENGINE_RESULT_STOPPED_SHIFT), 1u);
    EXPECT_EQ(g_blocked_calls, 0);
  }
  {
    g_blocked_calls = 0;
    // The op reports blocked for calls 1 and 2 and free at call 3. Two stops therefore wait at
    // step 0 with no replay stop called, and the third runs to the end.
    g_blocked_answer = 0;
    Rig rig;
    rig.activate();
    uint32_t ui = 0;
    rig.module->context.ui_manager = &ui;
    for (int i = 0; i < 2; ++i) {
      const uint64_t r = rig.stop();
      EXPECT_EQ(engine_result_error(r), ZARN_EBUSY);
      EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_STOPPED_SHIFT), 0u);
      EXPECT_EQ(rig.module->stop_step, 0u);
      EXPECT_EQ(rig.count("replay_stop"), 0u);
    }
    EXPECT_EQ(engine_result_flag(rig.stop(), ENGINE_RESULT_STOPPED_SHIFT), 1u);
    EXPECT_EQ(g_blocked_calls, 3);
    EXPECT_EQ(rig.count("replay_stop"), 1u);
  }
  {
    // Starting from 10, the op reports not blocked but returns an error. The stop still completes
    // and carries ZARN_ENOTSUP in its result.
    g_blocked_calls = 10;
    g_blocked_answer = ZARN_ENOTSUP;
    Rig rig;
    rig.activate();
    uint32_t ui = 0;
    rig.module->context.ui_manager = &ui;
    const uint64_t r = rig.stop();
    EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_STOPPED_SHIFT), 1u);
    EXPECT_EQ(engine_result_error(r), ZARN_ENOTSUP);
    // Cleared so that the rig's destroy can finish.
    rig.module->stop_error = 0;
  }
  // Globals outlive the test, so the answer is reset for whoever runs next.
  g_blocked_answer = 0;
}

TEST(GameplayModule, AFailedStopStepIsLatched) {
  Rig rig;
  rig.activate();
  // Unlike a busy step, a failed one is not tried again: the second stop repeats the error, makes
  // no neighbour call and does not report stopped.
  rig.script.fail["map_retire"] = ZARN_EILSEQ;
  EXPECT_EQ(engine_result_error(rig.stop()), ZARN_EILSEQ);
  rig.script.fail.clear();
  rig.script.log.clear();
  uint64_t r = rig.stop();
  EXPECT_EQ(engine_result_error(r), ZARN_EILSEQ);
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_STOPPED_SHIFT), 0u);
  EXPECT_TRUE(rig.script.log.empty());
  rig.module->stop_error = 0;  // let the rig's destroy finish
}

TEST(GameplayModule, CloseWithALostRendererWaitsAtMostTwoSecondsAtTheLoadClose) {
  Rig rig;
  rig.activate();
  rig.module->renderer_lost = 1;
  // Far more busy answers than the wait can use, so only the clock can end it.
  rig.script.busy["load_close"] = 1000000;
  rig.script.clock_step = 500000000;  // each clock read moves half a second
  GameplayCloseReport report{};
  testing::internal::CaptureStderr();
  uint64_t r = gameplay_module_close(&rig.module->header, &report);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT), 0u);
  EXPECT_EQ(rig.module->stop_step, 5u);
  // Reads at 0.5, 1.0, 1.5 and 2.0 s after the first wait pump; the one at 2.5 s gives up.
  EXPECT_EQ(rig.count("actor_pump"), 4u);
  EXPECT_EQ(rig.count("pump"), 4u);
  EXPECT_EQ(report.done, 0);
  EXPECT_EQ(report.stop, 5u);
  EXPECT_NE(err.find("MODULE_CLOSE_RETAINED error=16 stop=5 "), std::string::npos) << err;
  // Without a lost renderer the same wait returns at once.
  rig.module->renderer_lost = 0;
  rig.script.log.clear();
  testing::internal::CaptureStderr();
  gameplay_module_close(&rig.module->header, &report);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.count("actor_pump"), 0u);
}

TEST(GameplayModule, DestroyIsDoneOnlyAfterTheStopReachedSeven) {
  Rig rig;
  rig.activate();
  // The first two destroy calls stop at the cameras and must leave the game module's links to this
  // module in place. The third finishes the stop and the rest of the teardown in one go and clears
  // those links.
  rig.script.busy["cameras_close"] = 2;
  EngineProcess* p = &rig.module->header;
  EXPECT_EQ(engine_result_flag(p->ops->destroy(p), ENGINE_RESULT_DONE_SHIFT), 0u);
  EXPECT_EQ(engine_result_flag(p->ops->destroy(p), ENGINE_RESULT_DONE_SHIFT), 0u);
  EXPECT_EQ(rig.game->gameplay_process, p);
  uint64_t r = p->ops->destroy(p);
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT), 1u);
  EXPECT_EQ(engine_result_error(r), 0);
  // After a destroy that reports done the module must not be used again; the null keeps the rig's
  // destructor away from it.
  rig.module = nullptr;
  EXPECT_EQ(rig.game->gameplay_process, nullptr);
  EXPECT_EQ(rig.game->gameplay_context, nullptr);
  EXPECT_EQ(rig.count("boot_return"), 1u);
  EXPECT_EQ(rig.count("course_stage_close"), 1u);
}

TEST(GameplayModule, ARetireThatRefusesIsCalledAgainWithoutALine) {
  Rig rig;
  rig.activate();
  // The context's destroy comes before the boot return, so the boot return stays uncalled while
  // the context refuses. Waiting is normal here, so nothing may be printed until the third call
  // succeeds.
  rig.script.busy["context_destroy"] = 2;
  EngineProcess* p = &rig.module->header;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    uint64_t r = p->ops->destroy(p);
    EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT), 0u);
    EXPECT_EQ(rig.count("boot_return"), 0u);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  uint64_t r = p->ops->destroy(p);
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT), 1u);
  EXPECT_EQ(engine_result_error(r), 0);
  rig.module = nullptr;
  EXPECT_EQ(rig.count("context_destroy"), 3u);
  EXPECT_EQ(rig.count("boot_return"), 1u);
}

TEST(GameplayModule, ALoadErrorPrintsBothLinesAndBecomesTheStatus) {
  Rig rig;
  ASSERT_EQ(rig.create(), 0);
  // One run of the job keeps stepping over busy answers: two busy, then the failure, which makes
  // three calls.
  rig.script.busy["load_step"] = 2;
  rig.script.fail["load_step"] = ZARN_EILSEQ;
  testing::internal::CaptureStderr();
  rig.module->header.job.run(&rig.module->header.job);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.module->header.job.error, ZARN_EILSEQ);
  EXPECT_EQ(rig.count("load_step"), 3u);
  EXPECT_NE(err.find("native gameplay load failed: error=42 loader=0 prefix=0 course=7 "), std::string::npos) << err;
  EXPECT_NE(err.find("native course phase failed: state=3 "), std::string::npos) << err;
  rig.script.fail.clear();
  // The load error is not latched, in contrast to the activation's: a second run with a clean
  // script leaves the job at 0.
  rig.module->header.job.run(&rig.module->header.job);
  EXPECT_EQ(rig.module->header.job.error, 0);
}

// Stage 60 has a name although it lies outside the range from 0 to 10; 11 is the first number
// without one.
TEST(GameplayModule, StageNamesIncludeVibrationAtSixty) {
  EXPECT_STREQ(gameplay_stage_name(0), "admission_and_draw_policy");
  EXPECT_STREQ(gameplay_stage_name(10), "physics_pause_handoff");
  EXPECT_STREQ(gameplay_stage_name(60), "vibration");
  EXPECT_STREQ(gameplay_stage_name(11), "invalid_stage");
}

TEST(GameplayModule, AStopRequestCancelsTheFrame) {
  Rig rig;
  rig.activate();
  // The loop only holds a pointer to this word. It is reset at the end because the word dies
  // before the rig does.
  int32_t quit = 1;
  rig.loop.stop_request = &quit;
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine_result_error(rig.update()), ZARN_ECANCELED);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("owner=activation_status error=105"), std::string::npos) << err;
  rig.loop.stop_request = nullptr;
}

}  // namespace

namespace {

TEST(GameplayModuleStandIns, TheLoadCloseOfAnUnpreparedLoadStateIsDoneAtOnce) {
  Rig rig;
  ASSERT_EQ(rig.create(), 0);
  const GameplayModuleNeighbours* n = gameplay_module_neighbours_unbuilt();
  StepResult r{};
  EXPECT_EQ(n->stop_op(n->context, rig.module, GAMEPLAY_STOP_LOAD_CLOSE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(n->stop_op(n->context, rig.module, GAMEPLAY_STOP_CAMERAS_CLOSE, &r), ZARN_ENOTSUP);
}

TEST(GameplayModuleStandIns, TheHandoffOnlyResumesPausedSteps) {
  Rig rig;
  ASSERT_EQ(rig.create(), 0);
  const GameplayModuleNeighbours* n = gameplay_module_neighbours_unbuilt();
  int32_t flag = 0;
  // Creating the module queued it in the loop; cleared so that the first case runs without a
  // pending switch.
  rig.loop.next = nullptr;
  // Steps that are not paused have nothing to hand off: the frame completes.
  EXPECT_EQ(n->stage_run(n->context, rig.module, GAMEPLAY_STAGE_HANDOFF, &flag), 0);
  EXPECT_EQ(flag, 1);
  // Paused, with the loop about to switch: no resume.
  rig.module->context.sim.paused = 1;
  EngineProcess next{};
  rig.loop.next = &next;
  EXPECT_EQ(n->stage_run(n->context, rig.module, GAMEPLAY_STAGE_HANDOFF, &flag), 0);
  rig.loop.next = nullptr;
  EXPECT_EQ(rig.module->context.sim.paused, 1u);
  rig.module->context.sim.paused = 0;
}

}  // namespace

namespace {

TEST(GameplayModule, TheCloseWaitEndsExactlyAfterItsLimit) {
  Rig rig;
  rig.activate();
  rig.module->renderer_lost = 1;
  rig.script.busy["load_close"] = 1000000;
  // A single clock step covers the whole limit, so the expected two pumps pin down the boundary
  // itself: a read exactly at the limit still waits, and the one after it gives up.
  rig.script.clock_step = GAMEPLAY_CLOSE_WAIT_NS;  // the second read is at the limit itself
  testing::internal::CaptureStderr();
  gameplay_module_close(&rig.module->header, nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.count("actor_pump"), 2u);
}

TEST(GameplayModule, AFrameHeldByAReplayRestoreIsAWaitNotAFailure) {
  Rig rig;
  rig.activate();
  // The update answers busy, but without a printed line or a latched error, so the same frame can
  // run through to stage 10 once the restore has let go.
  rig.script.restore = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine_result_error(rig.update()), ZARN_EBUSY);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("native gameplay frame failed"), std::string::npos) << err;
  EXPECT_EQ(rig.module->frame_error, 0);
  rig.script.restore = 0;
  EXPECT_EQ(engine_result_error(rig.update()), 0);
  EXPECT_EQ(rig.count("stage10"), 1u);
}

}  // namespace

namespace {

// Policy 0 needs exactly one view, a known setting and a value of at most 0.9. So 0.9 gives 0 and
// 0.90001 gives 1, while two views, no view or an unknown setting give 1 even at 0.5.
TEST(GameplayModule, TheDrawPolicySkipsDrawsOnlyForOneViewWithALowMenuSkin) {
  struct Case {
    uint32_t views;
    uint32_t known;
    float setting;
    uint8_t policy;
  } cases[] = {
      {1, 1, 0.9f, 0}, {1, 1, 0.25f, 0}, {1, 1, 0.90001f, 1}, {2, 1, 0.5f, 1}, {1, 0, 0.5f, 1}, {0, 1, 0.5f, 1},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.activate();
    rig.script.setting_error = 0;
    rig.script.setting.views = c.views;
    rig.script.setting.setting_known = c.known;
    rig.script.setting.setting = c.setting;
    // A value the policy does not use, so the comparison fails if the update leaves the word
    // untouched.
    rig.loop.retail_draw_policy = 7;
    EXPECT_EQ(engine_result_error(rig.update()), 0);
    EXPECT_EQ(rig.loop.retail_draw_policy, c.policy) << c.views << " " << c.setting;
  }
  // A setting that cannot be read leaves the loop drawing every frame.
  Rig rig;
  rig.activate();
  // Read successfully, these words would give policy 0, so the 1 below can only come from the
  // failed read.
  rig.script.setting = {1, 1, 0.5f, 0, 0, 0, 0};
  rig.script.setting_error = ZARN_ENOTSUP;
  EXPECT_EQ(engine_result_error(rig.update()), 0);
  EXPECT_EQ(rig.loop.retail_draw_policy, 1u);
}

TEST(GameplayModule, TheDrawPolicyLineIsTracedWithTheTimeSeries) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  std::string err;
  // The rig is built, used and destroyed inside this thread, because frames are refused on a
  // thread other than the module's owner.
  std::thread t([&] {
    Rig rig;
    rig.activate();
    rig.script.setting_error = 0;
    rig.script.setting = {1, 1, 0.5f, 1.0f, 0.0f, 1, 3};
    testing::internal::CaptureStderr();
    rig.update();
    err = testing::internal::GetCapturedStderr();
  });
  t.join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  size_t at = err.find("NATIVE_DRAW_POLICY loop=");
  ASSERT_NE(at, std::string::npos) << err;
  // The floats are printed as their raw bits: 0.5 is 3f000000, 1.0 is 3f800000 and 0.0 is
  // 00000000.
  EXPECT_NE(err.find("updates=0 views=1 retail_draw_policy=0 setting_known=1 setting_bits=3f000000 "
                     "query_x_bits=3f800000 query_y_bits=00000000 layer_now_known=1 layer_now=3\n",
                     at),
            std::string::npos)
      << err;
}

TEST(GameplayModule, ABusyStepIsNotNowUnlessAFailureIsLatched) {
  Rig rig;
  rig.activate(90, 60);
  // Puts a simulation on the module's context, so that the step gets as far as finding step mode
  // not running.
  auto sim = sim_rig_make_on(&rig.module->context);
  EngineStepResult r{};
  rig.module->header.ops->step(&rig.module->header, &r);  // step mode is not running: 16
  EXPECT_EQ(r.not_now, 1);
  EXPECT_EQ(r.error, 0);
  // With a player error, or a first error kept by the simulation, the same busy step becomes a
  // real error. The code reported is still ZARN_EBUSY and not the latched error itself.
  rig.script.player_error = ZARN_EILSEQ;
  rig.module->header.ops->step(&rig.module->header, &r);
  EXPECT_EQ(r.not_now, 0);
  EXPECT_EQ(r.error, ZARN_EBUSY);
  rig.script.player_error = 0;
  rig.module->context.sim.first_error = ZARN_EIO;
  rig.module->header.ops->step(&rig.module->header, &r);
  EXPECT_EQ(r.not_now, 0);
  EXPECT_EQ(r.error, ZARN_EBUSY);
  rig.module->context.sim.first_error = 0;
}

TEST(GameplayModule, ADamagedReplayRestoreRefusesTheDrawWith127) {
  Rig rig;
  rig.activate();
  // A restore that holds the context is a plain wait for an update, but a damaged one fails the
  // draw with ZARN_ENOTRECOVERABLE before the course is drawn.
  rig.script.restore = 1;
  rig.script.damaged = 1;
  testing::internal::CaptureStderr();
  uint64_t r = rig.module->header.ops->draw(&rig.module->header);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(engine_result_error(r), ZARN_ENOTRECOVERABLE);
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_DREW_SHIFT), 0u);
  EXPECT_EQ(rig.count("draw"), 0u);
  EXPECT_NE(err.find("method=draw owner=Replay_frame_admission error=127 "), std::string::npos) << err;
  EXPECT_NE(err.find(" restore_active=1 restore_damaged=1\n"), std::string::npos) << err;
  // Released again so that the rig's destroy does not meet a held context.
  rig.script.restore = 0;
}

TEST(GameplayModule, FinishedClosesLeaveTheirErrorsInTheCourseAndSecondWords) {
  Rig rig;
  rig.activate();
  // The load close finishes, but the load was cut short and a release failed on the way.
  rig.script.left["load_close"] = {ZARN_ECANCELED, ZARN_EILSEQ};
  uint64_t r = rig.stop();
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_STOPPED_SHIFT), 1u);
  EXPECT_EQ(rig.module->stop_step, 7u);
  EXPECT_EQ(rig.module->stop_error, 0);
  EXPECT_EQ(rig.module->course_error, ZARN_ECANCELED);
  EXPECT_EQ(rig.module->second_error, ZARN_EILSEQ);
  EXPECT_EQ(engine_result_error(r), ZARN_ECANCELED);
  // The report's code is the course error, before the second error.
  r = rig.module->header.ops->destroy(&rig.module->header);
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT), 1u);
  EXPECT_EQ(engine_result_error(r), ZARN_ECANCELED);
  rig.module = nullptr;
}

TEST(GameplayModule, TheActivationLinesCarryTheCoursePhaseAndTheSound) {
  Rig rig;
  ASSERT_EQ(rig.create(), 0);
  // The expected line prints these first two words as 4/9 and the request as phase_pending=10. The
  // sound's error words show as 16 for ZARN_EBUSY and 11 for ZARN_EAGAIN.
  GameplayCoursePhase phase{4, 9, 0, 0, 0};
  rig.module->context.course_phase = &phase;
  rig.module->context.course_phase_request = 10;
  rig.module->context.course_stage = 10;
  rig.script.sound_error = 0;
  rig.script.sound = {3, ZARN_EBUSY, 2, ZARN_EAGAIN, 1, 5, 6, 7};
  rig.script.fail["activation"] = ZARN_EILSEQ;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.module->header.ops->start(&rig.module->header), ZARN_EILSEQ);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" phase=4/9 phase_pending=10 course=0/0 sound=3/16\n"), std::string::npos) << err;
  EXPECT_NE(err.find("native sound activation: countdown=2/11 music_stop=1 operation=5 cleanup=6 pending=7\n"),
            std::string::npos)
      << err;
  // The phase is a local of this test, so the context must drop it before the rig is destroyed.
  rig.module->context.course_phase = nullptr;
  // Without a sound system the second line stays out.
  Rig other;
  ASSERT_EQ(other.create(), 0);
  other.module->context.course_stage = 10;
  other.script.fail["activation"] = ZARN_EILSEQ;
  testing::internal::CaptureStderr();
  other.module->header.ops->start(&other.module->header);
  err = testing::internal::GetCapturedStderr();
  // Without a course phase the line shows -1/0 in its place.
  EXPECT_NE(err.find(" phase=-1/0 "), std::string::npos) << err;
  EXPECT_EQ(err.find("native sound activation"), std::string::npos) << err;
}

}  // namespace

namespace {

// A frame at physics 90 in state 3 with a live replay manager starts the fixed steps.
void live_race(Rig* rig) {
  // Physics 90, a context state of 3 and a present replay together make an update try the start.
  // The tests change one of them to show that the start is then left out.
  rig->activate(90, 60);
  rig->module->context.current = 3;
  rig->script.replay.present = 1;
  rig->script.replay.state = 12;
}

TEST(GameplayModule, AStartThatCannotBeginYetIsDeferredOnce) {
  Rig rig;
  live_race(&rig);
  // Printed as reason 129. Both updates succeed and both try the start, but only the first prints
  // the line, as sim_deferred remembers that it was reported.
  rig.script.fail["sim_start"] = ZARN_ENOTSUP;
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine_result_error(rig.update()), 0);
  EXPECT_EQ(engine_result_error(rig.update()), 0);
  std::string err = testing::internal::GetCapturedStderr();
  size_t at = err.find("NATIVE_SIM_DEFERRED requested=90 phase=3 replay=12 reason=129\n");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("NATIVE_SIM_DEFERRED", at + 1), std::string::npos) << err;
  EXPECT_EQ(rig.count("sim_start"), 2u);
  EXPECT_EQ(rig.module->sim_deferred, 1u);
  // Ready clears the deferral.
  rig.script.fail.clear();
  EXPECT_EQ(engine_result_error(rig.update()), 0);
  EXPECT_EQ(rig.module->sim_deferred, 0u);
}

TEST(GameplayModule, APlayerErrorTurnsADeferredStartIntoAFailure) {
  Rig rig;
  live_race(&rig);
  // A busy start would normally be put off without an error. The player error makes the update
  // return it and suppresses the deferral line.
  rig.script.fail["sim_start"] = ZARN_EBUSY;
  rig.script.player_error = ZARN_EILSEQ;
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine_result_error(rig.update()), ZARN_EBUSY);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("NATIVE_SIM_DEFERRED"), std::string::npos) << err;
  // Outside states 2 to 4 or without a live manager nothing starts.
  for (uint32_t state : {1u, 5u}) {
    Rig other;
    live_race(&other);
    other.module->context.current = state;
    EXPECT_EQ(engine_result_error(other.update()), 0);
    EXPECT_EQ(other.count("sim_start"), 0u);
  }
  Rig recording;
  live_race(&recording);
  recording.script.replay.state = 10;
  // A replay in state 10 that is already recording blocks the start before sim_start is called.
  // The line gives a text reason instead of a code and is still printed once.
  recording.script.replay.recording = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine_result_error(recording.update()), 0);
  EXPECT_EQ(engine_result_error(recording.update()), 0);
  err = testing::internal::GetCapturedStderr();
  size_t at = err.find("NATIVE_SIM_DEFERRED requested=90 phase=3 replay=10 reason=recording_already_open\n");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("NATIVE_SIM_DEFERRED", at + 1), std::string::npos) << err;
  EXPECT_EQ(recording.count("sim_start"), 0u);
}

}  // namespace

namespace {

// The tick moves the race session's step record on by the given rows and steps.
void steps_per_frame(Rig* rig, uint64_t steps, uint64_t rows = UINT64_MAX) {
  // UINT64_MAX stands for "as many rows as steps"; 0 cannot, since a test needs 0 rows as a real
  // value.
  if (rows == UINT64_MAX) rows = steps;
  // Captured by value, because the function is kept in the script and called after this one has
  // returned.
  rig->script.on_stage = [steps, rows](GameplayModule* m, uint32_t stage) {
    if (stage != GAMEPLAY_STAGE_SIMULATION) return;
    m->context.session.staging.step_number += rows;
    m->context.session.sim.committed_steps += steps;
  };
}

TEST(GameplayModule, TheTimingIsArmedOnlyOnAFrameThatEndedOneStepOn) {
  // Only a frame that moved on by exactly one step arms the timing; 0 and 2 leave it unarmed, with
  // frame and staged at 0.
  for (uint64_t steps : {0ull, 1ull, 2ull}) {
    Rig rig;
    rig.activate(60, 120);
    rig.script.replay.present = 1;
    // The 9 is the binding's token, looked for below in the armed timing.
    rig.script.binding = {5000, 9, 3};
    steps_per_frame(&rig, steps);
    EXPECT_EQ(engine_result_error(rig.update()), 0);
    GameplayTiming& t = rig.module->timing;
    EXPECT_EQ(t.armed, steps == 1 ? 1u : 0u) << steps;
    EXPECT_EQ(t.frame, steps == 1 ? 1u : 0u);
    EXPECT_EQ(t.staged, steps == 1 ? 1u : 0u);
    if (steps != 1) continue;
    EXPECT_EQ(t.binding.token, 9u);
    EXPECT_EQ(t.mark.row, 1u);
    EXPECT_EQ(t.mark.step, 1u);
    // The next frame's hand-off clears it, and the frame ends one step on again.
    EXPECT_EQ(engine_result_error(rig.update()), 0);
    EXPECT_EQ(t.armed, 1u);
    EXPECT_EQ(t.mark.row, 2u);
  }
  // The row and the step must both have moved on by one.
  for (uint64_t rows : {0ull, 2ull}) {
    Rig rig;
    rig.activate(60, 120);
    rig.script.replay.present = 1;
    // One step with 0 or 2 rows: the step count alone would arm the timing, so this shows that the
    // row is checked as well.
    steps_per_frame(&rig, 1, rows);
    EXPECT_EQ(engine_result_error(rig.update()), 0);
    EXPECT_EQ(rig.module->timing.armed, 0u) << rows;
  }
  // A failed binding read drops the timing; a stale one is no failure.
  for (int code : {ZARN_NOT_NOW, ZARN_EILSEQ}) {
    Rig rig;
    rig.activate(60, 120);
    rig.script.replay.present = 1;
    // ZARN_NOT_NOW only leaves the timing unarmed and the update succeeds. ZARN_EILSEQ also fails
    // the frame, with timing_boundary named as the owner.
    rig.script.fail["binding"] = code;
    steps_per_frame(&rig, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine_result_error(rig.update()), code == ZARN_NOT_NOW ? 0 : code);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.module->timing.armed, 0u);
    if (code != ZARN_NOT_NOW) {
      EXPECT_NE(err.find("owner=timing_boundary error=42"), std::string::npos) << err;
    }
  }
}

TEST(GameplayModule, NextWaitTakesTheRenderTimeOnlyWhileTheTimingHolds) {
  enum Spoil { NONE, UNARMED, SIM_PAUSED, MODULE_PAUSED, PENDING, REJOIN, MOVED };
  // Starts from armed timing and spoils one condition in each round. The scripted render time 777
  // may come through only in the round that spoils nothing, while the kind of wait is the same in
  // all rounds.
  for (Spoil spoil : {NONE, UNARMED, SIM_PAUSED, MODULE_PAUSED, PENDING, REJOIN, MOVED}) {
    Rig rig;
    rig.activate(60, 120);
    rig.script.replay.present = 1;
    rig.script.render = 777;
    steps_per_frame(&rig, 1);
    ASSERT_EQ(engine_result_error(rig.update()), 0);
    ASSERT_EQ(rig.module->timing.armed, 1u);
    GameplayContext& c = rig.module->context;
    switch (spoil) {
      case UNARMED: rig.module->timing.armed = 0; break;
      case SIM_PAUSED: c.sim.paused = 1; break;
      case MODULE_PAUSED: c.pause_port = 0; break;
      case PENDING: c.pending = 5; break;
      case REJOIN: rig.script.replay.rejoin = 1; break;
      // The session's row no longer matches the one marked when the timing was armed.
      case MOVED: c.session.staging.step_number++; break;
      case NONE: break;
    }
    // A stable presentation of the armed row only moves the render time of a kind-2 wait.
    rig.script.stable = 1;
    rig.script.presented_row = rig.module->timing.binding.row;
    uint64_t deadline = 0, render = 0;
    uint32_t kind = 9;
    EXPECT_EQ(rig.module->header.ops->next_wait(&rig.module->header, &deadline, &kind, &render), 0);
    EXPECT_EQ(kind, (uint32_t)ENGINE_WAIT_INPUT);
    EXPECT_EQ(render, spoil == NONE ? 777u : 0u) << spoil;
    c.sim.paused = 0;
  }
}

}  // namespace

namespace {

// Global because the replaced link is a plain function pointer. The RejoinRig constructor resets
// it, so a value set by one test does not leak into the next rig.
int g_next_time = ZARN_EAGAIN;  // what the input intake answers: 11 none pending

struct RejoinRig : Rig {
  GameLoopLinks loop_links = *game_loop_links_default();
  RejoinRig() {
    g_next_time = ZARN_EAGAIN;
    loop_links.engine_bridge_input_next_time = [](void*, EngineBridge*, uint64_t* t) {
      *t = 0;
      return g_next_time;
    };
    loop.links = &loop_links;
    // A made-up non-null address. The replaced input call ignores it, so it must not reach code
    // that reads the bridge.
    loop.bridge = reinterpret_cast<EngineBridge*>(0x2000);
    activate(90, 60);
    script.replay.present = 1;
    script.binding = {4000, 8, 2};
    module->context.session_link = &module->context.session;
  }
  int rejoin() { return gameplay_replay_rejoin(module); }
};

TEST(GameplayModule, ALiveRejoinArmsTheTimingAtTheRejoinRowAndStarts) {
  RejoinRig rig;
  rig.script.replay.rejoin = 1;
  rig.script.replay.rejoin_row = 40;
  rig.script.replay.rejoin_step = 41;
  // The armed timing must record the loop's update count together with the rejoin row and step, so
  // each gets its own value: 12, 40 and 41.
  rig.loop.update_count = 12;
  EXPECT_EQ(rig.rejoin(), 0);
  const GameplayTiming& t = rig.module->timing;
  EXPECT_EQ(t.armed, 1u);
  EXPECT_EQ(t.update_count, 12u);
  EXPECT_EQ(t.replay_row, 40u);
  EXPECT_EQ(t.replay_step, 41u);
  EXPECT_EQ(t.binding.token, 8u);
  EXPECT_EQ(rig.count("sim_start"), 1u);
  // Armed already: not now.
  EXPECT_EQ(rig.rejoin(), ZARN_NOT_NOW);
}

TEST(GameplayModule, ALiveRejoinWaitsForItsMomentAndMapsTheStartAnswers) {
  {
    RejoinRig rig;
    rig.script.replay.rejoin = 1;
    // A queued process, a pending word, a busy replay or an input frame still waiting each put the
    // rejoin off with 0. The timing stays unarmed and the start uncalled, so it can be tried again
    // later.
    EngineProcess next{};
    rig.loop.next = &next;
    EXPECT_EQ(rig.rejoin(), 0);
    rig.loop.next = nullptr;
    rig.module->context.pending = 3;
    EXPECT_EQ(rig.rejoin(), 0);
    rig.module->context.pending = 0;
    rig.script.replay.busy = 1;
    EXPECT_EQ(rig.rejoin(), 0);
    rig.script.replay.busy = 0;
    g_next_time = 0;  // an input frame is still pending
    EXPECT_EQ(rig.rejoin(), 0);
    // An input error other than "none pending" is returned, and without a bridge the answer is
    // ZARN_ENODATA.
    g_next_time = ZARN_EIO;
    EXPECT_EQ(rig.rejoin(), ZARN_EIO);
    EXPECT_EQ(rig.count("sim_start"), 0u);
    EXPECT_EQ(rig.module->timing.armed, 0u);
    rig.loop.bridge = nullptr;
    EXPECT_EQ(rig.rejoin(), ZARN_ENODATA);
  }
  // A start that answers ZARN_EAGAIN counts as still coming and gives 0, unless a player error is
  // set; then it is returned. The other codes are passed through.
  struct Case {
    int start;
    int32_t player_error;
    int want;
  } cases[] = {{ZARN_EPROTO, 0, ZARN_EPROTO}, {ZARN_EAGAIN, 0, 0},          {ZARN_EAGAIN, ZARN_EIO, ZARN_EAGAIN},
               {ZARN_EBUSY, 0, ZARN_EBUSY},   {ZARN_EILSEQ, 0, ZARN_EILSEQ}};
  for (const Case& c : cases) {
    RejoinRig rig;
    rig.script.replay.rejoin = 1;
    rig.script.fail["sim_start"] = c.start;
    rig.script.player_error = c.player_error;
    EXPECT_EQ(rig.rejoin(), c.want) << c.start << " " << c.player_error;
  }
}

// The rows follow the checks in order: replay state, flag, row limit and pending words, then the
// located answer against the two step counters. Answer 2 is valid only when the counters are
// equal, and equal counters accept only 2. So {4, 4} with 2 restores at 2, {1, 2} with 3 restores
// at 3, and {1, 2} with 1 starts the simulation.
TEST(GameplayModule, APlaybackRejoinLocatesItsStepAndRestoresOrStarts) {
  struct Case {
    uint32_t state;
    uint32_t flagged;
    uint64_t row;  // the track row is 50
    uint32_t pending;
    uint32_t locate;
    uint64_t counters[2];
    int want;
    const char* called;  // the neighbour call the case reaches, or ""
  } cases[] = {
      {3, 0, 50, 0, 1, {1, 1}, 0, ""},                       // not a rejoin state
      {1, 1, 50, 0, 1, {1, 1}, ZARN_NOT_NOW, ""},            // flagged
      {1, 0, 51, 0, 1, {1, 1}, ZARN_NOT_NOW, ""},            // beyond the track row
      {2, 0, 50, 1, 1, {1, 1}, 0, ""},                       // pending words
      {4, 0, 50, 0, 0, {1, 1}, ZARN_EILSEQ, "locate"},       // nowhere
      {1, 0, 50, 0, 2, {1, 2}, ZARN_EILSEQ, "locate"},       // 2 needs equal counters
      {1, 0, 50, 0, 3, {1, 1}, ZARN_EILSEQ, "locate"},     // equal counters need 2
      {1, 0, 50, 0, 3, {1, 2}, 0, "restore_at3"},
      {1, 0, 50, 0, 2, {4, 4}, 0, "restore_at2"},
      {1, 0, 50, 0, 1, {1, 2}, 0, "sim_start"},
  };
  for (const Case& c : cases) {
    RejoinRig rig;
    GameplayReplayWords& w = rig.script.replay;
    w.playback = 1;
    w.state = c.state;
    w.playback_flagged = c.flagged;
    w.playback_row = c.row;
    w.playback_step = 7;
    w.track_row = 50;
    w.playback_pending = c.pending;
    w.step_counters[0] = c.counters[0];
    w.step_counters[1] = c.counters[1];
    rig.script.locate = c.locate;
    EXPECT_EQ(rig.rejoin(), c.want) << c.state << "/" << c.locate;
    if (c.called[0] != 0) {
      EXPECT_EQ(rig.count(c.called), 1u) << c.called;
    }
    // Only the case that reaches the start arms the timing, at the track row of 50; a state
    // restore leaves it unarmed.
    bool started = std::string(c.called) == "sim_start";
    EXPECT_EQ(rig.module->timing.armed, started ? 1u : 0u);
    if (started) {
      EXPECT_EQ(rig.module->timing.replay_row, 50u);
    }
  }
  // A start still coming answers 0, or 11 once the timing is held.
  RejoinRig rig;
  rig.script.replay.playback = 1;
  rig.script.replay.state = 1;
  rig.script.replay.playback_row = rig.script.replay.track_row = 50;
  // Makes the counters 0 and 1, hence unequal, so that the default locate answer of 1 leads to the
  // start.
  rig.script.replay.step_counters[1] = 1;
  rig.script.fail["sim_start"] = ZARN_EAGAIN;
  EXPECT_EQ(rig.rejoin(), 0);
  // The second call begins from unarmed timing with only held set, so the changed answer comes
  // from held alone.
  rig.module->timing.armed = 0;
  rig.module->timing.held = 1;
  EXPECT_EQ(rig.rejoin(), ZARN_EAGAIN);
}

TEST(GameplayModule, AnUpdateRunsTheRejoinAfterACompleteFrame) {
  RejoinRig rig;
  rig.script.replay.rejoin = 1;
  // Set by hand to show that the update clears it even when the rejoin afterwards fails.
  rig.module->timing.staged = 1;
  rig.script.fail["sim_start"] = ZARN_EILSEQ;
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine_result_error(rig.update()), ZARN_EILSEQ);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("method=update owner=Replay_rejoin error=42 "), std::string::npos) << err;
  EXPECT_EQ(rig.module->timing.staged, 0u);
}

}  // namespace

namespace {

TEST(GameplayModule, TheCloseWaitLineIsTracedOnce) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  std::string err;
  size_t pumps = 0;
  std::thread t([&] {
    Rig rig;
    rig.activate();
    rig.module->renderer_lost = 1;
    rig.script.busy["load_close"] = 1000000;
    rig.script.clock_step = 400000000;
    // Both closes run into the wait, but its trace line may appear only once, and the pumps are
    // counted over the two calls together.
    testing::internal::CaptureStderr();
    gameplay_module_close(&rig.module->header, nullptr);
    gameplay_module_close(&rig.module->header, nullptr);
    err = testing::internal::GetCapturedStderr();
    pumps = rig.count("actor_pump");
  });
  t.join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  size_t at = err.find("NATIVE_MODULE_CLOSE_WAIT course=5 post=0 sound=0 error=16\n");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("NATIVE_MODULE_CLOSE_WAIT", at + 1), std::string::npos) << err;
  // The two seconds count from the first wait, across calls.
  EXPECT_EQ(pumps, 5u);
}

TEST(GameplayModule, MissingLinksRefuseTheFrameWith120) {
  Rig rig;
  rig.activate();
  // With the loop link gone both the update and the stop answer ZARN_ENODATA. Only the frame error
  // is kept, so the rig's destroy can still work after the link is restored.
  rig.links.loop = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine_result_error(rig.update()), ZARN_ENODATA);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("method=update owner=activation_status error=120 "), std::string::npos) << err;
  EXPECT_EQ(engine_result_error(rig.stop()), ZARN_ENODATA);
  rig.links.loop = &rig.loop;
  // The frame error stays latched; the stop goes on once the links are back.
  EXPECT_EQ(rig.module->frame_error, ZARN_ENODATA);
}

}  // namespace

namespace {

TEST(GameplayModule, AFrameWithoutTheCoursesLinksIsRefusedWith120) {
  // Removes one link in each round. An update needs all three and is refused before stage 0 is
  // called. Quiesce needs only the view set and the script host: without the session link it still
  // answers ready, even though the refused frame came first.
  for (int missing = 0; missing < 3; ++missing) {
    Rig rig;
    rig.activate();
    GameplayContext& c = rig.module->context;
    if (missing == 0) c.view_set = nullptr;
    if (missing == 1) c.script_host = nullptr;
    if (missing == 2) c.session_link = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine_result_error(rig.update()), ZARN_ENODATA) << missing;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("method=update owner=admission_and_draw_policy error=120 "), std::string::npos) << err;
    EXPECT_EQ(rig.count("stage0"), 0u);
    uint64_t q = rig.module->header.ops->quiesce(&rig.module->header);
    EXPECT_EQ(engine_result_error(q), missing == 2 ? 0 : ZARN_ENODATA);
    EXPECT_EQ(engine_result_flag(q, ENGINE_RESULT_READY_SHIFT), missing == 2 ? 1u : 0u);
  }
}

}  // namespace
