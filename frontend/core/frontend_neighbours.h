// The in-game overlays that the front-end screens reach upward: the pause check, the
// overlay render layer's references and view, and the session screen's close. Until the
// overlays fill the table every entry answers 129.
#pragma once

#include <stdint.h>

struct DrawContext;
struct UiScreen;

struct FrontendNeighbours {
  void* context;
  // 1 with *paused when the pause menu took over, 0 with *err.
  int (*pause_check)(void* context, void* game, int32_t force, int32_t* paused, uint32_t* err);
  int (*overlay_layer_retain)(void* context, void* layer, uint32_t* err);
  int (*overlay_layer_release)(void* context, void* layer, uint32_t* err);
  int (*overlay_layer_apply_view)(void* context, void* layer, DrawContext* draw, uint32_t* err);
  int (*session_screen_close)(void* context, UiScreen* screen, int32_t* done, uint32_t* err);
};

const FrontendNeighbours* frontend_neighbours_unbuilt(void);
const FrontendNeighbours* frontend_neighbours(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const FrontendNeighbours* frontend_neighbours_install(const FrontendNeighbours* ops);
