/*
 * Moves a manager's screens through their life once per frame: activate, show, enter, run, hide,
 * close. ui_manager_frame first steps the stack from the top down, then the side list, whose
 * screens get only input and sequence updates. A screen's phase and most of its state are bits in
 * its flags, and the phase functions change them as handlers succeed. A handler that needs several
 * frames leaves its screen in the manager's busy field, and the next frame resumes there. Closing
 * ends in ui_input_owner_finish, which releases the screen or keeps it and may wake a waiting one.
 * A lasting error is stored in the manager and stops later frames.
 */
#include "ui/core/ui_manager.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// kSidePhase is logged in place of the real phase for failures in the side list.
enum : uint32_t { kFailureRecords = 16, kSidePhase = 99 };

// Log records written so far, shared by all managers of the process.
std::atomic<uint32_t> g_records{0};

// The default slots.
void default_close(UiScreen*, uint32_t) {}
int default_release(UiScreen* screen, uint32_t* err) {
  ui_screen_free_pages(screen);
  *err = 0;
  return 1;
}
int default_child_event(UiScreen*, UiScreen*, uint32_t, uint32_t* err) {
  *err = 0;
  return 1;
}
uint8_t default_layout_event(UiScreen*, UiPage*, uint32_t) { return 0; }

// The slots not set here stay null, among them activate, show_step, enter and hide_step. A screen
// left on this table therefore fails with a missing handler as soon as it is activated.
constexpr ScreenHandlerTable default_table() {
  ScreenHandlerTable t{};
  t.close = default_close;
  t.release = default_release;
  t.child_event = default_child_event;
  t.input_update = ui_default_input_update;
  t.layout_event = default_layout_event;
  t.draw = ui_default_draw;
  return t;
}
constexpr ScreenHandlerTable kDefault = default_table();

bool has(const UiScreen* s, uint16_t bit) { return (s->flags & bit) != 0; }
void set_bit(UiScreen* s, uint16_t bit) { s->flags = (uint16_t)(s->flags | bit); }
void clear_bit(UiScreen* s, uint16_t bit) { s->flags = (uint16_t)(s->flags & ~bit); }
bool phase_upto_running(const UiScreen* s) { return ui_screen_phase(s) <= SCREEN_PHASE_RUNNING; }
// The count of open children takes two bits above bit 0, so its range is 0 to 3.
uint32_t child_count(const UiScreen* s) { return (s->flags & UI_SCREEN_CHILD_COUNT) >> 1; }
void set_child_count(UiScreen* s, uint32_t n) {
  s->flags = (uint16_t)((s->flags & ~UI_SCREEN_CHILD_COUNT) | ((n & 3) << 1));
}
// A handler may fail without giving a code; this keeps a failure from being reported as 0.
uint32_t or_io(uint32_t code) { return code != 0 ? code : (uint32_t)ZARN_EIO; }

// One failure of the frame pass: its record (never for 11 and 16, 16 in all per process)
// and the status it ends with.
int failure(UiManager* m, const UiScreen* s, int line, int status, uint32_t code, uint32_t* err,
            uint32_t phase_shown = 0) {
  *err = code;
  if (code == (uint32_t)ZARN_EAGAIN || code == (uint32_t)ZARN_EBUSY) return status;
  // The exchange raises the counter only while it is below 16, so it equals the number of records
  // even with several threads. A failed exchange reloads seen and the limit is tested again.
  uint32_t seen = g_records.load(std::memory_order_relaxed);
  while (seen < kFailureRecords) {
    if (g_records.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
      uint32_t phase = phase_shown ? phase_shown : s ? ui_screen_phase(s) : 0;
      zarn_log(
          "UI_PRIMARY_FAILURE line=%d status=%d error=%d native=%d identity=%d flags=%u phase=%u first_screen=%d "
          "pending=%d input_pending=%u activation_pending=%u retirement=%u",
          line, status, (int)code, (int)m->error, s ? (int)s->identity : 0, s ? (unsigned)s->flags : 0u,
          (unsigned)phase, s && s->pages_first ? 1 : 0, s && m->busy == s ? 1 : 0,
          s ? (unsigned)s->input_pending : 0u, s ? (unsigned)s->activation_running : 0u,
          s ? (unsigned)s->retiring : 0u);
      break;
    }
  }
  return status;
}

int missing(UiManager* m, const UiScreen* s, int line, uint32_t* err, uint32_t phase_shown = 0) {
  return failure(m, s, line, UI_FRAME_MISSING_HANDLER, (uint32_t)ZARN_ENOTSUP, err, phase_shown);
}
// The line argument is a fixed tag for the log. 189 and 192 occur both in phase_close and in
// ui_input_owner_finish, because the parent's notice can fail in either.
int failed(UiManager* m, const UiScreen* s, int line, uint32_t code, uint32_t* err, uint32_t phase_shown = 0) {
  return failure(m, s, line, UI_FRAME_FAILED, or_io(code), err, phase_shown);
}
// Busy and try-again errors do not latch: the pass is retried on the next frame.
void latch(UiManager* m, uint32_t code) {
  // The first error stays; later ones do not replace it.
  if (m->error == 0 && code != (uint32_t)ZARN_EAGAIN && code != (uint32_t)ZARN_EBUSY) m->error = code;
}

