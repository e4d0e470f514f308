// The effect buckets' per-frame walks: 2,000 nodes over the nine buckets, one update walk of
// each game bucket (1 to 6) and the draw walk of buckets 1, 5, 6, 2, 3, 4 for each of two
// views (target: under 1% of the 16.7 ms frame), and the cost of one insert and unlink with
// 10 and 10,000 nodes in the bucket (constant time).
#include <benchmark/benchmark.h>

#include <vector>

#include "scene/effects/effect_buckets.h"

namespace {

struct BenchNode {
  EffectNode node;
  uint64_t work;
};

EffectResult b_release(EffectNode* n) {
  effect_node_unlink(n);
  return effect_result_make(0, 0, true);
}
EffectResult b_answer(EffectNode*, EffectNode*) { return effect_result_make(0, 0, true); }
EffectResult b_draw(EffectNode* n, const EffectDrawArgs*) {
  benchmark::DoNotOptimize(++reinterpret_cast<BenchNode*>(n)->work);
  return 0;
}
EffectResult b_update(EffectNode* n, const EffectUpdateRecord*) {
  benchmark::DoNotOptimize(++reinterpret_cast<BenchNode*>(n)->work);
  return 0;
}
EffectResult b_step(EffectNode*) { return 0; }
const EffectNodeOps kOps = {b_release, b_answer, b_answer, b_draw, b_update, b_step};

struct Set {
  EffectBuckets set{};
  std::vector<BenchNode> nodes;
  explicit Set(size_t count, int32_t only_bucket = -1) : nodes(count) {
    effect_buckets_open(&set, 9);
    for (size_t i = 0; i < count; ++i) {
      nodes[i] = BenchNode{{&kOps, nullptr, nullptr, nullptr}, 0};
      effect_bucket_insert(&set, only_bucket >= 0 ? only_bucket : (int32_t)(i % 9), &nodes[i].node);
    }
  }
  ~Set() { effect_buckets_close(&set); }
};

void BM_EffectBucketsFrame(benchmark::State& state) {
  Set s(2000);
  const EffectUpdateRecord update = {};
  const EffectDrawArgs draw = {};
  for (auto _ : state) {
    int rc = 0;
    for (int32_t b = 1; b <= 6; ++b) rc |= effect_bucket_update(&s.set, b, &update);
    for (int view = 0; view < 2; ++view) rc |= effect_buckets_draw_all(&s.set, &draw);
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_EffectBucketsFrame)->Unit(benchmark::kMicrosecond);

// One insert at the head and one unlink of the same node.
void BM_EffectBucketInsertUnlink(benchmark::State& state) {
  Set s((size_t)state.range(0), 3);
  BenchNode extra{{&kOps, nullptr, nullptr, nullptr}, 0};
  for (auto _ : state) {
    effect_bucket_insert(&s.set, 3, &extra.node);
    effect_node_unlink(&extra.node);
  }
  benchmark::DoNotOptimize(extra.node.next);
}
BENCHMARK(BM_EffectBucketInsertUnlink)->Arg(10)->Arg(10000);

}  // namespace
