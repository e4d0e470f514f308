// The memory card select: the saves of one kind on the selected device, to save the
// options, load them, or load a replay.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frontend/saves/memcard_internal.h"
#include "frontend/saves/memcard_screens.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_page.h"
#include "ui/dialogs/dialog_text.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// The page names its rows from 1 to 4, while the save slots count from 0; the code below converts
// with row - 1.
const uint32_t kRows = 4;

// The handlers report through uint32_t and the memory card helpers through int, so this takes an
// int code and converts it.
int fail_u(uint32_t* err, int code) {
  if (err) *err = (uint32_t)code;
  return 0;
}

// The type is told by identity because card_select_create sets that before binding and the handler
// table only afterwards. The cast relies on mc being the first member of CardSelect.
CardSelect* select_of(MemcardScreen* s) {
  return s && s->base.identity == SCREEN_CARDSELECT ? reinterpret_cast<CardSelect*>(s) : nullptr;
}
CardSelect* select_of(UiScreen* s) { return select_of(reinterpret_cast<MemcardScreen*>(s)); }

// Replays use all four rows, options only the first.
uint32_t used_rows(const CardSelect* c) { return c->mc.target == MEMCARD_TARGET_REPLAY ? kRows : 1; }

bool unusable(int32_t state) {
  return state == SAVE_DEVICE_ABSENT || state == SAVE_DEVICE_UNUSABLE || state == SAVE_DEVICE_STATE7;
}

// The requested device's state: 19 without a store, 22 for a device above 8.
int requested_state(MemcardScreen* s, int32_t* state, int* error) {
  SaveManager* m = s->manager;
  if (!m || !m->store) return memcard_fail(error, 19);
  // The index is checked before it reads device_state; a selected device outside the range gives
  // the error, not a state.
  if (m->selected_device >= MEMCARD_DEVICES) return memcard_fail(error, ZARN_EINVAL);
  *state = m->device_state[m->selected_device];
  return 1;
}

// The page's element: null without a page (the screen run on its own); 22 when the page
// lacks it.
int element(MemcardScreen* s, const char* name, UiElement** out, int* error) {
  *out = nullptr;
  if (!s->page) return 1;
  *out = ui_page_find_element(&static_cast<UiPage*>(s->page)->table, name_hash(name));
  return *out ? 1 : memcard_fail(error, ZARN_EINVAL);
}

// Without a page this does nothing and succeeds, but a loaded page that lacks the element fails,
// so the names must match the layout.
int show(MemcardScreen* s, const char* name, int on, int* error) {
  UiElement* e = nullptr;
  if (!element(s, name, &e, error)) return 0;
  if (e) ui_element_set_visible(e, on);
  return 1;
}

int set_key(MemcardScreen* s, const char* name, const char* key, int* error) {
  UiElement* e = nullptr;
  if (!element(s, name, &e, error)) return 0;
  if (!e) return 1;
  UiTextValue v = ui_text_id(name_hash(key));
  uint32_t ue = 0;
  if (!ui_is_label(e) || !ui_label_set_text_value(s->ui, e, &v, &ue)) return memcard_fail(error, memcard_code((int)ue, 22));
  return 1;
}

int set_wide(MemcardScreen* s, const char* name, const PlatformWChar* text, int* error) {
  UiElement* e = nullptr;
  if (!element(s, name, &e, error)) return 0;
  if (!e) return 1;
  // The cast is valid only while PlatformWChar is a 16-bit unit.
  UiTextValue v = ui_text_wide(reinterpret_cast<const uint16_t*>(text));
  uint32_t ue = 0;
  if (!ui_is_label(e) || !ui_label_set_text_value(s->ui, e, &v, &ue)) return memcard_fail(error, memcard_code((int)ue, 22));
  return 1;
}

// Row 1 gives "1memory card". Even a ten-digit row needs just 22 bytes with the terminator, so 24
// are enough.
void row_name(uint32_t row, char out[24]) { snprintf(out, 24, "%umemory card", row); }

// Offered: element flag 0x20 and item flag 0x10 cleared; refused: both set.
void offer(UiElement* e, bool offered) {
  if (!e) return;
  if (offered) {
    e->flags &= ~(uint32_t)UI_ELEMENT_NO_INPUT;
    if (e->node) e->node->flags &= ~0x10u;
  } else {
    e->flags |= UI_ELEMENT_NO_INPUT;
    if (e->node) e->node->flags |= 0x10u;
  }
}

// ---- ops -----------------------------------------------------------------------------------

