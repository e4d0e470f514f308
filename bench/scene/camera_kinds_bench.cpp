// Two views, each blending an orbit, a standing and a chase camera in one mode stack, per
// 11.1 ms step (target: under 0.3% of the step, about 33 us; the share is the "step_pct"
// counter), and the manual camera's pad read posted from the engine (a Source worker) to the
// renderer's owner thread: the latency of one tick's update with its owner-thread call.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/input/input_map_set.h"
#include "game/world/types/airborne_motion.h"
#include "gfx/draw/draw_context.h"
#include "gfx/model/model_pose.h"
#include "host/float/float_math.h"
#include "host/platform/thread.h"
#include "host/runtime/timer_service.h"
#include "host/services/source_worker.h"
#include "scene/camera/camera_kinds.h"
#include "scene/effects/scene_neighbours.h"
#include "tests/support/rider_builder.h"

namespace {

// Divisor of the step_pct counter, in nanoseconds: a mean of 33,300 ns per step gives 33,300 /
// 11,100,000 * 100 = 0.3.
constexpr double kStepNs = 11.1e6;

struct Freed {
  void operator()(void* p) const { free(p); }
};
// The memory comes from calloc and goes back through free, so neither a constructor nor a
// destructor of T runs. Use it only for records that are valid when all their bytes are zero.
template <class T>
std::unique_ptr<T, Freed> zeroed() {
  return std::unique_ptr<T, Freed>((T*)calloc(1, sizeof(T)));
}

// The camera tests' scripted rider (tests/support/chase_rig.h) with its race session.
struct View {
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderControl> control{new RiderControl()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  std::unique_ptr<RaceSession, Freed> race = zeroed<RaceSession>();
  ModelInstance model{};
  ModelPose bones[4]{};
  AirborneMotion flight{};
  CameraTuning own_tuning{};
  // push and the manual benchmark create their modes with this pointer, not with own_tuning.
  // Redirect it before a mode is created, as BM_ManualCameraOwnerCall does to use the module's
  // record.
  CameraTuning* tuning = &own_tuning;
  CameraWorldFrame frame{};
  CameraModeStack stack{};
  uint32_t tick = 0;

  // Links the rider, control, body, model and bones by raw pointers into this View, so a View has
  // to stay where it was constructed.
  View() {
    camera_tuning_defaults(&own_tuning);
    GameRandom random{};
    random_seed(&random, 7);
    const float lens[3] = {0.7853982f, 10.0f, 30000.0f};
    camera_world_frame_init(&frame, nullptr, lens, &random);
    rider->select.player_index = 0;
    rider->attached.control = control.get();
    rider->links.race_session = race.get();
    race->human_count = 2;
    rider->mode.mode = 2;
    control->rider = rider.get();
    control->body = body.get();
    control->model = &model;
    control->airborne_motion = &flight;
    control->camera_bone = 2;
    control->anchor_bone = 1;
    control->look_bone = 3;
    model.world = bones;
    model.node_count = 4;
    for (auto& b : bones) b.position[3] = 1.0f;
    body->forward_axis[0] = 1.0f;
    body->ground_normal[2] = 1.0f;
    body->position[3] = 1.0f;
    flight.state = AIRBORNE_PREDICTING;
  }
  // The control belongs to this View and is destroyed before the rider, since members go in
  // reverse order. Clearing the rider's pointer first keeps it from dangling while the rider is
  // released.
  ~View() {
    camera_mode_stack_clear(&stack);
    rider->attached.control = nullptr;
  }
  // On success the mode is left to the stack, which the destructor clears. If the create or the
  // push fails, it is destroyed here and the non-zero code returned.
  int push(int32_t code, float rate) {
    CameraMode* m = nullptr;
    int rc = camera_mode_create(rider.get(), tuning, &frame, frame.constant_three, frame.constant_half, code, &m);
    if (!rc) rc = camera_mode_stack_push(&stack, &m, rate, 1, tick);
    if (rc) camera_mode_destroy(&m);
    return rc;
  }
  // Velocity and forward axis come from the same yaw, so the body faces the way it travels. Speed
  // 900 at yaw 0.3 gives a velocity of about (860, 266); the third components stay as they were.
  void move(float speed, float yaw) {
    const float c = float_cos(yaw), s = float_sin(yaw);
    body->velocity[0] = speed * c;
    body->velocity[1] = speed * s;
    body->forward_axis[0] = c;
    body->forward_axis[1] = s;
  }
  // Moves the bones and the body by the same velocity / 60, which keeps their offsets constant: at
  // speed 900 each call covers 15 units. The fourth component stays at 1.
  void advance() {
    for (auto& b : bones)
      for (int i = 0; i < 3; i++) b.position[i] += body->velocity[i] / 60.0f;
    for (int i = 0; i < 3; i++) body->position[i] += body->velocity[i] / 60.0f;
  }
};

void BM_TwoViewsBlendOrbitStandingChase(benchmark::State& state) {
  View views[2];
  for (View& v : views) {
    v.move(900, 0.3f);
    // The pushes stop at the first failure, and the return leaves whatever was already pushed to
    // the View destructors.
    if (v.push('=', 1.0f) || v.push(7, 0.01f) || v.push(33, 0.01f)) {
      state.SkipWithError("mode push");
      return;
    }
  }
  // All three keep their share of the blend however long the run.
  auto hold_weights = [&views] {
    for (View& v : views) {
      const float w[3] = {0.4f, 0.3f, 0.3f};
      int i = 0;
      // Walks from the head and hands out 0.4, 0.3 and 0.3, which add up to 1. The eased value is
      // recomputed beside each weight because writing the weight directly would leave it stale.
      for (CameraModeStackEntry* e = v.stack.head; e; e = e->next, i++) {
        e->weight = w[i % 3];
        e->eased = camera_mode_eased_weight(e->weight);
      }
    }
  };
  hold_weights();
  double ns = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (View& v : views) {
      // The yaw sweeps from 0.3 to 0.699 over 400 ticks and then starts again, so the cameras
      // follow a turning rider. The tick read here is the one the update below receives before it
      // is incremented.
      v.move(900, 0.3f + 0.001f * (float)(v.tick % 400));
      v.advance();
      CameraSample s{};
      float lens[3];
      if (camera_mode_stack_update(&v.stack, v.tick++) || camera_mode_stack_evaluate(&v.stack, &v.frame, &s) ||
          camera_mode_stack_blend_lens(&v.stack, lens)) {
        state.SkipWithError("stack step");
        return;
      }
      benchmark::DoNotOptimize(s);
      benchmark::DoNotOptimize(lens);
    }
    // Added up before the pause, so resetting the weights counts neither in this sum nor in the
    // benchmark's own time.
    ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    hold_weights();
    state.ResumeTiming();
  }
  // With fewer than three modes left in a stack, the time would describe a cheaper blend than the
  // one named, so the run is reported as an error.
  if (views[0].stack.count != 3 || views[1].stack.count != 3) state.SkipWithError("a mode faded out");
  state.counters["step_pct"] = ns / (double)state.iterations() / kStepNs * 100.0;
}
BENCHMARK(BM_TwoViewsBlendOrbitStandingChase);

// ---- the manual camera across two threads -----------------------------------------------------------

struct ReplayDouble {
  uint32_t active = 1;
  int32_t pad = 0;
};
// Fills two slots of SceneReplayOps, so both of those queries answer with the same active word, 1.
int replay_word(void* c, const GameplayContext*, uint32_t* out) {
  *out = ((ReplayDouble*)c)->active;
  return 0;
}
int replay_pad(void* c, const GameplayContext*, int32_t* out) {
  *out = ((ReplayDouble*)c)->pad;
  return 0;
}

// Indexed directly by port in frame_of and rumble_of, so a port must be 0 to 3.
InputPortFrame g_frames[4];
PadState g_rumble[4];
const InputPortFrame* frame_of(EngineBridge*, uint32_t port) { return &g_frames[port]; }
PadState* rumble_of(EngineBridge*, uint32_t port) { return &g_rumble[port]; }
int borrow(EngineBridge*) { return 0; }
// None of these functions looks at its bridge argument, which lets the set-up pass the address of
// a plain int as the bridge.
const InputMapBridgeOps kBridge = {frame_of, rumble_of, borrow, borrow};

// The accumulator and its ops are static, so the pointer given to the worker stays valid after
// this function returns. Its one operation does nothing.
StepAccumulator* idle_accumulator() {
  static const StepAccumulatorOps ops = {[](StepAccumulator*) {}};
  static StepAccumulator acc = {&ops, 0, 1.0f, 0.0f, 0, 0};
  return &acc;
}

struct TickJob {
  // Must stay the first member: tick_job gets a SourceJob pointer and casts it back to the whole
  // TickJob.
  SourceJob job{};
  CameraCourseMode* mode = nullptr;
  uint32_t tick = 0;
  int rc = 0;
  double ns = 0;
};
// Runs on the worker and times only the update, including its wait for the owner thread; the
// submit and the wake-up of the worker are left out.
void tick_job(SourceJob* j) {
  TickJob* t = (TickJob*)j;
  auto start = std::chrono::steady_clock::now();
  t->rc = camera_mode_course_update(t->mode, t->tick);
  t->ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

void BM_ManualCameraOwnerCall(benchmark::State& state) {
  View view;
  auto gameplay = zeroed<GameplayContext>();
  auto module = zeroed<GameModule>();
  auto renderer = zeroed<GameRenderer>();
  int marker = 0;
  InputMapSet set{};
  ReplayDouble replay;
  SceneReplayOps replay_ops{&replay, replay_word, replay_word, replay_pad};
  // A copy of the unbuilt table with only the replay entry replaced. It lives on this stack frame,
  // so the saved table has to be installed again before the function returns.
  SceneNeighbours neighbours = *scene_neighbours_unbuilt();
  neighbours.replay = &replay_ops;
  const SceneNeighbours* saved = scene_neighbours_install(&neighbours);
  view.race->context = gameplay.get();
  gameplay->module = module.get();
  gameplay->view_set = &marker;
  module->input_maps = &set;
  view.tuning = (CameraTuning*)module->camera_record;
  camera_tuning_defaults(view.tuning);
  // Makes the benchmark thread the renderer's owner, so an update running on the worker has to
  // post its pad read back to this thread.
  renderer->owner = platform_thread_identity();
  renderer->draw.renderer = renderer.get();
  view.frame.renderer = renderer.get();
  std::string text;
  // Builds one binding per action: 190 reads button0.value, 191 button1.value and 192
  // button2.value. Both maps are compiled from the same text.
  for (uint32_t a = 190; a <= 192; a++) text += std::string(input_map_action_name(a)) + " = button" +
                                                 std::to_string(a - 190) + ".value;\n";
  input_map_compile_text(&set.maps[0], text.data(), text.size(), 0);
  input_map_compile_text(&set.maps[1], text.data(), text.size(), 0);
  set.ops = &kBridge;
  for (auto& f : g_frames) {
    f.count = 3;
    f.entries[0].value = 0.3f;
  }
  TimerService* timers = nullptr;
  SourceWorker* worker = nullptr;
  int error = 0;
  CameraMode* mode = nullptr;
  // The calls with a leading ! report success as non-zero, the camera calls as zero. The first
  // failure ends the chain, leaving later pointers null for the checks in the clean-up.
  if (!input_map_set_bind_pads(&set, (EngineBridge*)&marker) || !timer_service_create(&timers, &error) ||
      !source_worker_create(&worker, timers, idle_accumulator(), 60, &error) ||
      camera_mode_create(view.rider.get(), view.tuning, &view.frame, view.frame.constant_three,
                         view.frame.constant_half, 11, &mode) ||
      camera_mode_start(mode, 0)) {
    state.SkipWithError("manual camera set-up");
  } else {
    renderer->worker = &worker;
    TickJob job;
    job.job.run = tick_job;
    job.mode = reinterpret_cast<CameraCourseMode*>(mode);
    for (auto _ : state) {
      job.tick++;
      if (!source_worker_submit(worker, &job.job, &error)) {
        state.SkipWithError("submit");
        break;
      }
      // This thread has to serve the worker's posted call while the job is current. Merely waiting
      // for the job would leave the update blocked on a call that nobody runs.
      while (source_worker_current_job(worker)) {
        if (!source_worker_wait_event(worker, &error) || !source_worker_service_call(worker, &error)) break;
      }
      if (job.rc) {
        state.SkipWithError("manual update");
        break;
      }
      // Manual time is in seconds: an update of 2,500 ns is reported as 2.5 us.
      state.SetIterationTime(job.ns * 1e-9);
    }
    // The renderer holds the address of the local worker pointer, so the link is cut before the
    // worker is destroyed.
    renderer->worker = nullptr;
  }
  // This mode was never pushed on view.stack, so the View destructor would not release it. The
  // worker goes before the timer service it was created with.
  camera_mode_destroy(&mode);
  if (worker) source_worker_destroy(&worker, &error, nullptr);
  if (timers) timer_service_destroy(&timers, &error);
  input_map_set_release(&set);
  scene_neighbours_install(saved);
}
BENCHMARK(BM_ManualCameraOwnerCall)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
