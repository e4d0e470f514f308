// What the save code needs of the subsystems that come later: the options screen's backup
// copy, the boot service's language and display apply, the replay files and snapshot
// streams, the game module's replay items, the script VM's snapshot, and the memory-card
// screens that drive the save manager. Until those exist the installed table answers 129
// (unsupported); tests install scripted tables of their own.
#pragma once

#include <stdint.h>

#include "files/file_service.h"
#include "files/gamedata/game_data.h"
#include "host/platform/text.h"
#include "host/saves/save_store.h"

struct SnapshotStream;
struct ScriptState;
struct MemcardScreen;
struct ModuleServices;
struct SaveManager;

enum : uint32_t { MODULE_REPLAY_WORDS = 8 };

// What the saves use of the game module's shared services: its game data, text table and
// file service, the eight replay words a replay header carries, and the refresh and
// restart requests the save manager's device poll reads and clears. Whoever drives the save
// manager and the replay reads hands one in.
struct SaveServices {
  GameDataService* game_data;
  LocTextSet* texts;
  FileService* file_service;
  uint32_t replay_words[MODULE_REPLAY_WORDS];  // carried by the replay header record
  uint8_t refresh_request;  // read and cleared by the save manager's device poll
  uint8_t restart_request;
  ModuleServices* module;  // the game module's services, for the options' language and display
};

// What the player and the screen answered this frame (memcard_answers).
enum : uint32_t {
  MEMCARD_DISMISS = 1u << 0,
  MEMCARD_CONTINUE = 1u << 1,
  MEMCARD_SLOT_CHOSEN = 1u << 2,
  MEMCARD_DELETE_CHOSEN = 1u << 3,
  MEMCARD_CONFIRMED = 1u << 4,
  MEMCARD_ACCEPTED = 1u << 5,
  MEMCARD_RESCAN = 1u << 6,
  MEMCARD_LEFT_RIGHT = 1u << 7,
  MEMCARD_LIST_READY = 1u << 8,
};

// Screen actions the manager triggers.
enum : uint32_t {
  MEMCARD_ACTION_REFRESH = 0,
  MEMCARD_ACTION_FIRST_LIST = 1,
  MEMCARD_ACTION_SECOND_LIST = 2,
  MEMCARD_ACTION_LOAD_DONE = 3,
  MEMCARD_ACTION_NO_SAVE = 4,
};

struct SaveNeighbours {
  // Options screen: copies the two options words into the backup copy restored on cancel.
  void (*game_settings_backup)(GameOptions* options);
  // Boot service, boolean style: load the texts of the language of options word 0 bits
  // 22..24; apply the screen format of bits 20..21 and the offsets of word 1.
  int (*game_options_apply_language)(SaveServices* services, const GameOptions* options, int* error);
  int (*game_options_apply_display)(SaveServices* services, const GameOptions* options, int* error);

  // Replays: the check of a whole replay file image (0 valid, else 22, 42, 104 or 129),
  // and the snapshot stream's cursor reads and writes (0 or the stream's error).
  int (*replay_file_validate)(const uint8_t* image, uint64_t size);
  int (*snapshot_stream_write)(SnapshotStream* stream, const void* data, uint64_t length);
  int (*snapshot_stream_read)(SnapshotStream* stream, void* data, uint64_t length);

  // Game module: the 24-byte random state and the two words a replay snapshot carries;
  // 0, or 120 when the module has none.
  int (*module_replay_items)(GameModule* module, uint8_t** random, uint32_t** first, uint32_t** second);
  // Script VM: 1 when the state is the VM's of the module's current gameplay context.
  int (*script_state_current)(GameModule* module, ScriptState* state);
  int (*script_snapshot_write)(ScriptState* state, SnapshotStream* stream);
  int (*script_snapshot_read)(ScriptState* state, SnapshotStream* stream);

  // Memory-card screens: boolean entries unless they return a status.
  int (*memcard_attach_manager)(MemcardScreen* screen, SaveManager* manager, int* error);
  int (*memcard_detach_manager)(MemcardScreen* screen, SaveManager* manager, int* error);
  SaveManager* (*memcard_manager)(MemcardScreen* screen);
  uint8_t* (*memcard_signature)(MemcardScreen* screen);  // the screen's 20-byte buffer
  int (*memcard_load_start)(MemcardScreen* screen, uint32_t kind, const PlatformWChar* name, uint32_t selection,
                            int* error);
  // Status: prepares the replay image to save; sets the manager's data size.
  int (*memcard_replay_target_check)(MemcardScreen* screen, uint32_t selection, int* refused);
  int (*memcard_save_start)(MemcardScreen* screen, uint32_t kind, uint32_t selection, int* error);
  int (*memcard_transfer_cancel)(MemcardScreen* screen, int* requested, SaveOpStatus* status);  // status
  int (*memcard_transfer_finish)(MemcardScreen* screen, SaveIoResult* result, int* applied, int* error);
  int (*memcard_transfer_poll)(MemcardScreen* screen, SaveIoResult* result, SaveOpStatus* status);  // status
  int (*memcard_transfer_step)(MemcardScreen* screen, int* completed, SaveIoResult* result, int* error);
  int (*memcard_write_status)(MemcardScreen* screen, int* ready, int* done, SaveIoResult* result, int* error);
  int (*memcard_write_confirm)(MemcardScreen* screen, int* error);
  // This frame's answers (MEMCARD_ bits) and the slot they name.
  uint32_t (*memcard_answers)(MemcardScreen* screen, uint32_t* slot);
  // Shows the message of a text key; a null key shows the screen's own no-room message.
  void (*memcard_message)(MemcardScreen* screen, const char* key);
  void (*memcard_action)(MemcardScreen* screen, uint32_t action);
};

// The table in use; never null.
const SaveNeighbours* save_neighbours(void);
// Installs a table (null: the stand-ins) and returns the one it replaces.
const SaveNeighbours* save_neighbours_install(const SaveNeighbours* table);
