// A synthetic frame of 10,240 draw list entries (several layers, states and textures, a
// quarter with a release record) through the list and the batcher: recording must stay
// under 4% of the 16.7 ms frame (668 us), the sort under 2% (334 us), and execution with
// one request per entry, packet building and arena copies into the recording producer
// under 12% (2004 us). The records_per_frame counter shows what the list took from the
// heap in the measured frames (0 once the first frame made its records). The recording
// producer is a test double: product_us is the timed work without the time spent inside it
// (producer_us), the figure the budgets judge.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/support/bench_util.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/graphics_batcher.h"
#include "host/float/x87_env.h"
#include "tests/support/draw_quad.h"
#include "tests/support/draw_rig.h"

namespace {

const float kWhite[4] = {1, 1, 1, 1};
DrawQuad* g_quad;

void draw_one(void*, DrawContext* d) {
  static const BatcherBindings kOne = {1, {0, 0, 0}};
  DrawRequest r = g_quad->packet;
  graphics_batcher_draw(d->batcher, &r, &kOne);
}
const DrawHandler kDraw = draw_one;
void no_release(DrawCommand*) {}

struct Frame {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  DrawQuad quad{640, 480, 0, 0, 16, 16, kWhite};
  std::vector<TextureSlot> slots = std::vector<TextureSlot>(64);
  std::vector<RenderStateRecord> keys;
  DrawCommand command = {&kDraw};
  uint32_t frame = 0;

  Frame() {
    x87_environment_init();
    g_quad = &quad;
    draw_list_create(&list, &first);
    rig.renderer()->draw_list = &list;
    rig.batcher->colour_target = 0xC0;
    for (uint32_t i = 0; i < slots.size(); ++i) rig.d->textures.slots[i] = &slots[i];
    std::mt19937 gen(11);
    for (uint32_t i = 0; i < DRAW_LIST_BANK_ENTRIES; ++i) {
      RenderStateRecord r = render_state_default_record();
      r.control = (uint32_t)(gen() % 33) << 26 | (uint32_t)(gen() % 8) << 5;
      r.blend = RENDER_BLEND_DEFAULT ^ ((uint32_t)(gen() % 4) << 2);
      r.state = RENDER_STATE_DEFAULT ^ (gen() & 0x3u);
      r.textures[0] = (int16_t)(gen() % slots.size());
      keys.push_back(r);
    }
  }
  ~Frame() {
    rig.renderer()->draw_list = nullptr;
    for (uint32_t i = 0; i < slots.size(); ++i) rig.d->textures.slots[i] = nullptr;
    draw_list_destroy(&list);
  }
  void rotate() {
    rig.producer.clear();
    rig.d->frame_index = (int32_t)++frame;
    const uint32_t bank = frame & 1;
    DrawBankBlock* token = nullptr;
    draw_list_hold_bank(&list, bank, &token);
    list.banks[bank].count = 0;
    list.banks[bank].root = nullptr;
    draw_list_hold_release(&list, token);
  }
  bool record() {
    for (uint32_t i = 0; i < keys.size(); ++i) {
      DrawListEntry* e = draw_list_entry_alloc(rig.d, &list, &keys[i]);
      if (!e) return false;
      if (i % 4 == 0 ? !draw_entry_attach_textures_release(e, &command, no_release)
                     : !draw_entry_attach_textures(e, &command))
        return false;
    }
    return true;
  }
  void sort() { draw_list_sort(rig.d, &list); }
  void execute() {
    draw_list_execute(&list, rig.d, DRAW_LIST_LAST_LAYERS);
    graphics_batcher_flush(rig.batcher, BATCHER_FLUSH_FRAME_END);
  }
  void whole() {
    rotate();
    record();
    sort();
    execute();
  }
};

enum Phase { RECORD, SORT, EXECUTE };

void run(benchmark::State& state, Phase phase, double budget_us) {
  Frame f;
  if (!f.rig.started) state.SkipWithError("no draw context");
  f.whole();
  f.whole();
  const uint64_t records = f.list.records_allocated;
  double timed_s = 0.0, inside_s = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    f.rotate();
    if (phase != RECORD) f.record();
    if (phase == EXECUTE) f.sort();
    const double inside0 = f.rig.producer.seconds_inside(), t0 = bench_now_s();
    state.ResumeTiming();
    if (phase == RECORD && !f.record()) state.SkipWithError("recording failed");
    if (phase == SORT) f.sort();
    if (phase == EXECUTE) f.execute();
    state.PauseTiming();
    timed_s += bench_now_s() - t0;
    inside_s += f.rig.producer.seconds_inside() - inside0;
    if (phase == RECORD) f.sort();
    if (phase != EXECUTE) f.execute();
    state.ResumeTiming();
  }
  if (draw_context_failed(f.rig.d)) state.SkipWithError("the frame failed");
  state.counters["budget_us"] = budget_us;
  const double n = state.iterations() ? (double)state.iterations() : 1.0;
  state.counters["producer_us"] = inside_s / n * 1e6;
  state.counters["product_us"] = (timed_s - inside_s) / n * 1e6;
  state.counters["records_per_frame"] =
      benchmark::Counter((double)(f.list.records_allocated - records), benchmark::Counter::kAvgIterations);
}

void BM_DrawListRecordFrame(benchmark::State& state) { run(state, RECORD, 668.0); }
void BM_DrawListSortFrame(benchmark::State& state) { run(state, SORT, 334.0); }
void BM_DrawListExecuteFrame(benchmark::State& state) { run(state, EXECUTE, 2004.0); }
BENCHMARK(BM_DrawListRecordFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawListSortFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawListExecuteFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
