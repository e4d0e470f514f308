/*
 * Builds a game module with doubles for its neighbours and host services, so tests can start it,
 * make any named step fail or stay busy, and shut it down. Nearly every double asks answer() for
 * its result, which also writes the step's name to the log. Doubles that make or free something
 * count it in live through up and down, and all_down tells at the end whether the counts are
 * level. The constructor wires the tables and fills the start configuration; shutdown runs the
 * retirement in its required order, and the destructor cleans up after tests that stopped early.
 */
#include "tests/game/loop/module_rig.h"

#include <string.h>

#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "tests/support/xbe_builder.h"

namespace {

// The host service functions get no context argument, so they find the rig here. The newest rig is
// the current one.
ModuleRig* g_rig = nullptr;
ModuleRig* of(void* c) { return static_cast<ModuleRig*>(c); }

template <typename T>
T* fake(uintptr_t at) {
  // Gives an address that can be compared and tested for null, but there is no object behind it,
  // so nothing may read through it.
  return reinterpret_cast<T*>(at);
}

// ---- graphics ----
void meter_init(void*, LoadMeter*, float) {}
int meter_step(void*, LoadMeter*, const uint32_t*, const float*, int*) { return 1; }
// A scripted failure can still leave a half-made anchor in the slot. That one is counted as live,
// so the caller has to free it even though the create failed.
int anchor_create(void* c, ConsoleClockAnchor** slot, ConsoleTimeFn time, void* data, const uint32_t* count) {
  int rc = of(c)->answer("console_clock_anchor_create");
  if (rc && of(c)->anchor_left_on_failure) {
    *slot = fake<ConsoleClockAnchor>(0xC10D);
    of(c)->up("clock");
  }
  if (rc) return rc;
  // The arguments are checked after the scripted answer, so a planned failure wins and a missing
  // argument fails a create that would have succeeded.
  if (!time || !data || !count) return ZARN_EINVAL;
  *slot = fake<ConsoleClockAnchor>(0xC10C);
  of(c)->up("clock");
  return 0;
}
// Every call is logged, but the count goes down just for a filled slot, so a second free does not
// unbalance it.
void anchor_free(void* c, ConsoleClockAnchor** slot) {
  of(c)->answer("console_clock_anchor_free");
  if (*slot) of(c)->down("clock");
  *slot = nullptr;
}
void render_record_init(void* c, void*, uint32_t size) {
  // A wrong size leaves no line in the log, which is how a test notices it, since this function
  // has no result.
  if (size == GAME_MODULE_RENDER_RECORD_SIZE) of(c)->answer("render_record_init");
}
int render_open(void* c, ModuleLinks*, GameRenderer** renderer, DrawContext** draw) {
  int rc = of(c)->answer("render_module_open");
  // The open can fail and still leave something to close. Neither output is written then, so the
  // caller cannot tell by the pointers.
  if (rc && of(c)->render_open_leaves) of(c)->up("render");
  if (rc) return rc;
  *renderer = fake<GameRenderer>(0x4E4D);
  *draw = fake<DrawContext>(0xD4A3);
  of(c)->up("render");
  return 0;
}
int bind_worker(void* c, GameRenderer*, SourceWorker*) { return of(c)->answer("game_renderer_bind_worker"); }
// A refused close keeps the renderer counted as live, so it has to be tried again.
int render_close(void* c, ModuleLinks*) {
  int rc = of(c)->answer("render_module_close");
  // The close also takes a failed open, which may have made nothing.
  if (!rc && of(c)->live["render"] > 0) of(c)->down("render");
  return rc;
}
int lights_loaded(void*, const void*) { return 0; }
int lights_unload(void* c, const void*) { return of(c)->answer("world_lights_unload"); }

// ---- world ----
int holder_defaults(void* c, void*, uint32_t) { return of(c)->answer("world_holder_defaults_init"); }
void course_record(void* c, void*, uint32_t) { of(c)->answer("course_record_init"); }
void render_settings(void* c, void*, uint32_t) { of(c)->answer("world_render_settings_init"); }
void parameters(void* c, void*, uint32_t) { of(c)->answer("world_parameters_init"); }
int avalanche(void* c, void*, uint32_t) {
  const int rc = of(c)->answer("avalanche_record_init");
  // Counted on success alone; the shutdown below takes the count back under the same rule.
  if (!rc) of(c)->up("avalanche");
  return rc;
}
int avalanche_shutdown(void* c, void*, uint32_t) {
  const int rc = of(c)->answer("avalanche_record_shutdown");
  if (!rc) of(c)->down("avalanche");
  return rc;
}
int sine_init(void* c, float* sine, uint32_t count) {
  const int rc = of(c)->answer("world_defaults_init");
  // The values start at 2.0 and rise by 0.25, so sine[128] becomes 34.0 and no entry is the 1.0
  // that sine_loaded looks for. The fill happens even when the scripted answer is an error.
  for (uint32_t i = 0; i < count; ++i) sine[i] = 2.0f + 0.25f * (float)i;  // distinct, not loaded
  return rc;
}
int sine_loaded(void*, const float* sine) { return sine[128] == 1.0f; }
int sine_load(void* c, float* sine, uint32_t) {
  int rc = of(c)->answer("world_defaults_load");
  // This one entry marks the table as loaded; a failed load leaves it alone and the table still
  // reads as not loaded. The table needs at least 129 entries.
  if (!rc) sine[128] = 1.0f;
  return rc;
}
void course_release(void* c, void*) { of(c)->answer("course_record_release"); }
void holder_release(void* c, void*) { of(c)->answer("world_holder_release"); }
int behaviour_marker(void*, void*) { return 0; }
// The rider side's behaviours: only behaviour 1 matters here (the start behaviour copies it).
void behaviours_install(void*, RiderTuning* t) { t->ai_behaviour[1] = behaviour_marker; }

// ---- scene, overlay ----
void effect_table(void* c, void*, uint32_t size) {
  if (size == GAME_MODULE_EFFECT_TABLE_SIZE) of(c)->answer("effect_table_init");
}
void camera_record(void* c, void*, uint32_t) { of(c)->answer("camera_record_init"); }
uint32_t bucket_users(void*) { return 0; }
void radar(void* c, void*, uint32_t) { of(c)->answer("hud_radar_init"); }
void hud_tuning(void* c, void*, uint32_t size) {
  if (size == GAME_MODULE_HUD_TUNING_SIZE) of(c)->answer("hud_tuning_init");
}

// ---- ui ----
int loading_create(void* c, EngineProcess** holder, GameLaunch* launch, ModuleLinks* links, BootService* boot) {
  // The process handed out is a member of the rig, so whoever takes it down must not free its
  // memory.
  ModuleRig* r = of(c);
  int rc = r->answer("loading_module_create");
  if (rc) return rc;
  if (!launch || !links || !boot) return ZARN_EINVAL;
  *holder = &r->loading.header;
  return 0;
}
uint64_t frontend_close(void* c, ModuleLinks*, EngineProcess*) {
  int rc = of(c)->answer("frontend_close");
  // Busy is the one answer that leaves the done flag at 0. Any other error is reported together
  // with done, so the caller stops asking.
  return engine_result(rc, rc == ZARN_EBUSY ? 0 : 1, ENGINE_RESULT_DONE_SHIFT);
}
int link_setup(void* c, ModuleLinks*, const void* holder) {
  int rc = of(c)->answer("frontend_link_setup");
  // A setup with a null holder succeeds without making anything live. What is counted here is
  // taken down by card_release, not by frontend_close.
  if (!rc && holder) of(c)->up("frontend");
  return rc;
}
int launch_record(void* c, void*, uint32_t size) {
  // With the wrong size the call is refused before answer(), so it does not appear in the log
  // either.
  return size == GAME_LAUNCH_RECORD_SIZE ? of(c)->answer("launch_record_init") : ZARN_EINVAL;
}
int fonts_init(void* c, FontSet** slot, DrawContext*, FileService*, const int32_t*) {
  int rc = of(c)->answer("font_set_init");
  if (rc) return rc;
  *slot = fake<FontSet>(0xF0F0);
  of(c)->up("fonts");
  return 0;
}
int fonts_step(void* c, FontSet*, int* status) {
  *status = of(c)->answer("font_set_load_step");
  // Returns 1 when the step has finished without error; busy and failure both return 0 and are
  // told apart by the status.
  return *status == 0;
}
void fonts_unload(void* c, FontSet** slot) {
  if (of(c)->answer("font_set_unload")) return;  // a set not unloaded yet stays in the slot
  of(c)->down("fonts");
  *slot = nullptr;
}
// The text set is not counted in live, as no function here takes it away again.
int texts_create(void* c, LocTextSet** slot) {
  int rc = of(c)->answer("loct_set_create");
  if (!rc) *slot = fake<LocTextSet>(0x7E77);
  return rc;
}
int texts_load(void* c, LocTextSet*, uint32_t, FileService*, const int32_t*, int* status) {
  *status = of(c)->answer("loct_set_load");
  return *status == 0;
}
int ui_exists(void* c, GameplayContext*) { return of(c)->gameplay_ui; }
int tables_build(void* c, void* tables, uint32_t size, const uint8_t* image, uint64_t image_size) {
  int rc = of(c)->answer("error_tables_build");
  // A scripted error comes first; otherwise the image and its size must both be present, so the
  // caller has to pass a real image before this step.
  if (!rc && (!tables || !size || !image || !image_size)) return ZARN_EINVAL;
  return rc;
}

// ---- frontend ----
int map_open(void* c, MapGraphics** slot, FileService*, DrawContext* draw, const LocationTable* tables,
             const int32_t*) {
  int rc = of(c)->answer("map_graphics_open");
  if (rc) return rc;
  if (!draw || !tables) return ZARN_EINVAL;
  // Kept so that a test can check which location table reached the map.
  of(c)->map_tables = tables;
  *slot = fake<MapGraphics>(0x3A9);
  of(c)->up("map");
  return 0;
}
// Retire and close both take down the same map count, so one open needs exactly one of them to
// succeed.
int map_retire(void* c, MapGraphics** slot) {
  int rc = of(c)->answer("map_graphics_retire");
  if (!rc) {
    of(c)->down("map");
    *slot = nullptr;
  }
  return rc;
}
int map_step(void*, MapGraphics*) { return 0; }
int map_close(void* c, MapGraphics** slot) {
  int rc = of(c)->answer("map_graphics_close");
  if (!rc) {
    of(c)->down("map");
    *slot = nullptr;
  }
  return rc;
}
// Takes down the frontend count that link_setup raised. On an error the status holds it, the
// result is 0 and the frontend stays live.
int card_release(void* c, ModuleLinks*, int* status) {
  *status = of(c)->answer("memory_card_release");
  if (!*status) of(c)->down("frontend");
  return *status == 0;
}

// ---- audio ----
void step_result(ModuleRig* r, const char* name, GameStepResult* out) {
  // Shared by the sound steps: busy gives a result that is not done, and success or any other
  // error gives a done one that carries the code.
  int rc = r->answer(name);
  *out = GameStepResult{rc == ZARN_EBUSY ? 0 : 1, rc, 0};
}
void leaves(void* c, AudioServices*, GameStepResult* out) { step_result(of(c), "sound_world_leaves_retire", out); }
void leaf_list(void* c, AudioServices*, GameStepResult* out) { step_result(of(c), "sound_leaf_list_destroy", out); }
int music_active_op(void* c, AudioServices*) { return of(c)->music_active; }
void music_report(ModuleRig* r, const char* name, MusicRetireReport* out) {
  int rc = r->answer(name);
  *out = MusicRetireReport{1, rc, 0, 0, 0, 0, 0};
  // While busy, the rig's own pending_music replaces the finished report, so a test can choose
  // what an unfinished stop looks like. The music goes inactive when the report in use says done.
  if (rc == ZARN_EBUSY) *out = r->pending_music;
  if (out->done) r->music_active = false;
}
void music_stop(void* c, AudioServices*, MusicRetireReport* out) { music_report(of(c), "music_stop", out); }
void audio_suspend(void* c, const void*, GameStepResult* out) { step_result(of(c), "ui_audio_suspend", out); }
void audio_stop(void* c, const void*, MusicRetireReport* out) { music_report(of(c), "ui_audio_stop", out); }
int sources_stop(void* c, AudioServices*, SoundStopReport* out) {
  *out = SoundStopReport{};
  int rc = of(c)->answer("sound_sources_stop");
  // The two counts below are filled in on failure as well, so a test can check that they are
  // passed on along with the error.
  out->error = rc;
  out->executing = 1;
  out->flash = 2;
  return rc;
}
void system_retire(void* c, AudioServices** holder, GameStepResult* out) {
  step_result(of(c), "sound_system_retire", out);
  // The holder is emptied once the retire is done, even when it finished with an error; while busy
  // it keeps the system for the next try.
  if (out->done) *holder = nullptr;
}

// ---- events, script, gameplay ----
int mode_reset(void* c, EventMode*) {
  int rc = of(c)->answer("event_mode_reset");
  // A failed reset leaves the mode as it was. mode_retire mirrors this, so a mode that could not
  // be retired still reads as active.
  if (!rc) of(c)->event_mode_active = true;
  return rc;
}
int mode_active(void* c, EventMode*) { return of(c)->event_mode_active; }
int mode_retire(void* c, EventMode*) {
  int rc = of(c)->answer("event_mode_retire");
  if (!rc) of(c)->event_mode_active = false;
  return rc;
}
// Borrows, the active player and the script words are plain rig fields, so a test can change them
// between two passes of a retire.
uint32_t borrow_count(void* c, ScriptHost*) { return of(c)->borrows; }
int32_t active_player_op(void* c, ScriptHost*) { return of(c)->active_player; }
void script_words(void* c, GameplayContext*, GameplayScriptWords* out) { *out = of(c)->words; }
uint64_t gameplay_close(void* c, EngineProcess*) {
  int rc = of(c)->answer("gameplay_close");
  // Uses the same rule as frontend_close: busy is not done, an error is done.
  return engine_result(rc, rc == ZARN_EBUSY ? 0 : 1, ENGINE_RESULT_DONE_SHIFT);
}

// ---- bridge ----
int bridge_answer(ModuleRig* r, const char* name, BridgeStatus* status) {
  *status = BridgeStatus{};
  // The status is cleared first, so just the code is set, and the bridge calls return 1 for
  // success and 0 for any other code, busy included.
  status->code = r->answer(name);
  return status->code == 0;
}
int title_open(void* c, GameBridgeRecord*, const uint32_t* parameters, BridgeStatus* status) {
  // Missing parameters fail before the status is written or the call logged.
  if (!parameters) return 0;
  int ok = bridge_answer(of(c), "engine_bridge_title_open", status);
  if (ok) of(c)->up("title");
  return ok;
}
int game_begin(void* c, GameBridgeRecord*, BridgeStatus* status) {
  int ok = bridge_answer(of(c), "engine_bridge_game_begin", status);
  if (ok) of(c)->up("input");
  return ok;
}
int input_close(void* c, GameBridgeRecord*, BridgeStatus* status) {
  int ok = bridge_answer(of(c), "engine_bridge_input_close", status);
  if (ok) of(c)->down("input");
  return ok;
}
int bridge_close(void* c, GameBridgeRecord*, BridgeStatus* status) {
  int ok = bridge_answer(of(c), "engine_bridge_close", status);
  // A close that fails for good still takes the title down, while a busy one leaves it up for
  // another try. The result is 0 in both cases, so the caller must look at the code.
  if (ok || status->code != ZARN_EBUSY) of(c)->down("title");
  return ok;
}

// ---- the host services, without a context of their own ----
int key_derive(SaveSigningKey* out, const void*, uint64_t, const uint8_t* key, uint64_t length, const uint8_t*,
               uint64_t, const ReleaseIdentity*) {
  int rc = g_rig->answer("save_key_derive");
  if (rc) return rc;
  // A key of exactly 16 bytes is copied and marked present. With any other length the result is
  // still set, but key_present is not raised.
  if (key && length == 16) {
    memcpy(out->key, key, 16);
    out->key_present = 1;
  }
  out->set = 1;
  return 0;
}
int data_create(GameDataService** slot, FileService*, const int32_t*, GameModule* module, GameOptions*, SessionState*,
                const HighScoreTables*, const LocationTable*, int* error) {
  *error = g_rig->answer("game_data_create");
  if (*error) return 0;
  // The slot must be empty, so a second create without a destroy in between gives ZARN_EINVAL and
  // leaves the first service in place.
  if (!module || *slot) return *error = ZARN_EINVAL, 0;
  *slot = fake<GameDataService>(0xDA7A);
  g_rig->up("game_data");
  return 1;
}
int data_bind(GameDataService*, SourceWorker** slot) {
  int rc = g_rig->answer("game_data_bind_source");
  // A scripted error has priority; otherwise a null worker slot is refused.
  return rc ? rc : (slot ? 0 : ZARN_EINVAL);
}
int data_destroy(GameDataService** slot, int* error) {
  *error = g_rig->answer("game_data_destroy");
  if (*error) return 0;
  *slot = nullptr;
  g_rig->down("game_data");
  return 1;
}
int images_load(StartupImages* images, RendererContext*, const uint8_t*, uint64_t) {
  int rc = g_rig->answer("startup_images_load");
  // The images carry an error code of their own beside the returned one, so a test can set the two
  // independently.
  images->error_code = g_rig->images_error_code;
  return rc;
}
int boot_create(BootService** slot, EngineBridgeHost* host, ModuleServices* services, FileService*, int32_t*,
                AnimManager*, const BootSoundObjects* sound, GameDataService* data, int32_t* error) {
  *error = g_rig->answer("boot_service_create");
  if (*error) return 0;
  // Checks what must come earlier in the start: the game data has to exist, and the services'
  // input must already be the bridge host.
  if (!host || !services || !sound || !data || services->input != host) return *error = ZARN_EINVAL, 0;
  *slot = fake<BootService>(0xB007);
  g_rig->up("boot");
  return 1;
}
int boot_retire(BootService*, BootResult* result) {
  int rc = g_rig->answer("boot_service_retire");
  *result = BootResult{rc == ZARN_EBUSY ? 0 : 1, 0, rc == ZARN_EBUSY ? 0 : rc};
  return rc;
}
int boot_archives(BootService*, int32_t* error) {
  *error = g_rig->answer("boot_service_unmount_archives");
  return *error == 0;
}
int boot_audio(BootService*, int32_t* error) {
  *error = g_rig->answer("boot_service_unmount_audio");
  return *error == 0;
}
int32_t boot_error(const BootService*) { return 0; }
int boot_destroy(BootService** slot, int32_t* error) {
  *error = g_rig->answer("boot_service_destroy");
  // A failed destroy keeps the slot and the live count, so the caller still has the service to try
  // again with.
  if (*error) return 0;
  *slot = nullptr;
  g_rig->down("boot");
  return 1;
}

}  // namespace

