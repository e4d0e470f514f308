// The save-device screen's bind to the save manager, its per-frame step, the request flags
// the manager reads and the teardown.
#include <stdlib.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "files/saves/save_entries.h"
#include "files/saves/save_record.h"
#include "frontend/core/frontend_neighbours.h"
#include "frontend/core/fe_title.h"
#include "frontend/saves/memcard_internal.h"
#include "frontend/saves/memcard_screens.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "host/common/log.h"
#include "host/common/name_hash.h"
#include "host/services/host_context.h"
#include "ui/shell/fe_process.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_page.h"

namespace {

const uint32_t kFadeStart = 0x3F800000u;  // 1.0
const uint32_t kFadeStep = 0x3C888F86u;   // one sixtieth
// Indexed by the screen's target. memcard_ui_bind refuses a target above MEMCARD_TARGET_OPTIONS
// before the table is read.
const uint32_t kKindOfTarget[3] = {SAVE_KIND_GAME, SAVE_KIND_REPLAY, SAVE_KIND_SETTINGS};

// Copies the bits without conversion, so the manager receives exactly the stored pattern.
float float_of(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// Opens the store when the services have none, then links the one manager to the screen:
// made on first use, retargeted afterwards.
int link_services(MemcardScreen* s) {
  MemcardServices* v = s->services;
  if (!v->store) {
    int rc = save_store_open_primary(&v->store, v->saves_folder, v->user_data, v->backup_count);
    if (rc != 0) {
      zarn_log("Cannot open save folder (error %d)", rc);
      v->store = nullptr;
      return rc;
    }
  }
  // The manager outlives a single bind and belongs to the services, so an existing one is pointed
  // at the new screen and not created twice.
  if (v->manager) return save_manager_retarget(v->manager, s);
  // The key is given only to a store that is not the primary one, and only when its length is
  // exactly SAVE_KEY_SIZE.
  if (v->key_length == SAVE_KEY_SIZE && !save_store_is_primary(v->store)) {
    int rc = save_store_set_key(v->store, v->key);
    if (rc != 0) return rc;
  }
  SaveManager* m = (SaveManager*)calloc(1, sizeof(SaveManager));
  if (!m) return ZARN_ENOMEM;
  int rc = save_manager_init(m, &v->saves, v->store, s);
  if (rc != 0) {
    free(m);
    return rc;
  }
  // Stored only after a successful init; until then this function owns the memory and frees it on
  // failure. A store opened above stays with the services for the next attempt.
  v->manager = m;
  return 0;
}

bool in_list(int32_t step, const int32_t* list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (list[i] == step) return true;
  }
  return false;
}

// The manager's action asked during its run: carried out once the run has returned, since
// the manager resets its step after steps 50 and 52.
int run_action(MemcardScreen* s, int* error) {
  // The field holds the action number plus one, so 0 means none and a stored 1 means action 0.
  if (!s->action_pending) return 1;
  uint32_t action = s->action_pending - 1;
  const MemoryCardUiOps* o = s->ops;
  int ok = 0;
  int done = 0;
  switch (action) {
    case MEMCARD_ACTION_REFRESH:
      // The done output is not looked at: only the return value decides whether the action is
      // finished.
      ok = o->device_ready ? o->device_ready(s, &done, error) : memcard_fail(error, ZARN_ENOTSUP);
      break;
    case MEMCARD_ACTION_FIRST_LIST:
      ok = o->device_cycle ? o->device_cycle(s, error) : memcard_fail(error, ZARN_ENOTSUP);
      break;
    case MEMCARD_ACTION_SECOND_LIST:
      ok = o->device_refresh ? o->device_refresh(s, error) : memcard_fail(error, ZARN_ENOTSUP);
      break;
    case MEMCARD_ACTION_LOAD_DONE:
      ok = o->load_done ? o->load_done(s, error) : memcard_fail(error, ZARN_ENOTSUP);
      break;
    case MEMCARD_ACTION_NO_SAVE:
      ok = o->load_failed ? o->load_failed(s, error) : memcard_fail(error, ZARN_ENOTSUP);
      break;
    default:
      ok = 1;
  }
  // A failed action stays pending and is tried again after the next manager run. That is why its
  // handlers keep step counters.
  if (ok) s->action_pending = 0;
  return ok;
}

int dispatch_mode(MemcardScreen* s, int* error) {
  SaveManager* m = s->manager;
  // A finished screen with no transfer under way and no store left could not run the manager, so
  // it stops here.
  if (s->mode == MEMCARD_MODE_FINISHED && !s->req.transfer_started && !m->store) return memcard_fail(error, ZARN_ENODEV);
  bool busy = memcard_store_busy(s);
  bool started = s->req.transfer_started != 0;
  // A finished screen no longer runs the manager once it is idle, or once a started transfer has
  // brought the manager back to step 1. Otherwise the run goes on so that outstanding work can
  // end.
  bool skip = s->mode == MEMCARD_MODE_FINISHED && ((!started && !busy) || (started && m->step == 1));
  if (!skip) {
    int rc = save_manager_run(m);
    int action_error = 0;
    // The action is carried out before the run's own result is examined, so a failing run does not
    // hold it back. If both fail, the action's error is the one reported.
    if (!run_action(s, &action_error)) return memcard_fail(error, memcard_code(action_error, ZARN_EIO));
    if (rc != 0) return memcard_fail(error, rc);
  }
  // Forgetting the device outside browsing makes memcard_ui_auto_enumerate list it again when
  // browsing resumes.
  if (s->mode != MEMCARD_MODE_BROWSE) s->last_device = -1;
  switch (s->mode) {
    case MEMCARD_MODE_FILES:
      return memcard_ui_menu_files(s, error);
    case MEMCARD_MODE_BROWSE:
      return memcard_ui_auto_enumerate(s, error);
    case MEMCARD_MODE_BACK:
      // This mode lasts a single frame: the manager has had one run in it, and the next frame
      // browses.
      s->mode = MEMCARD_MODE_BROWSE;
      return 1;
    case MEMCARD_MODE_FINISHED:
      // The busy state is read again after the run, but started is the value from before it. If
      // the run's action clears transfer_started while the manager is not on step 1, finishing
      // waits for a following frame.
      if ((!started && memcard_store_busy(s)) || (started && m->step != 1)) return 1;
      if (!s->ops->finish) return memcard_fail(error, ZARN_ENOTSUP);
      return s->ops->finish(s, error, nullptr);
    default:
      return 1;
  }
}

int hints(MemcardScreen* s, bool first, int* error) {
  // The page's hints are left alone while a popup covers them.
  if (s->popup) return 1;
  SaveManager* m = s->manager;
  if (!m->store || m->current_device >= MEMCARD_DEVICES) return memcard_fail(error, ZARN_ENODEV);
  // The cursor indexes the manager's slots below, so its range has to be checked first.
  if (s->cursor > MEMCARD_CURSOR_MAX) return memcard_fail(error, ZARN_EINVAL);
  int32_t state = m->device_state[m->current_device];
  bool empty = m->slots[s->cursor].name[0] == 0;
  bool absent = state == SAVE_DEVICE_ABSENT;
  bool switching = s->req.next_device || s->req.prev_device;
  if (first && s->ops->delete_hint && !s->ops->delete_hint(s, empty || absent, error)) return 0;
  // With an empty slot on a present device with enough room, the first value is 1 and the second
  // 0. If that device is short of room the second becomes 1 too, and while a device switch is
  // requested both are 1.
  int a = empty || absent || switching;
  int b = absent || switching;
  // No space-check override exists: a device that is usable but short of room always says so.
  if (m->free_blocks[m->current_device] < save_size_blocks(m->data_size) && state != SAVE_DEVICE_ABSENT &&
      state != SAVE_DEVICE_UNUSABLE && state != SAVE_DEVICE_STATE7) {
    b = 1;
  }
  if (s->ops->confirm_hint && !s->ops->confirm_hint(s, a, b, error)) return 0;
  return 1;
}

// The earliest failure wins: after 5, a later 16 leaves 5 in place, and a 0 changes nothing.
void keep_first(int32_t* word, int code) {
  if (*word == 0) *word = code;
}

// The page's elements and actions. A screen driven without a loaded page has nothing to
// turn; a missing element or action is skipped.
UiPage* page_of(const MemcardScreen* s) { return static_cast<UiPage*>(s->page); }

// No page and no such element both give null, which the callers treat as nothing to do.
UiElement* element(const MemcardScreen* s, const char* name) {
  UiPage* p = page_of(s);
  return p ? ui_page_find_element(&p->table, name_hash(name)) : nullptr;
}

// A missing element is a success, so page layouts may leave one out.
int set_active(MemcardScreen* s, const char* name, int on, int* error) {
  UiElement* e = element(s, name);
  if (!e) return 1;
  uint32_t ue = 0;
  if (!ui_element_set_active(e, on, &ue)) return memcard_fail(error, memcard_code((int)ue, ZARN_EINVAL));
  return 1;
}

// 12 when the action cannot be queued.
int page_action(MemcardScreen* s, const char* name, int* error) {
  UiPage* p = page_of(s);
  if (!p) return 1;
  const UiSequence* seq = ui_action_find(&p->sequences, name_hash(name));
  // A page without the named action is accepted; only a found action that cannot be queued is an
  // error.
  if (seq && ui_page_request_action(&p->requests, seq->frame, 1) != 0) return memcard_fail(error, ZARN_ENOMEM);
  return 1;
}

// The message box of the page gets a text, word-wrapped with its font, and is shown; 22
// when it is no text element. A box without a font keeps the text unwrapped (it cannot be
// measured, and a later font still shows the current message).
int box_text(MemcardScreen* s, const PlatformWChar* text, int* error) {
  UiElement* e = element(s, "text box message");
  if (!e) return 1;
  if (!ui_is_label(e)) return memcard_fail(error, ZARN_EINVAL);
  uint32_t ue = 0;
  UiLabel* label = reinterpret_cast<UiLabel*>(e);
  const UiTextStyle* style = s->ui ? s->ui->text_style : nullptr;
  const uint16_t* units = reinterpret_cast<const uint16_t*>(text);
  // The count stops at the terminator. Callers may pass a buffer much shorter than the cap, as the
  // two-unit blanks are, so the text must be terminated.
  const size_t n = memcard_wlen(text, MEMCARD_TEXT_UNITS);
  // Only a label with a font can be measured for wrapping; the other call stores the same units
  // unwrapped.
  if (ui_label_font(label) ? !ui_label_set_text_wrapped(label, units, n, style, &ue)
                           : !ui_label_set_text(label, units, (uint32_t)n, style, &ue)) {
    return memcard_fail(error, memcard_code((int)ue, ZARN_EINVAL));
  }
  ui_element_set_visible(e, 1);
  return 1;
}

// The three device displays: which menu is active, the checking text for the two without
// the list, then the page's action. Resumable through the display step; a display already
// shown and idle is left as it is, so that a mode asking for it every frame does not
// restart its action.
int display_change(MemcardScreen* s, uint32_t display, const char* action, int* error) {
  if (error) *error = 0;
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  // Asking for another display while a change is halfway drops that change and starts the new one
  // from step 1. Asking for the same one continues where it failed.
  if (s->display_step == 0 || s->display != display) {
    if (s->display == display && s->display_step == 0 && s->display_shown) return 1;
    s->display = display;
    s->display_step = 1;
    s->display_shown = 0;
  }
  const bool on = display == MEMCARD_DISPLAY_PRESENT;
  while (s->display_step != 0) {
    switch (s->display_step) {
      case 1:
        if (!set_active(s, "onmenu", on ? 1 : 0, error)) return 0;
        break;
      case 2:
        if (!set_active(s, "offmenu", on ? 0 : 1, error)) return 0;
        break;
      case 3:
        // The text comes before the action: if it cannot be set, the step is repeated and the
        // action has not been queued twice.
        if (!on && !memcard_ui_show_checking(s, error)) return 0;
        if (!page_action(s, action, error)) return 0;
        break;
    }
    // Runs 1, 2, 3 and back to 0, where 0 means that no change is in progress.
    s->display_step = s->display_step >= 3 ? 0 : s->display_step + 1;
  }
  s->display_shown = 1;
  return 1;
}

}  // namespace

