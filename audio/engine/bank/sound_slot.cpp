/*
 * Tracks playing sounds in a fixed table of slots, each holding an instance, a sequence or a
 * speech voice. A start walks the table for a free slot, copies the top parameter frame into it
 * and then marks its kind. The same walk reclaims slots, because checking one also stops an
 * auto-close sound that has ended. Fades and stops may need several calls: EAGAIN or EBUSY means
 * call again with the same arguments, and progress is kept in the slot's flags or the caller's
 * cursor. Each kind's stop ends in one shared tail that frees the slot and drops its references.
 */
#include "audio/engine/bank/sound_slot.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "audio/engine/bank/sound_slot_internal.h"
#include "audio/engine/voice/sound_memory.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "game/loop/game_module.h"

namespace {

// Counts every reported failure, logged or not, so the suppressed number is whatever lies above
// the log cap.
std::atomic<uint64_t> g_failure_lines{0};

// The two codes that mean "not yet". Callers keep their flags and cursors on these, and treat any
// other error as final for that step.
bool retry(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

void report_failure(const SoundHost* host, const SoundSlot* s, int error) {
  uint64_t n = g_failure_lines.fetch_add(1, std::memory_order_relaxed);
  if (n >= ZARN_LOG_CAP_MOST) return;
  ptrdiff_t index = host && host->slots ? s - host->slots : -1;
  zarn_log("SOUND_MONITOR_FAILURE error=%d index=%td mode=%d handle=%d bank=%d instrument=%d close=%u reset=%u "
           "fade=%u retirement_error=%d attachment=%p group=%p stream=%p\n",
           error, index, (int)s->kind, s->id, s->bank, s->instrument, (unsigned)s->auto_close,
           (unsigned)s->resetting, (unsigned)s->fading, s->retirement_error, (const void*)s->attachment,
           s->player.group, (const void*)s->speech);
}

// A count of 0 is left alone, so it cannot wrap, and the release callback runs only on the step
// from 1 to 0.
void object_release(SoundAttachmentObject* o) {
  if (!o || o->count == 0) return;
  if (--o->count == 0 && o->release) o->release(o);
}


// The n-th free slot (1-based) of a check walk, or null.
int take_free(SoundHost* host, SoundSlot** out) {
  *out = nullptr;
  // The caller has already raised nesting, so an outermost start looks for the first free slot and
  // a start made inside it for the second. The outer start's slot still reads as free until its
  // kind is set, and this keeps the inner one from taking it.
  int32_t n = host->nesting;
  int32_t seen = 0;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundSlot* s = &host->slots[i];
    int32_t free = 0;
    int rc = sound_slot_check(host, s, &free);
    // One failing slot ends the walk, so a slot that is fading or cannot be stopped makes the
    // start fail even if a later slot is free.
    if (rc != 0) return rc;
    if (free && ++seen == n) {
      *out = s;
      return ZARN_OK;
    }
  }
  return ZARN_OK;
}

int start_refusal(SoundHost* host, bool arguments) {
  if (!host) return ZARN_EINVAL;
  // Tested before the arguments, so a retiring host answers EBUSY even to a call that is otherwise
  // invalid.
  if (host->retiring) return ZARN_EBUSY;
  if (!arguments || !host->slots || host->params.depth < 0 || host->params.depth >= SOUND_PARAMS_FRAMES ||
      !host->params.blocked)
    return ZARN_EINVAL;
  if (host->params.blocked[host->params.depth]) return ZARN_ENOTSUP;
  return ZARN_OK;
}

void fill_common(SoundSlot* s) {
  s->culled = 0;
  s->last_pan = SOUND_PAN_AFTER_STOP;
  s->last_volume = -1;
  s->last_pitch = SOUND_PITCH_NONE;
  // A leftover error would make sound_slot_check report the new sound as failed instead of asking
  // whether it plays.
  s->retirement_error = 0;
  s->volume_pending = 0;
}

// The tail every kind's stop ends with.
int stop_tail(SoundHost* host, SoundSlot* s) {
  // The kind turns free before the player is released. If that release has to wait, the slot is
  // free by kind with stop_state still set, and the next stop comes back here through the free
  // case of kind_stop.
  s->kind = SOUND_SLOT_FREE;
  s->culled = 0;
  s->last_pitch = SOUND_PITCH_NONE;
  s->last_pan = SOUND_PAN_AFTER_STOP;
  s->last_volume = -1;
  s->volume_pending = 0;
  int rc = sound_slot_release_player(host, s);
  if (rc != 0) return rc;
  // The latched error is handed out once, as the result of the stop. A stop can therefore return
  // an error although the slot is fully released.
  int32_t latched = s->latched_error;
  s->latched_error = 0;
  return latched;
}

int kind_stop(SoundHost* host, SoundSlot* s) {
  switch (s->kind) {
    case SOUND_SLOT_INSTANCE: return sound_slot_stop_instance(host, s);
    case SOUND_SLOT_SEQUENCE: return sound_slot_stop_sequence(host, s);
    case SOUND_SLOT_SPEECH: return sound_slot_stop_speech(host, s);
    case SOUND_SLOT_FREE: return stop_tail(host, s);
    default: return ZARN_ENOTSUP;
  }
}

// Kind alone is not enough: a player stop that is still pending means the tail has to run again.
bool slot_ended(const SoundSlot* s) { return s->kind == SOUND_SLOT_FREE && !s->player.stop_state; }

// Free with nothing of a stop left to finish.
bool slot_idle(const SoundSlot* s) { return slot_ended(s) && !s->player.ops; }

int cursor_take(SoundHost* host) {
  if (host->retiring) return ZARN_EBUSY;
  // Adding one to -1 would give 0 and lose track of the walks under way, so the count is refused
  // at that point.
  if (host->cursors == -1) return ZARN_EOVERFLOW;
  ++host->cursors;
  return ZARN_OK;
}

void cursor_drop(SoundHost* host) {
  if (host->cursors > 0) --host->cursors;
}

// A running fade is advanced; 16 while it still runs.
int advance_fade(SoundHost* host, SoundSlot* s) {
  if (!s->fading) return ZARN_OK;
  int32_t done = 0;
  // A final error clears the fading flag inside the step, so it is returned once from here and the
  // next call passes straight through.
  int rc = sound_slot_fade_step(host, s, &done);
  if (rc != 0) return rc;
  return s->fading ? ZARN_EBUSY : ZARN_OK;
}

}  // namespace

