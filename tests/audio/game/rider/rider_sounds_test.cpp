// The rider motion sounds over a created sound system whose bank slots 0 and 10 play a bank
// with an instrument for every id up to 123: the surface classes, the take-off and landing
// volumes and instruments, the rail surface, the once-per-jump byte, the sound-world cues,
// the looped voices and the wipe-out meter.
#include "audio/game/rider/rider_sounds.h"

#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Takes the default disc files and swaps the audio archive for one that holds a single bank of 124
// one-layer instruments, ids 0 to 123. The rider sounds compute ids such as class * 8 + 2, so
// class 8 needs id 66, and with this bank that id names a real instrument.
std::vector<XisoInputFile> rider_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(124, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Each test gets a running sound system, a local player in session slot 0 and a computer rider in
// slot 1. The rider banks are not loaded separately: SetUp points their two slots at the loading
// bank's data, and TearDown undoes that.
struct RiderSounds : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  // The original contents of the two bank slots, the loops bank at index 0 and the board bank at
  // index 1. SetUp and TearDown must agree on this order.
  BankSlot saved[2] = {};
  // Set only after both bank slots have been saved. GoogleTest runs TearDown even when an ASSERT
  // in SetUp failed, and without this flag zeroed slots would then be written over the real ones.
  bool aliased = false;
  SoundSessionFixture session;
  // Both pointers refer to riders that the session fixture owns, so they are valid only as long as
  // the fixture.
  Rider* player = nullptr;
  Rider* computer = nullptr;
  RiderStepContext ctx = {};
  // The air time of 2.5 s is above the 2 s mark at which the sound world is told, so this one set
  // of facts serves both halves of the air check test.
  RiderSoundFacts airborne = {1, 1, 2.5f, -1.0f};
  RiderSoundFacts grounded = {1, 0, 0.0f, -1.0f};

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(rider_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    // The index of the data that create() loaded for the loading screen. Two more bank slots with
    // this index and state 1 can play the same instruments without a load of their own.
    const int32_t blob = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    const uint32_t slots[2] = {RIDER_SOUND_BANK_LOOPS, RIDER_SOUND_BANK_BOARD};
    for (int i = 0; i < 2; ++i) {
      saved[i] = s->host.banks.slots[slots[i]];
      s->host.banks.slots[slots[i]].state = 1;
      s->host.banks.slots[slots[i]].blob_index = blob;
    }
    aliased = true;
    SoundRiderSpec local;
    local.player_index = 0;
    SoundRiderSpec cpu;
    cpu.human = false;
    cpu.player_index = -1;
    // The order of the two add calls fixes the session slots, and the selections set further down,
    // 0 and 1, must match it.
    player = session.add(local);
    computer = session.add(cpu);
    session.session->initialised = 1;
    session.session->human_count = 1;
    for (Rider* r : {player, computer}) {
      // The voice reference has to be open before a sound can hold it, because a retain on an
      // unopened handle is refused with ZARN_EINVAL.
      ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(r), r), 0);
      r->links.race_session = session.session.get();
      r->embedded.params.game_data = rig.data.get();
    }
    player->select.selection = 0;
    computer->select.selection = 1;
    ctx.session = session.session.get();
  }
  void TearDown() override {
    if (aliased && s) {
      // Voices go first, since they play from the borrowed bank data. Only then do the bank slots
      // get their own contents back.
      stop_all();
      s->host.banks.slots[RIDER_SOUND_BANK_LOOPS] = saved[0];
      s->host.banks.slots[RIDER_SOUND_BANK_BOARD] = saved[1];
    }
  }
  // Frees every sound slot. One stop call need not free a slot, so it is repeated, and the limit
  // of 100 calls per slot keeps a slot that never becomes free from hanging the run.
  void stop_all() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  // Finds the playing slot with this voice id, or nullptr. The kind is checked as well, so an id
  // left behind in a freed slot does not count as a voice.
  const SoundSlot* slot_of_id(int32_t id) const {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].id == id) return &s->host.slots[i];
    return nullptr;
  }
  // Counts the slots in use as instances; each comparison adds 0 or 1.
  uint32_t playing() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) n += s->host.slots[i].kind == SOUND_SLOT_INSTANCE;
    return n;
  }
  RiderSoundBlock* block() { return rider_sound_block(s); }
};

}  // namespace

