/*
 * Runs the real mix thread against a manual clock and an output double, and checks its tick
 * schedule, the ways to stop it and the error it ends with. The fixture registers one tick
 * callback, which runs on the mix thread, records the clock and can stall, block or call back on a
 * chosen tick. Test and callback share a probe: its atomics are for use while the thread runs, and
 * its plain results are read once the thread is joined. A thread has to be stopped before the core
 * beneath it is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/engine/core/mix_thread.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"
#include "tests/support/manual_clock.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_output_doubles.h"

namespace {

// Stands in for the engine's renderer and fills six channels per frame with zeros, so that timing
// is tested without any voices.
int silent_render(SoundEngine*, float* const*, uint32_t, uint32_t frames, int16_t* out, uint64_t) {
  for (uint64_t k = 0; k < (uint64_t)frames * 6; ++k) out[k] = 0;
  return ZARN_OK;
}

// What the tick callback on the mix thread sees and does.
struct Probe {
  ManualClock* clock = nullptr;
  std::vector<uint64_t> times;  // the clock at each tick
  std::atomic<uint32_t> ticks{0};
  uint32_t stall_at = UINT32_MAX;   // this tick takes 50 ms
  uint32_t hold_at = UINT32_MAX;    // this tick waits for the stop request
  uint32_t stop_self_at = UINT32_MAX;
  uint32_t hold_until_released_at = UINT32_MAX;  // this tick waits for release
  std::atomic<bool> release{false};
  uint32_t call_owner_at = UINT32_MAX;  // this tick calls the owner's actor and waits for it
  NativeActor* owner = nullptr;
  std::atomic<int> owner_calls{0};
  std::atomic<AudioOutputThread*> thread{nullptr};
  std::atomic<bool> holding{false};  // the held (or owner-calling) tick has begun
  // Written by the mix thread without a lock, so it may be read only after the join.
  int stop_self_result = -1;
};

void probe_tick(void* user) {
  Probe* p = static_cast<Probe*>(user);
  // The counter goes up at the very end of a tick. Here it is therefore the index of the current
  // tick, and for the test it is the number of finished ones: while tick 5 is held, it reads 5.
  uint32_t n = p->ticks.load();
  if (p->times.size() < 400) p->times.push_back(p->clock->now());
  if (n == p->stall_at) p->clock->advance(50000000);
  if (n == p->stop_self_at) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!p->thread.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));  // until the start has returned
    }
    // The stop takes the address of a pointer and may clear it, so it gets a local copy. The
    // shared pointer and the fixture's own stay as they were.
    AudioOutputThread* t = p->thread.load();
    int result = 0;
    p->stop_self_result = mix_thread_stop(&t, &result);
  }
  if (n == p->hold_at) {
    p->holding.store(true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      AudioOutputThread* t = p->thread.load();
      // The tick ends only when it sees the stop request, which proves that the request came in
      // the middle of it. The deadline keeps a missing request from blocking the thread for good.
      if (t && t->stop_request.load()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  if (n == p->call_owner_at) {
    p->holding.store(true);
    int error = 0;
    // Blocks the mix thread until the owner's actor has run the function. If the owner only waited
    // for the thread to end, the two would wait for each other.
    native_actor_call(p->owner, [](void* data) { static_cast<Probe*>(data)->owner_calls.fetch_add(1); }, p, &error);
  }
  if (n == p->hold_until_released_at) {
    p->holding.store(true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!p->release.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  p->ticks.fetch_add(1);
}

class MixThreadRunTest : public ::testing::Test {
 public:
  void SetUp() override {
    clock.absolute_waits = 1;
    // The manual clock is put in place before the core and the thread exist and is removed last,
    // so whatever they time during a test runs on it.
    scope = new ManualClockScope(&clock);
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(shared_block_provider_create(&provider), 0);
    output = new SoundOutputDouble(provider);
    ASSERT_EQ(sound_core_create(&core, &shared), 0);
    ASSERT_EQ(sound_core_start_mix_ring(core, provider), 0);
    ring = core->ring;
    // The renderer is swapped before the thread starts, as from then on the mix thread is the one
    // that calls it.
    ring->render = silent_render;
    ASSERT_EQ(sound_engine_start_output(core->engine), 0);
    ASSERT_EQ(mix_thread_control_init(&control, core->engine, &core->table, core, 0.5f), 0);
    probe.clock = &clock;
    MixThreadCallback entry = {probe_tick, &probe};
    int added = 0;
    ASSERT_EQ(mix_thread_add_tick_callback(&control, &entry, &added), 0);
    ASSERT_EQ(added, 1);
  }
  void TearDown() override {
    probe.release.store(true);  // a held tick must not outlive a failed test
    if (thread) {
      int result = -1;
      EXPECT_EQ(mix_thread_stop(&thread, &result), 0);
    }
    // The core goes first because its ring still owns a voice of the output double and destroys it
    // on the way. The double and then the provider can follow.
    ASSERT_EQ(sound_core_destroy(&core), 0);
    delete output;
    EXPECT_EQ(shared_block_provider_destroy(&provider), 0);
    delete scope;
  }
  void start() {
    int priority = -1;
    ASSERT_EQ(mix_thread_start(&thread, &control, &priority), 0);
    // Published only after the start has returned. Callbacks that need the handle wait for it to
    // become non-null, since the first ticks can run before this line.
    probe.thread.store(thread);
  }
  bool wait_ticks(uint32_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Also gives up when the thread has ended by itself, as no more ticks will come. The handle
    // has to be valid here, so this must not be called after a stop has cleared it.
    while (probe.ticks.load() < n && !thread->finished.load()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return probe.ticks.load() >= n;
  }

  ManualClock clock;
  ManualClockScope* scope = nullptr;
  SoundInstanceShared shared = {};
  SoundCore* core = nullptr;
  SharedBlockProvider* provider = nullptr;
  SoundOutputDouble* output = nullptr;
  MixRing* ring = nullptr;
  MixThreadControl control = {};
  AudioOutputThread* thread = nullptr;
  Probe probe;
};

TEST_F(MixThreadRunTest, TicksLandOnDeadlinesTenMillisecondsApart) {
  start();
  ASSERT_TRUE(wait_ticks(102));
  int result = -1;
  ASSERT_EQ(mix_thread_stop(&thread, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(control.running, 0);
  ASSERT_GE(probe.times.size(), 102u);
  // The first deadline is the start itself: the first two ticks share it.
  uint64_t first = probe.times[0];
  EXPECT_EQ(probe.times[1], first);
  // Tick 2 comes 10 ms after the first, tick 3 after 20 ms and tick 101 after exactly 1000 ms.
  // Comparing with the start and not with the previous tick means that any drift would add up and
  // show.
  for (uint32_t i = 2; i < 102; ++i) EXPECT_EQ(probe.times[i], first + (uint64_t)(i - 1) * 10000000u) << i;
}

TEST_F(MixThreadRunTest, StalledTickIsFollowedByItsMissedTicksOneMillisecondApart) {
  probe.stall_at = 10;
  start();
  ASSERT_TRUE(wait_ticks(20));
  int result = -1;
  ASSERT_EQ(mix_thread_stop(&thread, &result), 0);
  EXPECT_EQ(result, 0);
  uint64_t stalled = probe.times[10], ms = 1000000u;
  // Tick 10 begins at t and ends at t+50 ms, by which time the five deadlines from t+10 to t+50
  // have passed. They are made up at t+51 to t+55, and the next regular deadline is t+60.
  for (uint32_t k = 1; k <= 5; ++k) EXPECT_EQ(probe.times[10 + k], stalled + 50 * ms + k * ms) << k;
  EXPECT_EQ(probe.times[16], stalled + 60 * ms);  // back on the schedule
  EXPECT_EQ(probe.times[17], stalled + 70 * ms);
}

TEST_F(MixThreadRunTest, StopRequestedMidTickJoinsWithResultZero) {
  probe.hold_at = 5;
  start();
  // Five finished ticks only show that tick 4 is over. Tick 5 may not have begun yet, so the
  // holding flag has to be awaited as well.
  ASSERT_TRUE(wait_ticks(5));
  // The stop must come while the held tick runs, not before the thread has reached it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!probe.holding.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(probe.holding.load());
  int result = -1;
  EXPECT_EQ(mix_thread_stop(&thread, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(probe.ticks.load(), 6u);  // the held tick finished, and none came after it
  EXPECT_EQ(control.error.load(), 0);
}

TEST_F(MixThreadRunTest, TheStopInStepsAnswers16UntilTheHeldTickEndsThenJoins) {
  probe.hold_until_released_at = 3;
  start();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!probe.holding.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(probe.holding.load());
  int result = -1;
  for (int k = 0; k < 20; ++k) {
    // A step asks for the stop but does not wait for the held tick. It answers busy, keeps the
    // handle so that the call can be repeated, and sets the result to 0 in the meantime.
    ASSERT_EQ(mix_thread_stop_step(&thread, &result), ZARN_EBUSY) << k;
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(result, 0);
  }
  EXPECT_EQ(thread->stop_request.load(), 1);
  // The control still counts as running after twenty steps, and that changes only when a step has
  // joined the thread.
  EXPECT_EQ(control.running, 1);
  EXPECT_EQ(probe.ticks.load(), 3u);  // the held tick has not ended
  probe.release.store(true);
  int rc = ZARN_EBUSY;
  uint32_t calls = 0;
  // Once the tick is released, the number of steps until the join depends on scheduling. The loop
  // therefore accepts any number, and only the final state is checked.
  while (rc == ZARN_EBUSY && std::chrono::steady_clock::now() < deadline) {
    rc = mix_thread_stop_step(&thread, &result);
    ++calls;
    if (rc == ZARN_EBUSY) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(rc, 0);
  EXPECT_GE(calls, 1u);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(control.running, 0);
  EXPECT_EQ(probe.ticks.load(), 4u);  // none after the held one
  EXPECT_EQ(sound_engine_lock_held(core->engine), 0);
  AudioOutputThread* none = nullptr;
  EXPECT_EQ(mix_thread_stop_step(&none, &result), ZARN_EINVAL);
}

// A tick waiting for a call of the owner's: the stop steps run it, so the thread can end.
TEST_F(MixThreadRunTest, TheStopInStepsRunsTheOwnersCallsTheThreadWaitsFor) {
  int error = 0;
  // The actor is created on the test's thread, which makes that thread the owner. Its calls then
  // run inside the stop steps below, the only place where this thread attends to them.
  ASSERT_EQ(native_actor_create(&probe.owner, &error), 1);
  probe.call_owner_at = 3;
  start();
  // Until the calling tick has begun: a stop asked for before it would end the thread first.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!probe.holding.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(probe.holding.load());
  int result = -1, rc = ZARN_EBUSY;
  while (rc == ZARN_EBUSY && std::chrono::steady_clock::now() < deadline) {
    rc = mix_thread_stop_step(&thread, &result);
    if (rc == ZARN_EBUSY) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(probe.owner_calls.load(), 1);
  EXPECT_EQ(probe.ticks.load(), 4u);
  EXPECT_EQ(native_actor_destroy(&probe.owner, &error), 1);
}

TEST_F(MixThreadRunTest, StopFromTheMixThreadGives36) {
  probe.stop_self_at = 3;
  start();
  // Waiting past tick 3 shows that the refused stop left the thread ticking. The handle is still
  // valid too, and the ordinary stop from outside succeeds.
  ASSERT_TRUE(wait_ticks(5));
  int result = -1;
  ASSERT_EQ(mix_thread_stop(&thread, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(probe.stop_self_result, ZARN_EDEADLK);  // read once the thread is joined
}

TEST_F(MixThreadRunTest, CursorNotYetAvailableEndsTheThreadWith11) {
  // Set before the start, so the first time the thread asks for the play cursor it gets no
  // position, and the thread ends by itself without a stop request.
  output->position_result = 1;
  start();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!thread->finished.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int result = -1;
  // Stopping a thread that has already ended still joins it and succeeds. The reason for its end
  // comes back separately in the result, and the engine's lock must not be left held.
  ASSERT_EQ(mix_thread_stop(&thread, &result), 0);
  EXPECT_EQ(result, ZARN_EAGAIN);
  EXPECT_EQ(control.error.load(), ZARN_EAGAIN);
  EXPECT_EQ(sound_engine_lock_held(core->engine), 0);
  int priority = 0;
  EXPECT_EQ(mix_thread_start(&thread, &control, &priority), ZARN_EBUSY);  // the error stays latched
}

}  // namespace
