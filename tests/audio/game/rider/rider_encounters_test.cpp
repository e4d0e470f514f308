// The relation of two riders who meet: the two shortcuts to rivals, the profile relation
// both ways, the second relation's three values, the empty text made first, and the
// missing parts. Then, over a created sound system, the pass lines and the leader cue of a
// place change: the speed bands, the quiet start, the lines by relation, the leader cue
// held back by its ring record.
#include "audio/game/rider/rider_encounters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_grunts.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/speech/speech_system.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/services/host_context.h"
#include "host/platform/sync.h"
#include "tests/support/big_builder.h"
#include "tests/support/files.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_system_rig.h"

namespace {

// The smallest set of parts the relation look-up reads: a human in selection 0 and a computer
// rider in selection 2, with the module, event mode, session and profile reached through ctx. The
// tests change one part at a time and call again.
struct PairRelation : ::testing::Test {
  RiderProfileFixture f = rider_profile_build();
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<EventMode> mode{new EventMode()};
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<RaceSession> session{new RaceSession()};
  RiderHandle a = rider_build(RIDER_KIND_HUMAN);
  RiderHandle b = rider_build(RIDER_KIND_COMPUTER);
  RiderStepContext ctx = {};

  void SetUp() override {
    mode->course_index = 4;  // course class 0: slot 0's character 1 makes character 3 the focus
    module->event_mode = mode.get();
    g->module = module.get();
    // Three riders keep the look-up away from the session-of-two shortcut, so the answer comes
    // from the profile.
    session->rider_count = 3;
    ctx.context = g.get();
    ctx.session = session.get();
    ctx.profile = f.profile.get();
    ctx.session_state = f.session.get();
    a->life.active = 1;
    a->select.selection = 0;
    b->select.selection = 2;
    f.player(0, {.character = 1});
    f.player(2, {.character = 2});
  }
  // The relation call makes this text and leaves it with the module. It is still null when a test
  // never got that far, which free accepts.
  void TearDown() override { free(module->empty_text); }
};

}  // namespace

TEST_F(PairRelation, TheProfileRelationsBothWaysThenTheSecondRelation) {
  // A 2 in either direction gives 2, whatever the second relation says: {0, 2, 1} is 2, not 1. A 1
  // in one direction does not decide: {1, 0, 0} falls through to the second relation and gives 0,
  // and {0, 1, 2} gives 2.
  struct Case {
    uint8_t ab, ba, second;
    int32_t want;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 5, 2}, {2, 0, 0, 2}, {0, 2, 1, 2}, {1, 0, 0, 0}, {0, 1, 2, 2}};
  for (const Case& c : cases) {
    // The second relation goes into the row from character 1 to 2, and the row back gets 0. The 2
    // wanted for {0, 0, 5} therefore comes from the row of the first rider.
    f.relation(0, 1, 2, c.second, c.ab);
    f.relation(0, 2, 1, 0, c.ba);
    int32_t out = -1;
    ASSERT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), 0);
    EXPECT_EQ(out, c.want) << int(c.ab) << " " << int(c.ba) << " " << int(c.second);
  }
  EXPECT_NE(module->empty_text, nullptr) << "made before the profile is read";
}

TEST_F(PairRelation, TwoRidersOrTwoLocalPlayersAreRivals) {
  // With both rows at 0 the profile would answer 0, so a 2 below can come from a shortcut alone.
  f.relation(0, 1, 2, 0, 0);
  f.relation(0, 2, 1, 0, 0);
  int32_t out = -1;
  session->rider_count = 2;
  ASSERT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), 0);
  EXPECT_EQ(out, 2) << "a session of two";
  session->rider_count = 3;
  RiderHandle c = rider_build(RIDER_KIND_HUMAN);
  c->life.active = 1;
  // The same selection as b, and so the same profile rows. The last call, with b in place of c and
  // still three riders, goes back to 0, which shows that the second local player made the
  // difference.
  c->select.selection = 2;
  ASSERT_EQ(rider_pair_relation(&ctx, a.get(), c.get(), &out), 0);
  EXPECT_EQ(out, 2) << "two local players";
  ASSERT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), 0);
  EXPECT_EQ(out, 0);
}

