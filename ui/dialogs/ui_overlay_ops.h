// The overlay render layer as the dialogs reach it: the in-game overlays above the UI fill
// this table; until they do, both entries answer 129.
#pragma once

#include <stdint.h>

struct GameplayContext;

struct UiOverlayOps {
  // One reference on the context's overlay render layer: 0, 22 without a layer, 132 when
  // the count is full.
  int (*overlay_layer_retain)(GameplayContext* context);
  // Drops one reference: 0, 22 without a layer or when the count is already 0.
  int (*overlay_layer_release)(GameplayContext* context);
};

const UiOverlayOps* ui_overlay_ops_unbuilt(void);
const UiOverlayOps* ui_overlay_ops(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const UiOverlayOps* ui_overlay_ops_install(const UiOverlayOps* ops);
