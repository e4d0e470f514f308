// The course scripts' full-screen movie on the game module: the script host's movie table
// and the presentation's movie entries over the scene's game movie, the gameplay stop's
// movie action, and the scene's movie player entries over the UI's movie player.
//
// The game movie's player is the one the front end plays its start-up movies with, held
// after its prepare so that the course script starts it, drawn on layer 10. Its clock is
// the engine's tick thread as the audio services link it, its sound the sound system's
// channel group.
#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "files/boot/boot_neighbours.h"
#include "game/course/course_checks.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/race_session.h"
#include "gfx/renderer/render_module.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/scene_neighbours.h"
#include "scene/frame/game_movie.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_presentation.h"
#include "ui/movie/movie_player.h"

namespace {

ScriptMovieOps g_movie;
ScriptPresentationOps g_presentation;
SceneNeighbours g_scene;
SceneUiOps g_scene_ui;
int (*g_stop_base)(void* context, GameplayModule* module, GameplayStopOp op, StepResult* out) = nullptr;

// ---- the scene's movie player ----------------------------------------------------------------

const uint32_t kMovieLayer = 10;

SoundSystem* sound_of(void* sound) { return static_cast<SoundSystem*>(sound); }
MoviePlayer* player_of(void* player) { return static_cast<MoviePlayer*>(player); }

int player_create(void*, void** slot, void* sound, void* files, void* draw) {
  if (!slot) return ZARN_EINVAL;
  const SoundSystem* s = sound_of(sound);
  const AudioServices* audio = s ? s->services : nullptr;
  // Without the engine's running clock there is nothing to time the pictures by.
  TickThread* ticks =
      audio && audio->frontend.tick_thread_ready ? static_cast<TickThread*>(audio->frontend.tick_thread) : nullptr;
  MoviePlayer* p = nullptr;
  const int rc = movie_player_create(&p, ticks, static_cast<FileService*>(files), static_cast<DrawContext*>(draw));
  *slot = p;
  return rc;
}

int player_open(void*, void* player, const char* path, void* sound) {
  MoviePlayer* p = player_of(player);
  const SoundSystem* s = sound_of(sound);
  if (!p || !s || !s->services) return ZARN_EINVAL;
  // Held in its prepare until the script shows it.
  p->hold_after_prepare = 1;
  return movie_player_open(p, p->ticks, s->services->device.group, p->files, p->draw, path, nullptr, 0, kMovieLayer);
}

int player_pump(void*, void* player) { return movie_player_continue_open(player_of(player)); }
int player_start(void*, void* player) { return movie_player_start(player_of(player)); }
int player_update(void*, void* player) { return movie_player_update(player_of(player), nullptr); }
int player_set_paused(void*, void* player, uint32_t paused) {
  return movie_player_set_paused(player_of(player), paused ? 1 : 0);
}

// Into the renderer's current list with its view's matrices.
int player_draw(void*, void* player, void* render_module) {
  const RenderModule* module = static_cast<const RenderModule*>(render_module);
  GameRenderer* renderer = module ? module->renderer : nullptr;
  if (!renderer || !renderer->draw_list || !renderer->matrices) return ZARN_EINVAL;
  return movie_player_draw(player_of(player), static_cast<DrawCommandList*>(renderer->draw_list), renderer->matrices,
                           0);
}

// The player's latched error is the close's first, its own close error the second.
int player_close(void*, void** slot, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  step_result_clear(out);
  if (!slot) return ZARN_EINVAL;
  MoviePlayer* p = player_of(*slot);
  MovieCloseResult r = {};
  const int rc = movie_player_close(&p, &r);
  *slot = p;
  out->error = (int32_t)r.error;
  out->error2 = (int32_t)r.close_error;
  out->done = r.done;
  out->clean = r.done && !r.error && !r.close_error ? 1u : 0u;
  if (r.done) return ZARN_OK;
  return rc != ZARN_OK ? rc : ZARN_EBUSY;
}

}  // namespace

// The game module of a gameplay and the links its movie reads; null without a module.
GameModule* product_movie_links(GameplayContext* g, GameMovieLinks* out) {
  *out = GameMovieLinks{};
  GameModule* module = g != nullptr ? g->module : nullptr;
  if (module == nullptr) return nullptr;
  const ModuleServices* services = course_module_services(g);
  const RenderModule* render = product_state()->gfx_engine.module;
  out->ready = module->host != nullptr ? 1u : 0u;
  out->engine_thread = course_on_engine_thread(g) ? 1u : 0u;
  // The gameplay's own sound record, else the live sound system of the module's links.
  out->sound = g->sound != nullptr ? g->sound
               : module->links != nullptr ? static_cast<void*>(sound_system_live(module->links->sound_system))
                                          : nullptr;
  out->files = services != nullptr ? services->file_service : nullptr;
  out->draw_context = render != nullptr && render->renderer != nullptr ? &render->renderer->draw : nullptr;
  out->render_module = render != nullptr && render->renderer != nullptr ? (void*)render : nullptr;
  return module;
}