int select_refresh(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  CardSelect* c = select_of(s);
  if (!c || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  int live = 0;
  if (!memcard_ui_is_busy(s, &live, error)) return 0;
  uint32_t rows = used_rows(c);
  if (live) {
    if (!m->store) return memcard_fail(error, 19);
    if (m->selected_device >= MEMCARD_DEVICES || m->current_device >= MEMCARD_DEVICES)
      return memcard_fail(error, ZARN_EINVAL);
    if (m->device_state[m->current_device] == SAVE_DEVICE_ABSENT) {
      if (!memcard_ui_message_clear(s, error)) return 0;
    } else if (s->display != MEMCARD_DISPLAY_PRESENT && !memcard_ui_menu_on(s, error)) {
      return 0;
    }
    PlatformWChar text[MEMCARD_TEXT_UNITS];
    if (!memcard_ui_status_text(s, m->selected_device, text, MEMCARD_TEXT_UNITS, error)) return 0;
    if (!set_wide(s, "Memory card text", text, error)) return 0;
    // Remembers which device the status text describes; creation sets it to -1, which matches no
    // device.
    c->last_device_shown = (int32_t)m->selected_device;
    // The free space is that of the current device, while the status text above describes the
    // selected one. The two indexes can differ.
    if (!memcard_ui_free_space_text(s, m->current_device, text, MEMCARD_TEXT_UNITS, error)) return 0;
    if (!set_wide(s, "1percentage", text, error) || !show(s, "1percentage", 1, error)) return 0;
    for (uint32_t row = 1; row <= rows; ++row) {
      char name[24];
      row_name(row, name);
      PlatformWChar label[MEMCARD_LABEL_UNITS];
      if (!memcard_ui_device_label(s, row - 1, label, MEMCARD_LABEL_UNITS, error)) return 0;
      UiElement* e = nullptr;
      if (!set_wide(s, name, label, error) || !element(s, name, &e, error)) return 0;
      // The row name is one higher than the slot it shows: "3memory card" is labelled and offered
      // from entry 2.
      offer(e, card_select_row_offered(c, row - 1) != 0);
    }
    // The arrows do not wrap: the left one is hidden on device 0 and the right one on the last
    // device.
    if (!show(s, "arrow left", m->selected_device != 0, error)) return 0;
    if (!show(s, "arrow right", m->selected_device != MEMCARD_DEVICES - 1, error)) return 0;
  }
  // Runs even when live is 0. A row refused above has both flags set; after this it still takes no
  // input, but its item flag 0x10 is cleared again.
  if (s->display != MEMCARD_DISPLAY_PRESENT) {
    for (uint32_t row = 1; row <= rows; ++row) {
      char name[24];
      row_name(row, name);
      UiElement* e = nullptr;
      if (!element(s, name, &e, error)) return 0;
      if (e) {
        e->flags |= UI_ELEMENT_NO_INPUT;
        if (e->node) e->node->flags &= ~0x10u;
      }
    }
  }
  return 1;
}

int select_finish(MemcardScreen* s, int* error, void*) {
  if (error) *error = 0;
  CardSelect* c = select_of(s);
  if (!c || !s->services) return memcard_fail(error, ZARN_EINVAL);
  // Once finished, further calls succeed without navigating a second time.
  if (s->req.finished) return 1;
  FrontEndProcess* p = static_cast<FrontEndProcess*>(s->owner_process);
  if (!p) return memcard_fail(error, ZARN_EINVAL);
  UiScreen* next = nullptr;
  uint32_t e = 0;
  if (!fe_navigate(p, &s->base, card_select_exit_value(c), &next, &e)) return memcard_fail(error, memcard_code((int)e, ZARN_EIO));
  if (next) {
    // The options count as unchanged only when the player left a save screen with confirmed set
    // and there is a screen to go to.
    if (c->save_mode && c->confirmed && p->ctx) {
      for (int i = 0; i < 4; ++i) p->ctx->options_changed[i] = 0;
    }
    c->next = next;
    if (ui_screen_open_replacing(s->base.manager, next) != 0) {
      uint32_t le = s->base.manager->error;
      // Returns before finished is set, so a later call can try to open the next screen again.
      return memcard_fail(error, le ? (int)le : ZARN_EINVAL);
    }
  }
  // Also reached when navigation gives no next screen, which still ends this one.
  s->req.finished = 1;
  return 1;
}

// A flag of 0 allows deleting. The prompt changes only in save mode, as the other modes hide it at
// activation, but delete_allowed follows the flag in each mode.
int select_delete_hint(MemcardScreen* s, int flag, int* error) {
  if (error) *error = 0;
  CardSelect* c = select_of(s);
  if (!c) return memcard_fail(error, ZARN_EINVAL);
  if (c->save_mode) {
    if (!show(s, "btext5", flag == 0, error) || !show(s, "xby", flag == 0, error)) return 0;
  }
  s->req.delete_allowed = flag == 0;
  return 1;
}

int select_confirm_hint(MemcardScreen* s, int flag_a, int flag_b, int* error) {
  if (error) *error = 0;
  CardSelect* c = select_of(s);
  if (!c) return memcard_fail(error, ZARN_EINVAL);
  // Saving listens to flag_b and uses btext3, loading listens to flag_a and uses btext3a. The
  // result in confirm_allowed decides whether event 5 is acted on in select_item_event.
  int flag = c->save_mode ? flag_b : flag_a;
  const char* name = c->save_mode ? "btext3" : "btext3a";
  if (!show(s, name, flag == 0, error) || !show(s, "xba", flag == 0, error)) return 0;
  s->req.confirm_allowed = flag == 0;
  return 1;
}

MemoryCardUiOps make_ops() {
  MemoryCardUiOps o = {};
  // The shared entries go in first so that the four assignments below have the last word; the
  // handler table is built the same way.
  memcard_ops_shared_fill(&o);
  o.refresh_display = select_refresh;
  o.finish = select_finish;
  o.delete_hint = select_delete_hint;
  o.confirm_hint = select_confirm_hint;
  return o;
}
const MemoryCardUiOps kOps = make_ops();

// ---- handler slots -------------------------------------------------------------------------

int select_activate(UiScreen* screen, uint32_t* err) {
  if (err) *err = 0;
  CardSelect* c = select_of(screen);
  if (!c || !c->mc.services) return fail_u(err, 22);
  MemcardScreen* s = &c->mc;
  if (s->page_step == 0) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    UiPage* page = nullptr;
    int rc = ui_page_load(screen->manager, &page, screen, name_hash("120MCselect"), kOrigin);
    if (rc != UI_PAGE_OK) {
      uint32_t le = screen->manager->error;
      // The manager's own error is preferred; without one, lack of memory gives 12 and any other
      // load failure 22.
      return fail_u(err, le ? (int)le : rc == UI_PAGE_NO_MEMORY ? 12 : 22);
    }
    s->page = page;
    s->page_step = 1;
  }
  if (s->page_step == 1) {
    UiPage* page = static_cast<UiPage*>(s->page);
    if (!page || ui_page_request_action(&page->requests, 0, 0) != 0) return fail_u(err, 12);
    s->page_step = 2;
  }
  if (s->page_step == 2) {
    int e = 0;
    bool replay = s->target == MEMCARD_TARGET_REPLAY;
    const char* title = replay ? "kT_TITLELoadReplay" : c->save_mode ? "kT_TITLESaveOptions" : "kT_TITLELoadOptions";
    // Both confirm labels are hidden first and the branch below shows the one for its mode. In
    // this chain the first failure stops the rest and leaves its code in e.
    bool ok = show(s, "btext3", 0, &e) && show(s, "btext3a", 0, &e);
    if (ok && replay) {
      ok = show(s, "btext3a", 1, &e) && show(s, "xby", 0, &e) && show(s, "helprelay xbox", 1, &e) &&
           show(s, "btext5", 0, &e);
    } else if (ok && c->save_mode) {
      // Saving leaves xby and btext5 as the page has them, since select_delete_hint controls them
      // in this mode.
      ok = show(s, "btext3", 1, &e) && show(s, "helpsave xbox", 1, &e);
    } else if (ok) {
      ok = show(s, "btext3a", 1, &e) && show(s, "xby", 0, &e) && show(s, "helpload xbox", 1, &e) &&
           show(s, "btext5", 0, &e);
    }
    static const PlatformWChar kEmpty[1] = {0};
    ok = ok && set_key(s, "title_Save Load", title, &e) && set_wide(s, "1percentage", kEmpty, &e) &&
         set_wide(s, "Memory card text", kEmpty, &e);
    // Each row starts as empty with item flag 0x10 set, until a refresh fills in the labels and
    // offers it.
    for (uint32_t row = 1; ok && row <= kRows; ++row) {
      char name[24];
      row_name(row, name);
      UiElement* r = nullptr;
      ok = set_key(s, name, "kT_MEMEmpty", &e) && element(s, name, &r, &e);
      if (ok && r && r->node) r->node->flags |= 0x10u;
      if (ok && r && !replay && row > 1) {
        // With the options only row 1 is used, so rows 2 to 4 are hidden and take no input, and
        // the separate digit element is hidden with them: row 3 hides "3".
        r->flags = (r->flags & ~(uint32_t)UI_ELEMENT_VISIBLE) | UI_ELEMENT_NO_INPUT;
        char digit[2] = {(char)('0' + row), 0};
        ok = show(s, digit, 0, &e);
      }
    }
    if (!ok) return fail_u(err, memcard_code(e, 22));
    s->page_step = 3;
  }
  return 1;
}

