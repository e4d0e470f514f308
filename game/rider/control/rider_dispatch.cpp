/*
 * Runs one control step for a rider: the controller supplies a 64-bit input word, and the rider's
 * submode picks the handler that consumes it. A second entry point decides whether the rider's
 * contacts go to the session's resolver or to the rider's own. Both reach most of their work
 * through one replaceable handler table, which starts out filled with entries that answer
 * ZARN_ENOTSUP. A failed read or handler is kept in control_error, and later dispatches return it
 * before sampling input; a busy read is not kept.
 */
#include "game/rider/control/rider_dispatch.h"

#include <stdio.h>

#include <atomic>

#include "game/loop/race_session.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_crash.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

int word_unbuilt(void*, RiderControl*, const RiderControlContext*, const uint64_t*) { return ZARN_ENOTSUP; }
int plain_unbuilt(void*, RiderControl*, const RiderControlContext*) { return ZARN_ENOTSUP; }
int current_unbuilt(void*, RiderControl*, int*, int*) { return ZARN_ENOTSUP; }
int held_unbuilt(void*, RiderControl*, int*) { return ZARN_ENOTSUP; }
int pass_unbuilt(void*, RaceSession*, int*) { return ZARN_ENOTSUP; }

const RiderControlHandlers kUnbuilt = {
    .context = nullptr,
    .cruise = word_unbuilt,
    .press = word_unbuilt,
    .prewind = word_unbuilt,
    .stumble = word_unbuilt,
    .airborne = word_unbuilt,
    .grind = word_unbuilt,
    .stopped = plain_unbuilt,
    .recovery = plain_unbuilt,
    .handplant = word_unbuilt,
    .uber_grind = word_unbuilt,
    .contact_current = current_unbuilt,
    .contact_slot_held = held_unbuilt,
    .session_pass_active = pass_unbuilt,
    .session_contacts_resolve = plain_unbuilt,
    .own_contacts_resolve = plain_unbuilt,
};
// Never null, because the install function puts kUnbuilt in place of null. The entries themselves
// are called without a null test, so an installed table must fill each one it may be asked for,
// and it must outlive its use because only the pointer is kept.
const RiderControlHandlers* g_handlers = &kUnbuilt;

// Each stage has its own cap, so repeated read failures do not use up the allowance of handler
// failures. The dropped count is shared by both.
LogCap g_read_cap, g_consumer_cap;
std::atomic<uint64_t> g_dropped{0};

const char* const kStage[2] = {"read", "consumer"};

// mode and submode are the values from before the step; the log sets them beside the present ones,
// which shows whether a handler had already switched submode when it failed. The error is stored
// even when the log line is dropped.
int fail(RiderControl* c, int stage, int e, int32_t mode, int32_t submode) {
  LogCap* cap = stage == 0 ? &g_read_cap : &g_consumer_cap;
  if (log_cap_take(cap, ZARN_LOG_CAP_MOST)) {
    zarn_log("PLAYER_INPUT_FAILURE selection=%d stage=%s error=%d mode=%d submode=%d mode_after=%d submode_after=%d\n",
             c->rider->select.selection, kStage[stage], e, mode, submode, c->rider->mode.mode,
             c->rider->mode.submode);
  } else {
    g_dropped.fetch_add(1, std::memory_order_relaxed);
  }
  c->control_error = e;
  return e;
}

// Jump, start gate and wipeout are called directly, so installing another table does not change
// them. The default answers 0, so an unlisted submode counts as a successful step.
int run_handler(RiderControl* c, const RiderControlContext* ctx, const RiderTuning* tuning, const uint64_t* word) {
  const RiderControlHandlers* h = g_handlers;
  void* hc = h->context;
  switch (c->rider->mode.submode) {
    case RIDER_SUB_CRUISE: return h->cruise(hc, c, ctx, word);
    case RIDER_SUB_PRESS: return h->press(hc, c, ctx, word);
    case RIDER_SUB_PREWIND: return h->prewind(hc, c, ctx, word);
    case RIDER_SUB_STUMBLE: return h->stumble(hc, c, ctx, word);
    case RIDER_SUB_AIRBORNE: return h->airborne(hc, c, ctx, word);
    case RIDER_SUB_JUMP: return rider_air_trick_control(c, ctx, word);
    case RIDER_SUB_START_GATE: return rider_start_gate_control(c, word, ctx, tuning);
    case RIDER_SUB_GRIND: return h->grind(hc, c, ctx, word);
    case RIDER_SUB_WIPEOUT: return rider_wipeout_control(c, ctx, word);
    case RIDER_SUB_STOPPED: return h->stopped(hc, c, ctx);
    case RIDER_SUB_RECOVERY: return h->recovery(hc, c, ctx);
    case RIDER_SUB_HANDPLANT: return h->handplant(hc, c, ctx, word);
    case RIDER_SUB_UBER_GRIND: return h->uber_grind(hc, c, ctx, word);
    default: return 0;  // the posed and idle submodes have no control
  }
}

