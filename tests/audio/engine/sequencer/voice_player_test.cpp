// The voice player over the real instance table and a synthetic bank, ticked by hand the
// way the mix thread ticks it: its tick callback, then the instance tick, under one hold of
// the engine lock.
#include "audio/engine/sequencer/voice_player.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/common/status.h"
#include "tests/support/midx_writer.h"
#include "tests/support/voice_player_rig.h"

namespace {

// A handle is the player's serial, raised by 32 for each start, plus the voice's index in the low
// bits. The sixteen starts here give 32 + 0 = 32 up to 512 + 15 = 527, so bit 0x10 stays clear.
// The long wait in the idle sequence keeps each index taken while the later checks run.
TEST(VoicePlayer, HandlesOfStartsAndStoppedVoices) {
  VoicePlayerRig r;
  std::vector<MidxEvent> idle = MidxWriter().program(0, kVoiceLong, 200).end().events;
  const MidxSequence* seq = r.set.add(0, idle);
  int32_t handles[16];
  for (int32_t& h : handles) ASSERT_EQ(r.start(seq, &h), 0);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(handles[i] & 31, (int32_t)i);
    EXPECT_EQ(handles[i] & 0x10, 0);
    EXPECT_EQ(handles[i] & ~31, (int32_t)(i + 1) * 32);
  }
  // With 16 voices playing, one more start is not an error: it returns 0 and reports the lack of a
  // voice through the handle. It keeps no reference on the set, so the count stays at one per
  // playing voice.
  int32_t h = 0;
  EXPECT_EQ(r.start(seq, &h), 0);
  EXPECT_EQ(h, VOICE_CODE_NO_VOICE);
  EXPECT_EQ(r.set.set.references.load(), 16u);

  // A stopped voice's handle reaches nothing, even once its index plays again.
  int32_t out = 0;
  // Index 3 is now the one free index, so the next start has to land there. Only the serial part
  // of the new handle tells it from the old one.
  EXPECT_EQ(r.locked([&] { return voice_player_stop(&r.player, handles[3], &out); }), 0);
  EXPECT_EQ(out, 0);
  int32_t again = 0;
  ASSERT_EQ(r.start(seq, &again), 0);
  EXPECT_EQ(again & 31, 3);
  EXPECT_NE(again, handles[3]);
  int32_t stale = handles[3];
  r.locked([&] {
    int32_t o = 0;
    // The query answers a stale handle with plain 0, while the operations below also return 0 but
    // put VOICE_CODE_INVALID in the output. A caller must therefore look at the output and not
    // just at the return value.
    EXPECT_EQ(voice_player_is_active(&r.player, stale, &o), 0);
    EXPECT_EQ(o, 0);
    const struct {
      const char* name;
      int (*op)(VoicePlayer*, int32_t, int32_t*);
    } ops[] = {
        {"set_volume", [](VoicePlayer* p, int32_t h, int32_t* o) { return voice_player_set_volume(p, h, 10, o); }},
        {"fade", [](VoicePlayer* p, int32_t h, int32_t* o) { return voice_player_fade(p, h, 5, 10, o); }},
        {"stop", [](VoicePlayer* p, int32_t h, int32_t* o) { return voice_player_stop(p, h, o); }},
        {"set_pan", [](VoicePlayer* p, int32_t h, int32_t* o) { return voice_player_set_pan(p, h, 99, 0, o); }},
        {"pitch", [](VoicePlayer* p, int32_t h, int32_t* o) { return voice_player_set_pitch_scale(p, h, 99, o); }},
        {"pause", [](VoicePlayer* p, int32_t h, int32_t* o) { return voice_player_pause(p, h, 1, o); }},
    };
    for (const auto& op : ops) {
      // Three ways to miss a voice: an old serial on an index in use, a live handle with bit 0x10
      // set (3 becomes 19, beyond the 16 voices), and a negative value. The live voice on index 3
      // must come through untouched, which the checks after the loop confirm.
      for (int32_t bad : {stale, again | 0x10, -1}) {
        int32_t o2 = 0;
        EXPECT_EQ(op.op(&r.player, bad, &o2), 0) << op.name;
        EXPECT_EQ(o2, VOICE_CODE_INVALID) << op.name << " " << bad;
      }
    }
    return 0;
  });
  EXPECT_EQ(r.active(again), 1);
  EXPECT_EQ(r.voice(again).state, VOICE_STATE_PLAYING);

