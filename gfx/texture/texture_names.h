// Texture name tables: models and scenes name their textures by keys of up to four
// characters (the tags of shape directories). A table resolves a key to a texture
// selector, creating the texture from the first directory entry of that name the first
// time the key is asked for, and remembers keys no directory holds (selector -1). Each
// table belongs to one model set or scene; engine thread only. The table keeps no list of
// what it created: its owner releases the selectors it holds.
#pragma once

#include <stdint.h>

#include "gfx/image/shpx.h"

struct DrawContext;
struct TextureCreateReport;

enum : uint32_t {
  TEXTURE_NAME_ENTRIES = 256,
  TEXTURE_NAME_KEY = 4,
};

struct TextureNameEntry {
  char name[8];      // up to four characters and a NUL
  int32_t selector;  // -1: looked up, no texture of that name
};

// The owner keeps the directories and their file bytes alive while the table is used.
struct TextureNameTable {
  ShpxDirectory** directories;
  uint64_t directory_count;
  TextureNameEntry entries[TEXTURE_NAME_ENTRIES];
  uint64_t count;
};

// Sets the directory list and empties the entries.
void record_span_init(TextureNameTable* table, ShpxDirectory** directories, uint64_t directory_count);
// Copies `count` prepared entries; false for a null table, a count above 256 or a null
// list with a count.
bool texture_name_table_preset(TextureNameTable* table, const TextureNameEntry* entries, uint64_t count);

// Resolves the first four characters of `name`. True when resolved (*selector may be -1);
// false on failure: bad arguments, a new key in a full table (the sticky error latched),
// or a failed creation (reported through `report`). *selector is -1 unless resolved.
bool texture_name_lookup(DrawContext* context, TextureNameTable* table, const char* name, int32_t* selector,
                         TextureCreateReport* report);

// Resolves the tag of every entry of every directory, in order, reading *directory_count
// again after each directory. Stops at the first failure (false, that lookup's selector in
// *failed_selector when given, which starts at -1).
bool texture_name_table_fill(DrawContext* context, TextureNameTable* table, ShpxDirectory** directories,
                             const uint64_t* directory_count, TextureCreateReport* report,
                             int32_t* failed_selector);
