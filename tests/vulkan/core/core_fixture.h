// A device with the wrapper in force and one render core on it, for the render core,
// target and request tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/vk_fixture.h"
#include "tests/support/vk_wrapper.h"
#include "vulkan/core/render_core.h"
#include "vulkan/core/render_target.h"
#include "vulkan/images/draw_packet.h"

class CoreTest : public VkDeviceTest {
 protected:
  static const uint32_t kW = 64;
  static const uint32_t kH = 48;

  void SetUp() override;
  void TearDown() override;
  RenderCoreConfig config(uint32_t width = 640, uint32_t height = 480) const;
  RenderTargetSpec spec(uint32_t samples = 1, uint32_t width = kW, uint32_t height = kH) const;
  // Creates a target into the next of targets_; the code.
  int make_target(RenderTarget** slot, uint32_t samples = 1);
  // Clears colour image index of the target to the colour, depth 1, stencil 0.
  int clear(RenderTarget* t, uint32_t index, const uint8_t color[4]);
  // Clears both colour images (index 1 first) so the target is complete.
  int clear_both(RenderTarget* t, const uint8_t color[4]);
  // Opens the runtime draw state as the draw-state command would.
  void open_runtime();
  // Stages and promotes a slot texture of 16 x 8 texels.
  void slot_texture(uint32_t index);
  // A textured quad over the target of this fixture's size (kind 0, program 0, stage 0).
  DrawPacket quad() const;
  // Closes what the test left open: targets, slot textures, the core.
  void release();
  uint64_t calls(VkWrapperCall call) const { return wrapper_->count(call); }
  // Every Vulkan call so far.
  uint64_t all_calls() const;

  VkWrapperScope* wrapper_ = nullptr;
  RenderCore* core_ = nullptr;
  RenderTarget* targets_[5] = {};
  std::vector<float> quad_;
  std::vector<uint8_t> block_;
};

// An RGBA image of the given size whose every pixel differs.
std::vector<uint8_t> core_pixels(uint32_t width, uint32_t height, uint32_t seed);
