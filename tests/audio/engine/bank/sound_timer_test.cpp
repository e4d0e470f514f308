/*
 * Checks when the entries of a sound timer table fire, refire, resume, fail and are released. A
 * fixture builds a sound core over test doubles and attaches one table to a mix thread control;
 * scheduled records count their calls and note the table's tick count. Tests that tick do so by
 * hand on their own thread, except the last, which starts the mix thread and lets it drive the
 * table. Errors met in a tick are read from the control's error field. Records live on the test's
 * stack, so their entries must be gone before the test returns.
 */
#include "audio/engine/bank/sound_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sound_output_doubles.h"

namespace {

// Writes six int16 values of silence per frame, so 256 frames clear 1536 values. Widening frames
// to 64 bits before multiplying keeps a large count from wrapping.
int silent_render(SoundEngine*, float* const*, uint32_t, uint32_t frames, int16_t* out, uint64_t) {
  for (uint64_t k = 0; k < (uint64_t)frames * 6; ++k) out[k] = 0;
  return ZARN_OK;
}

// Declared ahead because Timed points to the fixture while the fixture's methods take a Timed.
struct TimerTest;

// What one scheduled entry does each time it is called.
struct Timed {
  // TimerTest::schedule fills this in. A test that schedules by another route sets it itself,
  // because call goes through it without a check.
  TimerTest* test = nullptr;
  std::string name;
  int32_t done = 1;         // 0: periodic
  int32_t error = 0;
  int32_t error_at = 0;     // the call (1-based) that returns the error; 0: every call
  int32_t resume_once = 0;  // the first call asks to be resumed
  int32_t nested_tick = 0;  // the first call ticks the table again from inside
  int calls = 0;
  int releases = 0;
  // Starts at -1 so that a release with error 0 can be told from no release.
  int32_t release_error = -1;
  std::vector<uint32_t> fired_at;  // the table's tick count at each call
};

struct TimerTest : ::testing::Test {
  void SetUp() override {
    clock.absolute_waits = 1;
    scope = new ManualClockScope(&clock);
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(shared_block_provider_create(&provider), 0);
    output = new SoundOutputDouble(provider);
    ASSERT_EQ(sound_core_create(&core, &shared), 0);
    ASSERT_EQ(sound_core_start_mix_ring(core, provider), 0);
    // Set before the output starts, so the output meets the silent renderer from its first block.
    core->ring->render = silent_render;
    ASSERT_EQ(sound_engine_start_output(core->engine), 0);
    ASSERT_EQ(mix_thread_control_init(&control, core->engine, &core->table, core, 0.5f), 0);
    owner.engine = core->engine;
    ASSERT_EQ(sound_timer_table_init(&table, &owner), 0);
    // Comes after the output start: before it, attach would also answer 0 but register nothing,
    // which the next line would catch.
    ASSERT_EQ(sound_timer_attach(&table, &control), 0);
    ASSERT_EQ(table.registered, 1);
  }
  void TearDown() override {
    // A running mix thread would go on ticking the table, so it is stopped before the entries are
    // closed.
    if (thread) {
      int result = -1;
      mix_thread_stop(&thread, &result);
    }
    // Googletest calls TearDown even after a fatal failure in SetUp. A null owner means the table
    // was not linked, so there is nothing to close.
    if (table.owner) {
      EXPECT_EQ(sound_timer_close(&table), 0);
      EXPECT_EQ(sound_timer_detach(&table), 0);
    }
    // Zero shows that the table's callback and any probe a test added were taken off the control
    // again.
    EXPECT_EQ(control.tick_callback_count, 0u);
    // From here the order is the reverse of SetUp: core, output double, provider, clock scope.
    ASSERT_EQ(sound_core_destroy(&core), 0);
    delete output;
    EXPECT_EQ(shared_block_provider_destroy(&provider), 0);
    delete scope;
  }
  // Records the call before acting on it, so calls is already 1 when the first call ticks the
  // table again. A first call that asks to be resumed returns before done and error are set.
  static void call(SoundTimerResult* result, void* argument, SoundTimerEntry*) {
    Timed* t = (Timed*)argument;
    t->calls++;
    t->fired_at.push_back(t->test->table.tick_count);
    t->test->log.push_back(t->name);
    if (t->nested_tick && t->calls == 1) sound_timer_tick(&t->test->table);
    if (t->resume_once && t->calls == 1) {
      result->resume = 1;
      return;
    }
    result->done = t->done;
    // With error_at 12, calls 1 to 11 leave the result's error alone and call 12 sets it.
    if (t->error_at == 0 || t->error_at == t->calls) result->error = t->error;
  }
  static void release(void* user, int32_t error) {
    Timed* t = (Timed*)user;
    t->releases++;
    t->release_error = error;
  }
  // Passes t both as the callback's argument and as the release's user. The index starts at -2,
  // which is neither an entry nor the -1 of a refused schedule, so an index left unwritten shows
  // up in the caller.
  int32_t schedule(Timed* t, int32_t delay) {
    t->test = this;
    int32_t index = -2;
    EXPECT_EQ(sound_timer_schedule_with_release(&table, delay, call, t, t, release, payload, &index), 0);
    return index;
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) sound_timer_tick(&table);
  }
  // Ends what is still scheduled while the test's records live.
  void cancel_all() {
    int32_t done = 0;
    // The releases write to the Timed records, so they have to run here and not in TearDown, when
    // a test's locals are gone.
    EXPECT_EQ(sound_timer_cancel_all(&table, &done), 0);
  }

