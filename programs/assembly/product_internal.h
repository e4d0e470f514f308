// The assembly's own state: the tables it filled and copies of the stand-in tables that
// the process-wide slots held before it installed anything (for the ledger).
#pragma once

#include "enginehost/bridge/engine_bridge_host.h"
#include "enginehost/engine/engine_neighbours.h"
#include "enginehost/executor/render_core.h"
#include "enginehost/present/swapchain_services.h"
#include "enginehost/session/host_session.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/career_link.h"
#include "files/gamedata/game_module_link.h"
#include "files/leaf_targets.h"
#include "files/saves/save_neighbours.h"
#include "game/actors/actor_neighbours.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/snowfall/snowfall.h"
#include "game/worldjobs/world_jobs.h"
#include "game/actors/chain_actor.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/mesh_neighbours.h"
#include "game/actors/prop_actor.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/game_module_start.h"
#include "game/loop/module_state.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/game_random.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/course_reset.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/race_flow.h"
#include "script/course/course_script_control.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/world/gameplay_services.h"
#include "game/loop/state_entry_neighbours.h"
#include "game/loop/transport_ops.h"
#include "game/rider/input/input_map_set.h"
#include "game/rider/model/rider_load.h"
#include "game/rider/model/rider_light.h"
#include "game/rider/model/rider_release.h"
#include "game/rider/model/rider_setup.h"
#include "game/world/course_setting.h"
#include "game/rider/model/rider_scene.h"
#include "scene/frame/scene_frame.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/handplant_control.h"
#include "game/rider/physics/handplant_physics.h"
#include "game/rider/physics/submode_control.h"
#include "game/world/course_sections.h"
#include "game/world/course_world.h"
#include "game/world/world_registration.h"
#include "gfx/draw/deferred_free_ring.h"
#include "gfx/model/dyn_mesh.h"
#include "gfx/model/model_data.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/world/lit_model.h"
#include "gfx/world/terrain_detail.h"
#include "gfx/renderer/render_module.h"
#include "gfx/renderer/screen_fade_process.h"
#include "script/host/script_sequences.h"
#include "game/rider/watch/watch_ops.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/physics/ground_common.h"
#include "game/rider/control/rider_crash.h"
#include "game/world/collision/collision_object.h"
#include "script/host/script_sound_handler.h"
#include "audio/engine/core/music_ops.h"
#include "audio/game/audio_neighbours.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/sound_engine_wiring.h"
#include "script/natives/script_natives.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_contact.h"
#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_vm_neighbours.h"

enum : uint32_t { PRODUCT_MATRIX_CAPACITY = 64, PRODUCT_TERRAIN_PATCHES = 1024 };

struct ProductGame {
  GameBridgeRecord bridge;  // holds the program's game loop
  GameNeighbours neighbours;
  GameRandom random;
  InputMapSet input_maps;  // loaded when the boot binds the bridge's input
  // The engine thread's game side: the module state record, tied to the one module start,
  // and the objects that start builds and its retirement takes down.
  GameModuleState module_state;
  GameModuleStart start;
  GameModule module;
  ModuleLinks links;
  GameLaunch launch;
  GameProcessesRetire processes;  // the outer game object's retirement
  // The engine the start ran on: the gameplay reads its game-side video settings.
  struct EngineHost* engine_host;
};

// The context of the product's scene frame entries: the gameplay and the race record of
// the frame being drawn, linked by the frame's caller (null: none drawn).
struct ProductSceneFrame {
  struct GameplayContext* gameplay;
  struct SceneFrameRace* race;
};

// The world snowfall and world jobs of one gameplay: made by the presentation's snowfall
// set-up, kept until its last world-job close finds nothing left. The snow generator word
// and the fall axis are the record's own: the render settings carry neither.
struct GameplayContext;
enum : uint32_t { PRODUCT_WORLD_JOB_SITES = 4 };
struct ProductWorldJobSite {
  GameplayContext* gameplay;  // null: free
  WorldJobsPresentation jobs;
  SnowfallWorld snow;
  uint32_t snow_state;
};

