// The game's one sound world and the crowd configuration over the game audio library: the
// boot service's last load step loads and attaches the world, the game module's retirement
// detaches and destroys it, the gameplay activation and the presentation close clear its
// object references, the controllers' release forgets their objects in it, and the sound
// host loads and retires the crowd configuration of a course.
//
// The audio services own the sound system; the sound world links to their owner view, the
// services' first member.
#include <new>

#include "audio/game/world/crowd_config.h"
#include "audio/game/audio_services.h"
#include "audio/game/world/sound_triggers.h"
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

// The world's one leaf is retired with its list below; here the retirement waits until no
// update or query is running in the world, so the list's detach meets it at rest.
void leaves_retire(void*, AudioServices*, GameStepResult* out) {
  *out = GameStepResult{};
  const SoundWorld* w = &g_world;
  if (w->busy.load() != 0 || w->update_running) return;
  out->done = 1;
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
  p->sound_host.crowd_config_load = crowd_load;
  p->sound_host.crowd_config_close = crowd_close;
  if (p->gameplay_course.base != &g_presentation) g_presentation_base = p->gameplay_course.base;
  g_presentation.context = nullptr;
  g_presentation.op = presentation_op;
  p->gameplay_course.base = &g_presentation;
}
