// The engine thread's "outer construction": the game module's start, its configuration
// filled from the engine's start record and the objects the product keeps for the run. The
// console executable's table block is the image every reader of the start takes; the
// location table is read from it once per start.
#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module_start.h"
#include "game/rider/anim/anim_manager.h"
#include "gfx/world/light_table.h"
#include "host/common/status.h"
#include "host/media/game_tables.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// A lower number runs earlier: after the streams (50), before the archive mounts (100).
const int32_t PRODUCT_GAME_READ_PRIORITY = 80;

// What the start borrows for the whole run besides the game module's own records.
struct StartObjects {
  LocationTable locations;
  GameOptions options;
  SessionState session;
  AnimManager animation;
  WorldLights lights;
  GameRenderRecord render;
  int32_t read_priority;
};
StartObjects g_objects;

// The render record follows the game's render module: its open gives the record the
// renderer and the draw context the start-up images are made in, its close takes them back
// (the launch is not destroyed while the record holds a renderer).
struct RenderModuleEntries {
  void* context;
  int (*open)(void* context, ModuleLinks* links, GameRenderer** renderer, DrawContext** draw);
  int (*close)(void* context, ModuleLinks* links);
};
RenderModuleEntries g_render_module;

int render_open(void* context, ModuleLinks* links, GameRenderer** renderer, DrawContext** draw) {
  int rc = g_render_module.open(context, links, renderer, draw);
  if (rc == 0) {
    g_objects.render.owner = links->host;  // the host the module's start runs on
    g_objects.render.renderer = *renderer;
    g_objects.render.context = reinterpret_cast<RendererContext*>(*draw);
  }
  return rc;
}

int render_close(void* context, ModuleLinks* links) {
  int rc = g_render_module.close(context, links);
  if (rc == 0) {
    g_objects.render.owner = nullptr;
    g_objects.render.renderer = nullptr;
    g_objects.render.context = nullptr;
  }
  return rc;
}

}  // namespace

const GameRenderRecord* product_game_render_record(void) { return &g_objects.render; }

void product_game_render_fill(GameGraphicsOps* t) {
  if (!t || t->render_module_open == render_open) return;
  g_render_module = RenderModuleEntries{t->context, t->render_module_open, t->render_module_close};
  t->render_module_open = render_open;
  t->render_module_close = render_close;
}

int product_game_start_config(ProductGame* g, const GameStartRecord* record, GameModuleStartConfig* out) {
  if (!g || !record || !out) return ZARN_EINVAL;
  if (!record->bridge || !record->console || !record->files || !record->high_scores || !record->table_blob ||
      !record->table_blob_size) {
    return ZARN_EINVAL;
  }
  LocationTable locations;
  int rc = location_table_read(&locations, record->table_blob, record->table_blob_size);
  if (rc) return rc;
  g_objects.locations = locations;
  GameModuleStartConfig c{};
  c.module = &g->module;
  c.links = &g->links;
  c.bridge = &g->bridge;
  c.launch = &g->launch;
  // The render module's open fills the record.
  c.render = &g_objects.render;
  c.console = record->console;
  c.file_service = record->files;
  // Every read of the game's configuration runs at this file-job priority (1..255; the
  // synchronous reads refuse 0).
  g_objects.read_priority = PRODUCT_GAME_READ_PRIORITY;
  c.read_priority = &g_objects.read_priority;
  c.options = &g_objects.options;
  c.session = &g_objects.session;
  c.high_scores = record->high_scores;
  c.locations = &g_objects.locations;
  c.image = record->table_blob;
  c.image_size = record->table_blob_size;
  c.animation = &g_objects.animation;
  product_sound_world_config(&c);
  // The sound system's start takes the module's hook table, the game's generator (the one
  // the engine seeded) and the engine's audio configuration as the DSP settings.
  c.sound.others[0] = &g->module;
  c.sound.others[1] = &g->random;
  c.sound.others[2] = const_cast<void*>(record->audio);
  // The links hand the light record on as a whole: its table, its file and its users.
  c.light_table = &g_objects.lights;
  // The bridge's input opens with the window's focus and the two input limits.
  c.title_parameters[0] = record->window_focused;
  c.title_parameters[1] = record->input_first_limit;
  c.title_parameters[2] = record->input_second_limit;
  // The value the engine read from the executable image keys the start.
  c.key_word = record->image_value;
  c.save_key = record->save_key;
  c.save_key_length = record->save_key_length;
  c.console_key = record->console_key;
  c.console_key_length = record->console_key_length;
  c.argument_count = record->game_argc;
  c.arguments = record->game_argv;
  *out = c;
  return 0;
}

int product_game_start(ProductGame* g, const GameStartRecord* record) {
  if (!g || !record) return ZARN_EINVAL;
  // A record the start cannot run on is refused before anything is borrowed or bound: a
  // worker bound here would stay in the loop for the retirement to wait on.
  GameModuleStartConfig config;
  int rc = product_game_start_config(g, record, &config);
  if (rc) return rc;
  // The bridge the start runs on is the engine's: the loop inside the product's record
  // borrows its host.
  if (!g->bridge.host) g->bridge.host = record->bridge;
  g->engine_host = record->host;
  if (!g->launch.ready) game_launch_init(&g->launch);
  // The engine's start-up started the bridge's worker; the game data bind to it inside the
  // start, before the loop's first run would bind it.
  if (!g->bridge.loop.source) game_loop_bind_source(&g->bridge.loop);
  rc = game_module_start(&g->start, &config);
  return rc;
}
