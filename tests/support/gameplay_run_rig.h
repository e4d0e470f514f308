// The gameplay module under the real game loop at physics 90, on the hand-stepped clock:
// the load on the worker, the activation, frames and fixed steps over the scripted
// simulation world, the final stop and the destroy, with the simulation's digest after
// every step. Its neighbours are scripted; a test may replace entries of ops before run().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"
#include "tests/support/loop_doubles.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sim_doubles.h"

// No object lives at this address, so the pointer may be passed on and compared but not read
// through.
inline EngineBridge* const kGameplayRunBridge = reinterpret_cast<EngineBridge*>(0x2000);
// A sixtieth of a second rounded up to whole nanoseconds, so ten seconds hold 599 full intervals
// and not 600.
inline constexpr uint64_t kGameplayRunFrameNs = 16666667ull;
inline constexpr uint64_t kGameplayRunNs = 10000000000ull;

// Owns everything one run needs. The clock and its scope come first, so they are built before the
// other members and destroyed after them. The static g_rig lets the link wrappers find the rig,
// which allows one live rig at a time.
struct GameplayRunRig {
  ManualClock clock;
  ManualClockScope scope{&clock};
  NativeActor* actor = nullptr;
  HostContext host{};
  LoopLinksDouble links;
  GameLoopLinks wrapped{};
  MeterDouble meter;
  GameLoop loop{};
  int32_t quit = 0;
  SourceWorker worker{};  // never started: the double runs the load entry as the worker would
  ModuleLinks module_links{};
  std::unique_ptr<GameModule> game{new GameModule{}};
  GameplayModuleNeighbours ops{};
  GameplayModule* module = nullptr;
  // Empty until the first load step. The null deleter is not called on an empty pointer, and the
  // assignment in build_race brings the real one.
  std::unique_ptr<SimRig, void (*)(SimRig*)> sim{nullptr, nullptr};
  SimStubWorld world;
  // Entry i belongs to full frame i + 1.
  std::vector<uint64_t> digests;
  uint64_t next_frame = 0;  // the sample time of the next 60 Hz input frame
  uint32_t load_steps = 0, updates = 0, draws = 0, destroys = 0;
  int load_error = 0;
  int view_set_word = 0, script_host_word = 0;
  uint32_t recording = 0;             // whether the replay manager records the race
  uint64_t give_up_at = UINT64_MAX;   // a loop call that runs past this is stopped

