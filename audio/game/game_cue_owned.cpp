// The main-slot cues of the loop stop, the player sound update and the race intro, and the
// requester-owned cue 116 with its finish and its wait.
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

float* bus(SoundSystem* s, uint32_t n) { return &s->mix.bus[n].final_gain; }

// A pitch of -1 leaves the voice pitch alone. With set_volume 0 the volume argument is a mere
// placeholder, as game_cue_play applies it only when the flag is set. The handle is written on
// failure too, so callers look at the return code first.
int play_main(SoundSystem* s, int32_t cue, uint32_t gain_bus, int32_t set_volume, int32_t* out_handle) {
  int32_t handle = -1, started = 0;
  int rc = game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, cue, bus(s, gain_bus), &handle, &started, set_volume,
                         set_volume ? 127 : 0, -1);
  if (out_handle) *out_handle = handle;
  return rc;
}

}  // namespace

int game_cue_108(SoundSystem* s, const Rider* rider) {
  if (!s) return ZARN_EINVAL;
  int32_t ok = 0;
  int rc = game_cue_rider_eligible(s, rider, &ok);
  if (rc != 0) return rc;
  if (!ok) return ZARN_OK;
  // The eligibility call has already answered for an unusable system, so only the slot is left to
  // test.
  if (s->main_cue.active) return ZARN_EBUSY;
  return play_main(s, CUE_EMPTY_BOOST, CUE_GAIN_BUS, 0, nullptr);
}

int game_cue_123(SoundSystem* s) {
  if (!s) return ZARN_EINVAL;
  if (!sound_system_usable(s) || s->main_cue.active) return ZARN_EBUSY;
  return play_main(s, CUE_LOOP_END, CUE_START_BUS, 0, nullptr);
}

int game_cue_104(SoundSystem* s) {
  if (!s) return ZARN_EINVAL;
  // Unlike 108 and 123, this cue does not test the main slot itself; a slot already active is left
  // to game_cue_play.
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  return play_main(s, CUE_PLAYER_UPDATE, CUE_GAIN_BUS, 1, nullptr);
}

int game_cue_105(SoundSystem* s, const Rider* rider) {
  if (!s) return ZARN_EINVAL;
  int32_t ok = 0;
  int rc = game_cue_rider_eligible(s, rider, &ok);
  if (rc != 0) return rc;
  if (!ok) return ZARN_OK;
  GameModule* m = game_module_current_get();
  GameplayContext* g = m ? m->gameplay_context : nullptr;
  if (!g || !g->replay_manager) return ZARN_ENODATA;
  // The flag works both ways: it lifts the replay focus refusal below, yet ends in 0 without a cue
  // once no transition is pending.
  const bool flagged = (m->flags & 1u) != 0;
  const int32_t focus = static_cast<int32_t>(*g->replay_manager);
  // Refuses each nonzero focus up to 9, negative values included: 3 gives the error, 0 and 10 go
  // on.
  if (!flagged && focus != 0 && focus <= 9) return ZARN_ENOTSUP;
  if (g->pending != 0) return ZARN_EBUSY;
  // The rider record keeps no event timer: a rider reaching here has not finished.
  if (g->current != CUE_RACING_STATE || flagged) return ZARN_OK;
  return play_main(s, CUE_BOOST_END, CUE_GAIN_BUS, 1, nullptr);
}

int game_cue_intro(SoundSystem* s, int32_t cue, int32_t* out_done) {
  if (out_done) *out_done = 0;
  if (!s || !out_done || (cue != CUE_INTRO && cue != CUE_INTRO_SHORT)) return ZARN_EINVAL;
  if (!sound_system_usable(s) || s->cues.start_cue_pending || s->main_cue.active) return ZARN_EBUSY;
  const bool short_cue = cue == CUE_INTRO_SHORT;
  int rc = play_main(s, cue, short_cue ? CUE_GAIN_BUS : CUE_START_BUS, short_cue ? 1 : 0, nullptr);
  if (rc != 0) {
    // A failure that left the slot active must be cleaned up through game_cue_start_finish, which
    // clears this flag; one that left it idle stores 0, so the intro can be tried again at once.
    s->cues.start_cue_pending = s->main_cue.active;
    return rc;
  }
  *out_done = 1;
  return ZARN_OK;
}

int game_cue_owned_116(SoundSystem* s, const void* requester) {
  if (!s || !requester) return ZARN_EINVAL;
  SoundOwnedCue& o = s->cues.owned;
  if (o.requester && o.requester != requester) return ZARN_EBUSY;
  if (o.finishing) return ZARN_ECANCELED;
  // Repeats the old error without a new start until the finish has reset the record.
  if (o.latched_error) return o.latched_error;
  // Refused before the record is written, so a busy answer claims nothing for the requester.
  if (!sound_system_usable(s) || s->main_cue.active) return ZARN_EBUSY;
  int32_t handle = -1;
  int rc = play_main(s, CUE_OWNED, CUE_GAIN_BUS, 0, &handle);
  // The claim is taken even when the start failed; the requester has to run the finish before
  // another one can play the cue.
  o.requester = requester;
  o.active = 1;
  o.handle = rc == 0 ? handle : -1;
  if (rc != 0) {
    o.latched_error = rc;
    o.started_active = s->main_cue.active;
  }
  return rc;
}

int game_cue_owned_finish(SoundSystem* s, const void* requester, StepResult* out) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  SoundOwnedCue& o = s->cues.owned;
  if (!o.requester || o.requester != requester) {
    out->done = 1;
    return ZARN_OK;
  }
  // Only the first call seeds the result with the start's error; resumed calls keep what has been
  // gathered since.
  if (!o.finishing) {
    o.result = {};
    o.result.error = o.latched_error;
    o.finishing = 1;
  }
  if (o.started_active) {
    StepResult st = {};
    int rc = game_cue_slot_stop(s, &s->main_cue, &st);
    // started_active stays set here, so the next call takes the slot stop up again.
    if (!st.done) {
      *out = o.result;
      return rc != 0 ? rc : ZARN_EBUSY;
    }
    if (st.error2 && !o.result.error2) o.result.error2 = st.error2;
    o.started_active = 0;
  }
  if (o.handle >= 0) {
    SoundStopStatus st = {};
    int rc = sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, o.handle, 0.0f, &st);
    if (rc != 0 && !o.result.error2) o.result.error2 = rc;
    // The handle is kept on an error or an unfinished stop, so the next call comes back to the
    // voice without repeating the slot stop.
    if (rc != 0 || !st.finished) {
      *out = o.result;
      return rc != 0 ? rc : ZARN_EBUSY;
    }
    o.handle = -1;
  }
  *out = o.result;
  out->done = 1;
  // Reset only after the result was copied out. The handle needs its own -1, since the zeroed
  // record would name voice 0 to the handle >= 0 tests.
  o = {};
  o.handle = -1;
  return out->error2;
}

int game_cue_owned_wait(SoundSystem* s, const void* requester) {
  if (!s) return ZARN_EINVAL;
  const SoundOwnedCue& o = s->cues.owned;
  if (o.requester != requester || o.handle < 0) return ZARN_OK;
  SoundSlot* slot = nullptr;
  int rc = sound_slot_find(&s->host, SOUND_SLOT_INSTANCE, o.handle, &slot);
  if (rc != 0) return rc;
  // A voice that is no longer found, or is culled, counts as over. The record stays claimed until
  // game_cue_owned_finish.
  return slot && !slot->culled ? ZARN_EBUSY : ZARN_OK;
}
