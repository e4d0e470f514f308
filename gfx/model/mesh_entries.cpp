/*
 * Each entry casts the actors' untyped pointers and forwards to a dyn_mesh_ call. The draws first
 * check that mesh and draw context belong together, then derive the layer and the texture
 * selector. Releases share the one installed ring, so it has to be in place before an owned mesh
 * that holds a slot can go.
 */
#include "gfx/model/mesh_entries.h"

#include "gfx/draw/draw_context.h"
#include "gfx/model/dyn_mesh.h"

namespace {

DeferredFreeRing* g_ring = nullptr;

int32_t selector_of(const void* texture) { return texture ? *(const int32_t*)texture : -1; }

// The layer is what remains above the low 26 bits of the control word; without a context or a
// state it is 0.
uint32_t layer_of(const DrawContext* d) { return d && d->state ? d->state->control >> 26 : 0; }

// The mesh must be drawn through the context it was made with.
DynMesh* mesh_in(void* draw_context, void* mesh) {
  DynMesh* m = (DynMesh*)mesh;
  return m && draw_context && m->context == (DrawContext*)draw_context ? m : nullptr;
}

}  // namespace

DeferredFreeRing* mesh_entries_ring_install(DeferredFreeRing* ring) {
  DeferredFreeRing* before = g_ring;
  g_ring = ring;
  return before;
}

bool mesh_entry_create(void*, void* draw_context, uint32_t columns, uint32_t rows, void** out) {
  if (!out) return false;
  DynMesh* m = nullptr;
  if (dyn_mesh_create((DrawContext*)draw_context, columns, rows, &m) != 0) {
    *out = nullptr;
    return false;
  }
  *out = m;
  return true;
}

bool mesh_entry_fill(void*, void* mesh, const float* positions, uint32_t position_bytes, const float* colours,
                     uint32_t colour_bytes, const float* uvs, uint32_t uv_bytes) {
  return dyn_mesh_set_vertices((DynMesh*)mesh, positions, position_bytes, colours, colour_bytes, uvs, uv_bytes);
}

bool mesh_entry_update(void*, void* mesh, const float* positions, uint32_t bytes) {
  return dyn_mesh_set_positions((DynMesh*)mesh, positions, bytes);
}

bool mesh_entry_draw(void*, void* draw_context, void* mesh, void* texture, const float transform[16],
                     const float offsets[2], const float* positions, uint32_t count) {
  DynMesh* m = mesh_in(draw_context, mesh);
  // Null positions are accepted only with a count of 0.
  if (!m || count > DYN_MESH_EXTRA_MAX || (count && !positions)) return false;
  return dyn_mesh_draw_extra(m, layer_of(m->context), transform, offsets, selector_of(texture), positions, count);
}

bool mesh_entry_draw_plain(void*, void* draw_context, void* mesh, void* texture, const float transform[16]) {
  DynMesh* m = mesh_in(draw_context, mesh);
  return m && dyn_mesh_draw(m, layer_of(m->context), transform, nullptr, selector_of(texture));
}

bool mesh_entry_release(void*, void** slot) {
  if (!slot) return false;
  DynMesh* m = (DynMesh*)*slot;
  if (!m) return true;
  // Refused before anything is touched, and *slot keeps the mesh, so the caller can try again once
  // a ring is installed.
  if (m->owned && m->slot >= 0 && !g_ring) return false;
  if (!dyn_mesh_release(&m, g_ring)) return false;
  *slot = nullptr;
  return true;
}

MeshNeighbourOps mesh_entries_fill(const MeshNeighbourOps* base) {
  // The table is copied by value, so `base` itself stays as it was and its other entries carry
  // over.
  MeshNeighbourOps ops = base ? *base : *mesh_neighbours_unbuilt();
  ops.mesh_create = mesh_entry_create;
  ops.mesh_fill = mesh_entry_fill;
  ops.mesh_update = mesh_entry_update;
  ops.mesh_draw = mesh_entry_draw;
  ops.mesh_draw_plain = mesh_entry_draw_plain;
  ops.mesh_release = mesh_entry_release;
  return ops;
}
