// The on-screen keyboard: a child screen over the screen that opened it, with an 84-key
// grid (6 rows of 14) that the pad's highlight moves over, a one-line text field with its
// text cursor and scroll arrows, and a caption. The text lives in a 64-byte buffer;
// Enter (event 13) and ESC or UIPrevious (event 14) reach the parent through its slot 16.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "ui/core/ui_manager.h"

struct FrontEndProcess;
struct GameplayContext;
struct PopupBox;
struct ShellContext;
struct UiElement;

enum : uint32_t {
  OSK_KEYS = 84,
  OSK_COLUMNS = 14,
  OSK_TEXT_BYTES = 64,
  OSK_EVENT_ACCEPTED = 13,
  OSK_EVENT_CANCELLED = 14,
};

// Key indices with a name of their own.
enum : int32_t {
  OSK_KEY_ESC = 0,
  OSK_KEY_Q1 = 4,
  OSK_KEY_Q10 = 13,
  OSK_KEY_TILDE = 14,
  OSK_KEY_BACK = 27,
  OSK_KEY_TAB = 28,
  OSK_KEY_Q = 29,
  OSK_KEY_BACKSLASH = 41,
  OSK_KEY_CAPS = 42,
  OSK_KEY_A = 43,
  OSK_KEY_ENTER = 55,
  OSK_KEY_SHIFT = 56,
  OSK_KEY_ARR_UP = 69,
  OSK_KEY_CLEAR = 70,
  OSK_KEY_SPACE = 75,
  OSK_KEY_ARR_LEFT = 76,
  OSK_KEY_ARR_DOWN = 79,
  OSK_KEY_ARR_RIGHT = 83,
};

enum : int32_t { OSK_LAYOUT_REGULAR = 0, OSK_LAYOUT_COMPACT = 1, OSK_LAYOUT_EXPANDED = 2 };
enum : int32_t { OSK_MOVE_UP = 0, OSK_MOVE_DOWN = 1, OSK_MOVE_LEFT = 2, OSK_MOVE_RIGHT = 3 };

struct OnScreenKeyboard {
  UiScreen base;  // first: the manager holds the keyboard as its screen
  FrontEndProcess* process;
  ShellContext* shell;
  GameplayContext* gameplay;
  uint32_t token;  // the gameplay form's destroy token word
  OnScreenKeyboard** slot;
  PopupBox* owner_popup;
  UiPage* page;
  UiElement* backgrounds[3];  // back_reg, back_com, back_exp
  char text[OSK_TEXT_BYTES];
  char window[OSK_TEXT_BYTES];
  uint16_t* caption;  // kept until the page exists
  float field_position[3];
  float field_size[3];
  float cursor_size[3];
  float cursor_position[3];
  int32_t min_length;
  int32_t max_length;
  int32_t cursor;
  int32_t window_start;
  int32_t window_end;
  int32_t current_key;
  int32_t landing_hint;
  int32_t layout;
  int32_t previous_key;
  int32_t last_direction;
  uint8_t caps_lock;
  uint8_t shift;
  uint8_t enabled[2][OSK_KEYS];
  uint8_t load_state;
  uint8_t preset_text;
  uint8_t shown;
  uint8_t replace_preset;
  uint8_t no_leading_blank;
  uint8_t enter_closes;
  uint8_t accepted;
  uint32_t error;
};

// The grid: 0 hole, 1 character key (space included), 2 named special key.
int osk_key_kind(int32_t key);
// The key's character in set 0 or 1 (0 for holes and special keys).
char osk_key_char(int32_t key, int set);
// The set that applies to a key now (0 first, 1 second).
int osk_key_set(const OnScreenKeyboard* keyboard, int32_t key);
// Enabled in the set that applies to it.
int osk_key_enabled(const OnScreenKeyboard* keyboard, int32_t key);
// "keyboard_" or "cursor_" + the key's name into out (at least 24 bytes): 1, 0 for a hole.
int osk_key_element_name(int32_t key, const char* prefix, char* out, uint32_t size);

int osk_init(OnScreenKeyboard** slot, FrontEndProcess* process, ShellContext* shell, GameplayContext* gameplay,
             UiManager* manager, UiScreen* parent, uint32_t* err);
int osk_create_gameplay(OnScreenKeyboard** slot, GameplayContext* gameplay, UiScreen* parent, uint32_t* err);
int osk_configure(OnScreenKeyboard* keyboard, uint8_t pad_mask, uint32_t* err);
int osk_configure_any_pad(OnScreenKeyboard* keyboard, uint32_t* err);
int osk_set_text(OnScreenKeyboard* keyboard, const char* text, uint32_t* err);
int osk_set_caption(OnScreenKeyboard* keyboard, const uint16_t* text, uint32_t* err);
int osk_set_caption_bytes(OnScreenKeyboard* keyboard, const char* text, uint32_t* err);
int osk_set_key_enabled(OnScreenKeyboard* keyboard, int32_t key, int on, int32_t sets);
int osk_open(OnScreenKeyboard* keyboard, uint32_t* err);
const char* osk_get_text(const OnScreenKeyboard* keyboard);
UiScreen* osk_as_screen(OnScreenKeyboard* keyboard);
int osk_accepted(const OnScreenKeyboard* keyboard);
int osk_destroy(OnScreenKeyboard** slot, uint32_t* err);
int osk_destroy_callback(void* token, UiScreen* keyboard);
const ScreenHandlerTable* osk_handlers(void);

// The pad's key handling and its parts, for the handler table and its tests.
int osk_input_pre(UiInputContext* input, UiScreen* screen, int* handled, uint32_t* err);
int osk_press_key(OnScreenKeyboard* keyboard, int32_t key, uint32_t* err);
void osk_move(OnScreenKeyboard* keyboard, int32_t direction);
int osk_refresh_keys(OnScreenKeyboard* keyboard, uint32_t* err);
int osk_refresh_field(OnScreenKeyboard* keyboard, int shrink, uint32_t* err);
int osk_place_cursor(OnScreenKeyboard* keyboard, uint32_t* err);

// Shared with the popup box: the hide step that is done at once and the toggle answer.
int screen_hide_done(UiScreen* screen, int* done, uint32_t* err);
int screen_toggle_accept(UiScreen* screen, void* pager, int32_t direction, uint32_t* flags, uint32_t* err);