struct ProductState {
  uint32_t installed;
  HostSessionConfig session;  // the running title host's, kept while it lives
  TitleHostOps title_real;
  TitleHostOps title;
  EngineBridgeNeighbours bridge;
  GameOps game_ops;
  ProductGame game;
  EngineNeighbours engine;
  TitleEngine title_engine;
  // The game module's entries in the files' tables.
  GameModuleLink data_link;
  CareerLink career;
  BootNeighbours boot;
  ScriptLeafOps leaf;  // the script host's entries and the sound bank slots'
  // The graphics' entries over the stand-ins of the rest of each table.
  GraphicsOps graphics;
  GfxEngine gfx_engine;  // the engine thread's batcher, the graphics table's context
  // The game's render module inputs beyond its links, handed to the engine record.
  GfxGameOpen gfx_game_open;
  float gfx_matrices[PRODUCT_MATRIX_CAPACITY][16];
  GameGraphicsOps game_graphics;
  // The script host's entries of the game module's table.
  GameScriptOps game_script;
  GameWorldOps game_world;
  // The neighbours every gameplay context takes: the script host's entries of the gameplay
  // tick's and the race flow's tables over their stand-ins.
  GameplayNeighbourOps gameplay_ops;
  RaceFlowOps race_flow;
  // The course reset's neighbours: the course script's restart and close are real.
  CourseResetOps course_reset;
  // The course script control's neighbours: the course id is the gameplay context's.
  CourseScriptVmOps course_script_vm;
  // The course load's neighbours: the landed table with the script host's course counter
  // and scope target, and the host's readiness in the open's checks.
  CourseOps course;
  // The script host's course word tables: the scope target the course world's kind-18
  // records are registered into, one for the product's one script host.
  CourseWordTables course_words;
  // The race session's: the riders' control entries, the human controller's rumble and
  // input binding, the course paths' unbind and the trick feedback's reset over the
  // stand-ins (those that need no context of the table).
  RaceSessionOps race_ops;
  // The race flow's, with the script host's end commands and the course streaming's
  // entries of the course switch and transport; the sections' own neighbours (the course
  // id is the gameplay context's).
  TravelOps travel;
  // The rider control's neighbours: the rumble pulse is the rider's controller's.
  RiderControlOps rider_control;
  RiderPairOps rider_pair;
  ComputerControllerOps computer_controller;
  CourseSectionsOps course_sections;
  CourseWorldServiceOps world_service;
  // The course paths' entries of the world properties; the other kinds' creators are unbuilt.
  WorldPropertyOps world_properties;
  // World property kind 22: the avalanche's attach, detach and drop.
  WorldAvalancheOps world_avalanche;
  StateEntryOps state_entry;
  GameplayNeighbours gameplay;
  // The gameplay module's load, activation and retire entries over one loader, and the
  // presentation's operations on that loader's records (the rest stay the stand-ins). The
  // loader's begin words wait for the game module that gives them.
  GameplayModuleNeighbours gameplay_module;
  GameplayModuleCourse gameplay_course;
  ScriptActorNeighbourOps script_actors;
  ControllerNeighbourOps controllers;
  // The avalanche's neighbours: the world borrow and the actors' retire over the stand-ins.
  AvalancheNeighbourOps avalanche;
  // The world jobs' neighbours: the snowfall's step rate over the stand-ins.
  SnowfallNeighbours snowfall;
  WorldJobNeighbours world_jobs;
  ProductWorldJobSite world_job_sites[PRODUCT_WORLD_JOB_SITES];
  // The world octree and light entries of the actors' table.
  ActorNeighbourOps actor_world;
  // The native handlers' slots of the screen fades.
  ScreenFadeNeighbourOps screen_fade;
  // The stand-ins the process-wide slots held.
  RenderCoreBackend unbuilt_core;
  SwapchainServices unbuilt_present;
  BootNeighbours unbuilt_boot;
  CareerLink unbuilt_career;
  SaveNeighbours unbuilt_saves;
  GameModuleLink unbuilt_data_link;
  ChainRailOps unbuilt_rail;
  ChainRailOps rail;
  PropScriptOps unbuilt_prop_script;
  ScriptLeafOps unbuilt_leaf;
  RendererLaterOps unbuilt_later;
  // The script instance's entries of its own tables and of the actors' script seams.
  ScriptVmNeighbourOps script_vm;
  ScriptInstanceNeighbourOps script_instance;
  ScriptActorNeighbourOps script_actor;
  ControllerNeighbourOps controller;
  PropScriptOps prop_script;
  // The natives' game-data entries, and the replay save's script entries.
  ScriptNativeNeighbourOps script_natives;
  // The contact filter's entries of the game module, gameplay and race session.
  ScriptContactOps script_contact;
  // The world natives' entries of the actors, the game loop and the script host.
  ScriptWorldNativeOps script_world;
  WatchOps watch;
  // The nearby cache's world table (the actors' facts over the stand-ins) and the object
  // collision test's actor table (the landed one with the kinds' facts).
  RiderWorldOps rider_world;
  // The riders' environment push over the course environment record.
  EnvironmentPushOps environment_push;
  CollisionActorOps collision_actors;
  // The crash code's table: whether a hit object's actor is movable over the stand-ins.
  RiderCrashOps rider_crash;
  // The script sound handler's game-data entries.
  ScriptSoundNeighbours script_sound;
  // The sound host's neighbours, with the output and module tables installed before.
  SoundNeighbourOps sound_host;
  // The sound engine's output over the real audio output; the sound system's creator
  // makes the output through it.
  SoundOutputOps sound_output;
  SoundEngineWiring sound_wiring;
  SoundNeighbours sound_neighbours;
  // The game module's retire hooks the sound device registers with.
  SoundModuleOps sound_module;
  // The music player's table: its sequence entries are the sound sequencer's.
  SoundMusicOps music;
  // What the sound system reaches of the speech system, the speech voices and the sound
  // world, of the replay manager and of the UI framework.
  AudioDataOps audio_data;
  AudioReplayOps audio_replay;
  AudioUiOps audio_ui;
  ScriptSequenceNeighbours script_sequences;
  SaveNeighbours saves;
  // The render module's later set-up steps, the terrain patch set's among them.
  RendererLaterOps later;
  // The mesh actors' dynamic mesh entries over the models' dynamic meshes, and the meshes'
  // buffers in the renderer's dynamic buffer table.
  MeshNeighbourOps mesh;
  // The lit model draws of world objects, actors and effect groups: their record pool and
  // the options they draw with.
  LitDrawEntry lit_draw;
  DynMeshBufferOps dyn_buffers;
  DynMeshBufferOps unbuilt_dyn_buffers;
  ModelRiderLoaderOps unbuilt_rider_loader;
  // The rider load's motion body and effect set entries, and the graphics release's motion
  // body entry beside them.
  RiderLoadOps rider_load;
  RiderGraphicsReleaseOps rider_release;
  RiderSceneOps rider_scene;
  // The scene frame's draw services: the rider draw sets' entries are built, over the
  // gameplay and race record the frame's caller links.
  ProductSceneFrame scene_frame_link;
  SceneFrameOps scene_frame;
  RiderGraphicsReleaseOps unbuilt_rider_release;
  // The course setting's rider light entries; the context's words are not built.
  CourseSettingOps course_setting;
  // The rider scope's reset over the rider's control record.
  RiderScopeOps rider_scope;
  // The physics stages by mode: the ground's, the air's and the rail grind's are built.
  RiderModeBodies rider_modes;
  // The graphics set-up's attachment slots over the rider effects.
  RiderGraphicsSetupOps rider_setup;
  // The submode handlers in the control dispatch and the air's neighbours the riders' own
  // libraries give (the air stages join rider_modes).
  RiderControlHandlers control_handlers;
  AirPhysicsOps air_physics;
  SubmodeBlockOps submode_blocks;
  // The ground stages' contacts over the nearby cache and the contact library (the air
  // takes the same probe, impact and pair entries into air_physics).
  GroundOps ground;
  // The handplant's and the crash tumble's neighbours (their stages join rider_modes).
  HandplantOps handplant;
  HandplantControlOps handplant_control;
  TumbleOps tumble;
  // The rider steps' table: the folder's own with the layer kind of the rider's player.
  RiderStepOps rider_steps;
  // The physics stage's table: the frame's own with the pose apply over the rider body.
  PhysicsStageOps physics_stage;
  // The rider contacts' world entries (the course paths near a point) over the stand-ins,
  // and the gameplay services with the lens batch's view mode.
  RiderContactNeighbours contact_neighbours;
  GameplayServiceOps gameplay_services;
  // The terrain drain's course rows: those the engine's render settings publish.
  TerrainWorldOps terrain_world;
  // The course phase record's: the default with the script host's, the course script's and
  // the sections' entries; every record without its own table takes it.
  CoursePhaseNeighbours course_phase;
  // The game module's event mode set-up, active test and retirement.
  GameEventOps game_events;
  // Course tracking's: the table the other installs left, with the module's sound system.
  CourseTrackingOps course_tracking;
};

