// Audio streams over memory items through the real stream reader.
//
// ChannelReader/<source rate>/<pitch>: a mono block ADPCM stream at 48 or 32 kHz read by a
// channel reader to 48 kHz in pulls of 480 frames at pitch 0x1000 (1.0) and 0x1400
// (1.25), decoding included: ns_per_sample is the time per output sample. When the build
// has libsamplerate, its linear converter (SRC_LINEAR) converts the same decoded samples at
// the same ratio in the same iteration; src_ratio is our time over its time (its time has
// no decoding in it).
// MixShare16: 16 stereo streams, each pulled for 480 frames per channel as the mix thread
// does every 10 ms, with the feed set's pass after the round. Budget: under 5% of one core
// (core_pct).
// Service16: the engine thread's service of the same 16 streams once per 16.7 ms frame.
// Budget: under 0.5% of the frame (frame_pct).
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <string.h>
#include <time.h>

#include <vector>

#include "audio/engine/stream/audio_stream.h"
#include "files/file_service_internal.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"

#ifdef ZARN_BENCH_HAVE_SAMPLERATE
#include <samplerate.h>
#endif

namespace {

// Memory entries never reach the file service; the reader only needs one to be named.
FileService g_unused_service;

inline uint64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

const uint32_t kPull = 480;

AdpcmTestItem long_item(uint32_t channels, uint32_t rate) {
  AdpcmTestItem item;
  item.channels = channels;
  item.rate = rate;
  item.blocks.assign(200, 40);  // 200 blocks of 1120 samples: about 4.7 s at 48 kHz
  item.seed = rate + channels;
  return item;
}

// One stream that plays its item over and over.
struct BenchStream {
  AudioStream* stream = nullptr;
  SharedBuffer* buffer = nullptr;
  StreamChannelReader readers[2] = {};
  bool ok = true;

