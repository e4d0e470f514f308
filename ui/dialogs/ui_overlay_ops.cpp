/*
 * Swaps the dialogs' overlay table through one pointer, which starts at a pair answering 129.
 */
#include "ui/dialogs/ui_overlay_ops.h"

namespace {

int unbuilt_retain(GameplayContext*) { return 129; }
int unbuilt_release(GameplayContext*) { return 129; }

const UiOverlayOps kUnbuilt = {unbuilt_retain, unbuilt_release};
const UiOverlayOps* g_ops = &kUnbuilt;

}  // namespace

const UiOverlayOps* ui_overlay_ops_unbuilt(void) { return &kUnbuilt; }
const UiOverlayOps* ui_overlay_ops(void) { return g_ops; }
const UiOverlayOps* ui_overlay_ops_install(const UiOverlayOps* ops) {
  const UiOverlayOps* before = g_ops;
  // Only the pointer is kept, so the table must outlive its installation.
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