// The bind uses this as the manager's data size. Any kind other than replay and game, settings
// included, gets the options record size.
uint64_t memcard_record_size(uint32_t kind) {
  switch (kind) {
    case SAVE_KIND_REPLAY:
      return MEMCARD_REPLAY_MIN;
    case SAVE_KIND_GAME:
      return SAVE_GAME_RECORD_SIZE;
    default:
      return SAVE_OPTIONS_RECORD_SIZE;
  }
}

bool memcard_device_present(const MemcardScreen* s, uint32_t device) {
  return s->manager && s->manager->store && save_store_has_device(s->manager->store, device);
}

// Never reads past cap. An unterminated text returns cap itself, so callers that copy must refuse
// a length that leaves no room for the terminator.
size_t memcard_wlen(const PlatformWChar* s, size_t cap) {
  size_t n = 0;
  while (n < cap && s[n]) n++;
  return n;
}

// Drops the transfer requests and raises the cancel flag, which memcard_ui_take_cancel hands over
// once. Device switching and the quiet setting are not touched. A caller that wants no cancel must
// lower the flag itself, as the no-space Continue does.
void memcard_cancel_requests(MemcardScreen* s) {
  s->req.transfer_started = s->req.save_requested = s->req.delete_requested = 0;
  s->req.copy_requested = s->req.retry_requested = s->req.overwrite_confirmed = s->req.load_requested = 0;
  s->req.cancel_requested = 1;
  s->req.pending = 0;
  s->save_label[0] = 0;
}

