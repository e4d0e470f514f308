// The map pictures' step runs every frame: with nothing to do it must cost under 5 us. And
// from the request to the picture on the map with the archive in the page cache: a
// 34,000-byte picture takes at most 3 load steps (frames). Between two steps a frame's
// time (16.7 ms) may pass while the read runs; the frames are counted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "files/file_request.h"
#include "frontend/map/mapgfx.h"
#include "tests/support/mapgfx_rig.h"

namespace {

std::vector<uint8_t> full_picture() {
  std::vector<uint8_t> p = mgrig::picture(64);
  p.resize(MAPGFX_BUFFER_BYTES, 0);
  return p;
}

void MapGfxIdleStep(benchmark::State& state) {
  mgrig::MapRig rig;
  if (!rig.started || rig.create() != 0) {
    state.SkipWithError("no map pictures");
    return;
  }
  int failed = 0;
  for (auto _ : state) failed |= mapgfx_load_step(rig.gfx);
  if (failed) state.SkipWithError("a step failed");
}
BENCHMARK(MapGfxIdleStep)->Unit(benchmark::kMicrosecond);

void MapGfxPictureLoad(benchmark::State& state) {
  mgrig::MapRig rig(true, {big_member("full.xsh", full_picture())});
  uint32_t slot = 0;
  if (!rig.started || rig.create() != 0 || mapgfx_attach_view(rig.gfx, mgrig::view(0), &slot) != 0) {
    state.SkipWithError("no map pictures");
    return;
  }
  double steps = 0, most = 0, loads = 0;
  int failed = 0;
  for (auto _ : state) {
    failed |= mapgfx_slot_request(rig.gfx, mgrig::view(0), slot, "full", "", 1);
    uint32_t n = 0;
    while (!failed && (rig.gfx->slots[slot].state != MAPGFX_LOADED || rig.gfx->slots[slot].texture < 0) && n < 100000) {
      failed |= mapgfx_load_step(rig.gfx);
      ++n;
      // The rest of the frame: the read may finish meanwhile.
      const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(16700);
      while (rig.gfx->slots[slot].request && std::chrono::steady_clock::now() < end) {
        int32_t done = 0;
        FileStatus st;
        file_request_poll(rig.gfx->slots[slot].request, &done, &st);
        if (done) break;
        std::this_thread::yield();
      }
    }
    steps += n;
    if (n > most) most = n;
    ++loads;
    state.PauseTiming();
    failed |= mapgfx_slot_clear(rig.gfx, mgrig::view(0), slot);
    rig.frames(MAPGFX_RELEASE_FRAMES + 1);
    failed |= mapgfx_load_step(rig.gfx);
    state.ResumeTiming();
  }
  if (failed) state.SkipWithError("a load failed");
  state.counters["frames_mean"] = loads ? steps / loads : 0;
  state.counters["frames_most"] = most;
}
BENCHMARK(MapGfxPictureLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
