// The sound device's engine-thread work over the scripted output and DSP.
//
// ChannelPump/16: one pass of the channel group's pump (what the device's periodic hook
// runs once per frame) over 16 open channels whose voices are bound and playing, with the
// real mix thread running beside it. Budget: under 0.3% of a 16.7 ms frame (50 us).
//
// DeviceAttachTeardown: an attach up to its first mix tick (the engine's tick counter
// moved), 16 channels opened, bound and playing, then the whole teardown until it
// reports done. Reported: attach_to_tick_ms (budget under 50 ms) and teardown_ms (under
// 100 ms).
//
// Run by hand on an idle machine: ./bench_audio --benchmark_filter='ChannelPump|DeviceAttach'
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/engine/core/sound_device.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/sound_device_doubles.h"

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
    if (!b.play(16)) {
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
BENCHMARK(BM_DeviceAttachTeardown)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