ProductState* product_state(void);
// Copies the stand-in tables of the process-wide slots the assembly leaves alone.
void product_baselines_capture(ProductState* p);
// The start-up images' graphics entries over the game graphics.
struct StartupGraphicsOps;
const StartupGraphicsOps* product_startup_graphics(void);
// The rider load's and graphics release's entries over the rider body and the effect sets.
void product_riders_install(ProductState* p);
// The front-end screens' tables (product_frontend.cpp).
void product_frontend_install(ProductState* p);
// The save-device screens' entries and the save services record (product_memcard.cpp).
void product_memcard_install(ProductState* p);
struct MemcardServices* product_memcard_services(void);
void product_watch_install(ProductState* p);
// The actors' entries of the watch table, the nearby cache's actor facts, the collision
// test's actor table and the crash code's movable test; after product_watch_install.
void product_actors_install(ProductState* p);
// Whether the actor's kind record is there (the owner the facts of its kind are read from).
bool product_actor_kind_present(const Actor* a);
// The event's parameters as the riders read them (product_rider_wiring.cpp): 22 null, 120
// without the gameplay's event mode, 34 for a course past the last.
struct GameplayContext;
struct RiderEventParams;
int product_event_params(const GameplayContext* gameplay, RiderEventParams* out);
struct ScriptContactObject;
struct ScriptContactRecord;
int product_actor_contact_object(Actor* actor, ScriptContactObject* object, ScriptContactRecord* record,
                                 int32_t** cooldown);
