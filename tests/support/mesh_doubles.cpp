/*
 * Stands in for the mesh code's neighbours: it builds small quad models and answers the neighbour
 * calls from a MeshDouble that a test fills in. Each call gets that MeshDouble as its context,
 * looks up models and colour sets in its maps, and logs uploads, draws and releases there. Refusal
 * counters and error fields make chosen calls fail. The installed table lives inside the
 * MeshDouble, so uninstall before it is destroyed.
 */
#include "tests/support/mesh_doubles.h"

#include <math.h>
#include <string.h>

#include "host/common/status.h"

QuadModel::QuadModel(const std::vector<std::vector<Corner>>& quads, float sx, float sy, float sz) {
  for (const auto& q : quads)
    for (const Corner& c : q) {
      positions.insert(positions.end(), c.p, c.p + 3);
      uvs.insert(uvs.end(), c.uv, c.uv + 2);
      colours.push_back(c.colour);
    }
  geometry.axis_scale[0] = sx;
  geometry.axis_scale[1] = sy;
  geometry.axis_scale[2] = sz;
  primitives.assign(1, ModelPrimitive{nullptr, 5, 4});
  parts.resize(quads.size());
  // Part i starts at vertex 4 * i, so each quad must bring exactly four corners; one with three
  // would shift the vertices of all later parts.
  for (size_t i = 0; i < quads.size(); ++i) parts[i] = {nullptr, 1, (uint32_t)(4 * i)};
  model.node_count = model.matrix_count = (uint32_t)quads.size();
  seal();
}

// The tables hold raw pointers into the vectors, which growth can move, so call this after
// changing them. A part with primitive_count 0 keeps the pointer it had.
void QuadModel::seal() {
  primitives[0].indices = indices.data();
  for (auto& p : parts)
    if (p.primitive_count) p.primitives = primitives.data();
  geometry.parts = parts.data();
  geometry.part_count = (uint32_t)parts.size();
  data = {(uint32_t)(positions.size() / 3), positions.data(), uvs.data(), (uint32_t)colours.size(), colours.data()};
}

void QuadModel::attach(WorldObject* o) {
  // Giving back before taking keeps the count right when the same model is attached again (1, 0,
  // 1). The check for zero stops the unsigned count from wrapping.
  if (o->model_link && o->model_link->users) --o->model_link->users;
  o->model_link = &model;
  o->lit.model = &model;
  ++model.users;
}

QuadModel::Corner quad_corner(float x, float y, float z, float u, float v, uint32_t colour) {
  // Rounds to the nearest unit: position 0.5 becomes 16384 and uv 1.0 becomes 4096. Positions must
  // stay below 1.0, which would be 32768, one more than int16_t holds.
  auto fixed = [](float f, float unit) { return (int16_t)lrintf(f * unit); };
  return {{fixed(x, 32768.0f), fixed(y, 32768.0f), fixed(z, 32768.0f)}, {fixed(u, 4096.0f), fixed(v, 4096.0f)}, colour};
}

std::unique_ptr<QuadModel> flat_quad_model(float w, float h, uint32_t colour) {
  // Positions are fractions of the axis scale, so the scale carries the size.
  std::vector<QuadModel::Corner> q = {quad_corner(0, 0, 0, 0, 0, colour), quad_corner(0.5f, 0, 0, 1, 0, colour),
                                      quad_corner(0, 0.5f, 0, 0, 1, colour), quad_corner(0.5f, 0.5f, 0, 1, 1, colour)};
  // The far corners sit at 0.5, so the scale is doubled: for w = 3, 0.5 * 6 gives 3.
  return std::make_unique<QuadModel>(std::vector<std::vector<QuadModel::Corner>>{q}, 2 * w, 2 * h, 1.0f);
}

uint32_t MeshDouble::live_meshes() const {
  uint32_t n = 0;
  for (const auto& m : meshes) n += !m->released;
  return n;
}

