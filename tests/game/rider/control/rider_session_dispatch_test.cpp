/*
 * Runs a 900-step session in which two human riders pass through rider_control_dispatch, and
 * hashes the simulation and rider state after each step. The rig calls control_rider, which
 * dispatches the rider; sample then turns the staged input into a word, and doubles stand in for
 * animation, crash and air calls. These doubles share one Session through g_session, and their
 * answers depend on the clip last played and the steps since. The test compares two equal seeds, a
 * different seed and recorded digests.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/sim_step.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/input/packed_input.h"
#include "game/tuning/rider_tuning.h"
#include "game/world/types/rider_tuning.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "tests/support/recorded_digests.h"
#include "tests/support/sim_doubles.h"

namespace {

// One ninetieth of a second in nanoseconds, rounded up from 11111111.1, in line with the step_rate
// of 90 set in session_init.
const uint64_t kPeriod = 11111112ull;
const uint32_t kActors = 2000;
const uint32_t kSteps = 900;

// A human rider whose controller packs the staged input of its place in
// the session for real and records the word in frame order, as the human controller does.
struct Human {
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderControl c;
  // Set by control_rider just before the dispatch, because sample gets only the control and has to
  // find the staged rider from it.
  Rider* staged = nullptr;
  // Keeps the last word that was fully recorded; control_rider reports it and the digest includes
  // it.
  uint64_t word = 0;
};

// Owns the operation tables that get installed globally, so it must outlive their use and may go
// only after the earlier tables are back.
struct Session {
  Human humans[2];
  RiderController controller = {};
  RiderControlContext ctx = {};
  RiderBodyConstants k;
  RiderControlTuning control;
  std::unique_ptr<RiderTuning> tuning{new RiderTuning()};
  RiderControlOps ops = *rider_control_ops_unbuilt();
  const RiderControlOps* before = nullptr;
  RiderCrashOps crash = *rider_crash_ops_unbuilt();
  const RiderCrashOps* crash_before = nullptr;
  RiderAirOps air = *rider_air_ops_unbuilt();
  const RiderAirOps* air_before = nullptr;
  ModelInstance* model = nullptr;
  AirborneMotion flight = {};
  int player = 0;
  // The animation player as a deterministic double: the body clip, its kind and flags
  // follow the clip last played and the steps since.
  int32_t clip = 287;
  uint32_t clip_steps = 0;
};
// Most doubles ignore their context argument and read the clip state through this pointer, so runs
// cannot overlap and it must be set before the first dispatch.
Session* g_session = nullptr;

Human* human_of(RiderControl* c) {
  for (Human& h : g_session->humans) {
    if (&h.c == c) return &h;
  }
  return nullptr;
}

// The steps depend on each other: the binding is read at the staging deadline, packed with the
// current submode, then consumed, then recorded. The first failure skips the rest, and h->word
// changes only when all of them succeed, so a failed sample leaves the previous word in place.
int sample(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  Human* h = human_of(c);
  RaceSession* s = ctx->session;
  InputPortBinding b = {};
  int rc = sim_step_rider_input_get(s, h->staged, s->staging.deadline, &b);
  if (rc == 0) rc = packed_input_build(&b, (uint32_t)c->rider->mode.submode, word);
  if (rc == 0) rc = sim_step_rider_input_consume(s, h->staged);
  if (rc == 0) rc = sim_step_rider_input_record(s, h->staged, *word);
  if (rc == 0) h->word = *word;
  return rc;
}
uint8_t human(const RiderControl*) { return 0; }
int size_scale(void*, RiderControl* c, const RiderControlContext*, float* out) {
  *out = 0.9f + 0.05f * (float)c->rider->select.selection;
  return 0;
}

// The neighbours of the air tricks: a clip reaches its grab and hold points after a few
// steps and may chain once it is long in; a grab clip (71..158) becomes a trick pose after
// its first steps.
int layer_clip(void*, void*, uint32_t, int32_t* clip) {
  *clip = g_session->clip;
  return 0;
}
int layer_kind(void*, void*, uint32_t, int32_t* kind) {
  const int32_t c = g_session->clip;
  const uint32_t n = g_session->clip_steps;
  // A grab clip answers 0 for steps 0 to 2 and then cycles: step 3 gives 18, step 4 gives 19, step
  // 5 gives 20, step 6 gives 18 again. Other clips answer 0 up to step 40 and 2 from step 41.
  if (c >= 71 && c <= 158) *kind = n > 2 ? 18 + (int32_t)(n % 3) : 0;
  else *kind = n > 40 ? 2 : 0;
  return 0;
}
int layer_clear(void*, void*, uint32_t, float) { return 0; }
int play(void*, RiderControl*, const RiderControlContext*, int32_t clip) {
  g_session->clip = clip;
  // Restarting the count is what makes a newly played clip go through its early, grab and hold
  // stages again.
  g_session->clip_steps = 0;
  return 0;
}
int loaded(void*, void*, uint32_t, int32_t* out) {
  *out = 1;
  return 0;
}
int stat(void*, RiderControl* c, const RiderControlContext*, float* out) {
  *out = 0.25f * (float)c->rider->select.selection;
  return 0;
}
int trick_float(void*, RiderControl*, float a, float* out) {
  *out = a;
  return 0;
}
int race_stop(void*, RiderControl*, const RiderControlContext*, int32_t, int32_t, int* done) {
  *done = 0;
  return 0;
}
int catch_query(void*, RiderControl*, const RiderControlContext*, const float*, RiderCatchObject*, int* found) {
  *found = 0;
  return 0;
}
int clip_get(void*, RiderControl*, RiderAirClip* out) {
  const uint32_t n = g_session->clip_steps;
  // The flags build up with the clip's age: 0 at step 0, 1 at step 1, 3 from step 2 to 5, and 11
  // from step 6 on.
  out->flags = (n > 0 ? 1u : 0u) | (n > 1 ? 2u : 0u) | (n > 5 ? 8u : 0u);
  out->motion = (uint8_t)(n & 1u);
  out->length = 0.5f;
  return 0;
}
int clip_rate(void*, RiderControl*, uint32_t, float) { return 0; }
// Goes through play so that clips started by the air code reset the step count too; the last
// argument has no effect.
int play_at(void*, RiderControl* c, const RiderControlContext* ctx, int32_t id, int) { return play(nullptr, c, ctx, id); }
int next_speed(void*, RiderControl*, float) { return 0; }
int clip_length(void*, RiderControl*, const RiderControlContext*, int32_t id, float* out) {
  *out = 0.25f + 0.001f * (float)id;
  return 0;
}
int variant(void*, RiderControl*, int32_t, int32_t trick, int, int32_t mode, int32_t* out) {
  *out = AIR_TRICK_TABLE[trick].variant_count != 0 ? AIR_TRICK_TABLE[trick].variants[mode].anims[0] : 438;
  return 0;
}
int stat2(void*, RiderControl*, const RiderControlContext*, float* out) {
  *out = 0.5f;
  return 0;
}
int plant(void*, RiderControl*, const RiderControlContext*, int* done) {
  *done = 0;
  return 0;
}
int spin_setup(void*, RiderControl*, float, const float*, float, float) { return 0; }
int record(void*, RiderControl*, int32_t code, float* out) {
  *out = (float)code;
  return 0;
}
int spin_score(void*, RiderControl*, float spin, float flip, float* a, float* b) {
  *a = spin;
  *b = flip;
  return 0;
}
int cue(void*, RiderControl*) { return 0; }

// The rig's hook for a human rider, where position picks the Human and anything past the second is
// refused. The dispatch result is returned, but the word is handed over either way, so after a
// failure it can be the one from an earlier step.
int control_rider(SimRig* rig, uint32_t position, Rider* staged, uint64_t* word) {
  Session* s = static_cast<Session*>(rig->control_data);
  if (position >= 2) return ZARN_ERANGE;
  Human& h = s->humans[position];
  h.staged = staged;
  // The session belongs to the rig, which is created after session_init has run, so the context
  // can only be given it here.
  s->ctx.session = rig->session;
  const int rc = rider_control_dispatch(&h.c, &s->ctx, s->tuning.get());
  // Counted after the second rider, so both riders see the same clip age within a step and the
  // count rises once per step, not once per rider.
  if (position == 1) ++s->clip_steps;
  *word = h.word;
  return rc;
}

// Starts from the unbuilt tables and replaces only the entries listed here; an operation left
// alone keeps its unbuilt answer. The earlier tables are kept so that run_session can put them
// back.
void session_init(Session* s) {
  rider_body_constants_default(&s->k);
  rider_control_tuning_default(&s->control);
  rider_tuning_defaults(s->tuning.get());
  s->controller.is_computer = human;
  s->controller.sample_input = sample;
  s->ops.size_scale_get = size_scale;
  s->ops.anim_layer_clip = layer_clip;
  s->ops.anim_layer_kind = layer_kind;
  s->ops.anim_layer_clear = layer_clear;
  s->ops.anim_play = play;
  s->ops.game_data_has_section = loaded;
  s->ops.stat1_value = stat;
  s->ops.boost_attribute = stat;
  s->ops.boost_gain_accent = [](void*, RiderControl*, void*) { return 0; };
  s->ops.charge_cue_start = [](void*, RiderControl*, int) { return 0; };
  s->ops.charge_cue_end = [](void*, RiderControl*) { return 0; };
  s->ops.trick_goal_value = trick_float;
  s->ops.trick_land = trick_float;
  s->before = rider_control_ops_install(&s->ops);
  s->crash.race_stop = race_stop;
  s->crash.catch_query = catch_query;
  s->crash_before = rider_crash_ops_install(&s->crash);
  // This list is positional, so it must follow the order of the fields in RiderAirOps; a field
  // added in the middle shifts the entries after it.
  s->air = RiderAirOps{nullptr, clip_get, clip_rate, play_at, next_speed, clip_length, variant, stat2,
                       plant,   spin_setup, record, spin_score, cue};
  s->air_before = rider_air_ops_install(&s->air);
  // Both riders share this one model and the one flight record, so the model is freed once per run
  // and not per rider.
  model_instance_create(&s->model);
  model_instance_nodes_create(s->model, 4, 0);
  s->flight.state = AIRBORNE_LANDING_PREDICTED;
  s->flight.predicted_time = 2.0f;
  s->ctx.settings = &s->k;
  s->ctx.tuning = s->tuning.get();
  s->ctx.control = &s->control;
  s->ctx.step_rate = 90;
  for (int32_t i = 0; i < 2; ++i) {
    Human& h = s->humans[i];
    RiderCreateParams params = {};
    // The record is initialised before its fields are set, so the values below stand on top of
    // whatever the initialiser wrote.
    rider_record_init(h.rider.get(), RIDER_KIND_HUMAN, &params);
    h.rider->life.active = 1;
    h.rider->lifecycle.load_state = 7;
    h.rider->select.selection = i;
    rider_control_init(&h.c, h.rider.get(), h.body.get());
    h.c.physics_open = h.c.physics_ready = 1;
    h.c.anim_player = &s->player;
    h.rider->links.controller = &s->controller;
    h.rider->mode.mode = RIDER_MODE_POSED;
    h.rider->mode.submode = RIDER_SUB_START_GATE;
    h.body->forward_axis[1] = 1.0f;
    h.body->orientation[3] = 1.0f;
    h.c.model = s->model;
    h.c.airborne_motion = &s->flight;
    h.rider->attached.trick_feedback = &s->player;
  }
  // The second rider is in the air, doing tricks.
  s->humans[1].rider->mode.mode = RIDER_MODE_AIR;
  s->humans[1].rider->mode.submode = RIDER_SUB_JUMP;
}

uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // One FNV-1a step per byte: xor first, then multiply by the 64-bit FNV prime, with unsigned
  // overflow wrapping. The hash so far is passed in, so calls chain and their order matters.
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The rig's step digest with the humans' control state folded in.
uint64_t step_digest(SimRig* rig, SimStubWorld* world, const Session& s) {
  uint64_t d = sim_rig_step_digest(rig, world);
  for (const Human& h : s.humans) {
    d = fnv(d, &h.word, sizeof h.word);
    d = fnv(d, h.body->gate_words, sizeof h.body->gate_words);
    d = fnv(d, &h.body->gate_state, sizeof h.body->gate_state);
    d = fnv(d, &h.rider->mode.mode, sizeof h.rider->mode.mode);
    d = fnv(d, &h.rider->mode.submode, sizeof h.rider->mode.submode);
    d = fnv(d, &h.c.control_error, sizeof h.c.control_error);
    d = fnv(d, h.c.pose_height, sizeof h.c.pose_height);
    d = fnv(d, &h.c.jump, sizeof h.c.jump);
    const int32_t air[4] = {h.c.spin_lock, h.c.air_trick_current, h.c.air_trick_state, h.c.spin_phase};
    d = fnv(d, air, sizeof air);
    d = fnv(d, &h.body->spin_rate, sizeof h.body->spin_rate);
    d = fnv(d, &h.body->flip_rate, sizeof h.body->flip_rate);
    d = fnv(d, &h.c.boost, sizeof h.c.boost);
  }
  d = fnv(d, &s.clip, sizeof s.clip);
  return d;
}

struct RunFacts {
  uint32_t moved = 0;   // steps in which a gate progressed
  uint32_t grabs = 0;   // steps with a grab under way
  uint32_t spins = 0;   // steps with a spin or flip under way
  int32_t errors[2] = {0, 0};
};

// One run: two human riders dispatched on their channels' sample timelines, the first in
// the start gate, the second in the air doing grabs and spins; four computer riders and the
// stub actors; the digest after every step.
std::vector<uint64_t> run_session(uint32_t seed, RunFacts* facts = nullptr) {
  Session s;
  g_session = &s;
  session_init(&s);
  std::vector<uint64_t> digests;
  {
    // The rig lives in an inner block so that it is destroyed while the session, the tables and
    // the model that its control hook uses still exist.
    auto rig = sim_rig_make();
    SimStubWorld world;
    sim_stub_world_init(rig.get(), &world, seed, kActors);
    SimTestRider* a = sim_rig_add_human(rig.get(), nullptr, 0, 0);
    SimTestRider* b = sim_rig_add_human(rig.get(), nullptr, 3, 1);
    // Maps over every action the layouts read, so the gate's axis comes from the pad.
    test_input_map_build(&a->map, 3, ACTION_RESET_PATH + 1);
    test_input_map_build(&b->map, 2, ACTION_RESET_PATH + 1);
    for (int32_t sel = 2; sel < 6; ++sel) sim_rig_add_computer(rig.get(), sel);
    rig->control_rider = control_rider;
    rig->control_data = &s;
    GameplayContext* ctx = rig->ctx;
    ctx->session.phase = ctx->session.phase_check = RACE_PHASE_PRERACE;
    s.ctx.gameplay = ctx;
    rig->now = rig->base + 1;
    sim_rig_feed(rig.get(), rig->now);
    int32_t started = 0;
    if (sim_step_request_start(ctx, rig->base, rig->token) == 0 && sim_step_start(ctx, &started) == 0 &&
        started != 0) {
      for (uint32_t step = 0; step < kSteps; ++step) {
        // The clock lands 1, 1001 or 2001 past a whole number of periods, then starts over. Step 0
        // is late by 1, step 1 by 1001, step 2 by 2001 and step 3 by 1 again, so steps do not come
        // at perfectly even times.
        rig->now = rig->base + kPeriod * (step + 1) + 1 + (step % 3) * 1000;
        sim_rig_feed(rig.get(), rig->now);
        // Read before the step, since progress is judged by whether the first rider's gate word
        // changes across it.
        const float before = rider_gate_word(s.humans[0].body.get(), RIDER_GATE_PROGRESS);
        int32_t stepped = 0;
        // A failed step, or one that did not run, ends the loop, so the returned vector is then
        // shorter than kSteps.
        if (sim_step_run(ctx, &stepped) != 0 || stepped == 0) break;
        digests.push_back(step_digest(rig.get(), &world, s));
        if (facts != nullptr) {
          if (rider_gate_word(s.humans[0].body.get(), RIDER_GATE_PROGRESS) != before) ++facts->moved;
          if (s.humans[1].c.air_trick_state != 0) ++facts->grabs;
          // Phase 3 counts as no spin or flip under way; any other phase adds to the count.
          if (s.humans[1].c.spin_phase != 3) ++facts->spins;
        }
      }
    }
  }
  if (facts != nullptr) {
    // Copied out here because the session, and the controls in it, are gone once this function
    // returns.
    facts->errors[0] = s.humans[0].c.control_error;
    facts->errors[1] = s.humans[1].c.control_error;
  }
  // The tables are members of the local session, so they must be withdrawn before it goes out of
  // scope; this is done in the reverse order of installation.
  rider_air_ops_install(s.air_before);
  rider_crash_ops_install(s.crash_before);
  rider_control_ops_install(s.before);
  model_instance_free(s.model);
  g_session = nullptr;
  return digests;
}

// Every hundredth digest of the seed-1 run. A build type or flag that moves one bit of the
// simulation's or the gate's arithmetic changes them.
const uint64_t kExpected[9] = {
    0x8e888f3818ec434aull, 0xdc801f9a8fd63aeull, 0x61a6732fab59762eull, 0x5c59a33d21c632acull, 0xa752955b5d3597a5ull,
    0xafe66fbcffb7c47dull, 0x6864aea9be664e7eull, 0x2425d91f2e177402ull, 0x1bf19559e37d8858ull,
};

TEST(RiderSessionDispatch, TwoRunsAgreeWithTheRecordedDigests) {
  RunFacts facts;
  std::vector<uint64_t> first = run_session(1, &facts);
  // The humans were controlled all along and their pads moved the gate.
  EXPECT_EQ(facts.errors[0], 0);
  EXPECT_EQ(facts.errors[1], 0);
  // Equal digests alone would also come from a session in which nothing happens. These counts make
  // sure that the gate, the grabs and the spins were really exercised in the first run.
  EXPECT_GT(facts.moved, 10u);
  EXPECT_GT(facts.grabs, 10u) << facts.spins;
  EXPECT_GT(facts.spins, 10u) << facts.grabs;
  std::vector<uint64_t> second = run_session(1);
  // A different seed gives the comparison a run that is not a repeat of the first.
  std::vector<uint64_t> other = run_session(2);
  expect_recorded_digests(first, second, other, kExpected, kSteps);
}

}  // namespace
