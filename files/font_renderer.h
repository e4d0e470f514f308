// What loading the game's fonts needs of the game graphics, as one table: a font object,
// and a renderer context that builds a font from ".ffn" bytes (glyph tables and texture)
// and drops it. The graphics lie above this folder; the renderer installs their entries
// at its set-up. Until then the stand-ins hand out a placeholder object and refuse to
// build a font with 129 (unsupported).
#pragma once

#include <stdint.h>

struct RendererContext;
struct GameFont;

struct FontRendererOps {
  // A new, empty font object; null when memory runs out.
  GameFont* (*font_new)(RendererContext* context);
  // Frees an object that was destroyed or never built; the graphics keep one whose texture
  // they could not release, so callers destroy first.
  void (*font_delete)(RendererContext* context, GameFont* font);
  // True when the font was built from the bytes and its glyph texture slot created;
  // status receives the reason otherwise.
  bool (*font_create)(RendererContext* context, GameFont* font, const char* name, const uint8_t* bytes,
                      uint64_t size, int32_t* status);
  // True when the font's texture slot and tables were released.
  bool (*font_destroy)(RendererContext* context, GameFont* font);
};

// The table in force; never null.
const FontRendererOps* font_renderer(void);
// Installs a table (null: the stand-ins) and returns the one it replaces. Every entry of
// an installed table must be set.
const FontRendererOps* font_renderer_install(const FontRendererOps* ops);
const FontRendererOps* font_renderer_unbuilt(void);
