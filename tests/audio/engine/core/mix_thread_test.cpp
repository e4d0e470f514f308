/*
 * Steps the mix thread's control by hand on the test's own thread: a tick takes the engine lock
 * and runs the callbacks, then a mix fills the ring and gives the lock back. The fixture builds a
 * core over an output double with a render function that writes silence, which leaves callback
 * order, phase, errors and lock state to check. The first error stays latched in the control and
 * later ticks are refused.
 */
#include "audio/engine/core/mix_thread.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_output_doubles.h"

namespace {

// Six interleaved 16-bit samples a frame; the count is widened before the multiplication, so it
// cannot wrap in 32 bits.
int silent_render(SoundEngine*, float* const*, uint32_t, uint32_t frames, int16_t* out, uint64_t) {
  for (uint64_t k = 0; k < (uint64_t)frames * 6; ++k) out[k] = 0;
  return ZARN_OK;
}

// A registered entry holds a raw pointer to this, so it must stay in place while the control may
// call it. With latch_into null the callback only records its id.
struct Counter {
  std::vector<int>* order;
  int id;
  MixThreadControl* latch_into = nullptr;
  int32_t latch = 0;
};

void count_call(void* user) {
  Counter* c = static_cast<Counter*>(user);
  c->order->push_back(c->id);
  if (c->latch_into) mix_thread_latch(c->latch_into, c->latch);
}

class MixThreadTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(shared_block_provider_create(&provider), 0);
    output = new SoundOutputDouble(provider);
    ASSERT_EQ(sound_core_create(&core, &shared), 0);
    ASSERT_EQ(sound_core_start_mix_ring(core, provider), 0);
    ring = core->ring;
    ring->render = silent_render;
    ASSERT_EQ(sound_engine_start_output(core->engine), 0);
    ASSERT_EQ(mix_thread_control_init(&control, core->engine, &core->table, core, 0.5f), 0);
  }
  void TearDown() override {
    // Checked after every fixture test, so a path that leaves the engine lock held fails the test
    // that took it.
    EXPECT_EQ(sound_engine_lock_held(core->engine), 0);
    ASSERT_EQ(sound_core_destroy(&core), 0);
    delete output;
    EXPECT_EQ(shared_block_provider_destroy(&provider), 0);
  }
  // A failed tick is returned without mixing, because the tick has then released the lock itself.
  // The checks use EXPECT, since ASSERT needs a function returning void.
  int tick_and_mix() {
    int rc = mix_thread_tick(&control);
    if (rc != 0) return rc;
    EXPECT_EQ(sound_engine_lock_held(core->engine), 1);  // held from the tick to the end of the mix
    EXPECT_EQ(control.mixing, 1);
    return mix_thread_mix(&control, output->cursor);
  }

  SoundInstanceShared shared = {};
  SoundCore* core = nullptr;
  SharedBlockProvider* provider = nullptr;
  SoundOutputDouble* output = nullptr;
  MixRing* ring = nullptr;
  MixThreadControl control = {};
};

