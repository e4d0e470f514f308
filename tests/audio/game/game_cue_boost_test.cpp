// The boost's cues over a created sound system whose cue bank holds every cue id, with a
// speech system that queues the announcer's rider lines: the delayed 107 with its state line
// and its marker entry, the marker cancels of the charge hold and the rider teardown, and the
// boost end's 105 with its gameplay, replay-focus and racing-state rules.
#include <gtest/gtest.h>

#include <string.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_sound_teardown.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/cue_bank.h"
#include "tests/support/current_module.h"
#include "tests/support/files.h"
#include "tests/support/rider_builder.h"
#include "tests/support/rider_lines.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// The two parts share no bits (8360 is 0x20A8), so the OR equals their sum, 0x10020A8. The state
// line requests are compared with this whole value.
constexpr uint32_t kStateLine = 0x1000000u | 8360u;
constexpr uint32_t kNoFocus = 15;  // a ready replay manager that follows no rider

// Sets up one human and one computer rider in a racing session, with the cue bank, the announcer's
// line queue and the current game module joined to the same sound system. Tests steer the cue
// rules by writing the module flags, replay_word and the gameplay state directly.
struct BoostCueTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  // Set once the cue bank has been aliased, so that TearDown releases it just when there is
  // something to put back.
  bool aliased = false;
  SoundSessionFixture session;
  Rider* player = nullptr;
  Rider* other = nullptr;
  RiderLinesRig lines;
  CurrentModule current;
  GameModule* m = nullptr;
  uint32_t kept_flags = 0;
  // The gameplay context's replay manager points at this word, so writing it changes the replay
  // focus that the cues see.
  uint32_t replay_word = kNoFocus;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(cue_bank_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    cue_bank_alias(s, &saved);
    aliased = true;
    game_cue_timed_failures_reset();
    // The default spec gives the local human. The computer rider needs human cleared and the
    // player index set to -1.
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
      r->embedded.params.game_data = rig.data.get();
    }
    ASSERT_TRUE(lines.attach(s, {player, other}));
    m = current.enter(&rig.files.context);
    ASSERT_NE(m, nullptr);
    // The module's flags are kept for TearDown and then cleared, because flag bit 0 silences the
    // boost end cue.
    kept_flags = m->flags;
    m->flags = 0;
    m->gameplay_context = lines.gameplay.get();
    lines.gameplay->replay_manager = &replay_word;
    lines.gameplay->current = CUE_RACING_STATE;
    // An audible bus 10 is what lets the state line be requested. One test sets it to 0 to show
    // the line being dropped.
    s->mix.bus[10].final_gain = 1.0f;
  }
  void TearDown() override {
    if (m) m->flags = kept_flags;
    // The context must not keep a pointer to replay_word, a field of this fixture, so it is
    // cleared before the lines rig is detached.
    if (lines.gameplay) lines.gameplay->replay_manager = nullptr;
    current.restore();
    lines.detach();
    if (!aliased || !s) return;
    cue_bank_release(s, saved);
  }
  // Lists the live timer entries that carry the given callback, which is how delayed cues and
  // markers are told apart. Free entries are skipped because their callback may be left over. The
  // pointers lead into the timer table itself, so the tests ask again after entries are cancelled
  // or added.
  std::vector<SoundTimerEntry*> entries(SoundTimerFn callback) {
    std::vector<SoundTimerEntry*> out;
    for (SoundTimerEntry& e : s->host.timers.entries)
      if (e.period != SOUND_TIMER_FREE && e.callback == callback) out.push_back(&e);
    return out;
  }
  CueTimedPayload payload(const SoundTimerEntry* e) const {
    CueTimedPayload p = {};
    // Copies the bytes out instead of casting, so the read doesn't depend on the payload's
    // alignment or declared type.
    memcpy(&p, e->payload, sizeof(p));
    return p;
  }
  // Runs the entry's callback at once, without waiting for its countdown.
  SoundTimerResult fire(SoundTimerEntry* e) { return cue_timer_fire(s, e); }
  int playing(int32_t cue) const { return cue_playing(s, cue); }
  void clear_timers() {
    int32_t done = 0;
    ASSERT_EQ(sound_timer_cancel_all(&s->host.timers, &done), 0);
  }
};

}  // namespace

