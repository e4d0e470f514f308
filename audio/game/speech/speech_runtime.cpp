/*
 * Runs the lifetime of spoken lines on the sound engine: it creates a voice, gates repeated cues,
 * answers state queries, starts queued lines from timer callbacks and tears everything down in
 * steps. State is shared through the runtime record, guarded by the engine's lock, which most
 * entry points take and give back on each exit. Work on files and channels runs with the lock
 * released, and a voice's busy count marks it as in use meanwhile. Teardown calls return
 * ZARN_EBUSY until they can finish, so the caller repeats them: stop voices, release voices, then
 * retire the runtime.
 */
#include "audio/game/speech/speech_runtime.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/channel_group.h"
#include "audio/engine/mix_buses.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_system.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

// The order fixes the index of each name in the runtime's archive_names, which speech_runtime_init
// fills entry by entry from this table.
const char* const kArchiveNames[SPEECH_ARCHIVE_NAMES] = {
    "audio/speech.big", "audio/english.big", "audio/french.big", "audio/german.big", "audio/spanish.big",
};

// The runtime last reported as pending: the record is printed once per runtime, not once
// per try of a caller that keeps trying every frame.
std::atomic<const SpeechRuntime*> g_reported{nullptr};

// Without timers there is no engine to lock, which the lock and unlock calls report as
// ZARN_EINVAL.
SoundEngine* runtime_engine(const SpeechRuntime* r) { return r->timers ? r->timers->engine : nullptr; }

// Takes the reference out before the memset wipes it, and clears the slot before the release. A
// cue may have been admitted without a voice reference, in which case null is passed on. Callers
// hold the runtime lock.
void free_slot(SpeechCueSlot* s) {
  RiderVoiceRef* ref = s->voice_ref;
  memset(s, 0, sizeof(*s));
  rider_voice_ref_release(ref);
}

// Leaves a locked section: the unlock runs whatever rc is, and its own status is returned only
// when rc is 0, so an earlier failure is not hidden.
int finish(SpeechRuntime* r, int rc) {
  int u = speech_runtime_unlock(r);
  return rc != 0 ? rc : u;
}

// On done the unlock status becomes the second error.
int finish_done(SpeechRuntime* r, SpeechStepResult* out) {
  int u = speech_runtime_unlock(r);
  if (u != 0 && out->second_error == 0) out->second_error = u;
  return 0;
}

// A voice can refer to the same reference from two places, its own launch_ref and the launch
// record, and either one counts.
int voice_holds(const SpeechVoice* v, const RiderVoiceRef* ref) {
  return v && (v->launch_ref == ref || v->launch.ref == ref);
}

}  // namespace

// The owner check applies only when a context is set. voices_walk calls speech_handle_stop while
// it already holds this lock, so the engine lock has to admit a nested take by the same thread.
int speech_runtime_lock(SpeechRuntime* runtime) {
  if (!runtime) return ZARN_EINVAL;
  if (runtime->context && !host_context_is_owner(runtime->context)) return ZARN_EPERM;
  SoundEngine* e = runtime_engine(runtime);
  if (!e) return ZARN_EINVAL;
  return sound_engine_lock(e);
}

int speech_runtime_unlock(SpeechRuntime* runtime) {
  if (!runtime) return ZARN_EINVAL;
  SoundEngine* e = runtime_engine(runtime);
  if (!e) return ZARN_EINVAL;
  return sound_engine_unlock(e);
}

// Publishes the runtime through the caller's pointer. A non-null runtime->holder also serves as
// the initialised mark that the cue gate and speech_runtime_retire test, so the record's holder
// must be null on entry and a second init fails until retire clears it. No lock is taken here.
int speech_runtime_init(SpeechRuntime* runtime, SpeechRuntime** holder) {
  if (!runtime || !holder || runtime->holder) return ZARN_EINVAL;
  // Another runtime is already published there, and it has to be retired before its place can be
  // taken.
  if (*holder) return ZARN_EBUSY;
  // calloc leaves each table entry null, which the rest of the code reads as "no voice".
  SpeechVoice** voices = static_cast<SpeechVoice**>(calloc(SPEECH_VOICES, sizeof(SpeechVoice*)));
  if (!voices) return ZARN_ENOMEM;
  runtime->voices = voices;
  runtime->holder = holder;
  memset(&runtime->gate, 0, sizeof(runtime->gate));
  runtime->frontend_level = 1.0f;
  for (uint32_t i = 0; i < SPEECH_ARCHIVE_NAMES; ++i) {
    snprintf(runtime->archive_names[i], sizeof(runtime->archive_names[i]), "%s", kArchiveNames[i]);
  }
  *holder = runtime;
  return 0;
}