TEST(RiderSurfaceClass, TheTableAndItsEdges) {
  // The entry for an id sits at id + 1, because the first one is for id -1. Surface 4, for
  // example, reads want[5], class 3. The tests below rely on this and on 2 -> 1, 3 -> 1, 10 -> 4
  // and 11 -> 8.
  const int32_t want[21] = {0, 0, 2, 1, 1, 3, 0, 0, 7, 7, 5, 4, 8, 0, 1, 0, 0, 0, 0, 7, 0};
  for (int32_t id = -1; id <= 19; ++id) EXPECT_EQ(rider_surface_class_of(id), want[id + 1]) << id;
  // 20 and -2 are the nearest ids outside the table on either side.
  EXPECT_EQ(rider_surface_class_of(20), RIDER_SOUND_NO_CLASS);
  EXPECT_EQ(rider_surface_class_of(-2), RIDER_SOUND_NO_CLASS);
}

// The volume is the speed ratio times 127, truncated, and never below 64: 0.6 gives 76.2 and so
// 76, while 0.5 gives 63.5 and is raised to 64.
TEST_F(RiderSounds, TheTakeOffVolumeFollowsTheSpeedFromAFloorOf64) {
  struct Case {
    float ratio;
    int32_t volume;
  } cases[] = {{0.3f, 64}, {0.5f, 64}, {0.6f, 76}, {1.0f, 127}};
  for (const Case& c : cases) {
    player->ground.speed_ratio = c.ratio;
    player->ground.surface_id = 4;  // class 3
    ASSERT_EQ(rider_sound_takeoff(s, player, &ctx, &grounded), 0) << c.ratio;
    const SoundSlot* slot = slot_of_id(block()->takeoff_voice);
    ASSERT_NE(slot, nullptr) << c.ratio;
    EXPECT_EQ(slot->base_volume, c.volume) << c.ratio;
    // Each class has a block of eight instruments and the take-off is at offset 2, so class 3
    // plays 26.
    EXPECT_EQ(slot->instrument, 3 * 8 + 2);
    EXPECT_EQ(slot->volume_scale_ptr, &s->mix.bus[6].final_gain);
    // Clears the voice so that the next ratio is judged on its own slot.
    stop_all();
  }
}

// A surface outside the table is no error for the sounds: it plays as class 0, which gives
// instrument 2 for the take-off and 1 for the landing.
TEST_F(RiderSounds, SurfacesWithoutAClassAndTheRailSurface) {
  for (int32_t surface : {20, -2}) {
    player->ground.surface_id = surface;
    ASSERT_EQ(rider_sound_takeoff(s, player, &ctx, &grounded), 0);
    ASSERT_NE(slot_of_id(block()->takeoff_voice), nullptr);
    EXPECT_EQ(slot_of_id(block()->takeoff_voice)->instrument, 2) << surface;
    ASSERT_EQ(rider_sound_landing(s, player, &ctx, 0.5f), 0);
    ASSERT_NE(slot_of_id(block()->landing_voice), nullptr);
    EXPECT_EQ(slot_of_id(block()->landing_voice)->instrument, 1) << "a local player's landing, class 0";
    stop_all();
  }
  // In mode 4 every rider sounds on the recorded rail surface.
  player->ground.surface_id = 2;  // class 1
  // The recorded surface is kept in the sound system, not in the rider, whose own surface stays 2
  // throughout.
  ASSERT_EQ(rider_sound_surface_record(s, 11), 0);  // class 8
  player->mode.mode = 4;
  EXPECT_EQ(rider_surface_class(s, player), 8);
  ASSERT_EQ(rider_sound_takeoff(s, player, &ctx, &grounded), 0);
  // Class 8 comes from the recorded surface and gives 66. The rider's own class 1 would have given
  // 10.
  EXPECT_EQ(slot_of_id(block()->takeoff_voice)->instrument, 8 * 8 + 2);
  // Leaving mode 4 is enough to return to the rider's own surface; the record need not be cleared.
  player->mode.mode = 0;
  EXPECT_EQ(rider_surface_class(s, player), 1);
}

