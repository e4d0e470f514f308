// Gameplay cues over the cue slots. A start is a short transaction under the engine lock:
// push a parameter frame, start the instrument, hand its voice to a sound slot, pop the
// frame. Whatever a failed start left (a taken slot, live instances, a pushed frame) is
// undone by the stop step, which the next start waits for.
#include "audio/game/game_cue.h"
#include "audio/game/music_request.h"

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// The timed cue has a parameter stack of its own; the main cue shares the host's. Push, pop and
// the depth test in the stop step must all go through this choice, or a frame would be popped from
// the wrong stack.
SoundParams* stack_of(SoundSystem* s, const CueSlot* c) {
  return c == &s->timed_cue ? &s->timed_cue_params : &s->host.params;
}

CueSlot* other_of(SoundSystem* s, const CueSlot* c) { return c == &s->timed_cue ? &s->main_cue : &s->timed_cue; }

// The slots take a voice's parameters from the top frame of the host's stack, so a timed
// start hands its frame over to the extra frame its guard pushed there.
int frame_to_host(SoundHost* host, const SoundParams* from, int32_t f) {
  // Overwrites the host's top frame without pushing one. The per-frame values sit in separate
  // arrays and are copied one by one, so a value added to the frames needs a line here too, or
  // timed cues would play with the host's old one.
  SoundParams* to = &host->params;
  const int32_t t = to->depth;
  if (t < 0 || t >= SOUND_PARAMS_FRAMES) return ZARN_EINVAL;
  to->frames[t] = from->frames[f];
  to->attachment_inline[t] = from->attachment_inline[f];
  to->attachment[t] = from->attachment[f];
  to->volume[t] = from->volume[f];
  to->volume_scale[t] = from->volume_scale[f];
  to->owner[t] = from->owner[f];
  to->listener_index[t] = from->listener_index[f];
  to->audible_distance[t] = from->audible_distance[f];
  to->rolloff_distance[t] = from->rolloff_distance[f];
  to->flat[t] = from->flat[f];
  to->reference_volume[t] = from->reference_volume[f];
  to->auto_close[t] = from->auto_close[f];
  to->listener_option[t] = from->listener_option[f];
  to->listener_value[t] = from->listener_value[f];
  to->attenuation[t] = from->attenuation[f];
  to->frame_callback[t] = from->frame_callback[f];
  to->blocked[t] = from->blocked[f];
  return ZARN_OK;
}

// Unlocks in both cases and lets the earlier error win; the unlock's own error shows only when the
// work succeeded.
int unlock_with(SoundEngine* e, int rc) {
  int u = sound_engine_unlock(e);
  return rc != 0 ? rc : u;
}

