/*
 * Runs an on-screen keyboard dialog: a 6 by 14 key grid edited through actions, with the text held
 * in a fixed buffer. The screen stack calls in through the handler table: activation loads the
 * page, the first show step lays out text and geometry, and osk_input_pre turns each action into a
 * highlight move or a key press. Presses change the text, cursor and visible window, then redraw
 * the field and the key faces. The outcome goes to the parent screen as an event. Create with
 * osk_init, configure before the page is loaded, then open; destroying is refused while the screen
 * is still linked.
 */
#include "ui/dialogs/osk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/name_hash.h"
#include "host/float/x87_expr.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_page.h"
#include "ui/dialogs/dialog_text.h"
#include "ui/dialogs/ui_overlay_ops.h"

namespace {

// The two character sets: '@' marks a named key in the first, '*' a hole.
const char kFirst[OSK_KEYS + 1] =
    "@***@@@@@@@@@@"
    "~1234567890-=@"
    "@QWERTYUIOP[]\\"
    "@ASDFGHJKL;'*@"
    "@ZXCVBNM,./**@"
    "@**** @**@***@";
// Cells match kFirst by index, and a key number is row * 14 + column: key 15 is '1' there and '!'
// here. Holes and named keys are judged from kFirst alone, so both tables must keep the same
// layout. The blank at index 75 is an ordinary character, not a hole.
const char kSecond[OSK_KEYS + 1] =
    "@***@@@@@@@@@@"
    "~!@#$%^&*()_+@"
    "@qwertyuiop{}|"
    "@asdfghjkl:\"*@"
    "@zxcvbnm<>?**@"
    "@**** @**@***@";

// The action numbers osk_input_pre asks the input layer about.
enum : uint32_t {
  ACTION_UP = 114,
  ACTION_DOWN = 115,
  ACTION_LEFT = 116,
  ACTION_RIGHT = 117,
  ACTION_NEXT = 122,
  ACTION_PREVIOUS = 123,
  ACTION_OPTION = 124,
  ACTION_MISC = 125,
  ACTION_RSHIFT1 = 126,
  ACTION_LSHIFT1 = 128,
};

// Returns 0 so that a caller can store the code and report failure in one return statement.
int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// Gives null for a plain character key. For Q1 to Q10 the result points into buf, so the caller
// must keep buf alive as long as it uses the name.
const char* special_name(int32_t k, char* buf, uint32_t size) {
  switch (k) {
    case OSK_KEY_ESC: return "ESC";
    case OSK_KEY_BACK: return "back";
    case OSK_KEY_TAB: return "tab";
    case OSK_KEY_CAPS: return "caps";
    case OSK_KEY_ENTER: return "enter";
    case OSK_KEY_SHIFT: return "Lshift";
    case OSK_KEY_ARR_UP: return "arrUp";
    case OSK_KEY_CLEAR: return "clear";
    case OSK_KEY_SPACE: return "space";
    case OSK_KEY_ARR_LEFT: return "arrLeft";
    case OSK_KEY_ARR_DOWN: return "arrDown";
    case OSK_KEY_ARR_RIGHT: return "arrRight";
    default: break;
  }
  if (k >= OSK_KEY_Q1 && k <= OSK_KEY_Q10) {
    snprintf(buf, size, "Q%u", (unsigned)(k - OSK_KEY_Q1 + 1));
    return buf;
  }
  return nullptr;
}

// A null page gives a null element, which lets the key refresh run before the page is loaded or
// after it is released.
UiElement* find(UiPage* page, const char* name) {
  return page ? ui_page_find_element(&page->table, name_hash(name)) : nullptr;
}

// Null for a hole, an absent page or an element the page lacks; callers test for it or pass it to
// colour, which ignores null.
UiElement* key_element(OnScreenKeyboard* k, int32_t key, const char* prefix) {
  char name[32];
  if (!k->page || !osk_key_element_name(key, prefix, name, sizeof name)) return nullptr;
  return find(k->page, name);
}

// The first number is the alpha, followed by red, green and blue.
void colour(UiElement* e, float a, float r, float g, float b) {
  if (e) ui_element_set_color(e, a, r, g, b);
}

// The bound keeps the result at OSK_TEXT_BYTES - 1 or less even if the buffer held no terminator.
int32_t text_length(const OnScreenKeyboard* k) { return (int32_t)strnlen(k->text, OSK_TEXT_BYTES - 1); }

int32_t row_of(int32_t key) { return key / (int32_t)OSK_COLUMNS; }

// True when the key would work with the opposite character set, that is, when only the present
// shift or caps state blocks it.
bool other_set_enables(const OnScreenKeyboard* k, int32_t key) {
  if (key < 0 || key >= (int32_t)OSK_KEYS) return false;
  return k->enabled[osk_key_set(k, key) ^ 1][key] != 0;
}

// Range-checked, so the walks in straight and jump may pass a computed key without testing it
// first.
bool is_enabled(const OnScreenKeyboard* k, int32_t key) {
  return key >= 0 && key < (int32_t)OSK_KEYS && osk_key_enabled(k, key);
}

// The next key in the row, wrapping, holes skipped in the direction of the move.
int32_t row_step(int32_t key, int32_t step) {
  const int32_t row = row_of(key) * (int32_t)OSK_COLUMNS;
  int32_t col = key - row;
  for (int i = 0; i < (int)OSK_COLUMNS; ++i) {
    // Adding the column count before the remainder keeps a left step from going negative: column 0
    // becomes 13. Stepping right from key 0 passes the holes 1 to 3 and stops at key 4.
    col = (col + step + (int32_t)OSK_COLUMNS) % (int32_t)OSK_COLUMNS;
    if (osk_key_kind(row + col)) return row + col;
  }
  return key;
}

// The key 14 up or down (rows wrap), holes skipped to the left going up and to the right
// going down.
int32_t column_step(int32_t key, int32_t dir) {
  int32_t row = row_of(key);
  const int32_t col = key % (int32_t)OSK_COLUMNS;
  // Five rows down is one row up modulo 6, so row 0 wraps to row 5 without a negative value.
  row = (row + (dir == OSK_MOVE_UP ? 5 : 1)) % 6;
  int32_t target = row * (int32_t)OSK_COLUMNS + col;
  const int32_t step = dir == OSK_MOVE_UP ? -1 : 1;
  // Example: down from key 53 aims at 67, a hole, then tries 68, another hole, and stops at 69.
  // The row stays fixed while the column slides.
  for (int i = 0; i < (int)OSK_COLUMNS && !osk_key_kind(target); ++i) {
    int32_t c = (target % (int32_t)OSK_COLUMNS + step + (int32_t)OSK_COLUMNS) % (int32_t)OSK_COLUMNS;
    target = row * (int32_t)OSK_COLUMNS + c;
  }
  return target;
}

// A straight move: repeated over disabled keys (bounded by the grid).
void straight(OnScreenKeyboard* k, int32_t dir, int32_t start_set) {
  int32_t key = k->current_key;
  // The count is needed because skipping holes can change the column. Down from 53 reaches 69 and
  // then follows column 13 through 83, 13 and 27, so the walk may not meet its starting key again.
  for (int i = 0; i < (int)OSK_KEYS; ++i) {
    if (dir == OSK_MOVE_LEFT) key = row_step(key, -1);
    else if (dir == OSK_MOVE_RIGHT) key = row_step(key, 1);
    else key = column_step(key, dir);
    if (is_enabled(k, key)) {
      k->current_key = key;
      // The value 2 means no key was blocked by the character set, and osk_move then allows a
      // direct way back. It also overwrites a hint left by a key passed earlier in this walk.
      k->landing_hint = 2;
      return;
    }
    // Keeps the set the move began in when a key passed over is usable in the other set. It
    // survives only if the walk finds no enabled key.
    if (other_set_enables(k, key)) k->landing_hint = start_set;
    // Back at the start with nothing enabled, so the highlight stays where it is.
    if (key == k->current_key) return;
  }
}

// A jump to a named target; a disabled one walks the fallback's column toward the move's
// end row until an enabled key is found.
void jump(OnScreenKeyboard* k, int32_t target, int32_t fallback, int32_t dir, int32_t start_set) {
  if (is_enabled(k, target)) {
    k->current_key = target;
    return;
  }
  // Unlike straight, a jump leaves the hint set after a fallback landing, so a move that began in
  // set 1 will not be undone directly by osk_move.
  if (other_set_enables(k, target)) k->landing_hint = start_set;
  const int32_t step = dir == OSK_MOVE_UP ? -(int32_t)OSK_COLUMNS : (int32_t)OSK_COLUMNS;
  // The fallback itself is tried first, then every 14th key from it. If the walk leaves the grid
  // without a hit, the current key is unchanged.
  for (int32_t key = fallback; key >= 0 && key < (int32_t)OSK_KEYS; key += step) {
    if (is_enabled(k, key)) {
      k->current_key = key;
      return;
    }
  }
}

// The escape key stands for the whole top row here: move_plain uses it to decide whether moves
// from the number row go up to the top row or wrap to the bottom one.
bool esc_enabled(const OnScreenKeyboard* k) { return is_enabled(k, OSK_KEY_ESC); }

// Chooses a target without regard to earlier moves. Sideways moves go straight, while some
// vertical ones name a target because the bottom and top rows have holes or wide gaps under the
// rows they meet.
void move_plain(OnScreenKeyboard* k, int32_t dir) {
  const int32_t key = k->current_key;
  const int32_t start_set = osk_key_set(k, key);
  if (dir == OSK_MOVE_LEFT || dir == OSK_MOVE_RIGHT) return straight(k, dir, start_set);
  if (dir == OSK_MOVE_UP) {
    // With key 66 disabled, the walk starts one row above. After osk_configure, from 79 it tries
    // 65, also disabled, and lands on 51, the letter L.
    if (key == OSK_KEY_ARR_DOWN || key == OSK_KEY_ARR_LEFT) return jump(k, 66, key - 14, dir, start_set);
    if (row_of(key) == 1) {
      if (esc_enabled(k)) {
        if (key == 16 || key == 17) return jump(k, 4, key - 14, dir, start_set);
        if (key == 18) return jump(k, 5, key - 14, dir, start_set);
      } else if (key >= 15 && key <= 26) {
        // With the top row off, up from the number row wraps to the bottom: 15 to 22 go to space,
        // 23 to the left arrow, 24 and 25 to the down arrow, 26 to the right arrow.
        int32_t target = key <= 22 ? OSK_KEY_SPACE
                         : key == 23 ? OSK_KEY_ARR_LEFT
                         : key <= 25 ? OSK_KEY_ARR_DOWN
                                     : OSK_KEY_ARR_RIGHT;
        // Adding 56 goes four rows down in the same column: 15 gives 71, a hole, and the walk then
        // climbs to 57. For key 20 the sum would be 76, the left arrow, so its walk starts a row
        // higher at 62.
        int32_t fb = key == 20 ? 62 : key == 23 ? 79 : key + 56;
        return jump(k, target, fb, dir, start_set);
      }
    } else if (row_of(key) == 0 && key >= 5 && key <= 12) {
      // Up from the top row wraps as well: 5 to 8 go to space, 9 and 10 to the left arrow, 11 and
      // 12 to the down arrow. The fallback is in row 4, from 61 to 68.
      int32_t target = key <= 8 ? OSK_KEY_SPACE : key <= 10 ? OSK_KEY_ARR_LEFT : OSK_KEY_ARR_DOWN;
      return jump(k, target, key + 56, dir, start_set);
    }
    return straight(k, dir, start_set);
  }
  if (key == OSK_KEY_Q1) return jump(k, 16, key + 14, dir, start_set);
  if (key == OSK_KEY_Q1 + 1) return jump(k, 18, key + 14, dir, start_set);
  // If space is disabled, the walk continues from the top of the grid: key 57 starts at 1, a hole,
  // and reaches 15, the digit 1, when that is enabled.
  if (key >= 57 && key <= 65) return jump(k, OSK_KEY_SPACE, key - 56, dir, start_set);
  if (key == 66) return jump(k, OSK_KEY_ARR_LEFT, key - 56, dir, start_set);
  if (key == OSK_KEY_SPACE) return jump(k, 19, key - 56, dir, start_set);
  // The left arrow wraps to the top row when that is in use, otherwise to key 23; the fallback is
  // key 20 in both cases.
  if (key == OSK_KEY_ARR_LEFT) return jump(k, esc_enabled(k) ? 9 : 23, key - 56, dir, start_set);
  straight(k, dir, start_set);
}

// Reports 129 when the parent has no item handler, and turns a handler failure without a code into
// 5, so that a failure always carries a nonzero code.
int send_to_parent(OnScreenKeyboard* k, uint32_t event, uint32_t* err) {
  UiScreen* p = k->base.parent;
  if (!p || !p->handlers || !p->handlers->item_event) return fail(err, 129);
  uint32_t e = 0;
  if (!p->handlers->item_event(p, nullptr, event, &e)) return fail(err, e ? e : 5);
  return 1;
}

void close_top(OnScreenKeyboard* k) {
  if (k->base.manager) ui_screen_stack_hide(k->base.manager, 1);
}

// Sets index 2 means both character sets, so the key does not depend on shift or caps.
void enable_both(OnScreenKeyboard* k, int32_t key, int on) { osk_set_key_enabled(k, key, on, 2); }

void press_clear(OnScreenKeyboard* k) {
  memset(k->text, 0, sizeof k->text);
  k->window_end = k->cursor = k->window_start = 0;
}

// Keeps the first error. osk_activate checks it before anything else, so a keyboard that failed to
// load or show refuses each later activation with the same code.
int latch(OnScreenKeyboard* k, uint32_t e, uint32_t* err) {
  if (!k->error) k->error = e ? e : 5;
  return fail(err, k->error);
}

// With this bit set, the keyboard may take input and draw while the module has no gameplay
// context; guard_input and osk_draw both depend on it.
bool has_top_bit(const OnScreenKeyboard* k) { return (k->base.spare[1] & 0x80u) != 0; }

GameModule* module_of(const OnScreenKeyboard* k) {
  return k->shell && k->shell->services ? k->shell->services->module : nullptr;
}

// Keeps an error the manager already holds, so a later one cannot hide the first.
void manager_latch(UiManager* m, uint32_t e) {
  if (m && !m->error) m->error = e;
}

// The context guard: the keyboard runs its input only inside the context it belongs to.
int guard_input(UiInputContext* input, OnScreenKeyboard* k) {
  GameModule* mod = module_of(k);
  if (!mod) {
    manager_latch(k->base.manager, 22);
    return 0;
  }
  if (!mod->gameplay_context) {
    if (has_top_bit(k)) return ui_default_input_update(input, &k->base);
    manager_latch(k->base.manager, 129);
    return 0;
  }
  // A keyboard made without a gameplay context also fails here once the module has one, since its
  // own pointer is null.
  if (mod->gameplay_context != k->gameplay) {
    manager_latch(k->base.manager, 22);
    return 0;
  }
  // While the hold is set, the call succeeds without passing on any input.
  if (mod->gameplay_context->overlay_input_hold) return 1;
  return ui_default_input_update(input, &k->base);
}

// Loads in steps recorded in load_state: 1 once the page exists, 2 once its first action is
// queued, 3 once the language elements are shown. A repeated call at 3 does nothing, and
// osk_release sets the state back to 0 so that the page is loaded anew.
int osk_activate(UiScreen* s, uint32_t* err) {
  OnScreenKeyboard* k = (OnScreenKeyboard*)s;
  if (err) *err = 0;
  if (k->error) return fail(err, k->error);
  if (k->load_state == 0) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    int rc = ui_page_load(s->manager, &k->page, s, name_hash("Fullkeyboard"), kOrigin);
    if (rc != UI_PAGE_OK) return latch(k, rc == UI_PAGE_NO_MEMORY ? 12u : 129u, err);
    k->load_state = 1;
    if (ui_page_request_action(&k->page->requests, 0, 0) != 0) return latch(k, 12, err);
    k->load_state = 2;
  }
  if (k->load_state == 2) {
    GameOptions* options = nullptr;
    int e = 0;
    GameDataService* data = k->shell && k->shell->services ? k->shell->services->game_data : nullptr;
    // The code can still be 0 here, for example when there is no data service; latch then records
    // 5.
    if (!data || !game_data_get_options(data, &options, &e) || !options) return latch(k, (uint32_t)e, err);
    // The language is the three bits 22 to 24 of the first options word.
    const uint32_t language = (options->words[0] >> 22) & 7u;
    const char* right = nullptr;
    const char* left = nullptr;
    // Masking with 5 leaves zero for languages 0 and 2, which share this pair. 1 and 3 have their
    // own, and 4 to 7 show no pair at all.
    if (!(language & 5u)) {
      right = "Rxbox";
      left = "Lxbox";
    } else if (language == 1) {
      right = "RxboxFR";
      left = "LxboxFR";
    } else if (language == 3) {
      right = "RxboxSP";
      left = "LxboxSP";
    }
    if (right) {
      UiElement* r = find(k->page, right);
      UiElement* l = find(k->page, left);
      if (r) ui_element_set_visible(r, 1);
      if (l) ui_element_set_visible(l, 1);
    }
    k->load_state = 3;
  }
  return 1;
}

