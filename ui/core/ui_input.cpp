// Menu input and the pages' fonts.
#include "ui/core/ui_input.h"

#include "enginehost/input/pad_state.h"
#include "files/font_set.h"
#include "game/rider/input/input_action.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_page.h"

// Decides which pad drives a screen and hands its input on. ui_default_input_update makes the pads
// current in turn, tests the menu actions through ui_input_action_active, and offers the input of
// the first pad that delivers to the screen's handlers and pages. The tests read input->current,
// so make_current has to run before them. The font functions stand apart and keep the use counts
// of a font set's entries.
const uint8_t kUiMenuActions[16] = {114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 125, 124, 144, 146, 145, 113};

namespace {

// Keeps the first error only. A failure that brought no code is stored as 5, so that it still
// shows as an error.
void latch(UiManager* m, uint32_t e) {
  if (m && !m->error) m->error = e ? e : 5;
}

void make_current(UiInputContext* input, UiScreen* screen, uint32_t pad) {
  if (screen) screen->current_pad = (uint8_t)pad;
  input->current_index = (uint8_t)pad;
  input->current = input->pads ? &input->pads[pad] : nullptr;
}

bool usable(const UiPadRecord* r) {
  return r && r->input_map && r->input_state && r->pad_state && input_pad_connected((const PadState*)r->pad_state);
}

int fail(UiScreen* screen, uint32_t err) {
  latch(screen->manager, err);
  screen->current_pad = UI_PAD_NONE;
  return 0;
}

}  // namespace

int ui_input_action_active(UiInputContext* input, uint32_t action, uint32_t* active) {
  if (!input || !input->current || !active) return 0;
  const UiPadRecord* r = input->current;
  if (!r->input_map || !r->input_state) return 0;
  return input_action_test((const InputMapProgram*)r->input_map, (const InputPortFrame*)r->input_state, action & 0xFF,
                           active);
}

int ui_menu_input_any(UiInputContext* input, uint32_t pad, uint32_t* any) {
  if (!input || !any || pad >= UI_PAD_COUNT || !input->pads) return 0;
  *any = 0;
  // The pad stays current after the return, so a later ui_menu_direction_active reads the same
  // pad.
  make_current(input, nullptr, pad);
  for (uint8_t action : kUiMenuActions) {
    uint32_t on = 0;
    if (!ui_input_action_active(input, action, &on)) return 0;
    if (on) {
      *any = 1;
      return 1;
    }
  }
  return 1;
}

int ui_menu_direction_active(UiInputContext* input, uint32_t n, uint32_t* active) {
  return ui_input_action_active(input, n < 8 ? 114 + n : 0, active);
}

int ui_page_input(UiPage* page, UiInputContext* input, int* handled, uint32_t* err) {
  if (handled) *handled = 0;
  if (!page) return 1;
  if (page->root.flags & UI_ELEMENT_NO_INPUT) return 1;
  for (UiElement* e = page->root.first_child; e; e = e->next) {
    int taken = 0;
    if (!ui_element_input(e, input, &taken, err)) return 0;
    if (taken) {
      if (handled) *handled = 1;
      return 1;
    }
  }
  return 1;
}

// Serves at most one pad per call: the first that delivers ends the update, and the pads after it
// are not looked at.
int ui_default_input_update(UiInputContext* input, UiScreen* screen) {
  if (!input || !screen) return 0;
  const ScreenHandlerTable* h = screen->handlers;
  for (uint32_t pad = 0; pad < UI_PAD_COUNT; ++pad) {
    make_current(input, screen, pad);
    if (!usable(input->current)) continue;
    bool deliver = false;
    // Forced input skips both the action test and the pad mask.
    if (input->forced) {
      deliver = true;
    } else {
      for (uint8_t action : kUiMenuActions) {
        uint32_t on = 0;
        if (!ui_input_action_active(input, action, &on)) return fail(screen, 5);
        if (on) {
          // With a mask of 0x5, pads 0 and 2 deliver; an active action on pad 1 is dropped and the
          // loop goes on to pad 2.
          deliver = (screen->pad_mask >> pad) & 1;
          break;
        }
      }
    }
    if (!deliver) continue;
    int handled = 0;
    uint32_t err = 0;
    if (h && h->input_pre && !h->input_pre(input, screen, &handled, &err)) return fail(screen, err);
    if (!handled) {
      for (UiPage* p = screen->pages_first; p && !handled; p = p->next) {
        if (!p->accepts_input) continue;
        err = 0;
        if (!ui_page_input(p, input, &handled, &err)) return fail(screen, err);
      }
    }
    // Pending input returns before input_post and leaves current_pad naming this pad, unlike the
    // other ways out.
    if (screen->input_pending) {
      screen->pending_pad = (uint8_t)pad;
      return 1;
    }
    err = 0;
    if (h && h->input_post && !h->input_post(input, screen, &err)) return fail(screen, err);
    screen->current_pad = UI_PAD_NONE;
    return 1;
  }
  screen->current_pad = UI_PAD_NONE;
  return 1;
}

int ui_font_acquire(FontSet* set, uint32_t name_hash, UiFontRef* ref) {
  if (!set || !ref || ref->entry || ref->font) return 22;
  for (uint32_t i = 0; i < set->count && i < FONT_SET_CAPACITY; ++i) {
    FontEntry* e = &set->entries[i];
    if (e->hash != name_hash) continue;
    // A count of -1 takes no further use, because one more would wrap it to 0.
    if (e->references == -1) return 132;
    ++e->references;
    ref->entry = e;
    ref->font = e->loaded;
    return 0;
  }
  return 0;
}

void ui_font_release(UiFontRef* ref) {
  if (!ref) return;
  if (ref->entry && ref->entry->references > 0) --ref->entry->references;
  ref->entry = nullptr;
  ref->font = nullptr;
}
