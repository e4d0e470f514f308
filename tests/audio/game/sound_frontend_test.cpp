// The front-end sound start and stop over a created sound system with a music catalogue
// that holds "charsel", the front end's sequencer and a scripted bank loader: the banks and
// their paths, the level table, the music made current, the latched failures and what the
// stop gives back; the sequencer record's refusals and the owner-thread call.
#include "audio/game/sound_frontend.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_player.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/inf_writer.h"
#include "tests/support/music_catalogue.h"
#include "tests/support/current_module.h"
#include "tests/support/music_sequencer_rig.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sound_system_rig.h"

namespace {

struct LoaderScript {
  SoundFrameOps ops = *sound_frame_ops_unbuilt();
  std::vector<std::string> paths;
  std::vector<uint32_t> slots;
  int full_once = 0;  // the first load finds the queue full
  int fail_code = 0;  // every load answers it
  int drains = 0;
  int busy_drains = 0;
  std::string failing;  // a load of this path answers `failure`
  int failure = 0;
  static LoaderScript* of(void* c) { return static_cast<LoaderScript*>(c); }
  static int load(void* c, SoundBankLoader*, BankSlotTable*, FileService*, uint32_t slot, const char* path, int32_t,
                  int32_t* taken) {
    LoaderScript* l = of(c);
    if (l->fail_code) return l->fail_code;
    if (l->full_once) {
      --l->full_once;
      *taken = 0;
      return 0;
    }
    if (path == l->failing) return l->failure;
    l->paths.push_back(path);
    l->slots.push_back(slot);
    *taken = 1;
    return 0;
  }
  static int drain(void* c, SoundSystem*, StepResult* out) {
    *out = StepResult{};
    if (of(c)->busy_drains > 0) {  // the gameplay stop is still winding down
      --of(c)->busy_drains;
      return ZARN_EBUSY;
    }
    ++of(c)->drains;
    out->done = 1;
    return 0;
  }
  static int poll(void*, SoundBankLoader*, int32_t* latched) {
    *latched = 0;
    return 0;
  }
  static int no_flash(void*, GameRenderer*, int32_t* flashed) {
    *flashed = 0;
    return 0;
  }
  LoaderScript() {
    ops.context = this;
    ops.bank_loader_poll = poll;
    ops.lightning_take = no_flash;
    ops.bank_load = load;
    ops.gameplay_sounds_drain = drain;
  }
};

std::vector<MusicCatalogueTrack> catalogue() {
  std::vector<MusicCatalogueTrack> tracks = music_catalogue_gameplay(4);
  tracks.push_back(MusicCatalogueTrack{SOUND_FRONTEND_MUSIC, false, {}, false});
  return tracks;
}

struct FrontendTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  MusicSequencerRig music;
  LoaderScript loader;
  const SoundFrameOps* kept = nullptr;

  virtual std::vector<uint8_t> sequence_bytes() { return {}; }
  virtual bool wired() { return false; }
  virtual std::string banks_text() {
    return inf_write(banks_inf_sections("audio/fe/", {"menu.bnk", "sfx.bnk"}, {}));
  }
  virtual bool with_bank_list() { return true; }
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    std::vector<XisoInputFile> files = sound_system_files(4);
    music_catalogue_serve(&files, music_catalogue_files(catalogue(), sequence_bytes()));
    if (with_bank_list()) files.push_back(inf_file(BANK_LIST_PATH, banks_text()));
    ASSERT_TRUE(rig.start(files));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    music.start(rig, wired());
    rig.audio->frontend.tick_thread = &music.tick;
    kept = sound_frame_ops_install(&loader.ops);
  }
  void TearDown() override {
    if (s) {
      StepResult r = {};
      for (int i = 0; i < 200 && !r.done; ++i) {
        sound_frontend_stop(s, &r);
        step();
      }
      if (s->music.player) music.retire_player(rig, s);
    }
    sound_frame_ops_install(kept);
    rig.audio->frontend.tick_thread = nullptr;
    rig.audio->frontend.streams = nullptr;
    music.stop(rig);
  }
  void step() {
    host_context_tick(&rig.device.context);
    host_context_notify_run(&rig.device.context, 0);
  }
  // Calls the start until it answers something other than a wait (bounded).
  int start() {
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 200 && step_busy(rc); ++i) {
      rc = sound_frontend_start(s);
      step();
    }
    return rc;
  }
  StepResult stop() {
    StepResult r = {};
    for (int i = 0; i < 200 && !r.done; ++i) {
      sound_frontend_stop(s, &r);
      step();
    }
    return r;
  }
  static bool step_busy(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN; }
};

