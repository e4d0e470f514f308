// The mix buses over a started sound engine: clamping, option levels, the master volume,
// the duck ramp and the duck state, the bus links, the group bits of the music duck and
// the fades, with a counting music hook.
#include "audio/engine/mix_buses.h"

#include <gtest/gtest.h>
#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/sound_instance_rig.h"

namespace {

// Records what the mix does around its music hook: how often it calls, and bus 1's final gain as
// it stood at each of the first four calls. answer is what the next calls return, so a test can
// play a busy or failing music player. mix must be set before the hook runs.
struct HookLog {
  int calls = 0;
  int answer = 0;
  float bus1_final_seen[4] = {};
  MixBuses* mix = nullptr;
};

int hook(void* argument) {
  HookLog* log = (HookLog*)argument;
  // Calls past the fourth are still counted, but the gain is not stored, which keeps the index
  // inside the array.
  if (log->calls < 4) log->bus1_final_seen[log->calls] = log->mix->bus[1].final_gain;
  ++log->calls;
  return log->answer;
}

struct MixFixture : ::testing::Test {
  SoundInstanceRig rig;
  // The mix reads this array at each gain change and not only at creation, so tests write new
  // levels here and set the gain again to see them.
  float levels[MIX_LEVELS];
  MusicPlayer* player = nullptr;  // the music block's player field
  MixBuses mix;
  HookLog log;

