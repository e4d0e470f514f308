// The camera's per-step costs: two views, each updating a three-entry mode stack per 11.1 ms
// step and evaluating it per frame (target: under 0.1% of the step, about 11 us), the solve
// of a 13-knot curve (reported), and sequential curve evaluation (target: under 50 ns).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "scene/camera/camera_mode.h"
#include "scene/camera/cubic_spline.h"

namespace {

struct BenchMode {
  CameraMode head;
  float eye[4], target[4], lens[3];
  uint32_t ticks;
};
BenchMode* bm(CameraMode* m) { return reinterpret_cast<BenchMode*>(m); }
int m_start(CameraMode*, uint32_t) { return 0; }
int m_reset(CameraMode*, uint32_t, uint32_t) { return 0; }
int m_release(CameraMode*) { return 0; }
int m_evaluate(CameraMode* m, const CameraWorldFrame*, CameraSample* out) {
  memcpy(out->eye, bm(m)->eye, sizeof out->eye);
  return 0;
}
int m_update(CameraMode* m, uint32_t, uint32_t) {
  bm(m)->eye[0] += 0.01f;
  bm(m)->ticks++;
  return 0;
}
float* m_lens(CameraMode* m) { return bm(m)->lens; }
float* m_target(CameraMode* m) { return bm(m)->target; }
const CameraModeOps k_ops = {m_start, m_reset, m_release, m_evaluate, m_update, m_lens, m_target};

void push(CameraModeStack* s, float rate) {
  CameraMode* m = (CameraMode*)calloc(1, sizeof(BenchMode));
  m->ops = &k_ops;
  camera_mode_stack_push(s, &m, rate, 1, 0);
}

void BM_TwoViewsStepAndFrame(benchmark::State& state) {
  CameraModeStack stacks[2] = {};
  CameraWorldFrame frame{};
  // Rates so small that all three entries stay in the blend for the whole run.
  for (auto& s : stacks)
    for (int i = 0; i < 3; i++) push(&s, 1e-9f);
  for (auto& s : stacks) s.head->weight = 0.5f, s.head->next->weight = 0.3f, s.head->next->next->weight = 0.2f;
  uint32_t tick = 0;
  for (auto _ : state) {
    for (auto& s : stacks) {
      benchmark::DoNotOptimize(camera_mode_stack_update(&s, tick));
      CameraSample out;
      benchmark::DoNotOptimize(camera_mode_stack_evaluate(&s, &frame, &out));
      float lens[3];
      benchmark::DoNotOptimize(camera_mode_stack_blend_lens(&s, lens));
    }
    tick++;
  }
  for (auto& s : stacks) camera_mode_stack_clear(&s);
}
BENCHMARK(BM_TwoViewsStepAndFrame);

void BM_SplineSolve13(benchmark::State& state) {
  CubicSpline s{};
  for (auto _ : state) {
    cubic_spline_init(&s, 13, 0, 0, 0);
    for (int i = 0; i < 13; i++) cubic_spline_add_knot(&s, (float)i * 0.33f, (float)(i * i) - 3.0f * (float)i);
    benchmark::DoNotOptimize(s.knots[0].d);
  }
  cubic_spline_free(&s);
}
BENCHMARK(BM_SplineSolve13)->Unit(benchmark::kMicrosecond);

void BM_SplineSequentialEval(benchmark::State& state) {
  CubicSpline s{};
  cubic_spline_init(&s, 13, 0, 0, 0);
  for (int i = 0; i < 13; i++) cubic_spline_add_knot(&s, (float)i * 0.33f, (float)(i * i));
  float x = 0.0f, out = 0.0f;
  for (auto _ : state) {
    if (cubic_spline_eval(&s, x, &out)) x = 0.0f;  // past the end: start over
    x += 1.0f / 60.0f;
    benchmark::DoNotOptimize(out);
  }
  cubic_spline_free(&s);
}
BENCHMARK(BM_SplineSequentialEval);

}  // namespace
