// Rider grunts over a created sound system whose grunt bank slots play a bank with an
// instrument for every id up to 123: the first player's round robin and random picks, the
// shared bank's 2v and 2v + 1, the command ring's hold, the silent voice bus, the grunt bank
// paths, and the reaction cues by event class.
#include "audio/game/rider/rider_grunts.h"

#include <gtest/gtest.h>

#include <string.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank_loader.h"
#include "audio/game/rider/rider_character.h"
#include "audio/game/rider/rider_event_cues.h"
#include "audio/game/rider/rider_sound_tables.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/loop/gameplay_blocks.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/current_module.h"
#include "tests/support/rider_builder.h"
#include "tests/support/rider_lines.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Puts 124 one-layer instruments under the name LoadingScreen.bnk, because SetUp takes its blob
// from the loading slot. Ids 0 to 123 cover the first player's 0 to 5 and the shared bank's 12 and
// 13 used below.
std::vector<XisoInputFile> grunt_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(124, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Both grunt slots borrow one blob, so a grunt's instrument number, not its blob, shows which bank
// rule chose it. Each test gets a new sound system, and with it a fresh round robin and an empty
// command ring.
struct RiderGrunts : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  // Index 0 is the own slot and 1 the shared slot, the order of the slots array in SetUp; TearDown
  // relies on it.
  BankSlot saved[2] = {};
  bool aliased = false;
  SoundSessionFixture session;
  RiderProfileFixture profile = rider_profile_build();
  Rider* player = nullptr;
  Rider* other = nullptr;
  RiderStepContext ctx = {};
  // Facts under which grunts are spoken. Tests copy them and set finish_timer to 0 to get a
  // finished rider.
  RiderSoundFacts racing = {1, 0, 0.0f, -1.0f};

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(grunt_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    const int32_t blob = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    const uint32_t slots[2] = {RIDER_GRUNT_BANK_OWN, RIDER_GRUNT_BANK_SHARED};
    for (int i = 0; i < 2; ++i) {
      saved[i] = s->host.banks.slots[slots[i]];
      s->host.banks.slots[slots[i]].state = 1;
      s->host.banks.slots[slots[i]].blob_index = blob;
    }
    // Set before the assertions in the rider loop, so a failure there still gets both slots
    // restored.
    aliased = true;
    SoundRiderSpec local;
    SoundRiderSpec cpu;
    cpu.human = false;
    cpu.player_index = -1;
    player = session.add(local);
    other = session.add(cpu);
    session.session->initialised = 1;
    session.session->human_count = 1;
    for (Rider* r : {player, other}) {
      ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(r), r), 0);
      r->links.race_session = session.session.get();
      // These pointers are borrowed from fixture members, which must live as long as the riders
      // are used.
      r->embedded.params.game_data = rig.data.get();
      r->embedded.params.profile = profile.profile.get();
      r->embedded.params.session_state = profile.session.get();
    }
    player->select.selection = 0;
    // Selection 2 ties this rider to the profile entry that a test fills with profile.player(2,
    // spec).
    other->select.selection = 2;
    ctx.session = session.session.get();
    // Grunts and reactions return 0 without a sound when this gain is 0, so it has to be raised
    // for anything to be heard.
    s->mix.bus[4].final_gain = 1.0f;
  }
  void TearDown() override {
    if (aliased && s) {
      stop_all();
      s->host.banks.slots[RIDER_GRUNT_BANK_OWN] = saved[0];
      s->host.banks.slots[RIDER_GRUNT_BANK_SHARED] = saved[1];
    }
  }
  // Calls stop until each slot is free, with a limit of 100 tries per slot so that a stuck one
  // cannot loop forever.
  void stop_all() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  // The one grunt playing: its instrument and bank slot's blob (-1 when none or several).
  const SoundSlot* only() const {
    // Null stands for none as well as for several, so a non-null result proves that exactly one
    // grunt plays. The pointer leads into the live slot table: read it before stop_all().
    const SoundSlot* found = nullptr;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE) {
        if (found) return nullptr;
        found = &s->host.slots[i];
      }
    return found;
  }
  // Ends the last grunt: its slot and the ring's record go.
  void end_grunt() {
    stop_all();
    // Removes the hold along with the voice, so the next rider_grunt() in a loop is not held back
    // by this one.
    sound_queue_cancel(s, SOUND_RING_KIND_GRUNT, 0);
  }
};

}  // namespace

