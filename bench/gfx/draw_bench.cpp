// The draw context's per-command work: applying the render states of a full recorded frame
// (10,240 commands, the list's maximum) must stay under 2% of the 16.7 ms frame (334 us);
// the worst snapshot walk and a cache-hit bind are reported per call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string.h>
#include <vector>

#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "host/float/x87_env.h"
#include "tests/support/draw_rig.h"

namespace {

const uint32_t kFrameCommands = 10240;

// A frame recorded with one of eight views, blend presets and state bits changing every
// 16 commands and textures from 96 cached images, then sorted as the list executes it.
std::vector<RenderStateRecord> recorded_frame() {
  std::mt19937 gen(7);
  std::vector<RenderStateRecord> frame;
  RenderStateRecord r = render_state_default_record();
  for (uint32_t i = 0; i < kFrameCommands; ++i) {
    if (i % 256 == 0) r.control = (r.control & ~RENDER_CONTROL_VIEW_MASK) | (gen() % 8);
    if (i % 16 == 0) {
      r.blend = (r.blend & ~(0x1Fu << 2)) | ((uint32_t)(gen() % 11) << 2);
      r.state = (r.state & ~0xFFu) | (gen() & 0xFF);
    }
    if (i % 3 == 0) r.textures[0] = (int16_t)(gen() % 96);
    r.textures[1] = (i % 5 == 0) ? (int16_t)(gen() % 96) : (int16_t)-1;
    frame.push_back(r);
  }
  // The list executes its entries sorted by the record, layer and view first.
  std::sort(frame.begin(), frame.end(), [](const RenderStateRecord& a, const RenderStateRecord& b) {
    if (a.control != b.control) return a.control < b.control;
    if (a.blend != b.blend) return a.blend < b.blend;
    if (a.state != b.state) return a.state < b.state;
    return memcmp(a.textures, b.textures, sizeof a.textures) < 0;
  });
  return frame;
}

void BM_ApplyStateRecordedFrame(benchmark::State& state) {
  x87_environment_init();
  DrawRig rig;
  if (!rig.started) state.SkipWithError("no draw context");
  std::vector<TextureSlot> slots(96);
  for (uint32_t i = 0; i < slots.size(); ++i) {
    slots[i].image = (uint64_t)(i + 1) << 4;
    rig.d->textures.slots[i] = &slots[i];
  }
  for (uint32_t v = 0; v < 8; ++v) {
    draw_view_set_perspective(rig.d, 0.8f, 30.0f, 100.0f + (float)v);
    draw_view_snapshot_index(rig.d);
  }
  const std::vector<RenderStateRecord> frame = recorded_frame();
  for (auto _ : state) {
    for (const RenderStateRecord& r : frame) {
      if (!draw_context_apply_state(rig.d, &r, nullptr)) {
        state.SkipWithError("apply failed");
        break;
      }
    }
    benchmark::DoNotOptimize(rig.batcher->state_writes);
  }
  state.counters["budget_us"] = 334.0;
  for (uint32_t i = 0; i < slots.size(); ++i) rig.d->textures.slots[i] = nullptr;
}
BENCHMARK(BM_ApplyStateRecordedFrame)->Unit(benchmark::kMicrosecond);

// Every snapshot of the bank taken and the view equal to the last one: each call walks all
// 32 before it matches.
void BM_SnapshotIndexWorstCase(benchmark::State& state) {
  x87_environment_init();
  DrawRig rig;
  if (!rig.started) state.SkipWithError("no draw context");
  for (uint32_t v = 0; v < VIEW_SNAPSHOTS; ++v) {
    draw_view_set_perspective(rig.d, 0.8f, 30.0f, 100.0f + (float)v);
    draw_view_snapshot_index(rig.d);
  }
  draw_view_set_perspective(rig.d, 0.8f, 30.0f, 100.0f + (float)(VIEW_SNAPSHOTS - 1));
  for (auto _ : state) {
    rig.d->view_dirty = 1;
    benchmark::DoNotOptimize(draw_view_snapshot_index(rig.d));
  }
}
BENCHMARK(BM_SnapshotIndexWorstCase)->Unit(benchmark::kNanosecond);

void BM_CacheHitBind(benchmark::State& state) {
  DrawRig rig;
  graphics_batcher_bind_stage(rig.batcher, 0, 0x100);
  graphics_batcher_bind_stage(rig.batcher, 0, 0x200);
  uint64_t images[2] = {0x100, 0x200};
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(graphics_batcher_bind_stage(rig.batcher, 0, images[i++ & 1]));
  }
  if (rig.producer.count(RENDER_KIND_IMAGE_USABLE) != 2) state.SkipWithError("a bind went to the host");
}
BENCHMARK(BM_CacheHitBind)->Unit(benchmark::kNanosecond);

}  // namespace
