// Menus, the remembered cursors and the front end's UI sound callback.
#include "ui/core/ui_menu.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/input/input_frames.h"
#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_parts.h"

namespace {

// Always returns 0, so a caller can record the error and report failure in one return statement. A
// null err drops the code but still fails.
int fail(uint32_t* err, uint32_t code) {
  if (err) *err = code;
  return 0;
}

UiScreen* screen_of(const UiElement* e) { return e && e->page ? e->page->screen : nullptr; }

// A screen slot's failure: its error, or 5 when it wrote none.
int slot_failed(uint32_t* err, uint32_t written) { return fail(err, written ? written : 5); }

int sound_unbuilt(UiSoundEvents*, uint32_t, uint32_t* err) { return fail(err, ZARN_ENOTSUP); }
// Stands in until other operations are installed, so a play request fails with ZARN_ENOTSUP
// instead of meeting a null pointer.
const UiGameSoundOps kSoundUnbuilt = {sound_unbuilt};
const UiGameSoundOps* g_sound_ops = &kSoundUnbuilt;

// Counts moves seen while tracing is on; g_trace_lines counts those printed. Moves 0 to 127 print,
// so at most 128 lines appear between resets.
uint32_t g_trace_moves = 0;
uint32_t g_trace_lines = 0;

// The trace of one move, while the variable is present.
void trace_move(UiMenu* m, UiInputContext* input, uint8_t previous) {
  if (!getenv("ZARN_NATIVE_TEST_HUD47_PRODUCTION_FRAME")) return;
  const uint32_t before = g_trace_moves++;
  if (before > 127) return;
  ++g_trace_lines;
  InputPortFrameEntry rec[2] = {};
  const InputPortFrame* port =
      input && input->current ? (const InputPortFrame*)input->current->input_state : nullptr;
  const uint32_t which[2] = {1, 19};
  for (int k = 0; k < 2; ++k)
    if (port && port->count > which[k] && which[k] < INPUT_PORT_VALUES) rec[k] = port->entries[which[k]];
  fprintf(stderr,
          "HUD47_MENU_MOVE slot=%u previous=%u next=%u limit=%u flags=%u menu_flags=%u down=%g/%u/%u/%d/%d "
          "stick=%g/%u/%u/%d/%d\n",
          input ? (unsigned)input->current_index : 0u, (unsigned)previous, (unsigned)m->cursor, (unsigned)m->count,
          (unsigned)m->base.flags, (unsigned)m->options, (double)rec[0].value, (unsigned)rec[0].went_down,
          (unsigned)rec[0].went_up, (int)rec[0].repeat_countdown, (int)rec[0].age, (double)rec[1].value,
          (unsigned)rec[1].went_down, (unsigned)rec[1].went_up, (int)rec[1].repeat_countdown, (int)rec[1].age);
}

// Slot 16 for an element of the menu's screen.
int item_event(UiElement* owner, UiElement* e, uint32_t event, uint32_t* err) {
  UiScreen* s = screen_of(owner);
  // A screen without this slot is an error here, not a silent skip, so a screen with an active
  // menu must supply slot 16.
  if (!s || !s->handlers || !s->handlers->item_event) return fail(err, ZARN_ENOTSUP);
  uint32_t e2 = 0;
  if (!s->handlers->item_event(s, e, event, &e2)) return slot_failed(err, e2);
  return 1;
}

// Slot 15.
int menu_scroll(UiMenu* m, uint32_t event, int32_t value, uint32_t* flags, uint32_t* err) {
  UiScreen* s = screen_of(&m->base);
  if (!s || !s->handlers || !s->handlers->menu_scroll) return fail(err, ZARN_ENOTSUP);
  // Starts at zero, so a handler that succeeds without writing flags counts as having set none.
  // The caller's flags are written only on success.
  uint32_t f = 0, e2 = 0;
  if (!s->handlers->menu_scroll(s, &m->base, event, value, &f, &e2)) return slot_failed(err, e2);
  if (flags) *flags = f;
  return 1;
}

// ui_element_start_sequence reports failure as non-zero, the reverse of the helpers here; this
// turns it round and reports 12.
int start(UiElement* e, uint32_t slot, int keep, uint32_t* err) {
  if (ui_element_start_sequence(e, slot, keep)) return fail(err, 12);
  return 1;
}

// Makes row the current one. The old row gets sequence 1, goes inactive and hears event 2 before
// the new row hears event 1, goes active and gets sequence 0. Any parked cursor is dropped first,
// since this placement replaces it.
int focus(UiMenu* m, UiElement* row, int request, uint32_t* err) {
  m->pending = UI_MENU_NO_CURSOR;
  UiElement* old = m->current;
  // An old row that is already inactive was told when it lost focus, or never had it, so it gets
  // no event 2 here.
  if (old && (old->flags & UI_ELEMENT_ACTIVE)) {
    if (!start(old, 1, 1, err)) return 0;
    if (!ui_element_set_active(old, 0, err)) return 0;
    if (!item_event(&m->base, old, 2, err)) return 0;
  }
  m->current = row;
  if (!item_event(&m->base, row, 1, err)) return 0;
  if (!ui_element_set_active(row, 1, err)) return 0;
  return start(row, 0, request, err);
}

// Whether item i can take the cursor: 1 with *can, else 0 with *err.
int selectable(UiMenu* m, uint8_t i, bool* can, uint32_t* err) {
  if (m->options & UI_MENU_VIRTUAL) {
    // A virtual menu's items need not have rows, so the screen decides: slot 15 event 1 receives
    // the item index, and non-zero flags accept it.
    uint32_t flags = 0;
    if (!menu_scroll(m, 1, i, &flags, err)) return 0;
    *can = flags != 0;
    return 1;
  }
  // Children stand for the window that begins at top, so item i is child i - top. An item above
  // top has no row and fails with 22.
  UiElement* row = i < m->top ? nullptr : ui_menu_row(m, (uint32_t)(i - m->top));
  if (!row) return fail(err, 22);
  *can = !(row->flags & UI_ELEMENT_NO_INPUT);
  return 1;
}

// Moves only the cursor; scrolling and focus are left to apply_move. Success does not mean
// movement: an empty menu, or an end without wrap, leaves the cursor where it was.
int step(UiMenu* m, bool forward, uint32_t* err) {
  if (m->count == 0) return 1;
  const bool wrap = (m->base.flags & UI_ELEMENT_OPTION2) != 0;
  // Bounds the search when wrapping finds nothing selectable. With 3 items, 4 candidates are
  // tried, then the cursor goes to 0 and the call succeeds.
  const uint32_t limit = (uint32_t)m->count + 1;
  uint8_t c = m->cursor;
  for (uint32_t steps = 0;; ++steps) {
    if (steps >= limit) {
      m->cursor = 0;
      return 1;
    }
    uint8_t candidate;
    if (forward) {
      candidate = (uint8_t)(c + 1);
      // The zero test catches an 8-bit cursor of 255 rolling over, which counts as passing the
      // end. With 3 items, going forward from 2 gives 3, which wraps to 0 or stops.
      if (candidate >= m->count || candidate == 0) {
        if (!wrap) return 1;
        candidate = 0;
      }
    } else {
      if (c == 0 || c > m->count) {
        // The cursor is written only for an accepted item, so stopping here after passing
        // unselectable ones leaves it at its starting place.
        if (!wrap) return 1;
        candidate = (uint8_t)(m->count - 1);
      } else {
        candidate = (uint8_t)(c - 1);
      }
    }
    bool can = false;
    if (!selectable(m, candidate, &can, err)) return 0;
    if (can) {
      m->cursor = candidate;
      return 1;
    }
    c = candidate;
  }
}

// Moves the window just far enough to hold the cursor. With 5 visible and top 0, cursor 5 gives
// top 1. The screen hears 2 for up or 3 for down, then 4 in both cases, each with the new top.
int scroll_to_cursor(UiMenu* m, uint32_t* err) {
  if (m->cursor < m->top) {
    m->top = m->cursor;
    if (!menu_scroll(m, 2, m->top, nullptr, err) || !menu_scroll(m, 4, m->top, nullptr, err)) return 0;
  } else if ((uint32_t)m->cursor >= (uint32_t)m->top + m->visible) {
    m->top = (uint8_t)(m->cursor - m->visible + 1);
    if (!menu_scroll(m, 3, m->top, nullptr, err) || !menu_scroll(m, 4, m->top, nullptr, err)) return 0;
  }
  return 1;
}

// Completes what step began. The row is looked up after scrolling because top may have changed,
// and slot 15 event 5 follows once focus has settled. moved becomes true only when all of it
// succeeded.
int apply_move(UiMenu* m, uint8_t previous, bool* moved, uint32_t* err) {
  *moved = false;
  if (m->cursor == previous) return 1;
  if (!scroll_to_cursor(m, err)) return 0;
  UiElement* row = ui_menu_row(m, (uint32_t)(m->cursor - m->top));
  if (!row) return fail(err, 22);
  // Here the menu's option decides the last argument of the new row's sequence start;
  // ui_menu_set_cursor always passes 1.
  if (!focus(m, row, m->options & UI_MENU_REQUEST, err)) return 0;
  if (!menu_scroll(m, 5, m->top, nullptr, err)) return 0;
  *moved = true;
  return 1;
}

// Offers input to the current row first, then reads directions, then buttons; the first to use it
// ends the update. Returning 1 with handled at 0 means nothing wanted the input, while 0 is a
// failure.
int menu_input(UiElement* e, UiInputContext* input, int* handled, uint32_t* err) {
  UiMenu* m = (UiMenu*)e;
  if (handled) *handled = 0;
  if ((e->flags & UI_ELEMENT_NO_INPUT) || !(e->flags & UI_ELEMENT_ACTIVE) || !m->current) return 1;
  UiElement* row = m->current;
  // A row with flag 0x08 can take input before the menu does, so a direction it uses does not also
  // move the cursor.
  if ((row->flags & 0x08) && !(row->flags & UI_ELEMENT_NO_INPUT) && row->klass && row->klass->input) {
    int taken = 0;
    if (!row->klass->input(row, input, &taken, err)) return 0;
    if (taken) {
      if (handled) *handled = 1;
      return 1;
    }
  }
  uint32_t on[4] = {};
  static const int kOrder[4] = {3, 1, 2, 0};
  for (int i : kOrder)
    if (!ui_menu_direction_active(input, m->input_slots[i], &on[i])) return fail(err, 5);
  // The option picks the pair that moves the cursor: slots 1 and 0 when vertical, 3 and 2
  // otherwise. Forward wins if both of a pair are active.
  const bool vertical = (e->flags & UI_ELEMENT_OPTION1) != 0;
  int direction = 0;  // 1 forward, -1 backward
  if (on[3] && !vertical) direction = 1;
  else if (on[1] && vertical) direction = 1;
  else if (on[2] && !vertical) direction = -1;
  else if (on[0] && vertical) direction = -1;
  if (direction != 0) {
    // Sequence 7 is for forward and 6 for backward. In a vertical menu, slot 3 or 2 active
    // alongside the move selects 9 or 8 instead.
    const uint32_t seq = direction > 0 ? (vertical && on[3] ? 9 : 7) : (vertical && on[2] ? 8 : 6);
    if (!start(e, seq, 1, err)) return 0;
    // Saved because step overwrites the cursor, and apply_move detects movement by comparing the
    // two.
    const uint8_t previous = m->cursor;
    if (!step(m, direction > 0, err)) return 0;
    trace_move(m, input, previous);
    bool moved = false;
    if (!apply_move(m, previous, &moved, err)) return 0;
    // A silent menu asks for position 0, a real move for 1, and a move that went nowhere for the
    // current row's first sound.
    uint32_t position = (m->options & UI_MENU_SILENT) ? 0 : moved ? 1 : (m->current ? m->current->sound_first : 0);
    if (!ui_element_play_sound(e, position, err)) return 0;
    // A direction is used up even when the cursor could not move, so buttons are not read in the
    // same update.
    if (handled) *handled = 1;
    return 1;
  }
  // Pairs of input action and press position, tried in order. The first active action settles the
  // update, so later ones are not read.
  static const uint32_t kPress[5][2] = {{122, 0}, {123, 1}, {125, 2}, {124, 3}, {113, 4}};
  for (const auto& p : kPress) {
    uint32_t active = 0;
    if (!ui_input_action_active(input, p[0], &active)) return fail(err, 5);
    if (!active) continue;
    uint32_t e2 = 0;
    if (ui_menu_press(m, p[1], &e2)) {
      if (handled) *handled = 1;
      return 1;
    }
    UiScreen* s = screen_of(e);
    // Error 16 passes the press to the screen's slot 11, with the row counted from the window's
    // top: cursor 7 and top 5 give row 2. Other errors fail the update.
    if (e2 == 16 && s && s->handlers && s->handlers->menu_button) {
      uint32_t e3 = 0;
      if (!s->handlers->menu_button(s, m, (int32_t)m->cursor - (int32_t)m->top, p[1], &e3))
        return slot_failed(err, e3);
      if (handled) *handled = 1;
      return 1;
    }
    return fail(err, e2 ? e2 : 5);
  }
  return 1;
}

int menu_set_active(UiElement* e, int on, uint32_t* err) {
  UiMenu* m = (UiMenu*)e;
  // The flag must change before anything else: ui_menu_set_cursor parks the index again if the
  // menu is not yet active.
  if (on) e->flags |= UI_ELEMENT_ACTIVE;
  else e->flags &= ~UI_ELEMENT_ACTIVE;
  if (on) {
    if (m->pending != UI_MENU_NO_CURSOR) return ui_menu_set_cursor(m, m->pending, err);
    if (m->current) {
      // Activating twice must not send the row a second event 1.
      if (m->current->flags & UI_ELEMENT_ACTIVE) return 1;
      if (!start(m->current, 0, 1, err)) return 0;
      if (!ui_element_set_active(m->current, 1, err)) return 0;
      return item_event(e, m->current, 1, err);
    }
    uint32_t first = 0;
    if (!ui_menu_first_selectable(m, 0, &first, err)) return 0;
    // With nothing selectable, item 0 is still asked for. On an active screen, an empty menu is
    // then refused with 22.
    return ui_menu_set_cursor(m, first == UI_MENU_NO_CURSOR ? 0 : first, err);
  }
  // The current row is told it lost focus but stays current, so the next activation returns to it.
  if (!m->current) return 1;
  if (!start(m->current, 1, 1, err)) return 0;
  if (!ui_element_set_active(m->current, 0, err)) return 0;
  return item_event(e, m->current, 2, err);
}

int menu_draw(UiElement* e, void* context, void* target, float x, float y) {
  UiMenu* m = (UiMenu*)e;
  DrawContext* d = (DrawContext*)context;
  if (m->scrollbar) {
    uint32_t err = 0;
    if (!ui_scrollbar_update(m->scrollbar, m->top, m->visible, m->count, &err)) {
      UiManager* man = e->page && e->page->screen ? e->page->screen->manager : nullptr;
      // Keeps an earlier error, since the manager's field holds the first failure.
      if (man && !man->error) man->error = err ? err : 5;
      draw_context_fail(d);
      return 0;
    }
  }
  const float mx = x87_expr_add(e->position[0], x);
  const float my = x87_expr_add(e->position[1], y);
  static const uint32_t kGameOptions = name_hash("19game_opt");
  const bool game_options = e->page && e->page->layout == kGameOptions;
  // Only labels in this one layout are shifted, by -0.26 of the widescreen margin: a margin of 100
  // moves them by -26.
  const float shift = game_options ? x87_expr_mul(-0.26f, ui_widescreen_margin(d)) : 0.0f;
  for (UiElement* c = e->first_child; c; c = c->next) {
    if (!(c->flags & UI_ELEMENT_VISIBLE) || !c->klass || !c->klass->draw) continue;
    const float cx = game_options && ui_is_label(c) ? x87_expr_add(mx, shift) : mx;
    c->klass->draw(c, d, target, cx, my);
    // A child's failure is read from the draw context, and the remaining children are then not
    // drawn.
    if (draw_context_failed(d)) return 0;
  }
  return 1;
}

void menu_frame(UiElement* e, uint16_t frame) {
  for (UiElement* c = e->first_child; c; c = c->next) {
    if (c->klass && c->klass->frame) c->klass->frame(c, frame);
    else ui_element_animate(c, frame);
  }
  ui_element_animate(e, frame);
}

// Owns its children: each must come from malloc or calloc, since it is freed here. The menu's own
// memory is left to the caller.
void menu_destroy(UiElement* e) {
  UiElement* c = e->first_child;
  while (c) {
    // Read before the child is freed, because the link lives inside it.
    UiElement* next = c->next;
    if (c->klass && c->klass->destroy) c->klass->destroy(c);
    else ui_element_destroy_base(c);
    free(c);
    c = next;
  }
  e->first_child = e->last_child = nullptr;
  ((UiMenu*)e)->current = nullptr;
  ui_element_destroy_base(e);
}

const UiElementClass kMenuClass = {menu_draw, menu_destroy, menu_frame, menu_set_active, menu_input,
                                   nullptr, nullptr, nullptr};

}  // namespace

