// The first frame of a written movie as the GPU holds it: decoded, converted, packed as the
// surface packs its upload, uploaded into a texture on the CPU Vulkan driver and read back,
// it equals the converted buffer row for row.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "tests/support/mad_writer.h"
#include "tests/support/vk_fixture.h"
#include "ui/movie/mad_codec.h"
#include "ui/movie/movie_frames.h"
#include "vulkan/images/image_transfer.h"
#include "vulkan/images/render_texture.h"

namespace {

// Takes one small synthetic movie picture through the whole path from chunk to texture and back,
// so a mistake in any stage shows up as a differing byte. The fixture makes the CPU device
// selectable before its base class sets up, and the test then runs the stages strictly in order,
// each reading the buffer the previous one filled. Upload and readback are asynchronous and are
// polled against one shared deadline.
class MovieTextureGpu : public VkDeviceTest {
 protected:
  void SetUp() override {
    // Only the CPU driver is here; the device selection admits it when asked to.
#if defined(_WIN32)
    _putenv_s("ZARN_VK_ALLOW_CPU", "1");
#else
    // The last argument 0 keeps a value that is already in the environment.
    setenv("ZARN_VK_ALLOW_CPU", "1", 0);
#endif
    VkDeviceTest::SetUp();
  }
};

TEST_F(MovieTextureGpu, TheReadBackTextureOfTheFirstFrameEqualsTheConvertedBuffer) {
  av_log_set_level(AV_LOG_QUIET);
  const uint32_t w = 48, h = 32;
  MadPicture p = mad_flat_picture(w, h, 0);
  // 37 and 220 share no factor, so values repeat only after 220 blocks and stay within 16 to 235:
  // block 0 gets 16, block 1 gets 53, block 6 gets 18. Swapped or shifted blocks therefore show.
  for (size_t i = 0; i < p.blocks.size(); ++i) p.blocks[i] = (uint8_t)(16 + (i * 37) % 220);
  MadCodec* codec = nullptr;
  ASSERT_EQ(mad_codec_open(&codec), 0);
  std::vector<uint8_t> i420((size_t)w * h * 3 / 2);
  const std::vector<uint8_t> chunk = mad_key_chunk(p);
  ASSERT_EQ(mad_codec_decode(codec, chunk.data(), chunk.size(), w, h, i420.data(), i420.size()), 0);
  mad_codec_free(codec);
  const uint64_t luma = (uint64_t)w * h;
  // With 48x32 the luma plane is 1536 bytes and each chroma plane 384, so the planes start at 0,
  // 1536 and 1920 and end at 2304, the size of the buffer.
  const MoviePlanes planes = {i420.data(), i420.data() + luma, i420.data() + luma + luma / 4, luma, luma / 4,
                              luma / 4, w, h};
  MovieFrameStore store = {};
  ASSERT_EQ(movie_frames_init(&store, w, h), 0);
  MovieFrameBuffer* b = nullptr;
  ASSERT_EQ(movie_frames_convert(&store, &planes, &b), 0);
  std::vector<uint8_t> packed((size_t)w * h * 4);
  ASSERT_EQ(movie_frames_pack(b, packed.data(), packed.size()), 0);

  RenderTexture* texture = nullptr;
  ASSERT_EQ(render_texture_create(&dev_, &texture, w, h, 1, 0, nullptr), 0) << dev_.failure.message;
  const RgbaLevel level = {packed.data(), w, h, packed.size(), (uint64_t)w * 4};
  ASSERT_EQ(render_texture_upload_level(texture, 0, &level), 0) << dev_.failure.message;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int rc = 0;
  // 13 is the one answer that means asking again; any other code, or the deadline, ends the loop.
  while ((rc = render_texture_upload_poll(texture)) == 13 && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(rc, 0);
  TransferScratch scratch = {};
  // The 0xEE fill keeps bytes that the readback never wrote from passing as zeros.
  std::vector<uint8_t> back(packed.size(), 0xEE);
  rc = images_readback(&dev_, &scratch, render_texture_image(texture), nullptr, back.data(), back.size(), nullptr, 0);
  while (rc == 13 && std::chrono::steady_clock::now() < deadline)
    rc = images_readback_continue(&dev_, &scratch, render_texture_image(texture), nullptr, back.data(), back.size(),
                                  nullptr, 0);
  ASSERT_EQ(rc, 0) << dev_.failure.message;
  EXPECT_EQ(transfer_close(&dev_, &scratch), 0);
  // The readback is tight at 192 bytes a row while the converted buffer has its own stride, so
  // each side needs its own index. A mismatch at x 5, y 2 prints "1,2 1": pixel 1 of row 2, byte
  // 1.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w * 4; ++x)
      ASSERT_EQ(back[(size_t)y * w * 4 + x], b->pixels[y * b->stride + x]) << x / 4 << "," << y << " " << x % 4;
  while (texture) ASSERT_EQ(render_texture_release(&texture), 0);
  movie_frames_free(&store);
  // Checked after the releases, so that messages they raise count too.
  EXPECT_EQ(vk_validation_log(), "");
}

}  // namespace