// Prefers the size the element's class computes and falls back to the stored one. A null element
// leaves both outputs as they were.
void record_geometry(UiElement* e, float size[3], float position[3]) {
  if (!e) return;
  if (e->klass && e->klass->get_size) ui_element_get_size(e, size);
  else memcpy(size, e->size, sizeof e->size);
  memcpy(position, e->position, sizeof e->position);
}

// All the work happens on the first step and done is reported at once, so the show takes a single
// step.
int osk_show_step(UiScreen* s, int first, int* done, uint32_t* err) {
  OnScreenKeyboard* k = (OnScreenKeyboard*)s;
  if (err) *err = 0;
  if (done) *done = 1;
  if (!first) return 1;
  if (!k->page) return latch(k, 22, err);
  // Set before the preset text is applied below, because osk_set_text redraws the field only while
  // this flag is on.
  k->shown = 1;
  k->caps_lock = 1;
  if (!k->preset_text) memset(k->text, 0, sizeof k->text);
  k->window_end = 0;
  k->cursor = 0;
  uint32_t e = 0;
  // Must come before the highlight is relied on: the refresh also moves it off a disabled key.
  if (!osk_refresh_keys(k, &e)) return latch(k, e, err);
  // Only the compact layout is offered; the other two keep their backgrounds hidden.
  if (k->backgrounds[1]) ui_element_set_visible(k->backgrounds[1], k->layout != 0 && k->layout != 2);
  if (k->backgrounds[0]) ui_element_set_visible(k->backgrounds[0], k->layout == 0);
  if (k->backgrounds[2]) ui_element_set_visible(k->backgrounds[2], k->layout == 2);
  const char* sequence = k->layout == 0 ? "regular" : k->layout == 2 ? "expanded" : "compact";
  const UiSequence* seq = ui_action_find(&k->page->sequences, name_hash(sequence));
  if (seq && ui_page_request_action(&k->page->requests, seq->frame, 0) != 0) return latch(k, 12, err);
  // The geometry is recorded before any text is laid out, since osk_refresh_field measures against
  // both sizes. The cursor's own element is resized later by osk_place_cursor, so this copy is
  // what keeps its original width.
  record_geometry(find(k->page, "CharacterCursor"), k->cursor_size, k->cursor_position);
  UiElement* field = find(k->page, "EnterValue");
  record_geometry(field, k->field_size, k->field_position);
  if (UiElement* bar = find(k->page, "Name bar")) {
    // Adds the bar's position to the field's, component by component, so the stored value includes
    // the bar's offset.
    for (int i = 0; i < 3; ++i) k->field_position[i] = x87_expr_add(k->field_position[i], bar->position[i]);
  }
  if (UiElement* a = find(k->page, "ExtendCursorLeft")) ui_element_set_visible(a, 0);
  if (UiElement* a = find(k->page, "ExtendCursorRight")) ui_element_set_visible(a, 0);
  if (k->preset_text) {
    // osk_set_text clears the buffer before it copies, so handing it k->text directly would wipe
    // the source. The local copy keeps the text.
    char copy[OSK_TEXT_BYTES];
    memcpy(copy, k->text, sizeof copy);
    if (!osk_set_text(k, copy, &e)) return latch(k, e, err);
  }
  // A caption set after the page was loaded (the popup's, on activation) is already shown;
  // only a stored one is put there, so that it is not blanked again.
  UiElement* cap = find(k->page, "StaticValue");
  if (cap && k->caption) {
    UiTextValue v = ui_text_wide(k->caption);
    if (!ui_label_set_text_value(s->manager, cap, &v, &e)) return latch(k, e, err);
  }
  // The stored caption is spent once shown. Clearing the pointer also stops destroy_now from
  // freeing it a second time.
  free(k->caption);
  k->caption = nullptr;
  if (field && !osk_place_cursor(k, &e)) return latch(k, e, err);
  return 1;
}

