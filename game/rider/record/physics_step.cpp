/*
 * Ties a physics step of a race session to the state it was prepared from. Binding copies each
 * rider's input port record into the step and may take a counted reference on the shared input
 * frame; the step check later compares identity, rate, staged step, roster, riders and those
 * bindings with the live session and stops at the first difference. Inside a step the rate readers
 * run that check before handing out a rate, so a stage that scales a value also learns that the
 * step moved. The engine bridge is reached through one file-wide function table, which starts as
 * stubs and can be replaced.
 */
#include "game/rider/record/physics_step.h"

#include <string.h>

#include "game/loop/gameplay_blocks.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

const InputPortFrame* frame_unbuilt(void*, uint32_t) { return nullptr; }
const void* rumble_unbuilt(void*, uint32_t) { return nullptr; }
int ref_take_unbuilt(void*, void** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
void ref_drop_unbuilt(void*, void*) {}
int record_unbuilt(void*, void*, uint32_t, const InputPortFrame** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}

const PhysicsInputOps kUnbuilt = {nullptr, frame_unbuilt, rumble_unbuilt, ref_take_unbuilt, ref_drop_unbuilt,
                                  record_unbuilt};
// Never null, because installing null selects the stubs, so callers go through it without a test.
// Only the pointer is kept, so an installed table must outlive its use.
const PhysicsInputOps* g_input = &kUnbuilt;

InputPortBinding* rider_binding(const Rider* rider) {
  return rider ? static_cast<InputPortBinding*>(rider->select.port_binding) : nullptr;
}

// Recorded input at 90 steps per second reads no live frame.
bool replays_input(const PhysicsStepRecord* r) {
  // Playback at 60 does not count: the rate must be 90 as well, otherwise references are still
  // taken.
  return r->rate.code == PHYSICS_RATE_90 && r->session && r->session->staging.playback != nullptr;
}

// Any nonzero field counts, even a lone port number, so a partly cleared slot is refused as well
// as a bound one.
bool binding_in_use(const PhysicsInputBinding& b) {
  return b.frame_ref || b.binding || b.rumble || b.service || b.pad || b.copy.map || b.copy.frame || b.copy.aux ||
         b.copy.channel || b.copy.port;
}

bool sample_in_use(const PoseSample& s) {
  // The comparison is bytewise, so a position of -0.0 already counts as a used sample.
  static const PoseSample kEmpty = {};
  return memcmp(&s, &kEmpty, sizeof s) != 0;
}

bool binding_same(const InputPortBinding& a, const InputPortBinding& b) {
  return a.map == b.map && a.frame == b.frame && a.aux == b.aux && a.channel == b.channel && a.port == b.port;
}

}  // namespace

PhysicsStepRecord* physics_step_record(RaceSession* session) {
  RiderSessionBlocks* b = rider_session_blocks(session);
  return b ? &b->step : nullptr;
}

void physics_roster_take(const RaceSession* s, PhysicsRosterCopy* c) {
  // The step check compares two such copies with memcmp, so the pad word must be zeroed or equal
  // rosters could differ.
  memset(c, 0, sizeof *c);
  memcpy(c->riders, s->riders, sizeof c->riders);
  memcpy(c->humans, s->humans, sizeof c->humans);
  memcpy(c->opponents, s->opponents, sizeof c->opponents);
  memcpy(c->event_riders, s->event_riders, sizeof c->event_riders);
  c->replay_rider = s->replay_rider;
  c->rider_count = s->rider_count;
  c->human_count = s->human_count;
  c->opponent_count = s->opponent_count;
  c->event_rider_count = s->event_rider_count;
  c->replay_rider_count = s->replay_rider_count;
}

const PhysicsInputOps* physics_input_ops_unbuilt(void) { return &kUnbuilt; }
const PhysicsInputOps* physics_input_ops(void) { return g_input; }
// Swap tables only while no step holds frame references: release drops them through whichever
// table is installed at that moment.
const PhysicsInputOps* physics_input_ops_install(const PhysicsInputOps* ops) {
  const PhysicsInputOps* before = g_input;
  g_input = ops ? ops : &kUnbuilt;
  return before;
}

// ---- input bindings -------------------------------------------------------------------------------

void physics_input_sources_release(PhysicsStepRecord* r) {
  if (!r) return;
  // Walks every slot rather than the first count, which lets a half-finished bind use it for
  // undoing. Cleared slots hold no reference, so a second call drops nothing.
  for (PhysicsInputBinding& b : r->inputs) {
    if (b.frame_ref) g_input->frame_ref_drop(g_input->context, b.frame_ref);
    b = {};
  }
}

