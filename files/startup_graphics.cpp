#include "files/startup_graphics.h"

#include "host/common/status.h"

namespace {

// Leaves a zeroed directory, so a caller that walks or frees it after the failure finds count 0.
int unbuilt_parse(StartupShpxDirectory* directory, const uint8_t*, uint64_t) {
  if (directory) *directory = StartupShpxDirectory{};
  return ZARN_ENOTSUP;
}

void unbuilt_free(StartupShpxDirectory* directory) {
  if (directory) *directory = StartupShpxDirectory{};
}

int unbuilt_marks(RendererContext*) { return ZARN_ENOTSUP; }

bool unbuilt_create(RendererContext*, int32_t, int32_t, const uint8_t*, uint64_t, int32_t* selector,
                    TextureStatus* status) {
  if (selector) *selector = -1;
  if (status) *status = {1, ZARN_ENOTSUP};
  return false;
}

bool unbuilt_create_raw(RendererContext*, int32_t, uint32_t, uint32_t, int32_t, int32_t, int32_t,
                        const TexturePixels*, int32_t* selector, TextureStatus* status) {
  if (selector) *selector = -1;
  if (status) *status = {1, ZARN_ENOTSUP};
  return false;
}

// One function serves both marks entries, since begin and commit share a signature.
const StartupGraphicsOps kUnbuilt = {unbuilt_parse,  unbuilt_free,   unbuilt_marks,
                                     unbuilt_marks,  unbuilt_create, unbuilt_create_raw};
const StartupGraphicsOps* g_ops = &kUnbuilt;

}  // namespace

const StartupGraphicsOps* startup_graphics(void) { return g_ops; }

// The table is kept by pointer, not copied, so it must outlive its use here. Passing the returned
// pointer back restores the earlier table.
const StartupGraphicsOps* startup_graphics_install(const StartupGraphicsOps* ops) {
  const StartupGraphicsOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const StartupGraphicsOps* startup_graphics_unbuilt(void) { return &kUnbuilt; }