int select_query(UiScreen* screen, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  CardSelect* c = select_of(screen);
  if (!c) return fail_u(err, 22);
  int e = 0;
  // Attaching comes before requested_state, which fails with 19 when the screen has no manager.
  if (!memcard_ui_attach(&c->mc, &e)) return fail_u(err, e);
  uint32_t answer = 257;
  if (kind == 6 || kind == 8) {
    int32_t state = 0;
    if (!requested_state(&c->mc, &state, &e)) return fail_u(err, e);
    // Kinds 6 and 8 get 256 on an unusable device and 257 otherwise; kind 9 gets 256 without
    // looking at the device.
    answer = unusable(state) ? 256 : 257;
  } else if (kind == 9) {
    answer = 256;
  }
  if (flags) *flags = answer;
  return 1;
}

// Finds the row by comparing name hashes: "2memory card" gives 1. For any other element it returns
// 0 and leaves value alone.
int item_value(const UiElement* e, uint32_t* value) {
  for (uint32_t row = 1; row <= kRows; ++row) {
    char name[24];
    row_name(row, name);
    if (e && e->identifier == name_hash(name)) {
      *value = row - 1;
      return 1;
    }
  }
  return 0;
}

// Event 6 cancels, 5 confirms and 7 deletes; others are ignored. An input that does not apply at
// the moment returns 1, so that it is swallowed and not reported as an error.
int select_item_event(UiScreen* screen, void* item, uint32_t event, uint32_t* err) {
  if (err) *err = 0;
  CardSelect* c = select_of(screen);
  if (!c) return fail_u(err, 22);
  MemcardScreen* s = &c->mc;
  int e = 0;
  if (!memcard_ui_attach(s, &e)) return fail_u(err, e);
  SaveManager* m = s->manager;
  if (event == 6) {
    // Cleared even when a pending request makes the cancel itself ignored.
    c->confirmed = 0;
    if (s->req.pending || s->mode == MEMCARD_MODE_FINISHED) return 1;
    s->req.cancel_requested = 1;
    c->cancelled = 1;
    // The manager is reset to step 0 only in the modes up to MEMCARD_MODE_BACK. If that fails, the
    // mode stays as it was.
    if (s->mode <= MEMCARD_MODE_BACK && save_manager_set_step(m, 0) != 0) return fail_u(err, ZARN_EIO);
    s->mode = MEMCARD_MODE_FINISHED;
    return 1;
  }
  if (event == 5) {
    if (!item || s->req.pending) return 1;
    c->confirmed = 1;
  } else if (event == 7) {
    if (s->req.pending || s->mode == MEMCARD_MODE_FINISHED || !c->save_mode) return 1;
  } else {
    return 1;
  }
  int32_t state = 0;
  if (!requested_state(s, &state, &e)) return fail_u(err, e);
  if (unusable(state) || (event != 7 && !s->req.confirm_allowed)) return 1;
  uint32_t value = 0;
  // The value indexes the slots right below, so an unknown item or one above the cursor limit must
  // fail here.
  if (!item_value(static_cast<const UiElement*>(item), &value) || value > MEMCARD_CURSOR_MAX) return fail_u(err, 22);
  s->cursor = value;
  m->selected_slot = value;
  bool named = m->slots[value].name[0] != 0;
  // Saving ignores whether the slot is named. The kind is chosen before the request is raised, so
  // a refusal leaves nothing pending.
  if (event == 5 && c->save_mode && s->target == MEMCARD_TARGET_OPTIONS) {
    int rc = save_manager_select_kind_for_slot(m, SAVE_KIND_SETTINGS, -1);
    if (rc != 0) return fail_u(err, rc);
    s->req.save_requested = 1;
    s->req.pending = 1;
    s->mode = MEMCARD_MODE_SAVE;
    return memcard_status_popup_show(s, &e) ? 1 : fail_u(err, e);
  }
  // A named slot asks for confirmation before loading; an empty one falls through to the status
  // popup without choosing a kind.
  if (event == 5 && named) {
    int rc = save_manager_select_kind(m, s->target == MEMCARD_TARGET_REPLAY ? SAVE_KIND_REPLAY : SAVE_KIND_SETTINGS);
    if (rc != 0) return fail_u(err, rc);
    return memcard_msg_load_confirm(s, &e) ? 1 : fail_u(err, e);
  }
  if (event == 5) return memcard_status_popup_show(s, &e) ? 1 : fail_u(err, e);
  // Only event 7 gets this far. Deleting needs the browse mode and a named slot; an empty slot is
  // passed over without error.
  if (s->mode == MEMCARD_MODE_BROWSE && named) {
    s->mode = MEMCARD_MODE_DELETE;
    s->req.pending = 1;
    int rc = save_manager_set_rescan(m, 0);
    // The step is set only if the rescan setting was accepted, and the first failing code is the
    // one returned.
    if (rc == 0) rc = save_manager_set_step(m, 24);
    if (rc != 0) return fail_u(err, rc);
  }
  return 1;
}