// The script natives', the contact filter's and the script instance's entries of the game
// over the actors, riders, race session, gameplay and course world; after the tables they
// join are filled.
void product_script_natives_install(ProductState* p);
void product_air_install(ProductState* p);
// The engine's game entries over the product's module start records (the start itself
// stays the stand-in).
void product_game_ops_fill(ProductState* p, GameOps* ops);
// The game module's start configuration from the engine's start record and the objects the
// product keeps for the run; 0, 22 for an incomplete record, or the location table's code.
int product_game_start_config(ProductGame* game, const GameStartRecord* record, GameModuleStartConfig* out);
// The outer construction: the launch made ready, the configuration filled, the start run.
int product_game_start(ProductGame* game, const GameStartRecord* record);
// Wraps the render module's open and close of the game's graphics table so the start's
// render record holds the renderer and draw context between them.
void product_game_render_fill(GameGraphicsOps* table);
// The start's render record.
const GameRenderRecord* product_game_render_record(void);
// The ground's and the air's contact entries; after product_air_install.
void product_rider_contacts_install(ProductState* p);
// The render settings' constant vectors as the contact code's world constants.
struct RiderBodyConstants;
struct WorldConstants;
void product_world_constants_of(const RiderBodyConstants* body, WorldConstants* out);
// The velocity of a hit's moving object at the hit point, from the object's actor; static
// ground (no object or actor) leaves it as it is.
struct CollisionHit;
int product_hit_velocity(const CollisionHit* hit, float velocity[4]);
// The rail grind's mode-4 stages, entry and exit steps, grind blocks and neighbours; after
// the rider control table and the submode blocks are in place.
void product_grind_install(ProductState* p);
// The handplant's and the crash tumble's stages, submode-11 handler and neighbours; after
// the air's contact entries, which the tumble forwards to.
void product_handplant_install(ProductState* p);
// The riders' animation entries of the control, ground and rider step tables; after
// product_rider_contacts_install.
void product_anim_install(ProductState* p);
// The air tricks', the crash code's and the handplant's clip rate, position, state,
// next-clip speed, plays at a start position and clip length over the rider's player, and
// the crash's root pose target reset; after product_actors_install and
// product_handplant_install.
void product_rider9_install(ProductState* p);
// The board press's layer view, weight take-over, node mask and play at a start value;
// after product_grind_install.
void product_rider9_press_install(void);
// The rider's control record takes the player its binding holds now (none after the
// release); the directory it was assembled over becomes the one the player-only entries read.
int product_rider_anim_follow(Rider* rider);
// A play of animation id `id` on the rider's player, picked with the rider's animation flags
// and started `start` seconds into its clip over a copy of `rig`: 33 for an id outside the
// records, 22 when the rider's binding holds a player other than `player`.
struct AnimDirectory;
struct AnimPlayer;
struct AnimRig;
struct AnimSet;
struct GameRandom;
int product_rider_anim_play(Rider* rider, AnimPlayer* player, AnimDirectory* directory, const AnimSet* sets,
                            GameRandom* random, int32_t id, const AnimRig* rig, float start);