SoundEngine* slot_engine(SoundHost* host) {
  return host && host->banks.instances ? host->banks.instances->engine : nullptr;
}

SoundInstanceTable* slot_instances(SoundHost* host) { return host ? host->banks.instances : nullptr; }

// Overwrites the slot without releasing anything, so it must not be used on one that still holds
// an attachment object, a player or a speech voice. The id of -1 makes sound_slot_instance_alive
// answer 0 without a lookup.
void sound_slot_init(SoundSlot* s) {
  memset((void*)s, 0, sizeof *s);
  s->volume_scale = -1.0f;
  s->last_pitch = SOUND_PITCH_NONE;
  s->id = -1;
  s->last_pan = SOUND_PAN_NEW;
  s->last_volume = -1;
}

uint64_t sound_slot_failures_suppressed(void) {
  uint64_t n = g_failure_lines.load(std::memory_order_relaxed);
  // The first ZARN_LOG_CAP_MOST failures are logged, so a count of the cap plus 5 gives 5 here.
  return n > ZARN_LOG_CAP_MOST ? n - ZARN_LOG_CAP_MOST : 0;
}

void sound_slot_failures_suppressed_report(void) {
  uint64_t n = sound_slot_failures_suppressed();
  if (n) zarn_log("SOUND_MONITOR_FAILURE_SUPPRESSED lines=%llu", (unsigned long long)n);
}

void sound_slot_failures_reset(void) { g_failure_lines.store(0, std::memory_order_relaxed); }

int sound_slot_instance_alive(SoundHost* host, SoundSlot* s, int32_t* out) {
  *out = 0;
  SoundInstanceTable* t = slot_instances(host);
  if (!t || !t->engine) return ZARN_ENODEV;
  *out = s->id >= 0 && sound_instance_lookup_locked(t, s->id) != nullptr;
  return ZARN_OK;
}

int sound_slot_sequence_active(SoundHost* host, SoundSlot* s, int32_t* out) {
  *out = 0;
  if (!s->player.ops || !s->player.ops->is_active) return ZARN_ENODEV;
  int32_t active = 0;
  int rc = locked(host, [&] { return s->player.ops->is_active(s->player.group, s->id, &active); });
  *out = active != 0;
  return rc;
}

// Whether the slot's sound still plays.
int slot_plays(SoundHost* host, SoundSlot* s, int32_t* out) {
  *out = 0;
  switch (s->kind) {
    case SOUND_SLOT_SPEECH: {
      // A speech slot whose voice is already gone counts as ended, not as an error.
      if (!s->speech) return ZARN_OK;
      const SoundNeighbourOps* n = sound_neighbours_host();
      SpeechVoiceStatus st = {};
      int rc = n->speech_voice_query(n->context, s->speech, s->id, &st);
      if (rc != 0) return rc;
      *out = st.code != SOUND_CODE_NONE && st.state != 3;
      return ZARN_OK;
    }
    case SOUND_SLOT_SEQUENCE: return sound_slot_sequence_active(host, s, out);
    case SOUND_SLOT_INSTANCE: return sound_slot_instance_alive(host, s, out);
    default: return ZARN_ENOTSUP;
  }
}

