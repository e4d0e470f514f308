// Timed cues: a trigger schedules a timer entry with the cue in its payload; when the delay
// runs out the timer callback checks it and runs the start on the engine thread, which the
// firing thread lends the engine lock. The timed guard keeps a second timed start from
// stacking a frame on the host's stack while one is under way.
#include <string.h>

#include <atomic>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_event_cues.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "game/rider/record/rider_record.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

// Counts failures past the log cap too, so the closing report can give the true total.
std::atomic<uint64_t> g_failures{0};

void failure_line(int32_t cue, int error) {
  const uint64_t n = g_failures.fetch_add(1) + 1;
  if (n <= ZARN_LOG_CAP_MOST) zarn_log("GAME_CUE_TIMED_FAILURE cue=%d error=%d", cue, error);
}

// The unlock runs whatever rc says; its own error shows only when there is no earlier one.
int unlock_with(SoundEngine* e, int rc) {
  int u = sound_engine_unlock(e);
  return rc != 0 ? rc : u;
}

float* bus9(SoundSystem* s) { return &s->mix.bus[CUE_GAIN_BUS].final_gain; }

struct TimedCall {
  SoundSystem* system;
  CueTimedPayload payload;
  float* gain;
  int32_t rising;
  int rc;
  int32_t played;
  // Tells a lend that failed before the callback ran from a start that ran and returned an error.
  int ran;
};

void timed_on_actor(void* data) {
  TimedCall* c = static_cast<TimedCall*>(data);
  c->rc = game_cue_timed_start(c->system, &c->payload, c->gain, c->rising, &c->played);
  c->ran = 1;
}

// Leaving r->done at 0 is what makes the timer try the entry again, so the early returns after the
// call below mean "later" and the fall through to the end means "over".
void fire(SoundTimerResult* r, void* argument, SoundTimerEntry* entry, int32_t rising) {
  if (!r) return;
  *r = {0, 0, 0};
  if (!entry) {
    r->done = 1;
    return;
  }
  CueTimedPayload p = {};
  memcpy(&p, entry->payload, sizeof(p));
  SoundSystem* s = static_cast<SoundSystem*>(argument);
  AudioServices* audio = s ? s->services : nullptr;
  HostContext* context = audio ? (audio->owner_context ? audio->owner_context : audio->context) : nullptr;
  SoundEngine* engine = s ? s->host_owner.engine : nullptr;
  float* gain = static_cast<float*>(entry->user);
  // A check that fails now fails on every later tick too: the entry ends.
  int rc = ZARN_OK;
  if (!s || !audio || !context || !context->actor || !engine) {
    rc = ZARN_EINVAL;
  } else if (!game_cue_gain_cell_valid(s, gain) || p.bank_slot < 0 ||
             static_cast<uint64_t>(p.bank_slot) >= s->host.banks.count) {
    rc = ZARN_ENOTSUP;
  } else if (rising && (p.bank_slot != CUE_BANK_SLOT || p.cue != CUE_RISING || p.volume != 127 || gain != bus9(s))) {
    rc = ZARN_ENOTSUP;
  }
  if (rc == 0) {
    // The call gets its own copy of the payload, and rc starts as an error so that a callback that
    // never ran cannot pass for success.
    TimedCall call = {s, p, gain, rising, ZARN_EIO, 0, 0};
    int error = 0;
    const int ok = sound_engine_call_on_actor(engine, context->actor, timed_on_actor, &call, &error);
    if (!call.ran) {
      if (error == ZARN_EAGAIN) return;  // tried again after the entry's delay
      rc = error != 0 ? error : ZARN_EIO;
    } else if (call.rc == ZARN_EBUSY && !call.played) {
      return;  // refused: tried again once the refusal ends
    } else {
      rc = call.rc;
      // The start succeeded but the lend reported a failure, so that failure is logged instead.
      if (rc == 0 && !ok) rc = error != 0 ? error : ZARN_EIO;
    }
  }
  r->done = 1;
  if (rc != 0) failure_line(p.cue, rc);
}

// Besides an active slot, a guard still set or a stop half done also refuses, so no new entry is
// scheduled while the last start is being cleaned up.
int timed_idle(SoundSystem* s) {
  if (!sound_system_usable(s) || s->services->tearing_down || s->timed_cue.active || s->cues.timed_guard ||
      s->cues.timed_stop_active)
    return ZARN_EBUSY;
  return ZARN_OK;
}

