/*
 * Drives the UI manager through its C interface one frame at a time with scripted screens, and
 * checks which handler slots run, in what order, and what state is left. A Ui bundles a manager,
 * its input and a log shared by its screens; tests open screens and compare what frames(n) returns
 * with an exact call list. An entry is the screen name, a dot and the slot number, sometimes with
 * arguments: "p.8:22:c" is slot 8 of p, given 22 and screen c. Failure records come from one
 * process-wide budget of 16, so the order of the first tests matters.
 */
#include "ui/core/ui_manager.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "host/common/status.h"
#include "tests/support/ui_screen_doubles.h"

namespace {

using Calls = std::vector<std::string>;

// Members are destroyed in reverse order, so the screens in owned go before the log and the
// manager they were given pointers to. Keep owned below both. The constructor also points
// input.pads into this same object, so a Ui has to stay where it was built.
struct Ui {
  UiManager m;
  ScreenLog log;
  UiPadRecord pads[4] = {};
  UiInputContext input = {};
  // Held by pointer so that growing the vector moves the pointers and not the screens; references
  // returned by make() stay valid while more screens are added.
  std::vector<std::unique_ptr<ScreenDouble>> owned;
  uint32_t err = 0;

  Ui() {
    ui_manager_init(&m);
    input.pads = pads;
  }
  ScreenDouble& make(const std::string& name) {
    owned.push_back(std::make_unique<ScreenDouble>(&m, name, &log));
    return *owned.back();
  }
  int frame() { return ui_manager_frame(&m, &input, &err); }
  // Taking the log empties it, so each call returns what was logged since the previous take or
  // clear. EXPECT does not stop the loop: after a latched failure the remaining frames fail as
  // well.
  Calls frames(int n) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(frame(), 0) << "frame " << i << " err " << err;
    return log.take();
  }
  // Opens on the stack and runs until the screen is in phase 5.
  ScreenDouble& running(const std::string& name) {
    ScreenDouble& s = make(name);
    EXPECT_EQ(ui_screen_open(&m, s.screen(), 1, 1), 0);
    // A plain screen needs two frames to get here: slots 24 and 2 in the first, slot 3 in the
    // second. The limit of 8 turns a screen that is stuck into a failed check instead of an
    // endless loop.
    for (int i = 0; i < 8 && s.phase() != SCREEN_PHASE_RUNNING; ++i) EXPECT_EQ(frame(), 0) << err;
    EXPECT_EQ(s.phase(), SCREEN_PHASE_RUNNING);
    log.clear();
    return s;
  }
  ScreenDouble& child(const std::string& name, ScreenDouble* parent) {
    ScreenDouble& c = make(name);
    // The open call takes no parent argument, so the link has to be in the screen before it is
    // opened.
    c.base.parent = parent ? parent->screen() : nullptr;
    EXPECT_EQ(ui_screen_open_child(&m, c.screen()), 0);
    for (int i = 0; i < 8 && c.phase() != SCREEN_PHASE_RUNNING; ++i) EXPECT_EQ(frame(), 0) << err;
    EXPECT_EQ(c.phase(), SCREEN_PHASE_RUNNING);
    log.clear();
    return c;
  }
};

// The child count shares the flag word and starts at bit 1. Two children are stored as 4 under the
// mask, and the shift brings that back to 2.
uint32_t children(const ScreenDouble& s) { return (s.base.flags & UI_SCREEN_CHILD_COUNT) >> 1; }

// Runs one failing frame and returns what it printed.
std::string failing_frame(Ui& ui, int* status) {
  // GoogleTest allows one stderr capture at a time, so the capture must be ended before another
  // begins; nothing between the two calls may return early.
  testing::internal::CaptureStderr();
  *status = ui.frame();
  return testing::internal::GetCapturedStderr();
}

// First in the file: the process's 16 records are not spent yet.
TEST(UiManagerFailures, MissingSlotRecordsItsSite) {
  ASSERT_LT(ui_failure_records(), 16u);
  Ui ui;
  ScreenDouble& a = ui.make("a");
  // Slot 24 is still present, so activation succeeds and the same frame goes on to the show step,
  // where the missing slot 2 stops it. That is why the phase checked below is SHOWING.
  a.without(2);
  a.base.identity = 77;
  ASSERT_EQ(ui_screen_open(&ui.m, a.screen(), 1, 1), 0);
  int status = 0;
  std::string out = failing_frame(ui, &status);
  EXPECT_EQ(status, UI_FRAME_MISSING_HANDLER);
  EXPECT_EQ(ui.err, (uint32_t)ZARN_ENOTSUP);
  EXPECT_EQ(a.phase(), SCREEN_PHASE_SHOWING);
  // The record repeats what the caller gets: status 2 is the returned UI_FRAME_MISSING_HANDLER and
  // 129 is the ZARN_ENOTSUP left in err.
  EXPECT_NE(out.find("UI_PRIMARY_FAILURE line=110 status=2 error=129 native=0 identity=77"), std::string::npos)
      << out;
  EXPECT_NE(out.find("phase=4 first_screen=0"), std::string::npos) << out;
  // Latched: the next frames answer it without calling anything.
  ui.log.clear();
  EXPECT_EQ(ui.frame(), UI_FRAME_FAILED);
  EXPECT_EQ(ui.err, (uint32_t)ZARN_ENOTSUP);
  EXPECT_TRUE(ui.log.take().empty());
  EXPECT_EQ(ui.m.error, (uint32_t)ZARN_ENOTSUP);
}

