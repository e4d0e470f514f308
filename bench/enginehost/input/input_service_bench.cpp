// The input service's request cycle and pump.
//
// BM_InputSampleRoundTrip: a sample of four virtual controllers requested from this thread
// while a host thread pumps the service and waits up to 1 ms for a wake between passes, as
// the main loop does. Target: p99 under 1 ms plus one wait slice.
// BM_InputFloodedPump: one pump with 1,000 joystick events in SDL's queue, which the pump
// removes. Target: p99 under 1 ms.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/bench_util.h"
#include "enginehost/input/input_service.h"
#include "tests/support/virtual_pad.h"

namespace {

uint64_t now_ns() { return (uint64_t)(bench_now_s() * 1e9); }

struct Wake {
  std::mutex m;
  std::condition_variable cv;
  bool pending = false;
};
void wake_fn(void* user) {
  Wake* w = static_cast<Wake*>(user);
  std::lock_guard<std::mutex> g(w->m);
  w->pending = true;
  w->cv.notify_one();
}
uint32_t always_focused(void*, SDL_Window*) { return 1; }

// Everything one service needs, made and torn down on the calling thread.
struct Rig {
  std::deque<VirtualPad> pads;
  SDL_Window* window = nullptr;
  SdlPadBackend* backend = nullptr;
  InputDeviceOps ops{};
  InputDeviceRegistry* registry = nullptr;
  HostInputMailbox* mailbox = nullptr;
  InputService* service = nullptr;
  PadSet set{};
  Wake wake;

  bool open() {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
    virtual_pad_sdl_begin();
    for (int i = 0; i < 4; ++i) {
      pads.emplace_back();
      virtual_pad_attach(&pads.back());
    }
    window = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_SHOWN);
    InputRegistryConfig rc = {4, 1};
    if (window == nullptr || sdl_pad_backend_create(&backend, 100) != 0 ||
        sdl_pad_backend_ops(backend, &ops) != 0 || input_registry_create(&registry, &rc, &ops) != 0 ||
        host_input_mailbox_create(&mailbox) != 0) {
      return false;
    }
    InputServiceConfig config = {registry, backend, window, mailbox, {wake_fn, &wake},
                                 {always_focused, nullptr}, 16, 100};
    InputServiceResult r;
    if (!input_service_create(&service, &config, &r)) return false;
    for (uint32_t i = 0; i < PAD_PORTS; ++i) set.pads[i] = input_service_pad(service, i);
    return true;
  }
  void close() {
    InputServiceResult r;
    input_service_destroy(&service, &r);
    host_input_mailbox_destroy(&mailbox);
    input_registry_destroy(&registry);
    sdl_pad_backend_destroy(&backend);
    if (window) SDL_DestroyWindow(window);
    for (VirtualPad& pad : pads) virtual_pad_detach(&pad);
    virtual_pad_sdl_end();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }
};

void report(benchmark::State& state, std::vector<uint64_t>& samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return;
  auto at = [&](double q) { return (double)samples[(size_t)(q * (double)(samples.size() - 1))] / 1000.0; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = (double)samples.back() / 1000.0;
}

void BM_InputSampleRoundTrip(benchmark::State& state) {
  Rig rig;
  std::atomic<int> ready{0};  // 1 running, -1 failed
  std::atomic<bool> stop{false};
  std::thread host([&] {
    if (!rig.open()) {
      ready.store(-1);
      rig.close();
      SDL_TLSCleanup();
      return;
    }
    ready.store(1);
    while (!stop.load()) {
      InputServiceResult r;
      input_service_pump(rig.service, &r);
      std::unique_lock<std::mutex> lock(rig.wake.m);
      rig.wake.cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return rig.wake.pending; });
      rig.wake.pending = false;
    }
    rig.close();
    SDL_TLSCleanup();  // SDL's per-thread data of a thread it did not start
  });
  while (ready.load() == 0) std::this_thread::yield();
  std::vector<uint64_t> samples;
  samples.reserve(1u << 16);
  uint64_t failures = 0;
  InputRequestQueue* queue = ready.load() == 1 ? input_service_queue(rig.service) : nullptr;
  for (auto _ : state) {
    if (queue == nullptr) break;
    PadSampleSet out;
    int32_t sys = 0;
    uint64_t t0 = now_ns();
    if (!input_request_sample(queue, &rig.set, &out, &sys)) failures++;
    if (samples.size() < samples.capacity()) samples.push_back(now_ns() - t0);
    benchmark::DoNotOptimize(out.records[0].axes[0]);
  }
  stop.store(true);
  host.join();
  if (queue == nullptr) state.SkipWithError("service set-up failed");
  if (failures) state.SkipWithError("a sample failed");
  report(state, samples);
}
BENCHMARK(BM_InputSampleRoundTrip)->UseRealTime();

void BM_InputFloodedPump(benchmark::State& state) {
  Rig rig;
  bool ready = rig.open();
  std::vector<uint64_t> samples;
  samples.reserve(1u << 16);
  for (auto _ : state) {
    if (!ready) break;
    state.PauseTiming();
    SDL_Event e{};
    e.type = SDL_JOYAXISMOTION;
    for (int i = 0; i < 1000; ++i) SDL_PushEvent(&e);
    state.ResumeTiming();
    uint64_t t0 = now_ns();
    InputServiceResult r;
    input_service_pump(rig.service, &r);
    if (samples.size() < samples.capacity()) samples.push_back(now_ns() - t0);
  }
  if (!ready) state.SkipWithError("service set-up failed");
  rig.close();
  report(state, samples);
}
BENCHMARK(BM_InputFloodedPump)->UseRealTime();

}  // namespace
