/*
 * Works through a numbered list of stops, keeping its progress in the sound system's reset block
 * so that a call resumes at the step where the last one waited. Step 12 finishes the loop restart
 * and takes the request borrow, steps 1 to 10 run in order, and at 11 the borrow goes back and the
 * block is zeroed. A busy, unfinished step is retried by the next call, while another failure in
 * the steps latches and leaves cancelling as the way out. Cancelling finishes just the work under
 * way, then returns the borrow.
 */
#include "audio/game/sound_reset.h"

#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"

namespace {

// Numbered above the loop's range because 0 means idle; once the restart block is done, the step
// drops to 1.
constexpr uint32_t kRestartStep = 12;
constexpr uint32_t kLastStep = 11;

bool retry(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// The hook whose slots step k stops (null: a step of another kind).
SoundFrameFn key_of(uint32_t step) {
  switch (step) {
    case 1: return speed_loop_hook;
    case 3: return board_base_hook;
    case 4: return character_local_hook;
    case 5: return character_other_hook;
    case 6: return character_three_hook;
    case 9: return instrument51_hook;
    case 10: return plain_sound_hook;
    default: return nullptr;
  }
}

int checks(SoundSystem* s) {
  if (!s || !s->services || !s->services->owner_context || s->services->sound_system != s) return ZARN_EINVAL;
  return sound_services_on_owner(s->services) ? ZARN_OK : ZARN_EPERM;
}

// Stops every slot keyed by the hook; 0 with *finished once none is left.
int stop_key(SoundSystem* s, SoundResetBlock* r, SoundFrameFn key, bool* finished) {
  *finished = false;
  SoundStopStatus st = {};
  int rc = sound_slot_stop_owned(&s->host, key, &r->cursor, &st);
  if (rc != 0) return rc;
  if (!st.finished) return ZARN_EBUSY;
  *finished = true;
  return st.first_error;
}

// The flag and the code are read together: unfinished with a busy code means wait, while finished
// with a nonzero code still latches and holds the reset at this step.
int run_step(SoundSystem* s, SoundResetBlock* r, bool* finished) {
  *finished = false;
  if (SoundFrameFn key = key_of(r->step)) return stop_key(s, r, key, finished);
  if (r->step == 7) {
    int32_t done = 0;
    int rc = sound_timer_cancel(&s->host.timers, game_cue_marker_fire, s, &done);
    if (rc != 0) return rc;
    *finished = done != 0;
    return *finished ? ZARN_OK : ZARN_EBUSY;
  }
  if (r->step == 8) {
    StepResult f = {};
    int rc = game_cue_slot_finish(s, &s->main_cue, &f);
    if (!f.done) return rc != 0 ? rc : ZARN_EBUSY;
    *finished = true;
    // Noted without stopping the reset, and an earlier second error is kept; f.error does stop it,
    // because the caller latches it.
    if (f.error2 && !r->second_error) r->second_error = f.error2;
    return f.error;
  }
  // Step 2: the speed loop's slots are gone, so it no longer plays or holds a level.
  if (r->step == 2) {
    GameplaySoundBlock* b = gameplay_sound_block(s);
    b->speed_loop_playing = 0;
    b->speed_loop_level = 0.0f;
  }
  *finished = true;
  return ZARN_OK;
}

void drop_dropped_hook(SoundSystem* s) {
  RiderSoundBlock* b = rider_sound_block(s);
  if (!b->hook_dropped) return;
  s->host.pending_callback = {};
  s->host.callback_pending = 0;
  s->frame_open = 0;
  s->frame_phase = 0;
  b->hook_dropped = 0;
}

int finish_borrow(SoundSystem* s, SoundResetBlock* r) {
  if (!r->borrowed) return ZARN_OK;
  int rc = sound_system_return_requests(s);
  // Cleared on success only, so a failed return can be tried again by a cancel and a completed one
  // is not repeated.
  if (rc == 0) r->borrowed = 0;
  return rc;
}

}  // namespace

int sound_reset_step(SoundSystem* s, uint32_t mode, int32_t* done, StepResult* out) {
  if (done) *done = 0;
  if (out) *out = {};
  if (!done || !out) return ZARN_EINVAL;
  int rc = checks(s);
  if (rc != 0) return rc;
  SoundResetBlock* r = &s->reset;
  // The mode is validated only at a start: mode 3 is invalid when idle, but gets busy while a mode
  // 1 reset runs.
  if (r->step == 0) {
    if (mode != 1 && mode != 2) return ZARN_EINVAL;
    if (s->host.retiring) return ZARN_EBUSY;
    *r = {};
    r->mode = mode;
    r->step = kRestartStep;
  } else if (r->mode != mode) {
    return ZARN_EBUSY;
  }
  if (r->cancelled) return ZARN_ECANCELED;
  if (r->error) return r->error;
  if (r->step == kRestartStep) {
    StepResult f = {};
    rc = loop_restart_finish(s, nullptr, &f);
    if (!f.done) return rc != 0 ? rc : ZARN_EBUSY;
    if (rc != 0 && !r->second_error) r->second_error = rc;
    rc = sound_system_borrow_requests(s);
    // The step stays 12 with no borrow held, so a cancel goes through the restart block again and
    // has nothing to return.
    if (rc != 0) return r->error = rc;
    r->borrowed = 1;
    r->step = 1;
  }
  // One call runs as many steps as finish. If step 4 is busy, the next call skips the restart
  // block and steps 1 to 3.
  while (r->step >= 1 && r->step < kLastStep) {
    bool finished = false;
    rc = run_step(s, r, &finished);
    if (!finished) {
      if (retry(rc)) return rc;
      return r->error = rc != 0 ? rc : ZARN_EBUSY;
    }
    if (rc != 0) return r->error = rc;
    ++r->step;
  }
  rc = finish_borrow(s, r);
  if (rc != 0) return r->error = rc;
  drop_dropped_hook(s);
  out->done = 1;
  out->error = r->result_error;
  out->error2 = r->second_error;
  *done = 1;
  *r = {};
  return ZARN_OK;
}

int sound_reset_all(SoundSystem* s, StepResult* out) {
  int32_t done = 0;
  int rc = sound_reset_step(s, 2, &done, out);
  // After completion the block is already zeroed, so its errors are copied only while the reset is
  // unfinished.
  if (out && !done && s) {
    out->error = s->reset.error;
    out->error2 = s->reset.second_error;
  }
  return rc;
}

int sound_reset_poll(SoundSystem* s, uint32_t mode, int32_t* done) {
  StepResult r = {};
  int rc = sound_reset_step(s, mode, done, &r);
  return done && *done && r.error ? r.error : rc;
}

int sound_reset_cancel(SoundSystem* s, uint32_t mode, StepResult* out) {
  if (out) *out = {};
  if (!out) return ZARN_EINVAL;
  int rc = checks(s);
  if (rc != 0) return rc;
  SoundResetBlock* r = &s->reset;
  if (r->step == 0) {
    out->done = 1;
    return ZARN_OK;
  }
  if (r->mode != mode) return ZARN_EBUSY;
  // Runs on the first cancel call only, so a resumed cancel keeps the result. With error 0 and
  // second error 5, the result becomes 5 and the second error 0.
  if (!r->cancelled) {
    r->cancelled = 1;
    if (!r->result_error) r->result_error = r->error ? r->error : r->second_error;
    r->second_error = 0;
    if (r->cursor.started) {
      int32_t error = 0;
      rc = sound_slot_stop_owned_finish(&s->host, &r->cursor, &error);
      if (rc != 0) return rc;
    }
  }
  if (r->step == kRestartStep) {
    StepResult f = {};
    rc = loop_restart_finish(s, nullptr, &f);
    if (!f.done) return rc != 0 ? rc : ZARN_EBUSY;
  } else if (r->cursor.started) {
    bool finished = false;
    // Uses the cursor's own key to complete the sweep already begun; the later steps are not run.
    rc = stop_key(s, r, r->cursor.key, &finished);
    if (!finished) return rc != 0 ? rc : ZARN_EBUSY;
  } else if (r->step == 8 && s->main_cue.active) {
    StepResult f = {};
    rc = game_cue_slot_finish(s, &s->main_cue, &f);
    if (!f.done) return rc != 0 ? rc : ZARN_EBUSY;
  }
  rc = finish_borrow(s, r);
  if (rc != 0) return rc;
  out->done = 1;
  out->error = r->result_error;
  *r = {};
  return ZARN_OK;
}