// The boost's 107 is scheduled for 400 ms on bus 9 at 127 with the state line of the rider's
// mode, and a 3000 ms marker; a later boost replaces the marker; a computer rider gets
// nothing; the entry plays 107 on the timed slot when it fires.
TEST_F(BoostCueTest, TheBoostSchedulesItsCueSaysTheStateLineAndSetsOneMarker) {
  // Pairs a rider mode with the value expected in the state line: modes 0 and 4 give 4, modes 5
  // and 6 give 8, and mode 10 gives 16.
  struct Case {
    int32_t mode, value;
  } cases[] = {{0, 4}, {4, 4}, {5, 8}, {6, 8}, {10, 16}};
  for (const Case& c : cases) {
    // Delayed cues pile up from one call to the next, so without this the count of one cue entry
    // would fail from the second case on.
    clear_timers();
    player->mode.mode = c.mode;
    ASSERT_EQ(game_cue_107_delayed(s, player), 0) << c.mode;
    std::vector<SoundTimerEntry*> cue = entries(game_cue_timer_fire);
    ASSERT_EQ(cue.size(), 1u) << c.mode;
    EXPECT_EQ(cue[0]->countdown, CUE_BOOST_DELAY_MS);
    EXPECT_EQ(cue[0]->user, &s->mix.bus[CUE_GAIN_BUS].final_gain);
    EXPECT_EQ(payload(cue[0]).cue, CUE_BOOST);
    EXPECT_EQ(payload(cue[0]).bank_slot, CUE_BANK_SLOT);
    EXPECT_EQ(payload(cue[0]).volume, 127);
    std::vector<SoundTimerEntry*> marker = entries(game_cue_marker_fire);
    ASSERT_EQ(marker.size(), 1u);
    EXPECT_EQ(marker[0]->countdown, CUE_MARKER_DELAY_MS);
    // Compares the whole list, so an extra line or an extra value fails as well as a wrong one.
    EXPECT_EQ(lines.requests(), (std::vector<RiderLineRequest>{{kStateLine, {c.value}}})) << "mode " << c.mode;
    lines.clear();
  }
  // The timers are deliberately not cleared first. The mode 10 entries are still there, so a
  // second call brings the cue entries to two while the marker count stays at one.
  player->mode.mode = 0;
  ASSERT_EQ(game_cue_107_delayed(s, player), 0);
  EXPECT_EQ(entries(game_cue_marker_fire).size(), 1u) << "the earlier marker is cancelled first";
  EXPECT_EQ(entries(game_cue_timer_fire).size(), 2u);
  lines.clear();

  clear_timers();
  // A computer rider is not an error: the call returns 0 and leaves no timer or line behind.
  ASSERT_EQ(game_cue_107_delayed(s, other), 0);
  EXPECT_TRUE(entries(game_cue_timer_fire).empty()) << "a computer rider";
  EXPECT_TRUE(entries(game_cue_marker_fire).empty());
  EXPECT_TRUE(lines.requests().empty());

  ASSERT_EQ(game_cue_107_delayed(s, player), 0);
  std::vector<SoundTimerEntry*> cue = entries(game_cue_timer_fire);
  ASSERT_EQ(cue.size(), 1u);
  SoundTimerResult r = fire(cue[0]);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(playing(CUE_BOOST), 1);
  // Firing must leave the timed slot's active word at 0 even though the cue is playing, since a
  // set word would refuse the next boost.
  EXPECT_EQ(s->timed_cue.active, 0u);
  // at() throws on an empty list, so a missing marker fails here instead of reading past the end.
  SoundTimerEntry* mark = entries(game_cue_marker_fire).at(0);
  r = fire(mark);
  EXPECT_EQ(r.done, 1) << "a marker only reports done";
  EXPECT_EQ(r.error, 0);
}

