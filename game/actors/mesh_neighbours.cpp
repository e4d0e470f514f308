/*
 * Keeps one process-wide table of graphics and game data calls behind g_ops, which starts on a
 * built-in table and is swapped by mesh_neighbours_install. The built-in graphics entries report
 * failure or absence, while the course data entry really asks the module's game data service.
 */
#include "game/actors/mesh_neighbours.h"

#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"

namespace {

// Null reads as a model without data, so model_quad_extract stops with ZARN_ENODATA before it
// retains anything.
const ModelGeometry* unbuilt_geometry(void*, const WorldModel*) { return nullptr; }
const VertexData* unbuilt_vertex(void*, const WorldModel*) { return nullptr; }
const VertexData* unbuilt_colours(void*, const WorldObject*) { return nullptr; }
void unbuilt_release(void*, const VertexData*) {}
int32_t unbuilt_colour_base(void*, const WorldObject*) { return -1; }
bool unbuilt_create(void*, void*, uint32_t, uint32_t, void** out) {
  if (out) *out = nullptr;
  return false;
}
bool unbuilt_fill(void*, void*, const float*, uint32_t, const float*, uint32_t, const float*, uint32_t) {
  return false;
}
bool unbuilt_update(void*, void*, const float*, uint32_t) { return false; }
bool unbuilt_draw(void*, void*, void*, void*, const float*, const float*, const float*, uint32_t) { return false; }
bool unbuilt_draw_plain(void*, void*, void*, void*, const float*) { return false; }
// Nothing was ever created through the stand-ins, so a release has nothing to wait for.
bool unbuilt_mesh_release(void*, void** slot) {
  // An emptied slot and true tell the caller that the release is finished and needs no retry.
  if (slot) *slot = nullptr;
  return true;
}
int unbuilt_texture(void*, const WorldObject*, void** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}

// The course section is section 0 of the game data.
int course_data_ready(void*, GameModule* module) {
  if (!module || !module->links) return ZARN_ENODATA;
  GameDataService* data = module->links->services.game_data;
  if (!data) return ZARN_ENODATA;
  return game_data_require_section(data, 0);
}

// The entries are positional and must follow the field order of MeshNeighbourOps; the context is
// null because none of these functions reads it.
const MeshNeighbourOps kUnbuilt = {nullptr,         unbuilt_geometry, unbuilt_vertex,       unbuilt_colours,
                                   unbuilt_release, unbuilt_colour_base, unbuilt_create,    unbuilt_fill,
                                   unbuilt_update,  unbuilt_draw,     unbuilt_draw_plain,   unbuilt_mesh_release,
                                   unbuilt_texture, course_data_ready};
const MeshNeighbourOps* g_ops = &kUnbuilt;

}  // namespace

const MeshNeighbourOps* mesh_neighbours_unbuilt(void) { return &kUnbuilt; }

const MeshNeighbourOps* mesh_neighbours_install(const MeshNeighbourOps* ops) {
  const MeshNeighbourOps* before = g_ops;
  // Falling back to the built-in table keeps g_ops from ever being null.
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const MeshNeighbourOps* mesh_neighbours(void) { return g_ops; }