// Left and right choose the previous and next device while nothing is pending, each with
// its page action.
int select_input_pre(UiInputContext* input, UiScreen* screen, int* handled, uint32_t* err) {
  if (err) *err = 0;
  if (handled) *handled = 0;
  CardSelect* c = select_of(screen);
  if (!c || !input) return fail_u(err, 22);
  MemcardScreen* s = &c->mc;
  // While a request is pending the arrows do nothing, and handled stays 0.
  if (s->req.pending) return 1;
  static const struct {
    uint32_t action;
    const char* page_action;
    bool next;
  } kMoves[2] = {{116, "left arr", false}, {117, "right arr", true}};
  for (const auto& k : kMoves) {
    uint32_t on = 0;
    if (!ui_input_action_active(input, k.action, &on)) return fail_u(err, 5);
    if (!on) continue;
    // Only a request flag is raised here; selected_device is not changed. Left is tested first and
    // the loop returns on the first hit, so with both active only left counts.
    if (k.next) s->req.next_device = 1;
    else s->req.prev_device = 1;
    UiPage* page = static_cast<UiPage*>(s->page);
    const UiSequence* seq = page ? ui_action_find(&page->sequences, name_hash(k.page_action)) : nullptr;
    // The arrow's page action is decoration: without a page or sequence the move still counts. A
    // refused action gives 12, with the request flag already set.
    if (seq && ui_page_request_action(&page->requests, seq->frame, 1) != 0) return fail_u(err, 12);
    if (handled) *handled = 1;
    return 1;
  }
  return 1;
}

