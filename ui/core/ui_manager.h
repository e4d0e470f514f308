// The UI manager and the life of its screens.
//
// Every menu, overlay, popup, keyboard, loading page and HUD is a screen: a structure that
// begins with UiScreen, driven through its kind's ScreenHandlerTable. A manager owns a
// stack of screens (first = top), a side list of always-on screens, one busy screen (the
// one whose resumable step owns the manager) and a retire list of screens whose destroy
// callback could not free them yet. Once per frame its owner calls ui_manager_frame, which
// moves the active screens of the stack through their phases and gives every active side
// screen its input update.
//
// Engine thread only; nothing here locks. Handlers return non-zero for success, or 0 with
// the error in their u32 out parameter (a failure without one counts as 5).
#pragma once

#include <stdint.h>

struct FontSet;
struct LocTextSet;
struct UiInputContext;
struct UiLayoutLoader;
struct UiManager;
struct UiPage;
struct UiScreen;
struct UiTextStyle;

// ScreenPhase: 0 and values outside 2..7 are skipped by the phase machine.
enum : uint32_t {
  SCREEN_PHASE_QUEUED = 1,
  SCREEN_PHASE_ACTIVATE = 2,
  SCREEN_PHASE_ENTERING = 3,
  SCREEN_PHASE_SHOWING = 4,
  SCREEN_PHASE_RUNNING = 5,
  SCREEN_PHASE_HIDING = 6,
  SCREEN_PHASE_CLOSING = 7,
  SCREEN_PHASE_CLOSED = 8,
};

// The screen's flag word.
enum : uint16_t {
  UI_SCREEN_CHILD = 0x0001,
  UI_SCREEN_CHILD_COUNT = 0x0006,  // children open over this screen, 0..3
  UI_SCREEN_DRAWN = 0x0008,
  UI_SCREEN_FIRST_STEP = 0x0010,
  UI_SCREEN_ACTIVE = 0x0020,
  UI_SCREEN_SIDE = 0x0040,
  UI_SCREEN_RETIRE = 0x0080,
  UI_SCREEN_PHASE = 0x3F00,
  UI_SCREEN_REPLACED = 0x4000,
};

enum : uint8_t { UI_PAD_NONE = 255, UI_PAD_COUNT = 4 };

// The child events a parent's slot 8 (and slot 9) receives.
enum : uint32_t { UI_CHILD_ACTIVATED = 21, UI_CHILD_CLOSED = 22 };

// ui_manager_frame's results.
enum : int {
  UI_FRAME_OK = 0,
  UI_FRAME_BAD_ARGUMENT = 1,
  UI_FRAME_MISSING_HANDLER = 2,
  UI_FRAME_FAILED = 3,
};

