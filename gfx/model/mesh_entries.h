// The dynamic mesh entries of the mesh actors' neighbour table (waving meshes, sway strips,
// ribbons): creation, uploads, the two draws and the release through the deferred free
// ring, converting the actors' argument forms. A mesh is a DynMesh; a texture is a pointer
// to its int32_t selector (null: none). The entries do not read the table's context, so
// they sit beside entries of other owners. Engine thread only.
#pragma once

#include "game/actors/mesh_neighbours.h"

struct DeferredFreeRing;

// `base` with its mesh entries replaced by these (null base: the unbuilt table's others).
MeshNeighbourOps mesh_entries_fill(const MeshNeighbourOps* base);
// The ring releases wait on; null (the start) refuses every release of a live mesh.
// Returns the ring before.
DeferredFreeRing* mesh_entries_ring_install(DeferredFreeRing* ring);

bool mesh_entry_create(void* context, void* draw_context, uint32_t columns, uint32_t rows, void** out);
bool mesh_entry_fill(void* context, void* mesh, const float* positions, uint32_t position_bytes, const float* colours,
                     uint32_t colour_bytes, const float* uvs, uint32_t uv_bytes);
bool mesh_entry_update(void* context, void* mesh, const float* positions, uint32_t bytes);
// Drawn in the layer of the context's current render state.
bool mesh_entry_draw(void* context, void* draw_context, void* mesh, void* texture, const float transform[16],
                     const float offsets[2], const float* positions, uint32_t count);
bool mesh_entry_draw_plain(void* context, void* draw_context, void* mesh, void* texture, const float transform[16]);
bool mesh_entry_release(void* context, void** slot);
