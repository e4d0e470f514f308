// The speech channels behind the sound host's speech slots: a speech slot holds a
// reference on its channel record and plays, pans, pitches and stops through it. And the
// speech system behind game audio's data table and the rider, checkpoint and script speech
// requests, which reach it through the audio services of their sound system.
#include <stdlib.h>
#include <string.h>

#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_system.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "host/common/results.h"
#include "script/host/script_sound_handler.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

int acquire(void*, SpeechChannelTable* table, int32_t index, SpeechChannel** out) {
  if (index < 0) {
    if (out) *out = nullptr;
    return ZARN_EINVAL;
  }
  return speech_channel_retain(table, (uint64_t)index, out);
}

int release(void*, SpeechChannel* channel) { return speech_channel_release_ref(channel); }

int query(void*, SpeechChannel* channel, int32_t item, SpeechVoiceStatus* out) {
  return speech_channel_item_query(channel, item, out);
}

int set_volume(void*, SpeechChannel* channel, int32_t volume) {
  return speech_channel_set_base_volume(channel, volume);
}

int set_pan(void*, SpeechChannel* channel, int32_t pan, int32_t second, int32_t* done) {
  return speech_channel_set_pan(channel, pan, second, done);
}

int set_pitch(void*, SpeechChannel* channel, int32_t pitch, int32_t* done) {
  return speech_channel_set_pitch(channel, pitch, done);
}

int stop(void*, SpeechChannel* channel, SoundStepOut* out) {
  if (!out) return ZARN_EINVAL;
  *out = {};
  int rc = speech_channel_stop_step(channel, &out->done);
  out->first_error = rc;
  return rc;
}

int stop_step(void*, SpeechChannel* channel, int32_t* done) { return speech_channel_stop_step(channel, done); }

}  // namespace

void product_speech_install(ProductState* p) {
  p->sound_host.speech_voice_acquire = acquire;
  p->sound_host.speech_voice_release = release;
  p->sound_host.speech_voice_query = query;
  p->sound_host.speech_voice_set_volume = set_volume;
  p->sound_host.speech_voice_set_pan = set_pan;
  p->sound_host.speech_voice_set_pitch = set_pitch;
  p->sound_host.speech_voice_stop = stop;
  p->sound_host.speech_voice_stop_step = stop_step;
}

// ---- the speech system: configuration, requests and the words the runtime reads ---------------

