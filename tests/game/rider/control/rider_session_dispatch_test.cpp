#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/sim_step.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/input/packed_input.h"
#include "game/tuning/rider_tuning.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"
#include "tests/support/sim_doubles.h"

namespace {

const uint64_t kPeriod = 11111112ull;
const uint32_t kActors = 2000;
const uint32_t kSteps = 900;

// A human rider in the start gate whose controller packs the staged input of its place in
// the session for real and records the word in frame order, as the human controller does.
struct Human {
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderControl c;
  Rider* staged = nullptr;
  uint64_t word = 0;
};

struct Session {
  Human humans[2];
  RiderController controller = {};
  RiderControlContext ctx = {};
  RiderBodyConstants k;
  RiderControlTuning control;
  std::unique_ptr<RiderTuning> tuning{new RiderTuning()};
  RiderControlOps ops = *rider_control_ops_unbuilt();
  const RiderControlOps* before = nullptr;
  int player = 0;
};
Session* g_session = nullptr;

Human* human_of(RiderControl* c) {
  for (Human& h : g_session->humans) {
    if (&h.c == c) return &h;
  }
  return nullptr;
}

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

int control_rider(SimRig* rig, uint32_t position, Rider* staged, uint64_t* word) {
  Session* s = static_cast<Session*>(rig->control_data);
  if (position >= 2) return ZARN_ERANGE;
  Human& h = s->humans[position];
  h.staged = staged;
  s->ctx.session = rig->session;
  const int rc = rider_control_dispatch(&h.c, &s->ctx, s->tuning.get());
  *word = h.word;
  return rc;
}

void session_init(Session* s) {
  rider_body_constants_default(&s->k);
  rider_control_tuning_default(&s->control);
  rider_tuning_defaults(s->tuning.get());
  s->controller.is_computer = human;
  s->controller.sample_input = sample;
  s->ops.size_scale_get = size_scale;
  s->before = rider_control_ops_install(&s->ops);
  s->ctx.settings = &s->k;
  s->ctx.tuning = s->tuning.get();
  s->ctx.control = &s->control;
  s->ctx.step_rate = 90;
  for (int32_t i = 0; i < 2; ++i) {
    Human& h = s->humans[i];
    RiderCreateParams params = {};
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
  }
}

uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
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
  }
  return d;
}

// One run: two human riders dispatched through the start gate on their channels' sample
// timelines, four computer riders and the stub actors; the digest after every step.
struct RunFacts {
  uint32_t moved = 0;  // steps in which a gate progressed
  int32_t errors[2] = {0, 0};
};

std::vector<uint64_t> run_session(uint32_t seed, RunFacts* facts = nullptr) {
  Session s;
  g_session = &s;
  session_init(&s);
  std::vector<uint64_t> digests;
  {
    auto rig = sim_rig_make();
    SimStubWorld world;
    sim_stub_world_init(rig.get(), &world, seed, kActors);
    SimTestRider* a = sim_rig_add_human(rig.get(), nullptr, 0, 0);
    SimTestRider* b = sim_rig_add_human(rig.get(), nullptr, 3, 1);
    // Maps over every action the layouts read, so the gate's axis comes from the pad.
    test_input_map_build(&a->map, 3, ACTION_RESET_PATH + 1);
    test_input_map_build(&b->map, 4, ACTION_RESET_PATH + 1);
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
        rig->now = rig->base + kPeriod * (step + 1) + 1 + (step % 3) * 1000;
        sim_rig_feed(rig.get(), rig->now);
        const float before = rider_gate_word(s.humans[0].body.get(), RIDER_GATE_PROGRESS);
        int32_t stepped = 0;
        if (sim_step_run(ctx, &stepped) != 0 || stepped == 0) break;
        digests.push_back(step_digest(rig.get(), &world, s));
        if (facts != nullptr && rider_gate_word(s.humans[0].body.get(), RIDER_GATE_PROGRESS) != before) ++facts->moved;
      }
    }
  }
  if (facts != nullptr) {
    facts->errors[0] = s.humans[0].c.control_error;
    facts->errors[1] = s.humans[1].c.control_error;
  }
  rider_control_ops_install(s.before);
  g_session = nullptr;
  return digests;
}

// Every hundredth digest of the seed-1 run. A build type or flag that moves one bit of the
// simulation's or the gate's arithmetic changes them.
const uint64_t kExpected[9] = {
    0xa8b1c2797a02c903ull, 0x1a42c3a739e3f04cull, 0x8dceb64e9cfc8ce4ull, 0x5c9a99c17866d4ull, 0x810f245ef961bbcfull,
    0xb84472abe104ebd5ull, 0x564a697ebb9fef06ull, 0x8c7c08c29fbfd866ull, 0xfbea3f1b31963f7bull,
};

TEST(RiderSessionDispatch, TwoRunsAgreeWithTheRecordedDigests) {
  RunFacts facts;
  std::vector<uint64_t> first = run_session(1, &facts);
  // The humans were controlled all along and their pads moved the gate.
  EXPECT_EQ(facts.errors[0], 0);
  EXPECT_EQ(facts.errors[1], 0);
  EXPECT_GT(facts.moved, 10u);
  std::vector<uint64_t> second = run_session(1);
  ASSERT_EQ(first.size(), kSteps);
  EXPECT_EQ(first, second);
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(first[(i + 1) * 100 - 1], kExpected[i]) << "step " << (i + 1) * 100 << " 0x" << std::hex
                                                      << first[(i + 1) * 100 - 1];
  }
  std::vector<uint64_t> other = run_session(2);
  ASSERT_EQ(other.size(), kSteps);
  EXPECT_NE(other.back(), first.back());
}

}  // namespace
