#include <gtest/gtest.h>

#include <algorithm>

#include "game/rider/record/rider_utils.h"
#include "game/world/types/course_path_types.h"
#include "game/world/world_records.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/course_paths.h"
#include "gfx/model/model_data.h"
#include "tests/support/course_path_builder.h"
#include "tests/support/rider_builder.h"
#include "host/common/results.h"
#include "tests/support/body_rig.h"
#include "tests/game/rider/control/control_rig.h"

namespace {

bool logged(const ControlDouble& d, const std::string& line) {
  return std::find(d.log.begin(), d.log.end(), line) != d.log.end();
}

// The lifecycle neighbours: the reset gate's answer, the sound request finishing after a
// number of calls, the scope and the contact list, the size scale and the start kind.
struct LifeDouble {
  RiderResetGate gate = {};
  int finish_calls = 0;
  int finish_after = 1;  // done on this call
  int32_t finish_error = 0, finish_error2 = 0;
  int unbind_calls = 0;
  int wait = 0;
  float size_scale = 1.0f;
  int32_t start_kind = 0, start_node = 0;
  std::vector<std::string> log;
};

struct LifeRig : ControlRig {
  LifeDouble l;
  BodyWorld w;
  SurfaceHint* hints[2] = {};
  CoursePathSet paths = {};
  std::vector<uint8_t> payload;
  RiderProfileFixture profile = rider_profile_build();
  float radius = 0.979166687f;
  WorldParameterRecord pose_record = {};
  uint8_t start_record[4] = {};
  float air_height = 2999.94263f;
  RiderBodyOps body_ops = *rider_body_ops_unbuilt();
  const RiderBodyOps* body_before;
  uint8_t request[64] = {};
  // A posable model: a root, a link with two three-bone limbs, a pivot and a board root.
  ModelInstance* posed = nullptr;
  ModelNode nodes[10] = {};
  ModelNodeTable table = {};
  ModelPart part = {};
  int binding = 0;
  std::unique_ptr<TrickFeedback> tricks{new TrickFeedback()};  // the reset clears a real one

