// Images: one textured quad from an image record of the UI resource set, placed, sized,
// scaled, aligned and rotated like every element, its texture positions optionally mirrored
// or turned by quarter turns. On wide output full-screen pictures are widened to the whole
// width, one page's pictures move outward and four side panels reach into the margins.
#pragma once

#include <stdint.h>

#include "ui/core/ui_layout.h"
#include "ui/core/ui_page.h"

enum : uint8_t { UI_IMAGE_MIRROR = 0x02, UI_IMAGE_ROTATION = 0x0C };

struct UiImage {
  UiElement base;
  const UiImageRecord* record;  // null when unbound
  int32_t texture;              // drawn over the whole texture while unbound, when 1 or more
  uint8_t options;
  float values[2];
};

void ui_image_init(UiImage* image, const float base[3]);
bool ui_is_image(const UiElement* element);
const UiElementClass* ui_image_class(void);
// 1, or 0 for a record below 44 bytes.
int ui_image_configure(UiImage* image, const uint8_t* node, uint64_t length, LayoutNodeItem* item,
                       const UiImageRecord* records, uint32_t count);
// The records from the match to the end of the list; 0 (and unbound) when none matches.
uint32_t ui_image_set(UiImage* image, const UiImageRecord* records, uint32_t count, uint32_t name_hash);
void ui_image_set_values(UiImage* image, float a, float b);

// The texture corners (u, v) of the quad's top-left, top-right, bottom-left and
// bottom-right in that order, and the texture slot.
void ui_image_corners(const UiImage* image, float uv[4][2], int32_t* texture);
// The four screen corners in the same order: 1, or 0 when a sine or cosine was refused.
int ui_image_quad(const UiImage* image, float ox, float oy, float out[4][3]);
