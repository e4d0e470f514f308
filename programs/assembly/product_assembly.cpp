/*
 * Composes the process's operation tables inside one static state object and hands out the title
 * engine and engine table made from them. The usual pattern is to copy an unbuilt or landed table
 * into the state, let fill functions replace entries, and then install the copy's address, so the
 * source tables stay unwritten. product_assembly_install runs this once, calling build part of the
 * way through, and sets the installed mark at its end. The small callbacks before it adapt one
 * module's signature and error convention to another's; those given a context cast it to the
 * product state, while others reach the same object directly.
 */
#include "game/world/section_release.h"
#include "programs/assembly/product_assembly.h"

#include "audio/engine/bank/sound_bank_slots.h"
#include "audio/engine/sound_engine_wiring.h"
#include "gfx/draw/draw_context.h"
#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/engine/engine_host.h"
#include "enginehost/executor/render_core.h"
#include "enginehost/present/swapchain_services.h"
#include "enginehost/title/title_host.h"
#include "frontend/frontend_fill.h"
#include "files/startup_graphics.h"
#include "game/actors/basic_actor.h"
#include "game/actors/chain_actor.h"
#include "game/actors/conveyor.h"
#include "game/actors/game_actors.h"
#include "game/actors/generic_actor.h"
#include "game/actors/hidden_splines.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/prop_actor.h"
#include "game/actors/ribbon.h"
#include "game/actors/sway_strip.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/game_module_links.h"
#include "game/loop/game_random.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/rider/anim/anim_manager.h"
#include "game/rider/anim/anim_set.h"
#include "game/rider/body/rider_entries.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/frame/effect_stage_driver.h"
#include "game/rider/frame/rider_effect_links.h"
#include "game/rider/frame/rider_frame_links.h"
#include "game/rider/frame/rider_post_stages.h"
#include "game/rider/contact/curve_search.h"
#include "game/rider/contact/world_impacts.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/profile_slots.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/model/rider_model.h"
#include "game/rider/tricks/score_targets.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/control/computer_behaviours.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/roster/replay_rider.h"
#include "game/rider/tricks/trick_feedback_links.h"
#include "gfx/model/mesh_entries.h"
#include "gfx/model/model_draw.h"
#include "gfx/effects/effect_object_entries.h"
#include "gfx/effects/trails.h"
#include "game/avalanche/avalanche_product.h"
#include "game/tuning/rider_tuning.h"
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/world/collision/collision_entries.h"
#include "game/world/course_paths.h"
#include "game/world/collision/collision_object.h"
#include "game/world/collision/collision_query.h"
#include "game/world/course_neighbours.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_holder.h"
#include "game/world/script_modules.h"
#include "game/world/world_records.h"
#include "gfx/renderer/console_snapshot.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/screen_fades.h"
#include "gfx/world/lit_model.h"
#include "gfx/world/mesh_resource.h"
#include "gfx/world/world_entries.h"
#include "host/common/status.h"
#include "programs/assembly/product_internal.h"
#include "programs/assembly/product_world_jobs.h"
#include "gfx/world/terrain_detail.h"
#include "gfx/world/terrain_jobs.h"
#include "script/host/script_handlers.h"
#include "script/host/script_host.h"
#include "script/host/script_host_tables.h"
#include "script/host/script_sequences.h"
#include "script/natives/script_natives.h"
#include "script/vm/script_actor_seams.h"
#include "script/vm/script_challenge.h"
#include "script/course/course_script_control.h"
#include "script/vm/script_snapshot.h"
#include "script/vm/script_value.h"
#include "vulkan/core/render_core_backend.h"
#include "vulkan/present/present_services.h"