// The impact speed sets the volume. It is still 10 at a speed of 50 and has reached the full 127
// by 2000, so 5000 sounds no louder.
TEST_F(RiderSounds, LandingVolumesByImpactSpeed) {
  struct Case {
    float speed;
    int32_t volume;
  } cases[] = {{50.0f, 10}, {550.0f, 31}, {2000.0f, 127}, {5000.0f, 127}};
  player->ground.surface_id = 10;  // class 4
  for (const Case& c : cases) {
    player->ground.impact_speed = c.speed;
    // The last argument is the value for the sound-world cue. 0 asks for none, which leaves only
    // the landing voice to check.
    ASSERT_EQ(rider_sound_landing(s, player, &ctx, 0.0f), 0);
    const SoundSlot* slot = slot_of_id(block()->landing_voice);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->base_volume, c.volume) << c.speed;
    // The local player's landing is at offset 1 of the class block: 4 * 8 + 1 is 33.
    EXPECT_EQ(slot->instrument, 4 * 8 + 1);
    EXPECT_EQ(slot->audible_distance, 30.0f);
    stop_all();
  }
}

// A check on the ground sets the player's byte and the first airborne check clears it, so the byte
// is armed again only after a landing.
TEST_F(RiderSounds, TheAirCheckFiresOncePerJump) {
  ASSERT_EQ(rider_sound_air_check(s, player, &ctx, &grounded), 0);
  EXPECT_EQ(block()->player_sound_enabled[0], 1);
  ASSERT_EQ(rider_sound_air_check(s, player, &ctx, &airborne), 0);
  EXPECT_EQ(block()->player_sound_enabled[0], 0) << "cleared at the first airborne check";
  // The sound world is told once the rider has been up more than 2 s.
  s->world_player_made = 1;
  // The rig's address merely fills the leaf pointer and is no CrowdSound object, which is why the
  // pointer is taken out again before the test ends.
  s->world_player.leaf = reinterpret_cast<CrowdSound*>(&rig);
  s->world_player.listeners = 1;
  ASSERT_EQ(rider_sound_air_check(s, player, &ctx, &airborne), 0);
  EXPECT_EQ(block()->leaf_request[0], 1);
  RiderSoundFacts short_jump = airborne;
  short_jump.air_time = 2.0f;
  // The request from the longer jump is still 1 and would hide the result of the short one.
  block()->leaf_request[0] = 0;
  ASSERT_EQ(rider_sound_air_check(s, player, &ctx, &short_jump), 0);
  EXPECT_EQ(block()->leaf_request[0], 0) << "2.0 s is not above 2.0";
  // Bad input.
  RiderSoundFacts none = airborne;
  none.has_jump = 0;
  EXPECT_EQ(rider_sound_air_check(s, player, &ctx, &none), ZARN_ENODATA);
  // The three refusals have separate causes: no jump, a selection out of range, and a player index
  // that the leaf has no listener for. Selection is put back to 0 so that the last one stands
  // alone.
  player->select.selection = 6;
  EXPECT_EQ(rider_sound_air_check(s, player, &ctx, &airborne), ZARN_ERANGE);
  player->select.selection = 0;
  s->world_player.listeners = 0;
  EXPECT_EQ(rider_sound_air_check(s, player, &ctx, &airborne), ZARN_ERANGE) << "a player beyond the leaf's";
  s->world_player_made = 0;
  s->world_player.leaf = nullptr;
}

// The size of the value picks the cue level: 0.2 gives level 0 and 0.7 level 2 for a landing, and
// -0.3 gives level 1 for a bail. In the rig's log the second number is the level and the third the
// kind.
TEST_F(RiderSounds, LandingAndBailCuesReachTheSoundWorld) {
  s->world_player_made = 1;
  s->world_player.leaf = reinterpret_cast<CrowdSound*>(&rig);
  s->world_player.listeners = 1;
  player->ground.impact_speed = 500.0f;
  ASSERT_EQ(rider_sound_landing(s, player, &ctx, 0.7f), 0);
  EXPECT_EQ(rig.slots.count("world_leaf_trigger 0 2 0"), 1u) << "kind 0 at level 2";
  ASSERT_EQ(rider_sound_landing(s, player, &ctx, 0.2f), 0);
  EXPECT_EQ(rig.slots.count("world_leaf_trigger 0 0 0"), 1u);
  ASSERT_EQ(rider_sound_landing(s, player, &ctx, 0.0f), 0);
  EXPECT_EQ(rig.slots.count("world_leaf_group 0"), 1u) << "no value stops the player's cue";
  ASSERT_EQ(rider_sound_bail_cue(s, player, &ctx, -0.3f), 0);
  EXPECT_EQ(rig.slots.count("world_leaf_trigger 0 1 1"), 1u) << "|value| gives level 1 of kind 1";
  ASSERT_EQ(rider_sound_bail_cue(s, player, &ctx, 0.0f), 0);
  // The log keeps counting through the test, so this stop is the second one after the landing's.
  EXPECT_EQ(rig.slots.count("world_leaf_group 0"), 2u);
  s->world_player_made = 0;
  s->world_player.leaf = nullptr;
}

