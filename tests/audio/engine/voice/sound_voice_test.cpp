/*
 * Drives streamed voices through a real engine rig and checks their records, handles, fades,
 * pitch, pan, filters and teardown. A stream moves from its owner into the voice on creation and
 * comes back on destruction, so the owner's two pointers show who holds it at any moment. Tests
 * usually go through play(), which creates, binds, sets up and starts a voice in that order, then
 * call the voice directly, by handle or through the instance table's tick. Time is simulated:
 * tests write mix_tick themselves to decide which voice or record counts as oldest. Whatever
 * voices remain are destroyed by the fixture, which also checks that the streams came home.
 */
#include "audio/engine/voice/sound_voice.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "audio/engine/voice/sound_instance.h"
#include "host/common/status.h"
#include "tests/support/sound_instance_rig.h"

namespace {

// A stream whose format is known and whose packet queue is real but never fed: enough for
// a voice to be made, driven and destroyed.
struct QuietStream {
  // The queue is initialised against this set, so the set is made before it and destroyed after
  // it.
  StreamFeedSet set = {};
  AudioStream* stream = nullptr;
  QuietStream(uint32_t channels, uint32_t codec, uint32_t rate) {
    // Zeroed memory leaves the fields not assigned below at zero.
    stream = (AudioStream*)calloc(1, sizeof(AudioStream));
    EXPECT_EQ(stream_feed_set_init(&set, 16), 0);
    // The queue gets a channel count clamped to 1..6 while the format keeps the number asked for.
    // A test can thus describe a stream of 7 channels and still have a valid queue under it.
    EXPECT_EQ(stream_packet_queue_init(&stream->queue, &set, 8, channels < 1 ? 1 : channels > 6 ? 6 : channels, 0,
                                       &stream->items),
              0);
    stream->format_known = 1;
    stream->format.channel_count = (uint8_t)channels;
    stream->format.codec = (uint8_t)codec;
    stream->format.sample_rate = (uint16_t)rate;
  }
  ~QuietStream() {
    EXPECT_EQ(stream_packet_queue_destroy(&stream->queue), 0);
    EXPECT_EQ(stream_feed_set_destroy(&set), 0);
    free(stream);
  }
};

// What a channel of the game keeps for its voice.
struct Owner {
  // Keeps the address of the stream for comparison after the voice has taken it, and frees it when
  // the owner goes.
  std::unique_ptr<QuietStream> quiet;
  AudioStream* stream = nullptr;  // held here while no voice plays it
  // The voice is bound to the addresses of this pointer, of stream and of busy, so an Owner must
  // not move while its voice exists.
  SoundVoice* voice = nullptr;
  // Nonzero while the owner is working with the voice; release and destruction then answer
  // ZARN_EBUSY.
  uint32_t busy = 0;
};

class SoundVoiceTest : public ::testing::Test {
 public:
  // Runs before the members are destroyed, so the rig's engine still exists while the voices give
  // their records back.
  ~SoundVoiceTest() override {
    for (auto& o : owners) {
      if (o->voice) {
        // A test that failed halfway may have left the flag set, and destruction would then be
        // refused.
        o->busy = 0;
        EXPECT_EQ(sound_voice_destroy_simple(&o->voice, &o->stream), 0);
      }
      // Holds whether or not a voice was ever made: a refused creation leaves the stream here, and
      // a destroyed voice puts it back.
      EXPECT_EQ(o->stream, o->quiet->stream);
    }
  }
  Owner* owner(uint32_t channels = 1, uint32_t codec = 10, uint32_t rate = 48000) {
    // Each owner has its own heap allocation, so the addresses bound into voices stay valid when
    // the vector grows.
    owners.push_back(std::make_unique<Owner>());
    Owner* o = owners.back().get();
    o->quiet = std::make_unique<QuietStream>(channels, codec, rate);
    o->stream = o->quiet->stream;
    return o;
  }
  // A created, bound, set up and started voice; the creation's result.
  int play(Owner* o, uint8_t priority, uint32_t request = 0x004, int32_t volume = 100) {
    int rc = sound_voice_create(&o->voice, &o->stream, rig.engine, request, priority, 0x1000);
    // Nothing is bound yet, and the owner still has its stream, so tests can expect this result
    // without cleaning up.
    if (rc != 0) return rc;
    EXPECT_EQ(sound_voice_bind(o->voice, &o->voice, &o->stream, &o->busy, volume), 0);
    // Angles wrap at 16 bits: 0xE000 is 0x2000 short of a full turn, the mirror image of 0x2000. A
    // one-channel voice uses the first entry, which is why the tests look at the front left gain.
    static const uint16_t angles[6] = {0xE000, 0x2000, 0, 0, 0, 0};  // front left, front right
    EXPECT_EQ(sound_voice_setup(o->voice, 127, 127, 0, angles, 6), 0);
    EXPECT_EQ(sound_voice_start(o->voice), 0);
    return 0;
  }
  // Counts records in use above the instance range. A voice takes one for each channel, so the
  // number is channels, not voices.
  uint32_t stream_records_used() const {
    uint32_t n = 0;
    for (uint32_t i = SOUND_ENGINE_INSTANCE_RANGE; i < SOUND_ENGINE_RECORDS; ++i) n += rig.engine->records[i].kind != 0;
    return n;
  }

