// The start-up check of the save device: it lists the options, game and replay saves,
// warns when the missing ones would not fit (offering to open the saves folder), loads the
// newest game save when there is one, and then hands over to the next front-end screen.
// It runs quiet: no status, delete-done or load-done popups.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/saves/save_record.h"
#include "frontend/saves/memcard_internal.h"
#include "frontend/saves/memcard_screens.h"
#include "host/common/name_hash.h"
#include "host/runtime/trace_writer.h"
#include "host/userdata/user_settings.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_page.h"
#include "ui/dialogs/dialog_text.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// The default source, so that g_services is never null and memcard_screens_services can call it
// unchecked. Until a real source is installed it gives null, and memcard_card_create then refuses
// with 22.
MemcardServices* no_services() { return nullptr; }
MemcardServicesSource g_services = no_services;

// Record sizes behind the space check. memcard_needed_blocks turns each one into blocks on its
// own; the game size is also what kind_step gives the manager before a load.
const uint64_t kOptionsBytes = 2636;
const uint64_t kGameBytes = 39777;
const uint64_t kReplayBytes = 0x80000;

// The identity is compared before the cast, so a null or foreign screen gives null and callers
// need just one test. The cast relies on the MemcardScreen being the first member of
// MemcardAutoload.
MemcardAutoload* card_of(MemcardScreen* s) {
  return s && s->base.identity == SCREEN_MEMCARD ? reinterpret_cast<MemcardAutoload*>(s) : nullptr;
}
MemcardAutoload* card_of(UiScreen* s) { return card_of(reinterpret_cast<MemcardScreen*>(s)); }

// Returns 0 so that a handler can leave with "return fail_u(...)". A null err loses the code but
// still reports the failure.
int fail_u(uint32_t* err, int code) {
  if (err) *err = (uint32_t)code;
  return 0;
}

// An element of the page; 42 when the page has one of another kind. Without a loaded page
// (the screen driven on its own) there is nothing to change.
int page_label(MemcardScreen* s, const char* name, UiElement** out, int* error) {
  *out = nullptr;
  // Success with *out left null: callers must test the element as well as the result.
  if (!s->page) return 1;
  UiElement* e = ui_page_find_element(&static_cast<UiPage*>(s->page)->table, name_hash(name));
  // Once a page is loaded, an absent element fails with 42 just like one of the wrong kind.
  if (!e || !ui_is_label(e)) return memcard_fail(error, 42);
  *out = e;
  return 1;
}

// The label is shown only after its text has been accepted, so a failed change does not reveal old
// text. The cast needs PlatformWChar to be a 16-bit unit.
int set_text(MemcardScreen* s, UiElement* label, const PlatformWChar* text, int* error) {
  UiTextValue v = ui_text_wide(reinterpret_cast<const uint16_t*>(text));
  uint32_t e = 0;
  if (!ui_label_set_text_value(s->ui, label, &v, &e)) return memcard_fail(error, memcard_code((int)e, ZARN_EIO));
  ui_element_set_visible(label, 1);
  return 1;
}

// Puts the scan back before its first listing. The set bits in kinds mean "missing", so all of
// them start set and card_refresh clears one for each kind it finds. The newest slot, kinds_at_end
// and the hand-over state are left as they are.
void reset_scan(MemcardAutoload* a) {
  a->phase = 0;
  a->kinds = 0xFFFFFFFFu;
  a->space_done = 0;
  a->flow_step = 0;
  a->mc.target = MEMCARD_TARGET_OPTIONS;
}

// ---- the ops members -----------------------------------------------------------------------

