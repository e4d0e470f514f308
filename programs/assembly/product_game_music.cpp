// The product's entries over the gameplay music's track selection and the idle lock: the
// course script's playlist step (a random change of track on the record the sound system
// keeps for the script), the script's and the rider scope's idle lock with its release.
#include "audio/game/game_music.h"
#include "audio/game/sound_system.h"
#include "game/rider/scope/rider_scope.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_sound_handler.h"

namespace {

RiderScopeOps g_scope;

SoundSystem* live(AudioServices* audio) { return audio ? sound_system_live(audio) : nullptr; }

int playlist_step(void*, AudioServices* sound, int32_t* done) {
  if (done) *done = 0;
  SoundSystem* s = live(sound);
  GameMusicState* m = game_music_state(s);
  if (!m || !done) return ZARN_EINVAL;
  return music_random_change(s, &m->script_change, done);
}

int script_lock_idle(void*, AudioServices* sound) {
  SoundSystem* s = live(sound);
  return s ? game_sound_lock_idle(s) : ZARN_EINVAL;
}

int scope_lock_idle(void* sound) {
  SoundSystem* s = live(static_cast<AudioServices*>(sound));
  return s ? game_sound_lock_idle(s) : ZARN_EINVAL;
}

void scope_lock_release(void* sound) {
  SoundSystem* s = live(static_cast<AudioServices*>(sound));
  if (s) game_sound_lock_release(s);
}

}  // namespace

void product_game_music_install(ProductState* p) {
  p->script_sound.game_sound_playlist_step = playlist_step;
  p->script_sound.game_sound_lock_idle = script_lock_idle;
  script_sound_neighbours_install(&p->script_sound);
  g_scope = *rider_scope_ops();
  g_scope.sound_lock_idle = scope_lock_idle;
  g_scope.sound_lock_release = scope_lock_release;
  rider_scope_ops_install(&g_scope);
}