// Identity is the address of the class table, so an element is a menu only while its klass points
// at kMenuClass itself.
bool ui_is_menu(const UiElement* e) { return e && e->klass == &kMenuClass; }
const UiElementClass* ui_menu_class(void) { return &kMenuClass; }

void ui_menu_init(UiMenu* m, UiPage* page, const float base[3]) {
  memset(m, 0, sizeof *m);
  ui_group_init(&m->base, base);
  m->base.page = page;
  // Zeroing would leave item 0 parked, as 0 is a real index, so the empty mark is set explicitly.
  m->pending = UI_MENU_NO_CURSOR;
  m->base.klass = &kMenuClass;
}

// The rows must already be linked, because the item count comes from the children. It is capped at
// 255 to fit its byte. All items start visible, so nothing scrolls unless visible is lowered
// later.
void ui_menu_configure(UiMenu* m, LayoutNodeItem* item) {
  ui_element_set_node(&m->base, item->identifier, item->flags, item);
  uint32_t rows = 0;
  for (UiElement* c = m->base.first_child; c; c = c->next) ++rows;
  m->count = (uint8_t)(rows > 255 ? 255 : rows);
  m->visible = m->count;
  for (uint8_t i = 0; i < 4; ++i) m->input_slots[i] = i;
}

// n counts from the first child, so it is a place in the window and not an item index. Past the
// last child the result is null.
UiElement* ui_menu_row(UiMenu* m, uint32_t n) {
  if (!m) return nullptr;
  UiElement* c = m->base.first_child;
  for (uint32_t i = 0; c && i < n; ++i) c = c->next;
  return c;
}

