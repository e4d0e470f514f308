/*
 * Drives the host's sound slots: a monitor pass that sends pan, pitch and volume and culls or
 * restarts sounds by distance, a pause or resume pass, and recovery from a failed pause. The
 * passes do not wait for a busy back end; they return its status, and the next call resumes from
 * cursors, step states and pending values kept in the host and its slots. Control and volume sends
 * branch on slot kind to speech, sequence player or instance table. A pause pass will not run
 * until the monitor pass has finished.
 */
#include <stdlib.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_slot_internal.h"
#include "audio/engine/voice/sound_memory.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Steps of one slot's visit. monitor_pass drives pan, pitch and finished, while
// sound_slot_distance_step drives the culling and restart steps in the same step_state entry. Idle
// must stay 0, because sound_slots_pause_step tests for 0.
enum : uint8_t {
  STEP_IDLE = 0,
  STEP_PAN = 1,
  STEP_PITCH = 2,
  STEP_FINISHED = 3,
  STEP_CULLING = 4,
  STEP_RESTARTING = 5,
  STEP_LIST_FINISHING = 6,
  STEP_RESTART_FAILED = 7,
};

// A change must be larger than the band to be sent: from a last pan of 1000, 1511 is dropped and
// 1512 goes out.
enum : int32_t { PAN_DEAD_BAND = 511, PITCH_DEAD_BAND = 255, VOLUME_DEAD_BAND = 4 };

