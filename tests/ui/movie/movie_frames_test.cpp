// The RGBA frame store: its row and buffer alignment, the two buffers used in turn, the
// integer BT.601 conversion held to an independent evaluation, and the refusals.
#include "ui/movie/movie_frames.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "host/common/status.h"
#include "host/platform/aligned.h"
#include "tests/support/mad_writer.h"

namespace {

// Frees both buffers on leaving scope, also when an ASSERT returns early from a test. The zeroed
// start matters, since init refuses a store already in use.
struct Store {
  MovieFrameStore s = {};
  ~Store() { movie_frames_free(&s); }
};

// A picture decoded by the codec from a written key chunk.
std::vector<uint8_t> decoded(const MadPicture& p) {
  av_log_set_level(AV_LOG_QUIET);
  MadCodec* codec = nullptr;
  EXPECT_EQ(mad_codec_open(&codec), 0);
  // I420 holds a full luma plane and two quarter-size chroma planes: 16 x 16 gives 256 + 64 + 64 =
  // 384 bytes.
  std::vector<uint8_t> out((size_t)p.width * p.height * 3 / 2);
  const std::vector<uint8_t> chunk = mad_key_chunk(p);
  // EXPECT, since ASSERT cannot return from a function with a value; the codec is also still freed
  // after a failed decode.
  EXPECT_EQ(mad_codec_decode(codec, chunk.data(), chunk.size(), p.width, p.height, out.data(), out.size()), 0);
  mad_codec_free(codec);
  return out;
}

// The planes only point into i420, so the vector must outlive them. For 16 x 16, u starts at byte
// 256 and v at 320. Width and height must be even for the quarter planes to come out right.
MoviePlanes planes_of(const std::vector<uint8_t>& i420, uint32_t w, uint32_t h) {
  const uint64_t luma = (uint64_t)w * h;
  return MoviePlanes{i420.data(), i420.data() + luma, i420.data() + luma + luma / 4, luma, luma / 4, luma / 4, w, h};
}

// The equations as written, one channel at a time, clamped after an arithmetic shift.
uint8_t channel(int64_t sum) {
  // Rounds towards minus infinity, as an arithmetic shift does, where plain division rounds
  // towards zero. Black below the video range, y = 0, sums to -4768 + 128 = -4640, which gives -19
  // and is then clamped to 0.
  const int64_t shifted = sum >= 0 ? sum / 256 : -((-sum + 255) / 256);
  return (uint8_t)(shifted < 0 ? 0 : shifted > 255 ? 255 : shifted);
}
// The 128 added to each sum is half of 256, so the shift rounds to nearest. With u = v = 128 the
// chroma terms vanish and R = G = B.
void reference_rgb(int y, int u, int v, uint8_t out[4]) {
  const int64_t c = 298 * (int64_t)(y - 16), d = u - 128, e = v - 128;
  out[0] = channel(c + 409 * e + 128);
  out[1] = channel(c - 100 * d - 208 * e + 128);
  out[2] = channel(c + 516 * d + 128);
  out[3] = 255;
}

TEST(MovieFrames, RowsStartOnSixtyFourBytesAndBuffersOnOneHundredTwentyEight) {
  // Four bytes a pixel, rounded up to 64: 15 pixels take 60 bytes and fit in 64, 17 take 68 and
  // need 128. Odd sizes are accepted here, though the conversion refuses an odd width.
  const struct {
    uint32_t w, h;
    uint64_t stride;
  } cases[] = {{640, 480, 2560}, {15, 3, 64}, {16, 2, 64}, {17, 2, 128}, {1, 1, 64}};
  for (const auto& k : cases) {
    Store st;
    ASSERT_EQ(movie_frames_init(&st.s, k.w, k.h), 0) << k.w;
    for (const MovieFrameBuffer& b : st.s.buffers) {
      EXPECT_EQ(b.stride, k.stride) << k.w;
      EXPECT_EQ(b.size, k.stride * k.h);
      EXPECT_EQ(b.width, k.w);
      EXPECT_EQ(b.height, k.h);
      EXPECT_EQ((uintptr_t)b.pixels % 128, 0u);
    }
    EXPECT_EQ(movie_frames_init(&st.s, k.w, k.h), 1) << "in use";
  }
  Store st;
  EXPECT_EQ(movie_frames_init(nullptr, 16, 16), 1);
  EXPECT_EQ(movie_frames_init(&st.s, 0, 16), 1);
  EXPECT_EQ(movie_frames_init(&st.s, 16, 0), 1);
  // A stride of 2^34 times this height passes 64 bits. The answer is 2, apart from the 1 for bad
  // arguments, and no buffer is left behind.
  EXPECT_EQ(movie_frames_init(&st.s, 0xFFFFFFFFu, 0xFFFFFFFFu), 2);
  EXPECT_EQ(st.s.buffers[0].pixels, nullptr);
}

TEST(MovieFrames, AlignedBuffersRefuseAFilledSlotAndNothing) {
  void* block = nullptr;
  EXPECT_EQ(aligned_buffer_alloc(nullptr, 64), ZARN_EINVAL);
  EXPECT_EQ(aligned_buffer_alloc(&block, 0), ZARN_EINVAL);
  ASSERT_EQ(aligned_buffer_alloc(&block, 300), 0);
  EXPECT_EQ((uintptr_t)block % 128, 0u);
  void* kept = block;
  // A filled slot is refused and keeps its pointer; overwriting it would lose the first block.
  EXPECT_EQ(aligned_buffer_alloc(&block, 300), ZARN_EINVAL);
  EXPECT_EQ(block, kept);
  platform_aligned_free(block);
}

TEST(MovieFrames, VideoBlackAndWhiteBecomeOpaqueBlackAndWhite) {
  // The ends of the video luma range. For 235 the sum is 298 * 219 + 128 = 65390, which shifted by
  // 8 is 255.
  const struct {
    uint8_t y;
    uint8_t rgba[4];
  } cases[] = {{16, {0, 0, 0, 255}}, {235, {255, 255, 255, 255}}};
  for (const auto& k : cases) {
    const std::vector<uint8_t> i420 = decoded(mad_flat_picture(32, 16, k.y));
    Store st;
    ASSERT_EQ(movie_frames_init(&st.s, 32, 16), 0);
    const MoviePlanes p = planes_of(i420, 32, 16);
    MovieFrameBuffer* b = nullptr;
    ASSERT_EQ(movie_frames_convert(&st.s, &p, &b), 0);
    ASSERT_NE(b, nullptr);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 32; ++x)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(b->pixels[y * b->stride + 4 * x + c], k.rgba[c]) << (int)k.y;
  }
}

