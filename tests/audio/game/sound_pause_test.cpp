// The pause hooks over a created sound system, a sound world trigger table of 40 emitters
// and a scripted music sequence: ownership and its refusals, the re-arm after a resume under
// the world's spin flag (held from a second thread), and the forced release from every state
// of either hook.
#include "audio/game/sound_pause.h"
#include "audio/game/world/sound_triggers.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>

#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/music_player.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_sequence_doubles.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/sound_trigger_table.h"

namespace {

struct TriggerTable {
  SoundTriggerTable* t = sound_trigger_table_new();
  ~TriggerTable() { sound_trigger_table_free(t); }
};

struct PauseTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  TriggerTable triggers;
  SoundSequenceDouble seq;
  const SoundMusicOps* music_before = nullptr;
  MusicPlayer player{};
  int sequence_record = 0;
  int a = 0, b = 0;  // two requesters
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    rig.audio->sound_world = sound_trigger_table_world(triggers.t);
    music_before = sound_music_ops_install(&seq.ops);
    sound_trigger_table_set_active(triggers.t, 3, 1);
    sound_trigger_table_set_active(triggers.t, 39, 1);
  }
  void TearDown() override {
    if (s) s->music.player = nullptr;
    rig.audio->sound_world = nullptr;
    sound_music_ops_install(music_before);
  }
  void with_music() {
    player.sequence = &sequence_record;
    s->music.player = &player;
  }
  // Polls a step until done (bounded).
  template <typename F>
  StepResult run(F step) {
    StepResult r{};
    for (int i = 0; i < 100 && !r.done; ++i) step(&r);
    return r;
  }
  void expect_rearmed() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) ASSERT_EQ(s->host.slots[i].volume_scale, -1.0f) << i;
    EXPECT_EQ(sound_trigger_table_restart(triggers.t, 3), 1);
    EXPECT_EQ(sound_trigger_table_restart(triggers.t, 39), 1);
    EXPECT_EQ(sound_trigger_table_restart(triggers.t, 4), 0);  // inactive emitters stay
  }
  void dirty_levels() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) s->host.slots[i].volume_scale = 0.5f;
    sound_trigger_table_clear_restarts(triggers.t);
  }
  void expect_all_clear() {
    EXPECT_EQ(s->pause.sounds_paused, 0);
    EXPECT_EQ(s->slots_held, 0u);
    EXPECT_EQ(s->host.paused, 0);
    EXPECT_EQ(s->pause.overlay_paused, 0);
    EXPECT_EQ(s->pause.pause_requester, nullptr);
    EXPECT_EQ(s->pause.pause_state, 0u);
    EXPECT_EQ(s->pause.speech_held, 0);
    const SoundOverlayBlock zero{};
    EXPECT_EQ(memcmp(&s->pause.overlay, &zero, sizeof zero), 0);
  }
};

