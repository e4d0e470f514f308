/*
 * Sets up and tears down what the draw tests share, and builds packets and draw states for them.
 * SetUp opens the device under the call-counting wrapper, then the images, then the runtime draw;
 * TearDown undoes this in reverse, with draw states released before the runtime draw. A packet
 * only borrows the fixture's byte buffers, while admit keeps a copy of it with those pointers
 * cleared.
 */
#include "tests/vulkan/draw/draw_fixture.h"

#include <stdlib.h>
#include <string.h>

#include "tests/support/stderr_capture.h"
#include "vulkan/images/packet_arena.h"

namespace {

const uint32_t kColorUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

}  // namespace

void DrawTest::SetUp() {
  VkDeviceTest::SetUp();
  {
    StderrCapture quiet;
    // The device is closed and opened again once the wrapper scope exists, so that the device
    // under test is opened with the wrapper in place.
    close_device();
  }
  wrapper_ = new VkWrapperScope();
  ASSERT_EQ(open_device(), 0);
  dev_.spin_us = 0;
  ASSERT_EQ(image_open(&dev_, &color_, 64, 48, 1, VK_FORMAT_R8G8B8A8_UNORM, kColorUsage, VK_IMAGE_ASPECT_COLOR_BIT,
                       IMAGE_ENCODING_COLOR, 1),
            0);
  ASSERT_EQ(image_open(&dev_, &depth_, 64, 48, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
                       VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                       VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, IMAGE_ENCODING_DEPTH_STENCIL, 1),
            0);
  ASSERT_EQ(image_open(&dev_, &texture_, 16, 8, 1, VK_FORMAT_R8G8B8A8_UNORM, kColorUsage, VK_IMAGE_ASPECT_COLOR_BIT,
                       IMAGE_ENCODING_COLOR, 1),
            0);
  vertices_.resize(64 * 16);
  // Gives neighbouring bytes different values: 3, 10, 17 and so on, up to 255 at index 36, then
  // wrapping to 6.
  for (size_t i = 0; i < vertices_.size(); i++) vertices_[i] = (uint8_t)(i * 7 + 3);
  block_.assign(4096, 0);
  // Runs of eight equal bytes, 0 for bytes 0 to 7 and 1 for 8 to 15, starting over every 2048
  // bytes.
  for (size_t i = 0; i < block_.size(); i++) block_[i] = (uint8_t)(i >> 3);
  for (uint32_t i = 0; i < 32; i++) extra_[i] = (uint8_t)i;
  RuntimeDraw* out = nullptr;
  ASSERT_EQ(runtime_draw_open(&dev_, &rd_, &out), 0);
}

void DrawTest::TearDown() {
  {
    StderrCapture quiet;
    // The arenas go first, then the states, the runtime draw and the images. The child count at
    // the end shows that everything counted on the device was given back.
    if (rd_ && rd_->batch) batch_close();
    EXPECT_EQ(release_all(), 0);
    EXPECT_EQ(runtime_draw_close(&dev_, &rd_), 0) << dev_.failure.message;
    EXPECT_EQ(image_close(&dev_, &texture_), 0);
    EXPECT_EQ(image_close(&dev_, &depth_), 0);
    EXPECT_EQ(image_close(&dev_, &color_), 0);
    EXPECT_EQ(dev_.child_count, 0u);
  }
  VkDeviceTest::TearDown();
  // Deleted last, so the wrapper outlives the base teardown.
  delete wrapper_;
}

void DrawTest::hide_dynamic() {
  dev_.cmd_set_cull_mode = nullptr;
  dev_.cmd_set_front_face = nullptr;
  dev_.cmd_set_depth_test_enable = nullptr;
  dev_.cmd_set_depth_write_enable = nullptr;
  dev_.cmd_set_depth_compare_op = nullptr;
  dev_.cmd_set_stencil_test_enable = nullptr;
  dev_.cmd_set_stencil_op = nullptr;
  dev_.cmd_set_color_blend_enable = nullptr;
  dev_.cmd_set_color_blend_equation = nullptr;
  dev_.cmd_set_color_write_mask = nullptr;
}