ModuleRig::ModuleRig() {
  // Rigs can be nested: the previous one is kept and put back by the destructor, so they have to
  // be destroyed in reverse order.
  outer = g_rig;
  g_rig = this;
  int error = 0;
  // The actor comes first, since the host context and the loading process below are both tied to
  // it.
  native_actor_create(&actor, &error);
  host_context_init(&services.context, actor);
  bridge_host.services = &services;
  bridge_host.bridge = fake<EngineBridge>(0xB41D);
  bridge = std::make_unique<GameBridgeRecord>();
  bridge->host = &bridge_host;
  game_loop_init(&bridge->loop, bridge_host.bridge, &services.context);
  loop_links_double_init(&loop_links, &clock);
  // The loop gets no worker from the double.
  loop_links.worker = nullptr;
  bridge->loop.links = &loop_links.links;
  // These tables are filled by position, so the functions must stand in the order the structures
  // declare them. The rig goes first, as the context that of() casts back.
  graphics = {this,         meter_init,    meter_step,  anchor_create, anchor_free,  render_record_init,
              render_open,  bind_worker,   render_close, lights_loaded, lights_unload};
  world = {this,      holder_defaults, course_record,  render_settings, parameters, avalanche,
           avalanche_shutdown, sine_init, sine_loaded, sine_load, course_release, holder_release,
           behaviours_install};
  scene = {this, effect_table, camera_record, bucket_users};
  overlay = {this, radar, hud_tuning};
  ui = {this,       loading_create, frontend_close, link_setup, launch_record, fonts_init,
        fonts_step, fonts_unload,   texts_create,   texts_load, ui_exists,     tables_build};
  frontend = {this, map_open, map_retire, map_close, card_release, map_step};
  audio = {this, leaves, leaf_list, music_active_op, music_stop, audio_suspend, audio_stop, sources_stop, system_retire};
  events = {this, mode_reset, mode_active, mode_retire};
  script = {this, borrow_count, active_player_op};
  gameplay = {this, script_words, gameplay_close};
  bridge_ops = {this, title_open, game_begin, input_close, bridge_close};
  neighbours = {&graphics, &world, &scene, &overlay, &ui, &frontend, &audio, &events, &script, &gameplay, &bridge_ops};
  bridge->loop.neighbours = &neighbours;
  // This table has no context field, which is why its functions go through g_rig.
  host_services = {key_derive,  data_create,  data_bind,     data_destroy, images_load, boot_create,
                   boot_retire, boot_archives, boot_audio,   boot_error,   boot_destroy};
  // make_unique zeroes the plain members, so the module starts out as not created.
  module = std::make_unique<GameModule>();
  launch = std::make_unique<GameLaunch>();
  game_launch_init(launch.get());
  launch->services = &host_services;
  render = GameRenderRecord{&services.context, fake<RendererContext>(0x4C7), nullptr};
  links.save_key = outer_key;
  links.save_key_length = 9;
  // Sixteen different bytes, 0xA0 to 0xAF, so that a shifted or shortened copy of the key can be
  // seen.
  for (int i = 0; i < 16; ++i) given_key[i] = (uint8_t)(0xA0 + i);
  image = xbe_build();
  argv = {"zarn", "-track", "peaks/ridge.trk", "-username", "rider", "-password", "hunter2"};
  loop_process_init(&loading, "loading", false, false, false);
  // The loading process writes to the same log as the doubles, so a test can check their order
  // against each other.
  loading.journal = &log;
  loading.header.owner = actor;
  config.module = module.get();
  config.links = &links;
  config.bridge = bridge.get();
  config.launch = launch.get();
  config.render = &render;
  config.console = &console;
  config.file_service = fake<FileService>(0xF11E);
  config.read_priority = &priority;
  config.options = fake<GameOptions>(0x0F7);
  config.session = fake<SessionState>(0x5E5);
  config.high_scores = fake<HighScoreTables>(0x415);
  config.locations = fake<LocationTable>(0x10C);
  // The configuration points into the rig's own vectors here and for the arguments, so neither may
  // grow or be replaced after this without setting the pointers again.
  config.image = image.data();
  config.image_size = image.size();
  config.animation = fake<AnimManager>(0xA41);
  config.sound.system = fake<AudioServices>(0x5015);
  config.sound.world = fake<SoundWorld>(0x5017);
  config.light_table = fake<const void>(0x1167);
  config.title_parameters[0] = 1;
  config.key_word = 0x1234;
  config.save_key = given_key;
  config.save_key_length = 16;
  config.argument_count = (int32_t)argv.size();
  config.arguments = argv.data();
  start = std::make_unique<GameModuleStart>();
}