// Another screen owns the manager for its resumable step.
bool busy_elsewhere(const UiManager* m, const UiScreen* s) { return m->busy && m->busy != s; }
// Leaves no log record and is not latched, so the screen simply tries again next frame.
int busy_refusal(uint32_t* err) {
  *err = (uint32_t)ZARN_EBUSY;
  return UI_FRAME_FAILED;
}

bool any_stack_active(const UiManager* m) {
  for (const UiScreen* s = m->stack_first; s; s = s->next) {
    if (has(s, UI_SCREEN_ACTIVE)) return true;
  }
  return false;
}

UiScreen* first_stack_active(const UiManager* m) {
  for (UiScreen* s = m->stack_first; s; s = s->next) {
    if (has(s, UI_SCREEN_ACTIVE)) return s;
  }
  return nullptr;
}

// Searches from the top, so the most recently pushed screen wins. Side screens are passed over.
UiScreen* first_stack_in(const UiManager* m, uint32_t phase) {
  for (UiScreen* s = m->stack_first; s; s = s->next) {
    if (ui_screen_phase(s) == phase && !has(s, UI_SCREEN_SIDE)) return s;
  }
  return nullptr;
}

// The opens' refusals.
bool open_refused(const UiManager* m, const UiScreen* s) {
  // A screen may be opened only by its own manager and while it is on no list, since pushing a
  // linked screen would break both lists.
  return !m || !s || s->manager != m || s->linked || s->in_retire || s->released || s->next || s->previous;
}

void push_top(UiManager* m, UiScreen* s) {
  s->previous = nullptr;
  s->next = m->stack_first;
  if (m->stack_first) {
    m->stack_first->previous = s;
  } else {
    m->stack_last = s;
  }
  m->stack_first = s;
  s->linked = 1;
  // Tells ui_screen_unlink which list's ends to repair.
  s->in_stack = 1;
}

void make_active_at(UiScreen* s, uint32_t phase) {
  ui_screen_set_phase(s, phase);
  set_bit(s, UI_SCREEN_ACTIVE);
}
// Without the active bit ui_primary_update passes the screen by until activate_waiting sets it.
void make_queued(UiScreen* s) {
  ui_screen_set_phase(s, SCREEN_PHASE_QUEUED);
  clear_bit(s, UI_SCREEN_ACTIVE);
}
// The retire bit has the screen released once it has closed; without it a closed root stays in the
// stack and can be woken again.
void send_to(UiScreen* s, uint32_t phase) {
  ui_screen_set_phase(s, phase);
  set_bit(s, UI_SCREEN_RETIRE);
}

void retire_remove(UiManager* m, UiScreen* s) {
  if (!s->in_retire || !m) return;
  // The list is linked one way, so the walk carries the predecessor, which also becomes the new
  // last entry when the tail is removed.
  UiScreen* before = nullptr;
  for (UiScreen* r = m->retire_first; r; before = r, r = r->retire_next) {
    if (r != s) continue;
    if (before) {
      before->retire_next = r->retire_next;
    } else {
      m->retire_first = r->retire_next;
    }
    if (m->retire_last == r) m->retire_last = before;
    break;
  }
  s->retire_next = nullptr;
  s->in_retire = 0;
}

void retire_append(UiManager* m, UiScreen* s) {
  s->retire_next = nullptr;
  if (m->retire_last) {
    m->retire_last->retire_next = s;
  } else {
    m->retire_first = s;
  }
  m->retire_last = s;
  s->in_retire = 1;
}

// The first screen from the parent on down that has no parent of its own.
UiScreen* root_of(UiScreen* parent) {
  // Relies on the stack order, where a parent lies below its child. For a parent P above a
  // parentless R the result is R; null means none was found.
  UiScreen* r = parent;
  while (r && r->parent) r = r->next;
  return r;
}

// The drawn bit on (or off) every screen from the parent to the root still in phases 0..5.
void mark_drawn(UiScreen* parent, UiScreen* root, bool on) {
  for (UiScreen* x = parent; x; x = x->next) {
    if (phase_upto_running(x)) {
      if (on) {
        set_bit(x, UI_SCREEN_DRAWN);
      } else {
        clear_bit(x, UI_SCREEN_DRAWN);
      }
    }
    // Tested after the marking, so the root is included.
    if (x == root) break;
  }
}

int sequences(UiManager* m, UiScreen* s, int line, uint32_t* err) {
  uint32_t e = 0;
  if (ui_page_update_sequences(s, &e)) return UI_FRAME_OK;
  return failed(m, s, line, e, err);
}