int feedback(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = 257;
  return 1;
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  memcard_handlers_fill(&t);
  t.activate = select_activate;
  t.menu_scroll = select_query;
  t.item_event = select_item_event;
  t.toggle_changed = feedback;
  t.input_pre = select_input_pre;
  return t;
}
const ScreenHandlerTable kTable = make_table();

}  // namespace

// Decides from the slot and both device states whether a row can be chosen. A null screen, a
// missing manager or an index out of range gives 0, so callers need no checks of their own.
int card_select_row_offered(const CardSelect* c, uint32_t entry) {
  const SaveManager* m = c ? c->mc.manager : nullptr;
  if (!m || entry >= used_rows(c) || entry >= SAVE_MANAGER_SLOTS || m->selected_device >= MEMCARD_DEVICES ||
      m->current_device >= MEMCARD_DEVICES) {
    return 0;
  }
  const SaveSlotEntry& e = m->slots[entry];
  bool current7 = m->device_state[m->current_device] == SAVE_DEVICE_STATE7;
  // A named slot is offered if it has space and the selected device is usable. An empty slot also
  // lands here when the current device is in state 7; if that device is the selected one too, it
  // is refused, even for saving.
  if (e.name[0] || e.no_space || current7) return !unusable(m->device_state[m->selected_device]) && !e.no_space;
  // An empty slot with space can take a save of the options but has nothing to load, so only save
  // mode offers it.
  return c->save_mode && c->mc.target == MEMCARD_TARGET_OPTIONS;
}