ModuleRig::~ModuleRig() {
  // A test that stopped half way leaves no current module behind for the next one.
  if (game_module_current_get() == module.get()) {
    // The module's claims, counts and processes are cleared by hand, without being retired, so
    // that none of them stands in the way of unregistering it.
    GameModule* m = module.get();
    m->busy = nullptr;
    m->script_claimed = 0;
    m->busy_counts[0] = m->busy_counts[1] = m->busy_counts[2] = 0;
    m->script_host = m->pending_host = nullptr;
    m->gameplay_process = nullptr;
    m->gameplay_context = m->presentation = nullptr;
    links.frontend_a = links.frontend_b = links.owned_process = nullptr;
    bridge->loop.current = bridge->loop.next = nullptr;
    game_module_unregister(m);
  }
  // After a full shutdown the module is no longer created and this is skipped.
  if (module->created) game_module_uncreate(module.get());
  game_arguments_free(&launch->arguments);
  free(launch->record);
  int error = 0;
  // The actor goes last, because the steps above may still work on things that belong to it.
  native_actor_destroy(&actor, &error);
  g_rig = outer;
}

// Logs the name first, so refused attempts are counted too. Busy answers are used up before a
// failure shows: with busy 2 and a failure set for one name, the first two calls give ZARN_EBUSY
// and each later one the failure. A name in neither table succeeds.
int ModuleRig::answer(const char* name) {
  log.push_back(name);
  auto b = busy.find(name);
  if (b != busy.end() && b->second > 0) {
    --b->second;
    return ZARN_EBUSY;
  }
  auto f = fail.find(name);
  return f == fail.end() ? 0 : f->second;
}

