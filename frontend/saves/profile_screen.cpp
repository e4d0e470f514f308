// The profile screen: the career saves of the selected device, where one player saves the
// current profile under a name typed on the keyboard, loads one or deletes one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/input/pad_state.h"
#include "files/gamedata/game_data.h"
#include "gfx/draw/draw_context.h"
#include "frontend/core/fe_title.h"
#include "frontend/saves/memcard_internal.h"
#include "frontend/saves/memcard_screens.h"
#include "host/common/name_hash.h"
#include "host/console/console_clock.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_page.h"
#include "ui/dialogs/dialog_text.h"
#include "ui/dialogs/osk.h"
#include "ui/shell/fe_dialogs.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

const uint32_t kKeyboardChars = 55;

// Handlers and public calls here return 0 for failure and 1 for success, so one return can store
// the code and report the failure. A null err only loses the code.
int fail_u(uint32_t* err, int code) {
  if (err) *err = (uint32_t)code;
  return 0;
}

// The cast relies on the MemcardScreen sitting at the very start of ProfileScreen, and the
// identity test keeps it from being applied to another kind of screen. A null or foreign screen
// gives null, which callers must test.
ProfileScreen* profile_of(MemcardScreen* s) {
  return s && s->base.identity == SCREEN_PROFILELOAD ? reinterpret_cast<ProfileScreen*>(s) : nullptr;
}
ProfileScreen* profile_of(UiScreen* s) { return profile_of(reinterpret_cast<MemcardScreen*>(s)); }

// A device in one of these three states accepts no row action: load_event and item_event return 1
// without doing anything, so the press is ignored rather than reported as an error.
bool unusable(int32_t state) {
  return state == SAVE_DEVICE_ABSENT || state == SAVE_DEVICE_UNUSABLE || state == SAVE_DEVICE_STATE7;
}
bool saving(const ProfileScreen* p) { return p->screen_mode == PROFILE_MODE_NEW || p->screen_mode == PROFILE_MODE_SAVE; }

// Reads the state of selected_device, not current_device. The range test must come before the
// array read. Error 19 means there is no manager or no store; item_event turns that 19 into 22 for
// its caller.
int requested_state(MemcardScreen* s, int32_t* state, int* error) {
  SaveManager* m = s->manager;
  if (!m || !m->store) return memcard_fail(error, 19);
  if (m->selected_device >= MEMCARD_DEVICES) return memcard_fail(error, ZARN_EINVAL);
  *state = m->device_state[m->selected_device];
  return 1;
}

// Elements are looked up by the hash of their name, so a misspelt name shows up only as a null
// result at run time. Without a page the result is null too.
UiElement* find(MemcardScreen* s, const char* name) {
  return s->page ? ui_page_find_element(&static_cast<UiPage*>(s->page)->table, name_hash(name)) : nullptr;
}

// Without a loaded page (the screen run on its own) there is nothing to change; a page
// without the element is 22.
int show(MemcardScreen* s, const char* name, int on, int* error) {
  if (!s->page) return 1;
  UiElement* e = find(s, name);
  if (!e) return memcard_fail(error, ZARN_EINVAL);
  ui_element_set_visible(e, on);
  return 1;
}

// Succeeds without a page, as show does. When the element is absent or is no label, ue is still 0,
// so 22 is passed along as the code to report.
int set_value(MemcardScreen* s, const char* name, const UiTextValue& v, int* error) {
  if (!s->page) return 1;
  UiElement* e = find(s, name);
  uint32_t ue = 0;
  if (!e || !ui_is_label(e) || !ui_label_set_text_value(s->ui, e, &v, &ue)) return memcard_fail(error, memcard_code((int)ue, 22));
  return 1;
}

// The element flag and bit 0x10 of its node change together, so input and node state agree. A null
// element is ignored, which lets refresh call this with no page loaded.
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

// Takes input away from the rows but clears bit 0x10 of the node, where offer(e, false) sets it.
// The two are therefore not interchangeable.
void hide_rows(MemcardScreen* s) {
  for (uint32_t n = 1; n <= PROFILE_ROWS; ++n) {
    char name[24];
    snprintf(name, sizeof name, "player%u", n);
    UiElement* e = find(s, name);
    if (!e) continue;
    e->flags |= UI_ELEMENT_NO_INPUT;
    if (e->node) e->node->flags &= ~0x10u;
  }
}

// ---- ops -----------------------------------------------------------------------------------

