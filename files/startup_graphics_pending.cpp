// Stand-ins for the game graphics' texture calls until the renderer builds them.
#include "files/startup_graphics.h"
#include "host/common/status.h"

// Never allocates; the zeroed directory it leaves has no images to walk or free.
int shpx_parse(ShpxDirectory* directory, const uint8_t*, uint64_t) {
  if (directory) *directory = ShpxDirectory{};
  return ZARN_ENOTSUP;
}

void shpx_free(ShpxDirectory* directory) {
  if (directory) *directory = ShpxDirectory{};
}

// Non-zero counts as failure, so a caller that checks the begin mark stops before it asks for a
// slot.
int texture_marks_begin(RendererContext*) { return ZARN_ENOTSUP; }

int texture_marks_commit(RendererContext*) { return ZARN_ENOTSUP; }

bool texture_slot_create(RendererContext*, int32_t, int32_t, const uint8_t*, uint64_t, int32_t* selector,
                         TextureStatus* status) {
  // Both outputs may be null. With -1 in the selector, a caller that ignores the result still
  // holds no slot number.
  if (selector) *selector = -1;
  if (status) *status = {1, ZARN_ENOTSUP};
  return false;
}

bool texture_slot_create_raw(RendererContext*, int32_t, uint32_t, uint32_t, int32_t, int32_t, int32_t,
                             const TexturePixels*, int32_t* selector, TextureStatus* status) {
  if (selector) *selector = -1;
  if (status) *status = {1, ZARN_ENOTSUP};
  return false;
}