// Runs under the engine lock on an idle slot. On an error after active is set it returns at once
// and leaves its marks in the slot, from which game_cue_slot_stop_step knows what to undo. A bad
// bank slot is refused before that and leaves the slot untouched.
int start(SoundSystem* s, CueSlot* c, int32_t bank_slot, int32_t cue, float* gain, int32_t* out_handle,
          int32_t* out_started, int32_t set_volume, int32_t volume, int32_t pitch) {
  if (bank_slot < 0 || !s->host.banks.slots || static_cast<uint64_t>(bank_slot) >= s->host.banks.count ||
      !s->host.slots)
    return ZARN_ENODEV;
  c->active = 1;
  c->instance = -1;
  SoundParams* p = stack_of(s, c);
  int rc = sound_params_push(p);
  if (rc != 0) return rc;
  const int32_t d = p->depth;
  SoundPlayParams* f = &p->frames[d];
  if (set_volume) {
    // The stack entry keeps the volume as given while the frame's byte is clamped: 200 is stored
    // as 200 in the first and as 127 in the second.
    p->volume[d] = volume;
    f->volume = static_cast<int8_t>(volume < 0 ? 0 : (volume > 127 ? 127 : volume));
  }
  // A negative pitch means none was given, and the pushed frame keeps its own.
  if (pitch >= 0) f->pitch = static_cast<uint16_t>(pitch);
  // The depth is noted along with the flag because the stop step may pop this frame only while it
  // is on top.
  c->frame_index = d;
  c->frame_pushed = 1;
  p->volume_scale[d] = gain;
  if (gain) {
    // The gain is used twice: its address stays in the frame, and its present value scales the
    // frame's volume before the instrument starts.
    rc = sound_params_scale_volume(p, *gain);
    if (rc != 0) return rc;
  }
  const BankSlot* b = &s->host.banks.slots[bank_slot];
  const int32_t bank = b->state == 1 ? b->blob_index : -1;
  SoundResult r = {};
  sound_instrument_play(&r, s->host.blobs, s->host.banks.instances, s->host.listeners, s->host.random, bank,
                        static_cast<uint32_t>(cue), f, &c->instances);
  // Set before the result is looked at, so that a start that reports an error is still searched
  // for instances to stop.
  c->instances_live = 1;
  c->instance = r.code;
  if (out_handle) *out_handle = r.code;
  if (r.error != 0) return r.error;
  // Any negative code is a failure here, including one that comes without an error.
  if (r.code < 0) return ZARN_EIO;
  SoundSlot* taken = nullptr;
  if (p != &s->host.params) {
    rc = frame_to_host(&s->host, p, d);
    if (rc != 0) return rc;
  }
  rc = sound_slot_acquire_core(&s->host, &s->host.params, r.code, bank, cue, p->volume[d], &taken);
  if (rc != 0) return rc;
  c->slot = taken;
  // Reported as soon as a slot holds the voice, ahead of the pop. A caller can thus see started 1
  // together with an error and knows that a voice needs stopping.
  if (taken && out_started) *out_started = 1;
  rc = sound_params_pop(p);
  if (rc != 0) return rc;
  // The voice now belongs to the sound slot, so the cue slot drops its marks and is free for the
  // next start.
  c->instances_live = 0;
  c->active = 0;
  c->frame_pushed = 0;
  c->slot = nullptr;
  return ZARN_OK;
}

// Keeps the first error of a stop that may take many calls; later ones are dropped.
void merge_second(StepResult* r, int rc) {
  if (rc != 0 && !r->error2) r->error2 = rc;
}

// A step that has not finished: its error, else 16.
int not_done(StepResult* out, const StepResult& kept, int rc) {
  *out = kept;
  out->done = 0;
  return rc != 0 ? rc : ZARN_EBUSY;
}

// A failed query counts as not eligible. Callers that return ZARN_OK for such a rider therefore
// also skip the cue quietly while the system is not usable.
bool eligible(SoundSystem* s, const Rider* rider) {
  int32_t ok = 0;
  return game_cue_rider_eligible(s, rider, &ok) == 0 && ok;
}

int stop_held(SoundSystem* s, CueSlot* c, int32_t* out_done) {
  SoundStopStatus st = {};
  int rc = sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, c->held_handle, 0.0f, &st);
  *out_done = rc == 0 && st.finished;
  return rc;
}

}  // namespace

// Checks the request, then runs the start under the engine lock. The handle output is not cleared
// here, so callers set it to -1 first to recognise a start that never reached the instrument.
int game_cue_play(SoundSystem* s, CueSlot* c, int32_t bank_slot, int32_t cue, float* gain, int32_t* out_handle,
                  int32_t* out_started, int32_t set_volume, int32_t volume, int32_t pitch) {
  if (out_started) *out_started = 0;
  if (!s || !c || (c != &s->main_cue && c != &s->timed_cue)) return ZARN_EINVAL;
  SoundEngine* e = s->host_owner.engine;
  if (!e) return ZARN_ENODEV;
  // The address is kept in the frame, so only cells inside the sound system, or null, are
  // accepted.
  if (!game_cue_gain_cell_valid(s, gain)) return ZARN_EINVAL;
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  // The two cue slots exclude each other: a start left unfinished on either one blocks both until
  // its stop step has run.
  if (s->cues.object_stop || c->active || c->finishing || other_of(s, c)->active) return unlock_with(e, ZARN_EBUSY);
  rc = start(s, c, bank_slot, cue, gain, out_handle, out_started, set_volume, volume, pitch);
  // Latched only if the start left something to undo. Later stop calls report this error as the
  // first of their two.
  if (rc != 0 && c->active) c->latched_error = rc;
  return unlock_with(e, rc);
}