UiElement* ui_menu_current_row(UiMenu* m) {
  if (!m || m->cursor < m->top) return nullptr;
  return ui_menu_row(m, (uint32_t)(m->cursor - m->top));
}

int ui_menu_set_cursor(UiMenu* m, uint32_t index, uint32_t* err) {
  if (!m || index > 255) return fail(err, 22);
  UiScreen* s = screen_of(&m->base);
  if (!(m->base.flags & UI_ELEMENT_ACTIVE) || !s || !(s->flags & UI_SCREEN_ACTIVE)) {
    // Until both menu and screen are active the index is only parked, and menu_set_active applies
    // it later. Success here does not mean the item exists, as count is checked on placement.
    m->pending = (uint8_t)index;
    return 1;
  }
  // A live cursor always names an item: a placement past them is refused and changes nothing.
  if (index >= m->count) return fail(err, 22);
  m->cursor = (uint8_t)index;
  if (!scroll_to_cursor(m, err)) return 0;
  UiElement* row = ui_menu_row(m, (uint32_t)(m->cursor - m->top));
  if (!row) return fail(err, 22);
  return focus(m, row, 1, err);
}

// Finding nothing is still success, with index left at UI_MENU_NO_CURSOR. The search does not
// wrap, and a from of 255 starts at 0.
int ui_menu_first_selectable(UiMenu* m, uint32_t from, uint32_t* index, uint32_t* err) {
  if (!m || !index) return fail(err, 22);
  *index = UI_MENU_NO_CURSOR;
  for (uint32_t i = from == 255 ? 0 : from; i < m->count; ++i) {
    bool can = false;
    if (m->options & UI_MENU_VIRTUAL) {
      if (!selectable(m, (uint8_t)i, &can, err)) return 0;
    } else {
      // An item without a row is passed over here, whereas selectable would fail with 22 and end
      // the search.
      UiElement* row = i < m->top ? nullptr : ui_menu_row(m, i - m->top);
      can = row && !(row->flags & UI_ELEMENT_NO_INPUT);
    }
    if (can) {
      *index = i;
      return 1;
    }
  }
  return 1;
}