TEST_F(PairRelation, MissingParts) {
  // Starting from 7 shows that a refused call still clears the output. Below, each part is put
  // back before the next is taken away, so one cause is tested per call.
  int32_t out = 7;
  EXPECT_EQ(rider_pair_relation(nullptr, a.get(), b.get(), &out), ZARN_EINVAL);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), nullptr, &out), ZARN_EINVAL);
  ctx.profile = nullptr;
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), ZARN_ENODATA);
  ctx.profile = f.profile.get();
  module->event_mode = nullptr;
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), ZARN_ENODATA);
  module->event_mode = mode.get();
  g->module = nullptr;
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), ZARN_ENODATA);
  g->module = module.get();
  ctx.session = nullptr;
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), ZARN_ENODATA) << "no session";
  ctx.session = session.get();
  // A missing part answers ZARN_ENODATA, while a rider whose selection names no slot answers
  // ZARN_EINVAL.
  b->select.selection = -1;  // no slot yet
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), ZARN_EINVAL) << "the look-up's error";
}

namespace {

// The answer script_player gives. It is a global because the callback gets no pointer to the
// fixture, and it outlives a test, so SetUp sets it back to 2.
int32_t g_script_player = 2;
int32_t script_player(void*, ScriptHost*) { return g_script_player; }
const GameScriptOps kScript = {nullptr, nullptr, script_player};

std::vector<XisoInputFile> encounter_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  // 124 instruments of one default layer, so that ids 0 to 123 all have something to play once a
  // bank slot points at this bank.
  std::vector<std::vector<SoundLayerSpec>> instruments(124, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// A local player passing a computer rider on a course heading along x, both heard by the
// one listener at the origin, the script player word 2 and the race 1000 ticks old.
struct PassLines : ::testing::Test {
  // The cue and contact bank and the two grunt banks play every instrument.
  static constexpr uint32_t kAliased[3] = {CUE_BANK_SLOT, RIDER_GRUNT_BANK_OWN, RIDER_GRUNT_BANK_SHARED};
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  // The bank slots as the rig made them, kept so that TearDown can put them back before the rig
  // itself is destroyed.
  BankSlot saved[3] = {};
  bool aliased = false;
  SoundSessionFixture session;
  RiderProfileFixture f = rider_profile_build();
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<EventMode> mode{new EventMode()};
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<GameLoop> loop{new GameLoop()};
  GameNeighbours neighbours = {};
  ModuleLinks links = {};
  SoundViewsFixture views = sound_views_build(1, 1);
  // Lends its address as a script host pointer; script_player ignores both of its arguments.
  uint8_t script_host = 0;
  std::unique_ptr<SpeechVoice> voice{new SpeechVoice()};  // no channel: ready for a line
  SpeechSystem* speech = nullptr;
  Rider* player = nullptr;
  Rider* other = nullptr;
  RiderStepContext ctx = {};

  void SetUp() override {
    g_script_player = 2;
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(encounter_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    // The cue and grunt slots are pointed at the blob of the loading bank, which encounter_files
    // filled with instruments, and marked with state 1. The old contents are saved first.
    for (uint32_t i = 0; i < 3; ++i) {
      saved[i] = s->host.banks.slots[kAliased[i]];
      s->host.banks.slots[kAliased[i]].state = 1;
      s->host.banks.slots[kAliased[i]].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    }
    // Set once all three slots are saved. TearDown also runs after a failed ASSERT in SetUp, and
    // without this flag it would write empty entries over the rig's slots.
    aliased = true;
    ASSERT_EQ(platform_mutex_init(&module->mutex), 0);
    module->created = 1;
    module->script_host = reinterpret_cast<ScriptHost*>(&script_host);
    neighbours.script = &kScript;
    loop->neighbours = &neighbours;
    links.loop = loop.get();
    module->links = &links;
    mode->course_index = 4;
    module->event_mode = mode.get();
    g->module = module.get();
    g->course_slots.open = 1;
    g->view_set = views.set.get();
    SoundRiderSpec cpu;
    cpu.human = false;
    cpu.player_index = -1;
    player = session.add(SoundRiderSpec{});
    other = session.add(cpu);
    session.session->initialised = 1;
    session.session->human_count = 1;
    session.session->opponent_count = 1;
    session.session->rider_count = 3;  // not a session of two: the relation comes from the profile
    // With the race start at 0 this puts the race at tick 1000, past the quiet first 600 ticks in
    // which a pass says nothing.
    session.session->tick = 1000;
    s->race_start_tick = 0;
    for (Rider* r : {player, other}) {
      // Each rider needs an open voice reference: the gate stores it with an admitted line, and
      // lines() checks it against these two riders.
      ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(r), r), 0);
      r->links.race_session = session.session.get();
      r->embedded.params.gameplay = g.get();
      r->embedded.params.game_data = rig.data.get();
      r->embedded.params.profile = f.profile.get();
      r->embedded.params.session_state = f.session.get();
    }
    player->select.selection = 0;
    other->select.selection = 2;
    f.player(0, {.character = 1});
    f.player(2, {.character = 2});
    // Both directions start at relation 0, the neutral case. A test that wants rivals writes the
    // row again.
    f.relation(0, 1, 2, 0, 0);
    f.relation(0, 2, 1, 0, 0);
    ctx.context = g.get();
    ctx.session = session.session.get();
    ctx.profile = f.profile.get();
    ctx.session_state = f.session.get();
    s->mix.bus[RIDER_SPEECH_BUS].final_gain = 1.0f;
    s->mix.bus[9].final_gain = 1.0f;
    s->mix.bus[RIDER_CONTACT_GAIN_BUS].final_gain = 1.0f;
    ASSERT_NE(s->speech.voices, nullptr);
    // The table borrows the voice, which the fixture owns. TearDown therefore clears the entry
    // before the fixture's members are destroyed.
    s->speech.voices[0] = voice.get();
    // No speech system: an admitted line's request answers 120, which tells it was asked
    // for and ends the sequence there.
    speech = s->services->speech_system;
    s->services->speech_system = nullptr;
  }
  // Ends what is playing without touching the ring records, which a test has to cancel itself when
  // it wants the next sound let through.
  void stop_all() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      // One stop call need not free the slot, so it is repeated until the slot is free, with a
      // limit of 100 so that a stuck slot cannot hang the test.
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
    StepResult r = {};
    // The main cue has a finish of its own that works in steps, run here after the slots are
    // stopped and under the same limit.
    for (int k = 0; k < 100 && !r.done; ++k) game_cue_slot_finish(s, &s->main_cue, &r);
  }
  void TearDown() override {
    if (s && s->speech.voices) s->speech.voices[0] = nullptr;
    // The rig gets back the speech system that SetUp took out, so that it is destroyed with its
    // own parts in place.
    if (s) s->services->speech_system = speech;
    if (s) clear_lines();  // the gate's slots hold the riders' voices, which go first
    if (s && aliased) {
      // The sounds stop before the bank slots are put back, since they play from the bank those
      // slots name now.
      stop_all();
      for (uint32_t i = 0; i < 3; ++i) s->host.banks.slots[kAliased[i]] = saved[i];
    }
    free(module->empty_text);
    platform_mutex_destroy(&module->mutex);
  }
  // The passing rider closes at v on the passed rider's heading.
  void closing(float v) {
    // The passed rider stands still along x, so the closing speed is v itself: closing(1000) is a
    // pass at 1000.
    player->ground.velocity.v[0] = v;
    other->ground.velocity.v[0] = 0.0f;
  }
  // The lines the gate admitted, in slot order, each with its rider's voice.
  std::vector<int32_t> lines() const {
    std::vector<int32_t> cues;
    for (const SpeechCueSlot& c : s->speech.gate.slots)
      if (c.active) {
        EXPECT_TRUE(c.voice_ref == rider_voice_ref(player) || c.voice_ref == rider_voice_ref(other)) << c.cue;
        cues.push_back(c.cue);
      }
    // Sorting puts the cues in number order, so the expected lists below tell which lines were
    // admitted and not which was spoken first.
    std::sort(cues.begin(), cues.end());
    return cues;
  }
  void clear_lines() {
    // Empties the gate, so that the next lines() shows what the next call admitted and nothing
    // older.
    for (SpeechCueSlot& c : s->speech.gate.slots) c = {};
  }
  int playing(int32_t instrument) const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == instrument) ++n;
    return n;
  }
};

}  // namespace

