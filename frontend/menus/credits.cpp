/*
 * Runs the credits screen: it fills a page list with the text of numbered keys, scrolls it by a
 * signed speed and draws the lines itself. Activation loads the page, the first enter appends the
 * texts, each input update moves the position, and credits_draw_lines turns that position into
 * visible lines and wraps it at either end. The activation number records how far this has come,
 * so a repeated call does not redo finished steps. The end of the code is separate: it creates or
 * checks the main menu, bonus, credits and movie screens by kind for the shell.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/ui_list.h"
#include "frontend/menus/fe_menus.h"
#include "game/loop/event_setup.h"
#include "gfx/draw/draw_context.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"
#include "frontend/menus/fe_options_internal.h"

namespace {

// The screens share the options screens' trivial handlers.
using feopt::done_zero;
using feopt::hide_zero;

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// Keeps the first error: a later one does not replace it. An error of 0 is stored as 5, so that a
// failure cannot look like success.
void latch(UiManager* m, uint32_t e) {
  if (m && !m->error) m->error = e ? e : 5u;
}

UiElement* find(UiPage* page, const char* name) {
  return page ? ui_page_find_element(&page->table, name_hash(name)) : nullptr;
}

// The credits in their order: numbered runs of "kT_CREDITS%03u" with the extra keys that
// follow each run.
struct CreditGroup {
  // Both ends of the run are included.
  uint16_t first, last;
  const char* extra[4];
};
const CreditGroup kGroups[6] = {
    {0, 6, {"kT_CREDITS006a", "kT_CREDITS006b", nullptr, nullptr}},
    {7, 46, {nullptr, nullptr, nullptr, nullptr}},
    {49, 74, {"kT_CREDITS074a", nullptr, nullptr, nullptr}},
    {75, 80, {"kT_CREDITS087", "kT_CREDITS088", nullptr, nullptr}},
    {90, 145, {"kT_CREDITS147", "kT_CREDITS148", "kT_CREDITS152", "kT_CREDITS153"}},
    {154, 167, {nullptr, nullptr, nullptr, nullptr}},
};

// The groups above yield 158 keys, so the table has room to spare; build_keys also stops at this
// limit if the groups grow.
enum : uint32_t { KEYS_MAX = 200 };

struct KeyTable {
  uint32_t keys[KEYS_MAX];
  uint32_t count;
};

// The first group gives kT_CREDITS000 to kT_CREDITS006, then 006a and 006b, before the next run
// starts at 007. This order is the order on screen.
KeyTable build_keys() {
  KeyTable t = {};
  for (const CreditGroup& g : kGroups) {
    for (uint32_t n = g.first; n <= g.last && t.count < KEYS_MAX; ++n) {
      char key[32];
      snprintf(key, sizeof key, "kT_CREDITS%03u", n);
      t.keys[t.count++] = name_hash(key);
    }
    for (const char* extra : g.extra)
      if (extra && t.count < KEYS_MAX) t.keys[t.count++] = name_hash(extra);
  }
  return t;
}

const KeyTable& keys() {
  // Built on the first call and shared afterwards.
  static const KeyTable table = build_keys();
  return table;
}

CreditsScreen* credits_of(UiScreen* s);

// Goes from 0 (nothing) to 1 (page loaded) to 2 (page prepared); credits_enter takes it to 3. If
// preparing fails, the next call resumes at 1 and does not load the page a second time.
int credits_activate(UiScreen* s, uint32_t* err) {
  CreditsScreen* c = credits_of(s);
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  if (c->error) return fail(err, c->error);
  if (c->activation == 0) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    const int rc = ui_page_load(s->manager, &c->page, s, name_hash("26credits"), kOrigin);
    // The manager's own error is the most exact, so it comes first; otherwise 12 stands for no
    // memory and 5 for the rest.
    if (rc != UI_PAGE_OK) return fail(err, s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : 5u);
    c->activation = 1;
  }
  if (c->activation == 1) {
    if (!c->page || ui_page_request_action(&c->page->requests, 0, 0) != 0) return fail(err, 12);
    // A page without this element is accepted, but one of the wrong class fails with 22.
    if (UiElement* m = find(c->page, "Menu0000")) {
      if (!ui_is_menu(m)) return fail(err, 22);
      reinterpret_cast<UiMenu*>(m)->options |= UI_MENU_SILENT;
    }
    // Both bitmaps start hidden. The second is the marker, which credits_draw_lines shows when a
    // line beginning with '~' is in view.
    for (const char* name : {"Bitmap0000", "Bitmap0001"})
      if (UiElement* e = find(c->page, name)) ui_element_set_visible(e, 0);
    c->marker = find(c->page, "Bitmap0001");
    c->activation = 2;
  }
  return 1;
}

int credits_enter(UiScreen* s, uint32_t, uint32_t* err) {
  CreditsScreen* c = credits_of(s);
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  if (c->error) return fail(err, c->error);
  // The list is filled once per loaded page. Entering again at 3 skips this, so the credits are
  // not appended twice.
  if (c->activation == 2) {
    UiElement* e = find(c->page, "TextScroll");
    if (!e || !ui_is_list(e)) return fail(err, 22);
    c->list = reinterpret_cast<UiList*>(e);
    float size[3];
    ui_element_get_size(e, size);
    ui_element_set_size(e, 600.0f, size[1], size[2]);
    // The screen draws the lines itself.
    ui_element_set_visible(e, 0);
    const KeyTable& t = keys();
    for (uint32_t i = 0; i < t.count; ++i) {
      uint32_t le = 0;
      if (!ui_list_append_text(c->list, t.keys[i], &le)) {
        // The error is kept on the screen because the list may now be partly filled; later
        // activate and enter calls fail with it instead of appending the texts again.
        c->error = le ? le : 5u;
        return fail(err, c->error);
      }
    }
    c->activation = 3;
  }
  // Restores the cursor that credits_close saved in the shell's menu memory.
  if (UiElement* m = find(c->page, "Menu"); m && ui_is_menu(m) && c->cursor) {
    uint32_t ce = 0;
    if (!ui_menu_set_cursor(reinterpret_cast<UiMenu*>(m), *c->cursor, &ce)) return fail(err, ce ? ce : 22u);
  }
  if (!c->page) return fail(err, 22);
  uint32_t e = 0;
  if (!ui_page_set_active(c->page, 1, &e)) return fail(err, e ? e : 5u);
  return 1;
}


void credits_close(UiScreen* s, uint32_t) {
  CreditsScreen* c = credits_of(s);
  if (!c || !c->cursor) return;
  if (UiElement* m = find(c->page, "Menu"); m && ui_is_menu(m)) *c->cursor = reinterpret_cast<UiMenu*>(m)->cursor;
}

// Going back to 0 makes the next activation load the page and the next enter fill the list again.
// Position, speed and a kept error are not reset.
int credits_release(UiScreen* s, uint32_t* err) {
  CreditsScreen* c = credits_of(s);
  if (err) *err = 0;
  ui_screen_free_pages(s);
  if (c) {
    c->activation = 0;
    c->page = nullptr;
    c->marker = nullptr;
    c->list = nullptr;
  }
  return 1;
}

int accept_child(UiScreen*, UiScreen*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}
uint8_t page_event_zero(UiScreen*, UiPage*, uint32_t) { return 0; }

int credits_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  // The two answers differ in the lowest bit, which is clear for kinds 6, 8 and 9.
  if (flags) *flags = kind == 6 || kind == 8 || kind == 9 ? 0x100u : 0x101u;
  if (err) *err = 0;
  return 1;
}

int feedback_toggle(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = 0x101;
  if (err) *err = 0;
  return 1;
}
int feedback_choice(UiScreen*, void*, uint32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = 0x101;
  if (err) *err = 0;
  return 1;
}

int credits_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  CreditsScreen* c = credits_of(s);
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  // Event 6 is the one that leaves the screen; the rest are accepted without effect.
  if (!element || event != 6) return 1;
  UiScreen* next = nullptr;
  if (!fe_navigate(c->process, s, 0, &next, err)) return 0;
  // Navigation may succeed without giving a next screen, and then nothing is opened.
  if (next && ui_screen_open_next(s->manager, next) != 0) return fail(err, s->manager->error ? s->manager->error : 22);
  return 1;
}

// Each call with action 114 active lowers the speed by one, and action 115 raises it. From the
// starting speed of 1, three calls with 114 give 0, -1 and -2, so the text stops and then runs
// backwards. When both are active, 114 wins.
int credits_input_pre(UiInputContext* input, UiScreen* s, int* handled, uint32_t* err) {
  CreditsScreen* c = credits_of(s);
  if (err) *err = 0;
  if (handled) *handled = 0;
  if (!c) return fail(err, 22);
  uint32_t up = 0, down = 0;
  if (!ui_input_action_active(input, 114, &up)) return fail(err, 5);
  if (up) {
    if (c->speed > -CREDITS_SPEED_LIMIT) --c->speed;
    if (handled) *handled = 1;
    return 1;
  }
  if (!ui_input_action_active(input, 115, &down)) return fail(err, 5);
  if (down) {
    // At the limit the speed stays put, but the input still counts as handled.
    if (c->speed < CREDITS_SPEED_LIMIT) ++c->speed;
    if (handled) *handled = 1;
  }
  return 1;
}

// The two players' pads in a two-player game: a disconnected one is the missing pad.
int pads_check(CreditsScreen* c) {
  UiManager* m = c->base.manager;
  FrontEndProcess* p = c->process;
  GameDataService* data = p->ctx->services ? p->ctx->services->game_data : nullptr;
  int ge = 0;
  if (!game_data_ensure_loaded(data, &ge)) {
    latch(m, ge ? (uint32_t)ge : 5u);
    return 0;
  }
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  if (int rc = game_data_get_state_local(data, &profile, &session)) {
    latch(m, (uint32_t)rc);
    return 0;
  }
  // Anything but mode 2, or having no session or event setup, needs no pad check and counts as
  // success.
  if (!session || !session->event_setup || session->event_setup->mode != 2) return 1;
  int32_t* missing = p->ctx->counter_links[1];
  for (uint32_t player = 0; player < 2; ++player) {
    int32_t port = -1;
    if (!game_data_get_local_player_port(data, player, &port, &ge)) {
      latch(m, ge ? (uint32_t)ge : 5u);
      return 0;
    }
    // A player without a port from 0 to 3 is skipped.
    if (port < 0 || port > 3) continue;
    if (!p->ctx->pads || (p->ctx->pad_count && (uint32_t)port >= *p->ctx->pad_count)) {
      latch(m, 19);
      return 0;
    }
    // A disconnected pad is reported through the counter and is not a failure. If both are
    // disconnected, the second player's port overwrites the first.
    if (!input_pad_connected(static_cast<const PadState*>(p->ctx->pads[port].pad_state)) && missing) *missing = port;
  }
  return 1;
}

int credits_input_update(UiInputContext* input, UiScreen* s) {
  CreditsScreen* c = credits_of(s);
  if (!c || !c->process || !c->process->ctx) return 0;
  // Wrapping past the i32 range cannot happen: the draw brings the position round first.
  c->position += c->speed;
  // Cleared before every check, so a pad that has been plugged in again stops being reported.
  if (int32_t* missing = c->process->ctx->counter_links[1]) *missing = -1;
  if (!pads_check(c)) return 0;
  if (!ui_default_input_update(input, s)) {
    latch(s->manager, 5);
    return 0;
  }
  return 1;
}

void credits_draw(UiScreen* s, void* context, void* argument) {
  CreditsScreen* c = credits_of(s);
  if (!c) return;
  DrawContext* d = static_cast<DrawContext*>(context);
  // The lines come first because drawing them places the marker and sets its visibility, which the
  // default draw should find settled. If they fail, the default draw is skipped.
  if (!credits_draw_lines(c, d, static_cast<DrawCommandList*>(argument))) return;
  ui_default_draw(s, context, argument);
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = credits_activate;
  t.show_step = done_zero;
  t.enter = credits_enter;
  t.hide_step = hide_zero;
  t.close = credits_close;
  t.release = credits_release;
  t.child_event = accept_child;
  t.input_update = credits_input_update;
  t.layout_event = page_event_zero;
  t.draw = credits_draw;
  t.menu_scroll = credits_query;
  t.item_event = credits_element_event;
  t.toggle_changed = feedback_toggle;
  t.choice_changed = feedback_choice;
  t.input_pre = credits_input_pre;
  return t;
}
const ScreenHandlerTable kTable = make_table();

// Needs both the identity and this handler table to match. The cast relies on base being the first
// member of CreditsScreen.
CreditsScreen* credits_of(UiScreen* s) {
  return s && s->identity == SCREEN_CREDITS && s->handlers == &kTable ? reinterpret_cast<CreditsScreen*>(s) : nullptr;
}

const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

}  // namespace

const ScreenHandlerTable* credits_handlers(void) { return &kTable; }
uint32_t credits_key_count(void) { return keys().count; }
// An index past the end gives 0 instead of reading outside the table.
uint32_t credits_key(uint32_t index) { return index < keys().count ? keys().keys[index] : 0u; }

// Draws the lines in view and then wraps the position. Without a list or font there is nothing to
// do and it returns 1; 0 means a drawing failure, or a line height out of range.
int credits_draw_lines(CreditsScreen* c, DrawContext* d, DrawCommandList* target) {
  if (!c || !c->list) return 1;
  UiList* l = c->list;
  UiElement* e = &l->base;
  GameFont* font = ui_list_font(l);
  if (!font) return 1;
  UiManager* m = c->base.manager;
  // The line height as a whole i32: a font tall enough to pass a byte still scrolls right.
  const int64_t scaled =
      x87_trunc64_f32(x87_expr_mul_mul(x87_u32_to_f32(font->line_height), e->scale[1], font->style.reserved[1]));
  // Three units of spacing go under each line, so a scaled height of 20 gives 23. The check below
  // keeps out zero and negative heights, which would break the divisions by lh.
  const int64_t d64 = scaled + 3;
  if (d64 < 1 || d64 > 0x7FFFFF) {
    latch(m, 33);
    if (d) draw_context_fail(d);
    return 0;
  }
  const int32_t lh = (int32_t)d64;
  float size[3];
  ui_element_get_size(e, size);
  const int64_t nv = x87_trunc64_f32(x87_expr_div(size[1], x87_i32_to_f32(lh)));
  // The number of whole lines that fit: a list 400 high with lines of 23 gives 17. A count outside
  // the range becomes 0 and no line is drawn.
  const int32_t n = nv > 0 && nv < 0x10000 ? (int32_t)nv : 0;
  // Position 50 with lines of 23 gives first 2 and offset 4. Division truncates toward zero, so
  // -50 gives first -2 and remainder -4, which is made positive below.
  const int32_t first = c->position / lh;
  int32_t offset = c->position % lh;
  if (offset < 0) offset = -offset;
  bool marker_drawn = false;
  if (d && d->state) {
    // Keeps the low 26 bits of the control word and puts 22 in the top six.
    d->state->control = (d->state->control & 0x03FFFFFFu) | (22u << 26);
    // A copy, so that the scale and colour changes below do not reach the font's shared style.
    TextStyle style = font->style;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t index = (int64_t)first + i;
      // Indexes outside the list are the empty space before the first line and after the last one.
      if (index < 0 || index >= l->line_count) continue;
      const uint16_t* line = ui_list_line(l, (uint32_t)index);
      // Leading spaces are dropped next, before the tests for '~' and '^', so those marks still
      // work behind spaces and the spaces do not upset the centring.
      if (!line) continue;
      while (*line == ' ') ++line;
      const int32_t dy = c->position < 1 ? i * lh + offset : i * lh - offset;
      const float y = x87_expr_add(e->position[1], x87_i32_to_f32(dy));
      // A '~' line shows the marker bitmap instead of text, centred in a width of 640: a marker
      // 200 wide goes to x = 220. There is one marker element, so with two such lines in view the
      // later one gets it.
      if (*line == '~' && c->marker) {
        float ms[3];
        ui_element_get_size(c->marker, ms);
        c->marker->position[0] = x87_expr_mul(x87_expr_sub(640.0f, ms[0]), 0.5f);
        c->marker->position[1] = y;
        c->marker->position[2] = e->position[2];
        ui_element_set_visible(c->marker, 1);
        marker_drawn = true;
        continue;
      }
      // A '^' line is a heading, in white and at full scale, and the mark itself is not drawn.
      // Other lines use the list's colour and a scale 0.1 smaller, such as 0.9 for 1.0.
      const bool heading = *line == '^';
      if (heading) ++line;
      const float sx = heading ? e->scale[0] : x87_expr_sub(e->scale[0], 0.1f);
      const float sy = heading ? e->scale[1] : x87_expr_sub(e->scale[1], 0.1f);
      style.scale[0] = x87_expr_mul(sx, font->style.reserved[0]);
      style.scale[1] = x87_expr_mul(sy, font->style.reserved[1]);
      memcpy(style.colour, heading ? kWhite : e->color, sizeof style.colour);
      const float w = font_measure_text(&style, style.scale[0], style.scale[1], line, nullptr, false);
      font_draw_text_wide(d, target, &style, x87_expr_mul(x87_expr_sub(640.0f, w), 0.5f), y, line);
      if (draw_context_failed(d)) return 0;
    }
  }
  // Hides the marker once its line has left the view, or it would stay where it was last drawn.
  if (!marker_drawn && c->marker) ui_element_set_visible(c->marker, 0);
  // The loop: once the text has gone one way, it comes in again from the other side.
  const int64_t below = -(int64_t)lh * n;
  const int64_t total = (int64_t)lh * ((int64_t)n + l->line_count);
  // The test on total keeps the cast within an i32. The other direction needs none: total is then
  // less than the position, and below is no larger in size than total.
  if (c->speed < 0 && c->position < below && total <= 0x7FFFFFFF) c->position = (int32_t)total;
  else if (c->speed > 0 && c->position > total) c->position = (int32_t)below;
  return 1;
}

// The screen keeps a pointer into the shell's menu memory for its cursor, so that memory must
// outlive it. The slot is filled last, so a failed create leaves it as it was.
int credits_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  if (!p->ctx->services) return fail(err, 22);
  uint8_t* cursor = nullptr;
  if (!p->ctx->menu_memory.bytes || !ui_menu_memory_get(&p->ctx->menu_memory, SCREEN_CREDITS, &cursor) || !cursor)
    return fail(err, 22);
  CreditsScreen* c = static_cast<CreditsScreen*>(calloc(1, sizeof *c));
  if (!c) return fail(err, 12);
  ui_screen_init(&c->base, p->ui);
  c->base.identity = SCREEN_CREDITS;
  c->base.handlers = &kTable;
  c->slot = slot;
  c->process = p;
  c->cursor = cursor;
  c->position = CREDITS_START;
  c->speed = 1;
  if (p->ctx->counter_links[1]) *p->ctx->counter_links[1] = -1;
  // credits_destroy accepts this exact address as its data and refuses any other.
  c->base.destroy_data = &c->process;
  c->base.destroy = credits_destroy;
  *slot = &c->base;
  return 1;
}

// Refuses a screen that is still linked. Otherwise it detaches the screen first, and clears the
// slot if it still holds this screen, so that no pointer to freed memory stays there.
int credits_destroy(void* data, UiScreen* s) {
  CreditsScreen* c = credits_of(s);
  if (!c || data != &c->process || s->linked) return 0;
  ui_screen_detach(s);
  if (c->slot && *c->slot == s) *c->slot = nullptr;
  free(c);
  return 1;
}

// ---- the shell's table ------------------------------------------------------------------------

int fe_menus_kind(uint32_t kind) {
  return kind == FE_SCREEN_MAINMENU || kind == FE_SCREEN_BONUSMENU || kind == FE_SCREEN_CREDITS ||
         kind == FE_SCREEN_MOVIE;
}

int fe_menus_screen_create(uint32_t kind, UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (kind == FE_SCREEN_MAINMENU) return main_menu_create(slot, p, err);
  if (kind == FE_SCREEN_BONUSMENU) return bonus_create(slot, p, err);
  if (kind == FE_SCREEN_CREDITS) return credits_create(slot, p, err);
  // A movie needs its parent and path: movie_screen_create.
  return fail(err, 22);
}

// Returns the slot's screen when its identity fits the requested kind, and null for an empty slot,
// another screen or an unknown kind.
UiScreen* fe_menus_screen_cast(uint32_t kind, UiScreen* const* slot) {
  if (!slot || !*slot) return nullptr;
  const uint32_t id = (*slot)->identity;
  if (kind == FE_SCREEN_MAINMENU) return id == SCREEN_MAINMENU ? *slot : nullptr;
  if (kind == FE_SCREEN_BONUSMENU) return id == SCREEN_BONUS ? *slot : nullptr;
  if (kind == FE_SCREEN_CREDITS) return id == SCREEN_CREDITS ? *slot : nullptr;
  if (kind == FE_SCREEN_MOVIE) return id == SCREEN_MOVIE ? *slot : nullptr;
  return nullptr;
}
