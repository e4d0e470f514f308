// The animation's sound cues over a created sound system whose bank slot 0 plays a bank with
// an instrument for every id up to 123, and an animation bank whose clip 2 carries sound
// words, a plain word and an id that is no cue: which instruments sound, which crossed bits
// clear, and the failures the rider's request keeps.
#include "audio/game/rider/rider_anim_cues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/rider/anim/anim_bank.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/anim_player_rig.h"
#include "tests/support/big_builder.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

constexpr int16_t sound_word(int id) { return (int16_t)(0x8000 | id); }

std::vector<XisoInputFile> cue_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(124, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Clip 2's events: 0 id 81, 1 id 80, 2 a plain word 80, 3 id 82, 4 id 83.
const std::map<uint32_t, AnimRigClip> kClips = {
    {2, {31, {{1, sound_word(81)}, {2, sound_word(80)}, {3, 80}, {4, sound_word(82)}, {5, sound_word(83)}}}}};

struct RiderAnimCues : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  bool aliased = false;
  AnimPlayerRig anim{kClips};
  RiderHandle player = rider_build(RIDER_KIND_HUMAN);
  RiderHandle computer = rider_build(RIDER_KIND_COMPUTER);
  AnimNode track = {};

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(cue_files()));
    ASSERT_EQ(rig.create(), 0);
    s = sound_system_live(rig.audio.get());
    ASSERT_NE(s, nullptr);
    saved = s->host.banks.slots[0];
    s->host.banks.slots[0].state = 1;
    s->host.banks.slots[0].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    aliased = true;
    for (Rider* r : {player.get(), computer.get()}) {
      r->embedded.params.sound_system = rig.audio.get();
      ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(r), r), 0);
    }
    s->mix.bus[SOUND_REQUEST_EVENT_BUS].final_gain = 1.0f;
    track.instances[0].location = anim.location(2);
    track.instances[0].active = 1;
  }
  void TearDown() override {
    if (game_module_current_get() != rig.slots.module) game_module_register(rig.slots.module);
    if (!aliased || !s) return;
    StepResult r = {};
    for (int i = 0; i < 100 && !r.done; ++i) sound_request_finish(request(), &r);
    stop_all();
    s->host.banks.slots[0] = saved;
  }
  void stop_all() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  std::vector<int32_t> playing() const {
    std::vector<int32_t> found;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE) found.push_back(s->host.slots[i].instrument);
    std::sort(found.begin(), found.end());
    return found;
  }
  SoundRequest* request() { return rider_sound_request(player.get()); }
};

}  // namespace

// Ids 80 and 81 swap their instruments, 82 keeps its own; a sound word clears its crossed
// bit (the id that is no cue too), a plain word keeps it, and an event that was crossed
// before this step is left alone.
TEST_F(RiderAnimCues, TheCrossedSoundWordsPlayTheirInstrumentsAndClearTheirBits) {
  track.fired = 0x1Full | (1ull << 40);
  track.fired_frame = 0x1Eull | (1ull << 40);
  ASSERT_EQ(rider_anim_sound_cues(&anim.slots, &track, player.get()), 0);
  EXPECT_EQ(playing(), (std::vector<int32_t>{81, 82}));
  EXPECT_EQ(track.fired, 0x05ull | (1ull << 40)) << "events 1, 3 and 4 cleared; 0 not fresh; 2 plain; 40 past the clip";
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE) {
      EXPECT_EQ(s->host.slots[i].base_volume, 127);
      EXPECT_EQ(s->host.slots[i].volume_scale_ptr, &s->mix.bus[SOUND_REQUEST_EVENT_BUS].final_gain);
    }
  stop_all();
  track.fired = track.fired_frame = 0x01;
  ASSERT_EQ(rider_anim_sound_cues(&anim.slots, &track, player.get()), 0);
  EXPECT_EQ(playing(), (std::vector<int32_t>{80})) << "id 81 plays instrument 80";
  stop_all();
  track.fired = track.fired_frame = 0x1F;
  ASSERT_EQ(rider_anim_sound_cues(&anim.slots, &track, computer.get()), 0);
  EXPECT_TRUE(playing().empty()) << "a computer rider";
  EXPECT_EQ(track.fired, 0x1Full);
  EXPECT_EQ(request()->latched_error, 0);
}

