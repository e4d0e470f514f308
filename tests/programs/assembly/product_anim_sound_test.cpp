// The rider's animation update over the product's sound entries: the sound words among a
// clip's newly fired events play their cues through the rider's request into the sound
// slots, and a cue that cannot start stops the update and holds the next one back until
// the request's finish. The track hands itself over, so that the sound words' crossed bits
// are cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/anim_player_rig.h"
#include "tests/support/big_builder.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Bit 15 marks a sound word and the bits below it carry the id: 80 becomes 0x8050, which is -32688
// as an int16_t. A plain word such as 81 keeps bit 15 clear.
constexpr int16_t sound_word(int id) { return (int16_t)(0x8000 | id); }

// Swaps the rig's audio archive for one whose loading screen bank has 90 one-layer instruments,
// numbered 0 to 89, so that the instruments 81 and 82 the tests expect both exist.
std::vector<XisoInputFile> cue_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(90, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Declared as the fixture's first member: members are built in order, so the product's tables are
// installed before the rig, the rider and the animation rig are constructed.
struct Installed {
  Installed() { product_assembly_install(); }
};

struct ProductAnimSound : ::testing::Test {
  Installed installed;
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  // Bank slot 0 as it was before SetUp overwrote it; TearDown copies it back.
  BankSlot saved = {};
  RiderHandle player = rider_build(RIDER_KIND_HUMAN);
  // Clip 2: a sound word 80 at frame 1, a plain word 81 at 2, a sound word 82 at 4.
  AnimPlayerRig anim{{{2, {31, {{1, sound_word(80)}, {2, 81}, {4, sound_word(82)}}}}}};

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(cue_files()));
    ASSERT_EQ(rig.create(), 0);
    s = sound_system_live(rig.audio.get());
    ASSERT_NE(s, nullptr);
    saved = s->host.banks.slots[0];
    s->host.banks.slots[0].state = 1;
    // Slot 0 borrows the loading bank's blob, so two slots name one blob until TearDown restores
    // the saved slot.
    s->host.banks.slots[0].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    s->mix.bus[SOUND_REQUEST_EVENT_BUS].final_gain = 1.0f;
    player->embedded.params.sound_system = rig.audio.get();
    ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(player.get()), player.get()), 0);
    anim.drive.scope_sound[0] = anim.drive.scope_sound[1] = 1;
    // The rider is the object the sound entries are called with, which is how a clip's word
    // reaches this rider's own request.
    anim.drive.sound = player.get();
    anim.drive.sound_ops = product_anim_sound_ops();
    anim.record(200, 2, 0, 2, 0.25f);
  }
  void TearDown() override {
    // A test may have dropped the module, so it is registered again before the requests and slots
    // are wound down. This stands ahead of the null check so that it also runs when SetUp ended
    // early.
    if (game_module_current_get() != rig.slots.module) game_module_register(rig.slots.module);
    if (!s) return;
    StepResult r = {};
    // The finish works in steps and is called until it reports done; the bound of 100 keeps a
    // stuck request from hanging the run.
    for (int i = 0; i < 100 && !r.done; ++i) sound_request_finish(rider_sound_request(player.get()), &r);
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
    s->host.banks.slots[0] = saved;
  }
  int update(float ticks) {
    return anim_player_play(anim.player, &anim.directory, anim.set, &anim.random, 0, 0, ticks, &anim.rig,
                            &anim.drive);
  }
  // Collects the instrument numbers of the slots that hold an instance, sorted so that the
  // expectations don't depend on which slot a cue landed in.
  std::vector<int32_t> playing() const {
    std::vector<int32_t> found;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE) found.push_back(s->host.slots[i].instrument);
    std::sort(found.begin(), found.end());
    return found;
  }
};

}  // namespace

TEST_F(ProductAnimSound, TheClipsSoundWordsPlayTheirCuesThroughTheRidersRequest) {
  ASSERT_TRUE(anim.start(200, 2));
  // Twenty ticks carry the clip past frames 1, 2 and 4, so a single update meets all three events.
  ASSERT_EQ(update(20.0f), 0);
  EXPECT_EQ(playing(), (std::vector<int32_t>{81, 82})) << "id 80 plays 81; the plain word nothing";
  AnimNode* track = nullptr;
  for (uint32_t l = 0; l < ANIM_LAYERS && !track; ++l)
    for (AnimNode* n : anim_layer_nodes(anim.player, l))
      if (n->id == 200) track = n;
  ASSERT_NE(track, nullptr);
  // Bit n of the fired word stands for event n, and 0x7 covers the three events. Clearing bits 0
  // and 2 for the sound words leaves bit 1, which is 0x2.
  EXPECT_EQ(track->fired & 0x7u, 0x2u) << "the sound words' crossed bits are cleared, the plain word's kept";
  EXPECT_EQ(rider_sound_request_status(player.get()), 0) << "the request is idle again";
  ASSERT_EQ(update(1.0f), 0);
  EXPECT_EQ(playing().size(), 2u) << "no event fired twice";
}

TEST_F(ProductAnimSound, ACueThatCannotStartHoldsTheUpdateBackUntilTheFinish) {
  rig.slots.drop_module();
  ASSERT_TRUE(anim.start(200, 2));
  EXPECT_EQ(update(20.0f), ZARN_ENODEV);
  EXPECT_EQ(update(1.0f), ZARN_ENODEV) << "the request keeps the failure";
  game_module_register(rig.slots.module);
  StepResult r = {};
  // The module is back by now, yet the finish still hands out the stored failure: the call itself
  // returns 0, while the result carries the cue's error.
  EXPECT_EQ(rider_control_ops()->sound_request_finish(nullptr, player->links.sound_request, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENODEV);
  EXPECT_EQ(update(1.0f), 0);
  // The finish frees the update but replays nothing: the cues that were held back stay silent.
  EXPECT_TRUE(playing().empty());
}
