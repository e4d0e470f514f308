// Front-end audio over a created sound system whose bank slot 0 plays a bank with every UI
// instrument: the events that play nothing, a play and the latch of a failed one, the menu
// themes and their pending change, the music mode and the radio mask with their statistics,
// the course transition, and the suspend, stop and release with their requesters.
#include "audio/game/ui_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/sound_trigger_table.h"

namespace {

std::vector<XisoInputFile> ui_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(19, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// The loading picture's sound: scripted load and unload answers, with what was asked.
struct LoadingPicture {
  AudioUiOps ops = *audio_ui_ops_unbuilt();
  int32_t load_busy = 0;  // loads answer 16 this many times
  int32_t load_error = 0;
  int32_t loads = 0, unloads = 0;
  int32_t unloaded_handle = -1;
  LoadingPicture() {
    ops.context = this;
    ops.loading_sound_load = [](void* c, int32_t, int32_t* handle) {
      LoadingPicture* p = static_cast<LoadingPicture*>(c);
      ++p->loads;
      if (p->load_busy > 0) {
        --p->load_busy;
        return (int)ZARN_EBUSY;
      }
      if (p->load_error) return (int)p->load_error;
      *handle = 77;
      return 0;
    };
    ops.loading_sound_unload = [](void* c, int32_t handle) {
      LoadingPicture* p = static_cast<LoadingPicture*>(c);
      ++p->unloads;
      p->unloaded_handle = handle;
      return 0;
    };
  }
};

struct UiAudioTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  UiSoundEvents* u = nullptr;
  GameMusicState* m = nullptr;  // the music enabled byte and the current cue
  BankSlot saved = {};
  bool aliased = false;
  SoundTriggerTable* triggers = sound_trigger_table_new();
  std::unique_ptr<GameModule> module{new GameModule()};
  bool registered = false;
  GameModule* current = nullptr;
  GameplayContext* kept_gameplay = nullptr;
  int a = 0, b = 0;
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(ui_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    u = &s->menu_music;
    ASSERT_EQ(u->system, s);
    ASSERT_EQ(u->reserved_handle, -1);
    m = game_music_state(s);
    EXPECT_EQ(m->music_last_cue, -1);
    m->music_plays = 1;  // as the front-end start leaves it
    u->renderer = reinterpret_cast<GameRenderer*>(&a);  // only its presence is checked here
    saved = s->host.banks.slots[UI_SOUND_BANK_SLOT];
    s->host.banks.slots[UI_SOUND_BANK_SLOT].state = 1;
    s->host.banks.slots[UI_SOUND_BANK_SLOT].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    aliased = true;
    rig.audio->sound_world = sound_trigger_table_world(triggers);
    module->created = 1;
    module->host = &rig.device.context;
    // The current module, ours unless one is already current.
    if (!game_module_current_get()) registered = game_module_register(module.get()) == 0;
    current = game_module_current_get();
    ASSERT_NE(current, nullptr);
    kept_gameplay = current->gameplay_context;
    current->gameplay_context = nullptr;
  }
  void TearDown() override {
    if (current) current->gameplay_context = kept_gameplay;
    if (registered) game_module_unregister(module.get());
    if (aliased && s) {
      for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
        SoundStopStatus st = {};
        if (s->host.slots[i].kind != SOUND_SLOT_FREE) sound_slot_stop(&s->host, &s->host.slots[i], &st);
      }
      s->host.banks.slots[UI_SOUND_BANK_SLOT] = saved;
    }
    rig.audio->sound_world = nullptr;
    sound_trigger_table_free(triggers);
  }
  int playing(int32_t instrument) const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      const SoundSlot& slot = s->host.slots[i];
      if (slot.kind == SOUND_SLOT_INSTANCE && slot.instrument == instrument && !slot.culled) ++n;
    }
    return n;
  }
};

TEST(UiAudioTables, EventInstrumentsAndThemeCues) {
  const int32_t instruments[] = {3, 4, 2, 1, 13, -1, -1, 16, 17, 3, 4, 2, 1, 13, 18, 7, -1, -1};
  for (uint32_t e = 0; e < 18; ++e) EXPECT_EQ(ui_sound_instrument(e), instruments[e]) << e;
  EXPECT_EQ(ui_sound_instrument(0xFFFFFFFFu), -1);
  struct Case {
    uint32_t theme;
    int32_t current;
    int32_t cue;
  };
  const Case cases[] = {{0, -1, 0}, {0, 0, 0}, {0, 4, 9}, {0, 9, 9}, {1, 0, 1}, {2, 5, 2}, {8, 0, 8}, {9, 0, 2}, {9, 3, 2}};
  for (const Case& c : cases) EXPECT_EQ(ui_music_theme_cue(c.theme, c.current), c.cue) << c.theme << " " << c.current;
}