namespace {

MeshDouble* of(void* c) { return static_cast<MeshDouble*>(c); }

// Uses up one pending refusal: a counter of 2 fails the next two calls and lets the third through.
bool take(uint32_t* refusals) {
  if (!*refusals) return false;
  --*refusals;
  return true;
}

const ModelGeometry* geometry(void* c, const WorldModel* m) {
  auto it = of(c)->models.find(m);
  return it == of(c)->models.end() ? nullptr : &it->second->geometry;
}
const VertexData* vertex_retain(void* c, const WorldModel* m) {
  auto it = of(c)->models.find(m);
  if (of(c)->refuse_retain || it == of(c)->models.end()) return nullptr;
  // Counted only on success, so a caller must release just the blocks it really got. Model and
  // colour blocks share this count, which returns to 0 when all are given back.
  ++of(c)->retained;
  return &it->second->data;
}
const VertexData* colour_retain(void* c, const WorldObject* o) {
  auto it = of(c)->colour_sets.find(o);
  if (of(c)->refuse_retain || it == of(c)->colour_sets.end()) return nullptr;
  ++of(c)->retained;
  return &it->second.second;
}
void vertex_release(void* c, const VertexData*) { --of(c)->retained; }
int32_t colour_base(void* c, const WorldObject* o) {
  auto it = of(c)->colour_sets.find(o);
  return it == of(c)->colour_sets.end() ? -1 : it->second.first;
}
bool mesh_create(void* c, void*, uint32_t columns, uint32_t rows, void** out) {
  *out = nullptr;
  if (take(&of(c)->refuse_create)) return false;
  auto m = std::make_unique<DoubleMesh>();
  m->columns = columns;
  m->rows = rows;
  *out = m.get();
  // The double keeps ownership even after a release, so handles and draw records stay valid for a
  // test to inspect. The unique_ptr keeps the mesh's address fixed while the list grows.
  of(c)->meshes.push_back(std::move(m));
  return true;
}
bool mesh_fill(void* c, void* mesh, const float* p, uint32_t pb, const float* col, uint32_t cb, const float* uv,
               uint32_t ub) {
  if (take(&of(c)->refuse_fill)) return false;
  DoubleMesh* m = static_cast<DoubleMesh*>(mesh);
  // Sizes arrive in bytes: 48 bytes are 12 floats. The data is copied, so later changes to the
  // caller's buffer don't show here.
  m->positions.assign(p, p + pb / 4);
  m->colours.assign(col, col + cb / 4);
  m->uvs.assign(uv, uv + ub / 4);
  ++m->fills;
  return true;
}
bool mesh_update(void* c, void* mesh, const float* p, uint32_t bytes) {
  if (take(&of(c)->refuse_update)) return false;
  DoubleMesh* m = static_cast<DoubleMesh*>(mesh);
  // Replaces the positions only; colours and uvs stay from the last fill.
  m->positions.assign(p, p + bytes / 4);
  ++m->updates;
  return true;
}
bool record(MeshDouble* d, void* mesh, void* texture, const float* t, const float* offsets, const float* p,
            uint32_t count, bool plain) {
  if (take(&d->refuse_draw)) return false;
  DoubleMesh* m = static_cast<DoubleMesh*>(mesh);
  // A refused draw isn't counted, but an accepted one is, even with record_draws off.
  ++m->draws;
  if (!d->record_draws) return true;
  // Offsets start at zero and positions empty, which is what a draw passing null for them records.
  MeshDrawRecord r = {m, texture, {}, {}, {}, plain};
  memcpy(r.transform, t, 64);
  if (offsets) memcpy(r.offsets, offsets, 8);
  if (p) r.positions.assign(p, p + 3 * count);
  d->draws.push_back(std::move(r));
  return true;
}
bool mesh_draw(void* c, void*, void* mesh, void* texture, const float* t, const float* offsets, const float* p,
               uint32_t count) {
  return record(of(c), mesh, texture, t, offsets, p, count, false);
}
bool mesh_draw_plain(void* c, void*, void* mesh, void* texture, const float* t) {
  return record(of(c), mesh, texture, t, nullptr, nullptr, 0, true);
}
bool mesh_release(void* c, void** slot) {
  ++of(c)->release_calls;
  // The held mesh is tested first, so refusing it doesn't use up refuse_release. A refusal leaves
  // the slot filled, and the caller can try again with the same handle.
  if ((*slot && *slot == of(c)->held) || take(&of(c)->refuse_release)) return false;
  if (*slot) static_cast<DoubleMesh*>(*slot)->released = true;
  *slot = nullptr;
  return true;
}
int object_texture(void* c, const WorldObject*, void** out) {
  *out = nullptr;
  if (of(c)->texture_error) return of(c)->texture_error;
  *out = &of(c)->texture;
  return ZARN_OK;
}
int course_ready(void* c, GameModule*) { return of(c)->course_error; }

}  // namespace

void mesh_double_install(MeshDouble* d) {
  // Filled by position, so the order must match the members of MeshNeighbourOps; d comes first as
  // the context.
  d->ops = {d,           geometry,    vertex_retain, colour_retain,  vertex_release,  colour_base,    mesh_create,
            mesh_fill,   mesh_update, mesh_draw,     mesh_draw_plain, mesh_release,   object_texture, course_ready};
  d->before = mesh_neighbours_install(&d->ops);
}

void mesh_double_uninstall(MeshDouble* d) { mesh_neighbours_install(d->before); }