int refresh(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  ProfileScreen* p = profile_of(s);
  if (!p || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  int live = 0;
  // A return of 0 here is a failed query; the answer itself comes back in live. When live is 0 the
  // rows just lose their input and the refresh counts as done.
  if (!memcard_ui_is_busy(s, &live, error)) return 0;
  if (!live) {
    hide_rows(s);
    return 1;
  }
  if (!m->store) return memcard_fail(error, 19);
  // Both indexes are checked here because the rest of the function reads device_state with each of
  // them: current_device for absence and state 7, selected_device for usability.
  if (m->selected_device >= MEMCARD_DEVICES || m->current_device >= MEMCARD_DEVICES)
    return memcard_fail(error, ZARN_EINVAL);
  if (m->device_state[m->current_device] == SAVE_DEVICE_ABSENT) {
    if (!memcard_ui_message_clear(s, error)) return 0;
    hide_rows(s);
    return 1;
  }
  if (s->display != MEMCARD_DISPLAY_PRESENT && !memcard_ui_menu_on(s, error)) return 0;
  PlatformWChar text[MEMCARD_TEXT_UNITS];
  if (!memcard_ui_status_text(s, m->selected_device, text, MEMCARD_TEXT_UNITS, error)) return 0;
  if (!set_value(s, "Memory card text", ui_text_wide(reinterpret_cast<const uint16_t*>(text)), error)) return 0;
  if (!memcard_ui_free_space_text(s, m->current_device, text, MEMCARD_TEXT_UNITS, error)) return 0;
  if (!set_value(s, "1percentage", ui_text_wide(reinterpret_cast<const uint16_t*>(text)), error)) return 0;
  // Carried across the whole row loop, so that once one empty row has been offered for a new save
  // the later empty ones are refused. Resetting it per row would offer them all.
  int first_empty = 0;
  for (uint32_t n = 1; n <= PROFILE_ROWS; ++n) {
    char name[24], date_name[24], time_name[24];
    // Element names count from 1 while slots and labels count from 0: with n = 3 the elements are
    // player3, date3 and time3, and the data is m->slots[2].
    snprintf(name, sizeof name, "player%u", n);
    snprintf(date_name, sizeof date_name, "date%u", n);
    snprintf(time_name, sizeof time_name, "time%u", n);
    PlatformWChar label[MEMCARD_LABEL_UNITS];
    if (!memcard_ui_device_label(s, n - 1, label, MEMCARD_LABEL_UNITS, error)) return 0;
    if (!set_value(s, name, ui_text_wide(reinterpret_cast<const uint16_t*>(label)), error)) return 0;
    // The rows must be asked in ascending order, since this call may set first_empty for the ones
    // after it.
    bool offered = profile_row_offered(p, n - 1, &first_empty) != 0;
    offer(find(s, name), offered);
    const SaveSlotEntry& e = m->slots[n - 1];
    // A date is shown only for a named slot that is not marked no_space, on a usable selected
    // device, while the current device is not in state 7.
    bool dated = e.name[0] && !e.no_space && !unusable(m->device_state[m->selected_device]) &&
                 m->device_state[m->current_device] != SAVE_DEVICE_STATE7;
    char date[64], time[64];
    // A time that cannot be converted or does not fit merely hides the date and time of this row;
    // the refresh goes on.
    if (dated && profile_date_texts(e.info.modified, date, sizeof date, time, sizeof time) != 0) dated = false;
    if (dated) {
      if (!set_value(s, date_name, ui_text_bytes(date), error) || !set_value(s, time_name, ui_text_bytes(time), error))
        return 0;
    }
    if (s->page) {
      if (!show(s, date_name, dated, error) || !show(s, time_name, dated, error)) return 0;
    }
  }
  // The arrows disappear at the ends of the device range: the left one on device 0, the right one
  // on device MEMCARD_DEVICES - 1.
  if (!show(s, "arrw_left", m->selected_device != 0, error)) return 0;
  return show(s, "arrw_right", m->selected_device < MEMCARD_DEVICES - 1, error);
}

int finish(MemcardScreen* s, int* error, void*) {
  if (error) *error = 0;
  ProfileScreen* p = profile_of(s);
  if (!p) return memcard_fail(error, ZARN_EINVAL);
  // A repeated call after success does nothing, so the next screen is not opened twice.
  if (s->req.finished) return 1;
  FrontEndProcess* fp = static_cast<FrontEndProcess*>(s->owner_process);
  if (!fp) return memcard_fail(error, ZARN_EINVAL);
  UiManager* ui = s->base.manager;
  if (p->exit_mode == 2) {
    // The created screen is kept in p->next until it has been opened. If opening fails, the next
    // call finds it there and tries the opening again instead of creating another one.
    if (!p->next) {
      uint32_t e = 0;
      if (!fe_title_screen_create(&fp->title, fp, &e)) return memcard_fail(error, e == 2 ? 12 : 22);
      p->next = fp->title;
    }
    if (p->next && !p->next->linked && ui_screen_open_next(ui, p->next) != 0)
      return memcard_fail(error, ui->error ? (int)ui->error : 22);
  } else if (p->exit_mode == 1) {
    // The career-continue sequence of the shell is not built yet.
    return memcard_fail(error, ZARN_ENOTSUP);
  } else {
    // Exit mode 0 asks fe_navigate for the next screen and opens it in place of this one, while
    // mode 2 opens the title screen with ui_screen_open_next. If navigation succeeds but gives no
    // screen, the exit still completes.
    if (!p->next) {
      uint32_t e = 0;
      UiScreen* next = nullptr;
      if (!fe_navigate(fp, &s->base, (uint32_t)s->last_device, &next, &e)) return memcard_fail(error, memcard_code((int)e, 5));
      p->next = next;
    }
    if (p->next) {
      if (!p->next->handlers) return memcard_fail(error, ZARN_EINVAL);
      if (!p->next->linked && ui_screen_open_replacing(ui, p->next) != 0)
        return memcard_fail(error, ui->error ? (int)ui->error : 22);
    }
  }
  // This screen gives up its hold on the next one here. While p->next is set, profile_screen_free
  // destroys an unlinked next screen and profile_screen_set_exit refuses a change.
  p->next = nullptr;
  s->req.finished = 1;
  return 1;
}

// A flag of 0 means allowed. In load mode the button elements stay as activate left them.
// delete_allowed is still written, but load_event ignores event 7 and query answers 256 for kind
// 8.
int delete_hint(MemcardScreen* s, int flag, int* error) {
  if (error) *error = 0;
  ProfileScreen* p = profile_of(s);
  if (!p) return memcard_fail(error, ZARN_EINVAL);
  if (p->screen_mode != PROFILE_MODE_LOAD) {
    if (!show(s, "btext5", flag == 0, error) || !show(s, "xby", flag == 0, error)) return 0;
  }
  s->req.delete_allowed = flag == 0;
  return 1;
}

// Load mode follows a, the saving modes follow b, and 0 means allowed. With a = 0 and b = 1, a
// load screen shows btext3a and accepts confirm, while a save screen hides btext3 and refuses it.
int confirm_hint(MemcardScreen* s, int a, int b, int* error) {
  if (error) *error = 0;
  ProfileScreen* p = profile_of(s);
  if (!p) return memcard_fail(error, ZARN_EINVAL);
  bool load = p->screen_mode == PROFILE_MODE_LOAD;
  int flag = load ? a : b;
  if (!show(s, load ? "btext3a" : "btext3", flag == 0, error) || !show(s, "xba", flag == 0, error)) return 0;
  s->req.confirm_allowed = flag == 0;
  return 1;
}

// The shared entries are filled in first and the four of this screen written over them; the
// reverse order would lose the overrides.
MemoryCardUiOps make_ops() {
  MemoryCardUiOps o = {};
  memcard_ops_shared_fill(&o);
  o.refresh_display = refresh;
  o.finish = finish;
  o.delete_hint = delete_hint;
  o.confirm_hint = confirm_hint;
  return o;
}
const MemoryCardUiOps kOps = make_ops();

// ---- handler slots -------------------------------------------------------------------------

int activate(UiScreen* screen, uint32_t* err) {
  if (err) *err = 0;
  ProfileScreen* p = profile_of(screen);
  if (!p) return fail_u(err, 22);
  MemcardScreen* s = &p->mc;
  // A failed page load is remembered and reported again on later calls, without another load
  // attempt.
  if (s->page_error) return fail_u(err, s->page_error);
  if (s->page_step == 0) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    UiPage* page = nullptr;
    int rc = ui_page_load(screen->manager, &page, screen, name_hash("93profile_load"), kOrigin);
    if (rc != UI_PAGE_OK) {
      uint32_t le = screen->manager->error;
      // The manager's own error has priority; only when it is 0 does the return code decide
      // between 12 for lack of memory and 22 for the rest.
      s->page_error = le ? (int32_t)le : rc == UI_PAGE_NO_MEMORY ? 12 : 22;
      return fail_u(err, s->page_error);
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
    // From here ok gates each following action, so the first failure skips the rest and e keeps
    // its code.
    bool ok = true;
    // Both titles, both help texts and the button texts are hidden first; the branches below then
    // show only those of the current mode. A retry of this step therefore starts from the same
    // state.
    for (const char* n : {"Title_SaveProfile", "Title_LoadProfile", "helptext_save", "helptext_load", "btext3",
                          "btext3a", "btext5"})
      ok = ok && show(s, n, 0, &e);
    for (uint32_t n = 1; ok && n <= PROFILE_ROWS; ++n) {
      // The element name is also its text: n = 3 finds the element called 3 and writes 3 in it.
      // One character holds one digit, so this works for row numbers up to 9.
      char digit[2] = {(char)('0' + n), 0};
      ok = set_value(s, digit, ui_text_bytes(digit), &e);
    }
    if (ok && s->page) {
      UiElement* on = find(s, "onmenu");
      UiElement* off = find(s, "offmenu");
      uint32_t ue = 0;
      ok = on && off && ui_element_set_active(on, 0, &ue) && ui_element_set_active(off, 1, &ue);
      if (!ok) e = 22;
    }
    if (ok && saving(p)) {
      ok = show(s, "Title_SaveProfile", 1, &e);
      // A new profile uses the save layout with its title and help text replaced, which is done
      // before they are made visible.
      if (ok && p->screen_mode == PROFILE_MODE_NEW) {
        ok = set_value(s, "Title_SaveProfile", ui_text_id(name_hash("kT_FEProfileNew")), &e) &&
             set_value(s, "helptext_save", ui_text_id(name_hash("kT_HELPCreateSaveNewFile")), &e);
      }
      ok = ok && show(s, "helptext_save", 1, &e) && show(s, "btext3", 1, &e) && show(s, "btext5", 1, &e);
      s->req.delete_allowed = 1;
      s->req.confirm_allowed = 1;
    } else if (ok) {
      // Load mode also hides xby, the element delete_hint switches in the other modes, and
      // attaches the manager here, before target_slot is written below.
      ok = show(s, "Title_LoadProfile", 1, &e) && show(s, "helptext_load", 1, &e) && show(s, "btext3a", 1, &e) &&
           show(s, "xby", 0, &e) && memcard_ui_attach(s, &e);
      s->req.delete_allowed = 0;
      s->req.confirm_allowed = 1;
      if (ok && s->manager) s->manager->target_slot = -1;
    }
    if (!ok) return fail_u(err, memcard_code(e, 22));
    s->page_step = 3;
  }
  return 1;
}

// Installed in the menu_scroll slot. The answer is 256 plus 1 for yes or 0 for no: kind 8 on a
// save screen with delete_allowed 1 gives 257, and on a load screen 256. Kinds without a case get
// 257.
int query(UiScreen* screen, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  ProfileScreen* p = profile_of(screen);
  if (!p) return fail_u(err, 22);
  int e = 0;
  if (!memcard_ui_attach(&p->mc, &e)) return fail_u(err, e);
  uint32_t answer = 257;
  if (kind == 9) {
    answer = 256;
  } else if (kind == 8) {
    answer = p->screen_mode == PROFILE_MODE_LOAD ? 256 : 256 + p->mc.req.delete_allowed;
  } else if (kind == 6) {
    int32_t state = 0;
    if (!requested_state(&p->mc, &state, &e)) return fail_u(err, e);
    answer = 256 + (unusable(state) ? 0 : 1);
  }
  if (flags) *flags = answer;
  return 1;
}

int input_pre(UiInputContext* input, UiScreen* screen, int* handled, uint32_t* err) {
  if (err) *err = 0;
  if (handled) *handled = 0;
  ProfileScreen* p = profile_of(screen);
  if (!p || !input) return fail_u(err, 22);
  MemcardScreen* s = &p->mc;
  // While an operation is pending, device changes are left unhandled, so the selected device
  // cannot be switched underneath it from here.
  if (s->req.pending) return 1;
  static const struct {
    uint32_t action;
    const char* page_action;
    bool next;
  } kMoves[2] = {{116, "left arr", false}, {117, "right arr", true}};
  // Left is tested first and the first active move returns, so when both are active only the
  // previous device is requested.
  for (const auto& k : kMoves) {
    uint32_t on = 0;
    if (!ui_input_action_active(input, k.action, &on)) return fail_u(err, 5);
    if (!on) continue;
    // Only a request flag is raised; selected_device itself is not changed here.
    if (k.next) s->req.next_device = 1;
    else s->req.prev_device = 1;
    UiPage* page = static_cast<UiPage*>(s->page);
    // The arrow animation is optional: without a page or a matching sequence the move still counts
    // as handled.
    const UiSequence* seq = page ? ui_action_find(&page->sequences, name_hash(k.page_action)) : nullptr;
    if (seq && ui_page_request_action(&page->requests, seq->frame, 1) != 0) return fail_u(err, 12);
    if (handled) *handled = 1;
    return 1;
  }
  return 1;
}

// Recovers the row from the element's identifier, so player3 gives 2. A null item or another
// element returns 0 and leaves value untouched.
int row_value(const void* item, uint32_t* value) {
  const UiElement* e = static_cast<const UiElement*>(item);
  for (uint32_t n = 1; n <= PROFILE_ROWS; ++n) {
    char name[24];
    snprintf(name, sizeof name, "player%u", n);
    if (e && e->identifier == name_hash(name)) {
      *value = n - 1;
      return 1;
    }
  }
  return 0;
}

// Keeps the screen's cursor and the manager's selected_slot equal, then applies the selection for
// this player. The manager is used without a test, so callers run requested_state first, which
// rejects a missing one.
int choose_row(ProfileScreen* p, const void* item, int* error) {
  MemcardScreen* s = &p->mc;
  uint32_t value = 0;
  if (!row_value(item, &value) || value >= PROFILE_ROWS) return memcard_fail(error, ZARN_EINVAL);
  s->cursor = value;
  s->manager->selected_slot = value;
  int rc = save_manager_set_selection(s->manager, p->player);
  return rc ? memcard_fail(error, rc) : 1;
}

// keyboard_step counts the steps done, 0 to 4. After a failure the next call resumes at the failed
// step, so a keyboard already created is not created again.
int open_keyboard(ProfileScreen* p, int* error) {
  MemcardScreen* s = &p->mc;
  if (s->keyboard_open) return memcard_fail(error, ZARN_EBUSY);
  FrontEndProcess* fp = static_cast<FrontEndProcess*>(s->owner_process);
  if (!fp || !s->services) return memcard_fail(error, ZARN_EINVAL);
  uint32_t e = 0;
  while (p->keyboard_step < 5) {
    bool ok = true;
    switch (p->keyboard_step) {
      case 0: ok = osk_create(&p->keyboard, fp, &s->base, &e); break;
      case 1:
        ok = osk_configure(p->keyboard, p->pad_mask, &e);
        // The game data keeps 12 characters of the name; the keyboard takes no more than 55.
        if (ok) p->keyboard->max_length = (int32_t)kKeyboardChars;
        break;
      case 2: {
        PlatformWChar caption[MEMCARD_TEXT_UNITS];
        int rc = memcard_lookup(s, "kT_KEYUserName", caption, MEMCARD_TEXT_UNITS);
        if (rc != 0) return memcard_fail(error, ZARN_EINVAL);
        ok = osk_set_caption(p->keyboard, reinterpret_cast<const uint16_t*>(caption), &e);
        break;
      }
      // The keyboard starts with the player's present name, or with an empty text if there is
      // none, so a save under the same name needs no typing.
      case 3: {
        const char* name = nullptr;
        int ge = 0;
        if (!game_data_get_player_name(s->services->game_data, s->services->texts, p->player, &name, &ge))
          return memcard_fail(error, memcard_code(ge, ZARN_EIO));
        ok = osk_set_text(p->keyboard, name ? name : "", &e);
        break;
      }
      case 4: ok = osk_open(p->keyboard, &e); break;
    }
    if (!ok) return memcard_fail(error, memcard_code((int)e, ZARN_EIO));
    p->keyboard_step++;
  }
  s->last_device = 0;
  s->keyboard_open = 1;
  return 1;
}

int load_event(ProfileScreen* p, const void* item, uint32_t event, int* error) {
  MemcardScreen* s = &p->mc;
  // item_event sends event 6 here in all modes, so this branch also cancels the save screens. It
  // is ignored while an operation is pending or once the screen has finished.
  if (event == 6) {
    if (s->req.pending || s->mode == MEMCARD_MODE_FINISHED) return 1;
    s->req.cancel_requested = 1;
    // The comparison relies on the order of the mode constants: the manager's step is reset only
    // for modes up to MEMCARD_MODE_BACK.
    if (s->mode <= MEMCARD_MODE_BACK && save_manager_set_step(s->manager, 0) != 0) return memcard_fail(error, ZARN_EIO);
    s->mode = MEMCARD_MODE_FINISHED;
    return 1;
  }
  if (event != 5 || !item || s->req.pending) return 1;
  int32_t state = 0;
  if (!requested_state(s, &state, error)) return 0;
  if (unusable(state)) return 1;
  if (!choose_row(p, item, error)) return 0;
  // The row has already been recorded as the selection by now; only the load itself is held back
  // when confirm is not allowed.
  if (!s->req.confirm_allowed) return 1;
  // The save kind is selected only before the message starts. Later passes, with message_step
  // above 0, go straight on with the confirmation.
  if (s->message_step == 0) {
    int rc = save_manager_select_kind(s->manager, SAVE_KIND_GAME);
    if (rc != 0) return memcard_fail(error, rc);
  }
  return memcard_msg_load_confirm(s, error);
}

int item_event(UiScreen* screen, void* item, uint32_t event, uint32_t* err) {
  if (err) *err = 0;
  ProfileScreen* p = profile_of(screen);
  if (!p) return fail_u(err, 22);
  MemcardScreen* s = &p->mc;
  int e = 0;
  if (!memcard_ui_attach(s, &e)) return fail_u(err, e);
  // The keyboard's text is handled before the split by mode, because it belongs to no row and item
  // is not looked at for it.
  if (event == 13) {
    if (!p->keyboard) return fail_u(err, 129);
    const char* text = osk_get_text(p->keyboard);
    if (!text) return fail_u(err, 22);
    char name[128];
    snprintf(name, sizeof name, "%s", text);
    return profile_screen_name_entered(p, name, &e) ? 1 : fail_u(err, e);
  }
  if (event == 6 || p->screen_mode == PROFILE_MODE_LOAD) return load_event(p, item, event, &e) ? 1 : fail_u(err, e);
  int32_t state = 0;
  if (event == 7) {
    if (s->req.pending || s->mode == MEMCARD_MODE_FINISHED || !s->req.delete_allowed) return 1;
    if (!requested_state(s, &state, &e)) return fail_u(err, e == 19 ? 22 : e);
    if (unusable(state)) return 1;
    if (!choose_row(p, item, &e)) return fail_u(err, e);
    // choose_row has just set cursor, so this tests the chosen row. An empty row becomes the
    // selection but starts no deletion.
    if (s->mode == MEMCARD_MODE_BROWSE && s->manager->slots[s->cursor].name[0]) {
      s->mode = MEMCARD_MODE_DELETE;
      // From here pending makes input_pre and the row events return early, so no second operation
      // starts on top of the deletion.
      s->req.pending = 1;
      int rc = save_manager_set_rescan(s->manager, 0);
      if (rc == 0) rc = save_manager_set_step(s->manager, 24);
      if (rc != 0) return fail_u(err, rc);
    }
    return 1;
  }
  if (event != 5 || !item || s->req.pending) return 1;
  if (!requested_state(s, &state, &e)) return fail_u(err, e == 19 ? 22 : e);
  if (unusable(state)) return 1;
  if (!choose_row(p, item, &e)) return fail_u(err, e);
  SaveManager* m = s->manager;
  // A new save begins by asking for a name; saving itself is requested later, when event 13 brings
  // the text to profile_screen_name_entered.
  if ((s->mode == MEMCARD_MODE_BROWSE || s->mode == MEMCARD_MODE_SAVE) && saving(p) && s->req.confirm_allowed &&
      m->device_state[m->current_device] != SAVE_DEVICE_STATE7) {
    return open_keyboard(p, &e) ? 1 : fail_u(err, e);
  }
  return 1;
}

// The shared handling runs first and its failure ends the call. When the closed child is this
// screen's own keyboard, the step count returns to 0 so the next opening goes through the full
// sequence.
int child_event(UiScreen* parent, UiScreen* child, uint32_t event, uint32_t* err) {
  if (!memcard_child_event(parent, child, event, err)) return 0;
  ProfileScreen* p = profile_of(parent);
  if (p && event == MEMCARD_EVENT_CLOSED && p->keyboard && child == reinterpret_cast<UiScreen*>(p->keyboard)) {
    p->keyboard_step = 0;
  }
  return 1;
}

// The keyboard goes before the shared release. The open flag and step count are reset only when
// both succeed, so a failed release can be tried again.
int release(UiScreen* screen, uint32_t* err) {
  if (err) *err = 0;
  ProfileScreen* p = profile_of(screen);
  if (!p) return fail_u(err, 22);
  uint32_t e = 0;
  if (p->keyboard && !osk_destroy(&p->keyboard, &e)) return fail_u(err, memcard_code((int)e, 16));
  if (!memcard_release(screen, err)) return 0;
  p->mc.keyboard_open = 0;
  p->keyboard_step = 0;
  return 1;
}

// The default draw; then the connect-controller message while the player's pad is away.
void draw(UiScreen* screen, void* context, void* argument) {
  ui_default_draw(screen, context, argument);
  ProfileScreen* p = profile_of(screen);
  DrawContext* d = static_cast<DrawContext*>(context);
  FrontEndProcess* fp = p ? static_cast<FrontEndProcess*>(p->mc.owner_process) : nullptr;
  if (!p || !fp || !d) return;
  uint32_t e = 0;
  // profile_pad_of_mask can give 4 or 5, and those must not be used to index pads here. They end
  // as a draw error instead.
  if (p->pad >= 4) {
    e = ZARN_EINVAL;
  } else if (!fp->ctx || !fp->ctx->pads) {
    e = 19;
  } else {
    const UiPadRecord& r = fp->ctx->pads[p->pad];
    if (r.pad_state && input_pad_connected(static_cast<const PadState*>(r.pad_state))) return;
    if (fe_draw_connect_controller(fp, d, static_cast<DrawCommandList*>(argument), 1u << p->pad, &e)) return;
    // A failed draw that gave no code is recorded as 5, so that sticky_error does not stay 0 after
    // a failure.
    if (!e) e = 5;
  }
  // The first error recorded on the context is kept; later ones do not overwrite it.
  if (!d->sticky_error) d->sticky_error = (int32_t)e;
  draw_context_fail(d);
}

int feedback(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = 257;
  return 1;
}

// As with the ops, the shared handlers are filled in first so that the assignments below replace
// them.
ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  memcard_handlers_fill(&t);
  t.activate = activate;
  t.release = release;
  t.child_event = child_event;
  t.draw = draw;
  t.menu_scroll = query;
  t.item_event = item_event;
  t.toggle_changed = feedback;
  t.input_pre = input_pre;
  return t;
}
const ScreenHandlerTable kTable = make_table();

}  // namespace