// Undoes a failed start in stages: slot, instance, parameter frame, instance list. Each stage
// clears its mark when it is through, so a repeated call resumes at the one that was not. The
// caller holds the engine lock, and an inactive slot is done at once.
int game_cue_slot_stop_step(SoundSystem* s, CueSlot* c, StepResult* out) {
  if (out) *out = {};
  if (!s || !c || !out) return ZARN_EINVAL;
  if (!c->active) {
    out->done = 1;
    return ZARN_OK;
  }
  StepResult& r = c->stop_result;
  r.error = c->latched_error;
  if (c->slot) {
    // The sound slot may have been given to another voice since; it is stopped only while it still
    // carries this cue's instance id.
    if (c->slot->kind == SOUND_SLOT_INSTANCE && c->slot->id == c->instance) {
      SoundStopStatus st = {};
      int rc = sound_slot_stop(&s->host, c->slot, &st);
      merge_second(&r, rc);
      if (rc != 0 || !st.finished) return not_done(out, r, rc);
    }
    c->slot = nullptr;
  }
  if (c->instances_live && c->instance >= 0) {
    SoundInstanceTable* t = s->host.banks.instances;
    SoundInstance* i = t ? sound_instance_lookup(t, c->instance) : nullptr;
    if (i) {
      int rc = sound_instance_stop_held(t, i);
      merge_second(&r, rc);
      if (rc != 0) return not_done(out, r, rc);
    }
    c->instance = -1;
  }
  if (c->frame_pushed) {
    SoundParams* p = stack_of(s, c);
    // Frames come off in stack order. With frame index 3 and depth 4 another frame lies on top, so
    // the step answers 16 and tries again on a later call.
    if (p->depth != c->frame_index) return not_done(out, r, 0);
    int rc = sound_params_pop(p);
    merge_second(&r, rc);
    if (rc != 0) return not_done(out, r, rc);
    c->frame_pushed = 0;
  }
  if (c->instances.handles || c->instances.count || c->instances.busy || c->instances.error) {
    SoundListStop ls = {};
    int rc = sound_instance_list_stop(s->host.banks.instances, &c->instances, &ls);
    merge_second(&r, rc);
    if (!ls.done) return not_done(out, r, rc);
  }
  *out = r;
  out->done = 1;
  c->instances_live = 0;
  c->active = 0;
  c->latched_error = 0;
  // The result has been copied out, so the slot is wiped for the next start. The return value
  // carries the errors of stopping; the start's own error is in the error field.
  c->stop_result = {};
  return out->error2;
}

int game_cue_slot_stop(SoundSystem* s, CueSlot* c, StepResult* out) {
  if (out) *out = {};
  if (!s || !c || !out) return ZARN_EINVAL;
  SoundEngine* e = s->host_owner.engine;
  if (!e) return ZARN_ENODEV;
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  return unlock_with(e, game_cue_slot_stop_step(s, c, out));
}

// Brings a cue slot to rest over repeated calls: first a failed start, then the held loop. The
// finishing flag stays set between calls and makes game_cue_play refuse the slot; the errors
// gathered so far wait in finish_result.
int game_cue_slot_finish(SoundSystem* s, CueSlot* c, StepResult* out) {
  if (out) *out = {};
  if (!s || !c || !out) return ZARN_EINVAL;
  StepResult& f = c->finish_result;
  if (!c->finishing) {
    c->finishing = 1;
    int32_t held_error = 0;
    if (c->stop_pending) {
      int rc = sound_slot_take_error(&s->host, SOUND_SLOT_INSTANCE, c->held_handle, &held_error);
      if (rc != 0) held_error = rc;
    }
    // Taken on the first call, before the stop below clears the latched error. A failed start's
    // error goes ahead of the held voice's.
    f.error = c->latched_error ? c->latched_error : held_error;
  }
  if (c->active) {
    StepResult st = {};
    int rc = game_cue_slot_stop(s, c, &st);
    if (!st.done) return not_done(out, f, rc);
    merge_second(&f, st.error2);
    if (c == &s->main_cue) s->cues.start_cue_pending = 0;
  }
  // A loop that is still held is treated like a release that has not completed. The count is
  // cleared only after the voice has stopped, so repeated calls come back to this stop.
  if (c->hold_count > 0) c->stop_pending = 1;
  if (c->stop_pending) {
    int32_t done = 0;
    int rc = stop_held(s, c, &done);
    merge_second(&f, rc);
    c->finish_error = f.error2;
    if (!done) return not_done(out, f, rc);
    c->stop_pending = 0;
  }
  c->hold_count = 0;
  c->releasing = 0;
  *out = f;
  out->done = 1;
  f = {};
  c->finishing = 0;
  return out->error2;
}

