#include "game/loop/sim_neighbours.h"

#include "host/common/status.h"
#include "host/platform/clock.h"

namespace {

// Every operation of a subsystem that does not exist yet refuses; the generic lambda takes
// the signature of the slot it fills.
constexpr auto kNo = [](auto...) { return (int)ZARN_ENOTSUP; };

uint64_t monotonic_now(void*) {
  uint64_t now = 0;
  platform_perf_counter_ns(&now);
  return now;
}

ActorRegistry* no_registry(void*, GameplayContext*) { return nullptr; }
ReplayManager* no_manager(void*, GameplayContext*) { return nullptr; }
void no_free(void*, GameplayContext*) {}

const SimRiderOps kRiders = {nullptr, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo,
                             kNo,     kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo};
const SimBridgeOps kBridge = {nullptr, monotonic_now, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo};
const SimReplayOps kReplay = {nullptr, no_manager, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo};
const SimWorldOps kWorld = {nullptr, no_registry, kNo, kNo, kNo, kNo, kNo, kNo};
const SimSceneOps kScene = {nullptr, kNo, kNo, kNo, no_free};
const SimNeighbours kUnbuilt = {&kRiders, &kBridge, &kReplay, &kWorld, &kScene};

}  // namespace

const SimNeighbours* sim_neighbours_unbuilt(void) { return &kUnbuilt; }