int ui_menu_press(UiMenu* m, uint32_t position, uint32_t* err) {
  if (!m || position > 4 || !m->current || m->cursor < m->top) return fail(err, 22);
  UiElement* row = ui_menu_row(m, (uint32_t)(m->cursor - m->top));
  if (!row) return fail(err, 22);
  // Position 4 sends only item event 4: slot 15 is not called and no row sequence starts.
  if (position == 4) {
    if (!item_event(&m->base, row, 4, err)) return 0;
    return ui_element_play_sound(&m->base, 0, err);
  }
  // Three parallel tables indexed by position. Position 2, for example, sends item event 8, then
  // slot 15 event 9, and may start sequence 5.
  static const uint32_t kItem[4] = {5, 6, 8, 7};
  static const uint32_t kFollow[4] = {6, 7, 9, 8};
  static const uint32_t kSequence[4] = {2, 3, 5, 4};
  if (!item_event(&m->base, row, kItem[position], err)) return 0;
  uint32_t flags = 0;
  if (!menu_scroll(m, kFollow[position], (int32_t)m->cursor - (int32_t)m->top, &flags, err)) return 0;
  if ((flags & 0x100) && !start(row, kSequence[position], 1, err)) return 0;
  // Flag 0x01 wins over 0x10 when both are set. With neither, position 0 is requested.
  const uint32_t sound = (flags & 0x01) ? m->current->sound_second : (flags & 0x10) ? m->current->sound_first : 0;
  return ui_element_play_sound(&m->base, sound, err);
}

