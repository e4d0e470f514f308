// The seam between the game loop's library and the game's later subsystems.
//
// Code here never calls the graphics, UI, world, rider, script, scene, audio, overlay or
// replay code directly: it calls the operations of the neighbour tables below, filled at
// start-up by whoever builds the game. Until a subsystem exists the game fills its table
// from game_neighbours_unbuilt(), whose entries answer 129; the tests fill them with
// scripted doubles. Each table grows by the operations its callers need, named as their
// subsystem names them, with the table's context first.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct RiderTuning;

struct AudioServices;
struct BridgeStatus;
struct ConsoleClockAnchor;
struct ConsoleDateTime;
struct DrawContext;
struct EngineProcess;
struct EventMode;
struct FileService;
struct FontSet;
struct GameBridgeRecord;
struct GameLaunch;
struct GameRenderer;
struct GameplayContext;
struct LocTextSet;
struct LocationTable;
struct MapGraphics;
struct ModuleLinks;
struct BootService;
struct ScriptHost;
struct SourceWorker;

// The load-progress meter shown while the next process loads. Its shown value is
// base + delta x an exponential of the elapsed time; base 100 with delta 0 shows 100.
struct LoadMeter {
  float shown;
  float previous_target;
  float target;
  float time_scale;
  float base;
  float delta;
  float factor;
  int32_t start_update_count;
};

// The answer of one call of a resumable neighbour operation.
struct GameStepResult {
  int32_t done;
  int32_t error;
  int32_t second_error;
};

// Reads the console's date and time for a clock anchor; 0 or a code.
typedef int (*ConsoleTimeFn)(void* data, ConsoleDateTime* out);

// Game graphics.
struct GameGraphicsOps {
  void* context;
  // Clears the meter and sets its time scale.
  void (*load_meter_init)(void* context, LoadMeter* meter, float time_scale);
  // Sets the shown value from (update count - start count) x step seconds; 1, or 0 with
  // *status.
  int (*load_meter_step)(void* context, LoadMeter* meter, const uint32_t* update_count,
                         const float* step_seconds, int* status);
  // Builds the anchor into an empty slot over the loop's update count: 16 when one
  // exists, 12 out of memory (the slot stays empty), 129 without a time callback.
  int (*console_clock_anchor_create)(void* context, ConsoleClockAnchor** slot, ConsoleTimeFn time,
                                     void* time_data, const uint32_t* update_count);
  void (*console_clock_anchor_free)(void* context, ConsoleClockAnchor** slot);
  // The module's 128-byte render record, set up when the module is created.
  void (*render_record_init)(void* context, void* record, uint32_t size);
  // Opens the render module over the links and gives its renderer and draw context.
  int (*render_module_open)(void* context, ModuleLinks* links, GameRenderer** renderer, DrawContext** draw);
  // Binds the SourceWorker once; a different worker is refused (non-zero).
  int (*game_renderer_bind_worker)(void* context, GameRenderer* renderer, SourceWorker* worker);
  // 0 closed, 16 while frames are still out, or a failure.
  int (*render_module_close)(void* context, ModuleLinks* links);
  // 1 while world lights from the table are loaded; the unload answers 0 or a code.
  int (*world_lights_loaded)(void* context, const void* light_table);
  int (*world_lights_unload)(void* context, const void* light_table);
};

// World and course: the module's world records, set up when it is created.
struct GameWorldOps {
  void* context;
  // The checks of the world-defaults record; an error stops the module's creation.
  int (*world_holder_defaults_init)(void* context, void* record, uint32_t size);
  void (*course_record_init)(void* context, void* record, uint32_t size);
  void (*world_render_settings_init)(void* context, void* block, uint32_t size);
  void (*world_parameters_init)(void* context, void* block, uint32_t size);
  // 16 while the record is in use.
  int (*avalanche_record_init)(void* context, void* record, uint32_t size);
  // Takes the record down at destroy; 16 while it is still in use (nothing released).
  int (*avalanche_record_shutdown)(void* context, void* record, uint32_t size);
  // Fills the 640-entry sine table and clears the loaded mark; an error (33 outside the
  // game's float environment) stops the module's creation.
  int (*world_defaults_init)(void* context, float* sine, uint32_t count);
  int (*world_defaults_loaded)(void* context, const float* sine);
  int (*world_defaults_load)(void* context, float* sine, uint32_t count);
  // The loaded course-world record and the world record the module releases at destroy.
  void (*course_record_release)(void* context, void* record);
  void (*world_holder_release)(void* context, void* record);
  // Stores the rider side's computer behaviours in the tuning block before its defaults
  // are written (the unbuilt entry leaves them null).
  void (*ai_behaviours_install)(void* context, RiderTuning* tuning);
};

