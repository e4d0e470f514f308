#include "tests/support/channel_core_rig.h"

#include <gtest/gtest.h>

#include "audio/engine/core/channel_group.h"

void ChannelCoreRig::start_channels(FileService* service, uint32_t channels) {
  ASSERT_EQ(shared_block_provider_create(&provider), 0);
  output = new SoundOutputDouble(provider);
  ASSERT_EQ(sound_core_create(&core, &device.shared), 0);
  ASSERT_EQ(sound_core_start_mix_ring(core, provider), 0);
  ASSERT_EQ(sound_engine_start_output(core->engine), 0);
  device.attached = 1;
  ASSERT_EQ(channel_group_init(&device.channels, &device, core->engine, service, &core->feed, channels), 0);
}

void ChannelCoreRig::stop_core() {
  EXPECT_EQ(sound_core_destroy(&core), 0);
  delete output;
  EXPECT_EQ(shared_block_provider_destroy(&provider), 0);
}