// ---- the phases ----

// Phase 2; *go_on when the screen goes straight on to phase 4.
int phase_activate(UiManager* m, UiScreen* s, uint32_t* err, int* activated, int* waiting, bool* go_on) {
  // The activated result, set before any handler runs, keeps ui_primary_step from making a second
  // pass in this frame.
  const ScreenHandlerTable* h = s->handlers;
  *activated = 1;
  uint32_t e = 0;
  // The resumable form is preferred when a table has both.
  if (h->activate_step) {
    if (busy_elsewhere(m, s)) return busy_refusal(err);
    // Set before the call and left set when the step is unfinished or fails. The phase is also
    // unchanged, so after waiting or a try-again error the next frame calls the same step.
    s->activation_running = 1;
    m->busy = s;
    int done = 0;
    if (!h->activate_step(s, &done, &e)) return failed(m, s, 94, e, err);
    if (!done) {
      *waiting = 1;
      return UI_FRAME_OK;
    }
    s->activation_running = 0;
    m->busy = nullptr;
  } else if (h->activate) {
    if (!h->activate(s, &e)) return failed(m, s, 97, e, err);
  } else {
    return missing(m, s, 90, err);
  }
  // The phase moves on before the sequences and the parent's notice, so a failure there does not
  // activate the screen twice.
  ui_screen_set_phase(s, SCREEN_PHASE_SHOWING);
  int rc = sequences(m, s, 99, err);
  if (rc) return rc;
  if (has(s, UI_SCREEN_CHILD) && s->parent) {
    UiScreen* parent = s->parent;
    UiScreen* root = root_of(parent);
    if (!root) return failed(m, s, 102, (uint32_t)ZARN_EINVAL, err);
    // The screens from the parent to the root stay visible beneath the new child.
    mark_drawn(parent, root, true);
    if (!parent->handlers || !parent->handlers->child_event) return missing(m, s, 103, err);
    e = 0;
    if (!parent->handlers->child_event(parent, s, UI_CHILD_ACTIVATED, &e)) return failed(m, s, 104, e, err);
  }
  *go_on = true;
  return UI_FRAME_OK;
}

int phase_show(UiManager* m, UiScreen* s, uint32_t* err) {
  const ScreenHandlerTable* h = s->handlers;
  if (!h->show_step) return missing(m, s, 110, err);
  int done = 0;
  uint32_t e = 0;
  // The handler is told 1 on its first call and 0 afterwards, because the bit is cleared below.
  if (!h->show_step(s, has(s, UI_SCREEN_FIRST_STEP) ? 1 : 0, &done, &e)) return failed(m, s, 111, e, err);
  if (done) ui_screen_set_phase(s, SCREEN_PHASE_ENTERING);
  clear_bit(s, UI_SCREEN_FIRST_STEP);
  return sequences(m, s, 114, err);
}

int phase_enter(UiManager* m, UiScreen* s, uint32_t* err) {
  const ScreenHandlerTable* h = s->handlers;
  uint32_t e = 0;
  // The bit is still set only when the screen got here without a show step, so that step is made
  // up for now. Its done result is not used.
  if (has(s, UI_SCREEN_FIRST_STEP)) {
    if (!h->show_step) return missing(m, s, 118, err);
    int done = 0;
    if (!h->show_step(s, 1, &done, &e)) return failed(m, s, 119, e, err);
    clear_bit(s, UI_SCREEN_FIRST_STEP);
  }
  if (!h->enter) return missing(m, s, 123, err);
  e = 0;
  if (!h->enter(s, 0, &e)) return failed(m, s, 124, e, err);
  ui_screen_set_phase(s, SCREEN_PHASE_RUNNING);
  return sequences(m, s, 126, err);
}