  GameplayRunRig() {
    int error = 0;
    native_actor_create(&actor, &error);
    host_context_init(&host, actor);
    loop_links_double_init(&links, &clock);
    links.worker = &worker;
    wrapped = links.links;  // the context stays the double; the wrappers find the rig here
    // Set before a wrapper can run, because self() compares its context with the links of this
    // rig.
    g_rig = this;
    // Each wrapper forwards to the double's own entry with the double as context and adds the
    // rig's work around it.
    wrapped.source_worker_submit = [](void* c, SourceWorker* w, EngineProcess* p, int* e) {
      return self(c)->links.links.source_worker_submit(&self(c)->links, w, p, e);
    };
    wrapped.source_worker_current_job = [](void* c, SourceWorker* w) {
      return self(c)->links.links.source_worker_current_job(&self(c)->links, w);
    };
    wrapped.source_worker_error = [](void* c, SourceWorker* w) {
      return self(c)->links.links.source_worker_error(&self(c)->links, w);
    };
    wrapped.source_worker_wait_event = [](void* c, SourceWorker* w, int* e) {
      int ok = self(c)->links.links.source_worker_wait_event(&self(c)->links, w, e);
      // Runs after the wait returns, so the samples are made up to the time at which the wait
      // ended.
      self(c)->time_passed();
      return ok;
    };
    wrapped.source_worker_wait_until = [](void* c, SourceWorker* w, uint64_t d, int* r, int* e) {
      int ok = self(c)->links.links.source_worker_wait_until(&self(c)->links, w, d, r, e);
      self(c)->time_passed();
      return ok;
    };
    // The loop services the worker after every step: the step's digest is taken there.
    wrapped.source_worker_service_call = [](void* c, SourceWorker* w, int* e) {
      // Taken before the worker is serviced, while the simulation is still as the step left it.
      self(c)->step_digests();
      return self(c)->links.links.source_worker_service_call(&self(c)->links, w, e);
    };
    meter_double_init(&meter);
    game_loop_init(&loop, kGameplayRunBridge, &host);
    loop.links = &wrapped;
    loop.neighbours = &meter.neighbours;
    // time_passed raises quit through this pointer to end a loop call that has stalled.
    loop.stop_request = &quit;
    game_loop_bind_source(&loop);
    module_links.loop = &loop;
    game->host = &host;
    game->links = &module_links;
    // The first input sample falls one whole interval after construction.
    next_frame = clock.now() + kGameplayRunFrameNs;
    // Filled here, so that a test can replace single entries between construction and run().
    ops = neighbours();
  }
  ~GameplayRunRig() {
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  inline static GameplayRunRig* g_rig = nullptr;
  // The context is either the links double, from a wrapped link, or the rig itself, from the
  // module's neighbours.
  static GameplayRunRig* self(void* c) { return c == &g_rig->links ? g_rig : static_cast<GameplayRunRig*>(c); }

  // The host samples the pads at 60 Hz; the simulation's channels get their samples too.
  void time_passed() {
    uint64_t now = clock.now();
    if (now > give_up_at) quit = 1;  // a stalled loop call ends with 105 instead of hanging
    // Catches up on each interval passed, with a sample due exactly now included. If the clock
    // jumps 50 ms from the start, the samples at 16666667 and 33333334 are queued and the one at
    // 50000001 waits.
    while (next_frame <= now) {
      links.pending.push_back(next_frame);
      next_frame += kGameplayRunFrameNs;
    }
    // The simulation exists only from the first load step until the context is destroyed.
    if (sim) {
      sim->now = now;
      sim_rig_feed(sim.get(), now);
    }
  }
  // Adds the digest of a newly finished step, and does nothing when no step has finished since the
  // last call.
  void step_digests() {
    if (!sim) return;
    while (digests.size() < sim->full_frames) {
      // A digest reads the present state, so a step that was passed over cannot be recovered. With
      // 4 digests and 5 full frames one is added; with 6 full frames the test fails and the list
      // stays as it was.
      if (digests.size() + 1 != sim->full_frames) {
        ADD_FAILURE() << "a step went by without its digest";
        return;
      }
      digests.push_back(sim_rig_step_digest(sim.get(), &world));
    }
  }

  // The load builds the race: two human riders on their channels, four computer riders
  // and the stub world.
  void build_race(GameplayModule* m) {
    // The simulation is made on the module's own context, which is why it must be released before
    // the module is.
    sim = sim_rig_make_on(&m->context);
    // Reading the time also feeds the channels up to that same time, so a step does not see a
    // clock ahead of its input.
    sim->bridge_ops.now = [](void* c) -> uint64_t {
      uint64_t t = 0;
      monotonic_now_ns(&t);
      SimRig* r = static_cast<SimRig*>(c);
      r->now = t;
      sim_rig_feed(r, t);
      return t;
    };
    // sim_start and binding_query both hand out this base, so the binding matches the running
    // simulation.
    sim->base = clock.now();
    sim_stub_world_init(sim.get(), &world, 1, 500);
    sim_rig_add_human(sim.get(), nullptr, 0, 0);
    sim_rig_add_human(sim.get(), nullptr, 3, 1);
    for (int32_t sel = 2; sel < 6; ++sel) sim_rig_add_computer(sim.get(), sel);
    // The phase and its check word are set together to the same value.
    m->context.session.phase = m->context.session.phase_check = RACE_PHASE_PRERACE;
    m->context.session_link = &m->context.session;
    // The view set and the script host are addresses of plain ints, good for a null test or a
    // comparison but not for use as real objects.
    m->context.view_set = &view_set_word;
    m->context.script_host = reinterpret_cast<ScriptHost*>(&script_host_word);
    // Copied once when the race is built, so a test must set recording before the load starts.
    sim->replay.recording = recording;
  }

  // The lambdas capture nothing, since the table holds plain function pointers. State is reached
  // through the context and self().
  GameplayModuleNeighbours neighbours() {
    GameplayModuleNeighbours n{};
    n.context = this;
    n.clock_ns = [](void*, uint64_t* out) { return monotonic_now_ns(out); };
    n.module_current = [](void* c) { return self(c)->game.get(); };
    n.event_mode_reset = [](void*, GameModule*) { return 0; };
    n.load_prepare = [](void*, GameplayModule*) { return 0; };
    n.load_step = [](void* c, GameplayModule* m, int32_t* done, GameplayLoadReport*) {
      GameplayRunRig* r = self(c);
      // Checked before the count moves, so a scripted load error builds no race and repeats on
      // every call.
      if (r->load_error != 0) return r->load_error;
      // The race is built in the first step alone. Steps one and two answer not done and the third
      // answers done, so the load has to be resumed.
      if (r->load_steps++ == 0) r->build_race(m);
      *done = r->load_steps >= 3;
      return 0;
    };
    // Busy until the third load step has run, in agreement with the done answer of load_step.
    n.load_complete = [](void* c, GameplayModule*) { return self(c)->load_steps >= 3 ? 0 : ZARN_EBUSY; };
    n.activation_step = [](void*, GameplayModule* m, int32_t* done) {
      m->context.current = 3;  // the race is on
      *done = 1;
      return 0;
    };
    n.video_snapshot = [](void*, GameplayModule*, uint32_t* physics, uint32_t* limit) {
      *physics = 90;
      *limit = 60;
      return 0;
    };
    n.file_pump = [](void*, GameplayModule*) { return 0; };
    n.actor_pump = [](void*, GameplayModule*) { return 0; };
    n.stage_run = [](void* c, GameplayModule*, uint32_t stage, int32_t* flag) {
      *flag = 1;
      // Counted at the admission stage only, so updates does not grow with the other stages of a
      // tick.
      if (stage == GAMEPLAY_STAGE_ADMISSION) self(c)->updates++;
      return 0;
    };
    n.replay_admission = [](void*, GameplayModule*) { return 0; };
    n.replay_restore = [](void*, GameplayModule*, int32_t*, int32_t*) { return 0; };
    n.course_draw = [](void* c, GameplayModule*, int32_t* drew, uint32_t* kind) {
      self(c)->draws++;
      *drew = 1;
      *kind = 0;
      return 0;
    };
    n.present_sampled = [](void*, GameplayModule*, uint32_t, uint64_t*) { return 0; };
    n.extra_frame_ready = [](void*, GameplayModule*) { return 0; };
    n.quiesce_check = [](void*, GameplayModule*, int32_t* ready) {
      *ready = 1;
      return 0;
    };
    // Every stop operation is done at its first call, so what the final stop waits for is the
    // simulation's teardown.
    n.stop_op = [](void*, GameplayModule*, GameplayStopOp, StepResult* out) {
      out->done = 1;
      return 0;
    };
    n.teardown_active = [](void*, GameplayModule* m, GameplayTeardownItem item) -> int {
      // Only the simulation is ever reported as active, and it stays so until both active and stop
      // are zero. That is why teardown_run can ignore its item and go straight to sim_step_stop.
      return item == GAMEPLAY_TEARDOWN_SIMULATION && (m->context.sim.active != 0 || m->context.sim.stop != 0);
    };
    n.teardown_run = [](void*, GameplayModule* m, GameplayTeardownItem, StepResult* out) {
      return sim_step_stop(&m->context, out);
    };
    n.renderer_lost = [](void*, GameplayModule*) { return 0; };
    n.sim_start = [](void* c, GameplayModule* m) {
      GameplayRunRig* r = self(c);
      int rc = sim_step_request_start(&m->context, r->sim->base, r->sim->token);
      if (rc != 0) return rc;
      int32_t started = 0;
      rc = sim_step_start(&m->context, &started);
      // The start must take effect in this one call. A code of 0 with started still 0 becomes a
      // protocol error.
      return rc != 0 ? rc : (started ? 0 : ZARN_EPROTO);
    };
    n.boot_return = [](void*, GameplayModule*) { return 0; };
    // The scripted world goes with the context, before the module is freed.
    n.context_destroy = [](void* c, GameplayModule*) {
      self(c)->destroys++;
      // Also turns off the feeding and the digests, which test sim before they touch it.
      self(c)->sim.reset();
      return 0;
    };
    // The queries answered with ZARN_ENOTSUP here and below leave their outputs unwritten.
    n.draw_setting = [](void*, GameplayModule*, GameplayDrawSetting*) -> int { return ZARN_ENOTSUP; };
    n.binding_query = [](void* c, GameplayModule*, GameplayBinding* out) {
      GameplayRunRig* r = self(c);
      *out = GameplayBinding{r->sim->base, r->sim->token, r->loop.update_count};
      return 0;
    };
    n.render_time = [](void*, GameplayModule*, uint64_t*, uint64_t*, uint32_t*) -> int { return ZARN_ENOTSUP; };
    n.replay_words = [](void*, GameplayModule*, GameplayReplayWords* out) {
      out->present = 1;
      out->state = 12;  // live
      return 0;
    };
    n.replay_locate = [](void*, GameplayModule*, uint32_t*) -> int { return ZARN_ENOTSUP; };
    n.replay_state_restore = [](void*, GameplayModule*, uint32_t) -> int { return ZARN_ENOTSUP; };
    n.player_error = [](void*, GameplayModule*) { return 0; };
    n.sound_words = [](void*, GameplayModule*, GameplaySoundWords*) -> int { return ZARN_ENOTSUP; };
    return n;
  }

  // Create, load and start, ten seconds of loop calls (or run_ns), then the final stop.
  void run(uint64_t run_ns = kGameplayRunNs) {
    GameplayModuleRequest request{game.get(), &module_links, nullptr, &ops, nullptr};
    ASSERT_EQ(gameplay_module_create(&request, &module), 0);
    // Starts at -1, so that a begin which leaves the status unwritten fails the check for 0.
    int status = -1;
    ASSERT_TRUE(game_loop_begin(&loop, &module->header, &status)) << status;
    ASSERT_EQ(status, 0);
    // The load and the activation have to be complete by the time game_loop_begin returns.
    ASSERT_EQ(module->activated, 1u);
    // Measured after the load, so run_ns covers loop calls only.
    const uint64_t start = clock.now();
    // One second of slack past the run: with the default length the limit is start plus 11
    // seconds, and the final stop falls under it too. Until this line the load runs without a
    // limit.
    give_up_at = start + run_ns + 1000000000ull;
    int running = 1;
    while (clock.now() - start < run_ns) {
      ASSERT_TRUE(game_loop_step(&loop, &running, &status)) << "status " << status << " at "
                                                            << (clock.now() - start);
      ASSERT_EQ(running, 1);
    }
    // Checked before the stop, to show that the simulation was still running at the end.
    EXPECT_EQ(module->context.sim.active, 1u);
    // The final stop is entered by setting the state directly. It may take several steps, and the
    // bound of 100 keeps a stop that does not finish from looping forever.
    loop.state = GAME_LOOP_FINAL_STOP;
    for (int i = 0; i < 100 && running; ++i) ASSERT_TRUE(game_loop_step(&loop, &running, &status)) << status;
    EXPECT_EQ(running, 0);
    // After the stop neither the loop nor the game may still point at the gameplay process, and
    // its context must have been destroyed exactly once.
    EXPECT_EQ(loop.current, nullptr);
    EXPECT_EQ(game->gameplay_process, nullptr);
    EXPECT_EQ(destroys, 1u);
  }
};