  static LifeRig*& current() {
    static LifeRig* r;
    return r;
  }
  LifeRig() {
    current() = this;
    rider->motion.time_scale = 1.0f;
    rider->links.race_session = nullptr;
    rider->links.sound_request = request;
    body->anim.present = 1;
    rider->attached.trick_feedback = tricks.get();
    model_build();
    EXPECT_EQ(surface_hints_create(hints), ZARN_OK);
    body->surface_hints = hints;
    // One line and one route along +x; the line-up node 2 of the rider's selection and
    // the kind-2 nodes 2 and 1.
    CoursePathPayload pp;
    pp.lines.push_back(course_path_straight(0.0f, {5000.0f}));
    pp.routes.push_back(course_path_straight(0.0f, {5000.0f}));
    pp.records.push_back(node(2, 1, 100.0f, 200.0f));
    pp.records.push_back(node(2, 2, 300.0f, 400.0f));
    pp.records.push_back(node(1, 2, 500.0f, 600.0f));
    payload = pp.build();
    EXPECT_EQ(course_path_parse(payload.data(), payload.size(), &paths.data), ZARN_OK);
    ctx.path_set = &paths;
    profile.map(2, 3);
    rider->embedded.params.profile = profile.profile.get();
    body->selection = 2;
    static int controller;
    rider->links.controller = &controller;
    ctx.world = &w.world;
    ctx.place_radius = &radius;
    ctx.pose_record = &pose_record;
    ctx.anim_root_record = &binding;
    ctx.air_start_height = &air_height;
    ctx.start_record = start_record;
    ops.reset_gate = [](void*, RiderControl*, const RiderControlContext*, RiderResetGate* out) {
      *out = current()->l.gate;
      return 0;
    };
    ops.retire_wait = [](void*, RiderControl*, int* wait) {
      *wait = current()->l.wait;
      return 0;
    };
    ops.sound_request_finish = [](void*, void*, StepResult* out) {
      LifeDouble& d = current()->l;
      d.log.push_back("finish");
      out->done = ++d.finish_calls >= d.finish_after;
      out->error = d.finish_error;
      out->error2 = d.finish_error2;
      out->clean = out->done;
      return out->done ? 0 : ZARN_EBUSY;
    };
    ops.scope_release = [](void*, RiderControl*) {
      current()->l.log.push_back("scope release");
      return 0;
    };
    ops.scope_unbind_step = [](void*, RiderControl*, StepResult* out) {
      LifeDouble& d = current()->l;
      d.log.push_back("unbind");
      out->done = ++d.unbind_calls >= 2;
      return 0;
    };
    ops.contact_clear = [](void*, RiderControl*) {
      current()->l.log.push_back("contact clear");
      return 0;
    };
    ops.nearby_release = [](void*, RiderControl*) { current()->l.log.push_back("nearby release"); };
    ops.size_scale_get = [](void*, RiderControl*, const RiderControlContext*, float* out) {
      *out = current()->l.size_scale;
      return 0;
    };
    ops.start_kind_get = [](void*, RiderControl*, const RiderControlContext*, int32_t* kind, int32_t* node) {
      *kind = current()->l.start_kind;
      *node = current()->l.start_node;
      return 0;
    };
    auto ok = [](void*, RiderControl*) { return 0; };
    ops.pose_reset = ok;
    ops.contact_reset = ok;
    ops.nearby_sync = [](void*, RiderControl*, const RiderControlContext*) { return 0; };
    ops.anim_player_reset = [](void*, void*, const void*) { return 0; };
    ops.camera_shot_reset = [](void*, RiderControl*, const RiderControlContext*) { return 0; };
    ops.camera_fade_step = [](void*, RiderControl*, const RiderControlContext*) { return 0; };
    body_ops.anim_reset = [](void*, RiderBody*, const void*) { return 0; };
    body_ops.anim_play_clip = [](void*, RiderBody*, void*, const void*, void*, int32_t, const void*) { return 0; };
    body_ops.anim_evaluate = [](void*, RiderBody*, int32_t, int, int) { return 0; };
    body_ops.anim_play = [](void*, RiderBody*, int32_t, float, const void*) { return 0; };
    body_ops.controller_reset = [](void*, RiderBody*, int) { return 0; };
    body_ops.spheres_pose = [](void*, RiderBody*, ModelInstance*) { return 0; };
    body_ops.model_pose_reset = [](void*, RiderBody*, ModelInstance*) { return 0; };
    body_ops.bounds_update = [](void*, RiderBody*) { return 0; };
    body_ops.nearby_refresh = [](void*, RiderBody*) { return 0; };
    body_ops.nearby_light = [](void*, RiderBody*, const ModelPose*) { return 0; };
    body_before = rider_body_ops_install(&body_ops);
  }
  ~LifeRig() {
    rider_body_ops_install(body_before);
    surface_hints_free(hints);
    current() = nullptr;
    course_path_data_free(&paths.data);
    posed->parts = nullptr;
    posed->part_count = 0;
    model_instance_free(posed);
  }
  void model_build() {
    static const int16_t kParents[10] = {-1, 0, 1, 2, 3, 1, 5, 6, 0, -1};
    EXPECT_TRUE(model_instance_create(&posed));
    EXPECT_TRUE(model_instance_nodes_create(posed, 10, 0));
    for (int i = 0; i < 10; ++i) nodes[i].parent = kParents[i];
    table.nodes = nodes;
    table.count = 10;
    part.nodes = &table;
    posed->parts = &part;
    posed->part_count = 1;
    posed->loaded = 1;
    for (int i = 0; i < 4; ++i) posed->scale[i] = 1.0f;
    for (int i = 0; i < 10; ++i) posed->local_position[i][3] = 1.0f;
    c.model = posed;
    body->anim.model = posed;
    body->link_bone = 1;
    for (int i = 0; i < 6; ++i) body->limb_bones[i] = 2 + i;
    body->pivot_bone = 8;
    body->sphere_binding = &binding;
    for (int limb = 0; limb < 2; ++limb) {
      body->limb_targets[limb].orientation[3] = 1.0f;
      body->limb_targets[limb].position[3] = 1.0f;
    }
  }
  static CoursePathRecordSpec node(int32_t id, int32_t kind, float x, float y) {
    CoursePathRecordSpec r = {};
    r.id = id;
    r.code = kind - 1;  // the payload codes kinds from -1
    const float words[6] = {x, y, 50.0f, 0.0f, 1.0f, 0.0f};
    memcpy(r.words, words, sizeof words);
    return r;
  }
};

TEST(RiderLifecycle, QuiesceFinishesTheSoundRequestOnlyAfterAFailedReset) {
  LifeRig r;
  StepResult res;
  EXPECT_EQ(rider_quiesce(&r.c, nullptr), ZARN_EINVAL);
  EXPECT_EQ(rider_quiesce(&r.c, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_TRUE(r.l.log.empty()) << "nothing to quiesce";
  r.c.reset_error = 5;
  r.l.finish_after = 2;
  r.l.finish_error2 = 7;
  EXPECT_EQ(rider_quiesce(&r.c, &res), ZARN_EBUSY);
  EXPECT_EQ(res.done, 0u);
  EXPECT_EQ(res.error, 5);
  EXPECT_EQ(r.c.quiescing, 1);
  EXPECT_EQ(rider_quiesce(&r.c, &res), 7);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error2, 7);
  EXPECT_EQ(r.c.reset_error2, 7);
  EXPECT_EQ(r.c.quiescing, 0);
  r.c.resetting = 1;
  EXPECT_EQ(rider_quiesce(&r.c, &res), ZARN_EBUSY);
}

TEST(RiderLifecycle, ResetWithAFailedResetOnlyQuiesces) {
  LifeRig r;
  r.c.reset_error = 120;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  StepResult res;
  EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error, 120);
  EXPECT_EQ(r.l.log, std::vector<std::string>{"finish"});
  EXPECT_EQ(r.mode(), RIDER_MODE_GROUND) << "no reset body ran";
  int done = 0;
  EXPECT_EQ(rider_reset_code(&r.c, &r.ctx, &done), 120);
  EXPECT_EQ(done, 1);
}

TEST(RiderLifecycle, ResetWaitsUnlessHeldInTheFramePass) {
  struct Case {
    const char* name;
    RiderResetGate gate;
    bool in_slot;
    bool own_session;
    int rc;
  } cases[] = {
      {"no frame pass", {0, 0, 0, 0}, false, true, 0},
      {"stopping", {1, 0, 0, 0}, true, true, ZARN_EBUSY},
      {"frame pass, held", {0, 1, 1, 0}, true, true, 0},
      {"frame pass, another rider's slot", {0, 1, 1, 0}, false, true, ZARN_EBUSY},
      {"frame pass, not the top frame", {0, 1, 0, 0}, true, true, ZARN_EBUSY},
      {"frame pass, another session", {0, 1, 1, 0}, true, false, ZARN_EBUSY},
      {"rider operation pending", {0, 0, 0, 1}, true, true, ZARN_EBUSY},
  };
  for (const Case& k : cases) {
    LifeRig r;
    RaceSession* s = r.session.get();
    r.rider->links.race_session = s;
    s->context = r.ctx.gameplay;
    Rider other;
    s->riders[2] = k.in_slot ? r.rider.get() : &other;
    std::unique_ptr<RaceSession> foreign(new RaceSession());
    if (!k.own_session) r.ctx.session = foreign.get();
    r.l.gate = k.gate;
    r.rider->lifecycle.load_state = 5;  // not active: a reset that runs is done at once
    StepResult res;
    EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), k.rc) << k.name;
    EXPECT_EQ(res.done, k.rc == 0 ? 1u : 0u) << k.name;
  }
}

