// The game's one sound world and the crowd configuration over the game audio library: the
// boot service's last load step loads and attaches the world, the game module's retirement
// finishes the crowd's operation, retires the leaf, then detaches and destroys the world; the
// sound system's frame walks its emitters and runs the crowd's passes; the gameplay activation and the presentation close clear its
// object references, the controllers' release forgets their objects in it, and the sound
// host loads and retires the crowd configuration of a course.
//
// The audio services own the sound system; the sound world links to their owner view, the
// services' first member.
#include <new>

#include "audio/game/audio_neighbours.h"
#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_config.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world/sound_triggers.h"
#include "audio/game/world/sound_world_walk.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/gameplay_load.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

SoundWorld g_world;
GameAudioOps g_audio;
PresentationNeighbours g_presentation;
const PresentationNeighbours* g_presentation_base = nullptr;

SoundSystemOwner* owner_of(AudioServices* audio) { return audio ? &audio->world_owner : nullptr; }

// ---- the boot service's last load step ----------------------------------------------------

int boot_world_load(void*, SoundWorld* world, FileService* files, const int32_t* priority, int32_t* error) {
  int rc = sound_world_load(world, files, priority);
  if (rc != 0) *error = rc;
  return rc == 0;
}

int boot_world_attach(void*, SoundWorld* world, AudioServices* audio, int32_t* error) {
  int rc = sound_world_attach(world, owner_of(audio));
  if (rc != 0) *error = rc;
  return rc == 0;
}

int boot_world_holds(void*, SoundWorld* world) { return sound_world_holds(world); }

// ---- the game module's retirement ---------------------------------------------------------

// The system the world is attached to, null when it is not.
SoundSystem* system_of(SoundWorld* w) {
  SoundSystemOwner* o = w ? w->owner : nullptr;
  return o ? o->system : nullptr;
}

CrowdSound* crowd_of(SoundWorld* w) {
  SoundSystem* s = system_of(w);
  return s ? s->world_player.leaf : nullptr;
}

// One step of the leaf retirement; a world with no system or nothing to retire is done once
// no update or query runs in it.
int leaf_retire_step(StepResult* out) {
  step_result_clear(out);
  SoundWorld* w = &g_world;
  SoundSystem* s = system_of(w);
  if (!s || !sound_world_holds(w)) {
    if (w->busy.load() != 0 || w->update_running) return ZARN_EBUSY;
    out->done = 1;
    return ZARN_OK;
  }
  return sound_world_leaf_retire(s, w, out);
}

// The crowd's operation in progress is finished first, then the leaf retired; each step is
// taken up again by the next call until done.
void leaves_retire(void*, AudioServices*, GameStepResult* out) {
  *out = GameStepResult{};
  if (CrowdSound* c = crowd_of(&g_world)) {
    int32_t done = 0;
    int rc = crowd_finish_current_status(c, &done);
    if (!done) {
      if (rc != ZARN_EBUSY) out->error = rc;
      return;
    }
    out->error = rc;
  }
  StepResult r = {};
  int rc = leaf_retire_step(&r);
  if (!r.done) {
    if (rc != 0 && rc != ZARN_EBUSY && out->error == 0) out->error = rc;
    return;
  }
  if (out->error == 0) out->error = r.error;
  else if (r.error != 0) out->second_error = r.error;
  if (out->second_error == 0) out->second_error = r.error2;
  out->done = 1;
}

int act_leaf_retire(void*, GameplayLoader*, GameplayCall, uint32_t, StepResult* out) {
  int rc = leaf_retire_step(out);
  return rc == ZARN_EBUSY ? ZARN_OK : rc;
}

// Detach while still attached, then destroy; a refusal (16) keeps the step for the next call.
void leaf_list_destroy(void*, AudioServices*, GameStepResult* out) {
  *out = GameStepResult{};
  SoundWorld* w = &g_world;
  if (w->owner) {
    int rc = sound_world_detach(w, w->owner);
    if (rc != 0) {
      if (rc != ZARN_EBUSY) out->error = rc;
      return;
    }
  }
  int rc = sound_world_destroy(w);
  if (rc == ZARN_EBUSY) return;
  out->error = rc;
  out->done = 1;
}

// ---- object references ----------------------------------------------------------------------

// A world that never loaded has no references to clear.
int leaf_clear(void) {
  int rc = sound_world_leaf_clear(&g_world);
  return rc == ZARN_ENODEV ? 0 : rc;
}

int act_leaf_clear(void*, GameplayLoader*, GameplayCall, uint32_t, StepResult* out) {
  *out = StepResult{};
  int rc = leaf_clear();
  if (rc == 0) out->done = 1;
  return rc;
}

int presentation_op(void* context, PresentationRecord* record, PresentationOp op, uint32_t arg, int32_t* out) {
  if (op == PRESENT_SOUND_CLOSE && arg == 1) {
    if (out) *out = 0;
    return leaf_clear();
  }
  const PresentationNeighbours* base = g_presentation_base ? g_presentation_base : presentation_neighbours_unbuilt();
  (void)context;
  return base->op(base->context, record, op, arg, out);
}