  // Refusals.
  MidxTestSet other;
  // Equal events are not enough: this sequence lives in a different set from the one passed to the
  // start, and a start accepts only a sequence that belongs to its set.
  const MidxSequence* foreign = other.add(0, idle);
  const MidxSequence* empty = r.set.add(1, {});
  struct Refusal {
    const char* name;
    const MidxSequence* seq;
    uint8_t retiring, loaded;
    int expected;
  } refusals[] = {
      {"not in the set", foreign, 0, 1, ZARN_EINVAL},
      {"no events", empty, 0, 1, ZARN_EINVAL},
      {"retiring", seq, 1, 1, ZARN_EBUSY},
      {"not loaded", seq, 0, 0, ZARN_EBUSY},
  };
  for (const Refusal& f : refusals) {
    // Both flags are written for each case, so no case inherits the state of the one before. A set
    // that is retiring or not loaded gives ZARN_EBUSY, whereas a wrong or empty sequence gives
    // ZARN_EINVAL.
    r.set.set.retiring = f.retiring;
    r.set.set.loaded = f.loaded;
    EXPECT_EQ(r.start(f.seq, &h), f.expected) << f.name;
    EXPECT_EQ(h, VOICE_CODE_NO_VOICE) << f.name;
  }
  r.set.set.retiring = 0;
  r.set.set.loaded = 1;
  r.player.stopping = 1;
  EXPECT_EQ(r.start(seq, &h), ZARN_EBUSY);
  r.player.stopping = 0;
  // Init alone does not make a player startable: without a bind it has no banks, serial or cursor,
  // and a start is refused with ZARN_EINVAL. It can still be shut down, and finishes at once.
  VoicePlayer unbound{};
  EXPECT_EQ(voice_player_init(&unbound, &r.mix), 0);
  SoundPlayParams params;
  sound_play_params_init(&params);
  EXPECT_EQ(voice_player_start(&unbound, &r.set.set, seq, 0, -1, &params, &h), ZARN_EINVAL);
  VoicePlayerStatus st = {};
  EXPECT_EQ(voice_player_shutdown(&unbound, &st), 0);
  EXPECT_EQ(st.done, 1);
}

TEST(VoicePlayer, TheSerialStartsAgainAtZeroWhenItTurnsNegative) {
  VoicePlayerRig r;
  const MidxSequence* seq = r.set.add(0, MidxWriter().program(0, kVoiceLong, 200).end().events);
  // The first start moves the serial to INT32_MAX - 8. Another 32 would pass INT32_MAX, so the
  // second start sets the serial to 0 and its handle is just its index, 1. Handles thus stay
  // non-negative.
  r.serial = INT32_MAX - 40;
  int32_t a = 0, b = 0;
  ASSERT_EQ(r.start(seq, &a), 0);
  EXPECT_EQ(a, (INT32_MAX - 40 + 32) | 0);
  ASSERT_EQ(r.start(seq, &b), 0);
  EXPECT_EQ(r.serial, 0);
  EXPECT_EQ(b, 1);
}

