/*
 * Swaps the conveyor kind's table in for the rig's lifetime and puts the earlier one back once the
 * actors are retired. The fixture model borrows pointers into the rig's own vectors.
 */
#include "tests/support/conveyor_rig.h"

#include <string.h>

ConveyorRig::ConveyorRig(bool with_set, uint32_t part_count) : rig(with_set) {
  before = actor_kind_ops_install(CONVEYOR_KIND, conveyor_kind_ops());
  const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  matrices.assign(part_count, identity);
  parents.assign(part_count, -1);
  // The special parts reach index 6, so a smaller model stays all identity and parentless. With 40
  // parts, part 6 names parent 90.
  if (part_count > 6) {
    matrices[0][12] = 10.0f;
    matrices[2] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    parents[2] = 0;
    parents[6] = (int32_t)part_count + 50;
  }
  // Taken once matrices has its final size; growing it later would leave these pointers dangling.
  for (uint32_t i = 0; i < part_count; ++i) parts.push_back(matrices[i].data());
  if (part_count > 6) parts[5] = nullptr;
  rig.world.fixture.model = {0, part_count, part_count, parts.data(), parents.data(), {0, 0}, 0, nullptr, nullptr};
}

ConveyorRig::~ConveyorRig() {
  rig.retire_everything();  // with the kind still installed
  actor_kind_ops_install(CONVEYOR_KIND, before);
}

Actor* ConveyorRig::make(float rate_u, float rate_v, float speed) {
  ConveyorParams p;
  conveyor_params_default(&p);
  p.speed = speed;
  p.rate_u = rate_u;
  p.rate_v = rate_v;
  p.flags[0] = 0x100 | 1;  // only the low byte counts
  p.flags[1] = 0x100;
  Actor* a = nullptr;
  return conveyor_create(&a, &rig.context, object(), &p) == 0 ? a : nullptr;
}
