#include "tests/vulkan/core/core_fixture.h"

#include <string.h>

#include "tests/support/stderr_capture.h"

void CoreTest::SetUp() {
  VkDeviceTest::SetUp();
  {
    StderrCapture quiet;
    close_device();
  }
  wrapper_ = new VkWrapperScope();
  ASSERT_EQ(open_device(), 0);
  dev_.spin_us = 0;
  const RenderCoreConfig c = config();
  ASSERT_EQ(render_core_create(&core_, &dev_, &c, nullptr), 0);
}

void CoreTest::release() {
  if (!core_) return;
  StderrCapture quiet;
  if (core_->pending_target) {
    EXPECT_EQ(render_target_settle(core_, core_->pending_target), 0);
  }
  for (RenderTarget*& t : targets_) {
    if (t) {
      EXPECT_EQ(render_target_close(core_, &t), 0) << core_->report.detail;
    }
  }
  for (uint32_t i = 0; i < RENDER_CORE_SLOTS; i++) {
    EXPECT_EQ(render_core_slot_drop_staged(core_, i), 0);
    EXPECT_EQ(render_core_slot_drop_current(core_, i), 0);
  }
  EXPECT_EQ(render_core_destroy(&core_), 0);
  EXPECT_EQ(core_, nullptr);
}

void CoreTest::TearDown() {
  release();
  EXPECT_EQ(dev_.child_count, 0u);
  VkDeviceTest::TearDown();
  delete wrapper_;
}

RenderCoreConfig CoreTest::config(uint32_t width, uint32_t height) const {
  return RenderCoreConfig{RENDER_CORE_CONFIG_VERSION, 0, 1, width, height, RENDER_CORE_MAX_BUDGET};
}

RenderTargetSpec CoreTest::spec(uint32_t samples, uint32_t width, uint32_t height) const {
  const uint64_t pixels = (uint64_t)width * height;
  return RenderTargetSpec{RENDER_TARGET_SPEC_VERSION, 1, RENDER_TARGET_KIND, samples, width, height,
                          (samples + (samples > 1 ? 1 : 0)) * pixels * 16, pixels * 16};
}

int CoreTest::make_target(RenderTarget** slot, uint32_t samples) {
  const RenderTargetSpec s = spec(samples);
  return render_target_create(core_, slot, &s);
}

int CoreTest::clear(RenderTarget* t, uint32_t index, const uint8_t color[4]) {
  RenderTargetClear c = {};
  c.color_index = index;
  memcpy(c.color, color, 4);
  c.depth = 1.0;
  return render_target_clear(core_, t, &c);
}

uint64_t CoreTest::all_calls() const {
  uint64_t n = 0;
  for (int i = 0; i < VK_CALL_COUNT; i++) n += wrapper_->count((VkWrapperCall)i);
  return n;
}

std::vector<uint8_t> core_pixels(uint32_t width, uint32_t height, uint32_t seed) {
  std::vector<uint8_t> p((size_t)width * height * 4);
  for (size_t i = 0; i < p.size(); i++) p[i] = (uint8_t)(i * 7 + seed * 13 + (i >> 8));
  return p;
}
