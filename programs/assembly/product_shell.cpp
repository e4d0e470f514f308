// The front-end shell's entries: the game module's shell context made by the front-end link
// set-up, the close of the links' front-end processes, the engine's stop lines of the front
// end and its start-up movie, the game settings words of the saves and the game data, the
// first loading module with the launch's progress record, and the disc error screen the
// render module opens and closes; the front end's camera lens the scene's camera views are
// built and drawn with.
#include <string.h>

#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/engine/engine_host.h"
#include "enginehost/engine/engine_neighbours.h"
#include "audio/game/sound_system.h"
#include "files/boot/boot_service.h"
#include "files/gamedata/game_module_link.h"
#include "files/saves/save_neighbours.h"
#include "game/loop/engine_process.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_module.h"
#include "game/loop/game_module_start.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/game_random.h"
#include "game/loop/gameplay_module.h"
#include "game/rider/anim/anim_manager.h"
#include "game/rider/input/input_map_set.h"
#include "gfx/draw/producer_ops.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/world/light_table.h"
#include "host/media/game_tables.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/scene_neighbours.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_manager.h"
#include "ui/movie/movie_player.h"
#include "ui/shell/fe_module.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/disc_screen.h"
#include "ui/shell/game_options.h"
#include "ui/shell/loading_modules.h"
#include "ui/shell/loading_page_module.h"
#include "ui/shell/loading_pictures.h"

