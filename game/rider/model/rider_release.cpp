/*
 * Takes down a rider's graphics in seven ordered phases, with the phase number and the errors so
 * far kept in the rider's lifecycle. A pass runs as many phases as it can; a step that stops it
 * leaves the phase where it was, and the next call enters that phase again from its top. Most of
 * the work goes through a replaceable table of operations. Errors from steps that did finish do
 * not stop the release but are gathered in a latch and handed over at the end.
 */
#include "game/rider/model/rider_release.h"

#include <string.h>

#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/model/rider_anim.h"
#include "game/rider/model/rider_loader.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/status.h"

namespace {

constexpr int kInvalid = 22, kBusy = 16;

int contact_clear(Rider* r) { return rider_contact_clear(reinterpret_cast<RiderContactList*>(r->contacts.reserved)); }
int nearby_release(Rider* r) {
  nearby_cache_release(reinterpret_cast<NearbyActorCache*>(r->nearby.cache));
  return 0;
}
int loader_close(Rider* r, StepResult* step) { return rider_model_loader_close(rider_model_loader_of(r), step); }
int hints_free(Rider* r) {
  surface_hints_free(reinterpret_cast<SurfaceHint**>(r->attached.surface_hints));
  return 0;
}

// The entries are matched to the table's fields by position, so they must stay in the order of the
// struct.
const RiderGraphicsReleaseOps kDefault = {
    rider_release_step_unbuilt,  loader_close,               rider_release_call_unbuilt,
    rider_release_call_unbuilt,  rider_release_tracker_unbuilt, rider_release_call_unbuilt,
    contact_clear,               nearby_release,             hints_free,
    rider_release_call_unbuilt,  rider_release_call_unbuilt, rider_release_step_unbuilt,
};
const RiderGraphicsReleaseOps* g_ops = &kDefault;

// Keeps the first two nonzero codes and drops later ones: 5, 0, 12, 7 leaves error 5 and error2
// 12.
void fold(StepResult* latch, int32_t code) {
  if (!code) return;
  if (!latch->error)
    latch->error = code;
  else if (!latch->error2)
    latch->error2 = code;
}

// A resumable step: 0 when it finished (its errors folded), else its error or 16.
int resumable(int (*step)(Rider*, StepResult*), Rider* r, StepResult* latch) {
  // The step gets a blank result on each pass, so whatever it needs to resume must be kept
  // elsewhere. A step that is done counts as finished even when it reports errors.
  StepResult s = {};
  const int rc = step(r, &s);
  if (rc) return rc;
  fold(latch, s.error);
  fold(latch, s.error2);
  if (!s.done) return s.error ? s.error : kBusy;
  return 0;
}

int run_phase(Rider* r, void* tracker, StepResult* latch) {
  const RiderGraphicsReleaseOps* o = g_ops;
  RiderLifecycle& l = r->lifecycle;
  int rc = 0;
  switch (l.graphics_release_phase) {
    case 0:
      rider_binding_release(&r->skeleton);
      break;
    case 1:
      if (r->visuals.model && (rc = resumable(o->model_handle_release, r, latch)) != 0) return rc;
      break;
    case 2:
      if ((rc = resumable(o->model_loader_close, r, latch)) != 0) return rc;
      break;
    case 3:
      // If the detach or the contact clear stops this phase, the next pass starts again here, so
      // the calls before it must bear being repeated. The calls whose codes are not read cannot
      // hold the release up.
      o->spheres_free(r);
      o->motion_body_destroy(r);
      if (r->attached.position_record && (rc = o->tracker_detach(r, tracker)) != 0) return rc;
      o->trick_feedback_close(r);
      if ((rc = o->contact_clear(r)) != 0) return rc;
      o->nearby_release(r);
      o->surface_hints_free(r);
      break;
    case 4:
      if (r->attach.binding_owner) {
        if ((rc = o->attachment_effects_release(r)) != 0) return rc;
        // Dropped only after the effects are released, since a stopped pass needs the owner to get
        // back into this branch.
        r->attach.binding_owner = nullptr;
        memset(r->attach.slots, 0, sizeof r->attach.slots);
      }
      break;
    case 5:
      if ((rc = o->attachment_owner_release(r)) != 0) return rc;
      break;
    case 6:
      fold(latch, r->draw.skin_texture_error);
      // Slot 0 is a valid texture, and -1 means none. The draw context is cleared after the
      // release because this test depends on it.
      if (r->draw.draw_context && r->draw.skin_texture_slot >= 0) {
        if ((rc = resumable(o->skin_texture_release, r, latch)) != 0) return rc;
        r->draw.skin_texture_slot = -1;
      }
      r->draw.draw_context = nullptr;
      r->draw.skin_texture_error = 0;
      break;
    default:
      break;
  }
  // Reached only when the phase ran through; the early returns above skip it, which is what makes
  // a pass resumable.
  l.graphics_release_phase++;
  return 0;
}

}  // namespace

int rider_release_step_unbuilt(Rider*, StepResult*) { return ZARN_ENOTSUP; }
int rider_release_call_unbuilt(Rider*) { return ZARN_ENOTSUP; }
int rider_release_tracker_unbuilt(Rider*, void*) { return ZARN_ENOTSUP; }

const RiderGraphicsReleaseOps* rider_graphics_release_ops(void) { return g_ops; }
// The table is kept by pointer, not copied, so it must outlive its use.
void rider_graphics_release_ops_install(const RiderGraphicsReleaseOps* ops) { g_ops = ops ? ops : &kDefault; }

int rider_graphics_release(Rider* rider, void* tracker, StepResult* result) {
  if (result) step_result_clear(result);
  if (!rider || !result) return kInvalid;
  RiderLifecycle& l = rider->lifecycle;
  if (!l.graphics_present) {
    result->done = 1;
    return 0;
  }
  if (rider->select.frame_busy) return kBusy;
  StepResult* latch = &l.graphics_release_result;
  if (!l.graphics_release_started) {
    l.graphics_release_started = 1;
    step_result_clear(latch);
    // The first pass seeds the latch with the load's errors. When the flag is set, only
    // load_error2 is taken, so one failure is not counted twice: 12 in both fields gives error 12
    // alone, but 12 and 12 without the flag.
    latch->error = l.load_error_from_second ? 0 : l.load_error;
    fold(latch, l.load_error2);
  }
  while (l.graphics_release_phase < 7) {
    const int rc = run_phase(rider, tracker, latch);
    if (rc) return rc;
  }
  rider->select.reset_pending = 0;
  // From here a further call finds no graphics and reports done at once, without errors. The latch
  // is copied out before it is cleared, and the phase returns to 0 for the next release.
  l.graphics_present = 0;
  l.load_error2 = 0;
  l.load_error = 0;
  l.load_error_from_second = 0;
  *result = *latch;
  result->done = 1;
  step_result_clear(latch);
  l.graphics_release_started = 0;
  l.graphics_release_phase = 0;
  return 0;
}