// The 90 Hz read: the controller's word (unless recorded input is replayed), then the
// step's input track marks the rider read in frame order. A human controller records its
// own word into the track while sampling, so only a computer controller's is synced here.
int read_90(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  RaceSession* session = ctx->session;
  // In replay the controller is not sampled, and *word keeps the caller's value, which is 0 from
  // the dispatch.
  if (session != nullptr && session->replay_flag != 0) {
    return sim_step_rider_input_record(session, c->rider, *word);
  }
  int rc = rider_input_read(c, ctx, word);
  if (rc != 0) return rc;
  if (session == nullptr) return ZARN_EINVAL;
  // No null test is needed: the successful read above has already found a controller for this
  // rider.
  const RiderController* controller = rider_controller_of(c);
  if (controller->is_computer == nullptr || controller->is_computer(c) == 0) return 0;
  return sim_step_rider_input_record(session, c->rider, *word);
}

}  // namespace

const RiderControlHandlers* rider_control_handlers_unbuilt(void) { return &kUnbuilt; }
const RiderControlHandlers* rider_control_handlers_install(const RiderControlHandlers* handlers) {
  const RiderControlHandlers* before = g_handlers;
  g_handlers = handlers != nullptr ? handlers : &kUnbuilt;
  return before;
}
const RiderControlHandlers* rider_control_handlers(void) { return g_handlers; }

int rider_input_read(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  if (c == nullptr || word == nullptr) return ZARN_EINVAL;
  const RiderController* controller = rider_controller_of(c);
  if (controller == nullptr || controller->sample_input == nullptr) return ZARN_ENOTSUP;
  return controller->sample_input(c, ctx, word);
}

int rider_control_dispatch(RiderControl* c, const RiderControlContext* ctx, const RiderTuning* tuning) {
  // These refusals are not stored in control_error, so a rider that is not yet active can be
  // dispatched again once it is ready.
  if (c == nullptr || ctx == nullptr || tuning == nullptr || c->rider == nullptr || c->body == nullptr ||
      !c->physics_ready || c->rider->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE) {
    return ZARN_EINVAL;
  }
  if (c->reset_error != 0) return c->reset_error;
  if (c->control_error != 0) return c->control_error;
  // Taken before the read and the handler run, since either may change them and the failure log
  // needs the starting values.
  const int32_t mode = c->rider->mode.mode, submode = c->rider->mode.submode;
  uint64_t word = 0;
  int rc = ctx->step_rate == 90 ? read_90(c, ctx, &word) : rider_input_read(c, ctx, &word);
  // A computer rider answers 16 at 90 Hz outside its own control stage; the caller tries
  // again in that stage, so the rider must not freeze on it.
  if (rc == ZARN_EBUSY) return rc;
  if (rc != 0) return fail(c, 0, rc, mode, submode);
  rc = run_handler(c, ctx, tuning, &word);
  if (rc != 0) return fail(c, 1, rc, mode, submode);
  return 0;
}

// An active session pass takes the contacts whatever was found. Otherwise the session resolver
// runs for a contact with an object or for a held slot: found=1, with_object=0, held=0 goes to the
// rider's own resolver, while held=1 goes to the session's. Errors go straight back to the caller
// and are not stored here.
int rider_contacts_resolve(RiderControl* c, const RiderControlContext* ctx) {
  if (c == nullptr || ctx == nullptr || c->rider == nullptr || ctx->gameplay == nullptr) return ZARN_EINVAL;
  const RiderControlHandlers* h = g_handlers;
  int found = 0, with_object = 0;
  int rc = h->contact_current(h->context, c, &found, &with_object);
  if (rc != 0) return rc;
  RaceSession* session = ctx->session;
  if (session != nullptr) {
    int active = 0;
    rc = h->session_pass_active(h->context, session, &active);
    if (rc != 0) return rc;
    if (active) return h->session_contacts_resolve(h->context, c, ctx);
  }
  int held = 0;
  // The held slot matters only when the current contact has not already settled the choice.
  if (!(found && with_object)) {
    rc = h->contact_slot_held(h->context, c, &held);
    if (rc != 0) return rc;
  }
  if ((found && with_object) || held) {
    // Without a session only the rider's own resolver can run, so an object contact or held slot
    // is refused.
    if (session == nullptr) return ZARN_EINVAL;
    return h->session_contacts_resolve(h->context, c, ctx);
  }
  return h->own_contacts_resolve(h->context, c, ctx);
}

uint64_t rider_dispatch_suppressed_report(void) {
  // Reading and zeroing in one atomic step keeps a drop counted meanwhile for the next report.
  // After three drops this logs and returns 3, and an immediate second call returns 0 and logs
  // nothing.
  const uint64_t n = g_dropped.exchange(0, std::memory_order_relaxed);
  if (n != 0) zarn_log("PLAYER_INPUT_FAILURE_SUPPRESSED count=%llu\n", (unsigned long long)n);
  return n;
}