// These two codes mean that the same call may be repeated; other nonzero codes are hard errors.
bool retry(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Valid only for a slot inside the host's own array.
uint32_t index_of(const SoundHost* host, const SoundSlot* s) { return (uint32_t)(s - host->slots); }


int32_t clamp_volume(int64_t v) { return v < 0 ? 0 : v > 127 ? 127 : (int32_t)v; }

bool list_empty(const SoundInstanceList* l) { return !l->handles && !l->count && !l->error && !l->busy; }

// Frees the handle array only and stops no sound, so the instances must already be stopped or
// taken over by the slot.
void list_free(SoundInstanceList* l) {
  sound_memory_release(l->handles);
  *l = {};
}

// The pan, second value and distance of the slot's attachment from its listener.
int listener_view(SoundHost*, SoundSlot* s, uint16_t* pan, int16_t* second, float* distance) {
  GameModule* m = game_module_current_get();
  if (!m) return ZARN_ENODATA;
  const SoundNeighbourOps* n = sound_neighbours_host();
  SoundFocus focus = {};
  int rc = n->focus_records(n->context, m, &focus);
  if (rc != 0) return rc;
  // The index must be 0 or 1 and also below the current listener count. A failure here goes back
  // through monitor_pass, which stays on this slot.
  if (s->listener_index < 0 || s->listener_index > 1 || (uint32_t)s->listener_index >= focus.count ||
      !focus.listeners[s->listener_index] || !s->attachment || !s->attachment->data.source)
    return ZARN_ENODATA;
  return n->listener_view(n->context, focus.listeners[s->listener_index], s->attachment->data.source, focus.world,
                          s->listener_option, s->listener_value, pan, second, distance);
}

// Step state 0 of a tracked slot: the Doppler pitch and the distance volume.
int pitch_and_volume(SoundHost* host, SoundSlot* s) {
  const SoundNeighbourOps* n = sound_neighbours_host();
  float factor = 1.0f;
  // A last distance of -1 means there is no earlier one to compare, so the factor stays 1 and the
  // pitch comes out as 4096.
  if (!x87_equal_f32(s->last_distance, -1.0f) && host->distance_volume_on) {
    // Old minus new distance, so the change is positive while the source comes closer.
    float change = x87_store_f32(x87_sub_f32_f32(s->last_distance, host->distance));
    int rc = n->doppler_factor(n->context, change, host->frame_seconds, &factor);
    if (rc != 0) return rc;
  }
  // The factor becomes a fixed-point pitch with 4096 as one: 1.5 gives 6144.
  host->pitch = x87_low32(x87_trunc64(x87_mul_f32(x87_load_f32(factor), 4096.0f)));
  int32_t volume = s->base_volume;
  // Flat slots skip the distance curve and keep their base volume.
  if (!s->flat) {
    float rolloff = x87_equal_f32(s->rolloff_distance, 0.0f) ? (float)SOUND_ROLLOFF_DEFAULT : s->rolloff_distance;
    int rc = n->distance_volume(n->context, volume, host->distance, rolloff, &volume);
    if (rc != 0) return rc;
    if (s->reference_volume != 127) {
      if (s->reference_volume == 0) return ZARN_EDOM;
      // Rescales so that the reference volume maps to 127: volume 50 with reference 100 gives 50 *
      // 127 / 100 = 63. The product is taken in 64 bits so it cannot overflow.
      int64_t v = (int64_t)volume * 127 / s->reference_volume;
      if (v > INT32_MAX || v < INT32_MIN) return ZARN_ERANGE;
      volume = (int32_t)v;
    }
  }
  host->volume = clamp_volume(volume);
  return ZARN_OK;
}

// A pan or pitch send with its pending pair; 11 and 16 stop the pass for a retry.
int send_pending(SoundHost* host, SoundSlot* s, int32_t which) {
  uint8_t* pending = which == 0 ? &s->pan_pending : &s->pitch_pending;
  int32_t done = 0;
  // The values come from the slot, not from the caller, so a retry repeats exactly what was first
  // chosen.
  int rc = which == 0 ? sound_slot_send_control(host, s, 0, s->pan_apply[0], s->pan_apply[1], &done)
                      : sound_slot_send_control(host, s, 1, s->pitch_apply, 0, &done);
  if (rc == 0) {
    if (done) *pending = 0;
    return done ? ZARN_OK : ZARN_EBUSY;
  }
  if (retry(rc)) return rc;
  // A hard error is parked in the slot and the pass goes on; monitor_pass returns it when it next
  // comes to this slot.
  s->retirement_error = rc;
  *pending = 0;
  return ZARN_OK;
}

int pan_step(SoundHost* host, SoundSlot* s) {
  int32_t pan = host->pan, second = host->pan_second;
  if (!s->pan_pending) {
    // Only the pan is measured against the band, so a change in the second value alone sends
    // nothing.
    if (abs(pan - s->last_pan) <= PAN_DEAD_BAND) return ZARN_OK;
    s->last_pan = pan;
    s->pan_apply[0] = pan;
    s->pan_apply[1] = second;
    // From here the pair is fixed until the send ends. A retry with other values is refused with
    // ZARN_EBUSY.
    s->pan_pending = 1;
  } else if (s->pan_apply[0] != pan || s->pan_apply[1] != second) {
    return ZARN_EBUSY;
  }
  return send_pending(host, s, 0);
}

int pitch_step(SoundHost* host, SoundSlot* s) {
  // Clamped before the comparison, so a pitch that stays above the maximum is not sent again on
  // each pass.
  int32_t pitch = host->pitch < 0 ? 0 : host->pitch > SOUND_PITCH_MAX ? SOUND_PITCH_MAX : host->pitch;
  if (!s->pitch_pending) {
    if (abs(pitch - s->last_pitch) <= PITCH_DEAD_BAND) return ZARN_OK;
    s->last_pitch = pitch;
    s->pitch_apply = pitch;
    s->pitch_pending = 1;
  } else if (s->pitch_apply != pitch) {
    return ZARN_EBUSY;
  }
  return send_pending(host, s, 1);
}

// The liveness of a culled slot, or the volume of a live one.
int volume_step(SoundHost* host, SoundSlot* s, int32_t computed) {
  // A culled slot gets no volume. It is polled until its fading sound has ended, and then loses
  // its id.
  if (s->culled) {
    int32_t plays = 0;
    int rc = slot_plays(host, s, &plays);
    if (rc != 0) return rc;
    if (!plays) {
      s->id = -1;
      s->culled = 0;
      s->playing = 0;
    }
    return ZARN_OK;
  }
  if (!s->volume_pending) {
    // The scale behind the pointer applies first, then the slot's own scale unless that is
    // negative: 100 with 0.5 and 0.5 gives 25.
    double v = (double)computed;
    if (s->volume_scale_ptr) v = x87_mul_f32(v, *s->volume_scale_ptr);
    if (x87_compare_f32(s->volume_scale, 0.0f) != X87_LESS) v = x87_mul_f32(v, s->volume_scale);
    int64_t t = x87_trunc64(v);
    int32_t volume = clamp_volume(t == INT64_MIN ? 0 : t);
    // A negative last volume forces a send. Otherwise 60 to 64 is dropped and 60 to 65 is sent.
    if (s->last_volume >= 0 && abs(volume - s->last_volume) <= VOLUME_DEAD_BAND) return ZARN_OK;
    s->last_volume = volume;
    // -1 goes through unclamped because sound_slot_apply_volume reads it as a stop.
    s->volume_apply = computed == -1 ? -1 : volume;
    s->volume_pending = 1;
  }
  return sound_slot_apply_volume(host, s);
}

// Clears the working state of the slot being left before moving on. If distance_slot kept its old
// value, sound_slot_distance_step would refuse the next slot as busy.
void next_slot(SoundHost* host) {
  host->step_state[host->cursor] = STEP_IDLE;
  ++host->cursor;
  host->callback_done = 0;
  host->callback_pending = 0;
  host->pending_callback = {nullptr, nullptr};
  host->distance_slot = nullptr;
}

int monitor_pass(SoundHost* host, float seconds) {
  if (!host->slots) return ZARN_EINVAL;
  if (host->retiring) return ZARN_ECANCELED;
  // An unfinished pass keeps its cursor and the frame time it began with; the seconds given to a
  // resuming call are ignored.
  if (!host->pass_active) {
    host->pass_active = 1;
    host->cursor = 0;
    host->frame_seconds = seconds;
    host->callback_done = 0;
    host->callback_pending = 0;
    host->distance_slot = nullptr;
  }
  while (host->cursor < SOUND_SLOTS) {
    SoundSlot* s = &host->slots[host->cursor];
    uint8_t& st = host->step_state[host->cursor];
    if (s->kind == SOUND_SLOT_FREE && st == STEP_IDLE) {
      next_slot(host);
      continue;
    }
    if (s->kind > SOUND_SLOT_SPEECH) return ZARN_ENOTSUP;
    // A parked error holds the pass at this slot until something clears it, such as
    // sound_slot_pause_reset.
    if (s->retirement_error) return s->retirement_error;
    // The check is skipped once the callback has finished or a step has begun, so a resumed visit
    // goes straight back to its unfinished work.
    if (st == STEP_IDLE && !host->callback_done) {
      int32_t free = 0;
      int rc = sound_slot_check(host, s, &free);
      if (rc != 0) return rc;
      if (free) {
        next_slot(host);
        continue;
      }
    }
    // A frame time that is not above zero ends the visit after the slot check, with no callback
    // and no sends.
    if (x87_compare_f32(host->frame_seconds, 0.0f) != X87_GREATER) {
      next_slot(host);
      continue;
    }
    if (!host->callback_done) {
      if (!host->callback_pending) {
        // Copied once per visit, so a retry calls the same callback even if the slot's own has
        // been replaced since.
        host->pending_callback = s->frame_callback;
        host->callback_pending = 1;
      }
      SoundFrameCallback cb = host->pending_callback;
      if (cb.callback) {
        uint64_t r = cb.callback(cb.user, s, host->frame_seconds);
        // The low half of the result is the error and the high half the done flag: 0x100000000
        // means finished without error.
        int32_t error = (int32_t)(uint32_t)r;
        uint32_t done = (uint32_t)(r >> 32);
        if (!done) return error != 0 ? error : ZARN_EBUSY;
        // Marked before the error is returned, so the next call does not run a finished callback
        // again.
        host->callback_done = 1;
        if (error != 0) return error;
      }
      host->callback_done = 1;
    }
    if (s->kind == SOUND_SLOT_SPEECH && st == STEP_IDLE) {
      const SoundNeighbourOps* n = sound_neighbours_host();
      SpeechVoiceStatus status = {};
      int rc = s->speech ? n->speech_voice_query(n->context, s->speech, s->id, &status) : ZARN_OK;
      if (rc != 0) return rc;
      // Only speech in state 2 goes on. A slot with no voice keeps the zeroed status and is
      // skipped as well.
      if (status.state != 2) {
        next_slot(host);
        continue;
      }
    }
    int32_t computed = s->base_volume;
    if (s->attachment && host->tracking_on) {
      if (st != STEP_FINISHED) {
        if (st == STEP_IDLE) {
          // Measured once per visit and held in the host, so retries of pan and pitch see
          // unchanged values.
          int rc = listener_view(host, s, &host->pan, &host->pan_second, &host->distance);
          if (rc != 0) return rc;
        }
        int32_t go_on = 0;
        int rc = sound_slot_distance_step(host, s, host->distance, &go_on);
        if (rc != 0) return rc;
        // The slot is out of range or needs no further control, so pan and pitch are skipped and
        // its volume becomes 0.
        if (!go_on) {
          s->last_distance = host->distance;
          host->volume = 0;
          st = STEP_FINISHED;
        } else {
          if (st == STEP_IDLE) {
            rc = pitch_and_volume(host, s);
            if (rc != 0) return rc;
            st = STEP_PAN;
          }
          if (st == STEP_PAN) {
            rc = pan_step(host, s);
            if (rc != 0) return rc;
            st = STEP_PITCH;
          }
          if (st == STEP_PITCH) {
            rc = pitch_step(host, s);
            if (rc != 0) return rc;
            s->last_distance = host->distance;
            st = STEP_FINISHED;
          }
        }
      }
      computed = host->volume;
    }
    // Set for untracked slots too, so that a busy volume send resumes at the volume and not at the
    // top of the visit.
    st = STEP_FINISHED;
    int rc = volume_step(host, s, computed);
    if (rc != 0) return rc;
    next_slot(host);
  }
  host->pass_active = 0;
  host->cursor = 0;
  return ZARN_OK;
}

// One pause-pass slot in sub-steps; *skip when the slot takes no part.
int pause_slot(SoundHost* host, SoundSlot* s, int32_t pause) {
  // The sub-step lives in the host, which works because only one slot is under way at a time. It
  // returns to 0 when the slot is done.
  if (host->pause_sub == 0) {
    int32_t free = 0;
    int rc = sound_slot_check(host, s, &free);
    if (rc != 0) return rc;
    // Culled slots are left out of pausing but not of resuming.
    if (free || (pause && s->culled)) return ZARN_OK;
    host->pause_sub = 1;
  }
  if (host->pause_sub == 1) {
    int32_t done = 0;
    // A pause is made by sending pitch 0, and a resume by sending the unit pitch.
    int rc = sound_slot_set_pitch_ex(host, s, pause ? 0 : SOUND_PITCH_UNIT, &done);
    if (rc != 0) return rc;
    if (!done) return ZARN_EBUSY;
    host->pause_sub = 2;
  }
  if (host->pause_sub == 2) {
    // A last volume of 0 to 4 already counts as silent and needs no send.
    if (pause && !(s->last_volume >= 0 && s->last_volume < 5)) {
      if (!s->volume_pending) {
        s->volume_apply = 0;
        s->volume_pending = 1;
      }
      int rc = sound_slot_apply_volume(host, s);
      if (rc != 0) return rc;
      // The next monitor pass sends the volume again.
      s->last_volume = 0;
    }
    host->pause_sub = 3;
  }
  if (host->pause_sub == 3) {
    if (s->kind == SOUND_SLOT_SEQUENCE) {
      const VoicePlayerOps* o = s->player.ops;
      if (!o || !o->pause) return ZARN_ENODEV;
      int rc = locked(host, [&] {
        int32_t r = 0;
        int c = o->pause(s->player.group, s->id, pause, &r);
        // Resuming a sequence sends the unit pitch again after the unpause, within the same locked
        // call.
        if (c == 0 && !pause && o->pitch) c = o->pitch(s->player.group, s->id, SOUND_PITCH_UNIT, &r);
        return c;
      });
      if (rc != 0) return rc;
    }
    host->pause_sub = 0;
  }
  return ZARN_OK;
}

}  // namespace

