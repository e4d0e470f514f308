/*
 * Checks the engine's lock across real threads, then its creation, output start, record release
 * and destruction. The lock belongs to a thread, can be taken repeatedly and can be lent: the
 * holder has a function run on an actor's thread, which may lock for itself meanwhile, and then
 * gets its old depth back. Lock cases post steps to harness threads and compare positions in a
 * shared log to prove order. The lifecycle tests set engine fields by hand to provoke each
 * refusal, and count allocations to find leaks.
 */
#include "audio/engine/voice/sound_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string.h>

#include "audio/engine/voice/sound_memory.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/platform/thread.h"
#include "tests/support/sound_engine_doubles.h"

namespace {

// Identifies each thread in the lock log and in sound_test_thread_current, so a test can tell who
// took the lock or ran a body.
enum : int { ENGINE_TAG = 0, A_TAG = 1, B_TAG = 2, OTHER_ACTOR_TAG = 3, LENDER_TAG = 4 };

// The engine, its engine thread (an actor owner), two plain threads, a second actor thread
// and a lender thread, with one lock log.
struct LockRig {
  SoundEngine* engine = nullptr;
  SoundLockLog log;
  SoundTestThread engine_thread, a, b, other_actor, lender;

  LockRig() {
    x87_environment_init();
    EXPECT_EQ(sound_engine_create(&engine), 0);
    // The last argument makes the thread the owner of an actor. Only such threads can be the
    // target of a lend.
    sound_test_thread_start(&engine_thread, ENGINE_TAG, true);
    sound_test_thread_start(&a, A_TAG, false);
    sound_test_thread_start(&b, B_TAG, false);
    sound_test_thread_start(&other_actor, OTHER_ACTOR_TAG, true);
    sound_test_thread_start(&lender, LENDER_TAG, false);
  }
  ~LockRig() {
    // The threads are stopped before the engine goes away, because their steps use it and a lock
    // still held would make the destroy call return ZARN_EBUSY.
    for (SoundTestThread* t : {&engine_thread, &a, &b, &other_actor, &lender}) sound_test_thread_stop(t);
    EXPECT_EQ(sound_engine_destroy(&engine), 0);
  }
  // Posts a step and waits for the thread to go idle, so the step can safely hold references to
  // the caller's locals. A case that posts without this must wait for idle itself before its
  // locals go out of scope.
  void run(SoundTestThread* t, std::function<void()> step) {
    sound_test_thread_post(t, std::move(step));
    ASSERT_TRUE(sound_test_thread_idle(t));
  }
  bool idle() {
    bool ok = true;
    // The wait stands before the && so that it still happens for the remaining threads after one
    // has failed.
    for (SoundTestThread* t : {&engine_thread, &a, &b, &other_actor, &lender}) ok = sound_test_thread_idle(t) && ok;
    return ok;
  }
};

// Carries a body through the plain void pointer that the engine passes to its callback. run_lent
// uses only body, so rig may be null.
struct Lent {
  LockRig* rig;
  std::function<void()> body;
};

void run_lent(void* data) { ((Lent*)data)->body(); }

// Lends the lock held by the calling harness thread to the engine thread for body.
int lend(LockRig* rig, Lent* lent, int* error) {
  // Returns 1 when the body has run and 0 when the lend was refused, with the reason in error.
  return sound_engine_call_on_actor(rig->engine, rig->engine_thread.actor, run_lent, lent, error);
}

void case_twice_taken_twice_released(LockRig& r) {
  r.run(&r.a, [&] {
    EXPECT_EQ(sound_lock_log_take(&r.log, r.engine), 0);
    EXPECT_EQ(sound_lock_log_take(&r.log, r.engine), 0);
    EXPECT_EQ(r.engine->depth.load(), 2);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
    EXPECT_EQ(r.engine->depth.load(), 0);
    // Two takes allow exactly two releases. The third finds the lock free and is refused, and must
    // not push the depth below zero.
    EXPECT_EQ(sound_engine_unlock(r.engine), ZARN_EPERM);
  });
  // Free: another thread takes it at depth 1 at once.
  r.run(&r.b, [&] {
    EXPECT_EQ(sound_engine_lock(r.engine), 0);
    EXPECT_EQ(r.engine->depth.load(), 1);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
  });
}

void case_unlock_by_non_owner(LockRig& r) {
  // A plain variable is enough, because run waits for a to go idle before b starts and reads it.
  uintptr_t a_id = 0;
  r.run(&r.a, [&] {
    a_id = platform_thread_identity();
    // The step ends with the lock still held. Ownership stays with the thread between steps, which
    // lets b try a release in the meantime.
    EXPECT_EQ(sound_engine_lock(r.engine), 0);
  });
  r.run(&r.b, [&] {
    EXPECT_EQ(sound_engine_unlock(r.engine), ZARN_EPERM);
    EXPECT_EQ(r.engine->depth.load(), 1);
    EXPECT_EQ(r.engine->owner.load(), a_id);
    EXPECT_EQ(sound_engine_lock_held(r.engine), 0);
  });
  r.run(&r.a, [&] {
    EXPECT_EQ(sound_engine_lock_held(r.engine), 1);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
  });
}

void case_call_without_lock(LockRig& r) {
  std::atomic<int> ran{0};
  Lent lent{&r, [&] { ran = 1; }};
  r.run(&r.a, [&] {
    // Starts at a value the call does not produce, so the check proves that error was really
    // written.
    int error = -1;
    EXPECT_EQ(lend(&r, &lent, &error), 0);
    EXPECT_EQ(error, ZARN_EPERM);
  });
  EXPECT_EQ(ran.load(), 0);
}

// Only one lend can be open at a time. Thread a lends to the engine thread, whose body locks
// normally and then tries to lend on to a second actor. That is refused with ZARN_EBUSY, the inner
// body never runs, and the outer lend still completes.
void case_lend_while_lent(LockRig& r) {
  std::atomic<int> inner_ran{0}, outer_ran{0};
  Lent inner{&r, [&] { inner_ran = 1; }};
  Lent outer{&r, [&] {
    outer_ran = 1;
    // The engine thread holds the lent lock; it owns no other actor.
    EXPECT_EQ(sound_engine_lock(r.engine), 0);
    int error = -1;
    EXPECT_EQ(sound_engine_call_on_actor(r.engine, r.other_actor.actor, run_lent, &inner, &error), 0);
    EXPECT_EQ(error, ZARN_EBUSY);
    // Gives up the level taken in this body, so that a can take the lock back when the lend ends.
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
  }};
  r.run(&r.a, [&] {
    EXPECT_EQ(sound_engine_lock(r.engine), 0);
    int error = -1;
    EXPECT_EQ(lend(&r, &outer, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
  });
  EXPECT_EQ(outer_ran.load(), 1);
  EXPECT_EQ(inner_ran.load(), 0);
}

// Thread b asks for the lock while it is lent out. It must get it neither during the lent call nor
// in the gap when the lock returns to a, but only after a has released it.
void case_third_thread_waits_for_lend(LockRig& r) {
  std::atomic<int> lend_running{0}, b_asking{0};
  Lent lent{&r, [&] {
    lend_running = 1;
    EXPECT_TRUE(sound_test_wait_for([&] { return b_asking.load() != 0; }));
    // Give b time to reach its wait; the order check below does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sound_lock_log_mark(&r.log, 2);
  }};
  // Posted without waiting, since the lent body does not finish until b has asked, and b is
  // started further down.
  sound_test_thread_post(&r.a, [&] {
    EXPECT_EQ(sound_engine_lock(r.engine), 0);
    int error = -1;
    EXPECT_EQ(lend(&r, &lent, &error), 1);
    sound_lock_log_mark(&r.log, 3);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
  });
  ASSERT_TRUE(sound_test_wait_for([&] { return lend_running.load() != 0; }));
  r.run(&r.b, [&] {
    b_asking = 1;
    EXPECT_EQ(sound_lock_log_take(&r.log, r.engine), 0);
    EXPECT_EQ(r.engine->depth.load(), 1);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
  });
  // Both threads must be done before the log is read and before the captured locals disappear.
  ASSERT_TRUE(r.idle());
  int taken = sound_lock_log_find(&r.log, SOUND_LOCK_TAKEN, B_TAG);
  ASSERT_GE(taken, 0);
  // Positions in the log give the order of events: b's take must come after mark 2 from the lent
  // body and mark 3 from a.
  EXPECT_GT(taken, sound_lock_log_find(&r.log, SOUND_LOCK_MARK, ENGINE_TAG, 2));
  EXPECT_GT(taken, sound_lock_log_find(&r.log, SOUND_LOCK_MARK, A_TAG, 3));
  EXPECT_EQ(sound_lock_log_events(&r.log)[taken].depth, 1);
}

// Covers a possible deadlock: a waits for the engine thread to run the lent call, while the engine
// thread waits for the lock that a has lent. The request has to run pending calls on its actor
// while it waits, or neither would move on.
void case_actor_owner_asks_during_lend(LockRig& r) {
  std::atomic<int> busy{0}, lending{0}, asked{0}, ran_on{-1}, ran_in_ask{0}, ran_in_call{0};
  Lent lent{&r, [&] {
    ran_on = sound_test_thread_current();
    ran_in_ask = asked.load();
    ran_in_call = native_actor_in_call(r.engine_thread.actor);
  }};
  // The engine thread is busy with a step of its own, so the lent call stays pending
  // until the engine thread runs it from inside its own lock request.
  sound_test_thread_post(&r.engine_thread, [&] {
    busy = 1;
    EXPECT_TRUE(sound_test_wait_for([&] { return lending.load() != 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    asked = 1;
    EXPECT_EQ(sound_lock_log_take(&r.log, r.engine), 0);
    EXPECT_EQ(r.engine->depth.load(), 1);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
  });
  ASSERT_TRUE(sound_test_wait_for([&] { return busy.load() != 0; }));
  r.run(&r.a, [&] {
    EXPECT_EQ(sound_engine_lock(r.engine), 0);
    lending = 1;
    int error = -1;
    EXPECT_EQ(lend(&r, &lent, &error), 1);
    EXPECT_EQ(error, 0);
    sound_lock_log_mark(&r.log, 4);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
  });
  ASSERT_TRUE(r.idle());
  EXPECT_EQ(ran_on.load(), ENGINE_TAG);
  // asked is set just before the lock request, so reading 1 in the body shows that the call ran
  // inside that request and not earlier.
  EXPECT_EQ(ran_in_ask.load(), 1);
  EXPECT_EQ(ran_in_call.load(), 1);
  int taken = sound_lock_log_find(&r.log, SOUND_LOCK_TAKEN, ENGINE_TAG);
  ASSERT_GE(taken, 0);
  EXPECT_GT(taken, sound_lock_log_find(&r.log, SOUND_LOCK_MARK, A_TAG, 4));
}

// The lent body sees depth 0, whatever the lender held. With 5 takes the depth goes from 5 to 0
// and back to 5, after which five releases succeed and a sixth is refused.
void case_depth_kept_across_lend(LockRig& r) {
  for (int32_t depth : {1, 2, 5}) {
    SCOPED_TRACE(depth);
    std::atomic<int32_t> depth_inside{-1};
    Lent lent{&r, [&] { depth_inside = r.engine->depth.load(); }};
    r.run(&r.a, [&] {
      for (int32_t i = 0; i < depth; ++i) EXPECT_EQ(sound_engine_lock(r.engine), 0);
      int error = -1;
      EXPECT_EQ(lend(&r, &lent, &error), 1);
      EXPECT_EQ(r.engine->depth.load(), depth);
      // The mutex keeps a count of its own, which must be restored in step with the engine's or
      // later releases would not match.
      EXPECT_EQ(r.engine->lock_mutex.depth, (uint32_t)depth);
      EXPECT_EQ(sound_engine_lock_held(r.engine), 1);
      EXPECT_EQ(r.engine->lent, 0u);
      for (int32_t i = 0; i < depth; ++i) EXPECT_EQ(sound_engine_unlock(r.engine), 0);
      EXPECT_EQ(sound_engine_unlock(r.engine), ZARN_EPERM);
    });
    EXPECT_EQ(depth_inside.load(), 0);
  }
}

void case_lent_call_locks_normally(LockRig& r) {
  std::atomic<int> done{0};
  Lent lent{&r, [&] {
    EXPECT_EQ(sound_engine_lock(r.engine), 0);
    EXPECT_EQ(sound_engine_lock_held(r.engine), 1);
    EXPECT_EQ(sound_engine_lock(r.engine), 0);
    EXPECT_EQ(r.engine->depth.load(), 2);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
    // The body can release only the levels it took itself. The lender's levels are out of its
    // reach.
    EXPECT_EQ(sound_engine_unlock(r.engine), ZARN_EPERM);
    done = 1;
  }};
  r.run(&r.a, [&] {
    EXPECT_EQ(sound_engine_lock(r.engine), 0);
    int error = -1;
    EXPECT_EQ(lend(&r, &lent, &error), 1);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
  });
  EXPECT_EQ(done.load(), 1);
}

// When the caller already owns the target actor nothing needs to be handed over: the body runs at
// once on the same thread, lent stays 0 and the caller keeps its level.
void case_call_on_own_actor(LockRig& r) {
  std::atomic<int> ran_on{-1}, lent_inside{-1};
  Lent lent{&r, [&] {
    ran_on = sound_test_thread_current();
    lent_inside = (int)r.engine->lent;
  }};
  r.run(&r.engine_thread, [&] {
    EXPECT_EQ(sound_engine_lock(r.engine), 0);
    int error = -1;
    EXPECT_EQ(lend(&r, &lent, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(r.engine->depth.load(), 1);
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
  });
  EXPECT_EQ(ran_on.load(), ENGINE_TAG);
  EXPECT_EQ(lent_inside.load(), 0);
}

struct LockCase {
  const char* name;
  void (*run)(LockRig&);
};

const LockCase LOCK_CASES[] = {
    {"twice taken, twice released, third release refused", case_twice_taken_twice_released},
    {"a release by a thread that does not own it", case_unlock_by_non_owner},
    {"a lend without the lock", case_call_without_lock},
    {"a lend from a non-actor thread while lent", case_lend_while_lent},
    {"a third thread waits for the lend", case_third_thread_waits_for_lend},
    {"the actor's owner asks outside the lent call", case_actor_owner_asks_during_lend},
    {"the lender's depth survives the lend", case_depth_kept_across_lend},
    {"the lent call takes and releases the lock", case_lent_call_locks_normally},
    {"a call on the caller's own actor runs directly", case_call_on_own_actor},
};

TEST(SoundEngineLock, Cases) {
  for (const LockCase& c : LOCK_CASES) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case keeps the log and lock state of one case out of the next.
    LockRig rig;
    c.run(rig);
    // The threads have to be idle before the engine's fields are read from this one.
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.engine->depth.load(), 0);
    EXPECT_EQ(rig.engine->lent, 0u);
  }
}

TEST(SoundEngineLock, NullEngine) {
  EXPECT_EQ(sound_engine_lock(nullptr), ZARN_EINVAL);
  // Unlocking null reports ZARN_EPERM, like any release by a thread that is not the owner, while
  // locking null reports ZARN_EINVAL.
  EXPECT_EQ(sound_engine_unlock(nullptr), ZARN_EPERM);
  int error = -1;
  EXPECT_EQ(sound_engine_call_on_actor(nullptr, nullptr, run_lent, nullptr, &error), 0);
  // With a null engine the call returns 0 without writing error, so a caller that reads it has to
  // set it beforehand.
  EXPECT_EQ(error, -1);  // untouched
}

// A stress run: two threads lock and unlock in a loop while a third lends a thousand times. A
// depth other than 1 in the loops would mean that a lend had leaked levels to a waiting thread.
TEST(SoundEngineLock, ThousandLendsAgainstTwoLockingThreads) {
  LockRig r;
  std::atomic<int> stop{0}, lent_calls{0};
  std::atomic<uint64_t> loops_a{0}, loops_b{0};
  Lent lent{&r, [&] {
    EXPECT_EQ(sound_engine_lock(r.engine), 0);
    lent_calls++;
    EXPECT_EQ(sound_engine_unlock(r.engine), 0);
  }};
  auto locker = [&](std::atomic<uint64_t>* loops) {
    // The pointer is captured by value because it is a parameter of the outer lambda and is gone
    // once that returns.
    return [&r, &stop, loops] {
      while (!stop.load()) {
        EXPECT_EQ(sound_engine_lock(r.engine), 0);
        EXPECT_EQ(r.engine->depth.load(), 1);
        EXPECT_EQ(sound_engine_unlock(r.engine), 0);
        (*loops)++;
      }
    };
  };
  sound_test_thread_post(&r.a, locker(&loops_a));
  sound_test_thread_post(&r.b, locker(&loops_b));
  sound_test_thread_post(&r.lender, [&] {
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(sound_engine_lock(r.engine), 0);
      int error = -1;
      EXPECT_EQ(lend(&r, &lent, &error), 1);
      EXPECT_EQ(error, 0);
      ASSERT_EQ(sound_engine_unlock(r.engine), 0);
    }
    // Ends both loops. Without it the two locking threads would never go idle.
    stop = 1;
  });
  ASSERT_TRUE(r.idle());
  EXPECT_EQ(lent_calls.load(), 1000);
  EXPECT_GT(loops_a.load(), 0u);
  EXPECT_GT(loops_b.load(), 0u);
}

// A lend whose mutex step fails cannot restore the lock: the process ends with one line.
// Here the engine claims a level the mutex does not hold, so giving it back fails.
void lend_with_a_broken_mutex() {
  x87_environment_init();
  SoundEngine* engine = nullptr;
  sound_engine_create(&engine);
  SoundTestThread actor_thread;
  sound_test_thread_start(&actor_thread, ENGINE_TAG, true);
  // Owner and depth are set by hand, so the ownership check passes although the mutex was never
  // locked.
  engine->owner.store(platform_thread_identity());
  engine->depth.store(1);
  Lent lent{nullptr, [] {}};
  int error = 0;
  sound_engine_call_on_actor(engine, actor_thread.actor, run_lent, &lent, &error);
}

TEST(SoundEngineLockDeathTest, FailedMutexStepWhileLendingEndsTheProcess) {
  // This style runs the statement in a freshly started copy of the test program, which suits a
  // body that starts threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(lend_with_a_broken_mutex(), "sound engine lock synchronization failed: 1");
}

// ---- engine ----------------------------------------------------------------------------------

// Counts allocations and refuses the one numbered fail_at (1-based; 0 never).
struct CountingMemory {
  SoundMemoryOps ops;
  const SoundMemoryOps* before = nullptr;
  uint32_t fail_at = 0;
  uint32_t allocations = 0;
  int64_t live = 0;
};

void* counting_zeroed(void* context, size_t size) {
  CountingMemory* m = (CountingMemory*)context;
  // A refused request is counted too, so after a failure allocations equals fail_at if nothing
  // more was tried.
  if (++m->allocations == m->fail_at) return nullptr;
  void* block = sound_memory_default()->zeroed(nullptr, size);
  if (block) m->live++;
  return block;
}

void counting_release(void* context, void* block) {
  CountingMemory* m = (CountingMemory*)context;
  m->live--;
  sound_memory_default()->release(nullptr, block);
}

struct MemoryScope {
  CountingMemory memory;
  explicit MemoryScope(uint32_t fail_at) {
    memory.ops = {&memory, counting_zeroed, counting_release};
    memory.fail_at = fail_at;
    memory.before = sound_memory_install(&memory.ops);
  }
  ~MemoryScope() { sound_memory_install(memory.before); }
};

TEST(SoundEngine, CreateSetsTheFormat) {
  SoundEngine* engine = nullptr;
  ASSERT_EQ(sound_engine_create(&engine), 0);
  EXPECT_EQ(engine->record_count, 218u);
  // The three ranges add up to the record count: 186 + 0 + 32 = 218.
  EXPECT_EQ(engine->range_sizes[0], 186u);
  EXPECT_EQ(engine->range_sizes[1], 0u);
  EXPECT_EQ(engine->range_sizes[2], 32u);
  EXPECT_EQ(engine->caps_a, 0x0420);
  EXPECT_EQ(engine->caps_b, 0x0024);
  EXPECT_EQ(engine->output_rate, 48000);
  EXPECT_EQ(engine->master_volume, 127);
  EXPECT_EQ(engine->steal_bias, 1);
  EXPECT_EQ(engine->send_level, 0);
  EXPECT_EQ(engine->output_started, 0);
  EXPECT_EQ(engine->pan_table, nullptr);
  for (uint64_t i = 0; i < engine->record_count; ++i) EXPECT_EQ(engine->records[i].kind, SOUND_RECORD_FREE);
  SoundEngine* second = engine;
  // The output pointer must be null on entry. This keeps a live engine from being overwritten and
  // lost.
  EXPECT_EQ(sound_engine_create(&second), ZARN_EINVAL);
  EXPECT_EQ(sound_engine_create(nullptr), ZARN_EINVAL);
  EXPECT_EQ(sound_engine_destroy(&engine), 0);
  EXPECT_EQ(engine, nullptr);
}

TEST(SoundEngine, CreateCleansUpAfterAFailedAllocation) {
  // Creation makes two allocations. When the second is refused, the first block must be given
  // back, and the count shows that no further request follows the failure.
  for (uint32_t fail_at : {1u, 2u}) {
    SCOPED_TRACE(fail_at);
    MemoryScope scope(fail_at);
    SoundEngine* engine = nullptr;
    EXPECT_EQ(sound_engine_create(&engine), ZARN_ENOMEM);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(scope.memory.live, 0);
    EXPECT_EQ(scope.memory.allocations, fail_at);
  }
}

TEST(SoundEngine, StartOutput) {
  x87_environment_init();
  SoundEngine* engine = nullptr;
  ASSERT_EQ(sound_engine_create(&engine), 0);
  // Record 200 lies in the last range, which starts at 186. A single used record is enough to
  // refuse the start, and the refusal must leave the output off, the pan table unset and the lock
  // released.
  engine->records[200].kind = SOUND_RECORD_VOICE;
  EXPECT_EQ(sound_engine_start_output(engine), ZARN_EBUSY);
  EXPECT_EQ(engine->output_started, 0);
  EXPECT_EQ(engine->pan_table, nullptr);
  EXPECT_EQ(engine->depth.load(), 0);
  engine->records[200].kind = SOUND_RECORD_FREE;
  // Walks the two pass flags through member pointers. Each is raised alone and cleared again, so a
  // refusal can be traced to that flag.
  for (uint8_t SoundEngine::*flag : {&SoundEngine::render_pass, &SoundEngine::voice_mix_pass}) {
    engine->*flag = 1;
    EXPECT_EQ(sound_engine_start_output(engine), ZARN_EBUSY);
    EXPECT_EQ(engine->output_started, 0);
    engine->*flag = 0;
  }

  ASSERT_EQ(sound_engine_start_output(engine), 0);
  EXPECT_EQ(engine->output_started, 1);
  EXPECT_EQ(engine->speaker_mode, 5);
  EXPECT_EQ(engine->panned_speakers, 5u);
  // The table is stored inside the engine's own pan block, so it needs no separate release.
  ASSERT_EQ(engine->pan_table, engine->pan_block.gains);
  uint8_t expected[SPEAKER_PAN_TABLE_BYTES];
  // These are the distinct values of the six angles below in rising order; 0x0000 occurs twice
  // there, which leaves five.
  const uint16_t speakers[5] = {0x0000, 0x2000, 0x6000, 0xA000, 0xE000};
  // The expected table comes from the same builder, so this checks that the engine passes the
  // right angles, not the gains themselves.
  ASSERT_EQ(speaker_pan_table_build(expected, speakers), 0);
  EXPECT_EQ(memcmp(engine->pan_table, expected, sizeof expected), 0);
  const uint16_t stereo[2] = {0xE000, 0x2000};
  const uint16_t six[6] = {0xE000, 0x0000, 0x2000, 0xA000, 0x6000, 0x0000};
  EXPECT_EQ(memcmp(engine->pan_block.stereo_angles, stereo, sizeof stereo), 0);
  EXPECT_EQ(memcmp(engine->pan_block.six_angles, six, sizeof six), 0);
  EXPECT_EQ(memcmp(engine->pan_block.speakers, speakers, sizeof speakers), 0);
  EXPECT_EQ(engine->depth.load(), 0);

  EXPECT_EQ(sound_engine_start_output(engine), ZARN_EINVAL);
  EXPECT_EQ(sound_engine_start_output(nullptr), ZARN_EINVAL);
  EXPECT_EQ(sound_engine_destroy(&engine), 0);
}

TEST(SoundEngine, DestroyRefusesWhileInUse) {
  SoundEngine* engine = nullptr;
  ASSERT_EQ(sound_engine_create(&engine), 0);
  // A second copy of the pointer goes to the destroy call, so the original is still there to
  // compare with after a refusal.
  SoundEngine* held = engine;
  ASSERT_EQ(sound_engine_lock(engine), 0);
  // Refused even though the caller itself is the one holding the lock.
  EXPECT_EQ(sound_engine_destroy(&held), ZARN_EBUSY);
  EXPECT_EQ(held, engine);
  EXPECT_EQ(sound_engine_unlock(engine), 0);  // still a working lock

  // From here each reason for a refusal is set on its own and undone before the next, so no check
  // passes because of an earlier one.
  engine->records[5].kind = SOUND_RECORD_INSTANCE;
  EXPECT_EQ(sound_engine_destroy(&held), ZARN_EBUSY);
  engine->records[5].kind = SOUND_RECORD_FREE;
  engine->instance_table = (SoundInstanceTable*)engine;  // any non-null table
  EXPECT_EQ(sound_engine_destroy(&held), ZARN_EBUSY);
  engine->instance_table = nullptr;
  engine->lent = 1;
  EXPECT_EQ(sound_engine_destroy(&held), ZARN_EBUSY);
  engine->lent = 0;
  engine->render_pass = 1;
  EXPECT_EQ(sound_engine_destroy(&held), ZARN_EBUSY);
  engine->render_pass = 0;
  EXPECT_EQ(held, engine);

  SoundEngine* none = nullptr;
  EXPECT_EQ(sound_engine_destroy(&none), ZARN_EINVAL);
  EXPECT_EQ(sound_engine_destroy(nullptr), ZARN_EINVAL);
  EXPECT_EQ(sound_engine_destroy(&held), 0);
  EXPECT_EQ(held, nullptr);
}

TEST(SoundEngine, ReleaseVoiceRecords) {
  // Installed before the engine is created, so both of its blocks are counted and are released
  // through the same operations.
  MemoryScope scope(0);
  SoundEngine* engine = nullptr;
  ASSERT_EQ(sound_engine_create(&engine), 0);
  EXPECT_EQ(sound_engine_release_voice_records(nullptr), ZARN_EBUSY);
  // The last of the 218 records, so the search for used ones has to reach the very end.
  engine->records[217].kind = SOUND_RECORD_VOICE;
  EXPECT_EQ(sound_engine_release_voice_records(engine), ZARN_EBUSY);
  engine->records[217].kind = SOUND_RECORD_FREE;
  engine->instance_table = (SoundInstanceTable*)engine;
  EXPECT_EQ(sound_engine_release_voice_records(engine), ZARN_EBUSY);
  engine->instance_table = nullptr;
  EXPECT_NE(engine->records, nullptr);

  EXPECT_EQ(sound_engine_release_voice_records(engine), 0);
  EXPECT_EQ(engine->records, nullptr);
  EXPECT_EQ(engine->record_count, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(engine->range_sizes[i], 0u);
  EXPECT_EQ(scope.memory.live, 1);  // the engine itself
  EXPECT_EQ(engine->depth.load(), 0);
  EXPECT_EQ(sound_engine_start_output(engine), ZARN_EINVAL);  // no records
  // Destroying must also work when the records are already gone.
  EXPECT_EQ(sound_engine_destroy(&engine), 0);
  EXPECT_EQ(scope.memory.live, 0);
}

}  // namespace
