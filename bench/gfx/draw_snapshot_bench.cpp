// Replaying a held interface: a 2,000-entry snapshot re-emitted into the bank must stay
// under 2% of the 16.7 ms frame (334 us). The list reset between frames is left out.
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_snapshot.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "host/float/x87_env.h"
#include "tests/support/text_rig.h"

namespace {

// Records 2,000 sprite entries once, captures them from the list into a snapshot, and then times
// the replay of that snapshot into the same list. Before each replay the list and the bank's
// snapshot state are reset with the clock stopped, so passes do not pile up.
void BM_SnapshotReplay2000Entries(benchmark::State& state) {
  x87_environment_init();
  TextRig t;
  if (!t.rig.started) state.SkipWithError("no draw context");
  DrawContext* d = t.d();
  const uint32_t bank = (uint32_t)d->frame_index & 1u;
  for (int16_t& s : d->state->textures) s = -1;
  d->pass_tag = DRAW_PASS_INTERFACE;
  d->frame_vertex_count = 8000;
  std::vector<SpriteCommand> sprites(2000);
  for (uint32_t i = 0; i < 2000; i++) {
    // Each command starts four vertices after the last. The final one starts at 4 * 1999 = 7996,
    // so its four end exactly at the vertex count of 8000 and the start still fits in int16_t.
    sprites[i] = SpriteCommand{&draw_command_handlers[DRAW_CMD_SPRITES], nullptr, 0, (int16_t)(4 * i)};
    DrawListEntry* e = draw_list_entry_alloc(d, &t.list, d->state);
    // The element's address is handed over, so the vector is sized up front and not grown
    // afterwards.
    if (!e || !draw_entry_attach_textures(e, (DrawCommand*)&sprites[i])) state.SkipWithError("no entry");
  }
  DrawSnapshot* snapshot = nullptr;
  if (draw_snapshot_capture(&snapshot, d, &t.list, 0, 0, 1) != 0) state.SkipWithError("capture failed");
  for (auto _ : state) {
    state.PauseTiming();
    draw_list_reset(&t.list);
    draw_view_snapshots_reset(d, bank);
    d->frame_vertex_count = 8000;
    state.ResumeTiming();
    if (draw_snapshot_replay(snapshot, d, &t.list) != 0) state.SkipWithError("replay failed");
    benchmark::DoNotOptimize(t.list.banks[bank].count);
  }
  draw_list_reset(&t.list);
  draw_snapshot_free(&snapshot);
  state.counters["budget_us"] = 334.0;
}
BENCHMARK(BM_SnapshotReplay2000Entries)->Unit(benchmark::kMicrosecond);

}  // namespace
