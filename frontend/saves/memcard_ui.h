// The common part of every save-device screen: the record a screen begins with, its bind
// to the one save manager of the services, the per-frame step, the request flags the
// manager reads, the texts and messages, the record transfers, and the teardown.
//
// Only one screen holds the save manager at a time (the services' holder); a second
// screen's attach or bind answers 16 until the first has torn down. Everything runs on the
// engine thread. Functions use the boolean style (1 done, 0 failure with the error through
// the last out parameter) unless they return a status code.
#pragma once

#include <stdint.h>

#include "files/saves/save_jobs.h"
#include "files/saves/save_manager.h"
#include "host/platform/folder.h"
#include "host/platform/text.h"
#include "host/saves/save_store.h"
#include "ui/core/ui_manager.h"
#include "ui/dialogs/popup.h"

struct FrontEndProcess;
struct ModuleServices;
struct MemcardScreen;
struct UiManager;

enum : uint32_t {
  MEMCARD_TEXT_UNITS = 800,
  MEMCARD_NAME_UNITS = 260,
  MEMCARD_LABEL_UNITS = 128,
  MEMCARD_DEVICES = 9,
  MEMCARD_CURSOR_MAX = 5,
  MEMCARD_REPLAY_MIN = 0x80000,
  MEMCARD_REPLAY_MAX = 0x800000,
};

enum : uint32_t {
  MEMCARD_TARGET_GAME = 0,
  MEMCARD_TARGET_REPLAY = 1,
  MEMCARD_TARGET_OPTIONS = 2,
};

enum : uint32_t {
  MEMCARD_MODE_FILES = 0,
  MEMCARD_MODE_BROWSE = 1,
  MEMCARD_MODE_BACK = 2,
  MEMCARD_MODE_SAVE = 3,
  MEMCARD_MODE_DELETE = 4,
  MEMCARD_MODE_LOAD = 5,
  MEMCARD_MODE_FINISHED = 6,
};

enum : uint32_t {
  MEMCARD_DISPLAY_ABSENT = 1,
  MEMCARD_DISPLAY_FILES = 2,
  MEMCARD_DISPLAY_PRESENT = 3,
};

// The kinds of message (what an answer does).
enum : uint32_t {
  MEMCARD_KIND_OVERWRITE = 1,
  MEMCARD_KIND_LOAD_CONFIRM = 2,
  MEMCARD_KIND_CONFIRM_DELETE = 3,
  MEMCARD_KIND_SAVE_DONE = 5,
  MEMCARD_KIND_LOAD_DONE = 6,
  MEMCARD_KIND_DELETE_DONE = 7,
  MEMCARD_KIND_DELETE_FAILED = 8,
  MEMCARD_KIND_PULLED_OUT = 9,
  MEMCARD_KIND_LOAD_FAILED = 10,
  MEMCARD_KIND_SAVE_FAILED = 11,
  MEMCARD_KIND_GAME_CORRUPT = 12,
  MEMCARD_KIND_CORRUPT_SAVE = 13,
  MEMCARD_KIND_INVALID_CARD = 18,
  MEMCARD_KIND_NO_SPACE = 19,
  MEMCARD_KIND_NO_SPACE_EXIT = 20,
  MEMCARD_KIND_STATUS = 22,
  MEMCARD_KIND_NAME_EXISTS = 23,
  MEMCARD_KIND_AUTOLOAD = 26,
};

// The popup events a screen's child-event slot hands on.
enum : uint32_t {
  MEMCARD_EVENT_OPTION0 = 15,
  MEMCARD_EVENT_OPTION2 = 17,
  MEMCARD_EVENT_CLOSED = 22,
};

// The save part of the UI services and the record the save manager takes, in one: filled
// from the game module's services by whoever prepares the front end's links.
struct MemcardServices {
  SaveServices saves;  // the manager's services; saves.module links the game module's
  ModuleServices* module;
  GameDataService* game_data;
  LocTextSet* texts;
  const uint8_t* popup_variant;  // the popup layout-variant byte; null: no popups
  PlatformHandle saves_folder;   // the user-data "saves" folder
  PlatformHandle user_data;
  uint32_t backup_count;
  uint8_t key[SAVE_KEY_SIZE];
  uint32_t key_length;  // 0 none, 16 a key
  SaveManager* manager;
  MemcardScreen* holder;
  SaveStore* store;
  int32_t closing;
  int32_t latched[2];
  int32_t close_error;
  void* game;  // the current gameplay, null in the front end
};

// What the status and finish records report: done and the first two latched errors.
struct MemcardResult {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
};

typedef int (*MemcardOp)(MemcardScreen* screen, int* error);

