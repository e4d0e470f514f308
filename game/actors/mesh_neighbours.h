// What the mesh actors (waving meshes, sway strips, ribbons) reach of the game graphics:
// the geometry and vertex data of models and colour sets, dynamic meshes, and the texture
// of an object's model for a mesh draw; and of the game data, whether the course data
// has loaded. Until the graphics exist the table comes from mesh_neighbours_unbuilt(),
// whose graphics entries answer 129, false or null; its course data entry asks the
// module's game data service. The tests install scripted doubles. Engine thread only.
#pragma once

#include <stdint.h>

struct GameModule;
struct WorldModel;
struct WorldObject;

// The first primitive of a part is the one the quad readers use.
struct ModelPrimitive {
  const uint16_t* indices;
  uint32_t index_count;
  uint32_t vertex_count;
};

struct ModelPartGeometry {
  const ModelPrimitive* primitives;
  uint32_t primitive_count;
  uint32_t vertex_base;  // of the part's vertices in the model's vertex stream
};

struct ModelGeometry {
  uint32_t part_count;
  const ModelPartGeometry* parts;
  float axis_scale[3];  // model units of a position of 32768
};

// A retained vertex data block: positions as signed 16-bit triples, texture positions as
// signed 16-bit pairs, colours as u32 with alpha in the top byte. Arrays may be null.
struct VertexData {
  uint32_t vertex_count;
  const int16_t* positions;
  const int16_t* uvs;
  uint32_t colour_count;
  const uint32_t* colours;
};

struct MeshNeighbourOps {
  void* context;
  // The model's geometry; null while the model has no data.
  const ModelGeometry* (*model_geometry)(void* context, const WorldModel* model);
  // Vertex data blocks, retained (null when refused) and released.
  const VertexData* (*model_vertex_retain)(void* context, const WorldModel* model);
  const VertexData* (*object_colour_retain)(void* context, const WorldObject* object);
  void (*vertex_release)(void* context, const VertexData* data);
  // The first colour of the object's own colour set; -1 when it names none.
  int32_t (*object_colour_base)(void* context, const WorldObject* object);
  // A dynamic mesh of columns x rows vertices; false on failure.
  bool (*mesh_create)(void* context, void* draw_context, uint32_t columns, uint32_t rows, void** out);
  // All vertex data (positions 12 bytes, colours 16, texture positions 8 per vertex), or
  // the positions alone; false on failure.
  bool (*mesh_fill)(void* context, void* mesh, const float* positions, uint32_t position_bytes,
                    const float* colours, uint32_t colour_bytes, const float* uvs, uint32_t uv_bytes);
  bool (*mesh_update)(void* context, void* mesh, const float* positions, uint32_t bytes);
  // Draws the mesh with a texture and transform: with texture offsets and the positions
  // of this frame, or as uploaded; false on failure.
  bool (*mesh_draw)(void* context, void* draw_context, void* mesh, void* texture, const float transform[16],
                    const float offsets[2], const float* positions, uint32_t count);
  bool (*mesh_draw_plain)(void* context, void* draw_context, void* mesh, void* texture, const float transform[16]);
  // Releases the mesh in *slot (clearing it), its GPU part through the deferred release;
  // false while that is refused, and the caller retries later.
  bool (*mesh_release)(void* context, void** slot);
  // The texture a mesh draw of the object uses: 120 while its model is not loaded, 16
  // while its shared mesh is not ready.
  int (*object_texture)(void* context, const WorldObject* object, void** out);
  // 0 once the game data's course section has loaded, else its error.
  int (*course_data_ready)(void* context, GameModule* module);
};

const MeshNeighbourOps* mesh_neighbours_unbuilt(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const MeshNeighbourOps* mesh_neighbours_install(const MeshNeighbourOps* ops);
const MeshNeighbourOps* mesh_neighbours(void);