namespace {

// The module's sine table is the world defaults' one: outside the game's float environment
// the module is not created.
int world_sine_init(void*, float* sine, uint32_t count) { return rider_tuning_sine_fill(sine, count); }
int world_sine_loaded(void*, const float* sine) { return rider_tuning_sine_loaded(sine); }

// Native 36 hands its command to the script host of the gameplay the instance belongs to.
int script_world_host_command(void*, ScriptInstance* instance, int32_t value, uint32_t type) {
  // The gameplay is found by walking from the instance to its owner and on to the owner's game
  // module. A gap at any step, a null instance included, answers 120 without calling the script
  // host; otherwise value and type go through unchanged and the host's own result is returned.
  const GameModule* m = instance && instance->owner ? (const GameModule*)instance->owner->game_module : nullptr;
  if (!m || !m->gameplay_context) return 120;
  return script_host_native_command(m->gameplay_context, value, type);
}

// Native 92 starts the flash of the render settings the module's world holds.
int script_world_screen_flash(void*, ScriptInstance* instance) {
  GameModule* m = instance && instance->owner ? (GameModule*)instance->owner->game_module : nullptr;
  // The module keeps only a record of its holder, so the holder has to be recovered from it before
  // its render settings can be reached. A missing module, holder or settings answers 120 and no
  // flash starts.
  WorldHolder* holder = m ? world_holder_of_record(m->world_holder) : nullptr;
  if (!holder || !holder->render_settings) return 120;
  screen_flash_start(holder->render_settings, 0.0f);
  return 0;
}

// The tables in here are installed by address and point at one another, such as the engine table
// at the title, bridge and game tables. The object therefore has static storage and must not be
// moved or copied to another place while those pointers are in use.
ProductState g_product;

// ---- the title host: its session configuration comes from the render parameters -------

TitleStatus title_create(void* context, TitleHost** slot, const EngineHostRenderParams* params, uint32_t mode) {
  // The context is the product state because build puts it in the title table. The session has to
  // be filled before the real create is called: the real title operations were made with the
  // address of p->session, so that is where the configuration is placed for them. Null parameters
  // and a failed conversion both answer TITLE_BAD_ARGUMENT, and the real create is not reached.
  ProductState* p = (ProductState*)context;
  if (!params || product_session_config(params, &p->session) != 0) {
    TitleStatus s = {};
    s.code = TITLE_BAD_ARGUMENT;
    return s;
  }
  // The real operations get their own context, not the product state this wrapper was called with.
  // That is why build keeps title_real beside the changed copy.
  return p->title_real.title_host_create(p->title_real.context, slot, params, mode);
}

// ---- the game loop on the engine bridge ------------------------------------------------

int32_t loop_init(void* context, EngineBridge* bridge, HostContext* host) {
  ProductState* p = (ProductState*)context;
  GameLoop* loop = &p->game.bridge.loop;
  // The loop's links and neighbours are set only once the initialisation has succeeded. A failure
  // returns 0 with both left as they were.
  if (!game_loop_init(loop, bridge, host)) return 0;
  loop->links = game_loop_links_bridge();
  loop->neighbours = &p->game.neighbours;
  return 1;
}

// The worker starts after the loop's initialisation, so the loop binds it on its first run.
int32_t loop_run(void* context, EngineProcess* process, BridgeStatus* status) {
  ProductState* p = (ProductState*)context;
  GameLoop* loop = &p->game.bridge.loop;
  if (!loop->source && !game_loop_bind_source(loop)) {
    status->code = ZARN_EINVAL;
    return 0;
  }
  // The loop may fail without giving a code, so zero is turned into ZARN_EINVAL and the caller
  // never sees a failure with status code 0. On success the status is left untouched.
  int code = 0;
  if (game_loop_run(loop, process, &code)) return 1;
  status->code = code != 0 ? code : ZARN_EINVAL;
  return 0;
}

// ---- the input map set the engine bridge host binds ------------------------------------

// The error a failed map answers with: its own, else its file status's, else a missing
// file's 2; a set nobody has loaded yet answers as a map without a cause of its own.
int32_t map_error(const InputMap* map, int32_t code, const FileStatus& status) {
  // The order of the tests decides the answer. With code 0 and status.code 7 the result is 7; with
  // both 0, an unloaded map gives ZARN_ENODATA whatever its status kind says. Only a loaded map
  // gets as far as the kind, where FILE_STATUS_NOT_FOUND becomes ZARN_ENOENT and any other kind
  // ZARN_EIO.
  if (code != 0) return code;
  if (status.code != 0) return status.code;
  if (!map->loaded) return ZARN_ENODATA;
  return status.kind == FILE_STATUS_NOT_FOUND ? ZARN_ENOENT : ZARN_EIO;
}

// Readiness is the absence of a failure: when the set reports none, the answer is 1 and the error
// is not written. Otherwise the answer is 0, and the error, if the caller wants one, carries the
// derived code together with the raw status kind and a pointer to the failing map, not a copy of
// it.
int32_t maps_ready(void* context, BridgeInputMapError* error) {
  InputMapSet* set = &((ProductState*)context)->game.input_maps;
  int32_t code = 0;
  FileStatus status = {};
  const InputMap* map = nullptr;
  if (!input_map_set_failure(set, &code, &status, &map)) return 1;
  if (error) *error = BridgeInputMapError{map_error(map, code, status), status.kind, map};
  return 0;
}
// The set counts as in use as long as its borrow count is not zero.
int32_t maps_in_use(void* context) { return ((ProductState*)context)->game.input_maps.borrows != 0; }
int32_t maps_bind_pads(void* context, EngineBridge* bridge) {
  return input_map_set_bind_pads(&((ProductState*)context)->game.input_maps, bridge) ? 1 : 0;
}
int32_t maps_release(void* context) {
  return input_map_set_release(&((ProductState*)context)->game.input_maps) ? 1 : 0;
}

// ---- the boot service's way to the engine bridge host ----------------------------------

// Loads the maps from this engine run's file service. A run binds once, so whatever the
// set holds is an earlier run's and is released first. A failed load is left for the
// bind, which reports the map.
void maps_load(InputMapSet* set, const EngineBridgeHost* holder, const int32_t* read_priority) {
  // A missing holder, or a holder without services, gives a null file service here, and the next
  // line then returns before the set is touched.
  FileService* files = holder && holder->services ? engine_services_file_service(holder->services) : nullptr;
  // The tests run from left to right, so the release happens only when a file service and a read
  // priority are there to load with. If the release answers 0 the load is skipped, which keeps new
  // maps from being loaded over a set that was not released.
  if (!files || !read_priority || !input_map_set_release(set)) return;
  input_map_set_load(set, files, *read_priority);
}

// The maps load here, inside the worker's job that binds them: the bridge host holds this
// run's file service and the boot its read priority, and on this thread the file service's
// waits simply block (only a volume's own worker may not wait on it).
int boot_bind_input(void*, EngineBridgeHost* holder, SourceJob* job, const int32_t* read_priority, int32_t* error) {
  // The load comes before the bind because the bind is what reports a map that failed. The set is
  // taken from g_product, since this callback ignores its context argument.
  maps_load(&g_product.game.input_maps, holder, read_priority);
  BridgeStatus s = {};
  // On failure the first code that is not zero is handed on: the status code, then the status
  // error, then ZARN_EIO. With code 0 and error 5 the caller gets 5. The error is written on
  // success too, as 0, so the pointer must not be null.
  int ok = engine_bridge_bind_input(holder, job, &s);
  *error = ok ? 0 : s.code != 0 ? s.code : s.error != 0 ? s.error : ZARN_EIO;
  return ok;
}

// The sound world link opens its leaf on the renderer's owner thread.
int sound_run_on_owner(void*, DrawContext* draw, void (*fn)(void* data), void* data, int32_t* error) {
  // A null draw context or function counts as not run and, as the status is still 0, reports
  // ZARN_EINVAL. When the owner call itself fails, its own status is passed on if it set one. The
  // error pointer may be null; the return value still tells whether the function ran.
  int32_t status = 0;
  int ran = draw && fn ? draw_context_run_on_owner(draw, fn, data, &status) : 0;
  if (error) *error = ran ? 0 : status != 0 ? status : ZARN_EINVAL;
  return ran;
}

// This answers 0 for success and an error code otherwise, the reverse of boot_bind_input, where 1
// means success. A holder without services is still a valid state and gives a null service
// context. The remaining fields are a snapshot taken at the call, so the caller has to ask again
// to see a later change.
int boot_bridge_state(void*, const EngineBridgeHost* h, BootBridgeState* out) {
  if (!h || !out) return ZARN_EINVAL;
  *out = BootBridgeState{h->services ? engine_services_context(h->services) : nullptr, h->loop_worker,
                         h->input_closed, h->input_retired};
  return 0;
}

// ---- the game side the engine thread starts --------------------------------------------

void game_random_seed(void* context, uint32_t seed) { random_seed(&((ProductState*)context)->game.random, seed); }

// Fills the tables the title engine and the engine thread are started with. Whole tables and the
// session are assigned here, so anything written earlier to p->session, p->title, p->bridge,
// p->engine or the other tables assigned below would be lost. Installers that adjust these have to
// run after this function.
void build(ProductState* p) {
  const EngineNeighbours* base = engine_neighbours_unbuilt();

  p->session = HostSessionConfig{};
  p->title_real = engine_title_ops_real(&p->session);
  // The copy keeps the real operations except for the create and the context. title_create depends
  // on both: it casts the context back to the product state and then calls the create kept in
  // title_real.
  p->title = p->title_real;
  p->title.context = p;
  p->title.title_host_create = title_create;

  // The bridge starts from its built table, and only the entries replaced below go to this file's
  // loop and input map functions. Each of those casts its context to the product state, so the
  // context has to be set together with them.
  p->bridge = *engine_bridge_neighbours_built();
  p->bridge.context = p;
  p->bridge.game_loop_init = loop_init;
  p->bridge.game_loop_run = loop_run;
  p->bridge.input_maps_ready = maps_ready;
  p->bridge.input_maps_in_use = maps_in_use;
  p->bridge.input_map_set_bind_pads = maps_bind_pads;
  p->bridge.input_map_set_release = maps_release;

  p->game.neighbours = *game_neighbours_unbuilt();
  p->game.neighbours.actors = game_actors_ops();
  product_bridge_fill(p);
  // The graphics table is read through the neighbours' pointer after product_bridge_fill, so a
  // table that call puts there would be the one copied. The pointer is turned to the copy only
  // after the fills, and the script and world tables below follow the same copy, fill and repoint
  // order.
  p->game_graphics = *p->game.neighbours.graphics;
  gfx_fill_game_graphics(&p->game_graphics);
  gfx_fill_game_console_snapshot(&p->game_graphics);
  gfx_world_fill_game_graphics(&p->game_graphics);
  gfx_fill_game_render_module(&p->game_graphics, &p->gfx_engine);
  // The disc error screen's arguments are placeholders here; the shell's install names
  // what its open reads.
  p->gfx_game_open = GfxGameOpen{{{&p->gfx_engine, &p->gfx_engine.batcher, &p->game}, 1},
                                 p->gfx_matrices, PRODUCT_MATRIX_CAPACITY, {}, PRODUCT_TERRAIN_PATCHES};
  // The graphics engine keeps a pointer to its open arguments, which therefore live in the product
  // state and not on this function's stack.
  p->gfx_engine.open = &p->gfx_game_open;
  gfx_fill_game_fades(&p->game_graphics);
  p->game.neighbours.graphics = &p->game_graphics;
  p->game_script = *p->game.neighbours.script;
  script_host_fill_game_script(&p->game_script);
  p->game.neighbours.script = &p->game_script;
  p->game_world = *p->game.neighbours.world;
  world_records_fill_game_world(&p->game_world);
  world_holder_fill_game_world(&p->game_world);
  avalanche_fill_game_world(&p->game_world);
  course_fill_game_world(&p->game_world);
  // These entries are set after the fills above so that no fill can replace them. Init and load
  // use the same sine fill, since both write the table from the rider tuning, and the loaded test
  // asks the same module whether a given table is its own.
  p->game_world.world_defaults_init = world_sine_init;
  p->game_world.ai_behaviours_install = [](void*, RiderTuning* tuning) { ai_behaviours_install(tuning); };
  p->game_world.world_defaults_loaded = world_sine_loaded;
  p->game_world.world_defaults_load = world_sine_init;
  p->game.neighbours.world = &p->game_world;
  product_loop_game_fill(p);
  // The game operations start from the engine base's table. The context must be the product state,
  // because game_random_seed casts it back to reach the random state it seeds.
  p->game_ops = *base->game;
  p->game_ops.context = p;
  p->game_ops.random_seed = game_random_seed;
  product_game_ops_fill(p, &p->game_ops);

  p->engine = *base;
  p->engine.title = &p->title;
  p->engine.producer = engine_producer_ops_real();
  p->engine.video = engine_video_ops_real();
  p->engine.game = &p->game_ops;
  p->graphics = *base->graphics;
  gfx_fill_engine_graphics(&p->graphics);
  gfx_fill_engine_frames(&p->graphics, &p->gfx_engine);
  p->engine.graphics = &p->graphics;
  p->engine.bridge = &p->bridge;
  // The sound clock takes the base runtime and returns the table the engine uses in its place.
  p->engine.runtime = product_sound_clock_runtime(base->runtime);
  // The title engine is made last, once the title, producer, video, game, graphics, bridge and
  // runtime entries of the engine table it is given are in place.
  p->title_engine = engine_host_title_engine_with(&p->engine);
}

// A row holds a function rather than a table, so the kind's operations are fetched when the
// install loop runs and not while this array is initialised.
struct KindTable {
  uint32_t kind;
  const ActorKindOps* (*ops)(void);
};
// Eleven kinds share nine tables: kinds 0 and 1 are both chains, and kinds 2 and 3 are both prop
// actors. The install uses the number written in the row, not the row's position, so a new row
// needs its own kind number.
const KindTable kKinds[] = {
    {0, chain_kind_ops},    {1, chain_kind_ops},         {2, prop_actor_kind_ops},    {3, prop_actor_kind_ops},
    {4, conveyor_kind_ops}, {5, impulse_prop_kind_ops},  {6, basic_actor_kind_ops},   {7, generic_actor_kind_ops},
    {8, ribbon_kind_ops},   {9, sway_strip_kind_ops},    {10, hidden_spline_kind_ops},
};

}  // namespace

