// Stand-ins for the game graphics' font calls until the renderer builds fonts: objects can
// be made and dropped, building a font answers 129.
#include <stdlib.h>

#include "files/font_renderer.h"
#include "host/common/status.h"

struct GameFont {
  int32_t unused;
};

GameFont* game_font_new(RendererContext*) { return (GameFont*)calloc(1, sizeof(GameFont)); }

void game_font_delete(RendererContext*, GameFont* font) { free(font); }

bool font_create(RendererContext*, GameFont*, const char*, const uint8_t*, uint64_t, int32_t* status) {
  if (status) *status = ZARN_ENOTSUP;
  return false;
}

bool font_destroy(RendererContext*, GameFont*) { return true; }
