// The gameplay's debug font: "data/fonts/debugfnt.ffn" loaded as the one font of its own
// font set (named by the hash of "DebugFont"), opened with the course load and closed once
// the world holder is gone and the menu skin closed, and the debug text style the scene
// draw sets from it. The context's words and the set's load and unload are reached through
// DebugFontOps, whose unbuilt entries answer 129. Engine thread only.
#pragma once

#include <stdint.h>

#include "files/font_set.h"

struct DebugFontWords {
  uint32_t active;        // the gameplay context is active
  uint32_t owner_thread;  // the engine and file service owner, or the module's worker job
  uint32_t file_service;
  uint32_t archive;
  uint32_t world_holder;  // the world holder still exists
  uint32_t skin_closed;   // the menu skin is closed or was never made
};

struct DebugFontOps {
  void* context;
  int (*words)(void* context, DebugFontWords* out);
  // One step of the set's load or unload: 1 when done, else 0 with *error the failure (0
  // while it goes on).
  int (*load_step)(void* context, FontSet* set, int32_t* error);
  int (*unload)(void* context, FontSet* set, int32_t* error);
  // The loaded font's two base sizes, which the debug text style scales.
  int (*base_sizes)(void* context, const GameFont* font, float out[2]);
};
const DebugFontOps* debug_font_ops_unbuilt(void);

enum : uint32_t { DEBUG_TEXT_STYLE_VALUES = 6 };

struct DebugFont {
  FontSet set;
  const GameFont* font;  // the loaded font, null until the load ends
  int32_t error;         // the first failure, latched
  uint32_t loaded;
  float base_size[2];  // the sizes the style scales
  float size[2];
  float style[DEBUG_TEXT_STYLE_VALUES];
};

// 22 while the context is not active, 1 off the owner threads. A first open needs the file
// service and the archive (120), makes the record (12) and runs the load; later opens go
// on with it. 16 while it loads, the latched error once it failed (a failed step without a
// code counts as 5, a load that ends without a font as 12, the base sizes' failure too),
// 0 once loaded.
int gameplay_debug_font_open(DebugFont** slot, const DebugFontOps* ops);
// 0 without the record; 1 off the owner threads; 16 while the world holder exists, the
// menu skin is not closed or the unload goes on; the unload's failure.
int gameplay_debug_font_close(DebugFont** slot, const DebugFontOps* ops);
// With flag the sizes become the base sizes x 0.8; the style values become 2.0, 2.0, 1.0,
// 0.8, 0.8, 0. 120 without a loaded font.
int gameplay_debug_font_style(DebugFont* font, int flag);
// The first two style values back to 0; 120 without a loaded font.
int gameplay_debug_font_style_reset(DebugFont* font);