// Scene drawing, cameras and effects.
struct GameSceneOps {
  void* context;
  // Copies the effect table's constant data into the module's table.
  void (*effect_table_init)(void* context, void* table, uint32_t size);
  void (*camera_record_init)(void* context, void* record, uint32_t size);
  // Users of the module's effect buckets; retirement waits for none.
  uint32_t (*effect_bucket_users)(void* context);
};

// In-game overlays and HUD.
struct GameOverlayOps {
  void* context;
  void (*hud_radar_init)(void* context, void* state, uint32_t size);
  // The HUD's shared tuning record (the module's hud_tuning block), right after the radar.
  void (*hud_tuning_init)(void* context, void* record, uint32_t size);
};

// UI framework, frontend shell and system screens.
struct GameUiOps {
  void* context;
  // Creates the first loading process into the holder; 12 out of memory.
  int (*loading_module_create)(void* context, EngineProcess** holder, GameLaunch* launch, ModuleLinks* links,
                               BootService* boot);
  // Closes a frontend or loading process of the links: error low, done at bit 40.
  uint64_t (*frontend_close)(void* context, ModuleLinks* links, EngineProcess* process);
  // Prepares the links' frontend part for the save key holder; 16 for another holder.
  int (*frontend_link_setup)(void* context, ModuleLinks* links, const void* key_holder);
  // The launch's 28-byte record.
  int (*launch_record_init)(void* context, void* record, uint32_t size);
  // The two game fonts: the set into an empty slot (12), one load step (1 when all are
  // loaded, 0 while loading, else 0 with *status), and the unload that frees the set and
  // clears the slot (a set it cannot free yet stays in the slot).
  int (*font_set_init)(void* context, FontSet** slot, DrawContext* draw, FileService* files,
                       const int32_t* read_priority);
  int (*font_set_load_step)(void* context, FontSet* fonts, int* status);
  void (*font_set_unload)(void* context, FontSet** slot);
  // The text tables: the set into an empty slot (12) and the load of a group's table.
  int (*loct_set_create)(void* context, LocTextSet** slot);
  int (*loct_set_load)(void* context, LocTextSet* texts, uint32_t group, FileService* files,
                       const int32_t* read_priority, int* status);
  // 1 while the gameplay context has its UiManager.
  int (*gameplay_ui_exists)(void* context, GameplayContext* gameplay);
  // The error-screen tables built from the console executable; 0 or a code.
  int (*error_tables_build)(void* context, void* tables, uint32_t size, const uint8_t* image, uint64_t image_size);
};

// Frontend screens.
struct GameFrontendOps {
  void* context;
  // Starts the resumable load into an empty slot (the picture names from the start's
  // location table); 16 while in use. A failed open leaves the slot empty.
  int (*map_graphics_open)(void* context, MapGraphics** slot, FileService* files, DrawContext* draw,
                           const LocationTable* locations, const int32_t* read_priority);
  // Resumable: 0 once the slot is clear, 11 or 16 while pending, else a failure.
  int (*map_graphics_retire)(void* context, MapGraphics** slot);
  int (*map_graphics_close)(void* context, MapGraphics** slot);
  // 1, or 0 with *status.
  int (*memory_card_release)(void* context, ModuleLinks* links, int* status);
  // One load step of the module's map pictures, on the draw context's owner thread: 0
  // without map graphics, else the step's result.
  int (*map_graphics_step)(void* context, MapGraphics* map);
};

// What a pending music retirement reports.
struct MusicRetireReport {
  int32_t done;
  int32_t error;
  uint32_t phase;
  uint32_t resume;
  uint32_t abort;
  uint32_t owner;
  uint32_t sequence;
};

struct SoundStopReport {
  int32_t error;
  uint32_t executing;
  uint32_t flash;
  uint32_t flagged;  // the sound system has flagged itself as stopping
};

// Game audio.
struct GameAudioOps {
  void* context;
  // Resumable retirement of the world's leaves, then of their list.
  void (*sound_world_leaves_retire)(void* context, AudioServices* audio, GameStepResult* out);
  void (*sound_leaf_list_destroy)(void* context, AudioServices* audio, GameStepResult* out);
  int (*music_sequence_active)(void* context, AudioServices* audio);
  void (*music_stop)(void* context, AudioServices* audio, MusicRetireReport* out);
  // Front-end audio, for the requester.
  void (*ui_audio_suspend)(void* context, const void* requester, GameStepResult* out);
  void (*ui_audio_stop)(void* context, const void* requester, MusicRetireReport* out);
  int (*sound_sources_stop)(void* context, AudioServices* audio, SoundStopReport* out);
  // Resumable; the holder is cleared once no sound system remains.
  void (*sound_system_retire)(void* context, AudioServices** holder, GameStepResult* out);
};