TEST_F(RiderGrunts, TheFirstPlayerCyclesItsCrashGrunts) {
  // Six grunts in order and then the wrap to 0. The sequence starts at 0 because no crash grunt
  // came before it in this sound system.
  const int32_t want[7] = {0, 1, 2, 3, 4, 5, 0};
  for (int32_t n : want) {
    ASSERT_EQ(rider_grunt(s, player, &ctx, &racing, RIDER_GRUNT_CRASH, 0), 0);
    const SoundSlot* slot = only();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->instrument, n);
    EXPECT_EQ(slot->volume_scale_ptr, &s->mix.character[0]) << "character 0's gain of bus 4";
    end_grunt();
  }
  // Bails pick 3..5, tumbles 0..2.
  for (int k = 0; k < 24; ++k) {
    // Even k tumbles and odd k bails, 12 draws of each. The picks are random, so only their range
    // of three is checked, not their order.
    const int32_t kind = k % 2 ? RIDER_GRUNT_BAIL : RIDER_GRUNT_TUMBLE;
    ASSERT_EQ(rider_grunt(s, player, &ctx, &racing, kind, 0), 0);
    ASSERT_NE(only(), nullptr);
    const int32_t low = kind == RIDER_GRUNT_BAIL ? 3 : 0;
    EXPECT_GE(only()->instrument, low);
    EXPECT_LE(only()->instrument, low + 2);
    end_grunt();
  }
}

TEST_F(RiderGrunts, OtherRidersUseTheSharedBankByVoiceCharacter) {
  // The voice and the gain follow different characters: option 16 gives voice 6, so bail and crash
  // play 2 * 6 = 12 and tumble plays 13, while the gain stays with character 3.
  RiderPlayerSpec spec;
  spec.character = 3;
  spec.option = 16;  // character 6's voice
  profile.player(2, spec);
  struct Case {
    int32_t kind, instrument;
  } cases[] = {{RIDER_GRUNT_BAIL, 12}, {RIDER_GRUNT_CRASH, 12}, {RIDER_GRUNT_TUMBLE, 13}};
  for (const Case& c : cases) {
    ASSERT_EQ(rider_grunt(s, other, &ctx, &racing, c.kind, 0), 0);
    const SoundSlot* slot = only();
    ASSERT_NE(slot, nullptr) << c.kind;
    EXPECT_EQ(slot->instrument, c.instrument) << c.kind;
    EXPECT_EQ(slot->bank, s->host.banks.slots[RIDER_GRUNT_BANK_SHARED].blob_index);
    EXPECT_EQ(slot->volume_scale_ptr, &s->mix.character[3]) << "the rider's own character's gain";
    end_grunt();
  }
}

TEST_F(RiderGrunts, AGruntHoldsTheNextBackUntilItsVoiceEnds) {
  ASSERT_EQ(rider_grunt(s, player, &ctx, &racing, RIDER_GRUNT_BAIL, 0), 0);
  ASSERT_NE(only(), nullptr);
  const int32_t voice = only()->id;
  // The hold spans riders: another rider's bail returns success but starts nothing, and the
  // unchanged id shows that the first voice was not replaced.
  ASSERT_EQ(rider_grunt(s, other, &ctx, &racing, RIDER_GRUNT_BAIL, 1), 0);
  ASSERT_NE(only(), nullptr) << "a second bail within the hold says nothing";
  EXPECT_EQ(only()->id, voice);
  int32_t live = 0;
  // The ring's record counts as live only while its voice plays.
  ASSERT_EQ(sound_queue_find(s, SOUND_RING_KIND_GRUNT, 0, &live), 0);
  EXPECT_EQ(live, 1);
  stop_all();  // the first voice ended: its record no longer counts
  ASSERT_EQ(rider_grunt(s, player, &ctx, &racing, RIDER_GRUNT_BAIL, 0), 0);
  EXPECT_NE(only(), nullptr);
}