TEST_F(FrontendTest, TheStartLoadsTheBanksAndMakesCharselTheCurrentMusicOnce) {
  s->menu_music.ui_sound_error = ZARN_EIO;
  s->menu_music.requested_theme = 3;
  s->music_state.music_last_cue = 4;  // a cue an earlier player took
  loader.full_once = 1;
  const int32_t depth = s->host.params.depth;
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(s->frontend.phase, (uint32_t)SOUND_FRONTEND_STARTED);
  EXPECT_EQ(loader.paths, (std::vector<std::string>{"data/audio/fe/menu.bnk", "data/audio/fe/sfx.bnk"}));
  EXPECT_EQ(loader.slots, (std::vector<uint32_t>{0, 0}));
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(s->mix.levels[i], i == 2 ? 0.6f : 1.0f) << i;
  ASSERT_NE(s->music.player, nullptr);
  const uint32_t charsel = (uint32_t)s->music_state.current_track;
  EXPECT_STREQ(s->music.library.songs[charsel].name, SOUND_FRONTEND_MUSIC);
  EXPECT_EQ(s->music.player->song, s->music.library.songs[charsel].detail);
  EXPECT_EQ(s->host.params.depth, depth);  // the frame was popped
  EXPECT_EQ(s->frontend.params_pushed, 0);
  EXPECT_EQ(s->menu_music.ui_sound_error, 0);
  // The menu music is on for the menus, with no cue taken yet and the next theme applied.
  EXPECT_EQ(s->music_state.music_plays, 1);
  EXPECT_EQ(s->music_state.music_last_cue, -1);
  EXPECT_EQ(s->menu_music.requested_theme, 10);
  EXPECT_EQ(s->frontend.bank_list_loaded, 0);
  EXPECT_EQ(rig.audio->frontend.streams, &s->frontend.streams);
  MusicPlayer* player = s->music.player;
  EXPECT_EQ(sound_frontend_start(s), ZARN_EBUSY);
  EXPECT_EQ(s->music.player, player);
  EXPECT_EQ(loader.paths.size(), 2u);
  // The stop: bank slot 0 never loaded, so nothing is unloaded; the words are clear and a
  // second stop is done at once.
  const StepResult r = stop();
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(loader.drains, 1);
  EXPECT_EQ(s->frontend.phase, 0u);
  EXPECT_EQ(s->frontend.stop_phase, 0u);
  StepResult again = {};
  EXPECT_EQ(sound_frontend_stop(s, &again), 0);
  EXPECT_EQ(again.done, 1u);
  EXPECT_EQ(loader.drains, 1);
}

TEST_F(FrontendTest, TheRefusals) {
  EXPECT_EQ(sound_frontend_start(nullptr), ZARN_EINVAL);
  s->retired = 1;
  EXPECT_EQ(sound_frontend_start(s), ZARN_EBUSY);
  s->retired = 0;
  // A tick thread without a rate stops the start at the music and latches 22.
  music.tick.rate = 0;
  EXPECT_EQ(start(), ZARN_EINVAL);
  EXPECT_EQ(s->frontend.phase, 8u);
  EXPECT_EQ(sound_frontend_start(s), ZARN_EINVAL);
  music.tick.rate = 60;
  const StepResult r = stop();
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EINVAL);
  EXPECT_EQ(s->frontend.error, 0);
  EXPECT_EQ(start(), 0);
}

// A start whose banks cannot be loaded (a file missing on the disc) latches the loader's
// error and lets go of the bank list it read, which a finished start would have freed: the
// front end does not tear down a sound whose start failed. A stop still ends it.
TEST_F(FrontendTest, AStartThatFailsAtTheBanksLetsGoOfItsBankList) {
  loader.fail_code = ZARN_ENODATA;
  EXPECT_EQ(start(), ZARN_ENODATA);
  EXPECT_EQ(s->frontend.phase, 3u);
  EXPECT_EQ(s->frontend.bank_list_loaded, 0);
  EXPECT_EQ(sound_frontend_start(s), ZARN_ENODATA);
  const StepResult r = stop();
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENODATA);
  loader.fail_code = 0;
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(s->frontend.phase, (uint32_t)SOUND_FRONTEND_STARTED);
}

