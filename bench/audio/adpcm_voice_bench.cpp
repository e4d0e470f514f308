// The audio output's sample paths. AdpcmDecode and AdpcmDecodeLibavcodec decode the same
// 16 MB of seeded mono blocks in the same run (budget: this decoder within 1.5 x the
// library's time). VoiceRead6Commit reads 256 frames of the 2,400-frame mix ring through a
// view reader shaped like the sample pool's and commits them (budget: under 3 us, far inside
// the 5.3 ms of a block). Run by hand on an idle machine: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "audio/engine/output/adpcm_decode.h"
#include "audio/engine/output/voice_reader.h"
#include "tests/support/split_mix.h"

#if ZARN_BENCH_HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}
#endif

namespace {

constexpr uint64_t kBlocks = (16ull << 20) / 36;

const std::vector<uint8_t>& mono_blocks() {
  static std::vector<uint8_t> blocks = [] {
    SplitMix64 rng{152};
    std::vector<uint8_t> b(kBlocks * 36);
    for (uint8_t& x : b) x = (uint8_t)rng.next();
    for (uint64_t i = 0; i < kBlocks; ++i) {
      b[i * 36 + 2] = (uint8_t)(i % 89);
      b[i * 36 + 3] = 0;
    }
    return b;
  }();
  return blocks;
}

void AdpcmDecode(benchmark::State& state) {
  const std::vector<uint8_t>& blocks = mono_blocks();
  std::vector<int16_t> out(65);
  for (auto _ : state) {
    for (uint64_t i = 0; i < kBlocks; ++i) {
      if (adpcm_decode_block(1, blocks.data() + i * 36, 36, out.data(), 130) != 0) state.SkipWithError("decode");
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)blocks.size());
}
BENCHMARK(AdpcmDecode)->Unit(benchmark::kMillisecond);

#if ZARN_BENCH_HAVE_LIBAVCODEC
// The library's own packet loop: packets of 1,024 blocks, one frame out per block.
void AdpcmDecodeLibavcodec(benchmark::State& state) {
  const std::vector<uint8_t>& blocks = mono_blocks();
  av_log_set_level(AV_LOG_ERROR);  // it notes every packet of several blocks
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (!context || !packet || !frame) {
    state.SkipWithError("libavcodec");
    return;
  }
  av_channel_layout_default(&context->ch_layout, 1);
  context->sample_rate = 48000;
  context->block_align = 36;
  context->bits_per_coded_sample = 4;
  if (avcodec_open2(context, codec, nullptr) != 0) {
    state.SkipWithError("open");
    return;
  }
  const uint64_t per_packet = 1024;
  for (auto _ : state) {
    for (uint64_t i = 0; i < kBlocks; i += per_packet) {
      const uint64_t n = (kBlocks - i < per_packet ? kBlocks - i : per_packet) * 36;
      if (av_new_packet(packet, (int)n) != 0) state.SkipWithError("packet");
      memcpy(packet->data, blocks.data() + i * 36, n);
      if (avcodec_send_packet(context, packet) != 0) state.SkipWithError("send");
      av_packet_unref(packet);
      while (avcodec_receive_frame(context, frame) == 0) {
        benchmark::DoNotOptimize(frame->extended_data[0]);
        av_frame_unref(frame);
      }
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)blocks.size());
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}
BENCHMARK(AdpcmDecodeLibavcodec)->Unit(benchmark::kMillisecond);
#endif

// A view of pool memory as the sample pool's reader serves it: bounds checked, then copied.
struct PoolView {
  const uint8_t* base;
  uint64_t length;
};

int pool_view_read(void* argument, uint64_t offset, void* destination, uint64_t length, uint64_t* bytes_read) {
  const PoolView* view = (const PoolView*)argument;
  if (!destination || !bytes_read) return -1;
  if (offset > view->length || length > view->length - offset) return -4;
  memcpy(destination, view->base + offset, length);
  *bytes_read = length;
  return 0;
}

void VoiceRead6Commit(benchmark::State& state) {
  std::vector<uint8_t> ring(28800);
  SplitMix64 rng{6};
  for (uint8_t& b : ring) b = (uint8_t)rng.next();
  PoolView view = {ring.data(), ring.size()};
  const VoiceSource6 source = {&view, pool_view_read, 2400, 2399, 0, 1};
  VoiceCursor cursor = {0, 1, 0, 1};
  std::vector<int16_t> block(256 * 6);
  VoiceReadResult result;
  for (auto _ : state) {
    if (voice_read6(&result, &source, &cursor, 256, block.data(), block.size() * 2) != 0) state.SkipWithError("read");
    benchmark::DoNotOptimize(block.data());
    if (voice_commit6(&result, &source, &cursor, &result.snapshot, result.frames) != 0) state.SkipWithError("commit");
  }
  state.SetItemsProcessed((int64_t)state.iterations() * 256);
}
BENCHMARK(VoiceRead6Commit);

}  // namespace