TEST(MovieFrames, EveryPixelFollowsTheIntegerEquations) {
  MadPicture p = mad_flat_picture(64, 32, 0);
  // Values that reach both clamps and every block boundary.
  const uint8_t values[] = {0, 16, 40, 99, 128, 170, 235, 255, 1, 254, 60, 200};
  // Stepping by 7 through 12 values reaches them all, and i / 6 shifts the order after every six
  // entries, so the pattern repeats after 72 entries instead of 12.
  for (size_t i = 0; i < p.blocks.size(); ++i) p.blocks[i] = values[(i * 7 + i / 6) % 12];
  const std::vector<uint8_t> i420 = decoded(p);
  // Checked before converting, so that a decoding difference is not taken for a conversion error.
  ASSERT_EQ(i420, mad_picture_i420(p));
  Store st;
  ASSERT_EQ(movie_frames_init(&st.s, 64, 32), 0);
  const MoviePlanes planes = planes_of(i420, 64, 32);
  MovieFrameBuffer* b = nullptr;
  ASSERT_EQ(movie_frames_convert(&st.s, &planes, &b), 0);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t want[4];
      // Four pixels share one chroma sample, without blending: pixel (5, 3) uses sample (2, 1).
      reference_rgb(mad_picture_y(p, x, y), mad_picture_u(p, x / 2, y / 2), mad_picture_v(p, x / 2, y / 2), want);
      for (int c = 0; c < 4; ++c) ASSERT_EQ(b->pixels[y * b->stride + 4 * x + c], want[c]) << x << "," << y << " " << c;
    }
  }
}

