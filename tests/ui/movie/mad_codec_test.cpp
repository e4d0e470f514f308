// The codec wrapper: its checks in order and without latching, one picture per chunk checked
// field by field (the table hands back what the real decoder never gives), the latched
// failure, and the reset that starts again from a key picture.
#include "ui/movie/mad_codec.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include "tests/support/mad_writer.h"
#include "tests/support/stream_builder.h"

namespace {

// Drives the codec wrapper with written chunks and checks both its return codes and the state it
// keeps: the latched error, the chunk counter and the key flag. Codec owns one wrapper and its
// output buffer for the length of a test. To provoke answers a real decoder would not give,
// TwistGuard installs a function table whose receive step alters or replaces the decoder's reply,
// steered by two globals, and takes it out again when it leaves scope.
struct Codec {
  MadCodec* codec = nullptr;
  // 3072 bytes, exactly one I420 picture of the default 64x32.
  std::vector<uint8_t> out = std::vector<uint8_t>(64 * 32 * 3 / 2);
  // A constructor cannot use the ASSERT macros, so a failed open is only recorded here and the
  // tests check the pointer for null before they decode.
  Codec() {
    av_log_set_level(AV_LOG_QUIET);
    EXPECT_EQ(mad_codec_open(&codec), 0);
  }
  ~Codec() { mad_codec_free(codec); }
  int decode(const std::vector<uint8_t>& chunk, uint32_t w = 64, uint32_t h = 32) {
    return mad_codec_decode(codec, chunk.data(), chunk.size(), w, h, out.data(), out.size());
  }
};

// What the table's receive does to the real decoder's answers.
enum class Twist { none, second_picture, other_format, error_flags, other_pts, receive_fails, second_fails };
// Globals, because the table holds plain functions with no room for a context argument.
Twist g_twist = Twist::none;
int g_receives = 0;

// For one chunk, call 0 fetches the picture and call 1 asks whether another follows. The early
// returns never reach the real decoder: second_picture claims success with the frame untouched,
// and receive_fails leaves the decoded picture unfetched. The other twists let the real call
// succeed and then spoil one field of the first frame.
int twisted_receive(AVCodecContext* c, AVFrame* f) {
  const int call = g_receives++;
  if (call == 0 && g_twist == Twist::receive_fails) return AVERROR(ENOMEM);
  if (call == 1 && g_twist == Twist::second_fails) return AVERROR_EOF;
  if (call == 1 && g_twist == Twist::second_picture) return 0;
  const int rc = avcodec_receive_frame(c, f);
  if (rc == 0 && call == 0) {
    if (g_twist == Twist::other_format) f->format = AV_PIX_FMT_YUV422P;
    if (g_twist == Twist::error_flags) f->decode_error_flags = 1;
    if (g_twist == Twist::other_pts) f->pts += 1;
  }
  return rc;
}

int real_send(AVCodecContext* c, const AVPacket* p) { return avcodec_send_packet(c, p); }

const MadCodecOps kTwisted = {real_send, twisted_receive};

// Zeroes the call count as well, since the twists depend on which receive call is running.
// Installing null brings back the real decoder.
struct TwistGuard {
  explicit TwistGuard(Twist t) {
    g_twist = t;
    g_receives = 0;
    mad_codec_ops_install(&kTwisted);
  }
  ~TwistGuard() {
    mad_codec_ops_install(nullptr);
    g_twist = Twist::none;
  }
  void next_chunk() { g_receives = 0; }
};

const MadPicture kPicture = mad_flat_picture(64, 32, 77, 120, 140);

TEST(MadCodec, APictureComesBackTightlyPackedAndCountsTheChunk) {
  Codec c;
  ASSERT_NE(c.codec, nullptr);
  ASSERT_EQ(c.decode(mad_key_chunk(kPicture)), 0);
  EXPECT_EQ(c.out, mad_picture_i420(kPicture));
  EXPECT_EQ(c.codec->counter, 1);
  EXPECT_EQ(c.codec->key_seen, 1u);
  // Wiped so that the next comparison can only pass if the inter chunk wrote the picture again.
  std::fill(c.out.begin(), c.out.end(), 0);
  ASSERT_EQ(c.decode(mad_inter_chunk('e', 64, 32)), 0);
  EXPECT_EQ(c.out, mad_picture_i420(kPicture));
  EXPECT_EQ(c.codec->counter, 2);
}

TEST(MadCodec, ArgumentAndChunkChecksAnswerInOrderWithoutLatching) {
  Codec c;
  ASSERT_NE(c.codec, nullptr);
  const std::vector<uint8_t> key = mad_key_chunk(kPicture);
  std::vector<uint8_t> size_lies = key;
  // Changes the lowest byte of the size field by one, so it no longer matches the chunk's real
  // length.
  size_lies[4] ^= 1;
  std::vector<uint8_t> other_width = mad_key_chunk(mad_flat_picture(48, 32, 77));
  // Each row breaks one condition, often by the smallest step: 23 bytes, or a capacity of 3071
  // where 3072 are needed. 4112 is 257 times 16, so that row fails on magnitude and not on
  // alignment. The inter row relies on no key picture having been decoded before it.
  struct Case {
    const char* name;
    std::vector<uint8_t> chunk;
    uint32_t w, h;
    uint64_t capacity;
    int expected;
  } cases[] = {
      {"short", std::vector<uint8_t>(key.begin(), key.begin() + 23), 64, 32, c.out.size(), AVERROR(EINVAL)},
      {"height 4112", key, 64, 4112, c.out.size(), AVERROR(EINVAL)},
      {"width not a multiple of 16", key, 72, 32, c.out.size(), AVERROR(EINVAL)},
      {"width 0", key, 0, 32, c.out.size(), AVERROR(EINVAL)},
      {"other tag", mad_raw_chunk(stream_tag('M', 'A', 'D', 'x'), 200, 64, 32), 64, 32, c.out.size(),
       AVERROR_INVALIDDATA},
      {"size field", size_lies, 64, 32, c.out.size(), AVERROR_INVALIDDATA},
      {"width field", other_width, 64, 32, c.out.size(), AVERROR_INVALIDDATA},
      {"inter before a key", mad_inter_chunk('m', 64, 32), 64, 32, c.out.size(), AVERROR_INVALIDDATA},
      {"capacity", key, 64, 32, c.out.size() - 1, AVERROR(ENOSPC)},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(mad_codec_decode(c.codec, k.chunk.data(), k.chunk.size(), k.w, k.h, c.out.data(), k.capacity),
              k.expected)
        << k.name;
  }
  EXPECT_EQ(mad_codec_decode(nullptr, key.data(), key.size(), 64, 32, c.out.data(), c.out.size()), AVERROR(EINVAL));
  EXPECT_EQ(mad_codec_decode(c.codec, key.data(), key.size(), 64, 32, nullptr, c.out.size()), AVERROR(EINVAL));
  // At the maximum the counter cannot take another chunk, which has its own answer, -132. It is
  // set back by hand because the same codec must still decode below.
  c.codec->counter = INT64_MAX;
  EXPECT_EQ(c.decode(key), -132);
  c.codec->counter = 0;
  // None of them latched.
  EXPECT_EQ(c.codec->error, 0);
  EXPECT_EQ(c.decode(key), 0);
  EXPECT_EQ(c.out, mad_picture_i420(kPicture));
}

TEST(MadCodec, APictureOtherThanTheChunkPromisedLatchesTheFailure) {
  const struct {
    Twist twist;
    int latched;
  } cases[] = {
      {Twist::second_picture, AVERROR_INVALIDDATA}, {Twist::other_format, AVERROR_INVALIDDATA},
      {Twist::error_flags, AVERROR_INVALIDDATA},    {Twist::other_pts, AVERROR_INVALIDDATA},
      {Twist::receive_fails, AVERROR(ENOMEM)},      {Twist::second_fails, AVERROR_EOF},
  };
  // A latched codec stays failed even through a reset, so every case needs a fresh one.
  for (const auto& k : cases) {
    Codec c;
    ASSERT_NE(c.codec, nullptr);
    TwistGuard guard(k.twist);
    EXPECT_EQ(c.decode(mad_key_chunk(kPicture)), k.latched) << (int)k.twist;
    EXPECT_EQ(c.codec->error, k.latched);
    // A chunk whose picture was rejected is not counted.
    EXPECT_EQ(c.codec->counter, 0);
    // Latched: even a good chunk with the real decoder answers it, and so does a reset.
    mad_codec_ops_install(nullptr);
    EXPECT_EQ(c.decode(mad_key_chunk(kPicture)), k.latched);
    EXPECT_EQ(mad_codec_reset(c.codec), k.latched);
  }
}

TEST(MadCodec, AResetStartsAgainFromAKeyPicture) {
  Codec c;
  ASSERT_NE(c.codec, nullptr);
  ASSERT_EQ(c.decode(mad_key_chunk(kPicture)), 0);
  ASSERT_EQ(c.decode(mad_inter_chunk('m', 64, 32)), 0);
  ASSERT_EQ(mad_codec_reset(c.codec), 0);
  EXPECT_NE(c.codec->context, nullptr);
  EXPECT_EQ(c.codec->key_seen, 0u);
  EXPECT_EQ(c.codec->counter, 0);
  // The key picture from before the reset no longer serves as a reference. This refusal does not
  // latch, since the next key chunk decodes.
  EXPECT_EQ(c.decode(mad_inter_chunk('m', 64, 32)), AVERROR_INVALIDDATA);
  const MadPicture other = mad_flat_picture(64, 32, 200);
  EXPECT_EQ(c.decode(mad_key_chunk(other)), 0);
  EXPECT_EQ(c.decode(mad_inter_chunk('m', 64, 32)), 0);
  // The copy must show the new picture with luma 200, not the 77 from before the reset.
  EXPECT_EQ(c.out, mad_picture_i420(other));
}

TEST(MadCodec, OpenRefusesAFilledSlot) {
  MadCodec* codec = nullptr;
  ASSERT_EQ(mad_codec_open(&codec), 0);
  // A second copy of the pointer, so the refused open works on a filled slot while the original
  // remains for the single free below.
  MadCodec* again = codec;
  EXPECT_EQ(mad_codec_open(&again), AVERROR(EINVAL));
  EXPECT_EQ(mad_codec_open(nullptr), AVERROR(EINVAL));
  EXPECT_EQ(codec->context->thread_count, 1);
  EXPECT_EQ(codec->context->err_recognition, 14);
  mad_codec_free(codec);
  mad_codec_free(nullptr);
}

}  // namespace
