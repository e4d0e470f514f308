#include "files/font_renderer.h"

#include "host/common/status.h"

namespace {

// Never dereferenced: the stand-ins only hand it out and take it back.
char g_placeholder;

GameFont* unbuilt_new(RendererContext*) { return reinterpret_cast<GameFont*>(&g_placeholder); }

void unbuilt_delete(RendererContext*, GameFont*) {}

bool unbuilt_create(RendererContext*, GameFont*, const char*, const uint8_t*, uint64_t, int32_t* status) {
  if (status) *status = ZARN_ENOTSUP;
  return false;
}

bool unbuilt_destroy(RendererContext*, GameFont*) { return true; }

const FontRendererOps kUnbuilt = {unbuilt_new, unbuilt_delete, unbuilt_create, unbuilt_destroy};
// Only the pointer is kept, so an installed table must outlive its use.
const FontRendererOps* g_ops = &kUnbuilt;

}  // namespace

const FontRendererOps* font_renderer(void) { return g_ops; }

const FontRendererOps* font_renderer_install(const FontRendererOps* ops) {
  const FontRendererOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const FontRendererOps* font_renderer_unbuilt(void) { return &kUnbuilt; }
