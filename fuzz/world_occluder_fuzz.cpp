// The course world's occluder records: the fuzz bytes cut into 208-byte registration
// records (up to 40, more than the candidates a view can hold), each copied into the set,
// then a view from the origin along +y chooses its occluders and a few spheres are tested,
// before and after every other record is removed.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "game/actors/world_occluder.h"

namespace {

// Eye x, y, z are the course's x, z, y: a permutation, its own inverse.
const OccluderCamera kCamera = {{1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}};
// A perspective with near 1 and far 10000 (row vectors: clip w is the eye z).
const float kFar = 10000.0f, kNear = 1.0f;
const float kProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, kFar / (kFar - kNear), 1,
                               0, 0, -kNear * kFar / (kFar - kNear), 0};
const float kBoxMin[4] = {-1e6f, -1e6f, -1e6f, 1}, kBoxMax[4] = {1e6f, 1e6f, 1e6f, 1};
const float kSpheres[][4] = {{0, 2000, 0, 10}, {0, 500, 0, 10}, {300, 5000, 200, 400}, {0, -100, 0, 1}};

void view_and_test(WorldOccluderSet* set) {
  const OccluderView view = {&kCamera, kCamera.world_to_eye, kProjection};
  if (world_occluders_prepare(set, &view, kBoxMin, kBoxMax) != 0) return;
  for (const float* s : kSpheres) {
    int hidden = -1;
    if (world_occluders_test(set, s, &hidden) != 0 || (hidden != 0 && hidden != 1)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t count = size / WORLD_OCCLUDER_RECORD_SIZE < 40 ? size / WORLD_OCCLUDER_RECORD_SIZE : 40;
  WorldOccluderSet set = {};
  std::vector<WorldOccluder*> slots(count, nullptr);
  for (size_t i = 0; i < count; ++i) {
    if (world_occluder_add(&set, &slots[i], data + i * WORLD_OCCLUDER_RECORD_SIZE, WORLD_OCCLUDER_RECORD_SIZE) != 0)
      abort();
  }
  view_and_test(&set);
  for (size_t i = 0; i < count; i += 2) {
    if (world_occluder_remove(&set, &slots[i]) != 0 || slots[i]) abort();
  }
  view_and_test(&set);
  world_occluders_release(&set);
  return 0;
}
