/*
 * Times a streamer frame and a single reach query over one large synthetic course. The course is
 * built on first use and then shared by both benchmarks, because its 510,000 nodes are costly to
 * create. After the open succeeds, the section requests and regions are set straight to their
 * loaded and active states, so the timed calls meet a settled course. Both benchmarks check the
 * course's ok flag first and skip when the open was refused.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "game/world/section_streamer.h"
#include "gfx/draw/draw_context.h"
#include "tests/support/section_world_double.h"
#include "tests/support/xdb_builder.h"

// Defined in section_stream_bench.cpp, so the two benchmarks must be linked into the same program.
double bench_world_allocations();

namespace {

constexpr uint32_t kRegions = 255;
constexpr uint32_t kNodes = 2000;
constexpr uint32_t kSections = 4096;

// 255 regions, each a binary tree of 2,000 nodes whose every node owns one of 4,096
// sections, all attached and loaded: a frame walks the regions in reach, re-requests what
// it finds and loads nothing.
struct Course {
  SectionWorldDouble d;
  RenderSettings link{};
  CourseStreamHolder h;
  StreamLinkMain main{};
  StreamLinkSet links{&main, nullptr, 0};
  WorldParams params{};
  int object = 0;
  bool ok = false;

  Course() {
    XdbSpec s;
    // Two planes with zero normals and a constant of -1: the plane equation gives -1 at any point,
    // so the result does not depend on the viewpoint.
    const std::array<float, 8> always = {0, 0, 0, -1, 0, 0, 0, -1};
    for (uint32_t r = 0; r < kRegions; r++) {
      XdbRowSpec row;
      row.section = (int32_t)(r % kSections);
      row.root = (int32_t)(r * kNodes);
      s.rows.push_back(row);
      // Each region spans its own stretch of the course; the viewpoints reach a few.
      const float x = (float)r * 1000.0f;
      for (uint32_t i = 0; i < kNodes; i++) {
        XdbNodeSpec n;
        const uint32_t base = r * kNodes;
        n.box = {x, 0, 0, x + 1000.0f, 50, 50};
        n.planes = always;
        // Heap layout written as child and sibling links: node i has its first child at 2i + 1,
        // and an odd node links to i + 1 as its sibling. Node 1 thus has child 3 and sibling 2.
        // Nodes from 1,000 up are leaves, as 2 * 1,000 + 1 is past the last index, 1,999.
        n.child = 2 * i + 1 < kNodes ? (int32_t)(base + 2 * i + 1) : -1;
        n.sibling = (i % 2 == 1 && i + 1 < kNodes) ? (int32_t)(base + i + 1) : -1;
        // The sections wrap at 4,096, so the 2,000 nodes of one region name different sections
        // while distant regions share them.
        n.section = (int32_t)((base + i) % kSections);
        s.nodes.push_back(n);
      }
    }
    for (uint32_t k = 0; k < kSections; k++) s.sections.push_back(XdbSectionSpec{1, (uint16_t)k, 128 * k});
    d.xdb = xdb_build(s);
    section_holder_setup(&h, &d, &link);
    if (course_world_stream_open(&h, "BENCH", 100000, &object, &links, &params) != 0) return;
    for (uint64_t i = 0; i < h.file.table->section_count; i++) h.file.requests[i].state = SECTION_LOADED;
    for (uint32_t r = 0; r < kRegions; r++) h.streamer.regions[r].state = REGION_ACTIVE;
    const float a[4] = {500, 20, 20, 1}, b[4] = {900, 30, 30, 1};
    section_streamer_set_viewpoint(&h.streamer, 0, a, 3000.0f);
    section_streamer_set_viewpoint(&h.streamer, 1, b, 3000.0f);
    h.streamer.views[0].enabled = h.streamer.views[1].enabled = 1;
    ok = true;
  }
  ~Course() {
    // The regions are put back to idle before the release. A refused open skips this loop, since
    // the streamer's regions may not exist then, but the release is still called.
    for (uint32_t r = 0; ok && r < kRegions; r++) h.streamer.regions[r].state = REGION_IDLE;
    StepResult res{};
    course_world_stream_release(&h, &res);
  }
};

Course& course() {
  static Course c;
  return c;
}

// Budget: under 2% of the 16.7 ms frame (334 us).
void BM_SectionStreamerFrame(benchmark::State& state) {
  Course& c = course();
  if (!c.ok) {
    state.SkipWithError("open refused");
    return;
  }
  uint32_t tick = 1;
  const double before = bench_world_allocations();
  for (auto _ : state) {
    if (section_streamer_frame(&c.h, tick, tick) != 0) {
      state.SkipWithError("frame refused");
      return;
    }
    tick++;
  }
  const double after = bench_world_allocations();
  state.counters["allocations_per_frame"] =
      before < 0 ? -1.0 : (after - before) / (double)(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_SectionStreamerFrame)->Unit(benchmark::kMicrosecond);

// Budget: under 0.3% of the frame (50 us) per view.
void BM_SectionStreamerReach(benchmark::State& state) {
  Course& c = course();
  if (!c.ok) {
    state.SkipWithError("open refused");
    return;
  }
  uint32_t tick = 1;
  float reach = 0;
  int32_t valid = 0;
  for (auto _ : state) {
    section_streamer_reach_nearest(&c.h, 0, tick, tick, &reach, &valid);
    benchmark::DoNotOptimize(reach);
  }
}
BENCHMARK(BM_SectionStreamerReach)->Unit(benchmark::kMicrosecond);

}  // namespace
