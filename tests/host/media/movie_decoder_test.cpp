// The movies' video decoder as libavcodec gives it (the Windows build configures its own
// libavcodec with only the movie decoders): found by the movies' codec id, opened, and made
// to decode a one-macroblock intra frame written here, bit by bit, to a known flat picture.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#if ZARN_TEST_HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

// Bits written most significant first into 16-bit words, each stored little-endian: the
// frame's bit reader takes its payload a byte-swapped word at a time.
struct WordBits {
  std::vector<uint8_t> bytes;
  uint32_t word = 0;
  int used = 0;

  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      word = (word << 1) | ((value >> i) & 1u);
      if (++used == 16) flush();
    }
  }
  void flush() {
    if (used == 0) return;
    word <<= 16 - used;
    bytes.push_back((uint8_t)(word & 0xff));
    bytes.push_back((uint8_t)(word >> 8));
    word = 0;
    used = 0;
  }
};

void put_le16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back((uint8_t)(v & 0xff));
  out.push_back((uint8_t)(v >> 8));
}

// A 16 x 16 intra (key) frame of one macroblock: the 24-byte chunk header (tag, size and
// stamp, frame time in milliseconds, width, height, quantiser scale), then six blocks (four
// luma, two chroma) each holding only its DC term (8 bits, signed, about 128) and the
// MPEG-1 end-of-block code "10".
std::vector<uint8_t> key_frame(int8_t luma_dc, int8_t chroma_dc) {
  std::vector<uint8_t> chunk = {'M', 'A', 'D', 'k'};
  chunk.resize(14, 0);
  put_le16(chunk, 40);  // frame time
  put_le16(chunk, 16);  // width
  put_le16(chunk, 16);  // height
  chunk.push_back(0);
  chunk.push_back(1);  // quantiser scale
  put_le16(chunk, 0);
  WordBits bits;
  for (int block = 0; block < 6; ++block) {
    bits.put((uint8_t)(block < 4 ? luma_dc : chroma_dc), 8);
    bits.put(0x2, 2);
  }
  bits.flush();
  // Room for the bit reader's look-ahead past the last code.
  bits.put(0, 16);
  chunk.insert(chunk.end(), bits.bytes.begin(), bits.bytes.end());
  const uint32_t size = (uint32_t)chunk.size();
  for (int i = 0; i < 4; ++i) chunk[4 + i] = (uint8_t)(size >> (8 * i));
  return chunk;
}

struct Decoder {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
  // 0, or the libavcodec status of the step that failed.
  int decode(const std::vector<uint8_t>& chunk) {
    int rc = av_new_packet(packet, (int)chunk.size());
    if (rc != 0) return rc;
    memcpy(packet->data, chunk.data(), chunk.size());
    rc = avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    if (rc != 0) return rc;
    return avcodec_receive_frame(context, frame);
  }
};

// Every sample of a plane, or -1 where they differ.
int flat_value(const AVFrame* f, int plane, int width, int height) {
  const int first = f->data[plane][0];
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (f->data[plane][y * f->linesize[plane] + x] != first) return -1;
  return first;
}

TEST(MovieDecoder, TheMoviesCodecIdOpensAndDecodesAKeyFrameToItsFlatPicture) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MAD);
  ASSERT_NE(codec, nullptr) << "this libavcodec has no decoder for the movies' codec id " << (int)AV_CODEC_ID_MAD;
  EXPECT_EQ(codec->type, AVMEDIA_TYPE_VIDEO);
  Decoder d;
  d.context = avcodec_alloc_context3(codec);
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  ASSERT_TRUE(d.context && d.packet && d.frame);
  ASSERT_EQ(avcodec_open2(d.context, codec, nullptr), 0);

  // A DC term of d gives a flat plane of 128 + d: the payload's word order, the block order
  // and the end-of-block code all took (a misread bit breaks the flatness, the value or the
  // frame).
  struct Case {
    int8_t luma_dc, chroma_dc;
  };
  const Case cases[] = {{0, 0}, {-64, 32}, {16, -16}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(d.decode(key_frame(cases[i].luma_dc, cases[i].chroma_dc)), 0);
    ASSERT_EQ(d.frame->width, 16);
    ASSERT_EQ(d.frame->height, 16);
    ASSERT_EQ(d.frame->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(flat_value(d.frame, 0, 16, 16), 128 + cases[i].luma_dc);
    EXPECT_EQ(flat_value(d.frame, 1, 8, 8), 128 + cases[i].chroma_dc);
    EXPECT_EQ(flat_value(d.frame, 2, 8, 8), 128 + cases[i].chroma_dc);
    av_frame_unref(d.frame);
  }
}

TEST(MovieDecoder, AFrameCutShortIsRefused) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MAD);
  ASSERT_NE(codec, nullptr);
  Decoder d;
  d.context = avcodec_alloc_context3(codec);
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  ASSERT_TRUE(d.context && d.packet && d.frame);
  ASSERT_EQ(avcodec_open2(d.context, codec, nullptr), 0);
  std::vector<uint8_t> chunk = key_frame(0, 0);
  chunk.resize(24);
  // The library's own complaint is expected here.
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);
  EXPECT_NE(d.decode(chunk), 0);
  av_log_set_level(level);
}

}  // namespace
#else
TEST(MovieDecoder, TheMoviesCodecIdOpensAndDecodesAKeyFrameToItsFlatPicture) {
  GTEST_SKIP() << "built without libavcodec";
}
#endif
