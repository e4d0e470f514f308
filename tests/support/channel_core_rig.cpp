/*
 * Brings up a sound core with a device channel group on it, drains a group by retrying its
 * release, and tears the core down last, since the release still uses the core's engine.
 */
#include "tests/support/channel_core_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/engine/core/channel_group.h"
#include "host/common/status.h"

void ChannelCoreRig::start_channels(FileService* service, uint32_t channels) {
  // A failed ASSERT returns from this function only, so the caller has to check for it before
  // going on.
  ASSERT_EQ(shared_block_provider_create(&provider), 0);
  output = new SoundOutputDouble(provider);
  ASSERT_EQ(sound_core_create(&core, &device.shared), 0);
  ASSERT_EQ(sound_core_start_mix_ring(core, provider), 0);
  ASSERT_EQ(sound_engine_start_output(core->engine), 0);
  device.attached = 1;
  ASSERT_EQ(channel_group_init(&device.channels, &device, core->engine, service, &core->feed, channels), 0);
}

bool ChannelCoreRig::release_group(ChannelGroup* group) {
  ChannelReleaseResult record = {};
  ChannelReleaseAllResult all = {};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    core->engine->render_pass = 0;
    int rc = channel_group_release_all(group, &record, &all);
    // Any other answer, even success without done, ends the loop and gives false.
    if (all.done || (rc != ZARN_EBUSY && rc != ZARN_EAGAIN)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return all.done == 1;
}

void ChannelCoreRig::stop_core() {
  EXPECT_EQ(sound_core_destroy(&core), 0);
  delete output;
  EXPECT_EQ(shared_block_provider_destroy(&provider), 0);
}