TEST_F(RiderGrunts, SilenceAndTheFinish) {
  s->mix.bus[4].final_gain = 0.0f;
  EXPECT_EQ(rider_grunt(s, player, &ctx, &racing, RIDER_GRUNT_CRASH, 0), 0);
  // The reactions obey the same bus as the grunts themselves.
  EXPECT_EQ(rider_reaction_stumble(s, player, &ctx, &racing, 0), 0);
  EXPECT_EQ(rider_reaction_crash(s, player, &ctx, &racing, 1), 0);
  EXPECT_EQ(only(), nullptr) << "bus 4 at 0: nothing said, and success";
  s->mix.bus[4].final_gain = 1.0f;
  RiderSoundFacts done = racing;
  done.finish_timer = 0.0f;
  EXPECT_EQ(rider_grunt(s, player, &ctx, &done, RIDER_GRUNT_CRASH, 0), 0);
  EXPECT_EQ(only(), nullptr) << "a finished rider does not grunt";
  // NaN fails every ordered comparison, so the finish check must be one that NaN does not pass.
  // Turning it into a negated opposite, such as not below zero, would make this rider finished.
  done.finish_timer = __builtin_nanf("");
  EXPECT_EQ(rider_grunt(s, player, &ctx, &done, RIDER_GRUNT_CRASH, 0), 0);
  EXPECT_NE(only(), nullptr) << "an unordered timer counts as racing";
  EXPECT_EQ(rider_grunt(s, player, &ctx, nullptr, RIDER_GRUNT_CRASH, 0), ZARN_EINVAL);
}

// Big air says nothing in event kinds 14 to 16; in the kinds around them a rider without a
// jump record is refused.
TEST_F(RiderGrunts, BigAirSaysNothingInEventKinds14To16) {
  CurrentModule current;
  GameModule* m = current.enter(&rig.files.context);
  ASSERT_NE(m, nullptr);
  const uint8_t kept = m->event;
  RiderSoundFacts no_jump = racing;
  // Without a jump, the return code shows how far the call got: kinds 13 and 17 reach the jump
  // check and fail with ZARN_ENODATA, while 14 to 16 return 0 before it.
  no_jump.has_jump = 0;
  struct Case {
    uint8_t event;
    int rc;
  } cases[] = {{13, ZARN_ENODATA}, {14, 0}, {15, 0}, {16, 0}, {17, ZARN_ENODATA}};
  for (const Case& c : cases) {
    m->event = c.event;
    EXPECT_EQ(rider_reaction_big_air(s, player, &ctx, &no_jump), c.rc) << c.event;
  }
  // The module belongs to the rig's context, so its event kind is put back before the module is
  // given up.
  m->event = kept;
  current.restore();
}

namespace {

// The grunt fixture with the riders heard and a speech system that queues every reaction
// line, under a current module whose event kind and mode byte the cases set.
struct RiderLines : RiderGrunts {
  RiderLinesRig lines;
  CurrentModule current;
  GameModule* m = nullptr;
  uint8_t kept_event = 0, kept_category = 0;
  // SetUp sets air_time to exactly the threshold, so the jump that must speak also tests that
  // equality counts as big.
  RiderSoundFacts jumped = {1, 0, 0.0f, -1.0f};

  void SetUp() override {
    RiderGrunts::SetUp();
    // A fatal assertion in the base SetUp only leaves that function. Without this check, the lines
    // below would go on with an s that may be null.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(lines.attach(s, {player, other}));
    m = current.enter(&rig.files.context);
    ASSERT_NE(m, nullptr);
    kept_event = m->event;
    kept_category = m->category;
    jumped.air_time = rider_sound_block(s)->tuning.big_air_time;
  }
  void TearDown() override {
    // m stays null when SetUp stopped early, and then there are no kept values to write back. The
    // rest is undone in reverse order of SetUp, the base fixture last.
    if (m) {
      m->event = kept_event;
      m->category = kept_category;
    }
    current.restore();
    lines.detach();
    RiderGrunts::TearDown();
  }
  // Builds the expected mask with the sound code's own helpers, so the tests check that the right
  // rider's mask is passed on, not how a mask is made.
  uint32_t mask(Rider* r) {
    int32_t character = 0, option = 0;
    EXPECT_EQ(rider_sound_character(s, r, 0, &character), 0);
    EXPECT_EQ(rider_sound_character(s, r, 1, &option), 0);
    return character_speech_mask(character, option);
  }
};

}  // namespace