// The running flag rejects a nested call, for instance from a frame callback. It is cleared even
// when the pass stops early; pass_active then still marks the pass as unfinished.
int sound_slots_monitor(SoundHost* host, float seconds) {
  if (!host) return ZARN_EINVAL;
  if (host->monitor_running) return ZARN_EBUSY;
  host->monitor_running = 1;
  int rc = monitor_pass(host, seconds);
  host->monitor_running = 0;
  return rc;
}

// Decides by distance whether a slot plays. Sets *out_continue to 1 when the caller should go on
// with pan and pitch, and to 0 when the slot needs none. On a busy return the step state is kept,
// and the same slot must be passed again.
int sound_slot_distance_step(SoundHost* host, SoundSlot* s, float distance, int32_t* out_continue) {
  if (out_continue) *out_continue = 0;
  if (!host || !s || !out_continue || !host->slots || s < host->slots || s >= host->slots + SOUND_SLOTS ||
      s->kind < SOUND_SLOT_INSTANCE || s->kind > SOUND_SLOT_SPEECH)
    return ZARN_EINVAL;
  uint32_t index = index_of(host, s);
  // One slot at a time, because the distance, restart list and restart error in the host are
  // shared by all slots.
  if ((host->distance_slot && host->distance_slot != s) || (host->pass_active && host->cursor != index))
    return ZARN_EBUSY;
  host->distance_slot = s;
  uint8_t& st = host->step_state[index];
  if (st == STEP_IDLE) {
    host->distance = distance;
    // An audible distance of 0 turns culling off. With 50, a playing slot is culled at 60 and a
    // silent one started at 40, while exactly 50 changes neither.
    if (!s->flat && !x87_equal_f32(s->audible_distance, 0.0f)) {
      bool farther = x87_compare_f32(distance, s->audible_distance) == X87_GREATER;
      bool nearer = x87_compare_f32(distance, s->audible_distance) == X87_LESS;
      bool stoppable = s->kind == SOUND_SLOT_INSTANCE || s->kind == SOUND_SLOT_SEQUENCE;
      if (s->playing && farther) {
        if (!s->culled) {
          // The flags change before the fade is requested; a retry enters at the culling step and
          // does not test them again.
          s->playing = 0;
          s->culled = 1;
          st = stoppable ? STEP_CULLING : STEP_FINISHED;
        } else {
          st = STEP_FINISHED;
        }
      } else if (!s->playing && nearer) {
        if (s->kind == SOUND_SLOT_SEQUENCE && !s->player.stop_state) return ZARN_ENOTSUP;
        s->playing = 1;
        s->culled = 0;
        // Speech is only marked as playing again; it has no restart step.
        if (stoppable) st = STEP_RESTARTING;
      } else if (!s->playing) {
        st = STEP_FINISHED;
      }
    }
  }
  if (st == STEP_CULLING) {
    int rc;
    if (s->kind == SOUND_SLOT_INSTANCE) {
      SoundInstanceTable* t = slot_instances(host);
      int32_t r = 0;
      rc = t && t->engine ? sound_instance_ramp_volume(t, s->id, SOUND_SLOT_STOP_TICKS, -1, &r) : ZARN_ENODEV;
    } else {
      const VoicePlayerOps* o = s->player.ops;
      rc = o && o->fade ? locked(host, [&] { return o->fade(s->player.group, s->id, SOUND_SLOT_STOP_TICKS, -1); })
                        : ZARN_ENODEV;
    }
    if (rc != 0) return rc;
    // Recorded only once the fade was accepted, so a busy attempt leaves the old distance.
    s->last_distance = distance;
    st = STEP_FINISHED;
  }
  if (st == STEP_RESTARTING) {
    SoundParams* p = &host->params;
    // The restart plays from a frame of its own with volume 0, so the sound does not come in at
    // full level.
    if (!host->frame_pushed) {
      int rc = sound_params_push(p);
      if (rc != 0) return rc;
      p->volume_scale[p->depth] = s->volume_scale_ptr;
      p->volume[p->depth] = 0;
      p->frames[p->depth].volume = 0;
      host->frame_pushed = 1;
    }
    int32_t error = 0;
    int32_t new_id = -1;
    if (s->kind == SOUND_SLOT_INSTANCE) {
      SoundInstanceTable* t = slot_instances(host);
      SoundResult r = {};
      sound_instrument_play(&r, host->blobs, t, host->listeners, host->random, s->bank, (uint32_t)s->instrument,
                            &p->frames[p->depth], &host->restart_list);
      error = r.error;
      if (error == 0 && r.code >= 0) {
        // A code of zero or more is the new instance id. A negative code without an error becomes
        // ZARN_EIO below.
        new_id = r.code;
        list_free(&host->restart_list);
      } else if (error == 0) {
        error = ZARN_EIO;
      }
    } else {
      const SoundNeighbourOps* n = sound_neighbours_host();
      int32_t value = 0;
      error = n->voice_player_restart(n->context, &s->player, &p->frames[p->depth], &new_id, &value);
    }
    // A failed restart keeps the old id.
    if (new_id >= 0) s->id = new_id;
    // Popped before the error is looked at, so success and failure leave the stack at the same
    // depth.
    sound_params_pop(p);
    host->frame_pushed = 0;
    if (error != 0) {
      host->restart_error = error;
      // A failed start can leave instances in the list. They have to be stopped before the failure
      // is reported, and that may take several calls.
      if (!list_empty(&host->restart_list)) {
        st = STEP_LIST_FINISHING;
      } else if (new_id < 0) {
        st = STEP_RESTART_FAILED;
      } else {
        st = STEP_IDLE;
      }
    } else {
      st = STEP_IDLE;
    }
  }
  if (st == STEP_LIST_FINISHING) {
    SoundListStop out = {};
    int rc = sound_instance_list_stop(slot_instances(host), &host->restart_list, &out);
    if (!out.done) return rc != 0 ? rc : ZARN_EBUSY;
    list_free(&host->restart_list);
    st = STEP_RESTART_FAILED;
  }
  // Reports the stored error once and marks the slot as not playing, so a later call that finds it
  // in range tries the restart again.
  if (st == STEP_RESTART_FAILED) {
    int32_t error = host->restart_error != 0 ? host->restart_error : ZARN_EIO;
    host->restart_error = 0;
    s->playing = 0;
    st = STEP_IDLE;
    host->distance_slot = nullptr;
    return error;
  }
  if (st == STEP_FINISHED) {
    // Back to idle and released here; monitor_pass then writes its own finished state over this.
    st = STEP_IDLE;
    host->distance_slot = nullptr;
    *out_continue = 0;
    return ZARN_OK;
  }
  *out_continue = 1;
  // The slot keeps its claim in distance_slot, and next_slot drops it at the end of the visit.
  return ZARN_OK;
}