int phase_run(UiManager* m, UiInputContext* input, UiScreen* s, uint32_t* err, int* waiting) {
  const ScreenHandlerTable* h = s->handlers;
  if (!h->input_update) return missing(m, s, 129, err);
  uint32_t e = 0;
  if (s->input_pending) {
    // Pending input belongs to the screen that holds the manager; any other state is refused.
    if (m->busy != s || !h->modal_step) return failed(m, s, 131, (uint32_t)ZARN_EINVAL, err);
    int done = 0;
    if (!h->modal_step(s, &done, &e)) return failed(m, s, 132, e, err);
    if (!done) {
      *waiting = 1;
      return UI_FRAME_OK;
    }
    // UI_PAD_NONE finishes the input without a pad. A value below UI_PAD_COUNT makes that pad
    // current for input_post, and anything else is an error.
    if (s->pending_pad == UI_PAD_NONE) {
      s->current_pad = UI_PAD_NONE;
    } else if (s->pending_pad < UI_PAD_COUNT) {
      if (!input->pads) return failed(m, s, 135, (uint32_t)ZARN_EINVAL, err);
      input->current_index = s->pending_pad;
      input->current = &input->pads[s->pending_pad];
      s->current_pad = s->pending_pad;
      if (h->input_post) {
        e = 0;
        if (!h->input_post(input, s, &e)) {
          s->current_pad = UI_PAD_NONE;
          return failed(m, s, 138, e, err);
        }
      }
      // The screen's pad is set only for the length of input_post, and the failing path resets it
      // too.
      s->current_pad = UI_PAD_NONE;
    } else {
      return failed(m, s, 139, (uint32_t)ZARN_EINVAL, err);
    }
    // Cleared only after input_post succeeded. A try-again error before this leaves the screen
    // holding the manager, and modal_step is called again next frame.
    s->input_pending = 0;
    m->busy = nullptr;
  } else {
    // This handler has no error argument; the code comes from the manager's error, or becomes
    // ZARN_EIO when that is 0.
    if (!h->input_update(input, s)) return failed(m, s, 142, m->error, err);
    // The update itself may start a modal input. The screen then takes the manager, and its
    // sequences wait as well.
    if (s->input_pending) {
      if (busy_elsewhere(m, s)) return busy_refusal(err);
      m->busy = s;
      *waiting = 1;
      return UI_FRAME_OK;
    }
  }
  return sequences(m, s, 148, err);
}

int phase_hide(UiManager* m, UiScreen* s, uint32_t* err) {
  const ScreenHandlerTable* h = s->handlers;
  if (!h->hide_step) return missing(m, s, 151, err);
  int done = 0;
  uint32_t e = 0;
  if (!h->hide_step(s, &done, &e)) return failed(m, s, 152, e, err);
  if (done) ui_screen_set_phase(s, SCREEN_PHASE_CLOSING);
  // Prepares the next showing, which must begin with a first step again.
  set_bit(s, UI_SCREEN_FIRST_STEP);
  return sequences(m, s, 155, err);
}

int phase_close(UiManager* m, UiScreen* s, UiScreen* next, uint32_t* err, int* closed, int* waiting) {
  const ScreenHandlerTable* h = s->handlers;
  if (!h->close && !h->close_step) return missing(m, s, 159, err);
  // Both handlers are required before anything is closed, so a missing release does not leave a
  // screen half closed.
  if (!h->release) return missing(m, s, 172, err);
  *closed = 1;
  uint32_t e = 0;
  // retiring is set once the close handler is through. If release then asks to be tried again, the
  // next frame repeats only the release.
  if (!s->retiring) {
    if (h->close_step) {
      if (busy_elsewhere(m, s)) return busy_refusal(err);
      s->close_running = 1;
      m->busy = s;
      int done = 0;
      if (!h->close_step(s, 0, &done, &e)) return failed(m, s, 165, e, err);
      if (!done) {
        *waiting = 1;
        return UI_FRAME_OK;
      }
      s->close_running = 0;
      m->busy = nullptr;
    } else {
      h->close(s, 0);
    }
    s->retiring = 1;
  }
  e = 0;
  if (!h->release(s, &e)) return failed(m, s, 173, e, err);
  s->retiring = 0;
  ui_screen_set_phase(s, SCREEN_PHASE_CLOSED);
  clear_bit(s, UI_SCREEN_ACTIVE);
  // The closed screen keeps the manager until ui_input_owner_finish lets go, since telling the
  // parent can take several frames.
  m->busy = s;
  if (has(s, UI_SCREEN_RETIRE)) ui_screen_unlink(s);
  bool child = has(s, UI_SCREEN_CHILD);
  if (child) {
    *closed = 0;
    UiScreen* parent = s->parent;
    // A replaced child does not give way to the queued screen here. It reports to its parent as
    // usual, so that the parent can become active and hide in its turn.
    if (!has(s, UI_SCREEN_REPLACED) && first_stack_in(m, SCREEN_PHASE_QUEUED)) {
      // The queued screen takes the stack over; the parent goes with the screens it hides.
      if (parent) {
        UiScreen* root = root_of(parent);
        if (!root) return failed(m, s, 194, (uint32_t)ZARN_EINVAL, err);
        mark_drawn(parent, root, false);
      }
      s->queued_found = 1;
    } else {
      // A closed child is not kept. The release in ui_input_owner_finish also unlinks it if that
      // has not happened yet.
      set_bit(s, UI_SCREEN_RETIRE);
      if (parent) {
        uint32_t n = child_count(parent);
        // The parent wakes with its last child: closing one of two leaves the count at 1 and the
        // parent inactive, closing the second sets 0 and activates it.
        if (n <= 1) {
          set_child_count(parent, 0);
          set_bit(parent, UI_SCREEN_ACTIVE);
        } else {
          set_child_count(parent, n - 1);
        }
        const ScreenHandlerTable* ph = parent->handlers;
        if (ph && ph->child_event_step) {
          // Only noted here; ui_input_owner_finish makes the call and repeats it on later frames
          // until it is done.
          s->parent_notice = 1;
        } else if (ph && ph->child_event) {
          e = 0;
          if (!ph->child_event(parent, s, UI_CHILD_CLOSED, &e)) return failed(m, s, 192, e, err);
        } else {
          return missing(m, s, 189, err);
        }
      }
    }
  }
  s->closing_child = child ? 1 : 0;
  // Saved because this screen may already be unlinked or freed when a later frame continues below
  // it.
  s->continue_at = next;
  return ui_input_owner_finish(m, s, err, closed, waiting);
}