// Decides whether a slot can be reused, and may stop its sound to make it so. A running fade
// answers EBUSY, an unfinished stop is carried on, a slot without auto_close is left in use even
// after its sound ends, and a stored retirement error is returned again on each check. Only then
// is the sound asked whether it plays, and stopped if not. A result of 0 with out_free 0 means the
// slot is in use.
int sound_slot_check(SoundHost* host, SoundSlot* s, int32_t* out_free) {
  if (out_free) *out_free = 0;
  if (!host || !s || !out_free) return ZARN_EINVAL;
  s->stop_detail[0] = s->stop_detail[1] = 0;
  if (s->kind == SOUND_SLOT_FREE) {
    *out_free = 1;
    return ZARN_OK;
  }
  int rc = ZARN_OK;
  if (s->fading) {
    rc = ZARN_EBUSY;
  } else if (s->resetting) {
    rc = s->kind <= SOUND_SLOT_SPEECH ? kind_stop(host, s) : ZARN_ENOTSUP;
    // The kind is read again after the stop, because a successful stop is what turns it free.
    if (rc == 0) *out_free = s->kind == SOUND_SLOT_FREE;
  } else if (!s->auto_close) {
    return ZARN_OK;
  } else if (s->retirement_error != 0) {
    rc = s->retirement_error;
  } else {
    int32_t plays = 0;
    rc = slot_plays(host, s, &plays);
    if (rc == 0 && !plays) {
      rc = kind_stop(host, s);
      if (rc == 0) *out_free = s->kind == SOUND_SLOT_FREE;
    }
  }
  if (rc != 0) report_failure(host, s, rc);
  return rc;
}

// No match is not an error: the result is 0 and *out stays null, so callers must test the pointer.
// The walk checks each slot before comparing it, so an error from an earlier slot is returned
// before a later match is reached.
int sound_slot_find(SoundHost* host, uint32_t kind, int32_t id, SoundSlot** out) {
  if (out) *out = nullptr;
  if (!host || !out || !host->slots || kind < 1 || kind > 3) return ZARN_EINVAL;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundSlot* s = &host->slots[i];
    int32_t free = 0;
    int rc = sound_slot_check(host, s, &free);
    if (rc != 0) return rc;
    if (!free && s->kind == kind && s->id == id) {
      *out = s;
      return ZARN_OK;
    }
  }
  return ZARN_OK;
}

// Everything that can fail comes before the first write to the slot, so a refused frame leaves the
// slot and the object's count as they were. Callers rely on this to undo only their own retain or
// acquire.
int sound_slot_apply_params(SoundSlot* s, SoundParams* p, int32_t f) {
  if (!s || !p || f < 0 || f >= SOUND_PARAMS_FRAMES || !p->attachment) return ZARN_EINVAL;
  SoundAttachment* a = p->attachment[f];
  if (p->attachment_inline[f] && !a) return ZARN_EINVAL;
  if (a && !a->data.source) return ZARN_EINVAL;
  SoundAttachmentObject* object = a ? a->object : nullptr;
  if (object) {
    if (object->count == 0) return ZARN_EINVAL;
    if (object->count == UINT32_MAX) return ZARN_EOVERFLOW;
  }
  // The distance stays 1 when there is no attachment, or when there is no focus to measure from.
  float last = 1.0f;
  if (a) {
    GameModule* m = game_module_current_get();
    if (!m) return ZARN_ENODEV;
    const SoundNeighbourOps* n = sound_neighbours_host();
    SoundFocus focus = {};
    int rc = n->focus_records(n->context, m, &focus);
    if (rc != 0) return rc;
    if (focus.count > 0) {
      rc = n->attachment_distance(n->context, &focus, p, f, focus.world, &last);
      if (rc != 0) return rc;
    }
  }
  // Counted up before the old object is released, since both may be the same one. With a count of
  // 1 it goes to 2 and back to 1, where the other order would reach 0 and run its release
  // callback.
  if (object) ++object->count;
  object_release(s->attachment_object);
  s->attachment_object = object;
  if (a && p->attachment_inline[f]) {
    // An inline attachment is copied and the pointer aimed at the slot's own copy, so the caller's
    // may go away, but the slot must not be moved in memory. Otherwise the caller's attachment is
    // referenced directly and has to outlive its use here.
    s->inline_attachment = *a;
    s->attachment = &s->inline_attachment;
  } else {
    s->attachment = a;
  }
  s->last_distance = last;
  // The pointer is kept, not the value, so the float it refers to must stay valid while the slot
  // uses it.
  s->volume_scale_ptr = p->volume_scale[f];
  s->owner = p->owner[f];
  s->listener_index = p->listener_index[f];
  s->audible_distance = p->audible_distance[f];
  s->rolloff_distance = p->rolloff_distance[f];
  s->flat = p->flat[f];
  s->reference_volume = p->reference_volume[f];
  s->auto_close = p->auto_close[f];
  s->listener_option = p->listener_option[f];
  s->listener_value = p->listener_value[f];
  s->attenuation = p->attenuation[f];
  s->frame_callback = p->frame_callback[f];
  return ZARN_OK;
}

int sound_slot_acquire(SoundHost* host, SoundInstanceHandle handle, int32_t bank, int32_t instrument,
                       int32_t base_volume, SoundSlot** out) {
  return sound_slot_acquire_core(host, host ? &host->params : nullptr, handle, bank, instrument, base_volume, out);
}