// Ties the screen to its services and manager and prepares the manager for the target. It can be
// called again after a failure: the first call records the arguments, later ones must repeat them,
// and bind_step goes on from the step that failed.
int memcard_ui_bind(MemcardScreen* s, void* process, MemcardServices* services, UiManager* ui, void* gameplay,
                    uint32_t target, uint8_t replay_source, const MemoryCardUiOps* ops, int* error) {
  if (error) *error = 0;
  if (!s || !services || !ui || !ops || target > MEMCARD_TARGET_OPTIONS ||
      (services->key_length != 0 && services->key_length != SAVE_KEY_SIZE)) {
    return memcard_fail(error, ZARN_EINVAL);
  }
  if (!s->bound) {
    // Operations set on the screen beforehand must be the ones passed in.
    if (s->ops && s->ops != ops) return memcard_fail(error, ZARN_EINVAL);
    s->owner_process = process;
    s->services = services;
    s->ui = ui;
    s->gameplay = gameplay;
    s->target = target;
    s->replay_source = replay_source;
    s->ops = ops;
    s->last_device = -1;
    s->bound = 1;
  } else if (s->owner_process != process || s->services != services || s->ui != ui || s->gameplay != gameplay ||
             s->target != target || s->ops != ops) {
    return memcard_fail(error, ZARN_EINVAL);
  }
  // The services serve one screen at a time. Another screen has to be torn down before this one
  // may bind.
  if (services->holder && services->holder != s) return memcard_fail(error, ZARN_EBUSY);
  if (!s->manager) {
    // Claimed before linking and released again if that fails, so a failed bind does not lock out
    // other screens.
    services->holder = s;
    int rc = link_services(s);
    if (rc != 0) {
      services->holder = nullptr;
      return memcard_fail(error, rc);
    }
  }
  // link_services does not set this field itself; memcard_ui_link_manager is where a manager is
  // attached to the screen, and the steps below depend on it.
  SaveManager* m = s->manager;
  while (s->bind_step < 5) {
    int rc = 0;
    switch (s->bind_step) {
      case 0:
        rc = save_manager_enable_messages(m);
        m->fade[0] = float_of(kFadeStart);
        m->fade[1] = float_of(kFadeStep);
        break;
      case 1: {
        GameOptions* options = nullptr;
        int e = 0;
        // The options are fetched only to prove that they are available; the pointer is not kept.
        if (!game_data_get_options(services->game_data, &options, &e)) rc = memcard_code(e, ZARN_EIO);
        else if (!options) rc = ZARN_EIO;
        break;
      }
      case 2:
        // The size is set before the kind is selected, and both come from the same target.
        rc = save_manager_set_data_size(m, memcard_record_size(kKindOfTarget[s->target]));
        break;
      case 3:
        rc = save_manager_select_kind(m, kKindOfTarget[s->target]);
        // Choosing the kind restarts the manager's fade; the screen's timing stays.
        m->fade[0] = float_of(kFadeStart);
        m->fade[1] = float_of(kFadeStep);
        break;
      case 4: {
        size_t n = memcard_wlen(m->base_name, SAVE_MANAGER_NAME_UNITS);
        // A name as long as the buffer is refused, because the terminator would not fit.
        if (n >= MEMCARD_NAME_UNITS) {
          rc = ZARN_ENAMETOOLONG;
          break;
        }
        memcpy(s->save_name, m->base_name, n * sizeof(PlatformWChar));
        s->save_name[n] = 0;
        break;
      }
    }
    if (rc != 0) return memcard_fail(error, rc);
    // Advances only after a success, so each step takes effect once per screen.
    s->bind_step++;
  }
  return 1;
}

// The front-end form has a process and no gameplay. Missing services are refused by
// memcard_ui_bind.
int memcard_ui_bind_front_end(MemcardScreen* s, FrontEndProcess* process, uint32_t target, uint8_t replay_source,
                              const MemoryCardUiOps* ops, int* error) {
  if (error) *error = 0;
  if (!process) return memcard_fail(error, ZARN_EINVAL);
  return memcard_ui_bind(s, process, memcard_screens_services(), process->ui, nullptr, target, replay_source, ops,
                         error);
}