void activate_waiting(UiScreen* q) {
  // Only these relations and the top bit survive. The phase and the other bits are rebuilt, so a
  // queued screen and a closed one both start over from activation.
  const uint16_t kept = UI_SCREEN_CHILD | UI_SCREEN_CHILD_COUNT | UI_SCREEN_RETIRE | UI_SCREEN_REPLACED | 0x8000;
  q->flags = (uint16_t)((q->flags & kept) | (SCREEN_PHASE_ACTIVATE << 8) | UI_SCREEN_ACTIVE | UI_SCREEN_FIRST_STEP |
                        UI_SCREEN_DRAWN);
}

}  // namespace

const ScreenHandlerTable* ui_default_handlers(void) { return &kDefault; }

uint32_t ui_screen_phase(const UiScreen* screen) { return (screen->flags & UI_SCREEN_PHASE) >> 8; }

void ui_screen_set_phase(UiScreen* screen, uint32_t phase) {
  // The phase is stored from bit 8 up, and bits outside the mask are dropped rather than spilling
  // into other flags.
  screen->flags = (uint16_t)((screen->flags & ~UI_SCREEN_PHASE) | ((phase << 8) & UI_SCREEN_PHASE));
}

uint32_t ui_failure_records(void) { return g_records.load(std::memory_order_relaxed); }

void ui_manager_init(UiManager* manager) {
  if (manager) memset(manager, 0, sizeof *manager);
}

// Sets the links to null without unlinking, so it must not be used on a screen that is still in a
// list.
void ui_screen_init(UiScreen* s, UiManager* manager) {
  if (!s) return;
  s->next = s->previous = s->parent = nullptr;
  s->destroy_data = nullptr;
  s->destroy = nullptr;
  s->pages_first = s->pages_last = nullptr;
  s->linked = 0;
  s->in_stack = 0;
  s->handlers = &kDefault;
  s->manager = manager;
  s->identity = 0;
  // 0x218 >> 8 = 2, the activate phase, so a fresh screen begins there; 0x18 sets two of the low
  // flags.
  s->flags = 0x218;
  s->retiring = 0;
  s->close_running = 0;
  s->input_pending = 0;
  s->pending_pad = UI_PAD_NONE;
  s->activation_running = 0;
  s->parent_notice = 0;
  s->closing_child = 0;
  s->queued_found = 0;
  s->continue_at = nullptr;
  s->retire_next = nullptr;
  s->in_retire = 0;
  s->released = 0;
  s->current_pad = UI_PAD_NONE;
  s->pad_mask = 0x0F;
  s->spare[0] = 0;
  s->spare[1] = 255;
  s->player = 255;
}

// Returns 0 when opened and 1 when refused. With no active screen in the stack the new one starts
// at once, whatever activate says. Otherwise activate decides its active bit, and a running screen
// on top goes straight to closing without hiding.
int ui_screen_open(UiManager* m, UiScreen* s, int activate, int retire) {
  if (open_refused(m, s)) return 1;
  if (!any_stack_active(m)) {
    make_active_at(s, SCREEN_PHASE_ACTIVATE);
  } else {
    if (activate) {
      set_bit(s, UI_SCREEN_ACTIVE);
    } else {
      clear_bit(s, UI_SCREEN_ACTIVE);
    }
    // Looked up before the push, or the new screen could be found as the active one.
    UiScreen* f = first_stack_active(m);
    if (f && ui_screen_phase(f) == SCREEN_PHASE_RUNNING) {
      ui_screen_set_phase(f, SCREEN_PHASE_CLOSING);
      if (retire) {
        set_bit(f, UI_SCREEN_RETIRE);
      } else {
        clear_bit(f, UI_SCREEN_RETIRE);
      }
    }
  }
  push_top(m, s);
  return 0;
}

// The new screen waits as queued while an active top screen hides and closes; with no such screen
// it activates at once.
int ui_screen_open_next(UiManager* m, UiScreen* s) {
  if (open_refused(m, s)) return 1;
  UiScreen* t = m->stack_first;
  if (t && has(t, UI_SCREEN_ACTIVE) && !has(t, UI_SCREEN_SIDE) && phase_upto_running(t)) {
    // Cleared first because send_to then writes the phase and the retire bit afresh.
    t->flags = (uint16_t)(t->flags & ~0x3FC0);
    send_to(t, SCREEN_PHASE_HIDING);
    make_queued(s);
  } else {
    make_active_at(s, SCREEN_PHASE_ACTIVATE);
  }
  push_top(m, s);
  return 0;
}