// Volume is fixed at 127, which the rising check in fire requires. The pitch reaches the voice
// only through the rising callback; game_cue_timed_start replaces it with -1 for the others. A
// negative index with rc 0 means nothing was scheduled, so *out is 0.
int schedule(SoundSystem* s, int32_t delay, int32_t cue, int32_t pitch, int32_t rising, int32_t* out) {
  CueTimedPayload p = {CUE_BANK_SLOT, cue, 127, pitch};
  uint8_t bytes[SOUND_TIMER_PAYLOAD] = {};
  memcpy(bytes, &p, sizeof(p));
  int32_t index = -1;
  int rc = sound_timer_schedule(&s->host.timers, delay, rising ? game_cue_timer_fire_rising : game_cue_timer_fire, s,
                                bus9(s), bytes, &index);
  if (rc != 0) return rc;
  if (out) *out = index >= 0 ? 1 : 0;
  return ZARN_OK;
}

}  // namespace

void game_cue_timer_fire(SoundTimerResult* r, void* system, SoundTimerEntry* entry) { fire(r, system, entry, 0); }

void game_cue_timer_fire_rising(SoundTimerResult* r, void* system, SoundTimerEntry* entry) {
  fire(r, system, entry, 1);
}

void game_cue_marker_fire(SoundTimerResult* r, void*, SoundTimerEntry*) {
  if (r) *r = {1, 0, 0};
}

int game_cue_timed_start(SoundSystem* s, const CueTimedPayload* p, float* gain, int32_t rising, int32_t* out_played) {
  if (out_played) *out_played = 0;
  if (!s || !p || !out_played) return ZARN_EINVAL;
  // Tested before the push, so a refused start leaves the stack untouched and the timer can simply
  // try again.
  if (s->cues.object_stop || s->cues.timed_guard) return ZARN_EBUSY;
  SoundParams* host = &s->host.params;
  int rc = sound_params_push(host);
  if (rc != 0) return rc;
  // Set only after the push succeeded: a set guard means this frame is on the stack and someone
  // still has to pop it.
  s->cues.timed_guard = 1;
  s->cues.timed_guard_depth = host->depth;
  int32_t handle = -1, started = 0;
  rc = game_cue_play(s, &s->timed_cue, p->bank_slot, p->cue, gain, &handle, &started, 1, p->volume,
                     rising ? p->pitch : -1);
  *out_played = rc == 0;
  // Pops only when the extra frame is on top again. Pushed to depth 3 and back at 3, it is popped
  // and the guard cleared; at 4 a nested frame lies above it, and a pop would take the wrong one.
  // The guard then stays set, as it does when the pop fails, and blocks timed starts until
  // game_cue_timed_stop.
  if (host->depth == s->cues.timed_guard_depth) {
    int popped = sound_params_pop(host);
    if (popped == 0) s->cues.timed_guard = 0;
    if (rc == 0) rc = popped;
  } else if (rc == 0) {
    // *out_played is already 1 here, which tells fire not to try the entry again.
    rc = ZARN_EBUSY;
  }
  return rc;
}

int game_cue_timed_stop(SoundSystem* s, StepResult* out) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  SoundEngine* e = s->host_owner.engine;
  if (!e) return ZARN_ENODEV;
  // Kept in the sound system rather than on the stack, so errors gathered in one call survive
  // until the call that completes the stop.
  StepResult& f = s->cues.timed_stop_result;
  if (!s->cues.timed_stop_active) {
    f = {};
    // The latched error is saved before the stop step cleans the slot up.
    f.error = s->timed_cue.latched_error;
    s->cues.timed_stop_active = 1;
  }
  int rc = sound_engine_lock(e);
  if (rc != 0) {
    *out = f;
    return rc;
  }
  StepResult st = {};
  // Runs again on each resumed call; a slot that is already idle answers done at once, so control
  // moves on to the guard.
  rc = game_cue_slot_stop_step(s, &s->timed_cue, &st);
  if (!st.done) {
    *out = f;
    return unlock_with(e, rc != 0 ? rc : ZARN_EBUSY);
  }
  if (st.error2 && !f.error2) f.error2 = st.error2;
  if (s->cues.timed_guard) {
    SoundParams* host = &s->host.params;
    // Waits until the frames above the guarded one are gone. The lock is released on this path, so
    // the caller must call again.
    if (host->depth != s->cues.timed_guard_depth) {
      *out = f;
      return unlock_with(e, ZARN_EBUSY);
    }
    rc = sound_params_pop(host);
    if (rc != 0) {
      // The first secondary error is kept. The guard stays set, so the next call tries the pop
      // again.
      if (!f.error2) f.error2 = rc;
      *out = f;
      return unlock_with(e, rc);
    }
    s->cues.timed_guard = 0;
  }
  *out = f;
  out->done = 1;
  // Cleared only after the copy to *out; the return below therefore reads out->error2, not f.
  f = {};
  s->cues.timed_stop_active = 0;
  game_cue_timed_failures_report();
  return unlock_with(e, out->error2);
}

