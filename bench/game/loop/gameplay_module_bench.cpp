#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "tests/support/sim_doubles.h"

namespace {

// Neighbours that answer at once: every stage and op succeeds and selects the long road.
GameplayModuleNeighbours instant(GameModule* current) {
  GameplayModuleNeighbours n{};
  n.context = current;
  n.clock_ns = [](void*, uint64_t* out) {
    *out = 1;
    return 0;
  };
  n.module_current = [](void* c) { return static_cast<GameModule*>(c); };
  n.event_mode_reset = [](void*, GameModule*) { return 0; };
  n.load_prepare = [](void*, GameplayModule*) { return 0; };
  n.load_complete = [](void*, GameplayModule*) { return 0; };
  n.activation_step = [](void*, GameplayModule*, int32_t* done) {
    *done = 1;
    return 0;
  };
  n.video_snapshot = [](void*, GameplayModule*, uint32_t* physics, uint32_t* limit) {
    *physics = 60;
    *limit = 60;
    return 0;
  };
  n.file_pump = [](void*, GameplayModule*) { return 0; };
  n.actor_pump = [](void*, GameplayModule*) { return 0; };
  n.stage_run = [](void*, GameplayModule*, uint32_t, int32_t* flag) {
    *flag = 1;
    return 0;
  };
  n.replay_admission = [](void*, GameplayModule*) { return 0; };
  n.replay_restore = [](void*, GameplayModule*, int32_t*, int32_t*) { return 0; };
  n.course_draw = [](void*, GameplayModule*, int32_t* drew, uint32_t* kind) {
    *drew = 1;
    *kind = 0;
    return 0;
  };
  n.stop_op = [](void*, GameplayModule*, GameplayStopOp, StepResult* out) {
    out->done = 1;
    return 0;
  };
  n.teardown_active = [](void*, GameplayModule*, GameplayTeardownItem) { return 0; };
  n.renderer_lost = [](void*, GameplayModule*) { return 0; };
  n.boot_return = [](void*, GameplayModule*) { return 0; };
  n.context_destroy = [](void*, GameplayModule*) { return 0; };
  n.draw_setting = [](void*, GameplayModule*, GameplayDrawSetting* out) {
    out->views = 1;
    return 0;
  };
  n.binding_query = [](void*, GameplayModule*, GameplayBinding*) { return 0; };
  n.render_time = [](void*, GameplayModule*, uint64_t*, uint64_t*, uint32_t*) { return 0; };
  n.replay_words = [](void*, GameplayModule*, GameplayReplayWords*) -> int { return ZARN_ENOTSUP; };
  n.player_error = [](void*, GameplayModule*) { return 0; };
  n.sound_words = [](void*, GameplayModule*, GameplaySoundWords*) -> int { return ZARN_ENOTSUP; };
  return n;
}

// A module over the instant neighbours, its loop, links and host; destroyed at the end.
struct BenchModule {
  NativeActor* actor = nullptr;
  HostContext host{};
  GameLoop loop{};
  ModuleLinks links{};
  std::unique_ptr<GameModule> game{new GameModule{}};
  GameplayModuleNeighbours ops{};
  GameplayModule* m = nullptr;