// Loop 0 plays instrument 51 and loop 1 plays 52, each under its own voice id in the rider, where
// -1 means not running. There is no loop 2.
TEST_F(RiderSounds, LoopsStartOnceAndStopWithoutAVoiceSucceeds) {
  EXPECT_EQ(rider_loop_voice(player, 0), -1);
  EXPECT_EQ(rider_sound_loop_stop(s, player, &ctx, 1), 0) << "no voice: nothing to stop";
  ASSERT_EQ(rider_sound_loop_start(s, player, &ctx, 0), 0);
  const int32_t first = rider_loop_voice(player, 0);
  ASSERT_GE(first, 0);
  const SoundSlot* slot = slot_of_id(first);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->instrument, 51);
  EXPECT_EQ(slot->base_volume, 127);
  // Both the id and the number of playing slots are compared, so a second voice started beside the
  // first would show up too.
  const uint32_t before = playing();
  ASSERT_EQ(rider_sound_loop_start(s, player, &ctx, 0), 0);
  EXPECT_EQ(rider_loop_voice(player, 0), first) << "a running loop is not restarted";
  EXPECT_EQ(playing(), before);
  ASSERT_EQ(rider_sound_loop_start(s, player, &ctx, 1), 0);
  EXPECT_EQ(slot_of_id(rider_loop_voice(player, 1))->instrument, 52);
  EXPECT_EQ(rider_sound_loop_start(s, player, &ctx, 2), ZARN_EINVAL);
  ASSERT_EQ(rider_sound_loop_stop(s, player, &ctx, 0), 0);
  EXPECT_EQ(rider_loop_voice(player, 0), -1);
  EXPECT_GE(rider_loop_voice(player, 1), 0) << "each loop keeps its own voice";
  // Loop 1 is still running here, and the release has to stop it without being told which loop.
  ASSERT_EQ(rider_sound_release(s, player, &ctx), 0);
  EXPECT_EQ(rider_loop_voice(player, 1), -1);
}

TEST_F(RiderSounds, BailImpactPicksItsBankBySurface) {
  player->ground.impact_speed = 900.0f;
  // Surface 3 is class 1, and the impact uses the landing's place in the block: 1 * 8 + 1 is 9.
  player->ground.surface_id = 3;
  ASSERT_EQ(rider_sound_bail_impact(s, player, &ctx), 0);
  // The voice is looked for in every slot rather than by id. The flag makes sure the checks in the
  // loop ran at least once.
  bool found = false;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    const SoundSlot& slot = s->host.slots[i];
    if (slot.kind != SOUND_SLOT_INSTANCE) continue;
    EXPECT_EQ(slot.instrument, 9);
    EXPECT_EQ(slot.base_volume, 127);
    EXPECT_EQ(slot.volume_scale_ptr, &s->mix.bus[5].final_gain);
    found = true;
  }
  EXPECT_TRUE(found);
  stop_all();
  player->ground.surface_id = 7;
  // On this surface the instrument may be any of 48, 49 and 50, so the call is repeated and
  // checked against the range instead of one value.
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(rider_sound_bail_impact(s, player, &ctx), 0);
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE) {
        EXPECT_GE(s->host.slots[i].instrument, 48);
        EXPECT_LE(s->host.slots[i].instrument, 50);
      }
    stop_all();
  }
}

