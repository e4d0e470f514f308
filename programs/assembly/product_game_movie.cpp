// The course scripts' full-screen movie on the game module: the script host's movie table
// and the presentation's movie entries over the scene's game movie.
#include "files/boot/boot_neighbours.h"
#include "game/course/course_checks.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "gfx/renderer/render_module.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/frame/game_movie.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_presentation.h"

namespace {

ScriptMovieOps g_movie;
ScriptPresentationOps g_presentation;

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
  out->sound = g->sound;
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

int open_entry(void*, GameplayContext* g, const char* path, int32_t* opened) {
  GameMovieLinks links;
  GameModule* module = product_movie_links(g, &links);
  if (opened) *opened = 0;
  if (!module) return ZARN_ENODATA;
  const int rc = game_module_movie_open(module, &links, path);
  if (opened) *opened = rc == ZARN_OK ? 1 : 0;
  return rc;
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

}  // namespace

void product_game_movie_install(ProductState*) {
  g_movie = *script_movie_ops();
  g_movie.movie_playing = playing;
  g_movie.movie_open = open_entry;
  g_movie.movie_open_step = open_step;
  g_movie.movie_stop = stop;
  g_movie.movie_retire = retire;
  script_movie_ops_install(&g_movie);

  g_presentation = *script_presentation_ops();
  g_presentation.movie_show = show;
  g_presentation.movie_update = update;
  g_presentation.movie_pause = pause_entry;
  g_presentation.movie_stop_now = stop;
  script_presentation_ops_install(&g_presentation);
}
