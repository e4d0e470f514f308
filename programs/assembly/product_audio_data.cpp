// The product's entries of the sound system's data and replay tables that the speech system,
// the sound world, the sequencer's sets and the replay manager answer: the speech
// shutdown's release of the voices' request words and of the line groups, the clear of the
// world leaf's object references, the sequence sets' retain and release, and the playback
// position, end and live byte of the replay playing.
#include "audio/engine/sequencer/midx_sequence.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/speech/speech_system.h"
#include "audio/game/world/sound_triggers.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_manager.h"

namespace {

// ---- the speech shutdown -------------------------------------------------------------------

// The request words of the eight voices go back to a new system's: nothing queued or said.
// The reset before it has already let the request slots go; 16 while a request or a play
// step is under way.
int slots_release(void*, SpeechSystem* speech) {
  if (!speech) return ZARN_EINVAL;
  if (speech->queue_busy || speech->play_busy) return ZARN_EBUSY;
  for (uint32_t v = 0; v < SPEECH_SYSTEM_VOICES; ++v) {
    speech->queued[v] = 0;
    speech->tail[v] = -1;
    speech->head[v] = -1;
    speech->last_code[v] = -1;
    speech->plays[v] = 0;
  }
  speech_system_sync_words(speech);
  return ZARN_OK;
}

// The line groups live in the play plan: freed once no bank is borrowed for them and no
// prefetch runs over them (16 until then).
int groups_free(void*, SpeechSystem* speech) {
  if (!speech) return ZARN_EINVAL;
  if (speech->queue_busy || speech->play_busy || speech->plan.bank || speech->plan.prefetch_busy) return ZARN_EBUSY;
  speech_play_plan_clear(&speech->plan);
  speech_system_sync_words(speech);
  return ZARN_OK;
}

// ---- the sound world and the sequence sets ---------------------------------------------------

// Only the product world's current leaf is cleared; any other is refused untouched.
int leaf_clear(void*, SoundWorldLeaf* leaf) {
  SoundWorld* w = product_sound_world();
  if (!leaf || !w || w->leaf != leaf) return ZARN_EINVAL;
  return sound_world_leaf_clear(w);
}

int set_retain(void*, MidxSequenceSet* set) { return midx_set_retain(set); }
int set_release(void*, MidxSequenceSet* set) { return midx_set_release(set); }

// ---- the replay playing -------------------------------------------------------------------

// The current gameplay's manager once it is set up; null otherwise.
const ReplayManager* manager_playing() {
  GameModule* m = game_module_current_get();
  const GameplayContext* g = m ? m->gameplay_context : nullptr;
  const ReplayManager* r = g ? reinterpret_cast<const ReplayManager*>(g->replay_manager) : nullptr;
  return r && r->initialised ? r : nullptr;
}

int play_position(void*, int32_t* position) {
  if (!position) return ZARN_EINVAL;
  *position = 0;
  const ReplayManager* r = manager_playing();
  if (!r) return ZARN_ENODATA;
  *position = r->playback_frame < 0 ? 0 : r->playback_frame;
  return ZARN_OK;
}

int play_end(void*, int32_t* end) {
  if (!end) return ZARN_EINVAL;
  *end = 0;
  const ReplayManager* r = manager_playing();
  if (!r) return ZARN_ENODATA;
  *end = r->recorded_frames < 0 ? 0 : r->recorded_frames;
  return ZARN_OK;
}

// Live: the manager plays back the run it recorded, not a loaded file.
int live(void*, uint8_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  const ReplayManager* r = manager_playing();
  if (!r) return ZARN_ENODATA;
  *out = r->loaded ? 0 : 1;
  return ZARN_OK;
}

}  // namespace

void product_audio_data_install(ProductState* p) {
  p->audio_data.speech_slots_release = slots_release;
  p->audio_data.speech_groups_free = groups_free;
  p->audio_data.sound_world_leaf_clear = leaf_clear;
  p->audio_data.midx_set_retain = set_retain;
  p->audio_data.midx_set_release = set_release;
  audio_data_ops_install(&p->audio_data);
  p->audio_replay.replay_play_position = play_position;
  p->audio_replay.replay_play_end = play_end;
  p->audio_replay.replay_live = live;
  audio_replay_ops_install(&p->audio_replay);
}