int physics_input_sources_bind(PhysicsStepRecord* r) {
  // The address comparison refuses a copied record and one whose session pointer names a different
  // session.
  if (!r || !r->session || physics_step_record(r->session) != r || r->count > RACE_MAX_RIDERS) return ZARN_EINVAL;
  for (uint32_t i = 0; i < RACE_MAX_RIDERS; ++i)
    if (r->published_models[i] || sample_in_use(r->samples[i])) return ZARN_EINVAL;
  // Overwriting a used slot would lose its counted reference without dropping it.
  for (const PhysicsInputBinding& b : r->inputs)
    if (binding_in_use(b)) return ZARN_EBUSY;
  const bool take_refs = !replays_input(r);
  for (uint32_t i = 0; i < r->count; ++i) {
    InputPortBinding* binding = rider_binding(r->riders[i]);
    // A rider without a binding leaves an all-zero slot, which the input check accepts while the
    // rider gains no live frame.
    if (!binding) continue;
    PhysicsInputBinding& slot = r->inputs[i];
    // A binding with a null frame is still copied below, but service stays 0, its port is not
    // range checked and no reference is taken.
    if (binding->frame) {
      // A live binding reads one of the bridge's own ports.
      const void* rumble = binding->port <= 3 ? g_input->port_rumble(g_input->context, binding->port) : nullptr;
      // The range test comes first here and above, so the bridge is not asked about a port above
      // 3.
      if (binding->port > 3 || binding->frame != g_input->port_frame(g_input->context, binding->port) || !rumble) {
        physics_input_sources_release(r);
        return ZARN_EINVAL;
      }
      slot.service = 1;
      slot.rumble = rumble;
    }
    slot.binding = binding;
    slot.copy = *binding;
    slot.pad = binding->port;
    if (slot.service && take_refs) {
      void* ref = nullptr;
      int rc = g_input->frame_ref_take(g_input->context, &ref);
      // Success without a reference becomes an error, since the input check would read a live slot
      // with no reference as a change.
      if (rc == ZARN_OK && !ref) rc = ZARN_ENODATA;
      if (rc != ZARN_OK) {
        // The failed reference is not stored yet, so this drops just those taken for earlier
        // riders.
        physics_input_sources_release(r);
        return rc;
      }
      slot.frame_ref = ref;
    }
  }
  return ZARN_OK;
}

int physics_input_sources_check(const PhysicsStepRecord* r) {
  if (!r || !r->session || r->count > RACE_MAX_RIDERS) return ZARN_EINVAL;
  const bool want_refs = !replays_input(r);
  for (uint32_t i = 0; i < r->count; ++i) {
    const Rider* rider = r->riders[i];
    if (!rider) return ZARN_EINVAL;
    const PhysicsInputBinding& b = r->inputs[i];
    InputPortBinding* now = rider_binding(rider);
    if (!b.binding) {
      // A rider that bound nothing must not have gained a live binding since.
      if (b.frame_ref || b.service || (now && now->frame)) return ZARN_EBUSY;
      continue;
    }
    // The binding pointer is compared first. As b.binding is not null here, a match proves that
    // now can be dereferenced.
    if (now != b.binding || !binding_same(*now, b.copy) || b.pad != now->port) return ZARN_EBUSY;
    if ((now->frame != nullptr) != (b.service != 0)) return ZARN_EBUSY;
    if (b.service) {
      if (now->frame != g_input->port_frame(g_input->context, b.pad) ||
          b.rumble != g_input->port_rumble(g_input->context, b.pad))
        return ZARN_EBUSY;
    }
    // A reference must be held exactly when one would be taken now, so playback that starts or
    // ends after binding at 90 shows up as busy.
    const bool should_hold = b.service && want_refs;
    if (should_hold != (b.frame_ref != nullptr)) return ZARN_EBUSY;
    if (b.frame_ref) {
      const InputPortFrame* seen = nullptr;
      int rc = g_input->port_record(g_input->context, b.frame_ref, b.pad, &seen);
      if (rc != ZARN_OK) return rc;
    }
  }
  // Slots past the count must be empty, which catches a count lowered after binding.
  for (uint32_t i = r->count; i < RACE_MAX_RIDERS; ++i)
    if (binding_in_use(r->inputs[i])) return ZARN_EBUSY;
  return ZARN_OK;
}

// ---- the step check -------------------------------------------------------------------------------