int sound_slot_acquire_core(SoundHost* host, SoundParams* params, SoundInstanceHandle handle, int32_t bank,
                            int32_t instrument, int32_t base_volume, SoundSlot** out) {
  if (out) *out = nullptr;
  // The params argument has to be the host's own stack, because the refusal test looks at that
  // stack's depth and blocked flag. Any other pointer gives EINVAL.
  int rc = start_refusal(host, out && params == &host->params);
  if (rc != 0) return rc;
  ++host->nesting;
  SoundSlot* s = nullptr;
  rc = take_free(host, &s);
  // With no free slot, the instance the caller already started is stopped so that it does not play
  // on untracked. The result may then be 0 with *out null.
  if (rc == 0 && !s) {
    SoundInstanceTable* t = slot_instances(host);
    if (!t || !t->engine) {
      rc = ZARN_ENODEV;
    } else {
      SoundInstance* i = sound_instance_lookup_locked(t, handle);
      if (i) rc = sound_instance_stop(t, i);
    }
  } else if (rc == 0) {
    rc = sound_slot_apply_params(s, params, params->depth);
    if (rc == 0) {
      s->kind = SOUND_SLOT_INSTANCE;
      // A negative handle still takes the slot but is not marked as playing. With auto_close set,
      // the next check finds it not alive and stops it.
      s->playing = handle >= 0;
      s->id = handle;
      s->bank = bank;
      s->instrument = instrument;
      s->base_volume = base_volume;
      s->volume_scale = -1.0f;
      s->speech = nullptr;
      fill_common(s);
      *out = s;
    }
  }
  --host->nesting;
  return rc;
}

int sound_slot_start_sequence(SoundHost* host, int32_t id, const VoicePlayerRecord* player, int32_t base_volume,
                              SoundSlot** out) {
  if (out) *out = nullptr;
  const VoicePlayerOps* o = player ? player->ops : nullptr;
  bool ok = o && o->retain && o->release && o->fade && o->set_volume && o->stop && o->pitch && o->pan &&
            player->group;
  int rc = start_refusal(host, out && ok);
  if (rc != 0) return rc;
  ++host->nesting;
  SoundSlot* s = nullptr;
  rc = take_free(host, &s);
  if (rc == 0 && !s) {
    // As for instances, a sequence that finds no slot is stopped, and the call can succeed with
    // *out null.
    rc = locked(host, [&] {
      int32_t r = 0;
      return o->stop(player->group, id, &r);
    });
  } else if (rc == 0) {
    // The group is retained before the slot refers to it. If the parameters are refused the
    // reference is given back here, otherwise it belongs to the slot until
    // sound_slot_release_player drops it.
    rc = o->retain(player->group);
    if (rc == 0) {
      rc = sound_slot_apply_params(s, &host->params, host->params.depth);
      if (rc != 0) {
        o->release(player->group);
      } else {
        s->player = *player;
        s->kind = SOUND_SLOT_SEQUENCE;
        s->id = id;
        s->playing = id >= 0;
        s->base_volume = base_volume;
        fill_common(s);
        *out = s;
        const SoundNeighbourOps* n = sound_neighbours_host();
        // *out is set before the bind, so a bind error comes back together with a slot that is
        // already in use.
        rc = n->voice_player_bind_instance(n->context, &s->player, id);
      }
    }
  }
  --host->nesting;
  return rc;
}

int sound_slot_start_speech(SoundHost* host, SpeechChannelTable* speech, int32_t index, int32_t id, const char* path,
                            int32_t value, SoundSlot** out) {
  if (out) *out = nullptr;
  int rc = start_refusal(host, out && speech && path);
  if (rc != 0) return rc;
  // Tested before nesting is raised, so this return has nothing to undo.
  if (strlen(path) > SOUND_SPEECH_PATH_MAX) return ZARN_ENOTSUP;
  ++host->nesting;
  SoundSlot* s = nullptr;
  rc = take_free(host, &s);
  // The voice is acquired only once a slot is found, so a full table leaves nothing to stop: the
  // result is 0 with *out null.
  if (rc == 0 && s) {
    const SoundNeighbourOps* n = sound_neighbours_host();
    SpeechChannel* voice = nullptr;
    rc = n->speech_voice_acquire(n->context, speech, index, &voice);
    if (rc == 0) {
      rc = sound_slot_apply_params(s, &host->params, host->params.depth);
      if (rc != 0) {
        n->speech_voice_release(n->context, voice);
      } else {
        s->speech = voice;
        s->kind = SOUND_SLOT_SPEECH;
        s->id = id;
        s->playing = id >= 0;
        s->base_volume = 127;
        s->volume_scale = -1.0f;
        snprintf(s->speech_path, sizeof s->speech_path, "%s", path);
        s->speech_value = value;
        fill_common(s);
        *out = s;
      }
    }
  }
  --host->nesting;
  return rc;
}