// Band 1 lies strictly between 670.56 and 1341.12, and band 2 runs from 1341.12 up to but not
// including 1788.16. Slower, faster, negative and NaN speeds give 0, no band.
TEST(PassBand, TheBoundsSayNothingAndTheMiddleIsBandTwo) {
  const struct {
    float v;
    int32_t band;
  } cases[] = {{670.56f, 0}, {670.57f, 1}, {1341.11f, 1}, {1341.12f, 2}, {1788.15f, 2},
               {1788.16f, 0}, {-1000.0f, 0}, {__builtin_nanf(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(rider_pass_band(c.v), c.band) << c.v;
}

// The passing rider speaks first, its line chosen by the relation.
TEST_F(PassLines, TheLinesFollowTheRelation) {
  closing(1000.0f);
  // ZARN_ENODATA is the wanted result here. The gate admits the line, then the request finds no
  // speech system and ends the sequence, so a 0 would mean that no line was asked for.
  EXPECT_EQ(rider_pass_lines(s, player, other, &ctx), ZARN_ENODATA) << "the line was requested";
  EXPECT_EQ(lines(), (std::vector<int32_t>{RIDER_PASS_PASSING_CUE})) << "relation 0";
  clear_lines();
  // The last argument is the profile relation and the one before it the second relation. A 2 in
  // this one direction is enough to change the line.
  f.relation(0, 1, 2, 0, 2);  // rivals by the profile
  EXPECT_EQ(rider_pass_lines(s, player, other, &ctx), ZARN_ENODATA);
  EXPECT_EQ(lines(), (std::vector<int32_t>{RIDER_PASS_RIVAL_PASSING_CUE}));
  clear_lines();
  f.relation(0, 1, 2, 0, 0);
  // The same pass as the first call, now without a voice in entry 0. The result is 0 and not
  // ZARN_ENODATA, so the line was dropped before any request.
  s->speech.voices[0] = nullptr;
  EXPECT_EQ(rider_pass_lines(s, player, other, &ctx), 0);
  EXPECT_TRUE(lines().empty()) << "voice 0 not ready: no failure";
}

TEST_F(PassLines, WhatSaysNothing) {
  // Each row spoils one condition of a pass that would otherwise speak: the speed at either bound,
  // the quiet start, the script player word, the bus gain or the distance.
  struct Case {
    const char* what;
    float closing;
    uint32_t tick;
    int32_t script;
    float bus;
    bool heard;
  } cases[] = {
      {"at 670.56", 670.56f, 1000, 2, 1.0f, true},
      {"at 1788.16", 1788.16f, 1000, 2, 1.0f, true},
      {"599 ticks after the start", 1000.0f, 599, 2, 1.0f, true},
      {"script player word 1", 1000.0f, 1000, 1, 1.0f, true},
      {"speech bus silent", 1000.0f, 1000, 2, 0.0f, true},
      {"the passed rider out of range", 1000.0f, 1000, 2, 1.0f, false},
  };
  for (const Case& c : cases) {
    clear_lines();
    // All five conditions are written on each turn, so nothing spoiled by the row before carries
    // over.
    closing(c.closing);
    session.session->tick = c.tick;
    g_script_player = c.script;
    s->mix.bus[RIDER_SPEECH_BUS].final_gain = c.bus;
    other->position.bounds.position.v[0] = c.heard ? 0.0f : 1.0e7f;
    EXPECT_EQ(rider_pass_lines(s, player, other, &ctx), 0) << c.what;
    EXPECT_TRUE(lines().empty()) << c.what;
  }
  // The last row left the passed rider out of range, so the conditions are made good again, with
  // the tick now on the first one allowed: 599 was silent, 600 speaks.
  session.session->tick = 600;
  g_script_player = 2;
  s->mix.bus[RIDER_SPEECH_BUS].final_gain = 1.0f;
  other->position.bounds.position.v[0] = 0.0f;
  // The lowest speed of band 2. One line is still all that shows, because the failed first request
  // ends the sequence.
  closing(1341.12f);
  EXPECT_EQ(rider_pass_lines(s, player, other, &ctx), ZARN_ENODATA);
  EXPECT_EQ(lines().size(), 1u) << "600 ticks after the start";
  // The heading is finite, so it is refused for its size and not for being NaN or infinite.
  other->path.path_heading = 1.0e30f;
  EXPECT_EQ(rider_pass_lines(s, player, other, &ctx), ZARN_EDOM) << "a heading without sine and cosine";
  EXPECT_EQ(rider_pass_lines(s, player, nullptr, &ctx), ZARN_EINVAL);
}

// Two computer riders pass without a word unless one of them is the one the sound follows.
TEST_F(PassLines, ComputerRidersSpeakOnlyAsTheSoundRider) {
  SoundRiderSpec cpu;
  cpu.human = false;
  cpu.player_index = -1;
  Rider* third = session.add(cpu);
  ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(third), third), 0);
  third->links.race_session = session.session.get();
  // Copies the other computer rider's links to the game context, data and profile, so the third
  // rider differs in its selection and character.
  third->embedded.params = other->embedded.params;
  third->select.selection = 3;
  f.player(3, {.character = 3});
  // This stills the player and the passed rider, leaving the third rider to close at 1000, a speed
  // at which the player would speak.
  closing(0.0f);
  third->ground.velocity.v[0] = 1000.0f;
  Rider* follow = nullptr;
  // Checks the condition the test rests on. If the sound followed one of the two computer riders,
  // silence would be the wrong thing to expect.
  ASSERT_EQ(race_session_pick_sound_rider(session.session.get(), 15, -1, &follow), 0);
  ASSERT_EQ(follow, player) << "the sound follows the local player";
  ASSERT_EQ(rider_pass_lines(s, third, other, &ctx), 0);
  EXPECT_TRUE(lines().empty());
}

TEST_F(PassLines, ANewLeaderPlaysTheLeaderCueOnceWhileItsRecordIsLive) {
  closing(0.0f);  // no pass lines
  // The two numbers are the old and the new place, counted from 0, so 1 to 0 takes the lead. The
  // riders before them are the one behind and the one ahead.
  ASSERT_EQ(rider_place_change_sounds(s, player, other, nullptr, 1, 0, &ctx), 0);
  EXPECT_EQ(playing(CUE_LEADER), 1);
  int32_t live = 0;
  ASSERT_EQ(sound_queue_find(s, SOUND_RING_KIND_LEADER, 0, &live), 0);
  EXPECT_EQ(live, 1);
  ASSERT_EQ(rider_place_change_sounds(s, player, other, nullptr, 1, 0, &ctx), 0);
  EXPECT_EQ(playing(CUE_LEADER), 1) << "while the first cue plays";
  stop_all();
  // stop_all ended the voice but left the ring record. The cue plays again, so a record whose
  // voice has ended does not count as live.
  ASSERT_EQ(rider_place_change_sounds(s, player, other, nullptr, 1, 0, &ctx), 0);
  EXPECT_EQ(playing(CUE_LEADER), 1) << "the first cue's voice ended: the record no longer holds it back";
  stop_all();
  // A live kind-1 record alone holds the cue back (a voice of 0 counts as live).
  ASSERT_EQ(sound_queue_cancel(s, SOUND_RING_KIND_LEADER, 0), 0);
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_LEADER, 0, 1 << 30, 0, 0), 0);
  ASSERT_EQ(rider_place_change_sounds(s, player, other, nullptr, 1, 0, &ctx), 0);
  EXPECT_EQ(playing(CUE_LEADER), 0);
  // Without this the record pushed above would keep the cue silent, and the next two checks would
  // pass for the wrong reason.
  ASSERT_EQ(sound_queue_cancel(s, SOUND_RING_KIND_LEADER, 0), 0);
  ASSERT_EQ(rider_place_change_sounds(s, player, other, nullptr, 2, 1, &ctx), 0);
  EXPECT_EQ(playing(CUE_LEADER), 0) << "second place is no lead";
  // The opponent count alone drops to 0 while rider_count stays 3. Place 0 is reached as before,
  // but there is nobody to lead.
  session.session->opponent_count = 0;
  ASSERT_EQ(rider_place_change_sounds(s, player, other, nullptr, 1, 0, &ctx), 0);
  EXPECT_EQ(playing(CUE_LEADER), 0) << "a session of one rider";
}

