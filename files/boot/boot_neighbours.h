// What the boot service needs of the subsystems it brings up that live above this folder:
// the script host with its native handlers and object registry, the animation manager and
// its bank slot table, the sound system with its bank slots, mix settings and world
// triggers, the renderer, the game module with its fonts and texts, and the engine bridge
// host whose input the service binds.
//
// The game fills this table at start-up; until those subsystems exist the installed table
// answers 129 (unsupported) for everything that brings something up, and has nothing to
// take down. Tests install recording tables of their own.
//
// Calling styles: boolean entries return 1 done, 0 with *error. Release entries return 1
// once finished (the slot cleared; *error non-zero when it finished with a failure), 0
// while not finished with *error telling why (11 or 16 busy, else a failure).
#pragma once

#include <stdint.h>

struct AnimBankSlots;
struct AnimLeafOps;
struct AnimManager;
struct AudioServices;
struct DrawContext;
struct EngineBridgeHost;
struct FileService;
struct FontSet;
struct GameDataService;
struct GameModule;
struct GameRenderer;
struct HostContext;
struct SourceJob;
struct SourceWorker;
struct LocTextSet;
struct ScriptHandlers;
struct ScriptHost;
struct SoundBankSlots;
struct SoundSystem;
struct SoundWorld;

// The game module's shared services record.
struct ModuleServices {
  GameModule* module;
  GameDataService* game_data;
  GameRenderer* renderer;
  DrawContext* draw_context;
  FileService* file_service;
  int32_t* read_priority;
  const EngineBridgeHost* input;  // the bridge host whose input maps the game reads
  SoundSystem* sound;            // the live record of the started sound system
  LocTextSet* texts;
  FontSet* fonts;
};

// What the current game module is bound to, for lending its audio services.
struct ModuleBinding {
  ModuleServices* services;
  EngineBridgeHost* bridge_host;
  ScriptHost* script_host;
  AudioServices* sound_system;
};

// The arguments of a sound system start: the audio services that keep the live record.
struct SoundSystemStart {
  AudioServices* system;
  HostContext* owner;
  FileService* file_service;
  GameDataService* game_data;
  const int32_t* read_priority;
  void* others[3];
  int32_t output_mode;  // 0 mono, 1 stereo, 2 surround
};

// The results of one set-up step of the animation manager.
enum : int32_t {
  ANIM_SETUP_DONE = 0,
  ANIM_SETUP_BAD_ARGUMENT = 1,
  ANIM_SETUP_NO_MEMORY = 2,
  ANIM_SETUP_BUSY = 5,
  ANIM_SETUP_FAILED = 6,  // the detail says why
};

typedef void (*RendererOwnerFn)(void* data);

// What the boot service reads of the engine bridge host it was made over.
struct BootBridgeState {
  HostContext* owner;         // the engine thread's context, whose thread owns the service
  SourceWorker* loop_worker;  // the worker whose job starts the service; null when none
  uint32_t input_closed;
  uint32_t input_retired;
};

struct BootNeighbours {
  void* context;

  // Script host.
  int (*script_host_init)(void* context, ScriptHost** slot, int32_t* error);
  // Makes the native handler object and links it to the host.
  int (*script_handlers_init)(void* context, ScriptHost* host, ScriptHandlers** slot, int32_t* error);
  // Binds the host to the file service and loads its master data.
  int (*script_host_bind)(void* context, ScriptHost* host, FileService* files, const int32_t* read_priority,
                          int32_t* error);
  int (*script_host_busy)(void* context, ScriptHost* host);
  // 1 while the host uses the handlers and they have work in flight.
  int (*script_handlers_busy)(void* context, ScriptHost* host, ScriptHandlers* handlers);
  int (*script_host_release_master)(void* context, ScriptHost* host, int32_t* error);  // release style
  int (*script_handlers_uninstall)(void* context, ScriptHost* host, ScriptHandlers** slot,
                                   int32_t* error);  // release style
  // The object a registry slot holds, null when empty.
  const void* (*script_object_registry_get)(void* context, ScriptHost* host, uint32_t slot);
  int (*script_object_registry_remove)(void* context, ScriptHost* host, uint32_t slot, int32_t* error);
  void (*script_host_clear_pending)(void* context, ScriptHost* host);
  // Frees a host whose master data was released; clears the slot.
  void (*script_host_close)(void* context, ScriptHost** slot);

  // Animation.
  // One of the manager's three set-up steps (0..2): an ANIM_SETUP_ result.
  int32_t (*anim_manager_setup)(void* context, AnimManager* manager, uint32_t step, int32_t* detail);
  // 1, or 0 when memory runs out.
  int (*anim_slot_table_init)(void* context, AnimBankSlots** slot, int32_t first_id, uint32_t count);
  int (*anim_slot_table_attach)(void* context, AnimBankSlots* slots, AnimManager* manager, int32_t* error);
  int (*anim_slot_table_release)(void* context, AnimBankSlots** slot, int32_t* error);  // release style
  // What the read queue loads and unloads animation bank leaves through, beside the slots.
  const AnimLeafOps* (*anim_leaf_ops)(void* context);

