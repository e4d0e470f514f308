/*
 * Exercises reference-counted textures, their level views, target clears and batch target binding
 * on a device whose Vulkan calls are counted and whose waits can be made to time out. The fixture
 * holds slots for textures, views and clears; tests fill them and TearDown empties what is left. A
 * successful release nulls its slot and a refused one leaves it, so the slots show who still owns
 * what. Among the return codes, 1 is a refused argument, 3 a failure such as a full counter, 10
 * work already in flight, 12 an object in the wrong state and 13 a timed-out wait.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "tests/support/image_fixtures.h"
#include "tests/support/stderr_capture.h"
#include "tests/vulkan/images/image_test_util.h"
#include "vulkan/images/render_texture.h"
#include "vulkan/images/target_clear.h"

namespace {

const uint8_t kRed[4] = {255, 0, 0, 255};
// Four different bytes, so a clear that swaps or drops a channel cannot pass.
const uint8_t kOdd[4] = {12, 34, 56, 78};

// Stands in for the owner of a wrapped image: counts how often it is asked to take the image back
// and answers with whatever the test sets.
struct Holder {
  int calls = 0;
  int answer = 0;
};

// Zero accepts the image back. Any other answer is a refusal, which the release that triggered the
// call returns unchanged.
int holder_release(void* h) {
  Holder* holder = (Holder*)h;
  holder->calls++;
  return holder->answer;
}

class TextureTest : public WrappedImagesTest {
 protected:
  // Views go before textures because a view holds a reference on its texture; where a test still
  // has the texture slot, that slot's release is then the last one. All of it happens before the
  // base fixture tears down.
  void TearDown() override {
    {
      StderrCapture quiet;
      for (TargetClear& c : clears_) EXPECT_EQ(target_clear_close(&c), 0);
      for (TextureLevelView*& v : views_) EXPECT_EQ(texture_level_release(&v), 0);
      // A refused release leaves the slot non-null, so the ASSERT inside the loop is what stops it
      // from spinning.
      for (RenderTexture*& t : textures_) {
        while (t) ASSERT_EQ(render_texture_release(&t), 0);
      }
    }
    WrappedImagesTest::TearDown();
  }
  // Builds the descriptions of a mip chain and leaves the bytes in pixels_, where tests compare
  // them with read-backs. A second call replaces those bytes, so finish with one chain before
  // asking for another.
  std::vector<RgbaLevel> levels_of(uint32_t w, uint32_t h, uint32_t count) {
    pixels_.resize(count);
    std::vector<RgbaLevel> out;
    for (uint32_t k = 0; k < count; k++) {
      // Halves per level and stops at 1: 16 x 8 gives 16 x 8, 8 x 4, 4 x 2, and at level 4 the
      // height 8 >> 4 = 0 becomes 1.
      const uint32_t lw = w >> k ? w >> k : 1, lh = h >> k ? h >> k : 1;
      pixels_[k] = rgba_gradient(lw, lh, k);
      out.push_back(level_of(pixels_[k], lw, lh));
    }
    return out;
  }
  // A running total, so tests take a baseline first and compare differences.
  uint64_t calls(VkWrapperCall c) const { return wrapper_->count(c); }
  // Outlives the test body: TearDown's last release of a wrapped texture still calls it.
  Holder holder_;
  // Null means nothing to release. An acquire refuses a slot that is already filled, so these must
  // start out empty.
  RenderTexture* textures_[4] = {};
  TextureLevelView* views_[4] = {};
  TargetClear clears_[2] = {};
  std::vector<std::vector<uint8_t>> pixels_;
};

TEST_F(TextureTest, LevelViewsShareOrOwnAndKeepTheTextureAlive) {
  ASSERT_EQ(render_texture_create(&dev_, &textures_[0], 16, 8, 1, 0, nullptr), 0);
  RenderTexture* one = textures_[0];
  ASSERT_EQ(texture_level_acquire(one, 0, &views_[0]), 0);
  EXPECT_EQ(texture_level_vk_view(views_[0]), one->image->view) << "a one-level texture uses its image's view";
  EXPECT_EQ(views_[0]->view_owned, 0u);
  // One reference for the creator and one for the view.
  EXPECT_EQ(render_texture_refs(one), 2u);

  const std::vector<RgbaLevel> levels = levels_of(16, 8, 3);
  ASSERT_EQ(render_texture_create(&dev_, &textures_[1], 16, 8, 3, 0, levels.data()), 0) << dev_.failure.message;
  RenderTexture* three = textures_[1];
  EXPECT_EQ(read_level_raw(&dev_, three->image, 2), pixels_[2]);
  // Baseline taken after creation, so the image's own view is not counted below.
  const uint64_t created = calls(VK_CALL_vkCreateImageView);
  ASSERT_EQ(texture_level_acquire(three, 1, &views_[1]), 0);
  ASSERT_EQ(texture_level_acquire(three, 2, &views_[2]), 0);
  EXPECT_EQ(calls(VK_CALL_vkCreateImageView) - created, 2u);
  EXPECT_NE(texture_level_vk_view(views_[1]), three->image->view);
  EXPECT_EQ(texture_level_index(views_[2]), 2u);
  // Three levels are numbered 0 to 2, so 3 is out of range.
  EXPECT_EQ(texture_level_acquire(three, 3, &views_[3]), 1);
  EXPECT_EQ(texture_level_acquire(three, 1, &views_[1]), 1) << "the out slot must be empty";
  // Another reference of the same level reuses its view.
  ASSERT_EQ(texture_level_retain(views_[1]), 0);
  EXPECT_EQ(calls(VK_CALL_vkCreateImageView) - created, 2u);

  // Releasing the texture while views are referenced only drops the count.
  ASSERT_EQ(render_texture_release(&textures_[1]), 0);
  EXPECT_EQ(textures_[1], nullptr);
  // Level 1 is referenced twice and level 2 once. Each view reference also counts on the texture,
  // which is why the retain above shows up here.
  EXPECT_EQ(render_texture_refs(three), 3u);
  EXPECT_EQ(render_texture_retain(three), 0);
  // Release nulls the slot it is given, so the reference just retained is dropped through a copy
  // and the count returns to 3.
  RenderTexture* extra = three;
  ASSERT_EQ(render_texture_release(&extra), 0);
  // The same view through a second slot, one for each of its two references.
  TextureLevelView* second = views_[1];
  ASSERT_EQ(texture_level_release(&second), 0);
  ASSERT_EQ(texture_level_release(&views_[1]), 0);
  // Level 1 has no references left at this point, yet its view is still among the three destroyed
  // below: level views live until the texture itself goes.
  const uint64_t destroyed = calls(VK_CALL_vkDestroyImageView);
  ASSERT_EQ(texture_level_release(&views_[2]), 0);
  EXPECT_EQ(calls(VK_CALL_vkDestroyImageView) - destroyed, 3u) << "both level views and the image's view";
  EXPECT_EQ(texture_level_release(&views_[2]), 0) << "an empty slot";
  EXPECT_EQ(texture_level_release(nullptr), 1);
}

TEST_F(TextureTest, UploadsInFlightAndWrappedTextures) {
  ASSERT_EQ(open_color(&dev_, &images_[0], 8, 4), 0);
  Holder& holder = holder_;
  ASSERT_EQ(render_texture_wrap(&dev_, &textures_[0], &images_[0], &holder, holder_release), 0);
  const std::vector<RgbaLevel> levels = levels_of(8, 4, 1);
  EXPECT_EQ(render_texture_upload_level(textures_[0], 0, &levels[0]), 1) << "a wrapped texture";

  ASSERT_EQ(render_texture_create(&dev_, &textures_[1], 8, 4, 1, 0, nullptr), 0);
  RenderTexture* t = textures_[1];
  // The upload is submitted but its wait reports a timeout, so it stays in flight until a poll
  // finds it finished.
  time_out_next_wait();
  EXPECT_EQ(render_texture_upload_level(t, 0, &levels[0]), 13);
  EXPECT_EQ(t->upload_in_flight, 1u);
  EXPECT_EQ(render_texture_is_busy(t), 1);
  // The timeout is recorded but is not permanent: once the poll succeeds the texture accepts
  // uploads and is readable again.
  EXPECT_EQ(t->kept.code, 13u);
  EXPECT_EQ(render_texture_upload_level(t, 0, &levels[0]), 10) << "another upload while one is in flight";
  EXPECT_EQ(texture_level_acquire(t, 0, &views_[0]), 12);
  ASSERT_EQ(render_texture_upload_poll(t), 0) << dev_.failure.message;
  EXPECT_EQ(render_texture_is_busy(t), 0);
  EXPECT_EQ(t->image->layout, (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(read_level_raw(&dev_, t->image, 0), pixels_[0]);
  EXPECT_EQ(render_texture_upload_poll(t), 0) << "nothing in flight";
  ASSERT_EQ(render_texture_upload_level(t, 0, &levels[0]), 0);
  EXPECT_EQ(render_texture_upload_level(t, 1, &levels[0]), 1);

  // The last release of a wrapped texture hands the image back; a refusal keeps it closing.
  holder.answer = 5;
  EXPECT_EQ(render_texture_release(&textures_[0]), 5);
  ASSERT_NE(textures_[0], nullptr);
  EXPECT_EQ(textures_[0]->closing, 1u);
  EXPECT_EQ(render_texture_retain(textures_[0]), 12);
  holder.answer = 0;
  ASSERT_EQ(render_texture_release(&textures_[0]), 0);
  // One refused call and one accepted call.
  EXPECT_EQ(holder.calls, 2);
  EXPECT_EQ(textures_[0], nullptr);

  // A view whose release cannot hand the image back keeps its reference.
  ASSERT_EQ(render_texture_wrap(&dev_, &textures_[2], &images_[0], &holder, holder_release), 0);
  ASSERT_EQ(texture_level_acquire(textures_[2], 0, &views_[0]), 0);
  // The view now holds the only reference, so releasing it is what asks the holder to take the
  // image back.
  ASSERT_EQ(render_texture_release(&textures_[2]), 0);
  holder.answer = 5;
  TextureLevelView* view = views_[0];
  EXPECT_EQ(texture_level_release(&views_[0]), 5);
  EXPECT_EQ(views_[0], view);
  EXPECT_EQ(view->references, 1u);
  // TearDown releases this view again and needs the holder to accept.
  holder.answer = 0;
}

TEST_F(TextureTest, FailuresAreKeptAndCountersChecked) {
  // Refused arguments, here 15 levels and then none, create nothing and leave the slot null,
  // unlike the failed open below.
  EXPECT_EQ(render_texture_create(&dev_, &textures_[0], 8, 4, 15, 0, nullptr), 1);
  EXPECT_EQ(render_texture_create(&dev_, &textures_[0], 8, 4, 0, 0, nullptr), 1);
  EXPECT_EQ(textures_[0], nullptr);
  // An image that cannot open leaves the texture in the slot, not ready, with its failure.
  EXPECT_EQ(render_texture_create(&dev_, &textures_[0], 0, 4, 1, 0, nullptr), 3);
  ASSERT_NE(textures_[0], nullptr);
  EXPECT_EQ(textures_[0]->ready, 0u);
  EXPECT_EQ(textures_[0]->kept.code, 3u);
  EXPECT_NE(strstr(textures_[0]->kept.label, "image_open"), nullptr);
  const std::vector<RgbaLevel> levels = levels_of(8, 4, 1);
  EXPECT_EQ(render_texture_upload_level(textures_[0], 0, &levels[0]), 12);

  // A bad level description fails the texture for good.
  ASSERT_EQ(render_texture_create(&dev_, &textures_[1], 8, 4, 1, 0, nullptr), 0);
  RgbaLevel wrong = levels[0];
  // One byte short of what the level needs. After this the correct description gets the same 3,
  // and the texture hands out no views.
  wrong.bytes--;
  EXPECT_EQ(render_texture_upload_level(textures_[1], 0, &wrong), 3);
  EXPECT_EQ(textures_[1]->failed, 1u);
  EXPECT_EQ(render_texture_upload_level(textures_[1], 0, &levels[0]), 3);
  EXPECT_EQ(render_texture_upload_poll(textures_[1]), 3);
  EXPECT_EQ(texture_level_acquire(textures_[1], 0, &views_[0]), 12);

  ASSERT_EQ(render_texture_create(&dev_, &textures_[2], 8, 4, 1, 0, nullptr), 0);
  // Forces the counter to its limit: one more reference must be refused instead of wrapping to 0.
  // Acquiring a view fails as well, because it takes a texture reference.
  textures_[2]->references = UINT32_MAX;
  EXPECT_EQ(render_texture_retain(textures_[2]), 3);
  EXPECT_EQ(texture_level_acquire(textures_[2], 0, &views_[0]), 3);
  // Back to the true count, otherwise the releases in TearDown would never reach zero.
  textures_[2]->references = 1;
  ASSERT_EQ(texture_level_acquire(textures_[2], 0, &views_[0]), 0);
  views_[0]->references = UINT32_MAX;
  EXPECT_EQ(texture_level_retain(views_[0]), 3);
  views_[0]->references = 1;
}

TEST_F(TextureTest, RetargetKeepsOneShapeAndMovesTheView) {
  ASSERT_EQ(open_color(&dev_, &images_[0], 8, 4), 0);
  ASSERT_EQ(open_color(&dev_, &images_[1], 8, 4), 0);
  ASSERT_EQ(open_depth(&dev_, &images_[2], 8, 4, false), 0);
  ASSERT_EQ(open_color(&dev_, &images_[3], 8, 4, 2), 0);
  ASSERT_EQ(open_color(&dev_, &images_[4], 4, 4), 0);
  Holder& holder = holder_;
  ASSERT_EQ(render_texture_wrap(&dev_, &textures_[0], &images_[0], &holder, holder_release), 0);
  RenderTexture* t = textures_[0];
  ASSERT_EQ(texture_level_acquire(t, 0, &views_[0]), 0);
  EXPECT_EQ(render_texture_retarget(t, &images_[0]), 0) << "the same image";
  // A depth image, an image with two levels and one of another size: each differs from the wrapped
  // image in one respect.
  for (int other : {2, 3, 4}) EXPECT_EQ(render_texture_retarget(t, &images_[other]), 1) << other;
  ASSERT_EQ(render_texture_retarget(t, &images_[1]), 0);
  EXPECT_EQ(render_texture_image(t), &images_[1]);
  // The view was acquired before the retarget and must follow to the new image without being
  // acquired again.
  EXPECT_EQ(texture_level_vk_view(views_[0]), images_[1].view);
  EXPECT_EQ(texture_level_image(views_[0]), &images_[1]);

  ASSERT_EQ(render_texture_create(&dev_, &textures_[1], 8, 4, 1, 0, nullptr), 0);
  EXPECT_EQ(render_texture_retarget(textures_[1], &images_[1]), 1) << "an owned image is never replaced";
  EXPECT_EQ(render_texture_wrap(&dev_, &textures_[2], &images_[0], nullptr, holder_release), 1);
  EXPECT_EQ(render_texture_wrap(&dev_, &textures_[2], &images_[0], &holder, nullptr), 1);
  // Equal in content but at another address, and a record is accepted only in its own place.
  GpuImage copy = images_[0];
  EXPECT_EQ(render_texture_wrap(&dev_, &textures_[2], &copy, &holder, holder_release), 1) << "a copied record";
}

TEST_F(TextureTest, TargetClearsLevelsAndDepthAspects) {
  GpuImage& mips = images_[0];
  ASSERT_EQ(open_color(&dev_, &mips, 16, 8, 3), 0);
  // The mask picks the aspects: 1 colour, 2 depth, 4 stencil. The colour, depth and stencil values
  // follow it.
  ClearRequest red = {1, {255, 0, 0, 255}, 0.0f, 0};
  // With the layout unknown, the contents of the levels that are not cleared could not be carried
  // over, so clearing one level of three is refused.
  mips.layout_known = 0;
  EXPECT_EQ(target_clear_record(&dev_, &clears_[0], &mips, 1, nullptr, &red), 12) << "level 1 of an unknown layout";
  EXPECT_EQ(target_clear_record(&dev_, &clears_[0], &mips, 0, nullptr, &red), 12) << "level 0 leaves two unknown";
  EXPECT_EQ(clears_[0].active, 0u);
  image_layout_set(&mips, VK_IMAGE_LAYOUT_UNDEFINED);
  const std::vector<RgbaLevel> levels = levels_of(16, 8, 3);
  ASSERT_EQ(upload_rgba(&dev_, &scratch_, &mips, 0, 3, levels.data()), 0);
  ASSERT_EQ(target_clear_record(&dev_, &clears_[0], &mips, 1, nullptr, &red), 0) << dev_.failure.message;
  EXPECT_EQ(clears_[0].done, 1u);
  // The image has a single layout for all levels, so levels 0 and 2 move with level 1 and must
  // still keep their pixels.
  EXPECT_EQ(mips.layout, (uint32_t)VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  EXPECT_EQ(read_level_raw(&dev_, &mips, 0), pixels_[0]);
  // Two equal colours turn the checkerboard into a solid fill.
  EXPECT_EQ(read_level_raw(&dev_, &mips, 1), rgba_checkerboard(8, 4, 1, kRed, kRed));
  EXPECT_EQ(read_level_raw(&dev_, &mips, 2), pixels_[2]);
  // A finished clear still occupies its record until it is closed.
  EXPECT_EQ(target_clear_record(&dev_, &clears_[0], &mips, 1, nullptr, &red), 1) << "the record is active";
  ASSERT_EQ(target_clear_close(&clears_[0]), 0);
  EXPECT_EQ(clears_[0].active, 0u);

  // Level 0 of a one-level image whose layout is unknown is cleared whole.
  GpuImage& one = images_[1];
  ASSERT_EQ(open_color(&dev_, &one, 8, 4), 0);
  one.layout_known = 0;
  ClearRequest odd = {1, {12, 34, 56, 78}, 0.0f, 0};
  ASSERT_EQ(target_clear_record(&dev_, &clears_[0], &one, 0, nullptr, &odd), 0);
  EXPECT_EQ(read_level_raw(&dev_, &one, 0), rgba_checkerboard(8, 4, 1, kOdd, kOdd));
  ASSERT_EQ(target_clear_close(&clears_[0]), 0);

  // The stencil bit on a depth-only image names nothing it has: done at once.
  GpuImage& depth = images_[2];
  ASSERT_EQ(open_depth(&dev_, &depth, 8, 4, false), 0);
  // Baseline to show that a clear with nothing to do never reaches the queue.
  const uint64_t submits = calls(VK_CALL_vkQueueSubmit);
  ClearRequest stencil = {4, {}, 0.0f, 3};
  ASSERT_EQ(target_clear_record(&dev_, &clears_[0], nullptr, 0, &depth, &stencil), 0);
  EXPECT_EQ(clears_[0].done, 1u);
  EXPECT_EQ(clears_[0].recorded, 0u);
  EXPECT_EQ(calls(VK_CALL_vkQueueSubmit), submits);
  ASSERT_EQ(target_clear_close(&clears_[0]), 0);

  struct Bad {
    uint32_t mask;
    float depth;
    GpuImage* color;
    GpuImage* depth_image;
  };
  // In order: an unknown mask bit, colour without an image, depth above 1, depth that is not a
  // number, one depth image in both places, a depth image as colour, and a colour image as depth.
  const Bad bad[] = {{8, 0.0f, &one, nullptr},        {1, 0.0f, nullptr, nullptr}, {2, 1.5f, nullptr, &depth},
                     {2, NAN, nullptr, &depth},       {2, 0.5f, &depth, &depth},   {3, 0.5f, &depth, nullptr},
                     {2, 0.5f, nullptr, &images_[1]}};
  for (const Bad& b : bad) {
    ClearRequest r = {b.mask, {}, b.depth, 0};
    EXPECT_EQ(target_clear_record(&dev_, &clears_[0], b.color, 0, b.depth_image, &r), 1) << b.mask << " " << b.depth;
  }
  EXPECT_EQ(target_clear_poll(&clears_[0]), 1) << "an idle record";
  EXPECT_EQ(target_clear_close(nullptr), 1);
}

TEST_F(TextureTest, TimedOutClearIsPolledToCompletion) {
  GpuImage& color = images_[0];
  GpuImage& ds = images_[1];
  ASSERT_EQ(open_color(&dev_, &color, 8, 4), 0);
  ASSERT_EQ(open_depth(&dev_, &ds, 8, 4, true), 0);
  ClearRequest all = {7, {12, 34, 56, 78}, 0.5f, 9};
  time_out_next_wait();
  EXPECT_EQ(target_clear_record(&dev_, &clears_[0], &color, 0, &ds, &all), 13);
  EXPECT_EQ(clears_[0].submitted, 1u);
  // While the clear is pending, neither the old nor the new layout can be relied on; the
  // completing poll sets it.
  EXPECT_EQ(color.layout_known, 0u);
  EXPECT_EQ(ds.layout_known, 0u);
  EXPECT_EQ(target_clear_record(&dev_, &clears_[1], &color, 0, nullptr, &all), 10) << "the stream is busy";
  ASSERT_EQ(target_clear_poll(&clears_[0]), 0) << dev_.failure.message;
  EXPECT_EQ(ds.layout, (uint32_t)VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  EXPECT_EQ(target_clear_poll(&clears_[0]), 0);
  ASSERT_EQ(target_clear_close(&clears_[0]), 0);
  // 8 x 4 texels of 4 bytes make 128 bytes for each image.
  std::vector<uint8_t> rgba(128), words(128);
  ASSERT_EQ(images_readback(&dev_, &scratch_, &color, &ds, rgba.data(), 128, words.data(), 128), 0);
  EXPECT_EQ(memcmp(rgba.data(), kOdd, 4), 0);
  uint32_t word;
  memcpy(&word, words.data() + 4 * 31, 4);
  // Stencil sits in the low 8 bits and depth in the 24 above: 0.5 * 16777215 = 8388607.5 rounds to
  // 8388608, and with stencil 9 the word is 0x80000009. Word 31 is the last of the 32 texels.
  EXPECT_EQ(word, 9u | 8388608u << 8);
}

TEST_F(TextureTest, BatchTargetBindResolvesViewsAndDrops) {
  const uint32_t target_usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ASSERT_EQ(render_texture_create(&dev_, &textures_[0], 100, 30, 1, target_usage, nullptr), 0);
  ASSERT_EQ(render_texture_create(&dev_, &textures_[1], 100, 30, 5, 0, nullptr), 0);
  BatchTargetBinding both = {};
  // Level 4 of 100 x 30 is 6 x 1, since 100 >> 4 = 6 and 30 >> 4 = 1; the sizes checked further
  // down come from this.
  ASSERT_EQ(texture_level_acquire(textures_[1], 4, &views_[0]), 0);
  both.texture = textures_[0];
  both.color_view = views_[0];
  EXPECT_EQ(batch_target_bind(&dev_, &both), 1) << "a texture together with a colour view";

  // A fresh texture's layout is UNDEFINED: bindable, but not a clearable target yet.
  BatchTargetBinding b = {};
  b.texture = textures_[0];
  ASSERT_EQ(batch_target_bind(&dev_, &b), 0);
  EXPECT_EQ(b.width, 100u);
  EXPECT_EQ(b.samples, 1u);
  EXPECT_EQ(b.acquired, 1u);
  EXPECT_EQ(b.done, 1u);
  EXPECT_EQ(b.target_capable, 0u);
  EXPECT_EQ(batch_target_bind(&dev_, &b), 1) << "outputs must be clear";
  ClearRequest red = {1, {255, 0, 0, 255}, 0.0f, 0};
  // The clear gives the image a defined layout, which turns target_capable to 1 in the next bind.
  ASSERT_EQ(target_clear_record(&dev_, &clears_[0], textures_[0]->image, 0, nullptr, &red), 0);

  // The next bind drops the views of the last one.
  BatchTargetBinding next = {};
  next.texture = textures_[0];
  next.drop[0] = b.resolved_color;
  next.drop[1] = &textures_[1]->views[2];  // never acquired: its release is refused
  // The bind itself succeeds, as done shows; the 1 reports the refused drop. The accepted drop is
  // nulled and the refused one stays in place.
  ASSERT_EQ(batch_target_bind(&dev_, &next), 1);
  EXPECT_EQ(next.done, 1u);
  EXPECT_EQ(next.drop[1], &textures_[1]->views[2]);
  EXPECT_EQ(next.target_capable, 1u);
  EXPECT_EQ(next.dropped, 1u);
  EXPECT_EQ(next.drop[0], nullptr);
  // The creator's reference and the one in next; the reference held by b was dropped.
  EXPECT_EQ(render_texture_refs(textures_[0]), 2u);

  BatchTargetBinding level = {};
  level.color_view = views_[0];
  // One view serves both roles and is acquired once for each, so two releases follow.
  level.depth_view = views_[0];
  level.drop[1] = next.resolved_color;
  ASSERT_EQ(batch_target_bind(&dev_, &level), 0);
  EXPECT_EQ(level.width, 6u);
  EXPECT_EQ(level.height, 1u);
  EXPECT_EQ(level.acquired, 2u);
  EXPECT_EQ(level.dropped, 1u);
  EXPECT_EQ(level.target_capable, 0u) << "only a given texture is judged";
  TextureLevelView* extra[2] = {level.resolved_color, level.resolved_depth};
  for (TextureLevelView*& v : extra) ASSERT_EQ(texture_level_release(&v), 0);

  // Objects of another device.
  VulkanDevice other = dev_;
  // Makes the copy a device in its own right, so the refusals come from the device mismatch. The
  // foreign records are plain zeroed structs that no Vulkan call may see.
  other.self = &other;
  RenderTexture foreign = {};
  foreign.device = &other;
  BatchTargetBinding f = {};
  f.texture = &foreign;
  EXPECT_EQ(batch_target_bind(&dev_, &f), 1);
  TextureLevelView foreign_view = {};
  foreign_view.texture = &foreign;
  BatchTargetBinding g = {};
  // Nothing is bound here, so the refusal shows that drops are checked against the device too.
  g.drop[0] = &foreign_view;
  EXPECT_EQ(batch_target_bind(&dev_, &g), 1);
  EXPECT_EQ(batch_target_bind(nullptr, &g), 1);
}

}  // namespace