// The rider control entries over the riders' pose, trick feedback, contact, nearby cache and
// scope records, the game random and the gameplay busy test; after product_anim_install.
void product_ctl9_install(ProductState* p);
// The rider body's animation, pose snapshot, bounds, nearby cache and controller reset
// entries over the rider its block holds.
void product_body_install(void);
// The trick feedback's opening, step, grab begin, evaluations, air naming, combo close,
// handplant exit and air grab and rotation over the landed trick events; after
// product_ctl9_install, product_handplant_install and product_air_install.
void product_trick_install(ProductState* p);
// The rider control's script events, trick feedback records, effect flags and impact note,
// layer word, event second flag and object grind; after product_trick_install.
void product_rider_events_install(ProductState* p);
// The career context of a rider's call: its game data and profile, the career link's event
// definitions and links for the gameplay's module, the module's notices and random generator;
// 120 without the game data or the gameplay's module.
struct CareerContext;
int product_rider_career_context(const RiderControl* c, const RiderControlContext* ctx, CareerContext* out);
// The rider control's career award and the goal counting's two unlocks.
void product_rider_career_install(ProductState* p);
// The rider control's race session questions: the 90 Hz pass, the reset gate, the retire wait.
void product_rider_session_install(ProductState* p);
// The gameplay loader's begin words: 22 without the module's game module, links or boot
// service, 16 while a load holds the loader or the region record, 120 while a record they
// name is missing.
struct SessionState;
struct EventSetup;
struct PlayerRecord;
// The roster selection the loading screen hands over: a counted list of the session's
// players, the event set-up it was made for, and the record itself as its owner.
struct ProductRosterSelection {
  uint32_t count;
  PlayerRecord* items;
  EventSetup* setup;
  ProductRosterSelection* owner;
};
int product_roster_selection_make(SessionState* session, ProductRosterSelection* out);
int product_gameplay_begin_words(GameplayModuleCourse* course, GameplayModule* module, GameplayLoaderBegin* out);
// The gameplay loader's table: the landed entries with the riders' retire and borrow test.
const GameplayLoadOps* product_course_close_ops(void);
void product_course_close_install(void);
// The loader's entries over the menu skin, loading label, script host, textures, player
// frame and race session.
void product_gameplay_load_fill(GameplayLoadOps* ops);
// The effect buckets' entries of the actors', world jobs', snowfall's, screen fade's, game
// tick's, course load's and scene's tables, and of the gameplay loader's.
void product_effects_fill(ProductState* p);
void product_effects_load_fill(GameplayLoadOps* ops);
// The effect groups' and the 2D crowd's entries of the game tick, the course reset, the
// script natives and the course close.
void product_scene_crowds_install(ProductState* p);
// The camera views' entries of the game tick, the course reset and the script natives.
void product_views_install(ProductState* p);
void product_view_sources_install(ProductState* p);
void product_course_cameras_install(ProductState* p);
void product_course_cameras_load_fill(GameplayLoadOps* ops);
// The course's stream blit: the course load's create (state 12) and the retire's destroy.
void product_stream_blit_install(ProductState* p);
void product_stream_blit_load_fill(GameplayLoadOps* ops);
// The camera views' entries of the view set's and the gameplay draw's tables, for a table
// whose context is the GameplayContext (the product holds no instance of either yet).
struct GameplayViewOps;
struct GameplayDrawOps;
void product_gameplay_view_ops_fill(GameplayViewOps* ops);
void product_gameplay_draw_listeners_fill(GameplayDrawOps* ops);
void product_scene_crowds_load_fill(GameplayLoadOps* ops);
// The scene side of the gameplay's load and stop (product_gameplay_scene.cpp): the course
// load's actor list, region bind and 2D crowd with their closes, the camera view set made by
// the view-set open's layout, and the stop's scene close, scene release and camera close.
void product_gameplay_scene_install(ProductState* p);
void product_gameplay_scene_load_fill(GameplayLoadOps* ops);
void product_gameplay_scene_views_fill(GameplayViewOps* ops);
int product_gameplay_scene_stop_op_ours(uint32_t op);
// The camera views' entries of the actors' and the screen fades' tables, and the gameplay's
// occluder set the views choose from.
struct WorldOccluderSet;
void product_scene_views_fill(ActorNeighbourOps* actors, ScreenFadeNeighbourOps* fade);
WorldOccluderSet* product_scene_occluders(void);
// The scene's camera record entry of the game module.
void product_camera_fill(ProductState* p);
// The course load's neighbours: the landed table with the script host's entries.
void product_course_install(ProductState* p);
// The world and course entries over the course paths, the avalanche, the nearby cache, the
// lens batch and the course's script modules; after the tables they join are installed.
void product_world_install(ProductState* p);
// The engine bridge's game side in the game's neighbours, over the bridge host of the
// module's bridge record, and the physics step's input table over the game loop's bridge.
void product_bridge_fill(ProductState* p);
// The game loop's entries: the gameplay table of the game neighbours (in the build), the
// players load's event begin (before the course table is installed), the script sound
// handler's flow flag (before its table is installed) and the course transport's event
// begin and end in the gameplay services.
void product_loop_game_fill(ProductState* p);
void product_loop_course_fill(CourseOps* ops);
void product_loop_script_sound_fill(ScriptSoundNeighbours* table);
void product_loop_install(ProductState* p);
// The riders' game-data section test and game mode, the sound host's bank loader and the
// script sound handler's bank slot references; after the tables they join are in place.
void product_sound_data_install(ProductState* p);
// The simulation's table set the gameplay modules take, and the race session's
// selection-slot entries over their own profile source; after the race table is filled.
void product_sim_install(ProductState* p);
void product_scene_frame_install(ProductState* p);
// The scene frame's views and movie views (over the gameplay renderer's world render states),
// and the views' table of world, lens and rider passes.
void product_scene_view_draw_install(ProductState* p);
const struct SceneViewOps* product_scene_view_ops(void);
// The course world's entries of the views' table: the patch world record, the lens's extra
// frame count and view collection, the mist pass and the surface list.
void product_world_passes_fill(struct SceneViewOps* ops);
// The scene frame's course overlay entry.
void product_course_overlay_fill(SceneFrameOps* ops);
// The view's world patch record the lit draws read: the world, its draw context and terrain
// patch set and the frame it was filled in.
struct ProductPatchWorld {
  struct WorldHolder* world;
  struct DrawContext* draw;
  struct TerrainPatchSet* patches;
  uint32_t frame;
};
// The flagged terrain patches the terrain pass handed to the presentation stage this
// frame; the views empty it at the start of each normal frame.
enum : uint32_t { PRODUCT_SURFACES = 512 };
struct ProductSurfaceList {
  struct TerrainPatch* patches[PRODUCT_SURFACES];
  uint32_t count;
};
const ProductSurfaceList* product_scene_surfaces(void);
void product_scene_surfaces_drain(void);
// The game module of a gameplay and the links its full-screen movie reads; null without a
// module.
struct GameMovieLinks;
GameModule* product_movie_links(GameplayContext* gameplay, GameMovieLinks* out);
// 1 for the gameplay stop's actions the product answers itself (the movie).
int product_stop_op_ours(uint32_t op);
// 1 for the gameplay stop's replay control close, the replay control's.
int product_replay_stop_op_ours(uint32_t op);
// The gameplay module's stop actions, frame teardown items and the game tick's flow stops
// over the records the product holds; after every install whose entries they chain to.
void product_gameplay_stop_install(ProductState* p);
// 1 for the stop actions, teardown items and tick flows of that install.
int product_gameplay_stop_op_ours(uint32_t op);
int product_gameplay_teardown_item_ours(uint32_t item);
int product_gameplay_flow_ours(uint32_t flow);
// The gameplay module's admission, script publication, fade, next-module and timer stages;
// after product_gameplay_stop_install.
void product_gameplay_stages_install(ProductState* p);
int product_gameplay_stage_ours(uint32_t stage);
// The race session's animation-bank request, session and module words and the PreRace
// start's world objects; after product_roster_install.
void product_race_session_install(ProductState* p);
// The world-object set of the gameplay's actor world (product_gameplay_scene.cpp), null
// while the gameplay has none.
struct WorldObjectSet;
WorldObjectSet* product_world_objects(const GameplayContext* gameplay);
// The game graphics' entries of the rider contacts, the rider graphics release, the course
// load (the renderer's loading claim, the fog pass) and the course sky; after
// product_riders_install and product_course_install.
void product_gfx_install(ProductState* p);
// The profile a rider's ratings and trick values are read from: the context's, else the
// gameplay's, else the one the rider was created with.
struct ProfileState;
const ProfileState* product_rider_profile(const RiderControl* c, const RiderControlContext* ctx);
// The rider control's stats and level test, the watch's score and progress, the trick
// feedback's close, the controller's path choice slots and the sequences' rider facts;
// after every table they join is in place.
void product_rider8_install(ProductState* p);
// The UI's game fonts and text tables, the boot's language, the text lookup of the game
// data and the gameplay's screen messages; after build() and the tables they join.
void product_ui_install(ProductState* p);
// The front-end shell's entries; after product_ui_install, whose UI table it extends.
void product_shell_install(ProductState* p);
struct ShellContext* product_shell_context(void);
// What the boot's start does to the shell once the boot started: the front end's character
// set takes the boot's animation loader and slot table (neither while the boot has no
// slots), and the sound holder the live sound system.
struct BootService;
void product_shell_boot_started(struct BootService* boot);
// The shell's sound holder looks again at the live sound system: its music player is the
// front end's once the front end's sound has started, and another after its stop.
void product_shell_sound_refresh(void);
// The loading page's sound over the sound system's loading-screen bank.
const struct LoadingSoundOps* product_loading_sound_ops(void);
// The roster's neighbours, the race session's rider, pose, game data and course entries and
// the script host's rider reads; after the race session's table is filled.
void product_roster_install(ProductState* p);
// The riders' world: terrain patches, data blocks, object handles, the script contact
// delivery and the watchers' game data, object and handler entries.
void product_rider_world_install(ProductState* p);
// The submode handlers' building blocks, the layer-2 state and blend, the contact entries
// of the control dispatch and the air's, grind's, handplant's, tumble's and air tricks'
// entries over the rider's player, profile and script instance; after every other install.
void product_blocks_install(ProductState* p);
void product_crash_contacts_install(ProductState* p);
// The career link's entries over the event set-up record, the module's result words, the
// gameplay context and the riders; the game-module link's entries over the set-up record.
void product_career_fill(CareerLink* link);
// The sky cases of the world's property and release tables and the streamer's binding
// step: fill before the property table is installed; install after product_course_world_install.
void product_sky_stream_fill_properties(WorldPropertyOps* ops);
void product_sky_stream_install(void);
// The course load's world open: the holder, its stream binding and the stream pacing.
void product_world_open_fill(CourseOps* ops);
// The streamed world's loader over the section streamer; install after product_sky_stream_install.
void product_section_stream_install(void);
// The section streamer's holder behind a streamed world, or null.
struct CourseStreamHolder* product_section_stream_holder(struct CourseSoundWorld* world);
// The listener viewpoints (travel and race flow) and the loops' silence (course reset and
// gameplay load) over the section streamer.
void product_section_stream_gameplay_install(ProductState* p);
void product_section_stream_load_fill(GameplayLoadOps* ops);
void product_event_setup_fill(GameModuleLink* link);
// The player frame's animation advance and play, the trace view, the ground stages' state
// word and the rider steps' look layers, wait timer, fade and the scope's previous speed.
void product_frame_stages_install(ProductState* p);
// The rider's graphics set-up and release steps, the scope's pose record reset, the pose
// republication and the anger halo's local players and relations.
void product_rider_graphics_install(ProductState* p);
// The course switch's, the session transport's, the sky switches', the course setting's,
// the terrain queue's, the players reset's, the lens block's, the world render block's and
// the course reset's entries over the game loop, the world and the script host; last.
void product_course_world_install(ProductState* p);
// The course transport's, the tick's, the retire hooks' and the saves' options entries
// over the landed objects; after the tables they join are filled.
void product_travel_install(ProductState* p);
// The script host's and the world natives' entries over landed code, and the presentation
// state record the product keeps for a gameplay context (null without a context).
void product_script_world_install(ProductState* p);
struct PresentationState* product_presentation_state(const GameplayContext* gameplay);
// The course's actor context the world natives use, registered for its course world (null
// takes it back); 28 when four course worlds have one.
int product_course_actors_set(const struct CourseWorld* world, const struct ActorScriptContext* context);
// The script host's course binding, the course script control's VM entries and lookup, the
// state entries' and the race flow's course script operations and the world holder's value
// table release; after the course's, the state entries' and the race flow's tables.
void product_course_script_install(ProductState* p);
// The course phase record's neighbours over the script host, the course script control and
// the course sections; after product_course_script_install.
void product_course_phase_install(ProductState* p);
// The course phase record's filter, course word, course table, player value, goal timer and
// pre-race entries; after product_course_phase_install.
void product_phase_neighbours_install(ProductState* p);
// The game module's event mode entries, the players load's reset gate and rider step, the
// avalanche job's reload source, the script sound handler's course script and course
// tracking's module sound.
void product_course_wiring_install(ProductState* p);
// The transport's course script waits cancel, course table entry, menu skin word and rider
// step, the start gate trace's counts, the players load's undo and the gameplay module's
// video settings read; after the transport's, the course's and the module's tables.
void product_game_flow_install(ProductState* p);
// The replays' snapshot stream entries and the gameplay's replay admission.
void product_replay_install(ProductState* p);
// The game module's replay items of the saves' module snapshot part.
void product_module_snapshot_install(ProductState* p);
// The replays' attachment block and the controllers' stream admission.
void product_replay_actors_install(ProductState* p);
// The computer riders' record: the snapshot part and the state restore jobs' collect and apply.
void product_replay_ai_install(void);
struct SimRegistryLookup;
// The lookup of the gameplay's course registry (product_sim.cpp).
const SimRegistryLookup* product_sim_registry_lookup(void);
// The replay manager's entries: the simulation's step recording, the players load's open
// and close, the frame step, the flow's and state entries' replay words, the course
// phase's restart, the roster's borrow and the script sound's state word.
void product_replay_manager_install(ProductState* p);
void product_replay_files_install(ProductState* p);
void product_replay_control_install(ProductState* p);
// SimRiderOps.rider_replay_input_read: a replay rider's recorded record for a deadline.
int product_replay_input_read(void* context, Rider* rider, uint64_t deadline, InputPortFrame* out, uint64_t* index);
// The overlays' entries (product_overlay.cpp): after the script presentations' own.
void product_overlay_install(ProductState* p);
// The course scripts' full-screen movie (product_game_movie.cpp); after the overlay, whose
// presentation entries it keeps.
void product_game_movie_install(ProductState* p);
// The simulation's replay table: the manager's track records each step.
struct SimReplayOps;
const SimReplayOps* product_replay_sim_ops(void);
// The game tick's replay stage as the product installs it.
int product_replay_frame_step(GameplayContext* gameplay);
// The course script control of a gameplay context (null detaches it): 16 while another is
// attached, 28 with every slot taken.
int product_course_script_attach(GameplayContext* gameplay, CourseScriptControl* control);
// The game's one sound world: the boot's world load, attach and hold test, the game module
// retirement's leaf list destroy, the gameplay activation's and the presentation close's
// leaf clear, the controllers' sound object hold and stop, and the sound host's crowd
// configuration load and close; last.
struct SoundWorld;
SoundWorld* product_sound_world(void);
// Hands the game module start the product's sound world.
void product_sound_world_config(GameModuleStartConfig* config);
void product_sound_world_load_fill(GameplayLoadOps* ops);
void product_sound_world_install(ProductState* p);
// The presentation's neighbour operations over the product's records (the rest go to the
// table installed before); after product_sound_world_install. 1 for the ops it answers.
void product_presentation_install(ProductState* p);
int product_presentation_op_ours(uint32_t op);
// The world sound emitters' course-close hand-over (in the gameplay load table), and the
// trigger and crowd open that go live with the sound world's update walk and retirement.
struct CrowdSound;
struct EmitterListenerSet;
struct WorldObject;
void product_world_emitters_load_fill(GameplayLoadOps* ops);
void product_world_emitters_install_live(ProductState* p);
int product_world_audio_trigger(void* context, void* target, WorldObject* object, EmitterListenerSet* set,
                                uint32_t shape, uint32_t id, uint32_t listener, float gain, uint32_t flag,
                                const float centre[4]);
