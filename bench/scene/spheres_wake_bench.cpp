#include <benchmark/benchmark.h>
#include <string.h>

#include "gfx/effects/emitter_definitions.h"
#include "scene/effects/collision_spheres.h"
#include "scene/effects/rider_wake.h"

namespace {

// Against the 11.1 ms step: 15 rider pairs under 0.3% (33 us) and six wake updates under
// 0.5% (55 us); six wakes snapshotted for two views under 0.5% of the 16.7 ms frame.

// The worst case: every root pair touches and no member pair does, so each pair runs all
// ten members of A against B's root and all ten of B (110 tests).
void BM_FifteenRiderPairsRootsTouchMembersApart(benchmark::State& state) {
  CollisionSpheres a = {}, b = {};
  for (CollisionSpheres* s : {&a, &b}) {
    s->root_radius = 92.0f;
    s->count = 10;
    s->valid = 1;
    s->root_centre[3] = 1.0f;
  }
  b.root_centre[0] = 150.0f;
  for (int i = 0; i < 10; i++) {
    // A's members near B's root, B's members far aside: every member of A meets B's root
    // but none meets a member of B.
    a.spheres[i].centre[0] = 100.0f;
    a.spheres[i].centre[1] = (float)i;
    a.spheres[i].centre[3] = 1.0f;
    a.spheres[i].radius = 15.0f;
    b.spheres[i].centre[0] = 150.0f;
    b.spheres[i].centre[2] = 200.0f + (float)i;
    b.spheres[i].centre[3] = 1.0f;
    b.spheres[i].radius = 15.0f;
  }
  const float k[4] = {3, 3, 3, 3}, h[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  for (auto _ : state) {
    for (int p = 0; p < 15; p++) {
      float push[4], point[4];
      int flag = 0;
      if (collision_spheres_contact(&a, &b, k, h, push, point, &flag) != 0 || flag)
        state.SkipWithError("unexpected contact");
      benchmark::DoNotOptimize(flag);
    }
  }
}
BENCHMARK(BM_FifteenRiderPairsRootsTouchMembersApart);

struct Wake {
  RiderWake wake = {};
  float velocity[4] = {900.0f, 50.0f, 0.0f, 0.0f};
  float spread[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  float alignment[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  float board[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float direction[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float lean = -1.0f, length = 1.0f, carve = 0.0f;
  float gate[4] = {};
  uint8_t reverse = 0;
  int32_t mode = 0;
  RiderWakeSurface surface = {1.0f, 1.0f, 1u};
  float h[4] = {};
  float colour[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  RiderWakeInput in = {};
  RiderWakeTuning tuning = {};
  Wake(const NoiseTable* noise) {
    in = {velocity, spread, alignment, board, direction, &lean, &length, &carve, gate, &reverse, &mode, &surface};
    const float t[16] = {0.1f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 1.0f, 5.0f, 1.0f,
                         0.0f, 1.0f, 5.0f, 1.0f, 0.5f, 0.2f, 1.0f};
    memcpy(tuning.t, t, sizeof t);
    tuning.reference = h;
    tuning.colour = colour;
    tuning.noise = noise;
    const float at[4] = {0, 0, 0, 1};
    rider_wake_create(&wake, 0, 40.0f, at);
  }
  ~Wake() { rider_wake_free(&wake); }
  int step() {
    board[3][0] += 15.0f;
    return rider_wake_update(&wake, &in, &tuning);
  }
};

void BM_SixWakeUpdates(benchmark::State& state) {
  static NoiseTable noise;
  noise_table_init_seeded(&noise);
  Wake* wakes[6];
  for (Wake*& w : wakes) w = new Wake(&noise);
  for (int i = 0; i < 60; i++)
    for (Wake* w : wakes) w->step();  // a full ring, as a carving rider has
  for (auto _ : state) {
    for (Wake* w : wakes)
      if (w->step() != 0) state.SkipWithError("update failed");
  }
  for (Wake* w : wakes) delete w;
}
BENCHMARK(BM_SixWakeUpdates);

void BM_SixWakeSnapshotsTwoViews(benchmark::State& state) {
  static NoiseTable noise;
  noise_table_init_seeded(&noise);
  Wake* wakes[6];
  for (Wake*& w : wakes) w = new Wake(&noise);
  for (int i = 0; i < 60; i++)
    for (Wake* w : wakes) w->step();
  static RiderWakeSnapshot snap;
  for (auto _ : state) {
    for (int view = 0; view < 2; view++)
      for (Wake* w : wakes)
        if (rider_wake_snapshot(&w->wake, 0, 1, &snap) != 0) state.SkipWithError("snapshot failed");
    benchmark::DoNotOptimize(snap.count);
  }
  for (Wake* w : wakes) delete w;
}
BENCHMARK(BM_SixWakeSnapshotsTwoViews);

}  // namespace
