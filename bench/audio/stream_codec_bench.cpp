// The two stream codecs decoding one minute of mono sound, each reported as the share of
// one core it takes to keep up in real time (core_pct: decode time / 60 s x 100).
//
// BlockAdpcm60s: 60 s at 48 kHz through the block ADPCM decoder in reads of 512 samples,
// timed in the same iteration as libavcodec's IMA ADPCM (WAV) decoder over the same
// number of samples, when the build has it: ima_ratio is our time over its time. Budget:
// six such channels under 2% of one core (six_channel_pct).
// Lpc60s: 60 s at 24 kHz through the linear-prediction decoder in reads of 512 samples.
// Budget: under 2% of one core per channel. LpcFilterCoefficients times one of the four
// coefficient conversions a frame makes.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <string.h>
#include <time.h>

#include <vector>

#include "audio/engine/stream/block_adpcm.h"
#include "audio/engine/stream/lpc_codec.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_writer.h"
#include "tests/support/split_mix.h"

#ifdef ZARN_BENCH_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

namespace {

inline uint64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

const uint64_t kAdpcmSamples = 60ull * 48000;
const uint64_t kLpcSamples = 60ull * 24000;
const uint64_t kRead = 512;

// Coded frames of every pair and shift 0..12, a raw frame now and then.
std::vector<uint8_t> adpcm_minute() {
  SplitMix64 rng{168};
  std::vector<uint8_t> out;
  for (uint64_t n = 0; n < kAdpcmSamples; n += 28) {
    int8_t codes[28];
    for (int8_t& c : codes) c = (int8_t)((int)rng.below(16) - 8);
    std::vector<uint8_t> f;
    if (rng.below(200) == 0) {
      int16_t raw[28];
      for (int i = 0; i < 28; ++i) raw[i] = (int16_t)(codes[i] * 1000);
      f = adpcm_raw_frame(raw[27], raw[26], raw);
    } else {
      f = adpcm_coded_frame(rng.below(4), rng.below(13), codes);
    }
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

uint64_t adpcm_decode(const std::vector<uint8_t>& data, float* sink) {
  BlockAdpcmDecoder d = {};
  if (block_adpcm_start(&d, data.data(), data.size(), kAdpcmSamples, 0) != 0) return 0;
  uint64_t total = 0, produced = 0;
  while (block_adpcm_read(&d, sink, kRead, kRead, &produced) == 0 && produced > 0) total += produced;
  return total;
}

#ifdef ZARN_BENCH_HAVE_FFMPEG
// IMA ADPCM (WAV), mono blocks of 1024 bytes: 2041 samples each.
struct ImaDecoder {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::vector<std::vector<uint8_t>> blocks;
  bool open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    if (!codec || !(ctx = avcodec_alloc_context3(codec))) return false;
    ctx->sample_rate = 48000;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&ctx->ch_layout, &mono);
    ctx->block_align = 1024;
    ctx->bits_per_coded_sample = 4;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return false;
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    SplitMix64 rng{4};
    for (uint64_t n = 0; n < kAdpcmSamples; n += 2041) {
      std::vector<uint8_t> b(1024 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      for (size_t i = 4; i < 1024; ++i) b[i] = (uint8_t)rng.next();
      b[0] = (uint8_t)rng.next();
      b[2] = (uint8_t)rng.below(89);
      blocks.push_back(b);
    }
    return packet && frame;
  }
  uint64_t decode() {
    uint64_t total = 0;
    for (std::vector<uint8_t>& b : blocks) {
      packet->data = b.data();
      packet->size = 1024;
      if (avcodec_send_packet(ctx, packet) < 0) return 0;
      while (avcodec_receive_frame(ctx, frame) == 0) total += (uint64_t)frame->nb_samples;
    }
    return total;
  }
  ~ImaDecoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
  }
};
#endif

void BlockAdpcm60s(benchmark::State& state) {
  // As every thread of game arithmetic: the helpers own the flags from here on.
  if (!x87_environment_init()) state.SkipWithError("float environment");
  std::vector<uint8_t> data = adpcm_minute();
  std::vector<float> sink(kRead);
#ifdef ZARN_BENCH_HAVE_FFMPEG
  ImaDecoder ima;
  if (!ima.open()) {
    state.SkipWithError("no IMA ADPCM decoder");
    return;
  }
#endif
  uint64_t ours_ns = 0, theirs_ns = 0, theirs_samples = 0;
  for (auto _ : state) {
    uint64_t t0 = now_ns();
    uint64_t n = adpcm_decode(data, sink.data());
    uint64_t t1 = now_ns();
    if (n != kAdpcmSamples) state.SkipWithError("short decode");
    benchmark::DoNotOptimize(sink.data());
    ours_ns += t1 - t0;
#ifdef ZARN_BENCH_HAVE_FFMPEG
    t0 = now_ns();
    theirs_samples += ima.decode();
    theirs_ns += now_ns() - t0;
#endif
  }
  double per_run = (double)ours_ns / (double)state.iterations();
  state.counters["core_pct"] = per_run / 60e9 * 100.0;
  state.counters["six_channel_pct"] = 6.0 * per_run / 60e9 * 100.0;
  state.counters["ns_per_sample"] = per_run / (double)kAdpcmSamples;
  if (theirs_ns > 0 && theirs_samples > 0) {
    // Per sample, as the IMA blocks round the minute up to whole blocks.
    double theirs_per_sample = (double)theirs_ns / (double)theirs_samples;
    state.counters["ima_ns_per_sample"] = theirs_per_sample;
    state.counters["ima_ratio"] = (per_run / (double)kAdpcmSamples) / theirs_per_sample;
  }
}
BENCHMARK(BlockAdpcm60s)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<uint8_t> lpc_minute(bool reduced) {
  SplitMix64 rng{175};
  LpcTestSegment s;
  s.revision3 = true;
  s.h = LpcTestHeader{reduced, 4, 3, 20};
  const uint32_t threshold = 28, positions = reduced ? 54 : 108;
  for (uint64_t n = 0; n < kLpcSamples; n += 432) {
    LpcTestFrame f;
    bool multipulse = rng.below(2) == 0;
    for (int i = 0; i < 12; ++i) f.indices[i] = i < 4 ? 20 + rng.below(24) : 24 + rng.below(16);
    f.indices[0] = multipulse ? rng.below(threshold) : threshold + rng.below(64 - threshold);
    for (LpcTestSubframe& sub : f.sub) {
      sub.lag = rng.below(256);
      sub.pitch = rng.below(10);
      sub.gain_index = rng.below(30);
      sub.offset = rng.below(2);
      sub.zero = rng.below(2);
      for (uint32_t p = 0; p < positions; ++p) {
        LpcTestCode c;
        c.value = multipulse ? (int32_t)rng.below(5) - 2 : (int32_t)rng.below(3) * 2 - 2;
        sub.codes.push_back(c);
      }
    }
    s.frames.push_back(f);
  }
  return lpc_test_segment(s);
}

void Lpc60s(benchmark::State& state) {
  if (!x87_environment_init()) state.SkipWithError("float environment");
  std::vector<uint8_t> data = lpc_minute(state.range(0) != 0);
  std::vector<float> sink(kRead);
  static LpcDecoder d;
  uint64_t ns = 0;
  for (auto _ : state) {
    uint64_t t0 = now_ns();
    memset(&d, 0, sizeof d);
    if (lpc_decoder_start(&d, data.data(), data.size(), kLpcSamples, 0, 3) != 0) state.SkipWithError("start");
    uint64_t total = 0, produced = 0;
    while (lpc_decoder_read(&d, sink.data(), kRead, &produced) == 0 && produced > 0) total += produced;
    ns += now_ns() - t0;
    if (total != kLpcSamples) state.SkipWithError("short decode");
    benchmark::DoNotOptimize(sink.data());
  }
  double per_run = (double)ns / (double)state.iterations();
  state.counters["core_pct"] = per_run / 60e9 * 100.0;
  state.counters["ns_per_sample"] = per_run / (double)kLpcSamples;
}
BENCHMARK(Lpc60s)->Arg(0)->Arg(1)->ArgName("reduced")->Unit(benchmark::kMillisecond)->UseRealTime();

// One conversion of reflection coefficients into filter coefficients; a frame does four.
void LpcFilterCoefficients(benchmark::State& state) {
  if (!x87_environment_init()) state.SkipWithError("float environment");
  float c[12], a[12];
  for (int i = 0; i < 12; ++i) c[i] = LPC_REFLECTION_TABLE[20 + 2 * i];
  for (auto _ : state) {
    benchmark::DoNotOptimize(c);
    lpc_filter_coefficients(c, a);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(LpcFilterCoefficients);

}  // namespace