// Sends pan when which is 0, using both values, or pitch when it is 1, using the first. Speech
// reports its own completion; for sequences and instances a zero result counts as done.
int sound_slot_send_control(SoundHost* host, SoundSlot* s, int32_t which, int32_t value, int32_t value2,
                            int32_t* out_done) {
  if (out_done) *out_done = 0;
  if (!host || !s || !out_done || which < 0 || which > 1) return ZARN_EINVAL;
  switch (s->kind) {
    case SOUND_SLOT_SPEECH: {
      const SoundNeighbourOps* n = sound_neighbours_host();
      if (!s->speech) return ZARN_ENODEV;
      return which == 0 ? n->speech_voice_set_pan(n->context, s->speech, value, value2, out_done)
                        : n->speech_voice_set_pitch(n->context, s->speech, value, out_done);
    }
    case SOUND_SLOT_SEQUENCE: {
      const VoicePlayerOps* o = s->player.ops;
      if (!o || (which == 0 ? !o->pan : !o->pitch)) return ZARN_ENODEV;
      int rc = locked(host, [&] {
        int32_t r = 0;
        return which == 0 ? o->pan(s->player.group, s->id, value, value2, &r)
                          : o->pitch(s->player.group, s->id, value, &r);
      });
      if (rc == 0) *out_done = 1;
      return rc;
    }
    case SOUND_SLOT_INSTANCE: {
      SoundInstanceTable* t = slot_instances(host);
      if (!t || !t->engine) return ZARN_ENODEV;
      int32_t r = 0;
      int rc = which == 0 ? sound_instance_set_pan(t, s->id, (int16_t)value, value2, &r)
                          : sound_instance_set_pitch(t, s->id, (uint16_t)value, &r);
      if (rc == 0) *out_done = 1;
      return rc;
    }
    default: return ZARN_ENOTSUP;
  }
}

