// The speech channels behind the sound host's speech slots: a speech slot holds a
// reference on its channel record and plays, pans, pitches and stops through it.
#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/speech/speech_channel.h"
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
