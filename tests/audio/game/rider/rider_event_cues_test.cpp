// Rider event cues over a created sound system whose bank slot 0 plays a bank with an
// instrument for every id up to 123: the event instruments, the bonus parameters, the trick
// sting's line rule, the announcer gate's speaker and cue, and the state line's step words.
#include "audio/game/rider/rider_event_cues.h"

#include <gtest/gtest.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_runtime.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Keeps the stock sound files but gives audio.big a single bank, LoadingScreen.bnk, with 124
// instruments of one default layer each. Ids 0 to 123 therefore all resolve, and the highest id
// expected below is 118.
std::vector<XisoInputFile> event_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(124, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// SetUp makes the event slot borrow the loading slot's blob, so no bank is loaded twice. The rig,
// session and riders are members and outlive TearDown, which still writes through s.
struct RiderEventCues : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  // Set only once saved holds the real slot. TearDown runs even after a fatal assertion in SetUp,
  // and without this flag it could write an empty BankSlot over a live one.
  bool aliased = false;
  SoundSessionFixture session;
  Rider* player = nullptr;
  Rider* other = nullptr;
  SpeechSystem* speech = nullptr;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(event_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    saved = s->host.banks.slots[RIDER_EVENT_BANK_SLOT];
    s->host.banks.slots[RIDER_EVENT_BANK_SLOT].state = 1;
    s->host.banks.slots[RIDER_EVENT_BANK_SLOT].blob_index =
        s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    aliased = true;
    SoundRiderSpec local;
    SoundRiderSpec cpu;
    // Not human and without a player index: the tests use this rider for the cases where a sound
    // or line is skipped with success.
    cpu.human = false;
    cpu.player_index = -1;
    player = session.add(local);
    other = session.add(cpu);
    session.session->initialised = 1;
    session.session->human_count = 1;
    for (Rider* r : {player, other}) r->links.race_session = session.session.get();
    // Both gains must be above zero, since a line on a silent bus returns 0 and admits nothing,
    // which would look like suppression.
    s->mix.bus[RIDER_EVENT_GAIN_BUS].final_gain = 1.0f;
    s->mix.bus[RIDER_LINE_BUS].final_gain = 1.0f;
    // No speech system: an admitted line's request answers 120, which tells it was asked for.
    speech = s->services->speech_system;
    // With the pointer gone, a line that is asked for returns ZARN_ENODATA while a suppressed one
    // returns 0, so the return code tells the two apart. TearDown puts the pointer back.
    s->services->speech_system = nullptr;
  }
  void TearDown() override {
    if (s) s->services->speech_system = speech;
    if (aliased && s) {
      // Voices stop before the slot entry they were started through changes back.
      stop_all();
      s->host.banks.slots[RIDER_EVENT_BANK_SLOT] = saved;
    }
  }
  // Repeats the stop until the slot reads free, at most 100 times, so a slot that never frees
  // cannot hang the test.
  void stop_all() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  // The instrument playing (-1 none, -2 several).
  int32_t playing() const {
    // Answering -2 for several makes a check for one instrument fail when a second sounds too,
    // instead of matching whichever slot comes first.
    int32_t found = -1;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE) {
        if (found != -1) return -2;
        found = s->host.slots[i].instrument;
      }
    return found;
  }
  // The announcer cues the gate holds.
  std::vector<int32_t> admitted() const {
    // Cues come back in slot order, so comparing the vectors also checks the order of admission.
    std::vector<int32_t> cues;
    for (const SpeechCueSlot& g : s->speech.gate.slots)
      if (g.active) {
        EXPECT_EQ(g.speaker, RIDER_ANNOUNCER);
        EXPECT_EQ(g.voice_ref, nullptr);
        cues.push_back(g.cue);
      }
    return cues;
  }
  // The gate keeps its cues after stop_all(), so a test must clear it before it checks the next
  // line.
  void clear_gate() {
    for (SpeechCueSlot& g : s->speech.gate.slots) g = {};
  }
};

}  // namespace