TEST_F(RiderAnimCues, TheWordsTheUpdatePickedPlayTheSameCues) {
  const int16_t codes[] = {sound_word(80), 81, sound_word(83), sound_word(82), sound_word(79)};
  ASSERT_EQ(rider_anim_sound_codes(player.get(), codes, 5), 0);
  EXPECT_EQ(playing(), (std::vector<int32_t>{81, 82})) << "the plain word and ids 83, 79 say nothing";
  EXPECT_EQ(rider_anim_sound_codes(player.get(), nullptr, 0), 0);
  EXPECT_EQ(rider_anim_sound_codes(player.get(), nullptr, 1), ZARN_EINVAL);
  EXPECT_EQ(rider_anim_sound_codes(nullptr, codes, 1), ZARN_EINVAL);
  stop_all();
  ASSERT_EQ(rider_anim_sound_codes(computer.get(), codes, 5), 0);
  EXPECT_TRUE(playing().empty());
}

// The failures of the walk: those found once the rider's request is known stay in it as its
// error (the first one only); those before it are only returned.
TEST_F(RiderAnimCues, TheFailuresStayWithTheRidersRequest) {
  track.fired = track.fired_frame = 0x02;
  EXPECT_EQ(rider_anim_sound_cues(nullptr, &track, player.get()), ZARN_EINVAL);
  EXPECT_EQ(rider_anim_sound_cues(&anim.slots, nullptr, player.get()), ZARN_EINVAL);
  EXPECT_EQ(rider_anim_sound_cues(&anim.slots, &track, nullptr), ZARN_EINVAL);
  RiderHandle without = rider_build(RIDER_KIND_HUMAN);
  without->links.sound_request = nullptr;
  EXPECT_EQ(rider_anim_sound_cues(&anim.slots, &track, without.get()), ZARN_ENODATA);
  EXPECT_EQ(request()->latched_error, 0);

  struct Case {
    const char* what;
    uint32_t location;
    uint32_t event_count;  // of clip 2
    int expected;
  } cases[] = {
      {"no bank", 0xFFu | (2u << 8), 5, ZARN_ENODATA},
      {"an empty bank slot", 7u | (2u << 8), 5, ZARN_ENODATA},
      {"no such clip", 0u | (900u << 8), 5, ZARN_ENODATA},
      {"events past the bank's", 0u | (2u << 8), 1000, ZARN_EINVAL},
  };
  const uint32_t count = anim.bank.clips[2].event_count;
  for (const Case& c : cases) {
    *request() = {};
    track.instances[0].location = c.location;
    anim.bank.clips[2].event_count = c.event_count;
    EXPECT_EQ(rider_anim_sound_cues(&anim.slots, &track, player.get()), c.expected) << c.what;
    EXPECT_EQ(request()->latched_error, c.expected) << c.what;
    EXPECT_EQ(track.fired, 0x02ull) << c.what;
  }
  *request() = {};
  request()->latched_error = ZARN_EIO;
  track.instances[0].location = 0xFFu;
  EXPECT_EQ(rider_anim_sound_cues(&anim.slots, &track, player.get()), ZARN_ENODATA);
  EXPECT_EQ(request()->latched_error, ZARN_EIO) << "the first failure stays";
  anim.bank.clips[2].event_count = count;
  track.instances[0].location = anim.location(2);

  *request() = {};
  request()->latched_error = ZARN_EIO;
  player->links.sound_request = computer->embedded.sound_request;  // links naming another request
  EXPECT_EQ(rider_anim_sound_cues(&anim.slots, &track, player.get()), ZARN_EINVAL);
  EXPECT_EQ(static_cast<SoundRequest*>(player->links.sound_request)->latched_error, ZARN_EINVAL);
  player->links.sound_request = player->embedded.sound_request;
  EXPECT_EQ(request()->latched_error, ZARN_EIO) << "an earlier error is kept";
  EXPECT_TRUE(playing().empty());
}

// A start that fails (no game module) keeps its error in the request and ends the walk.
TEST_F(RiderAnimCues, AFailedStartEndsTheWalk) {
  rig.slots.drop_module();
  track.fired = track.fired_frame = 0x0B;
  EXPECT_EQ(rider_anim_sound_cues(&anim.slots, &track, player.get()), ZARN_ENODEV);
  EXPECT_EQ(request()->latched_error, ZARN_ENODEV);
  EXPECT_EQ(track.fired, 0x0Aull) << "event 0 was handled; 1 and 3 wait";
  StepResult r = {};
  for (int i = 0; i < 100 && !r.done; ++i) sound_request_finish(request(), &r);
  EXPECT_EQ(r.error, ZARN_ENODEV) << "the finish reports it";
  EXPECT_TRUE(playing().empty());
}