// The 13 operations a save-device screen fills; the manager's flow and the per-frame step
// call them. Slots 1, 8, 9, 10 and 11 take their extra arguments.
struct MemoryCardUiOps {
  MemcardOp device_refresh;                                    // 0: manager step 52
  int (*device_ready)(MemcardScreen* screen, int* done, int* error);  // 1
  MemcardOp device_cycle;                                      // 2: manager step 50
  MemcardOp idle;                                              // 3: every frame of step 29
  MemcardOp space_shortage;                                    // 4: manager step 23
  MemcardOp load_failed;                                       // 5: manager step 38
  MemcardOp load_done;                                         // 6: manager step 34
  MemcardOp refresh_display;                                   // 7
  int (*finish)(MemcardScreen* screen, int* error, void* reserved);  // 8: in mode 6
  int (*hints)(MemcardScreen* screen, uint8_t value, int* error);     // 9
  int (*delete_hint)(MemcardScreen* screen, int flag, int* error);    // 10
  int (*confirm_hint)(MemcardScreen* screen, int flag_a, int flag_b, int* error);  // 11
  MemcardOp load_confirm;                                      // 12
};

// Request bytes, in the order the cancel clears them (transfer started .. load requested).
struct MemcardRequests {
  uint8_t pending;
  uint8_t finished;
  uint8_t transfer_started;
  uint8_t save_requested;
  uint8_t delete_requested;
  uint8_t cancel_requested;
  uint8_t copy_requested;
  uint8_t retry_requested;
  uint8_t overwrite_confirmed;
  uint8_t load_requested;
  uint8_t next_device;
  uint8_t prev_device;
  uint8_t quiet;
  uint8_t single_device;
  uint8_t delete_allowed;
  uint8_t confirm_allowed;
};

// The common part of a save-device screen (allocated zeroed; screens put theirs after it).
struct MemcardScreen {
  UiScreen base;  // first: the UI manager holds the screen as its base
  void* owner_process;  // the front-end process, null for an overlay
  MemcardServices* services;
  void* gameplay;
  // An overlay's marks, undone by the teardown: the overlay layer's view was restored at
  // open, the "hud" screen was told to hide, the session screen must be closed.
  int32_t view_changed;
  uint32_t hud_hidden;
  uint32_t session_screen;
  UiManager* ui;
  SaveManager* manager;
  const MemoryCardUiOps* ops;
  void* page;
  PopupBox* popup;
  uint32_t page_step;
  int32_t page_error;
  uint32_t mode;
  uint32_t cursor;
  uint32_t display;
  uint32_t display_step;
  uint32_t target;
  uint32_t start_step;
  uint32_t bind_step;
  uint32_t teardown_step;
  uint32_t message_kind;
  uint32_t event_busy;
  uint32_t last_event;
  int32_t event_error;
  uint8_t status_shown;
  uint8_t keyboard_open;
  uint8_t bound;
  uint8_t busy;  // the screen's own work: the per-frame step waits
  uint8_t display_shown;  // the display's page work is done (the value alone before)
  PlatformWChar save_name[MEMCARD_NAME_UNITS];
  PlatformWChar message[2][MEMCARD_TEXT_UNITS];
  uint32_t message_current;
  uint32_t message_next;
  uint32_t popup_step;
  uint32_t popup_created_here;
  uint32_t option_count;
  PopupContent content;
  uint32_t content_handed;  // how many times the content was handed over (tests read it)
  uint32_t message_step;
  uint32_t message_id;
  uint32_t ops_step;
  MemcardRequests req;
  int32_t last_device;
  PlatformWChar save_label[MEMCARD_LABEL_UNITS];
  uint8_t data_kept;
  uint8_t image_held;
  uint8_t replay_source;
  SaveReplayReadJob transfer_job;
  SaveLoadApplyJob apply_job;
  SaveIoResult result;
  uint8_t* read_buffer;
  uint64_t read_size;
  uint8_t* record_buffer;
  uint64_t record_size;
  uint32_t record_kind;
  uint32_t record_argument;
  uint8_t signature[SAVE_SIGNATURE_SIZE];
  uint32_t update_step;
  // The transfer.
  uint32_t transfer_running;
  uint8_t transfer_finished;
  uint32_t transfer_kind;  // 0 replay, 1 game, 2 options
  uint32_t transfer_argument;
  uint8_t writing;
  uint32_t cancel_seen;
  uint8_t apply_started;
  uint8_t cancel_delivered;
  int32_t replay_error;
  int32_t transfer_errors[3];
  int32_t teardown_errors[3];
  int32_t release_errors[3];
  // The manager's action asked during its run, carried out once the run returns (+1; 0 none).
  uint32_t action_pending;
  // A message the manager asked for that answered 16 (another being built, or the popup
  // not ready): the per-frame step asks again until it is shown or fails.
  int (*message_pending)(MemcardScreen* s, int* error);
  uint32_t needed_blocks;  // the memory card screen's needed-block count
  void* owner_slot;
};