int osk_enter(UiScreen* s, uint32_t, uint32_t* err) {
  OnScreenKeyboard* k = (OnScreenKeyboard*)s;
  if (err) *err = 0;
  // After a full-length text the cursor is one past the last character. With a limit of 8 and 8
  // characters it goes from 8 to 7, onto the last one, so that the next key replaces it.
  if (k->cursor == k->max_length && k->cursor > 0) --k->cursor;
  uint32_t e = 0;
  if (k->page && find(k->page, "EnterValue") && !osk_place_cursor(k, &e)) return fail(err, e);
  if (s->pages_first && !ui_page_set_active(s->pages_first, 1, &e)) return fail(err, e ? e : 5);
  return 1;
}

void osk_close(UiScreen*, uint32_t) {}

// The backgrounds point into the page, so they are cleared together with it. Text, cursor and
// enabled keys are kept for the next activation.
int osk_release(UiScreen* s, uint32_t* err) {
  OnScreenKeyboard* k = (OnScreenKeyboard*)s;
  if (err) *err = 0;
  ui_screen_free_pages(s);
  k->load_state = 0;
  k->shown = 0;
  k->page = nullptr;
  memset(k->backgrounds, 0, sizeof k->backgrounds);
  return 1;
}

int osk_child_event(UiScreen*, UiScreen*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

int osk_input_update(UiInputContext* input, UiScreen* s) { return guard_input(input, (OnScreenKeyboard*)s); }

uint8_t osk_layout_event(UiScreen*, UiPage*, uint32_t) { return 0; }

void osk_draw(UiScreen* s, void* dc, void* arg) {
  OnScreenKeyboard* k = (OnScreenKeyboard*)s;
  ui_default_draw(s, dc, arg);
  // The checks below run after drawing and only latch an error in the manager; the picture is
  // drawn either way.
  if (has_top_bit(k)) return;
  GameModule* mod = module_of(k);
  if (!mod || !k->shell->counter_links[1]) manager_latch(s->manager, 22);
  else if (!mod->gameplay_context && *k->shell->counter_links[1] != -1) manager_latch(s->manager, 129);
}

int osk_item_event(UiScreen* s, void*, uint32_t event, uint32_t* err) {
  if (err) *err = 0;
  // Either event hides the screen, while any other is accepted and ignored.
  if (event == 5 || event == 6) ui_screen_stack_hide(s->manager, 1);
  return 1;
}

// Recognises elements by the hash of their name, hides the help group and keeps the three
// backgrounds for osk_show_step to switch. A null element counts as success.
int osk_element_config(UiScreen* s, void* element, uint32_t* err) {
  OnScreenKeyboard* k = (OnScreenKeyboard*)s;
  if (err) *err = 0;
  UiElement* e = (UiElement*)element;
  if (!e) return 1;
  if (e->identifier == name_hash("HelpGroup")) ui_element_set_visible(e, 0);
  else if (e->identifier == name_hash("back_reg")) k->backgrounds[0] = e;
  else if (e->identifier == name_hash("back_com")) k->backgrounds[1] = e;
  else if (e->identifier == name_hash("back_exp")) k->backgrounds[2] = e;
  return 1;
}


const ScreenHandlerTable kHandlers = [] {
  ScreenHandlerTable t{};
  t.activate = osk_activate;
  t.show_step = osk_show_step;
  t.enter = osk_enter;
  t.hide_step = screen_hide_done;
  t.close = osk_close;
  t.release = osk_release;
  t.child_event = osk_child_event;
  t.input_update = osk_input_update;
  t.layout_event = osk_layout_event;
  t.draw = osk_draw;
  t.item_event = osk_item_event;
  t.toggle_changed = screen_toggle_accept;
  t.element_config = osk_element_config;
  t.input_pre = osk_input_pre;
  return t;
}();

}  // namespace