  // Sound.
  int (*sound_bank_slots_init)(void* context, AudioServices* audio, SoundBankSlots** slot, int32_t first_id,
                               uint32_t count, int32_t* error);
  int (*sound_bank_slots_release)(void* context, SoundBankSlots** slot, int32_t* error);  // release style
  int (*sound_system_start)(void* context, const SoundSystemStart* start, int32_t* error);
  // The live sound system record of the audio services, null before its start.
  SoundSystem* (*sound_system_runtime)(void* context, AudioServices* audio);
  int (*sound_system_busy)(void* context, AudioServices* audio);
  void (*sound_system_set_borrowed)(void* context, AudioServices* audio, int32_t borrowed);
  // 1 while the system still holds voices, banks or streams.
  int (*sound_system_holds)(void* context, AudioServices* audio);
  int (*sound_mix_set_volume_a)(void* context, SoundSystem* runtime, uint32_t volume, int32_t* error);
  int (*sound_mix_set_volume_b)(void* context, SoundSystem* runtime, uint32_t volume, int32_t* error);
  int (*sound_mix_set_volume_c)(void* context, SoundSystem* runtime, uint32_t volume, int32_t* error);
  int (*sound_mix_link_bus2)(void* context, SoundSystem* runtime, uint32_t linked, int32_t* error);
  int (*sound_mix_link_buses9_10)(void* context, SoundSystem* runtime, uint32_t linked, int32_t* error);
  // Loads the world sound triggers.
  int (*sound_world_load)(void* context, SoundWorld* world, FileService* files, const int32_t* read_priority,
                          int32_t* error);
  int (*sound_world_attach)(void* context, SoundWorld* world, AudioServices* audio, int32_t* error);
  int (*sound_world_holds)(void* context, SoundWorld* world);

  // Renderer. Runs fn(data) on the renderer's owner thread, directly when already there.
  int (*draw_context_run_on_owner)(void* context, DrawContext* draw, RendererOwnerFn fn, void* data,
                                   int32_t* error);
  // Status style.
  int (*render_view_set_screen_format)(void* context, GameRenderer* renderer, uint32_t format);
  int (*game_renderer_set_screen_offset)(void* context, GameRenderer* renderer, int32_t x, int32_t y);

  // Game module.
  // Creates the module's FontSet and starts loading it.
  int (*module_fonts_start)(void* context, ModuleServices* services, int32_t* error);
  // Creates the module's LocTextSet.
  int (*module_texts_create)(void* context, ModuleServices* services, int32_t* error);
  // Loads the text tables of the language.
  int (*module_texts_language)(void* context, LocTextSet* texts, uint32_t language, int32_t* error);
  int (*game_module_script_host_attach)(void* context, GameModule* module, ScriptHost* host, int32_t* error);
  // 0 with 16 while the module still uses the host.
  int (*game_module_script_host_detach_begin)(void* context, GameModule* module, ScriptHost* host,
                                              int32_t* error);
  void (*game_module_script_host_detach_end)(void* context, GameModule* module, ScriptHost* host);
  // 1 once the module's state record has completed its own start.
  int (*game_module_started)(void* context, GameModule* module);
  // The "-track" name of the game arguments; null or empty when none was given.
  const char* (*game_module_track_name)(void* context, GameModule* module);
  // 1 with the current game module's bindings; 0 when there is none.
  int (*game_module_current_binding)(void* context, ModuleBinding* out);

  // Engine bridge host.
  // Binds the game's input frames and input maps to the bridge, from the worker's current
  // job; maps not loaded yet are loaded first through the bridge host's file service at the
  // read priority. A map that failed to load fails the bind with its error.
  int (*engine_bridge_bind_input)(void* context, EngineBridgeHost* holder, SourceJob* job,
                                  const int32_t* read_priority, int32_t* error);
  // Status style: the holder's state as the service reads it.
  int (*engine_bridge_host_state)(void* context, const EngineBridgeHost* holder, BootBridgeState* out);

  // Animation, at the release: the manager's loader (which counts as a user of the slot
  // table while bound), directory and set; resumable, release style.
  int (*anim_manager_release)(void* context, AnimManager* manager, FileService* files, int32_t* error);
};

// The table in use; never null.
const BootNeighbours* boot_neighbours(void);
// Installs a table (null: the stand-ins) and returns the one it replaces. Install before
// any boot service exists.
const BootNeighbours* boot_neighbours_install(const BootNeighbours* table);
// The stand-ins of the subsystems not built yet.
const BootNeighbours* boot_neighbours_unbuilt(void);
