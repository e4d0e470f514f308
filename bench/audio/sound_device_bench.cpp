// The sound device's engine-thread work over the scripted output and DSP.
//
// ChannelPump/16: one pass of the channel group's pump (what the device's periodic hook
// runs once per frame) over 16 open channels whose voices are bound and playing, with the
// real mix thread running beside it. Budget: under 0.3% of a 16.7 ms frame (50 us).
//
// DeviceAttachTeardown: an attach up to its first mix tick (the engine's tick counter
// moved), 16 channels opened, bound and playing, then the whole teardown until it
// reports done. Reported: attach_to_tick_ms (budget under 50 ms) and teardown_ms (under
// 100 ms). The argument is the number of bank instances playing beside the channels when
// the teardown starts (0 and 100).
//
// QueueToFirstSample: on a channel just opened, sound_channel_queue_memory of an item until
// its first non-zero sample passes the output's play cursor (the pump's bind included), which follows the monotonic clock at 48 kHz; the engine thread runs
// the device's hooks once per 16.7 ms frame. Reported: latency_mean_ms, _min_ms and
// _max_ms (budget under 60 ms).
//
// Run by hand on an idle machine: ./bench_audio --benchmark_filter='ChannelPump|DeviceAttach|QueueToFirst'
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/engine/core/sound_device.h"
#include "bench/support/clocked_ring.h"
#include "files/shared_buffer.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_instance_rig.h"

namespace {

struct DeviceBench {
  StreamServiceRig files;
  std::unique_ptr<SoundDeviceDoubles> doubles;
  std::unique_ptr<SoundDevice> device;
  std::vector<uint8_t> item;
  std::vector<std::vector<uint8_t>> memory;