// Makes one attempt to hand the stored fade to the sound. Success clears the fading flag once the
// request is accepted, which for a ramp is not the moment the target volume is reached.
int sound_slot_fade_step(SoundHost* host, SoundSlot* s, int32_t* out_done) {
  *out_done = 0;
  int rc;
  int32_t r = 0;
  switch (s->kind) {
    case SOUND_SLOT_INSTANCE: {
      SoundInstanceTable* t = slot_instances(host);
      if (!t || !t->engine) return ZARN_ENODEV;
      // With 0 ticks the volume is set at once and a target of -1 becomes 0. A ramp is passed the
      // -1 unchanged.
      rc = s->fade_ticks ? sound_instance_ramp_volume(t, s->id, (int32_t)s->fade_ticks, s->fade_target, &r)
                         : sound_instance_set_volume(t, s->id, s->fade_target < 0 ? 0 : s->fade_target, &r);
      break;
    }
    case SOUND_SLOT_SEQUENCE: {
      const VoicePlayerOps* o = s->player.ops;
      if (!o) return ZARN_ENODEV;
      rc = locked(host, [&] {
        return s->fade_ticks ? o->fade(s->player.group, s->id, s->fade_ticks, s->fade_target)
                             : o->set_volume(s->player.group, s->id, s->fade_target < 0 ? 0 : s->fade_target, &r);
      });
      break;
    }
    case SOUND_SLOT_SPEECH: {
      const SoundNeighbourOps* n = sound_neighbours_host();
      // Speech is not ramped. A negative target stops the voice, and EBUSY keeps the fade pending
      // until the voice reports that it is done.
      if (s->fade_target < 0) {
        SoundStepOut so = {};
        rc = n->speech_voice_stop(n->context, s->speech, &so);
        if (rc == 0 && !so.done) rc = ZARN_EBUSY;
      } else {
        rc = n->speech_voice_set_volume(n->context, s->speech, s->fade_target);
      }
      break;
    }
    default: return ZARN_ENOTSUP;
  }
  if (rc == 0) {
    s->fading = 0;
    *out_done = 1;
    return ZARN_OK;
  }
  // The fading flag stays set here, so the next call repeats the same request. Any other error is
  // stored in retirement_error, which later fades and auto-close checks return.
  if (retry(rc)) return rc;
  s->retirement_error = rc;
  s->fading = 0;
  return rc;
}

// The first call records the request and later calls with the same arguments continue it.
// Different arguments while it is pending give EBUSY and leave the recorded fade unchanged.
int sound_slot_fade(SoundHost* host, SoundSlot* s, float seconds, int32_t target, int32_t stop_when_done,
                    SoundStopStatus* out) {
  if (!host || !s || !out) return ZARN_EINVAL;
  out->attempted = 1;
  if (s->latched_error && !out->first_error) out->first_error = s->latched_error;
  if (s->retirement_error) return s->retirement_error;
  if (!s->fading) {
    if (stop_when_done) {
      s->close_on_fade = 1;
      // Turned on even if the parameters had it off, so that a later check can reclaim the slot
      // once the sound has ended.
      s->auto_close = 1;
      out->changed = 1;
    }
    // The sound is already on its way out, so a further fade counts as finished without touching
    // it.
    if (s->culled) {
      out->finished = 1;
      return ZARN_OK;
    }
    // The target is kept as given because repeat calls are compared with it. A target of 200 fades
    // to 127, and a repeat with 200 must still match.
    s->fade_given = target;
    s->fade_stops = stop_when_done != 0;
    s->fade_seconds = seconds;
    // Exactly -1 means fade out and end, and marks the slot culled. Other negative targets, such
    // as -5, are clamped to 0 and leave the sound running silently.
    if (target == -1) {
      s->fade_target = -1;
      s->culled = 1;
      out->changed = 1;
    } else {
      s->fade_target = target < 0 ? 0 : target > 127 ? 127 : target;
    }
    s->fade_ticks = 0;
    if ((s->kind == SOUND_SLOT_INSTANCE || s->kind == SOUND_SLOT_SEQUENCE) &&
        !x87_equal_f32(seconds, 0.0f) && !x87_equal_f32(seconds, -0.0f)) {
      // A tick is a hundredth of a second: 0.5 becomes 50. A time of 0.004 truncates to 0 and is
      // raised to 1, because 0 ticks would mean an immediate change.
      int64_t t = x87_trunc64(x87_mul_f32(x87_load_f32(seconds), 100.0f));
      s->fade_ticks = t < 1 ? 1u : t > (int64_t)INT32_MAX ? (uint32_t)INT32_MAX : (uint32_t)t;
    }
    s->fading = 1;
  } else if (!x87_equal_f32(s->fade_seconds, seconds) || s->fade_given != target ||
             s->fade_stops != (stop_when_done != 0)) {
    return ZARN_EBUSY;
  }
  int32_t done = 0;
  int rc = sound_slot_fade_step(host, s, &done);
  if (rc != 0) return rc;
  out->finished = 1;
  return ZARN_OK;
}