// Both notes use channel 0 and key 60, so the key alone cannot tell them apart. The short one is
// over before the long one starts at sequence tick 8, and the note-off at tick 9 has to pick the
// long one.
TEST(VoicePlayer, NoteOffReachesTheSoundingNoteNotAnEndedOne) {
  VoicePlayerRig r;
  int32_t h = r.start_ok(MidxWriter()
                             .program(0, kVoiceShort)
                             .note_on(0, 60, 100, 8)  // ends by itself meanwhile
                             .program(0, kVoiceLong)
                             .note_on(0, 60, 100, 1)
                             .note_off(0, 60, 100)
                             .end()
                             .events);
  // The first mix tick plays sequence tick 0, so nine ticks reach sequence tick 8, where the
  // second note starts.
  r.tick(9);
  ASSERT_EQ(r.live_notes(), 1u);
  // The shared cursor gives the slot of the latest note-on. Holding a reference to the slot lets
  // the checks after the next tick see its velocity turn to -1, the mark of a released note.
  const VoiceNoteSlot& sounding = r.player.notes[r.cursor];
  EXPECT_EQ(sounding.velocity, 100);
  r.tick();
  EXPECT_EQ(sounding.velocity, -1);
  SoundInstance* in = sound_instance_lookup(&r.sound.table, sounding.instance);
  // The table may have let the instance go by now, in which case the lookup gives null. If it is
  // still there, it must have moved on to its release segment or beyond.
  EXPECT_TRUE(in == nullptr || in->segment >= in->release_segment);
  EXPECT_EQ(r.live_notes(), 0u);  // no release segment: the note-off ends it
  EXPECT_EQ(r.active(h), 1);
}

TEST(VoicePlayer, EndMarkerWaitsForTheLastNoteWithoutANoteOff) {
  VoicePlayerRig r;
  int32_t h = r.start_ok(MidxWriter().program(0, kVoiceShort).note_on(0, 60, 100).end().events);
  r.tick();
  ASSERT_EQ(r.live_notes(), 1u);
  int32_t instance = r.player.notes[r.cursor].instance;
  EXPECT_EQ(r.player.notes[r.cursor].velocity, 100);  // never released
  r.tick(2);
  EXPECT_EQ(r.active(h), 1);
  // Events 0 and 1 are the program and the note-on, and event 2 is the end marker. The cursor
  // stays there for as long as the note's instance lives.
  EXPECT_EQ(r.voice(h).cursor, 2u);  // held on the marker
  r.tick(2);                         // the instance's envelope runs out
  EXPECT_EQ(sound_instance_lookup(&r.sound.table, instance), nullptr);
  // The player's callback runs before the instance tick, so an instance that ends in one mix tick
  // is first noticed by the voice in the next. Hence the extra tick before the voice is seen to
  // stop.
  r.tick();
  EXPECT_EQ(r.active(h), 0);
  EXPECT_EQ(r.voice(h).state, VOICE_STATE_STOPPED);
  EXPECT_EQ(r.voice(h).error, 0);
  EXPECT_EQ(r.starts(), 1u);
}

TEST(VoicePlayer, LoopEndRepeatsTheSpan) {
  // The count gives the repeats after the first pass, so the span plays count + 1 times: 3 gives 4
  // plays, and 0 gives a single play rather than an endless loop.
  struct Case {
    uint8_t count;
    uint32_t plays;
  } cases[] = {{3, 4}, {0, 1}, {1, 2}};
  for (const Case& c : cases) {
    VoicePlayerRig r;
    int32_t h = r.start_ok(MidxWriter()
                               .program(0, kVoiceShort)
                               .loop_start()
                               .note_on(0, 60, 100, 1)
                               .note_off(0, 60)
                               .loop_end(c.count, 1)
                               .end()
                               .events);
    r.tick(40);
    EXPECT_EQ(r.starts(), c.plays) << (int)c.count;
    EXPECT_EQ(r.active(h), 0) << (int)c.count;
    EXPECT_EQ(r.voice(h).error, 0);
  }
}

TEST(VoicePlayer, FadeToMinusOneStopsOnTheLastTick) {
  VoicePlayerRig r;
  int32_t h = r.start_ok(voice_rig_long_note());
  r.tick(2);
  ASSERT_EQ(r.live_notes(), 1u);
  int32_t out = 5;
  // A fade target of -1 is no volume: it asks for the voice to stop, and its note to be cut, when
  // the fade ends. Fading from 127 over 25 ticks takes about 5 off per tick, so about 5 is left
  // after 24 ticks, which is why the bound below is 6.
  EXPECT_EQ(r.locked([&] { return voice_player_fade(&r.player, h, 25, -1, &out); }), 0);
  EXPECT_EQ(out, 0);
  r.tick(24);
  EXPECT_EQ(r.active(h), 1);
  EXPECT_GE(r.voice(h).volume, 0);
  EXPECT_LT(r.voice(h).volume, 6 << 16);
  r.tick();
  EXPECT_EQ(r.active(h), 0);
  EXPECT_EQ(r.live_notes(), 0u);
}

