// The product's entries over the gameplay music's track selection and the idle lock: the
// course script's playlist step (a random change of track on the record the sound system
// keeps for the script) and its deferred song change, the script's and the rider scope's idle lock with its release;
// the course phase's themed music request with its finish and its kind-3 theme test; the
// gameplay UI's screens as the music notice reaches the HUD.
#include "audio/game/audio_neighbours.h"
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"
#include "audio/game/sound_system.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/scope/rider_scope.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "ui/core/ui_manager.h"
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

// The script's deferred request after its playlist step: the level music's delayed start
// with the kind and force the script gives (3 and 1: a song change, even over a playing
// segment).
int cue_schedule(void*, AudioServices* sound, uint32_t countdown, uint32_t a, uint32_t b, int32_t* scheduled) {
  if (scheduled) *scheduled = 0;
  SoundSystem* s = live(sound);
  if (!s || !scheduled || countdown > 0x7FFFFFFFu) return ZARN_EINVAL;
  return level_music_schedule(s, static_cast<int32_t>(countdown), static_cast<int32_t>(a), static_cast<int32_t>(b),
                              scheduled);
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

// The course phase's request: theme 1 with its cue, owned by the course phase (one record
// runs at a time in the product, so one identity serves them all).
const char g_course_phase_request = 0;

int course_request_start(void*, AudioServices* sound, int32_t* retry) {
  if (retry) *retry = 0;
  SoundSystem* s = live(sound);
  if (!s || !retry) return ZARN_EINVAL;
  int32_t is_current = 0;
  StepResult r = {};
  const int rc = game_music_request_theme(s, 1, &g_course_phase_request, &is_current, &r);
  const bool busy = rc == ZARN_EBUSY || rc == ZARN_EAGAIN;
  if (r.done) return ZARN_OK;
  if (!is_current) {
    // Refused before it began: another requester's music is asked again later.
    *retry = busy ? 1 : 0;
    return busy ? ZARN_OK : rc;
  }
  // Under way: asked again later. A failed request is left to the course phase's finish,
  // which hands its error back and gives the borrows back.
  *retry = rc == 0 || busy ? 1 : 0;
  if (r.error != 0) *retry = 0;
  return ZARN_OK;
}

int course_request_finish(void*, AudioServices* sound, StepResult* out) {
  SoundSystem* s = live(sound);
  if (!s || !out) {
    if (out) *out = StepResult{};
    return ZARN_EINVAL;
  }
  return game_sound_request_finish(s, &g_course_phase_request, out);
}

int music_401(void*, AudioServices* sound) {
  SoundSystem* s = live(sound);
  GameMusicState* m = game_music_state(s);
  return m && m->music_plays && s->music.player && m->theme_id == MUSIC_THEME_KIND3 ? 1 : 0;
}

UiManager* gameplay_ui() {
  GameModule* module = game_module_current_get();
  GameplayContext* g = module ? module->gameplay_context : nullptr;
  return g ? static_cast<UiManager*>(g->ui_manager) : nullptr;
}

int screen_find(void*, const char* name, UiScreen** screen, int32_t* command_slot) {
  if (screen) *screen = nullptr;
  if (command_slot) *command_slot = -1;
  if (!name || !screen || !command_slot) return ZARN_EINVAL;
  UiManager* ui = gameplay_ui();
  if (!ui) return ZARN_ENODATA;
  UiScreen* found = ui_screen_find(ui, name_hash(name));
  *screen = found;
  if (found && found->handlers && found->handlers->command) *command_slot = 22;
  return ZARN_OK;
}

int screen_command(void*, UiScreen* screen, uint32_t command, uint32_t argument) {
  return ui_screen_command(screen, command, argument);
}

}  // namespace

void product_game_music_install(ProductState* p) {
  p->script_sound.game_sound_playlist_step = playlist_step;
  p->script_sound.game_sound_cue_schedule = cue_schedule;
  p->script_sound.game_sound_lock_idle = script_lock_idle;
  script_sound_neighbours_install(&p->script_sound);
  g_scope = *rider_scope_ops();
  g_scope.sound_lock_idle = scope_lock_idle;
  g_scope.sound_lock_release = scope_lock_release;
  rider_scope_ops_install(&g_scope);
  p->course_phase.sound_request_start = course_request_start;
  p->course_phase.sound_request_finish = course_request_finish;
  p->course_phase.music_401_active = music_401;
  course_phase_neighbours_install(&p->course_phase);
  p->audio_ui.ui_screen_find = screen_find;
  p->audio_ui.ui_screen_command = screen_command;
  audio_ui_ops_install(&p->audio_ui);
}
