// The loading page module: its load entry over synthetic data (the race layouts, the
// two-player match page and two portraits) must stay under 100 ms of worker time so the page
// shows well before a course has loaded, and its update and draw together under 5% of the
// 16.7 ms frame (835 us).
#include <benchmark/benchmark.h>

#include <memory>

#include "tests/support/loading_page_rig.h"

namespace {

void retire(EngineProcess* p) {
  for (int i = 0; i < 8 && !engine_result_flag(p->ops->destroy(p), ENGINE_RESULT_DONE_SHIFT); ++i) {
  }
}

void BM_LoadingPageLoadEntry(benchmark::State& state) {
  auto r = std::make_unique<PageRig>();
  r->module->session = 2;  // a match of two: both riders' portraits
  r->session.players[0].character = 4;
  r->session.players[1].character = 1;
  FrameParts frame(r->draw);
  if (!r->ok || !frame.ok) {
    state.SkipWithError("rig");
    return;
  }
  for (auto _ : state) {
    LoadingPageModule* m = r->make(LOADING_RACE);
    if (!m) {
      state.SkipWithError("create");
      return;
    }
    m->header.job.run(&m->header.job);
    state.PauseTiming();
    const bool ok = m->header.job.error == 0 && m->pictures.count == 2;
    retire(&m->header);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("load entry");
      return;
    }
  }
}
BENCHMARK(BM_LoadingPageLoadEntry)->Unit(benchmark::kMillisecond);

void BM_LoadingPageFrame(benchmark::State& state) {
  auto r = std::make_unique<PageRig>();
  r->module->session = 1;
  r->module->course_id = 2;
  FrameParts frame(r->draw);
  LoadingPageModule* m = r->ok && frame.ok ? r->loaded(LOADING_RACE) : nullptr;
  if (!m || r->last_error || m->header.ops->start(&m->header) != 0) {
    state.SkipWithError("rig");
    if (m) retire(&m->header);
    return;
  }
  EngineProcess* p = &m->header;
  for (auto _ : state) {
    const uint64_t updated = p->ops->update(p);
    const uint64_t drawn = p->ops->draw(p);
    if (engine_result_error(updated) || engine_result_error(drawn)) {
      state.SkipWithError("frame");
      break;
    }
    benchmark::DoNotOptimize(drawn);
  }
  retire(p);
}
BENCHMARK(BM_LoadingPageFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