TEST(VoicePlayer, VolumesAreLimitedAndLongFadesStillMove) {
  VoicePlayerRig r;
  int32_t h = r.start_ok(voice_rig_long_note());
  r.tick(2);
  int32_t out = 0;
  EXPECT_EQ(r.locked([&] { return voice_player_set_volume(&r.player, h, 40000, &out); }), 0);
  // Voice volumes are kept as 16.16 fixed point and limited to 0 to 127 before the shift, so 40000
  // becomes 127 and -3 becomes 0.
  EXPECT_EQ(r.voice(h).volume, 127 << 16);
  EXPECT_EQ(r.locked([&] { return voice_player_set_volume(&r.player, h, -3, &out); }), 0);
  EXPECT_EQ(r.voice(h).volume, 0);
  // A fade longer than its change in steps of 1/65536 still reaches its target.
  EXPECT_EQ(r.locked([&] { return voice_player_fade(&r.player, h, 100000, -1, &out); }), 0);
  // Spread over 100000 ticks the change is less than one unit per tick, and integer division would
  // give a step of 0. The step is held to at least one unit in the fade's direction, or the fade
  // would never end.
  EXPECT_EQ(r.voice(h).fade_step, -1);
  EXPECT_EQ(r.locked([&] { return voice_player_fade(&r.player, h, 3, 500, &out); }), 0);
  // Fade targets are limited like direct volumes, so 500 becomes 127. The step from 0 is 8323072 /
  // 3 = 2774357, and three of them give 8323071, one unit below the target, which reads as 126
  // after the shift. The fourth tick lands on the target exactly and clears the step.
  EXPECT_EQ(r.voice(h).fade_target, 127 << 16);
  r.tick(3);  // 127 / 3 steps rounded toward 0: one tick short
  EXPECT_EQ(r.voice(h).volume >> 16, 126);
  r.tick();
  EXPECT_EQ(r.voice(h).volume, 127 << 16);
  EXPECT_EQ(r.voice(h).fade_step, 0);
}

TEST(VoicePlayer, NoteOnWithoutProgramAndTheDrumChannel) {
  VoicePlayerRig r;
  int32_t h = r.start_ok(MidxWriter().note_on(0, 60, 90, 1).program(0, kVoiceLong, 100).end().events);
  r.tick();
  EXPECT_EQ(r.starts(), 0u);
  // A note-on before any program event on its channel still takes a slot and records its velocity,
  // but no instance starts. The voice does not count this as a failure and plays on.
  EXPECT_EQ(r.player.notes[r.cursor].instance, VOICE_CODE_INVALID);
  EXPECT_EQ(r.player.notes[r.cursor].velocity, 90);
  EXPECT_EQ(r.active(h), 1);

  // Channel 9 plays the note number of the drum bank at key 60 (the instrument answers
  // key 60 only); without a drum bank it is a melodic channel like the others.
  int32_t d = r.start_ok(MidxWriter().note_on(9, kVoiceDrum, 100, 1).program(0, 0, 200).end().events, 4096, r.drums);
  r.tick();
  ASSERT_EQ(r.starts(), 1u);
  const VoiceNoteSlot& slot = r.player.notes[r.cursor];
  ASSERT_GE(slot.instance, 0);
  EXPECT_EQ(slot.note, kVoiceDrum);
  EXPECT_EQ(slot.channel, 9);
  EXPECT_EQ(slot.voice, d & 31);
  SoundInstance* in = sound_instance_lookup(&r.sound.table, slot.instance);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->bank_index, r.drums);
  // No drum bank is passed this time. Channel 9 has had no program event, so its note ends up
  // without an instance, just like the one on channel 0 above.
  r.start_ok(MidxWriter().note_on(9, kVoiceDrum, 100, 1).program(0, 0, 200).end().events);
  r.tick();
  EXPECT_EQ(r.player.notes[r.cursor].instance, VOICE_CODE_INVALID);
}