TEST_F(UiAudioTest, EventsThatPlayNothingAndAPlayOnBankSlotZero) {
  int32_t error = -1;
  const int32_t runs = rig.slots.draw_runs;
  for (uint32_t e : {5u, 6u, 16u, 200u}) {
    EXPECT_EQ(ui_sound_play(u, e, &error), 1) << e;
    EXPECT_EQ(error, 0);
  }
  EXPECT_EQ(rig.slots.draw_runs, runs);
  EXPECT_EQ(ui_sound_play(nullptr, 0, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(ui_sound_play(u, 0, nullptr), 0);

  EXPECT_EQ(ui_sound_play(u, 14, &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(rig.slots.draw_runs, runs + 1);
  EXPECT_EQ(playing(18), 1);
  EXPECT_EQ(ui_sound_play_default(u, &error), 1);
  EXPECT_EQ(playing(0), 1);
}

// The owner thread's queue: a posted call waits until the owner runs it.
struct OwnerQueue {
  std::mutex m;
  std::condition_variable cv;
  void (*fn)(void*) = nullptr;
  void* data = nullptr;
  bool done = false;
};
OwnerQueue* g_owner = nullptr;

int post_and_wait(void*, DrawContext*, void (*fn)(void*), void* data, int32_t*) {
  std::unique_lock<std::mutex> lock(g_owner->m);
  g_owner->fn = fn;
  g_owner->data = data;
  g_owner->done = false;
  g_owner->cv.notify_all();
  g_owner->cv.wait(lock, [] { return g_owner->done; });
  return 1;
}

TEST_F(UiAudioTest, AMenuSoundAskedFromAnotherThreadPlaysOnTheOwner) {
  OwnerQueue queue;
  g_owner = &queue;
  rig.slots.ops.draw_context_run_on_owner = post_and_wait;
  int ok = -1;
  int32_t error = -1;
  int direct = -1;
  std::thread other([&] {
    direct = ui_sound_play_owner(u, 2);  // the play itself refuses off the owner thread
    ok = ui_sound_play(u, 3, &error);
  });
  struct Join {
    std::thread& t;
    OwnerQueue& q;
    ~Join() {
      {
        std::lock_guard<std::mutex> lock(q.m);
        q.done = true;
      }
      q.cv.notify_all();
      if (t.joinable()) t.join();
      g_owner = nullptr;
    }
  } join{other, queue};
  {
    std::unique_lock<std::mutex> lock(queue.m);
    ASSERT_TRUE(queue.cv.wait_for(lock, std::chrono::minutes(2), [&] { return queue.fn != nullptr; }));
    queue.fn(queue.data);  // on this, the owner thread
    queue.done = true;
  }
  queue.cv.notify_all();
  other.join();
  EXPECT_EQ(direct, ZARN_EBUSY);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(playing(1), 1);
  EXPECT_EQ(playing(2), 0);
}

TEST_F(UiAudioTest, AFailedMenuSoundLatchesUntilTheFrontEndStartClearsIt) {
  int32_t error = 0;
  s->host.banks.slots[UI_SOUND_BANK_SLOT].state = 0;  // not loaded yet: the bank id is -1
  testing::internal::CaptureStderr();
  EXPECT_EQ(ui_sound_play(u, 0, &error), 0);
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(error, 0);
  EXPECT_NE(line.find("native UI audio event stopped: bank=-1 instrument=3 error="), std::string::npos) << line;
  const int32_t latched = error;
  s->host.banks.slots[UI_SOUND_BANK_SLOT].state = 1;
  EXPECT_EQ(ui_sound_play(u, 1, &error), 0);
  EXPECT_EQ(error, latched);
  EXPECT_EQ(playing(4), 0);
  ui_sound_error_clear(u);
  EXPECT_EQ(ui_sound_play(u, 1, &error), 1);
  EXPECT_EQ(playing(4), 1);
}

TEST_F(UiAudioTest, ThemesWithoutAPlayerAndAFailedChangeThatStaysPending) {
  int32_t error = 0;
  u->requested_theme = 10;  // as the front-end start leaves it
  EXPECT_EQ(ui_music_play_theme(u, 0, &error), 1);
  EXPECT_EQ(m->music_last_cue, 0);
  EXPECT_EQ(ui_music_play_theme(u, 9, &error), 1);
  EXPECT_EQ(m->music_last_cue, 2);
  EXPECT_EQ(ui_music_play_theme(u, 0, &error), 1);
  EXPECT_EQ(m->music_last_cue, 9);
  EXPECT_EQ(ui_music_play_theme(u, 4, &error), 1);
  EXPECT_EQ(m->music_last_cue, 4);
  // The theme already asked for: nothing sent, even when the cue moved on.
  m->music_last_cue = 7;
  EXPECT_EQ(ui_music_play_theme(u, 4, &error), 1);
  EXPECT_EQ(m->music_last_cue, 7);
  EXPECT_EQ(ui_music_play_theme(u, 12, &error), 1);  // beyond the table: nothing to do
  EXPECT_EQ(m->music_last_cue, 7);

  MusicPlayer player{};  // no owner: every cue is refused with 1
  s->music.player = &player;
  EXPECT_EQ(ui_music_play_theme(u, 3, &error), 0);
  EXPECT_EQ(error, ZARN_EPERM);
  EXPECT_EQ(u->theme_pending, 1u);
  EXPECT_EQ(ui_music_play_theme(u, 3, &error), 0);
  EXPECT_EQ(error, ZARN_EPERM);
  EXPECT_EQ(ui_music_play_theme(u, 5, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  s->music.player = nullptr;
  // Refused while a suspend holds front-end audio.
  u->theme_pending = 0;
  u->theme_error = 0;
  u->suspend_requester = &b;
  EXPECT_EQ(ui_music_play_theme(u, 6, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  u->suspend_requester = nullptr;
}

TEST_F(UiAudioTest, MusicModeAndRadioMaskRecountTheStatistics) {
  s->config.enabled_songs = 0x5;
  s->music.library.songs[0].category[1] = 1;
  s->music.library.songs[2].category[1] = 1;
  s->music.library.songs[3].category[4] = 1;
  ASSERT_GE(s->music.library.song_count, 4u);
  int32_t done = 0, error = 0;
  EXPECT_EQ(ui_music_mode_set(u, 1, 1, &done, &error), 1);
  EXPECT_EQ(ui_radio_mask_set(u, 0x8 | (1ull << 63), &error), 1);
  EXPECT_EQ(s->config.song_mask, 0x8u);  // bit 63 names no track
  EXPECT_EQ(s->config.playlist_song_count, 1u);
  EXPECT_EQ(s->config.category_counts[4], 1u);
  EXPECT_EQ(ui_music_mode_set(u, 0, 1, &done, &error), 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s->config.song_mask, 0x5u);
  EXPECT_EQ(s->config.playlist_song_count, 2u);
  EXPECT_EQ(s->config.category_counts[1], 2u);
  EXPECT_EQ(s->mix.bus2_link, 1);
  // Mode 2 leaves the statistics and silences bus 2.
  EXPECT_EQ(ui_music_mode_set(u, 2, 1, &done, &error), 1);
  EXPECT_EQ(s->mix.game_sound_mode, 2u);
  EXPECT_EQ(s->config.song_mask, 0x5u);
  EXPECT_EQ(s->mix.bus2_link, 0);
  // The radio mask is stored but does not recount in mode 2.
  EXPECT_EQ(ui_radio_mask_set(u, 0x2, &error), 1);
  EXPECT_EQ(s->config.song_mask, 0x5u);
  EXPECT_EQ(ui_music_mode_set(u, 4, 0, &done, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
}

TEST_F(UiAudioTest, FrontEndOnlyChecks) {
  int32_t error = 0;
  EXPECT_EQ(ui_frontend_only(u, &error), 1);
  EXPECT_EQ(ui_transition_idle(u, &error), 1);
  GameplayContext* gameplay = reinterpret_cast<GameplayContext*>(&b);
  current->gameplay_context = gameplay;
  EXPECT_EQ(ui_frontend_only(u, &error), 0);
  EXPECT_EQ(error, ZARN_ENOTSUP);
  current->gameplay_context = nullptr;
  u->release_requester = &b;
  EXPECT_EQ(ui_music_allowed(u, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  u->release_requester = nullptr;
}

TEST_F(UiAudioTest, TheCourseTransitionPausesPlaysAndResumes) {
  int32_t error = 0;
  int rc = 0;
  for (int i = 0; i < 100 && (rc = ui_audio_transition_begin(u, &a, &error)) == 0 && error == ZARN_EBUSY; ++i) {
  }
  // The loading picture's sound is not built here: the transition latches its 129.
  if (rc == 0) {
    EXPECT_EQ(error, ZARN_ENOTSUP);
  }
  EXPECT_EQ(playing(3), 1);  // event 9
  EXPECT_EQ(s->pause.sounds_paused, 1);
  EXPECT_EQ(ui_audio_transition_begin(u, &b, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  StepResult r{};
  for (int i = 0; i < 100 && !r.done; ++i) ui_audio_transition_end(u, &a, &r);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->pause.sounds_paused, 0);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  EXPECT_EQ(u->transition_active, 0);
}

TEST_F(UiAudioTest, TheTransitionWithTheLoadingPictureEndsWithEverythingResumed) {
  LoadingPicture picture;
  picture.load_busy = 2;
  const AudioUiOps* before = audio_ui_ops_install(&picture.ops);
  struct Restore {
    const AudioUiOps* ops;
    ~Restore() { audio_ui_ops_install(ops); }
  } restore{before};
  m->music_last_cue = 4;
  int32_t error = 0;
  int rc = 0;
  int calls = 0;
  while (calls < 100 && (rc = ui_audio_transition_begin(u, &a, &error)) == 0) {
    ASSERT_EQ(error, ZARN_EBUSY);
    ++calls;
  }
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(calls, 2);  // the two busy loads were asked again
  EXPECT_EQ(picture.loads, 3);
  EXPECT_EQ(playing(3), 1);
  EXPECT_EQ(u->music_kept, 1);
  EXPECT_EQ(m->music_last_cue, 0);  // cue 0 without a player
  EXPECT_EQ(s->pause.sounds_paused, 1);
  EXPECT_EQ(u->transition_held, 1);
  EXPECT_EQ(ui_audio_transition_begin(u, &a, &error), 1);  // done stays done
  StepResult r{};
  EXPECT_EQ(ui_audio_transition_end(u, &b, &r), ZARN_EBUSY);
  for (int i = 0; i < 100 && !r.done; ++i) ui_audio_transition_end(u, &a, &r);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(picture.unloads, 1);
  EXPECT_EQ(picture.unloaded_handle, 77);
  EXPECT_EQ(s->pause.sounds_paused, 0);
  EXPECT_EQ(s->slots_held, 0u);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  EXPECT_EQ(u->transition_held, 0);
  EXPECT_EQ(u->loading.loaded, 0);
  // Music mode 2: no fade and no loading sound, straight to done after event 9.
  s->mix.game_sound_mode = 2;
  picture.loads = 0;
  for (int i = 0; i < 100 && (rc = ui_audio_transition_begin(u, &a, &error)) == 0; ++i) {
  }
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(picture.loads, 0);
  EXPECT_EQ(u->music_kept, 0);
  r = StepResult{};
  for (int i = 0; i < 100 && !r.done; ++i) ui_audio_transition_end(u, &a, &r);
  EXPECT_EQ(r.done, 1u);
}

TEST_F(UiAudioTest, SuspendStopAndReleaseRequesters) {
  StepResult r{};
  int32_t flag = 0;
  // A stop before any suspend is done at once.
  EXPECT_EQ(ui_audio_stop(u, &a, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // A suspend held while a pending link keeps the machine on its step.
  u->pending_links[0] = &b;
  EXPECT_EQ(ui_audio_suspend(u, &a, &flag, &r), ZARN_EBUSY);
  u->pending_links[0] = nullptr;
  u->timer_callbacks[0] = nullptr;
  u->suspend_requester = &a;
  u->stop_step = 3;  // mid-machine: the sequencer sub-steps
  EXPECT_EQ(ui_audio_suspend(u, &b, &flag, &r), ZARN_EBUSY);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(ui_audio_release(u, &b, &flag, &r), ZARN_EBUSY);
  EXPECT_EQ(ui_audio_stop(u, &b, &r), ZARN_EBUSY);
  for (int i = 0; i < 100 && !r.done; ++i) ui_audio_stop(u, &a, &r);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(u->suspend_requester, nullptr);
  EXPECT_EQ(u->stopping, 0u);
  EXPECT_EQ(m->music_plays, 0);
  // A full suspend from the start runs the machine to its end.
  r = StepResult{};
  for (int i = 0; i < 100 && !r.done; ++i) ui_audio_suspend(u, &b, &flag, &r);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(u->suspend_requester, nullptr);
  EXPECT_EQ(u->stop_step, 0u);
  // The release runs the cue stop only.
  r = StepResult{};
  EXPECT_EQ(ui_audio_release(u, &a, &flag, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(u->release_requester, nullptr);
}

}  // namespace