int memcard_ui_bind_in_game(MemcardScreen* s, void* gameplay, UiManager* overlay_ui, uint32_t target,
                            uint8_t replay_source, const MemoryCardUiOps* ops, int* error) {
  if (error) *error = 0;
  MemcardServices* services = memcard_screens_services();
  if (!gameplay || !overlay_ui || !services) return memcard_fail(error, ZARN_EINVAL);
  const GameplayContext* g = static_cast<const GameplayContext*>(gameplay);
  const HostContext* host = g->module ? g->module->host : nullptr;
  // Only the owner of the host context may bind; a module without a host is refused with the same
  // code.
  if (!host || !host_context_is_owner(host)) return memcard_fail(error, ZARN_EPERM);
  // The in-game form passes gameplay and no process, the reverse of the front-end form. The
  // teardown uses gameplay to decide whether overlay changes need undoing.
  return memcard_ui_bind(s, nullptr, services, overlay_ui, gameplay, target, replay_source, ops, error);
}

int memcard_ui_attach(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  // Already attached is a success, which lets memcard_ui_update call this at the start of every
  // frame.
  if (s->manager) return 1;
  if (!s->services) return memcard_fail(error, ZARN_EINVAL);
  MemcardServices* v = s->services;
  if (v->holder && v->holder != s) return memcard_fail(error, ZARN_EBUSY);
  v->holder = s;
  // The teardown state is cleared together with the new claim, so a screen attached again is later
  // torn down in full and does not report earlier errors.
  s->teardown_step = 0;
  memset(s->teardown_errors, 0, sizeof s->teardown_errors);
  int rc = link_services(s);
  if (rc != 0) return memcard_fail(error, rc);
  return 1;
}

int memcard_ui_link_manager(MemcardScreen* s, SaveManager* m, int* error) {
  if (error) *error = 0;
  // The manager's screen is set only once this link has been accepted.
  if (!s || !m || !s->services || (m->screen && m->screen != s) || m->services != &s->services->saves) {
    return memcard_fail(error, ZARN_EINVAL);
  }
  // A screen has at most one manager. The current one must be unlinked before another can be
  // linked.
  if (s->manager) return memcard_fail(error, ZARN_EBUSY);
  s->manager = m;
  return 1;
}

int memcard_ui_unlink_manager(MemcardScreen* s, SaveManager* m, int* error) {
  if (error) *error = 0;
  if (!s || !m || s->manager != m) return memcard_fail(error, ZARN_EINVAL);
  // The link has to survive a running transfer; the caller tries again once it has ended.
  if (s->transfer_running) return memcard_fail(error, ZARN_EBUSY);
  s->manager = nullptr;
  return 1;
}

int memcard_ui_start(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  // Once start_step has reached 5 the loop is skipped, so calling this every frame costs nothing.
  while (s->start_step < 5) {
    switch (s->start_step) {
      case 0: {
        int rc = save_manager_begin(s->manager);
        if (rc != 0) return memcard_fail(error, rc);
        s->display = MEMCARD_DISPLAY_ABSENT;
        break;
      }
      // Written out of order, but this runs last: the manager moves to step 49 only after the off
      // display has been set up in steps 1 to 3.
      case 4: {
        int rc = save_manager_set_step(s->manager, 49);
        if (rc != 0) return memcard_fail(error, rc);
        break;
      }
      case 1:
        if (!set_active(s, "onmenu", 0, error)) return 0;
        break;
      case 2:
        if (!set_active(s, "offmenu", 1, error)) return 0;
        break;
      case 3:
        if (!memcard_ui_show_checking(s, error) || !page_action(s, "off", error)) return 0;
        // Marks the off display as already shown, so a later memcard_ui_menu_off does not play the
        // same action again.
        s->display_shown = 1;
        break;
    }
    s->start_step++;
  }
  return 1;
}

// The present display is the one that activates the list menu; the other two activate the off menu
// and show the checking text.
int memcard_ui_menu_on(MemcardScreen* s, int* error) {
  return display_change(s, MEMCARD_DISPLAY_PRESENT, "on", error);
}

int memcard_ui_menu_off(MemcardScreen* s, int* error) {
  return display_change(s, MEMCARD_DISPLAY_ABSENT, "off", error);
}

int memcard_ui_menu_files(MemcardScreen* s, int* error) {
  return display_change(s, MEMCARD_DISPLAY_FILES, "file display", error);
}

int memcard_ui_message_clear(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  s->mode = MEMCARD_MODE_BROWSE;
  // Switching off can fill the message box with the checking text, so the blank is written
  // afterwards. The reverse order would leave that text showing.
  if (!memcard_ui_menu_off(s, error)) return 0;
  PlatformWChar blank[2];
  memcard_blank(blank);
  return box_text(s, blank, error);
}

int memcard_ui_show_checking(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  PlatformWChar text[MEMCARD_TEXT_UNITS];
  // The text may be blank, as it is for a primary store. The box is then still set and shown, just
  // without words.
  if (!memcard_ui_checking_text(s, text, error)) return 0;
  return box_text(s, text, error);
}

int memcard_ui_command(MemcardScreen* s, uint32_t command, int* error) {
  if (error) *error = 0;
  if (!s || !s->page) return memcard_fail(error, ZARN_EINVAL);
  // Commands 3 and 1 are the two accepted; any other number gives ZARN_ENOTSUP. Unlike the display
  // calls themselves, this one requires a loaded page.
  if (command == 3) return memcard_ui_menu_on(s, error);
  if (command == 1) return memcard_ui_menu_off(s, error);
  return memcard_fail(error, ZARN_ENOTSUP);
}

int memcard_ui_menu_restore(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s) return memcard_fail(error, ZARN_EINVAL);
  UiElement* e = element(s, "onmenu");
  if (!e) return 1;
  if (!ui_is_menu(e)) return memcard_fail(error, ZARN_EINVAL);
  UiMenu* menu = reinterpret_cast<UiMenu*>(e);
  // A cursor placed while the menu was inactive is the one it will show.
  uint32_t cursor = menu->pending != 255 ? menu->pending : menu->cursor;
  if (cursor == 255) cursor = 0;
  uint32_t ue = 0;
  if (!ui_menu_set_cursor(menu, cursor, &ue)) return memcard_fail(error, memcard_code((int)ue, ZARN_EINVAL));
  // The screen's cursor follows only after the menu has accepted the position, so the two stay
  // equal.
  s->cursor = cursor;
  return 1;
}

