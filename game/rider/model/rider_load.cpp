/*
 * Loads a rider over many calls, each pass doing one bounded piece of work chosen by the rider's
 * load_state. States below 6 drive the RiderLoader kept in the rider's record, state 6 assembles
 * the rider on the finished model, and state 7 repeats the reset until it reports done. Calls into
 * other libraries go through the installed RiderLoadOps table. The first failure latched in
 * load_error ends the load: later passes return it before doing any work, while waits and refused
 * preconditions are not latched.
 */
#include "game/rider/model/rider_load.h"

#include "game/rider/contact/nearby_cache.h"
#include "game/rider/model/rider_parts.h"
#include "gfx/draw/draw_context.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"

namespace {

constexpr int kFail = 5, kAgain = 11, kBusy = 16, kInvalid = 22, kMissing = 120;

// A load against the unbuilt table stops in state 0: this non-zero code is latched there before
// the loader is opened.
int motion_unbuilt(Rider*, const float* const*) { return ZARN_ENOTSUP; }
// For the effect set entries 0 means refused, which the callers turn into kFail.
int effect_unbuilt(Rider*) { return 0; }
int reset_unbuilt(Rider*, const RiderStepContext*, StepResult*) { return ZARN_ENOTSUP; }

const RiderLoadOps kUnbuilt = {motion_unbuilt, effect_unbuilt, effect_unbuilt, reset_unbuilt};
const RiderLoadOps* g_ops = &kUnbuilt;

// Keeps the first failure but returns the code it was given: with load_error 12, latch(r, 5)
// returns 5 and leaves 12 for later passes.
int latch(Rider* r, int code) {
  if (code && !r->lifecycle.load_error) r->lifecycle.load_error = code;
  return code;
}

bool local_player(const Rider* r) { return r->embedded.kind == (int32_t)RIDER_KIND_HUMAN && r->select.player_index >= 0; }

// The model state 6 assembles on: the rider's own once handed over, else the loader's.
ModelInstance* model_to_assemble(Rider* r) {
  // The handover clears the loader's model pointer, so the rider's handle has to be asked first.
  if (r->visuals.model) return model_handle_instance((const ModelHandle*)r->visuals.model);
  const RiderLoader* l = rider_model_loader_of(r);
  return l->source ? l->model : nullptr;
}

// The checks before the assembly; they change nothing and latch nothing.
int assembly_ready(Rider* r, ModelInstance** out) {
  if (!r->open.visual_open || !r->attached.trick_feedback || (local_player(r) && !r->attached.position_record))
    return kInvalid;
  if (r->skeleton.assembled) return kBusy;
  ModelInstance* model = model_to_assemble(r);
  const RiderModel* rider_model = model ? rider_model_of(model) : nullptr;
  if (!rider_model || !rider_model->built) return kMissing;
  *out = model;
  return 0;
}

// Each stage runs only when the one before returned 0. The rider must still be in state 6 here,
// because rider_model_finish refuses any other state.
int assemble(Rider* r, ModelInstance* model, ProfileState* profile, const RiderLoadInputs* in) {
  NearbyActorCache* cache = reinterpret_cast<NearbyActorCache*>(r->nearby.cache);
  // Works on a copy, so the caller's template stays the same for other riders.
  RiderAssembleArgs a = in->assembly;
  a.binding = &r->skeleton;
  a.rider = r;
  a.spheres = &r->position;
  a.draw = &r->draw;
  a.cache = cache;
  a.model = model;
  a.profile = profile;
  a.slot = (uint32_t)r->select.selection;
  int rc = rider_assemble(&a);
  if (!rc) rc = nearby_cache_sync(cache, in->world_registry);
  if (!rc && !r->visuals.model) rc = rider_model_finish(r);
  return rc;
}

}  // namespace