namespace {

int playing(void*, GameplayContext* g, int32_t* out) {
  GameMovieLinks links;
  GameModule* module = product_movie_links(g, &links);
  if (out) *out = 0;
  if (!module) return ZARN_ENODATA;
  if (!out) return ZARN_EINVAL;
  *out = game_module_movie_playing(module);
  return ZARN_OK;
}

// The request is taken once the module holds a player: a player whose open failed keeps
// its error for the open step, where the script keeps it as the movie's hard failure (a
// second open would only be refused as busy while that player lies there).
int open_entry(void*, GameplayContext* g, const char* path, int32_t* opened) {
  GameMovieLinks links;
  GameModule* module = product_movie_links(g, &links);
  if (opened) *opened = 0;
  if (!module) return ZARN_ENODATA;
  const int rc = game_module_movie_open(module, &links, path);
  const GameMovie* m = game_movie_of(module, 0);
  const int taken = rc == ZARN_OK || (rc != ZARN_EBUSY && m != nullptr && m->player != nullptr);
  if (opened) *opened = taken ? 1 : 0;
  return taken ? ZARN_OK : rc;
}

// The player answers its first error to every call from then on: nothing retries it.
int hard_failed(void*, GameplayContext* g) {
  const GameMovie* m = g != nullptr && g->module != nullptr ? game_movie_of(g->module, 0) : nullptr;
  return m != nullptr && m->player != nullptr && player_of(m->player)->error != 0 ? 1 : 0;
}

// The shown movie has ended: its pictures and its sound.
int finished_entry(void*, GameplayContext* g, int32_t* finished) {
  if (finished) *finished = 0;
  GameModule* module = g != nullptr ? g->module : nullptr;
  if (!module) return ZARN_ENODATA;
  if (!finished) return ZARN_EINVAL;
  const GameMovie* m = game_movie_of(module, 0);
  *finished = m != nullptr && m->playing && m->player != nullptr && player_of(m->player)->finished ? 1 : 0;
  return ZARN_OK;
}

int open_step(void*, GameplayContext* g) {
  GameMovieLinks links;
  GameModule* module = product_movie_links(g, &links);
  return module ? game_module_movie_pump(module, &links) : ZARN_ENODATA;
}

int stop(void*, GameplayContext* g) {
  GameMovieLinks links;
  GameModule* module = product_movie_links(g, &links);
  return module ? game_module_movie_stop_poll(module, &links) : ZARN_ENODATA;
}

int retire(void*, GameplayContext* g) {
  GameMovieLinks links;
  GameModule* module = product_movie_links(g, &links);
  if (!module) return ZARN_ENODATA;
  StepResult r = {};
  const int rc = game_module_movie_retire(module, &links, &r);
  if (rc != ZARN_OK) return rc;
  return r.done ? ZARN_OK : ZARN_EBUSY;
}

int show(void*, GameplayContext* g) {
  GameMovieLinks links;
  GameModule* module = product_movie_links(g, &links);
  return module ? game_module_movie_update(module, &links) : ZARN_ENODATA;
}

int update(void*, GameplayContext* g) {
  GameMovieLinks links;
  GameModule* module = product_movie_links(g, &links);
  return module ? game_module_movie_step(module, &links) : ZARN_ENODATA;
}

int pause_entry(void*, GameplayContext* g, int32_t on) {
  GameMovieLinks links;
  GameModule* module = product_movie_links(g, &links);
  return module ? game_module_movie_pause(module, &links, on) : ZARN_ENODATA;
}

// The gameplay stop's movie action: the stop, or the retirement when the module closes.
// A module that never made a movie record has nothing to stop.
int stop_op(void* context, GameplayModule* gm, GameplayStopOp op, StepResult* out) {
  if (op != GAMEPLAY_STOP_MOVIE) return g_stop_base(context, gm, op, out);
  if (!gm || !out) return ZARN_EINVAL;
  step_result_clear(out);
  GameMovieLinks links;
  GameModule* module = product_movie_links(&gm->context, &links);
  if (!module || !game_movie_of(module, 0)) {
    out->done = 1;
    out->clean = 1;
    return ZARN_OK;
  }
  return gm->close_mode ? game_module_movie_retire(module, &links, out) : game_module_movie_stop(module, &links, out);
}

}  // namespace

int product_stop_op_ours(uint32_t op) { return op == GAMEPLAY_STOP_MOVIE; }

void product_game_movie_install(ProductState* p) {
  g_scene = *scene_neighbours();
  g_scene_ui = *g_scene.ui;
  g_scene_ui.movie_create = player_create;
  g_scene_ui.movie_open = player_open;
  g_scene_ui.movie_pump = player_pump;
  g_scene_ui.movie_start = player_start;
  g_scene_ui.movie_update = player_update;
  g_scene_ui.movie_set_paused = player_set_paused;
  g_scene_ui.movie_draw = player_draw;
  g_scene_ui.movie_close = player_close;
  g_scene.ui = &g_scene_ui;
  scene_neighbours_install(&g_scene);

  if (p->gameplay_module.stop_op != stop_op) g_stop_base = p->gameplay_module.stop_op;
  p->gameplay_module.stop_op = stop_op;

  g_movie = *script_movie_ops();
  g_movie.movie_playing = playing;
  g_movie.movie_open = open_entry;
  g_movie.movie_open_step = open_step;
  g_movie.movie_hard_failed = hard_failed;
  g_movie.movie_stop = stop;
  g_movie.movie_retire = retire;
  script_movie_ops_install(&g_movie);

  g_presentation = *script_presentation_ops();
  g_presentation.movie_show = show;
  g_presentation.movie_update = update;
  g_presentation.movie_finished = finished_entry;
  g_presentation.movie_pause = pause_entry;
  g_presentation.movie_stop_now = stop;
  script_presentation_ops_install(&g_presentation);
}