// The menu query is the popup's; the keyboard's table takes it from there.
extern "C++" int popup_menu_query(UiScreen* s, void* menu, uint32_t event, int32_t value, uint32_t* flags,
                                  uint32_t* err);

const ScreenHandlerTable* osk_handlers(void) {
  // Built once on the first call and then shared by all keyboards, so the returned pointer stays
  // valid and must not be changed for a single instance.
  static ScreenHandlerTable t = [] {
    ScreenHandlerTable c = kHandlers;
    c.menu_scroll = popup_menu_query;
    return c;
  }();
  return &t;
}

int screen_hide_done(UiScreen*, int* done, uint32_t* err) {
  if (done) *done = 1;
  if (err) *err = 0;
  return 1;
}

int screen_toggle_accept(UiScreen*, void* pager, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (!pager || !flags) return fail(err, 22);
  *flags = 0x101;
  return 1;
}

// Returns 0 for a hole or a key outside the grid, 1 for a character and 2 for a named key. Space
// gives 1, because its cell holds a real blank.
int osk_key_kind(int32_t key) {
  if (key < 0 || key >= (int32_t)OSK_KEYS) return 0;
  if (kFirst[key] == '*') return 0;
  return kFirst[key] == '@' ? 2 : 1;
}

char osk_key_char(int32_t key, int set) {
  if (osk_key_kind(key) != 1) return 0;
  return set ? kSecond[key] : kFirst[key];
}

// The number row follows shift alone, while other keys combine shift and caps. Caps on with shift
// off gives set 0, capitals; pressing shift as well gives set 1, small letters; with both off it
// is set 1 again.
int osk_key_set(const OnScreenKeyboard* k, int32_t key) {
  if (key >= 15 && key <= 26) return k->shift ? 1 : 0;
  return k->caps_lock == k->shift ? 1 : 0;
}

int osk_key_enabled(const OnScreenKeyboard* k, int32_t key) {
  if (!k || key < 0 || key >= (int32_t)OSK_KEYS) return 0;
  return k->enabled[osk_key_set(k, key)][key] != 0;
}

int osk_key_element_name(int32_t key, const char* prefix, char* out, uint32_t size) {
  if (!osk_key_kind(key) || !out || !size) return 0;
  char q[8];
  const char* name = special_name(key, q, sizeof q);
  // The name is built from the first set whatever the present one is, so a key keeps its element
  // when shift changes: key 29 with "cursor_" gives "cursor_Q".
  char one[2] = {kFirst[key], 0};
  snprintf(out, size, "%s%s", prefix, name ? name : one);
  return 1;
}