int memcard_ui_play_loadanim(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s || !s->page) return memcard_fail(error, ZARN_EINVAL);
  int rc = ui_action_play(&page_of(s)->table, name_hash("exclam"), name_hash("@loadanim"), 9, 0);
  // Both 0 and 1 count as success. Of the remaining results, 2 is reported as lack of memory and
  // the others as an invalid request.
  if (rc == 0 || rc == 1) return 1;
  return memcard_fail(error, rc == 2 ? ZARN_ENOMEM : ZARN_EINVAL);
}

int memcard_ui_checking_text(MemcardScreen* s, PlatformWChar out[MEMCARD_TEXT_UNITS], int* error) {
  if (error) *error = 0;
  if (!s || !out || !s->manager || !s->manager->store) return memcard_fail(error, ZARN_EINVAL);
  // The primary store shows no checking text at all. Other stores use a formatted text for devices
  // other than 0 and a plain lookup for device 0.
  if (save_store_is_primary(s->manager->store)) {
    memcard_blank(out);
    return 1;
  }
  if (s->manager->selected_device != 0) {
    static const PlatformWChar kEmpty[1] = {0};
    return memcard_ui_format_text(s, "kT_MEMFECheckingCard", kEmpty, 0, 0, out, error);
  }
  int rc = memcard_lookup(s, "kT_MEMOVCheckingCardXBOX", out, MEMCARD_TEXT_UNITS);
  return rc ? memcard_fail(error, rc) : 1;
}

// The answer is in *live, while the return value tells only whether the question could be asked.
// In the files and finished modes, or while the store is busy, the answer is 0. Otherwise it is 1
// for manager steps other than 1 and 6.
int memcard_ui_is_busy(MemcardScreen* s, int* live, int* error) {
  if (error) *error = 0;
  if (live) *live = 0;
  if (!s || !live || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  if (s->mode == MEMCARD_MODE_FILES || s->mode == MEMCARD_MODE_FINISHED || !m->device_poll[0] || m->device_poll[1]) {
    return 1;
  }
  if (!m->store) return memcard_fail(error, ZARN_ENODEV);
  if (memcard_store_busy(s)) return 1;
  *live = m->step != 1 && m->step != 6;
  return 1;
}

// Lists the slots of the selected device once when browsing settles on it. It does nothing unless
// the device is usable and current, a check is pending and no operation is in progress.
int memcard_ui_auto_enumerate(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  if (!m->store) return memcard_fail(error, ZARN_ENODEV);
  uint32_t d = m->selected_device;
  if (d >= MEMCARD_DEVICES) return memcard_fail(error, ZARN_EINVAL);
  int32_t state = m->device_state[d];
  if (state == SAVE_DEVICE_ABSENT || memcard_store_busy(s) || !m->check_pending || s->req.pending ||
      state == SAVE_DEVICE_UNUSABLE || state == SAVE_DEVICE_STATE7 || d != m->current_device ||
      (int32_t)d == s->last_device) {
    return 1;
  }
  // Noted before the call, so a failing listing is not repeated every frame. Setting last_device
  // to -1 allows the next one.
  s->last_device = (int32_t)d;
  int rc = save_manager_list_slots(m);
  return rc ? memcard_fail(error, rc) : 1;
}

int memcard_ui_input_update(MemcardScreen* s, UiInputContext* input, int* error) {
  if (error) *error = 0;
  if (!s || !input || !s->services || !s->ops) return memcard_fail(error, ZARN_EINVAL);
  // When the services name a game, the screen must belong to that same gameplay.
  if (s->services->game && s->services->game != s->gameplay) return memcard_fail(error, ZARN_ENOTSUP);
  // Input is read only at the start of a frame's work. Step 1 is recorded right after, so a retry
  // of a failed update does not apply the same input twice.
  if (s->update_step == 0) {
    if (!s->popup && !s->keyboard_open) {
      int32_t lost = 0;
      if (s->gameplay) {
        const FrontendNeighbours* n = frontend_neighbours();
        uint32_t e = 0;
        if (!n->pause_check(n->context, s->gameplay, 1, &lost, &e)) return memcard_fail(error, memcard_code((int)e, ZARN_EIO));
      }
      // A reported loss skips the page's input for this frame but not the update that follows. An
      // open popup or keyboard also keeps input from the page.
      if (!lost && !ui_default_input_update(input, &s->base)) {
        int e = s->base.manager ? (int)s->base.manager->error : 0;
        return memcard_fail(error, memcard_code(e, ZARN_EIO));
      }
    }
    s->update_step = 1;
  }
  // Set while a popup's answer is being carried out, which may itself run the manager.
  if (s->busy) return 1;
  return memcard_ui_update(s, error);
}

// Runs one frame as numbered steps: attach and start, pending message and mode, status popup,
// display, hints. A failure returns with update_step on the failed part, and the next call resumes
// there. Success sets it back to 0.
int memcard_ui_update(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!s || !s->services || !s->ops) return memcard_fail(error, ZARN_EINVAL);
  // A direct call without input handling starts at the same place as one that has read its input.
  if (s->update_step == 0) s->update_step = 1;
  if (s->update_step > 8) return memcard_fail(error, ZARN_EINVAL);
  static const int32_t kStatusSteps[] = {11, 15, 16, 17, 18, 25, 26, 31, 32, 33, 34, 40, 44};
  for (;;) {
    switch (s->update_step) {
      case 1:
        // Both return at once when their work is done, so after the first frame this step is only
        // a check.
        if (!memcard_ui_attach(s, error) || !memcard_ui_start(s, error)) return 0;
        if (!s->manager) return memcard_fail(error, ZARN_ENODATA);
        s->update_step = 2;
        break;
      case 2:
        // A message the manager asked for while another was being built comes first; a
        // failure latches as the manager's own call would have.
        if (s->message_pending) {
          int e = 0;
          // ZARN_EBUSY leaves the message pending for a later frame. Any other failure drops it
          // and is kept in event_error without stopping this update.
          if (s->message_pending(s, &e)) {
            s->message_pending = nullptr;
          } else if (e != ZARN_EBUSY) {
            s->message_pending = nullptr;
            if (!s->event_error) s->event_error = memcard_code(e, ZARN_EIO);
          }
        }
        [[fallthrough]];
      case 3:
        if (!dispatch_mode(s, error)) {
          // A retry enters at the mode dispatch and leaves a still pending message for the next
          // full frame.
          s->update_step = 3;
          return 0;
        }
        s->update_step = 4;
        break;
      case 4:
        // The popup is raised only for the listed manager steps, and never for a quiet or
        // single-device screen. status_shown prevents a second one.
        if (!s->status_shown && !s->req.single_device && !s->req.quiet && s->manager &&
            in_list(s->manager->step, kStatusSteps, sizeof kStatusSteps / sizeof *kStatusSteps) &&
            !memcard_status_popup_show(s, error)) {
          return 0;
        }
        s->update_step = 5;
        break;
      case 5:
        if (s->status_shown && !memcard_status_popup_refresh(s, error)) return 0;
        s->update_step = 6;
        break;
      case 6:
        // The display operation is required, unlike the hints, which are skipped when absent.
        if (!s->ops->refresh_display) return memcard_fail(error, ZARN_ENOTSUP);
        if (!s->ops->refresh_display(s, error)) return 0;
        s->update_step = 7;
        break;
      case 7:
      case 8:
        if (!s->manager) return memcard_fail(error, ZARN_ENODATA);
        if (!hints(s, s->update_step == 7, error)) return 0;
        // The display and hint operations have run since dispatch_mode made the same test and may
        // have changed the mode.
        if (s->mode != MEMCARD_MODE_BROWSE) s->last_device = -1;
        s->update_step = 0;
        return 1;
      default:
        return memcard_fail(error, ZARN_EINVAL);
    }
  }
}