// A rider that moved up passed the one behind it; one that moved down was passed.
TEST_F(PassLines, APlaceChangeSaysThePassLinesBothWays) {
  closing(1000.0f);
  // Moving from 2 to 1 makes the player the passing rider and the one behind it the passed rider,
  // at a closing speed of 1000.
  EXPECT_EQ(rider_place_change_sounds(s, player, other, nullptr, 2, 1, &ctx), ZARN_ENODATA);
  EXPECT_EQ(lines(), (std::vector<int32_t>{RIDER_PASS_PASSING_CUE}));
  clear_lines();
  // The player ahead still closes on this rider at 1000, as in the call above. The silence comes
  // from the rider whose place changed, a computer rider the sound does not follow.
  ASSERT_EQ(rider_place_change_sounds(s, other, nullptr, player, 1, 2, &ctx), 0);
  EXPECT_TRUE(lines().empty()) << "a computer rider that is not the sound rider";
  // Now the other rider is the one passing, and it stands still while the player moves at 1000.
  // The closing speed is -1000, which is in no band.
  ASSERT_EQ(rider_place_change_sounds(s, player, nullptr, other, 1, 2, &ctx), 0);
  EXPECT_TRUE(lines().empty()) << "the player moved down: the one ahead passed it, at no closing speed";
  EXPECT_EQ(rider_place_change_sounds(s, player, nullptr, nullptr, 1, 2, nullptr), ZARN_EINVAL);
}