  // Declared before owners, so it is destroyed after them.
  SoundInstanceRig rig;
  std::vector<std::unique_ptr<Owner>> owners;
};

TEST(SoundVoiceCaps, RequestMasksAgainstBothWords) {
  struct Case {
    uint32_t request, kind, grant;
  };
  // The two words are 0x420 and 0x024. Request 0x404 shares 0x400 with the first word, and that is
  // enough to be granted 0x420, although its 0x004 bit is found only in the second.
  const Case cases[] = {
      {0x000, 0, 0x420},          // the first word grants everything it has
      {0x400, 0, 0x420},
      {0x004, 0, 0x024},          // only the second word places on the stream range
      {0x024, 10, 0x024},
      {0x010, 0, 0x000},          // neither word has it
      {0x044, 0, 0x000},          // the second word's control bit is not the one asked for
      {0x004 | 0x400, 4, 0x420},  // the first word answers any placement it can narrow to
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sound_engine_caps_select(c.request, c.kind), c.grant) << std::hex << c.request;
  }
}

TEST_F(SoundVoiceTest, CreationRefusesWhatTheStreamRangeCannotPlay) {
  struct Case {
    uint32_t channels, codec, request;
    int rc;
  };
  const Case cases[] = {
      {1, 10, 0x000, ZARN_ENOTSUP},  // granted the instance ranges
      {1, 10, 0x010, ZARN_ENOTSUP},
      {1, 7, 0x004, ZARN_ENOTSUP},   // a sample kind voices cannot read
      {7, 10, 0x004, ZARN_ENOTSUP},
      {0, 4, 0x004, ZARN_ENOTSUP},
      {6, 4, 0x004, 0},
  };
  for (const Case& c : cases) {
    Owner* o = owner(c.channels ? c.channels : 1, c.codec);
    // Set after the queue is built, so that a count of 0 reaches creation through the format
    // alone.
    o->stream->format.channel_count = (uint8_t)c.channels;
    EXPECT_EQ(sound_voice_create(&o->voice, &o->stream, rig.engine, c.request, 50, 0x1000), c.rc) << c.channels;
    if (c.rc != 0) {
      EXPECT_EQ(o->voice, nullptr);
      EXPECT_EQ(o->stream, o->quiet->stream);  // a failure leaves the stream with the owner
    } else {
      EXPECT_EQ(o->stream, nullptr);
      EXPECT_EQ(sound_voice_stream(o->voice), o->quiet->stream);
      // This voice is never set up or started, yet the fixture's destructor must still be able to
      // destroy it.
      EXPECT_EQ(sound_voice_bind(o->voice, &o->voice, &o->stream, &o->busy, 0), 0);
    }
  }
  // The one accepted case has six channels and so six records; the refused ones must not have kept
  // any.
  EXPECT_EQ(stream_records_used(), 6u);
}