const RiderLoadOps* rider_load_ops(void) { return g_ops; }
const RiderLoadOps* rider_load_ops_unbuilt(void) { return &kUnbuilt; }
// Stores the pointer without copying the table, so the table must outlive its installation.
const RiderLoadOps* rider_load_ops_install(const RiderLoadOps* ops) {
  const RiderLoadOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

int rider_load_step_states(Rider* r, ProfileState* profile, FileService* service, const RiderLoadInputs* in,
                           int32_t* done, int32_t* waiting, StepResult* result) {
  if (done) *done = 0;
  if (waiting) *waiting = 0;
  if (!r || !profile || !service || !in || !done || rider_check_self(r)) return kInvalid;
  RiderLifecycle& life = r->lifecycle;
  RiderLoader* l = rider_model_loader_of(r);
  if (life.load_error) return life.load_error;
  // The loader's error counts only while it is open, which a non-null source marks.
  if (l->source && l->error) return latch(r, l->error);
  DrawContext* context = static_cast<DrawContext*>(r->draw.draw_context);
  // These refusals are not latched, so a later pass can succeed once the rider has what is
  // lacking.
  if (!life.graphics_present || r->select.selection < 0 || !context || !context->renderer || !r->attach.owner_effects)
    return kInvalid;
  if (life.load_state == RIDER_LOADER_READY) {
    *done = 1;
    return 0;
  }
  if (life.load_state < 0 || life.load_state > RIDER_LOADER_READY) return kInvalid;
  const RiderLoadOps* ops = g_ops;
  switch (life.load_state) {
    case 0: {
      // Latching any failure below also keeps this state from running again and creating a second
      // motion body.
      int rc = ops->motion_body_create(r, in->motion_vectors);
      if (rc) return latch(r, rc);
      const RiderPartSource* source = in->source;
      if (!source) {
        // The loader keeps the source pointer until it closes, so the default source lives in the
        // loader and not on the stack.
        rider_catalogue_part_source_fill(&l->own_source, profile);
        source = &l->own_source;
      }
      rc = rider_model_loader_open(l, source, (uint32_t)r->select.selection, service, context, in->textures,
                                   &r->draw, in->skin_bind, in->reference_frame, in->graphics);
      if (rc) return latch(r, rc);
      if (!ops->effect_set_use_loader_model(r)) return latch(r, kFail);
      life.load_state = RIDER_LOADER_OPEN;
      return 0;
    }
    case RIDER_LOADER_OPEN: {
      const int rc = rider_model_loader_prepare(l);
      if (rc) return latch(r, rc);
      life.load_state = l->state;
      return 0;
    }
    default:
      break;
  }
  int32_t loaded = 0, e1 = 0, e2 = 0;
  const int rc = rider_model_loader_step_ex(l, &loaded, waiting, nullptr, &e1, &e2);
  // A loader state of 0 is not mirrored, since it would send the rider back to state 0 and open
  // everything again.
  if (l->state) life.load_state = l->state;
  if (result) {
    if (e1 && !result->error) result->error = e1;
    if (e2 && !result->error2) result->error2 = e2;
  }
  // Busy with no loader error is only a wait. A 16 that the loader has recorded as its error falls
  // through and is latched.
  if (rc == kBusy && !l->error) return result ? kBusy : 0;  // not yet
  if (rc) return latch(r, rc);
  *done = life.load_state == RIDER_LOADER_READY ? 1 : 0;
  return 0;
}

int rider_load_step(Rider* r, ProfileState* profile, FileService* service, const RiderStepContext* step,
                    const RiderLoadInputs* in, int32_t* done, int32_t* waiting, StepResult* result) {
  if (done) *done = 0;
  if (waiting) *waiting = 0;
  if (!r || !profile || !service || !step || !done || rider_check_self(r) || step->profile != (void*)profile || !in)
    return kInvalid;
  RiderLifecycle& life = r->lifecycle;
  if (life.load_error) return life.load_error;
  if (r->select.frame_busy) return kBusy;
  if (life.load_state >= 0 && life.load_state < RIDER_LOADER_READY) {
    // Reaching state 6 is not the end of the whole load, so this flag stays local and the caller's
    // done remains 0.
    int32_t states_done = 0;
    return rider_load_step_states(r, profile, service, in, &states_done, waiting, result);
  }
  if (life.load_state == RIDER_LOADER_READY) {
    ModelInstance* model = nullptr;
    const int ready = assembly_ready(r, &model);
    if (ready) return ready;
    // Marks the rider busy so that a nested call returns kBusy, and is cleared before the result
    // is examined so a failure cannot leave it set.
    r->select.frame_busy = 1;
    const int rc = assemble(r, model, profile, in);
    r->select.frame_busy = 0;
    if (rc) return latch(r, rc);
    // Advanced only after assemble, whose finish step checks for state 6. The reset waits for the
    // next call.
    life.load_state = RIDER_LOADER_HANDED;
    r->select.reset_pending = 1;
    return 0;
  }
  if (life.load_state != RIDER_LOADER_HANDED) return kInvalid;
  if (r->select.reset_pending) {
    StepResult reset = {};
    r->select.frame_busy = 1;
    const int rc = g_ops->rider_reset(r, step, &reset);
    r->select.frame_busy = 0;
    if (result) {
      if (reset.error && !result->error) result->error = reset.error;
      if (reset.error2 && !result->error2) result->error2 = reset.error2;
    }
    // reset_pending stays set on these returns, so the next call continues the reset.
    if (rc == kBusy || rc == kAgain) return result ? rc : 0;  // an unfinished reset
    if (rc) return latch(r, rc);
    // The reset can return 0 and still report an error in its result, which counts as a failure.
    if (reset.error) return latch(r, reset.error);
    if (!reset.done) return result ? kBusy : 0;
    r->select.reset_pending = 0;
  }
  *done = 1;
  return 0;
}

int rider_load_step_result(Rider* r, ProfileState* profile, FileService* service, const RiderStepContext* step,
                           const RiderLoadInputs* in, int32_t* waiting, StepResult* result) {
  if (waiting) *waiting = 0;
  if (!result) return kInvalid;
  step_result_clear(result);
  int32_t done = 0;
  const int rc = rider_load_step(r, profile, service, step, in, &done, waiting, result);
  if (done) result->done = 1;
  // The rider is checked again because the failure may be a bad rider. For example, a failure with
  // error 0 and error2 9 sets the flag and stores 9, and a later 12 leaves the 9.
  if (rc && r && !rider_check_self(r) && !result->error && result->error2) {
    r->lifecycle.load_error_from_second = 1;
    if (!r->lifecycle.load_error2) r->lifecycle.load_error2 = result->error2;
  }
  return rc;
}

int rider_model_finish(Rider* r) {
  if (!r || rider_check_self(r) || !r->attach.owner_effects || r->lifecycle.load_state != RIDER_LOADER_READY)
    return kInvalid;
  if (r->lifecycle.load_error) return r->lifecycle.load_error;
  int rc = rider_model_loader_handover(rider_model_loader_of(r), reinterpret_cast<ModelHandle**>(&r->visuals.model));
  if (rc) return latch(r, rc);
  // On a refusal the rider already holds the handle. The latched error stops a second attempt,
  // which the handover would reject because the slot is no longer empty.
  if (!g_ops->effect_set_take_model(r)) return latch(r, kFail);
  // The new model carries the outfit: its attached emitters are built on the next frame.
  r->attach.attachments_dirty = 1;
  return 0;
}