namespace {

// The module's one shell context and the links it was made for. It points at the links'
// services rather than copying them; its shell state waits for the renderer's scene record.
ShellContext g_shell;
ModuleLinks* g_shell_links = nullptr;
ProductState* g_state = nullptr;

// The shell's sound holder follows the audio services' live record, which the boot's sound
// step makes after the shell exists: every creator of a process that plays through it looks
// again first.
ShellSoundHolder g_sound = {nullptr, nullptr, nullptr, nullptr, nullptr, -1};
void sound_holder_refresh() {
  AudioServices* audio = product_audio_services();
  SoundSystem* live = sound_system_live(audio);
  if (g_sound.system != live) g_sound.loading_sound = -1;
  g_sound.system = live;
  g_sound.music = live ? live->music.player : nullptr;
  // The menus' sound events (a row's press, a move) play through the live system's.
  g_sound.ui_sound_events = live ? &live->menu_music : nullptr;
  // The start-up movies' sound plays through the device's channel group while it lives,
  // and their clock runs on the engine's tick thread while that runs.
  g_sound.channels = audio->device.group;
  g_sound.ticks = audio->frontend.tick_thread_ready ? static_cast<TickThread*>(audio->frontend.tick_thread) : nullptr;
}

// The four pads the shell's pages read: each port's live input frame under the first input
// map, as the set binds them, and the port's pad, whose connection the menus ask before
// they take its input. The host opens the pads after the links are set up, so the loads
// that lead to a page bind them again.
UiPadRecord g_pads[4];
const uint32_t g_pad_count = 4;
void pads_bind(ModuleLinks* links) {
  (void)links;
  EngineBridgeHost* host = g_state->game.bridge.host;
  EngineBridge* bridge = host ? host->bridge : nullptr;
  for (uint32_t i = 0; i < 4; ++i) {
    g_pads[i] = UiPadRecord{&g_state->game.input_maps.maps[0].program, bridge ? &bridge->live_ports[i] : nullptr,
                            bridge ? bridge->sample_channel.pads.pads[i] : nullptr};
  }
}

// The renderer's scene record as the shell reads it. The game renderer keeps no front-end
// view of its own yet: the base view is the identity, the scene words are clear, and the UI
// data block is one the page loads are handed and none of the installed pages reads.
struct SceneUiData {
  uint32_t words[4];
};
SceneUiData g_scene_ui_data;
// The generator the front-end riders' idle picks draw from (seeded 0, as the module's).
GameRandom g_scene_random;
const ShellSceneRecord g_scene_record = {
    {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    {0, 0, 0, 0},
    &g_scene_ui_data,
    &g_scene_random};

// The front end's character set: the boot service's animation bank loader over its slot
// table (both exist once the boot's mount made the table), and the two inputs of the rider
// model load that the character scenes hand on: the skin bind value and the course frame
// (the front end's riders stand at the origin of an unrotated frame).
struct FrontEndModelInputs {
  int32_t skin_bind;
  float course_frame[4];
};
FrontEndModelInputs g_model_inputs = {0, {0.0f, 0.0f, 0.0f, 1.0f}};
ShellCharacterSet g_characters;

void characters_bind(BootService* boot) {
  AnimManager* animation = boot ? boot->animation : nullptr;
  AnimBankSlots* slots = boot ? boot_service_anim_slots(boot) : nullptr;
  g_characters.loader = animation && slots && animation->loader.slots == slots ? &animation->loader : nullptr;
  g_characters.bank = g_characters.loader ? slots : nullptr;
  // The boot's animation set and clip directory, once they are the loader's.
  g_characters.animation_set = g_characters.loader ? animation->set : nullptr;
  g_characters.directory = g_characters.loader && animation->loader.directory == animation->directory ? animation->directory : nullptr;
  g_characters.models[0] = &g_model_inputs.skin_bind;
  g_characters.models[1] = g_model_inputs.course_frame;
}

// The boot's start runs first; a started boot binds the character set, and the sound
// holder takes the sound system the boot made, before the boot's module creates the front
// end (whose start plays through them).
int boot_start(void*, BootService* boot, SourceJob* job, int32_t* error) {
  const LoadingBootOps* real = loading_boot_ops_default();
  if (!real->start(real->context, boot, job, error)) return 0;
  product_shell_boot_started(boot);
  return 1;
}
const LoadingBootOps kBootOps = {nullptr, boot_start};

int link_setup(void*, ModuleLinks* links, const void* key_holder) {
  if (!links) return ZARN_EINVAL;
  if (links->frontend_holder && links->frontend_holder != key_holder) return ZARN_EBUSY;
  if (g_shell_links != links) {
    if (g_shell_links && (g_shell.frontend || g_shell.failed_frontend)) return ZARN_EBUSY;
    g_shell = ShellContext{};
    g_shell_links = links;
    // A new module's shell has no bank until its boot binds one; its riders' picks start
    // from the same seed every run.
    g_characters = ShellCharacterSet{};
    random_seed(&g_scene_random, 0);
  }
  g_shell.characters = &g_characters;
  g_shell.services = &links->services;
  g_shell.loop = links->loop;
  sound_holder_refresh();
  g_shell.sound = &g_sound;
  if (g_state) pads_bind(links);
  g_shell.pads = g_pads;
  g_shell.pad_count = &g_pad_count;
  // The engine's display settings: the extra frames' rate and the main menu's settings page
  // (a shell without them offers no "Settings" entry).
  EngineHost* engine = g_state ? g_state->game.engine_host : nullptr;
  g_shell.video = engine ? engine->game_video : nullptr;
  // First set-up: the play-requested byte, start-up movie bits and counters; later ones only
  // refresh the links to them.
  return shell_context_init(&g_shell, &g_scene_record);
}

// The error tables are the name record the front end's map graphics read (the location
// table's layout), built from the console executable.
int error_tables_build(void*, void* tables, uint32_t size, const uint8_t* image, uint64_t image_size) {
  if (!tables || size != sizeof(LocationTable) || !image || !image_size) return ZARN_EINVAL;
  LocationTable built;
  const int rc = location_table_read(&built, image, image_size);
  if (rc) return rc;
  memcpy(tables, &built, sizeof built);
  return 0;
}

uint64_t frontend_close(void*, ModuleLinks* links, EngineProcess* process) {
  if (!links || !process) return engine_result(ZARN_EINVAL, 0, 0);
  const bool ours = process == links->frontend_a || process == links->frontend_b;
  if (ours && fe_process_is(process)) {
    uint64_t result = fe_process_free(process);
    if (engine_result_flag(result, ENGINE_RESULT_DONE_SHIFT)) {
      if (g_shell.frontend == process) g_shell.frontend = nullptr;
      if (g_shell.failed_frontend == process) g_shell.failed_frontend = nullptr;
    }
    return result;
  }
  if (!process->ops || !process->ops->destroy) return engine_result(ZARN_ENOTSUP, 0, 0);
  return process->ops->destroy(process);
}

FrontEndProcess* current_frontend() {
  EngineProcess* p = g_shell_links ? g_shell.frontend : nullptr;
  return fe_process_is(p) ? reinterpret_cast<FrontEndProcess*>(p) : nullptr;
}

void front_end_progress(void*, FrontEndProgress* out) {
  *out = FrontEndProgress{};
  FrontEndProcess* p = current_frontend();
  if (!p) return;
  out->exists = 1;
  out->worker = p->load_phase;
  out->start = p->start_stage;
  out->movie_error = p->update_error;
  out->movie_player = p->movie ? 1u : 0u;
}

void movie_progress(void*, MovieProgress* out) {
  *out = MovieProgress{};
  FrontEndProcess* p = current_frontend();
  if (!p || !p->movie) return;
  const MoviePlayer* m = p->movie;
  out->open = 1;
  out->phase = m->phase;
  out->error = (int32_t)m->error;
  out->path = p->movie_path;
  out->frame = m->frames;
  out->audio = m->sound_enabled;
}

// The game module start's launch context: the modules keep a pointer to it.
LaunchContext g_launch;
GfxEngine* g_gfx = nullptr;
const GameLoop* g_loop = nullptr;

int first_loading_create(void*, EngineProcess** holder, GameLaunch* launch, ModuleLinks* links, BootService* boot) {
  if (!holder || !launch || !links || links != g_shell_links || !g_gfx || !g_gfx->module) return ZARN_EINVAL;
  // The links gain their loop when the module is made, after the link set-up ran.
  if (!g_shell.loop) g_shell.loop = links->loop;
  // So do the world lights, which the render module's open put there; the product's light
  // record is the whole holder.
  g_shell.lights = static_cast<WorldLights*>(const_cast<void*>(links->light_table));
  g_launch = LaunchContext{launch, &g_shell, boot, g_gfx->module};
  g_shell.launch = &g_launch;
  if (g_state) pads_bind(links);
  int err = 0;
  return startup_loading_create(holder, &g_launch, &err) ? 0 : (err ? err : ZARN_EIO);
}

int launch_record_init(void*, void* record, uint32_t size) {
  if (!record || size != sizeof(LoadingProgress)) return ZARN_EINVAL;
  loading_progress_init(static_cast<LoadingProgress*>(record));
  return 0;
}

// Once the message is shown the engine thread takes no further step or frame: it waits,
// holding no lock, for the host's quit request (the title host stops the producer when the
// window closes, or the loop's quit word), and the run then ends as a failure.
bool quit_requested(TitleProducer* producer) {
  if (g_loop && g_loop->stop_request && __atomic_load_n(g_loop->stop_request, __ATOMIC_ACQUIRE) != 0) return true;
  return producer && gfx_producer_ops()->stop_requested(producer) > 0;
}

void disc_error_park(HostContext* host, TitleProducer* producer) {
  PlatformMutex mutex;
  PlatformCond cond;
  if (platform_mutex_init(&mutex) != 0) return;
  if (platform_cond_init(&cond, nullptr) == 0) {
    platform_mutex_lock(&mutex);
    while (!quit_requested(producer)) platform_cond_wait_for(&cond, &mutex, 0, 20);
    platform_mutex_unlock(&mutex);
    platform_cond_destroy(&cond);
  }
  platform_mutex_destroy(&mutex);
  int32_t expected = 0;
  host->first_error.compare_exchange_strong(expected, ZARN_EIO);
}

// The race-bound loading page's start: the gameplay module over the product's gameplay and
// simulation tables.
int page_gameplay_create(void*, const LaunchContext* launch) {
  GameModule* module = launch && launch->start ? launch->start->module : nullptr;
  if (!module || !module->links) return ZARN_EINVAL;
  GameplayModuleRequest request = {};
  int rc = product_gameplay_request(module, module->links, launch->boot, &request);
  if (rc) return rc;
  GameplayModule* made = nullptr;
  return gameplay_module_create(&request, &made);
}
const LoadingPageOps kPageOps = {nullptr, page_gameplay_create};

// The page creators take the sound holder as it is now.
int page_menu(void*, const LaunchContext* launch, EngineProcess** out, int* err) {
  sound_holder_refresh();
  if (g_state) pads_bind(g_shell_links);
  return loading_page_create_menu(out, launch, err) ? 1 : 0;
}
int page_race(void*, const LaunchContext* launch, EngineProcess** out, int* err) {
  sound_holder_refresh();
  if (g_state) pads_bind(g_shell_links);
  return loading_page_create_race(out, launch, err) ? 1 : 0;
}
// The debug launcher after the title's choice code 1.
int launcher_make(void*, const LaunchContext* launch, EngineProcess** out, int* err) {
  sound_holder_refresh();
  return fe_module_create(out, launch, err) ? 1 : 0;
}
LoadingNeighbourOps g_loading;

GameUiOps g_ui;
FrontEndOps g_front_end;

SceneNeighbours g_scene;
SceneUiOps g_scene_ui;

}  // namespace

void product_shell_install(ProductState* p) {
  g_ui = *p->game.neighbours.ui;
  g_ui.frontend_link_setup = link_setup;
  g_ui.frontend_close = frontend_close;
  g_ui.loading_module_create = first_loading_create;
  g_ui.launch_record_init = launch_record_init;
  g_ui.error_tables_build = error_tables_build;
  p->game.neighbours.ui = &g_ui;
  g_front_end = *p->engine.front_end;
  g_front_end.front_end_progress = front_end_progress;
  g_front_end.movie_progress = movie_progress;
  p->engine.front_end = &g_front_end;
  p->saves.game_settings_backup = game_settings_backup;
  save_neighbours_install(&p->saves);
  p->data_link.game_options_set_defaults = game_options_defaults;
  game_module_link_install(&p->data_link);
  g_gfx = &p->gfx_engine;
  g_loop = &p->game.bridge.loop;
  p->later.disc_screen_open = disc_screen_open;
  p->later.disc_screen_close = disc_screen_close;
  p->gfx_game_open.disc = DiscScreenArgs{
      {&p->game.links.services.file_service, &p->game.links.services.game_data, &p->game.start.config}, 1};
  disc_error_park_install(disc_error_park);
  loading_page_ops_install(&kPageOps);
  loading_sound_ops_install(product_loading_sound_ops());
  loading_boot_ops_install(&kBootOps);
  g_loading = *loading_neighbour_ops_default();
  g_loading.launcher_create = launcher_make;
  g_loading.page_create_menu = page_menu;
  g_loading.page_create_race = page_race;
  loading_neighbour_ops_install(&g_loading);
  g_scene = *scene_neighbours();
  g_scene_ui = *g_scene.ui;
  g_scene_ui.camera_set_transform = fe_camera_lens_transform;
  g_scene_ui.camera_apply = fe_camera_lens_apply;
  g_scene.ui = &g_scene_ui;
  scene_neighbours_install(&g_scene);
  g_state = p;
}

ShellContext* product_shell_context(void) { return g_shell_links ? &g_shell : nullptr; }

void product_shell_sound_refresh(void) { sound_holder_refresh(); }

void product_shell_boot_started(BootService* boot) {
  characters_bind(boot);
  sound_holder_refresh();
}
