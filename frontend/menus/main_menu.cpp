/*
 * Runs the main menu as one screen of the UI manager, from its creation in the process's slot to
 * its release. The handler table is the way in: activation builds the page in resumable stages,
 * each input update counts pads, settles the cursor and lays out the added Settings row, and the
 * item handler turns a chosen row into the next screen. Beside the pad input, the menu reads host
 * events (keys and pointer) from a mailbox that the settings page reads too, so mailbox_in_use and
 * settings_page decide who may read or clear it. Handlers with an error argument report through
 * it; the input, draw and close handlers latch failures in the manager.
 */
#include <stdlib.h>
#include <string.h>

#include "audio/game/ui_audio.h"
#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/bridge/engine_bridge_host.h"
#include "enginehost/input/host_input_mailbox.h"
#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "frontend/map/event_rules.h"
#include "frontend/menus/fe_menus.h"
#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"
#include "frontend/menus/fe_options_internal.h"

const char kMainMenuSettingsHint[] = "Display, graphics and performance (F10)";
const char kMainMenuSettingsCaption[] = "Settings";

namespace {

// The screens share the options screens' trivial handlers.
using feopt::done_zero;
using feopt::hide_zero;

// Returns 0, the handlers' failure result, so that a caller can store the code and leave in one
// statement.
int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// Keeps the first error: a later one does not replace it until the manager's word is zero again. A
// failure that came without a code is stored as 5, since 0 would read as no error.
void latch(UiManager* m, uint32_t e) {
  if (m && !m->error) m->error = e ? e : 5u;
}

UiElement* find(UiPage* page, const char* name) {
  return page ? ui_page_find_element(&page->table, name_hash(name)) : nullptr;
}

// The elements the highlighted entry fades out, besides the hint template.
const uint32_t kFaded[5] = {83191803u, 81370057u, MAIN_MENU_HINT_TEMPLATE, 163097285u, 129885122u};
const char* const kModes[4] = {"1conquer", "2quick play", "3multi play", "4bonus material"};

// Ties a row's element name to the value that fe_create_screen and fe_navigate take for it.
struct ItemValue {
  const char* name;
  uint32_t value;
};
const ItemValue kValues[5] = {{"1conquer", MAIN_MENU_VALUE_CONQUER},
                              {"2quick play", MAIN_MENU_VALUE_QUICK},
                              {"3multi play", MAIN_MENU_VALUE_MULTI},
                              {"4bonus material", MAIN_MENU_VALUE_BONUS},
                              {"5online", MAIN_MENU_VALUE_ONLINE}};

// Leaves *value untouched when no row matches, so callers must initialise it; the event 6 path
// relies on its own 0.
int item_value(const UiElement* e, uint32_t* value) {
  if (!e) return 0;
  for (const ItemValue& v : kValues)
    if (e->identifier == name_hash(v.name)) {
      *value = v.value;
      return 1;
    }
  return 0;
}

GameDataService* data_of(FrontEndProcess* p) {
  return p && p->ctx && p->ctx->services ? p->ctx->services->game_data : nullptr;
}

UiSoundEvents* audio_of(FrontEndProcess* p) {
  return p && p->ctx && p->ctx->sound ? p->ctx->sound->ui_sound_events : nullptr;
}

// A plain text as the label's UTF-16 text: 0, or the label's error.
uint32_t set_ascii(UiLabel* l, const char* text, UiManager* m) {
  // Room for 63 characters and the terminator; longer text is cut. The settings hint, at 39
  // characters, fits.
  uint16_t wide[64];
  uint32_t n = 0;
  // The cast to an unsigned byte keeps a character above 127 in 128..255; a signed char would
  // widen to 0xFFxx instead.
  for (; text[n] && n + 1 < sizeof wide / sizeof wide[0]; ++n) wide[n] = (uint8_t)text[n];
  wide[n] = 0;
  uint32_t e = 0;
  if (!ui_label_set_text(l, wide, n, m ? m->text_style : nullptr, &e)) return e ? e : 5u;
  return 0;
}

// A process without a mailbox counts as cleared, so callers need not test for one first.
uint32_t clear_mailbox(MainMenu* mm) {
  HostInputMailbox* box = main_menu_mailbox(mm->process);
  if (!box) return 0;
  const int rc = host_input_mailbox_clear(box);
  return rc > 0 ? (uint32_t)rc : 0u;
}

// Stops reading the mailbox, clearing it when the menu had been reading it and no settings
// page (which reads it itself) is up.
uint32_t stop_reading(MainMenu* mm) {
  // The flag drops even when the clear fails, so the error is reported once and the clear is not
  // repeated on the next pass.
  uint32_t e = 0;
  if (mm->mailbox_in_use && !mm->settings_page) e = clear_mailbox(mm);
  mm->mailbox_in_use = 0;
  return e;
}

// The activation field holds the next stage to run, so a call after a failure resumes there and
// does not repeat finished work. If the page loads but its opening action is refused, activation
// stays 1 and the next call skips the load. Failures of the load, the music and the Settings row
// are also kept in mm->error, which ends every later call at once; a failed pad count or page
// action may be tried again.
int menu_activate(UiScreen* s, uint32_t* err) {
  MainMenu* mm = main_menu_of(s);
  if (err) *err = 0;
  if (!mm) return fail(err, 22);
  FrontEndProcess* p = mm->process;
  if (!p || !p->ctx || !p->ctx->services || !p->ctx->sound) return fail(err, 22);
  if (!s->handlers) return fail(err, 129);
  if (mm->error) return fail(err, mm->error);
  uint32_t e = 0;
  if (mm->activation == 0) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    const int rc = ui_page_load(s->manager, &mm->page, s, name_hash("07main_men"), kOrigin);
    if (rc != UI_PAGE_OK) {
      // The manager's own error says most, so it wins; otherwise the load result is reduced to 12
      // for memory or 129 for anything else.
      mm->error = s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : 129u;
      return fail(err, mm->error);
    }
    // The online entry stays in the layout but is never offered.
    if (UiElement* online = find(mm->page, "5online")) {
      online->flags &= ~UI_ELEMENT_VISIBLE;
      online->flags |= UI_ELEMENT_NO_INPUT;
    }
    mm->activation = 1;
  }
  if (mm->activation == 1) {
    if (!mm->page || ui_page_request_action(&mm->page->requests, 0, 0) != 0) return fail(err, 12);
    event_choice_reset(fe_event_rules(p->ctx));
    mm->mode_chosen = 0;
    mm->activation = 2;
  }
  if (mm->activation == 2) {
    int32_t me = 0;
    if (!ui_music_play_theme(audio_of(p), 1, &me)) {
      mm->error = me ? (uint32_t)me : 5u;
      return fail(err, mm->error);
    }
    mm->misc_count = 0;
    mm->activation = 3;
  }
  if (mm->activation == 3) {
    if (!main_menu_count_pads(mm, &e)) return fail(err, e);
    // Without a video record there is nothing for the settings page to edit, so no row is added
    // and settings_item stays null. The layout, mailbox and event code all test for that.
    if (p->ctx->video && !main_menu_add_settings_item(mm, &e)) {
      mm->error = e ? e : 5u;
      return fail(err, mm->error);
    }
    mm->activation = 4;
  }
  return 1;
}


