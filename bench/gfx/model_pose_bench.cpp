// Model poses: quat_slerp over 10^6 pairs against the same slerp written with the C
// library's acos, sin and cos (budget: within 2x of it), and six riders of 64 nodes
// composed and published per frame (budget with the palettes and skinned emits of the
// drawing: under 3% of a 16.7 ms frame, 0.5 ms). Run by hand on an idle machine.
#include <benchmark/benchmark.h>
#include <math.h>

#include <vector>

#include "gfx/model/model_pose.h"
#include "host/float/x87_env.h"

namespace {

struct Pairs {
  std::vector<float> a, b;
  Pairs() {
    uint32_t seed = 12345;
    auto next = [&] {
      seed = seed * 1664525u + 1013904223u;
      return (float)((seed >> 8) & 0xFFFF) / 65536.0f - 0.5f;
    };
    for (int i = 0; i < 4096 * 4; ++i) {
      a.push_back(next());
      b.push_back(next());
    }
  }
};

// The reference: the same steps with the C library's functions.
void slerp_library(const float* a, const float* b, double t, float* out) {
  double qa[4], qb[4], la = 0, lb = 0, d = 0;
  for (int i = 0; i < 4; ++i) qa[i] = a[i], qb[i] = b[i], la += qa[i] * qa[i], lb += qb[i] * qb[i];
  la = sqrt(la), lb = sqrt(lb);
  for (int i = 0; i < 4; ++i) qa[i] /= la, qb[i] /= lb, d += qa[i] * qb[i];
  if (d < 0) {
    for (double& c : qb) c = -c;
    d = -d;
  }
  if (d > 1) d = 1;
  double wa = 1 - t, wb = t;
  if (d <= 0.9995) {
    double theta = acos(d);
    wb = sin(theta * t) / sqrt((1 + d) * (1 - d));
    wa = cos(theta * t) - d * wb;
  }
  double r[4], len = 0;
  for (int i = 0; i < 4; ++i) r[i] = wa * qa[i] + wb * qb[i], len += r[i] * r[i];
  len = sqrt(len);
  for (int i = 0; i < 4; ++i) out[i] = (float)(r[i] / len);
}

void QuatSlerpMillion(benchmark::State& state) {
  x87_environment_init();  // as the engine thread does
  Pairs p;
  float out[4];
  for (auto _ : state) {
    for (int i = 0; i < 1000000; ++i) {
      int k = (i & 4095) * 4;
      quat_slerp(&p.a[k], &p.b[k], 0.37, out);
      benchmark::DoNotOptimize(out);
    }
  }
}
BENCHMARK(QuatSlerpMillion)->Unit(benchmark::kMillisecond);

void QuatSlerpLibraryMillion(benchmark::State& state) {
  x87_environment_init();  // as the engine thread does
  Pairs p;
  float out[4];
  for (auto _ : state) {
    for (int i = 0; i < 1000000; ++i) {
      int k = (i & 4095) * 4;
      slerp_library(&p.a[k], &p.b[k], 0.37, out);
      benchmark::DoNotOptimize(out);
    }
  }
}
BENCHMARK(QuatSlerpLibraryMillion)->Unit(benchmark::kMillisecond);

void SixRidersComposeAndPublish(benchmark::State& state) {
  x87_environment_init();  // as the engine thread does
  const uint32_t nodes = 64;
  std::vector<ModelNode> table_nodes(nodes);
  for (uint32_t i = 0; i < nodes; ++i) table_nodes[i].parent = (int16_t)(i == 0 ? -1 : (i - 1) / 2);
  ModelNodeTable table = {table_nodes.data(), nodes, nullptr, 0};
  ModelInstance* riders[6] = {};
  for (ModelInstance*& m : riders) {
    model_instance_create(&m);
    model_instance_parts_create(m);
    model_instance_nodes_create(m, nodes, 8);
    m->parts[0].nodes = &table;
    m->part_count = 1;
    for (uint32_t i = 0; i < nodes; ++i) {
      float rot[4] = {0.1f, 0.2f, 0.3f, 0.9273618f};
      float pos[4] = {0.1f * (float)i, 0.5f, 0.25f, 1.0f};
      for (int k = 0; k < 4; ++k) m->local_rotation[i][k] = rot[k], m->local_position[i][k] = pos[k];
    }
  }
  const ModelPose roots[2] = {{{1, 2, 3, 1}, {0, 0, 0, 1}}, {{0, 0, 0, 1}, {0, 0, 0, 1}}};
  for (auto _ : state) {
    for (ModelInstance* m : riders) {
      model_instance_compose_pose(m, roots, nullptr);
      model_instance_publish_pose(m);
    }
    benchmark::DoNotOptimize(riders[5]->current);
  }
  for (ModelInstance* m : riders) model_instance_free(m);
}
BENCHMARK(SixRidersComposeAndPublish)->Unit(benchmark::kMicrosecond);

}  // namespace