int card_refresh(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  MemcardAutoload* a = card_of(s);
  if (!a || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  // refresh_step records how far this listing's handling has come. run_action keeps an action
  // pending while its handler fails, so a repeated call goes on from the failed step and does not
  // redo the earlier ones.
  if (a->refresh_step == 0) {
    s->mode = MEMCARD_MODE_BROWSE;
    int rc = save_manager_set_step(m, 2);
    if (rc != 0) return memcard_fail(error, rc);
    a->refresh_step = 1;
  }
  if (a->refresh_step == 1) {
    if (!memcard_device_present(s, m->selected_device)) {
      if (!memcard_ui_menu_off(s, error)) return 0;
      UiElement* box = nullptr;
      if (!page_label(s, "text box message", &box, error)) return 0;
      // Switching to the off display can write the checking text into this same box, so the blank
      // has to be set after memcard_ui_menu_off.
      PlatformWChar blank[2];
      memcard_blank(blank);
      if (box && !set_text(s, box, blank, error)) return 0;
    } else if (!memcard_ui_menu_on(s, error)) {
      return 0;
    }
    a->refresh_step = 2;
  }
  if (a->refresh_step == 2) {
    // Any condition other than lack of room ends the scan at once: phase 3 skips the remaining
    // listings, and the kinds not yet listed stay marked as missing.
    if (m->condition & ~(uint32_t)SAVE_CONDITION_NO_ROOM) {
      a->phase = 3;
    } else if (save_manager_newest_slot(m) >= 0) {
      static const uint32_t kBit[3] = {MEMCARD_KIND_BIT_OPTIONS, MEMCARD_KIND_BIT_GAME, MEMCARD_KIND_BIT_REPLAY};
      // The phase is the index of the kind just listed. With options and a game save present but
      // no replay, phases 0 and 1 clear their bits and the replay bit stays set. The bound keeps a
      // finished phase from indexing past the three entries.
      if (a->phase < 3) a->kinds &= ~kBit[a->phase];
    }
    // Only the game listing on device 0 supplies the slot to load. No save is stored as slot 0, so
    // newest alone does not tell whether one exists; the game bit in kinds_at_end does.
    if (a->phase == 1 && m->selected_device == 0) {
      int32_t newest = save_manager_newest_slot(m);
      a->newest = newest < 0 ? 0 : newest;
    }
    // The result is now recorded. If selecting the next kind fails below, the retry starts from
    // here and does not evaluate the listing a second time.
    a->refresh_step = 3;
  }
  if (a->phase < 2) {
    // Options, then game saves, then replays: each listing ends here again.
    int rc = save_manager_select_kind(m, a->phase == 0 ? SAVE_KIND_GAME : SAVE_KIND_REPLAY);
    if (rc == 0) rc = save_manager_set_step(m, 51);
    if (rc != 0) return memcard_fail(error, rc);
    // The target and phase advance only after both manager calls succeeded. From phase 0 this goes
    // to the game target and phase 1, from phase 1 to the replay target and phase 2; phase 2 falls
    // through to the end of the scan.
    s->target = a->phase == 0 ? MEMCARD_TARGET_GAME : MEMCARD_TARGET_REPLAY;
    a->phase++;
    a->refresh_step = 0;
    return 1;
  }
  a->phase = 3;
  // kinds keeps feeding the space check, while this copy decides in card_space_check whether there
  // is a game save to load. A scan of another device leaves the earlier copy in place.
  if (m->selected_device == 0) a->kinds_at_end = a->kinds;
  // Both cleared so that card_space_check measures the space afresh for this scan.
  a->space_done = 0;
  a->flow_step = 0;
  int rc = save_manager_set_rescan(m, 0);
  if (rc != 0) return memcard_fail(error, rc);
  a->refresh_step = 0;
  return 1;
}

// Answers the manager's refresh action by starting the scan over from the options. It finishes in
// one call, so done is set even when the call fails.
int card_ready(MemcardScreen* s, int* done, int* error) {
  if (error) *error = 0;
  if (done) *done = 1;
  MemcardAutoload* a = card_of(s);
  if (!a || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  reset_scan(a);
  int rc = save_manager_select_kind(s->manager, SAVE_KIND_SETTINGS);
  return rc ? memcard_fail(error, rc) : 1;
}

// Answers the first-list action: selects and opens device 0, sets the manager's step to 54, then
// restarts the scan. reopen_step moves on only after a success, so a repeated call does not redo
// the steps that went through.
int card_reopen(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  MemcardAutoload* a = card_of(s);
  if (!a || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  int rc = 0;
  while (a->reopen_step < 3 && rc == 0) {
    switch (a->reopen_step) {
      case 0: rc = save_manager_select_device(m, 0); break;
      case 1: rc = save_manager_open_device(m); break;
      case 2: rc = save_manager_set_step(m, 54); break;
    }
    if (rc == 0) a->reopen_step++;
  }
  if (rc != 0) return memcard_fail(error, rc);
  // Cleared before the kind is selected, so a failure in that last call makes the next attempt
  // open the device again.
  a->reopen_step = 0;
  reset_scan(a);
  rc = save_manager_select_kind(m, SAVE_KIND_SETTINGS);
  return rc ? memcard_fail(error, rc) : 1;
}

// Starts the load of the newest game save in six resumable steps. load_step stays on a step that
// failed, and the next call repeats just that one. Returning 1 means that the load has been
// requested, not that it has finished.
int kind_step(MemcardAutoload* a, uint32_t kind, int* error) {
  MemcardScreen* s = &a->mc;
  SaveManager* m = s->manager;
  // A load that stopped halfway must be resumed with the kind it began with.
  if (a->load_step != 0 && kind != a->load_kind) return memcard_fail(error, ZARN_EBUSY);
  int rc = 0;
  while (a->load_step < 6) {
    switch (a->load_step) {
      case 0:
        a->load_kind = kind;
        // Phase 5 marks a load under way: card_space_check then renews only the save's label.
        a->phase = 5;
        s->mode = MEMCARD_MODE_LOAD;
        s->target = MEMCARD_TARGET_GAME;
        rc = save_manager_set_data_size(m, kGameBytes);
        if (rc == 0) rc = save_manager_select_kind(m, SAVE_KIND_GAME);
        break;
      case 1:
        // The slot noted during the game listing goes to the screen's cursor and the manager's
        // selection alike, so both refer to the same save.
        a->load_entry = (uint32_t)a->newest;
        s->cursor = a->load_entry;
        m->selected_slot = a->load_entry;
        break;
      case 2:
        rc = save_manager_set_step(m, 53);
        break;
      case 3: {
        rc = save_manager_rebuild_name(m);
        if (rc != 0) break;
        size_t n = memcard_wlen(m->base_name, SAVE_MANAGER_NAME_UNITS);
        // Equality is refused too, since the terminator needs a unit of its own: a name may have
        // at most MEMCARD_NAME_UNITS - 1 units.
        if (n >= MEMCARD_NAME_UNITS) {
          rc = ZARN_ENAMETOOLONG;
          break;
        }
        memcpy(s->save_name, m->base_name, n * sizeof(PlatformWChar));
        s->save_name[n] = 0;
        break;
      }
      case 4:
        // The load request is what memcard_ui_load_requested reports. pending follows only when
        // the label could be made, and from then on it keeps memcard_ui_auto_enumerate from
        // listing the slots again.
        s->req.load_requested = 1;
        if (!memcard_ui_device_label(s, a->load_entry, s->save_label, MEMCARD_LABEL_UNITS, error)) return 0;
        s->req.pending = 1;
        break;
      case 5:
        // A screen driven without its page has no animation to play.
        if (s->page && !memcard_ui_play_loadanim(s, error)) return 0;
        break;
    }
    if (rc != 0) return memcard_fail(error, rc);
    a->load_step++;
  }
  // Rewound so that a later load starts at its first step.
  a->load_step = 0;
  return 1;
}

// Decides what follows the scan: report a shortage, hand over to the next screen, or load the
// newest game save. space_done tells that the space was judged, and a nonzero flow_step that the
// way on is still in progress; together they make repeated calls harmless.
int card_space_check(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  MemcardAutoload* a = card_of(s);
  if (!a || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  SaveManager* m = s->manager;
  if (a->phase < 3) return 1;  // still scanning
  if (a->space_done && a->flow_step == 0) {
    if (a->phase == 5) return memcard_ui_device_label(s, a->load_entry, s->save_label, MEMCARD_LABEL_UNITS, error);
    return 1;
  }
  if (!a->space_done && a->flow_step == 0) {
    // Free space is compared only when the device has no condition other than lack of room. With
    // another condition the check is skipped and the flow goes straight on.
    if (!(m->condition & ~(uint32_t)SAVE_CONDITION_NO_ROOM)) {
      uint64_t free_blocks = 0;
      int rc = save_manager_free_blocks(m, m->selected_device, &free_blocks);
      if (rc != 0) return memcard_fail(error, rc);
      uint64_t needed = memcard_needed_blocks(a->kinds);
      s->needed_blocks = (uint32_t)needed;
      // Exactly enough room passes. For 10 blocks needed, 10 free go on and 9 free report the
      // shortage.
      if (free_blocks < needed) {
        // flow_step stays 0 here, so later calls return early and wait for the player's answer.
        // Choosing Continue sets flow_step to 1 in card_child_event and enters below this check.
        a->space_done = 1;
        rc = save_manager_set_step(m, 23);
        return rc ? memcard_fail(error, rc) : 1;
      }
    }
    a->space_done = 1;
    a->flow_step = 1;
  }
  // The game bit still set means that no game save was found, so there is nothing to load and the
  // next screen is opened directly.
  if (a->kinds_at_end & MEMCARD_KIND_BIT_GAME) {
    s->mode = MEMCARD_MODE_FINISHED;
    if (!memcard_card_open_next(a, error)) return 0;
    if (a->handover_done) a->flow_step = 0;
    return 1;
  }
  int rc = 0;
  // Select device 0, open it, then request the load. flow_step remains on a failed step, and
  // kind_step keeps its own place within the third.
  while (a->flow_step >= 1 && a->flow_step <= 3) {
    if (a->flow_step == 1) rc = save_manager_select_device(m, 0);
    else if (a->flow_step == 2) rc = save_manager_open_device(m);
    else if (!kind_step(a, SAVE_KIND_GAME, error)) return 0;
    if (rc != 0) return memcard_fail(error, rc);
    a->flow_step++;
  }
  a->flow_step = 0;
  return 1;
}

// With nothing loaded the screen still has to move on: the requests are dropped and the finished
// mode lets dispatch_mode reach card_finish.
int card_load_failed(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!card_of(s)) return memcard_fail(error, ZARN_EINVAL);
  memcard_cancel_requests(s);
  s->mode = MEMCARD_MODE_FINISHED;
  return 1;
}

// The career the load put in place, for a run's trace: the set, the CRC-16 of its ten career
// blocks in their saved form, and the player's name.
void trace_career_loaded(const MemcardScreen* s) {
  const GameDataService* g = s->services ? s->services->game_data : nullptr;
  const uint32_t set = s->transfer_argument;
  const size_t bytes = (size_t)RIDER_COUNT * SAVE_CAREER_BLOCK_SIZE;
  // The set index comes from the transfer, so it is bounded here before it indexes careers and
  // players.
  if (!g || !g->profile || set >= PROFILE_MODES) return;
  uint8_t* packed = static_cast<uint8_t*>(malloc(bytes));
  // The trace is optional: without memory for the packed copy the line is left out and the load is
  // unaffected.
  if (!packed) return;
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
    // The blocks are packed end to end in rider order, so the checksum covers the saved layout and
    // not the in-memory one.
    career_block_pack(packed + (size_t)rider * SAVE_CAREER_BLOCK_SIZE, &g->profile->careers[set][rider]);
  }
  const uint16_t crc = save_crc16(packed, bytes);
  free(packed);
  const PlayerRecord& player = g->profile->players[set];
  // The length is bounded by the array because a name that fills it may have no terminator.
  trace_write_line("NATIVE_SAVE_LOADED kind=game set=%u careers=%04x name=%.*s\n", (unsigned)set, (unsigned)crc,
                   (int)strnlen(player.name, sizeof player.name), player.name);
}

int card_load_done(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!card_of(s)) return memcard_fail(error, ZARN_EINVAL);
  if (trace_switch_enabled()) trace_career_loaded(s);
  s->req.load_requested = 0;
  s->save_label[0] = 0;
  s->req.pending = 0;
  // The read is over once the manager reports it done: the finish need not wait for the
  // manager's next browse step, which a quiet screen never asks for.
  s->req.transfer_started = 0;
  // memcard_ui_teardown frees a held replay image only while this is 0; set, it marks the loaded
  // data as being in use.
  s->data_kept = 1;
  s->mode = MEMCARD_MODE_FINISHED;
  return 1;
}

int card_status_line(MemcardScreen* s, int* error) {
  if (error) *error = 0;
  if (!card_of(s) || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  UiElement* line = nullptr;
  // A null line has two causes: page_label failed and left an error, which returns 0, or there is
  // no page, which counts as success.
  if (!page_label(s, "mc messages", &line, error) || !line) return line ? 1 : (error && *error ? 0 : 1);
  // Manager steps during which the line carries a status text. Step 51, set for each further
  // listing, shows it; step 1 is not in the list and hides it.
  static const int32_t kSteps[] = {2, 3, 6, 31, 32, 33, 34, 49, 50, 51, 52, 53, 54};
  bool shown = false;
  for (int32_t step : kSteps) shown = shown || s->manager->step == step;
  if (!shown) {
    ui_element_set_visible(line, 0);
    return 1;
  }
  PlatformWChar text[MEMCARD_TEXT_UNITS];
  if (!memcard_status_text(s, text, error)) return 0;
  return set_text(s, line, text, error);
}

int card_finish(MemcardScreen* s, int* error, void*) {
  if (error) *error = 0;
  MemcardAutoload* a = card_of(s);
  if (!a || !s->manager) return memcard_fail(error, ZARN_EINVAL);
  // dispatch_mode calls this on each frame that passes its finished-mode checks, so a completed
  // hand-over must be a plain success.
  if (a->handover_done) return 1;
  // A condition that has not changed holds the screen here: success is returned without opening
  // the next screen, and the test is repeated on a later call.
  if (s->manager->condition && !s->manager->condition_changed) return 1;
  s->mode = MEMCARD_MODE_FINISHED;
  return memcard_card_open_next(a, error);
}

// Entries not set here stay null. hints skips a missing hint, whereas run_action and
// memcard_ui_update fail with ZARN_ENOTSUP when an operation they need is absent.
MemoryCardUiOps make_ops() {
  MemoryCardUiOps o = {};
  o.device_refresh = card_refresh;
  o.device_ready = card_ready;
  o.device_cycle = card_reopen;
  o.idle = card_space_check;
  o.space_shortage = memcard_msg_no_space_exit;
  o.load_failed = card_load_failed;
  o.load_done = card_load_done;
  o.refresh_display = card_status_line;
  o.finish = card_finish;
  return o;
}
// One shared object, since memcard_ui_bind compares the address of the operations and refuses a
// rebind with another table.
const MemoryCardUiOps kOps = make_ops();

// ---- the handler slots ---------------------------------------------------------------------

int card_activate(UiScreen* screen, uint32_t* err) {
  if (err) *err = 0;
  MemcardAutoload* a = card_of(screen);
  if (!a) return fail_u(err, 22);
  MemcardScreen* s = &a->mc;
  // A failed page load is latched: later activations report the same code and do not load again.
  // Failures in the other steps are not latched and are retried from their own step.
  if (s->page_error) return fail_u(err, s->page_error);
  while (s->page_step < 4) {
    // Read again on each round, because step 0 stores the page that the following steps use.
    UiPage* page = static_cast<UiPage*>(s->page);
    switch (s->page_step) {
      case 0: {
        static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
        int rc = ui_page_load(screen->manager, &page, screen, name_hash("06bAutoload"), kOrigin);
        if (rc != UI_PAGE_OK) {
          s->page_error = rc == UI_PAGE_NO_MEMORY ? 12 : 129;
          return fail_u(err, s->page_error);
        }
        s->page = page;
        break;
      }
      case 1:
        if (!page || ui_page_request_action(&page->requests, 0, 0) != 0) return fail_u(err, 12);
        break;
      case 2: {
        UiElement* menu = ui_page_find_element(&page->table, name_hash("Menu0000"));
        if (!menu || !ui_is_menu(menu)) return fail_u(err, 42);
        menu->flags |= 8u;
        break;
      }
      case 3: {
        UiElement* line = ui_page_find_element(&page->table, name_hash("mc messages"));
        if (!line || !ui_is_label(line)) return fail_u(err, 42);
        // Hidden until card_status_line has a text for it.
        ui_element_set_visible(line, 0);
        break;
      }
    }
    s->page_step++;
  }
  return 1;
}

int show_done(UiScreen* screen, int, int* done, uint32_t* err) {
  if (err) *err = 0;
  if (done) *done = 1;
  return screen ? 1 : 0;
}

// Holds the screen until it is finished and then for a number of calls. The first call after
// finishing sets the counter to 1, later ones raise it to MEMCARD_HIDE_FRAMES, and the next
// reports done. With a limit of 3 that is the fourth call.
int card_hide_step(UiScreen* screen, int* done, uint32_t* err) {
  if (err) *err = 0;
  MemcardAutoload* a = card_of(screen);
  if (!a || !done) return fail_u(err, 22);
  *done = 0;
  if (!a->apply_pending) {
    if (a->hide_counter) {
      if (a->hide_counter >= MEMCARD_HIDE_FRAMES) *done = 1;
      else a->hide_counter++;
      return 1;
    }
    if (a->mc.mode != MEMCARD_MODE_FINISHED) return 1;
    a->hide_counter = 1;
    a->apply_pending = 1;
  }
  // No resident screen record is kept by the front end: there is no resident page to show,
  // and its sound plays with the next screen's transition.
  a->apply_pending = 0;
  return 1;
}

// Closing frees nothing: memcard_release does the teardown and memcard_card_destroy gives the
// memory back.
void close_nothing(UiScreen*, uint32_t) {}

int card_input(UiInputContext* input, UiScreen* screen) {
  // The whole frame update runs first, so the hiding below has the last word over a status line
  // that this update has just shown.
  if (!memcard_input_slot(input, screen)) return 0;
  MemcardAutoload* a = card_of(screen);
  if (!a || !a->mc.manager) return 1;
  if (a->mc.manager->step == 1 || a->mc.mode == MEMCARD_MODE_FINISHED) {
    UiPage* page = static_cast<UiPage*>(a->mc.page);
    if (!page) return 1;
    // The load animation's element may be absent without harm; the message line below is required,
    // and its absence is recorded as error 42 unless the manager already holds an error.
    UiElement* exclam = ui_page_find_element(&page->table, name_hash("exclam"));
    if (exclam) ui_element_set_visible(exclam, 0);
    UiElement* line = ui_page_find_element(&page->table, name_hash("mc messages"));
    if (!line) {
      if (screen->manager && !screen->manager->error) screen->manager->error = 42;
      return 0;
    }
    ui_element_set_visible(line, 0);
  }
  return 1;
}

int card_child_event(UiScreen* parent, UiScreen* child, uint32_t event, uint32_t* err) {
  if (err) *err = 0;
  MemcardAutoload* a = card_of(parent);
  if (!a || !a->mc.manager) return fail_u(err, 22);
  MemcardScreen* s = &a->mc;
  // The second option opens the saves folder and is handled apart from the rest, because the popup
  // has to stay up with changed contents and not be answered and closed.
  if (event == MEMCARD_EVENT_OPTION0 + 1 && s->message_kind == MEMCARD_KIND_NO_SPACE_EXIT) {
    // A child may be omitted, but one that is given must be this screen's own popup.
    if (child && (!s->popup || child != &s->popup->base || child->parent != parent)) return fail_u(err, 22);
    // The popup carries the block count it was built for. A mismatch with the latest check means
    // that the answer belongs to an outdated message.
    if (s->content.user_value <= 0 || (uint32_t)s->content.user_value != s->needed_blocks) return fail_u(err, 22);
    int rc = memcard_open_saves_folder(s->manager->store, nullptr);
    if (rc == ZARN_ENOMEM) return fail_u(err, rc);  // the popup stays as it is
    // Whether or not the folder opened, the popup gains a third option, Retry, and the cursor
    // starts on it (index 2). Only a failure replaces the body text as well.
    s->content.option_count = 3;
    s->content.initial_cursor = 2;
    s->content.options[2] = ui_text_id(name_hash("kT_MEMOVRetry"));
    if (rc != 0) {
      fprintf(stderr, "Cannot open save folder (error %d)\n", rc);
      s->content.body = ui_text_bytes("Could not open the save folder. Free disk space, then choose Retry.");
    }
    s->option_count = 3;
    s->content_handed++;
    uint32_t e = 0;
    if (s->popup && !popup_set_content(s->popup, &s->content, &e)) return fail_u(err, memcard_code((int)e, ZARN_EIO));
    return 1;
  }
  // Copied before the result is handled, so the branches below test the message that was answered
  // even if handling it changes message_kind.
  uint32_t kind = s->message_kind;
  int e = 0;
  if (!memcard_ui_handle_result(s, nullptr, event, &e)) return fail_u(err, memcard_code(e, ZARN_EIO));
  // While busy is set, memcard_ui_input_update does not enter the frame update, so the manager run
  // below cannot be overlapped by one. It is cleared before the failure exit too.
  s->busy = 1;
  int ok = 1;
  if (event == MEMCARD_EVENT_OPTION0 && kind == MEMCARD_KIND_LOAD_FAILED) {
    ok = memcard_card_open_next(a, &e);
  } else if (event == MEMCARD_EVENT_OPTION0 && kind == MEMCARD_KIND_NO_SPACE_EXIT) {
    // Continue: on as if the space had sufficed.
    memcard_cancel_requests(s);
    // memcard_cancel_requests raises the cancel flag. It is lowered at once, because continuing
    // must not reach the manager as a cancel.
    s->req.cancel_requested = 0;
    s->mode = MEMCARD_MODE_BACK;
    int rc = save_manager_run(s->manager);
    if (rc != 0) {
      ok = 0;
      e = rc;
    } else {
      // These two values step past the space comparison and enter card_space_check at the
      // hand-over or load part.
      a->space_done = 1;
      a->flow_step = 1;
      ok = card_space_check(s, &e);
    }
  } else if (event == MEMCARD_EVENT_OPTION2 && kind == MEMCARD_KIND_NO_SPACE_EXIT) {
    // Only the flag is raised here; memcard_ui_take_retry hands it over once and clears it.
    s->req.retry_requested = 1;
  }
  s->busy = 0;
  if (!ok) return fail_u(err, memcard_code(e, ZARN_EIO));
  return 1;
}

uint8_t zero_event(UiScreen*, UiPage*, uint32_t) { return 0; }

int query_press(UiScreen*, void*, uint32_t, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = 256;
  return 1;
}

int item_nothing(UiScreen*, void*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

int toggle_feedback(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = 257;
  return 1;
}

// Entering, releasing and drawing use the shared save-device functions; the rest are this screen's
// own. Slots not named here stay null.
ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = card_activate;
  t.show_step = show_done;
  t.enter = memcard_enter;
  t.hide_step = card_hide_step;
  t.close = close_nothing;
  t.release = memcard_release;
  t.child_event = card_child_event;
  t.input_update = card_input;
  t.layout_event = zero_event;
  t.draw = memcard_ui_draw;
  t.menu_scroll = query_press;
  t.item_event = item_nothing;
  t.toggle_changed = toggle_feedback;
  return t;
}
const ScreenHandlerTable kTable = make_table();

}  // namespace

// Returns the previous source so that a caller can put it back later. Passing null restores the
// default, which gives no services.
MemcardServicesSource memcard_screens_services_install(MemcardServicesSource source) {
  MemcardServicesSource before = g_services;
  g_services = source ? source : no_services;
  return before;
}

MemcardServices* memcard_screens_services(void) { return g_services(); }

// Each missing kind is converted to blocks separately and then added, not summed in bytes first.
// With all bits set the sum covers 2636, 39777 and 524288 bytes; with only the replay bit it
// covers 524288.
uint64_t memcard_needed_blocks(uint32_t kinds) {
  uint64_t n = 0;
  if (kinds & MEMCARD_KIND_BIT_OPTIONS) n += save_size_blocks(kOptionsBytes);
  if (kinds & MEMCARD_KIND_BIT_GAME) n += save_size_blocks(kGameBytes);
  if (kinds & MEMCARD_KIND_BIT_REPLAY) n += save_size_blocks(kReplayBytes);
  return n;
}

namespace {

void* uri_malloc(size_t size) { return malloc(size); }
// Replaceable, but the buffers are released with free(), so an installed function must return
// memory that free() accepts.
MemcardUriAlloc g_uri_alloc = uri_malloc;

int store_uri(void* user, char* buffer, uint64_t size) {
  return save_store_folder_uri(static_cast<SaveStore*>(user), buffer, size);
}

}  // namespace

MemcardUriAlloc memcard_uri_alloc_install(MemcardUriAlloc alloc) {
  MemcardUriAlloc before = g_uri_alloc;
  g_uri_alloc = alloc ? alloc : uri_malloc;
  return before;
}

// Tries buffers of doubling size until the folder's address fits and is opened. Only
// ZARN_ENAMETOOLONG, from the fetch or from the opening, leads to another round; any other result
// ends the loop. capacity reports the last size allocated, or 0 when there was none.
int memcard_open_folder_uri(MemcardUriFetch fetch, void* user, uint64_t* capacity) {
  if (capacity) *capacity = 0;
  if (!fetch) return ZARN_EINVAL;
  int rc = ZARN_ENAMETOOLONG;
  for (uint64_t size = MEMCARD_URI_FIRST; size <= MEMCARD_URI_LAST && rc == ZARN_ENAMETOOLONG; size *= 2) {
    char* buffer = static_cast<char*>(g_uri_alloc((size_t)size));
    // The previous round's buffer is already freed, so nothing is held on this exit.
    if (!buffer) return ZARN_ENOMEM;
    if (capacity) *capacity = size;
    rc = fetch(user, buffer, size);
    if (rc == 0) rc = user_data_open_uri(buffer);
    free(buffer);
  }
  return rc;
}

int memcard_open_saves_folder(SaveStore* store, uint64_t* capacity) {
  if (capacity) *capacity = 0;
  if (!store) return ZARN_EINVAL;
  return memcard_open_folder_uri(store_uri, store, capacity);
}

const MemoryCardUiOps* memcard_card_ops(void) { return &kOps; }
const ScreenHandlerTable* memcard_card_handlers(void) { return &kTable; }

// Creates the next screen and opens it in place of this one, once. A completed hand-over returns
// success again, and a failed one is latched in handover_error and reported by each later call
// without another try.
int memcard_card_open_next(MemcardAutoload* a, int* error) {
  if (error) *error = 0;
  if (!a) return memcard_fail(error, ZARN_EINVAL);
  MemcardScreen* s = &a->mc;
  s->mode = MEMCARD_MODE_FINISHED;
  if (a->handover_done) return 1;
  if (a->handover_error) return memcard_fail(error, a->handover_error);
  FrontEndProcess* p = static_cast<FrontEndProcess*>(s->owner_process);
  if (a->handover_step == 0) {
    UiScreen* next = nullptr;
    uint32_t e = 0;
    if (!p || !fe_create_screen(p, &s->base, 0, &next, &e)) {
      // Without a process the code is ZARN_EINVAL; a creation that failed without giving a code
      // becomes ZARN_EIO, so the latch is never left at 0.
      a->handover_error = p ? (e ? (int32_t)e : ZARN_EIO) : ZARN_EINVAL;
      return memcard_fail(error, a->handover_error);
    }
    a->next = next;
    a->handover_step = 1;
  }
  if (a->handover_step == 1) {
    // Creation may succeed without giving a screen. Then there is nothing to open and the
    // hand-over still counts as done.
    if (a->next && ui_screen_open_replacing(s->base.manager, a->next) != 0) {
      a->handover_error = ZARN_EINVAL;
      return memcard_fail(error, a->handover_error);
    }
    a->handover_step = 2;
    a->handover_done = 1;
  }
  return 1;
}

int memcard_card_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  MemcardServices* services = memcard_screens_services();
  // The slot must be the process's own save-device slot and must be empty, so a second screen
  // cannot replace a live one.
  if (!slot || !p || !p->ui || !p->ctx || !p->ctx->ui_data || slot != &p->screens[FE_SCREEN_MEMCARD] || *slot ||
      !services) {
    return fail_u(err, 22);
  }
  // Zeroed memory matters: the step counters, latches and flags all start from 0.
  MemcardAutoload* a = static_cast<MemcardAutoload*>(calloc(1, sizeof *a));
  if (!a) return fail_u(err, 12);
  MemcardScreen* s = &a->mc;
  ui_screen_init(&s->base, p->ui);
  s->base.identity = SCREEN_MEMCARD;
  s->base.player = 255;
  // memcard_card_destroy accepts only this same address as its anchor, which ties the screen to
  // the process that made it.
  s->base.destroy_data = &p->screen_hooks;
  s->base.destroy = memcard_card_destroy;
  s->owner_slot = slot;
  s->owner_process = p;
  a->kinds = 0xFFFFFFFFu;
  // Until a scan has finished, every kind counts as missing.
  a->kinds_at_end = 0xFFFFFFFFu;
  *slot = &s->base;
  int e = 0;
  if (!memcard_ui_bind(s, p, services, p->ui, nullptr, MEMCARD_TARGET_OPTIONS, 0, &kOps, &e)) {
    // The screen stays in the slot; its destroy frees it.
    return fail_u(err, memcard_code(e, ZARN_EIO));
  }
  if (!a->initialised) {
    // quiet keeps memcard_ui_update from raising its status popup.
    s->req.quiet = 1;
    s->message_kind = MEMCARD_KIND_AUTOLOAD;
    a->initialised = 1;
  }
  // Installed last, so a screen whose bind failed does not receive this table.
  s->base.handlers = &kTable;
  return 1;
}

