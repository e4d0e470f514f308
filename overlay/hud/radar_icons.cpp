/*
 * Fills the radar's icon table, resolves its names to layout images and a font by hash, and turns
 * a screen rectangle into the positions the radar line is laid out on. A set starts in
 * radar_icon_set_init, gains a reference with each successful radar_geometry_init, and can be
 * bound only while it holds one. The first bind does the lookups; later binds skip them and only
 * recompute the geometry for their own rectangle.
 */
#include "overlay/hud/radar_icons.h"

#include <string.h>

#include "files/font_set.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_resources.h"

namespace {

const RadarIcon kIcons[RADAR_ICONS] = {
    {"radarline", 8.0f, 8.0f, nullptr},     {"radar1P ply", 43.0f, 23.0f, nullptr},
    {"radar1P encpu", 30.0f, 18.0f, nullptr}, {"radar1P enply", 24.0f, 15.0f, nullptr},
    {"offup", 20.0f, 12.0f, nullptr},       {"chkstart", 40.0f, 8.0f, nullptr},
    {"chkpt", 40.0f, 8.0f, nullptr},        {"chkstart", 40.0f, 8.0f, nullptr},
    {"radar2P ply", 17.0f, 24.0f, nullptr}, {"radar2P encpu", 14.0f, 19.0f, nullptr},
    {"radar2P enply", 14.0f, 19.0f, nullptr},
};

const float kWholeScreen[4] = {0.0f, 0.0f, 640.0f, 480.0f};

}  // namespace

const UiImageRecord* hud_layout_image(const UiLayoutLoader* layout, uint32_t hash) {
  if (layout == nullptr || layout->images == nullptr) return nullptr;
  for (uint32_t i = 0; i < layout->image_count; ++i)
    if (layout->images[i].name_hash == hash) return &layout->images[i];
  return nullptr;
}

const FontEntry* hud_font_entry(const FontSet* fonts, const char* name) {
  if (fonts == nullptr) return nullptr;
  const uint32_t hash = name_hash(name);
  const uint32_t count = fonts->count < FONT_SET_CAPACITY ? fonts->count : FONT_SET_CAPACITY;
  for (uint32_t i = 0; i < count; ++i)
    if (fonts->entries[i].hash == hash) return &fonts->entries[i];
  return nullptr;
}

void radar_icon_set_init(RadarIconSet* set) {
  if (set == nullptr) return;
  memset(set, 0, sizeof *set);
  memcpy(set->icons, kIcons, sizeof kIcons);
}

// An unbound set uses the icon size 30. With the whole screen (0, 0, 640, 480) that gives centre_x
// 320, bottom 450, low_end 438, top_end 30, scale (438 - 0 - 12) / 10000 = 0.0426 and height_scale
// 0.048.
int radar_geometry_compute(RadarGeometry* g, const RadarIconSet* set, const float rect[4]) {
  if (g == nullptr || set == nullptr || rect == nullptr) return ZARN_EINVAL;
  float s = 30.0f;
  if (set->bound) {
    const GameFont* font = set->font != nullptr ? set->font->loaded : nullptr;
    if (font == nullptr) return ZARN_ENODATA;
    // Two thirds of the scaled line height: a line height of 30 at scale 1 gives about 20.
    s = x87_expr_mul_mul((float)font->line_height, font->style.scale[1], 0.666700005531311f);
  }
  const float x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  g->centre_x = x87_expr_mul_add(w, 0.5f, x);
  g->bottom = x87_expr_sub(x87_expr_add(y, h), s);
  g->top = y;
  g->low_end = x87_expr_sub(g->bottom, 12.0f);
  g->centre_x_again = g->centre_x;
  g->top_end = x87_expr_add(s, y);
  g->low_end_again = g->low_end;
  g->scale = x87_expr_div(x87_expr_sub2(g->low_end, g->top, 12.0f), 10000.0f);
  for (int i = 0; i < 4; ++i) g->rect[i] = rect[i];
  g->height_scale = x87_expr_div(h, 10000.0f);
  return 0;
}

int radar_geometry_init(RadarGeometry* g, RadarIconSet* set) {
  if (g == nullptr || set == nullptr) return ZARN_EINVAL;
  // One more reference would wrap the count to 0, which bind and unbind take as no reference at
  // all.
  if (set->uses == RADAR_USE_FULL) return ZARN_EOVERFLOW;
  g->last_slot = -1;
  g->drawn = 1;
  int rc = radar_geometry_compute(g, set, kWholeScreen);
  if (rc != 0) return rc;
  set->uses++;
  return 0;
}

int radar_icon_set_bind(RadarGeometry* g, RadarIconSet* set, const UiLayoutLoader* layout, const FontSet* fonts,
                        const float rect[4]) {
  if (g == nullptr || set == nullptr || layout == nullptr || fonts == nullptr || rect == nullptr || set->uses == 0)
    return ZARN_EINVAL;
  if (!set->bound) {
    // A name the layout lacks stores null, and the set still becomes bound, so it is not looked up
    // again until the last reference has gone.
    for (RadarIcon& icon : set->icons) icon.image = hud_layout_image(layout, name_hash(icon.name));
    set->font = hud_font_entry(fonts, "fefont");
    set->bound = 1;
  }
  return radar_geometry_compute(g, set, rect);
}

int radar_icon_set_unbind(RadarIconSet* set) {
  if (set == nullptr || set->uses == 0) return ZARN_EINVAL;
  // Clearing bound also sends radar_geometry_compute back to the icon size of 30, so the kept font
  // pointer is not read.
  if (--set->uses == 0) set->bound = 0;
  return 0;
}