// Builds voice 0 in voice_building and moves it to the table only once its configuration has
// loaded. If a later step fails the record stays in voice_building, where voices_walk finds it as
// its last entry. Until it is released there, another create gets ZARN_EINVAL.
int speech_voice_create(SpeechRuntime* runtime, SoundParams* params, SpeechChannelTable* channels, ChannelGroup* group,
                        FileService* files, const int32_t* read_priority, SpeechArchiveList* archives,
                        const float* level) {
  if (!runtime || !params || !channels || !group || !files || !read_priority || !archives || !archives->system ||
      !level) {
    return ZARN_EINVAL;
  }
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  if (runtime->lost) return finish(runtime, runtime->lost_error ? runtime->lost_error : ZARN_EIO);
  if (!runtime->voices || runtime->voices[0] || runtime->voice_building) return finish(runtime, ZARN_EINVAL);
  if (runtime->stop_active || runtime->reset_active) return finish(runtime, ZARN_EBUSY);
  SpeechVoice* v = static_cast<SpeechVoice*>(calloc(1, sizeof(SpeechVoice)));
  if (!v) return finish(runtime, ZARN_ENOMEM);
  v->channels = channels;
  v->channel = 0;
  // This one reference is the runtime's own, dropped by voice_drop. Each scheduled playback
  // callback adds another.
  v->refs = 1;
  v->prefetch_due = 1;
  runtime->voice_building = v;

  rc = sound_params_push(params);
  if (rc != 0) return finish(runtime, rc);
  int32_t depth = params->depth;
  // The depth is remembered so that a stop can tell whether the top frame is still the one this
  // voice pushed before popping it.
  v->params_depth = (uint32_t)depth;
  v->params_pushed = 1;
  // The frame keeps a pointer to the level, not its value, so the level must stay valid while the
  // frame is on the stack. The channel is handed the same pointer.
  params->volume_scale[depth] = const_cast<float*>(level);
  // Read before the scaling call, so the channel receives the volume the frame had on entry
  // alongside the frame as scaled.
  int8_t former = params->frames[depth].volume;
  int opened = sound_params_scale_volume(params, *level);
  if (opened == 0) {
    opened = speech_channel_open(channels, 0, group, &params->frames[depth], former, level, SPEECH_CHANNEL_BUFFER);
  }
  // The pop runs whether or not the channel opened, keeping pushes and pops balanced. If both
  // fail, the error from opening is the one returned.
  int popped = sound_params_pop(params);
  v->params_pushed = 0;
  if (opened != 0 || popped != 0) return finish(runtime, opened != 0 ? opened : popped);

  // The configuration reads files: not under the lock the mix thread takes.
  v->busy = 1;
  // After a failed unlock or relock the state of the lock is unknown, so the runtime is marked
  // lost with the error kept, and the function returns directly instead of unlocking again through
  // finish. Later create, stop and release calls then report that error.
  rc = speech_runtime_unlock(runtime);
  if (rc != 0) {
    runtime->lost = 1;
    runtime->lost_error = rc;
    return rc;
  }
  uint32_t priority = (uint32_t)*read_priority;
  const int32_t* key = reinterpret_cast<const int32_t*>(&archives->system->partition_key);
  int loaded = speech_config_load(&v->config, files, &priority, channels, 0, archives->tables, &archives->banks, key, 0,
                                  1);
  rc = speech_runtime_lock(runtime);
  if (rc != 0) {
    runtime->lost = 1;
    runtime->lost_error = rc;
    return rc;
  }
  // Cleared only with the lock held again, since other calls read busy under the lock to decide
  // whether they may touch the voice.
  v->busy = 0;
  if (loaded != 0) return finish(runtime, loaded);
  // The voice enters the table and leaves voice_building within one locked section, so a walk
  // under the lock never meets it in both places or in neither.
  runtime->voices[0] = v;
  runtime->voice_building = nullptr;
  return finish(runtime, 0);
}

// Lets a cue through once per voice and cue pair while its slot is held. A repeat without refresh,
// or a full gate, is not an error: the call returns 0 with *admitted at 0.
int speech_cue_admit(SpeechRuntime* runtime, int32_t voice, int32_t cue, RiderVoiceRef* voice_ref, int32_t speaker,
                     float level, uint64_t tag, int32_t refresh, int32_t* admitted) {
  if (!admitted) return ZARN_EINVAL;
  *admitted = 0;
  if (!runtime || !runtime->holder) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  if (runtime->stop_active || runtime->reset_active) return finish(runtime, ZARN_EBUSY);
  SpeechCueGate* g = &runtime->gate;
  int32_t free_index = -1;
  // The scan goes on after the first free slot, because the same pair may sit in a later one. With
  // slot 0 free and the pair in a later slot, free_index becomes 0 but the match ends the call
  // without using it.
  for (uint32_t i = 0; i < SPEECH_GATE_SLOTS; ++i) {
    SpeechCueSlot* s = &g->slots[i];
    if (!s->active) {
      if (free_index < 0) free_index = (int32_t)i;
      continue;
    }
    if (s->voice == voice && s->cue == cue) {
      // A refresh restarts the hold and counts as admitted, but leaves the stored speaker, level,
      // tag and reference as they were. Without it the repeat is refused and the hold keeps
      // running down.
      if (refresh) {
        s->hold = SPEECH_GATE_HOLD;
        *admitted = 1;
      }
      return finish(runtime, 0);
    }
  }
  if (free_index < 0) return finish(runtime, 0);
  // The reference is retained before the slot is written, so a failed retain leaves the slot free.
  // free_slot gives it back.
  if (voice_ref) {
    rc = rider_voice_ref_retain(voice_ref);
    if (rc != 0) return finish(runtime, rc);
  }
  SpeechCueSlot* s = &g->slots[free_index];
  s->voice = voice;
  s->cue = cue;
  s->voice_ref = voice_ref;
  s->speaker = speaker;
  s->level = level;
  s->tag = tag;
  s->active = 1;
  s->hold = SPEECH_GATE_HOLD;
  *admitted = 1;
  return finish(runtime, 0);
}

// Ages each held cue by one tick. A slot with hold 3 goes to 2, then to 1, and the third tick
// frees it, so a hold of N lasts N ticks.
int speech_gate_tick(SpeechRuntime* runtime) {
  if (!runtime || !runtime->holder) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < SPEECH_GATE_SLOTS; ++i) {
    SpeechCueSlot* s = &runtime->gate.slots[i];
    if (!s->active) continue;
    // The hold is unsigned; a slot already at 0 frees itself rather than wrapping.
    if (s->hold <= 1) {
      free_slot(s);
    } else {
      --s->hold;
    }
  }
  return finish(runtime, 0);
}