TEST_F(SoundVoiceTest, FullRangeOfUnstealableVoicesGives28AndStealingTakesTheOldestOfLowestPriority) {
  for (uint32_t i = 0; i < SOUND_ENGINE_STREAM_RANGE; ++i) {
    // Gives each voice its own age: voice 5 is taken at tick 5, voice 9 at tick 9.
    rig.engine->mix_tick = (int32_t)i;
    // Voices 5 and 9 are the only ones that can be stolen, since the others have priority 101.
    ASSERT_EQ(play(owner(), i == 5 || i == 9 ? 40 : 101), 0);
  }
  Owner* late = owner();
  EXPECT_EQ(play(late, 39), ZARN_ENOSPC);  // nothing at or below its priority
  EXPECT_EQ(late->stream, late->quiet->stream);
  rig.engine->mix_tick = 100;
  // Equal priority is enough to steal: 40 may take from 40, where 39 above could not.
  ASSERT_EQ(play(late, 40), 0);
  // Both priority-40 voices qualify; the one taken longest ago goes.
  EXPECT_EQ(late->voice->records[0], SOUND_ENGINE_INSTANCE_RANGE + 5);
  EXPECT_EQ(owners[5]->voice->playing, 0);
  EXPECT_EQ(owners[9]->voice->playing, 1);
  // Two voices of priority 40 are left, number 9 from tick 9 and the late one from tick 100. The
  // lowest priority is looked for first and then the oldest, so number 9 goes.
  EXPECT_EQ(play(owner(), 100), 0);  // the other one
  EXPECT_EQ(owners[9]->voice->playing, 0);
  EXPECT_EQ(play(owner(), 39), ZARN_ENOSPC);  // only the voices of 40 and 100 are stealable
}

TEST_F(SoundVoiceTest, VoicesAbovePriority100AreNeverStolen) {
  for (uint32_t i = 0; i < SOUND_ENGINE_STREAM_RANGE; ++i) ASSERT_EQ(play(owner(), 101), 0);
  // Two channels need two records, so a partial grab would show up in the record count below.
  Owner* late = owner(2);
  // Even the highest 8-bit priority does not reach a voice of 101.
  EXPECT_EQ(play(late, 255), ZARN_ENOSPC);
  EXPECT_EQ(late->stream, late->quiet->stream);
  EXPECT_EQ(stream_records_used(), SOUND_ENGINE_STREAM_RANGE);
  for (uint32_t i = 0; i < SOUND_ENGINE_STREAM_RANGE; ++i) EXPECT_EQ(owners[i]->voice->playing, 1) << i;
}

TEST_F(SoundVoiceTest, TheRecordGivenBackLongestAgoIsTakenAndChannelsGetAscendingRecords) {
  std::vector<Owner*> held;
  for (uint32_t i = 0; i < SOUND_ENGINE_STREAM_RANGE; ++i) {
    // Voice i lands on the i-th record of the range, which lets the checks below name records by
    // voice number.
    held.push_back(owner());
    ASSERT_EQ(play(held.back(), 101), 0);
  }
  rig.engine->mix_tick = 10;
  // Release gives the record back but leaves the voice object with its owner. The order here is
  // 20, 3, 7, so neither the lowest nor the latest record is the right answer for the next voice.
  ASSERT_EQ(sound_voice_release(held[20]->voice), 0);
  rig.engine->mix_tick = 11;
  ASSERT_EQ(sound_voice_release(held[3]->voice), 0);
  rig.engine->mix_tick = 12;
  ASSERT_EQ(sound_voice_release(held[7]->voice), 0);
  Owner* one = owner();
  // Priority 50 cannot steal from the 101 voices, so this voice and the next must live on the
  // three records given back.
  ASSERT_EQ(play(one, 50), 0);
  EXPECT_EQ(one->voice->records[0], SOUND_ENGINE_INSTANCE_RANGE + 20);
  Owner* two = owner(2);
  ASSERT_EQ(play(two, 50), 0);
  EXPECT_EQ(two->voice->records[0], SOUND_ENGINE_INSTANCE_RANGE + 3);
  EXPECT_EQ(two->voice->records[1], SOUND_ENGINE_INSTANCE_RANGE + 7);
  // The low byte of a handle is the voice's first record and the bits above it are the serial.
  EXPECT_EQ(sound_voice_handle(two->voice) & 0xFF, SOUND_ENGINE_INSTANCE_RANGE + 3);
  EXPECT_EQ(sound_engine_voice_lookup(rig.engine, sound_voice_handle(two->voice)), two->voice);
  // The second record is not where the handle points.
  EXPECT_EQ(sound_engine_voice_lookup(rig.engine, (sound_voice_handle(two->voice) & ~0xFF) | (SOUND_ENGINE_INSTANCE_RANGE + 7)),
            nullptr);
}