TEST_F(MixThreadTest, SeventeenTickCallbacksRunInOrderAndAnEighteenthGives28) {
  std::vector<int> order;
  // Sized once for all 18, so the addresses handed to the callbacks stay valid.
  std::vector<Counter> counters(18);
  for (int i = 0; i < 18; ++i) counters[i] = Counter{&order, i};
  for (int i = 0; i < 17; ++i) {
    int added = 0;
    MixThreadCallback entry = {count_call, &counters[i]};
    ASSERT_EQ(mix_thread_add_tick_callback(&control, &entry, &added), 0);
    EXPECT_EQ(added, 1);
  }
  int added = 5;
  MixThreadCallback extra = {count_call, &counters[17]};
  EXPECT_EQ(mix_thread_add_tick_callback(&control, &extra, &added), ZARN_ENOSPC);
  EXPECT_EQ(added, 0);
  int32_t before = core->engine->mix_tick;
  ASSERT_EQ(tick_and_mix(), 0);
  EXPECT_EQ(core->engine->mix_tick, before + 1);
  std::vector<int> want;
  for (int i = 0; i < 17; ++i) want.push_back(i);
  EXPECT_EQ(order, want);
  // Removing one moves the later ones up.
  int done = 0;
  // A fresh entry with the same function and user finds the registered one, so removal goes by
  // those values and not by the entry's address.
  MixThreadCallback third = {count_call, &counters[2]};
  ASSERT_EQ(mix_thread_remove_tick_callback(&control, &third, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(control.tick_callback_count, 16u);
  order.clear();
  ASSERT_EQ(tick_and_mix(), 0);
  want.erase(want.begin() + 2);
  EXPECT_EQ(order, want);
}

TEST(MixThreadControlAlone, RegistrationBeforeTheEngineStartedAddsNothing) {
  SoundEngine* engine = nullptr;
  ASSERT_EQ(sound_engine_create(&engine), 0);
  MixThreadControl control = {};
  control.engine = engine;
  std::vector<int> order;
  Counter counter{&order, 1};
  MixThreadCallback entry = {count_call, &counter};
  int added = 7;
  // The result is 0 though nothing was registered; only added tells the two outcomes apart.
  EXPECT_EQ(mix_thread_add_tick_callback(&control, &entry, &added), 0);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(control.tick_callback_count, 0u);
  MixThreadCallback none = {nullptr, &counter};
  EXPECT_EQ(mix_thread_add_tick_callback(&control, &none, &added), ZARN_EINVAL);
  EXPECT_EQ(sound_engine_destroy(&engine), 0);
}

TEST_F(MixThreadTest, PhaseRunsInHalfStepsAndWrapsAfterThirty) {
  std::vector<int32_t> phases;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(tick_and_mix(), 0);
    phases.push_back(control.phase);
  }
  std::vector<int32_t> want;
  // Each phase lasts two ticks: 60 ticks give 1, 1 up to 30, 30, and the last four give 1, 1, 2,
  // 2.
  for (int32_t p = 1; p <= 30; ++p) want.insert(want.end(), {p, p});
  want.insert(want.end(), {1, 1, 2, 2});
  EXPECT_EQ(phases, want);
}

TEST_F(MixThreadTest, FirstErrorIsLatchedReleasesTheLockAndRefusesLaterTicks) {
  std::vector<int> order;
  Counter bad{&order, 1, &control, ZARN_EIO};
  Counter after{&order, 2};
  int added = 0;
  MixThreadCallback a = {count_call, &bad}, b = {count_call, &after};
  ASSERT_EQ(mix_thread_add_tick_callback(&control, &a, &added), 0);
  ASSERT_EQ(mix_thread_add_tick_callback(&control, &b, &added), 0);
  EXPECT_EQ(mix_thread_tick(&control), ZARN_EIO);
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(sound_engine_lock_held(core->engine), 0);
  EXPECT_EQ(control.mixing, 0);
  EXPECT_EQ(mix_thread_latch(&control, ZARN_EBUSY), ZARN_EIO);  // the first one stays
  EXPECT_EQ(mix_thread_tick(&control), ZARN_EINVAL);
}

TEST_F(MixThreadTest, MixFailureIsLatchedAndReleasesTheLock) {
  ASSERT_EQ(mix_thread_tick(&control), 0);
  // The last byte of a ring of 2400 frames at 12 bytes each. A margin of 384 bytes leads to 28799
  // + 384 - 28800 = 383.
  EXPECT_EQ(mix_thread_mix(&control, 28799), 0);  // the margin wraps past the ring's end
  EXPECT_EQ(ring->write_position, 16u + 960u);  // byte 383: frame 31, in the 16-frame step from 16
  ASSERT_EQ(mix_thread_tick(&control), 0);
  // Taken away after a good tick, so the mix fails while the lock is held and has to release it.
  ring->voice = nullptr;
  void* voice = &output->voice_token;
  EXPECT_EQ(mix_thread_mix(&control, 0), ZARN_EINVAL);
  EXPECT_EQ(control.error.load(), ZARN_EINVAL);
  EXPECT_EQ(sound_engine_lock_held(core->engine), 0);
  ring->voice = voice;
}

TEST_F(MixThreadTest, StreamVoiceRecordsAreTickedButForeignRecordsInTheInstanceRangesFail) {
  core->engine->records[3].kind = SOUND_RECORD_VOICE;  // a stream voice outside its range
  EXPECT_EQ(mix_thread_tick(&control), ZARN_ENOTSUP);
  // Put back before TearDown destroys the core, since no voice stands behind this record.
  core->engine->records[3].kind = SOUND_RECORD_FREE;
  EXPECT_EQ(sound_engine_lock_held(core->engine), 0);
}

}  // namespace

namespace {

struct QuiesceScript {
  int calls = 0;
  int done_after = 2;
  int32_t error = 0;
};

// With done_after at 2, the first call answers ZARN_EAGAIN and passes error on; the second answers
// 0 with no error.
int scripted_quiesce(void* user, MixQuiesceResult* out) {
  QuiesceScript* q = static_cast<QuiesceScript*>(user);
  ++q->calls;
  out->done = q->calls >= q->done_after;
  out->second_error = q->calls == 1 ? q->error : 0;
  return out->done ? 0 : ZARN_EAGAIN;
}

TEST_F(MixThreadTest, QuiesceRunsTheHookUntilDoneAndReportsTheFirstLatchedError) {
  MixQuiesceResult out;
  EXPECT_EQ(mix_thread_quiesce(&control, &out), 0);  // no hook and no user: done at once
  EXPECT_EQ(out.done, 1);
  int marker = 0;
  control.quiesce_user = &marker;
  EXPECT_EQ(mix_thread_quiesce(&control, &out), ZARN_ENOTSUP);
  EXPECT_EQ(out.done, 0);
  QuiesceScript script;
  script.error = ZARN_EIO;
  control.quiesce = scripted_quiesce;
  control.quiesce_user = &script;
  control.quiesce_error = 0;
  EXPECT_EQ(mix_thread_quiesce(&control, &out), ZARN_EAGAIN);
  EXPECT_EQ(out.done, 0);
  // The hook itself succeeds this time; the ZARN_EIO was kept in the control from the first call.
  EXPECT_EQ(mix_thread_quiesce(&control, &out), ZARN_EIO);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(out.second_error, ZARN_EIO);
  EXPECT_EQ(control.quiesce_second_error, 0);  // cleared once reported
  EXPECT_EQ(sound_engine_lock_held(core->engine), 0);
}

}  // namespace
