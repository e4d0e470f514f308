// A camera view over the chase rig's scripted rider on a course of terrain patches: the
// view with its shot controller and its own stack, a renderer of 640 x 480, a far-limit
// region and the landed segment probes of the player world. For the views' tests and
// benchmarks.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/param_blend.h"
#include "scene/camera/camera_view.h"
#include "tests/support/body_rig.h"
#include "tests/support/chase_rig.h"
#include "tests/support/scene_lens.h"
#include "tests/support/world_files.h"

// side x side flat patches of 1000 under one octree root, their triangles facing up.
struct CameraViewCourse : BodyWorld {
  std::vector<TerrainPatch> patches;
  explicit CameraViewCourse(uint32_t side = 8) : patches(side * side) {
    holder->octree.roots[0].cell = {13, 0, 0, 0};  // 0..8192 on each axis
    for (uint32_t i = 0; i < side; i++)
      for (uint32_t j = 0; j < side; j++)
        patch(&patches[i * side + j], i * side + j, 1000.0f * (float)i, 1000.0f * (float)j, 0.0f, 0.0f);
  }
};

struct CameraViewRig : ChaseRig {
  SceneLensGuard lens;  // the views build their matrices with the front end's camera
  struct Freed {
    void operator()(void* p) const { free(p); }
  };
  std::unique_ptr<RaceSession, Freed> race{static_cast<RaceSession*>(calloc(1, sizeof(RaceSession)))};
  std::unique_ptr<GameRenderer, Freed> renderer{static_cast<GameRenderer*>(calloc(1, sizeof(GameRenderer)))};
  std::unique_ptr<CameraView, Freed> view_memory{static_cast<CameraView*>(calloc(1, sizeof(CameraView)))};
  CameraView& view = *view_memory;
  CameraShotController shot{};
  CameraModeStack own_stack{};
  uint32_t target_size[2] = {640, 480};
  uint32_t race_flow[2] = {0, 0};
  RegionTable regions;
  ParamBlendSet far_set{};
  CourseViewParamSets course{};
  GameRandom random{};

  CameraViewRig() {
    rider->links.race_session = race.get();
    race->human_count = 1;
    renderer->draw.renderer = renderer.get();
    renderer->target = target_size;
    frame.renderer = renderer.get();
    random_seed(&random, 11);
    region_table_init(&regions, nullptr);
    region_table_resize(&regions, 1);
    std::vector<RegionSectionSpec> v(13);
    for (auto& x : v) x.present = false;
    std::vector<float> p(19, 0.0f);
    p[0] = 25000.0f;
    v[4] = region_section_single({4, true, region_param_payload(1000, p, 0, false)}, -100000, -100000, 200000);
    const RegionFileLayout f = region_file_write(v);
    region_table_load(&regions, 0, f.bytes.data(), f.bytes.size());
    param_blend_set_open(&far_set, &regions, 4);
    course.sets[0][0] = course.sets[1][0] = &far_set;
    course.loaded = 1;
  }
  ~CameraViewRig() {
    CameraShotResult r{};
    camera_shot_release(&shot, &r);
    camera_shot_close(&shot);
    camera_mode_stack_clear(&own_stack);
    camera_view_probe_release(&view);
    camera_core_release(&view.core);
    param_blend_set_close(&far_set);
    region_table_destroy(&regions);
  }
  // View `index` of the set, over the world's probes; the rider is that local player.
  int open(PlayerWorld* world, CameraViewSet* set, uint32_t index) {
    rider->select.player_index = (int32_t)index;
    if (int rc = camera_core_init(&view.core, rider.get(), &tuning, &frame, frame.constant_three,
                                  frame.constant_half))
      return rc;
    if (int rc = chase_camera_reset(&view.core, (int32_t)index, view.core.profile->reset_height)) return rc;
    view.index = index;
    view.set = set;
    view.stack = &own_stack;
    view.shot_controller = &shot;
    view.source_kind = 2;
    view.los_first = 1;
    view.last_hit_normal[2] = 1.0f;
    view.world.race_flow = race_flow;
    view.world.session = race.get();
    view.world.collision = world;
    view.world.course = &course;
    view.world.random = &random;
    view.params.plane_floor = 30.0f;
    view.params.far_limit = 30000.0f;
    view.params.fov_limit = 1.2f;
    view.initialised = 1;
    set->views[index] = &view;
    set->shot_controllers[index] = &shot;
    if (int rc = camera_shot_init(&shot, &view.core, &view, nullptr, (int32_t)index)) return rc;
    return camera_shot_select(&shot, '=', 0);
  }
  // The rider circles the course's middle at `speed`, 20 above the ground; then the view.
  int step(uint32_t t, float speed) {
    const float a = 0.01f * (float)t;
    move(speed, a + 1.5707964f);
    const float r = speed / 0.6f;
    bone()[0] = 4000.0f + r * float_cos(a);
    bone()[1] = 4000.0f + r * float_sin(a);
    bone()[2] = 20.0f;
    race->tick = t;
    return camera_view_update(&view);
  }
};
