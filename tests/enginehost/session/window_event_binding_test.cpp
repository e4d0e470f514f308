// The window event binding on a real presenter and SDL's own event queue.
#include <gtest/gtest.h>

#include <thread>

#include "tests/enginehost/session/session_fixture.h"

namespace {

using namespace session_test;

// Tests call create() themselves, so b stays null where creation is refused, and TearDown then
// leaves the binding steps out. The binding is created over &p, the address of the presenter slot,
// not over the presenter alone; the staleness test relies on that.
struct Binding : PresenterPieces {
  WindowEventBinding* b = nullptr;

  // The fields are version, reserved and capacity, in that order. The default of 8 leaves room for
  // the longest batch pushed here at once, which is four events.
  int create(uint32_t capacity = 8) {
    WindowEventBindingConfig c = {1, 0, capacity};
    return window_event_binding_create(&b, &p, &c);
  }
  // Drain comes before close because close answers BINDING_BUSY while events are queued. Both come
  // before the base teardown, so that the binding is gone while the presenter pieces it was
  // created over are still in place.
  void TearDown() override {
    // A test that closed the binding itself has b back at null, and there is nothing left to
    // drain.
    if (b) {
      EXPECT_EQ(window_event_binding_drain(b), 0);
      EXPECT_EQ(window_event_binding_close(&b), 0);
    }
    PresenterPieces::TearDown();
  }
  WindowEventBindingInfo info() {
    WindowEventBindingInfo i;
    EXPECT_EQ(window_event_binding_info(b, &i), 0);
    return i;
  }
  PresenterInfo presenter() {
    PresenterInfo i;
    EXPECT_EQ(presenter_info(p, &i), 0);
    return i;
  }
  // Takes the oldest event, retrying while the presenter's resize is still running.
  int take(WindowEventResult* r) {
    // Starting at BINDING_BUSY makes the loop call take at least once. Another code,
    // BINDING_NOTHING included, ends it at once; after 200 busy answers the caller gets
    // BINDING_BUSY and its assertion fails instead of the test hanging.
    int rc = BINDING_BUSY;
    for (int i = 0; i < 200 && rc == BINDING_BUSY; i++) rc = window_event_binding_take(b, r);
    return rc;
  }
};

TEST_F(Binding, CreationMarksTheWindowAndCountsFromOne) {
  ASSERT_EQ(create(), 0);
  // The window's data entry holds the binding's own address. It marks the window as taken for a
  // second create, and validate later compares against it.
  EXPECT_EQ(SDL_GetWindowData(window(), WINDOW_EVENT_BINDING_KEY), b);
  WindowEventBindingInfo i = info();
  EXPECT_EQ(i.bind_generation, 1u);
  EXPECT_EQ(i.window_id, window_id);
  EXPECT_EQ(i.presenter_serial, presenter().serial);
  EXPECT_NE(i.serial, 0u);
  // The number the next recorded event will get, so the first event of a binding has sequence 1.
  EXPECT_EQ(b->next_sequence, 1u);
}

TEST_F(Binding, ConfigurationsOutOfRangeAreRefusedAndLeaveTheSlotEmpty) {
  // Rows break one field at a time: version 2, version 0, reserved 1, capacity 0, capacity 33. The
  // other fields stay in range, so a refusal points at one check.
  const WindowEventBindingConfig bad[] = {{2, 0, 4}, {0, 0, 4}, {1, 1, 4}, {1, 0, 0}, {1, 0, 33}};
  for (const WindowEventBindingConfig& c : bad) {
    // The three numbers print without separators, so the row {1, 0, 33} shows up in a failure as
    // 1033.
    EXPECT_EQ(window_event_binding_create(&b, &p, &c), BINDING_BAD_ARGUMENT) << c.version << c.reserved << c.capacity;
    EXPECT_EQ(b, nullptr);
  }
  // This has capacity 32 where the last refused row had 33. The three calls below each bring in
  // one null: the slot, the configuration, and the presenter inside its slot.
  WindowEventBindingConfig good = {1, 0, 32};
  EXPECT_EQ(window_event_binding_create(nullptr, &p, &good), BINDING_BAD_ARGUMENT);
  EXPECT_EQ(window_event_binding_create(&b, &p, nullptr), BINDING_BAD_ARGUMENT);
  Presenter* none = nullptr;
  // The presenter argument has two levels. &none is a real address, but the slot it points to is
  // empty, and that is refused as well.
  EXPECT_EQ(window_event_binding_create(&b, &none, &good), BINDING_BAD_ARGUMENT);
  // None of the refused calls may leave an entry behind, since a later create would then find the
  // window taken.
  EXPECT_EQ(SDL_GetWindowData(window(), WINDOW_EVENT_BINDING_KEY), nullptr);
}

TEST_F(Binding, ASecondBindingOnTheWindowIsBusyAndLeavesTheFirstEntry) {
  ASSERT_EQ(create(), 0);
  WindowEventBinding* second = nullptr;
  WindowEventBindingConfig c = {1, 0, 4};
  // The configuration is in range and the presenter is in use, so the busy answer is about the
  // window already having a binding. The lines below check that the refusal touched neither the
  // second slot nor the first binding.
  EXPECT_EQ(window_event_binding_create(&second, &p, &c), BINDING_BUSY);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(SDL_GetWindowData(window(), WINDOW_EVENT_BINDING_KEY), b);
  EXPECT_EQ(window_event_binding_validate(b), 0);
}

TEST_F(Binding, WithCapacityOneTheSecondSizeEventStaysInSdlsQueue) {
  ASSERT_EQ(create(1), 0);
  // The two pushes use different SDL event types but both are recorded as WINDOW_EVENT_SIZE, as
  // the kind of the second one shows further down. They are not merged into one slot even though
  // the size is the same.
  push_window_event(window_id, SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480);
  push_window_event(window_id, SDL_WINDOWEVENT_RESIZED, 640, 480);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  WindowEventBindingInfo i = info();
  EXPECT_EQ(i.queued, 1u);
  EXPECT_EQ(i.recorded, 1u);
  // This is a state, not a running total: it reads 1 after a pump that left an event behind and is
  // back at 0 after the next pump, which takes in the rest.
  EXPECT_EQ(i.overflow, 1u);
  EXPECT_EQ(sdl_window_events(window_id), 1);
  // The queue must be empty before the next pump; the one left behind comes in then.
  EXPECT_EQ(window_event_binding_pump(b), BINDING_BUSY);
  WindowEventResult r;
  ASSERT_EQ(take(&r), 0);
  EXPECT_EQ(r.event.sequence, 1u);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  i = info();
  EXPECT_EQ(i.queued, 1u);
  EXPECT_EQ(i.overflow, 0u);
  WindowEvent e;
  ASSERT_EQ(window_event_binding_peek(b, &e), 0);
  // A sequence number is given when an event is recorded. Being left behind in SDL's queue used
  // none up, so the second event gets 2 with no gap.
  EXPECT_EQ(e.sequence, 2u);
  EXPECT_EQ(e.kind, WINDOW_EVENT_SIZE);
  // The peek left the event in the binding's queue, while SDL's queue is now empty. TearDown
  // drains the one that remains.
  EXPECT_EQ(sdl_window_events(window_id), 0);
}

TEST_F(Binding, OnlyTheWindowsOwnSizeMinimiseRestoreAndCloseEventsAreTaken) {
  ASSERT_EQ(create(), 0);
  push_window_event(window_id, SDL_WINDOWEVENT_MOVED, 10, 10);
  push_window_event(window_id, SDL_WINDOWEVENT_FOCUS_GAINED);
  // An id that is not this window's. Its close must not be taken, or closing one window would look
  // like closing another.
  push_window_event(window_id + 100, SDL_WINDOWEVENT_CLOSE);
  push_window_event(window_id, SDL_WINDOWEVENT_MINIMIZED);
  push_window_event(window_id, SDL_WINDOWEVENT_RESTORED);
  push_window_event(window_id, SDL_WINDOWEVENT_CLOSE);
  SDL_Event key;
  // SDL_Event is a union and just two of its fields are set below, so the rest is cleared first.
  memset(&key, 0, sizeof key);
  key.type = SDL_KEYDOWN;
  key.key.windowID = window_id;
  ASSERT_EQ(SDL_PushEvent(&key), 1);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  // Of the events pushed for this window the pump takes minimise, restore and close, and keeps
  // their order in slots 0 to 2.
  EXPECT_EQ(info().queued, 3u);
  EXPECT_EQ(b->queue[0].kind, WINDOW_EVENT_MINIMIZED);
  EXPECT_EQ(b->queue[1].kind, WINDOW_EVENT_RESTORED);
  EXPECT_EQ(b->queue[2].kind, WINDOW_EVENT_CLOSE);
  EXPECT_EQ(b->queue[2].bind_generation, 1u);
  // What stays for this window is the move and the focus gain. The close for the other id is not
  // part of this count.
  EXPECT_EQ(sdl_window_events(window_id), 2);
  // With a null array SDL_PEEKEVENT just counts the matching events and removes none, which shows
  // that the pump left the key event in place.
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
  // The binding does not take key events, so the test removes this one from SDL's queue itself.
  SDL_FlushEvent(SDL_KEYDOWN);
}

TEST_F(Binding, MinimiseSuspendsAndRestoreResumes) {
  ASSERT_EQ(create(), 0);
  push_window_event(window_id, SDL_WINDOWEVENT_MINIMIZED);
  push_window_event(window_id, SDL_WINDOWEVENT_RESTORED);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  WindowEventResult r;
  // One pump recorded both events, but the presenter changes when an event is taken, not when it
  // is pumped. That is why the suspended flag can be checked between the two takes.
  ASSERT_EQ(take(&r), 0);
  EXPECT_EQ(r.event.kind, WINDOW_EVENT_MINIMIZED);
  EXPECT_EQ(r.in_sync, 0u);  // it was not suspended before
  EXPECT_EQ(presenter().suspended, 1u);
  ASSERT_EQ(take(&r), 0);
  EXPECT_EQ(r.event.kind, WINDOW_EVENT_RESTORED);
  EXPECT_EQ(r.in_sync, 0u);  // it was suspended before
  EXPECT_EQ(presenter().suspended, 0u);
  EXPECT_EQ(r.resize_result, 1u);  // the window kept the presenter's size
  // Counts events that were taken. Events thrown away by a drain go to discarded instead.
  EXPECT_EQ(info().consumed, 2u);
  EXPECT_EQ(window_event_binding_take(b, &r), BINDING_NOTHING);
}

// One row of the close test: whether engage ran before the close, and the presenter's suspended
// flag and the in_sync word expected once the close is taken.
struct CloseCase {
  bool engaged;
  uint32_t suspended_after;
  uint32_t in_sync;
};

TEST_F(Binding, ACloseSuspendsBeforeEngagementAndIsOnlyRememberedAfter) {
  // Before engagement taking the close suspends the presenter (1); after it the presenter runs on
  // (0). in_sync is expected to be 0 in both rows, so it does not tell the two apart.
  for (CloseCase c : {CloseCase{false, 1, 0}, CloseCase{true, 0, 0}}) {
    // On the second pass the binding of the first is still there. Its takes emptied the queue, so
    // it closes without a drain. The minimise left the presenter suspended, and that must be
    // undone or the second row could not expect 0.
    if (b) {
      ASSERT_EQ(window_event_binding_close(&b), 0);
      ASSERT_EQ(presenter_set_suspended(p, 0), 0);
    }
    ASSERT_EQ(create(), 0);
    if (c.engaged) {
      ASSERT_EQ(window_event_binding_engage(b), 0);
      // Engagement happens once; repeating it is answered with BINDING_NOTHING and changes nothing
      // the test can see.
      EXPECT_EQ(window_event_binding_engage(b), BINDING_NOTHING);
    }
    push_window_event(window_id, SDL_WINDOWEVENT_CLOSE);
    push_window_event(window_id, SDL_WINDOWEVENT_MINIMIZED);
    ASSERT_EQ(window_event_binding_pump(b), 0);
    WindowEventResult r;
    ASSERT_EQ(take(&r), 0);
    EXPECT_EQ(r.close_received, 1u);
    EXPECT_EQ(r.in_sync, c.in_sync);
    EXPECT_EQ(presenter().suspended, c.suspended_after) << c.engaged;
    // The event queued behind the close is still served; nothing new is pumped.
    EXPECT_EQ(window_event_binding_pump(b), BINDING_BUSY);
    ASSERT_EQ(take(&r), 0) << c.engaged;
    EXPECT_EQ(r.event.kind, WINDOW_EVENT_MINIMIZED);
    // The binding is new on each pass, so its numbers start again: the close is 1 and the minimise
    // is 2.
    EXPECT_EQ(r.event.sequence, 2u);
    // close_received describes the binding, not the event at hand: once the close was taken it
    // stays 1 on the results that follow.
    EXPECT_EQ(r.close_received, 1u);
    EXPECT_EQ(presenter().suspended, 1u);
    EXPECT_EQ(window_event_binding_take(b, &r), BINDING_NOTHING);
    push_window_event(window_id, SDL_WINDOWEVENT_RESTORED);
    // With events still queued the pump answered BINDING_BUSY. With the queue empty it answers
    // BINDING_CLOSED, so the full-queue check comes first.
    EXPECT_EQ(window_event_binding_pump(b), BINDING_CLOSED);
    EXPECT_EQ(sdl_window_events(window_id), 1) << "left in SDL's queue";
    // Without this the restore event would still be there on the second pass and its pump would
    // record it.
    SDL_FlushEvent(SDL_WINDOWEVENT);
    // After a close has been taken there is nothing to engage, and the row that never engaged gets
    // the same answer as the one that did.
    EXPECT_EQ(window_event_binding_engage(b), BINDING_NOTHING);
    WindowEventBindingInfo i = info();
    EXPECT_EQ(i.consumed, 2u);
    EXPECT_EQ(i.queued, 0u);
    EXPECT_EQ(i.discarded, 0u);
  }
}

// Several events behind an early close all drain, oldest first, each applied.
TEST_F(Binding, EventsBehindACloseTakenBeforeEngagementDrainInOrder) {
  ASSERT_EQ(create(), 0);
  push_window_event(window_id, SDL_WINDOWEVENT_CLOSE);
  push_window_event(window_id, SDL_WINDOWEVENT_MINIMIZED);
  push_window_event(window_id, SDL_WINDOWEVENT_RESTORED);
  push_window_event(window_id, SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  const uint32_t kinds[] = {WINDOW_EVENT_CLOSE, WINDOW_EVENT_MINIMIZED, WINDOW_EVENT_RESTORED, WINDOW_EVENT_SIZE};
  // The close suspends (1), the minimise keeps it so (1), the restore resumes (0), and the size
  // event leaves that alone (0).
  const uint32_t suspended[] = {1, 1, 0, 0};
  for (uint32_t k = 0; k < 4; ++k) {
    WindowEventResult r;
    ASSERT_EQ(take(&r), 0) << k;
    EXPECT_EQ(r.event.kind, kinds[k]) << k;
    EXPECT_EQ(r.event.sequence, k + 1u) << k;
    EXPECT_EQ(r.close_received, 1u) << k;
    EXPECT_EQ(presenter().suspended, suspended[k]) << k;
  }
  WindowEventResult r;
  EXPECT_EQ(window_event_binding_take(b, &r), BINDING_NOTHING);
  EXPECT_EQ(info().consumed, 4u);
  // An empty queue: the binding closes without a drain.
  EXPECT_EQ(window_event_binding_close(&b), 0);
}

TEST_F(Binding, AResizeToTheSizeThePresenterHasGivesResult1WithTheWindowsSize) {
  ASSERT_EQ(create(), 0);
  push_window_event(window_id, SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  WindowEventResult r;
  ASSERT_EQ(take(&r), 0);
  // A result of 1 is not an error: the window and the presenter agree on 640 by 480, so nothing
  // was resized.
  EXPECT_EQ(r.resize_result, 1u);
  EXPECT_EQ(r.in_sync, 1u);
  EXPECT_EQ(r.size_moved, 0u);
  EXPECT_EQ(r.window_id, window_id);
  EXPECT_EQ(r.event.data1, 640);
  EXPECT_EQ(presenter().width, 640u);
}

TEST_F(Binding, ASizeChangeResizesThePresenterToTheWindow) {
  ASSERT_EQ(create(), 0);
  SDL_SetWindowSize(window(), 800, 600);
  // SDL_SetWindowSize can queue size events of its own. They are dropped before the push, so that
  // the binding sees exactly one event; flushing after the push would drop that one too.
  SDL_FlushEvent(SDL_WINDOWEVENT);
  push_window_event(window_id, SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  WindowEventResult r;
  // The helper matters here: a real resize may take more than one call, and take answers
  // BINDING_BUSY until it is done.
  ASSERT_EQ(take(&r), 0);
  EXPECT_EQ(r.resize_result, 0u);
  EXPECT_EQ(r.in_sync, 0u);  // the drawable had moved ahead of the presenter
  PresenterInfo pi = presenter();
  EXPECT_EQ(pi.width, 800u);
  EXPECT_EQ(pi.height, 600u);
  EXPECT_EQ(b->last_presenter_code, 0u);
}

TEST_F(Binding, ASizeEventWithoutAnAreaIsConsumedAndTheCloseBehindItGetsThrough) {
  ASSERT_EQ(create(), 0);
  // A zero width and, in the next push, a negative height both mean there is no area to resize to.
  // Both must still leave the queue, or the close behind them could not be reached.
  push_window_event(window_id, SDL_WINDOWEVENT_RESIZED, 0, 480);
  push_window_event(window_id, SDL_WINDOWEVENT_SIZE_CHANGED, 640, -1);
  push_window_event(window_id, SDL_WINDOWEVENT_CLOSE);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  WindowEventResult r;
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(take(&r), 0) << i;
    // In the size change test 0 followed a real resize; here it goes with a presenter that kept
    // its 640, so the result word alone does not tell the two apart.
    EXPECT_EQ(r.resize_result, 0u);
    EXPECT_EQ(r.in_sync, 1u);
  }
  EXPECT_EQ(presenter().width, 640u);
  ASSERT_EQ(take(&r), 0);
  EXPECT_EQ(r.close_received, 1u);
}

TEST_F(Binding, CloseWithEventsQueuedIsBusyAndAfterADrainRemovesTheWindowsEntry) {
  ASSERT_EQ(create(), 0);
  push_window_event(window_id, SDL_WINDOWEVENT_MINIMIZED);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  // The refused close must leave b as it was, since the caller still needs it for the drain.
  EXPECT_EQ(window_event_binding_close(&b), BINDING_BUSY);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(window_event_binding_drain(b), 0);
  // The drained minimise counts as discarded: it was never applied to the presenter.
  EXPECT_EQ(info().discarded, 1u);
  ASSERT_EQ(window_event_binding_close(&b), 0);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(SDL_GetWindowData(window(), WINDOW_EVENT_BINDING_KEY), nullptr);
  // The slot is null after the first close, and an empty slot is a bad argument, not a second
  // success.
  EXPECT_EQ(window_event_binding_close(&b), BINDING_BAD_ARGUMENT);
}

TEST_F(Binding, TheCloseCheckSeesACloseInSdlsQueueAndLeavesItThere) {
  ASSERT_EQ(create(), 0);
  // 7 is neither of the two answers, so the 0 checked below must have been written by the call.
  uint32_t answer = 7;
  ASSERT_EQ(window_event_binding_close_check(b, &answer), 0);
  EXPECT_EQ(answer, 0u);
  push_window_event(window_id + 100, SDL_WINDOWEVENT_CLOSE);
  ASSERT_EQ(window_event_binding_close_check(b, &answer), 0);
  EXPECT_EQ(answer, 0u);
  push_window_event(window_id, SDL_WINDOWEVENT_CLOSE);
  ASSERT_EQ(window_event_binding_close_check(b, &answer), 0);
  EXPECT_EQ(answer, 1u);
  // The check looks at SDL's queue without taking from it; the pump that follows still finds the
  // close.
  EXPECT_EQ(sdl_window_events(window_id), 1);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  ASSERT_EQ(window_event_binding_close_check(b, &answer), 0);
  EXPECT_EQ(answer, 1u);  // now from the binding's own queue
}

TEST_F(Binding, OutputsThatAreNullOrOverlapTheBindingOrItsSlotsAreRefused) {
  ASSERT_EQ(create(), 0);
  push_window_event(window_id, SDL_WINDOWEVENT_MINIMIZED);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  WindowEventResult r;
  EXPECT_EQ(window_event_binding_take(b, nullptr), BINDING_BAD_ARGUMENT);
  // The result would be written over the binding itself. The next lines do the same with a slot of
  // its queue, with the presenter slot &p and with the binding slot &b. Slot 3 is unused here but
  // still belongs to the binding.
  EXPECT_EQ(window_event_binding_take(b, (WindowEventResult*)b), BINDING_BAD_ARGUMENT);
  EXPECT_EQ(window_event_binding_peek(b, (WindowEvent*)&b->queue[3]), BINDING_BAD_ARGUMENT);
  EXPECT_EQ(window_event_binding_info(b, (WindowEventBindingInfo*)(void*)&p), BINDING_BAD_ARGUMENT);
  EXPECT_EQ(window_event_binding_info(b, (WindowEventBindingInfo*)(void*)&b), BINDING_BAD_ARGUMENT);
  EXPECT_EQ(window_event_binding_close_check(b, nullptr), BINDING_BAD_ARGUMENT);
  // A result placed this close to the top of the address space would run past its end, so the
  // range check has to cope with an address that wraps.
  EXPECT_EQ(window_event_binding_take(b, (WindowEventResult*)(UINTPTR_MAX - 8)), BINDING_BAD_ARGUMENT);
  // Refusals leave the event for the next take.
  EXPECT_EQ(info().queued, 1u);
  ASSERT_EQ(take(&r), 0);
  EXPECT_EQ(window_event_binding_take(nullptr, &r), BINDING_BAD_ARGUMENT);
}

TEST_F(Binding, CountersAtAllOnesRefuseWith2AndChangeNothing) {
  ASSERT_EQ(create(), 0);
  push_window_event(window_id, SDL_WINDOWEVENT_MINIMIZED);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  WindowEventResult r;
  // The test sets one counter at a time to its largest value and puts it back afterwards, so each
  // refusal belongs to a single counter.
  b->consumed = UINT64_MAX;
  EXPECT_EQ(window_event_binding_take(b, &r), BINDING_OVERFLOW);
  b->consumed = 0;
  b->discarded = UINT64_MAX;
  // A full discarded counter refuses the take as well as the drain, although a take that succeeds
  // adds to consumed.
  EXPECT_EQ(window_event_binding_take(b, &r), BINDING_OVERFLOW);
  EXPECT_EQ(window_event_binding_drain(b), BINDING_OVERFLOW);
  b->discarded = 0;
  EXPECT_EQ(info().queued, 1u);
  // The queue must be empty from here on, or the pumps below would answer BINDING_BUSY before a
  // counter came into it.
  ASSERT_EQ(window_event_binding_drain(b), 0);
  // Four numbers short of the end, while the capacity is 8, so a full batch would not fit. The
  // pump refuses up front, although nothing has been pushed.
  b->next_sequence = UINT64_MAX - 4;
  EXPECT_EQ(window_event_binding_pump(b), BINDING_OVERFLOW);
  b->next_sequence = 1;
  b->recorded = UINT64_MAX;
  EXPECT_EQ(window_event_binding_pump(b), BINDING_OVERFLOW);
  b->recorded = 1;
  b->bind_generation = UINT64_MAX;
  EXPECT_EQ(window_event_binding_bind(b, &p), BINDING_OVERFLOW);
  b->bind_generation = 1;
  EXPECT_EQ(window_event_binding_pump(b), 0);
}

TEST_F(Binding, AChangedPresenterOrWindowEntryMakesTheBindingStale) {
  ASSERT_EQ(create(), 0);
  Presenter* bound = p;
  Presenter* other = nullptr;
  // The binding was given &p, so changing what the slot holds is enough to make it stale; no call
  // tells it about the change.
  p = other;
  EXPECT_EQ(window_event_binding_validate(b), BINDING_STALE);
  EXPECT_EQ(window_event_binding_pump(b), BINDING_STALE);
  p = bound;
  // The value just has to be an address other than b; the window then looks as if somebody else
  // had marked it.
  SDL_SetWindowData(window(), WINDOW_EVENT_BINDING_KEY, &other);
  EXPECT_EQ(window_event_binding_validate(b), BINDING_STALE);
  SDL_SetWindowData(window(), WINDOW_EVENT_BINDING_KEY, b);
  // Presenter and entry are both back in place, and the rebind succeeds. p also has to be the
  // bound presenter again for TearDown.
  EXPECT_EQ(window_event_binding_rebind(b, &p), 0);
}

TEST_F(Binding, AnotherThreadIsRefusedAndAHeldLockIsBusy) {
  ASSERT_EQ(create(), 0);
  int codes[3] = {};
  std::thread t([&] {
    WindowEventBindingInfo i;
    codes[0] = window_event_binding_info(b, &i);
    codes[1] = window_event_binding_pump(b);
    // A close from the wrong thread must leave b alone: the test goes on using the binding after
    // the join.
    codes[2] = window_event_binding_close(&b);
  });
  t.join();
  for (int c : codes) EXPECT_EQ(c, BINDING_WRONG_THREAD);
  // The test holds the binding's lock itself. The calls below answer BINDING_BUSY at once instead
  // of waiting for it, which on one thread would never end.
  ASSERT_EQ(platform_mutex_trylock(&b->mutex), 0);
  WindowEventBindingInfo i;
  EXPECT_EQ(window_event_binding_info(b, &i), BINDING_BUSY);
  EXPECT_EQ(window_event_binding_close(&b), BINDING_BUSY);
  platform_mutex_unlock(&b->mutex);
}

TEST_F(Binding, APresenterBusyOrFailedIsRecordedAsTheLastPresenterCode) {
  ASSERT_EQ(create(), 0);
  push_window_event(window_id, SDL_WINDOWEVENT_MINIMIZED);
  ASSERT_EQ(window_event_binding_pump(b), 0);
  ASSERT_EQ(platform_mutex_trylock(&p->mutex), 0);
  WindowEventResult r;
  // Called directly, since the take() helper would repeat a busy answer 200 times while the lock
  // cannot come free.
  EXPECT_EQ(window_event_binding_take(b, &r), BINDING_BUSY);
  platform_mutex_unlock(&p->mutex);
  // The binding answers with its own busy code and keeps the presenter's code apart in its
  // information. The event stays queued, and the next take that succeeds sets the code back to 0.
  EXPECT_EQ(info().last_presenter_code, (uint32_t)PRESENTER_BUSY);
  EXPECT_EQ(info().queued, 1u);
  ASSERT_EQ(take(&r), 0);
  EXPECT_EQ(info().last_presenter_code, 0u);
}

}  // namespace
