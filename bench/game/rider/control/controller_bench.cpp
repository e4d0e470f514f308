/*
 * Times the controller work of two human riders in one simulation step: sampling the pad through a
 * compiled map, appending the packed word to the rider's input stream, and applying rumble. The
 * fixture installs its callbacks first, then makes, binds and attaches the riders, and its
 * destructor undoes this in the opposite direction.
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <string>

#include "bench/game/rider/control/human_riders.h"
#include "enginehost/input/pad_state.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/input/input_map.h"
#include "game/rider/input/packed_input.h"

namespace {

// These ints only lend their addresses as non-null handles for the opaque types the callbacks hand
// out.
int manager_word = 0;
InputStreamSlots slots = {};
int module_word = 0, data_word = 0, bridge_word = 0;

int fetch_own_pad(void*, Rider*, RaceSession*, RiderInputFetch*) { return 2; }
int replay_link(void*, GameplayContext*, RiderReplayLink* out) {
  *out = RiderReplayLink{&manager_word, &slots, 0};
  return 0;
}
// Performs the real append instead of returning at once, so the cost of recording is part of the
// measured step, and passes the append's status on to the caller.
int exchange(void*, void*, InputRecordStream* stream, uint64_t* word, int* taken) {
  *taken = 0;
  InputStreamReplay replay = {1, 0, 0};
  return input_stream_append(stream, &replay, word);
}
int module_links(void*, GameModule*, RiderModuleLinks* out) {
  *out = RiderModuleLinks{(GameDataService*)&data_word, (EngineBridge*)&bridge_word};
  return 0;
}
int enabled(void*, GameDataService*, uint32_t, int32_t* flag, int* error) {
  *flag = 1;
  *error = 0;
  return 1;
}
// Hands back the very cell it was given, made writable, so the caller carries on with the same pad
// state.
PadState* check(void*, EngineBridge*, const PadState* cell, int32_t*) { return (PadState*)cell; }

// Two human riders reading their own pads through a compiled map, recording into their
// streams, and driving their pads' rumble: one simulation step's controller work.
struct Humans {
  std::unique_ptr<Rider> rider[2];
  std::unique_ptr<RiderBody> body[2];
  std::unique_ptr<PadState> pad[2];
  RiderControl c[2];
  InputMap map{};
  InputPortFrame port = {};
  InputPortBinding binding[2];
  std::unique_ptr<GameplayContext> play{new GameplayContext()};
  RiderControlContext ctx = {};
  RiderControllerOps ops = *rider_controller_ops_unbuilt();
  const RiderControllerOps* before;
  Humans() {
    // Every action reads 0 except the cruise turn, which is held at 0.5, so the sampled input is
    // the same on each step.
    bench_map_compile_one_half(&map, ACTION_CRUISE_TURN);
    ops.input_fetch = fetch_own_pad;
    ops.replay_link = replay_link;
    ops.input_exchange = exchange;
    ops.module_links = module_links;
    ops.rumble_enabled = enabled;
    ops.rumble_check = check;
    before = rider_controller_ops_install(&ops);
    play->module = (GameModule*)&module_word;
    ctx.gameplay = play.get();
    ctx.session = &play->session;
    ctx.step_rate = 60;
    for (int i = 0; i < 2; ++i) {
      bench_human_rider_make(i, &rider[i], &body[i], &pad[i], &c[i]);
      rider[i]->mode.mode = RIDER_MODE_GROUND;
      rider[i]->mode.submode = RIDER_SUB_CRUISE;
      // The rider keeps the address of its binding element, so the binding array must stay in
      // place for as long as the rider is used.
      bench_human_rider_bind(&c[i], rider[i].get(), pad[i].get(), &map, &port, (uint32_t)i, &binding[i]);
      rider_input_stream_attach(rider[i].get(), &slots);
    }
  }
  ~Humans() {
    // The slots are file-level and outlive the fixture, so the riders are detached before their
    // records are freed.
    for (int i = 0; i < 2; ++i) rider_input_stream_detach(rider[i].get());
    rider_controller_ops_install(before);
    input_map_free(&map);
  }
};

void BM_TwoHumanRidersPerStep(benchmark::State& state) {
  Humans h;
  uint64_t word = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      // Set again on every pass, so the rumble call has a strength to apply whatever the previous
      // call left in the field.
      h.rider[i]->driving.input.rumble_strength = 1000.0f;
      benchmark::DoNotOptimize(rider_input_sample(&h.c[i], &h.ctx, &word));
      benchmark::DoNotOptimize(rider_rumble_apply(h.rider[i].get(), h.play.get()));
    }
  }
}
BENCHMARK(BM_TwoHumanRidersPerStep);

}  // namespace
