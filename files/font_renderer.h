// What loading the game's fonts needs of the game graphics: a font object, and a renderer
// context that builds a font from ".ffn" bytes (glyph tables and texture) and drops it.
// The game graphics provide these; until they do, the program links stand-ins whose builds
// answer 129 (unsupported).
#pragma once

#include <stdint.h>

struct RendererContext;
struct GameFont;

// A new, empty font object; null when memory runs out.
GameFont* game_font_new(RendererContext* context);
void game_font_delete(RendererContext* context, GameFont* font);
// True when the font was built from the bytes and its glyph texture slot created; status
// receives the reason otherwise.
bool font_create(RendererContext* context, GameFont* font, const char* name, const uint8_t* bytes, uint64_t size,
                 int32_t* status);
// True when the font's texture slot and tables were released.
bool font_destroy(RendererContext* context, GameFont* font);