// Makes the runtime let go of one voice reference. The checks all come before the first change, so
// a refusal leaves slots and voices untouched and the call can be repeated.
int speech_voice_ref_detach(SpeechRuntime* runtime, RiderVoiceRef* voice_ref, SpeechStepResult* out) {
  if (!out || !runtime || !voice_ref) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  const SpeechSystemWords* w = runtime->speech_words;
  // Any non-zero schedule or dispatch word counts as speech work under way. A runtime without
  // these words is treated as having none.
  int speech_work = w && (w->schedule[0] || w->schedule[1] || w->dispatch[0] || w->dispatch[1] || w->dispatch[2]);
  if (runtime->lost || runtime->stop_active || runtime->reset_active || runtime->frame_busy || runtime->play_busy ||
      runtime->stopping || runtime->update_active || runtime->play_active || speech_work) {
    // The exchange stores this runtime and returns the one stored before, so testing and marking
    // are a single atomic step.
    if (g_reported.exchange(runtime) != runtime) {
      fprintf(stderr,
              "FATAL_SPEECH_ABORT_PENDING actor_lost=%u update=%u/%u/%u play=%u/%u/%u retiring=%u schedule=%u/%u "
              "dispatch=%d/%u/%u/%u\n",
              runtime->lost, runtime->update_active, runtime->frame_busy, runtime->update_cursor, runtime->play_active,
              runtime->play_busy, runtime->play_cursor, runtime->stopping, w ? w->schedule[0] : 0u,
              w ? w->schedule[1] : 0u, w ? w->dispatch_group : -1, w ? w->dispatch[0] : 0u, w ? w->dispatch[1] : 0u,
              w ? w->dispatch[2] : 0u);
    }
    return finish(runtime, ZARN_EBUSY);
  }
  for (uint32_t i = 0; i < SPEECH_GATE_SLOTS; ++i) {
    const SpeechCueSlot* s = &runtime->gate.slots[i];
    // A cue that carries a non-zero tag is not dropped here: the whole detach is refused with
    // ZARN_ENOTSUP instead.
    if (s->active && s->voice_ref == voice_ref && s->tag != 0) return finish(runtime, ZARN_ENOTSUP);
  }
  for (uint32_t v = 0; runtime->voices && v < SPEECH_VOICES; ++v) {
    const SpeechVoice* voice = runtime->voices[v];
    // The reference cannot be taken from a voice in the middle of work: one marked busy, at a
    // launch stage other than 0, or with its parameter frame still pushed.
    if (voice_holds(voice, voice_ref) && (voice->busy || voice->launch.stage != 0 || voice->params_pushed)) {
      return finish(runtime, ZARN_EBUSY);
    }
  }
  for (uint32_t i = 0; i < SPEECH_GATE_SLOTS; ++i) {
    SpeechCueSlot* s = &runtime->gate.slots[i];
    if (s->active && s->voice_ref == voice_ref) free_slot(s);
  }
  for (uint32_t v = 0; runtime->voices && v < SPEECH_VOICES; ++v) {
    SpeechVoice* voice = runtime->voices[v];
    // Each voice whose launch_ref matches gives up one reference. The field is cleared before the
    // release, so the voice does not keep a pointer to something that may be gone.
    if (voice && voice->launch_ref == voice_ref) {
      voice->launch_ref = nullptr;
      rider_voice_ref_release(voice_ref);
    }
  }
  out->done = 1;
  return finish(runtime, 0);
}

// Returns 0 when idle and ZARN_EBUSY otherwise. The runtime's own stop handle does not count as
// outside use, but any other current handle does, as does a busy voice in the table or under
// construction.
int speech_runtime_idle(SpeechRuntime* runtime) {
  if (!runtime) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  int busy = runtime->current_handle && runtime->current_handle != &runtime->own_handle;
  if (runtime->voice_building && runtime->voice_building->busy) busy = 1;
  for (uint32_t v = 0; !busy && runtime->voices && v < SPEECH_VOICES; ++v) {
    if (runtime->voices[v] && runtime->voices[v]->busy) busy = 1;
  }
  return finish(runtime, busy ? ZARN_EBUSY : 0);
}

// Final step of teardown. It reads out->done before writing anything, so the caller must pass a
// cleared result the first time and the same one on repeats; once done, a repeat just returns the
// stored first_error.
int speech_runtime_retire(SpeechRuntime* runtime, SpeechStepResult* out) {
  if (!runtime || !out) return ZARN_EINVAL;
  if (out->done) return out->first_error;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  if (runtime->stop_active || runtime->stopping || runtime->reset_active || runtime->own_handle.channel) {
    return finish(runtime, ZARN_EBUSY);
  }
  // A runtime that was never initialised, or has already been retired, has nothing to give back
  // and counts as done.
  if (!runtime->holder) {
    out->done = 1;
    return finish(runtime, 0);
  }
  int voice_left = runtime->voice_building != nullptr;
  for (uint32_t v = 0; runtime->voices && v < SPEECH_VOICES; ++v) voice_left |= runtime->voices[v] != nullptr;
  // Voices must already have been released through speech_voices_release, since only the pointer
  // table is freed below, not the records it points to.
  if (runtime->current_handle || voice_left) {
    return finish(runtime, ZARN_EBUSY);
  }
  for (uint32_t i = 0; i < SPEECH_GATE_SLOTS; ++i) {
    if (runtime->gate.slots[i].active) free_slot(&runtime->gate.slots[i]);
  }
  free(runtime->voices);
  runtime->voices = nullptr;
  // The holder is cleared only if it still names this runtime, so a different one published there
  // is left alone.
  if (*runtime->holder == runtime) *runtime->holder = nullptr;
  runtime->holder = nullptr;
  // Forgets the address, so that a later runtime allocated at the same place can still have its
  // pending record printed.
  if (g_reported.load() == runtime) g_reported.store(nullptr);
  if (runtime->log_dropped) {
    fprintf(stderr, "PLAYER_SPEECH_SUPPRESSED count=%llu\n", (unsigned long long)runtime->log_dropped);
    runtime->log_dropped = 0;
  }
  out->done = 1;
  out->second_error = speech_runtime_unlock(runtime);
  return 0;
}