// A bump sounds from the hit rider when a listener above it is in range, and its ring record
// holds the next bump back; the hit rider grunts either way.
TEST_F(PassLines, ABumpIsHeardFromAboveAndHeldBackWhileItPlays) {
  views.listener(0, 0.0f, 0.0f, 10.0f);
  // Both velocities point along x, so their sum is 1200 and their difference 600. The volume check
  // below uses 1200 and so tells the two apart.
  player->ground.velocity.v[0] = 900.0f;
  other->ground.velocity.v[0] = 300.0f;
  // The hit rider comes first and the rider that ran into it second. The last argument is 1 where
  // the hit rider stays up or bails and 0 where it crashes.
  ASSERT_EQ(rider_contact_sounds(s, player, other, &ctx, RIDER_CONTACT_BUMP, 1), 0);
  EXPECT_EQ(playing(RIDER_BUMP_INSTRUMENT), 1);
  int32_t live = 0;
  ASSERT_EQ(sound_queue_find(s, SOUND_RING_KIND_BUMP, 0, &live), 0);
  EXPECT_EQ(live, 1);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == RIDER_BUMP_INSTRUMENT) {
      // The wanted volume is read from the tuning curve in use and then cut to a whole number by
      // the cast, so a change of tuning does not break the test.
      const float want = sound_volume_curve(&rider_sound_block(s)->tuning.contact_volume, 1200.0f);
      EXPECT_EQ(s->host.slots[i].base_volume, (int32_t)want) << "the curve at the velocity sum's length";
      EXPECT_EQ(s->host.slots[i].audible_distance, rider_sound_block(s)->tuning.contact_range);
    }
  ASSERT_EQ(rider_contact_sounds(s, player, other, &ctx, RIDER_CONTACT_BUMP, 1), 0);
  EXPECT_EQ(playing(RIDER_BUMP_INSTRUMENT), 1) << "the first bump still plays";
  EXPECT_TRUE(lines().empty()) << "a bump says nothing";
  stop_all();
  // With the bump's and the grunt's records gone, the listener's place below the rider is what
  // keeps the next bump silent.
  sound_queue_cancel(s, SOUND_RING_KIND_BUMP, 0);
  sound_queue_cancel(s, SOUND_RING_KIND_GRUNT, 0);
  views.listener(0, 0.0f, 0.0f, -10.0f);
  ASSERT_EQ(rider_contact_sounds(s, player, other, &ctx, RIDER_CONTACT_BUMP, 1), 0);
  EXPECT_EQ(playing(RIDER_BUMP_INSTRUMENT), 0) << "a listener below the rider";
}