int osk_init(OnScreenKeyboard** slot, FrontEndProcess* process, ShellContext* shell, GameplayContext* gameplay,
             UiManager* manager, UiScreen* parent, uint32_t* err) {
  if (err) *err = 0;
  // The slot must be empty, since osk_destroy later finds the keyboard through it, and the parent
  // must belong to the same manager.
  if (!slot || *slot || !parent || !manager || !shell || parent->manager != manager) return fail(err, 22);
  if (gameplay) {
    // The overlay layer is held before the allocation, so the failure path below has to give it
    // back; otherwise destroy_now does so.
    int rc = ui_overlay_ops()->overlay_layer_retain(gameplay);
    if (rc) return fail(err, (uint32_t)rc);
  }
  OnScreenKeyboard* k = (OnScreenKeyboard*)calloc(1, sizeof *k);
  if (!k) {
    if (gameplay) ui_overlay_ops()->overlay_layer_release(gameplay);
    return fail(err, 12);
  }
  ui_screen_init(&k->base, manager);
  k->base.handlers = osk_handlers();
  k->base.parent = parent;
  k->base.destroy = osk_destroy_callback;
  // The front end's dialogs share one token inside its process; a gameplay keyboard's is
  // a word of its own.
  k->base.destroy_data = process ? (void*)&((char*)process)[0] : (void*)&k->token;
  k->process = process;
  k->shell = shell;
  k->gameplay = gameplay;
  // The address of the caller's pointer is kept so that destroying can clear it. It must therefore
  // outlive the keyboard or stop pointing at it by way of osk_destroy.
  k->slot = slot;
  k->min_length = 0;
  k->max_length = OSK_TEXT_BYTES - 1;
  k->current_key = OSK_KEY_Q;
  k->landing_hint = 2;
  k->layout = OSK_LAYOUT_COMPACT;
  k->previous_key = OSK_KEY_A;
  k->caps_lock = 1;
  k->enter_closes = 1;
  // Starting at 14 leaves the whole top row disabled, as calloc set it. The keys skipped below
  // stay off too, until osk_set_key_enabled turns them on.
  for (int32_t key = 14; key < (int32_t)OSK_KEYS; ++key) {
    if (!osk_key_kind(key)) continue;
    if (key == OSK_KEY_TAB || key == OSK_KEY_BACKSLASH || key == OSK_KEY_ARR_UP || key == OSK_KEY_SPACE ||
        key == OSK_KEY_ARR_DOWN)
      continue;
    k->enabled[0][key] = k->enabled[1][key] = 1;
  }
  *slot = k;
  return 1;
}

// Sets up a short name entry of 1 to 8 characters. It must run before the page is loaded and fails
// with 22 afterwards.
int osk_configure(OnScreenKeyboard* k, uint8_t pad_mask, uint32_t* err) {
  if (err) *err = 0;
  if (!k || k->page) return fail(err, 22);
  k->current_key = OSK_KEY_ENTER;
  enable_both(k, OSK_KEY_SPACE, 1);
  static const int32_t kFirstOff[] = {14, 25, 26, 39, 40, 52, 53, 64, 65, 66};
  for (int32_t key : kFirstOff) osk_set_key_enabled(k, key, 0, 0);
  // Switches the number row off in the second set. Together with the lists around it, this leaves
  // letters in both cases, and digits only while shift is off.
  for (int32_t key = 14; key <= 26; ++key) osk_set_key_enabled(k, key, 0, 1);
  static const int32_t kSecondOff[] = {39, 40, 52, 53, 64, 65, 66};
  for (int32_t key : kSecondOff) osk_set_key_enabled(k, key, 0, 1);
  k->base.pad_mask = pad_mask;
  k->min_length = 1;
  k->max_length = 8;
  k->replace_preset = 1;
  k->no_leading_blank = 1;
  return 1;
}

int osk_configure_any_pad(OnScreenKeyboard* k, uint32_t* err) {
  if (err) *err = 0;
  if (!k || k->page) return fail(err, 22);
  // osk_configure overwrites both values, so they are saved and put back. A keyboard straight from
  // osk_init keeps its minimum of 0 and so may accept an empty text.
  const int32_t min = k->min_length;
  const uint8_t replace = k->replace_preset;
  if (!osk_configure(k, 0x0F, err)) return 0;
  k->min_length = min;
  k->replace_preset = replace;
  return 1;
}

int osk_set_text(OnScreenKeyboard* k, const char* text, uint32_t* err) {
  if (err) *err = 0;
  if (!k || !text) return fail(err, 22);
  const size_t n = strnlen(text, OSK_TEXT_BYTES);
  // A text with no terminator within OSK_TEXT_BYTES is refused with 132 before the buffer is
  // touched, so the old text stays.
  if (n >= OSK_TEXT_BYTES) return fail(err, 132);
  k->preset_text = 1;
  memset(k->text, 0, sizeof k->text);
  memcpy(k->text, text, n);
  // The cursor goes just past the last character and the window covers the whole text.
  // osk_refresh_field narrows it if it is too wide for the field.
  k->cursor = k->window_end = (int32_t)n;
  k->window_start = 0;
  enable_both(k, OSK_KEY_ENTER, (int32_t)n >= k->min_length);
  if (!osk_refresh_keys(k, err)) return 0;
  if (k->shown && !osk_refresh_field(k, 0, err)) return 0;
  return 1;
}

int osk_set_caption(OnScreenKeyboard* k, const uint16_t* text, uint32_t* err) {
  if (err) *err = 0;
  if (!k || !text) return fail(err, 22);
  // With a page loaded the caption goes straight to its label, and a page without that label
  // counts as success. Otherwise a copy is stored for osk_show_step.
  if (k->page) {
    UiElement* cap = find(k->page, "StaticValue");
    if (!cap) return 1;
    UiTextValue v = ui_text_wide(text);
    return ui_label_set_text_value(k->base.manager, cap, &v, err);
  }
  size_t n = 0;
  while (text[n]) {
    if (++n >= 0x7FFFFFFFu) return fail(err, 132);
  }
  uint16_t* copy = (uint16_t*)malloc((n + 1) * sizeof(uint16_t));
  if (!copy) return fail(err, 12);
  memcpy(copy, text, (n + 1) * sizeof(uint16_t));
  // The old caption is released only after the new copy exists, so a failed allocation leaves it
  // in place.
  free(k->caption);
  k->caption = copy;
  return 1;
}

int osk_set_caption_bytes(OnScreenKeyboard* k, const char* text, uint32_t* err) {
  if (err) *err = 0;
  if (!k || !text) return fail(err, 22);
  if (k->page) {
    UiElement* cap = find(k->page, "StaticValue");
    if (!cap) return 1;
    UiTextValue v = ui_text_bytes(text);
    return ui_label_set_text_value(k->base.manager, cap, &v, err);
  }
  const size_t n = strlen(text);
  if (n >= 0x7FFFFFFFu) return fail(err, 132);
  uint16_t* copy = (uint16_t*)malloc((n + 1) * sizeof(uint16_t));
  if (!copy) return fail(err, 12);
  // Each byte is widened with its sign: 0x41 becomes 0x0041, while 0x80 becomes 0xFF80.
  for (size_t i = 0; i < n; ++i) copy[i] = (uint16_t)(int16_t)(int8_t)text[i];
  copy[n] = 0;
  free(k->caption);
  k->caption = copy;
  return 1;
}

// The sets argument is 0 or 1 for one character set and 2 for both. Returns 0 and changes nothing
// if an argument is out of range.
int osk_set_key_enabled(OnScreenKeyboard* k, int32_t key, int on, int32_t sets) {
  if (!k || key < 0 || key >= (int32_t)OSK_KEYS || sets < 0 || sets > 2) return 0;
  if (!osk_key_kind(key)) on = 0;  // a hole is never enabled
  if (sets != 1) k->enabled[0][key] = on ? 1 : 0;
  if (sets != 0) k->enabled[1][key] = on ? 1 : 0;
  return 1;
}