// The byte lives in the shell context's menu memory, not in the screen, so the cursor outlasts
// this menu's page: menu_close stores it there and menu_enter reads it back.
uint8_t* cursor_byte(MainMenu* mm) {
  uint8_t* cursor = nullptr;
  ShellContext* ctx = mm->process ? mm->process->ctx : nullptr;
  if (!ctx || !ctx->menu_memory.bytes || !ui_menu_memory_get(&ctx->menu_memory, SCREEN_MAINMENU, &cursor))
    return nullptr;
  return cursor;
}

int menu_enter(UiScreen* s, uint32_t, uint32_t* err) {
  MainMenu* mm = main_menu_of(s);
  if (err) *err = 0;
  if (!mm) return fail(err, 22);
  const uint8_t* cursor = cursor_byte(mm);
  if (!cursor) return fail(err, 22);
  return fe_screen_enter(s, mm->page, cursor, err);
}

// A failed mailbox clear is latched but does not stop the cursor from being stored; this handler
// has no result through which to report either failure.
void menu_close(UiScreen* s, uint32_t) {
  MainMenu* mm = main_menu_of(s);
  if (!mm) return;
  if (uint32_t e = stop_reading(mm)) latch(s->manager, e);
  uint8_t* cursor = cursor_byte(mm);
  if (!cursor) {
    latch(s->manager, 22);
    return;
  }
  fe_screen_close_store(s, mm->page, cursor);
}

// Refuses with 16 while the settings page is up, because that page was created over this screen
// and holds a pointer into it.
int menu_release(UiScreen* s, uint32_t* err) {
  MainMenu* mm = main_menu_of(s);
  if (err) *err = 0;
  if (!mm) return fail(err, 22);
  if (mm->settings_page) return fail(err, 16);
  if (mm->mailbox_in_use) {
    const uint32_t e = clear_mailbox(mm);
    mm->mailbox_in_use = 0;
    if (e) return fail(err, e);
  }
  // The Settings row and its hint were added to this page, so their pointers must be dropped
  // together with it. Activation would otherwise find settings_item set and not build a new row.
  ui_screen_free_pages(s);
  mm->page = nullptr;
  mm->settings_item = nullptr;
  mm->settings_hint = nullptr;
  // A fresh activation when the menu comes back.
  mm->activation = 0;
  return 1;
}