int controller_object_held(void*, void* sound_world, const WorldObject* object) {
  SoundWorld* w = static_cast<SoundWorld*>(sound_world);
  return w ? sound_world_leaf_has_object(w->leaf, object) : 0;
}

// Forgetting is done at once; a busy world is asked again by the release.
int controller_object_stop(void*, void* sound_world, const WorldObject* object, StepResult* out) {
  *out = StepResult{};
  SoundWorld* w = static_cast<SoundWorld*>(sound_world);
  int rc = w ? sound_world_forget_object(w, object) : 0;
  if (rc == 0) out->done = 1;
  return rc;
}

// ---- the sound system's world entries ----------------------------------------------------------

int data_world_update(void*, SoundWorld* world, uint8_t paused) {
  return sound_world_update(system_of(world), world, paused);
}

int data_group_update(void*, SoundWorld* world, uint32_t group) {
  CrowdSound* c = crowd_of(world);
  if (!c || group > INT32_MAX) return ZARN_EINVAL;
  return crowd_anticipation_step(c, (int32_t)group);
}

int data_group_finish(void*, SoundWorld* world, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  CrowdSound* c = crowd_of(world);
  if (!c) {
    step_result_clear(out);
    out->done = 1;
    return ZARN_OK;
  }
  return crowd_finish_current(c, out);
}

int data_leaf_retire(void*, SoundWorld* world, StepResult* out) {
  return sound_world_leaf_retire(system_of(world), world, out);
}

int data_cue_finish(void*, SoundWorldLeaf*, int32_t player, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  CrowdSound* c = crowd_of(&g_world);
  if (!c) {
    step_result_clear(out);
    out->done = 1;
    return ZARN_OK;
  }
  return crowd_cue_stop(c, player, out);
}

// ---- the crowd configuration of the sound host ----------------------------------------------

// The host's option word is the read priority and its name the section to read after
// [GLOBAL]. A failed load keeps the configuration for its close to retire.
int crowd_load(void*, CrowdSoundConfig** slot, FileService* files, int32_t option, const char* section,
               SoundEngine* engine) {
  if (!slot) return ZARN_EINVAL;
  if (!*slot) {
    *slot = new (std::nothrow) CrowdSoundConfig();
    if (!*slot) return ZARN_ENOMEM;
  }
  return crowd_config_load(*slot, files, option, section, engine);
}

int crowd_close(void*, CrowdSoundConfig** slot, int32_t* done) {
  if (!slot || !done) return ZARN_EINVAL;
  *done = 0;
  if (!*slot) {
    *done = 1;
    return 0;
  }
  StepResult r = {};
  int rc = crowd_config_retire(*slot, &r);
  if (rc != 0) return rc;
  if (!r.done) return ZARN_EBUSY;
  delete *slot;
  *slot = nullptr;
  *done = 1;
  return r.error != 0 ? r.error : r.error2;
}

}  // namespace

SoundWorld* product_sound_world(void) { return &g_world; }

void product_sound_world_config(GameModuleStartConfig* config) {
  if (config) config->sound.world = &g_world;
  product_sound_system_config(config);
}

void product_sound_world_load_fill(GameplayLoadOps* ops) {
  ops->act_leaf_clear = act_leaf_clear;
  ops->act_leaf_retire = act_leaf_retire;
  product_world_emitters_load_fill(ops);
  product_sound_system_load_fill(ops);
}

void product_sound_world_install(ProductState* p) {
  p->boot.sound_world_load = boot_world_load;
  p->boot.sound_world_attach = boot_world_attach;
  p->boot.sound_world_holds = boot_world_holds;
  g_audio = *p->game.neighbours.audio;
  g_audio.sound_world_leaves_retire = leaves_retire;
  g_audio.sound_leaf_list_destroy = leaf_list_destroy;
  p->game.neighbours.audio = &g_audio;
  for (ControllerNeighbourOps* c : {&p->controllers, &p->controller}) {
    c->sound_object_held = controller_object_held;
    c->sound_object_stop = controller_object_stop;
  }
  p->audio_data.sound_world_update = data_world_update;
  p->audio_data.sound_world_leaf_group_update = data_group_update;
  p->audio_data.sound_world_leaf_group_finish = data_group_finish;
  p->audio_data.sound_world_leaf_retire = data_leaf_retire;
  p->audio_data.sound_world_leaf_cue_finish = data_cue_finish;
  product_world_emitters_install_live(p);
  p->sound_host.crowd_config_load = crowd_load;
  p->sound_host.crowd_config_close = crowd_close;
  if (p->gameplay_course.base != &g_presentation) g_presentation_base = p->gameplay_course.base;
  g_presentation.context = nullptr;
  g_presentation.op = presentation_op;
  p->gameplay_course.base = &g_presentation;
}