TEST_F(SoundVoiceTest, SerialRestartsAndOldHandlesFindNothing) {
  Owner* a = owner();
  ASSERT_EQ(play(a, 50), 0);
  int32_t old = sound_voice_handle(a->voice);
  // The serial moves in steps of 256, which keeps the low byte free for the record number. The
  // shared counter holds the serial given out last.
  EXPECT_EQ(old & ~0xFF, rig.shared.serial);
  ASSERT_EQ(sound_voice_destroy_simple(&a->voice, &a->stream), 0);
  EXPECT_EQ(sound_engine_voice_lookup(rig.engine, old), nullptr);
  // One step before the last value: the next voice gets SOUND_VOICE_SERIAL_LAST itself and the one
  // after it starts again at 0.
  rig.shared.serial = (int32_t)SOUND_VOICE_SERIAL_LAST - 256;
  Owner* b = owner();
  ASSERT_EQ(play(b, 50), 0);
  EXPECT_EQ(sound_voice_handle(b->voice) & ~0xFF, (int32_t)SOUND_VOICE_SERIAL_LAST);
  Owner* c = owner();
  ASSERT_EQ(play(c, 50), 0);
  EXPECT_EQ(sound_voice_handle(c->voice) & ~0xFF, 0);
  // A serial of 0 is as valid as the others, so lookup must not take it for an empty handle.
  EXPECT_EQ(sound_engine_voice_lookup(rig.engine, sound_voice_handle(c->voice)), c->voice);
  EXPECT_EQ(sound_engine_voice_lookup(rig.engine, -1), nullptr);
}

TEST_F(SoundVoiceTest, FadeBelowZeroReleasesOnThatTick) {
  Owner* o = owner();
  ASSERT_EQ(play(o, 50, 0x004, 100), 0);
  // From 100 to -1 in 10 ticks is -10.1 a tick. Nine ticks leave 9.1, and the tenth lands on -1,
  // the first value below zero and the one that ends the voice.
  ASSERT_EQ(sound_voice_fade_to(o->voice, 10, -1), 0);
  for (int tick = 1; tick <= 9; ++tick) {
    ASSERT_EQ(sound_voice_tick(o->voice), 0);
    EXPECT_EQ(o->voice->playing, 1) << tick;
  }
  // A value the getter cannot produce here, so the check below proves that it wrote the result.
  int32_t volume = -5;
  EXPECT_EQ(sound_voice_get_volume(o->voice, &volume), 0);
  EXPECT_EQ(volume, 9);  // 100 - 9 x 10.1
  o->busy = 1;  // the owner works with the voice: the release waits for it
  EXPECT_EQ(sound_voice_tick(o->voice), ZARN_EBUSY);
  // The wish to stop is remembered in the voice, so a later tick finishes the release without a
  // new fade. Until then the record stays taken.
  EXPECT_EQ(o->voice->stopping, 1);
  EXPECT_EQ(stream_records_used(), 1u);
  o->busy = 0;
  EXPECT_EQ(sound_voice_tick(o->voice), 0);
  EXPECT_EQ(o->voice->stopping, 0);
  EXPECT_EQ(o->voice->playing, 0);
  EXPECT_EQ(stream_records_used(), 0u);
}

TEST_F(SoundVoiceTest, FadeToZeroKeepsTheVoiceSilentButHeld) {
  Owner* o = owner();
  ASSERT_EQ(play(o, 50, 0x004, 30), 0);
  // Three steps of -10 reach exactly 0, which is not below zero, so the voice is not released. The
  // two further ticks check that it stays there.
  ASSERT_EQ(sound_voice_fade_to(o->voice, 3, 0), 0);
  for (int tick = 0; tick < 5; ++tick) ASSERT_EQ(sound_voice_tick(o->voice), 0);
  EXPECT_EQ(o->voice->fade_volume, 0);
  EXPECT_EQ(o->voice->playing, 1);
  EXPECT_EQ(stream_records_used(), 1u);
  EXPECT_EQ(o->voice->target_gains[0][4], 0.0f);
}

TEST_F(SoundVoiceTest, FadeUpStopsAtTheTargetAndMovesTheGains) {
  Owner* o = owner();
  ASSERT_EQ(play(o, 50, 0x004, 0), 0);
  EXPECT_EQ(o->voice->target_gains[0][4], 0.0f);
  // 127 / 4 is 31.75 a tick. The target is reached on the fourth, and the last two ticks must not
  // carry the volume past it.
  ASSERT_EQ(sound_voice_fade_to(o->voice, 4, 127), 0);
  for (int tick = 0; tick < 6; ++tick) ASSERT_EQ(sound_voice_tick(o->voice), 0);
  int32_t volume = 0;
  EXPECT_EQ(sound_voice_get_volume(o->voice, &volume), 0);
  EXPECT_EQ(volume, 127);
  EXPECT_EQ(o->voice->fade_step, 0);
  EXPECT_GT(o->voice->target_gains[0][4], 0.9f);  // front left, the voice's angle
  EXPECT_EQ(o->voice->ramp[0], 1);
}

