// The game module's music retirement over the front-end audio of the live sound system: the
// menu music's sequence check, the stop machine, and the suspend and stop for a requester.
// Without a live sound system there is no front-end audio to hold, and each is done at once.
// The front end's sound callback plays the menus' sound events.
#include "audio/engine/core/music_player.h"
#include "audio/game/sound_system.h"
#include "audio/game/ui_audio.h"
#include "game/loop/game_neighbours.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "ui/core/ui_menu.h"

namespace {

GameAudioOps g_ui_audio;

UiSoundEvents* menu_of(AudioServices* audio) {
  SoundSystem* s = sound_system_live(audio);
  return s ? &s->menu_music : nullptr;
}

uint32_t sequence_state(const UiSoundEvents* u) {
  const MusicPlayer* p = u->music ? u->music->player : nullptr;
  if (!p) return 0;
  return p->sequence ? (p->retiring ? 3u : 2u) : 1u;
}

void fill(MusicRetireReport* out, const UiSoundEvents* u, int32_t done, int32_t error) {
  *out = MusicRetireReport{done, error, u->stop_step, u->sequencer_sub_step, u->suspend_requester ? 1u : 0u,
                           u->release_requester ? 1u : 0u, sequence_state(u)};
}

int music_sequence_active(void*, AudioServices* audio) {
  const UiSoundEvents* u = menu_of(audio);
  const MusicPlayer* p = u && u->music ? u->music->player : nullptr;
  return p && p->sequence && !p->retiring;
}

void music_stop(void*, AudioServices* audio, MusicRetireReport* out) {
  if (!out) return;
  UiSoundEvents* u = menu_of(audio);
  if (!u) {
    *out = MusicRetireReport{1, 0, 0, 0, 0, 0, 0};
    return;
  }
  int32_t error = 0, done = 0;
  ui_audio_stop_step(u, &error, &done);
  fill(out, u, done, error);
}

void suspend(void*, const void* requester, GameStepResult* out) {
  if (!out) return;
  UiSoundEvents* u = menu_of(product_audio_services());
  if (!u) {
    *out = GameStepResult{1, 0, 0};
    return;
  }
  int32_t flag = 0;
  StepResult r{};
  int rc = ui_audio_suspend(u, requester, &flag, &r);
  *out = GameStepResult{(int32_t)r.done, r.error ? r.error : (r.done ? 0 : rc), r.error2};
}

void stop(void*, const void* requester, MusicRetireReport* out) {
  if (!out) return;
  UiSoundEvents* u = menu_of(product_audio_services());
  if (!u) {
    *out = MusicRetireReport{1, 0, 0, 0, 0, 0, 0};
    return;
  }
  StepResult r{};
  int rc = ui_audio_stop(u, requester, &r);
  fill(out, u, (int32_t)r.done, r.error ? r.error : (r.done ? 0 : rc));
}

// The front end's sound callback: the menus' sound events.
int ui_play(UiSoundEvents* events, uint32_t event, uint32_t* err) {
  int32_t error = 0;
  int ok = ui_sound_play(events, event, &error);
  if (err) *err = (uint32_t)error;
  return ok;
}

const UiGameSoundOps g_ui_sound = {ui_play};

}  // namespace

void product_ui_audio_install(ProductState* p) {
  g_ui_audio = *p->game.neighbours.audio;
  g_ui_audio.music_sequence_active = music_sequence_active;
  g_ui_audio.music_stop = music_stop;
  g_ui_audio.ui_audio_suspend = suspend;
  g_ui_audio.ui_audio_stop = stop;
  p->game.neighbours.audio = &g_ui_audio;
  ui_game_sound_ops_install(&g_ui_sound);
}