// Closes the children on top of the stack and hides the screen beneath them. With children C2 and
// C1 above B, both close, B becomes active when its last child is gone and then hides, and its
// closing wakes the new queued screen.
int ui_screen_open_replacing(UiManager* m, UiScreen* s) {
  if (open_refused(m, s)) return 1;
  UiScreen* t = m->stack_first;
  UiScreen* replaced = nullptr;
  if (t && has(t, UI_SCREEN_CHILD)) {
    UiScreen* x = t;
    for (; x && has(x, UI_SCREEN_CHILD); x = x->next) {
      if (phase_upto_running(x)) send_to(x, SCREEN_PHASE_CLOSING);
      // Marks even children already on their way out, so that phase_close does not hand the stack
      // to the queued screen before the base screen has closed.
      set_bit(x, UI_SCREEN_REPLACED);
    }
    replaced = x;
  } else if (t && has(t, UI_SCREEN_ACTIVE)) {
    replaced = t;
  }
  if (replaced && !has(replaced, UI_SCREEN_SIDE) && phase_upto_running(replaced)) {
    send_to(replaced, SCREEN_PHASE_HIDING);
    clear_bit(replaced, UI_SCREEN_CHILD);
    make_queued(s);
  } else {
    make_active_at(s, SCREEN_PHASE_ACTIVATE);
  }
  push_top(m, s);
  return 0;
}

int ui_screen_open_child(UiManager* m, UiScreen* s) {
  if (open_refused(m, s)) return 1;
  if (s->parent && s->parent->manager != m) return 1;
  UiScreen* p = s->parent ? s->parent : m->stack_first;
  if (p) {
    set_child_count(p, child_count(p) + 1);
    // The parent gets no updates while a child is open; phase_close sets the bit again.
    clear_bit(p, UI_SCREEN_ACTIVE);
  }
  set_bit(s, UI_SCREEN_CHILD | UI_SCREEN_ACTIVE);
  push_top(m, s);
  return 0;
}

// Side screens run in the order they were added and do not pass through the phases.
int ui_side_append(UiManager* m, UiScreen* s) {
  if (open_refused(m, s)) return 1;
  s->next = nullptr;
  s->previous = m->side_last;
  if (m->side_last) {
    m->side_last->next = s;
  } else {
    m->side_first = s;
  }
  m->side_last = s;
  s->linked = 1;
  s->in_stack = 0;
  return 0;
}

int ui_screen_stack_hide(UiManager* m, int32_t count) {
  if (!m) return 1;
  UiScreen* s = m->stack_first;
  // Counts from the top and stops early at the end of the stack; a count of 0 or less changes
  // nothing.
  for (int32_t i = 0; i < count && s; ++i, s = s->next) send_to(s, SCREEN_PHASE_HIDING);
  return 0;
}

int ui_close_all(UiManager* m) {
  if (!m) return ZARN_EINVAL;
  // A modal input must end first, because its screen still holds the manager.
  if (m->busy && m->busy->input_pending) return ZARN_EBUSY;
  for (UiScreen* s = m->stack_first; s; s = s->next) {
    s->flags = (uint16_t)(s->flags & ~(UI_SCREEN_ACTIVE | 0x3F80));
    send_to(s, SCREEN_PHASE_CLOSING);
    // Parents made inactive by a child need the bit too, or the update would pass them by and they
    // would never close. The closing itself happens in later frames.
    set_bit(s, UI_SCREEN_ACTIVE);
  }
  return 0;
}

// Looks through the stack from the top, then the side list; with duplicate identities the first
// match wins.
UiScreen* ui_screen_find(UiManager* m, uint32_t identity) {
  if (!m) return nullptr;
  for (UiScreen* s = m->stack_first; s; s = s->next) {
    if (s->identity == identity) return s;
  }
  for (UiScreen* s = m->side_first; s; s = s->next) {
    if (s->identity == identity) return s;
  }
  return nullptr;
}

int ui_screen_command(UiScreen* s, uint32_t command, uint32_t argument) {
  if (!s || !s->handlers) return ZARN_EINVAL;
  if (!s->handlers->command) return ZARN_ENOTSUP;
  uint32_t result = 0, err = 0;
  int ok = s->handlers->command(s, command, argument, &result, &err);
  // A code set by the handler is returned even when it reports success. A failure without one
  // becomes ZARN_EIO.
  if (ok || err) return (int)err;
  return ZARN_EIO;
}