TEST_F(SoundVoiceTest, PitchChangesResumeAndRefuseAnotherWhilePending) {
  Owner* o = owner(2, 10, 24000);
  ASSERT_EQ(play(o, 50), 0);
  SoundVoice* v = o->voice;
  uint32_t step = v->readers[1].step;
  // Steps are 16.16 source frames for each output frame: 24000 Hz at pitch 0x1000, which is normal
  // speed, gives half a frame, 0x8000. Pitch 0x2000 doubles that to 0x10000.
  EXPECT_EQ(step, 0x8000u);
  EXPECT_EQ(sound_voice_set_pitch(v, 0x1000), 0);
  EXPECT_EQ(v->pitch_pending, 0);
  float fake = 0;
  // A scratch pointer that is not null marks a reader as busy. It points to a local here, so it
  // has to be cleared before the voice is used normally again.
  v->readers[1].scratch = &fake;  // a read in progress on the second channel
  // The change is made channel by channel and stops at the busy one: the first reader already has
  // the new step and the second keeps the old one.
  EXPECT_EQ(sound_voice_set_pitch(v, 0x2000), ZARN_EBUSY);
  EXPECT_EQ(v->readers[0].step, 0x10000u);
  EXPECT_EQ(v->readers[1].step, step);
  // With 0x2000 half applied, another value is refused, or the channels could end up at different
  // speeds.
  EXPECT_EQ(sound_voice_set_pitch(v, 0x3000), ZARN_EBUSY);
  v->readers[1].scratch = nullptr;
  // Repeating the same value finishes the channel that was left and clears the pending state.
  EXPECT_EQ(sound_voice_set_pitch(v, 0x2000), 0);
  EXPECT_EQ(v->readers[1].step, 0x10000u);
  EXPECT_EQ(v->pitch_pending, 0);
  // Nearly 16 times normal speed at half the output rate would be a step of 0x7FFF8; the reader
  // gets SOUND_VOICE_STEP_MAX.
  EXPECT_EQ(sound_voice_set_pitch(v, 0xFFFF), 0);
  EXPECT_EQ(v->readers[0].step, (uint32_t)SOUND_VOICE_STEP_MAX);
}

TEST_F(SoundVoiceTest, FiltersPanAndRelease) {
  Owner* two = owner(2);
  ASSERT_EQ(play(two, 50), 0);
  SoundVoice* v = two->voice;
  float before[2][5];
  memcpy(before, v->pan_gains, sizeof before);
  // A pan offset turns one-channel voices only. With two channels the call succeeds and changes
  // nothing.
  EXPECT_EQ(sound_voice_set_pan_offset(v, 0x4000), 0);
  EXPECT_EQ(memcmp(before, v->pan_gains, sizeof before), 0);
  Owner* one = owner();
  ASSERT_EQ(play(one, 50), 0);
  float front_left = one->voice->pan_gains[0][4];
  EXPECT_EQ(sound_voice_set_pan_offset(one->voice, 0x8000), 0);
  EXPECT_NE(one->voice->pan_gains[0][4], front_left);
  // The offset is applied on top of the stored angle and not written into it, so repeated offsets
  // do not add up.
  EXPECT_EQ(one->voice->base_angles[0], 0xE000);

  EXPECT_EQ(sound_voice_set_highpass(v, 200), ZARN_EBUSY);  // playing
  float fake = 0;
  v->readers[1].scratch = &fake;
  // As with pitch, the first channel gets its filter, the second is busy, and the call must be
  // repeated with the same cutoff to finish.
  EXPECT_EQ(sound_voice_set_lowpass(v, 4000), ZARN_EBUSY);
  EXPECT_NE(v->low_pass[0], nullptr);
  EXPECT_EQ(v->low_pass[1], nullptr);
  EXPECT_EQ(sound_voice_set_lowpass(v, 3000), ZARN_EBUSY);
  EXPECT_EQ(sound_voice_release(v), ZARN_EBUSY);  // a reader is reading
  v->readers[1].scratch = nullptr;
  EXPECT_EQ(sound_voice_set_lowpass(v, 4000), 0);
  EXPECT_NE(v->low_pass[1], nullptr);
  EXPECT_EQ(sound_voice_release(v), 0);
  // Release frees the filters too, so a released voice starts its next life unfiltered.
  EXPECT_EQ(v->low_pass[0], nullptr);
  // A voice that has been released answers 16385, not the ZARN_EBUSY it gave while playing.
  EXPECT_EQ(sound_voice_set_highpass(v, 200), 16385);
}

