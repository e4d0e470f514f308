// The sound device attached over the real output, DSP, stream and block provider (the
// wiring's table), its stream on SDL's dummy driver.
//
// PlayToDevice: sound_instrument_play of a bank instrument on the engine thread until the
// first non-zero sample of a block handed to the device (the SDL port's release of the
// buffer, where SDL_QueueAudio takes it). Budget: under 40 ms (one mix tick, the ring's
// 960-frame lead, one block). Reported: latency_mean_ms, _min_ms and _max_ms; the device's
// own queue (2 periods + 256 frames) comes on top and is not in the figure.
//
// Run by hand on an idle machine (Release): ./bench_audio --benchmark_filter=PlayToDevice
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/engine/core/sound_device.h"
#include "audio/engine/output/render_device_port.h"
#include "audio/engine/sound_engine_wiring.h"
#include "audio/engine/voice/sound_play.h"
#include "files/shared_buffer.h"
#include "host/float/x87_env.h"
#include "host/runtime/monotonic.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/test_env.h"

namespace {

uint64_t now_ns() {
  uint64_t ns = 0;
  monotonic_now_ns(&ns);
  return ns;
}

// The system's port with a look at every block handed to the device.
struct WatchedPort {
  RenderDeviceOps ops;
  RenderDevicePort port;
  const RenderDevicePort* system;
  int16_t* samples = nullptr;  // the stream's thread only
  std::atomic<uint64_t> heard_ns{0};
};
WatchedPort g_port;

int32_t watched_create(void*, void** out) { return g_port.system->ops->create(g_port.system->param, out); }
int32_t watched_get_buffer(void* d, uint32_t frames, int16_t** out) {
  int32_t rc = g_port.system->ops->get_buffer(d, frames, out);
  g_port.samples = rc == 0 ? *out : nullptr;
  return rc;
}
int32_t watched_release_buffer(void* d, uint32_t frames, int silent) {
  if (!silent && g_port.samples && g_port.heard_ns.load() == 0 &&
      std::any_of(g_port.samples, g_port.samples + frames * RENDER_CHANNELS, [](int16_t s) { return s != 0; })) {
    g_port.heard_ns.store(now_ns());
  }
  g_port.samples = nullptr;
  return g_port.system->ops->release_buffer(d, frames, silent);
}

void BM_PlayToDevice(benchmark::State& state) {
  for (auto _ : state) {
    x87_environment_init();
    test_env_set("SDL_AUDIODRIVER", "dummy");
    g_port.system = render_device_port_system();
    g_port.ops = *g_port.system->ops;
    g_port.ops.create = watched_create;
    g_port.ops.get_buffer = watched_get_buffer;
    g_port.ops.release_buffer = watched_release_buffer;
    g_port.port = RenderDevicePort{&g_port.ops, nullptr};
    g_port.heard_ns.store(1);  // nothing armed yet

    StreamServiceRig files;
    if (!files.open({bytes_file_of("music/none.str", {0})})) {
      state.SkipWithError("file service");
      return;
    }
    auto doubles = std::make_unique<SoundDeviceDoubles>();
    SoundEngineWiring wiring = {};
    SoundOutputOps ops = {};
    sound_engine_output_ops_fill(&ops, &wiring);
    wiring.port = &g_port.port;
    SoundNeighbours neighbours = {&ops, &doubles->module_ops, nullptr};
    const SoundNeighbours* before = sound_neighbours_install(&neighbours);
    auto device = std::make_unique<SoundDevice>();
    if (sound_device_attach(device.get(), &doubles->context, &doubles->module, files.service, nullptr) != 0) {
      sound_neighbours_install(before);
      state.SkipWithError("attach failed");
      return;
    }
    SoundLayerSpec layer;
    layer.sample_count = 4800;  // 0.1 s at the bank's rate
    std::vector<uint8_t> bank = sound_instrument_bank({{layer}});
    SharedBuffer* shared = shared_buffer_create(bank.size());
    memcpy(shared_buffer_data(shared), bank.data(), bank.size());
    uint32_t index = 0;
    int error = 0;
    int added = bank_blob_table_add_shared(&device->blobs, shared, bank.size(), &index, &error);
    shared_buffer_release(&shared);
    std::vector<double> latencies;
    bool failed = added != 1;
    SoundPlayParams params;
    sound_play_params_init(&params);
    params.velocity = 127;
    for (int play = 0; play < 30 && !failed; ++play) {
      SoundInstanceList list = {};
      SoundResult r = {};
      g_port.heard_ns.store(0);
      uint64_t started = now_ns();
      sound_instrument_play(&r, &device->blobs, &device->core->table, &device->voice_setup, &device->random,
                            (int32_t)index, 0, &params, &list);
      if (r.error != 0 || r.code < 0) {
        failed = true;
        break;
      }
      auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (g_port.heard_ns.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      uint64_t heard = g_port.heard_ns.load();
      if (heard == 0) {
        failed = true;
        break;
      }
      latencies.push_back((double)(heard - started) / 1e6);
      // Played out (and its reverb tail gone) before the next one.
      std::this_thread::sleep_for(std::chrono::milliseconds(400 + (play * 37) % 17));
      SoundListStop stop = {};
      while (!stop.done && std::chrono::steady_clock::now() < deadline) {
        sound_instance_list_stop(&device->core->table, &list, &stop);
        if (!stop.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    SoundDetachResult d = {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!d.done && std::chrono::steady_clock::now() < deadline) {
      sound_device_detach(device.get(), &d);
      if (!d.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sound_device_retire_callback(device.get());
    sound_device_unregister(device.get());
    sound_neighbours_install(before);
    if (failed || latencies.empty()) {
      state.SkipWithError("no sample reached the device");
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
BENCHMARK(BM_PlayToDevice)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
