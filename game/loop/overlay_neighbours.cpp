#include "game/loop/overlay_neighbours.h"

#include "host/common/status.h"

namespace {

int n_gameplay(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int n_step(void*, GameplayContext*, StepResult*) { return ZARN_ENOTSUP; }
int n_flag(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }

const OverlayNeighbourOps kUnbuilt = {nullptr,    n_gameplay, n_gameplay, n_gameplay, n_gameplay, n_flag,
                                      n_gameplay, n_step,     n_step,     n_flag,     n_gameplay, n_step};
const OverlayNeighbourOps* g_ops = &kUnbuilt;

}  // namespace

const OverlayNeighbourOps* overlay_neighbours_unbuilt(void) { return &kUnbuilt; }

const OverlayNeighbourOps* overlay_neighbours_install(const OverlayNeighbourOps* ops) {
  const OverlayNeighbourOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  // A caller can hand this back to install to restore the earlier table.
  return before;
}

const OverlayNeighbourOps* overlay_neighbours(void) { return g_ops; }