TEST_F(SoundVoiceTest, ReleaseAddsWhatTheVoiceLastPlayedToTheTailLevels) {
  Owner* o = owner();
  ASSERT_EQ(play(o, 50), 0);
  // Stands in for mixed output, since nothing is fed to the stream.
  o->voice->last_sample[0] = 1000.0f;
  float gain = o->voice->current_gains[0][4];
  // With a gain of 0 the tail checks below would pass without proving anything.
  ASSERT_GT(gain, 0.0f);
  ASSERT_EQ(sound_voice_release(o->voice), 0);
  // Gain 4 of the channel goes to tail level 5, because level 0 belongs to the send. Adding the
  // last sample there lets the sound die away where a sudden stop would click.
  EXPECT_EQ(rig.shared.tail[5], 1000.0f * gain);
  EXPECT_EQ(rig.shared.tail[0], 0.0f);  // the engine send level is 0
  // Giving back records a second time must not add the last sample to the tail again.
  EXPECT_EQ(sound_voice_free_records(o->voice), 0);  // nothing left to give back
  EXPECT_EQ(rig.shared.tail[5], 1000.0f * gain);
}

TEST_F(SoundVoiceTest, InstanceTableTicksVoicesAndInstancesStealFromThem) {
  Owner* o = owner();
  ASSERT_EQ(play(o, 50, 0x004, 10), 0);
  // 10 to 20 in two ticks is 5 a tick, so the single table tick below gives 15.
  ASSERT_EQ(sound_voice_fade_to(o->voice, 2, 20), 0);
  ASSERT_EQ(sound_instance_table_tick(&rig.table), 0);
  int32_t volume = 0;
  EXPECT_EQ(sound_voice_get_volume(o->voice, &volume), 0);
  EXPECT_EQ(volume, 15);
  ASSERT_EQ(sound_engine_set_master_volume(rig.engine, 64), 0);
  // 64 / 127 is about 0.504, just under the 0.51 used as the bound. The target gains are
  // recomputed by the master volume call itself, as no tick runs in between.
  EXPECT_LT(o->voice->target_gains[0][4], 15.0f / 127 * 0.51f);
}

TEST_F(SoundVoiceTest, InstanceOnTheStreamRangeStealsTheOldestVoiceAndVoicesStealInstances) {
  for (uint32_t i = 0; i < SOUND_ENGINE_STREAM_RANGE; ++i) {
    // Voice 4 gets tick 0 and the others at least 10, so age alone singles it out among equal
    // priorities.
    rig.engine->mix_tick = (int32_t)(i == 4 ? 0 : 10 + i);
    ASSERT_EQ(play(owner(), 50), 0);
  }
  SoundLayerSpec layer;
  layer.requirement = 0x0004;
  int32_t bank = rig.add_bank(sound_instrument_bank({{layer}}));
  SoundPlayParams p;
  sound_play_params_init(&p);
  p.velocity = 127;
  p.note = 60;
  SoundInstance* in = nullptr;
  rig.engine->mix_tick = 0;  // its record is then the oldest in use
  ASSERT_EQ(sound_instance_start(&rig.table, rig.blob(bank), bank, 0, 0, SOUND_ENGINE_INSTANCE_RANGE,
                                 SOUND_ENGINE_RECORDS, 50, &p, &rig.random, &in),
            0);
  EXPECT_EQ(in->records[0], SOUND_ENGINE_INSTANCE_RANGE + 4);
  EXPECT_EQ(owners[4]->voice->playing, 0);
  // And back: a voice takes the instance's record, stopping it.
  rig.engine->mix_tick = 100;
  Owner* late = owner();
  ASSERT_EQ(play(late, 50), 0);
  // The instance took this record at tick 0, which makes it older than the remaining voices, so
  // the voice steals from an instance as it would from another voice.
  EXPECT_EQ(late->voice->records[0], SOUND_ENGINE_INSTANCE_RANGE + 4);
  EXPECT_EQ(rig.instances(), 0u);
}