int game_cue_slot_finish_status(SoundSystem* s, CueSlot* c, int32_t* out_done) {
  if (out_done) *out_done = 0;
  if (!out_done) return ZARN_EINVAL;
  StepResult r = {};
  int rc = game_cue_slot_finish(s, c, &r);
  *out_done = static_cast<int32_t>(r.done);
  // The error that began the trouble goes ahead of the stop's own result, even while the finish is
  // still running.
  return r.error ? r.error : rc;
}

int game_cue_main_stop(SoundSystem* s, StepResult* out) {
  if (out) *out = {};
  if (!s || !out || !s->services || !s->services->context) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  return game_cue_slot_stop(s, &s->main_cue, out);
}

// Compares addresses, not values: a cell is valid if it is one of this system's bus gains,
// character gains or two single gains. Null is valid and means that no gain is applied.
int game_cue_gain_cell_valid(const SoundSystem* s, const float* cell) {
  if (!cell) return 1;
  if (!s) return 0;
  for (uint32_t i = 0; i < MIX_BUSES; ++i)
    if (cell == &s->mix.bus[i].final_gain) return 1;
  for (uint32_t i = 0; i < MIX_CHARACTERS; ++i)
    if (cell == &s->mix.character[i]) return 1;
  return cell == &s->object_event_gain || cell == &s->spare_gain;
}

int game_cue_rider_eligible(SoundSystem* s, const Rider* rider, int32_t* out) {
  if (out) *out = 0;
  if (!s || !out) return ZARN_EINVAL;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  *out = rider && rider_is_local_player(rider) ? 1 : 0;
  return ZARN_OK;
}

// Counts holds: the first starts the loop, further ones raise the count and may add the accent.
// Each successful hold needs a game_cue_release, and the loop stops with the last. A rider who is
// not eligible changes nothing and gets ZARN_OK.
int game_cue_hold(SoundSystem* s, CueSlot* c, const Rider* rider, int32_t accent) {
  if (!s || !c) return ZARN_EINVAL;
  if (!eligible(s, rider)) return ZARN_OK;
  if (c->stop_pending || c->active || c->finishing) return ZARN_EBUSY;
  int rc = game_cue_markers_cancel(s);
  if (rc != 0) return rc;
  float* gain = &s->mix.bus[CUE_GAIN_BUS].final_gain;
  if (c->hold_count == 0) {
    int32_t handle = -1, started = 0;
    rc = game_cue_play(s, c, CUE_BANK_SLOT, CUE_HOLD, gain, &handle, &started, 0, 0, -1);
    // Stored even on failure, because the pending stop set below finds the voice by this handle.
    c->held_handle = handle;
    if (rc != 0) {
      if (started) c->stop_pending = 1;
      return rc;
    }
  }
  if (accent) {
    int32_t handle = -1, started = 0;
    rc = game_cue_play(s, c, CUE_BANK_SLOT, CUE_HOLD_ACCENT, gain, &handle, &started, 0, 0, -1);
    if (rc != 0) {
      if (c->hold_count == 0) c->stop_pending = 1;  // the loop started above must not be left
      return rc;
    }
  }
  ++c->hold_count;
  c->stop_pending = 0;
  return ZARN_OK;
}