// Binding and linking.
int memcard_ui_bind(MemcardScreen* s, void* process, MemcardServices* services, UiManager* ui, void* gameplay,
                    uint32_t target, uint8_t replay_source, const MemoryCardUiOps* ops, int* error);
// The two callers' forms over the services record the front end's save screens share
// (memcard_screens_services): a front-end process's screen (22 without a process) and an
// in-game overlay over the gameplay and its overlay UI manager (22 without them or the
// services; 1 when the gameplay's module has no host context or the caller does not own it).
int memcard_ui_bind_front_end(MemcardScreen* s, FrontEndProcess* process, uint32_t target, uint8_t replay_source,
                              const MemoryCardUiOps* ops, int* error);
int memcard_ui_bind_in_game(MemcardScreen* s, void* gameplay, UiManager* overlay_ui, uint32_t target,
                            uint8_t replay_source, const MemoryCardUiOps* ops, int* error);
int memcard_ui_attach(MemcardScreen* s, int* error);
int memcard_ui_link_manager(MemcardScreen* s, SaveManager* m, int* error);
int memcard_ui_unlink_manager(MemcardScreen* s, SaveManager* m, int* error);

// Per frame. The input update runs the pause check in game (a lost pad skips the default
// input), else the default menu input unless a popup or the keyboard is up, then the
// per-frame step unless the screen's own work holds it.
int memcard_ui_input_update(MemcardScreen* s, UiInputContext* input, int* error);
int memcard_ui_update(MemcardScreen* s, int* error);
int memcard_ui_start(MemcardScreen* s, int* error);
int memcard_ui_menu_on(MemcardScreen* s, int* error);
int memcard_ui_menu_off(MemcardScreen* s, int* error);
int memcard_ui_menu_files(MemcardScreen* s, int* error);
int memcard_ui_message_clear(MemcardScreen* s, int* error);
int memcard_ui_show_checking(MemcardScreen* s, int* error);
// 3 the list on, 1 off; others 129; 22 without a page.
int memcard_ui_command(MemcardScreen* s, uint32_t command, int* error);
// The "onmenu" menu goes back to its own cursor (255: 0), which the screen remembers.
int memcard_ui_menu_restore(MemcardScreen* s, int* error);
// "@loadanim" on "exclam"; 12 when it cannot be queued, 22 for another refusal.
int memcard_ui_play_loadanim(MemcardScreen* s, int* error);
int memcard_ui_is_busy(MemcardScreen* s, int* live, int* error);
int memcard_ui_auto_enumerate(MemcardScreen* s, int* error);
// The checking text the page shows (one blank on the primary store).
int memcard_ui_checking_text(MemcardScreen* s, PlatformWChar out[MEMCARD_TEXT_UNITS], int* error);

// Request flags the manager reads; the take_ ones clear theirs.
uint8_t memcard_ui_save_requested(const MemcardScreen* s);
uint8_t memcard_ui_load_requested(const MemcardScreen* s);
uint8_t memcard_ui_delete_requested(const MemcardScreen* s);
uint8_t memcard_ui_overwrite_confirmed(const MemcardScreen* s);
uint8_t memcard_ui_op_pending(const MemcardScreen* s);
uint8_t memcard_ui_copy_requested(const MemcardScreen* s);
uint8_t memcard_ui_take_cancel(MemcardScreen* s);
uint8_t memcard_ui_take_retry(MemcardScreen* s);
uint8_t memcard_ui_take_next_device(MemcardScreen* s);
uint8_t memcard_ui_take_prev_device(MemcardScreen* s);

// Teardown.
int memcard_ui_teardown(MemcardScreen* s, MemcardResult* out);
int memcard_ui_step(MemcardScreen* s, int* error);
int memcard_services_close(MemcardServices* services, MemcardResult* out);
int memcard_services_close_step(MemcardServices* services, int* error);
// Frees what the screen still owns once it is torn down (its buffers).
void memcard_ui_free(MemcardScreen* s);

// Texts (UTF-16).
int memcard_ui_format_text(MemcardScreen* s, const char* key, const PlatformWChar* arg, int32_t number,
                           int number_flag, PlatformWChar out[MEMCARD_TEXT_UNITS], int* error);
int memcard_ui_device_label(MemcardScreen* s, uint32_t entry, PlatformWChar* out, uint32_t capacity, int* error);
int memcard_ui_free_space_text(MemcardScreen* s, uint32_t device, PlatformWChar* out, uint32_t capacity,
                               int* error);
int memcard_ui_status_text(MemcardScreen* s, uint32_t device, PlatformWChar* out, uint32_t capacity, int* error);
int memcard_status_text(MemcardScreen* s, PlatformWChar out[MEMCARD_TEXT_UNITS], int* error);