// The rules of the event mode, beyond the storage the module keeps.
struct GameEventOps {
  void* context;
  int (*event_mode_reset)(void* context, EventMode* mode);
  int (*event_mode_active)(void* context, EventMode* mode);
  int (*event_mode_retire)(void* context, EventMode* mode);
};

// The script host's words the module reads.
struct GameScriptOps {
  void* context;
  uint32_t (*script_host_borrow_count)(void* context, ScriptHost* host);
  int32_t (*script_host_active_player)(void* context, ScriptHost* host);
};

// The words of a gameplay context that tell whether it is inside a script step.
struct GameplayScriptWords {
  uint8_t script_release;
  uint8_t script_hold;
  int32_t state_one_mode;
  int32_t state_one_sub_phase;
};

// The gameplay module and its context.
struct GameplayOps {
  void* context;
  void (*gameplay_script_words)(void* context, GameplayContext* gameplay, GameplayScriptWords* out);
  // The gameplay close: error low, done at bit 40.
  uint64_t (*gameplay_close)(void* context, EngineProcess* process);
};

// The engine bridge's game side. Each answers 1, or 0 with the code in the status.
struct GameBridgeOps {
  void* context;
  int (*engine_bridge_title_open)(void* context, GameBridgeRecord* record, const uint32_t parameters[3],
                                  BridgeStatus* status);
  int (*engine_bridge_game_begin)(void* context, GameBridgeRecord* record, BridgeStatus* status);
  int (*engine_bridge_input_close)(void* context, GameBridgeRecord* record, BridgeStatus* status);
  // 16 while the worker is busy or a channel is open.
  int (*engine_bridge_close)(void* context, GameBridgeRecord* record, BridgeStatus* status);
};

// Actors: the stepping period of a course's actor registry, its world step, the settle
// and retirement of its buckets, and its quiesce.
struct ActorRegistry;
struct PhysicsStepRate;
struct GameActorsOps {
  void* context;
  int (*actor_registry_stepping_begin)(void* context, ActorRegistry* registry, const void* owner, uint32_t rate);
  int (*actor_registry_stepping_begin_replay)(void* context, ActorRegistry* registry, const void* owner,
                                              const uint64_t* replay_step, void* grid_record);
  int (*actor_registry_stepping_end)(void* context, ActorRegistry* registry, const void* owner, int* done);
  int (*actor_registry_stepping_close)(void* context, ActorRegistry* registry, const void* owner, StepResult* out);
  int (*world_step)(void* context, ActorRegistry* registry, const void* owner, void* step_context, void* world,
                    void* module_step, void* course, const PhysicsStepRate* rate, int* done);
  int (*actor_registry_bucket_settle)(void* context, ActorRegistry* registry, uint32_t bucket, const void* owner,
                                      StepResult* out);
  int (*actor_registry_bucket_retire_all)(void* context, ActorRegistry* registry, uint32_t bucket, StepResult* out);
  int (*actor_registry_bucket_retire_set)(void* context, ActorRegistry* registry, uint32_t bucket, uint32_t set,
                                          StepResult* out);
  int (*actor_registry_quiesce)(void* context, ActorRegistry* registry, StepResult* out);
};

// The actors' stand-in table (every entry answering 129).
const GameActorsOps* game_actors_unbuilt(void);

struct GameNeighbours {
  const GameGraphicsOps* graphics;
  const GameWorldOps* world;
  const GameSceneOps* scene;
  const GameOverlayOps* overlay;
  const GameUiOps* ui;
  const GameFrontendOps* frontend;
  const GameAudioOps* audio;
  const GameEventOps* events;
  const GameScriptOps* script;
  const GameplayOps* gameplay;
  const GameBridgeOps* bridge;
  // Tables filled by position before the actors existed get the stand-ins.
  const GameActorsOps* actors = game_actors_unbuilt();
};

// Every table present, every entry answering 129 (initialisers do nothing, lookups answer
// none).
const GameNeighbours* game_neighbours_unbuilt(void);
// 1 when every table and entry is filled.
int game_neighbours_complete(const GameNeighbours* neighbours);
