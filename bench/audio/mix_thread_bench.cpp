// The mix thread's work per 10 ms tick, on the bench's own clock and on the real thread.
//
// MixTick/instances/voices: one tick and its mix (mix_thread_tick, then mix_thread_mix, 480
// new frames of the ring through the engine render) with that many first-range instances
// (4088 samples at 24 kHz each, started again as they end) and stereo stream voices (block
// ADPCM at 48 kHz from memory items queued again as they end, two stream records each),
// the output a scripted one whose cursor moves 480 frames per tick. The engine thread's
// share (starting instances, servicing streams) is left out of the timing. The engine
// lock is held for exactly the timed span, so us_per_tick (mean; _max the longest) is the
// hold time the engine thread can wait on, and core_share_pct its share of one core at one
// tick per 10 ms.
// Budgets: a race (40 instances, 4 stereo voices: 8 stream records) under 5%; a full load
// (186 instances, 16 stereo voices: all 32 stream records) under 25% with the hold under
// 2.5 ms.
//
// MixThreadRealClock/instances/voices: the real mix thread for ZARN_BENCH_MIX_SECONDS (3 by
// default) over an output whose play cursor follows the monotonic clock at 48 kHz, the
// bench's main thread acting as the engine thread (servicing the streams under the lock
// every 5 ms and starting instances as they end). Reported, never asserted: the tick
// spacing (mean, least, most; the first two ticks run back to back, as the first deadline
// is the start), the largest lateness of a tick behind its 10 ms schedule, the least lead
// of the mixed frames over the cursor as a tick begins and the ticks that found none
// (underruns: the output played stale frames), the lock's hold per tick (mean, most), the
// thread's share of one core from its own CPU clock, the time mix_thread_stop takes, and
// the priority refusal (0 when granted).
//
// PlayToFirstSample: an instrument played on the engine thread until its first non-zero
// sample leaves the ring at the output cursor, over the real thread and the clocked
// output; 40 plays at scattered phases of the tick. Budget: under 35 ms (one tick, the
// 960-frame lead and the 32-frame margin).
//
// Both run twice: native 0 sends every block of the mix down the strict path, native 1 lets
// the blocks that hold run in plain single precision (the same bits either way).
//
// Run by hand on an idle machine, pinned: taskset -c 2,3 ./bench_audio --benchmark_filter=Mix
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/engine/core/mix_thread.h"
#include "audio/engine/stream/audio_stream.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/engine/voice/sound_voice.h"
#include "files/file_service_internal.h"
#include "host/common/status.h"
#include "host/float/native_block.h"
#include "host/runtime/monotonic.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_output_doubles.h"

namespace {

// Memory entries never reach the file service; the reader only needs one to be named.
FileService g_unused_service;

uint64_t now_ns() {
  uint64_t ns = 0;
  monotonic_now_ns(&ns);
  return ns;
}

uint64_t thread_cpu_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// One stereo stream voice playing a memory item over and over.
struct BenchVoice {
  AudioStream* owner = nullptr;  // the owner's slot: the stream while no voice plays it
  AudioStream* stream = nullptr;
  SoundVoice* voice = nullptr;
  uint32_t busy = 0;
  SharedBuffer* buffer = nullptr;
  bool ok = true;

