// The front end's character scene speech over game audio: the rider's spoken line asks the
// live sound system of its audio services for the owner check, the engine lock, voice 0's
// level, its speech channels, the cue gate of the speech runtime and the speech system's
// request queue. The scene's sound is the audio services the front end links it to.
#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/speech/speech_system.h"
#include "files/gamedata/game_data.h"
#include "frontend/scene/char_speech.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

CharSpeechOps g_char_speech;

AudioServices* audio_of(void* sound) { return static_cast<AudioServices*>(sound); }

// The services' live sound system once its speech runtime is initialised; null otherwise.
SoundSystem* live_of(void* sound) {
  SoundSystem* live = sound ? sound_system_live(audio_of(sound)) : nullptr;
  return live && live->speech.holder ? live : nullptr;
}

SpeechRuntime* runtime_of(void* sound) {
  SoundSystem* live = live_of(sound);
  return live ? &live->speech : nullptr;
}

int owner_check(void*, void* sound) {
  return sound && sound_services_on_owner(audio_of(sound)) ? ZARN_OK : ZARN_EINVAL;
}

// The runtime's lock is the SoundEngine lock of the timer table (recursive).
int lock(void*, void* sound) {
  SpeechRuntime* runtime = runtime_of(sound);
  return runtime ? speech_runtime_lock(runtime) : ZARN_EINVAL;
}

int unlock(void*, void* sound) {
  SpeechRuntime* runtime = runtime_of(sound);
  return runtime ? speech_runtime_unlock(runtime) : ZARN_EINVAL;
}

// The level voice 0 plays at, the line's voice: the first character level of the mix.
int speech_level(void*, void* sound, float* level) {
  if (!level) return ZARN_EINVAL;
  *level = 0.0f;
  SpeechRuntime* runtime = runtime_of(sound);
  if (!runtime) return ZARN_EINVAL;
  *level = runtime->mix ? runtime->mix->character[0] : 0.0f;
  return ZARN_OK;
}

// The gate is bound once the runtime's voices were made over the services' speech system.
int gate_bound(void*, void* sound, int* bound) {
  if (!bound) return ZARN_EINVAL;
  *bound = 0;
  SpeechRuntime* runtime = runtime_of(sound);
  if (!runtime) return ZARN_EINVAL;
  const SpeechSystem* speech = audio_of(sound)->speech_system;
  *bound = speech && runtime->speech_words == &speech->words ? 1 : 0;
  return ZARN_OK;
}

int stream_state(void*, void* sound, uint32_t channel, uint32_t* queued) {
  if (!queued) return ZARN_EINVAL;
  *queued = 0;
  SoundSystem* live = live_of(sound);
  if (!live) return ZARN_EINVAL;
  SpeechStreamState st = {};
  const int rc = speech_channel_stream_state(&live->speech_channels, channel, &st);
  if (rc == ZARN_OK) *queued = st.queued;
  return rc;
}

int item_state(void*, void* sound, uint32_t channel, uint32_t* state, uint32_t* remaining_ms) {
  if (!state || !remaining_ms) return ZARN_EINVAL;
  *state = 0;
  *remaining_ms = 0;
  SoundSystem* live = live_of(sound);
  if (!live) return ZARN_EINVAL;
  SpeechItemState it = {};
  const int rc = speech_channel_item_state(&live->speech_channels, channel, &it);
  if (rc == ZARN_OK) {
    *state = (uint32_t)it.state;
    *remaining_ms = it.remaining_ms;
  }
  return rc;
}

// The game data the services read: its error, or 5 when it reports none.
int game_data_ready(void*, void* sound) {
  if (!sound) return ZARN_EINVAL;
  int error = 0;
  if (game_data_ensure_loaded(audio_of(sound)->game_data, &error)) return ZARN_OK;
  return error ? error : ZARN_EIO;
}

// Session byte 0 is a career.
int session(void*, void*, int* career) {
  if (!career) return ZARN_EINVAL;
  *career = 0;
  const GameModule* module = game_module_current_get();
  if (!module) return ZARN_EINVAL;
  *career = module->session == 0 ? 1 : 0;
  return ZARN_OK;
}

// No voice reference, level or tag; a cue still held is admitted again.
int cue_admit(void*, void* sound, uint32_t group, uint32_t cue, int32_t rider, int* admitted) {
  if (!admitted) return ZARN_EINVAL;
  *admitted = 0;
  SpeechRuntime* runtime = runtime_of(sound);
  if (!runtime) return ZARN_EINVAL;
  int32_t out = 0;
  const int rc = speech_cue_admit(runtime, (int32_t)group, (int32_t)cue, nullptr, rider, 0.0f, 0, 1, &out);
  *admitted = out;
  return rc;
}

int event_request(void*, void* sound, uint32_t code, const uint32_t* params, uint32_t count) {
  SpeechSystem* speech = sound ? audio_of(sound)->speech_system : nullptr;
  if (!speech || (count && !params) || count > SPEECH_REQUEST_WORDS) return ZARN_EINVAL;
  SpeechEventRequest r = {};
  r.code = code;
  for (uint32_t i = 0; i < count; ++i) r.words[i] = (int32_t)params[i];
  r.count = count;
  int32_t queued = 0;
  return speech_event_request(speech, &r, &queued);
}

}  // namespace

void product_char_speech_install(ProductState*) {
  g_char_speech = CharSpeechOps{nullptr,    owner_check,     lock,    unlock,    speech_level, gate_bound,
                                stream_state, item_state, game_data_ready, session, cue_admit, event_request};
  char_speech_ops_install(&g_char_speech);
}
