/*
 * Holds the table of operations through which controller code reaches the systems around it, with
 * a default table whose entries do no real work. Some defaults refuse with an error code, others
 * give a neutral answer that lets the caller carry on. The current pointer starts at the defaults
 * and returns to them when null is installed, so it does not become null through an install.
 */
#include "game/actors/controller_neighbours.h"

#include "host/common/status.h"

namespace {

int no_stop_flag(void*, const void*) { return 0; }
bool no_chunk(void*, const void*, uint32_t, AvalancheChunkView*) { return false; }
int no_rider(void*, void*, int32_t, float*) { return ZARN_ENOTSUP; }
int holds_nothing(void*, void*, const WorldObject*) { return 0; }
int no_cache(void*, void*, const WorldObject*) { return ZARN_OK; }
// Reports the stop as finished at once, so a caller waiting for done does not wait on work that
// never runs.
int no_stop(void*, void*, const WorldObject*, StepResult* out) {
  if (out) out->done = 1;
  return ZARN_OK;
}
int no_entry(void*, void*, uint32_t, const RigidShapeEntry** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
int no_retain(void*, void*) { return ZARN_ENOTSUP; }
void no_release(void*, void*) {}
void* no_block(void*, const WorldObject*) { return nullptr; }
int no_world(void*, void*) { return ZARN_ENODEV; }
int no_query(void*, void*, const RigidShape*, GroundHit*, int* found) {
  if (found) *found = 0;
  return ZARN_ENOTSUP;
}
// controller_path_draw skips a node on 1. With these defaults it walks a ready spline, submits
// nothing and returns ZARN_OK, never reaching no_draw.
int outside(void*, void*, const float*) { return 1; }
int no_draw(void*, void*, const void*, uint32_t) { return ZARN_ENOTSUP; }
int no_status(void*, void*) { return ZARN_ENOTSUP; }
// The error matters: actor_script_end would retire the actor on ZARN_OK with ran at 0, but on this
// result it returns early and leaves the actor alone.
int no_handler(void*, void*, WorldObject*, int* ran) {
  if (ran) *ran = 0;
  return ZARN_ENOTSUP;
}
int no_write(void*, void*, const void*, uint32_t) { return ZARN_ENOTSUP; }
int no_read(void*, void*, void*, uint32_t) { return ZARN_ENOTSUP; }
int no_remaining(void*, void*, uint64_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
bool not_accepted(void*, void*) { return false; }
int no_riders(void*, void*, uint32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
// Only the touched pointer is cleared; the float output keeps whatever the caller had in it.
int no_touch(void*, void*, uint32_t, float*, const uint32_t** touched) {
  if (touched) *touched = nullptr;
  return ZARN_ENOTSUP;
}
int no_push(void*, void*, uint32_t, const void*, const float*) { return ZARN_ENOTSUP; }
int no_contact(void*, const void*, const float*, const void*, void*, const WorldObject*, int32_t) {
  return ZARN_ENOTSUP;
}
int no_spawn(void*, void*, const uint8_t*, void*, void** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
int no_emit(void*, void*, const float*, const float*, int, float) { return ZARN_ENOTSUP; }
int no_state(void*, void*, EmitterStateView*) { return ZARN_ENOTSUP; }
int no_state_set(void*, void*, const EmitterStateView*) { return ZARN_ENOTSUP; }
void no_emitter_release(void*, void*) {}
int no_emitter_draw(void*, void*, void*, uint32_t) { return ZARN_ENOTSUP; }
int no_project(void*, void*, const float*, float*) { return ZARN_ENOTSUP; }
float no_scale(void*, void*) { return 0.0f; }
int no_sprite(void*, void*, const float*, uint32_t, float, const uint32_t*, float) { return ZARN_ENOTSUP; }
int no_slots(void*, const WorldModel*, const TextureSlotDescriptor* const** slots, uint32_t* count) {
  if (slots) *slots = nullptr;
  if (count) *count = 0;
  return ZARN_ENOTSUP;
}

// Entries are matched to fields by position. Several share a signature, such as no_cache and
// holds_nothing or no_draw and no_write, so swapping those compiles without complaint and changes
// behaviour.
const ControllerNeighbourOps kUnbuilt = {
    nullptr,       no_stop_flag, no_chunk,   no_rider,  holds_nothing, no_cache,    holds_nothing,
    no_stop,       no_entry,     no_retain,  no_block, no_release, no_world,     no_query,    outside,
    no_draw,       no_status,    no_handler, no_write,  no_read,       no_remaining, not_accepted,
    no_riders,     no_touch,     no_push,    no_contact, no_spawn, no_emit, no_state, no_state_set,
    no_emitter_release, no_emitter_draw, no_project, no_scale, no_sprite, no_slots};

}  // namespace

const ControllerNeighbourOps* controller_neighbours_current = &kUnbuilt;

const ControllerNeighbourOps* controller_neighbours_unbuilt(void) { return &kUnbuilt; }

// Keeps the pointer without copying the table, so ops must outlive its installation. The previous
// table is returned so that a caller can put it back by installing it again.
const ControllerNeighbourOps* controller_neighbours_install(const ControllerNeighbourOps* ops) {
  const ControllerNeighbourOps* before = controller_neighbours_current;
  controller_neighbours_current = ops ? ops : &kUnbuilt;
  return before;
}
