// The front end's camera lens in the scene's UI neighbours, as the product installs it, for
// the tests and benchmarks that build or draw camera views: the table in force before comes
// back when the guard goes.
#pragma once

#include "scene/effects/scene_neighbours.h"
#include "ui/shell/fe_camera.h"

struct SceneLensGuard {
  SceneUiOps ui;
  SceneNeighbours table;
  const SceneNeighbours* before;
  SceneLensGuard() : ui(*scene_neighbours()->ui), table(*scene_neighbours()) {
    ui.camera_set_transform = fe_camera_lens_transform;
    ui.camera_apply = fe_camera_lens_apply;
    table.ui = &ui;
    before = scene_neighbours_install(&table);
  }
  ~SceneLensGuard() { scene_neighbours_install(before); }
  SceneLensGuard(const SceneLensGuard&) = delete;
  SceneLensGuard& operator=(const SceneLensGuard&) = delete;
};
