// The overlay operations the game loop's dispatchers reach above it: the overlay render
// layer at the presentation's open and close, the gameplay UI manager, the UI and message
// stages, the two overlay teardown items, the stop check, the state-15 frame and the game
// flow's overlay stop. The product fills the table; until an entry is built it answers 129.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameplayContext;

struct OverlayNeighbourOps {
  void* context;
  // The gameplay's overlay render layer, made at the presentation's open and given up at
  // its close (0 also when none is held; 16 while overlay screens hold it).
  int (*layer_create)(void* context, GameplayContext* gameplay);
  int (*layer_release)(void* context, GameplayContext* gameplay);
  int (*ui_create)(void* context, GameplayContext* gameplay);
  int (*ui_destroy)(void* context, GameplayContext* gameplay);
  // The gameplay module's UI stage; *simulate 1 when the simulation stage runs this frame.
  int (*ui_stage)(void* context, GameplayContext* gameplay, int32_t* simulate);
  int (*messages_stage)(void* context, GameplayContext* gameplay);
  int (*sequencer_teardown)(void* context, GameplayContext* gameplay, StepResult* out);
  int (*overlays_teardown)(void* context, GameplayContext* gameplay, StepResult* out);
  // *blocked 1 while overlay screens keep the module's stop waiting.
  int (*stop_blocked)(void* context, GameplayContext* gameplay, int32_t* blocked);
  int (*state15_frame)(void* context, GameplayContext* gameplay);
  int (*flow_stop)(void* context, GameplayContext* gameplay, StepResult* out);
};

const OverlayNeighbourOps* overlay_neighbours_unbuilt(void);
// Installs a table (null: the stand-ins); returns the one it replaces.
const OverlayNeighbourOps* overlay_neighbours_install(const OverlayNeighbourOps* ops);
// The table in force; never null.
const OverlayNeighbourOps* overlay_neighbours(void);