namespace {

CheckpointSoundOps g_checkpoint_sound;
RiderScopeOps g_speech_scope;

// 22 for a missing system or words, or more words than a request holds.
int request_words(SpeechSystem* speech, uint32_t code, const uint32_t* words, uint64_t count) {
  if (!speech || (count && !words) || count > SPEECH_REQUEST_WORDS) return ZARN_EINVAL;
  SpeechEventRequest r = {};
  r.code = code;
  for (uint64_t i = 0; i < count; ++i) r.words[i] = (int32_t)words[i];
  r.count = count;
  int32_t queued = 0;
  return speech_event_request(speech, &r, &queued);
}

SpeechSystem* speech_of(void* sound) { return sound ? static_cast<AudioServices*>(sound)->speech_system : nullptr; }

int checkpoint_request(void*, void* sound, uint32_t event, const uint32_t* words, uint32_t count) {
  return request_words(speech_of(sound), event, words, count);
}

int scope_request(void* sound, uint32_t code, const uint32_t* args, uint32_t count) {
  return request_words(speech_of(sound), code, args, count);
}

// Its words: the language mask, then the two selectors, as many as the slot count asks for.
int script_request(void*, AudioServices* sound, const ScriptSpeechRequest* request) {
  if (!request) return ZARN_EINVAL;
  const uint32_t words[SPEECH_REQUEST_WORDS] = {request->language_mask, request->selector1, request->selector2};
  return request_words(speech_of(sound), request->event_code, words, request->slot_count);
}

int config_load(void*, SpeechVoice* voice, FileService* files, const int32_t* read_priority,
                SpeechChannelTable* channels, int32_t channel, SpeechArchiveList* archives, uint32_t flags) {
  // The speech system is created over the list first: its key marks the banks loaded here.
  if (!voice || !read_priority || channel < 0 || !archives || !archives->system) return ZARN_EINVAL;
  uint32_t priority = (uint32_t)*read_priority;
  const int32_t* key = reinterpret_cast<const int32_t*>(&archives->system->partition_key);
  return speech_config_load(&voice->config, files, &priority, channels, (uint64_t)channel, archives->tables,
                            &archives->banks, key, (int32_t)((flags >> SPEECH_CONFIG_TAG_SHIFT) & 0xFF),
                            (flags & SPEECH_CONFIG_LANGUAGE_HEADERS) != 0);
}

int config_stop(void*, SpeechVoice* voice) {
  return voice ? speech_config_release_banks(&voice->config) : ZARN_EINVAL;
}

int config_release(void*, SpeechVoice* voice, StepResult* out) {
  if (out) *out = StepResult{};
  if (!voice || !out) return ZARN_EINVAL;
  SpeechCloseStatus status = {};
  int rc = speech_config_close_step(&voice->config, &status);
  *out = StepResult{(uint32_t)status.done, status.error, status.second_error, 0};
  return rc;
}

int bank_name(void*, SpeechVoice* voice, int32_t bank, const char** out) {
  if (!voice) {
    if (out) *out = nullptr;
    return ZARN_EINVAL;
  }
  return speech_config_bank_name(&voice->config, bank, out);
}

// Word 0 is the event code; count parameter words follow it.
int event_request(void*, SpeechSystem* speech, const int32_t* words, uint32_t count, int32_t* queued) {
  if (queued) *queued = 0;
  if (!speech || !words || !queued || count > SPEECH_REQUEST_WORDS) return ZARN_EINVAL;
  SpeechEventRequest r = {};
  r.code = (uint32_t)words[0];
  for (uint32_t i = 0; i < count; ++i) r.words[i] = words[i + 1];
  r.count = count;
  return speech_event_request(speech, &r, queued);
}

int selection_reset(void*, SpeechSystem* speech) { return speech_system_return_bank(speech); }

int system_clear(void*, SpeechSystem* speech) { return speech_system_reset(speech); }

int system_words(void*, SpeechSystem* speech, const SpeechSystemWords** out) {
  if (!out) return ZARN_EINVAL;
  *out = speech ? &speech->words : nullptr;
  return 0;
}

// ---- the speech system's life over the archive list of the audio services ----------------------

int system_create(void*, SpeechSystem** slot, HostContext* owner, SpeechArchiveList* archives, GameRandom* random) {
  if (!slot || !owner || !archives || !random) return ZARN_EINVAL;
  int rc = speech_archive_list_open(archives);
  if (rc != 0) return rc;
  // A language switch creates the reset system again in its record.
  SpeechSystem* speech = *slot;
  const bool made = speech == nullptr;
  if (made) {
    speech = static_cast<SpeechSystem*>(calloc(1, sizeof(SpeechSystem)));
    if (!speech) return ZARN_ENOMEM;
  }
  rc = speech_system_create(speech, owner, archives->tables, random);
  if (rc != 0) {
    if (made) free(speech);
    return rc;
  }
  *slot = speech;
  archives->system = speech;
  return ZARN_OK;
}

// speech.inf is read once, into voice 0 by the next stage (its BASEPATH archives bring the
// event tables and banks into this list); here the system is checked against its list.
int system_config_load(void*, SpeechSystem* speech, SpeechArchiveList* archives, FileService* files,
                       const int32_t* read_priority) {
  if (!speech || !archives || !files || !read_priority) return ZARN_EINVAL;
  if (!speech->created || archives->system != speech || speech->tables != archives->tables) return ZARN_EINVAL;
  return ZARN_OK;
}

// The record create made; its tables and banks belong to the archive list, released before.
int system_free(void*, SpeechSystem** slot) {
  if (!slot) return ZARN_EINVAL;
  if (*slot && speech_system_busy(*slot)) return ZARN_EBUSY;
  free(*slot);
  *slot = nullptr;
  return ZARN_OK;
}

int system_busy(void*, SpeechSystem* speech) { return speech_system_busy(speech); }

int system_holds(void*, SpeechSystem* speech) { return speech_system_holds(speech); }

int events_release(void*, SpeechSystem* speech) {
  if (!speech) return ZARN_EINVAL;
  if (speech_system_busy(speech)) return ZARN_EBUSY;
  if (speech->tables) speech_event_tables_clear(speech->tables);
  return ZARN_OK;
}

int requests_reset(void*, SpeechSystem* speech) { return speech_system_reset(speech); }

int banks_release(void*, SpeechArchiveList* archives) { return speech_archive_list_release_banks(archives); }

int archives_free(void*, SpeechArchiveList* archives) { return speech_archive_list_free(archives); }

// ---- the speech runtime's voices ------------------------------------------------------------------

// The runtime's owner is its sound system, whose services hold the archive list the speech
// system was created over; voice 0 plays at the first character level of the mix.
int voices_create(void*, SpeechRuntime* runtime, SoundParams* params, SpeechChannelTable* channels,
                  ChannelGroup* group, FileService* files, const int32_t* read_priority, SpeechSystem* speech,
                  const float*) {
  if (!runtime || !speech || !runtime->mix) return ZARN_EINVAL;
  const SoundSystem* owner = static_cast<const SoundSystem*>(runtime->owner);
  SpeechArchiveList* archives = owner && owner->services ? owner->services->speech_archives : nullptr;
  if (!archives || archives->system != speech) return ZARN_EINVAL;
  runtime->speech_words = &speech->words;
  return speech_voice_create(runtime, params, channels, group, files, read_priority, archives,
                             &runtime->mix->character[0]);
}

int voices_held(void*, SpeechRuntime* runtime) { return speech_runtime_holds_voices(runtime); }

int voices_stop(void*, SpeechRuntime* runtime, int32_t* busy, SpeechStepResult* out) {
  return speech_voices_stop(runtime, busy, out);
}

int voices_release(void*, SpeechRuntime* runtime, SpeechStepResult* out) {
  return speech_voices_release(runtime, out);
}

// ---- the checkpoint, rider and script speech over the runtime of the live record ----------------

// The runtime of the services' live sound system once it is initialised; null otherwise.
SpeechRuntime* runtime_of(void* sound) {
  SoundSystem* live = sound ? sound_system_live(static_cast<AudioServices*>(sound)) : nullptr;
  return live && live->speech.holder ? &live->speech : nullptr;
}

// The level voice 0 plays at: the first character level of the mix.
float speech_level(SpeechRuntime* runtime) { return runtime->mix ? runtime->mix->character[0] : 0.0f; }

RiderVoiceRef* voice_ref_of(Rider* rider) {
  return rider ? static_cast<RiderVoiceRef*>(rider->links.voice_ref) : nullptr;
}

// The gate's cue is the low 16 bits of the event code the caller then requests.
int admit(SpeechRuntime* runtime, uint32_t group, uint32_t code, RiderVoiceRef* ref, uint32_t speaker,
          int32_t* admitted) {
  if (!runtime) {
    if (admitted) *admitted = 0;
    return ZARN_EINVAL;
  }
  return speech_cue_admit(runtime, (int32_t)group, (int32_t)(code & 0xFFFFu), ref, (int32_t)speaker, 0.0f, 0, 0,
                          admitted);
}

// No focus record reaches the sound side yet: the focus is none.
int checkpoint_state(void*, void* sound, RaceSession*, CheckpointSoundState* out) {
  if (!out) return ZARN_EINVAL;
  *out = CheckpointSoundState{};
  SpeechRuntime* runtime = runtime_of(sound);
  if (!runtime) return ZARN_OK;
  const AudioServices* audio = static_cast<const AudioServices*>(sound);
  out->complete = 1;
  out->owner_thread = (uint32_t)sound_services_on_owner(audio);
  out->busy = runtime->stop_active || runtime->reset_active || audio->creating || audio->retiring ||
              audio->tearing_down || !sound_system_usable(audio->sound_system);
  out->level = speech_level(runtime);
  return ZARN_OK;
}

int checkpoint_lock(void*, void* sound) {
  SpeechRuntime* runtime = runtime_of(sound);
  return runtime ? speech_runtime_lock(runtime) : ZARN_EINVAL;
}

void checkpoint_unlock(void*, void* sound) {
  if (SpeechRuntime* runtime = runtime_of(sound)) speech_runtime_unlock(runtime);
}

int checkpoint_admit(void*, void* sound, uint32_t cue, uint32_t group, uint8_t priority, Rider* rider,
                     int32_t* admitted) {
  return admit(runtime_of(sound), group, cue, voice_ref_of(rider), priority, admitted);
}

int scope_speech_ready(void* sound) { return runtime_of(sound) ? 0 : 1; }

float scope_speech_volume(void* sound) {
  SpeechRuntime* runtime = runtime_of(sound);
  return runtime ? speech_level(runtime) : 0.0f;
}

// The class of a rider's single speech event from its rules; the sound system is not read.
int scope_event_mode(void*, const ScopeSpeechRules* rules, int32_t course_value, int32_t checkpoint, int32_t* out) {
  if (!rules) {
    if (out) *out = 0;
    return ZARN_EINVAL;
  }
  return speech_event_mode(rules->flag, rules->kind, course_value, checkpoint, rules->event_flag, out);
}

// The rider's first voice byte is its speaker.
int scope_cue_admit(void* sound, uint32_t code, Rider* rider, uint8_t priority, int* admitted) {
  int32_t out = 0;
  int rc = admit(runtime_of(sound), 0, code, voice_ref_of(rider), priority, &out);
  if (admitted) *admitted = out;
  return rc;
}

int script_cue_admit(void*, AudioServices* sound, uint32_t group, uint32_t event, uint32_t priority,
                     int32_t* admitted) {
  return admit(runtime_of(sound), group, event, nullptr, priority, admitted);
}

// What a script waits on after it asked for a line: without a live runtime nothing is
// pending.
int script_cue_state(void*, AudioServices* sound, uint32_t index, float* value) {
  if (!value) return ZARN_EINVAL;
  *value = 0.0f;
  SpeechRuntime* runtime = runtime_of(sound);
  if (!runtime) return index < SPEECH_VOICES ? ZARN_OK : ZARN_EINVAL;
  return speech_voice_state(runtime, sound->speech_system, (int32_t)index, value);
}

// Before the rider goes: every use the runtime has of its voice reference is dropped.
int abort_voice(void*, void* sound_system, void* voice_ref, StepResult* out) {
  if (!out || !voice_ref) return ZARN_EINVAL;
  *out = StepResult{};
  SpeechRuntime* runtime = runtime_of(sound_system);
  if (!runtime) {
    out->done = 1;
    return ZARN_OK;
  }
  SpeechStepResult r = {};
  int rc = speech_voice_ref_detach(runtime, static_cast<RiderVoiceRef*>(voice_ref), &r);
  *out = StepResult{(uint32_t)r.done, r.first_error, r.second_error, 0};
  return rc;
}

RiderRosterOps g_speech_roster;

}  // namespace