  ManualClock clock;
  ManualClockScope* scope = nullptr;
  SoundInstanceShared shared = {};
  SoundCore* core = nullptr;
  SharedBlockProvider* provider = nullptr;
  SoundOutputDouble* output = nullptr;
  MixThreadControl control = {};
  AudioOutputThread* thread = nullptr;
  SoundTimerOwner owner = {};
  SoundTimerTable table = {};
  uint8_t payload[SOUND_TIMER_PAYLOAD] = {1, 2, 3};
  // Names in call order across all records; fired_at alone cannot show the order within one tick.
  std::vector<std::string> log;
};

// The expected ticks fit a countdown that loses 10 per tick and fires once less than 5 is left: 14
// drops to 4 and fires on tick 1, 15 drops to 5 and waits for tick 2, and 0 still waits for the
// first tick.
TEST_F(TimerTest, DelaysFireOnTheirTickAndPeriodsRefire) {
  Timed d14, d15, p30, d0, p25;
  p25.name = "p25";
  p25.done = 0;
  d14.name = "14";
  d15.name = "15";
  p30.name = "p30";
  p30.done = 0;
  d0.name = "0";
  EXPECT_EQ(schedule(&d14, 14), 0);
  EXPECT_EQ(schedule(&d15, 15), 1);
  EXPECT_EQ(schedule(&p30, 30), 2);
  EXPECT_EQ(schedule(&d0, 0), 3);
  EXPECT_EQ(schedule(&p25, 25), 4);
  EXPECT_EQ(memcmp(table.entries[0].payload, payload, SOUND_TIMER_PAYLOAD), 0);
  tick(9);
  EXPECT_EQ(d14.fired_at, std::vector<uint32_t>({1}));
  EXPECT_EQ(d15.fired_at, std::vector<uint32_t>({2}));
  EXPECT_EQ(p30.fired_at, std::vector<uint32_t>({3, 6, 9}));
  EXPECT_EQ(d0.fired_at, std::vector<uint32_t>({1}));
  // A period that does not divide the tick carries its overshoot into the next round.
  EXPECT_EQ(p25.fired_at, std::vector<uint32_t>({3, 5, 8}));
  EXPECT_EQ(d14.releases, 1);
  EXPECT_EQ(d14.release_error, 0);
  EXPECT_EQ(p30.releases, 0);
  // A finished one-shot frees its entry, while the periodic ones stay active and keep the table
  // from being idle.
  EXPECT_EQ(table.entries[0].period, SOUND_TIMER_FREE);
  EXPECT_EQ(table.entries[2].active, 1);
  EXPECT_EQ(sound_timer_table_idle(&table), ZARN_EBUSY);
  EXPECT_EQ(control.error.load(), 0);
  // A paused table does not even count.
  table.paused = 1;
  tick(5);
  EXPECT_EQ(table.tick_count, 9u);
  EXPECT_EQ(p30.calls, 3);
  table.paused = 0;
  cancel_all();
  EXPECT_EQ(p30.releases, 1);
  EXPECT_EQ(p25.releases, 1);
}

