/*
 * Lets a race session work on riders by resolving a Rider to its control record and passing the
 * request on to the control code. For a reset, the session's step context is first turned into a
 * control context: the rider's own context is copied, the step's links are laid over it, and
 * remaining null pointers are filled from the game module, the rider's animation handle and shared
 * defaults. The entries reach the session through the table that the fill function writes. Results
 * are cleared before the rider is checked, so a refused call leaves no stale answer.
 */
#include "game/rider/control/rider_race_links.h"

#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "host/common/results.h"
#include "host/common/status.h"

namespace {

// The world defaults the race session's steps fall back on, made once.
struct Defaults {
  RiderBodyConstants settings;
  RiderControlTuning control;
  float place_radius;
  float air_start_height;
};

const Defaults& defaults() {
  // Built on the first call and kept for the rest of the program. Contexts store pointers into
  // this object, not copies of its values, so it has to outlive them; a local of the calling
  // function would leave them dangling.
  static const Defaults d = [] {
    Defaults out;
    memset(&out, 0, sizeof out);
    rider_body_constants_default(&out.settings);
    rider_control_tuning_default(&out.control);
    out.place_radius = 0.979166687f;
    out.air_start_height = 2999.94263f;
    return out;
  }();
  return d;
}

int race_rider_status(void*, Rider* rider, RiderStatus* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  const RiderControl* c = rider_control_of(rider);
  if (!c) return ZARN_EINVAL;
  const RiderLifecycle& l = rider->lifecycle;
  out->active = l.load_state == (int32_t)RIDER_ACTIVE_STATE ? 1 : 0;
  out->reset_pending = rider->select.reset_pending ? 1 : 0;
  // The conditional binds last, so this reads as (a || b) ? 1 : 0: a reset noted in either the
  // control record or the rider's own life record counts.
  out->resetting = c->resetting || rider->life.resetting ? 1 : 0;
  out->computer = rider->embedded.kind == (int32_t)RIDER_KIND_COMPUTER ? 1 : 0;
  out->human = c->body && c->body->human ? 1 : 0;
  // A quiesce that began is still finishing the sound request.
  out->sound_pending = c->quiescing ? 1 : 0;
  out->selection_index = rider->select.selection;
  out->load_state = l.load_state;
  out->load_error = l.load_error;
  out->reset_error = c->reset_error;
  out->physics_error = c->control_error;
  out->finish_time = rider->ground.contact_timer;
  return ZARN_OK;
}

int race_rider_placement(void*, Rider* rider, int32_t** index, uint8_t** flag) {
  // Both outputs are nulled before the test, so a caller that ignores the code finds null and not
  // an old pointer. On success they point into the rider itself, and a write through them changes
  // its placement.
  if (index) *index = nullptr;
  if (flag) *flag = nullptr;
  if (!index || !flag || rider_check_self(rider) != 0) return ZARN_EINVAL;
  *index = &rider->operation.course_place;
  *flag = &rider->operation.course_placed;
  return ZARN_OK;
}

int race_rider_reset(void*, Rider* rider, const RiderStepContext* step, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  step_result_clear(out);
  RiderControl* c = rider_control_of(rider);
  if (!c || !step) return ZARN_EINVAL;
  // The context lives on this stack frame and is good for this one reset only.
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, step, &ctx);
  if (rc != 0) return rc;
  return rider_reset(c, &ctx, out);
}

int race_rider_quiesce(void*, Rider* rider, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  step_result_clear(out);
  RiderControl* c = rider_control_of(rider);
  if (!c) return ZARN_EINVAL;
  return rider_quiesce(c, out);
}

int race_rider_retire(void*, Rider* rider, StepResult* out) { return rider_retire_of(rider, out); }

}  // namespace

RiderControl* rider_control_of(Rider* rider) {
  // The self check has to come first: it refuses a null rider before the link is read.
  if (rider_check_self(rider) != 0) return nullptr;
  RiderControl* c = (RiderControl*)rider->attached.control;
  return c && c->rider == rider ? c : nullptr;
}

int rider_control_context_from_step(const RiderControl* c, const RiderStepContext* step, RiderControlContext* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  if (!c || !step) return ZARN_EINVAL;
  // Copying the own context first is what makes the null tests below work: a pointer it already
  // holds is kept, and only the gaps are filled. Gameplay and session are then overwritten without
  // a test, even by null.
  if (c->own_context) *out = *c->own_context;
  out->gameplay = step->context;
  out->session = step->session;
  if (step->profile) out->profile = step->profile;
  if (GameModule* m = step->context ? step->context->module : nullptr) {
    if (!out->tuning) out->tuning = &m->tuning;
    if (!out->path_set) out->path_set = &m->paths;
    if (!out->random) out->random = &m->random;
  }
  // The clip directory and sets are the ones the rider's player was made over.
  if (const Rider* r = c->rider) {
    if (!out->anim_bank) out->anim_bank = r->skeleton.anim.directory;
    if (!out->anim_sets) out->anim_sets = r->skeleton.anim.set;
  }
  const Defaults& d = defaults();
  if (!out->settings) out->settings = &d.settings;
  // Needs the tuning settled above, and the next two lines need the control tuning settled here.
  // With no tuning from the own context or a module, control stays as the own context had it; if
  // that is null, the air speed and landing keep are not filled either.
  if (out->tuning && !out->control) out->control = &d.control;
  if (out->control && !out->air_speed_kmh) out->air_speed_kmh = &out->control->air_speed_kmh;
  if (out->control && !out->landing_keep) out->landing_keep = &out->control->landing_keep;
  if (!out->place_radius) out->place_radius = &d.place_radius;
  if (!out->air_start_height) out->air_start_height = &d.air_start_height;
  PhysicsStepRate rate;
  // Asked last, so on a refusal the context is filled but its step rate is not set; callers must
  // go by the return code.
  const int rc = physics_rate_get(step, &rate);
  if (rc != 0) return rc;
  out->step_rate = physics_rate_value(&rate);
  return ZARN_OK;
}

int rider_control_anim_follow(Rider* rider) {
  RiderControl* c = rider_control_of(rider);
  if (!c) return ZARN_EINVAL;
  c->anim_player = rider->skeleton.anim.player;
  return ZARN_OK;
}

int rider_retire_of(Rider* rider, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  step_result_clear(result);
  RiderControl* c = rider_control_of(rider);
  // A missing record counts as finished, so a caller waiting for done does not wait forever.
  if (!c) {
    result->done = 1;
    return ZARN_OK;
  }
  return rider_retire(c, result);
}

int rider_holds_player_borrow_of(Rider* rider) { return rider_holds_player_borrow(rider_control_of(rider)); }

// Writes these five entries and leaves the rest of the table, its context included, as the caller
// had it.
void rider_control_race_ops_fill(RaceSessionOps* ops) {
  if (!ops) return;
  ops->rider_status = race_rider_status;
  ops->rider_placement = race_rider_placement;
  ops->rider_reset = race_rider_reset;
  ops->rider_quiesce = race_rider_quiesce;
  ops->rider_retire = race_rider_retire;
}