TEST_F(PauseTest, TheUiHookIsHeldByItsFirstRequesterAndGivenBackByTheResume) {
  int32_t owned = 0;
  StepResult r{};
  // A resume on a free hook is done at once and changes nothing.
  EXPECT_EQ(sound_pause_set(s, &a, 0, &owned, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  // Releasing a free hook is done at once.
  EXPECT_EQ(sound_pause_release(s, &a, &r), 0);
  EXPECT_EQ(r.done, 1u);

  EXPECT_EQ(sound_pause_set(s, &a, 1, &owned, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(owned, 1);
  EXPECT_EQ(s->pause.sounds_paused, 1);
  EXPECT_EQ(s->slots_held, 1u);
  EXPECT_EQ(s->host.paused, 1);

  // A second requester: 16 with owned 0, for the pause, the resume and the release.
  EXPECT_EQ(sound_pause_set(s, &b, 1, &owned, &r), ZARN_EBUSY);
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(sound_pause_set(s, &b, 0, &owned, &r), ZARN_EBUSY);
  EXPECT_EQ(sound_pause_release(s, &b, &r), ZARN_EBUSY);
  // The overlay hook refuses while the UI hook is held.
  EXPECT_EQ(sound_overlay_pause(s, &b, 1, &owned, &r), ZARN_EBUSY);
  EXPECT_EQ(owned, 0);

  // Pausing again is done at once; the hook stays.
  EXPECT_EQ(sound_pause_set(s, &a, 1, &owned, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->pause.pause_requester, &a);

  dirty_levels();
  EXPECT_EQ(sound_pause_set(s, &a, 0, &owned, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  expect_rearmed();
  expect_all_clear();
}

TEST_F(PauseTest, ASecondRequesterIsRefusedWhileTheFirstsPauseIsSwitching) {
  int32_t owned = 0;
  StepResult r{};
  s->host.monitor_running = 1;  // the host's pass waits
  EXPECT_EQ(sound_pause_set(s, &a, 1, &owned, &r), ZARN_EBUSY);
  EXPECT_EQ(owned, 1);
  EXPECT_EQ(s->pause.pause_state, 1u);
  s->host.monitor_running = 0;
  EXPECT_EQ(sound_pause_set(s, &b, 1, &owned, &r), ZARN_EBUSY);
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(s->pause.pause_state, 1u);
  EXPECT_EQ(sound_pause_set(s, &a, 1, &owned, &r), 0);
  EXPECT_EQ(r.done, 1u);
  r = run([&](StepResult* o) { sound_pause_set(s, &a, 0, &owned, o); });
  EXPECT_EQ(r.done, 1u);
  expect_all_clear();
}

TEST_F(PauseTest, AResumeWaitsWhileAnotherThreadHoldsTheSpinFlag) {
  int32_t owned = 0;
  StepResult r{};
  ASSERT_EQ(sound_pause_set(s, &a, 1, &owned, &r), 0);
  std::atomic<int> held{0}, go{0};
  std::thread other([&] {
    sound_trigger_table_hold(triggers.t);
    held = 1;
    while (!go.load()) std::this_thread::yield();
    sound_trigger_table_give(triggers.t);
  });
  struct Join {
    std::thread& t;
    std::atomic<int>& go;
    ~Join() {
      go = 1;
      t.join();
    }
  } join{other, go};
  while (!held.load()) std::this_thread::yield();
  dirty_levels();
  EXPECT_EQ(sound_pause_set(s, &a, 0, &owned, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(s->slots_held, 1u);
  EXPECT_EQ(s->host.slots[0].volume_scale, 0.5f);
  go = 1;
  while (sound_trigger_table_held(triggers.t)) std::this_thread::yield();
  EXPECT_EQ(sound_pause_set(s, &a, 0, &owned, &r), 0);
  EXPECT_EQ(r.done, 1u);
  expect_rearmed();
  EXPECT_EQ(sound_trigger_table_held(triggers.t), 0);
}

TEST_F(PauseTest, AResumeWithoutATriggerTableIsRefused) {
  int32_t owned = 0;
  StepResult r{};
  ASSERT_EQ(sound_pause_set(s, &a, 1, &owned, &r), 0);
  SoundWorld* world = sound_trigger_table_world(triggers.t);
  SoundWorldLeaf* leaf = world->leaf;
  world->leaf = nullptr;  // a world that lost its trigger table
  EXPECT_EQ(sound_pause_set(s, &a, 0, &owned, &r), ZARN_ENODATA);
  EXPECT_EQ(sound_pause_release(s, &a, &r), ZARN_ENODATA);
  world->leaf = leaf;
  r = run([&](StepResult* o) { sound_pause_release(s, &a, o); });
  EXPECT_EQ(r.done, 1u);
  expect_all_clear();
}

// The front end has no sound world: a resume has no trigger to restart and still re-applies
// every slot's level, so the hook comes back (a course transition or a movie there would
// otherwise keep every sound paused).
TEST_F(PauseTest, WithoutASoundWorldAResumeReArmsTheSlotsAndGivesTheHookBack) {
  rig.audio->sound_world = nullptr;
  int32_t owned = 0;
  StepResult r = run([&](StepResult* o) { sound_pause_set(s, &a, 1, &owned, o); });
  ASSERT_EQ(r.done, 1u);
  ASSERT_EQ(s->pause.sounds_paused, 1);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) s->host.slots[i].volume_scale = 0.5f;
  r = run([&](StepResult* o) { sound_pause_set(s, &a, 0, &owned, o); });
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(s->pause.sounds_paused, 0);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) EXPECT_EQ(s->host.slots[i].volume_scale, -1.0f) << i;
  // The release from a pause, too.
  r = run([&](StepResult* o) { sound_pause_set(s, &a, 1, &owned, o); });
  ASSERT_EQ(r.done, 1u);
  r = run([&](StepResult* o) { sound_pause_release(s, &a, o); });
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->pause.sounds_paused, 0);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  rig.audio->sound_world = sound_trigger_table_world(triggers.t);
}

TEST_F(PauseTest, TheOverlayPausesTheSequenceAndComesBackWhereItWas) {
  with_music();
  int32_t owned = 0;
  StepResult r{};
  seq.paused_not_taken = 1;
  EXPECT_EQ(sound_overlay_pause(s, &a, 1, &owned, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.clean, 1u);  // waiting without an error
  EXPECT_EQ(owned, 1);
  r = run([&](StepResult* o) { sound_overlay_pause(s, &a, 1, &owned, o); });
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->pause.overlay_paused, 1);
  EXPECT_EQ(s->pause.sounds_paused, 1);
  EXPECT_EQ(s->host.paused, 1);
  EXPECT_EQ(seq.pause_events, std::vector<int32_t>{1});
  // The UI hook refuses while the overlay holds the sounds.
  EXPECT_EQ(sound_pause_set(s, &b, 1, &owned, &r), ZARN_EBUSY);
  // Another overlay requester.
  EXPECT_EQ(sound_overlay_pause(s, &b, 0, &owned, &r), ZARN_EBUSY);

  dirty_levels();
  r = run([&](StepResult* o) { sound_overlay_pause(s, &a, 0, &owned, o); });
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(s->pause.overlay_requester, nullptr);
  EXPECT_EQ(seq.paused_calls.back(), 0);
  EXPECT_EQ(seq.pause_events, (std::vector<int32_t>{1, 0}));
  expect_rearmed();
  expect_all_clear();
}

TEST_F(PauseTest, AFailedOverlayCommandLatchesUntilTheRelease) {
  with_music();
  int32_t owned = 0;
  StepResult r{};
  seq.pause_event_error = ZARN_EIO;
  r = run([&](StepResult* o) { sound_overlay_pause(s, &a, 1, &owned, o); });
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.error, ZARN_EIO);
  seq.pause_event_error = 0;
  // Still latched: the next call reports it without another command.
  const size_t events = seq.pause_events.size();
  EXPECT_EQ(sound_overlay_pause(s, &a, 1, &owned, &r), ZARN_EIO);
  EXPECT_EQ(seq.pause_events.size(), events);
  r = run([&](StepResult* o) { sound_overlay_release(s, &a, o); });
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);  // reported once, by the release
  EXPECT_EQ(s->pause.overlay_requester, nullptr);
  expect_all_clear();
  // The hook is free again.
  r = run([&](StepResult* o) { sound_overlay_pause(s, &b, 1, &owned, o); });
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  r = run([&](StepResult* o) { sound_overlay_release(s, &b, o); });
  EXPECT_EQ(r.done, 1u);
}

// Drives a hook to a state, then forces it back: every case ends with nothing paused.
TEST_F(PauseTest, ReleasesFromEveryState) {
  with_music();
  struct Case {
    const char* name;
    bool overlay;
    int32_t pause_steps;   // pause calls made while the sequence or command is not taken
    bool then_resume;      // a completed pause, then a resume interrupted
    int32_t not_taken;
    int32_t event_pending;
    bool speech;
  };
  const Case cases[] = {
      {"ui paused", false, 1, false, 0, 0, false},
      {"ui resuming", false, 1, true, 0, 0, false},
      {"overlay pausing the sequence", true, 1, false, 5, 0, false},
      {"overlay sending the command", true, 2, false, 0, 5, false},
      {"overlay paused", true, 10, false, 0, 0, true},
      {"overlay resuming the sequence", true, 10, true, 5, 0, true},
      {"overlay resuming, command sent", true, 10, true, 0, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seq.paused_not_taken = 0;
    seq.pause_event_pending = 0;
    int32_t owned = 0;
    StepResult r{};
    if (!c.overlay) {
      ASSERT_EQ(sound_pause_set(s, &a, 1, &owned, &r), 0);
      if (c.then_resume) {
        sound_trigger_table_hold(triggers.t);  // the resume stops before its re-arm
        EXPECT_EQ(sound_pause_set(s, &a, 0, &owned, &r), ZARN_EBUSY);
        sound_trigger_table_give(triggers.t);
      }
      r = run([&](StepResult* o) { sound_pause_release(s, &a, o); });
    } else {
      if (c.then_resume) {
        r = run([&](StepResult* o) { sound_overlay_pause(s, &a, 1, &owned, o); });
        ASSERT_EQ(r.done, 1u);
      }
      s->pause.speech_held = c.speech ? 1 : 0;
      seq.paused_not_taken = c.not_taken;
      seq.pause_event_pending = c.event_pending;
      const int32_t mode = c.then_resume ? 0 : 1;
      for (int32_t i = 0; i < c.pause_steps && !r.done; ++i) sound_overlay_pause(s, &a, mode, &owned, &r);
      seq.paused_not_taken = 0;
      seq.pause_event_pending = 0;
      r = run([&](StepResult* o) { sound_overlay_release(s, &a, o); });
      EXPECT_EQ(s->pause.overlay_requester, nullptr);
    }
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(seq.paused_calls.empty() ? 0 : seq.paused_calls.back(), 0);  // the sequence resumed
    if (!seq.pause_events.empty()) {
      EXPECT_EQ(seq.pause_events.back(), 0);
    }
    expect_all_clear();
  }
}

// A test that leaves the slots paused (a resume that never completed) must not hold the
// rig's teardown for minutes: the teardown says so at once, forces the slots back and takes
// the record down.
TEST(PauseRig, ATeardownOverPausedSlotsFailsClearlyAndStillTakesTheRecordDown) {
  ASSERT_EQ(x87_environment_init(), 1);
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  SoundHost* host = &rig.audio->sound_system->host;
  SoundPauseResult r{};
  for (int i = 0; i < 100 && !r.done; ++i) sound_slots_pause(host, 1, &r);
  ASSERT_EQ(r.done, 1);
  ASSERT_NE(host->paused, 0);
  bool ok = true;
  EXPECT_NONFATAL_FAILURE(ok = rig.teardown(), "the sound host was left paused");
  EXPECT_FALSE(ok);
  EXPECT_EQ(rig.audio->sound_system, nullptr);
}

}  // namespace
