// The screens a player sees around his saves: the start-up autoload check and the save and
// load menu. The autoload screen is a save-device screen (memcard_ui.h); the menu only
// leads to the screens that are. Engine thread only.
#pragma once

#include <stdint.h>

#include "frontend/saves/memcard_ui.h"
#include "ui/core/ui_manager.h"

struct FrontEndProcess;
struct PopupBox;
struct UiPage;

// The save services record the front end's save-device screens share; installed by the
// product (null until the front end's links are prepared).
typedef MemcardServices* (*MemcardServicesSource)(void);
MemcardServicesSource memcard_screens_services_install(MemcardServicesSource source);
MemcardServices* memcard_screens_services(void);

// ---- the save and load menu ("25saveload") --------------------------------------------------

struct SaveloadMenu {
  UiScreen base;  // first: the manager holds the menu as its screen
  FrontEndProcess* process;
  UiScreen** slot;
  UiPage* page;
  PopupBox* popup;  // the new-game question
  UiScreen* next;
  uint32_t page_step;
  uint32_t page_error;
  uint8_t pad;        // the pad that confirmed "4new game"
  uint8_t confirmed;  // the question was answered Yes
};

// Restarts the front end's character scene for a new default player: 0, or the error.
typedef int (*SaveloadSceneRestart)(FrontEndProcess* process);
// The restart the new-game answer runs (null: unbuilt, 129). Returns the previous one.
SaveloadSceneRestart saveload_scene_restart_install(SaveloadSceneRestart restart);

int saveload_menu_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
UiScreen* saveload_menu_as_screen(UiScreen* const* slot);
int saveload_menu_destroy(void* anchor, UiScreen* screen);
// The value a menu element carries (by its name); 0 for an element the menu does not know.
int saveload_item_value(const void* element, uint32_t* value);
// The screen id a confirmed value asks for: the value below 4, else the value with the
// confirming pad's bit.
uint32_t saveload_request_id(uint32_t value, uint32_t pad);

// ---- the start-up autoload check ("06bAutoload") --------------------------------------------

enum : uint32_t {
  MEMCARD_KIND_BIT_GAME = 1,
  MEMCARD_KIND_BIT_OPTIONS = 2,
  MEMCARD_KIND_BIT_REPLAY = 4,
  MEMCARD_HIDE_FRAMES = 35,
  MEMCARD_URI_FIRST = 1024,
  MEMCARD_URI_LAST = 524288,
};

// Blocks the saves of the missing kinds (bits above) would take.
uint64_t memcard_needed_blocks(uint32_t kinds);
// The saves folder's URI into a buffer of 1024 bytes doubled while it does not fit (38
// from the store), never past 524288; then handed to the desktop. 0; 12 without memory;
// 38 when even the largest buffer is too small; the store's other errors; 5 when the
// desktop cannot open it. *capacity (when given) is the last buffer's size.
int memcard_open_saves_folder(SaveStore* store, uint64_t* capacity);
// The same over any source of the URI (fetch answers 38 while the buffer is too small).
typedef int (*MemcardUriFetch)(void* user, char* buffer, uint64_t size);
int memcard_open_folder_uri(MemcardUriFetch fetch, void* user, uint64_t* capacity);
// Tests: the allocator of the URI buffers (null restores malloc); returns the previous one.
typedef void* (*MemcardUriAlloc)(size_t size);
MemcardUriAlloc memcard_uri_alloc_install(MemcardUriAlloc alloc);

struct MemcardAutoload {
  MemcardScreen mc;  // first: the save-device screen's common part
  UiScreen* next;    // the screen the hand-over made
  uint32_t phase;    // 0 options scan, 1 game scan, 2 replay scan, 3 over, 5 game load started
  int32_t newest;    // the newest game save on device 0
  uint32_t kinds;    // kinds without a save (bits above); all at creation
  uint32_t kinds_at_end;
  uint32_t hide_counter;
  uint32_t refresh_step, reopen_step, load_step, flow_step;
  uint32_t load_kind, load_entry;
  uint32_t handover_step;
  int32_t handover_error;
  uint8_t space_done;
  uint8_t initialised;
  uint8_t handover_done;
  uint32_t apply_pending;
  uint32_t scan_frames;  // frames spent before the scan was over (the bench reads it)
};

