/*
 * Brings a rider and its loaded model together by running a table of steps in a fixed order and
 * stopping at the first one that fails. The steps share no locals: each reads the argument block
 * and leaves its results in the binding, rider or model for later ones. Bones and animation flags
 * therefore come before the idle and the capture, and the scale before the collision spheres. The
 * table can be replaced as a whole through rider_assembly_ops_install.
 */
#include "game/rider/model/rider_assemble.h"

#include "game/rider/contact/nearby_cache.h"
#include "game/rider/model/rider_binding.h"
#include "game/rider/model/rider_files.h"
#include "game/rider/model/rider_scene.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_utils.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"

namespace {

constexpr int kInvalid = 22, kMissing = 120;

int step_parts(const RiderAssembleArgs* a) { return rider_parts_prepare(a->model); }
int step_handle(const RiderAssembleArgs* a) {
  const int rc = rider_anim_handle_create(&a->binding->anim, a->rider, a->anim_model, &a->frame->rig);
  if (rc) return rc;
  // Creating the handle sets only its player and rider, so the directory and set are filled in
  // here, once creation has succeeded.
  a->binding->anim.directory = a->directory;
  a->binding->anim.set = a->set;
  return 0;
}
int step_bones(const RiderAssembleArgs* a) { return rider_bones_bind(a->binding, a->model, a->attachment_bone); }
int step_anim_flags(const RiderAssembleArgs* a) {
  return rider_anim_flags_get(a->profile, a->slot, &a->binding->anim_flags);
}
int step_draw_bones(const RiderAssembleArgs* a) {
  const int32_t* b = a->binding->bones;
  // This order is the draw binding's own and differs from the binding's bone enum. A bone that was
  // not found is passed on as -1.
  const int32_t bones[6] = {b[RIDER_BONE_HEAD],      b[RIDER_BONE_HAND_LEFT], b[RIDER_BONE_HAND_RIGHT],
                            b[RIDER_BONE_FOOT_LEFT], b[RIDER_BONE_FOOT_RIGHT], b[RIDER_BONE_HIPS]};
  rider_draw_bones_set(a->draw, bones);
  return 0;
}
int step_idle(const RiderAssembleArgs* a) {
  return rider_anim_play_idle(&a->binding->anim, a->directory, a->set, a->random, a->binding->anim_flags,
                              &a->frame->rig);
}
// The capture draws its own idle clip, so it may differ from the one step_idle started, and it
// replaces the clip kept in the handle.
int step_capture(const RiderAssembleArgs* a) {
  return rider_reference_capture(rider_reference_of(a->binding), &a->binding->anim, a->binding, a->model,
                                 a->directory, a->set, a->random, a->binding->anim_flags, a->frame);
}
int step_part_flags(const RiderAssembleArgs* a) { return rider_part_flags_set(a->binding, a->model); }
int step_frame_vectors(const RiderAssembleArgs* a) {
  // rider_assemble does not check the axes, so a null one shows up here as 22, after the binding
  // has been marked assembled.
  if (!a->axes[0] || !a->axes[1] || !a->axes[2]) return kInvalid;
  rider_frame_vectors_compute(&a->rider->position.bounds, &a->rider->frame.sphere, a->axes[0], a->axes[1], a->axes[2],
                              nullptr);
  return 0;
}
// Flattens the rider's bounds into one array, the four min values followed by the four max values.
// These are the bounds that step_frame_vectors was handed just before.
int step_nearby_refresh(const RiderAssembleArgs* a) {
  const RiderBounds& b = a->rider->position.bounds;
  const float box[8] = {b.min.v[0], b.min.v[1], b.min.v[2], b.min.v[3], b.max.v[0], b.max.v[1], b.max.v[2], b.max.v[3]};
  return nearby_cache_refresh(a->cache, box);
}
int step_nearby_light(const RiderAssembleArgs* a) {
  const int32_t hips = a->binding->bones[RIDER_BONE_HIPS];
  // rider_bones_bind succeeds even when the hips are not found and leaves -1, so the index is
  // checked before it reaches the world array.
  if (hips < 0 || (uint32_t)hips >= a->model->node_count || !a->model->world) return kMissing;
  return nearby_cache_light_rider(a->cache, &a->model->world[hips], &a->binding->lighting);
}

// The rider's size also scales its model (x, y and z; w stays 1).
int step_scale(const RiderAssembleArgs* a) {
  // Looked up into a local so that a failed lookup leaves both the binding's and the model's scale
  // alone. step_spheres later reads the binding's copy.
  float s = 0.0f;
  const int status = rider_scale_get(a->profile, a->event, a->slot, &s);
  if (status) return status;
  a->binding->scale = s;
  a->model->scale[0] = a->model->scale[1] = a->model->scale[2] = s;
  a->model->scale[3] = 1.0f;
  return 0;
}
int step_spheres(const RiderAssembleArgs* a) {
  const RiderSceneOps* scene = rider_scene_ops();
  const int status = scene->spheres_init(a->spheres, a->model, a->binding->scale);
  // Binding runs only when the spheres were initialised; otherwise the initialisation's status is
  // returned.
  return status ? status : scene->spheres_bind(a->spheres, a->model);
}

// Filled by position, so the order must match the fields of RiderAssemblyOps. The steps all have
// the same type, and two swapped entries would still compile.
const RiderAssemblyOps kDefault = {
    step_parts,   step_handle,     step_bones,         step_anim_flags,     step_scale,
    step_draw_bones, step_idle,    step_capture,       step_part_flags,     step_frame_vectors,
    step_nearby_refresh, step_nearby_light, step_spheres,
};
const RiderAssemblyOps* g_ops = &kDefault;

}  // namespace


const RiderAssemblyOps* rider_assembly_ops(void) { return g_ops; }
// Keeps the pointer, not a copy, so an installed table must outlive its use.
void rider_assembly_ops_install(const RiderAssemblyOps* ops) { g_ops = ops ? ops : &kDefault; }

int rider_assemble(const RiderAssembleArgs* a) {
  if (!a || !a->binding || !a->rider || !a->spheres || !a->draw || !a->cache || !a->model || !a->anim_model ||
      !a->profile || !a->directory || !a->set || !a->random || !a->frame || a->binding->assembled)
    return kInvalid;
  // Set before the first step, so a binding whose assembly failed is refused with 22 until it is
  // zeroed. A failing step undoes nothing: hidden parts stay hidden and a created player stays in
  // the handle until rider_binding_release.
  a->binding->assembled = 1;
  // The table is read once, so installing another during a step takes effect from the next
  // assembly.
  const RiderAssemblyOps* o = g_ops;
  const RiderAssembleStep steps[] = {o->parts_prepare, o->anim_handle_create, o->bones_bind,   o->anim_flags,
                                     o->scale_apply,   o->draw_bones,         o->play_idle,    o->reference_capture,
                                     o->part_flags,    o->frame_vectors,      o->nearby_refresh, o->nearby_light,
                                     o->collision_spheres};
  for (RiderAssembleStep step : steps) {
    // An empty entry in an installed table is not skipped; it ends the assembly with ZARN_ENOTSUP.
    const int status = step ? step(a) : ZARN_ENOTSUP;
    if (status) {
      a->binding->error = status;
      return status;
    }
  }
  return 0;
}