int game_cue_rising(SoundSystem* s, int32_t player, int32_t* out) {
  if (out) *out = 0;
  if (!s || !out || player < 0 || player > 1) return ZARN_EINVAL;
  int rc = timed_idle(s);
  if (rc != 0) return rc;
  int16_t& stored = s->cues.rising_pitch[player];
  // A stored 0 reads as 4096: the first cue is scheduled at 4096 and stores 4352, the second plays
  // at 4352 and stores 4608.
  const int32_t pitch = stored == 0 ? static_cast<int32_t>(CUE_PITCH_UNIT) : static_cast<int32_t>(stored);
  rc = schedule(s, CUE_RISING_DELAY_MS, CUE_RISING, pitch, 1, out);
  // The pitch rises only when an entry was made; a full table leaves it for the next attempt.
  if (rc == 0 && *out) stored = static_cast<int16_t>(pitch + CUE_RISING_STEP);
  return rc;
}

int game_cue_78_delayed(SoundSystem* s, int32_t* out) {
  if (out) *out = 0;
  if (!s || !out) return ZARN_EINVAL;
  // Tested ahead of timed_idle so that a missing engine gives its own code rather than busy.
  if (!s->host_owner.engine) return ZARN_ENODATA;
  int rc = timed_idle(s);
  if (rc != 0) return rc;
  return schedule(s, CUE_START_DELAY_MS, CUE_START, -1, 0, out);
}

int game_cue_114_delayed(SoundSystem* s, const Rider* rider) {
  if (!s) return ZARN_EINVAL;
  if (!rider_is_local_player(rider)) return ZARN_OK;
  int rc = timed_idle(s);
  if (rc != 0) return rc;
  // Dropped on purpose of the signature: a full table also ends in 0, and the caller cannot tell
  // it from a scheduled cue.
  int32_t scheduled = 0;
  return schedule(s, CUE_ENCOUNTER_DELAY_MS, CUE_ENCOUNTER, -1, 0, &scheduled);
}

int game_cue_markers_cancel(SoundSystem* s) {
  if (!s) return ZARN_EINVAL;
  int32_t done = 0;
  // Matches on callback and system, so pending cue entries, which use other callbacks, are left
  // alone.
  int rc = sound_timer_cancel(&s->host.timers, game_cue_marker_fire, s, &done);
  if (rc != 0) return rc;
  return done ? ZARN_OK : ZARN_EBUSY;
}

int32_t game_cue_boost_line_value(int32_t mode) {
  // Mode 10 goes first because the split at 5 would give it 8. Mode 4 gives 4, modes 5 and 11 give
  // 8.
  if (mode == 10) return 16;
  return mode < 5 ? 4 : 8;
}

int game_cue_107_delayed(SoundSystem* s, Rider* rider) {
  if (!s) return ZARN_EINVAL;
  int32_t ok = 0;
  int rc = game_cue_rider_eligible(s, rider, &ok);
  if (rc != 0) return rc;
  // The rider record keeps no event timer: a rider reaching here has not finished.
  if (!ok) return ZARN_OK;
  // Checked before anything is scheduled or said; errors further down do not take back the cue
  // already scheduled.
  if (s->timed_cue.active || s->cues.timed_guard || s->cues.timed_stop_active) return ZARN_EBUSY;
  int32_t scheduled = 0;
  rc = schedule(s, CUE_BOOST_DELAY_MS, CUE_BOOST, -1, 0, &scheduled);
  if (rc != 0) return rc;
  // The line goes with the cue; a line that fails still leaves the marker to be set.
  int32_t state = RIDER_LINE_STATE_START;
  const int first = rider_state_line_step(s, rider, game_cue_boost_line_value(rider->mode.mode), &state);
  rc = game_cue_markers_cancel(s);
  // The old markers must be gone first, so a cancel still under way sets no new one.
  if (rc == 0 && s->main_cue.hold_count <= 0) {
    uint8_t bytes[SOUND_TIMER_PAYLOAD] = {};
    int32_t index = -1;
    rc = sound_timer_schedule(&s->host.timers, CUE_MARKER_DELAY_MS, game_cue_marker_fire, s, nullptr, bytes, &index);
  }
  // The line's error wins over one from the markers, but only after the marker work has run.
  return first != 0 ? first : rc;
}

void game_cue_timed_failures_report(void) {
  // Silent up to the cap, as each failure then had its own line.
  const uint64_t n = g_failures.load();
  if (n > ZARN_LOG_CAP_MOST)
    zarn_log("GAME_CUE_TIMED_FAILURE lines=%llu shown=%u", static_cast<unsigned long long>(n),
             static_cast<unsigned>(ZARN_LOG_CAP_MOST));
}

void game_cue_timed_failures_reset(void) { g_failures.store(0); }
