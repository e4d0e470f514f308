// The scene's sound sub-table over game audio, beside the frame stages: the 2D crowd's world
// borrow of the sound system, its owner-thread check and its reading of the crowd's level,
// and the game movie's audio. The
// scene's sound is the gameplay's sound system record, as for the frame stages.
//
// The game movie holds the UI and movie pause hook of the sound system while it plays: its
// audio is the sound system's own channel group, so taking the movie's audio is pausing the
// game's sounds under it. The movie's requester is the game movie itself (one per sound
// system), not its player, which the stop closes before it gives the audio back.
#include "audio/game/audio_services.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/scene_neighbours.h"

namespace {

SceneNeighbours g_scene;
SceneSoundOps g_scene_sound;
const uint8_t kGameMovie = 0;  // the game movie's requester address

SoundSystem* system_of(void* sound) { return static_cast<SoundSystem*>(sound); }

int borrow_world(void*, void* sound, int32_t* granted) {
  if (granted) *granted = 0;
  SoundSystem* s = system_of(sound);
  if (!s || !granted) return ZARN_EINVAL;
  return sound_system_borrow_world(s->services, granted);
}

int return_world(void*, void* sound) {
  SoundSystem* s = system_of(sound);
  if (!s) return ZARN_EINVAL;
  int32_t changed = 0;
  return sound_system_return_world(s->services, &changed);
}

int owner_thread(void*, void* sound) {
  const SoundSystem* s = system_of(sound);
  return s && s->services && sound_services_on_owner(s->services) ? 1 : 0;
}

// The painted crowds pop more sprites the louder the spectators around the listeners are.
int crowd_level(void*, void* sound, int32_t* level, uint32_t* sources) {
  const SoundSystem* s = system_of(sound);
  if (!s) {
    if (level) *level = 0;
    if (sources) *sources = 0;
    return ZARN_EINVAL;
  }
  return crowd_audio_level(s->world_player.leaf, level, sources);
}

// The movie plays its audio on the live system's channel group: 120 without one.
int movie_stream(void*, void* sound) {
  const SoundSystem* s = system_of(sound);
  if (!s || !s->services) return ZARN_EINVAL;
  return sound_system_usable(s) && s->services->device.group ? ZARN_OK : ZARN_ENODATA;
}

// Nothing is left to undo once a step is done without an error.
void mark_clean(StepResult* out) { out->clean = out->done && !out->error && !out->error2 ? 1u : 0u; }

int movie_attach(void*, void* sound, void*, uint32_t mode, uint32_t* owned, StepResult* out) {
  if (owned) *owned = 0;
  if (out) step_result_clear(out);
  if (!owned || !out) return ZARN_EINVAL;
  int32_t held = 0;
  const int rc = sound_pause_set(system_of(sound), &kGameMovie, mode ? 1 : 0, &held, out);
  *owned = held ? 1u : 0u;
  mark_clean(out);
  return rc;
}

int movie_release(void*, void* sound, StepResult* out) {
  if (out) step_result_clear(out);
  if (!out) return ZARN_EINVAL;
  const int rc = sound_pause_release(system_of(sound), &kGameMovie, out);
  mark_clean(out);
  return rc;
}

}  // namespace

void product_scene_sound_install(ProductState*) {
  g_scene = *scene_neighbours();
  g_scene_sound = *g_scene.sound;
  g_scene_sound.sound_borrow_world = borrow_world;
  g_scene_sound.sound_return_world = return_world;
  g_scene_sound.sound_owner_thread = owner_thread;
  g_scene_sound.crowd_audio_level = crowd_level;
  g_scene_sound.movie_stream = movie_stream;
  g_scene_sound.movie_attach = movie_attach;
  g_scene_sound.movie_release = movie_release;
  g_scene.sound = &g_scene_sound;
  scene_neighbours_install(&g_scene);
}