int menu_child_event(UiScreen*, UiScreen*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

uint8_t page_event_zero(UiScreen*, UiPage*, uint32_t) { return 0; }

// Kind 6 answers 0x101 only after a mode row was chosen and 0x001 before; kind 9 answers 0x100 and
// every other kind 0x101. The result is 1 even for a screen that is not the main menu.
int menu_query(UiScreen* s, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  MainMenu* mm = main_menu_of(s);
  if (err) *err = 0;
  uint32_t f = 0x101;
  if (kind == 6) f = mm && mm->mode_chosen ? 0x101u : 0x001u;
  if (kind == 9) f = 0x100;
  if (flags) *flags = f;
  return 1;
}

int feedback_both(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = 0x101;
  if (err) *err = 0;
  return 1;
}

int element_setup(UiScreen*, void*, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

// Hands the mailbox over to the settings page. Events the menu had not popped are cleared first,
// so that the page does not act on input meant for the menu. The route carries the address of
// mm->settings_page, so the menu must outlive the page; menu_release and main_menu_free hold to
// that by refusing with 16.
int open_settings(MainMenu* mm, uint32_t* err) {
  UiScreen* s = &mm->base;
  if (mm->settings_page) return fail(err, 16);
  FrontEndProcess* p = mm->process;
  if (!p || !p->ctx || !p->ctx->services) return fail(err, 16);
  if (mm->mailbox_in_use) {
    const uint32_t e = clear_mailbox(mm);
    mm->mailbox_in_use = 0;
    if (e) return fail(err, e);
  }
  mm->mailbox_in_use = 0;
  SettingsPageRoute route = {p->ctx->video, main_menu_mailbox(p), nullptr, &mm->settings_page};
  VideoSettingsPage* page = nullptr;
  uint32_t e = 0;
  if (!settings_page_create(s, &route, &page, &e)) return fail(err, e ? e : 5u);
  mm->settings_page = page;
  return 1;
}

using festeps::open_next;

// Event 5 opens the chosen row's screen, 6 navigates by the row's value, 7 queues the options
// menu, and 8 counts towards unlocking rows. Other events are accepted without effect.
int menu_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  MainMenu* mm = main_menu_of(s);
  if (err) *err = 0;
  if (!mm) return fail(err, 22);
  UiElement* e = static_cast<UiElement*>(element);
  // A null element ends every event here, including 7 and 8, which make no use of the element.
  if (!e) return 1;
  FrontEndProcess* p = mm->process;
  // Tested ahead of the value table: the Settings row is not in it, and the lookup below would
  // accept the event and do nothing.
  if (event == 5 && mm->settings_item && e == &mm->settings_item->base) return open_settings(mm, err);
  if (event == 5) {
    uint32_t value = 0;
    if (!item_value(e, &value)) return 1;
    GameDataService* data = data_of(p);
    int ge = 0;
    if (!data) return fail(err, 22);
    // The mode is written into the game data, so the data must be loaded before it can be
    // selected.
    if (!game_data_ensure_loaded(data, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
    // Stays -1 for the bonus row, which selects no event mode but still has the event set-up
    // applied. Multiplayer and online share mode 2.
    int32_t mode = -1;
    if (value == MAIN_MENU_VALUE_CONQUER) mode = 0;
    if (value == MAIN_MENU_VALUE_QUICK) mode = 1;
    if (value == MAIN_MENU_VALUE_MULTI || value == MAIN_MENU_VALUE_ONLINE) mode = 2;
    if (mode >= 0 && !game_data_select_event_mode(data, mode, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
    mm->mode_chosen = 1;
    if (!game_data_apply_event_setup(data, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
    UiScreen* next = nullptr;
    if (!fe_create_screen(p, s, value, &next, err)) return 0;
    return open_next(s, next, err);
  }
  if (event == 6) {
    uint32_t value = 0;
    // The result is ignored on purpose: a row outside the table navigates with value 0.
    item_value(e, &value);
    UiScreen* next = nullptr;
    if (!fe_navigate(p, s, value, &next, err)) return 0;
    return open_next(s, next, err);
  }
  if (event == 7) {
    if (!p) return fail(err, 22);
    if (!optionsmenu_create(&p->options, p, 1, err)) return 0;
    UiScreen* o = optionsmenu_as_screen(p->options);
    if (!o) return fail(err, 22);
    ui_screen_set_phase(o, SCREEN_PHASE_QUEUED);
    // The menu closes without retiring and activates again once the options are gone. The
    // options menu waits inactive: the menu's close activates the first queued screen only
    // while no screen of the stack is active.
    if (ui_screen_open(s->manager, o, 0, 0) != 0) return fail(err, s->manager->error ? s->manager->error : 22);
    return 1;
  }
  if (event == 8) {
    // Stops at 127 so that further events cannot carry the count past the signed byte range and
    // back below the unlock limit. Activation stage 2 sets it to zero again.
    if (mm->misc_count < 127) ++mm->misc_count;
    if (mm->misc_count >= (int8_t)MAIN_MENU_MISC_UNLOCK) {
      // For "3multi play" this lasts only while two pads are connected: the next layout disables
      // the row again through multiplayer_rule.
      for (const char* name : {"2quick play", "3multi play"})
        if (UiElement* row = find(mm->page, name)) row->flags &= ~UI_ELEMENT_NO_INPUT;
    }
  }
  return 1;
}

// Linked, running, active and shown, the top of the stack with nothing drawn under it, and
// with its page and entry: only then does the mailbox belong to the menu.
bool reads_mailbox(const MainMenu* mm) {
  const UiScreen* s = &mm->base;
  if (!s->linked || ui_screen_phase(s) != SCREEN_PHASE_RUNNING || !(s->flags & UI_SCREEN_ACTIVE) ||
      !(s->flags & UI_SCREEN_DRAWN))
    return false;
  if (!s->manager || s->manager->stack_first != s) return false;
  for (const UiScreen* below = s->next; below; below = below->next)
    if (below->flags & UI_SCREEN_DRAWN) return false;
  return mm->page && mm->settings_item;
}

// The settings entry's index in the menu's rows, or -1.
int32_t entry_index(UiMenu* menu, const UiElement* entry) {
  int32_t i = 0;
  for (UiElement* c = menu->base.first_child; c; c = c->next, ++i)
    if (c == entry) return i;
  return -1;
}

// A press refused with 16 is offered to the table's menu_button handler when there is one, and
// that handler's error then replaces the 16. Whatever error remains is latched, so callers only
// pass the 0 on.
int press(MainMenu* mm, UiMenu* menu) {
  uint32_t e = 0;
  if (ui_menu_press(menu, 0, &e)) return 1;
  if (e == 16 && mm->base.handlers && mm->base.handlers->menu_button) {
    uint32_t e2 = 0;
    if (mm->base.handlers->menu_button(&mm->base, menu, (int32_t)menu->cursor, 0, &e2)) return 1;
    e = e2;
  }
  latch(mm->base.manager, e);
  return 0;
}

// A cursor already on the row is left alone, so pointer motion within the row does not set it
// again on each event. The index must fit a byte, which read_mailbox checks.
int move_to(MainMenu* mm, UiMenu* menu, int32_t index) {
  if (menu->cursor == (uint8_t)index) return 1;
  uint32_t e = 0;
  if (!ui_menu_set_cursor(menu, (uint32_t)index, &e)) {
    latch(mm->base.manager, e);
    return 0;
  }
  return 1;
}

// The rectangle is left, top, right, bottom, with its edges counted as inside.
bool inside(const float r[4], float x, float y) { return x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3]; }

// Call only when reads_mailbox holds, since the page and the Settings row are used unchecked.
// Takes at most one event per call and returns 0 only after latching an error.
int read_mailbox(MainMenu* mm) {
  UiManager* m = mm->base.manager;
  HostInputMailbox* box = main_menu_mailbox(mm->process);
  int other = 0;
  UiMenu* menu = fe_screen_menu(mm->page, &other);
  UiElement* entry = &mm->settings_item->base;
  const int32_t index = menu ? entry_index(menu, entry) : -1;
  // The row must be reachable by the cursor as well as present: below the menu's row count and
  // below 256, because the cursor is compared as a byte.
  const bool usable = menu && (menu->base.flags & UI_ELEMENT_ACTIVE) && !(menu->base.flags & UI_ELEMENT_NO_INPUT) &&
                      menu->base.first_child && index >= 0 && index < (int32_t)menu->count && index < 256 &&
                      (entry->flags & UI_ELEMENT_VISIBLE) && !(entry->flags & UI_ELEMENT_NO_INPUT);
  // A menu that cannot act on events gives the mailbox up, so that old events do not fire once the
  // row is usable again.
  if (!usable) {
    if (uint32_t e = stop_reading(mm)) {
      latch(m, e);
      return 0;
    }
    return 1;
  }
  HostInputEvent ev = {};
  uint32_t got = 0;
  const int rc = host_input_mailbox_pop(box, (uint64_t)(uintptr_t)&mm->base, &ev, &got);
  if (rc != 0) {
    latch(m, rc > 0 ? (uint32_t)rc : 5u);
    return 0;
  }
  // Set even when no event was waiting: from here on, leaving the menu has to clear the mailbox.
  mm->mailbox_in_use = 1;
  if (!got) return 1;
  switch (ev.kind) {
    // F10 works from any row, so the cursor moves to Settings before the press, which acts on the
    // current row.
    case HOST_INPUT_F10:
      if (!move_to(mm, menu, index)) return 0;
      return press(mm, menu);
    case HOST_INPUT_ACCEPT:
      // On any other row the event is used up without effect.
      return menu->cursor == (uint8_t)index ? press(mm, menu) : 1;
    case HOST_INPUT_MOTION:
    case HOST_INPUT_LEFT_CLICK: {
      uint32_t e = 0;
      // The bounds are read from the label, so the row is put in its current place before the hit
      // test.
      if (!main_menu_layout_settings_item(mm, &e)) {
        latch(m, e);
        return 0;
      }
      float r[4];
      if (!ui_label_bounds(mm->settings_item, r)) return 1;
      // Widens the target by 12 units at each side and 4 above and below: a label at 100..200 by
      // 300..320 is hit from 88..212 by 296..324.
      r[0] = x87_expr_sub(r[0], 12.0f);
      r[2] = x87_expr_add(r[2], 12.0f);
      r[1] = x87_expr_sub(r[1], 4.0f);
      r[3] = x87_expr_add(r[3], 4.0f);
      float x = 0.0f, y = 0.0f;
      if (host_input_pointer_map(&ev, ev.x, ev.y, &x, &y) != 0 || !inside(r, x, y)) return 1;
      // Hovering moves the cursor as well; only a left click goes on to press.
      if (!move_to(mm, menu, index)) return 0;
      if (ev.kind != HOST_INPUT_LEFT_CLICK) return 1;
      // A click counts only if the button also went down inside the row. One that began elsewhere
      // and ended here just moves the cursor.
      float px = 0.0f, py = 0.0f;
      if (host_input_pointer_map(&ev, ev.press_x, ev.press_y, &px, &py) != 0 || !inside(r, px, py)) return 1;
      return press(mm, menu);
    }
    default:
      return 1;
  }
}

// The order matters: the default update may move the cursor, the fresh pad count then decides
// whether it may stay on multiplayer, and the layout colours the row it ends on. The mailbox comes
// last, so its events meet a settled menu.
int menu_input_update(UiInputContext* input, UiScreen* s) {
  MainMenu* mm = main_menu_of(s);
  if (!mm) return 0;
  UiManager* m = s->manager;
  if (!ui_default_input_update(input, s)) {
    latch(m, 5);
    return 0;
  }
  uint32_t e = 0;
  if (!main_menu_count_pads(mm, &e)) {
    latch(m, e);
    return 0;
  }
  int other = 0;
  UiMenu* menu = fe_screen_menu(mm->page, &other);
  if (!menu) {
    latch(m, 22);
    return 0;
  }
  // Row 2 is multiplayer. With one pad a cursor that reaches 2 goes back to 1, quick play.
  if (menu->cursor == 2 && mm->connected_pads < 2 && !move_to(mm, menu, 1)) return 0;
  // The pad rule of multiplayer holds from the first frame, drawn or not.
  if (!main_menu_layout_settings_item(mm, &e)) {
    latch(m, e);
    return 0;
  }
  HostInputMailbox* box = main_menu_mailbox(mm->process);
  if (!box) {
    // Nothing to clear without a mailbox.
    mm->mailbox_in_use = 0;
    return 1;
  }
  // Dropped without a clear: the settings page now reads the same mailbox, and clearing it would
  // discard that page's events.
  if (mm->settings_page) {
    mm->mailbox_in_use = 0;
    return 1;
  }
  if (reads_mailbox(mm)) return read_mailbox(mm);
  if (uint32_t c = stop_reading(mm)) {
    latch(m, c);
    return 0;
  }
  return 1;
}

void menu_draw(UiScreen* s, void* context, void* argument) {
  MainMenu* mm = main_menu_of(s);
  if (!mm || !mm->page) return;
  DrawContext* d = static_cast<DrawContext*>(context);
  // The settings page covers the menu: it draws itself and reads the mailbox.
  const UiScreen* page = mm->settings_page ? &mm->settings_page->base : nullptr;
  // Until the settings page has pages and is drawn, the menu goes on drawing, so the screen is not
  // left empty.
  if (page && page->pages_first && (page->flags & UI_SCREEN_DRAWN)) {
    mm->mailbox_in_use = 0;
    return;
  }
  uint32_t e = 0;
  // A failed layout marks the frame as failed, but the menu is still drawn below.
  if (!main_menu_layout_settings_item(mm, &e)) {
    latch(s->manager, e);
    if (d) draw_context_fail(d);
  }
  // The same stack test as in reads_mailbox, repeated here so that a covered menu gives up the
  // mailbox at this draw without waiting for another input update.
  bool covered = !s->manager || s->manager->stack_first != s;
  for (const UiScreen* below = s->next; below && !covered; below = below->next)
    if (below->flags & UI_SCREEN_DRAWN) covered = true;
  if (covered && mm->mailbox_in_use) {
    if (uint32_t c = stop_reading(mm)) {
      latch(s->manager, c);
      if (d) draw_context_fail(d);
      return;
    }
  }
  ui_default_draw(s, context, argument);
}

// Handlers not set here stay null through the zeroed table.
ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = menu_activate;
  t.show_step = done_zero;
  t.enter = menu_enter;
  t.hide_step = hide_zero;
  t.close = menu_close;
  t.release = menu_release;
  t.child_event = menu_child_event;
  t.input_update = menu_input_update;
  t.layout_event = page_event_zero;
  t.draw = menu_draw;
  t.menu_scroll = menu_query;
  t.item_event = menu_element_event;
  t.toggle_changed = feedback_both;
  t.element_config = element_setup;
  return t;
}
// The address of this table is also the menu's identity: main_menu_of accepts only a screen that
// points at it.
const ScreenHandlerTable kTable = make_table();

// "3multi play" takes input only with two pads or more.
int multiplayer_rule(MainMenu* mm, UiElement* multi, uint32_t* err) {
  // Disabling applies in every phase, enabling only while the screen is running; with two pads in
  // another phase the row stays as it is. Opacity is capped, not set, when disabling: 1.0 becomes
  // 0.5, while 0.2 stays 0.2 and does not brighten a fading row.
  if (mm->connected_pads < 2) {
    multi->flags |= UI_ELEMENT_NO_INPUT;
    if (x87_compare_f32(multi->color[0], 0.5f) == X87_GREATER) multi->color[0] = 0.5f;
  } else if (ui_screen_phase(&mm->base) == SCREEN_PHASE_RUNNING) {
    if (!ui_is_label(multi)) return fail(err, 22);
    multi->flags &= ~UI_ELEMENT_NO_INPUT;
    reinterpret_cast<UiLabel*>(multi)->options &= (uint8_t)~UI_LABEL_COLOUR_A;
    multi->color[0] = 1.0f;
  }
  return 1;
}

// The first component of an element's colour is its opacity, followed by red, green and blue.
void set_colour(UiElement* e, float a, float r, float g, float b) {
  e->color[0] = a;
  e->color[1] = r;
  e->color[2] = g;
  e->color[3] = b;
}

}  // namespace

// Both the identity and the handler table must match before the cast, so a null or foreign screen
// gives null and the handlers can test this one result.
MainMenu* main_menu_of(UiScreen* s) {
  return s && s->identity == SCREEN_MAINMENU && s->handlers == &kTable ? reinterpret_cast<MainMenu*>(s) : nullptr;
}

const ScreenHandlerTable* main_menu_handlers(void) { return &kTable; }

HostInputMailbox* main_menu_mailbox(FrontEndProcess* p) {
  const EngineBridgeHost* host = p && p->ctx && p->ctx->services ? p->ctx->services->input : nullptr;
  return host && host->bridge ? engine_bridge_input_mailbox(host->bridge) : nullptr;
}

// Counts afresh on each call, so a pad pulled out is noticed at the next input update. Looks at no
// more than four ports, fewer if the shell gives a count: with a count of 2 only pads 0 and 1 are
// asked. On failure the count is left at 0, which keeps multiplayer closed.
int main_menu_count_pads(MainMenu* mm, uint32_t* err) {
  if (!mm) return fail(err, 22);
  mm->connected_pads = 0;
  ShellContext* ctx = mm->process ? mm->process->ctx : nullptr;
  if (!ctx || !ctx->pads) return fail(err, 22);
  for (uint32_t pad = 0; pad < 4; ++pad) {
    if (ctx->pad_count && pad >= *ctx->pad_count) break;
    if (input_pad_connected(static_cast<const PadState*>(ctx->pads[pad].pad_state))) ++mm->connected_pads;
  }
  return 1;
}

// Builds the Settings row in the style of "1conquer" and a hidden hint in the style of the
// layout's template, then links both. A second call with the row in place succeeds and changes
// nothing. Until they are linked, both labels belong to this function, so each failure path
// destroys and frees what exists so far.
int main_menu_add_settings_item(MainMenu* mm, uint32_t* err) {
  if (!mm || !mm->page) return fail(err, 22);
  if (mm->settings_item) return 1;
  UiPage* page = mm->page;
  UiElement* me = find(page, "Menu");
  if (!me || !ui_is_menu(me)) return fail(err, 120);
  UiMenu* menu = reinterpret_cast<UiMenu*>(me);
  UiElement* last = me->last_child;
  // Two existing rows are needed to measure the spacing, and both counts must be below 255 so that
  // adding one stays within a byte.
  if (!last || !last->previous || menu->count >= 255 || menu->visible >= 255) return fail(err, 22);
  UiElement* conquer = find(page, "1conquer");
  if (!conquer || !ui_is_label(conquer)) return fail(err, 120);
  const UiLabel* style = reinterpret_cast<const UiLabel*>(conquer);
  static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  UiLabel* item = static_cast<UiLabel*>(calloc(1, sizeof *item));
  if (!item) return fail(err, 12);
  ui_label_init(item, page, kOrigin, conquer->color);
  UiElement* ie = &item->base;
  ie->position[0] = last->position[0];
  // Continues the spacing of the last two rows: with rows at 200 and 230 the new one goes to 260.
  ie->position[1] = x87_expr_add(last->position[1], x87_expr_sub(last->position[1], last->previous->position[1]));
  ie->position[2] = last->position[2];
  item->options = style->options;
  memcpy(item->shadow_colour, style->shadow_colour, sizeof item->shadow_colour);
  memcpy(item->colour_a, style->colour_a, sizeof item->colour_a);
  memcpy(item->colour_b, style->colour_b, sizeof item->colour_b);
  memcpy(ie->scale, conquer->scale, sizeof ie->scale);
  memcpy(ie->color, conquer->color, sizeof ie->color);
  // Bits 8 to 18 come from the model row, the other bits from the label's own initialisation; the
  // row is made visible whatever the model is.
  ie->flags = (ie->flags & ~0x7FF00u) | (conquer->flags & 0x7FF00u) | UI_ELEMENT_VISIBLE;
  ie->sound_first = last->sound_first;
  ie->sound_second = last->sound_second;
  ie->identifier = name_hash(kMainMenuSettingsCaption);
  if (uint32_t e = set_ascii(item, kMainMenuSettingsCaption, mm->base.manager)) {
    // The class's destroy is followed by free because the label's memory came from calloc here.
    ui_label_class()->destroy(ie);
    free(item);
    return fail(err, e);
  }
  UiElement* tmpl = ui_page_find_element(&page->table, MAIN_MENU_HINT_TEMPLATE);
  if (!tmpl || !ui_is_label(tmpl)) {
    ui_label_class()->destroy(ie);
    free(item);
    return fail(err, 120);
  }
  const UiLabel* ts = reinterpret_cast<const UiLabel*>(tmpl);
  UiLabel* hint = static_cast<UiLabel*>(calloc(1, sizeof *hint));
  if (!hint) {
    ui_label_class()->destroy(ie);
    free(item);
    return fail(err, 12);
  }
  ui_label_init(hint, page, kOrigin, tmpl->color);
  UiElement* he = &hint->base;
  he->position[0] = 48.0f;
  he->position[1] = 160.0f;
  he->position[2] = tmpl->position[2];
  he->scale[0] = he->scale[1] = 0.6f;
  he->scale[2] = tmpl->scale[2];
  memcpy(he->color, tmpl->color, sizeof he->color);
  hint->options = ts->options;
  memcpy(hint->shadow_colour, ts->shadow_colour, sizeof hint->shadow_colour);
  memcpy(hint->colour_a, ts->colour_a, sizeof hint->colour_a);
  memcpy(hint->colour_b, ts->colour_b, sizeof hint->colour_b);
  he->flags = (he->flags & ~0x7FF00u) | (tmpl->flags & 0x7FF00u);
  he->flags &= ~UI_ELEMENT_VISIBLE;
  // The hint goes in first because this step can fail. The row is linked only afterwards, so a
  // failure leaves the menu and its counts unchanged.
  if (!ui_element_add(page, he)) {
    ui_label_class()->destroy(he);
    free(hint);
    ui_label_class()->destroy(ie);
    free(item);
    return fail(err, 22);
  }
  // From here the page owns the hint, and the menu keeps only a pointer to it.
  mm->settings_hint = hint;
  ui_group_add_child(me, ie);
  ie->page = page;
  // Both counts must rise with the new child: read_mailbox rejects a row whose index is not below
  // the count.
  ++menu->count;
  ++menu->visible;
  mm->settings_item = item;
  return 1;
}

// Runs in the input update, in the draw and before pointer hit tests, so it must give the same
// result when repeated. Without a page it succeeds and does nothing.
int main_menu_layout_settings_item(MainMenu* mm, uint32_t* err) {
  if (err) *err = 0;
  if (!mm || !mm->page) return 1;
  UiPage* page = mm->page;
  UiElement* multi = find(page, "3multi play");
  UiElement* bonus = find(page, "4bonus material");
  // Without the entry the multiplayer rule still holds: a cursor the input update moves off
  // multiplayer with one pad would otherwise land on it again with every move down.
  if (!mm->settings_item) return multi ? multiplayer_rule(mm, multi, err) : 1;
  if (!multi || !bonus) return fail(err, 120);
  UiElement* item = &mm->settings_item->base;
  item->position[0] = bonus->position[0];
  // Placed one step below the bonus row: with multiplayer at 230 and bonus at 260 it lands at 290.
  // This replaces the position from creation, which was measured from whichever row came last in
  // the menu.
  item->position[1] = x87_expr_add(bonus->position[1], x87_expr_sub(bonus->position[1], multi->position[1]));
  item->position[2] = bonus->position[2];
  memcpy(item->scale, bonus->scale, sizeof item->scale);
  int other = 0;
  UiMenu* menu = fe_screen_menu(page, &other);
  const bool current = menu && ui_menu_current_row(menu) == item;
  if (current) {
    if (UiLabel* hint = mm->settings_hint) {
      // The text is set once and then kept; a hint that still has no text or no lines is tried
      // again on each pass.
      if (!hint->text || hint->line_count == 0) {
        const uint32_t e = set_ascii(hint, kMainMenuSettingsHint, mm->base.manager);
        // A font that is not ready yet takes the text on a later pass.
        if (e && e != 11) return fail(err, e);
      }
      hint->base.flags |= UI_ELEMENT_VISIBLE;
      set_colour(&hint->base, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    set_colour(item, 1.0f, 1.0f, 1.0f, 1.0f);
    // Takes red and blue out of the mode rows and leaves green and opacity alone; the opacity of
    // multiplayer belongs to multiplayer_rule.
    for (const char* name : kModes)
      if (UiElement* e = find(page, name)) {
        e->color[1] = 0.0f;
        e->color[3] = 0.0f;
      }
    // Row positions are relative to the menu but the highlight's is not, so the menu's own is
    // added: a row at 120 in a menu at 80 puts it at 203.
    if (UiElement* hl = find(page, "hl"))
      hl->position[1] = x87_expr_add(x87_expr_add(item->position[1], menu->base.position[1]), 3.0f);
    for (uint32_t id : kFaded)
      if (UiElement* e = ui_page_find_element(&page->table, id)) e->color[0] = 0.0f;
  } else {
    if (mm->settings_hint) mm->settings_hint->base.flags &= ~UI_ELEMENT_VISIBLE;
    // Opaque black while another row is current, against opaque white when highlighted.
    set_colour(item, 1.0f, 0.0f, 0.0f, 0.0f);
  }
  return multiplayer_rule(mm, multi, err);
}

// Accepts only the process's own main menu slot. Everything that can be refused is checked before
// the allocation, so no failure leaves a half-built screen. The zeroed memory is a valid start:
// activation 0, no page, no error, mailbox not in use.
int main_menu_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  if (!p || !slot || slot != &p->screens[FE_SCREEN_MAINMENU]) return fail(err, 22);
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  if (!p->ctx->counter_links[1]) return fail(err, 22);
  MainMenu* mm = static_cast<MainMenu*>(calloc(1, sizeof *mm));
  if (!mm) return fail(err, 12);
  ui_screen_init(&mm->base, p->ui);
  *p->ctx->counter_links[1] = -1;
  mm->base.identity = SCREEN_MAINMENU;
  mm->process = p;
  // The address of this field serves as a token: main_menu_destroy acts only when it is handed the
  // same one back.
  mm->base.destroy_data = &mm->process;
  mm->base.destroy = main_menu_destroy;
  mm->base.handlers = &kTable;
  *slot = &mm->base;
  return 1;
}

// The manager passes the screen, not its slot, so a local slot stands in and main_menu_free clears
// the process's slot itself. Returns 0, with nothing freed, for a screen of another kind or
// manager, or while the settings page is up.
int main_menu_destroy(void* data, UiScreen* s) {
  MainMenu* mm = main_menu_of(s);
  if (!mm || data != &mm->process || !mm->process || s->manager != mm->process->ui) return 0;
  UiScreen* slot = s;
  uint32_t e = 0;
  return main_menu_free(&slot, &e);
}

// An empty slot counts as success. If the mailbox clear fails, the screen stays allocated and the
// error is returned; the flag is already down, so a second call passes this step and frees it.
int main_menu_free(UiScreen** slot, uint32_t* err) {
  if (err) *err = 0;
  if (!slot || !*slot) return 1;
  MainMenu* mm = main_menu_of(*slot);
  if (!mm) return fail(err, 22);
  if (mm->settings_page) return fail(err, 16);
  if (mm->mailbox_in_use) {
    const uint32_t e = clear_mailbox(mm);
    mm->mailbox_in_use = 0;
    if (e) return fail(err, e);
  }
  // The screen must be out of the manager's hands before its memory goes.
  ui_screen_detach(&mm->base);
  FrontEndProcess* p = mm->process;
  // The slot passed in may be the local one of main_menu_destroy, so the process's slot is cleared
  // separately, and only if it still holds this menu.
  if (p && p->screens[FE_SCREEN_MAINMENU] == &mm->base) p->screens[FE_SCREEN_MAINMENU] = nullptr;
  free(mm);
  *slot = nullptr;
  return 1;
}
