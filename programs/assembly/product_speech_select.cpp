// Game audio's speech prefetch and play over the speech system's line selection. The bank
// table is the one beside the system's event tables in its archive list; a speech voice is
// the system's voice of the same index, which is its speech channel (voice k opens channel k).
#include "audio/game/audio_neighbours.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/speech/speech_select.h"
#include "audio/game/speech/speech_update.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// The archive list whose event tables the system reads (they are its first member).
SpeechArchiveList* archives_of(SpeechSystem* speech) {
  if (!speech || !speech->tables) return nullptr;
  SpeechArchiveList* list = reinterpret_cast<SpeechArchiveList*>(speech->tables);
  return list->system == speech && list->banks.slots ? list : nullptr;
}

int32_t voice_index(const SpeechVoice* voice) {
  return voice && voice->channel >= 0 && voice->channel < (int32_t)SPEECH_VOICES ? voice->channel : -1;
}

// Each record of the plan goes to the speech update's line launch: its bank, its offset
// inside the bank and its event word. A busy launch (16) keeps the record for the next play.
int submit(void* context, const SpeechPlayRecord* record, int32_t* out) {
  if (out) *out = -1;
  if (!context || !record) return ZARN_EINVAL;
  const SpeechLine line = {record->bank_slot, (uint32_t)record->offset, record->code};
  return speech_play_line(static_cast<SpeechRuntime*>(context), &line, out);
}

int prefetch(void*, SpeechSystem* speech, SpeechVoice* voice, int32_t* prefetched) {
  if (prefetched) *prefetched = 0;
  SpeechArchiveList* list = archives_of(speech);
  int32_t v = voice_index(voice);
  if (!list || v < 0 || !prefetched) return ZARN_EINVAL;
  return speech_voice_prefetch(speech, &list->banks, v, prefetched);
}

int play(void*, SpeechSystem* speech, SpeechRuntime* runtime, SpeechVoice* voice, int32_t* played) {
  if (played) *played = 0;
  SpeechArchiveList* list = archives_of(speech);
  int32_t v = voice_index(voice);
  if (!list || v < 0 || !played || (runtime && runtime->voices && runtime->voices[v] != voice))
    return ZARN_EINVAL;
  const SpeechVoicePlayer player = {runtime, submit};
  return speech_voice_play(speech, &list->banks, &player, v, nullptr, played);
}

}  // namespace

void product_speech_select_install(ProductState* p) {
  p->audio_data.speech_prefetch = prefetch;
  p->audio_data.speech_play = play;
}