TEST(RiderLifecycle, LineUpMovesBackBySizeScale) {
  struct Case {
    float scale;
    float y;
  } cases[] = {{1.0f, 200.0f}, {0.75f, 177.5f}, {1.25f, 222.5f}};
  for (const Case& k : cases) {
    LifeRig r;
    r.l.size_scale = k.scale;
    r.body->position[0] = r.body->position[1] = -1.0f;
    EXPECT_EQ(rider_place_at_path_node(&r.c, &r.ctx, 1, 2, 1, 0.0f, 5), 0);
    EXPECT_EQ(r.body->position[0], 100.0f) << k.scale;
    EXPECT_EQ(r.body->position[1], k.y) << k.scale;
  }
  LifeRig r;
  r.ctx.path_set = nullptr;
  EXPECT_EQ(rider_place_at_path_node(&r.c, &r.ctx, 1, 2, 1, 0.0f, 5), ZARN_ENODATA);
}

TEST(RiderLifecycle, ResetEndsByStartKindInTheGateOnTheGroundOrInTheAir) {
  struct Case {
    int32_t kind, node;
    int32_t mode, submode;
    float x, y;
  } cases[] = {
      {0, 0, RIDER_MODE_POSED, RIDER_SUB_START_GATE, 100.0f, 200.0f},
      {2, 1, RIDER_MODE_GROUND, RIDER_SUB_CRUISE, 500.0f, 600.0f},
      {1, 0, RIDER_MODE_AIR, RIDER_SUB_AIRBORNE, 300.0f, 400.0f},
  };
  for (const Case& k : cases) {
    LifeRig r;
    r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    r.l.start_kind = k.kind;
    r.l.start_node = k.node;
    r.tick(321);
    r.c.event_counters[0] = 4.0f;
    r.c.recovery_trigger = 2.0f;
    r.c.control_error = 33;
    r.c.boost_error = 5;
    StepResult res;
    EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0) << k.kind;
    EXPECT_EQ(res.done, 1u);
    EXPECT_EQ(r.c.reset_error, 0) << k.kind;
    EXPECT_EQ(r.mode(), k.mode) << k.kind;
    EXPECT_EQ(r.submode(), k.submode) << k.kind;
    EXPECT_EQ(r.body->position[0], k.x) << k.kind;
    EXPECT_EQ(r.body->position[1], k.y) << k.kind;
    EXPECT_EQ(r.c.reset_tick, 321);
    EXPECT_EQ(r.c.recovery_trigger, -1.0f);
    EXPECT_EQ(r.c.event_counters[0], 0.0f);
    EXPECT_EQ(r.c.resetting, 0);
    EXPECT_EQ(r.c.control_error, 0) << "latched errors stay only until the reset";
    EXPECT_EQ(r.c.boost_error, 0);
    if (k.kind == 1) {
      EXPECT_EQ(r.body->position[2], 50.0f + 2999.94263f) << "dropped from the air start height";
      EXPECT_EQ(r.d.trick_types, std::vector<int32_t>{1});
    }
    if (k.kind == 2) {
      EXPECT_TRUE(logged(r.d, "commit"));
      EXPECT_EQ(r.body->velocity[1], 833.333374f) << "launched along the forward row";
      EXPECT_TRUE(logged(r.d, "script restart"));
    }
  }
}