ProductState* product_state(void) { return &g_product; }

namespace {

// The course script modules reset their row's slot of the holder's value table.
int module_value_slot_reset(void*, void* values, uint32_t slot) {
  return script_value_table_slot_reset(static_cast<ScriptValueTable*>(values), slot);
}
const ScriptModuleOps kScriptModules = {nullptr, module_value_slot_reset};

}  // namespace

namespace {

// The script host's side of the course open: its course counter, its scope target, and an
// open only for a ready host that is the context's (when the context names one).
uint32_t* product_host_course_counter(void*, void* host) {
  // The counter handed out is the script host's own borrow count, not a copy, so a course that
  // counts through it changes the host directly. The pointer is good only as long as the host is.
  return host != nullptr ? &((ScriptHost*)host)->borrows : nullptr;
}
// The target is the same storage in the product state whichever host is passed; the host only
// decides between that and null.
void* product_scope_target(void*, void* host) { return host != nullptr ? &g_product.course_words : nullptr; }
int product_course_open_check(void* c, GameplayContext* gameplay, Course* course, void* sound, void* host) {
  // The landed check goes first and its error is returned unchanged. The host's open flag is read
  // only after that check has passed, and a host that is not open answers ZARN_EINVAL.
  int rc = course_ops_landed()->open_check(c, gameplay, course, sound, host);
  if (rc != 0) return rc;
  const ScriptHost* h = (const ScriptHost*)host;
  return h->open ? 0 : ZARN_EINVAL;
}

}  // namespace