TEST(RiderEventTables, InstrumentsAndBonusParameters) {
  // Each row is event index, instrument, needs a rider. Only 4 and 5 do without one; the
  // out-of-range 6 and -1 share their instrument 116 but still need a rider.
  const int32_t want[8][3] = {{0, 112, 1}, {1, 113, 1}, {2, 117, 1}, {3, 118, 1},
                              {4, 116, 0}, {5, 116, 0}, {6, 116, 1}, {-1, 116, 1}};
  for (const auto& w : want) {
    EXPECT_EQ(rider_event_instrument(w[0]), w[1]) << w[0];
    EXPECT_EQ(rider_event_needs_rider(w[0]), w[2]) << w[0];
  }
  // Only the exact values 2, 3, 5 and 10 give 1, 2, 4 and 8. 9.999999 gives 0, so nothing is
  // rounded to the nearest bonus.
  const float values[8] = {2.0f, 3.0f, 5.0f, 10.0f, 2.5f, 0.0f, 1.0f, 9.999999f};
  const int32_t params[8] = {1, 2, 4, 8, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rider_event_bonus_parameter(values[i]), params[i]) << values[i];
}

TEST_F(RiderEventCues, EventsPlayTheirInstrumentAndIndexTwoSaysTheBonus) {
  ASSERT_EQ(game_sound_play_rider_event(s, player, 2, 2.5f), 0);
  EXPECT_EQ(playing(), 117);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE) {
      // Compares addresses: the instance refers to the bus's gain itself, not to a number equal to
      // it.
      EXPECT_EQ(s->host.slots[i].volume_scale_ptr, &s->mix.bus[RIDER_EVENT_GAIN_BUS].final_gain) << "bus 9's gain";
    }
  EXPECT_TRUE(admitted().empty()) << "2.5 is no bonus value";
  stop_all();
  // The error comes from the line alone: instrument 117 plays all the same and the cue stays in
  // the gate.
  EXPECT_EQ(game_sound_play_rider_event(s, player, 2, 10.0f), ZARN_ENODATA) << "the bonus line was requested";
  EXPECT_EQ(playing(), 117);
  EXPECT_EQ(admitted(), std::vector<int32_t>{RIDER_BONUS_CUE});
  stop_all();
  clear_gate();
  // Index 4 needs no rider, so null is accepted. Index 1 below needs one and is refused before
  // anything plays.
  ASSERT_EQ(game_sound_play_rider_event(s, nullptr, 4, 0.0f), 0);
  EXPECT_EQ(playing(), 116);
  stop_all();
  EXPECT_EQ(game_sound_play_rider_event(s, nullptr, 1, 1.0f), ZARN_ENOTSUP);
  EXPECT_EQ(playing(), -1);
  ASSERT_EQ(game_sound_play_rider_event(s, other, 0, 1.0f), 0);
  EXPECT_EQ(playing(), -1) << "a computer rider plays nothing";
  ASSERT_EQ(game_sound_play_rider_event(s, player, 0, 1.0f), 0);
  EXPECT_EQ(playing(), 112);
  stop_all();
  EXPECT_EQ(game_sound_play_rider_event(nullptr, player, 0, 1.0f), ZARN_EINVAL);
  // The table pointer must go back before TearDown, which writes through it. The check in between
  // is an EXPECT, so the restore runs even if it fails.
  BankSlot* slots = s->host.banks.slots;
  s->host.banks.slots = nullptr;
  EXPECT_EQ(game_sound_play_rider_event(s, player, 0, 1.0f), ZARN_ENODEV);
  s->host.banks.slots = slots;
  EXPECT_TRUE(admitted().empty());
}

TEST_F(RiderEventCues, TheTrickStingSaysTheEventLineOnlyForItsCombinations) {
  struct Case {
    int32_t a, b;
    bool line;
  };
  // Neither value decides alone: a = 1 speaks with b = 3 but not with 4, and b = 3 speaks with a =
  // 1 or 5 but not with 0 or 6.
  const Case cases[] = {{1, 3, true}, {0, 3, false}, {4, 0, true}, {5, 3, true}, {6, 3, false},
                        {1, 4, false}, {0, 8, false}, {2, 2, true}};
  for (const Case& c : cases) {
    clear_gate();
    const int rc = rider_trick_event_sound(s, player, c.a, c.b);
    EXPECT_EQ(rc, c.line ? ZARN_ENODATA : 0) << c.a << "," << c.b;
    // The sting, instrument 103, plays in every case; the combination decides only about the line.
    EXPECT_EQ(playing(), 103) << c.a << "," << c.b;
    EXPECT_EQ(admitted(), c.line ? std::vector<int32_t>{RIDER_EVENT_CUE} : std::vector<int32_t>{})
        << c.a << "," << c.b;
    stop_all();
  }
  // 1,3 is a combination that speaks for the player, so the silence here is due to the rider.
  EXPECT_EQ(rider_trick_event_sound(s, other, 1, 3), 0);
  EXPECT_EQ(playing(), -1);
}

