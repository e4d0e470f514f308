// A device with the wrapper in force, a colour, depth and texture image, one runtime draw,
// and draw states built by hand the way admission builds them.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/vk_fixture.h"
#include "tests/support/vk_wrapper.h"
#include "vulkan/draw/draw_resources.h"
#include "vulkan/draw/runtime_draw.h"

class DrawTest : public VkDeviceTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The device as one without the extended dynamic state entry points.
  void hide_dynamic();
  // A valid packet of a kind and program over this fixture's vertex bytes.
  DrawPacket packet(uint32_t kind, uint32_t program) const;
  // Admits into slots_[index]: placement, then preparation; the code of the first failure.
  int admit(const DrawPacket& p, uint32_t index, int batched, uint32_t depth = 1);
  // The arenas for a batch (the fixture's own batch token).
  void batch_open();
  void batch_close();
  int release_all();
  uint64_t calls(VkWrapperCall call) const { return wrapper_->count(call); }

  VkWrapperScope* wrapper_ = nullptr;
  RuntimeDraw* rd_ = nullptr;
  GpuImage color_{};
  GpuImage depth_{};
  GpuImage texture_{};
  DrawState* slots_[40] = {};
  std::vector<uint8_t> vertices_;
  std::vector<uint8_t> block_;
  uint8_t extra_[32] = {};
  int batch_token_ = 0;
};