int ui_element_play_sound(UiElement* e, uint32_t position, uint32_t* err) {
  UiManager* man = e && e->page && e->page->screen ? e->page->screen->manager : nullptr;
  // No manager or no sound hook means silence and counts as success; a hook without a play
  // function is an error.
  if (!man || !man->sound) return 1;
  if (!man->sound->play) return fail(err, ZARN_ENOTSUP);
  uint32_t e2 = 0;
  if (!man->sound->play(man->sound, position, &e2)) return fail(err, e2 ? e2 : (uint32_t)ZARN_ENOTSUP);
  return 1;
}

int ui_menu_memory_create(UiMenuMemory* mem, uint32_t* err) {
  if (!mem) return fail(err, 22);
  // Lets a second call replace the block, so bytes must be null or a heap block before the first
  // call. Pointers from ui_menu_memory_get die here.
  free(mem->bytes);
  mem->bytes = (uint8_t*)calloc(UI_MENU_MEMORY_SIZE, 1);
  mem->size = mem->bytes ? (uint32_t)UI_MENU_MEMORY_SIZE : 0u;
  if (!mem->bytes) return fail(err, 12);
  return 1;
}

void ui_menu_memory_free(UiMenuMemory* mem) {
  if (!mem) return;
  free(mem->bytes);
  mem->bytes = nullptr;
  mem->size = 0;
}

