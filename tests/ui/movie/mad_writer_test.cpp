// The movie writer's pictures as a bare libavcodec loop decodes them: key pictures flat per
// block at 128 + DC, copying inter pictures equal to their reference, one picture per
// packet, and the first picture refused when it is shorter than the decoder's minimum.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "tests/support/mad_writer.h"
#include "tests/support/stream_builder.h"
#include "ui/movie/mad_codec.h"

namespace {

// Checks the chunk writer against libavcodec directly, without the wrapper, so that a writer error
// cannot hide behind the wrapper's own checks. BareDecoder holds one context, packet and frame,
// and turns each chunk into a tight I420 buffer to compare with the writer's expected picture. Its
// context carries the reference picture from one decode to the next, so key and inter chunks must
// go through the same object in order. The last test needs no decoder and walks the bytes of a
// complete movie.
struct BareDecoder {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  BareDecoder() {
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder((enum AVCodecID)MAD_CODEC_ID);
    // Leaves all three pointers null, which the libav free functions in the destructor accept.
    if (!codec) return;
    context = avcodec_alloc_context3(codec);
    // One thread keeps frame threading from delaying a picture past the packet that holds it.
    context->thread_count = 1;
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    // Freeing also nulls the pointer, so a failed open looks to the tests like a missing decoder.
    if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
  }
  ~BareDecoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
  // 0 with the I420 picture, else the first failing code; *second the next receive's code.
  int decode(const std::vector<uint8_t>& chunk, std::vector<uint8_t>* out, int* second) {
    // The packet gets its own buffer because decoders may read past the data, and av_new_packet
    // adds the padding a vector lacks.
    if (av_new_packet(packet, (int)chunk.size()) < 0) return AVERROR(ENOMEM);
    memcpy(packet->data, chunk.data(), chunk.size());
    int rc = avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    if (rc < 0) return rc;
    rc = avcodec_receive_frame(context, frame);
    if (rc < 0) return rc;
    out->clear();
    const int w = frame->width, h = frame->height;
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
      for (int y = 0; y < ph; ++y) {
        // Rows can be padded, so each starts at a multiple of linesize but only the visible width
        // is copied.
        const uint8_t* row = frame->data[p] + (ptrdiff_t)y * frame->linesize[p];
        out->insert(out->end(), row, row + pw);
      }
    }
    av_frame_unref(frame);
    *second = avcodec_receive_frame(context, frame);
    return 0;
  }
};

MadPicture distinct_picture(uint32_t w, uint32_t h) {
  MadPicture p = mad_flat_picture(w, h, 0);
  // Distinct for the first 220 blocks and within 16 to 235; block 7 gets 16 + 259 % 220 = 55.
  for (size_t i = 0; i < p.blocks.size(); ++i) p.blocks[i] = (uint8_t)(16 + (i * 37) % 220);
  return p;
}

TEST(MadWriter, KeyPicturesDecodeFlatPerBlockAndInterPicturesCopyTheReference) {
  BareDecoder d;
  ASSERT_NE(d.context, nullptr) << "the build's libavcodec has no movie decoder";
  const MadPicture p = distinct_picture(64, 32);
  std::vector<uint8_t> picture;
  int second = 0;
  ASSERT_EQ(d.decode(mad_key_chunk(p), &picture, &second), 0);
  EXPECT_EQ(second, AVERROR(EAGAIN));
  EXPECT_EQ(picture, mad_picture_i420(p));
  // The final 'm' shows that an 'e' picture leaves the reference usable.
  for (char kind : {'m', 'e', 'm'}) {
    std::vector<uint8_t> copy;
    ASSERT_EQ(d.decode(mad_inter_chunk(kind, 64, 32), &copy, &second), 0) << kind;
    EXPECT_EQ(second, AVERROR(EAGAIN));
    EXPECT_EQ(copy, picture) << kind;
  }
}

TEST(MadWriter, TheExtremesOfTheRangeDecodeToVideoBlackAndWhite) {
  BareDecoder d;
  ASSERT_NE(d.context, nullptr);
  std::vector<uint8_t> picture;
  int second = 0;
  ASSERT_EQ(d.decode(mad_key_chunk(mad_flat_picture(32, 16, 16)), &picture, &second), 0);
  EXPECT_EQ(picture, mad_picture_i420(mad_flat_picture(32, 16, 16)));
  EXPECT_EQ(picture[0], 16);
  ASSERT_EQ(d.decode(mad_key_chunk(mad_flat_picture(32, 16, 235)), &picture, &second), 0);
  EXPECT_EQ(picture[0], 235);
  // Index 512 is the first chroma byte after 32x16 luma bytes; 128 is neutral, without colour.
  EXPECT_EQ(picture[32 * 16], 128);
}

TEST(MadWriter, AFirstPictureShorterThanTheMinimumIsRefused) {
  BareDecoder d;
  ASSERT_NE(d.context, nullptr);
  std::vector<uint8_t> chunk = mad_key_chunk(mad_flat_picture(640, 480, 100));
  // 640 * 480 / 2048 is 150, times 7 is 1050; with 24 added and 8 taken off the chunk is 1066
  // bytes long.
  chunk.resize(24 + 640 * 480 / 2048 * 7 - 8);
  // The size field must follow the new length: 1066 is 0x042A, so byte 4 becomes 0x2A and byte 5
  // becomes 0x04.
  chunk[4] = (uint8_t)chunk.size();
  chunk[5] = (uint8_t)(chunk.size() >> 8);
  std::vector<uint8_t> picture;
  int second = 0;
  EXPECT_EQ(d.decode(chunk, &picture, &second), AVERROR_INVALIDDATA);
}

TEST(MadWriter, MoviesFrameTheirChunksAsTheStreamReaderCutsThem) {
  MadMovie m;
  m.audio = true;
  m.video = {mad_key_chunk(mad_flat_picture(16, 16, 90)), mad_inter_chunk('e', 16, 16)};
  const std::vector<uint8_t> bytes = mad_movie_bytes(m);
  std::vector<uint32_t> tags;
  // A chunk's size includes its own 8 header bytes, so adding it lands on the next tag. The check
  // for at least 8 also keeps a zero size from looping forever.
  for (size_t at = 0; at + 8 <= bytes.size();) {
    uint32_t tag, size;
    memcpy(&tag, &bytes[at], 4);
    memcpy(&size, &bytes[at + 4], 4);
    ASSERT_GE(size, 8u);
    tags.push_back(tag);
    at += size;
    if (at == bytes.size()) break;
    ASSERT_LT(at, bytes.size());
  }
  // With audio on, one 'SCDl' chunk precedes each of the two video chunks.
  EXPECT_EQ(tags, (std::vector<uint32_t>{stream_tag('S', 'C', 'H', 'l'), stream_tag('S', 'C', 'D', 'l'),
                                         MAD_TAG_KEY, stream_tag('S', 'C', 'D', 'l'), MAD_TAG_DROP,
                                         stream_tag('S', 'C', 'E', 'l')}));
}

}  // namespace