// The teardown drives the stop to its end, one call at a time, and answers the stop's error
// once; a quiet front end is torn down at once.
TEST_F(FrontendTest, TheTeardownEndsTheStopAndAnswersItsErrorOnce) {
  EXPECT_EQ(sound_frontend_teardown(s), 0);
  EXPECT_EQ(sound_frontend_teardown(nullptr), ZARN_EINVAL);
  ASSERT_EQ(start(), 0);
  loader.busy_drains = 2;
  EXPECT_EQ(sound_frontend_teardown(s), ZARN_EBUSY);
  EXPECT_EQ(s->frontend.phase, (uint32_t)SOUND_FRONTEND_STARTED);  // still up: the state stays 14
  int rc = ZARN_EBUSY;
  int calls = 1;
  for (; calls < 200 && rc == ZARN_EBUSY; ++calls) {
    rc = sound_frontend_teardown(s);
    step();
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(s->frontend.phase, 0u);
  EXPECT_EQ(s->frontend.stop_phase, 0u);
  EXPECT_EQ(loader.drains, 1);
  // A start that failed: the teardown hands its error over, then has nothing left to do.
  music.tick.rate = 0;
  EXPECT_EQ(start(), ZARN_EINVAL);
  music.tick.rate = 60;
  rc = ZARN_EBUSY;
  for (int i = 0; i < 200 && rc == ZARN_EBUSY; ++i) {
    rc = sound_frontend_teardown(s);
    step();
  }
  EXPECT_EQ(rc, ZARN_EINVAL);
  EXPECT_EQ(sound_frontend_teardown(s), 0);
}

TEST_F(FrontendTest, TheSecondIntroByteIsTakenOnce) {
  EXPECT_EQ(sound_second_intro_take(s), 0);
  s->frontend.second_intro = 1;
  EXPECT_EQ(sound_second_intro_take(s), 1);
  EXPECT_EQ(s->frontend.second_intro, 0);
  EXPECT_EQ(sound_second_intro_take(s), 0);
  EXPECT_EQ(sound_second_intro_take(nullptr), 0);
}

// A bank that cannot be loaded fails the start with one line naming it; the latched error
// is answered again without another line. A load that waits prints nothing.
TEST_F(FrontendTest, ABankThatCannotBeLoadedGivesOneLineNamingIt) {
  loader.failing = "data/audio/fe/sfx.bnk";
  loader.failure = ZARN_EBUSY;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sound_frontend_start(s), ZARN_EBUSY);
  EXPECT_EQ(sound_frontend_start(s), ZARN_EBUSY);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  loader.failure = ZARN_ENODATA;
  testing::internal::CaptureStderr();
  EXPECT_EQ(start(), ZARN_ENODATA);
  EXPECT_EQ(s->frontend.phase, 3u);
  EXPECT_EQ(sound_frontend_start(s), ZARN_ENODATA);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SOUND_FRONTEND_BANK_FAILURE error=120 path=data/audio/fe/sfx.bnk\n");
  EXPECT_EQ(loader.paths, (std::vector<std::string>{"data/audio/fe/menu.bnk"}));
}

struct FrontendNoBankList : FrontendTest {
  bool with_bank_list() override { return false; }
};