int sound_slot_fade_by_id(SoundHost* host, uint32_t kind, int32_t id, float seconds, int32_t target,
                          int32_t stop_when_done, SoundStopStatus* out) {
  if (!host || !out || !host->slots || kind < 1 || kind > 3) return ZARN_EINVAL;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundSlot* s = &host->slots[i];
    // Tested before the check, which answers EBUSY for any fading slot and would keep a repeated
    // call from reaching its own fade.
    if (s->fading && s->kind == kind && s->id == id) return sound_slot_fade(host, s, seconds, target, stop_when_done, out);
    int32_t free = 0;
    int rc = sound_slot_check(host, s, &free);
    if (rc != 0) return rc;
    if (!free && s->kind == kind && s->id == id && !s->culled)
      return sound_slot_fade(host, s, seconds, target, stop_when_done, out);
  }
  out->finished = 1;
  return ZARN_OK;
}

int sound_slot_release_player(SoundHost* host, SoundSlot* s) {
  (void)host;
  // A pending player stop must finish before anything is cleared. Returning early leaves the
  // player and the references in place for the next call.
  if (s->player.stop_state) {
    const SoundNeighbourOps* n = sound_neighbours_host();
    int rc = n->voice_player_finish_stop(n->context, &s->player);
    if (rc != 0) return rc;
    if (s->player.stop_state) return ZARN_EBUSY;
  }
  s->attachment = nullptr;
  s->fading = s->resetting = 0;
  s->close_on_fade = 0;
  s->pan_pending = s->pitch_pending = 0;
  s->frame_callback = {nullptr, nullptr};
  object_release(s->attachment_object);
  s->attachment_object = nullptr;
  // The ops and group are copied out and the player cleared first, so the slot no longer points at
  // the group when its reference is dropped.
  const VoicePlayerOps* o = s->player.ops;
  void* group = s->player.group;
  s->player = {};
  if (o && o->release && group) o->release(group);
  return ZARN_OK;
}

// Cleans up a restart only if it belongs to this slot. A call that returns early keeps
// distance_slot set, so the next one resumes here.
int sound_slot_finish_restart(SoundHost* host, SoundSlot* s) {
  if (!host || !s) return ZARN_EINVAL;
  if (host->distance_slot != s) return ZARN_OK;
  SoundInstanceList* l = &host->restart_list;
  if (l->handles || l->count || l->error || l->busy) {
    SoundListStop out = {};
    int rc = sound_instance_list_stop(slot_instances(host), l, &out);
    if (!out.done) return rc != 0 ? rc : ZARN_EBUSY;
    // The handle array is released only after the list stop reports done, since until then the
    // stop still works from it.
    sound_memory_release(l->handles);
    *l = {};
  }
  // Popped only if the restart pushed a frame, otherwise this would remove one that belongs to
  // someone else.
  if (host->frame_pushed) {
    sound_params_pop(&host->params);
    host->frame_pushed = 0;
  }
  host->restart_error = 0;
  host->step_state[s - host->slots] = 0;
  host->distance_slot = nullptr;
  return ZARN_OK;
}

int sound_slot_stop_instance(SoundHost* host, SoundSlot* s) {
  // Culled without resetting means a fade to -1 was already accepted, so no second ramp is needed.
  // This function sets culled itself, and resetting is what shows on a repeat call that its own
  // ramp has not been accepted yet.
  if (!s->culled || s->resetting) {
    SoundInstanceTable* t = slot_instances(host);
    if (!t || !t->engine) return ZARN_ENODEV;
    s->playing = 0;
    s->culled = 1;
    s->resetting = 1;
    int32_t r = 0;
    int rc = sound_instance_ramp_volume(t, s->id, SOUND_SLOT_STOP_TICKS, -1, &r);
    if (rc != 0) {
      if (!retry(rc)) s->retirement_error = rc;
      return rc;
    }
    s->resetting = 0;
  }
  return stop_tail(host, s);
}

// Follows the same steps as the instance stop. The player has to stay in the slot while the fade
// is retried, so it is released only in the tail.
int sound_slot_stop_sequence(SoundHost* host, SoundSlot* s) {
  if (!s->culled || s->resetting) {
    const VoicePlayerOps* o = s->player.ops;
    if (!o || !o->fade || !slot_engine(host)) return ZARN_ENODEV;
    s->playing = 0;
    s->culled = 1;
    s->resetting = 1;
    int rc = locked(host, [&] { return o->fade(s->player.group, s->id, SOUND_SLOT_STOP_TICKS, -1); });
    if (rc != 0) {
      if (!retry(rc)) s->retirement_error = rc;
      return rc;
    }
    s->resetting = 0;
  }
  return stop_tail(host, s);
}

int sound_slot_stop_speech(SoundHost* host, SoundSlot* s) {
  if (s->speech) {
    const SoundNeighbourOps* n = sound_neighbours_host();
    int rc = n->speech_voice_release(n->context, s->speech);
    if (rc != 0) return rc;
    // Cleared so that a repeat call, made because the tail had to wait, does not release the voice
    // twice.
    s->speech = nullptr;
  }
  s->resetting = 0;
  return stop_tail(host, s);
}