  // The hook goes in after sound_mix_create because creation clears it: the last test creates the
  // mix again and then gets ZARN_ENOTSUP.
  void SetUp() override {
    for (float& l : levels) l = 1.0f;
    ASSERT_EQ(sound_mix_create(&mix, rig.engine, levels, &player), 0);
    mix.music_hook = hook;
    mix.music_argument = &log;
    log.mix = &mix;
  }
  // Starts at bus 1 because a gain on bus 0 goes to the engine's master volume. A failed ASSERT
  // leaves only this helper, and the calling test runs on.
  void all_buses(float gain) {
    for (uint32_t b = 1; b < MIX_BUSES; ++b) ASSERT_EQ(sound_mix_set_bus_gain(&mix, b, gain), 0);
  }
};

TEST_F(MixFixture, CreateSetsMasterAndStartState) {
  // The same volume that a gain of 10/11 gives: 10 / 11 * 127 = 115.45, cut to 115.
  EXPECT_EQ(rig.engine->master_volume, 115);
  // Mode 3 is the released state, the one a duck returns to when it ends.
  EXPECT_EQ(mix.duck_mode, 3u);
  EXPECT_EQ(mix.ducking, 0);
  EXPECT_EQ(mix.duck_level, 1.0f);
  for (uint32_t b = 0; b < MIX_BUSES; ++b) {
    EXPECT_EQ(mix.duck[b], 1.0f);
    EXPECT_EQ(mix.fade[b], 1.0f);
  }
  MixBuses other;
  EXPECT_EQ(sound_mix_create(&other, nullptr, levels, &player), ZARN_EINVAL);
  EXPECT_EQ(sound_mix_create(&other, rig.engine, nullptr, &player), ZARN_EINVAL);
  EXPECT_EQ(sound_mix_create(&other, rig.engine, levels, nullptr), ZARN_EINVAL);
}

TEST_F(MixFixture, GainIsClampedAndScaledByTheBusLevel) {
  struct Case {
    // Not a number ends at the upper bound, 1, like a gain that is too large, and not at silence.
    float gain, requested;
  } cases[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {__builtin_nanf(""), 1.0f}, {1.0f, 1.0f}, {0.25f, 0.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    ASSERT_EQ(sound_mix_set_bus_gain(&mix, 3, c.gain), 0);
    EXPECT_EQ(mix.bus[3].requested, c.requested);
  }
  // Each bus reads its own level.
  for (uint32_t b = 1; b < MIX_BUSES; ++b) {
    SCOPED_TRACE(b);
    // With every other level back at 1, a bus that read the wrong level would give 0.5 and not 0.5
    // * 0.5 = 0.25.
    for (float& l : levels) l = 1.0f;
    levels[sound_mix_bus_level(b)] = 0.5f;
    ASSERT_EQ(sound_mix_set_bus_gain(&mix, b, 0.5f), 0);
    EXPECT_EQ(mix.bus[b].scaled, 0.25f);
    // Duck and fade are both still 1 here, so the final gain equals the scaled one.
    EXPECT_EQ(mix.bus[b].final_gain, 0.25f);
  }
  // The level index is not the bus number: bus 5 reads level 0 and bus 2 reads level 3. Bus 0 has
  // no level and answers -1, so the loop above must not index the array with it.
  static const int32_t kLevels[MIX_BUSES] = {-1, 1, 3, 4, 2, 0, 5, 6, 7, 8, 9};
  for (uint32_t b = 0; b < MIX_BUSES; ++b) EXPECT_EQ(sound_mix_bus_level(b), kLevels[b]);
  EXPECT_EQ(sound_mix_set_bus_gain(&mix, 11, 1.0f), ZARN_EINVAL);
}

TEST_F(MixFixture, OptionLevelsAndMasterVolume) {
  // Option levels run from 0 to 11 and are divided by 11. Those below 0 count as 0.
  ASSERT_EQ(sound_mix_set_volume_c(&mix, 11), 0);
  EXPECT_EQ(mix.bus[4].requested, 1.0f);
  ASSERT_EQ(sound_mix_set_volume_c(&mix, 9), 0);
  EXPECT_EQ(mix.bus[4].requested, x87_div_f32_store(9.0, 11.0f));
  ASSERT_EQ(sound_mix_set_volume_c(&mix, -3), 0);
  EXPECT_EQ(mix.bus[4].requested, 0.0f);

  struct Case {
    float gain;
    // The product with 127 is cut, not rounded: 0.5 * 127 = 63.5 gives 63.
    int volume;
  } cases[] = {{x87_div_f32_store(10.0, 11.0f), 115}, {1.0f, 127}, {0.5f, 63}, {0.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    ASSERT_EQ(sound_mix_set_bus_gain(&mix, 0, c.gain), 0);
    EXPECT_EQ(rig.engine->master_volume, c.volume);
  }
}

TEST_F(MixFixture, VolumeOperationsReachTheirBuses) {
  all_buses(0.0f);
  // Unlinked, buses 9 and 10 stay at 0 when sound_mix_set_volume_b moves bus 5, which they would
  // otherwise follow.
  ASSERT_EQ(sound_mix_link_buses9_10(&mix, 0), 0);
  mix.bus2_link = 1;
  mix.game_sound_mode = 2;  // bus 2 follows only outside mode 2
  struct Case {
    int (*op)(MixBuses*, int32_t);
    uint32_t buses;  // bit per bus
  } cases[] = {{sound_mix_set_volume_a, 1u << 1 | 1u << 8},
               {sound_mix_set_volume_b, 1u << 5 | 1u << 3 | 1u << 6 | 1u << 7},
               {sound_mix_set_volume_c, 1u << 4}};
  for (const Case& c : cases) {
    // Starting each case from 0 makes a 1 afterwards show that this operation reached the bus.
    all_buses(0.0f);
    ASSERT_EQ(c.op(&mix, 11), 0);
    for (uint32_t b = 1; b < MIX_BUSES; ++b) {
      SCOPED_TRACE(b);
      EXPECT_EQ(mix.bus[b].requested, (c.buses >> b & 1) ? 1.0f : 0.0f);
    }
  }
  mix.game_sound_mode = 0;
  ASSERT_EQ(sound_mix_set_volume_a(&mix, 11), 0);
  EXPECT_EQ(mix.bus[2].requested, 1.0f);
  ASSERT_EQ(sound_mix_link_buses9_10(&mix, 1), 0);
  ASSERT_EQ(sound_mix_set_volume_b(&mix, 0), 0);
  EXPECT_EQ(mix.bus[9].requested, 0.0f);
  ASSERT_EQ(sound_mix_set_volume_b(&mix, 11), 0);
  EXPECT_EQ(mix.bus[9].requested, 1.0f);
  EXPECT_EQ(mix.bus[10].requested, 1.0f);
}

TEST_F(MixFixture, BusLinks) {
  // Buses 1 and 5 are the sources of the two links. Their gains differ, so a link that copied the
  // wrong one would show.
  ASSERT_EQ(sound_mix_set_bus_gain(&mix, 1, 0.75f), 0);
  ASSERT_EQ(sound_mix_set_bus_gain(&mix, 5, 0.5f), 0);
  struct Case {
    // Only the low byte of the flag counts: 0x100 unlinks and 0x101 links. Modes 2 and 3 refuse
    // the link even with flag 1.
    uint32_t mode, flag;
    uint8_t link;
    float bus2;
  } cases[] = {{0, 1, 1, 0.75f}, {2, 1, 0, 0.0f}, {3, 1, 0, 0.0f}, {0, 0x100, 0, 0.0f}, {1, 0x101, 1, 0.75f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 1000 + c.flag);
    mix.game_sound_mode = c.mode;
    // The link starts at the opposite value and bus 2 at 0.3, so both expected results must come
    // from the call itself. Unlinking sets bus 2 to 0 and does not leave it at its last gain.
    mix.bus2_link = 1 - c.link;
    ASSERT_EQ(sound_mix_set_bus_gain(&mix, 2, 0.3f), 0);
    ASSERT_EQ(sound_mix_link_bus2(&mix, c.flag), 0);
    EXPECT_EQ(mix.bus2_link, c.link);
    EXPECT_EQ(mix.bus[2].requested, c.bus2);
  }
  ASSERT_EQ(sound_mix_link_buses9_10(&mix, 1), 0);
  EXPECT_EQ(mix.buses9_10_link, 1);
  EXPECT_EQ(mix.bus[9].requested, 0.5f);
  EXPECT_EQ(mix.bus[10].requested, 0.5f);
  ASSERT_EQ(sound_mix_link_buses9_10(&mix, 0), 0);
  EXPECT_EQ(mix.buses9_10_link, 0);
  EXPECT_EQ(mix.bus[9].requested, 0.0f);
  EXPECT_EQ(mix.bus[10].requested, 0.0f);
}

TEST_F(MixFixture, DuckRampStepsAndEndsExactlyOnTarget) {
  all_buses(1.0f);
  ASSERT_EQ(sound_mix_duck(&mix, 0, 0.5f, 0.5f), 0);
  // A time of 0.5 makes 30 steps: (0.5 - 1) / 30 = -0.0166667.
  EXPECT_EQ(mix.duck_step, -0.016666668f);
  EXPECT_EQ(mix.duck_ramp_active, 1);
  // Rounding in the 30 additions leaves the level just above 0.5, so the ramp is still active. The
  // 31st step must land on the target itself, as another full step would reach about 0.483.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(sound_mix_duck_step(&mix), 0);
  EXPECT_GT(mix.duck_level, 0.5f);
  EXPECT_LT(mix.duck_level, 0.5f + 0.0001f);
  EXPECT_EQ(mix.duck_ramp_active, 1);
  ASSERT_EQ(sound_mix_duck_step(&mix), 0);
  EXPECT_EQ(mix.duck_level, 0.5f);
  EXPECT_EQ(mix.duck_ramp_active, 0);
  // Mask 0x173 is buses 1, 5, 8, 6, 7 and 9.
  for (uint32_t b = 1; b < MIX_BUSES; ++b) {
    SCOPED_TRACE(b);
    // The mask holds group bits, not bus numbers: bit 2 is bus 5 and bit 16 is bus 8. Buses 2, 3,
    // 4 and 10 keep their gain.
    bool ducked = b == 1 || b == 5 || b == 8 || b == 6 || b == 7 || b == 9;
    EXPECT_EQ(mix.duck[b], ducked ? 0.5f : 1.0f);
    EXPECT_EQ(mix.bus[b].final_gain, ducked ? 0.5f : 1.0f);
  }
  // The release ramps back to 1 and the duck is over.
  ASSERT_EQ(sound_mix_duck(&mix, 3, 0.5f, 0.0f), 0);
  // The flag and the mode change with the call, before the release ramp has taken a step.
  EXPECT_EQ(mix.ducking, 0);
  EXPECT_EQ(mix.duck_mode, 3u);
  // The bound of 40 ends the loop if the ramp never finishes, and the check after it then fails.
  for (int i = 0; i < 40 && mix.duck_ramp_active; ++i) ASSERT_EQ(sound_mix_duck_step(&mix), 0);
  EXPECT_EQ(mix.duck_ramp_active, 0);
  for (uint32_t b = 1; b < MIX_BUSES; ++b) EXPECT_EQ(mix.bus[b].final_gain, 1.0f);
}

TEST_F(MixFixture, InstantDuckIsReleasedByARamp) {
  all_buses(1.0f);
  // A time of 0 applies the level within the call, with no step needed.
  ASSERT_EQ(sound_mix_duck(&mix, 0, 0.0f, 0.25f), 0);
  EXPECT_EQ(mix.bus[1].final_gain, 0.25f);
  // The release goes back to 1 although the level passed is 0.
  ASSERT_EQ(sound_mix_duck(&mix, 3, 0.5f, 0.0f), 0);
  for (int i = 0; i < 40 && mix.duck_ramp_active; ++i) ASSERT_EQ(sound_mix_duck_step(&mix), 0);
  EXPECT_EQ(mix.bus[1].final_gain, 1.0f);
}

TEST_F(MixFixture, DuckModeWithoutMaskBlocksOtherDucks) {
  all_buses(1.0f);
  // Mode 1 lowers no bus, yet it holds the duck state until mode 3 releases it. A mode 0 duck
  // asked for meanwhile returns 0 and changes nothing.
  ASSERT_EQ(sound_mix_duck(&mix, 1, 0.0f, 0.5f), 0);
  EXPECT_EQ(mix.ducking, 1);
  EXPECT_EQ(mix.duck_mode, 1u);
  ASSERT_EQ(sound_mix_duck(&mix, 0, 0.0f, 0.5f), 0);  // ignored
  EXPECT_EQ(mix.duck_mode, 1u);
  for (uint32_t b = 0; b < MIX_BUSES; ++b) EXPECT_EQ(mix.duck[b], 1.0f);
  ASSERT_EQ(sound_mix_duck(&mix, 3, 0.0f, 0.0f), 0);
  EXPECT_EQ(mix.ducking, 0);
  ASSERT_EQ(sound_mix_duck(&mix, 0, 0.0f, 0.5f), 0);
  EXPECT_EQ(mix.duck[1], 0.5f);
  EXPECT_EQ(sound_mix_duck(&mix, 4, 0.0f, 0.5f), ZARN_EINVAL);
}

TEST_F(MixFixture, GroupBitsNameTheirBuses) {
  struct Case {
    // Bit 1024 has no bus. It answers 0, and setting its duck must leave every bus at 1, bus 0
    // included.
    uint32_t bit, bus;
  } cases[] = {{1, 1}, {2, 5}, {4, 4}, {8, 2}, {128, 3}, {32, 6}, {64, 7}, {16, 8}, {256, 9}, {512, 10}, {1024, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    EXPECT_EQ(sound_mix_group_bus(c.bit), c.bus);
    // The duck set for the previous bit stays until it is overwritten, so each case clears them
    // all.
    for (uint32_t b = 0; b < MIX_BUSES; ++b) mix.duck[b] = 1.0f;
    ASSERT_EQ(sound_mix_set_duck(&mix, c.bit, 0.5f), 0);
    for (uint32_t b = 0; b < MIX_BUSES; ++b) EXPECT_EQ(mix.duck[b], b == c.bus && c.bus != 0 ? 0.5f : 1.0f) << b;
  }
}

TEST_F(MixFixture, FadeStepsBus4AndItsCharacterLevels) {
  // Multiples of 1/16 are exact as floats. Character 9 gets 10 * 0.0625 = 0.625, and 0.3125 once
  // bus 4 has faded to 0.5.
  for (uint32_t i = 0; i < MIX_CHARACTERS; ++i) levels[MIX_GROUP_BUSES + i] = (float)(i + 1) * 0.0625f;
  ASSERT_EQ(sound_mix_set_bus_gain(&mix, 4, 1.0f), 0);
  EXPECT_EQ(mix.character[9], 0.625f);
  ASSERT_EQ(sound_mix_set_fade(&mix, 4, 0.5f, 0.05f, 1), 0);  // three frames
  // The loop runs only while this is set, and sound_mix_fade_step clears it when the fade is done.
  mix.fades_active = 1;
  int frames = 0;
  while (mix.fades_active && frames < 10) {
    ASSERT_EQ(sound_mix_fade_step(&mix), 0);
    ++frames;
    // Character levels must follow bus 4 in every frame of the fade, not only at its end.
    for (uint32_t i = 0; i < MIX_CHARACTERS; ++i)
      ASSERT_EQ(mix.character[i], x87_store_f32(x87_mul_f32_f32(levels[MIX_GROUP_BUSES + i], mix.bus[4].final_gain)));
    EXPECT_GE(mix.fade[4], 0.5f);  // never past the target
  }
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(mix.fade[4], 0.5f);
  EXPECT_EQ(mix.fade_step[4], 0.0f);
  EXPECT_EQ(mix.bus[4].final_gain, 0.5f);
  EXPECT_EQ(mix.character[9], 0.3125f);
  // A target equal to the fade stops the fade; without the ramp flag the step stays.
  mix.fade_step[4] = 0.25f;
  ASSERT_EQ(sound_mix_set_fade(&mix, 4, 0.5f, 1.0f, 1), 0);
  EXPECT_EQ(mix.fade_step[4], 0.0f);
  mix.fade_step[4] = 0.25f;
  ASSERT_EQ(sound_mix_set_fade(&mix, 4, 1.0f, 1.0f, 0), 0);
  EXPECT_EQ(mix.fade_step[4], 0.25f);
  // A rising fade stops at its target too.
  ASSERT_EQ(sound_mix_set_fade(&mix, 4, 1.0f, 0.05f, 1), 0);
  mix.fades_active = 1;
  for (int i = 0; i < 10 && mix.fades_active; ++i) ASSERT_EQ(sound_mix_fade_step(&mix), 0);
  EXPECT_EQ(mix.fade[4], 1.0f);
  EXPECT_EQ(sound_mix_set_fade(&mix, 11, 0.5f, 1.0f, 1), ZARN_EINVAL);
}

TEST_F(MixFixture, MusicHookAroundBus1AndItsFailures) {
  ASSERT_EQ(sound_mix_set_bus_gain(&mix, 1, 0.5f), 0);
  EXPECT_EQ(log.calls, 0);  // no music player
  // The mix was given the address of player, so setting it now is enough to bring the hook into
  // play. The hook reads its own argument, not this pointer.
  player = (MusicPlayer*)&log;
  ASSERT_EQ(sound_mix_set_bus_gain(&mix, 1, 1.0f), 0);
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(log.bus1_final_seen[0], 0.5f);  // before the final gain changes
  EXPECT_EQ(log.bus1_final_seen[1], 1.0f);  // after
  ASSERT_EQ(sound_mix_set_bus_gain(&mix, 5, 1.0f), 0);
  // A change on bus 5 does not call the hook.
  EXPECT_EQ(log.calls, 2);

  // Busy answers are passed on and not kept.
  for (int busy : {ZARN_EAGAIN, ZARN_EBUSY}) {
    log.answer = busy;
    EXPECT_EQ(sound_mix_set_bus_gain(&mix, 1, 1.0f), busy);
    log.answer = 0;
    // The same call succeeds as soon as the hook does, so nothing of the busy answer was stored.
    EXPECT_EQ(sound_mix_set_bus_gain(&mix, 1, 1.0f), 0);
  }
  // A failure stays and fails every later change.
  log.answer = ZARN_EIO;
  EXPECT_EQ(sound_mix_set_bus_gain(&mix, 1, 1.0f), ZARN_EIO);
  log.answer = 0;
  // Bus 3 does not call the hook, and the hook would now answer 0, so this error is the one kept
  // from bus 1.
  EXPECT_EQ(sound_mix_set_bus_gain(&mix, 3, 1.0f), ZARN_EIO);
  EXPECT_EQ(sound_mix_set_volume_b(&mix, 11), ZARN_EIO);

  // Creating the mix again drops the kept error along with the hook. The player is still set, so
  // bus 1 now needs a hook that is not there, and that failure is kept too, as bus 3 shows.
  ASSERT_EQ(sound_mix_create(&mix, rig.engine, levels, &player), 0);
  EXPECT_EQ(sound_mix_set_bus_gain(&mix, 1, 1.0f), ZARN_ENOTSUP);  // no hook
  EXPECT_EQ(sound_mix_set_bus_gain(&mix, 3, 1.0f), ZARN_ENOTSUP);
}

}  // namespace
