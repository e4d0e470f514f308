// What a rider holds of the sound and replay services: its sound request's status, the
// release of what the speech system still plays for its voice, and a replay rider's
// recorded input.
#include "game/rider/roster/rider_roster.h"
#include "host/common/status.h"

namespace {

constexpr uint32_t kSoundSlots = 64;

// Keeps the first error; later ones never replace it.
void fold(int32_t* into, int32_t value) {
  if (*into == 0) *into = value;
}

}  // namespace

int rider_sound_request_status(Rider* r) {
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  if (!r->links.sound_request) return ZARN_ENODATA;
  const RiderRosterOps* ops = rider_roster_ops();
  RiderSoundRequestState st = {};
  int rc = ops->sound_request_state(ops->context, r->links.sound_request, &st);
  if (rc != 0) return rc;
  // An error outranks busy, and a pending code outranks the plain busy answer. Only an idle
  // request without an error gives 0.
  if (st.error != 0) return st.error;
  if (!st.busy) return 0;
  return st.pending_code != 0 ? st.pending_code : ZARN_EBUSY;
}

// Call it again until it returns 0. Progress is kept in the rider's life record, so each call
// resumes where the last one stopped.
int rider_speech_release(Rider* r) {
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  void* system = r->embedded.params.sound_system;
  if (!system) return ZARN_ENODATA;
  const RiderRosterOps* ops = rider_roster_ops();
  void* cx = ops->context;
  int rc = ops->sound_slots_present(cx, system);
  if (rc != 0) return rc;
  RiderLife& life = r->life;
  if (!life.speech_stop_started) {
    StepResult sub;
    step_result_clear(&sub);
    rc = ops->speech_abort_voice(cx, system, r->links.voice_ref, &sub);
    fold(&life.shutdown_error, sub.error);
    fold(&life.error2, sub.error2);
    if (!sub.done) return rc != 0 ? rc : ZARN_EBUSY;
    // Set once the abort is done, even if it reported an error, so the abort is not repeated and
    // the slots still get released.
    life.speech_stop_started = 1;
  }
  // A slot whose stop is still running is examined again on the next pass.
  while (life.speech_slot_cursor < kSoundSlots) {
    const uint32_t i = life.speech_slot_cursor;
    const int held = ops->sound_slot_holds(cx, system, i, r->links.voice_ref);
    if (held != 0 && held != 1) return held;
    if (held == 1) {
      StepResult sub;
      step_result_clear(&sub);
      rc = ops->sound_slot_stop(cx, system, i, &sub);
      // A stop that finishes with an error does not end the walk: the error is recorded and the
      // cursor moves on.
      fold(&life.error2, sub.error);
      if (!sub.done) return rc != 0 ? rc : ZARN_EBUSY;
    }
    // Reached only when the slot is free of this voice. If slot 5 is still stopping, the cursor
    // stays at 5 and the next call starts there, without looking at slots 0 to 4 again.
    life.speech_slot_cursor = i + 1;
  }
  return 0;
}

int rider_replay_input_read(Rider* r, void** record, void** buffer, uint32_t* count) {
  if (!record || !buffer || !count) return ZARN_EINVAL;
  // A null rider counts as cancelled, while one whose self link does not match is an invalid
  // argument.
  if (!r) return ZARN_ECANCELED;
  if (r->links.self != r) return ZARN_EINVAL;
  if (rider_check_active(r, ZARN_ECANCELED) != 0) return ZARN_ECANCELED;
  if (r->embedded.kind != (int32_t)RIDER_KIND_REPLAY) return ZARN_ENOENT;
  const RiderRosterOps* ops = rider_roster_ops();
  return ops->replay_track_read_input(ops->context, r->driving.input.replay_track, record, buffer, count);
}

int rider_replay_input_pending(Rider* r) {
  if (!r || r->embedded.kind != (int32_t)RIDER_KIND_REPLAY) return 0;
  const RiderRosterOps* ops = rider_roster_ops();
  return ops->replay_input_take(ops->context, r);
}
