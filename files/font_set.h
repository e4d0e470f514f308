// The two game fonts ("fefont" for the front end, "hudfont" for the race HUD), loaded from
// the game data or from a ".ffn" override in the "fonts" folder, built by the renderer and
// found by the text code through the hash of their names.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"
#include "files/font_renderer.h"

enum : uint32_t { FONT_SET_CAPACITY = 4 };

struct FontEntry {
  const char* path;      // in the game data
  const char* name;      // of the override file, and what name_hash was taken of
  uint32_t hash;
  GameFont* loaded;
  GameFont* building;    // made, not yet stored as loaded
  AssetFile file;
  int64_t references;    // held by the text code; -1 is the full mark
};

struct FontSet {
  FontEntry entries[FONT_SET_CAPACITY];
  uint32_t count;
  uint32_t next_load;
  uint32_t next_unload;
};

// "data/fonts/fefont.ffn" and "data/fonts/hudfont.ffn", nothing loaded.
void font_set_init(FontSet* set);
// Loads every font not loaded yet: 1 when all are. Otherwise 0 with error: 22 for a missing
// argument, 16 while an entry is busy (an asset file still holds data or a handle, or the
// font a failed build left cannot be destroyed yet: it stays the entry's), 12 when
// a font object could not be made (that entry is tried again on the next step), the
// override reader's error, the asset file's status code (or 5) when its load failed, or 5
// when the renderer refused the bytes. A later call goes on from the entry that failed.
int font_set_load_step(FontSet* set, RendererContext* context, FileService* service, int32_t priority,
                       int32_t* error);
// Releases every font: 1 when all are (the count becomes 0; init again before reuse).
// Otherwise 0 with error: 16 while an entry has references, 5 when the renderer refused to
// drop a font, or the asset file's status code (or 5) when its release failed.
int font_set_unload(FontSet* set, RendererContext* context, FileService* service, int32_t* error);
