/*
 * Keeps one shared pointer to the table of script-host calls and supplies the default table it
 * starts with. Default entries refuse or report nothing to draw, apart from the section and mesh
 * queries, which answer yes. Installing a table swaps the pointer and hands back the previous one,
 * so a caller can restore it later.
 */
#include "game/actors/script_actor_neighbours.h"

#include "host/common/status.h"

namespace {

int unbuilt_borrow(void*, void*) { return ZARN_ENOTSUP; }
void unbuilt_return(void*, void*) {}
// Clears *ran before refusing, so a caller that reads it after the error sees that no handler ran.
int unbuilt_handler(void*, void*, WorldObject*, int* ran) {
  if (ran) *ran = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_exempt(void*, void*, uint32_t, int* exempt) {
  if (exempt) *exempt = 0;
  return ZARN_ENOTSUP;
}

int unbuilt_state_create(void*, const uint8_t*, const float*, const float*, GameRandom*, void** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
int unbuilt_state_step(void*, void*, int32_t) { return ZARN_ENOTSUP; }
int unbuilt_state_view(void*, void*, EffectEmitterView*) { return ZARN_ENOTSUP; }
void unbuilt_state_release(void*, void*) {}
int unbuilt_in_view(void*, void*, const float*) { return 0; }
const void* unbuilt_textures(void*, void*) { return nullptr; }
// The refusal makes slot_draw return before its object loop, so no pop is owed.
int unbuilt_push(void*, void*, int32_t) { return ZARN_ENOTSUP; }
void unbuilt_pop(void*, void*) {}
bool unbuilt_emit(void*, void*, void*, int32_t) { return false; }
int unbuilt_draw_error(void*, void*) { return ZARN_ENOTSUP; }
// Until course sections and the resource table exist everything counts as shown and loaded.
int unbuilt_section_shown(void*, const WorldObject*) { return 1; }
int unbuilt_part_mesh(void*, const WorldObject*, uint32_t, int* resident) {
  if (resident) *resident = 1;
  return ZARN_OK;
}

// Initialised by position: the order must follow ScriptActorNeighbourOps, and the compiler can't
// catch two swapped entries of the same signature.
const ScriptActorNeighbourOps kUnbuilt = {nullptr,          unbuilt_borrow,     unbuilt_return,       unbuilt_handler,
                                          unbuilt_handler,  unbuilt_exempt,     unbuilt_state_create, unbuilt_state_step,
                                          unbuilt_state_view, unbuilt_state_release, unbuilt_in_view,
                                          unbuilt_textures, unbuilt_push,       unbuilt_pop,          unbuilt_emit,
                                          unbuilt_draw_error, unbuilt_section_shown, unbuilt_part_mesh};
}  // namespace

const ScriptActorNeighbourOps* script_actor_neighbours_current = &kUnbuilt;

const ScriptActorNeighbourOps* script_actor_neighbours_unbuilt(void) { return &kUnbuilt; }

// Keeps the pointer without copying the table, so ops must stay alive while it is installed.
const ScriptActorNeighbourOps* script_actor_neighbours_install(const ScriptActorNeighbourOps* ops) {
  const ScriptActorNeighbourOps* before = script_actor_neighbours_current;
  script_actor_neighbours_current = ops ? ops : &kUnbuilt;
  return before;
}
