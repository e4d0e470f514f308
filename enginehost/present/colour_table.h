// The output colour table: 256 red, then 256 green, then 256 blue entries, built from an
// optional base table and the brightness picture setting, and the per-pixel mapping
// through it.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t {
  COLOUR_TABLE_ENTRIES = 768,
  COLOUR_TABLE_BRIGHTNESS_MIN = 50,
  COLOUR_TABLE_BRIGHTNESS_NEUTRAL = 100,
  COLOUR_TABLE_BRIGHTNESS_MAX = 150,
};

// Fills out[768] from base (null: the identity) under brightness 50..150: at 100 a copy,
// otherwise 255 * (c / 255)^(100 / brightness) rounded half up and clamped to 0..255.
// 22 for a null out or a brightness outside 50..150 (out untouched).
int colour_table_build(const uint8_t* base, uint32_t brightness, uint8_t* out);

// 1 when table[768] holds 0..255 in each of its three parts.
int colour_table_is_identity(const uint8_t* table);

// Maps count 4-byte pixels from src to dst (which may be the same buffer): byte 0 through
// the red part, byte 1 through green, byte 2 through blue, byte 3 copied. 22 for null
// pointers with a non-zero count or buffers that overlap without being the same.
int colour_table_map_pixels(const uint8_t* table, const uint8_t* src, uint8_t* dst, size_t count);