int osk_open(OnScreenKeyboard* k, uint32_t* err) {
  if (err) *err = 0;
  if (!k) return fail(err, 22);
  int rc = ui_screen_open_child(k->base.manager, &k->base);
  if (rc == 2) return fail(err, 12);
  if (rc) return fail(err, 22);
  return 1;
}

const char* osk_get_text(const OnScreenKeyboard* k) { return k ? k->text : nullptr; }
UiScreen* osk_as_screen(OnScreenKeyboard* k) { return k ? &k->base : nullptr; }
int osk_accepted(const OnScreenKeyboard* k) { return k && k->accepted; }

namespace {

int destroy_now(OnScreenKeyboard* k, OnScreenKeyboard** slot, uint32_t* err) {
  ui_screen_detach(&k->base);
  if (k->gameplay && ui_overlay_ops()->overlay_layer_release(k->gameplay)) return fail(err, 5);
  free(k->caption);
  if (slot && *slot == k) *slot = nullptr;
  free(k);
  return 1;
}

}  // namespace

int osk_destroy(OnScreenKeyboard** slot, uint32_t* err) {
  if (err) *err = 0;
  if (!slot || !*slot) return 1;
  OnScreenKeyboard* k = *slot;
  // Only the slot given to osk_init may destroy the keyboard; a copy of the pointer kept elsewhere
  // is refused with 22.
  if (k->slot != slot) return fail(err, 22);
  // A screen still linked must be hidden first, as freeing it here would leave the link pointing
  // at released memory.
  if (k->base.linked) return fail(err, 16);
  const void* token = k->process ? (const void*)k->process : (const void*)&k->token;
  if (k->base.destroy_data != token) return fail(err, 5);
  return destroy_now(k, slot, err);
}

int osk_destroy_callback(void* token, UiScreen* s) {
  OnScreenKeyboard* k = (OnScreenKeyboard*)s;
  if (!k || token != k->base.destroy_data || k->base.linked) return 0;
  OnScreenKeyboard* local = k;
  // If the owner's slot no longer holds this keyboard, a local pointer stands in, so that
  // destroy_now does not clear a slot now used for something else.
  OnScreenKeyboard** slot = k->slot && *k->slot == k ? k->slot : &local;
  uint32_t e = 0;
  return destroy_now(k, slot, &e);
}

// A move opposite to the last one can return to the key it came from rather than follow the grid.
// Down from 57 lands on space at 75; up again returns to 57, where move_plain would choose 61.
void osk_move(OnScreenKeyboard* k, int32_t dir) {
  if (!k) return;
  static const int32_t kOpposite[4] = {OSK_MOVE_DOWN, OSK_MOVE_UP, OSK_MOVE_RIGHT, OSK_MOVE_LEFT};
  const int32_t before = k->last_direction;
  const int32_t came_from = k->previous_key;
  k->previous_key = k->current_key;
  k->last_direction = dir;
  if (before == kOpposite[dir & 3]) {
    if (dir == OSK_MOVE_LEFT) {
      k->current_key = came_from;
      return;
    }
    // The way back is taken only if the earlier key is still enabled and no hint of 1 is pending;
    // otherwise the move is worked out afresh by move_plain.
    if ((k->landing_hint == 0 || k->landing_hint == 2) && is_enabled(k, came_from)) {
      k->current_key = came_from;
      return;
    }
  }
  move_plain(k, dir);
}

// Brings each face and highlight in line with the enabled keys, the character set and the layout.
// It must run after any change to shift, caps or enabled keys.
int osk_refresh_keys(OnScreenKeyboard* k, uint32_t* err) {
  if (err) *err = 0;
  if (!k) return fail(err, 22);
  static const struct {
    int32_t key;
    const char* text;
  } kLabels[] = {
      {OSK_KEY_ESC, "kT_POPUPKeyboardESC"},     {OSK_KEY_BACK, "kT_POPUPKeyboardBackspace"},
      {OSK_KEY_TAB, "kT_POPUPKeyboardTab"},     {OSK_KEY_CAPS, "kT_POPUPKeyboardCapsLock"},
      {OSK_KEY_ENTER, "kT_POPUPKeyboardEnter"}, {OSK_KEY_SHIFT, "kT_POPUPKeyboardShift"},
      {OSK_KEY_CLEAR, "kT_POPUPKeyboardClear"}, {OSK_KEY_SPACE, "kT_POPUPKeyboardSpace"},
  };
  const bool compact = k->layout == OSK_LAYOUT_COMPACT;
  for (int32_t key = 0; key < (int32_t)OSK_KEYS; ++key) {
    const int kind = osk_key_kind(key);
    if (!kind) continue;
    const bool character = kind == 1 && key != OSK_KEY_SPACE;
    // The highlight never rests on a key that cannot be pressed.
    if (character && !is_enabled(k, k->current_key)) move_plain(k, OSK_MOVE_DOWN);
    UiElement* face = key_element(k, key, "keyboard_");
    if (face) {
      // Tab and caps are drawn bright even when they cannot be pressed.
      const bool on = is_enabled(k, key) || key == OSK_KEY_TAB || key == OSK_KEY_CAPS;
      if (on) colour(face, 1, 1, 1, 1);
      else colour(face, 0.4f, 0, 0, 0);
      uint32_t e = 0;
      if (character) {
        char one[2] = {osk_key_char(key, osk_key_set(k, key)), 0};
        UiTextValue v = ui_text_bytes(one);
        // A result of 22 from a label is passed over and the refresh goes on; any other code stops
        // it.
        if (!ui_label_set_text_value(k->base.manager, face, &v, &e) && e != 22) return fail(err, e);
      } else if (key >= OSK_KEY_Q1 && key <= OSK_KEY_Q10) {
        char q[8];
        snprintf(q, sizeof q, "Q%u", (unsigned)(key - OSK_KEY_Q1 + 1));
        UiTextValue v = ui_text_bytes(q);
        if (!ui_label_set_text_value(k->base.manager, face, &v, &e) && e != 22) return fail(err, e);
      } else {
        for (const auto& l : kLabels) {
          if (l.key != key) continue;
          UiTextValue v = ui_text_id(name_hash(l.text));
          if (!ui_label_set_text_value(k->base.manager, face, &v, &e) && e != 22) return fail(err, e);
        }
      }
      if (key == OSK_KEY_ESC || (key >= OSK_KEY_Q1 && key <= OSK_KEY_Q10)) ui_element_set_visible(face, !compact);
    }
    UiElement* hl = key_element(k, key, "cursor_");
    if (hl) {
      if (compact && row_of(key) == 0) {
        ui_element_set_visible(hl, 0);
      } else {
        ui_element_set_visible(hl, 1);
        // In the compact layout the highlights are not dimmed here, so osk_input_pre has to dim
        // the old one before it moves.
        if (!compact) colour(hl, 0.3f, 0, 0, 0);
      }
    }
  }
  colour(key_element(k, k->current_key, "cursor_"), 1, 0, 0, 0);
  return 1;
}