// Returns a pointer to the live gain instead of a copy; start_step stores it in the channel. Null
// means that no level can be given for this class and speaker.
const float* speech_class_level(SpeechRuntime* runtime, int32_t speech_class, int32_t speaker) {
  if (!runtime || !runtime->mix) return nullptr;
  // Tested ahead of the range check and answered from the runtime's own level, not from the mix.
  if (speech_class == SPEECH_CLASS_FRONTEND) return &runtime->frontend_level;
  if (speech_class > 10 || speech_class < 0) return nullptr;
  MixBuses* mix = runtime->mix;
  // A character speaker inside the table gets its own gain. A speaker of MIX_CHARACTERS or more
  // falls through to the class bus at the end, while a negative one yields null.
  if (speech_class == SPEECH_CLASS_CHARACTER && speaker >= 0 && speaker < (int32_t)MIX_CHARACTERS) {
    return &mix->character[speaker];
  }
  if (speech_class == SPEECH_CLASS_CHARACTER && speaker < 0) return nullptr;
  // Asking for this class has a side effect: it starts ducking bus 0 with the runtime's time and
  // level. If either pointer is missing, no level is returned and no duck begins.
  if (speech_class == SPEECH_CLASS_DJ) {
    if (!runtime->duck_level || !runtime->duck_time) return nullptr;
    // The sound frame releases the duck once the line has ended.
    sound_mix_duck(mix, 0, *runtime->duck_time, *runtime->duck_level);
  }
  return &mix->bus[speech_class].final_gain;
}

namespace {

// Moves the errors collected in the handle to the result and clears them, so the handle starts its
// next stop with none. Also gives up the runtime's current handle if it was this one.
void handle_done(SpeechRuntime* r, SpeechHandle* h, SpeechStepResult* out) {
  if (r->current_handle == h) r->current_handle = nullptr;
  out->done = 1;
  out->first_error = (int32_t)h->first_error;
  out->second_error = (int32_t)h->second_error;
  h->first_error = 0;
  h->second_error = 0;
}

// Keeps the first two failures across repeated stop steps; further ones are dropped.
void handle_latch(SpeechHandle* h, int rc) {
  if (rc == 0) return;
  if (h->first_error == 0) {
    h->first_error = (uint32_t)rc;
  } else if (h->second_error == 0) {
    h->second_error = (uint32_t)rc;
  }
}

void handle_unbind(SpeechHandle* h) {
  speech_channel_return(h->channel);
  h->channel = nullptr;
}

}  // namespace

// Advances the stop of voice 0's channel by one step, borrowing the channel through the handle
// when it has none. A result of 0 comes with out->done set, and ZARN_EBUSY asks for another call.
// With bound_only set no new borrow is made, so a handle without a channel is done at once.
int speech_handle_stop(SpeechRuntime* runtime, SpeechHandle* handle, int32_t bound_only, SpeechStepResult* out) {
  if (!runtime || !handle || !out) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  // Copied before the lock is taken, so a call that fails early still shows what earlier steps
  // recorded.
  out->first_error = (int32_t)handle->first_error;
  out->second_error = (int32_t)handle->second_error;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  if (bound_only && !handle->channel) {
    handle_done(runtime, handle, out);
  } else if (runtime->current_handle && runtime->current_handle != handle) {
    return finish(runtime, ZARN_EBUSY);
  } else if (handle->channel && runtime->current_handle != handle) {
    // A handle that has a channel must also be the current one; anything else breaks the pairing
    // made when the channel is borrowed.
    return finish(runtime, ZARN_EINVAL);
  } else {
    if (!handle->channel) {
      SpeechVoice* v = runtime->voices ? runtime->voices[0] : nullptr;
      // No voice or no channel table means there is nothing to stop, which counts as success.
      if (!v || !v->channels) {
        handle_done(runtime, handle, out);
        return finish_done(runtime, out);
      }
      if (runtime->stop_active || v->stopping || v->busy || v->launch.stage != 0) return finish(runtime, ZARN_EBUSY);
      rc = speech_channel_borrow(v->channels, (uint64_t)(uint32_t)v->channel, handle);
      if (rc != 0) return finish(runtime, rc);
      runtime->current_handle = handle;
    }
    SpeechChannel* c = handle->channel;
    int32_t done = 0;
    // The step's failure is kept in the handle and not returned, because the stop goes on over
    // several calls and reports its errors at the end.
    handle_latch(handle, speech_channel_stop_step(c, &done));
    if (done) {
      handle_unbind(handle);
      handle_done(runtime, handle, out);
    } else if (!c->group || c->channel_index < 0 || !c->group->channels ||
               (uint64_t)c->channel_index >= c->group->count || !c->group->channels[c->channel_index].release_pending) {
      // The group has no release under way for the channel any more: nothing left to wait for.
      handle_unbind(handle);
      // A bound-only stop is finished once the borrow is returned. A full stop gives up the
      // current handle but answers ZARN_EBUSY, so the next call borrows the channel afresh and
      // steps it again.
      if (bound_only) {
        handle_done(runtime, handle, out);
      } else {
        runtime->current_handle = nullptr;
        return finish(runtime, ZARN_EBUSY);
      }
    } else {
      // Marks plain waiting on a pending release. The errors are blanked in this result only; the
      // handle still has them and they come out with done.
      out->quiet = 1;
      out->first_error = 0;
      out->second_error = 0;
      return finish(runtime, ZARN_EBUSY);
    }
  }
  return finish_done(runtime, out);
}

int speech_stop(SpeechRuntime* runtime, SpeechStepResult* out) {
  if (!runtime) return ZARN_EINVAL;
  return speech_handle_stop(runtime, &runtime->own_handle, 0, out);
}

// Tells whether a voice can take another line: it has no usable channel, its stream is empty, or
// its single active item is in state 2 with less than SPEECH_READY_MS left. Two or more active
// items mean not ready, because one is already waiting.
int speech_voice_ready(SpeechRuntime* runtime, int32_t voice, int32_t* ready) {
  if (!ready) return ZARN_EINVAL;
  *ready = 0;
  if (!runtime || voice < 0 || voice >= (int32_t)SPEECH_VOICES) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  SpeechVoice* v = runtime->voices ? runtime->voices[voice] : nullptr;
  if (!v) return finish(runtime, 0);
  if (v->stopping) return finish(runtime, ZARN_EBUSY);
  SpeechChannelTable* t = v->channels;
  // A missing table or an index outside it gives a null channel, which the next test treats as
  // ready.
  SpeechChannel* c = t && t->channels && v->channel >= 0 && (uint64_t)v->channel < t->count ? t->channels[v->channel]
                                                                                            : nullptr;
  if (!c || !c->group || c->channel_index < 0) {
    *ready = 1;
    return finish(runtime, 0);
  }
  ChannelStreamResult st = sound_channel_query_stream(c->group, (uint32_t)c->channel_index);
  if (st.error != 0) return finish(runtime, st.error);
  if (st.stream.active == 0) {
    *ready = 1;
  } else if (st.stream.active == 1) {
    ChannelPositionResult p = sound_channel_query_position(c->group, st.stream.first_id);
    if (p.error != 0) return finish(runtime, p.error);
    *ready = p.item.state == 2 && p.item.remaining_ms < SPEECH_READY_MS;
  }
  return finish(runtime, 0);
}