int memcard_card_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
UiScreen* memcard_card_as_screen(UiScreen* const* slot);
int memcard_card_destroy(void* anchor, UiScreen* screen);
// The screen's ops table and handler table (tests drive the members through them).
const MemoryCardUiOps* memcard_card_ops(void);
const ScreenHandlerTable* memcard_card_handlers(void);
// The hand-over to the next front-end screen: 1 once it has run (or runs no more); 0 with
// the latched error.
int memcard_card_open_next(MemcardAutoload* a, int* error);

// ---- the memory card select ("120MCselect") -------------------------------------------------

struct CardSelect {
  MemcardScreen mc;  // first: the save-device screen's common part
  UiScreen* next;
  uint8_t save_mode;  // 1 saves the options, 0 loads
  uint8_t exit_flag;  // the finish asks the switchboard with 2
  uint8_t confirmed;  // a row was confirmed
  uint8_t cancelled;  // the player went back
  int32_t last_device_shown;
};

int card_select_create(UiScreen** slot, FrontEndProcess* process, uint32_t target, uint8_t save_mode,
                       uint8_t exit_flag, uint32_t* err);
int card_select_create_save_options(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
UiScreen* card_select_as_screen(UiScreen* const* slot);
int card_select_free(UiScreen** slot, uint32_t* err);
int card_select_destroy(void* anchor, UiScreen* screen);
const MemoryCardUiOps* card_select_ops(void);
const ScreenHandlerTable* card_select_handlers(void);
// Whether the row of an entry is offered (1) or refused (0) on the current device.
int card_select_row_offered(const CardSelect* c, uint32_t entry);
// The code the finish hands the switchboard: 2 with the exit flag, 1 after a replay load
// that keeps its data, else 0.
uint32_t card_select_exit_value(const CardSelect* c);

// ---- the profile save and load screen ("93profile_load") ------------------------------------

struct OnScreenKeyboard;

enum : uint32_t { PROFILE_MODE_NEW = 1, PROFILE_MODE_LOAD = 2, PROFILE_MODE_SAVE = 3, PROFILE_ROWS = 6 };

struct ProfileScreen {
  MemcardScreen mc;  // first: the save-device screen's common part
  UiScreen* next;
  uint32_t player;  // 0 or 1
  uint32_t pad;     // 0..5
  uint32_t exit_mode;
  uint32_t career_step;
  uint32_t keyboard_step;
  OnScreenKeyboard* keyboard;
  uint32_t screen_mode;  // 1 new, 2 load, 3 save
  uint8_t pad_mask;
};

int profile_screen_create(UiScreen** slot, FrontEndProcess* process, uint32_t mode, uint8_t pad_mask, uint32_t* err);
int profile_screen_create_load(UiScreen** slot, FrontEndProcess* process, uint8_t pad_mask, uint32_t* err);
int profile_screen_set_exit(UiScreen* screen, uint32_t exit_mode, uint32_t* err);
int profile_screen_free(UiScreen** slot, uint32_t* err);
UiScreen* profile_screen_as_screen(UiScreen* const* slot);
int profile_screen_destroy(void* anchor, UiScreen* screen);
const MemoryCardUiOps* profile_screen_ops(void);
const ScreenHandlerTable* profile_screen_handlers(void);
// The pad of a mask: its lowest set bit of 0..5; 5 when none is set.
uint32_t profile_pad_of_mask(uint8_t mask);
// Whether the row of an entry is offered; *first_empty_taken carries the save modes' one
// empty row across the rows of a refresh.
int profile_row_offered(const ProfileScreen* p, uint32_t entry, int* first_empty_taken);
// A save's time stamp as the rows show it: "%u/%u/%u" (day, month, year) and "%02u:%02u";
// 132 when a text does not fit, the converter's errors for a time it cannot convert.
int profile_date_texts(uint64_t filetime, char* date, size_t date_size, char* time, size_t time_size);
// The name the keyboard returned: an empty one is the player's default name; it becomes the
// player's name and the save's, and the save is asked for.
int profile_screen_name_entered(ProfileScreen* p, const char* text, int* error);
