// One rider ready for its lifecycle: the control rig with a course of three path nodes, a
// body world to be placed in, a posable model, a real trick feedback, the placement values
// and recording stand-ins for the lifecycle's and the body's neighbours. The last rig made
// answers for every rider while it lives; destroy rigs in the reverse order of making.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/rider/record/rider_utils.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/course_paths.h"
#include "game/world/types/course_path_types.h"
#include "game/world/world_records.h"
#include "gfx/model/model_data.h"
#include "host/common/results.h"
#include "tests/game/rider/control/control_rig.h"
#include "tests/support/body_rig.h"
#include "tests/support/course_path_builder.h"
#include "tests/support/rider_builder.h"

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