void ui_screen_unlink(UiScreen* s) {
  if (!s || !s->linked) return;
  UiManager* m = s->manager;
  if (m) {
    // The ends moved are those of the list the screen is in, and only if they point at it.
    UiScreen** first = s->in_stack ? &m->stack_first : &m->side_first;
    UiScreen** last = s->in_stack ? &m->stack_last : &m->side_last;
    if (s->previous) {
      s->previous->next = s->next;
    } else if (*first == s) {
      *first = s->next;
    }
    if (s->next) {
      s->next->previous = s->previous;
    } else if (*last == s) {
      *last = s->previous;
    }
  }
  s->next = s->previous = nullptr;
  s->linked = 0;
  s->in_stack = 0;
}

int ui_screen_release(UiScreen* s) {
  if (!s || !s->manager) return 0;
  UiManager* m = s->manager;
  if (s->close_running || s->input_pending || s->released || !s->destroy || !s->destroy_data || m->reentry == -1) {
    return 0;
  }
  // The screen leaves both lists before destroy, which may free it.
  retire_remove(m, s);
  ui_screen_unlink(s);
  // Refuses a second release or a reopening of this screen from inside its own destroy callback.
  s->released = 1;
  // A count other than zero keeps ui_retire_flush and ui_manager_detach_layouts from working
  // during the callback.
  m->reentry++;
  int freed = s->destroy(s->destroy_data, s);
  m->reentry--;
  // The screen may be gone by now, so only its address is used until destroy is known to have
  // refused.
  if (m->busy == s) m->busy = nullptr;
  if (freed) return 1;
  s->released = 0;
  // A refused screen is kept for ui_retire_flush to try again.
  retire_append(m, s);
  return 0;
}

int ui_retire_flush(UiManager* m) {
  if (!m || m->reentry != 0) return 0;
  uint32_t count = 0;
  // Counted beforehand because a refusing screen is appended again. With three waiting and one
  // refusing there are three tries, one remains and the result is 0; without the limit the loop
  // would not end.
  for (UiScreen* r = m->retire_first; r; r = r->retire_next) ++count;
  for (uint32_t i = 0; i < count && m->retire_first; ++i) ui_screen_release(m->retire_first);
  return m->retire_first == nullptr;
}

// Takes the screen out of every list and frees its pages without calling destroy, so the screen's
// own memory stays with the caller.
void ui_screen_detach(UiScreen* s) {
  if (!s) return;
  retire_remove(s->manager, s);
  ui_screen_free_pages(s);
  ui_screen_unlink(s);
}

int ui_manager_detach_layouts(UiManager* m) {
  // Refused while any screen is in a list or holds the manager, since it could still use the
  // layouts.
  if (!m || m->stack_first || m->side_first || m->busy || m->retire_first || m->reentry != 0) return 0;
  free(m->animations);
  m->animations = nullptr;
  m->animation_count = 0;
  // Only the animation table is freed; the layout data is let go without freeing it.
  m->layout_data = nullptr;
  m->layout_size = 0;
  return 1;
}

// The last part of closing, called by phase_close and, while the parent's notice is unfinished,
// again by ui_primary_step in later frames. The screen may be freed on return.
int ui_input_owner_finish(UiManager* m, UiScreen* s, uint32_t* err, int* closed, int* waiting) {
  uint32_t remembered = 0;
  if (s->parent_notice) {
    UiScreen* p = s->parent;
    if (!p || !p->handlers || !p->handlers->child_event_step) return failed(m, s, 189, (uint32_t)ZARN_EINVAL, err);
    int done = 0;
    uint32_t e = 0;
    int ok = p->handlers->child_event_step(p, s, UI_CHILD_CLOSED, &done, &e);
    // The notice flag and the busy field stay set, which brings the next frame back here.
    if (ok && !done) {
      *waiting = 1;
      return UI_FRAME_OK;
    }
    if (!ok && !done) return failed(m, s, 192, e, err);
    // A step that is done but failed does not stop the closing: the error is kept and reported at
    // the end.
    if (!ok) remembered = or_io(e);
    s->parent_notice = 0;
  }
  // Read now, because the release below can free the screen.
  bool child = has(s, UI_SCREEN_CHILD);
  bool queued = s->queued_found != 0;
  if (has(s, UI_SCREEN_RETIRE)) {
    // A screen the callback freed is gone: only its address is compared below.
    if (!ui_screen_release(s)) return missing(m, s, 196, err);
    if (m->busy == s) m->busy = nullptr;
  } else {
    clear_bit(s, UI_SCREEN_RETIRE | UI_SCREEN_DRAWN);
    if (m->busy == s) m->busy = nullptr;
  }
  // A child normally leaves the stack to its parent, so nothing is woken unless it gave way to a
  // queued screen.
  if (!child || queued) {
    if (!any_stack_active(m)) {
      UiScreen* q = first_stack_in(m, SCREEN_PHASE_QUEUED);
      // A closed screen that was kept resumes only when none is queued.
      if (!q) q = first_stack_in(m, SCREEN_PHASE_CLOSED);
      if (q) activate_waiting(q);
    }
  }
  *closed = child ? 0 : 1;
  // Reported without a screen, since it may no longer exist.
  if (remembered) return failed(m, nullptr, 192, remembered, err);
  return UI_FRAME_OK;
}