  void refill() {
    while (ok && stream->items.active_count < 3) ok = audio_stream_queue_memory(stream, buffer, 0, 0).code == 0;
  }
  void service() {
    refill();
    int rc = audio_stream_service(stream);
    if (rc != 0 && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) ok = false;
  }
  void open(StreamFeedSet* set, SoundEngine* engine, uint32_t seed) {
    AdpcmTestItem item;
    item.channels = 2;
    item.rate = 48000;
    item.blocks.assign(200, 40);  // about 4.7 s
    item.seed = seed;
    buffer = stream_shared_buffer(adpcm_test_item(item));
    ok = audio_stream_create(&owner, &g_unused_service, set, 1 << 17, 4, 64) == 0;
    stream = owner;
    for (int i = 0; ok && i < 10000 && !stream->format_known; ++i) service();
    ok = ok && stream->format_known && sound_voice_create(&voice, &owner, engine, 0x004, 50, 0x1000) == 0;
    ok = ok && sound_voice_bind(voice, &voice, &owner, &busy, 127) == 0;
    static const uint16_t angles[2] = {0xE000, 0x2000};
    ok = ok && sound_voice_setup(voice, 127, 127, 0, angles, 6) == 0 && sound_voice_start(voice) == 0;
    for (int i = 0; ok && i < 64; ++i) service();
  }
  void close() {
    if (voice) sound_voice_destroy_simple(&voice, &owner);
    StreamStepResult step;
    FileStatus status;
    for (int i = 0; owner && i < 100000; ++i) {
      int rc = audio_stream_destroy(&owner, &status, &step, 1);
      if (rc != ZARN_EBUSY && rc != ZARN_EAGAIN) break;
    }
    shared_buffer_release(&buffer);
  }
};

// The engine and what plays on it, with the core, ring and control the mix thread drives.
struct MixLoad {
  SoundInstanceRig rig;
  int32_t bank = -1;
  SoundPlayParams params = {};
  uint32_t instances = 0;
  SharedBlockProvider* provider = nullptr;
  std::unique_ptr<SoundOutputDouble> output;
  SoundCore core = {};
  MixThreadControl control = {};
  std::vector<BenchVoice> voices;
  bool ok = true;