// A big jump's line follows the event class, says nothing in kinds 14 to 16 or below the
// air-time threshold, and carries the speaker mask and 3.
TEST_F(RiderLines, ABigJumpAsksForTheLineOfItsEventClass) {
  const int32_t who = (int32_t)mask(player);
  struct Case {
    uint8_t event;
    int32_t cue;  // 0: nothing said
  } cases[] = {{2, 8323}, {15, 0}, {0, 8324}, {4, 8337}, {14, 0}, {16, 0}, {21, 8337}};
  // Kinds 14, 15 and 16 belong to classes 0, 1 and 2, so their silence overrides the class in
  // each. Of the others, 0 gives 8324, 2 gives 8323, and 4 and 21 give 8337.
  for (const Case& c : cases) {
    m->event = c.event;
    ASSERT_EQ(rider_reaction_big_air(s, player, &ctx, &jumped), 0) << c.event;
    std::vector<RiderLineRequest> want;
    // The request code is the cue with 0x1000000 set: 8323 is 0x2083 and becomes 0x1002083.
    if (c.cue) want.push_back({0x1000000u | (uint32_t)c.cue, {who, 3}});
    EXPECT_EQ(lines.requests(), want) << c.event;
    lines.clear();
  }
  m->event = 2;
  RiderSoundFacts short_jump = jumped;
  short_jump.air_time = rider_sound_block(s)->tuning.big_air_time * 0.5f;
  ASSERT_EQ(rider_reaction_big_air(s, player, &ctx, &short_jump), 0);
  EXPECT_TRUE(lines.requests().empty()) << "below the air-time threshold";
  // Uses the jump that spoke above in kind 2, so the gain is the only difference.
  s->mix.bus[4].final_gain = 0.0f;
  ASSERT_EQ(rider_reaction_big_air(s, player, &ctx, &jumped), 0);
  EXPECT_TRUE(lines.requests().empty()) << "bus 4 at 0";
}

// The recover line: its cue by event class, its second word 1 in kinds 17..21 or in mode 4
// and 3 otherwise; a finished rider says nothing.
TEST_F(RiderLines, TheRecoverLineCarriesTheModeValue) {
  const int32_t who = (int32_t)mask(player);
  struct Case {
    uint8_t event, category;
    int32_t cue, value;
  } cases[] = {{2, 0, 8352, 3}, {2, 4, 8352, 1}, {18, 0, 8328, 1}, {0, 0, 8328, 3}, {4, 4, 8353, 1}, {21, 0, 8353, 1},
               {16, 0, 8353, 3}};
  // Class picks the cue while kind or mode picks the value: kind 2 keeps cue 8352 but goes from 3
  // to 1 in mode 4. Kind 21 is the last to give 1 by itself, and 16, just below the range, gives
  // 3. Kind 16 is silent for big air but speaks here.
  for (const Case& c : cases) {
    m->event = c.event;
    m->category = c.category;
    ASSERT_EQ(rider_reaction_recover(s, player, &ctx, &racing), 0) << (int)c.event;
    EXPECT_EQ(lines.requests(), (std::vector<RiderLineRequest>{{0x1000000u | (uint32_t)c.cue, {who, c.value}}}))
        << (int)c.event << " mode " << (int)c.category;
    lines.clear();
  }
  m->event = 2;
  m->category = 0;
  RiderSoundFacts done = racing;
  done.finish_timer = 0.0f;
  ASSERT_EQ(rider_reaction_recover(s, player, &ctx, &done), 0);
  EXPECT_TRUE(lines.requests().empty()) << "a finished rider";
}

TEST(RiderGruntBanks, PathsFitTheirSlotsAndTheChoiceFollowsTheOption) {
  for (int32_t c = 0; c < 10; ++c) {
    const char* p = rider_grunt_bank_path(c);
    // With its terminator, a path takes at most 24 bytes.
    EXPECT_LE(strlen(p), 23u) << c;
    EXPECT_EQ(strncmp(p, "data/audio/", 11), 0) << p;
    EXPECT_STREQ(p + strlen(p) - 4, ".bnk");
    // Comparing each path with all lower ones proves that the ten are distinct.
    for (int32_t d = 0; d < c; ++d) EXPECT_STRNE(p, rider_grunt_bank_path(d));
  }
  // A character outside 0 to 9 gets the fallback path, not a null pointer.
  EXPECT_STREQ(rider_grunt_bank_path(10), RIDER_GRUNT_NONE_PATH);
  EXPECT_STREQ(rider_grunt_bank_path(-1), RIDER_GRUNT_NONE_PATH);
  EXPECT_STREQ(rider_grunt_bank_choice(4, 0), rider_grunt_bank_path(4));
  EXPECT_STREQ(rider_grunt_bank_choice(12, 0), RIDER_GRUNT_NONE_PATH);
  // A non-zero option can replace the character: 14, 16 and 21 turn character 2 into 6, and option
  // 3 turns it into 7. Option 0 above leaves the character's own bank.
  for (int32_t option : {14, 16, 21}) EXPECT_STREQ(rider_grunt_bank_choice(2, option), rider_grunt_bank_path(6));
  EXPECT_STREQ(rider_grunt_bank_choice(2, 3), rider_grunt_bank_path(7));
}

