/*
 * Times two slices of one step of rider control on six computer-kind riders: steering, crouch and
 * brake, top speed and boost in the first benchmark, then press, event and glance in the second.
 * Both build the same fixture, whose constructor fills the tuning and the step context and
 * installs a table of neighbour calls that answer at once, so the time measured is that of the
 * control code itself. The second benchmark then adds its own stubs and switches the riders to the
 * press submode. Inputs are derived from a step counter, which makes every run repeat the same
 * pattern.
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>

#include "game/loop/race_session.h"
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
  // Starts as a copy of the unbuilt table, so entries that no stub replaces keep the behaviour
  // they have there.
  RiderControlOps ops = *rider_control_ops_unbuilt();
  // The table that was installed earlier. The destructor puts it back because ops lives inside
  // this object and must not stay installed once the object is gone.
  const RiderControlOps* before;
  Riders() {
    rider_tuning_defaults(tuning.get());
    rider_control_tuning_default(&control);
    rider_body_constants_default(&k);
    ops.charge_cue_start = charge_cue;
    ops.charge_cue_end = cue_end;
    ops.speed_attribute = attribute;
    before = rider_control_ops_install(&ops);
    // The context holds the addresses of this object's own members, so it is usable only while the
    // fixture lives.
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
      // Spreads the riders from 800 to 1800 in steps of 200, so they do not all run with the same
      // speed.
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
    // Sweeps from -1 up to 0.96875 in steps of 1/32 and starts again every 64 steps; step 16 gives
    // -0.5 and step 48 gives 0.5.
    const float turn = (float)(step % 64) / 32.0f - 1.0f;
    for (int i = 0; i < 6; ++i) {
      RiderControl* c = &r.c[i];
      rider_steer_set(c, &r.control, turn);
      rider_steer_second_set(c, &r.control, -turn);
      // The two inputs never overlap: the first follows turn on steps 33 to 63 of a sweep, the
      // second is full on steps 0 to 15. Step 16 gives exactly -0.5, which is not below the limit.
      rider_crouch_brake_set(c, &r.control, turn > 0 ? turn : 0.0f, turn < -0.5f ? 1.0f : 0.0f);
      rider_top_speed_update(c, &r.ctx);
      // The first flag is off for 32 steps and on for the next 32; the second is set only on steps
      // 0, 32, 64 and so on, where the first changes.
      rider_boost_update(c, &r.ctx, (step & 32) != 0, (step & 31) == 0);
      // Refilled when it runs out, so that a long run does not end up timing riders with an empty
      // boost.
      if (c->boost <= 0.0f) c->boost = 1.0f;
    }
    ++step;
    benchmark::DoNotOptimize(r.c[5].top_speed);
  }
  // The budget: 0.3% of the 11.1 ms step for all six riders, 33.3 us.
  state.counters["budget_us"] = 33.3;
}
BENCHMARK(BM_RiderControlStep);

int layer_clip(void*, void*, uint32_t, int32_t* clip) {
  *clip = 28;
  return 0;
}
int layer_kind(void*, void*, uint32_t, int32_t* kind) {
  *kind = 0;
  return 0;
}
int play(void*, RiderControl*, const RiderControlContext*, int32_t) { return 0; }
int layer_word(void*, void*, uint64_t) { return 0; }
// The multiplier is odd, so the 32-bit product does not repeat until n itself wraps. The sequence
// starts 0, 2654435761 and is the same in each process, but n is static and carries on between
// runs of the benchmark.
int random_value(void*, void*, uint32_t* out) {
  static uint32_t n;
  *out = n++ * 2654435761u;
  return 0;
}
int sound(void*, RiderControl*, void*) { return 0; }
int attack(void*, RiderControl*, int) { return 0; }

// Six riders holding a press at 60 Hz with a pending event every few steps and rivals to
// glance at: the press, event and glance steps of one physics step.
void BM_RiderTransitionStep(benchmark::State& state) {
  Riders r;
  // These entries are filled in after the fixture installed the table, so the benchmark relies on
  // the installed pointer still referring to r.ops.
  r.ops.anim_layer_clip = layer_clip;
  r.ops.anim_layer_kind = layer_kind;
  r.ops.anim_play = play;
  r.ops.anim_layer_word_set = layer_word;
  r.ops.random_value = random_value;
  r.ops.sound_press_creak = sound;
  r.ops.sound_attack = attack;
  std::unique_ptr<RaceSession> session(new RaceSession());
  int gameplay = 0, bank = 0, player = 0;
  r.ctx.step_rate = 60;
  r.ctx.session = session.get();
  // The address of a plain int serves as a non-null handle. Nothing reached from here may read
  // fields through it, and the same holds for the bank pointers below.
  r.ctx.gameplay = (GameplayContext*)&gameplay;
  r.ctx.anim_bank = reinterpret_cast<AnimDirectory*>(&bank);
  r.ctx.anim_sets = reinterpret_cast<const AnimSet*>(&bank);
  r.ctx.random = &bank;
  for (int i = 0; i < 6; ++i) {
    RiderControl* c = &r.c[i];
    r.rider[i]->lifecycle.load_state = 7;
    r.rider[i]->motion.time_scale = 1.0f;
    r.rider[i]->mode.submode = RIDER_SUB_PRESS;
    c->press_state = RIDER_PRESS_HOLDING;
    c->anim_player = &player;
    r.body[i]->press_side = 1.0f;
    r.body[i]->anim.present = 1;
    for (uint32_t j = 0; j < RIDER_RIVALS; ++j) c->rivals[j] = {{1, 1}, 100.0f * (float)j, (float)j, -10000};
  }
  uint32_t step = 0;
  for (auto _ : state) {
    session->tick = step;
    // The press axis sweeps 0..31 and the pivot -31..31 in the packed press layout.
    const uint64_t press = (uint64_t)(step % 32u), pivot = (uint64_t)((step * 7u) % 64u);
    // Press takes the low six bits of the upper word and pivot the six above them. At step 5 press
    // is 5 and pivot 35, so the upper word is 35 * 64 + 5 = 2245.
    const uint64_t input = (press | pivot << 6) << 32;
    for (int i = 0; i < 6; ++i) {
      RiderControl* c = &r.c[i];
      int out = 0;
      c->press_weight = (float)(step % 10u) * 0.1f;
      // State, hold time and submode are set again for every rider and step, so the press step
      // starts from a held press whatever the last pass left behind.
      c->press_state = RIDER_PRESS_HOLDING;
      c->press_hold = 0.0f;
      r.rider[i]->mode.submode = RIDER_SUB_PRESS;
      rider_press_step(c, &r.ctx, &input, &out);
      // Fires on steps 0, 7, 14 and so on. As 7 leaves 1 when divided by 6, the kind moves up by
      // one each time: 1, 2, 3 up to 6, then 1 again after 42 steps.
      if (step % 7u == 0) {
        c->event_kind = 1 + (int32_t)(step % 6u);
        c->event_tick = (int32_t)step;
      }
      rider_event_step(c, &r.ctx);
      // The glance step is timed in the cruise submode, so the press submode has to be restored at
      // the top of the next pass.
      r.rider[i]->mode.submode = RIDER_SUB_CRUISE;
      rider_glance_step(c, &r.ctx);
      // Cleared so that an error from one pass does not change the path taken by the next.
      c->control_error = 0;
    }
    ++step;
    benchmark::DoNotOptimize(r.c[5].press_rate);
  }
  state.counters["budget_us"] = 33.3;
}
BENCHMARK(BM_RiderTransitionStep);

}  // namespace