namespace {

// Voice 0's channel record and the item it plays now; no channel or no item leaves both
// empty. Under the runtime lock.
int voice0_current(SpeechRuntime* r, SpeechVoice** voice, SpeechChannel** channel, int32_t* item) {
  *voice = r->voices ? r->voices[0] : nullptr;
  *channel = nullptr;
  *item = -1;
  SpeechVoice* v = *voice;
  if (!v || !v->channels || v->channel < 0) return 0;
  SpeechStreamState st{};
  int rc = speech_channel_stream_state(v->channels, (uint64_t)v->channel, &st);
  if (rc != 0) return rc;
  if (st.queued == 0) return 0;
  *channel = v->channels->channels[v->channel];
  *item = st.current_item;
  return 0;
}

// Whether the item is a playing line of that speaker: a live speech slot of the channel
// whose parameter frame named the speaker.
int item_of_speaker(SpeechRuntime* r, SpeechChannel* channel, int32_t item, int32_t speaker, int32_t* yes) {
  *yes = 0;
  SoundSlot* slot = nullptr;
  int rc = sound_slot_find(r->host, SOUND_SLOT_SPEECH, item, &slot);
  if (rc != 0) return rc;
  *yes = slot && slot->speech == channel && slot->playing && slot->owner.kind == SOUND_OWNER_SPEAKER &&
         slot->owner.value == speaker;
  return 0;
}

}  // namespace

// Compares the speaker with the item voice 0 plays now, so lines still waiting behind it do not
// count. On failure *yes is 0.
int speech_voice_speaking(SpeechRuntime* runtime, int32_t speaker, int32_t* yes) {
  if (yes) *yes = 0;
  if (!runtime || !yes) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  SpeechVoice* v = nullptr;
  SpeechChannel* c = nullptr;
  int32_t item = -1;
  rc = voice0_current(runtime, &v, &c, &item);
  if (rc == 0 && c) rc = item_of_speaker(runtime, c, item, speaker, yes);
  return finish(runtime, rc);
}

// Stops voice 0's line only if the given speaker owns it. *done is 1 when nothing is playing; when
// someone else's line plays, the call returns 0 with *done left at 0 and that line goes on.
int speech_voice_stop_speaker(SpeechRuntime* runtime, int32_t speaker, int32_t* done) {
  if (done) *done = 0;
  if (!runtime || !done) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  SpeechVoice* v = nullptr;
  SpeechChannel* c = nullptr;
  int32_t item = -1;
  rc = voice0_current(runtime, &v, &c, &item);
  if (rc != 0) return finish(runtime, rc);
  if (!c) {
    *done = 1;
    return finish(runtime, 0);
  }
  int32_t ours = 0;
  rc = item_of_speaker(runtime, c, item, speaker, &ours);
  if (rc != 0 || !ours) return finish(runtime, rc);
  // Checked only after the line is known to be this speaker's, so another speaker's line gives 0
  // here and not ZARN_EBUSY.
  if (v->busy || v->launch.stage != 0 || v->params_pushed) return finish(runtime, ZARN_EBUSY);
  return finish(runtime, speech_channel_stop_step(c, done));
}

// Writes 1.0 if the voice has speech at any point on its way: queued in the speech system, in a
// launch stage, or queued in the channel's stream. The stream is asked only when the first two say
// no. A null speech system is accepted, and an error leaves 0.0.
int speech_voice_state(SpeechRuntime* runtime, const SpeechSystem* speech, int32_t voice, float* out) {
  if (out) *out = 0.0f;
  if (!runtime || !out || voice < 0 || voice >= (int32_t)SPEECH_VOICES) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  bool pending = speech && speech->created && speech->queued[voice] > 0;
  SpeechVoice* v = runtime->voices ? runtime->voices[voice] : nullptr;
  if (!pending && v && v->launch.stage != 0) pending = true;
  if (!pending && v && v->channels && v->channel >= 0) {
    SpeechStreamState st{};
    rc = speech_channel_stream_state(v->channels, (uint64_t)v->channel, &st);
    pending = rc == 0 && st.queued > 0;
  }
  if (rc == 0 && pending) *out = 1.0f;
  return finish(runtime, rc);
}

int speech_event_mode(uint8_t flag, uint8_t kind, int32_t course_value, int32_t rider_value, int32_t,
                      int32_t* out) {
  if (!out) return ZARN_EINVAL;
  // Here the value must lie between 1 and course_value. With course_value 3, rider values 1 to 3
  // give mode 1, while 0 and 4 give mode 2; with course_value 0 the mode is always 2.
  if (flag == SPEECH_RULE_COURSE_VALUED) {
    *out = rider_value >= 1 && rider_value <= course_value ? 1 : 2;
  } else {
    *out = kind;
  }
  return 0;
}

// Takes no lock, so the answer can be out of date at once unless the caller holds the lock. A
// voice still being built counts as held.
int speech_runtime_holds_voices(const SpeechRuntime* runtime) {
  if (!runtime) return 0;
  if (runtime->voice_building) return 1;
  for (uint32_t v = 0; runtime->voices && v < SPEECH_VOICES; ++v) {
    if (runtime->voices[v]) return 1;
  }
  return 0;
}

