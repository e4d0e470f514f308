/*
 * Runs the sound cleanup as a small state machine whose progress lies in the rider's own bytes, so
 * a call that meets a busy step returns and the next call resumes there. The caller passes the
 * same record until out->done is 1; only then does the first recorded error come out and the
 * record return to zero.
 */
#include "audio/game/rider/rider_sound_teardown.h"

#include <stddef.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/sound_system.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

static_assert(sizeof(RiderSoundTeardown) <= sizeof(RiderEmbedded::sound_release),
              "the teardown record lives in the rider's sound release bytes");
static_assert(offsetof(RiderEmbedded, sound_release) % alignof(RiderSoundTeardown) == 0,
              "the sound release bytes are aligned for the record");

namespace {

bool retry(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN; }

}  // namespace

RiderSoundTeardown* rider_sound_teardown_record(Rider* rider) {
  return rider ? reinterpret_cast<RiderSoundTeardown*>(rider->embedded.sound_release) : nullptr;
}

int rider_sound_teardown(SoundSystem* s, Rider* rider, RiderSoundTeardown* t, StepResult* out) {
  if (out) *out = {};
  if (!s || !rider || !t || !out) return ZARN_EINVAL;
  // Step 0 ends the loop restart block when this rider owns it; a free block or another
  // rider's is done at once.
  if (t->step == 0) {
    StepResult r = {};
    int rc = loop_restart_finish(s, rider, &r);
    // Not done with rc 0 still means call again, so it is reported as busy; step stays 0.
    if (!r.done) return retry(rc) || rc == 0 ? ZARN_EBUSY : rc;
    if (rc != 0 && !t->result.error2) t->result.error2 = rc;
    t->step = 1;
  }
  if (t->step == 1) {
    int32_t error = 0;
    int rc = sound_slot_stop_owner(&s->host, rider, &t->cursor, &error);
    // Step and cursor are kept, so the next call continues the slot walk where it stopped.
    if (retry(rc)) return rc;
    if (rc == 0) rc = error;
    if (rc != 0 && !t->result.error2) t->result.error2 = rc;
    t->cursor = 0;
    t->step = 2;
  }
  if (t->step == 2) {
    int rc = game_cue_markers_cancel(s);
    if (rc == ZARN_EBUSY) return rc;
    if (rc != 0 && !t->result.error2) t->result.error2 = rc;
    t->step = 3;
  }
  *out = t->result;
  out->done = 1;
  *t = {};
  // Read from out because the record was just cleared. The value can be an error although done is
  // 1, so done, not the return code, ends the polling.
  return out->error2;
}

void rider_sound_attach(void*, Rider*) {}