  void open(StreamFeedSet* set, const AdpcmTestItem& item) {
    buffer = stream_shared_buffer(adpcm_test_item(item));
    ok = audio_stream_create(&stream, &g_unused_service, set, 1 << 17, 4, 64) == 0;
    refill();
  }
  void refill() {
    while (ok && stream->items.active_count < 3) ok = audio_stream_queue_memory(stream, buffer, 0, 0).code == 0;
  }
  void service(uint32_t output_rate, uint32_t pitch) {
    refill();
    if (audio_stream_service(stream) != 0 && !(stream->current && !stream->started)) ok = false;
    if (stream->format_known && !stream->started) {
      ok = ok && audio_stream_start(stream, 0) == 0;
      for (uint32_t c = 0; c < stream->format.channel_count; ++c) {
        ok = ok && stream_channel_reader_init(&readers[c], stream, (int32_t)c, stream->format.sample_rate, output_rate, pitch) == 0;
      }
      if (audio_stream_service(stream) != 0) ok = false;
    }
  }
  uint32_t pull(float* out, float* scratch, uint64_t capacity) {
    uint32_t made = 0, total = 0;
    for (uint32_t c = 0; stream->started && c < stream->format.channel_count; ++c) {
      if (stream_channel_reader_read(&readers[c], kPull, out, scratch, capacity, &made) != 0) ok = false;
      total += made;
    }
    return total;
  }
  void close() {
    StreamStepResult step;
    FileStatus status;
    if (stream) audio_stream_stop(stream, &step, 1);
    if (stream) audio_stream_destroy(&stream, &status, &step, 1);
    shared_buffer_release(&buffer);
  }
};

void ChannelReader(benchmark::State& state) {
  x87_environment_init();
  const uint32_t rate = (uint32_t)state.range(0), pitch = (uint32_t)state.range(1);
  StreamFeedSet set = {};
  stream_feed_set_init(&set, 96);
  BenchStream s;
  s.open(&set, long_item(1, rate));
  std::vector<float> out(kPull), scratch(4096);
  uint64_t ours = 0, produced = 0;
#ifdef ZARN_BENCH_HAVE_SAMPLERATE
  std::vector<std::vector<float>> decoded(1);
  {
    AdpcmTestItem item = long_item(1, rate);
    BlockAdpcmDecoder d = {};
    for (uint32_t b = 0; b < item.blocks.size(); ++b) {
      std::vector<uint8_t> data = adpcm_test_channel(item, b, 0);
      uint64_t n = (uint64_t)item.blocks[b] * 28, got = 0;
      std::vector<float> part(n);
      block_adpcm_start(&d, data.data(), data.size(), n, 0);
      block_adpcm_read(&d, part.data(), n, n, &got);
      decoded[0].insert(decoded[0].end(), part.begin(), part.end());
    }
  }
  int error = 0;
  SRC_STATE* src = src_new(SRC_LINEAR, 1, &error);
  uint64_t theirs = 0, src_at = 0;
#endif
  for (auto _ : state) {
    s.service(48000, pitch);
    uint64_t t0 = now_ns();
    uint32_t made = s.pull(out.data(), scratch.data(), scratch.size());
    uint64_t t1 = now_ns();
    stream_feed_set_update(&set);
    ours += t1 - t0;
    produced += made;
    benchmark::DoNotOptimize(out.data());
#ifdef ZARN_BENCH_HAVE_SAMPLERATE
    if (made > 0) {
      double ratio = 65536.0 / (double)s.readers[0].step;
      SRC_DATA job = {};
      if (src_at + 4096 > decoded[0].size()) src_at = 0;
      job.data_in = decoded[0].data() + src_at;
      job.input_frames = 4096;
      job.data_out = out.data();
      job.output_frames = made;
      job.src_ratio = ratio;
      uint64_t t2 = now_ns();
      src_process(src, &job);
      theirs += now_ns() - t2;
      src_at += (uint64_t)job.input_frames_used;
    }
#endif
  }
  state.counters["ns_per_sample"] = produced ? (double)ours / (double)produced : 0.0;
#ifdef ZARN_BENCH_HAVE_SAMPLERATE
  state.counters["src_ratio"] = theirs ? (double)ours / (double)theirs : 0.0;
  src_delete(src);
#endif
  if (!s.ok) state.SkipWithError("stream failed");
  s.close();
  stream_feed_set_destroy(&set);
}
BENCHMARK(ChannelReader)->Args({48000, 0x1000})->Args({32000, 0x1000})->Args({48000, 0x1400})->Args({32000, 0x1400});

struct SixteenStreams {
  StreamFeedSet set = {};
  BenchStream s[16];
  std::vector<float> out = std::vector<float>(kPull), scratch = std::vector<float>(4096);
  SixteenStreams() {
    stream_feed_set_init(&set, 96);
    for (uint32_t i = 0; i < 16; ++i) s[i].open(&set, long_item(2, i % 2 ? 32000 : 48000));
  }
  ~SixteenStreams() {
    for (BenchStream& b : s) b.close();
    stream_feed_set_destroy(&set);
  }
  bool ok() const {
    for (const BenchStream& b : s) {
      if (!b.ok) return false;
    }
    return true;
  }
};

void MixShare16(benchmark::State& state) {
  x87_environment_init();
  SixteenStreams all;
  uint64_t spent = 0, rounds = 0;
  for (auto _ : state) {
    for (BenchStream& b : all.s) b.service(48000, 0x1000);
    uint64_t t0 = now_ns();
    for (BenchStream& b : all.s) b.pull(all.out.data(), all.scratch.data(), all.scratch.size());
    stream_feed_set_update(&all.set);
    spent += now_ns() - t0;
    rounds++;
  }
  state.counters["core_pct"] = rounds ? (double)spent / (double)rounds / 10e6 * 100.0 : 0.0;
  if (!all.ok()) state.SkipWithError("stream failed");
}
BENCHMARK(MixShare16);

void Service16(benchmark::State& state) {
  x87_environment_init();
  SixteenStreams all;
  uint64_t spent = 0, rounds = 0;
  for (auto _ : state) {
    uint64_t t0 = now_ns();
    for (BenchStream& b : all.s) b.service(48000, 0x1000);
    spent += now_ns() - t0;
    rounds++;
    // Play the pulls of a 16.7 ms frame so the service has blocks to take.
    for (int k = 0; k < 2; ++k) {
      for (BenchStream& b : all.s) b.pull(all.out.data(), all.scratch.data(), all.scratch.size());
      stream_feed_set_update(&all.set);
    }
  }
  state.counters["frame_pct"] = rounds ? (double)spent / (double)rounds / 16.7e6 * 100.0 : 0.0;
  if (!all.ok()) state.SkipWithError("stream failed");
}
BENCHMARK(Service16);

}  // namespace