int product_crowd_open(void* context, CrowdSound** slot, void* system, uint32_t listeners, int32_t world);
// The sound system: the boot's sound step and mix settings, the music player's system entries.
void product_sound_system_install(ProductState* p);
// The sound frame's neighbours, the shell's front-end sound table and the scene's sound stages.
void product_sound_frame_install(ProductState* p);
// The scene's crowd borrow, owner check and game movie audio; after product_sound_frame_install.
void product_scene_sound_install(ProductState* p);
// The engine's runtime services over base, with the engine's tick thread linked into the
// audio services while its clock runs.
const EngineRuntimeOps* product_sound_clock_runtime(const EngineRuntimeOps* base);
AudioServices* product_audio_services(void);
// The game module's music retirement over the front-end audio; after product_sound_world_install.
void product_ui_audio_install(ProductState* p);
// The command ring's and the sound slots' entries; after product_sound_system_install.
void product_sound_queue_install(ProductState* p);
// The gameplay cues' entries; last, over every rider, crash, scope and trick table.
void product_game_cue_install(ProductState* p);
void product_sound_request_install(ProductState* p);
void product_rider_sounds_install(ProductState* p);
// The course tracking's finish line, the script's attack events and the standings' place
// changes; after product_rider_sounds_install, product_frame_stages_install and
// product_watch_install.
void product_rider_encounters_install(ProductState* p);
void product_challenge_cue_install(ProductState* p);
void product_object_sound_install(ProductState* p);
void product_script_sound_install(ProductState* p);
// The script host's sound and sequence entries over the course, the gameplay, the event mode
// and the current game's players.
void product_script_neighbours_install(ProductState* p);
// The gameplay music's playlist step and the idle lock; after the rider scope tables.
void product_game_music_install(ProductState* p);
// The start gate's branch of the gameplay states' entries (argument PRODUCT_START_GATE_END
// runs the gate's end); 1 once installed.
enum : uint32_t { PRODUCT_START_GATE_END = 1 };
void product_start_gate_install(ProductState* p);
int product_start_gate_installed(void);
void product_sound_drain_install(ProductState* p);
// The speech shutdown's releases, the world leaf's clear, the sequence sets' counts and the
// replay playing, in the sound system's data and replay tables.
void product_audio_data_install(ProductState* p);
void product_sound_system_config(GameModuleStartConfig* config);
// The course loader's world return over the sound system.
void product_sound_system_load_fill(GameplayLoadOps* ops);
void product_particles_install(ProductState* p);
// The texture slots' movie table over the movie surface: a bound movie slot uploads its
// surface's newest converted frame. The stand-in it replaced, for the views.
void product_movie_install(ProductState* p);
const struct TextureMovieOps* product_movie_textures_unbuilt(void);
// The riders' sphere set entries over every rider table installed before; last.
void product_spheres_install(ProductState* p);
// The rider-side entries over the riders', game data's and event mode's landed code (race
// stop, rival links ...); after product_spheres_install, over every rider table installed.
void product_rider_wiring_install(ProductState* p);
// The rider effects' surface effect tables and the player world's holder link.
void product_rider_trails_install(ProductState* p);
// The rider's board trail record in its visual slot, with the trail tuning's u values.
int product_trail_create(void* trail, const float position[4], const float frame[4]);
int product_trail_reset(void* trail, const float position[4], const float frame[4]);
int product_trail_free(void* trail);
// The scene's emitters behind the actors' particle attachments, the rider's wake entries
// and the tumble's board hit; after the sphere entries.
void product_effect_entries_install(ProductState* p);
// The voice references, the sound rider, listeners and positional formulas of game audio
// behind the sound host, roster, rider scope, script speech and trick tables; last.
void product_rider_voice_install(ProductState* p);
void product_speech_install(ProductState* p);
// The front end's character scene speech over the live sound system of its audio services.
void product_char_speech_install(ProductState* p);
// The animation update's sound table the rider frame step's drive carries (its sound: the rider).
struct AnimSoundOps;
const AnimSoundOps* product_anim_sound_ops(void);
// The speech system's entries of game audio's data table and the speech requests of the
// checkpoint, rider scope and script sound code.
void product_speech_system_install(ProductState* p);
// Game audio's speech prefetch and play.
void product_speech_select_install(ProductState* p);
// The rider frame's sound stage and its stop: the region ambience (after the landed post
// stage table is in place).
void product_region_sound_install(ProductState* p);
// The course sound: the activation's level sound begin and cancel, the retire's four sound
// stops, the players reset's stop, the activation lines' words and the engine's bank loader.
void product_course_sound_load_fill(GameplayLoadOps* ops);
void product_course_sound_course_fill(CourseOps* ops);
void product_course_sound_install(ProductState* p);