  bool open() {
    x87_environment_init();
    AdpcmTestItem spec;
    spec.channels = 2;
    spec.blocks = std::vector<uint32_t>(400, 40);  // long enough to play through the run
    item = adpcm_test_item(spec);
    if (!files.open({bytes_file_of("music/a.str", item)})) return false;
    doubles = std::make_unique<SoundDeviceDoubles>();
    device = std::make_unique<SoundDevice>();
    return true;
  }
  bool attach() {
    return sound_device_attach(device.get(), &doubles->context, &doubles->module, files.service, nullptr) == 0;
  }
  void pump() {
    host_context_tick(&doubles->context);
    host_context_notify_run(&doubles->context, 0);
  }
  // Channels opened on the item and pumped until every voice plays.
  bool play(uint32_t count) {
    SoundPlayParams params;
    sound_play_params_init(&params);
    memory.assign(count, std::vector<uint8_t>(1 << 16));
    for (uint32_t i = 0; i < count; ++i) {
      ChannelOpenResult r = channel_group_open_memory(device->group, &params, 4, 64, memory[i].data(), memory[i].size());
      if (r.error != 0 || r.channel < 0) return false;
      SharedBuffer* buffer = stream_shared_buffer(item);
      ChannelItemResult q = sound_channel_queue_memory(device->group, (uint32_t)r.channel, buffer, 0, 0);
      shared_buffer_release(&buffer);
      if (q.error != 0) return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      pump();
      uint32_t playing = 0;
      for (uint32_t i = 0; i < count; ++i) {
        const SoundChannel& ch = device->group->channels[i];
        playing += ch.voice && ch.voice->playing;
      }
      if (playing == count) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
  // Bank instances started on the device's own table beside the channels.
  bool start_instances(uint32_t count) {
    if (count == 0) return true;
    SoundLayerSpec layer;
    layer.sample_count = 48000;  // a second: still playing when the teardown starts
    std::vector<uint8_t> bank = sound_instrument_bank({{layer}});
    SharedBuffer* shared = shared_buffer_create(bank.size());
    memcpy(shared_buffer_data(shared), bank.data(), bank.size());
    uint32_t index = 0;
    int error = 0;
    int added = bank_blob_table_add_shared(&device->blobs, shared, bank.size(), &index, &error);
    shared_buffer_release(&shared);
    if (added != 1) return false;
    SoundPlayParams params;
    sound_play_params_init(&params);
    params.velocity = 127;
    for (uint32_t i = 0; i < count; ++i) {
      SoundInstance* in = nullptr;
      if (sound_instance_start(&device->core->table, device->blobs.entries[index].blob, (int32_t)index, 0, 0, 0,
                               SOUND_ENGINE_INSTANCE_RANGE, 40, &params, &device->random, &in) != 0) {
        return false;
      }
    }
    return true;
  }
  bool detach() {
    SoundDetachResult r = {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!r.done && std::chrono::steady_clock::now() < deadline) {
      int rc = sound_device_detach(device.get(), &r);
      if (!r.done && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) return false;
    }
    return r.done == 1;
  }
  ~DeviceBench() {
    if (device && device->attached) detach();
    device.reset();
    doubles.reset();
  }
};

void BM_ChannelPump(benchmark::State& state) {
  DeviceBench b;
  if (!b.open() || !b.attach() || !b.play((uint32_t)state.range(0))) {
    state.SkipWithError("set-up failed");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(channel_group_pump(b.device->group));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["frame_share_pct"] = 100.0 * seconds / (double)state.iterations() / 16.7e-3;
}
BENCHMARK(BM_ChannelPump)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_DeviceAttachTeardown(benchmark::State& state) {
  double attach_ms = 0, teardown_ms = 0;
  for (auto _ : state) {
    DeviceBench b;
    if (!b.open()) {
      state.SkipWithError("set-up failed");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    if (!b.attach()) {
      state.SkipWithError("attach failed");
      return;
    }
    // The first tick's render moves the engine's mix tick.
    auto deadline = start + std::chrono::minutes(2);
    SoundEngine* e = b.device->core->engine;
    int32_t ticks = 0;
    while (ticks == 0 && std::chrono::steady_clock::now() < deadline) {
      if (sound_engine_lock(e) != 0) break;
      ticks = e->mix_tick;
      sound_engine_unlock(e);
      if (ticks == 0) std::this_thread::yield();
    }
    attach_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!b.play(16) || !b.start_instances((uint32_t)state.range(0))) {
      state.SkipWithError("play failed");
      return;
    }
    start = std::chrono::steady_clock::now();
    if (!b.detach()) {
      state.SkipWithError("teardown failed");
      return;
    }
    teardown_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["attach_to_tick_ms"] = attach_ms / (double)state.iterations();
  state.counters["teardown_ms"] = teardown_ms / (double)state.iterations();
}
BENCHMARK(BM_DeviceAttachTeardown)->Arg(0)->Arg(100)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QueueToFirstSample(benchmark::State& state) {
  for (auto _ : state) {
    DeviceBench b;
    if (!b.open()) {
      state.SkipWithError("set-up failed");
      return;
    }
    AdpcmTestItem spec;
    spec.channels = 2;
    spec.blocks = {8};  // 224 frames: played out within a frame or two
    std::vector<uint8_t> item = adpcm_test_item(spec);
    b.doubles->output.ops.output_voice_position = clocked_position;
    g_clock_start.store(clocked_now_ns());
    if (!b.attach()) {
      state.SkipWithError("attach failed");
      return;
    }
    RingListener listener;
    listener.provider = b.device->provider;
    listener.block = b.device->core->ring->block;
    std::thread output([&] { listener.run(); });
    SoundPlayParams params;
    sound_play_params_init(&params);
    std::vector<uint8_t> memory(1 << 16);
    std::vector<double> latencies;
    bool failed = false;
    // Frames of the engine thread until the condition holds, or 2 minutes.
    auto frames_until = [&](auto done) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!done() && std::chrono::steady_clock::now() < deadline) {
        b.pump();
        std::this_thread::sleep_for(std::chrono::microseconds(16700));
      }
      return done();
    };
    for (int play = 0; play < 30 && !failed; ++play) {
      ChannelOpenResult open =
          channel_group_open_memory(b.device->group, &params, 4, 64, memory.data(), memory.size());
      if (open.error != 0) {
        failed = true;
        break;
      }
      uint32_t c = (uint32_t)open.channel;
      SharedBuffer* buffer = stream_shared_buffer(item);
      uint64_t queued_at = clocked_now_ns();
      listener.heard_frame.store(UINT64_MAX);
      listener.armed_frame.store(clock_frames(queued_at));
      ChannelItemResult q = sound_channel_queue_memory(b.device->group, c, buffer, 0, 0);
      shared_buffer_release(&buffer);
      if (q.error != 0 ||
          !frames_until([&] { return listener.heard_frame.load() != UINT64_MAX || listener.failed.load(); }) ||
          listener.failed.load()) {
        failed = true;
        break;
      }
      double heard_ns = clock_frame_ns(listener.heard_frame.load());
      latencies.push_back((heard_ns - (double)queued_at) / 1e6);
      // Played out and released, its last frames past the cursor, before the next one.
      ChannelReleaseResult r = {};
      if (!frames_until([&] {
            if (!r.released) sound_channel_release(b.device->group, c, &r, 0);
            return r.released != 0;
          })) {
        failed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(120000 + (play * 3700) % 17000));
    }
    listener.quit.store(true);
    output.join();
    if (failed || latencies.empty()) {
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
  }
}
BENCHMARK(BM_QueueToFirstSample)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
