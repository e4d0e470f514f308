/*
 * Reads the first four indices of a part's first primitive and turns the packed vertex and colour
 * data they point at into floats. It checks the part against the model and its geometry, retains a
 * vertex and a colour stream through the installed table, then range-checks each corner before
 * reading it.
 */
#include "game/actors/model_quad.h"

#include <string.h>

#include "game/actors/controller_internal.h"
#include "game/actors/mesh_neighbours.h"
#include "game/actors/world_object.h"
#include "host/common/status.h"

using namespace ctl;

namespace {

// Both streams retained for one read and given back together.
struct QuadStreams {
  const MeshNeighbourOps* n;
  const VertexData* vertices = nullptr;
  const VertexData* colours = nullptr;
  explicit QuadStreams(const MeshNeighbourOps* ops) : n(ops) {}
  // Runs on every return after the streams are opened, so the error paths need no release of their
  // own.
  ~QuadStreams() {
    if (vertices) n->vertex_release(n->context, vertices);
    if (colours) n->vertex_release(n->context, colours);
  }
};

float fixed(int16_t v, float unit) { return div(x87_i32_to_f32(v), unit); }

}  // namespace

int model_quad_extract(const WorldObject* o, int32_t p, ModelQuad* out) {
  if (!o || !out || !o->model_link) return ZARN_EINVAL;
  const WorldModel* model = o->model_link;
  if (p < 0 || (uint32_t)p >= model->node_count || (uint32_t)p >= model->matrix_count) return ZARN_ERANGE;
  const MeshNeighbourOps* n = mesh_neighbours();
  const ModelGeometry* g = n->model_geometry(n->context, model);
  if (!g || !g->parts) return ZARN_ENODATA;
  if ((uint32_t)p >= g->part_count) return ZARN_ERANGE;
  const ModelPartGeometry* part = &g->parts[p];
  if (!part->primitives || part->primitive_count == 0) return ZARN_ENODATA;
  const ModelPrimitive* prim = &part->primitives[0];
  if (!prim->indices || prim->index_count <= 3 || prim->vertex_count <= 3) return ZARN_ENODATA;

  QuadStreams s(n);
  s.vertices = n->model_vertex_retain(n->context, model);
  if (!s.vertices || !s.vertices->positions || !s.vertices->uvs) return ZARN_ENODATA;
  int32_t colour_base = n->object_colour_base(n->context, o);
  // Without a colour set of its own the object uses the model's stream, retained a second time so
  // that the destructor can release both pointers alike.
  s.colours = colour_base >= 0 ? n->object_colour_retain(n->context, o) : n->model_vertex_retain(n->context, model);
  if (!s.colours) return ZARN_ENODATA;

  ModelQuad q;
  // Colours count from the object's own set when it has one: base 100 and index 3 read colour 103.
  uint64_t base = colour_base >= 0 ? (uint64_t)colour_base : part->vertex_base;
  for (int k = 0; k < 4; ++k) {
    uint64_t v = (uint64_t)part->vertex_base + prim->indices[k];
    uint64_t c = base + prim->indices[k];
    if (v >= s.vertices->vertex_count || c >= s.colours->colour_count || !s.colours->colours) return ZARN_ERANGE;
    // A stored 16384 becomes 0.5 times the axis scale.
    for (int a = 0; a < 3; ++a) q.positions[k][a] = mul(fixed(s.vertices->positions[3 * v + a], 32768.0f), g->axis_scale[a]);
    for (int a = 0; a < 2; ++a) q.uvs[k][a] = fixed(s.vertices->uvs[2 * v + a], 4096.0f);
    uint32_t word = s.colours->colours[c];
    // Byte 0x80 gives 1.0 and 0xFF about 1.99, so colours may exceed one.
    for (int a = 0; a < 4; ++a) q.colours[k][a] = div(x87_u32_to_f32((word >> (24 - 8 * a)) & 0xFFu), 128.0f);
  }
  memcpy(out, &q, sizeof q);
  return ZARN_OK;
}