// A busy timed slot refuses with 16 before anything is scheduled or said; a charge hold keeps
// the marker from being set; a silent announcer bus still schedules the cue.
TEST_F(BoostCueTest, ABusyTimedSlotRefusesAndAHoldKeepsTheMarkerOff) {
  // Points at the three words that can each make the timed slot busy on their own. The loop sets
  // one at a time and clears it again, so a refusal can be pinned to that word.
  struct Busy {
    uint32_t* word;
    const char* what;
  } busy[] = {{&s->timed_cue.active, "timed slot active"},
              {&s->cues.timed_guard, "timed guard"},
              {&s->cues.timed_stop_active, "timed stop"}};
  for (const Busy& b : busy) {
    clear_timers();
    *b.word = 1;
    EXPECT_EQ(game_cue_107_delayed(s, player), ZARN_EBUSY) << b.what;
    *b.word = 0;
    EXPECT_TRUE(entries(game_cue_timer_fire).empty()) << b.what;
    EXPECT_TRUE(entries(game_cue_marker_fire).empty()) << b.what;
    EXPECT_TRUE(lines.requests().empty()) << b.what;
  }
  clear_timers();
  // The count is set by hand, with no hold sound started, which shows that the count alone
  // suppresses the marker. The delayed cue is still scheduled.
  s->main_cue.hold_count = 1;
  ASSERT_EQ(game_cue_107_delayed(s, player), 0);
  s->main_cue.hold_count = 0;
  EXPECT_EQ(entries(game_cue_timer_fire).size(), 1u);
  EXPECT_TRUE(entries(game_cue_marker_fire).empty()) << "a hold plays: no marker";
  lines.clear();
  clear_timers();
  // Silencing bus 10 drops the spoken line but touches neither timer entry.
  s->mix.bus[10].final_gain = 0.0f;
  ASSERT_EQ(game_cue_107_delayed(s, player), 0);
  EXPECT_EQ(entries(game_cue_timer_fire).size(), 1u);
  EXPECT_EQ(entries(game_cue_marker_fire).size(), 1u);
  EXPECT_TRUE(lines.requests().empty()) << "bus 10 silent";
  EXPECT_EQ(game_cue_107_delayed(nullptr, player), ZARN_EINVAL);
}