TEST_F(TimerTest, SchedulingLimits) {
  Timed t[SOUND_TIMER_ENTRIES + 1];
  for (int i = 0; i < SOUND_TIMER_ENTRIES; ++i) EXPECT_EQ(schedule(&t[i], 100), i);
  int32_t index = 5, done = 0;
  t[SOUND_TIMER_ENTRIES].test = this;
  EXPECT_EQ(sound_timer_schedule_ex(&table, 100, call, &t[SOUND_TIMER_ENTRIES], nullptr, nullptr, payload, &index,
                                    &done),
            0);  // a full table is no error
  // The call answers 0 here, so a caller has to look at index to learn that nothing was scheduled.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(table.nesting, 0);
  int32_t all = 0;
  ASSERT_EQ(sound_timer_cancel_all(&table, &all), 0);
  for (int i = 0; i < SOUND_TIMER_ENTRIES; ++i) EXPECT_EQ(t[i].releases, 1) << i;
  EXPECT_EQ(sound_timer_table_idle(&table), 0);
  struct Case {
    const char* what;
    int32_t delay;
    SoundTimerFn callback;
    const uint8_t* payload;
    bool with_index;
    int result;
  };
  const Case cases[] = {
      {"negative delay", -1, call, payload, true, ZARN_EINVAL},
      {"far negative delay", -1000, call, payload, true, ZARN_EINVAL},
      {"no callback", 10, nullptr, payload, true, ZARN_EINVAL},
      {"no payload", 10, call, nullptr, true, ZARN_EINVAL},
      {"no index", 10, call, payload, false, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A value the refusal does not produce, so reading -1 afterwards proves that index was
    // written.
    index = 7;
    EXPECT_EQ(sound_timer_schedule(&table, c.delay, c.callback, &t[0], nullptr, c.payload,
                                   c.with_index ? &index : nullptr),
              c.result);
    if (c.with_index) {
      EXPECT_EQ(index, -1);
    }
    EXPECT_EQ(sound_timer_table_idle(&table), 0);  // nothing was scheduled
  }
  // A closed table refuses new entries. TearDown closes it a second time and expects 0 again.
  ASSERT_EQ(sound_timer_close(&table), 0);
  EXPECT_EQ(sound_timer_schedule(&table, 10, call, &t[0], nullptr, payload, &index), ZARN_EBUSY);
}

// Cancel matches callback and argument together: a1 to a3 share both and differ in their release
// user, while b has the same callback with another argument and stays.
TEST_F(TimerTest, CancelFreesEveryMatchingEntryAndRunsEachReleaseOnce) {
  Timed a1, a2, a3, b;
  Timed* shared_arg = &a1;
  for (Timed* t : {&a1, &a2, &a3}) {
    t->test = this;
    int32_t index = -1;
    ASSERT_EQ(sound_timer_schedule_with_release(&table, 50, call, shared_arg, t, release, payload, &index), 0);
  }
  b.name = "b";
  schedule(&b, 20);
  int32_t done = 0;
  ASSERT_EQ(sound_timer_cancel(&table, call, shared_arg, &done), 0);
  EXPECT_EQ(done, 1);
  // The repeat finds no match, still answers 0 and must not run a release again.
  ASSERT_EQ(sound_timer_cancel(&table, call, shared_arg, &done), 0);
  for (Timed* t : {&a1, &a2, &a3}) {
    EXPECT_EQ(t->releases, 1);
    EXPECT_EQ(t->calls, 0);
  }
  EXPECT_EQ(b.releases, 0);
  // Six ticks go past the cancelled delay of 50, due on tick 5, so a surviving entry would have
  // fired.
  tick(6);
  EXPECT_EQ(a1.calls, 0);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(b.releases, 1);
}

TEST_F(TimerTest, AResumedCallbackRunsAgainBeforeTheEntriesAfterIt) {
  Timed first, resumed, later;
  first.name = "first";
  resumed.name = "resumed";
  resumed.resume_once = 1;
  later.name = "later";
  schedule(&first, 10);
  schedule(&resumed, 10);
  schedule(&later, 10);
  tick();
  // The third entry was due on this tick too, but the walk stopped at entry 1 and kept that index
  // for the next tick.
  EXPECT_EQ(log, std::vector<std::string>({"first", "resumed"}));
  EXPECT_EQ(table.resume_pending, 1);
  EXPECT_EQ(table.resume_index, 1);
  tick();
  // The walk picks up at entry 1, whose second call finishes it, and then reaches the entry held
  // back one tick.
  EXPECT_EQ(log, std::vector<std::string>({"first", "resumed", "resumed", "later"}));
  EXPECT_EQ(table.resume_pending, 0);
  EXPECT_EQ(resumed.releases, 1);
  EXPECT_EQ(control.error.load(), 0);
}

// A stale release in the free entry a schedule takes runs first, and schedules again.
struct Nested {
  TimerTest* test;
  int32_t index = -2;
};

void schedule_from_release(void* user, int32_t) {
  Nested* n = (Nested*)user;
  // The argument is a Nested, which TimerTest::call would read as a Timed, so the test has to
  // cancel this entry before any tick.
  EXPECT_EQ(sound_timer_schedule(&n->test->table, 40, TimerTest::call, n, nullptr, n->test->payload, &n->index), 0);
}

TEST_F(TimerTest, AScheduleInsideAReleaseTakesTheNextFreeEntry) {
  Nested inner = {this};
  // Planted by hand: entry 0 is free but still carries a release and its user.
  table.entries[0].release = schedule_from_release;
  table.entries[0].user = &inner;
  Timed outer;
  EXPECT_EQ(schedule(&outer, 30), 0);
  // Entry 0 was already claimed when the release ran, so the inner schedule got entry 1 and the
  // outer one could fill entry 0 without overwriting it.
  EXPECT_EQ(inner.index, 1);
  EXPECT_EQ(table.entries[0].argument, &outer);
  EXPECT_EQ(table.entries[0].period, 30);
  EXPECT_EQ(table.entries[1].argument, &inner);
  EXPECT_EQ(table.entries[1].period, 40);
  EXPECT_EQ(table.entries[1].active, 1);
  EXPECT_EQ(table.nesting, 0);
  int32_t done = 0;
  ASSERT_EQ(sound_timer_cancel(&table, TimerTest::call, &inner, &done), 0);
  cancel_all();
  EXPECT_EQ(outer.releases, 1);
}

// The first call of outer ticks the table again. That nested walk calls outer once more and then
// inner, which asks to be resumed; a walk inside another cannot stop and wait for the next tick,
// so the table is marked stuck.
TEST_F(TimerTest, ANestedTickThatMustStopLeavesTheTableStuck) {
  Timed outer, inner;
  outer.name = "outer";
  outer.nested_tick = 1;
  outer.done = 0;  // periodic, so the nested walk may call it again
  inner.name = "inner";
  inner.resume_once = 1;
  schedule(&outer, 10);
  schedule(&inner, 10);
  tick();
  EXPECT_EQ(table.stuck, 1);
  EXPECT_EQ(control.error.load(), ZARN_ENOTSUP);
  EXPECT_EQ(table.run_depth, 0);
  EXPECT_EQ(table.entries[0].refire, 1);
  // Clearing the error also makes sure that the ZARN_EBUSY below comes from the next tick.
  control.error.store(0);  // as if the mix thread started again
  tick();
  EXPECT_EQ(control.error.load(), ZARN_EBUSY);
  EXPECT_EQ(outer.calls, 2);  // the nested tick called it again once; the stuck tick not at all
  int32_t done = 0;
  // Cancelling everything is the way out: it ends both entries and clears the mark, after which a
  // tick runs without error.
  ASSERT_EQ(sound_timer_cancel_all(&table, &done), 0);
  EXPECT_EQ(table.stuck, 0);
  EXPECT_EQ(outer.releases, 1);
  EXPECT_EQ(inner.releases, 1);
  control.error.store(0);
  tick();
  EXPECT_EQ(control.error.load(), 0);
}

TEST_F(TimerTest, TheFirstErrorStaysLatched) {
  Timed bad, worse;
  bad.error = ZARN_EIO;
  bad.done = 0;
  worse.error = ZARN_ENOMEM;
  schedule(&bad, 10);
  // Due on tick 2, the tick on which the first entry fails again. A walk that went on past that
  // failure would call this one.
  schedule(&worse, 20);
  tick();
  EXPECT_EQ(control.error.load(), ZARN_EIO);
  EXPECT_EQ(table.entries[0].refire, 1);  // not done with an error: called again next time
  tick();
  EXPECT_EQ(worse.calls, 0);  // the walk stops at the refired entry, again with its error
  EXPECT_EQ(bad.calls, 2);
  EXPECT_EQ(control.error.load(), ZARN_EIO);
  cancel_all();
}

TEST_F(TimerTest, LinksAndRegistration) {
  SoundTimerOwner other_owner = {};
  SoundTimerTable other = {};
  EXPECT_EQ(sound_timer_table_init(&table, &owner), ZARN_EINVAL);  // registered
  EXPECT_EQ(sound_timer_table_init(&other, nullptr), ZARN_EINVAL);
  other.paused = 1;
  ASSERT_EQ(sound_timer_table_init(&other, &other_owner), 0);
  EXPECT_EQ(other.paused, 1);  // kept
  EXPECT_EQ(other.entries[47].period, SOUND_TIMER_FREE);
  EXPECT_EQ(other_owner.table, &other);
  SoundEngine* engine = core->engine;
  EXPECT_EQ(sound_timer_table_bind_engine(&other, engine), 0);
  // The cast pointer merely supplies an address that differs from the bound engine.
  EXPECT_EQ(sound_timer_table_bind_engine(&other, (SoundEngine*)&other), ZARN_EBUSY);
  int32_t done = 0;
  EXPECT_EQ(sound_timer_count_tick(&other, &done), ZARN_EINVAL);  // not registered
  // The owner counts its registrations; a second control is refused.
  MixThreadControl second = {};
  // The same engine is used on purpose, so the refusal comes from the differing control and not
  // from an engine mismatch.
  second.engine = engine;
  other_owner.registration = &second;
  EXPECT_EQ(sound_timer_attach(&other, &control), ZARN_EBUSY);
  other_owner.registration = nullptr;
  other_owner.registrations = -1;
  EXPECT_EQ(sound_timer_attach(&other, &control), ZARN_EOVERFLOW);
  other_owner.registrations = 0;
  ASSERT_EQ(sound_timer_attach(&other, &control), 0);
  // One callback belongs to the fixture's table, the other to this one.
  EXPECT_EQ(control.tick_callback_count, 2u);
  EXPECT_EQ(other_owner.registrations, 1);
  EXPECT_EQ(sound_timer_count_tick(&other, &done), 0);
  EXPECT_EQ(other.tick_count, 0u);  // paused
  other.paused = 0;
  EXPECT_EQ(sound_timer_count_tick(&other, &done), 0);
  EXPECT_EQ(other.tick_count, 1u);
  // Registered without an engine: every call refuses.
  other.engine = nullptr;
  int32_t index = 0;
  Timed t;
  t.test = this;
  EXPECT_EQ(sound_timer_schedule(&other, 10, call, &t, nullptr, payload, &index), ZARN_EINVAL);
  EXPECT_EQ(sound_timer_cancel_all(&other, &done), ZARN_EINVAL);
  EXPECT_EQ(sound_timer_detach(&other), ZARN_EINVAL);
  other.engine = engine;
  // Detach waits for active entries until the table is closed, then runs what is left.
  ASSERT_EQ(sound_timer_schedule_with_release(&other, 10, call, &t, &t, release, payload, &index), 0);
  EXPECT_EQ(sound_timer_detach(&other), ZARN_EBUSY);
  // Pretends that a walk is in progress, during which close must not release entries.
  other.run_depth = 1;
  EXPECT_EQ(sound_timer_close(&other), ZARN_EBUSY);
  other.run_depth = 0;
  ASSERT_EQ(sound_timer_close(&other), 0);
  EXPECT_EQ(t.releases, 1);
  EXPECT_EQ(sound_timer_table_idle(&other), 0);
  // Close already ran the release, so detach leaves the count at 1 and clears the links on both
  // sides.
  ASSERT_EQ(sound_timer_detach(&other), 0);
  EXPECT_EQ(t.releases, 1);
  EXPECT_EQ(control.tick_callback_count, 1u);
  EXPECT_EQ(other_owner.registrations, 0);
  EXPECT_EQ(other_owner.registration, nullptr);
  EXPECT_EQ(other_owner.table, nullptr);
  EXPECT_EQ(other.owner, nullptr);
}

TEST_F(TimerTest, AttachBeforeTheOutputStartsRegistersNothing) {
  SoundEngine* engine = nullptr;
  ASSERT_EQ(sound_engine_create(&engine), 0);
  MixThreadControl idle = {};
  idle.engine = engine;
  SoundTimerOwner o = {};
  SoundTimerTable t = {};
  ASSERT_EQ(sound_timer_table_init(&t, &o), 0);
  EXPECT_EQ(sound_timer_attach(&t, &idle), 0);
  // Attach answered 0 all the same, so a caller that needs ticks has to check registered.
  EXPECT_EQ(t.registered, 0);
  EXPECT_EQ(o.registrations, 0);
  EXPECT_EQ(sound_timer_attach(&table, &idle), ZARN_EINVAL);  // another engine
  EXPECT_EQ(sound_timer_detach(&t), 0);
  EXPECT_EQ(sound_engine_destroy(&engine), 0);
}

// ---- on the mix thread ---------------------------------------------------------------------------

struct Counter {
  // Atomic because the mix thread adds to it and the test thread reads it.
  std::atomic<uint32_t> ticks{0};
};

void count_tick(void* user) { ((Counter*)user)->ticks.fetch_add(1); }

TEST_F(TimerTest, TheMixThreadDrivesTheTableUntilAnEntryFails) {
  Counter counter;
  MixThreadCallback probe = {count_tick, &counter};
  int added = 0;
  // Added after the table's own callback from SetUp, so in each tick it comes behind the table.
  ASSERT_EQ(mix_thread_add_tick_callback(&control, &probe, &added), 0);
  Timed d14, d15, p30, failing;
  d14.name = "14";
  d15.name = "15";
  p30.name = "p30";
  p30.done = 0;
  failing.name = "failing";
  failing.done = 0;
  failing.error = ZARN_EIO;
  failing.error_at = 12;  // the 12th call, on tick 12
  schedule(&d14, 14);
  schedule(&d15, 15);
  schedule(&p30, 30);
  // Takes entry 3, behind p30 in entry 2, which is why p30 still fires on tick 12 before the error
  // ends the walk.
  schedule(&failing, 10);
  int priority = -1;
  // Scheduling is finished before the thread starts; from here until the stop returns, the mix
  // thread works on the table and the records without a lock in this test.
  ASSERT_EQ(mix_thread_start(&thread, &control, &priority), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!thread->finished.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int result = -1;
  ASSERT_EQ(mix_thread_stop(&thread, &result), 0);
  EXPECT_EQ(result, ZARN_EIO);
  EXPECT_EQ(control.error.load(), ZARN_EIO);
  EXPECT_EQ(d14.fired_at, std::vector<uint32_t>({1}));
  EXPECT_EQ(d15.fired_at, std::vector<uint32_t>({2}));
  EXPECT_EQ(p30.fired_at, std::vector<uint32_t>({3, 6, 9, 12}));
  EXPECT_EQ(failing.calls, 12);
  EXPECT_EQ(table.tick_count, 12u);  // no tick after the error
  EXPECT_EQ(counter.ticks.load(), 11u);  // the probe runs after the table, which failed the 12th
  int done = 0;
  // The probe points at a local Counter, and TearDown expects no callback left on the control.
  ASSERT_EQ(mix_thread_remove_tick_callback(&control, &probe, &done), 0);
  cancel_all();
}

}  // namespace
