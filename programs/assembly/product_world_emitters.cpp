// The world sound emitters and the crowd in the product: the course close's hand-over of the
// emitter set to the sound world (its check of the emitters still referencing the set, and
// the word saying the leaf and the sound service are ready for it), and the world code's
// trigger and the world link's crowd open over the game audio library.
//
// The trigger and the crowd open are installed together with the sound world's update walk,
// retirement and the crowd's cues, cue stop and close: without the walk an admitted emitter
// is never retired, so the sound world's detach would wait on it for ever.
#include <stdint.h>

#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world/sound_world_emitter.h"
#include "audio/game/world/sound_world_walk.h"
#include "game/course/gameplay_loader.h"
#include "game/world/world_emitters.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

WorldAudioTriggerOps g_trigger;

SoundWorld* world_of(void* target) { return target ? static_cast<SoundWorld*>(target) : product_sound_world(); }

int leaf_take_emitters(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  step_result_clear(out);
  EmitterListenerSet* set = (EmitterListenerSet*)gameplay_load_word(gameplay_load_ops(), l, GW_EMITTER_SET);
  SoundWorld* w = product_sound_world();
  if (!set) {
    out->done = 1;
    return ZARN_OK;
  }
  uint64_t count = 0;
  int rc = sound_world_check_source(w, w->owner, set, &count);
  if (rc == ZARN_EBUSY) return ZARN_OK;
  if (rc != 0) return rc;
  out->done = 1;
  return ZARN_OK;
}

uintptr_t word_leaf_takes(void*, GameplayLoader*, GameplayWord) {
  const SoundWorld* w = product_sound_world();
  const SoundWorldLeaf* leaf = w->leaf;
  if (!leaf || !leaf->loaded || !leaf->emitters || w->retiring || w->busy.load() != 0 || w->update_running) return 0;
  const SoundSystemOwner* owner = w->owner;
  return owner && owner->world == w && owner->system && sound_system_usable(owner->system) ? 1 : 0;
}

}  // namespace

int product_world_audio_trigger(void*, void* target, WorldObject* object, EmitterListenerSet* set, uint32_t shape,
                                uint32_t id, uint32_t listener, float gain, uint32_t flag, const float centre[4]) {
  if (shape > INT32_MAX || id > INT32_MAX || listener > INT32_MAX || !centre) return ZARN_EINVAL;
  return sound_world_emitter_refresh(world_of(target), object, set, (int32_t)shape, (int32_t)id, (int32_t)listener,
                                     gain, flag != 0 ? 1 : 0, centre);
}

// The world link hands over the sound system's host owner; the crowd belongs to the live
// sound system that owns it.
int product_crowd_open(void*, CrowdSound** slot, void* system, uint32_t listeners, int32_t) {
  SoundSystem* s = sound_system_live(product_audio_services());
  if (!s || !system || static_cast<SoundHostOwner*>(system) != &s->host_owner) return ZARN_EINVAL;
  return crowd_sound_create(slot, s, listeners, SOUND_EMITTER_CROWD_BANK);
}

// The world link's crowd entries: a reaction cue (player, level, kind), the player's cue stop
// and the resumable close.
int product_crowd_trigger(void*, CrowdSound* leaf, int32_t player, int32_t level, int32_t kind) {
  return crowd_cue_start(leaf, player, level, kind);
}

int product_crowd_group(void*, CrowdSound* leaf, int32_t player) { return crowd_cue_stop_status(leaf, player); }

int product_crowd_close(void*, CrowdSound** slot, int32_t* done) {
  if (done) *done = 0;
  if (!slot || !done) return ZARN_EINVAL;
  StepResult r = {};
  int rc = crowd_sound_retire(slot, &r);
  if (!r.done) return rc == ZARN_EBUSY ? ZARN_OK : rc;
  *done = 1;
  return r.error != 0 ? r.error : r.error2;
}

void product_world_emitters_load_fill(GameplayLoadOps* ops) {
  ops->leaf_take_emitters = leaf_take_emitters;
  ops->word_leaf_takes = word_leaf_takes;
}

void product_world_emitters_install_live(ProductState* p) {
  g_trigger.context = nullptr;
  g_trigger.trigger = product_world_audio_trigger;
  world_audio_trigger_ops_install(&g_trigger);
  p->sound_host.world_leaf_open = product_crowd_open;
  p->sound_host.world_leaf_trigger = product_crowd_trigger;
  p->sound_host.world_leaf_group = product_crowd_group;
  p->sound_host.world_leaf_close = product_crowd_close;
}