// Takes the lowest set bit among bits 0 to 5: mask 0x14 has bits 2 and 4, so the result is 2. A
// mask with none of them set gives 5, as does bit 5 alone.
uint32_t profile_pad_of_mask(uint8_t mask) {
  for (uint32_t i = 0; i < 6; ++i)
    if (mask & (1u << i)) return i;
  return 5;
}

// With one saved row followed by two empty ones on a usable device with room, a saving screen gets
// 1, 1, 0 and a load screen 1, 0, 0. With a null first_empty_taken the limit of one empty row does
// not apply.
int profile_row_offered(const ProfileScreen* p, uint32_t entry, int* first_empty_taken) {
  const SaveManager* m = p ? p->mc.manager : nullptr;
  if (!m || entry >= PROFILE_ROWS || m->selected_device >= MEMCARD_DEVICES || m->current_device >= MEMCARD_DEVICES)
    return 0;
  const SaveSlotEntry& e = m->slots[entry];
  bool empty = e.name[0] == 0;
  if (empty && !e.no_space && m->device_state[m->current_device] != SAVE_DEVICE_STATE7) {
    // Only the first empty row takes a new save; loading wants a save.
    if (!saving(p) || (first_empty_taken && *first_empty_taken)) return 0;
    if (first_empty_taken) *first_empty_taken = 1;
    return 1;
  }
  int32_t state = m->device_state[m->selected_device];
  bool usable = !unusable(state);
  return usable && !e.no_space && !empty ? 1 : 0;
}

