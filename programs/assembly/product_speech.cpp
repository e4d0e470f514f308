// The speech channels behind the sound host's speech slots: a speech slot holds a
// reference on its channel record and plays, pans, pitches and stops through it. And the
// speech system behind game audio's data table and the rider, checkpoint and script speech
// requests, which reach it through the audio services of their sound system.
#include <string.h>

#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/audio_services.h"
#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_system.h"
#include "game/rider/frame/course_tracking.h"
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

}  // namespace

void product_speech_system_install(ProductState* p) {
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
  checkpoint_sound_ops_install(&g_checkpoint_sound);

  g_speech_scope = *rider_scope_ops();
  g_speech_scope.speech_event_request = scope_request;
  rider_scope_ops_install(&g_speech_scope);

  p->script_sound.speech_event_request = script_request;
  script_sound_neighbours_install(&p->script_sound);
}