int sound_slot_set_pitch_ex(SoundHost* host, SoundSlot* s, int32_t pitch, int32_t* out_done) {
  int rc = sound_slot_send_control(host, s, 1, pitch, 0, out_done);
  // Recorded only after the send is complete, so the dead band in pitch_step compares with a pitch
  // that was accepted.
  if (rc == 0 && *out_done) s->last_pitch = pitch;
  return rc;
}

int sound_slot_set_pitch(SoundHost* host, SoundSlot* s, int32_t pitch) {
  int32_t done = 0;
  int rc = sound_slot_set_pitch_ex(host, s, pitch, &done);
  // Folds an unfinished send into ZARN_EBUSY for callers that want one status.
  return rc != 0 ? rc : done ? ZARN_OK : ZARN_EBUSY;
}

// Sends the stored volume, where -1 asks for a stop. With nothing pending it succeeds at once.
int sound_slot_apply_volume(SoundHost* host, SoundSlot* s) {
  if (!host || !s) return ZARN_EINVAL;
  if (!s->volume_pending) return ZARN_OK;
  int32_t v = s->volume_apply;
  int rc;
  int32_t r = 0;
  switch (s->kind) {
    case SOUND_SLOT_SPEECH: {
      const SoundNeighbourOps* n = sound_neighbours_host();
      if (!s->speech) return ZARN_ENODEV;
      if (v == -1) {
        int32_t done = 0;
        rc = n->speech_voice_stop_step(n->context, s->speech, &done);
        if (rc == 0 && !done) rc = ZARN_EBUSY;
      } else {
        rc = n->speech_voice_set_volume(n->context, s->speech, v);
      }
      break;
    }
    case SOUND_SLOT_SEQUENCE: {
      const VoicePlayerOps* o = s->player.ops;
      if (!o) return ZARN_ENODEV;
      rc = locked(host, [&] {
        return v == -1 ? o->stop(s->player.group, s->id, &r) : o->set_volume(s->player.group, s->id, v, &r);
      });
      break;
    }
    case SOUND_SLOT_INSTANCE: {
      SoundInstanceTable* t = slot_instances(host);
      if (!t || !t->engine) return ZARN_ENODEV;
      if (v == -1) {
        SoundInstance* i = sound_instance_lookup_locked(t, s->id);
        // An id that is no longer in the table counts as already stopped.
        rc = i ? sound_instance_stop(t, i) : ZARN_OK;
      } else {
        rc = sound_instance_set_volume(t, s->id, v, &r);
      }
      break;
    }
    default: return ZARN_ENOTSUP;
  }
  // Busy keeps the value pending for the next call. Any other result ends the request, and an
  // error is both returned and parked in the slot.
  if (rc == ZARN_EBUSY) return rc;
  s->volume_pending = 0;
  if (rc != 0) s->retirement_error = rc;
  return rc;
}