namespace {

// Stop mode releases banks and closes channels; release mode closes the configuration and drops
// the records. The extra entry stands for the voice being built.
enum : uint32_t { STOP_MODE_STOP = 0, STOP_MODE_RELEASE = 1, STOP_ENTRIES = SPEECH_VOICES + 1 };

// ZARN_EBUSY means "call again" and is not recorded as an error. Of the real failures the first
// two are kept.
void latch_result(SpeechStepResult* r, int rc) {
  if (rc == 0 || rc == ZARN_EBUSY) return;
  if (r->first_error == 0) {
    r->first_error = rc;
  } else if (r->second_error == 0) {
    r->second_error = rc;
  }
}

// Entries 0 and 1 of the voice table, then the voice being built.
SpeechVoice** stop_entry(SpeechRuntime* r, uint32_t cursor) {
  if (cursor < SPEECH_VOICES) return r->voices ? &r->voices[cursor] : nullptr;
  return &r->voice_building;
}

// Null covers a missing table as well as an index outside it, so callers can skip the channel work
// with one test.
SpeechChannel* voice_channel(const SpeechVoice* v) {
  const SpeechChannelTable* t = v->channels;
  if (!t || !t->channels || v->channel < 0 || (uint64_t)v->channel >= t->count) return nullptr;
  return t->channels[v->channel];
}

// The configuration work of one voice, run with the lock released: 0 done, 16 not yet.
int voice_work(SpeechVoice* v, uint32_t mode, SpeechStepResult* res) {
  if (mode == STOP_MODE_STOP) {
    // Banks go first, and the channel is not closed until their release has succeeded. A failure
    // is recorded and the same step is tried again on the next walk.
    int rc = speech_config_release_banks(&v->config);
    if (rc != 0) {
      latch_result(res, rc);
      return ZARN_EBUSY;
    }
    if (!voice_channel(v)) return 0;
    SpeechChannelStep step = {};
    rc = speech_channel_close(v->channels, (uint64_t)v->channel, &step);
    latch_result(res, step.first_error);
    latch_result(res, step.second_error);
    if (step.done) return 0;
    latch_result(res, rc);
    return ZARN_EBUSY;
  }
  SpeechCloseStatus s = {};
  int rc = speech_config_close_step(&v->config, &s);
  // The step's return code matters only while it is unfinished. Once it is done, the errors in the
  // status record are the result.
  if (!s.done) {
    latch_result(res, rc);
    return ZARN_EBUSY;
  }
  latch_result(res, s.error);
  latch_result(res, s.second_error);
  return 0;
}

// The runtime's own reference goes; the record goes with the last one while not busy.
void voice_drop(SpeechVoice* v) {
  // If playback callbacks still hold references the record outlives this call, and
  // playback_release frees it later.
  if (v->refs) --v->refs;
  if (v->refs == 0 && v->busy == 0) free(v);
}

// Resumable walk over the voices. The mode, cursor and collected errors live in the runtime, so
// each call picks up at the voice where the last one answered ZARN_EBUSY, and the caller repeats
// with the same mode until done is set.
int voices_walk(SpeechRuntime* r, uint32_t mode, int32_t* busy, SpeechStepResult* out) {
  if (busy) *busy = 0;
  memset(out, 0, sizeof(*out));
  int rc = speech_runtime_lock(r);
  if (rc != 0) return rc;
  if (r->lost) return finish(r, r->lost_error ? r->lost_error : ZARN_EIO);
  int other_handle = r->current_handle && r->current_handle != &r->own_handle;
  // Outside use of the channel, or frame or play work in progress, holds the walk back. If a walk
  // of the same mode is already open, the caller still gets the errors collected so far.
  if (other_handle || r->frame_busy || r->play_busy || (!r->stop_active && r->stopping)) {
    if (r->stop_active && r->stop_mode == mode) *out = r->stop_result;
    return finish(r, ZARN_EBUSY);
  }
  SpeechStepResult* res = &r->stop_result;
  if (!r->stop_active) {
    r->stop_active = 1;
    r->stop_mode = mode;
    r->stop_cursor = 0;
    memset(res, 0, sizeof(*res));
    // Seeds the new walk with the first launch error found among the voices, so it is reported
    // along with the teardown's own errors.
    for (uint32_t c = 0; c < STOP_ENTRIES && res->first_error == 0; ++c) {
      SpeechVoice** e = stop_entry(r, c);
      if (e && *e) res->first_error = (*e)->launch.error;
    }
  } else if (r->stop_mode != mode) {
    return finish(r, ZARN_EBUSY);
  }
  // The results commentary has no machine of its own yet: nothing to end first.
  r->stopping = 1;
  SpeechStepResult own = {};
  // Ends a stop that the runtime's own handle may have begun, returning its channel borrow before
  // any channel is closed. Bound-only mode keeps this from borrowing a channel anew.
  rc = speech_handle_stop(r, &r->own_handle, 1, &own);
  latch_result(res, own.first_error);
  latch_result(res, own.second_error);
  if (!own.done) {
    latch_result(res, rc);
    return finish(r, ZARN_EBUSY);
  }
  // Every voice is marked before the first one is closed, so readiness queries and new channel
  // borrows are refused for all of them while the walk waits on one.
  for (uint32_t c = 0; c < STOP_ENTRIES; ++c) {
    SpeechVoice** e = stop_entry(r, c);
    if (e && *e) (*e)->stopping = 1;
  }
  for (; r->stop_cursor < STOP_ENTRIES; ++r->stop_cursor) {
    SpeechVoice** entry = stop_entry(r, r->stop_cursor);
    SpeechVoice* v = entry ? *entry : nullptr;
    if (!v) continue;
    if (v->busy) return finish(r, ZARN_EBUSY);
    if (mode == STOP_MODE_STOP) {
      if (v->params_pushed) {
        SoundParams* params = r->host ? &r->host->params : nullptr;
        // Only the top frame can be popped. If other frames lie above the voice's own, the walk
        // waits until the depth matches again.
        if (!params || params->depth != (int32_t)v->params_depth) return finish(r, ZARN_EBUSY);
        latch_result(res, sound_params_pop(params));
        v->params_pushed = 0;
      }
      if (voice_channel(v)) {
        int32_t borrowed = 0;
        // Closing is marked while the lock is still held. Playback callbacks look at that mark and
        // end without starting their line, which lets their borrows drain; the busy output tells
        // the caller that a borrow is the reason for waiting.
        rc = speech_channel_mark_closing(v->channels, (uint64_t)v->channel, &borrowed);
        if (borrowed) {
          if (busy) *busy = 1;
          return finish(r, ZARN_EBUSY);
        }
        latch_result(res, rc);
      }
    } else if (v->params_pushed) {
      return finish(r, ZARN_EBUSY);
    }
    // The configuration and the channel close take file and engine work: not under the lock.
    v->busy = 1;
    rc = speech_runtime_unlock(r);
    if (rc != 0) {
      r->lost = 1;
      r->lost_error = rc;
      return rc;
    }
    // A result of ZARN_EBUSY leaves the cursor where it is, so the next call repeats this voice's
    // step rather than moving on.
    int work = voice_work(v, mode, res);
    rc = speech_runtime_lock(r);
    if (rc != 0) {
      r->lost = 1;
      r->lost_error = rc;
      return rc;
    }
    v->busy = 0;
    if (work != 0) return finish(r, ZARN_EBUSY);
    if (mode == STOP_MODE_RELEASE) {
      // The reference is saved before the fields are cleared and released once afterwards.
      RiderVoiceRef* ref = v->launch_ref;
      memset(&v->launch, 0, sizeof(v->launch));
      v->launch_ref = nullptr;
      rider_voice_ref_release(ref);
      *entry = nullptr;
      // Set before voice_drop, which may free the record. If references remain, this flag is what
      // allows the last playback_release to free it.
      v->free_when_idle = 1;
      voice_drop(v);
    }
  }
  // With the voices gone, cursors and stages of unfinished update and play passes refer to
  // nothing, so they return to the start. A plain stop leaves them, as the records still exist.
  if (mode == STOP_MODE_RELEASE) {
    r->update_cursor = 0;
    r->update_stage = 0;
    r->update_active = 0;
    r->play_cursor = 0;
    r->play_active = 0;
  }
  r->stopping = 0;
  r->stop_cursor = 0;
  r->stop_active = 0;
  r->stop_mode = 0;
  *out = *res;
  // The result is copied out before the stored one is cleared, which leaves the runtime ready for
  // a walk in either mode.
  out->done = 1;
  memset(res, 0, sizeof(*res));
  return finish_done(r, out);
}

}  // namespace