int ui_primary_update(UiManager* m, UiInputContext* input, uint32_t* err, int* closed, int* activated,
                      int* waiting, UiScreen* start) {
  UiScreen* next = nullptr;
  for (UiScreen* s = start; s; s = next) {
    // Taken before the phase runs, because closing can unlink or free the screen.
    next = s->next;
    if (!has(s, UI_SCREEN_ACTIVE)) continue;
    // Pending input counts as running whatever the phase bits say, so closing or hiding cannot
    // skip the modal step.
    uint32_t phase = s->input_pending ? SCREEN_PHASE_RUNNING : ui_screen_phase(s);
    // Queued and closed screens have no work of their own.
    if (phase < SCREEN_PHASE_ACTIVATE || phase > SCREEN_PHASE_CLOSING) continue;
    if (!s->handlers) return missing(m, s, phase == SCREEN_PHASE_ACTIVATE ? 90 : 110, err);
    int rc = UI_FRAME_OK;
    switch (phase) {
      case SCREEN_PHASE_ACTIVATE: {
        bool go_on = false;
        rc = phase_activate(m, s, err, activated, waiting, &go_on);
        if (rc || *waiting) return rc;
        if (go_on) rc = phase_show(m, s, err);
        break;
      }
      case SCREEN_PHASE_SHOWING:
        rc = phase_show(m, s, err);
        break;
      case SCREEN_PHASE_ENTERING:
        rc = phase_enter(m, s, err);
        break;
      case SCREEN_PHASE_RUNNING:
        rc = phase_run(m, input, s, err, waiting);
        break;
      case SCREEN_PHASE_HIDING:
        rc = phase_hide(m, s, err);
        break;
      case SCREEN_PHASE_CLOSING:
        rc = phase_close(m, s, next, err, closed, waiting);
        break;
    }
    if (rc || *waiting) return rc;
  }
  return UI_FRAME_OK;
}

int ui_primary_step(UiManager* m, UiInputContext* input, uint32_t* err, int* waiting) {
  if (!m || !input || !err || !waiting) return UI_FRAME_BAD_ARGUMENT;
  *err = 0;
  *waiting = 0;
  // A latched error is returned on each call, and no handler runs while it is set.
  if (m->error) {
    *err = m->error;
    return UI_FRAME_FAILED;
  }
  UiScreen* start = m->stack_first;
  UiScreen* b = m->busy;
  // Resumes at the screen holding the manager; those above it are passed over in this frame.
  if (b && (b->close_running || b->input_pending || b->activation_running)) start = b;
  if (b && b->parent_notice) {
    // Read before the finish, which may free the screen.
    start = b->continue_at;
    int closed = 0;
    int rc = ui_input_owner_finish(m, b, err, &closed, waiting);
    if (rc) {
      if (!*err) *err = or_io(m->error);
      latch(m, *err);
      return rc;
    }
    if (*waiting) return UI_FRAME_OK;
  }
  // The second pass runs only when a screen that is not a child closed and none was activated. It
  // starts from the top, so a screen just woken is activated in the same frame.
  for (int pass = 0; pass < 2; ++pass) {
    int closed = 0, activated = 0;
    int rc = ui_primary_update(m, input, err, &closed, &activated, waiting, start);
    if (rc) {
      if (!*err) *err = or_io(m->error);
      latch(m, *err);
      return rc;
    }
    if (*waiting) return UI_FRAME_OK;
    if (!closed || activated) break;
    start = m->stack_first;
  }
  return UI_FRAME_OK;
}

int ui_manager_frame(UiManager* m, UiInputContext* input, uint32_t* err) {
  if (!err) return UI_FRAME_BAD_ARGUMENT;
  int waiting = 0;
  int rc = ui_primary_step(m, input, err, &waiting);
  // A failed or waiting stack leaves the side list untouched, so side screens pause during a modal
  // input. Null arguments also end here, before the manager is used.
  if (rc || waiting) return rc;
  UiScreen* next = nullptr;
  for (UiScreen* s = m->side_first; s; s = next) {
    next = s->next;
    if (has(s, UI_SCREEN_ACTIVE)) {
      if (!s->handlers || !s->handlers->input_update) {
        rc = missing(m, s, 249, err, kSidePhase);
        latch(m, *err);
        return rc;
      }
      if (!s->handlers->input_update(input, s)) {
        rc = failed(m, s, 250, m->error, err, kSidePhase);
        latch(m, *err);
        return rc;
      }
    }
    uint32_t e = 0;
    // Runs for inactive side screens too; only their input is skipped.
    if (!ui_page_update_sequences(s, &e)) {
      rc = failed(m, s, 252, e, err, kSidePhase);
      latch(m, *err);
      return rc;
    }
  }
  return UI_FRAME_OK;
}