// A pitch of 4096 is one sequence tick per mix tick. Mix tick n reaches sequence tick (n - 1) *
// pitch / 4096, and with one event per sequence tick the cursor is one more than that, rounded
// down. At 8192 this gives 1, 3, 5, 7, and at 2048 it gives 1, 1, 2, 2.
TEST(VoicePlayer, SpeedSetsSequenceTicksPerMixTick) {
  struct Case {
    uint16_t pitch;
    uint64_t cursors[4];
  } cases[] = {
      {4096, {1, 2, 3, 4}},
      {8192, {1, 3, 5, 7}},
      {2048, {1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    VoicePlayerRig r;
    MidxWriter w;
    for (int i = 0; i < 12; ++i) w.program(0, kVoiceLong, 1);
    int32_t h = r.start_ok(w.end().events, c.pitch);
    for (uint64_t expected : c.cursors) {
      r.tick();
      EXPECT_EQ(r.voice(h).cursor, expected) << c.pitch;
    }
  }
}

TEST(VoicePlayer, PauseCutsNotesAndResumeGoesOn) {
  VoicePlayerRig r;
  int32_t h = r.start_ok(
      MidxWriter().program(0, kVoiceLong).note_on(0, 60, 100, 3).note_on(0, 64, 100, 1).program(0, 0, 100).end().events);
  r.tick();
  ASSERT_EQ(r.live_notes(), 1u);
  int32_t out = 0;
  // A pause has to stop the voice's notes, which cannot complete during a render pass. The pause
  // reports ZARN_EBUSY, and so does a resume while that stop is outstanding; repeating the pause
  // after the pass finishes the job.
  r.sound.engine->render_pass = 1;  // the note's stop cannot finish yet
  EXPECT_EQ(r.locked([&] { return voice_player_pause(&r.player, h, 1, &out); }), ZARN_EBUSY);
  EXPECT_EQ(r.locked([&] { return voice_player_pause(&r.player, h, 0, &out); }), ZARN_EBUSY);
  r.sound.engine->render_pass = 0;
  EXPECT_EQ(r.locked([&] { return voice_player_pause(&r.player, h, 1, &out); }), 0);
  EXPECT_EQ(out, VOICE_STATE_PAUSED);
  EXPECT_EQ(r.live_notes(), 0u);
  r.tick(10);
  // Sequence time stands still during the pause: the cursor stays behind the first note-on, with
  // the rest of its wait of 3 still to run. One tick ran before the pause, so three more after the
  // resume reach the second note. The cut note does not start again.
  EXPECT_EQ(r.voice(h).cursor, 2u);
  EXPECT_EQ(r.starts(), 1u);
  EXPECT_EQ(r.locked([&] { return voice_player_fade(&r.player, h, 50, 10, &out); }), 0);  // not playing: no fade
  EXPECT_EQ(r.locked([&] { return voice_player_pause(&r.player, h, 0, &out); }), 0);
  EXPECT_EQ(out, VOICE_STATE_PLAYING);
  r.tick(3);
  EXPECT_EQ(r.starts(), 2u);
  EXPECT_EQ(r.live_notes(), 1u);
  EXPECT_EQ(r.locked([&] { return voice_player_fade(&r.player, h, 50, 10, &out); }), 0);
  // Resuming a voice that is not paused changes nothing and reports its current state. Here that
  // is FADING, since this fade, unlike the one tried during the pause, took effect.
  EXPECT_EQ(r.locked([&] { return voice_player_pause(&r.player, h, 0, &out); }), 0);
  EXPECT_EQ(out, VOICE_STATE_FADING);
}

TEST(VoicePlayer, TheTwentyFifthNoteIsDropped) {
  VoicePlayerRig r;
  MidxWriter w;
  w.program(0, kVoiceLong);
  // The note-ons have no wait between them, so the 25 keys 40 to 64 arrive in one tick for 24
  // slots. The newest, key 64, is dropped; no sounding note gives up its slot, and the voice
  // carries on.
  for (int i = 0; i < 25; ++i) w.note_on(0, (uint8_t)(40 + i), 100);
  int32_t h = r.start_ok(w.program(0, kVoiceLong, 200).end().events);
  r.tick();
  EXPECT_EQ(r.live_notes(), 24u);
  EXPECT_EQ(r.starts(), 24u);
  EXPECT_EQ(r.active(h), 1);
  for (const VoiceNoteSlot& s : r.player.notes) EXPECT_NE(s.note, 64);
  int32_t out = 0;
  EXPECT_EQ(r.locked([&] { return voice_player_stop(&r.player, h, &out); }), 0);
  EXPECT_EQ(r.live_notes(), 0u);
}

TEST(VoicePlayer, BadEventsStopOnlyTheirVoice) {
  struct Case {
    const char* name;
    std::vector<MidxEvent> events;
  };
  MidxWriter spin;
  // Nothing in this loop waits, so its 200 repeats would have to run inside a single mix tick. The
  // player gives up on the voice instead of holding the mix thread there.
  spin.program(0, kVoiceLong).loop_start().program(0, kVoiceLong).loop_end(200).end();
  const Case cases[] = {
      {"pan 128", MidxWriter().program(0, kVoiceLong).note_on(0, 60, 100).control(0, 10, 128, 1).end().events},
      {"channel 16", MidxWriter().program(16, kVoiceLong, 1).end().events},
      {"loop end without start", MidxWriter().loop_end(2, 1).end().events},
      {"past the last event", MidxWriter().program(0, kVoiceLong).events},
      {"endless loop without waits", spin.events},
  };
  for (const Case& c : cases) {
    VoicePlayerRig r;
    int32_t good = r.start_ok(voice_rig_long_note(1));
    int32_t bad = r.start_ok(c.events);
    r.tick(3);
    EXPECT_EQ(r.active(bad), 0) << c.name;
    EXPECT_EQ(r.voice(bad).error, ZARN_EINVAL) << c.name;
    EXPECT_EQ(r.active(good), 1) << c.name;
    // The one live note belongs to the good voice. In the pan case the bad voice had already
    // started a note, so this also shows that a failing voice takes its own notes with it.
    EXPECT_EQ(r.live_notes(), 1u) << c.name;
    // An event failure stays on its voice and out of the mix thread's error. The player remembers
    // it as well, and reports it at shutdown even though the shutdown itself succeeds.
    EXPECT_EQ(r.mix.error.load(), 0) << c.name;
    VoicePlayerStatus st = {};
    EXPECT_EQ(voice_player_shutdown(&r.player, &st), 0);
    EXPECT_EQ(st.done, 1);
    EXPECT_EQ(st.error, ZARN_EINVAL) << c.name;
    r.shut = true;
  }
  EXPECT_EQ(voice_player_failures_suppressed(), 0u);
}

TEST(VoicePlayer, ControllersReachTheSoundingNotes) {
  VoicePlayerRig r;
  int32_t h = r.start_ok(MidxWriter()
                             .program(0, kVoiceLong)
                             .note_on(0, 60, 100, 1)
                             .control(0, 7, 64)
                             .control(0, 10, 127)
                             .bend(0, 0, 100, 1)
                             .program(0, kVoiceLong, 200)
                             .end()
                             .events);
  r.tick();
  const VoiceNoteSlot& s = r.player.notes[r.cursor];
  SoundInstance* in = sound_instance_lookup(&r.sound.table, s.instance);
  ASSERT_NE(in, nullptr);
  // The channel volume times 127, shifted right by 7, gives 16129 >> 7 = 126 at first and 8128 >>
  // 7 = 63 once controller 7 sets 64. The note is already sounding, so the change must reach its
  // running instance.
  EXPECT_EQ(in->volume >> 16, 127 * 127 >> 7);
  r.tick();
  EXPECT_EQ(in->volume >> 16, 64 * 127 >> 7);
  int16_t angle = 0;
  ASSERT_EQ(sound_pan_angle(127, &angle), 1);
  // The channel keeps the pan angle shifted right by 6. Going through uint16_t first makes the
  // shift fill with zeros, so a negative angle would not smear its sign bit.
  EXPECT_EQ(r.voice(h).channels[0].pan, (int16_t)((uint16_t)angle >> 6));
  EXPECT_EQ(r.voice(h).channels[0].bend, 100);
  EXPECT_EQ(r.voice(h).error, 0);
}

TEST(VoicePlayer, ShutdownStopsVoicesAndWaitsForHolders) {
  VoicePlayerRig r;
  int32_t h = r.start_ok(voice_rig_long_note());
  r.tick();
  ASSERT_EQ(r.live_notes(), 1u);
  ASSERT_EQ(r.mix.tick_callback_count, 1u);
  EXPECT_EQ(r.mix.quiesce_user, &r.player);
  EXPECT_EQ(voice_player_retain(&r.player), 0);
  r.sound.engine->render_pass = 1;
  VoicePlayerStatus st = {};
  // A note that cannot stop during the render pass leaves the shutdown unfinished. The tick
  // callback stays registered and new starts are refused until a later call completes it.
  EXPECT_EQ(voice_player_shutdown(&r.player, &st), ZARN_EBUSY);
  EXPECT_EQ(st.done, 0);
  EXPECT_EQ(st.error, ZARN_EBUSY);
  EXPECT_EQ(r.mix.tick_callback_count, 1u);
  int32_t attempted = 0;
  SoundPlayParams params;
  sound_play_params_init(&params);
  int32_t h2 = 0;
  EXPECT_EQ(voice_player_start(&r.player, &r.set.set, r.voice(h).sequence, 0, -1, &params, &h2), ZARN_EBUSY);
  (void)attempted;
  r.sound.engine->render_pass = 0;
  MixQuiesceResult q = {};
  // The player registered itself as the mix thread's quiesce hook, so quiescing finishes the
  // pending shutdown. The earlier ZARN_EBUSY only meant "not yet" and does not show up as an error
  // here.
  EXPECT_EQ(mix_thread_quiesce(&r.mix, &q), 0);
  EXPECT_EQ(q.done, 1);
  EXPECT_EQ(q.error, 0);
  EXPECT_EQ(r.live_notes(), 0u);
  EXPECT_EQ(r.mix.tick_callback_count, 0u);
  EXPECT_EQ(r.mix.quiesce, nullptr);
  EXPECT_EQ(r.player.initialised, 0);
  // The extra reference taken above delays the last step: the player is no longer initialised but
  // keeps its mix pointer, and it cannot be initialised again. Releasing that reference clears the
  // pointers.
  EXPECT_EQ(r.player.detach_pending, 1);
  EXPECT_EQ(r.player.mix, &r.mix);
  EXPECT_EQ(voice_player_init(&r.player, &r.mix), ZARN_EINVAL);  // still held
  EXPECT_EQ(voice_player_release(&r.player), 0);
  EXPECT_EQ(r.player.detach_pending, 0);
  EXPECT_EQ(r.player.mix, nullptr);
  EXPECT_EQ(r.player.serial, nullptr);
  r.shut = true;
  // A later init starts over.
  EXPECT_EQ(voice_player_init(&r.player, &r.mix), 0);
  r.shut = false;
}

TEST(VoicePlayer, CaptureAndStartAgainFromTheDescription) {
  VoicePlayerRig r;
  int32_t h = r.start_ok(voice_rig_long_note());
  VoicePlayerRecord ref = {};
  ASSERT_EQ(voice_player_ref_init(&r.player, &ref), 0);
  EXPECT_EQ(ref.ops, voice_player_ops());
  VoiceSequenceDesc d = {};
  // A failed capture leaves the description empty, so it can be used for the next try. A
  // successful one takes its own reference on the set, making 2 with the voice's, and a filled
  // description is refused rather than overwritten, which would lose that reference.
  EXPECT_EQ(voice_player_capture(&ref, h | 0x10, &d), ZARN_EBUSY);
  EXPECT_EQ(d.set, nullptr);
  ASSERT_EQ(voice_player_capture(&ref, h, &d), 0);
  EXPECT_EQ(d.sequence, r.voice(h).sequence);
  EXPECT_EQ(voice_player_capture(&ref, h, &d), ZARN_EINVAL);  // not empty
  EXPECT_EQ(r.set.set.references.load(), 2u);
  int32_t out = 0;
  EXPECT_EQ(r.locked([&] { return voice_player_stop(&r.player, h, &out); }), 0);
  SoundPlayParams params;
  sound_play_params_init(&params);
  int32_t again = 0, attempted = 0;
  // The voice is stopped and its reference gone, yet the description's own reference keeps the set
  // available for a new start.
  ASSERT_EQ(voice_player_start_desc(&ref, &d, &params, &again, &attempted), 0);
  EXPECT_EQ(attempted, 1);
  EXPECT_EQ(r.active(again), 1);
  VoicePlayerRecord foreign = ref;
  VoicePlayerOps other = *voice_player_ops();
  // The copied table holds the same functions at another address. It is refused, so a record is
  // recognised by the address of its ops and not by their content.
  foreign.ops = &other;
  EXPECT_EQ(voice_player_start_desc(&foreign, &d, &params, &again, &attempted), ZARN_ENOTSUP);
  VoiceSequenceDesc none = {};
  EXPECT_EQ(voice_player_start_desc(&ref, &none, &params, &again, &attempted), ZARN_ENOTSUP);
  EXPECT_EQ(voice_player_desc_release(&ref, &d), 0);
  EXPECT_EQ(d.set, nullptr);
  // The first release empties the description, which makes a second one harmless: it returns 0 and
  // drops no further reference. The one left belongs to the restarted voice.
  EXPECT_EQ(voice_player_desc_release(&ref, &d), 0);
  EXPECT_EQ(r.set.set.references.load(), 1u);
}

// Retain answers 1 for success and 0 for refusal, while release answers 0 for success and an error
// code otherwise, so the two results must not be tested alike.
TEST(MidxSequenceSet, RetainAndRelease) {
  MidxTestSet s;
  EXPECT_EQ(midx_set_retain(nullptr), 0);
  EXPECT_EQ(midx_set_release(nullptr), ZARN_EINVAL);
  EXPECT_EQ(midx_set_release(&s.set), ZARN_EINVAL);
  EXPECT_EQ(midx_set_retain(&s.set), 1);
  EXPECT_EQ(s.set.references.load(), 1u);
  // At the largest count one more reference would wrap to 0 and make a set in use look free, so
  // retain refuses.
  s.set.references.store(UINT32_MAX);
  EXPECT_EQ(midx_set_retain(&s.set), 0);
  s.set.references.store(1);
  s.set.retiring = 1;
  EXPECT_EQ(midx_set_retain(&s.set), 0);
  s.set.retiring = 0;
  s.set.loaded = 0;
  EXPECT_EQ(midx_set_retain(&s.set), 0);
  // Unloading blocks new references only. A holder from before can still give its reference back,
  // or the count could not reach 0.
  EXPECT_EQ(midx_set_release(&s.set), 0);
  EXPECT_EQ(s.set.references.load(), 0u);
  const MidxSequence* a = s.add(8, MidxWriter().end().events);
  EXPECT_EQ(midx_set_has_sequence(&s.set, a), 1);
  // The entry lies inside the set's own storage, but nothing has been added there yet, so being
  // within the array does not make it a sequence of the set.
  EXPECT_EQ(midx_set_has_sequence(&s.set, &s.set.groups[8][1]), 0);
  // Group 8 already holds one sequence and takes four more; the sixth add finds the group full and
  // gives null.
  for (int i = 0; i < 4; ++i) EXPECT_NE(s.add(8, {}), nullptr);
  EXPECT_EQ(s.add(8, {}), nullptr);
}

}  // namespace