// Messages: each returns 1 once its content is handed over.
int memcard_popup_show(MemcardScreen* s, const PlatformWChar* text, uint32_t options, int32_t layer, uint8_t status,
                       int* error);
int memcard_msg_overwrite(MemcardScreen* s, int* error);
int memcard_msg_load_confirm(MemcardScreen* s, int* error);
int memcard_msg_confirm_delete(MemcardScreen* s, int* error);
int memcard_msg_save_done(MemcardScreen* s, int* error);
int memcard_msg_load_done(MemcardScreen* s, int* error);
int memcard_msg_delete_done(MemcardScreen* s, int* error);
int memcard_msg_delete_failed(MemcardScreen* s, int* error);
int memcard_msg_pulled_out(MemcardScreen* s, int* error);
int memcard_msg_load_failed(MemcardScreen* s, int* error);
int memcard_msg_save_failed(MemcardScreen* s, int* error);
int memcard_msg_game_corrupt(MemcardScreen* s, int* error);
int memcard_msg_corrupt_save(MemcardScreen* s, int* error);
int memcard_msg_invalid_card(MemcardScreen* s, int* error);
int memcard_msg_no_space(MemcardScreen* s, int* error);
int memcard_msg_no_space_exit(MemcardScreen* s, int* error);
int memcard_msg_name_exists(MemcardScreen* s, int* error);
int memcard_status_popup_show(MemcardScreen* s, int* error);
int memcard_status_popup_refresh(MemcardScreen* s, int* error);
int memcard_ui_handle_result(MemcardScreen* s, void* reserved, uint32_t event, int* error);
int memcard_ui_apply_choice(MemcardScreen* s, uint32_t choice, int* error);

// The shared ops members and a table of them.
int memcard_ops_device_refresh(MemcardScreen* s, int* error);
int memcard_ops_device_ready(MemcardScreen* s, int* done, int* error);
int memcard_ops_device_cycle(MemcardScreen* s, int* error);
int memcard_ops_idle(MemcardScreen* s, int* error);
int memcard_ops_no_space(MemcardScreen* s, int* error);
int memcard_ops_load_failed(MemcardScreen* s, int* error);
// Slots 0..6 and 12 of the shared screens; 7..11 stay empty for the screen to fill.
void memcard_ops_shared_fill(MemoryCardUiOps* ops);

// Transfers.
int memcard_ui_read_begin(MemcardScreen* s, uint32_t kind, const PlatformWChar* name, uint32_t argument, int* error);
int memcard_ui_write_begin(MemcardScreen* s, uint32_t kind, uint32_t argument, int* error);
int memcard_ui_replay_prepare(MemcardScreen* s, uint32_t argument, int32_t* record);
int memcard_ui_replay_release(MemcardScreen* s, MemcardResult* out);
int memcard_ui_replay_status(MemcardScreen* s, int* done, int* error);
int memcard_ui_ready(MemcardScreen* s);
int memcard_ui_transfer_chunk(MemcardScreen* s, int* completed, SaveIoResult* result, int* error);
int memcard_ui_write_progress(MemcardScreen* s, int* taken, int* finished, SaveIoResult* result, int* error);
int memcard_ui_write_commit(MemcardScreen* s, int* error);
int memcard_ui_transfer_cancel(MemcardScreen* s, int* state, SaveOpStatus* out);
int memcard_ui_transfer_poll(MemcardScreen* s, SaveIoResult* result, SaveOpStatus* out);
int memcard_ui_transfer_finish(MemcardScreen* s, SaveIoResult* result, int* applied, int* error);

// The handler slots every save-device screen shares: 2 show step, 3 enter, 4 hide step (done
// once the screen has finished), 5 close, 7 release (the teardown), 8 child event (the
// popup's answers), 13 (answers 0), 14 draw. A screen puts them in its own table.
int memcard_show_step(UiScreen* screen, int first, int* done, uint32_t* err);
// Slot 3: every page active, then the message box hidden.
int memcard_enter(UiScreen* screen, uint32_t argument, uint32_t* err);
// Slot 14: the default draw; in game the connect-controller notice while a pad is lost.
void memcard_ui_draw(UiScreen* screen, void* draw_context, void* argument);
int memcard_hide_step(UiScreen* screen, int* done, uint32_t* err);
void memcard_close(UiScreen* screen, uint32_t argument);
int memcard_release(UiScreen* screen, uint32_t* err);
int memcard_child_event(UiScreen* parent, UiScreen* child, uint32_t event, uint32_t* err);
uint8_t memcard_slot13(UiScreen* screen, UiPage* page, uint32_t value);
// Slot 10: the input update; a failure is latched into the UI manager (5 without a code).
int memcard_input_slot(UiInputContext* input, UiScreen* screen);
void memcard_handlers_fill(ScreenHandlerTable* table);

// The save code's memory-card entries over these screens.
void memcard_save_neighbours_fill(SaveNeighbours* table);