// These six only read their flags, so the manager can ask repeatedly. The take functions below
// clear theirs, so that a request is acted on once.
uint8_t memcard_ui_save_requested(const MemcardScreen* s) { return s->req.save_requested; }
uint8_t memcard_ui_load_requested(const MemcardScreen* s) { return s->req.load_requested; }
uint8_t memcard_ui_delete_requested(const MemcardScreen* s) { return s->req.delete_requested; }
uint8_t memcard_ui_overwrite_confirmed(const MemcardScreen* s) { return s->req.overwrite_confirmed; }
uint8_t memcard_ui_op_pending(const MemcardScreen* s) { return s->req.pending; }
uint8_t memcard_ui_copy_requested(const MemcardScreen* s) { return s->req.copy_requested; }

uint8_t memcard_ui_take_cancel(MemcardScreen* s) {
  uint8_t v = s->req.cancel_requested;
  s->req.cancel_requested = 0;
  return v;
}

uint8_t memcard_ui_take_retry(MemcardScreen* s) {
  uint8_t v = s->req.retry_requested;
  s->req.retry_requested = 0;
  return v;
}

uint8_t memcard_ui_take_next_device(MemcardScreen* s) {
  uint8_t v = s->req.next_device;
  s->req.next_device = 0;
  // Forgets the listed device, so that browsing lists the slots again after a switch. Without a
  // request it is left alone.
  if (v) s->last_device = -1;
  return v;
}

uint8_t memcard_ui_take_prev_device(MemcardScreen* s) {
  uint8_t v = s->req.prev_device;
  s->req.prev_device = 0;
  if (v) s->last_device = -1;
  return v;
}

namespace {

// The stack list is searched before the side list, and the first screen with the HUD's identity is
// returned.
UiScreen* hud_screen(const UiManager* m) {
  const uint32_t hud = name_hash("hud");
  for (UiScreen* x = m->stack_first; x; x = x->next) {
    if (x->identity == hud) return x;
  }
  for (UiScreen* x = m->side_first; x; x = x->next) {
    if (x->identity == hud) return x;
  }
  return nullptr;
}

// An overlay's marks undone, each cleared once done so that a retry goes on from the next:
// the layer's view applied again, the HUD shown again (command 4) and the session screen
// closed (resumable). Only over the gameplay the services name (129 otherwise). Faults
// that no retry mends (that gameplay gone, a HUD without its command slot) drop their marks
// and are reported once.
int overlay_undo(MemcardScreen* s) {
  GameplayContext* g = static_cast<GameplayContext*>(s->gameplay);
  // The marks are dropped before failing, because a retry could never succeed against another
  // gameplay. The next teardown call then finds nothing left to undo.
  if (!s->services || s->services->game != s->gameplay) {
    s->view_changed = 0;
    s->hud_hidden = 0;
    s->session_screen = 0;
    return ZARN_ENOTSUP;
  }
  const FrontendNeighbours* n = frontend_neighbours();
  uint32_t e = 0;
  if (s->view_changed) {
    // Any missing link in this chain gives a null draw context, which is handed on as it is.
    DrawContext* draw = g->module && g->module->links ? g->module->links->services.draw_context : nullptr;
    if (!n->overlay_layer_apply_view(n->context, g->overlay_layer, draw, &e)) return memcard_code((int)e, ZARN_EIO);
    s->view_changed = 0;
  }
  if (s->hud_hidden) {
    UiScreen* hud = s->ui ? hud_screen(s->ui) : nullptr;
    if (!hud || !hud->handlers || !hud->handlers->command) {
      s->hud_hidden = 0;
      return ZARN_ENOTSUP;
    }
    uint32_t result = 0;
    if (!hud->handlers->command(hud, 4, 0, &result, &e)) return memcard_code((int)e, ZARN_EIO);
    s->hud_hidden = 0;
  }
  if (s->session_screen) {
    int32_t done = 0;
    if (!n->session_screen_close(n->context, &s->base, &done, &e)) return memcard_code((int)e, ZARN_EIO);
    // Closing may take several frames. The mark stays set, so the next call asks again.
    if (!done) return ZARN_EBUSY;
    s->session_screen = 0;
  }
  return 0;
}

// A failed sub-step: 11 and 16 only mean "again next frame"; other errors are kept.
int teardown_fail(MemcardScreen* s, MemcardResult* out, int code) {
  // A sub-step can return 0 and still not be done; that becomes ZARN_EBUSY, so the caller never
  // sees success with done at 0.
  if (code == 0) code = ZARN_EBUSY;
  if (code != ZARN_EAGAIN && code != ZARN_EBUSY) {
    keep_first(&s->teardown_errors[1], code);
    // Kept in the services as well, because they outlive the screen.
    if (s->services) keep_first(&s->services->close_error, code);
  }
  out->done = 0;
  out->first_error = s->teardown_errors[0];
  out->second_error = s->teardown_errors[1];
  return code;
}

}  // namespace