// A handler's own error is passed on, and a failure that carries error 0 is reported as 5, so err
// does not read as success. Busy and again answers are neither printed nor latched. The latch
// belongs to the manager, which is why each case builds a new Ui.
TEST(UiManagerFailures, HandlerFailuresAndTheirCodes) {
  struct Case {
    uint32_t slot;
    uint32_t error;     // the handler's
    uint32_t expected;  // in err
    const char* site;   // null: no record
  };
  const Case cases[] = {
      {24, 12, 12, "line=94 status=3 error=12"},
      {24, 0, 5, "line=94 status=3 error=5"},  // failed without an error
      {2, 7, 7, "line=111 status=3 error=7"},
      {24, ZARN_EBUSY, ZARN_EBUSY, nullptr},
      {24, ZARN_EAGAIN, ZARN_EAGAIN, nullptr},
  };
  for (const Case& c : cases) {
    // Cases that expect a printed record need budget left for it. The busy and again cases print
    // nothing, so they run whatever was spent before.
    if (c.site && ui_failure_records() >= 16) continue;  // the budget went to earlier tests
    Ui ui;
    ScreenDouble& a = ui.make("a");
    a.failing(c.slot, c.error);
    ASSERT_EQ(ui_screen_open(&ui.m, a.screen(), 1, 1), 0);
    int status = 0;
    std::string out = failing_frame(ui, &status);
    EXPECT_EQ(status, UI_FRAME_FAILED) << c.slot << "/" << c.error;
    EXPECT_EQ(ui.err, c.expected);
    if (c.site) {
      EXPECT_NE(out.find(c.site), std::string::npos) << out;
      EXPECT_EQ(ui.m.error, c.expected);
    } else {
      EXPECT_EQ(out, "");
      // Busy answers do not latch: the next frame tries again.
      EXPECT_EQ(ui.m.error, 0u);
      // The same manager and screen carry on once the handler stops failing, which would be
      // impossible after a latched error.
      a.fails[c.slot] = false;
      EXPECT_EQ(ui.frame(), 0);
    }
  }
}

