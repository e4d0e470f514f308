// The product's entries over the requester-owned cue and the cue slots' clears: a
// challenge's start sound (the script instance is the requester), its wait and its hold and
// release words, and the course reset's clear of the main cue slot, the timed one and the
// pending start cue.
#include "audio/game/game_cue.h"
#include "audio/game/sound_system.h"
#include "game/loop/course_reset.h"
#include "game/loop/game_module.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/vm/script_challenge.h"
#include "script/vm/script_instance.h"

namespace {

ScriptChallengeGameOps g_challenge;

SoundSystem* live(AudioServices* audio) { return audio ? sound_system_live(audio) : nullptr; }

// The instance's game module's sound system.
SoundSystem* instance_system(const ScriptInstance* in) {
  GameModule* m = in && in->owner ? static_cast<GameModule*>(in->owner->game_module) : nullptr;
  return m && m->links ? live(m->links->sound_system) : nullptr;
}

int challenge_cue(void*, ScriptInstance* in, int32_t) {
  SoundSystem* s = instance_system(in);
  if (!s) return ZARN_ENODATA;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  return game_cue_owned_116(s, in);
}

int challenge_wait(void*, ScriptInstance* in) {
  SoundSystem* s = instance_system(in);
  return s ? game_cue_owned_wait(s, in) : ZARN_OK;
}

int challenge_flags(void*, ScriptInstance* in, int32_t* hold, int32_t* release, int32_t* ours) {
  if (!hold || !release || !ours) return ZARN_EINVAL;
  *hold = *release = *ours = 0;
  SoundSystem* s = instance_system(in);
  if (!s) return ZARN_OK;
  const SoundOwnedCue& o = s->cues.owned;
  *hold = o.active ? 1 : 0;
  *release = o.finishing ? 1 : 0;
  *ours = o.requester && o.requester == in ? 1 : 0;
  return ZARN_OK;
}

// 0 once the slot is clear, else 16 or the step's error; a failed cue's own error does not
// hold the reset.
int cue_clear(void*, AudioServices* sound, uint32_t which) {
  SoundSystem* s = live(sound);
  if (!s) return ZARN_ENODATA;
  StepResult r = {};
  int rc;
  switch (which) {
    case RACE_SOUND_CUE_RECORD: rc = game_cue_slot_finish(s, &s->main_cue, &r); break;
    case RACE_SOUND_CUE_OBJECT: rc = game_cue_slot_finish(s, &s->timed_cue, &r); break;
    case RACE_SOUND_PENDING_CUE: rc = game_cue_start_finish(s, &r); break;
    default: return ZARN_EINVAL;
  }
  if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
  return ZARN_OK;
}

}  // namespace

void product_challenge_cue_install(ProductState* p) {
  g_challenge = *script_challenge_game();
  g_challenge.challenge_cue = challenge_cue;
  g_challenge.challenge_wait = challenge_wait;
  g_challenge.sound_flags = challenge_flags;
  script_challenge_game_install(&g_challenge);
  p->course_reset.sound_cue_clear = cue_clear;
}
