// The message centre's sound hold over a created sound system: a release without a hold, a
// hold refused while the frame runs, a hold that silences the first rider's loops, the
// looped cue and the cue slot and whose release gives both counts back, and the same asked
// from a second thread and run on the owner.
#include "audio/game/message_centre_hold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/current_module.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Runs a posted call when the test says so, as the renderer's owner thread would.
struct OwnerPump {
  // Guards fn and data, which the posting thread writes and the test's thread reads. pending is
  // atomic and stays outside it, so both sides can watch it without blocking.
  std::mutex lock;
  void (*fn)(void*) = nullptr;
  void* data = nullptr;
  std::atomic<int> pending{0};
  // Leaves the call for run_one and spins until it has been run, so the posting thread blocks here
  // as it would on a real hand-over. Returns 1 once the call has run. After two minutes without a
  // pump it returns 0 with ZARN_EIO, and a failing test ends instead of hanging.
  static int post(void* c, DrawContext*, void (*fn)(void*), void* data, int32_t* error) {
    OwnerPump* p = static_cast<OwnerPump*>(c);
    {
      std::lock_guard<std::mutex> g(p->lock);
      p->fn = fn;
      p->data = data;
    }
    // Raised only after fn and data are filled in: whoever sees 1 here may call run_one at once.
    p->pending = 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (p->pending.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (p->pending.load()) {
      *error = ZARN_EIO;
      return 0;
    }
    return 1;
  }
  void run_one() {
    std::lock_guard<std::mutex> g(lock);
    fn(data);
    // Cleared after fn has returned, not before, because this is what lets post return and the
    // poster go on to use the results behind data.
    pending = 0;
  }
};

// A created sound system, a current module whose links lead to it, and a gameplay context with one
// human rider. The hold and release calls take only the gameplay context, so SetUp has to make the
// sound system reachable another way, through those links.
struct MessageCentreTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  CurrentModule module;
  GameModule* current = nullptr;
  ModuleLinks links = {};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    links.sound_system = rig.audio.get();
    current->links = &links;
    RaceSession& race = gameplay->session;
    race.initialised = 1;
    race.rider_count = 1;
    race.riders[0] = rider.get();
  }
  void TearDown() override {
    // The rider handle is declared after the context and so is destroyed before it; clearing the
    // slot keeps the session from pointing at a freed rider.
    gameplay->session.riders[0] = nullptr;
    module.restore();
    EXPECT_TRUE(rig.teardown());
  }
  // Makes the first free sound slot look like a playing instance with this voice id, so a loop
  // handle can name it without a real sound. Returns null when no slot is free.
  SoundSlot* plant(int32_t voice) {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundSlot* slot = &s->host.slots[i];
      if (slot->kind != SOUND_SLOT_FREE) continue;
      slot->kind = SOUND_SLOT_INSTANCE;
      slot->id = voice;
      slot->playing = 1;
      return slot;
    }
    return nullptr;
  }
};

}  // namespace

