/*
 * Each test gets a fresh device and core, and helpers that build targets, textures and packets on
 * them. SetUp reopens the device under the call wrapper before creating the core. TearDown runs
 * the same steps backwards, and a leftover device child fails the test. Helpers return the core's
 * code or assert on it.
 */
#include "tests/vulkan/core/core_fixture.h"

#include <string.h>

#include "tests/support/stderr_capture.h"
#include "vulkan/draw/runtime_draw.h"
#include "vulkan/images/packet_arena.h"

void CoreTest::SetUp() {
  VkDeviceTest::SetUp();
  {
    StderrCapture quiet;
    // The base set-up's device was opened without the wrapper, so it is closed and opened again
    // once the wrapper exists.
    close_device();
  }
  wrapper_ = new VkWrapperScope();
  ASSERT_EQ(open_device(), 0);
  dev_.spin_us = 0;
  block_.assign(4096, 0);
  // A quad over pixels [8, 24) x [4, 20), half-way in depth, texture coordinates at the centre.
  const float x0 = 2.0f * 8 / kW - 1, x1 = 2.0f * 24 / kW - 1, y0 = 1 - 2.0f * 4 / kH, y1 = 1 - 2.0f * 20 / kH;
  const float corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
  quad_.assign(4 * 12, 0.0f);
  for (int v = 0; v < 4; v++) {
    float* f = &quad_[v * 12];
    f[0] = corners[v][0];
    f[1] = corners[v][1];
    f[2] = -0.5f;
    f[3] = 1.0f;
    f[4] = 0.2f;
    f[5] = 0.4f;
    f[6] = 0.8f;
    f[7] = 1.0f;
    f[8] = f[9] = 0.5f;
    f[11] = 1.0f;
  }
  const RenderCoreConfig c = config();
  ASSERT_EQ(render_core_create(&core_, &dev_, &c, nullptr), 0);
}

// A test may call this itself: the core pointer is null afterwards, so TearDown's call returns at
// once. A pending target is settled before targets close, and the core goes last.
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
  // The wrapper outlives the base teardown.
  delete wrapper_;
}

RenderCoreConfig CoreTest::config(uint32_t width, uint32_t height) const {
  return RenderCoreConfig{RENDER_CORE_CONFIG_VERSION, 0, 1, width, height, RENDER_CORE_MAX_BUDGET};
}

RenderTargetSpec CoreTest::spec(uint32_t samples, uint32_t width, uint32_t height) const {
  const uint64_t pixels = (uint64_t)width * height;
  // Sixteen bytes a pixel and sample, plus one single-sample share when multisampled: 64 x 48 at 4
  // samples gives 5 * 3072 * 16 = 245760.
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

int CoreTest::clear_both(RenderTarget* t, const uint8_t color[4]) {
  int rc = clear(t, 1, color);
  // A failure on image 1 is returned and image 0 stays untouched.
  return rc ? rc : clear(t, 0, color);
}

void CoreTest::open_runtime() {
  RuntimeDraw* out = nullptr;
  ASSERT_EQ(runtime_draw_open(&dev_, &core_->runtime_draw, &out), 0);
}

void CoreTest::slot_texture(uint32_t index) {
  const std::vector<uint8_t> px = core_pixels(16, 8, index);
  ASSERT_EQ(render_core_slot_stage(core_, index, 16, 8, px.data(), px.size()), 0) << core_->report.detail;
  ASSERT_EQ(render_core_slot_promote(core_, index), 0);
}

// The packet borrows quad_ and block_, so neither may be resized while it is in use.
DrawPacket CoreTest::quad() const {
  DrawPacket p = {};
  p.vertices = quad_.data();
  p.vertex_count = 4;
  p.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  p.target_width = p.scissor_width = kW;
  p.target_height = p.scissor_height = kH;
  p.viewport_width = kW;
  p.viewport_height = kH;
  p.viewport_max_depth = 1;
  p.color_write_mask = 15;
  p.depth_test = 1;
  p.depth_write = 1;
  p.depth_compare = VK_COMPARE_OP_ALWAYS;
  p.sampler0 = {0, 0, 1, 1, 0, 0.0f, 1.0f, 0.0f};
  p.sampler1 = p.sampler0;
  p.sampler2 = p.sampler0;
  const void** field = const_cast<const void**>(packet_block_field(&p));
  if (field) *field = block_.data();
  return p;
}

uint64_t CoreTest::all_calls() const {
  uint64_t n = 0;
  for (int i = 0; i < VK_CALL_COUNT; i++) n += wrapper_->count((VkWrapperCall)i);
  return n;
}

std::vector<uint8_t> core_pixels(uint32_t width, uint32_t height, uint32_t seed) {
  std::vector<uint8_t> p((size_t)width * height * 4);
  // i * 7 alone repeats every 256 bytes; the shift makes byte 256 one more than byte 0.
  for (size_t i = 0; i < p.size(); i++) p[i] = (uint8_t)(i * 7 + seed * 13 + (i >> 8));
  return p;
}