TEST(UiManagerFailures, SeventeenthRecordIsSilent) {
  while (ui_failure_records() < 16) {
    Ui ui;
    ScreenDouble& a = ui.make("a");
    // Activation uses slot 24 and falls back to slot 1, so both must go before it counts as
    // missing. Each pass has to spend one record, or the loop around it would not end.
    a.without(24).without(1);
    ASSERT_EQ(ui_screen_open(&ui.m, a.screen(), 1, 1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ui.frame(), UI_FRAME_MISSING_HANDLER);
    testing::internal::GetCapturedStderr();
  }
  Ui ui;
  ScreenDouble& a = ui.make("a");
  // Slot 3 is first called in the second frame, so the frame before it passes. The failure still
  // returns its status and error 9; just the printing stops, and the count stays at 16.
  a.failing(3, 9);
  ASSERT_EQ(ui_screen_open(&ui.m, a.screen(), 1, 1), 0);
  EXPECT_EQ(ui.frame(), 0);
  int status = 0;
  std::string out = failing_frame(ui, &status);
  EXPECT_EQ(status, UI_FRAME_FAILED);
  EXPECT_EQ(ui.err, 9u);
  EXPECT_EQ(out, "");
  EXPECT_EQ(ui_failure_records(), 16u);
}

// ---- the life of one screen ----

TEST(UiManagerLifecycle, OpenOnAnEmptyStack) {
  struct Case {
    bool activate_step;
    Calls first_frame;
  };
  const Case cases[] = {
      {true, {"a.24", "a.2/1"}},
      {false, {"a.1", "a.2/1"}},
  };
  for (const Case& c : cases) {
    Ui ui;
    ScreenDouble& a = ui.make("a");
    if (!c.activate_step) a.without(24);
    EXPECT_EQ(a.base.flags, 0x218);
    // On an empty stack the screen becomes active even with both arguments 0. Over a running
    // screen the same arguments leave the new one inactive, as OpenOverARunningScreenRetiresIt
    // checks.
    ASSERT_EQ(ui_screen_open(&ui.m, a.screen(), 0, 0), 0);
    EXPECT_TRUE(a.flag(UI_SCREEN_ACTIVE));
    EXPECT_EQ(a.base.linked, 1u);
    EXPECT_EQ(a.base.in_stack, 1u);
    // One frame covers two phases: the activation slot, then the show step. The show step is done
    // at its first call, so the screen is already ENTERING afterwards and the next frame calls
    // slot 3.
    EXPECT_EQ(ui.frames(1), c.first_frame);
    EXPECT_EQ(a.phase(), SCREEN_PHASE_ENTERING);
    EXPECT_FALSE(a.flag(UI_SCREEN_FIRST_STEP));
    EXPECT_EQ(ui.frames(1), (Calls{"a.3"}));
    EXPECT_EQ(a.phase(), SCREEN_PHASE_RUNNING);
    EXPECT_EQ(ui.frames(2), (Calls{"a.10", "a.10"}));
    EXPECT_EQ(ui.m.busy, nullptr);
  }
}

// The phase and the bit are set by hand on a running screen. Slot 2 is scripted never to be done,
// so reaching RUNNING in the same frame shows that this extra call does not hold the screen back.
TEST(UiManagerLifecycle, EnteringWithTheFirstStepBitShowsOnceMore) {
  Ui ui;
  ScreenDouble& a = ui.running("a");
  ui_screen_set_phase(a.screen(), SCREEN_PHASE_ENTERING);
  a.base.flags = (uint16_t)(a.base.flags | UI_SCREEN_FIRST_STEP);
  a.done_on(2, 0);  // its done answer is not read here
  EXPECT_EQ(ui.frames(1), (Calls{"a.2/1", "a.3"}));
  EXPECT_FALSE(a.flag(UI_SCREEN_FIRST_STEP));
  EXPECT_EQ(a.phase(), SCREEN_PHASE_RUNNING);
}

TEST(UiManagerLifecycle, InitialFields) {
  UiManager m;
  ui_manager_init(&m);
  UiScreen s;
  // The fill makes a field that init forgets show up as 0xA5 bytes instead of passing as a lucky
  // zero.
  memset(&s, 0xA5, sizeof s);
  ui_screen_init(&s, &m);
  EXPECT_EQ(s.flags, 0x218);
  EXPECT_EQ(ui_screen_phase(&s), SCREEN_PHASE_ACTIVATE);
  EXPECT_EQ(s.pending_pad, 255);
  EXPECT_EQ(s.current_pad, 255);
  EXPECT_EQ(s.pad_mask, 0x0F);
  EXPECT_EQ(s.spare[0], 0);
  EXPECT_EQ(s.spare[1], 255);
  EXPECT_EQ(s.player, 255);  // no player slot
  EXPECT_EQ(s.handlers, ui_default_handlers());
  EXPECT_EQ(s.manager, &m);
  EXPECT_EQ(s.next, nullptr);
  EXPECT_EQ(s.destroy, nullptr);
  EXPECT_EQ(s.identity, 0u);
  EXPECT_EQ(s.linked | s.in_stack | s.in_retire | s.released, 0u);
  EXPECT_EQ(s.retiring | s.close_running | s.input_pending | s.activation_running, 0);
  const ScreenHandlerTable* d = ui_default_handlers();
  EXPECT_NE(d->close, nullptr);
  EXPECT_NE(d->release, nullptr);
  EXPECT_NE(d->child_event, nullptr);
  EXPECT_NE(d->input_update, nullptr);
  EXPECT_NE(d->draw, nullptr);
  // The default table has no close step and no show step. The first is optional, but a screen
  // without the second fails its frame, as MissingSlotRecordsItsSite shows.
  EXPECT_EQ(d->close_step, nullptr);
  EXPECT_EQ(d->show_step, nullptr);
  // Starts non-zero so that the check below proves the default release handler writes 0 itself.
  uint32_t err = 7;
  EXPECT_EQ(d->release(&s, &err), 1);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(d->layout_event(&s, nullptr, 3), 0);
}

TEST(UiManagerLifecycle, OpenOverARunningScreenRetiresIt) {
  Ui ui;
  ScreenDouble& a = ui.running("a");
  ScreenDouble& b = ui.make("b");
  ASSERT_EQ(ui_screen_open(&ui.m, b.screen(), 1, 1), 0);
  EXPECT_EQ(a.phase(), SCREEN_PHASE_CLOSING);
  EXPECT_TRUE(a.flag(UI_SCREEN_RETIRE));
  EXPECT_EQ(b.phase(), SCREEN_PHASE_ACTIVATE);
  // The pass visits the newest screen first, so b is activated and shown before a is closed. For
  // a, slots 5 and 7 both run before the destroy callback.
  EXPECT_EQ(ui.frames(1), (Calls{"b.24", "b.2/1", "a.5", "a.7", "a.destroy"}));
  EXPECT_TRUE(a.released);
  EXPECT_EQ(ui.m.stack_first, b.screen());
  EXPECT_EQ(ui.m.stack_last, b.screen());
  EXPECT_EQ(ui.m.busy, nullptr);
  // Without the retire bit the closed screen stays in phase 8, off the drawn screens.
  Ui keep;
  ScreenDouble& c = keep.running("c");
  ScreenDouble& d = keep.make("d");
  // With both arguments 0, c is closed without being marked for retirement, and d is linked but
  // inactive. d therefore stays in its ACTIVATE phase and none of its slots run in this frame.
  ASSERT_EQ(ui_screen_open(&keep.m, d.screen(), 0, 0), 0);
  EXPECT_FALSE(d.flag(UI_SCREEN_ACTIVE));
  // Closed without the retire bit and with nothing queued, it is the one activated again.
  EXPECT_EQ(keep.frames(1), (Calls{"c.5", "c.7", "c.24", "c.2/1"}));
  EXPECT_FALSE(c.released);
  EXPECT_EQ(c.base.linked, 1u);
  EXPECT_EQ(c.phase(), SCREEN_PHASE_ENTERING);
  EXPECT_TRUE(c.flag(UI_SCREEN_DRAWN | UI_SCREEN_ACTIVE));
  EXPECT_EQ(d.phase(), SCREEN_PHASE_ACTIVATE);
}

// Unlike ui_screen_open, this call sends the running screen through HIDING before CLOSING, and the
// new screen waits in QUEUED without the active bit until the old one is gone.
TEST(UiManagerLifecycle, OpenNextQueuesBehindTheHide) {
  Ui ui;
  ScreenDouble& a = ui.running("a");
  // Slot 4 is done at its second call, so the hide takes two frames and the close comes in the
  // third.
  a.done_on(4, 2);
  ScreenDouble& b = ui.make("b");
  ASSERT_EQ(ui_screen_open_next(&ui.m, b.screen()), 0);
  EXPECT_EQ(a.phase(), SCREEN_PHASE_HIDING);
  EXPECT_TRUE(a.flag(UI_SCREEN_RETIRE));
  EXPECT_EQ(b.phase(), SCREEN_PHASE_QUEUED);
  EXPECT_FALSE(b.flag(UI_SCREEN_ACTIVE));
  EXPECT_EQ(ui.frames(1), (Calls{"a.4"}));
  EXPECT_EQ(ui.frames(1), (Calls{"a.4"}));
  EXPECT_EQ(a.phase(), SCREEN_PHASE_CLOSING);
  // The close hands the stack to the queued screen, which starts in the same frame.
  EXPECT_EQ(ui.frames(1), (Calls{"a.5", "a.7", "a.destroy", "b.24", "b.2/1"}));
  EXPECT_EQ(b.phase(), SCREEN_PHASE_ENTERING);
  // On an empty stack the new screen starts at once.
  Ui empty;
  ScreenDouble& c = empty.make("c");
  ASSERT_EQ(ui_screen_open_next(&empty.m, c.screen()), 0);
  EXPECT_EQ(c.phase(), SCREEN_PHASE_ACTIVATE);
  EXPECT_TRUE(c.flag(UI_SCREEN_ACTIVE));
}

// The children skip the hide and go straight to CLOSING, while their parent goes through HIDING.
// The replacement stays queued until the parent has closed too.
TEST(UiManagerLifecycle, OpenReplacingOverTwoChildren) {
  Ui ui;
  ScreenDouble& p = ui.running("p");
  ScreenDouble& c1 = ui.child("c1", &p);
  ScreenDouble& c2 = ui.child("c2", &p);
  EXPECT_EQ(children(p), 2u);
  EXPECT_FALSE(p.flag(UI_SCREEN_ACTIVE));
  ScreenDouble& r = ui.make("r");
  ASSERT_EQ(ui_screen_open_replacing(&ui.m, r.screen()), 0);
  for (ScreenDouble* c : {&c1, &c2}) {
    EXPECT_EQ(c->phase(), SCREEN_PHASE_CLOSING);
    EXPECT_TRUE(c->flag(UI_SCREEN_RETIRE | UI_SCREEN_REPLACED));
  }
  EXPECT_EQ(p.phase(), SCREEN_PHASE_HIDING);
  EXPECT_EQ(r.phase(), SCREEN_PHASE_QUEUED);
  // The newest child closes first. For each child slot 7 runs, then the parent gets 22, then the
  // child is destroyed, so the child still exists when the parent is told. With both gone, p gets
  // its hide step in the same frame.
  EXPECT_EQ(ui.frames(1), (Calls{"c2.5", "c2.7", "p.8:22:c2", "c2.destroy", "c1.5", "c1.7", "p.8:22:c1",
                                 "c1.destroy", "p.4"}));
  EXPECT_EQ(children(p), 0u);
  EXPECT_EQ(ui.frames(1), (Calls{"p.5", "p.7", "p.destroy", "r.24", "r.2/1"}));
  EXPECT_EQ(ui.m.stack_first, r.screen());
  EXPECT_EQ(ui.m.stack_first->next, nullptr);
}

TEST(UiManagerLifecycle, ChildActivationTellsTheParent) {
  Ui ui;
  ScreenDouble& p = ui.running("p");
  ScreenDouble& c = ui.make("c");
  c.base.parent = p.screen();
  // Cleared by hand so that the check below can tell that the child's activation puts the bit back
  // on the parent.
  p.base.flags = (uint16_t)(p.base.flags & ~UI_SCREEN_DRAWN);
  ASSERT_EQ(ui_screen_open_child(&ui.m, c.screen()), 0);
  EXPECT_TRUE(c.flag(UI_SCREEN_CHILD | UI_SCREEN_ACTIVE));
  EXPECT_EQ(ui.frames(1), (Calls{"c.24", "p.8:21:c", "c.2/1"}));
  EXPECT_TRUE(p.flag(UI_SCREEN_DRAWN));
  // The child's parent must be the manager's.
  Ui other;
  ScreenDouble& foreign = other.running("f");
  ScreenDouble& d = ui.make("d");
  d.base.parent = foreign.screen();
  EXPECT_EQ(ui_screen_open_child(&ui.m, d.screen()), 1);
}

// ---- the Part's edge cases ----

TEST(UiManagerEdges, EmptyStackRunsTheSideList) {
  Ui ui;
  ScreenDouble& s = ui.make("s");
  ScreenDouble& quiet = ui.make("q");
  // Side screens do not go through the phases: slot 10 is called from the first frame, with no 24,
  // 2 or 3 before it. The active bit is still needed, and q, which lacks it, gets no call.
  s.base.flags = UI_SCREEN_ACTIVE | UI_SCREEN_SIDE | UI_SCREEN_DRAWN;
  quiet.base.flags = UI_SCREEN_SIDE;
  ASSERT_EQ(ui_side_append(&ui.m, s.screen()), 0);
  ASSERT_EQ(ui_side_append(&ui.m, quiet.screen()), 0);
  EXPECT_EQ(ui.frames(2), (Calls{"s.10", "s.10"}));
  // Neither screen was given an identity, so both have 0, and the answer is the one appended
  // first.
  EXPECT_EQ(ui_screen_find(&ui.m, 0), s.screen());
  // A side screen without slot 10 is 129 with status 2; a failing one latches 5.
  Ui bad;
  ScreenDouble& n = bad.make("n");
  n.base.flags = UI_SCREEN_ACTIVE | UI_SCREEN_SIDE;
  n.without(10);
  ASSERT_EQ(ui_side_append(&bad.m, n.screen()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(bad.frame(), UI_FRAME_MISSING_HANDLER);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(bad.m.error, (uint32_t)ZARN_ENOTSUP);
  Ui failing;
  ScreenDouble& f = failing.make("f");
  f.base.flags = UI_SCREEN_ACTIVE | UI_SCREEN_SIDE;
  // As on the stack, a failure that carries error 0 is reported as ZARN_EIO.
  f.failing(10, 0);
  ASSERT_EQ(ui_side_append(&failing.m, f.screen()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(failing.frame(), UI_FRAME_FAILED);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failing.err, (uint32_t)ZARN_EIO);
}

TEST(UiManagerEdges, ShowStepNeverDoneKeepsPhaseFour) {
  Ui ui;
  ScreenDouble& a = ui.make("a");
  ScreenDouble& b = ui.make("b");
  b.done_on(2, 0);
  ASSERT_EQ(ui_screen_open(&ui.m, a.screen(), 1, 1), 0);
  ASSERT_EQ(ui_screen_open(&ui.m, b.screen(), 1, 1), 0);  // a is not running yet: it stays
  EXPECT_EQ(ui.frames(1), (Calls{"b.24", "b.2/1", "a.24", "a.2/1"}));
  // The value after the slash is 1 for the first show call and 0 for repeats. A screen stuck in
  // its show step does not hold up the one below: a enters here and gets slot 10 in the next
  // frame.
  EXPECT_EQ(ui.frames(1), (Calls{"b.2/0", "a.3"}));
  EXPECT_EQ(ui.frames(1), (Calls{"b.2/0", "a.10"}));
  EXPECT_EQ(b.phase(), SCREEN_PHASE_SHOWING);
  EXPECT_EQ(a.phase(), SCREEN_PHASE_RUNNING);
}

TEST(UiManagerEdges, ChildClosingHandsTheStackToAQueuedScreen) {
  Ui ui;
  ScreenDouble& p = ui.running("p");
  ScreenDouble& c = ui.child("c", &p);
  ScreenDouble& q = ui.make("q");
  ASSERT_EQ(ui_screen_open_next(&ui.m, q.screen()), 0);
  EXPECT_EQ(c.phase(), SCREEN_PHASE_HIDING);
  EXPECT_EQ(q.phase(), SCREEN_PHASE_QUEUED);
  EXPECT_EQ(ui.frames(1), (Calls{"c.4"}));
  // The queued screen becomes active in the frame of the close, but its first slot runs one frame
  // later. In OpenNextQueuesBehindTheHide, where no parent is involved, both happen in one frame.
  EXPECT_EQ(ui.frames(1), (Calls{"c.5", "c.7", "c.destroy"}));
  EXPECT_TRUE(q.flag(UI_SCREEN_ACTIVE));
  EXPECT_EQ(q.phase(), SCREEN_PHASE_ACTIVATE);
  EXPECT_FALSE(p.flag(UI_SCREEN_DRAWN));
  // Because q takes over, the parent is not told that its child closed. It gets no 22, its count
  // stays at 1 and it is not drawn.
  EXPECT_EQ(p.calls[8], 1u);  // the child's activation only
  EXPECT_EQ(children(p), 1u);
  EXPECT_EQ(ui.frames(1), (Calls{"q.24", "q.2/1"}));
}

TEST(UiManagerEdges, ParentWakesWhenItsLastChildCloses) {
  Ui ui;
  ScreenDouble& p = ui.running("p");
  ui.child("c1", &p);
  ScreenDouble& c2 = ui.child("c2", &p);
  ASSERT_EQ(ui_screen_stack_hide(&ui.m, 1), 0);
  EXPECT_EQ(c2.phase(), SCREEN_PHASE_HIDING);
  // c1 keeps getting slot 10 while c2 hides and closes. The parent hears of the close, but with
  // one child left it stays inactive and gets no slot 10.
  EXPECT_EQ(ui.frames(2), (Calls{"c2.4", "c1.10", "c2.5", "c2.7", "p.8:22:c2", "c2.destroy", "c1.10"}));
  EXPECT_EQ(children(p), 1u);
  EXPECT_FALSE(p.flag(UI_SCREEN_ACTIVE));
  ASSERT_EQ(ui_screen_stack_hide(&ui.m, 1), 0);
  // The count reaches 0 during the pass, before the pass comes to p, so p gets slot 10 in the very
  // frame in which c1 is destroyed.
  EXPECT_EQ(ui.frames(2), (Calls{"c1.4", "c1.5", "c1.7", "p.8:22:c1", "c1.destroy", "p.10"}));
  EXPECT_EQ(children(p), 0u);
  EXPECT_TRUE(p.flag(UI_SCREEN_ACTIVE));
  EXPECT_EQ(ui.frames(1), (Calls{"p.10"}));
  EXPECT_EQ(ui_screen_stack_hide(nullptr, 1), 1);
  // A count of 0 is accepted and hides nothing, whereas a null manager is refused with 1.
  EXPECT_EQ(ui_screen_stack_hide(&ui.m, 0), 0);
  EXPECT_EQ(p.phase(), SCREEN_PHASE_RUNNING);
}

TEST(UiManagerEdges, ParentNoticeStepRunsUntilDone) {
  Ui ui;
  ScreenDouble& p = ui.running("p");
  ScreenDouble& c = ui.child("c", &p);
  // Once slot 9 is present, the close notice goes there instead of to slot 8 and may take several
  // frames. Here it is done at the second call.
  p.with(9).done_on(9, 2);
  ASSERT_EQ(ui_screen_stack_hide(&ui.m, 1), 0);
  // Until the notice is done, the closing child owns the manager: it is not destroyed, and p gets
  // no slot 10 in this frame.
  EXPECT_EQ(ui.frames(2), (Calls{"c.4", "c.5", "c.7", "p.9:22:c"}));
  EXPECT_EQ(ui.m.busy, c.screen());
  EXPECT_EQ(c.base.parent_notice, 1);
  EXPECT_FALSE(c.released);
  EXPECT_EQ(ui.frames(1), (Calls{"p.9:22:c", "c.destroy", "p.10"}));
  EXPECT_EQ(ui.m.busy, nullptr);
  EXPECT_EQ(p.calls[8], 1u);
}

TEST(UiManagerEdges, CloseAllRefusedWhileInputPending) {
  Ui ui;
  ScreenDouble& a = ui.running("a");
  a.on_input = [](ScreenDouble* d) { d->base.input_pending = 1; };
  a.done_on(12, 0);
  EXPECT_EQ(ui.frames(1), (Calls{"a.10"}));
  ASSERT_EQ(ui.m.busy, a.screen());
  const uint16_t flags = a.base.flags;
  EXPECT_EQ(ui_close_all(&ui.m), ZARN_EBUSY);
  EXPECT_EQ(a.base.flags, flags);
  EXPECT_EQ(ui_close_all(nullptr), ZARN_EINVAL);
  // Once the input is no longer pending every stack screen closes and retires.
  a.base.input_pending = 0;
  // Undone by hand because slot 12 is scripted never to be done, so no frame would end the pending
  // input and free the manager.
  ui.m.busy = nullptr;
  ScreenDouble& b = ui.make("b");
  // With both arguments 0, a lacks the retire bit and b lacks the active bit. Finding both bits on
  // both screens afterwards shows that ui_close_all sets them.
  ASSERT_EQ(ui_screen_open(&ui.m, b.screen(), 0, 0), 0);
  EXPECT_EQ(ui_close_all(&ui.m), 0);
  for (ScreenDouble* s : {&a, &b}) {
    EXPECT_EQ(s->phase(), SCREEN_PHASE_CLOSING);
    EXPECT_TRUE(s->flag(UI_SCREEN_ACTIVE));
    EXPECT_TRUE(s->flag(UI_SCREEN_RETIRE));
  }
}

// ---- the modal step ----

TEST(UiManagerModal, PendingPadIsDeliveredAfterTheModalStep) {
  Ui ui;
  ScreenDouble& a = ui.running("a");
  // The hook acts once: slot 10 asks for pad 2 and removes the hook, so the last a.10 in this test
  // leaves nothing pending.
  a.on_input = [](ScreenDouble* d) {
    d->base.input_pending = 1;
    d->base.pending_pad = 2;
    d->on_input = nullptr;
  };
  a.done_on(12, 2);
  EXPECT_EQ(ui.frames(1), (Calls{"a.10"}));
  EXPECT_EQ(ui.m.busy, a.screen());
  EXPECT_EQ(ui.frames(1), (Calls{"a.12"}));
  // While input is pending, slot 12 runs in place of slot 10. It is done at its second call, and
  // slot 21 receives the pad in that same frame.
  EXPECT_EQ(ui.frames(1), (Calls{"a.12", "a.21:2"}));
  EXPECT_EQ(a.post_pad, 2);
  // The shared input context is left pointing at the delivered pad, while the screen's own
  // current_pad goes back to UI_PAD_NONE.
  EXPECT_EQ(ui.input.current, &ui.pads[2]);
  EXPECT_EQ(a.base.current_pad, UI_PAD_NONE);
  EXPECT_EQ(a.base.input_pending, 0);
  EXPECT_EQ(ui.m.busy, nullptr);
  EXPECT_EQ(ui.frames(1), (Calls{"a.10"}));
}

TEST(UiManagerModal, PendingPadFaults) {
  struct Case {
    uint8_t pad;
    bool pads;
    bool busy;
    bool slot12;
    uint32_t error;
    Calls calls;
  };
  // The call lists show when a fault is found. A bad pad number or a missing pad array is noticed
  // after slot 12 has run; a wrong busy screen or a missing slot 12 stops the frame before any
  // call.
  const Case cases[] = {
      {UI_PAD_NONE, true, true, true, 0, {"a.12"}},  // nothing to deliver
      {7, true, true, true, ZARN_EINVAL, {"a.12"}},
      {1, false, true, true, ZARN_EINVAL, {"a.12"}},
      {1, true, false, true, ZARN_EINVAL, {}},   // not the busy screen
      {1, true, true, false, ZARN_EINVAL, {}},   // no slot 12
  };
  for (const Case& c : cases) {
    Ui ui;
    ScreenDouble& a = ui.running("a");
    a.base.input_pending = 1;
    a.base.pending_pad = c.pad;
    if (c.busy) ui.m.busy = a.screen();
    if (!c.slot12) a.without(12);
    if (!c.pads) ui.input.pads = nullptr;
    testing::internal::CaptureStderr();
    int status = ui.frame();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ui.log.take(), c.calls) << (int)c.pad;
    if (c.error) {
      EXPECT_EQ(status, UI_FRAME_FAILED) << (int)c.pad;
      EXPECT_EQ(ui.err, c.error) << (int)c.pad;
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(a.base.input_pending, 0);
      EXPECT_EQ(a.calls[21], 0u);
    }
  }
}

TEST(UiManagerModal, BusyScreenSerialisesTheSteps) {
  Ui ui;
  ScreenDouble& other = ui.make("other");
  ScreenDouble& a = ui.make("a");
  // The owner is not even linked, yet the frame is refused with ZARN_EBUSY before any slot runs.
  // As with a handler's busy answer, nothing is printed or latched.
  ui.m.busy = other.screen();  // another screen owns the manager
  ASSERT_EQ(ui_screen_open(&ui.m, a.screen(), 1, 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ui.frame(), UI_FRAME_FAILED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ui.err, (uint32_t)ZARN_EBUSY);
  EXPECT_EQ(ui.m.error, 0u);
  EXPECT_TRUE(ui.log.take().empty());
  ui.m.busy = nullptr;
  EXPECT_EQ(ui.frames(1), (Calls{"a.24", "a.2/1"}));
  // An activation step that is not done keeps the manager: the pass starts there.
  ScreenDouble& b = ui.make("b");
  // Slot 24 of b is done at its third call. Until then a, which is due its slot 3, is not visited;
  // it gets that call in the frame in which b finishes.
  b.done_on(24, 3);
  ASSERT_EQ(ui_screen_open(&ui.m, b.screen(), 1, 1), 0);
  EXPECT_EQ(ui.frames(1), (Calls{"b.24"}));
  EXPECT_EQ(ui.m.busy, b.screen());
  EXPECT_EQ(b.base.activation_running, 1);
  EXPECT_EQ(ui.frames(1), (Calls{"b.24"}));
  EXPECT_EQ(ui.frames(1), (Calls{"b.24", "b.2/1", "a.3"}));
  EXPECT_EQ(ui.m.busy, nullptr);
}

TEST(UiManagerModal, CloseStepOwnsTheManager) {
  Ui ui;
  ScreenDouble& a = ui.running("a");
  // A close step in slot 6 replaces slot 5 and may last several frames. Here the second call
  // finishes it, and slot 7 and the destroy callback follow in that frame.
  a.with(6).done_on(6, 2);
  ASSERT_EQ(ui_screen_stack_hide(&ui.m, 1), 0);
  EXPECT_EQ(ui.frames(1), (Calls{"a.4"}));
  EXPECT_EQ(ui.frames(1), (Calls{"a.6"}));
  EXPECT_EQ(a.base.close_running, 1);
  EXPECT_EQ(ui.m.busy, a.screen());
  EXPECT_EQ(ui_screen_release(a.screen()), 0);  // refused during the close step
  EXPECT_EQ(a.destroys, 0u);
  EXPECT_EQ(ui.frames(1), (Calls{"a.6", "a.7", "a.destroy"}));
  EXPECT_EQ(a.calls[5], 0u);
}

// ---- releases and the retire list ----

TEST(UiManagerRetire, DestroyThatCannotFreeWaitsOnTheRetireList) {
  Ui ui;
  ScreenDouble& a = ui.running("a");
  // With this result the destroy callback reports that it could not free the screen. The screen
  // then moves to the retire list with released still 0, and each flush calls the callback again.
  a.destroy_result = 0;
  ScreenDouble& b = ui.make("b");
  ASSERT_EQ(ui_screen_open(&ui.m, b.screen(), 1, 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ui.frame(), UI_FRAME_MISSING_HANDLER);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ui.err, (uint32_t)ZARN_ENOTSUP);
  EXPECT_EQ(a.destroys, 1u);
  EXPECT_EQ(ui.m.retire_first, a.screen());
  EXPECT_EQ(a.base.in_retire, 1u);
  EXPECT_EQ(a.base.released, 0u);
  EXPECT_EQ(ui_manager_detach_layouts(&ui.m), 0);
  EXPECT_EQ(ui_retire_flush(&ui.m), 0);  // still cannot
  EXPECT_EQ(a.destroys, 2u);
  a.destroy_result = 1;
  EXPECT_EQ(ui_retire_flush(&ui.m), 1);
  EXPECT_TRUE(a.released);
  EXPECT_EQ(ui.m.retire_first, nullptr);
  EXPECT_EQ(ui_retire_flush(&ui.m), 1);
  // Stack, side list, busy screen and retire list must all be empty.
  EXPECT_EQ(ui_manager_detach_layouts(&ui.m), 0);
  ui_screen_unlink(b.screen());
  // Gives the detach something to clear. Below, one obstacle at a time is set up and removed
  // again, so each refusal has a single cause.
  ui.m.layout_data = (const uint8_t*)"x";
  ui.m.layout_size = 1;
  ScreenDouble& s = ui.make("s");
  ASSERT_EQ(ui_side_append(&ui.m, s.screen()), 0);
  EXPECT_EQ(ui_manager_detach_layouts(&ui.m), 0);
  ui_screen_unlink(s.screen());
  ui.m.busy = s.screen();
  EXPECT_EQ(ui_manager_detach_layouts(&ui.m), 0);
  ui.m.busy = nullptr;
  ui.m.reentry = 1;
  EXPECT_EQ(ui_manager_detach_layouts(&ui.m), 0);
  ui.m.reentry = 0;
  EXPECT_EQ(ui_manager_detach_layouts(&ui.m), 1);
  EXPECT_EQ(ui.m.layout_data, nullptr);
  EXPECT_EQ(ui.m.layout_size, 0u);
}

ScreenDouble* g_inner = nullptr;
// Starts at -1 so that the 0 expected later proves that the flush was called and refused.
int g_inner_flush = -1;
// Calls back into the manager from inside a destroy: first a flush, then a release of a second
// screen, whose result becomes its own. The callback receives the outer screen's data, so the
// second screen comes through a global.
int destroy_releasing(void* data, UiScreen*) {
  static_cast<ScreenDouble*>(data)->destroys++;
  g_inner_flush = ui_retire_flush(g_inner->base.manager);
  return ui_screen_release(g_inner->screen());
}

// Releasing another screen from inside a destroy callback works, while flushing the retire list
// there is refused. The counter must be back at 0 afterwards; a negative value blocks releases
// before the callback is reached.
TEST(UiManagerRetire, ReentryCounterGuardsTheDestroyCallbacks) {
  Ui ui;
  ScreenDouble& a = ui.make("a");
  ScreenDouble& inner = ui.make("inner");
  g_inner = &inner;
  a.base.destroy = destroy_releasing;
  ASSERT_EQ(ui_screen_open(&ui.m, a.screen(), 1, 1), 0);
  EXPECT_EQ(ui_screen_release(a.screen()), 1);
  EXPECT_EQ(g_inner_flush, 0);  // nothing is flushed from inside a destroy callback
  EXPECT_TRUE(inner.released);
  EXPECT_EQ(ui.m.reentry, 0);
  EXPECT_EQ(ui.m.stack_first, nullptr);
  ScreenDouble& c = ui.make("c");
  // A release of the busy screen gives the manager back.
  ScreenDouble& busy = ui.make("busy");
  ui.m.busy = busy.screen();
  EXPECT_EQ(ui_screen_release(busy.screen()), 1);
  EXPECT_EQ(ui.m.busy, nullptr);
  ui.m.reentry = -1;
  EXPECT_EQ(ui_screen_release(c.screen()), 0);
  EXPECT_EQ(c.destroys, 0u);
  ui.m.reentry = 0;
  EXPECT_EQ(ui_screen_release(c.screen()), 1);
  EXPECT_EQ(ui_screen_release(c.screen()), 0);  // already released
  EXPECT_EQ(c.destroys, 1u);
}

// ---- misuse ----

TEST(UiManagerApi, RefusalsAndCommands) {
  Ui ui, other;
  ScreenDouble& foreign = other.make("foreign");
  ScreenDouble& a = ui.make("a");
  EXPECT_EQ(ui_screen_open(&ui.m, foreign.screen(), 1, 1), 1);
  EXPECT_EQ(ui_screen_open_next(&ui.m, foreign.screen()), 1);
  EXPECT_EQ(ui_screen_open_replacing(&ui.m, foreign.screen()), 1);
  EXPECT_EQ(ui_screen_open_child(&ui.m, foreign.screen()), 1);
  EXPECT_EQ(ui_side_append(&ui.m, foreign.screen()), 1);
  EXPECT_EQ(ui_screen_open(nullptr, a.screen(), 1, 1), 1);
  EXPECT_EQ(ui_screen_open(&ui.m, nullptr, 1, 1), 1);
  ASSERT_EQ(ui_screen_open(&ui.m, a.screen(), 1, 1), 0);
  EXPECT_EQ(ui_screen_open(&ui.m, a.screen(), 1, 1), 1);  // already linked
  EXPECT_EQ(ui_side_append(&ui.m, a.screen()), 1);
  ScreenDouble& r = ui.make("r");
  // Set by hand, one at a time, so that each refusal comes from that one field on a screen that is
  // otherwise ready to open.
  r.base.released = 1;
  EXPECT_EQ(ui_screen_open(&ui.m, r.screen(), 1, 1), 1);
  r.base.released = 0;
  r.base.in_retire = 1;
  EXPECT_EQ(ui_screen_open_next(&ui.m, r.screen()), 1);
  r.base.in_retire = 0;
  // Commands.
  a.base.identity = 0x1234;
  EXPECT_EQ(ui_screen_find(&ui.m, 0x1234), a.screen());
  EXPECT_EQ(ui_screen_find(&ui.m, 0x9999), nullptr);
  EXPECT_EQ(ui_screen_command(a.screen(), 6, 9), 0);
  EXPECT_EQ(a.last_command, 6u);
  EXPECT_EQ(a.last_argument, 9u);
  // An error in the command's answer is returned as it is. When slot 22 itself fails, its error is
  // returned, with 0 turned into ZARN_EIO.
  a.command_error = 34;
  EXPECT_EQ(ui_screen_command(a.screen(), 6, 0), 34);
  a.failing(22, 0);
  EXPECT_EQ(ui_screen_command(a.screen(), 6, 0), ZARN_EIO);
  a.failing(22, 28);
  EXPECT_EQ(ui_screen_command(a.screen(), 6, 0), 28);
  a.without(22);
  EXPECT_EQ(ui_screen_command(a.screen(), 6, 0), ZARN_ENOTSUP);
  EXPECT_EQ(ui_screen_command(nullptr, 6, 0), ZARN_EINVAL);
  a.base.handlers = nullptr;
  EXPECT_EQ(ui_screen_command(a.screen(), 6, 0), ZARN_EINVAL);
  a.base.handlers = &a.table;
  // Releases.
  ScreenDouble& p = ui.make("p");
  // Pending input, missing destroy data and a missing manager each refuse the release. Each is
  // restored before the next, and the destroy count at the end shows that the callback was not
  // reached.
  p.base.input_pending = 1;
  EXPECT_EQ(ui_screen_release(p.screen()), 0);
  p.base.input_pending = 0;
  p.base.destroy_data = nullptr;
  EXPECT_EQ(ui_screen_release(p.screen()), 0);
  p.base.destroy_data = &p;
  p.base.manager = nullptr;
  EXPECT_EQ(ui_screen_release(p.screen()), 0);
  p.base.manager = &ui.m;
  EXPECT_EQ(p.destroys, 0u);
  // Bad frame arguments.
  uint32_t err = 0;
  EXPECT_EQ(ui_manager_frame(nullptr, &ui.input, &err), UI_FRAME_BAD_ARGUMENT);
  EXPECT_EQ(ui_manager_frame(&ui.m, nullptr, &err), UI_FRAME_BAD_ARGUMENT);
  EXPECT_EQ(ui_manager_frame(&ui.m, &ui.input, nullptr), UI_FRAME_BAD_ARGUMENT);
  // a is the one screen still linked, since the refused opens linked nothing, so taking it off
  // leaves the stack empty.
  ui_screen_detach(a.screen());
  EXPECT_EQ(ui.m.stack_first, nullptr);
  EXPECT_EQ(a.base.linked, 0u);
}

}  // namespace
