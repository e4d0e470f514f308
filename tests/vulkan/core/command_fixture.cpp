/*
 * Helpers that drive the render core by filling a command record and passing it to run, with a
 * teardown that closes whatever a test left open. Textures, views, the clear and the scratch
 * transfer live in the fixture, and commands carry pointers to them, so they must outlast the
 * commands.
 */
#include "tests/vulkan/core/command_fixture.h"

#include <string.h>

#include "tests/support/stderr_capture.h"

// Order matters: unfinished work is ended first, then views are released, then textures, then the
// scratch transfer, and the base teardown comes last.
void CommandTest::TearDown() {
  {
    StderrCapture quiet;
    RenderCoreCommand c = cmd(RENDER_CMD_AA_ABORT);
    EXPECT_EQ(run(c), 0);
    if (core_->runtime_pass) {
      c = cmd(RENDER_CMD_DRAW_RESET);
      EXPECT_EQ(run(c), 0);
    }
    if (core_->batch || core_->retained_count || core_->batch_color_texture || core_->batch_depth_texture) {
      core_->deferred_visibility = 0;
      c = cmd(RENDER_CMD_FRAME_END);
      EXPECT_EQ(run(c), 0);
    }
    if (core_->open_clear) {
      c = cmd(RENDER_CMD_CLEAR_CLOSE);
      c.clear = core_->open_clear;
      EXPECT_EQ(run(c), 0);
    }
    EXPECT_EQ(target_clear_close(&clear_), 0);
    if (core_->open_transfer) {
      c = cmd(RENDER_CMD_TRANSFER_CLOSE);
      c.transfer = core_->open_transfer;
      TextureLevelView* any = nullptr;
      // Picks the first open view, or null if there is none. This has to happen before the views
      // are released below.
      for (TextureLevelView* v : views_) any = any ? any : v;
      c.color_view = any;
      EXPECT_EQ(run(c), 0);
    }
    if (capture_) {
      c = cmd(RENDER_CMD_CAPTURE_RELEASE);
      c.capture_slot = &capture_;
      EXPECT_EQ(run(c), 0);
    }
    for (TextureLevelView*& v : views_) EXPECT_EQ(texture_level_release(&v), 0);
    // A texture may hold several references, so it is released until its slot becomes null. ASSERT
    // leaves the function on an error, which keeps a failing release from looping forever.
    for (RenderTexture*& t : tex_) {
      while (t) ASSERT_EQ(render_texture_release(&t), 0);
    }
    EXPECT_EQ(transfer_close(&dev_, &scratch_), 0);
  }
  CoreTest::TearDown();
}

int CommandTest::open_texture(uint32_t index, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage) {
  RenderCoreCommand c = cmd(RENDER_CMD_TEXTURE_OPEN);
  c.texture_slot = &tex_[index];
  c.width = width;
  c.height = height;
  c.levels = levels;
  c.extra_usage = usage;
  return run(c);
}

int CommandTest::open_view(uint32_t texture, uint32_t view, uint32_t level) {
  RenderCoreCommand c = cmd(RENDER_CMD_LEVEL_VIEW_OPEN);
  c.texture_slot = &tex_[texture];
  c.view_slot = &views_[view];
  c.level = level;
  return run(c);
}

// Clears both indexes of a new target to one colour, then opens its texture and a level 0 view
// under the same index. A failed ASSERT only returns from here; the calling test goes on.
void CommandTest::target_view(RenderTarget** target, uint32_t index, const uint8_t colour[4]) {
  ASSERT_EQ(make_target(target), 0);
  ASSERT_EQ(clear(*target, 0, colour), 0) << core_->report.detail;
  ASSERT_EQ(clear(*target, 1, colour), 0) << core_->report.detail;
  RenderCoreCommand c = cmd(RENDER_CMD_TARGET_TEXTURE_OPEN);
  c.texture_slot = &tex_[index];
  ASSERT_EQ(run(c, *target), 0);
  ASSERT_EQ(open_view(index, index), 0);
}

std::vector<uint8_t> CommandTest::read(TextureLevelView* view, uint32_t width, uint32_t height) {
  // The 0xEE fill makes bytes the readback did not write recognizable. At four bytes a pixel, 2 by
  // 2 gives 16 bytes.
  std::vector<uint8_t> out((size_t)width * height * 4, 0xEE);
  RenderCoreCommand c = cmd(RENDER_CMD_READBACK);
  c.color_view = view;
  c.transfer = &scratch_;
  c.output = out.data();
  c.output_bytes = out.size();
  EXPECT_EQ(run(c), 0) << dev_.failure.message;
  // Reuses the record, so the close gets the same view and transfer as the readback.
  c.kind = RENDER_CMD_TRANSFER_CLOSE;
  if (core_->open_transfer) {
    EXPECT_EQ(run(c), 0);
  }
  return out;
}

int CommandTest::clear_view(TextureLevelView* view, const uint8_t colour[4]) {
  RenderCoreCommand c = cmd(RENDER_CMD_CLEAR_BEGIN);
  c.color_view = view;
  c.clear = &clear_;
  c.clear_flags = 1;
  memcpy(c.clear_color, colour, 4);
  c.close_at_once = 1;
  return run(c);
}

RenderCoreCommand CommandTest::batch(TextureLevelView* view, uint32_t count) {
  RenderCoreCommand c = cmd(RENDER_CMD_BATCH);
  c.color_view = view;
  c.items = packets_.data();
  c.item_count = count;
  // Keeps at least one element, so the pointer is valid even for a count of 0. The next call
  // refills this storage, so run one batch before building another.
  visibility_.assign(count ? count : 1, RenderVisibility{});
  c.visibility = visibility_.data();
  return c;
}
