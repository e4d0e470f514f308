// One pad sample's device reads: four virtual game controllers, each read once through the
// registry and the SDL backend (joystick lock, controller update, layout check, 6 axes and
// 20 buttons), as the host does 60 times a second. A timeline moves one stick and one
// button on every pad each sample, so the stored states change as in play.
//
// Counters: p50/p99/max of the four reads in microseconds, and p99_frame_percent, the p99
// as a share of the 16.7 ms frame (target under 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "bench/support/bench_util.h"
#include "enginehost/input/input_device.h"
#include "enginehost/input/sdl_pad_backend.h"
#include "tests/support/virtual_pad.h"

namespace {

uint64_t now_ns() { return (uint64_t)(bench_now_s() * 1e9); }

void BM_InputFourPadReads(benchmark::State& state) {
  const uint32_t kPads = 4;
  virtual_pad_sdl_begin();
  std::deque<VirtualPad> pads(kPads);
  for (VirtualPad& pad : pads) virtual_pad_attach(&pad);
  SdlPadBackend* backend = nullptr;
  InputDeviceOps ops;
  InputDeviceRegistry* registry = nullptr;
  InputRegistryConfig config = {kPads, 1};
  uint64_t serials[kPads] = {};
  bool ready = sdl_pad_backend_create(&backend, 100) == 0 && sdl_pad_backend_ops(backend, &ops) == 0 &&
               input_registry_create(&registry, &config, &ops) == 0;
  for (uint32_t i = 0; ready && i < kPads; ++i) {
    InputDeviceIdentity id = {INPUT_KIND_VIRTUAL, 0, virtual_pad_identity_value(&pads[i])};
    ready = input_registry_open(registry, &id, &serials[i], nullptr) == 0;
  }
  std::vector<uint64_t> samples;
  samples.reserve(1u << 20);
  uint64_t failures = 0;
  uint32_t step = 0;
  for (auto _ : state) {
    if (!ready) break;
    state.PauseTiming();
    for (VirtualPad& pad : pads) {
      virtual_pad_axis(&pad, SDL_CONTROLLER_AXIS_LEFTX, (int)(step * 97 % 65536) - 32768);
      virtual_pad_button(&pad, SDL_CONTROLLER_BUTTON_A, (int)(step & 1));
    }
    step++;
    state.ResumeTiming();
    uint64_t t0 = now_ns();
    for (uint32_t i = 0; i < kPads; ++i) {
      InputDeviceState s;
      if (input_registry_read(registry, serials[i], &s, 0, nullptr) != 0) failures++;
      benchmark::DoNotOptimize(s.generation);
    }
    if (samples.size() < samples.capacity()) samples.push_back(now_ns() - t0);
  }
  if (!ready) state.SkipWithError("controller set-up failed");
  if (failures) state.SkipWithError("a read failed");
  input_registry_destroy(&registry);
  sdl_pad_backend_destroy(&backend);
  for (VirtualPad& pad : pads) virtual_pad_detach(&pad);
  virtual_pad_sdl_end();
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    auto at = [&](double q) { return (double)samples[(size_t)(q * (double)(samples.size() - 1))] / 1000.0; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = (double)samples.back() / 1000.0;
    state.counters["p99_frame_percent"] = at(0.99) / 16666.7 * 100.0;
  }
}
BENCHMARK(BM_InputFourPadReads)->UseRealTime();

}  // namespace
