/*
 * Builds a three-part byte table from a brightness curve, tests whether a table changes anything,
 * and runs pixels through one. The functions share no state; the caller owns the table and passes
 * it in.
 */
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
    // Without a base the value restarts in each part: entry 300 is green 44.
    uint32_t c = base != nullptr ? base[i] : (i & 0xFFu);
    if (brightness == COLOUR_TABLE_BRIGHTNESS_NEUTRAL) {
      table[i] = (uint8_t)c;
      continue;
    }
    // The ends stay fixed and the middle moves: at brightness 50 the exponent is 2, so 128 gives
    // 64.25 and is stored as 64.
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
  // Comes before the pointer checks, so null pointers are accepted with a count of 0.
  if (count == 0) return ZARN_OK;
  if (table == nullptr || src == nullptr || dst == nullptr || count > SIZE_MAX / 4) {
    return ZARN_EINVAL;
  }
  size_t bytes = count * 4;
  uintptr_t s = (uintptr_t)src, d = (uintptr_t)dst;
  // Rules out address wrap first, because the overlap test below relies on both end addresses.
  if (s + bytes < s || d + bytes < d) return ZARN_EINVAL;
  if (s != d && s < d + bytes && d < s + bytes) return ZARN_EINVAL;
  const uint8_t* red = table;
  const uint8_t* green = table + 256;
  const uint8_t* blue = table + 512;
  // Two pixels per 64-bit word: six lookups and the alpha bytes kept, one store.
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    // Each word is read whole before it is stored, which is why src and dst may be the same
    // buffer. memcpy also allows unaligned pixels.
    memcpy(&w, src + i, 8);
    uint64_t m = (uint64_t)red[w & 0xFF] | (uint64_t)green[(w >> 8) & 0xFF] << 8 |
                 (uint64_t)blue[(w >> 16) & 0xFF] << 16 | (uint64_t)red[(w >> 32) & 0xFF] << 32 |
                 (uint64_t)green[(w >> 40) & 0xFF] << 40 | (uint64_t)blue[(w >> 48) & 0xFF] << 48 |
                 (w & 0xFF000000FF000000ull);
    memcpy(dst + i, &m, 8);
  }
  // At most one pixel remains: 3 pixels are 12 bytes, the loop takes 8 and this takes the last 4.
  if (i < bytes) {
    uint32_t w;
    memcpy(&w, src + i, 4);
    uint32_t m = (uint32_t)red[w & 0xFF] | (uint32_t)green[(w >> 8) & 0xFF] << 8 |
                 (uint32_t)blue[(w >> 16) & 0xFF] << 16 | (w & 0xFF000000u);
    memcpy(dst + i, &m, 4);
  }
  return ZARN_OK;
}