DrawPacket DrawTest::packet(uint32_t kind, uint32_t program) const {
  DrawPacket p = {};
  p.kind = kind;
  p.program = program;
  p.vertices = vertices_.data();
  p.vertex_count = 4;
  p.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  if (kind >= 15) p.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
  p.target_width = 64;
  p.target_height = 48;
  p.scissor_width = 64;
  p.scissor_height = 48;
  p.viewport_width = 64;
  p.viewport_height = 48;
  p.viewport_max_depth = 1;
  p.color_write_mask = 15;
  p.depth_compare = VK_COMPARE_OP_ALWAYS;
  p.sampler0 = {0, 0, 1, 1, 0, 0.0f, 1.0f, 0.0f};
  p.sampler1 = p.sampler0;
  p.sampler2 = p.sampler0;
  // The kind decides which field holds the block pointer; a null result means that the kind has
  // none.
  const void** field = const_cast<const void**>(packet_block_field(&p));
  if (field) *field = block_.data();
  p.extra = extra_;
  return p;
}

int DrawTest::admit(const DrawPacket& p, uint32_t index, int batched, uint32_t depth) {
  // An occupied slot is refused, as overwriting it would lose the state it points to.
  if (slots_[index]) return ZARN_VK_BAD_ARGUMENT;
  DrawState* s = (DrawState*)calloc(1, sizeof(DrawState));
  if (!s) return ZARN_VK_HOST_MEMORY;
  s->slot = &slots_[index];
  s->device = &dev_;
  s->cookie = dev_.cookie;
  s->attachments.color = &color_;
  s->attachments.depth = depth ? &depth_ : nullptr;
  s->attachments.stages[0] = s->attachments.stages[1] = s->attachments.stages[2] = &texture_;
  s->packet = p;
  // The stored copy must not keep the caller's pointers, which may not outlive this call. The
  // placements below read from p instead.
  s->packet.vertices = nullptr;
  s->packet.indices = nullptr;
  for (const void*& b : s->packet.blocks) b = nullptr;
  s->packet.block_kind10 = s->packet.block_kind11 = s->packet.extra = nullptr;
  s->stage_mask = packet_texture_stages(&p);
  s->runtime = rd_;
  // Stored before the first step that can fail, so release_all also frees a state left half built.
  slots_[index] = s;
  int rc = zarn_vk_child_open(&dev_);
  if (rc) return rc;
  // Set only after the child was really counted.
  s->child_counted = 1;
  rc = draw_geometry_place(&dev_, s, &p, batched);
  if (rc) return rc;
  uint8_t raster[RASTER_INPUTS_BYTES];
  draw_raster_inputs_build(&p, &s->attachments, s->stage_mask, raster);
  rc = draw_raster_inputs_place(&dev_, s, raster, batched);
  if (rc) return rc;
  rc = draw_payload_place(&dev_, s, &p, batched);
  if (rc) return rc;
  return draw_pipeline_prepare(&dev_, s, batched, depth, 1, 0);
}

void DrawTest::batch_open() {
  ASSERT_EQ(draw_batch_pool_open(&dev_, rd_), 0);
  // The token's address only serves as the identity of a holder. It points to an int, so it must
  // never be read as a batch.
  ASSERT_EQ(draw_arenas_claim(&dev_, rd_, (DrawBatch*)&batch_token_), 0);
}

void DrawTest::batch_close() { ASSERT_EQ(draw_arenas_release(&dev_, rd_), 0); }

// Goes on after a failure so that every slot is tried, and returns the first non-zero code.
int DrawTest::release_all() {
  int first = 0;
  for (DrawState*& s : slots_) {
    int rc = draw_state_release(&dev_, &s);
    if (rc && !first) first = rc;
  }
  return first;
}