// Returns 0 on success and an error code otherwise, the reverse of most functions here. Both texts
// are emptied before the conversion, so a failed one leaves them empty.
int profile_date_texts(uint64_t filetime, char* date, size_t date_size, char* time, size_t time_size) {
  if (!date || !time || !date_size || !time_size) return ZARN_EINVAL;
  date[0] = time[0] = 0;
  // No console settings block reaches the front end: the host's own zone converts.
  ConsoleDateTime t = {};
  int rc = filetime_to_host_local(filetime, &t);
  if (rc != 0) return rc;
  // The day comes first and is not padded, while the time is: 5 March 2009 at 7:04 gives 5/3/2009
  // and 07:04.
  int n = snprintf(date, date_size, "%u/%u/%u", (unsigned)t.day, (unsigned)t.month, (unsigned)t.year);
  if (n < 0 || (size_t)n >= date_size || n > 63) return ZARN_EOVERFLOW;
  n = snprintf(time, time_size, "%02u:%02u", (unsigned)t.hour, (unsigned)t.minute);
  if (n < 0 || (size_t)n >= time_size || n > 63) return ZARN_EOVERFLOW;
  return 0;
}

int profile_screen_name_entered(ProfileScreen* p, const char* text, int* error) {
  if (error) *error = 0;
  if (!p || !text || !p->mc.services || !p->mc.manager) return memcard_fail(error, ZARN_EINVAL);
  MemcardScreen* s = &p->mc;
  // Text beyond 99 bytes is cut off here, before the name reaches the game data or the save
  // manager.
  char name[100];
  snprintf(name, sizeof name, "%s", text);
  int e = 0;
  // An empty entry is not refused: game_data_format_player_name supplies a name for this player
  // instead.
  if (!name[0] &&
      !game_data_format_player_name(s->services->game_data, s->services->texts, p->player, name, sizeof name, &e))
    return memcard_fail(error, memcard_code(e, ZARN_EIO));
  if (!game_data_set_player_name(s->services->game_data, p->player, name, &e))
    return memcard_fail(error, memcard_code(e, ZARN_EIO));
  int rc = save_manager_set_name(s->manager, name);
  if (rc != 0) return memcard_fail(error, rc);
  // The name has already been stored in both places; without permission to confirm, the call ends
  // successfully and no save is requested.
  if (!s->req.confirm_allowed) return 1;
  rc = save_manager_select_kind_for_slot(s->manager, SAVE_KIND_GAME, (int32_t)p->player);
  if (rc != 0) return memcard_fail(error, rc);
  // Set only after the manager has accepted both name and kind, so a failure above leaves no
  // request pending.
  s->req.save_requested = 1;
  s->req.pending = 1;
  s->mode = MEMCARD_MODE_SAVE;
  if (!s->status_shown && !s->req.quiet) return memcard_status_popup_show(s, error);
  return 1;
}