int sound_slots_pause_step(SoundHost* host, int32_t pause, int32_t* out_done) {
  if (out_done) *out_done = 0;
  if (!host || !out_done || !host->slots) return ZARN_EINVAL;
  // A hard error blocks both pausing and resuming until sound_slots_pause_recover clears it.
  if (host->pause_error) return host->pause_error;
  if (host->monitor_running || host->pass_active) return ZARN_EBUSY;
  // A slot left in the middle of a step would mix its pending sends with those of the pause.
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (host->step_state[i] != 0) return ZARN_EBUSY;
  // Reduced to 0 or 1, so that 1 and 2 count as the same mode in the comparison below.
  pause = pause != 0;
  if (!host->pause_active) {
    host->pause_active = 1;
    host->pause_cursor = 0;
    host->pause_sub = 0;
    host->pause_mode = pause;
    host->pause_retry = 0;
    // Raised when a pause pass begins and lowered only when a resume pass ends, so a half paused
    // host counts as paused.
    if (pause) host->paused = 1;
  } else if (host->pause_mode != pause) {
    return ZARN_EBUSY;
  }
  for (; host->pause_cursor < SOUND_SLOTS; ++host->pause_cursor) {
    int rc = pause_slot(host, &host->slots[host->pause_cursor], pause);
    if (rc != 0) {
      host->pause_retry = retry(rc);
      // Busy leaves the cursor for a plain repeat. A hard error is stored with its slot number,
      // which tells sound_slot_pause_reset what to stop.
      if (!host->pause_retry) {
        host->pause_error = rc;
        host->pause_error_slot = host->pause_cursor;
      }
      return rc;
    }
  }
  if (!pause) host->paused = 0;
  host->pause_active = 0;
  host->pause_cursor = 0;
  *out_done = 1;
  return ZARN_OK;
}