uint32_t card_select_exit_value(const CardSelect* c) {
  if (!c) return 0;
  // The exit flag outranks everything: a cancelled replay screen with it still gives 2. Without
  // it, 1 means a replay was loaded and kept, and 0 covers the rest.
  if (c->exit_flag) return 2;
  return c->mc.target == MEMCARD_TARGET_REPLAY && !c->cancelled && c->mc.data_kept ? 1 : 0;
}

const MemoryCardUiOps* card_select_ops(void) { return &kOps; }
const ScreenHandlerTable* card_select_handlers(void) { return &kTable; }

// The slot must be the process's own card select entry and empty, so one process holds at most one
// such screen there.
int card_select_create(UiScreen** slot, FrontEndProcess* p, uint32_t target, uint8_t save_mode, uint8_t exit_flag,
                       uint32_t* err) {
  if (err) *err = 0;
  MemcardServices* services = memcard_screens_services();
  if ((target != MEMCARD_TARGET_REPLAY && target != MEMCARD_TARGET_OPTIONS) || !slot || !p || !p->ui || !p->ctx ||
      !p->ctx->ui_data || slot != &p->screens[FE_SCREEN_CARDSELECT] || *slot || !services) {
    return fail_u(err, 22);
  }
  // Only the options are saved here.
  if (save_mode && target != MEMCARD_TARGET_OPTIONS) return fail_u(err, 22);
  CardSelect* c = static_cast<CardSelect*>(calloc(1, sizeof *c));
  if (!c) return fail_u(err, 12);
  MemcardScreen* s = &c->mc;
  ui_screen_init(&s->base, p->ui);
  s->base.identity = SCREEN_CARDSELECT;
  s->base.player = 255;
  // card_select_destroy compares its anchor with this same address and refuses any other.
  s->base.destroy_data = &p->screen_hooks;
  s->base.destroy = card_select_destroy;
  s->owner_process = p;
  s->owner_slot = slot;
  c->last_device_shown = -1;
  *slot = &s->base;
  int e = 0;
  if (!memcard_ui_bind(s, p, services, p->ui, nullptr, target, save_mode ? 1 : 0, &kOps, &e)) {
    return fail_u(err, memcard_code(e, ZARN_EIO));
  }
  c->save_mode = save_mode ? 1 : 0;
  c->exit_flag = exit_flag ? 1 : 0;
  // Loading chooses no slot to write.
  if (!c->save_mode && s->manager) s->manager->target_slot = -1;
  s->base.handlers = &kTable;
  return 1;
}

int card_select_create_save_options(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  return card_select_create(slot, p, MEMCARD_TARGET_OPTIONS, 1, 0, err);
}

UiScreen* card_select_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_CARDSELECT ? *slot : nullptr;
}

// Frees the screen only when it is off the manager's lists and the memory card side agrees;
// otherwise it returns 0 and the screen stays allocated.
int card_select_free(UiScreen** slot, uint32_t* err) {
  if (err) *err = 0;
  CardSelect* c = slot ? select_of(*slot) : nullptr;
  if (!c) return fail_u(err, 22);
  MemcardScreen* s = &c->mc;
  if (s->base.linked) return fail_u(err, 16);
  if (s->manager || (s->services && s->services->holder == s)) {
    int e = 0;
    // While a manager or the services still hold this screen, one more step must succeed before it
    // may go. A failure leaves the screen whole for a later try.
    if (!memcard_ui_step(s, &e)) return fail_u(err, memcard_code(e, 16));
  }
  // The services outlive the screen, so their holder pointer must not be left on freed memory.
  if (s->services && s->services->holder == s) s->services->holder = nullptr;
  ui_screen_detach(&s->base);
  memcard_ui_free(s);
  // Both pointers are copied out before the free because s lies inside c.
  UiScreen** owner = static_cast<UiScreen**>(s->owner_slot);
  UiScreen* self = &s->base;
  free(c);
  if (owner && *owner == self) *owner = nullptr;
  // Checked apart from the owner slot because the caller may pass a local variable, as
  // card_select_destroy does.
  if (*slot == self) *slot = nullptr;
  return 1;
}

// The hook can only return 1 or 0, so the error code of a refused free is dropped here.
int card_select_destroy(void* anchor, UiScreen* screen) {
  CardSelect* c = select_of(screen);
  if (!c) return 0;
  FrontEndProcess* p = static_cast<FrontEndProcess*>(c->mc.owner_process);
  if (!p || anchor != &p->screen_hooks) return 0;
  UiScreen* held = screen;
  uint32_t err = 0;
  return card_select_free(&held, &err);
}