TEST_F(PassLines, ABumpBetweenTwoComputerRidersPlaysNoContactSound) {
  views.listener(0, 0.0f, 0.0f, 10.0f);
  SoundRiderSpec cpu;
  cpu.human = false;
  cpu.player_index = -1;
  Rider* third = session.add(cpu);
  ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(third), third), 0);
  third->links.race_session = session.session.get();
  third->embedded.params = other->embedded.params;
  third->select.selection = 3;
  f.player(3, {.character = 3});
  // The listener is above and in range, as in the test before, so the missing bump comes from
  // having no local player in the contact.
  ASSERT_EQ(rider_contact_sounds(s, other, third, &ctx, RIDER_CONTACT_BUMP, 1), 0);
  EXPECT_EQ(playing(RIDER_BUMP_INSTRUMENT), 0);
  EXPECT_TRUE(lines().empty());
}

// A strike that makes the hit rider bail: the strike, the grunt and the striking rider's
// delayed hit cue, no lines. One that crashes it: the hit rider's line by the relation.
TEST_F(PassLines, AStrikeBailsWithoutLinesAndCrashesWithThem) {
  ASSERT_EQ(rider_contact_sounds(s, other, player, &ctx, RIDER_CONTACT_STRIKE, 1), 0);
  EXPECT_EQ(playing(RIDER_STRIKE_INSTRUMENT), 1) << "from the striking player";
  int32_t instances = 0;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE) ++instances;
  EXPECT_EQ(instances, 2) << "the strike and the hit rider's grunt";
  EXPECT_TRUE(lines().empty());
  // The hit cue is not playing yet, so it is looked for as a timer entry in use whose callback is
  // game_cue_timer_fire.
  int32_t scheduled = 0;
  for (const SoundTimerEntry& e : s->host.timers.entries)
    if (e.period != SOUND_TIMER_FREE && e.callback == game_cue_timer_fire) ++scheduled;
  EXPECT_EQ(scheduled, 1) << "the delayed hit cue";
  stop_all();
  // The first strike's records would hold back the second one's sounds, so they are cancelled
  // between the two.
  sound_queue_cancel(s, SOUND_RING_KIND_STRIKE, 0);
  sound_queue_cancel(s, SOUND_RING_KIND_GRUNT, 0);
  // A last argument of 0 is the crash. The hit rider's line is admitted and its request fails, so
  // the striking rider's line is not reached.
  EXPECT_EQ(rider_contact_sounds(s, other, player, &ctx, RIDER_CONTACT_STRIKE, 0), ZARN_ENODATA);
  EXPECT_EQ(lines(), std::vector<int32_t>{RIDER_HIT_RELATION0_CUE}) << "the hit rider speaks first";
  EXPECT_EQ(rider_contact_sounds(nullptr, other, player, &ctx, RIDER_CONTACT_STRIKE, 0), ZARN_EINVAL);
}