int sound_slots_pause(SoundHost* host, int32_t pause, SoundPauseResult* out) {
  if (!out) return ZARN_EINVAL;
  *out = {};
  int32_t done = 0;
  int rc = sound_slots_pause_step(host, pause, &done);
  out->done = done;
  out->first_error = rc;
  // A null host is refused by the step above, so retry is simply 0 then.
  out->retry = host ? host->pause_retry : 0;
  return rc;
}

int sound_slot_pause_reset(SoundHost* host, int32_t which, int32_t* out_done) {
  if (out_done) *out_done = 0;
  if (!host || !out_done || !host->slots || host->pause_error_slot >= SOUND_SLOTS) return ZARN_EINVAL;
  SoundSlot* s = &host->slots[host->pause_error_slot];
  int32_t* slot_errors[2] = {&s->retirement_error, &s->latched_error};
  for (int32_t* e : slot_errors) {
    if (*e == 0) continue;
    // With which 0, errors 5 and 9 go to first and second if both are free. With which 1 only the
    // second place is used, and a filled place keeps its value.
    int32_t* to = which == 0 && host->recover_first == 0 ? &host->recover_first : &host->recover_second;
    if (*to == 0) *to = *e;
    *e = 0;
  }
  // A sequence is stopped at its player first, unless a reset is already under way. The common
  // stop that follows may need further calls.
  if (s->kind == SOUND_SLOT_SEQUENCE && s->player.ops && s->player.ops->stop && !s->resetting) {
    int rc = locked(host, [&] {
      int32_t r = 0;
      return s->player.ops->stop(s->player.group, s->id, &r);
    });
    if (rc != 0) return rc;
  }
  SoundStopStatus st = {};
  int rc = sound_slot_stop(host, s, &st);
  if (rc != 0) return rc;
  *out_done = st.finished;
  return st.finished ? ZARN_OK : ZARN_EBUSY;
}

