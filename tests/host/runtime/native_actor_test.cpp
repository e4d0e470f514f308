// NativeActor: nested and queued calls, held calls, exclusive regions, holds, lifecycle.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "host/runtime/native_actor.h"

namespace {

// Exercises calls into an actor from its owner thread and from others. The test thread creates the
// actor and so owns it: its own calls run at once, while calls from other threads are queued and
// block their caller until the owner drains or pumps. Tests therefore start a caller, wait until
// its call is queued and then drain, which fixes the order the log is compared with. Joining a
// caller before its call has been run would hang.
struct Log {
  NativeActor* actor = nullptr;
  std::vector<std::string> lines;  // written on the owner thread only
};

uint32_t queued(NativeActor* a) {
  platform_mutex_lock(&a->mutex);
  uint32_t n = 0;
  for (NativeActorCall* c = a->call_head; c; c = c->next) n++;
  platform_mutex_unlock(&a->mutex);
  return n;
}

// Has no time limit, so a call that is never queued hangs the test. Starting the next caller only
// after this returns gives the queue a known order.
void wait_queued(NativeActor* a, uint32_t n) {
  while (queued(a) < n) std::this_thread::yield();
}

// Until the owner waits inside a pump (it then sleeps on the actor's condition, so a call
// queued under the actor's lock from now on wakes it); false after 10 s.
bool pump_waiting(NativeActor* a) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    platform_mutex_lock(&a->mutex);
    uint32_t waiters = a->waiters;
    platform_mutex_unlock(&a->mutex);
    if (waiters != 0) return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
}

struct Step {
  Log* log;
  const char* name;
};

// The suffix makes a step that ran on the wrong thread fail the comparison of the log lines.
void log_step(void* raw) {
  Step* s = (Step*)raw;
  s->log->lines.push_back(std::string(s->name) + (native_actor_is_owner(s->log->actor) ? "" : "!off-owner"));
}

// A cross-thread caller: calls through the actor (or a hold when held) and remembers the result.
struct Caller {
  Step step;
  const void* identity = nullptr;
  bool held = false;
  bool after_a_pump_waits = false;
  int ok = -1, error = -1;
  std::thread thread;

  // The thread reads this object's fields, so set them before start and keep the object in place
  // until join. Read ok and error only after join; ok stays -1 when the call was never made.
  void start(NativeActor* actor) {
    thread = std::thread([this, actor] {
      if (after_a_pump_waits && !pump_waiting(actor)) return;
      if (held) {
        NativeActorHold hold = {};
        error = native_actor_hold(actor, &hold);
        if (error != 0) return;
        ok = native_actor_call_held(&hold, log_step, &step, &error);
        // Released only after the call has returned; a hold left behind would block destroy.
        native_actor_release(&hold);
      } else {
        ok = native_actor_call_as(actor, identity, log_step, &step, &error);
      }
    });
  }
  void join() { thread.join(); }
};

struct ActorFixture : ::testing::Test {
  NativeActor* actor = nullptr;
  Log log;
  void SetUp() override {
    int error = -1;
    ASSERT_EQ(native_actor_create(&actor, &error), 1);
    ASSERT_EQ(error, 0);
    log.actor = actor;
  }
  // Destroy is refused while frames, holds or queued calls remain, so a test must undo its own
  // before it ends. Leftovers show up here as a failure.
  void TearDown() override {
    int error = -1;
    if (actor) {
      EXPECT_EQ(native_actor_destroy(&actor, &error), 1) << error;
    }
  }
  // ASSERT returns from this method only, so the test goes on after a failed drain.
  void drain() {
    int error = -1;
    ASSERT_EQ(native_actor_drain_calls(actor, &error), 1);
  }
};

struct Nest {
  NativeActor* actor;
  uint32_t inner_depth;
  int inner_in_call;
};

void nest_inner(void* raw) {
  Nest* n = (Nest*)raw;
  n->inner_depth = n->actor->depth;
  n->inner_in_call = native_actor_in_call(n->actor);
}

void nest_outer(void* raw) {
  Nest* n = (Nest*)raw;
  int error = -1;
  native_actor_call(n->actor, nest_inner, n, &error);
}