int ModuleRig::calls(const std::string& name) const {
  int n = 0;
  // The whole name has to match, so "font_set_init" does not count "font_set_load_step".
  for (const std::string& entry : log) n += entry == name;
  return n;
}

// Retires the processes, then the module's start, then destroys the launch and last the module.
// Busy is retried within a fixed number of passes, so a step that never finishes fails the test
// instead of hanging it.
int ModuleRig::shutdown() {
  GameProcessesRetire processes{};
  int done = 0;
  int rc = 0;
  for (int pass = 0; pass < 20 && !done; ++pass) {
    rc = game_module_processes_retire(&processes, bridge.get(), &links, &done);
    // A real error ends the shutdown unless the processes are done all the same; in that case the
    // code is dropped and the shutdown goes on.
    if (rc && rc != ZARN_EBUSY && !done) return rc;
  }
  // Twenty passes were not enough. The -1 keeps this apart from an error code returned by a step.
  if (!done) return -1;
  rc = start->started ? ZARN_EBUSY : 0;  // a start refused before it began has nothing to retire
  // Starting from ZARN_EBUSY makes the loop run at least once for a start that began. If it is
  // still busy after 50 passes, that code is returned.
  for (int pass = 0; pass < 50 && rc == ZARN_EBUSY; ++pass) rc = game_module_retire(start.get());
  if (rc) return rc;
  bridge->loop.bridge = nullptr;  // the engine bridge closes between the two
  rc = game_launch_destroy(launch.get());
  if (rc) return rc;
  return game_module_destroy(module.get());
}

// True when every count is exactly zero, and also when nothing was ever counted. Reading live with
// a new name adds a zero entry, which does not change the result.
bool ModuleRig::all_down() const {
  for (const auto& entry : live) {
    if (entry.second != 0) return false;
  }
  return true;
}
