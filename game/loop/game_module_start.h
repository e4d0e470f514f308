// The game module's start and retirement: the engine thread's "outer construction" stage
// builds the module and its services in a fixed order and queues the first loading
// process; at shut-down the processes are retired, then the module and its services,
// resumably, with every step recorded so that a refused start is undone exactly.
#pragma once

#include <stdint.h>

#include "game/loop/game_launch.h"
#include "game/loop/game_module.h"

struct ConsoleSettings;

// What the engine thread hands to the start. The two key inputs are optional: each is a
// 16-byte key or absent (null and 0).
struct GameModuleStartConfig {
  GameModule* module;
  ModuleLinks* links;
  GameBridgeRecord* bridge;
  GameLaunch* launch;
  GameRenderRecord* render;
  const ConsoleSettings* console;
  FileService* file_service;
  int32_t* read_priority;
  // The game data's inputs.
  GameOptions* options;
  SessionState* session;
  const HighScoreTables* high_scores;
  const LocationTable* locations;
  // The console executable.
  const uint8_t* image;
  uint64_t image_size;
  const ReleaseIdentity* identity;
  // The boot service's parameters.
  AnimManager* animation;
  BootSoundObjects sound;
  // The renderer's inputs.
  const void* light_table;
  uint32_t title_parameters[3];
  uint32_t key_word;  // 0 and all ones are refused
  const uint8_t* save_key;
  uint64_t save_key_length;
  const uint8_t* console_key;
  uint64_t console_key_length;
  int32_t argument_count;
  const char* const* arguments;
};

// The error tables built from the console executable: the name record the front end's map
// graphics read (four 64-byte picture names, then 22 entries of an id and a 40-byte name).
enum : uint32_t { GAME_ERROR_TABLES_SIZE = 1224 };

struct GameModuleStart {
  GameModuleStartConfig config;
  SaveSigningKey key;  // the 24-byte key area: 16 key bytes, a done word and a present word
  const uint8_t* saved_key;
  uint64_t saved_key_length;
  HostContext* host;
  GameDataService* game_data;
  BootService* boot;
  EngineProcess* loading;
  GameRenderer* renderer;
  uint32_t render_opened;  // the render module's open ran (a failed one leaves what it made)
  alignas(16) uint8_t error_tables[GAME_ERROR_TABLES_SIZE];
  uint32_t started;
  uint32_t start_complete;
  uint32_t created;
  uint32_t registered;
  uint32_t retired;
  uint32_t music_retired;
  uint32_t step;           // of the retirement
  uint32_t services_step;  // of its first step
  int32_t first_error;
  int32_t second_error;
  int32_t degraded;  // 12 when the console clock anchor could not be allocated
};

// Called once by the outer-construction stage: 0 or the first failure. A failure leaves
// the flags as they are, so the retirement undoes only what was done.
int game_module_start(GameModuleStart* start, const GameModuleStartConfig* config);
// 0 once everything is retired; 16 means call again; other codes are the failure of the
// step that stopped, which the next call retries.
int game_module_retire(GameModuleStart* start);
// The first step of the retirement, resumable on its own.
int game_module_services_retire(GameModuleStart* start);

// The shut-down retirement of the processes left on the loop and in the links.
struct GameProcessesRetire {
  uint32_t state;
  uint32_t stop_called;
  int32_t first_error;
  int32_t second_error;
  int32_t stop_error;
  GameBridgeRecord* bridge;
  ModuleLinks* links;
};
int game_module_processes_retire(GameProcessesRetire* record, GameBridgeRecord* bridge, ModuleLinks* links,
                                 int* done);
