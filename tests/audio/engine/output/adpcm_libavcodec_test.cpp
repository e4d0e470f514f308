// The block decoder against libavcodec's IMA WAV decoder (block align 36 x channels, 4 bits)
// over seeded random blocks, mono and stereo, every step index. The library rounds the step
// difference its own way; the test holds it to this decoder with only that changed.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "audio/engine/output/adpcm_decode.h"
#include "tests/support/adpcm_writer.h"
#include "tests/support/split_mix.h"

#if ZARN_TEST_HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

struct LibDecoder {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  uint32_t channels = 0;

  bool open(uint32_t c) {
    channels = c;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    if (!codec) return false;
    context = avcodec_alloc_context3(codec);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!context || !packet || !frame) return false;
    av_channel_layout_default(&context->ch_layout, (int)c);
    context->sample_rate = 48000;
    context->block_align = (int)(36 * c);
    context->bits_per_coded_sample = 4;
    return avcodec_open2(context, codec, nullptr) == 0;
  }
  ~LibDecoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
  // Frame-major values of one block, or empty when the library refused it.
  std::vector<int16_t> decode(const std::vector<uint8_t>& block) {
    std::vector<int16_t> out;
    if (av_new_packet(packet, (int)block.size()) != 0) return out;
    memcpy(packet->data, block.data(), block.size());
    const int sent = avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    if (sent != 0 || avcodec_receive_frame(context, frame) != 0) return out;
    out.resize((size_t)frame->nb_samples * channels);
    for (int i = 0; i < frame->nb_samples; ++i) {
      for (uint32_t ch = 0; ch < channels; ++ch) {
        if (frame->format == AV_SAMPLE_FMT_S16P)
          out[i * channels + ch] = ((const int16_t*)frame->extended_data[ch])[i];
        else
          out[i * channels + ch] = ((const int16_t*)frame->data[0])[i * channels + ch];
      }
    }
    av_frame_unref(frame);
    return out;
  }
};

// libavcodec's IMA decoder takes the difference as ((2 m + 1) x step) >> 3 for the magnitude
// bits m, where this decoder (and the hardware) sums step / 8, step, step / 2 and step / 4 bit
// by bit; the two round apart for most steps. Everything else (tables, header, byte and nibble
// order, both clamps) is shared, so the library must match this decoder with only that sum
// swapped for the product, block for block.
void decode_with_product(uint32_t channels, const uint8_t* block, int16_t* frames) {
  static const int32_t index_adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  static const int32_t steps[89] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
      31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
      130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
      544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
      2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
      9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  for (uint32_t ch = 0; ch < channels; ++ch) {
    int32_t p = (int16_t)(block[4 * ch] | block[4 * ch + 1] << 8);
    int32_t k = block[4 * ch + 2];
    frames[ch] = (int16_t)p;
    for (uint32_t n = 0; n < 64; ++n) {
      const uint8_t byte = block[4 * channels + 4 * ((n / 8) * channels + ch) + (n % 8) / 2];
      const uint32_t code = (n & 1) ? byte >> 4 : byte & 15;
      const int32_t diff = ((2 * (int32_t)(code & 7) + 1) * steps[k]) >> 3;
      p = (code & 8) ? p - diff : p + diff;
      p = p > 32767 ? 32767 : (p < -32768 ? -32768 : p);
      k += index_adjust[code & 7];
      k = k < 0 ? 0 : (k > 88 ? 88 : k);
      frames[(n + 1) * channels + ch] = (int16_t)p;
    }
  }
}

// The Windows build's libavcodec carries only the movie decoders: there is nothing to
// compare with, so the comparison is skipped rather than failed.
#define SKIP_WITHOUT_THE_DECODER()                                  \
  if (!avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV)) {           \
    GTEST_SKIP() << "this libavcodec has no IMA ADPCM decoder";      \
  }

TEST(AdpcmLibavcodec, TenThousandRandomBlocksDifferOnlyInTheStepSum) {
  SKIP_WITHOUT_THE_DECODER();
  LibDecoder lib[2];
  ASSERT_TRUE(lib[0].open(1));
  ASSERT_TRUE(lib[1].open(2));
  SplitMix64 rng{0xADBC152};
  int identical = 0;
  for (int n = 0; n < 10000; ++n) {
    const uint32_t channels = 1 + (n % 2);
    std::vector<uint8_t> block(36 * channels);
    for (uint8_t& b : block) b = (uint8_t)rng.next();
    for (uint32_t ch = 0; ch < channels; ++ch) {
      block[4 * ch + 2] = (uint8_t)((n / 2 + 53 * ch) % 89);
      block[4 * ch + 3] = 0;
    }
    std::vector<int16_t> ours(65 * channels), plain(65 * channels), product(65 * channels);
    ASSERT_EQ(adpcm_decode_block(channels, block.data(), block.size(), ours.data(), ours.size() * 2), 0);
    // Where the library departs, the bit sum holds: the writer's plain decoder agrees.
    ASSERT_TRUE(adpcm_reference_decode(channels, block.data(), block.size(), plain.data()));
    ASSERT_EQ(ours, plain) << "block " << n;
    const std::vector<int16_t> theirs = lib[channels - 1].decode(block);
    ASSERT_EQ(theirs.size(), ours.size()) << "block " << n;
    decode_with_product(channels, block.data(), product.data());
    ASSERT_EQ(theirs, product) << "block " << n << ": the library differs in more than the step sum";
    if (theirs == ours) ++identical;
  }
  // Seeded blocks of 64 random codes practically always meet a step where the two round apart.
  EXPECT_LT(identical, 10000);
}

// One block worked by hand where the two sums differ: header 1000 at index 0 (step 7), codes
// 1, 9, 7. Bit sum: 7 / 4 = 1, so 1001, 1000, then 7 / 8 + 7 + 3 + 1 = 11: 1011. Product: 3 x 7
// >> 3 = 2 and 15 x 7 >> 3 = 13: 1002, 1000, 1013.
TEST(AdpcmLibavcodec, PinnedBlockWhereTheSumsDiffer) {
  SKIP_WITHOUT_THE_DECODER();
  AdpcmHeader h = {1000, 0, 0};
  uint8_t codes[64] = {1, 9, 7};
  const std::vector<uint8_t> block = adpcm_pack_block(1, &h, codes);
  int16_t ours[65];
  ASSERT_EQ(adpcm_decode_block(1, block.data(), 36, ours, sizeof ours), 0);
  EXPECT_EQ(std::vector<int16_t>(ours, ours + 4), (std::vector<int16_t>{1000, 1001, 1000, 1011}));
  LibDecoder lib;
  ASSERT_TRUE(lib.open(1));
  const std::vector<int16_t> theirs = lib.decode(block);
  ASSERT_EQ(theirs.size(), 65u);
  EXPECT_EQ(std::vector<int16_t>(theirs.begin(), theirs.begin() + 4), (std::vector<int16_t>{1000, 1002, 1000, 1013}));
}

}  // namespace

#else
TEST(AdpcmLibavcodec, TenThousandRandomBlocksDifferOnlyInTheStepSum) { GTEST_SKIP() << "built without libavcodec"; }
#endif
