// The files' font set reaches the fonts through this table; its renderer context is the
// draw context.
#include <stdlib.h>

#include "files/font_renderer.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/font/font.h"
#include "host/common/status.h"

namespace {

DrawContext* draw_of(RendererContext* context) { return reinterpret_cast<DrawContext*>(context); }

GameFont* font_new(RendererContext*) {
  GameFont* f = (GameFont*)malloc(sizeof(GameFont));
  if (f) font_init(f);
  return f;
}

// A font whose texture could not be released keeps its object: freeing it would leave the
// selector without an owner.
void font_delete(RendererContext* context, GameFont* font) {
  if (!font) return;
  if (!font_unload(draw_of(context), font) && font->selector != -1) return;
  free(font);
}

bool font_create(RendererContext* context, GameFont* font, const char* name, const uint8_t* bytes, uint64_t size,
                 int32_t* status) {
  FontLoadReport report = {};
  DrawContext* d = draw_of(context);
  bool ok = font_load(d, font, name, bytes, size, &report);
  if (status) {
    if (ok) *status = 0;
    // A texture the quitting host refused is the quit's, not a bad font.
    else if (d && graphics_batcher_host_quitting(d->batcher)) *status = ZARN_ECANCELED;
    else if (report.result != 0) *status = report.result;
    else *status = texture_create_report_status(&report.texture);
    if (!ok && *status == 0) *status = 5;
  }
  return ok;
}

bool font_destroy(RendererContext* context, GameFont* font) { return font_unload(draw_of(context), font); }

const FontRendererOps kOps = {font_new, font_delete, font_create, font_destroy};

}  // namespace

const FontRendererOps* gfx_font_renderer_ops(void) { return &kOps; }