// Drops one hold and stops the loop when the last is gone. While that stop is unfinished,
// releasing is set and a repeated call goes straight to it without counting down again.
int game_cue_release(SoundSystem* s, CueSlot* c, const Rider* rider) {
  if (!s || !c) return ZARN_EINVAL;
  if (c->finishing) return ZARN_EBUSY;
  if (!c->releasing) {
    if (!eligible(s, rider)) return ZARN_OK;
    if (c->active || c->stop_pending) return ZARN_EBUSY;
    // With 3 holds the count becomes 2 and the loop plays on; with 1 it becomes 0 and the stop
    // begins; with 0 it would become -1 and is put back to 0 with nothing to stop.
    const int32_t before = c->hold_count--;
    if (before >= 2) return ZARN_OK;
    c->hold_count = 0;
    if (before < 1) return ZARN_OK;
    c->stop_pending = 1;
    c->releasing = 1;
  }
  int32_t done = 0;
  int rc = stop_held(s, c, &done);
  // If the stop failed or is still running, both flags stay set, and the next call tries the same
  // voice again.
  if (done) c->stop_pending = 0;
  if (!c->stop_pending) c->releasing = 0;
  return rc;
}

int32_t game_cue_meter_pitch(float stored, float x) {
  const float v = x87_compare_f32(stored, x) == X87_LESS ? stored : x;
  const int64_t q = x87_trunc64_f32(x87_div_f32_store(x87_load_f32(v), -0.2f));
  const uint32_t pitch = static_cast<uint32_t>(CUE_PITCH_UNIT) - 80u * static_cast<uint32_t>(q);
  return static_cast<int32_t>(pitch & 0xFFFFu);
}

int game_cue_meter(SoundSystem* s, const Rider* rider, int32_t player, float x) {
  if (!s) return ZARN_EINVAL;
  if (!eligible(s, rider)) return ZARN_OK;
  if (player < 0 || player > 1) return ZARN_ERANGE;
  int32_t handle = -1, started = 0;
  const int32_t pitch = game_cue_meter_pitch(s->cues.meter[player], x);
  int rc = game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, CUE_METER, &s->mix.bus[CUE_GAIN_BUS].final_gain, &handle,
                         &started, 1, 127, pitch);
  // The new level is stored only after the cue has started, so a refused call leaves the old level
  // for the next pitch.
  if (rc == 0) s->cues.meter[player] = x;
  return rc;
}

int game_cue_meter_full(SoundSystem* s, const Rider* rider, int32_t player) {
  if (!s) return ZARN_EINVAL;
  if (!eligible(s, rider)) return ZARN_OK;
  if (player < 0 || player > 1) return ZARN_ERANGE;
  // A meter already stored as full does not sound again until another level has been stored.
  if (x87_equal_f32(s->cues.meter[player], 1.0f)) return ZARN_OK;
  int32_t handle = -1, started = 0;
  int rc = game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, CUE_METER_FULL, &s->mix.bus[CUE_GAIN_BUS].final_gain,
                         &handle, &started, 1, 127, -1);
  if (rc == 0) s->cues.meter[player] = 1.0f;
  return rc;
}

int game_cue_counter(SoundSystem* s, const Rider* rider, int32_t n) {
  if (!s) return ZARN_EINVAL;
  if (n <= 0 || !eligible(s, rider)) return ZARN_OK;
  // The cue marks a drop of the last two digits: from 98 to 103 the remainder falls to 3 and it
  // plays, from 103 to 150 it rises and is just stored. If the cue fails, the old remainder stays,
  // so the next call can see the drop again.
  const int32_t v = n % 100;
  if (v < s->cues.counter_last) {
    SoundInstanceTable* t = s->host.banks.instances;
    // The previous counter voice is stopped first, because there is room for one handle and an
    // older voice could no longer be reached.
    if (s->cues.counter_played && t) {
      SoundInstance* i = sound_instance_lookup_locked(t, s->cues.counter_handle);
      if (i) {
        int rc = sound_instance_stop(t, i);
        if (rc != 0) return rc;
      }
    }
    int32_t handle = -1, started = 0;
    int rc = game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, CUE_COUNTER, &s->mix.bus[CUE_GAIN_BUS].final_gain,
                           &handle, &started, 0, 0, -1);
    if (rc != 0) return rc;
    s->cues.counter_handle = handle;
    s->cues.counter_played = 1;
  }
  s->cues.counter_last = v;
  return ZARN_OK;
}