const MemoryCardUiOps* profile_screen_ops(void) { return &kOps; }
const ScreenHandlerTable* profile_screen_handlers(void) { return &kTable; }

int profile_screen_create(UiScreen** slot, FrontEndProcess* fp, uint32_t mode, uint8_t pad_mask, uint32_t* err) {
  if (err) *err = 0;
  MemcardServices* services = memcard_screens_services();
  if (!slot || !fp || !fp->ui || !services || !services->game_data || mode < 1 || mode > 3) return fail_u(err, 22);
  // A screen in the slot that is not linked must be freed first; overwriting the pointer would
  // lose it. A linked one does not block the creation.
  if (*slot && !(*slot)->linked) return fail_u(err, 16);
  ProfileScreen* p = static_cast<ProfileScreen*>(calloc(1, sizeof *p));
  if (!p) return fail_u(err, 12);
  MemcardScreen* s = &p->mc;
  ui_screen_init(&s->base, fp->ui);
  s->base.identity = SCREEN_PROFILELOAD;
  // This address is the token that profile_screen_destroy compares with its anchor before it frees
  // anything.
  s->base.destroy_data = &fp->screen_hooks;
  s->base.destroy = profile_screen_destroy;
  s->owner_process = fp;
  // The slot receives the screen before the steps that can fail below. If one of them fails, the
  // caller still finds the screen there and has to free it with profile_screen_free.
  s->owner_slot = slot;
  *slot = &s->base;
  int e = 0;
  if (!memcard_ui_bind(s, fp, services, fp->ui, nullptr, MEMCARD_TARGET_GAME, 0, &kOps, &e))
    return fail_u(err, memcard_code(e, ZARN_EIO));
  p->screen_mode = mode;
  p->pad_mask = pad_mask;
  p->pad = profile_pad_of_mask(pad_mask);
  s->base.pad_mask = pad_mask;
  ProfileState* profile = nullptr;
  if (!game_data_get_profile(services->game_data, &profile, &e) || !game_data_ensure_loaded(services->game_data, &e))
    return fail_u(err, memcard_code(e, ZARN_EIO));
  int32_t port = -1;
  p->player = 0;
  // Player 0 stays chosen unless its port does not match and player 1's does. With pad 2 and ports
  // 0 and 2 the result is player 1; if neither port matches, or a lookup fails, it is player 0.
  if (!(game_data_get_player_port(services->game_data, 0, &port, &e) && port == (int32_t)p->pad) &&
      game_data_get_player_port(services->game_data, 1, &port, &e) && port == (int32_t)p->pad) {
    p->player = 1;
  }
  s->base.player = (uint8_t)p->player;
  if (s->manager) save_manager_set_selection(s->manager, p->player);
  s->base.handlers = &kTable;
  return 1;
}