// The copy starts from the landed operations, not from an unbuilt table, so entries not replaced
// here keep their landed function. The three overrides come before the loop, world and sound
// fills, which means a fill that sets the same entry wins. The install comes last, with the table
// complete.
void product_course_install(ProductState* p) {
  p->course = *course_ops_landed();
  p->course.open_check = product_course_open_check;
  p->course.host_course_counter = product_host_course_counter;
  p->course.scope_target = product_scope_target;
  product_loop_course_fill(&p->course);
  product_world_open_fill(&p->course);
  product_course_sound_course_fill(&p->course);
  course_ops_install(&p->course);
}

int product_assembly_install(void) {
  ProductState* p = &g_product;
  // A repeated call returns here before any table is touched. The mark is set at the very end, so
  // a call that ended with ZARN_EBUSY leaves it clear and the next one tries again.
  if (p->installed) return 0;
  // The stand-ins are what install(null) gives back; anything else means another
  // composition owns the process.
  const RenderCoreBackend* core_before = render_core_backend_install(nullptr);
  const SwapchainServices* present_before = swapchain_services_install(nullptr);
  if (core_before != render_core_backend() || present_before != swapchain_services()) {
    render_core_backend_install(core_before);
    swapchain_services_install(present_before);
    return ZARN_EBUSY;
  }
  p->unbuilt_core = *core_before;
  p->unbuilt_present = *present_before;
  product_baselines_capture(p);
  render_core_backend_install(render_core_backend_vulkan());
  swapchain_services_install(vulkan_present_services());
  for (const KindTable& k : kKinds) actor_kind_ops_install(k.kind, k.ops());
  // This is the first of two stages for script actors. The graphics and effect entries go into
  // script_actors and are installed now; later script_actor starts as a copy of it, gains the
  // script seams and is installed in its place.
  p->script_actors = *script_actor_neighbours_unbuilt();
  gfx_fill_script_actor_draw(&p->script_actors);
  effects_fill_script_actor(&p->script_actors);
  trail_sprite_ops_install(gfx_trail_sprite_ops());
  script_actor_neighbours_install(&p->script_actors);
  p->controllers = *controller_neighbours_unbuilt();
  gfx_fill_controller_draw(&p->controllers);
  gfx_fill_controller_immediate(&p->controllers);
  avalanche_fill_controller(&p->controllers);
  rider_body_fill_controller(&p->controllers);
  rider_touch_fill(&p->controllers);
  p->avalanche = *avalanche_neighbours_unbuilt();
  avalanche_fill_neighbours(&p->avalanche);
  avalanche_neighbours_install(&p->avalanche);
  p->snowfall = *snowfall_neighbours_unbuilt();
  snowfall_fill_neighbours(&p->snowfall);
  snowfall_neighbours_install(&p->snowfall);
  p->world_jobs = *world_job_neighbours_unbuilt();
  world_job_neighbours_install(&p->world_jobs);
  // The controller table is installed once its drawing, avalanche and rider entries are filled. A
  // second table, copied from this one, replaces it further down with the script and session
  // entries added.
  controller_neighbours_install(&p->controllers);
  p->rail = p->unbuilt_rail;
  chain_rail_closest_fill(&p->rail);
  chain_rail_ops_install(&p->rail);
  p->actor_world = *actor_neighbours_unbuilt();
  gfx_world_fill_actor_neighbours(&p->actor_world);
  lit_model_fill_actor_neighbours(&p->actor_world);
  collision_fill_actor_neighbours(&p->actor_world);
  product_world_jobs_actor_fill(&p->actor_world);
  // The scene views fill serves two tables and takes null for the one not meant. This call fills
  // the actor side; the screen fade side follows when that table has been made.
  product_scene_views_fill(&p->actor_world, nullptr);
  lit_draw_options_default(&p->lit_draw.options);
  lit_model_entry_install(&p->lit_draw);
  actor_neighbours_install(&p->actor_world);
  p->data_link = game_module_data_link(nullptr);
  product_event_setup_fill(&p->data_link);
  game_module_link_install(&p->data_link);
  p->career = game_module_career_link(nullptr);
  rider_profile_slot_career_fill(&p->career);
  trick_feedback_career_fill(&p->career);
  score_targets_career_fill(&p->career);
  product_career_fill(&p->career);
  frontend_fill_career_link(&p->career);
  career_link_install(&p->career);
  p->boot = game_module_boot_neighbours(boot_neighbours_unbuilt());
  p->boot.engine_bridge_bind_input = boot_bind_input;
  p->boot.engine_bridge_host_state = boot_bridge_state;
  gfx_fill_boot_neighbours(&p->boot);
  script_host_fill_boot_neighbours(&p->boot);
  anim_fill_boot_neighbours(&p->boot);
  sound_bank_fill_boot_neighbours(&p->boot);
  anim_set_ops_install(anim_set_ops());
  boot_neighbours_install(&p->boot);
  // The leaf table starts from the script host's operations rather than from an unbuilt table, and
  // the sound bank then adds its entries.
  p->leaf = *script_host_leaf_ops();
  sound_bank_fill_leaf_ops(&p->leaf);
  script_leaf_ops_install(&p->leaf);
  p->screen_fade = *screen_fade_neighbours_unbuilt();
  script_handlers_fill_screen_fade(&p->screen_fade);
  product_scene_views_fill(nullptr, &p->screen_fade);
  screen_fade_neighbours_install(&p->screen_fade);
  script_module_ops_install(&kScriptModules);
  p->script_vm = *script_vm_neighbours_unbuilt();
  script_challenge_vm_ops_fill(&p->script_vm);
  script_vm_neighbours_install(&p->script_vm);
  p->script_instance = *script_instance_neighbours_unbuilt();
  script_challenge_instance_ops_fill(&p->script_instance);
  script_instance_neighbours_install(&p->script_instance);
  script_natives_install(script_natives_table());
  p->script_natives = *script_native_neighbours_unbuilt();
  script_natives_game_data_fill(&p->script_natives);
  script_native_neighbours_install(&p->script_natives);
  p->script_world = *script_world_natives_unbuilt();
  script_world_natives_fill(&p->script_world);
  p->script_world.host_command = script_world_host_command;
  p->script_world.screen_flash = script_world_screen_flash;
  script_world_natives_install(&p->script_world);
  p->script_sound = *script_sound_neighbours_unbuilt();
  script_sound_game_data_fill(&p->script_sound);
  product_loop_script_sound_fill(&p->script_sound);
  script_sound_neighbours_install(&p->script_sound);
  p->sound_host = *sound_neighbour_ops_unbuilt();
  p->sound_host.draw_context_run_on_owner = sound_run_on_owner;
  sound_engine_player_ops_fill(&p->sound_host);
  p->sound_neighbours = *sound_neighbours();
  // The sound neighbours point at the host and output tables instead of holding them. Both
  // pointers are set before the install, so the installed table leads to the product's own host
  // and output operations.
  p->sound_neighbours.host = &p->sound_host;
  sound_engine_output_ops_fill(&p->sound_output, &p->sound_wiring);
  p->sound_neighbours.output = &p->sound_output;
  sound_neighbours_install(&p->sound_neighbours);
  p->music = *sound_music_ops_unbuilt();
  sound_engine_music_sequence_fill(&p->music);
  sound_music_ops_install(&p->music);
  p->audio_data = *audio_data_ops_unbuilt();
  audio_data_ops_install(&p->audio_data);
  p->audio_replay = *audio_replay_ops_unbuilt();
  audio_replay_ops_install(&p->audio_replay);
  p->audio_ui = *audio_ui_ops_unbuilt();
  audio_ui_ops_install(&p->audio_ui);
  p->script_sequences = *script_sequence_neighbours_unbuilt();
  script_sequence_presentation_fill(&p->script_sequences);
  script_sequence_game_data_fill(&p->script_sequences);
  script_sequence_neighbours_install(&p->script_sequences);
  p->saves = p->unbuilt_saves;
  script_snapshot_saves_fill(&p->saves);
  save_neighbours_install(&p->saves);
  // The seams join the graphics' entries filled above: both stay in the table installed.
  p->script_actor = p->script_actors;
  script_actor_seams_fill(&p->script_actor);
  script_actor_neighbours_install(&p->script_actor);
  p->controller = p->controllers;
  script_controller_seam_fill(&p->controller);
  frame_session_controller_fill(&p->controller);
  // The avalanche, snowfall, world job and screen fade tables were installed above and are passed
  // by the same addresses here; only the controller table is installed again after this call.
  product_world_jobs_fill(&p->controller, &p->avalanche, &p->snowfall, &p->world_jobs, &p->screen_fade);
  controller_neighbours_install(&p->controller);
  p->prop_script = p->unbuilt_prop_script;
  script_prop_seam_fill(&p->prop_script);
  prop_script_ops_install(&p->prop_script);
  startup_graphics_install(product_startup_graphics());
  // The pointer is kept because the gameplay table itself is copied from it only much later, after
  // its operations, race flow and state entry have been made. Until then the pieces are filled one
  // by one.
  const GameplayNeighbours* play = gameplay_neighbours_unbuilt();
  p->gameplay_ops = *play->ops;
  script_host_fill_gameplay(&p->gameplay_ops);
  course_gameplay_entries_fill(&p->gameplay_ops);
  player_frame_gameplay_fill(&p->gameplay_ops);
  p->race_flow = *race_flow_ops_unbuilt();
  script_host_fill_race_flow(&p->race_flow);
  p->course_reset = *course_reset_ops_unbuilt();
  course_script_fill_reset(&p->course_reset);
  // The race flow reaches the course reset and, below, the travel operations through pointers, so
  // these two are separate tables in the product state and are linked in after being filled.
  p->race_flow.reset = &p->course_reset;
  p->course_script_vm = *course_script_vm_ops_unbuilt();
  p->course_script_vm.course_id = [](void*, GameplayContext* gameplay, int32_t* id) {
    return gameplay_course_id_get(gameplay, id);
  };
  course_script_vm_ops_install(&p->course_script_vm);
  p->travel = *travel_ops_unbuilt();
  script_host_fill_travel(&p->travel);
  course_travel_entries_fill(&p->travel);
  p->race_flow.travel = &p->travel;
  p->rider_control = *rider_control_ops_unbuilt();
  rider_controller_control_ops_fill(&p->rider_control);
  computer_controller_control_ops_fill(&p->rider_control);
  rider_control_ops_install(&p->rider_control);
  p->rider_pair = *rider_pair_ops_unbuilt();
  rider_pair_ops_fill_session(&p->rider_pair);
  rider_pair_ops_install(&p->rider_pair);
  p->computer_controller = *computer_controller_ops_unbuilt();
  // The projection also gives the projected point and the lateral distance, which this entry has
  // no room for. They land in locals and are dropped; the caller gets the distance along the path
  // and the projection's own result.
  p->computer_controller.line_project = [](void*, const void* line, const float point[4], float* along) {
    float projected[4], lateral = 0.0f;
    return course_path_project(static_cast<const CoursePath*>(line), point, projected, &lateral, 0, along);
  };
  computer_behaviours_ops_fill(&p->computer_controller);
  computer_controller_ops_install(&p->computer_controller);
  // The control handlers' session-wide contact resolution is the course tracking's; the
  // submode handlers join the same table with the air (product_air_install).
  p->control_handlers = *rider_control_handlers_unbuilt();
  course_contacts_handlers_fill(&p->control_handlers);
  rider_control_handlers_install(&p->control_handlers);
  course_tracking_ops_install(course_tracking_ops_landed());
  ordered_contact_ops_install(ordered_contact_ops_landed());
  // The closing stages: the rider's sound system and the effect modules whose records the
  // rider holds as the modules lay them out.
  post_stage_ops_install(post_stage_ops_landed());
  effect_driver_ops_install(effect_driver_ops_landed());
  p->course_sections = *course_sections_ops_unbuilt();
  p->course_sections.course_id = [](void*, GameplayContext* gameplay, int32_t* id) {
    return gameplay_course_id_get(gameplay, id);
  };
  course_sections_ops_install(&p->course_sections);
  p->world_service = *course_world_service_ops_unbuilt();
  p->world_service.section_release_step = course_world_section_release_close_step;
  p->world_service.path_runtime_detach_session = course_path_runtime_detach_session;
  course_world_service_ops_install(&p->world_service);
  product_course_install(p);
  product_loop_install(p);
  p->world_properties = *world_property_ops_unbuilt();
  course_path_fill_world_property_ops(&p->world_properties);
  product_sky_stream_fill_properties(&p->world_properties);
  world_property_ops_install(&p->world_properties);
  p->world_avalanche = *world_avalanche_ops_unbuilt();
  avalanche_fill_world(&p->world_avalanche);
  world_avalanche_ops_install(&p->world_avalanche);
  p->state_entry = *state_entry_ops_unbuilt();
  script_host_fill_state_entry(&p->state_entry);
  // The begin words and the presentation base must be set before gameplay_module_course_fill,
  // which takes this record's address as its source for the module table.
  p->gameplay_course.begin_words = product_gameplay_begin_words;
  p->gameplay_course.base = presentation_neighbours_unbuilt();
  p->gameplay_module = *gameplay_module_neighbours_unbuilt();
  gameplay_module_course_fill(&p->gameplay_module, &p->gameplay_course);
  gfx_fill_gameplay_renderer(&p->gameplay_module);
  // The copy is taken from the unbuilt gameplay table, and its operations, flow and state pointers
  // are then turned to the product's tables. The race pointer follows after the race fills and the
  // three simulation and scene installs, and the whole is installed only then.
  p->gameplay = *play;
  p->gameplay.ops = &p->gameplay_ops;
  p->gameplay.flow = &p->race_flow;
  p->gameplay.states = &p->state_entry;
  p->race_ops = *race_session_ops_unbuilt();
  rider_control_race_ops_fill(&p->race_ops);
  rider_controller_race_ops_fill(&p->race_ops);
  course_path_fill_race_session_ops(&p->race_ops);
  trick_feedback_race_ops_fill(&p->race_ops);
  rider_roster_race_ops_fill(&p->race_ops);
  replay_rider_race_ops_fill(&p->race_ops);
  course_tracking_race_ops_fill(&p->race_ops);
  product_sim_install(p);
  product_scene_frame_install(p);
  product_scene_view_draw_install(p);
  p->gameplay.race = &p->race_ops;
  gameplay_neighbours_install(&p->gameplay);
  // The later operations start from the kept baseline, so entries not named below stay as that
  // baseline has them. The mesh bucket, terrain patch and model hook entries are replaced before
  // the install.
  p->later = p->unbuilt_later;
  p->later.mesh_buckets_open = mesh_buckets_renderer_open;
  p->later.terrain_patch_set_open = terrain_module_patches_open;
  p->later.terrain_patch_set_close = terrain_module_patches_close;
  p->later.model_hooks_install = model_draw_hooks_install;
  p->later.model_lists_reset = model_draw_lists_reset;
  p->later.model_hooks_remove = model_draw_hooks_remove;
  renderer_later_ops_install(&p->later);
  p->dyn_buffers = DynMeshBufferOps{dynamic_buffer_alloc, dynamic_buffer_free};
  dyn_mesh_buffer_ops_install(&p->dyn_buffers);
  p->mesh = mesh_entries_fill(mesh_neighbours_unbuilt());
  mesh_neighbours_fill_streams(&p->mesh);
  mesh_neighbours_fill_models(&p->mesh);
  mesh_neighbours_install(&p->mesh);
  terrain_job_draw_ops_install(terrain_job_draw_ops());
  model_rider_loader_install(rider_model_loader_ops());
  rider_draw_settings_init_install(rider_draw_settings_init);
  product_riders_install(p);
  product_watch_install(p);
  product_actors_install(p);
  product_air_install(p);
  product_rider_contacts_install(p);
  product_handplant_install(p);
  product_anim_install(p);
  product_ctl9_install(p);
  product_body_install();
  product_trick_install(p);
  product_rider_events_install(p);
  product_rider_career_install(p);
  product_rider_session_install(p);
  product_rider9_install(p);
  product_sound_data_install(p);
  product_course_close_install();
  product_gfx_install(p);
  terrain_link_ops_install(collision_terrain_link_ops());
  collision_object_ops_install(collision_object_ops());
  course_path_rider_ops_install(rider_body_course_path_ops());
  // The place of this call matters because build assigns whole tables. The effects and camera
  // fills and the installers after it work on the finished tables; moving one that changes them to
  // before this line would let build overwrite its entries.
  build(p);
  product_effects_fill(p);
  product_camera_fill(p);
  product_grind_install(p);
  product_world_install(p);
  product_rider9_press_install();
  product_rider8_install(p);
  product_roster_install(p);
  product_race_session_install(p);
  product_rider_world_install(p);
  product_blocks_install(p);
  product_crash_contacts_install(p);
  product_frame_stages_install(p);
  product_rider_graphics_install(p);
  product_course_world_install(p);
  product_sky_stream_install();
  product_section_stream_install();
  product_section_stream_gameplay_install(p);
  product_travel_install(p);
  product_script_natives_install(p);
  product_script_world_install(p);
  product_course_script_install(p);
  product_course_phase_install(p);
  product_phase_neighbours_install(p);
  product_course_wiring_install(p);
  product_game_flow_install(p);
  product_replay_install(p);
  product_module_snapshot_install(p);
  product_replay_actors_install(p);
  product_replay_ai_install();
  product_movie_install(p);
  product_ui_install(p);
  product_shell_install(p);
  product_frontend_install(p);
  product_memcard_install(p);
  product_sound_world_install(p);
  product_presentation_install(p);
  product_sound_system_install(p);
  product_sound_frame_install(p);
  product_scene_sound_install(p);
  product_course_sound_install(p);
  product_ui_audio_install(p);
  product_sound_queue_install(p);
  product_particles_install(p);
  product_spheres_install(p);
  product_scene_crowds_install(p);
  product_gameplay_scene_install(p);
  product_views_install(p);
  product_view_sources_install(p);
  product_course_cameras_install(p);
  product_stream_blit_install(p);
  product_rider_wiring_install(p);
  product_rider_trails_install(p);
  product_effect_entries_install(p);
  product_replay_manager_install(p);
  product_replay_files_install(p);
  product_replay_control_install(p);
  product_overlay_install(p);
  product_game_movie_install(p);
  product_rider_voice_install(p);
  product_speech_install(p);
  product_speech_system_install(p);
  product_char_speech_install(p);
  product_speech_select_install(p);
  product_game_cue_install(p);
  product_sound_request_install(p);
  product_challenge_cue_install(p);
  product_rider_sounds_install(p);
  product_rider_encounters_install(p);
  product_game_music_install(p);
  product_start_gate_install(p);
  product_sound_drain_install(p);
  product_audio_data_install(p);
  product_object_sound_install(p);
  product_script_sound_install(p);
  product_script_neighbours_install(p);
  product_gameplay_stop_install(p);
  product_gameplay_stages_install(p);
  // The mark is set only after the last installer has run, so a set mark means the whole sequence
  // was gone through.
  p->installed = 1;
  return 0;
}

// Both getters run the install first, so a caller may use either one in any order and needs no
// separate setup call. After the first success a call costs only the check of the installed mark.
// The pointer leads into the static product state and is not the caller's to free.
const TitleEngine* product_title_engine(void) {
  product_assembly_install();
  return &g_product.title_engine;
}

const EngineNeighbours* product_engine_neighbours(void) {
  product_assembly_install();
  return &g_product.engine;
}
