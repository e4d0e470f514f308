#include "frontend/scene/char_scene.h"

#include <string.h>

const uint32_t kCharSceneAnimMask[CHAR_SCENE_RIDERS] = {1, 4, 32, 2, 8, 256, 512, 128, 16, 64};

int character_scene_init(CharacterScene* scene, const CharSceneTransform* base) {
  if (!scene || !base) return 0;
  memset(scene, 0, sizeof(*scene));
  for (CharSceneTexture& t : scene->textures) t.selector = -1;
  scene->pending_group = -1;
  scene->pending_index = -1;
  scene->orphan_texture = -1;
  scene->rider = -1;
  scene->career_set = -1;
  scene->anim_selection = CHAR_SCENE_NO_CLIP;
  for (int32_t& n : scene->nodes) n = -1;
  scene->switch_deadline = -1;
  scene->draw_layer = -1;
  scene->requested_rider = -1;
  scene->transform_a = *base;
  scene->transform_b = *base;
  return 1;
}

int character_scene_pair_init(CharacterScene* pair, const CharSceneTransform* base) {
  if (!pair) return 0;
  int first = character_scene_init(&pair[0], base);
  int second = character_scene_init(&pair[1], base);
  return first && second;
}

int character_scene_ready(const CharacterScene* scene) {
  return scene && scene->rider >= 0 && scene->rider < (int32_t)CHAR_SCENE_RIDERS && scene->textures_ready &&
         scene->actor_started;
}

void character_scene_select_rider(CharacterScene* scene, int32_t rider, uint8_t all_items, int32_t frame) {
  if (!scene) return;
  if (rider == scene->rider && all_items == scene->all_items) {
    if (character_scene_ready(scene)) {
      scene->switch_deadline = -1;
      scene->shown = scene->shown || scene->show_after_load;
      scene->show_after_load = 0;
    }
  } else if (scene->switch_deadline < 0) {
    // A later select inside the delay only changes what the one switch loads.
    scene->switch_deadline = frame + (int32_t)CHAR_SCENE_SWITCH_DELAY;
    scene->show_after_load = scene->shown;
    scene->shown = 0;
  }
  scene->requested_rider = rider;
  scene->requested_all_items = all_items;
}

void character_scene_show(CharacterScene* scene, int on) {
  if (!scene) return;
  if (!on) {
    scene->shown = 0;
    scene->show_after_load = 0;
  } else if (scene->equipment_published && scene->textures_ready && scene->actor_started &&
             scene->switch_deadline < 0) {
    scene->shown = 1;
  } else {
    scene->show_after_load = 1;
  }
}

int character_scene_switch_due(CharacterScene* scene, int32_t frame) {
  if (!scene || scene->switch_deadline < 0 || frame <= scene->switch_deadline) return 0;
  scene->switch_deadline = -1;
  return 1;
}

#include "gfx/model/model_pose.h"

static_assert(sizeof(CharSceneTransform) == sizeof(ModelPose), "a scene transform is a model pose");

int character_scene_apply_pose(CharacterScene* scene, const CharSceneView* view) {
  if (!scene || !view || !scene->handle || scene->busy || scene->unload_step != 0) return 0;
  if (!model_handle_retain_live(scene->handle)) return 0;
  ModelHandle* held = scene->handle;
  int ok = 0;
  ModelInstance* m = scene->instance;
  if (m && model_handle_instance(held) == m && scene->nodes_found) {
    int32_t root = scene->nodes[12], child = scene->nodes[13];
    if (root >= 0 && child >= 0 && (uint32_t)root < m->node_count && (uint32_t)child < m->node_count &&
        m->local_rotation && m->local_position) {
      for (int32_t n : {root, child}) {
        memcpy(m->local_rotation[n], view->reference_rotation, sizeof(float) * 4);
        memcpy(m->local_position[n], view->reference_offset, sizeof(float) * 4);
      }
      ModelPose roots[2];
      memcpy(&roots[0], &scene->transform_a, sizeof(ModelPose));
      memcpy(&roots[1], &scene->transform_b, sizeof(ModelPose));
      if (model_instance_compose_pose(m, roots, nullptr) && model_instance_publish_pose(m)) {
        scene->pose_published = 1;
        ok = 1;
      }
    }
  }
  model_handle_release(&held);
  return ok;
}
