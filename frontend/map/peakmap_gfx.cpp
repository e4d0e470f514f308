/*
 * Swaps the picture in a map view's slot and fades it in on the map. peakmap_gfx_show changes the
 * picture in resumable stages and then drops picture_shown; peakmap_outline_update, run per frame,
 * waits for the slot to load, hands its texture to the map image and raises the alpha. Both need a
 * view attached by peakmap_view_attach, and they share their progress through MapGfxView.
 */
#include "frontend/map/peakmap_gfx.h"

#include "frontend/map/mapgfx.h"
#include "host/common/name_hash.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_page.h"

namespace {

void show(UiPage* page, const char* name, bool visible) {
  UiElement* e = ui_page_find_element(&page->table, name_hash(name));
  if (!e) return;
  if (visible) {
    e->flags |= UI_ELEMENT_VISIBLE;
  } else {
    e->flags &= ~UI_ELEMENT_VISIBLE;
  }
}

bool usable(const MapGfxView* v) { return v->attached && v->slot >= 0 && v->slot < (int32_t)MAPGFX_SLOTS; }

}  // namespace

void peakmap_view_init(MapGfxView* v) {
  if (!v) return;
  *v = MapGfxView{};
  v->slot = -1;
}

int peakmap_view_attach(MapGfxView* v, MapGraphics* gfx) {
  if (!v || !gfx) return 22;
  if (v->attached) return 16;
  uint32_t slot = 0;
  const int rc = mapgfx_attach_view(gfx, v, &slot);
  if (rc) return rc;
  // The reset comes before slot and attached are set, as it would wipe both.
  peakmap_view_init(v);
  v->slot = (int32_t)slot;
  v->attached = 1;
  return 0;
}

// A failing call leaves state at PENDING or LOADING; a repeat for the same picture goes on from
// there, so a slot already cleared is not cleared again.
int peakmap_gfx_show(MapGfxView* v, MapGraphics* gfx, uint32_t map_view, uint32_t peak) {
  if (!v || !gfx || !usable(v)) return 22;
  if (map_view > 2) return 0;
  if (map_view != 0 && peak > 2) return 22;
  // View 1 with peak 2 gives image 4, and image - 2 is then picture 2 of the request.
  const int32_t image = map_view == 0 ? 1 : 2 + (int32_t)peak;
  if (v->state == MAPGFX_VIEW_IDLE) {
    if (image == v->shown) return 0;
    v->pending = image;
    v->state = MAPGFX_VIEW_PENDING;
  } else if (image != v->pending) {
    return 16;
  }
  if (v->state == MAPGFX_VIEW_PENDING) {
    const int rc = mapgfx_slot_clear(gfx, v, (uint32_t)v->slot);
    if (rc) return rc;
    v->state = MAPGFX_VIEW_LOADING;
  }
  const int rc = image == 1 ? mapgfx_request_overview(gfx, v, (uint32_t)v->slot, 1)
                            : mapgfx_request_peak(gfx, v, (uint32_t)(image - 2), (uint32_t)v->slot, 1);
  if (rc) return rc;
  v->shown = image;
  v->pending = 0;
  v->state = MAPGFX_VIEW_IDLE;
  v->picture_shown = 0;
  return 0;
}

int peakmap_view_detach(MapGfxView* v, MapGraphics* gfx) {
  if (!v || !gfx || !usable(v)) return 22;
  // A failure here or in the next call leaves attached set, so the detach can be repeated.
  int rc = mapgfx_slot_clear(gfx, v, (uint32_t)v->slot);
  if (rc) return rc;
  rc = mapgfx_detach_view(gfx, v, (uint32_t)v->slot);
  if (rc) return rc;
  peakmap_view_init(v);
  return 0;
}

int peakmap_outline_update(MapGfxView* v, MapGraphics* gfx, UiPage* tpl, UiImage* picture, uint32_t map_view,
                           uint32_t map_mode, uint32_t peak, int info_toggle, int choice_made) {
  if (!v || !gfx || !tpl || !picture || !usable(v)) return 22;
  const bool shown = v->picture_shown != 0;
  if (shown) {
    if (v->fade < 1.0f) v->fade = x87_expr_add(v->fade, 0.1f);
    picture->base.color[3] = v->fade;
    picture->base.flags |= UI_ELEMENT_VISIBLE;
  } else {
    v->fade = 0.0f;
    picture->base.flags &= ~UI_ELEMENT_VISIBLE;
  }
  const bool overview = map_view == 0;
  show(tpl, "peak1outline", overview && shown);
  show(tpl, "peak2outline", overview && shown);
  show(tpl, "peak3outline   ", overview && shown);
  show(tpl, "Indicators", !overview && shown);
  // After a choice the markers and the texture stay as they are; outlines and fade were updated
  // above.
  if (choice_made) return 0;
  static const char* const kHere[3] = {"P1you are here", "P2you are here", "P3you are here"};
  for (uint32_t p = 0; p < 3; ++p)
    show(tpl, kHere[p], overview && map_mode > 1 && !info_toggle && shown && peak == p);
  // Comes after the visibility code, so a new picture first shows on the next call, at alpha 0.1.
  if (!shown && mapgfx_slot_state(gfx, (uint32_t)v->slot) == MAPGFX_LOADED) {
    const int32_t texture = gfx->slots[v->slot].texture;
    if (texture < 0) return 5;
    picture->texture = texture;
    v->picture_shown = 1;
    v->fade = 0.0f;
  }
  return 0;
}
