#include <benchmark/benchmark.h>

#include <vector>

#include "game/world/course_paths.h"
#include "tests/support/course_path_builder.h"

namespace {

// Six riders each asking four cursor searches of a 200-segment line per step, every rider
// moving a little along it between steps (the step budget is 11.1 ms).
void BM_CursorSearchesPerStep(benchmark::State& state) {
  CoursePathPayload payload;
  CoursePathSpec line;
  for (int i = 0; i < 200; ++i) line.segments.push_back({{i % 2 ? 0.6f : 0.8f, i % 2 ? 0.8f : 0.6f, 0}, 40.0f});
  payload.lines.push_back(line);
  payload.routes.push_back(line);
  std::vector<uint8_t> bytes = payload.build();
  CoursePathData d{};
  if (course_path_parse(bytes.data(), bytes.size(), &d) != 0) {
    state.SkipWithError("parse");
    return;
  }
  CoursePathCursor cursors[6][4];
  for (auto& rider : cursors)
    for (auto& c : rider) c = CoursePathCursor{{0, 0, 0, 1}, 0, -1};
  float travelled[6] = {0, 300, 900, 1500, 2400, 3600};
  for (auto _ : state) {
    for (int r = 0; r < 6; ++r) {
      float at[4];
      course_path_point_at(&d.lines[0], travelled[r], at, nullptr);
      at[1] += 3.0f;
      for (auto& c : cursors[r]) {
        float out[4], lateral, along;
        course_path_nearest_find(&d.lines[0], at, out, &c, &lateral, &along);
        benchmark::DoNotOptimize(along);
      }
      travelled[r] += 7.0f;
      if (travelled[r] > 7900.0f) travelled[r] = 0.0f;
    }
  }
  course_path_data_free(&d);
}
BENCHMARK(BM_CursorSearchesPerStep);

}  // namespace
