// The race radar's shared icon set and the geometry of its course-progress line. The set
// lives in the module's HUD tuning; every HUD element holds references on it and binds it
// lazily to the overlay layout's images and the front-end font: the first bind after the
// use count went through zero resolves them again. Engine thread only.
#pragma once

#include <stdint.h>

struct FontEntry;
struct FontSet;
struct UiImageRecord;
struct UiLayoutLoader;

enum : uint32_t {
  RADAR_ICONS = 11,
  RADAR_USE_FULL = 0xFFFFFFFFu,
};

struct RadarIcon {
  const char* name;
  float width;
  float height;
  const UiImageRecord* image;  // null until bound or when the layout has none
};

struct RadarIconSet {
  RadarIcon icons[RADAR_ICONS];
  const FontEntry* font;  // the "fefont" entry, null until bound
  uint32_t uses;
  uint8_t bound;
};

// Screen positions of the radar line for one rectangle (x, y, w, h) and icon size s.
struct RadarGeometry {
  float centre_x;  // w * 0.5 + x
  float bottom;    // (y + h) - s
  float top;       // y
  float low_end;   // bottom - 12
  float centre_x_again;
  float top_end;   // s + y
  float low_end_again;
  float scale;     // ((low end - top) - 12) / 10000
  float rect[4];
  float height_scale;  // h / 10000
  int32_t last_slot;   // the radar's last drawn race slot, -1 at first
  int32_t drawn;       // the radar reads its low byte; 1 at first
};

void radar_icon_set_init(RadarIconSet* set);
// One reference: 22 missing argument, 132 full; the count is raised only on success.
int radar_geometry_init(RadarGeometry* geometry, RadarIconSet* set);
// 22 missing argument or no reference; resolves an unbound set, then computes.
int radar_icon_set_bind(RadarGeometry* geometry, RadarIconSet* set, const UiLayoutLoader* layout,
                        const FontSet* fonts, const float rect[4]);
// 22 missing set or no reference; the last reference unbinds (pointers stay).
int radar_icon_set_unbind(RadarIconSet* set);
// 22 missing argument, 120 a bound set without its loaded font.
int radar_geometry_compute(RadarGeometry* geometry, const RadarIconSet* set, const float rect[4]);

// The layout image of that name hash and the font set entry, null when absent.
const UiImageRecord* hud_layout_image(const UiLayoutLoader* layout, uint32_t hash);
const FontEntry* hud_font_entry(const FontSet* fonts, const char* name);