TEST_F(ActorFixture, OwnerCallsRunAtOnceAndNest) {
  Nest n = {actor, 0, 0};
  int error = -1;
  // The outer call runs at depth 1 and calls in again, so the inner one sees depth 2.
  ASSERT_EQ(native_actor_call(actor, nest_outer, &n, &error), 1);
  EXPECT_EQ(n.inner_depth, 2u);
  EXPECT_EQ(n.inner_in_call, 1);
  EXPECT_EQ(native_actor_in_call(actor), 0);
  EXPECT_EQ(actor->top, nullptr);
  EXPECT_EQ(native_actor_call(actor, nullptr, nullptr, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  actor->depth = UINT32_MAX;  // the nesting counter is full
  EXPECT_EQ(native_actor_call(actor, nest_inner, &n, &error), 0);
  EXPECT_EQ(error, ZARN_EOVERFLOW);
  // Back to the real depth before TearDown destroys the actor.
  actor->depth = 0;
}

struct InsideCall {
  ActorFixture* f;
  std::vector<std::string> seen_inside;
};

void drain_inside(void* raw) {
  InsideCall* in = (InsideCall*)raw;
  in->f->drain();
  // Copied while still inside the call, because the later drain at depth 0 adds to the same log.
  in->seen_inside = in->f->log.lines;
}

struct HeldDrain {
  Log* log;
  NativeActor* actor;
};

void held_then_drain(void* raw) {
  HeldDrain* h = (HeldDrain*)raw;
  h->log->lines.push_back("held1-start");
  int error = -1;
  native_actor_drain_calls(h->actor, &error);  // a held call is running: nothing more runs here
  h->log->lines.push_back("held1-end");
}

// The plain call is queued first, yet a drain inside a call passes it over and runs the two held
// ones. The first held call drains again, but held2 starts only after it has ended, so queued held
// calls do not nest in each other.
TEST_F(ActorFixture, QueuedCallsWaitForDepthZeroUnlessHeld) {
  Caller plain;
  plain.step = {&log, "plain"};
  plain.start(actor);
  wait_queued(actor, 1);

  HeldDrain hd = {&log, actor};
  // Not a Caller, since that runs only log_step and this call has to drain from inside.
  std::thread held1([&] {
    NativeActorHold hold = {};
    ASSERT_EQ(native_actor_hold(actor, &hold), 0);
    int error = -1;
    EXPECT_EQ(native_actor_call_held(&hold, held_then_drain, &hd, &error), 1);
    native_actor_release(&hold);
  });
  wait_queued(actor, 2);
  Caller held2;
  held2.step = {&log, "held2"};
  held2.held = true;
  held2.start(actor);
  wait_queued(actor, 3);

  InsideCall in = {this, {}};
  int error = -1;
  ASSERT_EQ(native_actor_call(actor, drain_inside, &in, &error), 1);
  const std::vector<std::string> inside = {"held1-start", "held1-end", "held2"};
  EXPECT_EQ(in.seen_inside, inside);
  EXPECT_EQ(queued(actor), 1u);  // the plain call still waits for depth 0
  drain();
  plain.join();
  held1.join();
  held2.join();
  EXPECT_EQ(plain.ok, 1);
  EXPECT_EQ(held2.ok, 1);
  const std::vector<std::string> all = {"held1-start", "held1-end", "held2", "plain"};
  EXPECT_EQ(log.lines, all);
}

TEST_F(ActorFixture, ExclusiveRegionsShutOtherCallersOut) {
  // Only the addresses serve as identities; the characters are not read.
  static const char kRegion = 'R', kOther = 'O';
  NativeActorFrame frame = {};
  ASSERT_EQ(native_actor_frame_push(actor, &frame, &kRegion), 0);
  NativeActorFrame stray = {};
  EXPECT_EQ(native_actor_exclusive_begin(actor, &kRegion, &stray), ZARN_EPERM);  // not on the stack
  ASSERT_EQ(native_actor_exclusive_begin_top(actor, &kRegion), 0);
  EXPECT_EQ(native_actor_exclusive_begin_top(actor, &kOther), ZARN_EBUSY);
  EXPECT_EQ(native_actor_exclusive_held(actor, &kRegion), 1);
  EXPECT_EQ(native_actor_exclusive_blocked(actor), 0);

  Caller other, mine;
  other.step = {&log, "other"};
  other.identity = &kOther;
  mine.step = {&log, "mine"};
  mine.identity = &kRegion;
  other.start(actor);
  wait_queued(actor, 1);
  // Queued behind other, so its running first later on shows that a drain passes over calls the
  // region blocks.
  mine.start(actor);
  wait_queued(actor, 2);

  // Another thread cannot hold the actor while the region is open.
  int hold_rc = -1;
  std::thread([&] {
    NativeActorHold hold = {};
    hold_rc = native_actor_hold(actor, &hold);
  }).join();
  EXPECT_EQ(hold_rc, ZARN_EAGAIN);

  drain();  // the region's frame is on the stack: nothing runs
  EXPECT_TRUE(log.lines.empty());

  // Popping the frame does not end the region. It stays open with no frame on the stack, and then
  // even the owner thread is refused at once under another identity.
  ASSERT_EQ(native_actor_frame_pop(&frame), 0);
  EXPECT_EQ(actor->exclusive_frame, nullptr);
  EXPECT_EQ(native_actor_exclusive_blocked(actor), 1);
  int error = -1;
  Step direct = {&log, "direct"};
  EXPECT_EQ(native_actor_call_as(actor, &kOther, log_step, &direct, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  drain();  // the region's owner is not on the stack: only its identity's calls run
  EXPECT_EQ(log.lines, std::vector<std::string>{"mine"});
  mine.join();

  EXPECT_EQ(native_actor_exclusive_end(actor, &kRegion), ZARN_EBUSY);  // not held on the stack
  // Ending needs a frame with the region's identity on the stack, but not the very frame it was
  // begun with.
  NativeActorFrame again = {};
  ASSERT_EQ(native_actor_frame_push(actor, &again, &kRegion), 0);
  ASSERT_EQ(native_actor_exclusive_end(actor, &kRegion), 0);
  ASSERT_EQ(native_actor_frame_pop(&again), 0);
  drain();
  other.join();
  const std::vector<std::string> all = {"mine", "other"};
  EXPECT_EQ(log.lines, all);
  EXPECT_EQ(other.ok, 1);
}

TEST_F(ActorFixture, HoldsAndQueuedCallsBlockDestroy) {
  NativeActorHold hold = {};
  ASSERT_EQ(native_actor_hold(actor, &hold), 0);
  EXPECT_EQ(native_actor_hold(actor, &hold), ZARN_EINVAL);  // in use
  int error = -1;
  EXPECT_EQ(native_actor_destroy(&actor, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  // A refused destroy leaves the handle set, so the actor can still be used.
  ASSERT_NE(actor, nullptr);
  NativeActorFrame frame = {};
  ASSERT_EQ(native_actor_frame_push(actor, &frame, &hold), 0);
  // Holds and regions shut each other out: an open region refuses a hold from another thread, and
  // an existing hold refuses a new region.
  EXPECT_EQ(native_actor_exclusive_begin_top(actor, &hold), ZARN_EBUSY);  // a hold exists
  ASSERT_EQ(native_actor_frame_pop(&frame), 0);
  ASSERT_EQ(native_actor_release(&hold), 0);
  EXPECT_EQ(native_actor_release(&hold), ZARN_EINVAL);

  actor->holds = UINT32_MAX;
  NativeActorHold full = {};
  EXPECT_EQ(native_actor_hold(actor, &full), ZARN_EOVERFLOW);
  // The real count again, since a remaining hold would block destroy.
  actor->holds = 0;

  Caller waiting;
  waiting.step = {&log, "late"};
  waiting.start(actor);
  wait_queued(actor, 1);
  // The caller is still blocked on its queued call, so that call has to run before the actor can
  // go.
  EXPECT_EQ(native_actor_destroy(&actor, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  drain();
  waiting.join();
  EXPECT_EQ(log.lines, std::vector<std::string>{"late"});
}

TEST_F(ActorFixture, ClosedActorAnswers105) {
  actor->closed = 1;  // the state a destroy leaves when freeing the mutex failed
  int call_error = -1, post_error = -1, hold_rc = -1;
  // Call, hold and post are tried off the owner thread; after the join their results can be read
  // here.
  std::thread([&] {
    Step s = {&log, "never"};
    EXPECT_EQ(native_actor_call(actor, log_step, &s, &call_error), 0);
    NativeActorHold hold = {};
    hold_rc = native_actor_hold(actor, &hold);
    EXPECT_EQ(native_actor_post(actor, log_step, &s, &post_error), 0);
  }).join();
  EXPECT_EQ(call_error, ZARN_ECANCELED);
  EXPECT_EQ(hold_rc, ZARN_ECANCELED);
  EXPECT_EQ(post_error, ZARN_ECANCELED);
  // Undone before TearDown destroys the actor.
  actor->closed = 0;
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(ActorFixture, PumpRunsPostedTasksAndWakesForCalls) {
  Step task = {&log, "task"};
  // Posting does not wait for the task to run: this thread is joined before the first pump, which
  // would hang if post blocked as a call does.
  std::thread([&] {
    int error = -1;
    EXPECT_EQ(native_actor_post(actor, log_step, &task, &error), 1);
    EXPECT_EQ(native_actor_pump(actor, &error), 0);  // off the owner thread
    EXPECT_EQ(error, ZARN_EINVAL);
    NativeActorFrame frame = {};
    EXPECT_EQ(native_actor_frame_push(actor, &frame, nullptr), ZARN_EPERM);
  }).join();
  int error = -1;
  ASSERT_EQ(native_actor_pump(actor, &error), 1);
  EXPECT_EQ(log.lines, std::vector<std::string>{"task"});
  ASSERT_EQ(native_actor_pump(actor, &error), 1);  // nothing left: yields

  // A long pump wait ends once a call is queued, and runs it. The call is queued only once
  // the pump is waiting, so the wait must end on the call's wake-up, not its time limit.
  Caller caller;
  caller.step = {&log, "call"};
  caller.after_a_pump_waits = true;
  caller.start(actor);
  ASSERT_EQ(native_actor_pump_wait(actor, 60000, &error), 1);
  caller.join();
  // The size also shows that the posted task ran only once over all the pumps.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines.back(), "call");
  ASSERT_EQ(native_actor_pump_1ms(actor, &error), 1);  // times out normally

  // Tasks that never ran are freed by destroy.
  ASSERT_EQ(native_actor_post(actor, log_step, &task, &error), 1);
}

TEST_F(ActorFixture, FramesAndThreadDrain) {
  NativeActorFrame a = {}, b = {};
  ASSERT_EQ(native_actor_frame_push(actor, &a, nullptr), 0);
  // A frame already on the stack cannot be pushed again. Frames leave in reverse order, so a
  // cannot be popped while b is above it, and a second pop of the same frame is an error.
  EXPECT_EQ(native_actor_frame_push(actor, &a, nullptr), ZARN_EINVAL);
  ASSERT_EQ(native_actor_frame_push(actor, &b, nullptr), 0);
  EXPECT_EQ(native_actor_frame_is_top(actor, &b), 1);
  EXPECT_EQ(native_actor_frame_pop(&a), ZARN_EBUSY);
  int error = -1;
  EXPECT_EQ(native_actor_destroy(&actor, &error), 0);  // frames on the stack
  EXPECT_EQ(error, ZARN_EBUSY);
  ASSERT_EQ(native_actor_frame_pop(&b), 0);
  ASSERT_EQ(native_actor_frame_pop(&a), 0);
  EXPECT_EQ(native_actor_frame_pop(&a), ZARN_EINVAL);

  NativeActor* second = nullptr;
  ASSERT_EQ(native_actor_create(&second, &error), 1);
  EXPECT_EQ(native_actor_create(&second, &error), 0);  // slot not empty
  Caller one, two;
  one.step = {&log, "one"};
  two.step = {&log, "two"};
  one.start(actor);
  two.start(second);
  wait_queued(actor, 1);
  wait_queued(second, 1);
  // Both actors belong to this thread, so one drain runs the queued calls of both.
  ASSERT_EQ(native_actor_drain_thread(&error), 1);
  one.join();
  two.join();
  // Only the count is checked, so the order between the two actors is left open.
  EXPECT_EQ(log.lines.size(), 2u);
  // TearDown destroys only the fixture's own actor, so this one has to go here.
  ASSERT_EQ(native_actor_destroy(&second, &error), 1);
  EXPECT_EQ(second, nullptr);
}

}  // namespace