// Leaves the voice records in place, still marked as stopping; speech_voices_release is what
// removes them.
int speech_voices_stop(SpeechRuntime* runtime, int32_t* busy, SpeechStepResult* out) {
  if (!runtime || !out) return ZARN_EINVAL;
  return voices_walk(runtime, STOP_MODE_STOP, busy, out);
}

// A voice whose parameter frame is still pushed keeps this at ZARN_EBUSY, because only the stop
// walk pops it.
int speech_voices_release(SpeechRuntime* runtime, SpeechStepResult* out) {
  if (!runtime || !out) return ZARN_EINVAL;
  return voices_walk(runtime, STOP_MODE_RELEASE, nullptr, out);
}

namespace {

enum : int32_t { SPEECH_POLL_MS = 200, SPEECH_MIX_PERIOD_MS = 10 };

// A playback callback's own record: the voice it holds and the borrow of its channel.
struct PlaybackData {
  SpeechVoice* voice;
  SpeechHandle handle;
};

// Undoes what speech_playback_schedule set up, in the same terms: the channel borrow, the voice
// reference and the data record. The voice itself is freed only if the runtime has already let it
// go and nothing else refers to it.
void playback_release(void* user, int32_t) {
  PlaybackData* d = static_cast<PlaybackData*>(user);
  if (!d) return;
  if (d->handle.channel) speech_channel_return(d->handle.channel);
  SpeechVoice* v = d->voice;
  if (v) {
    if (v->refs) --v->refs;
    if (v->refs == 0 && v->busy == 0 && v->free_when_idle) free(v);
  }
  free(d);
}

// The start step on the data's channel; 0 with *done, else the failure.
int start_step(SpeechRuntime* r, PlaybackData* d, const SpeechPlaybackPayload* p, int32_t* done) {
  *done = 0;
  SpeechChannel* c = d->handle.channel;
  if (!c || !c->group || c->channel_index < 0) return ZARN_EINVAL;
  // A channel being closed is being stopped: its line is not started, and the callback ends
  // without a failure (a failure would be the mix thread's).
  if (c->closing || c->closed) {
    *done = 1;
    return 0;
  }
  ChannelStreamResult st = sound_channel_query_stream(c->group, (uint32_t)c->channel_index);
  if (st.error != 0) return st.error;
  // The line has reached the front of the stream, so it can start. The level pointer is stored
  // before the hold is lifted, so the line does not begin with the previous line's level.
  if (st.stream.first_id == p->item) {
    SpeechVoice* v = d->voice;
    // A character line needs a known speaker; without one there is no level to choose and the
    // start is refused.
    if (p->speech_class == SPEECH_CLASS_CHARACTER && v->speaker_index < 0) return ZARN_ENOTSUP;
    const float* level = speech_class_level(r, p->speech_class, v->speaker_index);
    if (!level) return ZARN_ENOTSUP;
    c->level = level;
    SoundResult held = sound_channel_set_item_hold(c->group, p->item, 0);
    if (held.error != 0) return held.error;
    *done = 1;
    return 0;
  }
  // Not yet current. Behind a line that still plays for its last milliseconds (the stream
  // retires it only after the tick that ends it) the start waits those out and one period
  // more; otherwise the poll looks again every 200 ms, which would leave a gap of silence.
  int32_t scheduled = 0;
  ChannelPositionResult cur = {};
  // With no current item cur stays zeroed, so its state is not 2 and the polling branch is taken.
  if (st.stream.first_id >= 0) cur = sound_channel_query_position(c->group, st.stream.first_id);
  const bool ending = cur.error == 0 && cur.item.state == 2 && cur.item.remaining_ms < SPEECH_POLL_MS;
  // With 120 ms left the start callback is set for 130 ms; with 200 ms or more left the poll
  // callback is set for 200 ms. Either way this timer is done and the new entry takes over the
  // line.
  int rc = ending ? speech_playback_schedule(r, d->voice, p, (int32_t)cur.item.remaining_ms + SPEECH_MIX_PERIOD_MS, 0,
                                             &scheduled)
                  : speech_playback_schedule(r, d->voice, p, SPEECH_POLL_MS, 1, &scheduled);
  if (rc != 0 && !scheduled) return rc;
  *done = 1;
  return 0;
}

// Runs a callback's step with its voice busy; the voice goes when it was the last holder.
template <typename Step>
void with_voice(SoundTimerResult* result, void* runtime, SoundTimerEntry* entry, Step step) {
  SpeechRuntime* r = static_cast<SpeechRuntime*>(runtime);
  PlaybackData* d = entry ? static_cast<PlaybackData*>(entry->user) : nullptr;
  result->done = 0;
  result->error = 0;
  result->resume = 0;
  if (!r || !r->timers || !d || !d->voice) {
    result->error = ZARN_EINVAL;
    return;
  }
  SpeechVoice* v = d->voice;
  // Refuses at the counter's top value instead of letting it wrap to 0, which would make a voice
  // in use look idle.
  if (v->busy == SPEECH_BUSY_FULL) {
    result->error = ZARN_EOVERFLOW;
    return;
  }
  // While the count is raised, teardown will not close or free the voice. The step itself may
  // schedule a new timer on the same voice.
  ++v->busy;
  SpeechPlaybackPayload p = {};
  // The payload is stored as plain bytes, so it is copied into a typed record rather than read
  // through a cast pointer.
  memcpy(&p, entry->payload, sizeof(p));
  int32_t done = 0;
  result->error = step(r, d, &p, &done);
  result->done = done;
  --v->busy;
}

}  // namespace