// The meter is found by player index. -1 marks a rider without a local player and is accepted with
// nothing to clear, while 4 is past the last meter and is refused.
TEST_F(RiderSounds, TheWipeOutClearsALocalPlayersMeter) {
  ASSERT_EQ(game_cue_meter_store(s, 0, 0.7f), 0);
  ASSERT_EQ(rider_sound_wipeout_reset(s, player), 0);
  EXPECT_EQ(s->cues.meter[0], 0.0f);
  EXPECT_EQ(rider_sound_wipeout_reset(s, computer), 0) << "index -1 changes nothing";
  computer->select.player_index = 4;
  EXPECT_EQ(rider_sound_wipeout_reset(s, computer), ZARN_ERANGE);
}

TEST_F(RiderSounds, TheGateAndTheOtherRiders) {
  EXPECT_EQ(rider_sound_takeoff(nullptr, player, &ctx, &grounded), ZARN_EINVAL);
  EXPECT_EQ(rider_sound_landing(s, nullptr, &ctx, 0.0f), ZARN_EINVAL);
  // A rider that is not the sound rider makes no take-off.
  ASSERT_EQ(rider_sound_takeoff(s, computer, &ctx, &grounded), 0);
  EXPECT_EQ(playing(), 0u);
  s->retired = 1;
  EXPECT_EQ(rider_sound_landing(s, player, &ctx, 0.0f), ZARN_EBUSY);
  // The retired check answers before the later ones, so it must be off again for the missing
  // session to be noticed.
  s->retired = 0;
  // Without a session no sound rider can be chosen.
  player->links.race_session = nullptr;
  // The session is reachable through the rider's link and through the step context, and both are
  // cut.
  ctx.session = nullptr;
  EXPECT_EQ(rider_sound_takeoff(s, player, &ctx, &grounded), ZARN_ENODATA);
}

// A rider other than the sound rider plays its landing from offset 5 of the class block instead of
// 1, so class 3 gives 29 and not 25.
TEST_F(RiderSounds, OtherRidersLandWhereAListenerHearsThem) {
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  g->course_slots.open = 1;
  SoundViewsFixture views = sound_views_build(1, 1);
  g->view_set = views.set.get();
  computer->embedded.params.gameplay = g.get();
  computer->ground.surface_id = 4;  // class 3
  computer->ground.impact_speed = 2000.0f;
  // The sound rider is slot 0; the computer rider is heard only within range.
  computer->position.bounds.position.v[0] = 50.0f;
  ASSERT_EQ(rider_sound_landing(s, computer, &ctx, 0.5f), 0);
  const SoundSlot* slot = slot_of_id(block()->landing_voice);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->instrument, 3 * 8 + 4 + 1) << "another rider's landing";
  stop_all();
  block()->landing_voice = -1;
  // The positional formulas scale by 0.01, so this is a distance of about 10000, against an
  // audible distance of 30 for a landing.
  computer->position.bounds.position.v[0] = 1.0e6f;
  ASSERT_EQ(rider_sound_landing(s, computer, &ctx, 0.5f), 0);
  EXPECT_EQ(playing(), 0u) << "out of every listener's range: no sound, and success";
  // The context belongs to this test and is destroyed at its end, while the rider lives on in the
  // fixture.
  computer->embedded.params.gameplay = nullptr;
}

// The loop's voice id is dropped only after a stop that worked. If a failed stop dropped it,
// nothing could find the running voice again.
TEST_F(RiderSounds, AFailedLoopStopKeepsTheVoiceForTheNextTry) {
  ASSERT_EQ(rider_sound_loop_start(s, player, &ctx, 0), 0);
  const int32_t voice = rider_loop_voice(player, 0);
  ASSERT_GE(voice, 0);
  SoundSlot* slots = s->host.slots;
  s->host.slots = nullptr;  // the stop cannot reach the slots
  EXPECT_EQ(rider_sound_loop_stop(s, player, &ctx, 0), ZARN_EINVAL);
  // Put back before the retry, and also because TearDown walks this array.
  s->host.slots = slots;
  EXPECT_EQ(rider_loop_voice(player, 0), voice);
  ASSERT_EQ(rider_sound_loop_stop(s, player, &ctx, 0), 0);
  EXPECT_EQ(rider_loop_voice(player, 0), -1);
}
