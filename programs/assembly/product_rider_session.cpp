// The rider control's questions to its race session: whether the session's 90 Hz pass is
// stepping the rider, what the session says about a reset of the rider now, and whether the
// rider's retire must wait (a player frame or reset of the session, or the rider's own
// contact list in a delivery); and the player frame's staged input a controller samples.
#include "game/loop/race_session.h"
#include "game/loop/race_session_rider_gate.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/frame/physics_phases.h"
#include "game/rider/record/physics_step.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

int pass_check(void*, RiderControl* c, const RiderControlContext* ctx, int* replayed) {
  if (replayed) *replayed = 0;
  if (!c || !c->rider || !ctx) return ZARN_EINVAL;
  if (!ctx->session) return ZARN_ENODATA;
  return race_session_rider_pass_check(ctx->session, c->rider, replayed);
}

// The rider's own session decides; the caller compares it with the context's.
int reset_gate(void*, RiderControl* c, const RiderControlContext*, RiderResetGate* out) {
  if (out) *out = RiderResetGate{};
  if (!c || !c->rider || !out) return ZARN_EINVAL;
  const RaceSession* s = c->rider->links.race_session;
  if (!s) return ZARN_OK;
  RaceRiderResetWords w;
  int rc = race_session_rider_reset_words(s, &w);
  if (rc != 0) return rc;
  *out = RiderResetGate{w.stopping, w.frame_pass, w.top_frame, w.op_pending};
  return ZARN_OK;
}

int retire_wait(void*, RiderControl* c, int* wait) {
  if (wait) *wait = 0;
  if (!c || !c->rider || !wait) return ZARN_EINVAL;
  const RiderContactList* list = rider_contact_list(c->rider);
  if (list && list->busy) {
    *wait = 1;
    return ZARN_OK;
  }
  const RaceSession* s = c->rider->links.race_session;
  return s ? race_session_rider_retire_wait(s, wait) : ZARN_OK;
}

// The physics step's input for the rider: 2 when it reads its own pad (no session, no step or
// no binding), 129 over recorded input, 16 when the step moved on. At 90 the controller reads
// the staged input itself by the step's deadline.
int input_fetch(void*, Rider* rider, RaceSession* session, RiderInputFetch* out) {
  if (!rider || !out) return ZARN_EINVAL;
  *out = RiderInputFetch{};
  if (!session) return ZARN_ENOENT;
  InputPortBinding source{};
  const InputPortFrame* frame = nullptr;
  uint32_t rate = 0;
  int rc = physics_input_frame_get(session, rider, &source, &frame, &rate);
  if (rc != 0) return rc;
  out->source = source;
  out->packet = frame;
  out->rate = rate;
  if (rate == 90) out->deadline = physics_step_record(session)->staged_deadline;
  return ZARN_OK;
}

RiderControllerOps g_controller;

}  // namespace

void product_rider_session_install(ProductState* p) {
  RiderControlOps& c = p->rider_control;
  c.rider_pass_check = pass_check;
  c.reset_gate = reset_gate;
  c.retire_wait = retire_wait;
  // The controller's table may hold other entries already: they are kept.
  g_controller = *rider_controller_ops();
  g_controller.input_fetch = input_fetch;
  rider_controller_ops_install(&g_controller);
}
