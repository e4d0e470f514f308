// How a peak map view holds one picture slot of the map pictures: the picture asked for by
// the view (the overview, or a peak's), the change through a cleared slot, and once per
// frame the picture's fade-in with the peak outlines and the "you are here" markers.
// Engine thread only; codes as the map pictures give them.
#pragma once

#include <stdint.h>

struct MapGraphics;
struct UiImage;
struct UiPage;

enum : uint8_t { MAPGFX_VIEW_IDLE = 0, MAPGFX_VIEW_PENDING = 1, MAPGFX_VIEW_LOADING = 2 };

struct MapGfxView {
  int32_t slot;  // -1 when not attached
  int32_t shown;  // 0 none, 1 the overview, 2 + p peak p
  int32_t pending;
  uint8_t attached;
  uint8_t state;
  uint8_t picture_shown;  // the loaded picture is on the map; cleared when a choice is made
  uint8_t spare;
  float fade;  // the map picture's alpha, 0..1
};

void peakmap_view_init(MapGfxView* view);
int peakmap_view_attach(MapGfxView* view, MapGraphics* gfx);
// View 0 shows the overview, views 1 and 2 the peak's picture; 16 while a different
// change is under way.
int peakmap_gfx_show(MapGfxView* view, MapGraphics* gfx, uint32_t map_view, uint32_t peak);
int peakmap_view_detach(MapGfxView* view, MapGraphics* gfx);
int peakmap_outline_update(MapGfxView* view, MapGraphics* gfx, UiPage* template_page, UiImage* picture,
                           uint32_t map_view, uint32_t map_mode, uint32_t peak, int info_toggle, int choice_made);
