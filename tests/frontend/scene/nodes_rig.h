// A scene over an instance whose parts (body, board, ...) carry their own node tables, with
// a live handle: what the node lookup, the first pose and the draw read.
#pragma once

#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "frontend/scene/char_scene.h"
#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"

struct NodesRig {
  static constexpr CharSceneTransform kOrigin = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  CharacterScene scene;
  ModelNodeTable tables[3] = {};
  std::vector<ModelNode> nodes[3];

  NodesRig() { character_scene_init(&scene, &kOrigin); }
  ~NodesRig() { model_handle_release(&scene.handle); }
  NodesRig(const NodesRig&) = delete;
  NodesRig& operator=(const NodesRig&) = delete;

  // Each part a chain under one root: parent of node i is node i - 1 of the same part.
  void names(uint32_t part, uint32_t first, const std::vector<std::string>& list) {
    nodes[part].assign(list.size(), ModelNode{});
    for (size_t i = 0; i < list.size(); ++i) {
      ModelNode& n = nodes[part][i];
      snprintf(n.name, sizeof n.name, "%s", list[i].c_str());
      n.parent = i == 0 ? -1 : (int16_t)(first + i - 1);
      n.rotation[3] = 1.0f;
    }
    tables[part].nodes = nodes[part].data();
    tables[part].count = (uint32_t)list.size();
  }
  // The instance with parts of the given kinds and first bones over the tables above.
  bool build(const std::vector<std::pair<uint32_t, uint32_t>>& kinds_first, uint32_t bones) {
    ModelInstance* m = nullptr;
    if (!model_instance_create(&m) || !model_instance_parts_create(m) || !model_instance_nodes_create(m, bones, 0)) {
      model_instance_free(m);
      return false;
    }
    for (size_t p = 0; p < kinds_first.size(); ++p) {
      m->parts[p].kind = kinds_first[p].first;
      m->parts[p].first_node = kinds_first[p].second;
      m->parts[p].nodes = &tables[p];
    }
    m->part_count = (uint32_t)kinds_first.size();
    m->loaded = 1;
    if (!model_handle_create(&scene.handle, m, nullptr, nullptr, 0)) {
      model_instance_free(m);
      return false;
    }
    scene.instance = m;
    return true;
  }
};