// The order matters: a restart under way is wound up first, then a running fade is advanced, and
// only then is the sound stopped. Each step can return early and is passed over once it is done.
int sound_slot_stop(SoundHost* host, SoundSlot* s, SoundStopStatus* out) {
  if (!host || !s || !out) return ZARN_EINVAL;
  out->attempted = 1;
  int rc = sound_slot_finish_restart(host, s);
  if (rc != 0) return rc;
  rc = advance_fade(host, s);
  if (rc != 0) return rc;
  uint32_t kind_before = s->kind;
  rc = kind_stop(host, s);
  // Only the call that turns the slot free reports a change. One that merely finishes the player
  // release starts from a free slot and does not.
  if (kind_before != SOUND_SLOT_FREE && s->kind == SOUND_SLOT_FREE) out->changed = 1;
  out->detail[0] = s->stop_detail[0];
  out->detail[1] = s->stop_detail[1];
  if (rc != 0) {
    if (!out->first_error) out->first_error = rc;
    if (retry(rc)) return rc;
  }
  // Reached on a final error too, so finished can be 1 with a nonzero result, as when the tail
  // returns a latched error.
  out->finished = slot_ended(s);
  return rc;
}

int sound_slot_stop_by_id(SoundHost* host, uint32_t kind, int32_t id, float fade_seconds, SoundStopStatus* out) {
  if (!host || !out || !host->slots || kind < 1 || kind > 3) return ZARN_EINVAL;
  *out = {};
  out->value = -1;
  // Fades running ahead of the match go first.
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundSlot* s = &host->slots[i];
    if (s->kind == kind && s->id == id && !s->culled) break;
    if (!s->fading) continue;
    // The search below checks these slots as well and would answer EBUSY for one that is still
    // fading.
    int rc = advance_fade(host, s);
    if (rc != 0) return rc;
  }
  if (!x87_equal_f32(fade_seconds, 0.0f) && !x87_equal_f32(fade_seconds, -0.0f))
    return sound_slot_fade_by_id(host, kind, id, fade_seconds, -1, 1, out);
  SoundSlot* s = nullptr;
  int rc = sound_slot_find(host, kind, id, &s);
  if (rc != 0) return rc;
  if (!s) {
    out->finished = 1;
    return ZARN_OK;
  }
  return sound_slot_stop(host, s, out);
}

int sound_slot_stop_instance_by_id(SoundHost* host, int32_t id) {
  SoundStopStatus st = {};
  return sound_slot_stop_by_id(host, SOUND_SLOT_INSTANCE, id, 0.0f, &st);
}

int sound_slot_fade_out_bank(SoundHost* host, int32_t bank, float seconds, uint32_t* cursor) {
  if (!host || !cursor || !host->slots || *cursor > SOUND_SLOTS) return ZARN_EINVAL;
  for (; *cursor < SOUND_SLOTS; ++*cursor) {
    SoundSlot* s = &host->slots[*cursor];
    int32_t free = 0;
    // The check would answer EBUSY for a fading slot, so such a slot goes straight to
    // sound_slot_fade, which carries on its request.
    if (!s->fading) {
      int rc = sound_slot_check(host, s, &free);
      if (rc != 0) return rc;
    }
    if (free || s->kind != SOUND_SLOT_INSTANCE || s->bank != bank) continue;
    SoundStopStatus st = {};
    int rc = sound_slot_fade(host, s, seconds, -1, 1, &st);
    if (rc != 0) {
      // No longer fading means the error is final for this slot, so the next call starts after it.
      // A pending fade leaves the cursor here to be tried again.
      if (!s->fading) ++*cursor;
      return rc;
    }
  }
  *cursor = 0;
  return ZARN_OK;
}

// Stops a bank's instances over as many calls as needed, with the same bank and cursor each time.
// The walk is counted in host->cursors from its first call until it completes, so it should be
// continued until out_done is 1.
int sound_slot_stop_bank(SoundHost* host, int32_t bank, SoundBankStopCursor* c, int32_t* out_done) {
  if (out_done) *out_done = 0;
  if (!host || !c || !out_done || !host->slots) return ZARN_EINVAL;
  if (!c->started) {
    int rc = cursor_take(host);
    if (rc != 0) return rc;
    *c = {host, bank, 0, 0, 1, 0};
  } else if (c->host != host || c->bank != bank || c->next > SOUND_SLOTS) {
    return ZARN_EINVAL;
  }
  c->busy = 1;
  for (; c->next < SOUND_SLOTS; ++c->next) {
    SoundSlot* s = &host->slots[c->next];
    int rc = advance_fade(host, s);
    int32_t free = 0;
    if (rc == 0) rc = sound_slot_check(host, s, &free);
    if (rc == 0 && !free && s->kind == SOUND_SLOT_INSTANCE && s->bank == bank) {
      SoundStopStatus st = {};
      rc = sound_slot_stop(host, s, &st);
      if (rc == 0 && !st.finished) rc = ZARN_EBUSY;
    }
    if (rc != 0) {
      c->busy = 0;
      // A final error is noted and the walk goes on, so one bad slot does not keep the rest of the
      // bank playing. A retry code returns with next unchanged, and the same slot is tried again.
      if (!retry(rc)) {
        if (!c->first_error) c->first_error = rc;
        continue;
      }
      return rc;
    }
  }
  // Read before the cursor is cleared. It becomes the result, so out_done can be 1 together with
  // an error.
  int32_t first = c->first_error;
  *c = {};
  cursor_drop(host);
  *out_done = 1;
  return first;
}