namespace {

float window_width(OnScreenKeyboard* k, UiElement* field, int32_t start, int32_t end) {
  // An empty or reversed range measures as zero, so callers need not check the order of the two
  // ends.
  if (end <= start) return 0.0f;
  int32_t n = end - start;
  if (n > 63) n = 63;
  return dialog_bytes_width(field, k->text + start, (uint32_t)n);
}

}  // namespace

// Fits the part of the text between window_start and window_end into the field. The end is
// exclusive. With shrink set, characters are dropped on the right, which keeps a window that has
// just moved left; otherwise they are dropped on the left.
int osk_refresh_field(OnScreenKeyboard* k, int shrink, uint32_t* err) {
  if (err) *err = 0;
  if (!k) return fail(err, 22);
  UiElement* field = find(k->page, "EnterValue");
  if (!field) return fail(err, 22);
  const int32_t len = text_length(k);
  if (len == 0) {
    k->window_start = k->window_end = 0;
    k->window[0] = 0;
    UiTextValue v = ui_text_bytes("");
    if (!ui_label_set_text_value(k->base.manager, field, &v, err)) return 0;
    return osk_place_cursor(k, err);
  }
  if (k->window_end > 63 || k->window_start < 0 || k->window_start > k->window_end) return fail(err, 22);
  if (k->window_end > len) k->window_end = len;
  const bool at_end = k->cursor >= len;
  float avail = k->field_size[0];
  // At the end of the text, room is kept for the cursor behind the last character.
  if (at_end) avail = x87_expr_sub(avail, k->cursor_size[0]);
  // Example: field 100 wide, cursor 10, characters 10 each, 12 characters with the cursor at the
  // end. 90 is available and 120 needed, so window_start rises to 3, leaving nine characters in 3
  // to 12.
  for (int i = 0; i < 64 && k->window_end > k->window_start &&
                  window_width(k, field, k->window_start, k->window_end) > avail;
       ++i) {
    if (shrink) {
      --k->window_end;
      avail = k->field_size[0];
    } else {
      ++k->window_start;
    }
  }
  // Takes in characters on the right while they still fit with a cursor's width to spare, for
  // instance after a deletion has freed room.
  while (k->window_end < k->max_length && k->window_end < len &&
         x87_expr_sub(avail, k->cursor_size[0]) > window_width(k, field, k->window_start, k->window_end + 1))
    ++k->window_end;
  // The two markers show that text is hidden beyond the left or right edge of the window.
  if (UiElement* a = find(k->page, "ExtendCursorLeft")) ui_element_set_visible(a, k->window_start > 0);
  if (UiElement* a = find(k->page, "ExtendCursorRight")) ui_element_set_visible(a, len > 0 && k->window_end < len);
  const int32_t n = k->window_end - k->window_start;
  memcpy(k->window, k->text + k->window_start, (size_t)n);
  k->window[n] = 0;
  UiTextValue v = ui_text_bytes(k->window);
  if (!ui_label_set_text_value(k->base.manager, field, &v, err)) return 0;
  return osk_place_cursor(k, err);
}

// Puts the cursor over the character it will replace, or behind the text when it is at the end.
// Needs both elements on the page, and the cursor size recorded by osk_show_step.
int osk_place_cursor(OnScreenKeyboard* k, uint32_t* err) {
  if (err) *err = 0;
  if (!k) return fail(err, 22);
  UiElement* field = find(k->page, "EnterValue");
  UiElement* cur = find(k->page, "CharacterCursor");
  if (!field || !cur) return fail(err, 22);
  if (k->cursor < 0 || k->cursor >= (int32_t)OSK_TEXT_BYTES) return fail(err, 34);
  float size[3];
  float pos[3];
  record_geometry(field, size, pos);
  // Centres the cursor vertically: a field at 100 with height 40 and a cursor of height 30 gives
  // 105.
  const float y = x87_expr_add(pos[1], x87_expr_mul(x87_expr_sub(size[1], k->cursor_size[1]), 0.5f));
  float w = k->cursor_size[0];
  // Over a character the cursor takes that character's width; at the end it takes its recorded
  // width.
  if (k->cursor < text_length(k)) w = dialog_bytes_width(field, k->text + k->cursor, 1);
  // Taking the smaller value keeps the range from being reversed when the cursor is left of the
  // window; the offset is then 0.
  const int32_t from = k->window_start < k->cursor ? k->window_start : k->cursor;
  const float x = x87_expr_add(pos[0], window_width(k, field, from, k->cursor));
  ui_element_set_size(cur, w, k->cursor_size[1], k->cursor_size[2]);
  cur->position[0] = x;
  cur->position[1] = y;
  cur->position[2] = k->cursor_position[2];
  return 1;
}

