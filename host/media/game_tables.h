// Constant game tables copied out of the native table block (or an executable) into fixed
// records, with every text checked to end inside its width and every source range checked
// to lie inside its section. All builders are all-or-nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/media/xbe_image.h"

enum : uint32_t {
  COMPOSITE_FIELDS = 17,
  COMPOSITE_LIST_VALUES = 128,
  COMPOSITE_NAME_SIZE = 100,
  IMAGE_TABLES_POOL_SIZE = 8192,
  HIGH_SCORE_TABLES_SIZE = 2600,
};

struct HighScoreEntry {
  int32_t score;
  int32_t value;
  char name[12];
};
struct HighScoreTables {
  HighScoreEntry tables[26][5];
};
static_assert(sizeof(HighScoreTables) == HIGH_SCORE_TABLES_SIZE, "HighScoreTables is 2,600 bytes");

// In the executable's own layout.
struct ImageRecord {
  uint32_t a;
  uint32_t b;
  uint32_t c;
  uint16_t d;
  char text1[30];
  char text2[35];
  char text3[21];
};
static_assert(sizeof(ImageRecord) == 100, "ImageRecord is 100 bytes");

struct ImageTables {
  ImageRecord records12[12];
  ImageRecord records15[15];
  ImageRecord records24[24];
  uint8_t bytes120[120];
  uint8_t bytes108[108];
  uint32_t entry_value84[88];   // the 100-byte entry's +84 selected by each 36-byte entry
  uint32_t entry_index[88];     // 36-byte entries: +16
  uint32_t entry_word0[88];     // +0
  uint32_t entry_word28[88];    // +28
  uint16_t entry_half24[88];    // +24
  uint16_t entry_half34[88];    // +34
  uint32_t entry_word4[88];     // +4
  uint32_t entry_word12[88];    // +12
  uint32_t item_word0[23];      // 100-byte entries: +0
  uint32_t item_word84[23];     // +84
  char item_names[23][32];      // +4
  uint8_t bytes23[23];
  char item_short_a[22][16];    // +52
  char item_short_b[22][16];    // +68
  uint32_t item_word88[22];     // +88
  uint32_t item_word96[22];     // +96
  char names50[50][16];
  uint16_t halves240[240];
  uint16_t halves180[180];
  uint32_t words85[85];
  uint16_t pair_first[20];
  uint16_t pair_second[20];
  char composite_codes[8][COMPOSITE_NAME_SIZE];
  char composite_records[8][COMPOSITE_NAME_SIZE];
  uint16_t word_lists[COMPOSITE_FIELDS][COMPOSITE_LIST_VALUES];  // pool offsets, 0xFFFF: none
  uint16_t pool_used;
  char pool[IMAGE_TABLES_POOL_SIZE];
};

struct ImageTextTable {
  uint8_t raw201[201];
  char names60[10][60];
  uint32_t values[14];
  char names80[14][80];
  uint8_t raw84[84];
};
static_assert(sizeof(ImageTextTable) == 2064, "ImageTextTable is 2,064 bytes");

struct LocationEntry {
  uint32_t key;
  char name[20];
  uint32_t count;
  float values[4];
};
struct LocationTable {
  char texts[4][64];
  LocationEntry entries[22];
};
static_assert(sizeof(LocationTable) == 1224, "LocationTable is 1,224 bytes");

// 1 on success, 0 on any failure (out untouched).
int high_score_defaults_read(HighScoreTables* out, const void* image, uint64_t length);
int image_tables_build(ImageTables* out, const void* image, uint64_t length);
int image_text_table_read(ImageTextTable* out, const void* image, uint64_t length);
int location_table_read(LocationTable* out, const void* image, uint64_t length);
// The name selected by two packed words from the cached lists of a built ImageTables.
int composite_name_lookup(const ImageTables* tables, uint32_t w1, uint32_t w2, char* out, size_t size);
// The same name read straight from the image's lists.
int composite_name_from_image(char out[COMPOSITE_NAME_SIZE], const XbeImage* image, uint32_t w1, uint32_t w2);
// The replay and game-module code call the lookup by this name.
inline int phrase_table_compose(const ImageTables* tables, uint32_t w1, uint32_t w2, char* out, size_t size) {
  return composite_name_lookup(tables, w1, w2, out, size);
}
