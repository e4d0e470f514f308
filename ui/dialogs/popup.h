// The popup box: the game's message box, a child screen over the screen that opened it,
// with a title, a body, up to five options, a closing text and a frame, built from the
// layout page "popup". It reports the chosen option to its parent's slot 8 (15 + option,
// or 20 when cancelled); an option may first ask a nested Yes/No popup. In text-entry
// mode (option count -1) its entry field opens the on-screen keyboard. Engine thread only.
#pragma once

#include <stdint.h>

#include "ui/core/ui_manager.h"
#include "ui/dialogs/dialog_text.h"

struct FrontEndProcess;
struct GameplayContext;
struct OnScreenKeyboard;
struct ShellContext;
struct UiElement;

enum : uint32_t {
  POPUP_OPTIONS = 5,
  POPUP_PARTS = 18,
  POPUP_ANSWER_FIRST = 15,  // 15..19: option 0..4
  POPUP_ANSWER_CANCEL = 20,
  POPUP_ENTRY_MAX = 63,
};

// The named parts of the "popup" page, by index.
enum : uint32_t {
  POPUP_WHITEFG = 0,
  POPUP_REDBG = 1,
  POPUP_GREY = 2,
  POPUP_BIG_OUTLINE = 3,
  POPUP_BIG_SHAPE = 4,
  POPUP_SMALL_OUTLINE = 5,
  POPUP_SMALL_SHAPE = 6,
  POPUP_SHADOW = 7,
  POPUP_BLACK_BG = 8,
  POPUP_MENU = 9,
  POPUP_BUTTONS = 10,
  POPUP_TEXT = 11,
  POPUP_TITLE = 12,
  POPUP_POST = 13,
  POPUP_ENTER_TEXT_BOX = 14,
  POPUP_TEXT_BOX_PAIR = 15,
  POPUP_ENTRY_LABEL = 16,
  POPUP_ENTER_BACKGROUND = 17,
};

struct PopupConfirmation {
  UiTextValue question;  // kind 0: the option is reported at once
  int32_t initial_cursor;
};

struct PopupContent {
  UiTextValue body;
  UiTextValue title;
  UiTextValue entry_label;
  UiTextValue entry_text;
  UiTextValue options[POPUP_OPTIONS];
  UiTextValue post;
  PopupConfirmation confirmations[POPUP_OPTIONS];
  int32_t option_count;  // -1 text entry, 0..5
  int32_t initial_cursor;
  int32_t layer_offset;
  int32_t user_value;
  float min_width;  // 0: 300 when centred, else 472
  float x_offset, y_offset;
  int32_t max_entry;
  uint32_t frame_style;  // 0 flat, 1 shaped, 2 black background
  uint8_t cancellable;
  uint8_t parent_input_first;
  uint8_t centre_options;
  uint8_t centred;
};

struct PopupBox {
  UiScreen base;  // first: the manager holds the popup as its screen
  FrontEndProcess* process;
  ShellContext* shell;
  GameplayContext* gameplay;
  PopupBox** slot;
  PopupBox* nested;
  OnScreenKeyboard* keyboard;
  int32_t pending_option;
  int32_t answer;  // -1 none
  uint8_t answered;
  UiPage* page;
  UiElement* parts[POPUP_PARTS];
  UiElement* options[POPUP_OPTIONS];
  float part_position[POPUP_PARTS][3];
  float face_size[3];         // "whitefg"
  float small_shape_size[3];  // "Small shape"
  float background_size[3];   // "EnterBackground"
  float width, height, widest_option, menu_offset[2];
  uint32_t frame_style;
  int32_t layer_offset;
  int32_t option_count;
  int32_t initial_cursor;
  uint8_t cancellable;
  uint8_t select_ignored;
  int32_t max_entry;
  int32_t user_value;
  uint8_t parent_input_first;
  uint8_t laid_out;
  uint8_t content_set;
  uint8_t centre_options;
  uint8_t options_centred;  // the rows were realigned by the content in force
  int32_t grow_frame;
  int32_t grow_frames;
  float grow[2];
  uint32_t error;
  PopupContent content;
  float focused_colour[4];
  float normal_colour[4];
  char* entry_text;
  char* caption;
  float target_scale[3];
  uint8_t load_state;  // 0 none, 1 loaded, 2 opening sequence requested
  uint32_t load_error;
  uint32_t token;  // the gameplay form's destroy token word
};

int popup_init(PopupBox** slot, FrontEndProcess* process, ShellContext* shell, GameplayContext* gameplay,
               UiManager* manager, UiScreen* parent, uint32_t* err);
int popup_create_gameplay(PopupBox** slot, GameplayContext* gameplay, UiScreen* parent, uint32_t* err);
int popup_set_content(PopupBox* popup, const PopupContent* content, uint32_t* err);
int popup_open(PopupBox* popup, uint32_t* err);
int popup_get_value(const PopupBox* popup, int32_t* value);
int popup_destroy(PopupBox** slot, uint32_t* err);
int popup_destroy_callback(void* token, UiScreen* popup);
int popup_release_now(PopupBox** slot, uint32_t* err);
const ScreenHandlerTable* popup_handlers(void);

// The handler slots and steps, for the table and its tests.
int popup_find_elements(PopupBox* popup, uint32_t* err);
int popup_layout(PopupBox* popup, uint32_t* err);
int popup_apply_content(PopupBox* popup, const PopupContent* content, uint32_t* err);
int popup_menu_start(UiScreen* screen, uint32_t argument, uint32_t* err);
int popup_menu_query(UiScreen* screen, void* menu, uint32_t event, int32_t value, uint32_t* flags, uint32_t* err);
int popup_item_event(UiScreen* screen, void* element, uint32_t event, uint32_t* err);
int popup_child_event(UiScreen* parent, UiScreen* child, uint32_t event, uint32_t* err);
// Sets a text with its breaks and folds its lines into the running size w, h: 1, or 0.
int popup_set_wrapped_text(PopupBox* popup, UiElement* label, const UiTextValue* value, float* w, float* h,
                           uint32_t* err);
// Cuts the entry text to the entry field, ending in "...": 1, or 0 with *err.
int popup_fit_entry_text(PopupBox* popup, uint32_t* err);