TEST(MovieFrames, TheBuffersTakeTurnsAndARefusedPictureTurnsNothing) {
  Store st;
  ASSERT_EQ(movie_frames_init(&st.s, 16, 16), 0);
  const std::vector<uint8_t> i420 = decoded(mad_flat_picture(16, 16, 100));
  const MoviePlanes good = planes_of(i420, 16, 16);
  MovieFrameBuffer* first = nullptr;
  MovieFrameBuffer* second = nullptr;
  MovieFrameBuffer* third = nullptr;
  ASSERT_EQ(movie_frames_convert(&st.s, &good, &first), 0);
  // A fresh store fills buffer 1 first, then buffer 0.
  EXPECT_EQ(first, &st.s.buffers[1]);
  MoviePlanes bad = good;
  bad.u = nullptr;
  EXPECT_EQ(movie_frames_convert(&st.s, &bad, &second), 1);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(movie_frames_convert(&st.s, &good, &second), 0);
  EXPECT_EQ(second, &st.s.buffers[0]) << "the refused picture did not take the other buffer's turn";
  ASSERT_EQ(movie_frames_convert(&st.s, &good, &third), 0);
  // The third picture overwrites the first, so a returned buffer keeps its picture only until the
  // second successful conversion after it.
  EXPECT_EQ(third, first);
}

TEST(MovieFrames, PackingDropsTheRowPadding) {
  Store st;
  ASSERT_EQ(movie_frames_init(&st.s, 18, 3), 0);  // rows of 72 bytes in a stride of 128
  MovieFrameBuffer* b = &st.s.buffers[0];
  ASSERT_EQ(b->stride, 128u);
  // The padding gets values too, so copying it shows: output byte 72 must be 129, from offset 128,
  // while a copy ignoring the stride would give 249.
  for (uint64_t i = 0; i < b->size; ++i) b->pixels[i] = (uint8_t)(i * 7 + 1);
  std::vector<uint8_t> out(18 * 4 * 3, 0);
  EXPECT_EQ(movie_frames_pack(b, out.data(), out.size() - 1), 1);
  ASSERT_EQ(movie_frames_pack(b, out.data(), out.size()), 0);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 72; ++x) ASSERT_EQ(out[y * 72 + x], b->pixels[y * 128 + x]) << x << "," << y;
  EXPECT_EQ(movie_frames_pack(nullptr, out.data(), out.size()), 1);
}

TEST(MovieFrames, PlanesThatDoNotFitAreRefused) {
  Store st;
  ASSERT_EQ(movie_frames_init(&st.s, 16, 16), 0);
  const std::vector<uint8_t> i420 = decoded(mad_flat_picture(16, 16, 100));
  const MoviePlanes good = planes_of(i420, 16, 16);
  // Each case spoils one field of a good picture. The sizes are one byte short of the 256, 64 and
  // 64 that 16 x 16 needs.
  std::vector<MoviePlanes> cases(9, good);
  cases[0].y = nullptr;
  cases[1].v = nullptr;
  cases[2].y_size = 255;
  cases[3].u_size = 63;
  cases[4].v_size = 63;
  cases[5].width = 15;  // odd, and not the buffers' size
  cases[6].height = 8;
  cases[7].width = 32;
  cases[8].height = 17;
  for (size_t i = 0; i < cases.size(); ++i) {
    MovieFrameBuffer* b = nullptr;
    EXPECT_EQ(movie_frames_convert(&st.s, &cases[i], &b), 1) << i;
  }
  // Here the picture's width matches the buffers, so the odd width alone causes the refusal, which
  // case 5 above cannot show.
  Store odd;
  ASSERT_EQ(movie_frames_init(&odd.s, 15, 16), 0);
  MoviePlanes p = good;
  p.width = 15;
  MovieFrameBuffer* b = nullptr;
  EXPECT_EQ(movie_frames_convert(&odd.s, &p, &b), 1) << "an odd width";
  MovieFrameStore empty = {};
  EXPECT_EQ(movie_frames_convert(&empty, &good, &b), 1);
  EXPECT_EQ(movie_frames_convert(&st.s, nullptr, &b), 1);
}

}  // namespace
