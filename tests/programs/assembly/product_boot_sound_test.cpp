// The first loading screen's job through the landed boot service with the product's sound
// entries over the real records: the sound step creates the live sound system with the
// loading-screen bank in bank slot 13, the options word picks the output mode, and the
// boot's five mix settings reach the mix buses; retirement takes it all down again.
#include <gtest/gtest.h>

#include "audio/engine/voice/voice_gain.h"
#include "audio/game/sound_system.h"
#include "files/boot/boot_service.h"
#include "game/rider/roster/rider_roster.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/boot_sound_rig.h"

namespace {

struct BootSoundCase {
  uint32_t level_a, level_c, level_b, output_bits, link9_10, link2;
  int32_t output_mode;
};

uint32_t options_word(const BootSoundCase& c) {
  return c.level_a | c.level_c << 4 | c.level_b << 8 | c.output_bits << 12 | c.link9_10 << 16 | c.link2 << 17;
}

}  // namespace

TEST(ProductBootSound, TheFirstLoadingScreensJobCreatesTheSoundSystemAndItsMixSettingsReachTheBuses) {
  const BootSoundCase cases[] = {
      {3, 9, 7, 1, 1, 1, 2},
      {11, 0, 5, 2, 0, 0, 0},
  };
  for (const BootSoundCase& c : cases) {
    SCOPED_TRACE(options_word(c));
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(product_assembly_install(), 0);
    BootSoundRig rig;
    ASSERT_TRUE(rig.build());
    rig.after_game_data = [&] { rig.options.words[0] = options_word(c); };
    int32_t error = -1;
    ASSERT_EQ(rig.start(&error), 1) << error;
    EXPECT_EQ(error, 0);
    AudioServices* audio = rig.sound.audio.get();
    SoundSystem* live = audio->sound_system;
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(audio->staging_sound_system, nullptr);
    EXPECT_EQ(rig.module_services.sound, live) << "the module's services name the live record";
    EXPECT_EQ(live->services, audio);
    EXPECT_EQ(live->creation_stage, 15u);
    EXPECT_EQ(live->output_mode, c.output_mode);
    // Stage 15's synchronous load of the loading screen's bank.
    ASSERT_GT(live->host.banks.count, (int32_t)SOUND_LOADING_BANK_SLOT);
    EXPECT_EQ(live->host.banks.slots[SOUND_LOADING_BANK_SLOT].state, 1);
    EXPECT_GE(live->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index, 0);
    // The mix settings, in the boot's order: volume a, b, c, then the two links.
    const float a = sound_option_level_gain((int32_t)c.level_a);
    const float b = sound_option_level_gain((int32_t)c.level_b);
    EXPECT_EQ(live->mix.bus[1].requested, a);
    EXPECT_EQ(live->mix.bus[8].requested, a);
    EXPECT_EQ(live->mix.bus[5].requested, b);
    EXPECT_EQ(live->mix.bus[4].requested, sound_option_level_gain((int32_t)c.level_c));
    EXPECT_EQ(live->mix.bus2_link, c.link2);
    EXPECT_EQ(live->mix.bus[2].requested, c.link2 ? a : 0.0f);
    EXPECT_EQ(live->mix.buses9_10_link, c.link9_10);
    EXPECT_EQ(rig.world_calls, (std::vector<std::string>{"sound_world_load", "sound_world_attach"}));
    // The riders reach their sound through the services and the live record.
    RiderRosterParams params = {};
    rider_roster_params_get(&params);
    EXPECT_EQ(params.sound_system, audio);
    EXPECT_EQ(params.sound_state, live);
    // The boot lends the live record.
    AudioServices* lent = nullptr;
    SoundSystem* runtime = nullptr;
    EXPECT_EQ(boot_service_borrow_sound(rig.boot, &lent, &runtime), 0);
    EXPECT_EQ(lent, audio);
    EXPECT_EQ(runtime, live);
    EXPECT_EQ(audio->boot_borrowed, 1u);
    EXPECT_EQ(boot_service_return_sound(rig.boot), 0);
    EXPECT_EQ(audio->boot_borrowed, 0u);
    EXPECT_TRUE(rig.retire());
    // The rig took the record down itself: nothing may name it any more.
    params.sound_system = nullptr;
    params.sound_state = nullptr;
    rider_roster_params_install(&params);
    EXPECT_EQ(audio->sound_system, nullptr);
    EXPECT_EQ(rig.script_hosts + rig.handler_sets + rig.anim_tables, 0);
  }
}

// A creation stage that fails reaches the boot as the start's error; the record stays in
// staging at the stage before.
TEST(ProductBootSound, AFailedCreationStageIsTheBootsError) {
  ASSERT_EQ(x87_environment_init(), 1);
  ASSERT_EQ(product_assembly_install(), 0);
  BootSoundRig rig;
  ASSERT_TRUE(rig.build());
  StageFault fault{9, ZARN_ENOSPC};
  FaultScope scope(&fault);
  int32_t error = -1;
  EXPECT_EQ(rig.start(&error), 0);
  EXPECT_EQ(error, ZARN_ENOSPC);
  AudioServices* audio = rig.sound.audio.get();
  EXPECT_EQ(audio->sound_system, nullptr);
  ASSERT_NE(audio->staging_sound_system, nullptr);
  EXPECT_EQ(audio->staging_sound_system->creation_stage, 8u);
  EXPECT_EQ(rig.module_services.sound, nullptr);
  EXPECT_TRUE(rig.world_calls.empty());
  EXPECT_TRUE(rig.retire());
}
