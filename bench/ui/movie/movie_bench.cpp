// Movie pictures at 640 x 480: one frame's decode, conversion and upload packing (the
// budget is 4 ms on one core: a quarter of a 16.7 ms frame, once per two frames at 30 per
// second), the conversion alone, and the codec wrapper against a bare libavcodec send and
// receive loop over the same chunks (it should stay within 1.10 times that loop).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "tests/support/mad_writer.h"
#include "ui/movie/mad_codec.h"
#include "ui/movie/movie_frames.h"

namespace {

const uint32_t kW = 640, kH = 480;

// A key picture of many distinct blocks, then copying inter pictures.
std::vector<std::vector<uint8_t>> chunks() {
  MadPicture p = mad_flat_picture(kW, kH, 0);
  for (size_t i = 0; i < p.blocks.size(); ++i) p.blocks[i] = (uint8_t)(16 + (i * 53) % 220);
  std::vector<std::vector<uint8_t>> out = {mad_key_chunk(p)};
  for (int i = 0; i < 7; ++i) out.push_back(mad_inter_chunk(i % 2 ? 'm' : 'e', kW, kH));
  return out;
}

MoviePlanes planes_of(const std::vector<uint8_t>& i420) {
  const uint64_t luma = (uint64_t)kW * kH;
  return MoviePlanes{i420.data(), i420.data() + luma, i420.data() + luma + luma / 4, luma, luma / 4, luma / 4, kW, kH};
}

// The surface's upload packing: the 64-byte rows into one tight buffer made per upload.
void pack(const MovieFrameBuffer* b) {
  const uint64_t row = (uint64_t)b->width * 4;
  uint8_t* tight = (uint8_t*)malloc(row * b->height);
  for (uint32_t y = 0; y < b->height; ++y) memcpy(tight + row * y, b->pixels + b->stride * y, row);
  benchmark::DoNotOptimize(tight[row * b->height - 1]);
  free(tight);
}

void BM_MovieFrame640(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  const auto cs = chunks();
  MadCodec* codec = nullptr;
  if (mad_codec_open(&codec) != 0) {
    state.SkipWithError("no decoder");
    return;
  }
  std::vector<uint8_t> i420((size_t)kW * kH * 3 / 2);
  MovieFrameStore store = {};
  movie_frames_init(&store, kW, kH);
  const MoviePlanes planes = planes_of(i420);
  size_t i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& c = cs[i++ % cs.size()];
    if (mad_codec_decode(codec, c.data(), c.size(), kW, kH, i420.data(), i420.size()) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    MovieFrameBuffer* b = nullptr;
    movie_frames_convert(&store, &planes, &b);
    pack(b);
  }
  movie_frames_free(&store);
  mad_codec_free(codec);
}
BENCHMARK(BM_MovieFrame640)->Unit(benchmark::kMillisecond);

void BM_MovieConvert640(benchmark::State& state) {
  std::vector<uint8_t> i420 = mad_picture_i420(mad_flat_picture(kW, kH, 120, 90, 170));
  MovieFrameStore store = {};
  movie_frames_init(&store, kW, kH);
  const MoviePlanes planes = planes_of(i420);
  for (auto _ : state) {
    MovieFrameBuffer* b = nullptr;
    movie_frames_convert(&store, &planes, &b);
    benchmark::DoNotOptimize(b->pixels[0]);
  }
  movie_frames_free(&store);
}
BENCHMARK(BM_MovieConvert640)->Unit(benchmark::kMillisecond);

void BM_MadCodecDecode(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  const auto cs = chunks();
  MadCodec* codec = nullptr;
  mad_codec_open(&codec);
  std::vector<uint8_t> i420((size_t)kW * kH * 3 / 2);
  size_t i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& c = cs[i++ % cs.size()];
    if (mad_codec_decode(codec, c.data(), c.size(), kW, kH, i420.data(), i420.size()) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  mad_codec_free(codec);
}
BENCHMARK(BM_MadCodecDecode)->Unit(benchmark::kMicrosecond);

// The same chunks through libavcodec alone: send, receive, then the empty second receive.
void BM_BareLibavcodecDecode(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  const auto cs = chunks();
  const AVCodec* decoder = avcodec_find_decoder((enum AVCodecID)MAD_CODEC_ID);
  AVCodecContext* context = avcodec_alloc_context3(decoder);
  context->thread_count = 1;
  avcodec_open2(context, decoder, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  size_t i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& c = cs[i++ % cs.size()];
    av_new_packet(packet, (int)c.size());
    memcpy(packet->data, c.data(), c.size());
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    if (avcodec_receive_frame(context, frame) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(frame->data[0][0]);
    av_frame_unref(frame);
    avcodec_receive_frame(context, frame);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}
BENCHMARK(BM_BareLibavcodecDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
