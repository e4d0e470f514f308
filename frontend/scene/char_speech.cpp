/*
 * Speaks a rider's pending cue through a replaceable table of sound calls. One step takes a single
 * cue and checks the speech level, the gate and channel 0 under the sound lock. It releases the
 * lock for the game data and session queries, then locks again to ask the gate and post the event.
 * The cue is cleared once it is dropped, refused or posted; an error before that point leaves it
 * set for a later step.
 */
#include "frontend/scene/char_speech.h"

#include <atomic>

#include "frontend/scene/char_scene.h"
#include "host/common/status.h"

const uint32_t kCharSceneSpeakerBits[10] = {4, 16, 512, 2, 32, 256, 1, 64, 8, 128};

namespace {

int unbuilt_sound(void*, void*) { return ZARN_ENOTSUP; }
int unbuilt_level(void*, void*, float*) { return ZARN_ENOTSUP; }
int unbuilt_flag(void*, void*, int*) { return ZARN_ENOTSUP; }
int unbuilt_stream(void*, void*, uint32_t, uint32_t*) { return ZARN_ENOTSUP; }
int unbuilt_item(void*, void*, uint32_t, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int unbuilt_admit(void*, void*, uint32_t, uint32_t, int32_t, int*) { return ZARN_ENOTSUP; }
int unbuilt_request(void*, void*, uint32_t, const uint32_t*, uint32_t) { return ZARN_ENOTSUP; }

// The initialisers are positional, so their order must match the fields of CharSpeechOps. With
// this table in place owner_check refuses first, so a step returns before locking and keeps its
// cue.
const CharSpeechOps kUnbuilt = {
    nullptr,     unbuilt_sound,  unbuilt_sound,  unbuilt_sound, unbuilt_level, unbuilt_flag,
    unbuilt_stream, unbuilt_item, unbuilt_sound, unbuilt_flag,  unbuilt_admit, unbuilt_request,
};

std::atomic<const CharSpeechOps*> g_ops{&kUnbuilt};

// Whether channel 0 lets a new line through: nothing queued, or one line that has stopped
// or is within its last half second.
int channel_allows(const CharSpeechOps* o, void* sound, bool* allowed) {
  *allowed = false;
  uint32_t queued = 0;
  int rc = o->stream_state(o->context, sound, 0, &queued);
  if (rc) return rc;
  if (queued == 0) {
    *allowed = true;
    return 0;
  }
  if (queued != 1) return 0;
  uint32_t state = 0, left = 0;
  rc = o->item_state(o->context, sound, 0, &state, &left);
  if (rc || state != CHAR_SPEECH_PLAYING) return rc;
  rc = o->item_state(o->context, sound, 0, &state, &left);
  if (rc) return rc;
  *allowed = state != CHAR_SPEECH_PLAYING || left < CHAR_SPEECH_TAIL_MS;
  return 0;
}

}  // namespace

const CharSpeechOps* char_speech_ops_unbuilt(void) { return &kUnbuilt; }

// Swaps the pointer without copying the table, so an installed table must outlive any step that
// may load it. The table it replaces is returned.
const CharSpeechOps* char_speech_ops_install(const CharSpeechOps* ops) {
  return g_ops.exchange(ops ? ops : &kUnbuilt);
}

const CharSpeechOps* char_speech_ops(void) { return g_ops.load(); }

int character_scene_speech_step(CharacterScene* scene, void* sound) {
  if (!scene || !sound) return ZARN_EINVAL;
  bool equipment = scene->equipment_cue != 0;
  if (!equipment && !scene->chosen_cue) return 0;
  uint8_t* cue = equipment ? &scene->equipment_cue : &scene->chosen_cue;
  // Loaded once, so that each lock is released through the table that took it even if another is
  // installed meanwhile.
  const CharSpeechOps* o = char_speech_ops();
  int rc = o->owner_check(o->context, sound);
  if (rc) return rc;
  rc = o->lock(o->context, sound);
  if (rc) return rc;
  float level = 0.0f;
  int bound = 0;
  bool allowed = false;
  rc = o->speech_level(o->context, sound, &level);
  // A zero level or an unbound gate skips the remaining queries with rc still 0 and allowed false,
  // so the cue is dropped rather than kept.
  if (!rc && level != 0.0f) rc = o->gate_bound(o->context, sound, &bound);
  if (!rc && level != 0.0f && bound) rc = channel_allows(o, sound, &allowed);
  if (rc) {
    o->unlock(o->context, sound);
    return rc;
  }
  if (!allowed) {
    *cue = 0;
    return o->unlock(o->context, sound);
  }
  // The lock is not held across the game data and session queries.
  rc = o->unlock(o->context, sound);
  if (rc) return rc;
  // Only the rider-chosen cue is silenced by a career session; the equipment cue skips both
  // queries.
  if (!equipment) {
    rc = o->game_data_ready(o->context, sound);
    if (rc) return rc;
    int career = 0;
    rc = o->session(o->context, sound, &career);
    if (rc) return rc;
    if (career) {
      *cue = 0;
      return 0;
    }
  }
  rc = o->lock(o->context, sound);
  if (rc) return rc;
  int32_t rider = scene->rider;
  int admitted = 0;
  int first = o->cue_admit(o->context, sound, 0, equipment ? CHAR_CUE_EQUIPMENT : CHAR_CUE_CHOSEN, rider, &admitted);
  if (!first && admitted) {
    // A rider outside 0 to 9 sends speaker word 0; rider 4 sends 32.
    uint32_t speaker = rider >= 0 && rider <= 9 ? kCharSceneSpeakerBits[rider] : 0;
    // For the equipment cue this is 0x01000000 + 8381 = 0x010020BD.
    uint32_t code = CHAR_CUE_EVENT_BASE + (equipment ? CHAR_CUE_EQUIPMENT : CHAR_CUE_CHOSEN);
    first = o->event_request(o->context, sound, code, &speaker, 1);
  }
  if (!first) *cue = 0;  // spoken or refused by the gate
  int u = o->unlock(o->context, sound);
  return first ? first : u;
}