UiScreen* memcard_card_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_MEMCARD ? *slot : nullptr;
}

// Returns 0 whenever the screen cannot be freed yet, and the caller may try again. The screen must
// already be off the manager's lists, and the anchor and manager must be those of its process.
int memcard_card_destroy(void* anchor, UiScreen* screen) {
  MemcardAutoload* a = card_of(screen);
  if (!a) return 0;
  MemcardScreen* s = &a->mc;
  FrontEndProcess* p = static_cast<FrontEndProcess*>(s->owner_process);
  if (!p || anchor != &p->screen_hooks || screen->manager != p->ui || screen->linked) return 0;
  UiScreen** slot = static_cast<UiScreen**>(s->owner_slot);
  SaveManager* m = s->manager;
  // Running work is closed before the teardown starts. A manager already closing is skipped here,
  // because memcard_ui_teardown carries that on itself.
  if (m && !m->closing && (m->icon_running || m->transfer_running || m->delete_pending || s->transfer_running ||
                           (m->store && save_store_busy(m->store)))) {
    SaveOpStatus st = {};
    if (save_manager_close(m, &st) != 0 || !st.done) return 0;
  }
  MemcardResult r = {};
  memcard_ui_teardown(s, &r);
  if (!r.done) return 0;
  if (s->services && s->services->holder == s) s->services->holder = nullptr;
  ui_screen_detach(screen);
  // Frees the buffers the screen owns but not the screen; that memory is part of the
  // MemcardAutoload freed below.
  memcard_ui_free(s);
  // Cleared only while it still points to this screen, so that another one in the slot is not
  // lost.
  if (slot && *slot == screen) *slot = nullptr;
  free(a);
  return 1;
}
