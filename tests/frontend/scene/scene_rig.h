// A scene over a real, loaded model instance with a handle: what posing needs of it.
#pragma once

#include "frontend/scene/char_scene.h"
#include "gfx/model/model_pose.h"

struct ScenePoseRig {
  CharacterScene scene;
  ScenePoseRig() { character_scene_init(&scene, &kOrigin); }
  ~ScenePoseRig() { model_handle_release(&scene.handle); }
  ScenePoseRig(const ScenePoseRig&) = delete;
  ScenePoseRig& operator=(const ScenePoseRig&) = delete;

  // A ready rider 3 with `nodes` bones, the board bones the last two.
  bool build(uint32_t nodes) {
    ModelInstance* m = nullptr;
    if (!model_instance_create(&m) || !model_instance_nodes_create(m, nodes, 0)) {
      model_instance_free(m);
      return false;
    }
    m->loaded = 1;
    if (!model_handle_create(&scene.handle, m, nullptr, nullptr, 0)) {
      model_instance_free(m);
      return false;
    }
    scene.instance = m;
    for (uint32_t i = 0; i < CHAR_SCENE_NODES; ++i) scene.nodes[i] = (int32_t)i;
    scene.nodes[12] = (int32_t)nodes - 2;
    scene.nodes[13] = (int32_t)nodes - 1;
    scene.nodes_found = 1;
    scene.rider = 3;
    scene.career_set = 0;
    scene.textures_ready = 1;
    scene.actor_started = 1;
    scene.mesh_ready = 1;
    scene.equipment_published = 1;
    return true;
  }

  static constexpr CharSceneTransform kOrigin = {{0, 0, 0, 1}, {0, 0, 0, 1}};
};