int player_frame_step_check(RaceSession* s) {
  if (!s) return ZARN_EINVAL;
  const PhysicsStepRecord* r = physics_step_record(s);
  const StepIdentity& id = r->identity;
  if (!id.token || id.count == 0 || id.step_number == 0) return ZARN_EINVAL;
  if (id.rate != 60 && id.rate != 90) return ZARN_ENOTSUP;
  const RacePhysicsWords& ph = s->physics;
  // The identity names the step about to be finished: 8 matches while the session's number is 7.
  // The maximum is tested first because adding 1 would wrap to 0.
  if (id.token != ph.step_token || id.count != ph.step_count || ph.step_number == UINT64_MAX ||
      id.step_number != ph.step_number + 1 || id.rate != r->rate.code || id.tick != s->tick)
    return ZARN_EBUSY;
  PhysicsStepRate exact;
  physics_rate_init(&exact, id.rate);
  // Compared as bits, so even a last-place difference from a freshly built rate is refused.
  if (x87_bits32(exact.step_seconds) != x87_bits32(r->rate.step_seconds) ||
      x87_bits32(exact.exponent) != x87_bits32(r->rate.exponent))
    return ZARN_EINVAL;
  // A step at 90 must still match the staged simulation step and its owner; a step at 60 must
  // carry no staged fields at all.
  if (id.rate == 90) {
    int rc = sim_step_status_get(s, r->staged_deadline, r->staged_step);
    if (rc != ZARN_OK) return rc;
    if (r->staged_owner != s->staging.owner) return ZARN_EBUSY;
  } else if (r->staged_owner || r->staged_deadline || r->staged_step) {
    return ZARN_EINVAL;
  }
  if (r->session != s || r->state == PHYSICS_STEP_IDLE || r->serial != ph.serial ||
      r->serial <= ph.last_finished_serial || r->tick != s->tick || r->frame_active != s->player_frame.active ||
      r->count > RACE_MAX_RIDERS || r->count != race_session_frame_rider_count(s))
    return ZARN_EBUSY;
  // An active player frame must have started in this very tick.
  if (s->player_frame.active && s->player_frame.start_tick != r->tick) return ZARN_EBUSY;
  PhysicsRosterCopy now;
  physics_roster_take(s, &now);
  // Order matters as well as membership: two riders swapping places is a change.
  if (memcmp(&now, &r->roster, sizeof now) != 0) return ZARN_EBUSY;
  for (uint32_t i = 0; i < r->count; ++i)
    if (!race_session_rider_valid(s, i, r->riders[i])) return ZARN_EBUSY;
  return physics_input_sources_check(r);
}

// ---- the rate readers -----------------------------------------------------------------------------

int physics_rate_get(const RiderStepContext* c, PhysicsStepRate* out) {
  if (out) *out = {};
  if (!c || !out) return ZARN_EINVAL;
  RaceSession* s = c->session;
  if (c->staging) {
    if (!s || !s->initialised || c->staging != physics_step_record(s)) return ZARN_EINVAL;
    const PhysicsStepRecord* r = physics_step_record(s);
    if (r->session != s) return ZARN_EINVAL;
    if (!r->running || s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active) return ZARN_EBUSY;
    // The context must carry this record's serial and the address of the step token as an integer.
    // Zero is refused first, so an unfilled context cannot match a zeroed record.
    if (c->staging_word == 0 || c->staging_word != r->serial || c->session_serial == 0 ||
        c->session_serial != (uintptr_t)s->physics.step_token)
      return ZARN_EBUSY;
    // The full comparison runs on every read, so a cached rate would miss a step that moved
    // between two reads.
    int rc = player_frame_step_check(s);
    if (rc != ZARN_OK) return rc;
    rc = physics_rate_check(&r->rate);
    if (rc != ZARN_OK) return rc;
    *out = r->rate;
    return ZARN_OK;
  }
  if (c->staging_word != 0 || c->session_serial != 0) return ZARN_EINVAL;
  // A context with no session at all is accepted outside a step and gets the 60 rate.
  if (s) {
    const PhysicsStepRecord* r = physics_step_record(s);
    if (r->state != PHYSICS_STEP_IDLE || r->running) return ZARN_EBUSY;
  }
  physics_rate_init(out, PHYSICS_RATE_60);
  return ZARN_OK;
}

int physics_rate_scale_dt(const RiderStepContext* c, float value, float* out) {
  if (out) *out = 0.0f;
  if (!out) return ZARN_EINVAL;
  PhysicsStepRate rate;
  int rc = physics_rate_get(c, &rate);
  if (rc != ZARN_OK) return rc;
  *out = x87_store_f32(x87_mul_f32_f32(value, rate.step_seconds));
  return ZARN_OK;
}

// At 60 the value is returned as given, with no multiplication and so no rounding.
int physics_rate_scale_factor(const RiderStepContext* c, float value, float* out) {
  if (out) *out = 0.0f;
  if (!out) return ZARN_EINVAL;
  PhysicsStepRate rate;
  int rc = physics_rate_get(c, &rate);
  if (rc != ZARN_OK) return rc;
  *out = rate.code == PHYSICS_RATE_60 ? value : x87_store_f32(x87_mul_f32_f32(value, rate.exponent));
  return ZARN_OK;
}
