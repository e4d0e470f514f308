// The poses drawing asks for in one presented frame: six riders, each interpolated
// between its two last physics steps.
#include <benchmark/benchmark.h>
#include <string.h>

#include "game/rider/frame/pose_timeline.h"
#include "gfx/model/model_pose.h"

namespace {

const int kToken = 0;

struct Timeline {
  ModelInstance* m = nullptr;
  PoseTimeline tl = {};

  explicit Timeline(uint32_t bones) {
    model_instance_create(&m);
    model_instance_nodes_create(m, bones, 0);
    for (int i = 0; i < 4; ++i) m->scale[i] = 1.0f;
    for (uint32_t i = 0; i < bones; ++i) {
      memset(&m->world[i], 0, sizeof m->world[i]);
      m->world[i].rotation[3] = 1.0f;
    }
    tl.instance = m;
    tl.ready = 1;
    tl.generation = 1;
    for (uint64_t step = 1; step <= 3; ++step) {
      m->world[0].rotation[2] = 0.01f * (float)step;
      model_instance_publish_pose(m);
      const StepIdentity id = {&kToken, 1, step, 90, (uint32_t)step};
      PoseTimelineEntry e = {};
      rider_model_timeline_take(&tl, &id, &e);
      rider_model_timeline_push(&tl, &e);
    }
  }
  ~Timeline() {
    for (PoseTimelineEntry& e : tl.entries) pose_timeline_entry_release(&e);
    model_instance_free(m);
  }
};

// A rider skeleton of 60 bones; under 0.5 % of a 16.7 ms frame is 83 us for the six.
void BM_SixRiderPoseSamples(benchmark::State& state) {
  Timeline* riders[6];
  for (Timeline*& r : riders) r = new Timeline(60);
  const StepIdentity a = {&kToken, 1, 2, 90, 2};
  const StepIdentity b = {&kToken, 1, 3, 90, 3};
  for (auto _ : state) {
    for (Timeline* r : riders) {
      PoseBuffer* out = nullptr;
      benchmark::DoNotOptimize(rider_model_pose_sample(&r->tl, &a, &b, 1, 0.5f, &out));
      pose_buffer_release(&out);
    }
  }
  for (Timeline* r : riders) delete r;
}
BENCHMARK(BM_SixRiderPoseSamples);

}  // namespace