int osk_press_key(OnScreenKeyboard* k, int32_t key, uint32_t* err) {
  if (err) *err = 0;
  if (!k || key < 0 || key >= (int32_t)OSK_KEYS) return fail(err, 22);
  bool replaced = false;
  // The first press discards the preset text, except for Enter, which accepts it, and Clear, which
  // empties it anyway. The flag is dropped at once, so later presses edit normally.
  if (k->replace_preset && key != OSK_KEY_ENTER && key != OSK_KEY_CLEAR) {
    k->replace_preset = 0;
    press_clear(k);
    replaced = true;
  }
  bool shrink = false;
  // Shift lasts for one key: any press other than shift itself turns it off again.
  bool release_shift = true;
  if (!osk_key_enabled(k, key)) {
    if (key == OSK_KEY_SHIFT) release_shift = false;
    if (release_shift && k->shift) {
      k->shift = 0;
      if (!osk_refresh_keys(k, err)) return 0;
    }
    // A disabled key changes nothing further, but if it has just wiped the preset text, the field
    // and keys below still need redrawing.
    if (!replaced) return 1;
  } else {
    const int32_t len = text_length(k);
    switch (key) {
      case OSK_KEY_BACK:
        if (k->cursor >= len) {
          if (k->cursor == k->window_start) {
            k->window_start = 0;
          } else if (k->cursor > 0) {
            k->text[len - 1] = 0;
            --k->cursor;
            if (k->window_end > 0) --k->window_end;
          }
        } else if (k->cursor > 0) {
          --k->cursor;
          // The count includes the terminator. With "ABCD" and the cursor at 2, it drops to 1 and
          // three bytes move down, giving "ACD".
          memmove(k->text + k->cursor, k->text + k->cursor + 1, (size_t)(len - k->cursor));
          // The cursor has just stepped out of the window on the left, so the window follows it
          // and gives up characters on the right.
          if (k->window_start == k->cursor + 1) {
            --k->window_start;
            shrink = true;
          }
          if (k->window_end > len - 1) k->window_end = len - 1;
        }
        break;
      case OSK_KEY_CAPS:
        k->caps_lock ^= 1;
        if (!osk_refresh_keys(k, err)) return 0;
        break;
      case OSK_KEY_SHIFT:
        k->shift ^= 1;
        release_shift = false;
        if (!osk_refresh_keys(k, err)) return 0;
        break;
      case OSK_KEY_ENTER:
        if (k->enter_closes) close_top(k);
        // Set before the parent is told, so its handler can already see it through osk_accepted
        // and read the text.
        k->accepted = 1;
        // The keyboard is used again after this returns, so the parent's handler must not free it.
        if (!send_to_parent(k, OSK_EVENT_ACCEPTED, err)) return 0;
        break;
      case OSK_KEY_ESC:
        close_top(k);
        if (!send_to_parent(k, OSK_EVENT_CANCELLED, err)) return 0;
        break;
      case OSK_KEY_CLEAR:
        press_clear(k);
        break;
      case OSK_KEY_ARR_LEFT:
        // At the left edge the window moves along with the cursor, and shrink makes the refresh
        // drop characters on the right instead of undoing the move.
        if (k->cursor == k->window_start && k->window_start > 0) {
          --k->window_start;
          shrink = true;
        }
        if (k->cursor > 0) --k->cursor;
        break;
      case OSK_KEY_ARR_RIGHT:
        if (k->cursor < len) {
          // The arrow stops on the last character. Typing over that one moves the cursor past it
          // again, unless the text is at its limit.
          if (k->cursor < len - 1) ++k->cursor;
          // The window end is exclusive, so a cursor equal to it would be outside; one more
          // character is taken in, and the refresh then drops some on the left if needed.
          if (k->cursor == k->window_end) ++k->window_end;
        }
        break;
      default:
        if (osk_key_kind(key) == 1) {
          // The cursor never passes maximum - 1 (at most 62): the terminator always fits.
          int32_t max = k->max_length;
          if (max > (int32_t)OSK_TEXT_BYTES - 1) max = OSK_TEXT_BYTES - 1;
          if (max < 1) break;
          if (k->cursor > max - 1) k->cursor = max - 1;
          const bool at_end = k->cursor >= len;
          // Typing replaces the character under the cursor; nothing is inserted or shifted to the
          // right.
          k->text[k->cursor] = osk_key_char(key, osk_key_set(k, key));
          // Filling the last place leaves the cursor on it. With a limit of 8, the eighth key
          // writes index 7, ends the text at index 8 and stays at 7, so a ninth key replaces the
          // eighth character.
          if (at_end && k->cursor == max - 1) {
            k->text[k->cursor + 1] = 0;
            k->window_end = k->cursor + 1;
          } else {
            if (k->cursor < max - 1) ++k->cursor;
            if (at_end) {
              k->text[k->cursor] = 0;
              ++k->window_end;
            }
          }
        }
        break;  // Q1..Q10, tab and the vertical arrows do nothing
    }
    if (release_shift && k->shift) {
      k->shift = 0;
      if (!osk_refresh_keys(k, err)) return 0;
    }
  }
  // Hiding the screen may have released the page, and osk_refresh_field fails without its label.
  // osk_release clears this flag together with the page.
  if (k->shown && !osk_refresh_field(k, shrink, err)) return 0;
  const int32_t len = text_length(k);
  // An empty text switches space off, so a text cannot begin with a blank. The second refresh is
  // needed because space and Enter may just have changed.
  if (k->no_leading_blank) enable_both(k, OSK_KEY_SPACE, len > 0);
  enable_both(k, OSK_KEY_ENTER, len >= k->min_length);
  if (!osk_refresh_keys(k, err)) return 0;
  if (replaced) colour(key_element(k, OSK_KEY_CLEAR, "cursor_"), 0.3f, 0, 0, 0);
  return 1;
}

int osk_input_pre(UiInputContext* input, UiScreen* s, int* handled, uint32_t* err) {
  OnScreenKeyboard* k = (OnScreenKeyboard*)s;
  if (err) *err = 0;
  // Marked as handled before any check, so the input counts as taken even when nothing is done or
  // a call fails.
  if (handled) *handled = 1;
  if (!k) return fail(err, 22);
  uint32_t on = 0;
  if (!ui_input_action_active(input, ACTION_MISC, &on)) return fail(err, 5);
  // While this action is active, all the others are ignored.
  if (on) return 1;
  // Dims the old highlight before the action can change the current key; the matching call after
  // the switch lights the new one.
  colour(key_element(k, k->current_key, "cursor_"), 0.3f, 0, 0, 0);
  static const uint32_t kOrder[] = {ACTION_LEFT, ACTION_RIGHT,  ACTION_UP,       ACTION_DOWN,    ACTION_NEXT,
                                    ACTION_OPTION, ACTION_PREVIOUS, ACTION_RSHIFT1, ACTION_LSHIFT1};
  uint32_t done = 0;
  // The first active action in this order wins, so one update makes at most one move or press, and
  // left beats up when both are held.
  for (uint32_t a : kOrder) {
    if (!ui_input_action_active(input, a, &on)) return fail(err, 5);
    if (on) {
      done = a;
      break;
    }
  }
  uint32_t e = 0;
  int ok = 1;
  switch (done) {
    case ACTION_LEFT: osk_move(k, OSK_MOVE_LEFT); break;
    case ACTION_RIGHT: osk_move(k, OSK_MOVE_RIGHT); break;
    case ACTION_UP: osk_move(k, OSK_MOVE_UP); break;
    case ACTION_DOWN: osk_move(k, OSK_MOVE_DOWN); break;
    case ACTION_NEXT: ok = osk_press_key(k, k->current_key, &e); break;
    case ACTION_PREVIOUS:
      close_top(k);
      ok = send_to_parent(k, OSK_EVENT_CANCELLED, &e);
      break;
    case ACTION_RSHIFT1:
      // The two shift actions change caps and shift directly, without asking whether the matching
      // keys are enabled.
      k->caps_lock ^= 1;
      ok = osk_refresh_keys(k, &e);
      break;
    case ACTION_LSHIFT1:
      k->shift ^= 1;
      ok = osk_refresh_keys(k, &e);
      break;
    default: break;
  }
  colour(key_element(k, k->current_key, "cursor_"), 1, 0, 0, 0);
  // A failure is reported only after the highlight has been lit again; a missing code becomes 5.
  if (!ok) return fail(err, e ? e : 5);
  // The option action is recognised but does nothing and makes no sound. Cancelling plays sound 6,
  // every other action sound 1.
  if (done && done != ACTION_OPTION) {
    UiManager* m = s->manager;
    if (m && m->sound) {
      if (!m->sound->play) return fail(err, 22);
      uint32_t e2 = 0;
      if (!m->sound->play(m->sound, done == ACTION_PREVIOUS ? 6u : 1u, &e2)) return fail(err, e2 ? e2 : 5);
    }
  }
  return 1;
}

// Passes no process, so the keyboard's destroy token is its own address-based one, and takes the
// shell and manager from the gameplay context, which must have both.
int osk_create_gameplay(OnScreenKeyboard** slot, GameplayContext* g, UiScreen* parent, uint32_t* err) {
  if (err) *err = 0;
  if (!g || !g->shell_link || !g->ui_manager) return fail(err, 22);
  return osk_init(slot, nullptr, (ShellContext*)g->shell_link, g, (UiManager*)g->ui_manager, parent, err);
}