// Sets up a timer that owns one channel borrow and one voice reference. When a callback
// reschedules itself, the new entry takes its own pair before the old entry gives its pair up, so
// the voice and channel stay held across the change.
int speech_playback_schedule(SpeechRuntime* runtime, SpeechVoice* voice, const SpeechPlaybackPayload* payload,
                             int32_t delay_ms, int32_t poll, int32_t* scheduled) {
  if (scheduled) *scheduled = 0;
  if (!runtime || !runtime->timers || !voice || !payload || !scheduled || delay_ms < 0 || voice->channel < 0) {
    return ZARN_EINVAL;
  }
  if (voice->refs == SPEECH_BUSY_FULL) return ZARN_EOVERFLOW;
  PlaybackData* d = static_cast<PlaybackData*>(calloc(1, sizeof(PlaybackData)));
  if (!d) return ZARN_ENOMEM;
  int rc = speech_channel_borrow(voice->channels, (uint64_t)voice->channel, &d->handle);
  if (rc != 0) {
    free(d);
    return rc;
  }
  d->voice = voice;
  ++voice->refs;
  // The timer takes a fixed-size byte block, so the payload must fit in SOUND_TIMER_PAYLOAD; bytes
  // after it are zero.
  uint8_t bytes[SOUND_TIMER_PAYLOAD] = {};
  memcpy(bytes, payload, sizeof(*payload));
  int32_t index = -1;
  // From a successful call on, the data record belongs to the timer entry, and playback_release
  // gives everything back.
  rc = sound_timer_schedule_with_release(runtime->timers, delay_ms, poll ? speech_poll_callback : speech_start_callback,
                                         runtime, d, playback_release, bytes, &index);
  // No entry was made, so the borrow, the reference and the record are undone here by hand.
  if (rc != 0 || index < 0) {
    speech_channel_return(d->handle.channel);
    --voice->refs;
    free(d);
    return rc;
  }
  *scheduled = 1;
  return 0;
}

void speech_start_callback(SoundTimerResult* result, void* runtime, SoundTimerEntry* entry) {
  if (!result) return;
  with_voice(result, runtime, entry, start_step);
}

// Looks at the stream again while the line waits its turn, and hands over to start_step or to a
// timed start as soon as the moment can be told.
void speech_poll_callback(SoundTimerResult* result, void* runtime, SoundTimerEntry* entry) {
  if (!result) return;
  with_voice(result, runtime, entry,
             [](SpeechRuntime* r, PlaybackData* d, const SpeechPlaybackPayload* p, int32_t* done) -> int {
               *done = 0;
               SpeechChannel* c = d->handle.channel;
               if (!c || !c->group || c->channel_index < 0) return ZARN_EINVAL;
               if (c->closing || c->closed) {
                 *done = 1;
                 return 0;
               }
               ChannelStreamResult st = sound_channel_query_stream(c->group, (uint32_t)c->channel_index);
               if (st.error != 0) return st.error;
               // With at most one active item there is no queue to wait out, so start_step decides
               // at once; it can still schedule another wait if that item is a different one.
               if (st.stream.active < 2) return start_step(r, d, p, done);
               ChannelPositionResult pos = sound_channel_query_position(c->group, st.stream.first_id);
               if (pos.error != 0) return pos.error;
               if (pos.item.state == 2) {
                 int32_t scheduled = 0;
                 const uint32_t left = pos.item.remaining_ms;
                 // The remaining time is unsigned and the delay is signed, so it is capped:
                 // 3000000000 ms becomes 2147483647 rather than a negative delay, which the
                 // scheduler would refuse.
                 int32_t wait = left > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)left;
                 int rc = speech_playback_schedule(r, d->voice, p, wait, 0, &scheduled);
                 if (rc != 0 && !scheduled) return rc;
                 *done = 1;
                 return 0;
               }
               if (st.stream.first_id == p->item) return start_step(r, d, p, done);
               // Neither playing out nor at this line yet: done stays 0 with no error, and no new
               // timer is scheduled from here.
               return 0;
             });
}