TEST_F(MessageCentreTest, AReleaseWithoutAHoldIsDone) {
  StepResult r = {};
  ASSERT_EQ(message_centre_sound_release(gameplay.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(rig.audio->session_borrows, 0u);
}

TEST_F(MessageCentreTest, AHoldWhileTheFrameRunsIsRefusedAndHoldsNothing) {
  s->frame_executing = 1;
  // Starts at 1 so that the check for 0 shows the refusal writes held itself.
  int32_t held = 1;
  EXPECT_EQ(message_centre_sound_hold(gameplay.get(), &held), ZARN_EBUSY);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(gameplay->sound_hold.phase, 0u);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  EXPECT_EQ(rig.audio->session_borrows, 0u);
  s->frame_executing = 0;
  // So is one while the cue slot still starts or stops a cue.
  s->main_cue.active = 1;
  EXPECT_EQ(message_centre_sound_hold(gameplay.get(), &held), ZARN_EBUSY);
  EXPECT_EQ(rig.audio->session_borrows, 0u);
  EXPECT_EQ(gameplay->sound_hold.phase, 0u);
  s->main_cue.active = 0;
  // A race without riders, and full counts, hold nothing either.
  gameplay->session.rider_count = 0;
  EXPECT_EQ(message_centre_sound_hold(gameplay.get(), &held), ZARN_ENODATA);
  gameplay->session.rider_count = 1;
  // With the count at its maximum one more borrow would wrap to 0, so the hold must refuse before
  // it touches either count.
  gameplay->session.borrows = UINT32_MAX;
  EXPECT_EQ(message_centre_sound_hold(gameplay.get(), &held), ZARN_EOVERFLOW);
  EXPECT_EQ(rig.audio->session_borrows, 0u);
  gameplay->session.borrows = 0;
  EXPECT_EQ(gameplay->sound_hold.sound_system, nullptr);
}

TEST_F(MessageCentreTest, AHoldSilencesTheLoopsAndItsReleaseReturnsBothCounts) {
  SoundSlot* a = plant(41);
  SoundSlot* b = plant(42);
  SoundSlot* loop = plant(43);
  // Checking the last plant is enough: slots are taken in order, so if the third call found one,
  // the first two did too.
  ASSERT_NE(loop, nullptr);
  rider_loop_voice_set(rider.get(), 0, 41);
  rider_loop_voice_set(rider.get(), 1, 42);
  s->cues.loop_handle = 43;
  s->cues.loop_held = 1;
  int32_t held = 0;
  ASSERT_EQ(message_centre_sound_hold(gameplay.get(), &held), 0);
  EXPECT_EQ(held, 1);
  // Phase 5 is where a finished hold rests until its release; 0 means no hold.
  EXPECT_EQ(gameplay->sound_hold.phase, 5u);
  EXPECT_EQ(rider_loop_voice(rider.get(), 0), -1);
  EXPECT_EQ(rider_loop_voice(rider.get(), 1), -1);
  EXPECT_EQ(s->cues.loop_handle, -1);
  EXPECT_EQ(s->cues.loop_held, 0);
  (void)a;
  (void)b;
  EXPECT_EQ(gameplay->session.borrows, 1u);
  EXPECT_EQ(rig.audio->session_borrows, 1u);
  EXPECT_EQ(s->frame_executing, 0u);
  // Asked again while held: still held, nothing counted twice.
  ASSERT_EQ(message_centre_sound_hold(gameplay.get(), &held), 0);
  EXPECT_EQ(rig.audio->session_borrows, 1u);
  StepResult r = {};
  ASSERT_EQ(message_centre_sound_release(gameplay.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  EXPECT_EQ(rig.audio->session_borrows, 0u);
  EXPECT_EQ(gameplay->sound_hold.sound_system, nullptr);
  EXPECT_EQ(gameplay->sound_hold.phase, 0u);
}

TEST_F(MessageCentreTest, AHoldFromASecondThreadRunsOnTheOwner) {
  OwnerPump pump;
  rig.slots.ops.context = &pump;
  rig.slots.ops.draw_context_run_on_owner = OwnerPump::post;
  // Only has to be non-null: OwnerPump::post ignores its DrawContext argument, so nothing reads
  // through this address.
  rig.audio->draw = reinterpret_cast<DrawContext*>(0x77);
  // Runs even when an ASSERT leaves the test early, and before the pump on this stack frame is
  // gone.
  struct Restore {
    SoundSystemRig* rig;
    ~Restore() {
      rig->slots.ops.context = &rig->slots;
      rig->audio->draw = nullptr;
    }
  } restore{&rig};
  std::atomic<int> rc{-1};
  std::atomic<int32_t> held{0};
  std::thread other([&] {
    int32_t h = 0;
    rc = message_centre_sound_hold(gameplay.get(), &h);
    held = h;
  });
  // Destroying a joinable std::thread terminates the program, so an early return has to join
  // first. Declared after restore, this runs before it, and the thread is finished before the
  // context is switched back.
  struct Join {
    std::thread* t;
    ~Join() {
      if (t->joinable()) t->join();
    }
  } join{&other};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!pump.pending.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The second thread is now inside post. Had its two minutes run out, or the hold never posted,
  // the test stops here and does not call an empty fn.
  ASSERT_EQ(pump.pending.load(), 1);
  EXPECT_EQ(gameplay->sound_hold.phase, 0u) << "nothing runs on the screen's thread";
  pump.run_one();
  other.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(held.load(), 1);
  EXPECT_EQ(rig.audio->session_borrows, 1u);
  StepResult r = {};
  ASSERT_EQ(message_centre_sound_release(gameplay.get(), &r), 0);  // on the owner: at once
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.audio->session_borrows, 0u);
}
