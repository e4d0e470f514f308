// The script's side of the gameplay sound drain and the event end: the announcer's greeting,
// the quiesce of a script requester and of the presentation, the presentation's hold mark of
// the sound system, the script's event-end commands, and the state entry's end cue.
#include "audio/game/sound_system.h"
#include "audio/game/speech/event_end.h"
#include "audio/game/speech/sound_drain.h"
#include "game/loop/state_entry_neighbours.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_presentation.h"
#include "script/host/script_sequences.h"
#include "script/host/script_sound_handler.h"

namespace {

// The presentation asks without a requester of its own: it stands for one, which never owns
// an event end until the presentation's end request does.
const int kPresentationRequester = 0;

int greeting(void*, AudioServices* sound, int32_t* handled) {
  if (handled) *handled = 0;
  SoundSystem* s = sound_system_live(sound);
  if (!s || !handled) return ZARN_EINVAL;
  return game_sound_announce(s, handled);
}

int sequence_quiesce(void*, AudioServices* sound, const void* requester, StepResult* result) {
  if (result) *result = StepResult{};
  SoundSystem* s = sound_system_live(sound);
  if (!s || !result) return ZARN_EINVAL;
  return game_sound_quiesce(s, requester, result);
}

int presentation_quiesce(void*, AudioServices* sound) {
  SoundSystem* s = sound_system_live(sound);
  if (!s) return ZARN_EINVAL;
  StepResult r = {};
  const int rc = game_sound_quiesce(s, &kPresentationRequester, &r);
  if (rc != 0) return rc;
  if (!r.done) return ZARN_EBUSY;
  return r.error;
}

int held(void*, AudioServices* sound, int32_t* out) {
  if (out) *out = 0;
  SoundSystem* s = sound_system_live(sound);
  if (!s || !out) return ZARN_EINVAL;
  *out = s->event_end.event_end_flag ? 1 : 0;
  return 0;
}

int held_clear(void*, AudioServices* sound) {
  SoundSystem* s = sound_system_live(sound);
  if (!s) return ZARN_EINVAL;
  s->event_end.event_end_flag = 0;
  return 0;
}

// The award sequence's request (kind 20) and the presentation's end (19): the event end.
// *value 1 while the requester owns it, which the caller reads with the quiet flag.
int sequence_request(void*, AudioServices* sound, const void* requester, uint32_t kind, int32_t* value,
                     StepResult* result) {
  if (value) *value = 0;
  if (result) *result = StepResult{};
  SoundSystem* s = sound_system_live(sound);
  if (!s || !value || !result) return ZARN_EINVAL;
  return event_end_sound(s, requester, kind, value, result);
}

int presentation_end(void*, AudioServices* sound) {
  SoundSystem* s = sound_system_live(sound);
  if (!s) return ZARN_EINVAL;
  int32_t owned = 0;
  StepResult r = {};
  const int rc = event_end_sound(s, &kPresentationRequester, EVENT_END_KIND_FOLLOW_UP, &owned, &r);
  if (r.done) return r.error != 0 ? r.error : r.error2;
  if (r.error != 0) return r.error;
  return rc != 0 ? rc : ZARN_EBUSY;
}

int end_cue_step(void*, AudioServices* sound, uint32_t started, int32_t* cue_set, int32_t* done) {
  if (cue_set) *cue_set = 0;
  if (done) *done = 0;
  SoundSystem* s = sound_system_live(sound);
  if (!s || !cue_set || !done) return ZARN_EINVAL;
  return event_end_cue_step(s, started, cue_set, done);
}

ScriptPresentationOps g_presentation;

}  // namespace

void product_sound_drain_install(ProductState* p) {
  p->script_sound.game_sound_announce = greeting;
  script_sound_neighbours_install(&p->script_sound);

  p->script_sequences.sound_quiesce = sequence_quiesce;
  p->script_sequences.sound_request = sequence_request;
  script_sequence_neighbours_install(&p->script_sequences);

  g_presentation = *script_presentation_ops();
  g_presentation.sound_quiesce = presentation_quiesce;
  g_presentation.sound_held = held;
  g_presentation.sound_held_clear = held_clear;
  g_presentation.sound_end_request = presentation_end;
  script_presentation_ops_install(&g_presentation);

  p->state_entry.end_cue_step = end_cue_step;
}