// Over the mix ticks as the mix thread runs them: the boost's 107 stays silent through its
// delay, then the timer table fires it onto the timed slot and it is heard (WAV "boost.wav").
TEST_F(BoostCueTest, TheBoostsCueIsHeardOnceTheTimerTableFiresIt) {
  SoundDevice* device = &rig.audio->device;
  // From here the test drives the mix ticks itself, so the amount of audio produced follows from
  // the tick count and not from real time.
  ASSERT_EQ(sound_device_hold_mix(device), 0);
  ASSERT_NE(device->core, nullptr);
  MixRing* ring = device->core->ring;
  SoundOutputDouble& output = rig.device.output;
  // Plays whatever the mixer has written ahead of the output's cursor. Adding the ring size before
  // subtracting keeps the unsigned difference from wrapping: with the cursor 20 frames before the
  // end and the write position at 10, it gives 30 frames. Equal positions mean there is nothing to
  // play and count as success.
  auto play_ring = [&] {
    const uint32_t at = output.cursor.load() / MIX_RING_FRAME_BYTES;
    const uint32_t frames = (ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
    return frames == 0 || output.advance(frames);
  };
  // Runs the given number of ticks and returns how many non-zero samples they added to the output,
  // or -1 if a step failed. A result of 0 therefore means real silence, not a broken tick.
  auto run = [&](int ticks) {
    const size_t from = output.played.size();
    // The order matters: slots are monitored, then mixed, then played, so the samples counted
    // below include this tick's mix.
    for (int tick = 0; tick < ticks; ++tick) {
      if (sound_slots_monitor(&s->host, 0.01f) != 0 || sound_device_mix_tick(device) != 0 || !play_ring()) return -1;
    }
    int loud = 0;
    for (size_t i = from; i < output.played.size(); ++i) loud += output.played[i] != 0;
    return loud;
  };
  // Drains what the ring already holds, so the first silence check covers newly mixed frames.
  ASSERT_TRUE(play_ring());
  s->mix.bus[CUE_GAIN_BUS].final_gain = 1.0f;
  EXPECT_EQ(run(20), 0) << "silence before anything starts";
  ASSERT_EQ(game_cue_107_delayed(s, player), 0);
  ASSERT_EQ(entries(game_cue_timer_fire).size(), 1u);
  const uint32_t tick = s->host.timers.tick_count;
  // Twenty ticks end before the 400 ms delay does, so any sound here would mean the cue fired
  // early.
  EXPECT_EQ(run(20), 0) << "the delay runs";
  EXPECT_GT(s->host.timers.tick_count, tick) << "the timer table counts on the mix ticks";
  int loud = 0;
  // Goes on in steps of 10 ticks, up to 600, and stops at the first step with sound. A failed step
  // returns -1, which also ends the loop and then fails the check below.
  for (int i = 0; i < 60 && loud == 0; ++i) loud = run(10);
  EXPECT_GT(loud, 0) << "the boost's cue";
  EXPECT_TRUE(entries(game_cue_timer_fire).empty()) << "the fired entry ends";
  EXPECT_EQ(playing(CUE_BOOST), 1);
  EXPECT_EQ(s->timed_cue.active, 0u);
  TempDir dir("boost_cue_output");
  ASSERT_TRUE(output.write_wav(dir.at("boost.wav")));
}

// The charge hold, the checked empty-boost cue and the rider teardown each cancel the boost's
// marker.
TEST_F(BoostCueTest, TheHoldTheEmptyBoostAndTheTeardownCancelTheMarker) {
  ASSERT_EQ(game_cue_107_delayed(s, player), 0);
  ASSERT_EQ(entries(game_cue_marker_fire).size(), 1u);
  ASSERT_EQ(game_cue_hold(s, &s->main_cue, player, 0), 0);
  EXPECT_TRUE(entries(game_cue_marker_fire).empty()) << "the hold";
  EXPECT_EQ(playing(CUE_HOLD), 1);
  // The release takes two stages: first the hold count has to reach 0, then the releasing state
  // has to finish. Both are run to the end so the main cue slot is free for the empty-boost cue
  // below.
  for (int i = 0; i < 100 && s->main_cue.hold_count > 0; ++i) game_cue_release(s, &s->main_cue, player);
  ASSERT_EQ(s->main_cue.hold_count, 0);
  for (int i = 0; i < 100 && s->main_cue.releasing; ++i) game_cue_release(s, &s->main_cue, player);

  clear_timers();
  ASSERT_EQ(game_cue_107_delayed(s, player), 0);
  ASSERT_EQ(entries(game_cue_marker_fire).size(), 1u);
  ASSERT_EQ(game_cue_108_checked(s, &s->main_cue, player), 0);
  EXPECT_TRUE(entries(game_cue_marker_fire).empty()) << "the empty boost";

  clear_timers();
  ASSERT_EQ(game_cue_107_delayed(s, player), 0);
  ASSERT_EQ(entries(game_cue_marker_fire).size(), 1u);
  // The teardown works in steps and keeps its progress in t, so the same object is passed until
  // out.done is set.
  RiderSoundTeardown t = {};
  StepResult out = {};
  for (int i = 0; i < 100 && !out.done; ++i) rider_sound_teardown(s, player, &t, &out);
  ASSERT_EQ(out.done, 1);
  EXPECT_EQ(out.error2, 0);
  EXPECT_TRUE(entries(game_cue_marker_fire).empty()) << "the teardown";
  EXPECT_EQ(entries(game_cue_timer_fire).size(), 1u) << "only markers go";
}

// The boost end: 105 at 127 on bus 9 on the main slot in the racing state; the gameplay links,
// the replay focus, the flag bit and the pending transition as their rules say.
TEST_F(BoostCueTest, TheBoostEndPlaysInTheRaceAndFollowsTheReplayAndFlagRules) {
  GameplayContext* g = lines.gameplay.get();
  // Holds the inputs of one situation, then the expected return code and the number of boost end
  // sounds. A return of 0 doesn't imply a sound: another state or flag bit 0 ends quietly, while a
  // replay focus of 3 or a pending transition gives an error. With focus 3 and flag bit 0 together
  // the result is the quiet 0, so the flag is decided before the focus.
  struct Case {
    const char* what;
    uint32_t flags, focus, state, pending;
    int rc, plays;
  } cases[] = {
      {"racing", 0, kNoFocus, CUE_RACING_STATE, 0, 0, 1},
      {"another state", 0, kNoFocus, 3, 0, 0, 0},
      {"flag bit 0", 1, kNoFocus, CUE_RACING_STATE, 0, 0, 0},
      {"replay focus", 0, 3, CUE_RACING_STATE, 0, ZARN_ENOTSUP, 0},
      {"negative focus", 0, 0xFFFFFFFFu, CUE_RACING_STATE, 0, ZARN_ENOTSUP, 0},
      {"focus with flag bit 0", 1, 3, CUE_RACING_STATE, 0, 0, 0},
      {"focus 10", 0, 10, CUE_RACING_STATE, 0, 0, 1},
      {"transition pending", 0, kNoFocus, CUE_RACING_STATE, 2, ZARN_EBUSY, 0},
  };
  for (const Case& c : cases) {
    m->flags = c.flags;
    replay_word = c.focus;
    g->current = c.state;
    g->pending = c.pending;
    EXPECT_EQ(game_cue_105(s, player), c.rc) << c.what;
    EXPECT_EQ(playing(CUE_BOOST_END), c.plays) << c.what;
    // Checks the gain pointer of a boost end that did play, then stops it completely. A sound left
    // over would be counted in the next case.
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == CUE_BOOST_END) {
        EXPECT_EQ(s->host.slots[i].volume_scale_ptr, &s->mix.bus[CUE_GAIN_BUS].final_gain) << c.what;
        SoundStopStatus st = {};
        for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
          sound_slot_stop(&s->host, &s->host.slots[i], &st);
      }
  }
  // Returns to the racing set-up that is known to play, so the results below come from the one
  // thing changed before each call.
  m->flags = 0;
  replay_word = kNoFocus;
  g->current = CUE_RACING_STATE;
  g->pending = 0;
  EXPECT_EQ(game_cue_105(s, other), 0) << "a computer rider";
  EXPECT_EQ(playing(CUE_BOOST_END), 0);
  // Marks the main slot as taken without playing anything, then frees it, so the later refusals
  // can't be caused by a busy slot.
  s->main_cue.active = 1;
  EXPECT_EQ(game_cue_105(s, player), ZARN_EBUSY) << "the main slot busy";
  s->main_cue.active = 0;
  g->replay_manager = nullptr;
  EXPECT_EQ(game_cue_105(s, player), ZARN_ENODATA) << "no replay manager";
  g->replay_manager = &replay_word;
  // The context is taken away from the module itself here, while g still holds the pointer needed
  // to put it back.
  m->gameplay_context = nullptr;
  EXPECT_EQ(game_cue_105(s, player), ZARN_ENODATA) << "no gameplay context";
  m->gameplay_context = g;
  EXPECT_EQ(game_cue_105(nullptr, player), ZARN_EINVAL);
}