TEST_F(SoundVoiceTest, SettersByHandleGiveAVoiceItsPanFilterAndFadeAndRefuseTheRest) {
  Owner* o = owner();
  ASSERT_EQ(play(o, 50, 0x004, 100), 0);
  SoundVoice* v = o->voice;
  SoundInstanceTable* t = &rig.table;
  const int32_t h = sound_voice_handle(v), first = (int32_t)v->records[0];
  const float front_left = v->pan_gains[0][4];

  // Setters without a stream form refuse the handle and leave the voice alone.
  std::vector<uint8_t> before((uint8_t*)v, (uint8_t*)v + sizeof(SoundVoice));
  struct Call {
    const char* name;
    int rc;
    int32_t out;
  };
  int32_t out = 0;
  // Braced initialisers run from left to right, so the out in each row is read after that row's
  // call has written it.
  const Call refused[] = {
      {"bend", sound_instance_set_bend(t, h, 0, &out), out},
      {"release", sound_instance_release(t, h, &out), out},
      {"volume", sound_instance_set_volume(t, h, 3, &out), out},
      {"gain", sound_instance_set_gain(t, h, 3, &out), out},
      {"send", sound_instance_set_send(t, h, 3, &out), out},
      {"send selector", sound_instance_set_send_selector(t, h, 0, 3, &out), out},
      {"pitch", sound_instance_set_pitch(t, h, 9000, &out), out},
  };
  for (const Call& c : refused) {
    EXPECT_EQ(c.rc, ZARN_ENOTSUP) << c.name;
    EXPECT_EQ(c.out, SOUND_CODE_NONE) << c.name;
  }
  EXPECT_EQ(memcmp(before.data(), v, sizeof(SoundVoice)), 0);

  // Pan: the offset turns the voice's one channel; its stored angle stays.
  out = 0;
  ASSERT_EQ(sound_instance_set_pan(t, h, (int16_t)0x8000, 0, &out), 0);
  EXPECT_EQ(out, first);
  EXPECT_EQ(v->base_angles[0], 0xE000);
  EXPECT_NE(v->pan_gains[0][4], front_left);
  // 0xE000 + 0x8000 wraps to 0x6000, whose high byte 0x60 picks the entry; each output has 256
  // entries, and output 4 is front left.
  EXPECT_FLOAT_EQ(v->pan_gains[0][4], (float)rig.engine->pan_table[4 * 256 + 0x60] / 255.0f);
  // Filter: the low-pass of every channel, removed again when open.
  out = 0;
  ASSERT_EQ(sound_instance_set_filter(t, h, 3000, &out), 0);
  EXPECT_EQ(out, first);
  EXPECT_NE(v->low_pass[0], nullptr);
  ASSERT_EQ(sound_instance_set_filter(t, h, 0xFFFF, &out), 0);
  EXPECT_EQ(v->low_pass[0], nullptr);
  // Ramp: the voice's fade, which its tick then runs.
  out = 0;
  // 80 down in 5 ticks is -16 a tick, held in 16.16; the one tick below takes 100 to 84.
  ASSERT_EQ(sound_instance_ramp_volume(t, h, 5, 20, &out), 0);
  EXPECT_EQ(out, first);
  EXPECT_EQ(v->fade_target, 20 << 16);
  EXPECT_EQ(v->fade_step, -16 << 16);
  ASSERT_EQ(sound_instance_table_tick(t), 0);
  int32_t volume = 0;
  EXPECT_EQ(sound_voice_get_volume(v, &volume), 0);
  EXPECT_EQ(volume, 84);
  // The voice's own refusals come back as they are.
  v->mixing = 1;
  EXPECT_EQ(sound_instance_set_pan(t, h, 0, 0, &out), ZARN_EBUSY);
  EXPECT_EQ(sound_instance_ramp_volume(t, h, 5, 20, &out), ZARN_EBUSY);
  v->mixing = 0;

  // A handle of a voice that is gone finds nothing, whatever the setter.
  ASSERT_EQ(sound_voice_destroy_simple(&o->voice, &o->stream), 0);
  // A stale handle is no error: the result is 0 and only SOUND_CODE_NONE tells that nothing was
  // found. A live voice without the setter answers ZARN_ENOTSUP instead.
  const Call stale[] = {
      {"pan", sound_instance_set_pan(t, h, 0x4000, 0, &out), out},
      {"filter", sound_instance_set_filter(t, h, 300, &out), out},
      {"ramp", sound_instance_ramp_volume(t, h, 5, 3, &out), out},
      {"gain", sound_instance_set_gain(t, h, 3, &out), out},
  };
  for (const Call& c : stale) {
    EXPECT_EQ(c.rc, 0) << c.name;
    EXPECT_EQ(c.out, SOUND_CODE_NONE) << c.name;
  }
}