// The 25 handler slots of a screen kind, in this order; null slots are missing.
struct ScreenHandlerTable {
  int (*pause_query)(UiScreen* screen, int* allowed, uint32_t* err);                        // 0
  int (*activate)(UiScreen* screen, uint32_t* err);                                         // 1
  int (*show_step)(UiScreen* screen, int first, int* done, uint32_t* err);                  // 2
  int (*enter)(UiScreen* screen, uint32_t argument, uint32_t* err);                         // 3
  int (*hide_step)(UiScreen* screen, int* done, uint32_t* err);                             // 4
  void (*close)(UiScreen* screen, uint32_t argument);                                       // 5
  int (*close_step)(UiScreen* screen, uint32_t argument, int* done, uint32_t* err);         // 6
  int (*release)(UiScreen* screen, uint32_t* err);                                          // 7
  int (*child_event)(UiScreen* parent, UiScreen* child, uint32_t event, uint32_t* err);     // 8
  int (*child_event_step)(UiScreen* parent, UiScreen* child, uint32_t event, int* done,
                          uint32_t* err);                                                   // 9
  int (*input_update)(UiInputContext* input, UiScreen* screen);                             // 10
  int (*menu_button)(UiScreen* screen, void* menu, int32_t row, uint32_t press, uint32_t* err);  // 11
  int (*modal_step)(UiScreen* screen, int* done, uint32_t* err);                            // 12
  uint8_t (*layout_event)(UiScreen* screen, UiPage* page, uint32_t value);                  // 13
  void (*draw)(UiScreen* screen, void* draw_context, void* argument);                       // 14
  int (*menu_scroll)(UiScreen* screen, void* menu, uint32_t event, int32_t value, uint32_t* flags,
                     uint32_t* err);                                                        // 15
  int (*item_event)(UiScreen* screen, void* element, uint32_t event, uint32_t* err);        // 16
  int (*toggle_changed)(UiScreen* screen, void* pager, int32_t direction, uint32_t* flags, uint32_t* err);  // 17
  int (*choice_changed)(UiScreen* screen, void* choice, uint32_t event, uint32_t* flags, uint32_t* err);    // 18
  int (*element_config)(UiScreen* screen, void* element, uint32_t* err);                    // 19
  int (*input_pre)(UiInputContext* input, UiScreen* screen, int* handled, uint32_t* err);   // 20
  int (*input_post)(UiInputContext* input, UiScreen* screen, uint32_t* err);                // 21
  int (*command)(UiScreen* screen, uint32_t command, uint32_t argument, uint32_t* result, uint32_t* err);  // 22
  int (*text_request)(UiScreen* screen, uint32_t item, const uint16_t* text, uint32_t length, uint32_t* result,
                      uint32_t* err);                                                       // 23
  int (*activate_step)(UiScreen* screen, int* done, uint32_t* err);                         // 24
};

// One pad's input as the input updates read it.
struct UiPadRecord {
  const void* input_map;    // the port's input map program
  const void* input_state;  // its input state
  const void* pad_state;    // the port's pad state
};

// What the input updates receive: the four pads and the one being delivered.
struct UiInputContext {
  UiPadRecord* pads;  // four records; null when the owner has none
  UiPadRecord* current;
  uint8_t current_index;
  uint8_t forced;
};

// A record whose first field is the UI sound function.
struct UiSoundHook {
  int (*play)(UiSoundHook* hook, uint32_t sound, uint32_t* err);
};

struct UiManager {
  uint64_t animation_count;
  void* animations;   // the attached layout file's element animations
  void* event_sink;   // gets layout events no screen handled; may be null
  LocTextSet* texts;
  FontSet* fonts;
  UiTextStyle* text_style;
  UiLayoutLoader* resources;
  UiSoundHook* sound;
  UiInputContext* input;
  uint32_t error;  // the first failure, latched until ui_manager_init
  const uint8_t* layout_data;
  uint64_t layout_size;
  UiScreen* side_first;
  UiScreen* side_last;
  UiScreen* stack_first;  // the top
  UiScreen* stack_last;
  UiScreen* busy;
  UiScreen* retire_first;
  UiScreen* retire_last;
  int32_t reentry;  // raised while a destroy callback runs; -1 refuses releases
};

struct UiScreen {
  UiScreen* next;  // toward the bottom of the stack, or on along the side list
  UiScreen* previous;
  UiScreen* parent;  // the screen a child was opened over
  void* destroy_data;
  // Frees the screen and returns non-zero, or 0 when it cannot free it now.
  int (*destroy)(void* data, UiScreen* screen);
  UiPage* pages_first;
  UiPage* pages_last;
  uint32_t linked;
  uint32_t in_stack;
  const ScreenHandlerTable* handlers;
  UiManager* manager;
  uint32_t identity;
  uint16_t flags;
  uint8_t retiring;            // the close call completed; only the release (slot 7) remains
  uint8_t close_running;       // slot 6 is being stepped
  uint8_t input_pending;       // a modal step (slot 12) must finish before input is delivered
  uint8_t pending_pad;         // delivered after the modal step; 255 none
  uint8_t activation_running;  // slot 24 is being stepped
  uint8_t parent_notice;       // the parent's slot 9 must still be stepped for this close
  uint8_t closing_child;
  uint8_t queued_found;
  UiScreen* continue_at;  // the screen below this one when its close began
  UiScreen* retire_next;
  uint32_t in_retire;
  uint32_t released;
  uint8_t current_pad;
  uint8_t pad_mask;
  uint8_t spare[2];
  uint8_t player;  // the local player a per-player screen was opened for (0 or 1)
};