  BenchModule() {
    int error = 0;
    native_actor_create(&actor, &error);
    host_context_init(&host, actor);
    loop.host = &host;
    links.loop = &loop;
    game->host = &host;
    game->links = &links;
    ops = instant(game.get());
  }
  ~BenchModule() {
    if (m != nullptr) {
      EngineProcess* p = &m->header;
      for (int i = 0; i < 8 && !engine_result_flag(p->ops->destroy(p), ENGINE_RESULT_DONE_SHIFT); ++i) {
      }
    }
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  bool create() {
    GameplayModuleRequest request{game.get(), &links, nullptr, &ops, nullptr};
    return gameplay_module_create(&request, &m) == 0;
  }
  bool start() {
    loop.next = nullptr;
    return m->header.ops->start(&m->header) == 0;
  }
};

// One update, draw and next_wait against the 16.7 ms frame: under 1% (167 us).
void BM_GameplayFrame(benchmark::State& state) {
  BenchModule b;
  if (!b.create() || !b.start()) {
    state.SkipWithError("the module did not start");
    return;
  }
  GameplayModule* m = b.m;
  // What the course load links into the context before the frames run.
  int view_set = 0, script_host = 0;
  m->context.view_set = &view_set;
  m->context.script_host = reinterpret_cast<ScriptHost*>(&script_host);
  m->context.session_link = &m->context.session;
  EngineProcess* p = &m->header;
  for (auto _ : state) {
    uint64_t deadline = 0, render = 0;
    uint32_t kind = 0;
    uint64_t u = p->ops->update(p);
    uint64_t d = p->ops->draw(p);
    int w = p->ops->next_wait(p, &deadline, &kind, &render);
    if (engine_result_error(u) != 0 || engine_result_error(d) != 0 || w != 0) {
      state.SkipWithError("a frame failed");
      break;
    }
    benchmark::DoNotOptimize(kind);
  }
}
BENCHMARK(BM_GameplayFrame);

const uint64_t kStepPeriod = 11111112ull;

// An activated module at physics 90 whose context is the scripted simulation world: six
// riders (two on pads), step mode started, no stub actors, so that a step is only the
// simulation's own bookkeeping and the slot's share shows.
struct StepModule : BenchModule {
  std::unique_ptr<SimRig, void (*)(SimRig*)> sim{nullptr, nullptr};
  uint64_t step = 0;
  bool ok = false;

  StepModule() {
    ops.video_snapshot = [](void*, GameplayModule*, uint32_t* physics, uint32_t* limit) {
      *physics = 90;
      *limit = 60;
      return 0;
    };
    if (!create()) return;
    sim = sim_rig_make_on(&m->context);
    SimRig* r = sim.get();
    r->feed_period = kStepPeriod;
    sim_rig_add_human(r, nullptr, 0, 0);
    sim_rig_add_human(r, nullptr, 1, 1);
    for (int32_t sel = 2; sel < 6; ++sel) sim_rig_add_computer(r, sel);
    m->context.session.phase = m->context.session.phase_check = RACE_PHASE_PRERACE;
    m->context.session_link = &m->context.session;
    if (!start() || m->physics_rate != SIM_RATE_STEP) return;
    r->now = r->base + 1;
    sim_rig_feed(r, r->now);
    int32_t started = 0;
    ok = sim_step_request_start(&m->context, r->base, r->token) == 0 && sim_step_start(&m->context, &started) == 0 &&
         started;
  }
  // The scripted world lets go of the module's context before the module is destroyed.
  ~StepModule() { sim.reset(); }
  // The next step falls due.
  void advance() {
    SimRig* r = sim.get();
    ++step;
    r->now = r->base + kStepPeriod * step + 1;
    sim_rig_feed(r, r->now);
  }
};

// The step slot per due step; the slot's own work around sim_step_run (this less
// sim_step_run_alone below) must stay under 1% of the 11.1 ms step budget (111 us).
void BM_GameplayStepSlot(benchmark::State& state) {
  StepModule s;
  if (!s.ok) {
    state.SkipWithError("the module did not start stepping");
    return;
  }
  EngineProcess* p = &s.m->header;
  for (auto _ : state) {
    s.advance();
    EngineStepResult result{};
    p->ops->step(p, &result);
    if (result.error != 0 || result.done != 1) {
      state.SkipWithError("a step failed");
      break;
    }
  }
}
BENCHMARK(BM_GameplayStepSlot);

// The same steps on the same kind of module, straight through sim_step_run.
void BM_GameplaySimStepRunAlone(benchmark::State& state) {
  StepModule s;
  if (!s.ok) {
    state.SkipWithError("the module did not start stepping");
    return;
  }
  for (auto _ : state) {
    s.advance();
    int32_t stepped = 0;
    if (sim_step_run(&s.m->context, &stepped) != 0 || stepped != 1) {
      state.SkipWithError("a step failed");
      break;
    }
  }
}
BENCHMARK(BM_GameplaySimStepRunAlone);

}  // namespace