// Stops the slot that broke a pause, then runs a resume pass over all slots. Stage 1 resets the
// failed slot, stage 2 resumes, and stage 3 resets a slot that failed while resuming. Repeat until
// done; recover_busy stays set in between and holds off sound_host_teardown.
int sound_slots_pause_recover(SoundHost* host, SoundPauseResult* out) {
  if (!host || !out || !host->slots) return ZARN_EINVAL;
  *out = {};
  host->recover_busy = 1;
  if (host->recover_stage == 0) {
    if (host->pause_error == 0 && !host->pause_active) {
      host->recover_busy = 0;
      out->done = 1;
      return ZARN_OK;
    }
    // The first place keeps the oldest error, even if a recovery is entered again.
    if (host->recover_first == 0) host->recover_first = host->pause_error;
    host->pause_error = 0;
    host->recover_stage = 1;
  }
  if (host->recover_stage == 1) {
    int32_t done = 0;
    int rc = sound_slot_pause_reset(host, 0, &done);
    if (rc != 0 || !done) {
      out->retry = host->recover_retry = retry(rc);
      return rc != 0 ? rc : ZARN_EBUSY;
    }
    // The failed pass ends; resume passes start from the first slot.
    host->pause_active = 0;
    host->recover_stage = 2;
  }
  for (;;) {
    if (host->recover_stage == 3) {
      int32_t done = 0;
      int rc = sound_slot_pause_reset(host, 1, &done);
      if (rc != 0 || !done) {
        out->retry = host->recover_retry = retry(rc);
        return rc != 0 ? rc : ZARN_EBUSY;
      }
      host->recover_stage = 2;
    }
    int32_t done = 0;
    int rc = sound_slots_pause_step(host, 0, &done);
    if (rc == 0 && done) break;
    // No stored error means the step was only busy, so the caller is asked to retry.
    if (host->pause_error == 0) {
      out->retry = host->recover_retry = 1;
      return rc != 0 ? rc : ZARN_EBUSY;
    }
    // Must be cleared, or the next resume step would return it at once.
    host->pause_error = 0;
    host->recover_stage = 3;
  }
  out->done = 1;
  out->first_error = host->recover_first;
  out->second_error = host->recover_second;
  out->retry = 0;
  // The errors have been handed out; zeroing them with the stage lets the next recovery start
  // fresh.
  host->recover_first = host->recover_second = 0;
  host->recover_stage = 0;
  host->recover_busy = 0;
  host->recover_retry = 0;
  return ZARN_OK;
}