TEST(RiderReactionCues, ByEventClass) {
  // The classes follow no single formula: kinds 5 to 16 cycle through 0, 1, 2, but 17 to 22 come
  // in pairs, and 40, far past them, still lands in class 2.
  const int32_t a[] = {0, 1, 5, 8, 11, 14, 17, 18}, b[] = {2, 3, 6, 9, 12, 15, 19, 20},
                c[] = {4, 7, 10, 13, 16, 21, 22, 40};
  for (int32_t k : a) EXPECT_EQ(rider_event_class(k), 0) << k;
  for (int32_t k : b) EXPECT_EQ(rider_event_class(k), 1) << k;
  for (int32_t k : c) EXPECT_EQ(rider_event_class(k), 2) << k;
  // The first argument picks the reaction and the second the class. Reaction 0 is the big air line
  // and 3 the recover line, whose cues the line tests above expect in full requests.
  EXPECT_EQ(rider_reaction_cue(0, 1), 8323) << "big air in class B";
  EXPECT_EQ(rider_reaction_cue(0, 0), 8324);
  EXPECT_EQ(rider_reaction_cue(0, 2), 8337);
  EXPECT_EQ(rider_reaction_cue(1, 1), 8346);
  EXPECT_EQ(rider_reaction_cue(2, 2), 8349);
  EXPECT_EQ(rider_reaction_cue(3, 0), 8328);
  EXPECT_EQ(rider_reaction_cue(3, 2), 8353);
}

namespace {

// Adds only character 3's bank and the shared one, six instruments each. A load for character 5
// fails for want of a file, which the latch test depends on.
std::vector<XisoInputFile> grunt_bank_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> six(6, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  files.push_back({rider_grunt_bank_path(3), sound_instrument_bank(six)});
  files.push_back({RIDER_GRUNT_SHARED_PATH, sound_instrument_bank(six)});
  return files;
}

// Brings its own bank loader and leaves the bank slots as the created system has them, so the
// loads are real and not borrowed blobs.
struct GruntBanks : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankLoader loader = {};
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(grunt_bank_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_EQ(sound_bank_loader_init(&loader), 0);
  }
  void TearDown() override {
    StepResult r = {};
    // Closing takes repeated steps until done is set. The limit keeps a stuck loader from hanging
    // the run, and the destroy below is expected to succeed once closing is complete.
    for (int i = 0; i < 100000 && !r.done; ++i) sound_bank_loader_close(&loader, &r);
    EXPECT_EQ(sound_bank_loader_destroy(&loader), 0);
  }
};

}  // namespace

TEST_F(GruntBanks, BothSlotsLoadSynchronously) {
  int32_t loaded = -1;
  ASSERT_EQ(rider_grunt_banks_load(s, &loader, 3, 0, 10, &loaded), 0);
  EXPECT_EQ(loaded, 2);
  EXPECT_EQ(s->host.banks.slots[RIDER_GRUNT_BANK_OWN].state, 1);
  EXPECT_EQ(s->host.banks.slots[RIDER_GRUNT_BANK_SHARED].state, 1);
  // The count is of banks in their slots, not of files read, so a repeated load still reports 2.
  ASSERT_EQ(rider_grunt_banks_load(s, &loader, 3, 0, 10, &loaded), 0) << "already in their slots";
  EXPECT_EQ(loaded, 2);
}

