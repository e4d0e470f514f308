// Scripted mesh neighbours: model geometry and vertex data from quad models a test builds,
// object colour sets, dynamic meshes that record their uploads and draws and can refuse
// creation, uploads and releases, object textures, and the course data's readiness.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "game/actors/mesh_neighbours.h"
#include "game/actors/model_quad.h"
#include "game/actors/world_object.h"

// A model whose parts are quads: part i uses vertices 4i..4i+3 with indices 0, 1, 2, 3
// (and a fifth index so the primitive has more than 3).
struct QuadModel {
  WorldModel model = {};
  ModelGeometry geometry = {};
  std::vector<ModelPartGeometry> parts;
  std::vector<ModelPrimitive> primitives;
  std::vector<uint16_t> indices = {0, 1, 2, 3, 0};
  std::vector<int16_t> positions, uvs;
  std::vector<uint32_t> colours;
  VertexData data = {};
  // Each corner of part i: position (x, y, z) in 1/32768 units, (u, v) in 1/4096, colour.
  struct Corner {
    int16_t p[3];
    int16_t uv[2];
    uint32_t colour;
  };
  explicit QuadModel(const std::vector<std::vector<Corner>>& quads, float sx = 1.0f, float sy = 1.0f,
                     float sz = 1.0f);
  // Repoints the tables after a change of the vectors.
  void seal();
  // Links the object to this model (the old model's user count is given back).
  void attach(WorldObject* object);
};

// A flat quad of w x h model units at the origin in the xy plane: corners (0,0), (w,0),
// (0,h), (w,h) with uvs from 0 to 1 and the given colour.
QuadModel::Corner quad_corner(float x, float y, float z, float u, float v, uint32_t colour);
std::unique_ptr<QuadModel> flat_quad_model(float width, float height, uint32_t colour = 0x80808080u);

struct DoubleMesh {
  uint32_t columns = 0, rows = 0;
  std::vector<float> positions, colours, uvs;
  uint32_t fills = 0, updates = 0, draws = 0;
  bool released = false;
};

struct MeshDrawRecord {
  DoubleMesh* mesh;
  void* texture;
  float transform[16];
  float offsets[2];
  std::vector<float> positions;
  bool plain;
};

struct MeshDouble {
  MeshNeighbourOps ops;
  const MeshNeighbourOps* before = nullptr;
  std::map<const WorldModel*, QuadModel*> models;
  // Object colour sets: the base and the block of each object that names one.
  std::map<const WorldObject*, std::pair<int32_t, VertexData>> colour_sets;
  int32_t retained = 0;  // vertex blocks out
  bool refuse_retain = false;
  // Meshes.
  std::vector<std::unique_ptr<DoubleMesh>> meshes;
  uint32_t refuse_create = 0, refuse_fill = 0, refuse_update = 0, refuse_draw = 0;
  uint32_t refuse_release = 0;  // releases refused before they succeed
  const void* held = nullptr;   // a mesh whose releases are refused while set
  uint32_t release_calls = 0;
  std::vector<MeshDrawRecord> draws;
  bool record_draws = true;
  // Object textures: the answer and the texture handed out.
  int texture_error = 0;
  int texture = 0;
  int course_error = 0;
  uint32_t live_meshes() const;
};
void mesh_double_install(MeshDouble* d);
void mesh_double_uninstall(MeshDouble* d);