  MixLoad(uint32_t instance_count, uint32_t voice_count) : instances(instance_count) {
    SoundLayerSpec layer;
    layer.sample_count = 4088;
    bank = rig.add_bank(sound_instrument_bank({{layer}}));
    sound_play_params_init(&params);
    params.velocity = 127;
    shared_block_provider_create(&provider);
    output = std::make_unique<SoundOutputDouble>(provider);
    core.engine = rig.engine;
    ok = stream_feed_set_init(&core.feed, SOUND_CORE_FEED_ENTRIES) == 0;
    ok = ok && mix_ring_create(&core.ring, provider, rig.engine) == 0;
    core.started = 1;
    ok = ok && mix_thread_control_init(&control, rig.engine, &rig.table, &core, 0.5f) == 0;
    voices.resize(voice_count);
    for (uint32_t i = 0; ok && i < voice_count; ++i) {
      voices[i].open(&core.feed, rig.engine, 7 + i);
      ok = voices[i].ok;
    }
    top_up();
  }
  ~MixLoad() {
    for (BenchVoice& v : voices) v.close();
    rig.stop_all();
    if (core.ring) mix_ring_destroy(&core.ring);
    stream_feed_set_destroy(&core.feed);
    output.reset();
    shared_block_provider_destroy(&provider);
  }
  // Starts instances until the count is back (the locking calls, as the engine thread makes them).
  void top_up() {
    sound_engine_lock(rig.engine);
    uint32_t n = rig.instances();
    sound_engine_unlock(rig.engine);
    for (; n < instances; ++n) {
      SoundInstance* in = nullptr;
      if (sound_instance_start(&rig.table, rig.blob(bank), bank, 0, 0, 0, SOUND_ENGINE_INSTANCE_RANGE, 40, &params,
                               &rig.random, &in) != 0) {
        ok = false;
        break;
      }
    }
  }
  void service_voices() {
    sound_engine_lock(rig.engine);
    for (BenchVoice& v : voices) {
      v.service();
      ok = ok && v.ok;
    }
    sound_engine_unlock(rig.engine);
  }
};

// Sets the native switch for one run and puts it back on.
struct NativeSwitch {
  explicit NativeSwitch(int64_t on) { native_blocks_enable(on != 0); }
  ~NativeSwitch() { native_blocks_enable(1); }
};

void BM_MixTick(benchmark::State& state) {
  NativeSwitch native(state.range(2));
  MixLoad load((uint32_t)state.range(0), (uint32_t)state.range(1));
  if (!load.ok) {
    state.SkipWithError("load did not start");
    return;
  }
  uint64_t spent = 0, most = 0;
  for (auto _ : state) {
    uint64_t t0 = now_ns();
    if (mix_thread_tick(&load.control) != 0 ||
        mix_thread_mix(&load.control, mix_ring_offset_of_cursor(load.output->cursor)) != 0) {
      state.SkipWithError("tick failed");
      break;
    }
    uint64_t t1 = now_ns() - t0;
    spent += t1;
    most = std::max(most, t1);
    state.PauseTiming();
    load.output->advance(480);
    load.output->played.clear();
    load.service_voices();
    load.top_up();
    state.ResumeTiming();
  }
  if (!load.ok) state.SkipWithError("the load stopped playing");
  double per_tick = state.iterations() ? (double)spent / (double)state.iterations() : 0.0;
  state.counters["us_per_tick"] = per_tick / 1e3;
  state.counters["us_per_tick_max"] = (double)most / 1e3;
  // Work per tick over the 10 ms period, in percent.
  state.counters["core_share_pct"] = per_tick / 1e7 * 100.0;
  state.counters["stream_records"] = (double)(2 * state.range(1));
}
BENCHMARK(BM_MixTick)
    ->ArgNames({"instances", "voices", "native"})
    ->Args({40, 0, 0})
    ->Args({40, 0, 1})
    ->Args({186, 0, 0})
    ->Args({186, 0, 1})
    ->Args({40, 4, 0})
    ->Args({40, 4, 1})
    ->Args({186, 16, 0})
    ->Args({186, 16, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// ---- the real thread -----------------------------------------------------------------------

// The output's play cursor follows the monotonic clock from g_clock_start at 48 kHz.
std::atomic<uint64_t> g_clock_start{0};

uint64_t clock_frames(uint64_t ns) { return (ns - g_clock_start.load()) * 48 / 1000000; }

int clocked_position(void*, void*, uint32_t* out) {
  *out = (uint32_t)(clock_frames(now_ns()) % MIX_RING_FRAMES) * MIX_RING_FRAME_BYTES;
  return 0;
}

// What the callbacks on the mix thread record.
struct TickLog {
  std::vector<uint64_t> ticks;  // preallocated: no allocation on the mix thread
  std::atomic<uint32_t> count{0};
  uint64_t lock_ns = 0, hold_sum = 0, hold_max = 0, holds = 0;
  uint64_t first_cpu = 0, last_cpu = 0;
  const MixRing* ring = nullptr;
  int64_t lead_min = MIX_RING_FRAMES;  // frames mixed ahead of the cursor as a tick begins
  uint64_t underruns = 0;              // ticks that found the cursor past the mixed frames
};

void log_pre_tick(void* user) {
  TickLog* log = static_cast<TickLog*>(user);
  log->lock_ns = now_ns();
  if (log->count.load(std::memory_order_relaxed) == 0) return;  // nothing mixed yet
  int64_t cursor = (int64_t)(clock_frames(log->lock_ns) % MIX_RING_FRAMES);
  int64_t lead = ((int64_t)log->ring->write_position - cursor + MIX_RING_FRAMES) % MIX_RING_FRAMES;
  if (lead > MIX_RING_LEAD + MIX_RING_CHUNK) lead -= MIX_RING_FRAMES;  // the cursor ran past
  log->lead_min = std::min(log->lead_min, lead);
  log->underruns += lead < 0;
}

void log_tick(void* user) {
  TickLog* log = static_cast<TickLog*>(user);
  uint32_t n = log->count.load(std::memory_order_relaxed);
  if (n < log->ticks.size()) log->ticks[n] = now_ns();
  uint64_t cpu = thread_cpu_ns();
  if (n == 0) log->first_cpu = cpu;
  log->last_cpu = cpu;
  log->count.store(n + 1, std::memory_order_release);
}

void log_post_mix(void* user) {
  TickLog* log = static_cast<TickLog*>(user);
  uint64_t hold = now_ns() - log->lock_ns;
  log->hold_sum += hold;
  log->hold_max = std::max(log->hold_max, hold);
  log->holds++;
}

// Installs the clocked cursor and the log's callbacks, and starts the thread.
bool start_clocked(MixLoad& load, TickLog& log, size_t ticks, AudioOutputThread** thread, int* priority_error) {
  log.ticks.assign(ticks, 0);
  log.ring = load.core.ring;
  load.output->ops.output_voice_position = clocked_position;
  g_clock_start.store(now_ns());
  load.control.pre_tick = {log_pre_tick, &log};
  load.control.post_mix = {log_post_mix, &log};
  MixThreadCallback entry = {log_tick, &log};
  int added = 0;
  if (mix_thread_add_tick_callback(&load.control, &entry, &added) != 0 || added != 1) return false;
  return mix_thread_start(thread, &load.control, priority_error) == 0;
}

double bench_seconds() {
  const char* text = getenv("ZARN_BENCH_MIX_SECONDS");
  double s = text ? atof(text) : 3.0;
  return s > 0 ? s : 3.0;
}

void BM_MixThreadRealClock(benchmark::State& state) {
  NativeSwitch native(state.range(2));
  for (auto _ : state) {
    MixLoad load((uint32_t)state.range(0), (uint32_t)state.range(1));
    TickLog log;
    double seconds = bench_seconds();
    AudioOutputThread* thread = nullptr;
    int priority_error = 0;
    if (!load.ok || !start_clocked(load, log, (size_t)(seconds * 100) + 200, &thread, &priority_error)) {
      state.SkipWithError("the thread did not start");
      return;
    }
    uint64_t end = now_ns() + (uint64_t)(seconds * 1e9);
    while (now_ns() < end) {
      load.service_voices();
      load.top_up();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    uint64_t stop_start = now_ns();
    int result = -1;
    int stopped = mix_thread_stop(&thread, &result);
    uint64_t stop_ns = now_ns() - stop_start;
    if (stopped != 0 || result != 0 || !load.ok) {
      state.SkipWithError("the thread failed");
      return;
    }
    uint32_t n = std::min<uint32_t>(log.count.load(std::memory_order_acquire), (uint32_t)log.ticks.size());
    double sum = 0, least = 1e18, most = 0, late = 0;
    for (uint32_t i = 1; i < n; ++i) {
      double gap = (double)(log.ticks[i] - log.ticks[i - 1]) / 1e6;
      sum += gap;
      least = std::min(least, gap);
      most = std::max(most, gap);
      late = std::max(late, (double)(log.ticks[i] - log.ticks[0]) / 1e6 - 10.0 * i);
    }
    double span = n > 1 ? (double)(log.ticks[n - 1] - log.ticks[0]) : 1.0;
    state.counters["ticks"] = n;
    state.counters["spacing_mean_ms"] = n > 1 ? sum / (n - 1) : 0;
    state.counters["spacing_min_ms"] = n > 1 ? least : 0;
    state.counters["spacing_max_ms"] = most;
    state.counters["late_max_ms"] = late;
    state.counters["hold_mean_us"] = log.holds ? (double)log.hold_sum / (double)log.holds / 1e3 : 0;
    state.counters["hold_max_us"] = (double)log.hold_max / 1e3;
    state.counters["core_share_pct"] = (double)(log.last_cpu - log.first_cpu) / span * 100.0;
    state.counters["lead_min_ms"] = (double)log.lead_min / 48.0;
    state.counters["underruns"] = (double)log.underruns;
    state.counters["stop_ms"] = (double)stop_ns / 1e6;
    state.counters["priority_error"] = priority_error;
  }
}
BENCHMARK(BM_MixThreadRealClock)
    ->ArgNames({"instances", "voices", "native"})
    ->Args({0, 0, 1})
    ->Args({40, 4, 0})
    ->Args({40, 4, 1})
    ->Args({186, 16, 0})
    ->Args({186, 16, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Plays the ring as the clocked cursor passes, noting the first frame with a non-zero
// sample at or after the frame it is armed at.
struct RingListener {
  SharedBlockProvider* provider = nullptr;
  SharedBlock* block = nullptr;
  std::atomic<bool> quit{false};
  std::atomic<uint64_t> armed_frame{UINT64_MAX};
  std::atomic<uint64_t> heard_frame{UINT64_MAX};
  bool failed = false;

  void run() {
    SharedBlockViewRequest request = {block, 0, MIX_RING_BYTES};
    SharedBlockView* view = nullptr;
    if (shared_block_view_acquire(provider, &request, &view) != 0) {
      failed = true;
      return;
    }
    uint64_t played = clock_frames(now_ns());
    int16_t frame[MIX_RING_CHANNELS];
    while (!quit.load()) {
      uint64_t cursor = clock_frames(now_ns());
      void* token = nullptr;
      if (shared_block_provider_lock(provider, &token) != 0) {
        failed = true;
        break;
      }
      for (; played < cursor; ++played) {
        uint64_t read = 0;
        shared_block_view_read(provider, token, view, (played % MIX_RING_FRAMES) * MIX_RING_FRAME_BYTES, frame,
                               sizeof frame, &read);
        if (played < armed_frame.load() || heard_frame.load() != UINT64_MAX) continue;
        for (int16_t s : frame) {
          if (s != 0) {
            heard_frame.store(played);
            break;
          }
        }
      }
      shared_block_provider_unlock(provider, token);
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    shared_block_view_release(provider, view);
  }
};

void BM_PlayToFirstSample(benchmark::State& state) {
  for (auto _ : state) {
    MixLoad load(0, 0);
    TickLog log;
    AudioOutputThread* thread = nullptr;
    int priority_error = 0;
    if (!load.ok || !start_clocked(load, log, 0, &thread, &priority_error)) {
      state.SkipWithError("the thread did not start");
      return;
    }
    RingListener listener;
    listener.provider = load.provider;
    listener.block = load.core.ring->block;
    std::thread device([&] { listener.run(); });
    std::vector<double> latencies;
    bool failed = false;
    for (int play = 0; play < 40 && !failed; ++play) {
      // Scattered over the tick's phase.
      std::this_thread::sleep_for(std::chrono::microseconds(300000 + (play * 3700) % 10000));
      uint64_t played_at = now_ns();
      listener.heard_frame.store(UINT64_MAX);
      listener.armed_frame.store(clock_frames(played_at));
      SoundResult result = {};
      sound_instrument_play_detached(&result, &load.rig.blobs, &load.rig.table, &load.rig.listeners, &load.rig.random,
                                     load.bank, 0, &load.params);
      if (result.error != 0) {
        failed = true;
        break;
      }
      uint64_t deadline = played_at + 10000000000ull;
      while (listener.heard_frame.load() == UINT64_MAX && now_ns() < deadline && !listener.failed) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      uint64_t heard = listener.heard_frame.load();
      if (heard == UINT64_MAX) {
        failed = true;
        break;
      }
      double heard_ns = (double)g_clock_start.load() + (double)heard * 1e9 / 48000.0;
      latencies.push_back((heard_ns - (double)played_at) / 1e6);
    }
    listener.quit.store(true);
    device.join();
    int result = -1;
    mix_thread_stop(&thread, &result);
    if (failed || result != 0 || latencies.empty()) {
      state.SkipWithError("no sample was heard");
      return;
    }
    std::sort(latencies.begin(), latencies.end());
    double sum = 0;
    for (double l : latencies) sum += l;
    state.counters["plays"] = (double)latencies.size();
    state.counters["latency_mean_ms"] = sum / (double)latencies.size();
    state.counters["latency_min_ms"] = latencies.front();
    state.counters["latency_max_ms"] = latencies.back();
    state.counters["priority_error"] = priority_error;
  }
}
BENCHMARK(BM_PlayToFirstSample)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