int game_sound_charge_cue_end(SoundSystem* s, const Rider* rider, float* level) {
  if (!s || !level) return ZARN_EINVAL;
  // A level of 0 means that no charge cue is held. The level is zeroed only after the release
  // succeeded, so a busy release is tried again on the next call and a finished one is not
  // repeated.
  if (x87_compare_f32(*level, 0.0f) == X87_GREATER) {
    int rc = game_cue_release(s, &s->main_cue, rider);
    if (rc != 0) return rc;
  }
  *level = 0.0f;
  return ZARN_OK;
}

namespace {

float* cue_gain(SoundSystem* s) { return &s->mix.bus[CUE_GAIN_BUS].final_gain; }

// Unlike the cues that go through eligible, this one answers ZARN_EBUSY while the system is not
// usable, so the caller can tell a skipped rider from a cue to retry.
int local_main_cue(SoundSystem* s, const Rider* rider, int32_t cue) {
  if (!s) return ZARN_EINVAL;
  if (!rider_is_local_player(rider)) return ZARN_OK;
  if (!sound_system_usable(s) || s->main_cue.active) return ZARN_EBUSY;
  int32_t handle = -1, started = 0;
  return game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, cue, cue_gain(s), &handle, &started, 0, 0, -1);
}

// Stops without a fade. The loop counts as held until the stop has finished, so an error or
// ZARN_EBUSY leaves the handle for another call.
int stop_loop(SoundSystem* s) {
  if (!s->cues.loop_held) return ZARN_OK;
  SoundStopStatus st = {};
  int rc = sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, s->cues.loop_handle, 0.0f, &st);
  if (rc != 0) return rc;
  if (!st.finished) return ZARN_EBUSY;
  s->cues.loop_held = 0;
  s->cues.loop_handle = -1;
  return ZARN_OK;
}

}  // namespace

int game_cue_97(SoundSystem* s, const Rider* rider) { return local_main_cue(s, rider, CUE_HANDPLANT); }

int game_cue_119(SoundSystem* s, const Rider* rider) { return local_main_cue(s, rider, CUE_TRICK); }

int game_cue_rising_reset(SoundSystem* s, const Rider* rider, int32_t player) {
  if (!s) return ZARN_EINVAL;
  if (!rider_is_local_player(rider)) return ZARN_OK;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  if (player < 0 || player > 1) return ZARN_ERANGE;
  s->cues.rising_pitch[player] = CUE_PITCH_UNIT;
  return ZARN_OK;
}

int game_sound_loop_start(SoundSystem* s, const Rider* rider) {
  if (!s) return ZARN_EINVAL;
  if (!eligible(s, rider)) return ZARN_OK;
  // One loop handle is kept, so the old loop must be gone before a new one may replace it.
  int rc = stop_loop(s);
  if (rc != 0) return rc;
  int32_t handle = -1, started = 0;
  rc = game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, CUE_LOOP, cue_gain(s), &handle, &started, 0, 0, -1);
  if (rc != 0) return rc;
  s->cues.loop_handle = handle;
  s->cues.loop_held = 1;
  return ZARN_OK;
}

int game_sound_loop_stop(SoundSystem* s, const Rider* rider) {
  if (!s) return ZARN_EINVAL;
  // A null rider stops the loop regardless of whose it is; a rider who is not a local player
  // leaves it playing.
  if (rider && !rider_is_local_player(rider)) return ZARN_OK;
  return stop_loop(s);
}

int game_cue_109_expiring(SoundSystem* s) {
  if (!s || !s->host_owner.engine) return ZARN_EINVAL;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  int32_t handle = -1, started = 0;
  int rc = game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, CUE_LEADER, cue_gain(s), &handle, &started, 0, 0, -1);
  if (rc != 0) return rc;
  // game_cue_play has released its own lock by now, so the tick counter is read under a second
  // one. The queue entry carries the handle with a deadline CUE_LEADER_TICKS after that tick.
  rc = sound_engine_lock(s->host_owner.engine);
  if (rc != 0) return rc;
  const int32_t deadline = static_cast<int32_t>(s->host.timers.tick_count + CUE_LEADER_TICKS);
  rc = sound_engine_unlock(s->host_owner.engine);
  if (rc != 0) return rc;
  return sound_queue_push(s, SOUND_RING_KIND_LEADER, handle, deadline, 0, 0);
}

