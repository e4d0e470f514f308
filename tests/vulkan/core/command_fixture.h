// The render core's command path driven the way the game graphics drives it: commands in
// the batcher's order on one core, with textures, views, clears and captures the fixture
// undoes after each test.
#pragma once

#include <vector>

#include "tests/support/draw_quad.h"
#include "tests/vulkan/core/core_fixture.h"
#include "vulkan/core/render_command.h"

class CommandTest : public CoreTest {
 protected:
  void TearDown() override;
  static RenderCoreCommand cmd(uint32_t kind) {
    RenderCoreCommand c = {};
    c.kind = kind;
    return c;
  }
  int run(RenderCoreCommand& c, RenderTarget* target = nullptr) { return render_core_execute(core_, target, &c); }
  // Kind 0 into slot tex_[index]; extra usage colour attachment, so it can be drawn into.
  int open_texture(uint32_t index, uint32_t width, uint32_t height, uint32_t levels = 1,
                   uint32_t usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  // Kind 4 of texture tex_[texture] into views_[view].
  int open_view(uint32_t texture, uint32_t view, uint32_t level = 0);
  // A target with both colour images and its depth cleared, its colour image 0 wrapped as
  // tex_[index] (kind 6) with a view in views_[index].
  void target_view(RenderTarget** target, uint32_t index, const uint8_t colour[4]);
  // Kinds 21 and 23 on a view's image.
  std::vector<uint8_t> read(TextureLevelView* view, uint32_t width = kW, uint32_t height = kH);
  // Kind 8 of a colour view with close at once.
  int clear_view(TextureLevelView* view, const uint8_t colour[4]);
  // A batch command over the items in packets_, all drawing into the view.
  RenderCoreCommand batch(TextureLevelView* view, uint32_t count);

  RenderTexture* tex_[8] = {};
  TextureLevelView* views_[8] = {};
  TargetClear clear_{};
  TransferScratch scratch_{};
  FrameCapture* capture_ = nullptr;
  std::vector<const DrawPacket*> packets_;
  std::vector<RenderVisibility> visibility_;
};

const float kQuadWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
