// A menu sound asked with ui_sound_play on a second thread, until its first mixed frame: the
// engine thread runs its loop (the owner calls posted to it, the slot update and one mix
// tick every 10 ms period) over a created sound system on the scripted output, and the
// asking thread waits in the owner call as a screen does. Budget: under 20 ms (one frame
// plus one 10 ms mix period). Reported: latency_mean_ms, _min_ms and _max_ms.
//
// Run by hand on an idle machine (Release): ./bench_audio --benchmark_filter=UiSoundToMix
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/game/sound_system.h"
#include "audio/game/ui_audio.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

// The engine loop's queue of owner calls: the poster waits until the loop ran its call.
struct OwnerQueue {
  std::mutex m;
  std::condition_variable cv;
  void (*fn)(void*) = nullptr;
  void* data = nullptr;
  bool ran = false;
  bool closing = false;
};
OwnerQueue* g_queue = nullptr;

int post_and_wait(void*, DrawContext*, void (*fn)(void*), void* data, int32_t*) {
  std::unique_lock<std::mutex> lock(g_queue->m);
  if (g_queue->closing) return 0;
  g_queue->fn = fn;
  g_queue->data = data;
  g_queue->ran = false;
  g_queue->cv.wait(lock, [] { return g_queue->ran || g_queue->closing; });
  return g_queue->ran ? 1 : 0;
}

std::vector<XisoInputFile> ui_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(19, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

void BM_UiSoundToMix(benchmark::State& state) {
  for (auto _ : state) {
    x87_environment_init();
    SoundSystemRig rig;
    if (!rig.start(ui_files()) || rig.create() != 0) {
      state.SkipWithError("no sound system");
      return;
    }
    SoundSystem* s = rig.audio->sound_system;
    UiSoundEvents* u = &s->menu_music;
    int renderer = 0;
    u->renderer = reinterpret_cast<GameRenderer*>(&renderer);
    const BankSlot saved = s->host.banks.slots[UI_SOUND_BANK_SLOT];
    s->host.banks.slots[UI_SOUND_BANK_SLOT].state = 1;
    s->host.banks.slots[UI_SOUND_BANK_SLOT].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    s->mix.bus[UI_SOUND_GAIN_BUS].final_gain = 1.0f;
    SoundDevice* device = &rig.audio->device;
    if (sound_device_hold_mix(device) != 0 || !device->core) {
      s->host.banks.slots[UI_SOUND_BANK_SLOT] = saved;
      state.SkipWithError("the mixer cannot be held");
      return;
    }
    MixRing* ring = device->core->ring;
    SoundOutputDouble& output = rig.device.output;
    OwnerQueue queue;
    g_queue = &queue;
    rig.slots.ops.draw_context_run_on_owner = post_and_wait;

    std::atomic<int64_t> asked_ns{0};
    std::atomic<int> plays_done{0};
    std::atomic<bool> failed{false};
    constexpr int kPlays = 30;
    // The screen's thread: each menu sound once the last one was heard.
    std::atomic<int> heard{0};
    std::thread screen([&] {
      for (int play = 0; play < kPlays && !failed.load(); ++play) {
        while (heard.load() < play && !failed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Between periods, at a varying offset.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + (play * 1373) % 9000));
        asked_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
        int32_t error = 0;
        if (!ui_sound_play(u, 2, &error)) failed.store(true);
        plays_done.fetch_add(1);
      }
    });

    // The engine thread's loop, on the thread that owns the sound system.
    std::vector<double> latencies;
    Clock::time_point next = Clock::now();
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(2);
    int quiet_periods = 0;
    bool waiting = false;
    while ((int)latencies.size() < kPlays && !failed.load() && Clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(queue.m);
        if (queue.fn && !queue.ran) {
          queue.fn(queue.data);
          queue.fn = nullptr;
          queue.ran = true;
          waiting = true;
          queue.cv.notify_all();
        }
      }
      const size_t from = output.played.size();
      const uint32_t at = output.cursor.load() / MIX_RING_FRAME_BYTES;
      if (sound_slots_monitor(&s->host, 0.01f) != 0 || sound_device_mix_tick(device) != 0) {
        failed.store(true);
        break;
      }
      const uint32_t frames = (ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
      if (frames && !output.advance(frames)) {
        failed.store(true);
        break;
      }
      const bool loud = std::any_of(output.played.begin() + (long)from, output.played.end(), [](int16_t v) { return v; });
      if (waiting && loud) {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        latencies.push_back((double)(now - asked_ns.load()) / 1e6);
        waiting = false;
        quiet_periods = 0;
      }
      // The next sound once this one has played out.
      if (!waiting && !loud && ++quiet_periods > 3) heard.store((int)latencies.size());
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    {
      std::lock_guard<std::mutex> lock(queue.m);
      queue.closing = true;
      queue.cv.notify_all();
    }
    failed.store(failed.load() || (int)latencies.size() < kPlays);
    heard.store(kPlays);
    screen.join();
    g_queue = nullptr;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
    s->host.banks.slots[UI_SOUND_BANK_SLOT] = saved;
    if (failed.load() || latencies.empty()) {
      state.SkipWithError("a menu sound was not heard");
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
BENCHMARK(BM_UiSoundToMix)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