int game_cue_start(SoundSystem* s, int32_t* out_done) {
  if (out_done) *out_done = 0;
  if (!s || !out_done) return ZARN_EINVAL;
  if (!sound_system_usable(s) || s->cues.start_cue_pending || s->main_cue.active) return ZARN_EBUSY;
  if (!game_module_current_get()) return ZARN_ENODEV;
  int32_t handle = -1, started = 0;
  int rc = game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, CUE_START, &s->mix.bus[CUE_START_BUS].final_gain, &handle,
                         &started, 0, 0, -1);
  if (rc != 0) {
    // Pending only if the failed start left something in the main slot. game_cue_start then
    // answers ZARN_EBUSY until game_cue_start_finish or the slot's finish has cleaned up.
    s->cues.start_cue_pending = s->main_cue.active;
    return rc;
  }
  *out_done = 1;
  return ZARN_OK;
}

// Polled by a requester until done is 1. Kind 3 needs the start cue alone; kind 1 may also wait
// for the level music. Once the music request belongs to the requester, later calls skip the cue,
// so it is not played twice.
int game_cue_start_gate(SoundSystem* s, int32_t kind, const void* requester, int32_t* out_done, int32_t* out_started,
                        StepResult* out_status) {
  if (out_done) *out_done = 0;
  if (out_started) *out_started = 0;
  if (out_status) *out_status = {};
  if (!s || !requester || !out_done || !out_started || !out_status) return ZARN_EINVAL;
  if (kind == 3) return game_cue_start(s, out_done);
  // The cue played on an earlier call: only the level music it started is polled now.
  if (!game_music_request_owned(s, requester)) {
    int rc = game_cue_start(s, out_done);
    if (rc != 0 || !*out_done || kind != 1 || !s->world_ready) return rc;
    const GameMusicState* m = game_music_state(s);
    const int32_t t = m->theme_id;
    // Level music is requested when no music plays, or when the music player exists and the theme
    // is 1, 2, 3 or 201. With any other theme the cue alone completes the gate.
    const bool level_music = !m->music_plays ||
                             (s->music.player && (t == 1 || t == 2 || t == 3 || t == 201));
    if (!level_music) return ZARN_OK;
    *out_done = 0;
  }
  int rc = game_music_request_level(s, requester, out_started, out_status);
  if (rc != 0) return rc;
  *out_done = out_status->done ? 1 : 0;
  return out_status->done ? ZARN_OK : ZARN_EBUSY;
}

int game_cue_start_finish(SoundSystem* s, StepResult* out) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  if (!s->cues.start_cue_pending) {
    out->done = 1;
    return ZARN_OK;
  }
  int rc = game_cue_slot_stop(s, &s->main_cue, out);
  // Follows the done flag, not the return value: a stop that finished with errors also frees the
  // start cue.
  if (out->done) s->cues.start_cue_pending = 0;
  return rc;
}

// Refuses under the same conditions as game_cue_hold and cancels the markers first too, but plays
// once and leaves the hold count alone.
int game_cue_108_checked(SoundSystem* s, CueSlot* c, const Rider* rider) {
  if (!s || !c) return ZARN_EINVAL;
  if (!eligible(s, rider)) return ZARN_OK;
  if (c->stop_pending || c->active || c->finishing) return ZARN_EBUSY;
  int rc = game_cue_markers_cancel(s);
  if (rc != 0) return rc;
  int32_t handle = -1, started = 0;
  return game_cue_play(s, c, CUE_BANK_SLOT, CUE_EMPTY_BOOST, cue_gain(s), &handle, &started, 0, 0, -1);
}

// Sets the level that the next meter cue compares with, without sounding anything or looking at
// the rider.
int game_cue_meter_store(SoundSystem* s, uint32_t which, float value) {
  if (!s) return ZARN_EINVAL;
  if (which > 1) return ZARN_ERANGE;
  s->cues.meter[which] = value;
  return ZARN_OK;
}
