// The save manager: the controller behind every memory-card screen (saving and loading
// game progress, settings and replays). One call per frame on the engine thread. It keeps
// the table of nine save devices (device 0 is the save store's folder and the only one that
// can be present), lists the slots of the selected kind, builds the save name, decides
// whether a save fits, creates the slot with its icon, runs the write or the read through
// the screen and the save store, deletes slots, and shows the right message at every turn.
//
// An overwrite never loses the previous save: a save under the slot's own name replaces
// its files through the store's pending-file commit, and a slot under another name is
// deleted only once the new save stands committed.
//
// The first error of any operation is latched until the record is zeroed.
#pragma once

#include <stdint.h>

#include "files/saves/save_icon_copy.h"
#include "files/saves/save_neighbours.h"
#include "host/saves/save_store.h"

enum : uint32_t {
  SAVE_MANAGER_DEVICES = 9,
  SAVE_MANAGER_SLOTS = 6,
  SAVE_MANAGER_NAME_UNITS = 260,
  SAVE_MANAGER_SLOT_NAME_UNITS = 128,
  SAVE_KIND_REPLAY = 0,
  SAVE_KIND_GAME = 1,
  SAVE_KIND_SETTINGS = 2,
};

// Condition bits of the current device.
enum : uint32_t {
  SAVE_CONDITION_NO_ROOM = 4,  // no slot listed and too little room for a first save
  SAVE_CONDITION_ABSENT = 8,
  SAVE_CONDITION_STATE7 = 16,
};

// Device states; 4 and 7 are set by the screen layer and mean unusable.
enum : int32_t {
  SAVE_DEVICE_READY = 0,
  SAVE_DEVICE_ABSENT = 1,
  SAVE_DEVICE_ERROR = 2,
  SAVE_DEVICE_SPACE_UNKNOWN = 3,
  SAVE_DEVICE_UNUSABLE = 4,
  SAVE_DEVICE_NAME_EXISTS = 6,
  SAVE_DEVICE_STATE7 = 7,
};

// Not now: a replay overwrite whose slot is not the one the name says.
enum : int { SAVE_MANAGER_NOT_NOW = 16385 };

struct SaveSlotEntry {
  PlatformWChar name[SAVE_MANAGER_SLOT_NAME_UNITS];
  char folder[SAVE_SLOT_FOLDER_SIZE];
  SaveSlotInfo info;
  int32_t present;
  int32_t valid;
  int32_t no_space;
};

struct SaveManager {
  SaveServices* services;
  SaveStore* store;
  MemcardScreen* screen;
  SaveSlotEntry slots[SAVE_MANAGER_SLOTS];
  PlatformWChar base_name[SAVE_MANAGER_NAME_UNITS];
  PlatformWChar custom_name[SAVE_MANAGER_NAME_UNITS];
  PlatformWChar picked_name[SAVE_MANAGER_SLOT_NAME_UNITS];
  PlatformWChar final_name[SAVE_MANAGER_NAME_UNITS];
  PlatformWChar written_name[SAVE_MANAGER_NAME_UNITS];  // the name the last write went to
  uint64_t slot_count;
  uint64_t data_size;
  uint64_t data_size_copy;
  uint64_t transfer_size;
  int32_t step;
  int32_t kind;
  uint32_t selected_slot;
  uint32_t load_selection;
  int32_t call_depth;
  int32_t messages;
  int32_t saving;
  int32_t deleting;
  uint32_t selected_device;
  uint32_t current_device;
  int32_t previous_device;
  uint32_t condition;
  int32_t device_state[SAVE_MANAGER_DEVICES];
  int32_t rescan;
  int32_t condition_changed;
  int32_t selectable;
  int32_t overwritable;
  int32_t deletable;
  int32_t computed;
  int32_t check_pending;
  int32_t saved;
  int32_t icon_made;
  int32_t device_poll[2];
  int32_t begun;
  int32_t target_slot;
  uint32_t device_change_mask;
  int32_t transfer_running;
  int32_t transfer_is_save;
  int32_t cancel_accepted;
  int32_t finished;
  SaveIoResult last_result;
  SaveIconCopy icon_job;
  SaveIconResult icon_result;
  int32_t icon_running;
  int32_t delete_pending;
  uint32_t delete_slot;
  int32_t delete_result;
  // An overwritten slot under another name, deleted once the new save is committed; -1 none.
  int32_t replaced_slot;
  int32_t cancelled;
  int32_t timer;
  int32_t sweep_countdown;
  int32_t sweep_device;
  int32_t sweep_enabled;
  uint64_t free_blocks[SAVE_MANAGER_DEVICES];
  uint64_t blocks_missing;
  int32_t device_error[SAVE_MANAGER_DEVICES];
  int32_t free_known[SAVE_MANAGER_DEVICES];
  int32_t device_seen[SAVE_MANAGER_DEVICES];
  float fade[2];
  float progress;
  int32_t first_error;
  SaveOpStatus close_status;
  int32_t closing;
};

// Lifecycle.
int save_manager_init(SaveManager* m, SaveServices* services, SaveStore* store, MemcardScreen* screen);
int save_manager_retarget(SaveManager* m, MemcardScreen* screen);
int save_manager_detach_screen(SaveManager* m);
int save_manager_cancel(SaveManager* m, SaveOpStatus* status);
int save_manager_cancel_quiet(SaveManager* m);
int save_manager_close(SaveManager* m, SaveOpStatus* status);
int save_manager_destroy(SaveManager* m, SaveOpStatus* status);

// Settings of the next flow.
int save_manager_enable_messages(SaveManager* m);
int save_manager_set_rescan(SaveManager* m, int32_t rescan);
int save_manager_select_device(SaveManager* m, uint32_t device);
int save_manager_open_device(SaveManager* m);
int save_manager_query_free(SaveManager* m, uint32_t device);
int save_manager_free_blocks(const SaveManager* m, uint32_t device, uint64_t* out);
int save_manager_condition_blocks(const SaveManager* m);
int save_manager_update_condition(SaveManager* m);
int save_manager_select_kind(SaveManager* m, uint32_t kind);
// A save of a kind; a target of 0 or more is also the selection (the player) handed to the screen.
int save_manager_select_kind_for_slot(SaveManager* m, uint32_t kind, int32_t target_slot);
// The selection a load hands to the screen (the player chosen on the load screen): 22 above 5.
int save_manager_set_selection(SaveManager* m, uint32_t selection);
int save_manager_set_name(SaveManager* m, const char* name);
int save_manager_rebuild_name(SaveManager* m);
int save_manager_set_data_size(SaveManager* m, uint64_t n);

// Names and slots.
int save_manager_build_name(SaveManager* m, PlatformWChar out[SAVE_MANAGER_NAME_UNITS]);
int save_manager_make_final_name(SaveManager* m);
int save_manager_display_name(SaveManager* m, PlatformWChar* out, uint64_t capacity);
int save_manager_list_slots(SaveManager* m);
int32_t save_manager_newest_slot(const SaveManager* m);

// The flow.
int save_manager_restart(SaveManager* m);
int save_manager_restart_checked(SaveManager* m);
int save_manager_begin(SaveManager* m);
int save_manager_set_step(SaveManager* m, int32_t step);
int save_manager_run(SaveManager* m);
int save_manager_write(SaveManager* m, const uint8_t* data, uint64_t length);
int save_manager_transfer_start(SaveManager* m, uint32_t slot, uint32_t selection, int save);
int save_manager_take_replay_save_result(SaveManager* m, SaveOpStatus* status);