// End to end over the scripted output and its WAV sink: a bump is heard with the hit rider's
// grunt, then a strike that crashes the computer rider with its grunt and the hit rider's line, then a pass at band 2
// with the passing line; silence between them and after.
TEST_F(PassLines, ABumpAStrikeAndAPassAreHeardInTheOutputInOrder) {
  SoundDevice* device = &rig.audio->device;
  ASSERT_EQ(sound_device_hold_mix(device), 0);
  ASSERT_NE(device->core, nullptr);
  MixRing* ring = device->core->ring;
  SoundOutputDouble& output = rig.device.output;
  auto play_ring = [&] {
    const uint32_t at = output.cursor.load() / MIX_RING_FRAME_BYTES;
    // The frames written but not yet played. Adding the ring's length keeps the unsigned
    // difference from going below zero when the write position has wrapped: with N frames, a write
    // position of 5 and a cursor at N - 10 give 15. Equal positions give 0, nothing to play.
    const uint32_t frames = (ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
    return frames == 0 || output.advance(frames);
  };
  // Drives slots, mix and output by hand for a number of ticks and returns how many non-zero
  // samples were played meanwhile. A failed step returns -1, which fails the checks for silence
  // and for sound alike.
  auto run = [&](int ticks) {
    const size_t from = output.played.size();
    for (int tick = 0; tick < ticks; ++tick)
      if (sound_slots_monitor(&s->host, 0.01f) != 0 || sound_device_mix_tick(device) != 0 || !play_ring()) return -1;
    int loud = 0;
    for (size_t i = from; i < output.played.size(); ++i) loud += output.played[i] != 0;
    return loud;
  };
  // Clears the stage between two contacts: the voices are stopped and the ring records cancelled,
  // so that the next contact is not held back.
  auto quiet = [&] {
    stop_all();
    for (int32_t kind : {SOUND_RING_KIND_BUMP, SOUND_RING_KIND_STRIKE, SOUND_RING_KIND_GRUNT})
      sound_queue_cancel(s, kind, 0);
    // These 60 ticks let the sound still in the mix run out, so their count is dropped. The 10
    // ticks after them are the ones that must be silent.
    run(60);
    return run(10);
  };
  std::vector<int32_t> heard;
  // Adds the instruments playing now to heard, sorted within this one contact. Calling quiet()
  // between contacts keeps an earlier contact's sounds from being added twice.
  auto started = [&] {
    std::vector<int32_t> now;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE) now.push_back(s->host.slots[i].instrument);
    std::sort(now.begin(), now.end());
    heard.insert(heard.end(), now.begin(), now.end());
    return now.size();
  };
  // A created speech system without event tables takes every request and queues none, so
  // each sequence of lines goes on past its first line.
  std::unique_ptr<SpeechArchiveList> archives{new SpeechArchiveList()};
  std::unique_ptr<SpeechSystem> real{new SpeechSystem()};
  HostContext speech_owner = {};
  GameRandom speech_random = {};
  ASSERT_EQ(speech_system_create(real.get(), &speech_owner, archives->tables, &speech_random), 0);
  s->services->speech_system = real.get();
  // Declared after real, so it runs first, also when an ASSERT leaves the test early. The sound
  // system lets go of the speech system before that is reset and freed, and TearDown then puts the
  // rig's own back.
  struct Unset {
    SoundSystem* s;
    SpeechSystem* real;
    ~Unset() {
      s->services->speech_system = nullptr;
      speech_system_reset(real);
    }
  } unset{s, real.get()};
  // Plays out what the ring already holds, so the silence check that follows counts fresh ticks
  // alone.
  ASSERT_TRUE(play_ring());
  EXPECT_EQ(run(10), 0) << "silence before the riders meet";
  views.listener(0, 0.0f, 0.0f, 10.0f);
  player->ground.velocity.v[0] = 900.0f;
  ASSERT_EQ(rider_contact_sounds(s, player, other, &ctx, RIDER_CONTACT_BUMP, 1), 0);
  EXPECT_EQ(started(), 2u) << "the bump and the hit rider's grunt";
  EXPECT_GT(run(5), 0);
  EXPECT_TRUE(lines().empty()) << "a bump says nothing";
  EXPECT_EQ(quiet(), 0);
  // The crash that answered ZARN_ENODATA without a speech system answers 0 here: the first request
  // is taken, so the striking rider's line follows.
  EXPECT_EQ(rider_contact_sounds(s, other, player, &ctx, RIDER_CONTACT_STRIKE, 0), 0);
  EXPECT_EQ(started(), 2u) << "the strike and the hit rider's grunt";
  EXPECT_GT(run(5), 0);
  EXPECT_EQ(lines(), (std::vector<int32_t>{RIDER_HIT_RELATION0_CUE, RIDER_STRIKER_RELATION0_CUE}))
      << "the hit rider's line, then the striking rider's";
  EXPECT_EQ(quiet(), 0);
  clear_lines();
  // 1400 lies between 1341.12 and 1788.16, band 2, where the passed rider has a line as well as
  // the passing one.
  closing(1400.0f);
  EXPECT_EQ(rider_pass_lines(s, player, other, &ctx), 0);
  EXPECT_EQ(lines(), (std::vector<int32_t>{RIDER_PASS_PASSED_CUE, RIDER_PASS_PASSING_CUE})) << "band 2, relation 0";
  EXPECT_EQ(started(), 0u) << "a pass plays no sound of its own";
  ASSERT_EQ(heard.size(), 4u);
  // The first two entries belong to the bump and the last two to the strike. Within a pair the
  // order is by number, so each search covers its whole pair.
  EXPECT_NE(std::find(heard.begin(), heard.begin() + 2, (int32_t)RIDER_BUMP_INSTRUMENT), heard.begin() + 2)
      << "the bump came first";
  EXPECT_NE(std::find(heard.begin() + 2, heard.end(), (int32_t)RIDER_STRIKE_INSTRUMENT), heard.end());
  int32_t grunts = 0;
  // An instrument that is neither the bump nor the strike is counted as a grunt, so the exact
  // grunt that was picked does not matter.
  for (int32_t i : heard) grunts += i != RIDER_BUMP_INSTRUMENT && i != RIDER_STRIKE_INSTRUMENT;
  EXPECT_EQ(grunts, 2) << "one grunt with each contact";
  EXPECT_EQ(run(10), 0) << "silence after";
  TempDir dir("rider_encounter_output");
  ASSERT_TRUE(output.write_wav(dir.at("encounter.wav")));
}
