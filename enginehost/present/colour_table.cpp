#include "enginehost/present/colour_table.h"

#include <math.h>
#include <string.h>

#include "host/common/status.h"

int colour_table_build(const uint8_t* base, uint32_t brightness, uint8_t* out) {
  if (out == nullptr || brightness < COLOUR_TABLE_BRIGHTNESS_MIN ||
      brightness > COLOUR_TABLE_BRIGHTNESS_MAX) {
    return ZARN_EINVAL;
  }
  // Built aside first so a base that overlaps out reads only its own old values.
  uint8_t table[COLOUR_TABLE_ENTRIES];
  for (uint32_t i = 0; i < COLOUR_TABLE_ENTRIES; ++i) {
    uint32_t c = base != nullptr ? base[i] : (i & 0xFFu);
    if (brightness == COLOUR_TABLE_BRIGHTNESS_NEUTRAL) {
      table[i] = (uint8_t)c;
      continue;
    }
    double x = 255.0 * pow((double)c / 255.0, 100.0 / (double)brightness);
    if (!(x > 0.0)) {
      table[i] = 0;
    } else if (x >= 255.0) {
      table[i] = 255;
    } else {
      table[i] = (uint8_t)(uint32_t)(x + 0.5);
    }
  }
  memcpy(out, table, sizeof table);
  return ZARN_OK;
}

int colour_table_is_identity(const uint8_t* table) {
  if (table == nullptr) return 0;
  for (uint32_t i = 0; i < COLOUR_TABLE_ENTRIES; ++i) {
    if (table[i] != (i & 0xFFu)) return 0;
  }
  return 1;
}

int colour_table_map_pixels(const uint8_t* table, const uint8_t* src, uint8_t* dst, size_t count) {
  if (count == 0) return ZARN_OK;
  if (table == nullptr || src == nullptr || dst == nullptr || count > SIZE_MAX / 4) {
    return ZARN_EINVAL;
  }
  size_t bytes = count * 4;
  uintptr_t s = (uintptr_t)src, d = (uintptr_t)dst;
  if (s + bytes < s || d + bytes < d) return ZARN_EINVAL;
  if (s != d && s < d + bytes && d < s + bytes) return ZARN_EINVAL;
  const uint8_t* red = table;
  const uint8_t* green = table + 256;
  const uint8_t* blue = table + 512;
  for (size_t i = 0; i < bytes; i += 4) {
    uint8_t r = red[src[i]], g = green[src[i + 1]], b = blue[src[i + 2]], a = src[i + 3];
    dst[i] = r;
    dst[i + 1] = g;
    dst[i + 2] = b;
    dst[i + 3] = a;
  }
  return ZARN_OK;
}