// Takes the screen apart over as many calls as it needs. Each call returns at the first part that
// is not ready, and teardown_step keeps finished parts from being repeated. out->done tells when
// everything is gone; until then the screen must not be freed.
int memcard_ui_teardown(MemcardScreen* s, MemcardResult* out) {
  if (!out) return ZARN_EINVAL;
  *out = {};
  if (!s) return ZARN_EINVAL;
  // A finished teardown may be asked again and reports the same errors.
  if (s->teardown_step >= 3) {
    out->done = 1;
    out->first_error = s->teardown_errors[0];
    out->second_error = s->teardown_errors[1];
    return 0;
  }
  keep_first(&s->teardown_errors[0], s->page_error);
  MemcardServices* v = s->services;
  uint32_t popup_error = 0;
  if (v && v->holder == s) {
    if (s->popup) popup_destroy(&s->popup, &popup_error);
    // The services' manager stands in when the screen is no longer linked, so a close that began
    // earlier can still be completed.
    SaveManager* m = s->manager ? s->manager : v->manager;
    if (s->teardown_step == 0) {
      if (m) {
        bool busy = m->icon_running || m->transfer_running || m->delete_pending || s->transfer_running ||
                    (m->store && save_store_busy(m->store));
        SaveOpStatus st = {};
        // An idle manager is not closed here; it is only detached in the next step. One with
        // running work, or already closing, has to be closed.
        if (!m->closing && busy) {
          int rc = save_manager_close(m, &st);
          if (rc != 0) return teardown_fail(s, out, rc);
        } else if (m->closing) {
          int rc = save_manager_close(m, &st);
          if (rc != 0) return teardown_fail(s, out, rc);
        }
      }
      // A bind_step above 1 means that the options step of the bind succeeded. The replay image is
      // freed only when this screen holds it and nothing has taken it over.
      if (s->bind_step > 1 && v->game_data) {
        int free_image = s->target == MEMCARD_TARGET_REPLAY && s->image_held && !s->data_kept;
        int e = 0;
        if (!save_record_release_owner(v->game_data, free_image, &e)) return teardown_fail(s, out, e);
      }
      // Recorded now so that a retry does not release the records a second time.
      s->teardown_step = 1;
    }
    if (s->teardown_step == 1) {
      if (m && m->closing) {
        SaveOpStatus st = {};
        int rc = save_manager_close(m, &st);
        if (rc != 0) return teardown_fail(s, out, rc);
      } else if (m && s->manager) {
        // The manager must let go of the screen first, since memcard_services_close refuses while
        // one is attached.
        int rc = save_manager_detach_screen(m);
        if (rc != 0) return teardown_fail(s, out, rc);
      }
      s->teardown_step = 2;
    }
    if (s->teardown_step == 2) {
      MemcardResult r = {};
      int rc = memcard_services_close(v, &r);
      if (rc != 0 || !r.done) return teardown_fail(s, out, rc);
      keep_first(&s->teardown_errors[0], r.first_error);
      keep_first(&s->teardown_errors[1], r.second_error);
      if (r.first_error) keep_first(&v->close_error, r.first_error);
      // The claim ends here. If the overlay undo below has to wait, the next call finds another
      // holder or none and continues in the else branch.
      v->holder = nullptr;
    }
    if (s->gameplay) {
      int rc = overlay_undo(s);
      if (rc != 0) return teardown_fail(s, out, rc);
    } else if (s->ui && hud_screen(s->ui)) {
      // A front-end screen never hides the HUD: one on the manager's lists is a fault.
      return teardown_fail(s, out, ZARN_ENOTSUP);
    }
  } else {
    // A screen that does not hold the services but still has a manager cannot be taken apart.
    if (s->manager) return teardown_fail(s, out, ZARN_EBUSY);
    if (s->popup) popup_destroy(&s->popup, &popup_error);
    // An undo that waited after the services were closed goes on here.
    if (s->gameplay && (s->view_changed || s->hud_hidden || s->session_screen)) {
      int rc = overlay_undo(s);
      if (rc != 0) return teardown_fail(s, out, rc);
    }
  }
  // The pages go last, after each part that can ask for another call.
  ui_screen_free_pages(&s->base);
  s->page = nullptr;
  s->page_step = 0;
  s->update_step = 0;
  s->message_pending = nullptr;
  s->teardown_step = 3;
  out->done = 1;
  out->first_error = s->teardown_errors[0];
  out->second_error = s->teardown_errors[1];
  return 0;
}

// Turns the teardown into a yes-or-no step: 1 when all is done, otherwise 0 with the reason. A
// wait that gave no code is reported as ZARN_EBUSY.
int memcard_ui_step(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  MemcardResult r = {};
  int rc = memcard_ui_teardown(s, &r);
  if (r.done) return 1;
  return memcard_fail(error, memcard_code(rc, ZARN_EBUSY));
}

// Closes the store and then destroys the manager. Errors found on the way are latched in the
// services, so they survive retries, and are handed out and cleared when the close completes.
int memcard_services_close(MemcardServices* v, MemcardResult* out) {
  if (!out) return ZARN_EINVAL;
  *out = {};
  if (!v) return ZARN_EINVAL;
  // An attached screen still uses the manager, so it has to be detached first.
  if (v->manager && v->manager->screen) return ZARN_EBUSY;
  // Stays set over unfinished calls and is cleared only at the end.
  v->closing = 1;
  if (v->store) {
    SaveOpStatus st = {};
    int rc = save_store_close(&v->store, &st);
    if (rc != 0 || !st.done) return memcard_code(rc, ZARN_EBUSY);
    if (st.error) keep_first(&v->latched[0], st.error);
    v->store = nullptr;
    // The manager's own pointer is cleared too, so that destroying it does not reach a store
    // already closed.
    if (v->manager) v->manager->store = nullptr;
  }
  if (v->manager) {
    SaveOpStatus st = {};
    int rc = save_manager_destroy(v->manager, &st);
    if (rc != 0) return rc;
    if (st.error) keep_first(&v->latched[1], st.error);
    free(v->manager);
    // Cleared after the free, so a later bind makes a new manager through link_services.
    v->manager = nullptr;
  }
  out->done = 1;
  out->first_error = v->latched[0];
  out->second_error = v->latched[1];
  v->latched[0] = v->latched[1] = 0;
  v->closing = 0;
  return 0;
}