TEST(RiderLifecycle, ResetGivesTheStartBoostByBoostEnable) {
  struct Case {
    uint8_t flag;
    int32_t enable;
    float boost;
  } cases[] = {{0, 1, 0.9f}, {1, 1, 0.25f}, {1, 3, 0.0f}, {1, 0, 1.0f}};
  for (const Case& k : cases) {
    LifeRig r;
    r.start_record[0] = k.flag;
    r.c.boost_enable = k.enable;
    r.c.boost = 0.9f;
    r.c.start_boost = 0.25f;
    StepResult res;
    EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0);
    EXPECT_EQ(r.c.boost, k.boost) << (int)k.flag << " " << k.enable;
  }
}

TEST(RiderLifecycle, AFailedResetBodyLatchesAndLaterResetsOnlyQuiesce) {
  LifeRig r;
  r.ctx.start_record = nullptr;
  StepResult res;
  EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0);
  EXPECT_EQ(r.c.reset_error, ZARN_ENODATA);
  EXPECT_EQ(res.error, ZARN_ENODATA);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(r.l.log, std::vector<std::string>{"finish"});
  r.ctx.start_record = r.start_record;
  r.d.log.clear();
  EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0);
  EXPECT_EQ(res.error, ZARN_ENODATA);
  EXPECT_TRUE(r.d.log.empty()) << "the body does not run again";
}