// The default table: slot 5 does nothing, 7 frees the pages, 8 answers 1, 10 and 14 are
// the default input update and draw, 13 answers 0.
const ScreenHandlerTable* ui_default_handlers(void);

uint32_t ui_screen_phase(const UiScreen* screen);
void ui_screen_set_phase(UiScreen* screen, uint32_t phase);

void ui_manager_init(UiManager* manager);
void ui_screen_init(UiScreen* screen, UiManager* manager);

// The opens return 0, or 1 for a missing argument, a screen of another manager, or one that
// is linked, retired or released.
int ui_screen_open(UiManager* manager, UiScreen* screen, int activate, int retire);
int ui_screen_open_next(UiManager* manager, UiScreen* screen);
int ui_screen_open_replacing(UiManager* manager, UiScreen* screen);
int ui_screen_open_child(UiManager* manager, UiScreen* screen);
// Appends an always-on screen to the side list; the same refusals as the opens.
int ui_side_append(UiManager* manager, UiScreen* screen);
// The first count screens from the top hide and retire; 1 for a null manager.
int ui_screen_stack_hide(UiManager* manager, int32_t count);
// Every screen of the stack closes and retires: 0, 22 for a null manager, 16 while the busy
// screen has input pending.
int ui_close_all(UiManager* manager);
// The stack from the top, then the side list; null when absent.
UiScreen* ui_screen_find(UiManager* manager, uint32_t identity);
// Slot 22: 22 without a screen or table, 129 without the slot; else the handler's error,
// or 5 when it failed without one.
int ui_screen_command(UiScreen* screen, uint32_t command, uint32_t argument);
void ui_screen_unlink(UiScreen* screen);
// 1 when the destroy callback freed the screen; 0 when refused, or when the callback could
// not free it (the screen then waits on the retire list).
int ui_screen_release(UiScreen* screen);
// Retries the retire list: 1 when it ends empty.
int ui_retire_flush(UiManager* manager);
// Off the retire list, pages freed, unlinked: for the kinds' destroy functions.
void ui_screen_detach(UiScreen* screen);
// Frees the animation table and forgets the layout data once nothing is left: 1, else 0.
int ui_manager_detach_layouts(UiManager* manager);

// The per-frame pass: UI_FRAME_ with the error in *err.
int ui_manager_frame(UiManager* manager, UiInputContext* input, uint32_t* err);
int ui_primary_step(UiManager* manager, UiInputContext* input, uint32_t* err, int* waiting);
int ui_primary_update(UiManager* manager, UiInputContext* input, uint32_t* err, int* closed, int* activated,
                      int* waiting, UiScreen* start);
int ui_input_owner_finish(UiManager* manager, UiScreen* screen, uint32_t* err, int* closed, int* waiting);

// The pages' share: the sequence step of every page (1, or 0 with the failing status), the
// free, the default input update and the default draw (the button hints and menu rows of
// wide output placed, every visible page drawn, the moved values restored).
int ui_page_update_sequences(UiScreen* screen, uint32_t* err);
void ui_screen_free_pages(UiScreen* screen);
int ui_default_input_update(UiInputContext* input, UiScreen* screen);
void ui_default_draw(UiScreen* screen, void* draw_context, void* argument);

// The UI_PRIMARY_FAILURE records printed by this process so far (at most 16).
uint32_t ui_failure_records(void);