int memcard_services_close_step(MemcardServices* v, int* error) {
  if (error) *error = 0;
  MemcardResult r = {};
  int rc = memcard_services_close(v, &r);
  if (r.done) return 1;
  return memcard_fail(error, memcard_code(rc, ZARN_EBUSY));
}

// Frees the read and record buffers and zeroes their sizes, so a second call is harmless. The
// screen's own memory belongs to the caller. The claim on the services is given up only when no
// manager is linked.
void memcard_ui_free(MemcardScreen* s) {
  if (!s) return;
  if (s->services && s->services->holder == s && !s->manager) s->services->holder = nullptr;
  free(s->read_buffer);
  s->read_buffer = nullptr;
  s->read_size = 0;
  free(s->record_buffer);
  s->record_buffer = nullptr;
  s->record_size = 0;
}

namespace {

// No identity is checked here, unlike card_of, so these handlers may be installed only on screens
// that begin with a MemcardScreen.
MemcardScreen* memcard_of(UiScreen* screen) { return reinterpret_cast<MemcardScreen*>(screen); }

}  // namespace

// There is no entry animation to wait for: showing is done on the first call.
int memcard_show_step(UiScreen* screen, int, int* done, uint32_t* err) {
  if (err) *err = 0;
  if (done) *done = 1;
  return screen ? 1 : 0;
}

int memcard_hide_step(UiScreen* screen, int* done, uint32_t* err) {
  if (err) *err = 0;
  if (!screen || !done) {
    if (err) *err = ZARN_EINVAL;
    return 0;
  }
  // A hiding save-device screen waits until it has finished.
  *done = memcard_of(screen)->mode == MEMCARD_MODE_FINISHED ? 1 : 0;
  return 1;
}

int memcard_enter(UiScreen* screen, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  if (!screen) {
    if (err) *err = ZARN_EINVAL;
    return 0;
  }
  for (UiPage* p = screen->pages_first; p; p = p->next) {
    // The first page that cannot be activated stops the entry; the pages before it stay active.
    if (!ui_page_set_active(p, 1, err)) return 0;
  }
  UiElement* box = element(memcard_of(screen), "text box message");
  // Hidden on entry until box_text gives it a message and shows it.
  if (box) ui_element_set_visible(box, 0);
  return 1;
}

void memcard_ui_draw(UiScreen* screen, void* context, void* argument) {
  // The page is drawn first, so the controller message lands on top of it.
  ui_default_draw(screen, context, argument);
  MemcardScreen* s = screen ? memcard_of(screen) : nullptr;
  DrawContext* d = static_cast<DrawContext*>(context);
  // Without a game there are no lost pads to report and the default drawing is all.
  if (!s || !d || !s->services || !s->services->game) return;
  // A screen left over from another gameplay must not read its context, so the drawing is failed
  // before the cast below.
  if (s->services->game != s->gameplay) {
    draw_context_fail(d);
    return;
  }
  GameplayContext* g = static_cast<GameplayContext*>(s->gameplay);
  if (!g->lost_pads || draw_context_failed(d)) return;
  uint32_t e = 0;
  const ModuleServices* game = g->module && g->module->links ? &g->module->links->services : nullptr;
  if (ui_draw_connect_controller(game, s->ui, d, static_cast<DrawCommandList*>(argument), g->lost_pads, &e)) return;
  // A failed draw without a code is recorded as ZARN_EIO. The interface and the draw context each
  // keep their earlier error if they have one.
  if (!e) e = ZARN_EIO;
  if (s->ui && s->ui->error == 0) s->ui->error = e;
  if (!d->sticky_error) d->sticky_error = (int32_t)e;
  draw_context_fail(d);
}

void memcard_close(UiScreen*, uint32_t) {}

// Each call advances the teardown and returns 0 with ZARN_EBUSY or the failure until it is
// complete, so it has to be called until it returns 1.
int memcard_release(UiScreen* screen, uint32_t* err) {
  if (err) *err = 0;
  int error = 0;
  if (memcard_ui_step(screen ? memcard_of(screen) : nullptr, &error)) return 1;
  if (err) *err = (uint32_t)memcard_code(error, ZARN_EBUSY);
  return 0;
}

// The child is not passed on; the event alone tells memcard_ui_handle_result which answer was
// given.
int memcard_child_event(UiScreen* parent, UiScreen*, uint32_t event, uint32_t* err) {
  if (err) *err = 0;
  int error = 0;
  if (memcard_ui_handle_result(parent ? memcard_of(parent) : nullptr, nullptr, event, &error)) return 1;
  if (err) *err = (uint32_t)memcard_code(error, ZARN_EIO);
  return 0;
}

uint8_t memcard_slot13(UiScreen*, UiPage*, uint32_t) { return 0; }

int memcard_input_slot(UiInputContext* input, UiScreen* screen) {
  int error = 0;
  if (memcard_ui_input_update(screen ? memcard_of(screen) : nullptr, input, &error)) return 1;
  // An input handler has no error output, so the failure goes to the interface manager, where an
  // earlier error is kept.
  if (screen && screen->manager && screen->manager->error == 0) {
    screen->manager->error = (uint32_t)memcard_code(error, ZARN_EIO);
  }
  return 0;
}

// Sets the shared slots and leaves the rest of the table as it was. A screen with its own
// behaviour must overwrite a slot after this call, not before it.
void memcard_handlers_fill(ScreenHandlerTable* table) {
  table->show_step = memcard_show_step;
  table->enter = memcard_enter;
  table->hide_step = memcard_hide_step;
  table->close = memcard_close;
  table->release = memcard_release;
  table->child_event = memcard_child_event;
  table->layout_event = memcard_slot13;
  table->input_update = memcard_input_slot;
  table->draw = memcard_ui_draw;
}