int sound_slot_stop_owner(SoundHost* host, const void* owner, uint32_t* cursor, int32_t* error) {
  if (!host || !cursor || !error || !host->slots || *cursor > SOUND_SLOTS) return ZARN_EINVAL;
  // The word holds the next index + 1 while the walk is under way, 0 before it starts.
  if (*cursor == 0) {
    int rc = cursor_take(host);
    if (rc != 0) return rc;
    *cursor = 1;
  }
  for (; *cursor <= SOUND_SLOTS; ++*cursor) {
    SoundSlot* s = &host->slots[*cursor - 1];
    // slot_idle, not the kind alone, so that a freed slot whose player is still held is visited
    // again after a retry.
    if (slot_idle(s) || s->owner.kind != 1 || s->owner.owner != owner) continue;
    SoundStopStatus st = {};
    int rc = sound_slot_stop(host, s, &st);
    if (rc == 0 && !st.finished) rc = ZARN_EBUSY;
    if (retry(rc)) return rc;
    // Only the first error is kept and an existing value is not replaced, so the caller should set
    // it to 0 before the walk. The function itself still returns 0 at the end.
    if (rc != 0 && !*error) *error = rc;
    // Forgets the owner, so that a later walk for the same pointer does not match this slot again.
    s->owner = {0, nullptr, 0};
  }
  *cursor = 0;
  cursor_drop(host);
  return ZARN_OK;
}

// Stops the slots whose frame callback is key. Releasing a slot's player clears that callback, so
// a finished slot no longer matches.
int sound_slot_stop_owned(SoundHost* host, SoundFrameFn key, SoundOwnedStopCursor* c, SoundStopStatus* out) {
  if (!host || !c || !out || !host->slots) return ZARN_EINVAL;
  *out = {};
  out->value = -1;
  if (!c->started) {
    int rc = cursor_take(host);
    if (rc != 0) return rc;
    *c = {host, key, 0, 0, 1, 0, 0, 0};
  } else if (c->host != host || c->key != key || c->next > SOUND_SLOTS) {
    return ZARN_EINVAL;
  }
  c->busy = 1;
  for (; c->next < SOUND_SLOTS; ++c->next) {
    SoundSlot* s = &host->slots[c->next];
    if (slot_idle(s) || s->frame_callback.callback != key) continue;
    SoundStopStatus st = {};
    int rc = sound_slot_stop(host, s, &st);
    if (st.changed) c->changed = 1;
    if (rc == 0 && !st.finished) rc = ZARN_EBUSY;
    if (rc != 0) {
      c->busy = 0;
      if (retry(rc)) {
        // Includes the slot still being stopped: with two done and a third waiting, the value is
        // 3.
        out->value = c->stopped + 1;
        return rc;
      }
      if (!c->first_error) c->first_error = rc;
    }
    // Slots that ended in a final error are counted as well, and their first error is reported at
    // the end.
    ++c->stopped;
  }
  out->value = c->stopped;
  out->changed = c->changed;
  out->finished = 1;
  out->first_error = c->first_error;
  *c = {};
  cursor_drop(host);
  return ZARN_OK;
}

// Takes the error of a walk without ending it: the walk's own first error if there is one,
// otherwise the latched error of the slot it paused on, provided that slot still has the walk's
// callback. Either is cleared, so it is given once.
int sound_slot_stop_owned_finish(SoundHost* host, SoundOwnedStopCursor* c, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!host || !c || !out_error || !host->slots) return ZARN_EINVAL;
  if (c->first_error) {
    *out_error = c->first_error;
  } else if (c->started && c->next < SOUND_SLOTS && host->slots[c->next].frame_callback.callback == c->key) {
    SoundSlot* s = &host->slots[c->next];
    *out_error = s->latched_error;
    s->latched_error = 0;
  }
  c->first_error = 0;
  return ZARN_OK;
}

int sound_slot_take_error(SoundHost* host, uint32_t kind, int32_t id, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!host || !out_error || !host->slots) return ZARN_EINVAL;
  if (host->busy) return ZARN_EBUSY;
  // Compares slots directly without checking them, so no sound is stopped and a fading slot does
  // not block the call. No match gives 0, the same as a slot without an error.
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundSlot* s = &host->slots[i];
    if (s->kind == kind && s->id == id) {
      *out_error = s->latched_error;
      s->latched_error = 0;
      return ZARN_OK;
    }
  }
  return ZARN_OK;
}