TEST_F(GruntBanks, AMissingBankLatchesUntilTheWorldUnload) {
  int32_t loaded = -1;
  const int rc = rider_grunt_banks_load(s, &loader, 5, 0, 10, &loaded);  // no such file
  ASSERT_NE(rc, 0);
  // The first failure is stored and then answers every later load, even for character 3, whose
  // bank exists. The own bank is tried before the shared one, so the shared slot stays untouched.
  EXPECT_EQ(rider_sound_block(s)->grunt_bank_error, rc);
  EXPECT_EQ(rider_grunt_banks_load(s, &loader, 3, 0, 10, &loaded), rc) << "not tried again";
  EXPECT_EQ(loaded, 0);
  EXPECT_NE(s->host.banks.slots[RIDER_GRUNT_BANK_SHARED].state, 1) << "the shared bank was never reached";
  // Clears the stored error; the same call that was just refused then loads both banks.
  rider_grunt_banks_forget(s);
  ASSERT_EQ(rider_grunt_banks_load(s, &loader, 3, 0, 10, &loaded), 0);
  EXPECT_EQ(loaded, 2);
  // A null loader is refused even though both banks are already in place.
  EXPECT_EQ(rider_grunt_banks_load(s, nullptr, 3, 0, 10, &loaded), ZARN_ENODATA);
}

// The announcer's rider lines as the speech system queues them: each line's code (the rider
// speech code with its cue) and its one word.
TEST_F(RiderLines, TheAnnouncersRiderLinesAskForTheirCodeAndWord) {
  // The fixture raises only bus 4, while the event sounds and announcer lines depend on these two.
  s->mix.bus[10].final_gain = 1.0f;
  s->mix.bus[9].final_gain = 1.0f;
  const BankSlot kept = s->host.banks.slots[0];
  // The trick sting and the rider event play from slot 0, so it borrows the 124-instrument bank
  // from the own grunt slot, loaded state included.
  s->host.banks.slots[0] = s->host.banks.slots[RIDER_GRUNT_BANK_OWN];
  struct Case {
    const char* what;
    int (*say)(SoundSystem*, Rider*);
    uint32_t code;
    int32_t word;
  } cases[] = {
      {"event line", [](SoundSystem* q, Rider* r) { return rider_event_line(q, r, 7); }, 0x1002133u, 7},
      {"state line", [](SoundSystem* q, Rider* r) { return rider_state_line(q, r, 2); }, 0x10020A8u, 2},
      {"state line step",
       [](SoundSystem* q, Rider* r) {
         int32_t state = 0;
         return rider_state_line_step(q, r, 16, &state);
       },
       0x10020A8u, 16},
      {"pickup line", [](SoundSystem* q, Rider* r) { return rider_pickup_line(q, r, 5); }, 0x10020A7u, 5},
      {"bonus line", [](SoundSystem* q, Rider* r) { return rider_bonus_line(q, r, 4); }, 0x1002145u, 4},
      {"trick sting", [](SoundSystem* q, Rider* r) { return rider_trick_event_sound(q, r, 1, 3); }, 0x1002133u, 1},
      {"rider event 2 at 10.0", [](SoundSystem* q, Rider* r) { return game_sound_play_rider_event(q, r, 2, 10.0f); },
       0x1002145u, 8},
      {"combo line", [](SoundSystem* q, Rider* r) { return rider_event_line_local(q, r); }, 0x1002133u, 8},
  };
  for (const Case& c : cases) {
    // A speech system is attached here, so a requested line returns 0, and each call must queue
    // exactly one request. Words can be derived: event 2 at 10.0 carries 8, the bonus parameter
    // for 10.
    EXPECT_EQ(c.say(s, player), 0) << c.what;
    EXPECT_EQ(lines.requests(), (std::vector<RiderLineRequest>{{c.code, {c.word}}})) << c.what;
    lines.clear();
    // The sting and the rider event also start instruments, which would otherwise play on into the
    // next case.
    stop_all();
  }
  ASSERT_EQ(rider_voice_line(s, player, nullptr), 0);
  EXPECT_EQ(lines.requests(), (std::vector<RiderLineRequest>{{0x10020B8u, {(int32_t)mask(player)}}}))
      << "the rider's own voice line carries its speaker mask";
  lines.clear();
  stop_all();
  // TearDown restores only the two grunt slots, so slot 0 is put back here, after its voices have
  // stopped.
  s->host.banks.slots[0] = kept;
}