int ui_menu_memory_get(UiMenuMemory* mem, uint32_t id, uint8_t** out) {
  if (!mem || !mem->bytes || !out) return 0;
  // Only the low byte counts, read as signed: 0x105 gives slot 5, while 0x80 to 0xFF turn negative
  // and are refused.
  const int8_t s = (int8_t)(uint8_t)id;
  if (s < 0 || (uint32_t)s >= mem->size) return 0;
  *out = &mem->bytes[s];
  return 1;
}

const UiGameSoundOps* ui_game_sound_ops_unbuilt(void) { return &kSoundUnbuilt; }
const UiGameSoundOps* ui_game_sound_ops(void) { return g_sound_ops; }
// Returns the previous operations so a caller can restore them. The table is kept by pointer and
// must outlive its use; null brings back the default, so g_sound_ops is never null.
const UiGameSoundOps* ui_game_sound_ops_install(const UiGameSoundOps* ops) {
  const UiGameSoundOps* before = g_sound_ops;
  g_sound_ops = ops ? ops : &kSoundUnbuilt;
  return before;
}

void ui_sound_callback_init(UiSoundCallback* r, UiSoundEvents** user) {
  if (!r) return;
  r->hook.play = ui_sound_callback_play;
  // Holds the address of the owner's pointer, so each play sees the events object current at that
  // moment.
  r->user = user;
}

int ui_sound_callback_play(UiSoundHook* hook, uint32_t position, uint32_t* err) {
  static const uint32_t kEvents[6] = {2, 1, 4, 13, 3, 3};
  // Positions outside 1 to 6 succeed without a sound, which is how the menu's position 0 stays
  // silent. Position 3 plays event 4.
  if (position < 1 || position > 6) return 1;
  UiSoundCallback* r = (UiSoundCallback*)hook;
  UiSoundEvents* events = r && r->user ? *r->user : nullptr;
  const UiGameSoundOps* ops = g_sound_ops;
  if (!ops || !ops->play) return fail(err, ZARN_ENOTSUP);
  return ops->play(events, kEvents[position - 1], err);
}

uint32_t ui_menu_trace_count(void) { return g_trace_lines; }
void ui_menu_trace_reset(void) {
  g_trace_moves = 0;
  g_trace_lines = 0;
}