TEST(RiderLifecycle, RetireWithoutSelfIsDoneAtOnce) {
  LifeRig r;
  r.rider->links.self = nullptr;
  StepResult res;
  EXPECT_EQ(rider_retire(&r.c, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_TRUE(r.l.log.empty());
}

TEST(RiderLifecycle, RetireAndShutdownRunOnce) {
  LifeRig r;
  r.l.finish_after = 2;
  StepResult res;
  r.l.wait = 1;
  EXPECT_EQ(rider_retire(&r.c, &res), ZARN_EBUSY);
  EXPECT_TRUE(r.l.log.empty()) << "waits for the session and the contact list first";
  r.l.wait = 0;
  int calls = 0;
  int rc;
  while ((rc = rider_retire(&r.c, &res)) == ZARN_EBUSY && ++calls < 10) {
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(r.l.log, (std::vector<std::string>{"scope release", "finish", "finish", "unbind", "unbind",
                                               "contact clear", "nearby release"}));
  EXPECT_EQ(r.c.module_retired, 1u);
  EXPECT_EQ(r.c.retire_done, 1u);
  EXPECT_EQ(r.c.shutdown_done, 1u);
  r.l.log.clear();
  EXPECT_EQ(rider_retire(&r.c, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(rider_shutdown_step(&r.c, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_TRUE(r.l.log.empty()) << "neither runs twice";
}

TEST(RiderLifecycle, ShutdownKeepsTheFirstErrorsAndWaitsForTheScope) {
  LifeRig r;
  r.c.reset_error2 = 0;
  r.l.finish_error = 9;
  r.l.finish_error2 = 11;
  r.c.scope_links_held = 1;
  StepResult res;
  EXPECT_EQ(rider_shutdown_step(&r.c, &res), ZARN_EBUSY);  // the unbind needs two calls
  EXPECT_EQ(res.error, 9);
  EXPECT_EQ(rider_shutdown_step(&r.c, &res), ZARN_EBUSY) << "a scope link is still held";
  EXPECT_EQ(r.c.shutdown_done, 0u);
  r.c.scope_links_held = 0;
  EXPECT_EQ(rider_shutdown_step(&r.c, &res), 11);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error, 9);
  EXPECT_EQ(res.error2, 11);
  EXPECT_EQ(r.c.retire_error, 9);
  EXPECT_EQ(r.c.retire_error2, 11);
  r.c.resetting = 1;
  EXPECT_EQ(rider_shutdown_step(&r.c, &res), ZARN_EBUSY);
}

TEST(RiderLifecycle, StatusFillPrefersHardRetireThenRetireThenModuleErrors) {
  struct Case {
    int32_t hard, retire, module, retire2, module2;
    int32_t error, error2;
  } cases[] = {
      {0, 0, 3, 0, 4, 3, 4}, {0, 5, 3, 0, 4, 5, 4}, {6, 5, 3, 7, 4, 6, 7},
  };
  for (const Case& k : cases) {
    LifeRig r;
    r.c.retire_error_hard = k.hard;
    r.c.retire_error = k.retire;
    r.c.module_error = k.module;
    r.c.retire_error2 = k.retire2;
    r.c.module_error2 = k.module2;
    StepResult res;
    res.done = 1;
    rider_status_fill(&r.c, &res);
    EXPECT_EQ(res.done, 0u);
    EXPECT_EQ(res.error, k.error);
    EXPECT_EQ(res.error2, k.error2);
  }
}

TEST(RiderLifecycle, RespawnLatchesItsFailureAndRefusesWhileResetting) {
  LifeRig r;
  r.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  r.c.resetting = 1;
  EXPECT_EQ(rider_respawn_default(&r.c, &r.ctx), ZARN_EBUSY);
  r.c.resetting = 0;
  const uint64_t records = r.paths.data.record_count;
  r.paths.data.record_count = 0;
  EXPECT_EQ(rider_respawn(&r.c, &r.ctx, 1), ZARN_ENODATA) << "no records";
  EXPECT_EQ(r.c.reset_error, 0) << "a missing node is not latched";
  r.paths.data.record_count = records;
  r.ctx.place_radius = nullptr;
  EXPECT_EQ(rider_respawn_default(&r.c, &r.ctx), ZARN_EINVAL);
  EXPECT_EQ(r.c.reset_error, ZARN_EINVAL);
  EXPECT_EQ(r.c.resetting, 0);
  EXPECT_TRUE(logged(r.d, "commit"));
  EXPECT_EQ(rider_respawn_default(&r.c, &r.ctx), ZARN_EINVAL) << "latched";
}

// FNV-1a over the placed state of a rider.
uint64_t digest(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = (const uint8_t*)p;
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

uint64_t six_riders(uint32_t rate) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t sel = 0; sel < 6; ++sel) {
    LifeRig r;
    r.ctx.step_rate = rate;
    r.rider->select.selection = sel;
    r.body->selection = sel;
    r.profile.map((uint32_t)sel, 3);
    r.l.start_kind = sel % 3;
    r.l.start_node = 1;
    r.l.size_scale = 0.75f + 0.1f * (float)sel;
    r.tick(100 + (uint32_t)sel);
    StepResult res;
    EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0) << sel;
    EXPECT_EQ(rider_respawn(&r.c, &r.ctx, 2), 0) << sel;
    EXPECT_EQ(rider_place_at_path_node(&r.c, &r.ctx, 1, 2, 1, 0.0f, 5), 0) << sel;
    const RiderBody* b = r.body.get();
    h = digest(h, b->position, sizeof b->position);
    h = digest(h, b->orientation, sizeof b->orientation);
    h = digest(h, b->world_matrix, sizeof b->world_matrix);
    h = digest(h, b->velocity, sizeof b->velocity);
    h = digest(h, &r.rider->mode, sizeof r.rider->mode.mode + sizeof r.rider->mode.submode);
  }
  return h;
}

TEST(RiderLifecycle, SixRidersResetRespawnedAndPlacedDigestTheSameTwice) {
  for (uint32_t rate : {60u, 90u}) EXPECT_EQ(six_riders(rate), six_riders(rate)) << rate;
}

}  // namespace