TEST_F(RiderEventCues, LinesAndTheirSuppression) {
  EXPECT_EQ(rider_event_line(s, player, 1), ZARN_ENODATA);
  EXPECT_EQ(rider_state_line(s, player, 1), ZARN_ENODATA);
  EXPECT_EQ(rider_pickup_line(s, player, 1), ZARN_ENODATA);
  EXPECT_EQ(admitted(), (std::vector<int32_t>{RIDER_EVENT_CUE, RIDER_STATE_CUE, RIDER_PICKUP_CUE}));
  clear_gate();
  // The event line does not ask for the sound rider; the state line does.
  EXPECT_EQ(rider_event_line(s, other, 1), ZARN_ENODATA);
  EXPECT_EQ(rider_state_line(s, other, 1), 0);
  // The local form adds the rider check that rider_event_line() lacks, so only the plain call
  // above leaves a cue.
  EXPECT_EQ(rider_event_line_local(s, other), 0);
  EXPECT_EQ(rider_event_line_local(s, nullptr), ZARN_EINVAL);
  EXPECT_EQ(admitted(), std::vector<int32_t>{RIDER_EVENT_CUE});
  clear_gate();
  // A replay view names the rider to follow: the announcer keeps quiet.
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  g->course_slots.open = 1;
  const uint32_t replay_state = 3;
  // Points at a local word, and the player outlives both it and g, so the gameplay pointer is
  // cleared again below.
  g->replay_manager = &replay_state;
  player->embedded.params.gameplay = g.get();
  EXPECT_EQ(rider_event_line(s, player, 1), 0);
  EXPECT_EQ(rider_pickup_line(s, player, 1), 0);
  EXPECT_TRUE(admitted().empty());
  player->embedded.params.gameplay = nullptr;
  // The gameplay pointer is already null here, so the zero gain is the only reason left for
  // silence.
  s->mix.bus[RIDER_LINE_BUS].final_gain = 0.0f;
  EXPECT_EQ(rider_event_line(s, player, 1), 0);
  EXPECT_EQ(rider_bonus_line(s, player, 1), 0);
  EXPECT_TRUE(admitted().empty());
}

TEST_F(RiderEventCues, TheStateLineStepsThroughItsStateWord) {
  int32_t state = RIDER_LINE_STATE_START;
  EXPECT_EQ(rider_state_line_step(s, player, 4, &state), ZARN_ENODATA);
  EXPECT_EQ(state, RIDER_LINE_STATE_ADMITTED) << "a failing request leaves it admitted";
  // A step on a word that is already ADMITTED changes nothing and reports busy; the test sets
  // START again before each fresh attempt.
  EXPECT_EQ(rider_state_line_step(s, player, 4, &state), ZARN_EBUSY);
  EXPECT_EQ(state, RIDER_LINE_STATE_ADMITTED);
  state = RIDER_LINE_STATE_START;
  EXPECT_EQ(rider_state_line_step(s, other, 4, &state), 0);
  EXPECT_EQ(state, RIDER_LINE_STATE_DONE) << "another sound rider: finished at once";
  state = RIDER_LINE_STATE_START;
  s->mix.bus[RIDER_LINE_BUS].final_gain = 0.0f;
  EXPECT_EQ(rider_state_line_step(s, player, 4, &state), 0);
  // A silent bus ends in DONE as well, so DONE means finished, not spoken.
  EXPECT_EQ(state, RIDER_LINE_STATE_DONE);
  EXPECT_EQ(rider_state_line_step(s, player, 4, nullptr), ZARN_EINVAL);
}

TEST_F(RiderEventCues, TheVoiceLineKeepsQuietWhereItShould) {
  s->mix.bus[RIDER_VOICE_BUS].final_gain = 0.0f;
  EXPECT_EQ(rider_voice_line(s, player, nullptr), 0);
  // Null is refused even while the bus is silent: the argument error wins over the quiet success.
  EXPECT_EQ(rider_voice_line(s, nullptr, nullptr), ZARN_EINVAL);
  s->mix.bus[RIDER_VOICE_BUS].final_gain = 1.0f;
  EXPECT_EQ(rider_voice_line(s, other, nullptr), 0) << "a computer rider that is not followed";
  // No speech voice is built here: voice 0 is not ready for a line, which is no failure.
  EXPECT_EQ(rider_voice_line(s, player, nullptr), 0);
  for (const SpeechCueSlot& g : s->speech.gate.slots) EXPECT_FALSE(g.active);
}
