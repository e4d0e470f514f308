// A restart's roster work: six riders torn down and created again over services that
// answer at once. The target is well under 10 ms for the six.
#include <benchmark/benchmark.h>

#include <memory>

#include "game/loop/race_session.h"
#include "game/rider/roster/rider_roster.h"

namespace {

int ok0(void*, GameplayContext*) { return 0; }
int ok1(void*, void*, void*) { return 0; }
int ok2(void*, void*, Rider*) { return 0; }
int okr(void*, Rider*) { return 0; }
// Sets done on the first call, so a teardown that polls these steps never has to wait for them.
int done(void*, Rider*, StepResult* out) {
  out->done = 1;
  return 0;
}

// The ints serve only as distinct non-null addresses. The gameplay context is a real object
// because its session member is handed out and it goes into the create parameters.
struct Services {
  int world = 0, settings = 0, replay = 0;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
};
// Lambdas without captures convert to plain function pointers, so the services callback reaches
// its data through this global. It must be set before the first rider is created.
Services* g = nullptr;

RiderRosterOps instant_ops() {
  // Starting from the unbuilt table gives each entry that is not replaced below a defined value.
  RiderRosterOps o = *rider_roster_ops_unbuilt();
  o.services = [](void*, GameplayContext*, RiderRosterServices* out) {
    *out = RiderRosterServices{};
    out->world_holder = &g->world;
    out->render_settings = &g->settings;
    out->draw_context = &g->settings;
    out->race_session = &g->gameplay->session;
    out->replay_manager = &g->replay;
    out->module = (GameModule*)&g->world;
    return 0;
  };
  o.sound_link_check = ok1;
  o.gameplay_borrow = o.gameplay_return = ok0;
  o.world_borrow = o.world_return = o.replay_borrow = o.replay_return = [](void*, void*) { return 0; };
  o.sound_requests_borrow = o.sound_requests_return = ok2;
  o.voice_open = o.voice_close = o.voice_release = o.pose_init = okr;
  o.scope_setup = o.graphics_setup = o.visual_open = [](void*, Rider*, const RiderRosterServices*) { return 0; };
  o.scope_bind = [](void*, Rider*, void*) { return 0; };
  o.controller_install = [](void*, Rider*, uint32_t, const RiderRosterServices*) { return 0; };
  o.input_stream_return = o.port_release = o.visual_close = o.replay_track_destroy = okr;
  o.shutdown_step = o.sound_request_finish = o.sound_release_rider = o.scope_destroy = done;
  o.graphics_release = [](void*, Rider*, void*, StepResult* out) {
    out->done = 1;
    return 0;
  };
  o.replay_flush = o.session_quiet = [](void*, GameplayContext*, Rider*) { return 0; };
  // Runs the function at once on the calling thread, then returns 1, so no owner thread has to be
  // serviced.
  o.run_on_owner = [](void*, void*, void (*fn)(void*), void* data, int32_t*) {
    fn(data);
    return 1;
  };
  return o;
}

void BM_RosterRestartSixRiders(benchmark::State& state) {
  Services services;
  g = &services;
  // Lives until the end of the function, past the install of nullptr, so the installed pointer
  // stays valid.
  const RiderRosterOps ops = instant_ops();
  rider_roster_ops_install(&ops);
  int registry = 0;
  void* sound_system[1];
  void* sound_state[1];
  RiderCreateParams params = {};
  params.gameplay = services.gameplay.get();
  params.script_registry = &registry;
  params.sound_system = sound_system;
  params.sound_state = sound_state;
  Rider* slots[6] = {};
  // The first six riders are created outside the timed loop, so the first iteration already has
  // something to tear down. The loop variable is a reference because create writes the new rider
  // into the slot.
  for (Rider*& slot : slots) rider_create_computer(&slot, &params, 0, 1);
  for (auto _ : state) {
    for (Rider*& slot : slots) {
      // Holds no value until destroy has filled it, which is why the loop condition reads done
      // last. The loop stops on an empty slot, an error result or done.
      StepResult res;
      while (slot && rider_destroy_computer(&slot, &res) == 0 && !res.done) {
      }
      rider_create_computer(&slot, &params, 0, 1);
    }
    benchmark::DoNotOptimize(slots[5]);
  }
  for (Rider*& slot : slots) {
    StepResult res;
    while (slot) rider_destroy_computer(&slot, &res);
  }
  // The table goes before g is cleared, since its services callback dereferences g.
  rider_roster_ops_install(nullptr);
  g = nullptr;
}
BENCHMARK(BM_RosterRestartSixRiders)->Unit(benchmark::kMicrosecond);

}  // namespace