TEST_F(SoundVoiceTest, GroupSettersReachAVoiceInTheGroupOnlyForPanFilterAndRamp) {
  SoundLayerSpec layer;
  int32_t bank = rig.add_bank(sound_instrument_bank({{layer}}));
  SoundPlayParams p;
  sound_play_params_init(&p);
  p.velocity = 127;
  SoundInstance* in = nullptr;
  // Placed on the instance range, so it does not compete with the voice for records.
  ASSERT_EQ(sound_instance_start(&rig.table, rig.blob(bank), bank, 0, 0, 0, SOUND_ENGINE_INSTANCE_RANGE, 50, &p,
                                 &rig.random, &in),
            0);
  Owner* o = owner();
  ASSERT_EQ(play(o, 50, 0x004, 100), 0);
  SoundVoice* v = o->voice;
  const uint8_t group = 9;
  // Group membership sits in the records, so writing the same id into both is enough for the
  // instance's handle to reach the voice as well.
  rig.engine->records[in->records[0]].group_id = group;
  rig.engine->records[v->records[0]].group_id = group;
  int32_t out = 0;

  const float front_left = v->pan_gains[0][4];
  ASSERT_EQ(sound_instance_set_pan(&rig.table, in->handle, (int16_t)0x8000, 0, &out), 0);
  // The result names the record of the handle's own instance, even though the voice was changed
  // too.
  EXPECT_EQ(out, (int32_t)in->records[0]);
  EXPECT_NE(v->pan_gains[0][4], front_left);
  ASSERT_EQ(sound_instance_set_filter(&rig.table, in->handle, 3000, &out), 0);
  EXPECT_NE(v->low_pass[0], nullptr);
  ASSERT_EQ(sound_instance_ramp_volume(&rig.table, in->handle, 4, 60, &out), 0);
  EXPECT_EQ(v->fade_target, 60 << 16);
  EXPECT_EQ(in->volume_target, 60 << 16);

  // The others pass over the voice and still reach the instance.
  std::vector<uint8_t> before((uint8_t*)v, (uint8_t*)v + sizeof(SoundVoice));
  // Passing over a voice is no failure in a group call, unlike the same setter used on the voice's
  // own handle.
  ASSERT_EQ(sound_instance_set_volume(&rig.table, in->handle, 10, &out), 0);
  EXPECT_EQ(in->volume, 10 << 16);
  ASSERT_EQ(sound_instance_set_gain(&rig.table, in->handle, 3, &out), 0);
  EXPECT_EQ(in->gain, 3);
  EXPECT_EQ(memcmp(before.data(), v, sizeof(SoundVoice)), 0);

  // Both records leave the group before the instance is stopped and the voice destroyed.
  rig.engine->records[v->records[0]].group_id = 0;
  rig.engine->records[in->records[0]].group_id = 0;
  ASSERT_EQ(sound_instance_stop(&rig.table, in), 0);
}

TEST_F(SoundVoiceTest, DestroyNeedsAnEmptyOwnerAndAnIdleOwner) {
  Owner* o = owner();
  ASSERT_EQ(play(o, 50), 0);
  // Destruction hands the stream back through this pointer, so it must be null on entry; one that
  // already holds a stream is refused.
  AudioStream* other = o->quiet->stream;
  // Starts at 5 so that both the 0 of a refusal and the 1 of a success are seen to be written.
  int64_t out[2] = {5, 5};
  EXPECT_EQ(sound_voice_destroy(&o->voice, &other, out), ZARN_EINVAL);
  EXPECT_EQ(out[0], 0);
  o->busy = 1;
  EXPECT_EQ(sound_voice_destroy(&o->voice, &o->stream, out), ZARN_EBUSY);
  // A refusal for a busy owner must leave the voice with its record, so that the call can be
  // repeated.
  EXPECT_EQ(stream_records_used(), 1u);
  o->busy = 0;
  EXPECT_EQ(sound_voice_destroy(&o->voice, &o->stream, out), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(o->voice, nullptr);
  EXPECT_EQ(o->stream, o->quiet->stream);
  EXPECT_EQ(o->stream->started, 0);  // flushed for the next voice
}

}  // namespace