int profile_screen_create_load(UiScreen** slot, FrontEndProcess* fp, uint8_t pad_mask, uint32_t* err) {
  return profile_screen_create(slot, fp, PROFILE_MODE_LOAD, pad_mask, err);
}

int profile_screen_set_exit(UiScreen* screen, uint32_t exit_mode, uint32_t* err) {
  if (err) *err = 0;
  ProfileScreen* p = profile_of(screen);
  if (!p || exit_mode > 2) return fail_u(err, 22);
  // Once finish has created a next screen, or has completed, the exit can no longer change, since
  // that screen was made for the earlier mode.
  if (p->career_step || p->mc.req.finished || p->next) return fail_u(err, 16);
  p->exit_mode = exit_mode;
  return 1;
}

UiScreen* profile_screen_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_PROFILELOAD ? *slot : nullptr;
}

int profile_screen_free(UiScreen** slot, uint32_t* err) {
  if (err) *err = 0;
  ProfileScreen* p = slot ? profile_of(*slot) : nullptr;
  if (!p) return fail_u(err, 22);
  MemcardScreen* s = &p->mc;
  // A linked screen is still in use by the screen manager, so its memory must not be released yet.
  if (s->base.linked) return fail_u(err, 16);
  // A next screen that was created but not opened still belongs to this one and has to be
  // destroyed with it. If that fails, this screen is kept too.
  if (p->next && !p->next->linked) {
    if (!p->next->destroy || !p->next->destroy(p->next->destroy_data, p->next)) return fail_u(err, 16);
    p->next = nullptr;
  }
  uint32_t e = 0;
  if (p->keyboard && !osk_destroy(&p->keyboard, &e)) return fail_u(err, 16);
  // The memory card side is stepped once more before teardown, and if that fails nothing is freed,
  // so the caller can try again.
  if (s->manager || (s->services && s->services->holder == s)) {
    int me = 0;
    if (!memcard_ui_step(s, &me)) return fail_u(err, memcard_code(me, 16));
    s->keyboard_open = 0;
    p->keyboard_step = 0;
  }
  // The services outlive the screen; a holder left in place would point at freed memory.
  if (s->services && s->services->holder == s) s->services->holder = nullptr;
  ui_screen_detach(&s->base);
  memcard_ui_free(s);
  // Both values are copied out now because s lies inside the block that free releases.
  UiScreen** owner = static_cast<UiScreen**>(s->owner_slot);
  UiScreen* self = &s->base;
  free(p);
  if (owner && *owner == self) *owner = nullptr;
  // slot may be a different variable from the owner's, as when profile_screen_destroy passes its
  // local pointer, so each one is cleared if it still names this screen.
  if (*slot == self) *slot = nullptr;
  return 1;
}

int profile_screen_destroy(void* anchor, UiScreen* screen) {
  ProfileScreen* p = profile_of(screen);
  if (!p) return 0;
  FrontEndProcess* fp = static_cast<FrontEndProcess*>(p->mc.owner_process);
  if (!fp || anchor != &fp->screen_hooks) return 0;
  // A local copy serves as the slot; the owner's real pointer is cleared through owner_slot. The
  // error code is dropped, and the caller learns only 1 or 0.
  UiScreen* held = screen;
  uint32_t err = 0;
  return profile_screen_free(&held, &err);
}