void product_speech_system_install(ProductState* p) {
  p->audio_data.speech_system_create = system_create;
  p->audio_data.speech_system_config_load = system_config_load;
  p->audio_data.speech_system_free = system_free;
  p->audio_data.speech_system_busy = system_busy;
  p->audio_data.speech_system_holds = system_holds;
  p->audio_data.speech_events_release = events_release;
  p->audio_data.speech_requests_reset = requests_reset;
  p->audio_data.speech_banks_release = banks_release;
  p->audio_data.speech_archives_free = archives_free;
  p->audio_data.speech_voices_create = voices_create;
  p->audio_data.speech_voices_held = voices_held;
  p->audio_data.speech_voices_stop = voices_stop;
  p->audio_data.speech_voices_release = voices_release;
  p->audio_data.speech_config_load = config_load;
  p->audio_data.speech_config_stop = config_stop;
  p->audio_data.speech_config_release = config_release;
  p->audio_data.speech_bank_name = bank_name;
  p->audio_data.speech_event_request = event_request;
  p->audio_data.speech_selection_reset = selection_reset;
  p->audio_data.speech_system_clear = system_clear;
  p->audio_data.speech_system_words = system_words;
  audio_data_ops_install(&p->audio_data);

  g_checkpoint_sound = *checkpoint_sound_ops();
  g_checkpoint_sound.request = checkpoint_request;
  g_checkpoint_sound.state = checkpoint_state;
  g_checkpoint_sound.lock = checkpoint_lock;
  g_checkpoint_sound.unlock = checkpoint_unlock;
  g_checkpoint_sound.admit = checkpoint_admit;
  checkpoint_sound_ops_install(&g_checkpoint_sound);

  g_speech_scope = *rider_scope_ops();
  g_speech_scope.speech_event_request = scope_request;
  g_speech_scope.speech_ready = scope_speech_ready;
  g_speech_scope.speech_volume = scope_speech_volume;
  g_speech_scope.speech_cue_admit = scope_cue_admit;
  g_speech_scope.speech_event_mode = scope_event_mode;
  rider_scope_ops_install(&g_speech_scope);

  p->script_sound.speech_event_request = script_request;
  p->script_sound.speech_cue_admit = script_cue_admit;
  p->script_sound.speech_cue_state_get = script_cue_state;
  script_sound_neighbours_install(&p->script_sound);

  g_speech_roster = *rider_roster_ops();
  g_speech_roster.speech_abort_voice = abort_voice;
  rider_roster_ops_install(&g_speech_roster);
}
