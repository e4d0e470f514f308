#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>

#include "game/rider/control/rider_control.h"
#include "game/tuning/rider_tuning.h"
#include "game/world/types/rider_tuning.h"

namespace {

int charge_cue(void*, RiderControl*, int) { return 0; }
int cue_end(void*, RiderControl*) { return 0; }
int attribute(void*, RiderControl*, const RiderControlContext*, float* out) {
  *out = 0.5f;
  return 0;
}

// Six riders on the ground at the 90 Hz physics rate, with the neighbours the top speed and
// the boost step reach answering at once.
struct Riders {
  std::unique_ptr<Rider> rider[6];
  std::unique_ptr<RiderBody> body[6];
  RiderControl c[6];
  std::unique_ptr<RiderTuning> tuning{new RiderTuning()};
  RiderControlTuning control;
  RiderBodyConstants k;
  uint8_t surfaces[RIDER_SURFACE_ROWS * RIDER_SURFACE_ROW_BYTES] = {};
  RiderControlContext ctx = {};
  RiderControlOps ops = *rider_control_ops_unbuilt();
  const RiderControlOps* before;
  Riders() {
    rider_tuning_defaults(tuning.get());
    rider_control_tuning_default(&control);
    rider_body_constants_default(&k);
    ops.charge_cue_start = charge_cue;
    ops.charge_cue_end = cue_end;
    ops.speed_attribute = attribute;
    before = rider_control_ops_install(&ops);
    ctx.settings = &k;
    ctx.tuning = tuning.get();
    ctx.control = &control;
    ctx.surface_table = surfaces;
    ctx.step_rate = 90;
    for (int i = 0; i < 6; ++i) {
      rider[i].reset(new Rider());
      body[i].reset(new RiderBody());
      RiderCreateParams params = {};
      rider_record_init(rider[i].get(), RIDER_KIND_COMPUTER, &params);
      rider[i]->life.active = 1;
      rider_control_init(&c[i], rider[i].get(), body[i].get());
      c[i].physics_open = c[i].physics_ready = 1;
      rider[i]->mode.mode = 0;
      rider[i]->mode.submode = 0;
      body[i]->velocity[1] = 800.0f + 200.0f * (float)i;
      body[i]->forward_axis[1] = 1.0f;
      body[i]->surface_index = i;
      c[i].boost = 1.0f;
    }
  }
  ~Riders() { rider_control_ops_install(before); }
};

void BM_RiderControlStep(benchmark::State& state) {
  Riders r;
  uint32_t step = 0;
  for (auto _ : state) {
    const float turn = (float)(step % 64) / 32.0f - 1.0f;
    for (int i = 0; i < 6; ++i) {
      RiderControl* c = &r.c[i];
      rider_steer_set(c, &r.control, turn);
      rider_steer_second_set(c, &r.control, -turn);
      rider_crouch_brake_set(c, &r.control, turn > 0 ? turn : 0.0f, turn < -0.5f ? 1.0f : 0.0f);
      rider_top_speed_update(c, &r.ctx);
      rider_boost_update(c, &r.ctx, (step & 32) != 0, (step & 31) == 0);
      if (c->boost <= 0.0f) c->boost = 1.0f;
    }
    ++step;
    benchmark::DoNotOptimize(r.c[5].top_speed);
  }
  // The budget: 0.3% of the 11.1 ms step for all six riders, 33.3 us.
  state.counters["budget_us"] = 33.3;
}
BENCHMARK(BM_RiderControlStep);

}  // namespace