TEST_F(FrontendNoBankList, AMissingBankListGivesOneLineNamingIt) {
  testing::internal::CaptureStderr();
  const int rc = start();
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(step_busy(rc));
  EXPECT_EQ(s->frontend.phase, 2u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SOUND_FRONTEND_BANK_FAILURE error=" + std::to_string(rc) + " path=data/config/banks.inf\n");
  EXPECT_TRUE(loader.paths.empty());
}

struct FrontendNoBase : FrontendTest {
  std::string banks_text() override {
    std::vector<InfSection> sections = banks_inf_sections("x/", {"menu.bnk"}, {});
    sections.erase(sections.begin());  // no GLOBAL section
    return inf_write(sections);
  }
};

TEST_F(FrontendNoBase, BanksWithoutABaseDirectoryAre120) {
  EXPECT_EQ(start(), ZARN_ENODATA);
  EXPECT_EQ(s->frontend.phase, 3u);
  EXPECT_TRUE(loader.paths.empty());
}

struct FrontendLongName : FrontendTest {
  std::string banks_text() override {
    return inf_write(banks_inf_sections(std::string(200, 'd') + "/", {std::string(80, 'n') + ".bnk"}, {}));
  }
};

TEST_F(FrontendLongName, APathThatWouldOverflowIs132) {
  EXPECT_EQ(start(), ZARN_EOVERFLOW);
  EXPECT_TRUE(loader.paths.empty());
}

TEST(SequencerRecord, RefusesBadArgumentsAndTakesTheRate) {
  TickThread tick = {};
  SoundSequencer* seq = nullptr;
  SoundSequencer taken_record = {};
  SoundSequencer* taken = &taken_record;
  int32_t e = 0;
  EXPECT_EQ(sound_sequencer_record_create(&seq, nullptr, 60, &e), 0);
  EXPECT_EQ(e, ZARN_EINVAL);
  EXPECT_EQ(sound_sequencer_record_create(&seq, &tick, 0, &e), 0);
  EXPECT_EQ(e, ZARN_EINVAL);
  EXPECT_EQ(sound_sequencer_record_create(&taken, &tick, 60, &e), 0);
  EXPECT_EQ(e, ZARN_EINVAL);
  ASSERT_EQ(sound_sequencer_record_create(&seq, &tick, 50, &e), 1) << e;
  EXPECT_EQ(seq->tick_thread, &tick);
  EXPECT_EQ(seq->tick_rate, 50u);
  EXPECT_EQ(seq->enabled, 1);
  SequenceStatus st = {};
  EXPECT_EQ(sound_sequencer_destroy(&seq, &st), 1);
}

TEST_F(FrontendTest, TheOwnerCallRunsDirectlyOnTheOwnerAndNeedsTheLinkElsewhere) {
  auto fn = [](SoundOwnerCall* c) { c->result = c->value + 1; };
  EXPECT_EQ(sound_owner_call(s, 41, fn), 42);
  DrawContext* draw = rig.audio->draw;
  rig.audio->draw = nullptr;
  int rc = 0;
  std::thread t([&] { rc = sound_owner_call(s, 1, fn); });
  t.join();
  rig.audio->draw = draw;
  EXPECT_EQ(rc, ZARN_ENODATA);
}

}  // namespace

namespace {

struct FrontendSequencerTest : FrontendTest {
  std::vector<uint8_t> sequence_bytes() override { return sequence_bank_write(sequence_bank_sample(0)); }
  bool wired() override { return true; }
};

int live_slots(const SoundSystem* s) {
  int n = 0;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) n += s->host.slots[i].kind != SOUND_SLOT_FREE;
  return n;
}

}  // namespace

// Start, 600 front-end frames and the stop over the real sequencer: the charsel bank goes
// into the sequencer through the frames' music update, no frame fails, and the stop leaves
// no slot live.
TEST_F(FrontendSequencerTest, TheFrontEndRunsSixHundredFramesOverTheSequencerAndStops) {
  CurrentModule module;
  GameModule* current = module.enter(&rig.device.context);
  ASSERT_NE(current, nullptr);
  current->gameplay_context = nullptr;
  int renderer = 0;
  rig.audio->renderer = reinterpret_cast<GameRenderer*>(&renderer);
  ASSERT_EQ(start(), 0);
  MusicPlayer* p = s->music.player;
  ASSERT_NE(p, nullptr);
  int failures = 0;
  for (int i = 0; i < 600; ++i) {
    const int rc = sound_system_frame_frontend(s);
    if (rc != 0 && ++failures < 4) ADD_FAILURE() << "frame " << i << ": " << rc;
    step();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(s->latched_error, 0);
  EXPECT_EQ(s->music.player, p);
  EXPECT_EQ(p->loaded, 1) << "the bank is in the sequencer";
  EXPECT_EQ(p->main_stream, (void*)sound_sequencer_find_track(music.seq, SEQUENCER_MUSIC_TARGET));
  const StepResult r = stop();
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(live_slots(s), 0);
  rig.audio->renderer = nullptr;
  module.restore();
}
