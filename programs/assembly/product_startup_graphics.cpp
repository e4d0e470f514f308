// The start-up images' graphics table over the game graphics: the shape parse of the image
// folder and the texture slots of the draw context, whose render record context the files
// pass on unchanged.
#include <stdlib.h>

#include "files/startup_graphics.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/image/shpx.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// Adapts the shape parser and the texture slot calls to the start-up images' interface through one
// constant table of functions. A parse fills a heap array that parse_free gives back, while each
// image's block still points into the caller's container, which must outlive the entries. The
// texture calls reach the draw context by a cast and reduce its report to a two-number status;
// nothing is kept here between calls.
DrawContext* draw_of(RendererContext* context) { return reinterpret_cast<DrawContext*>(context); }

// The entries point into the container, so the graphics' directory goes at once.
int parse(StartupShpxDirectory* out, const uint8_t* container, uint64_t size) {
  if (!out) return SHPX_PARSE_BAD;
  *out = StartupShpxDirectory{};
  ShpxDirectory d = {};
  int rc = shpx_parse(&d, container, size);
  if (rc != SHPX_OK) return rc;
  // The published count is 32 bits wide, so a larger one is refused before the cast below could
  // cut it short.
  if (d.count > UINT32_MAX) {
    shpx_free(&d);
    return SHPX_PARSE_BAD;
  }
  // An empty directory still asks for one element, since calloc may return null for zero and that
  // would read as out of memory.
  StartupShpxImage* images = (StartupShpxImage*)calloc(d.count ? (size_t)d.count : 1, sizeof *images);
  if (!images) {
    shpx_free(&d);
    return SHPX_PARSE_NO_MEMORY;
  }
  for (uint64_t i = 0; i < d.count; ++i) {
    for (int k = 0; k < 5; ++k) images[i].name[k] = d.entries[i].tag[k];
    images[i].block = d.entries[i].block;
    images[i].size = d.entries[i].remaining;
  }
  out->images = images;
  out->count = (uint32_t)d.count;
  shpx_free(&d);
  return SHPX_OK;
}

void parse_free(StartupShpxDirectory* d) {
  if (!d) return;
  // Clearing the record after the free makes a second call free null, which does nothing.
  free(d->images);
  *d = StartupShpxDirectory{};
}

int marks_begin(RendererContext* context) { return texture_marks_begin(draw_of(context)); }
int marks_commit(RendererContext* context) { return texture_marks_commit(draw_of(context)); }

void status_of(const TextureCreateReport& report, TextureStatus* status) {
  if (status) *status = {(int32_t)report.result, (int32_t)report.second};
}

bool create(RendererContext* context, int32_t slot, int32_t mode, const uint8_t* block, uint64_t size,
            int32_t* selector, TextureStatus* status) {
  TextureCreateReport report = {};
  bool ok = texture_slot_create(draw_of(context), slot, mode, block, size, selector, &report);
  status_of(report, status);
  return ok;
}

bool create_raw(RendererContext* context, int32_t slot, uint32_t width, uint32_t height, int32_t levels,
                int32_t format, int32_t usage, const TexturePixels* pixels, int32_t* selector,
                TextureStatus* status) {
  // Both outputs are set before the checks, so a refused call leaves selector -1 and a second
  // result marked as not tried.
  if (selector) *selector = -1;
  if (status) *status = {0, TEXTURE_SECOND_NOT_TRIED};
  // The level bound keeps the loop inside the fixed mips array, and a negative format or usage
  // would become huge when cast: -1 turns into 4294967295.
  if (!pixels || levels < 1 || levels > (int32_t)SHPX_MAX_MIPS || format < 0 || usage < 0) return false;
  ShpxMip mips[SHPX_MAX_MIPS] = {};
  for (int32_t i = 0; i < levels; ++i) {
    const TexturePixels& p = pixels[i];
    mips[i] = ShpxMip{const_cast<uint8_t*>(p.pixels), p.width, p.height, p.byte_size, p.row_bytes};
  }
  TextureCreateReport report = {};
  bool ok = texture_slot_create_raw(draw_of(context), slot, width, height, (uint32_t)levels, (uint32_t)format,
                                    (uint32_t)usage, mips, selector, &report);
  status_of(report, status);
  return ok;
}

const StartupGraphicsOps kStartupGraphics = {parse, parse_free, marks_begin, marks_commit, create, create_raw};

}  // namespace

const StartupGraphicsOps* product_startup_graphics(void) { return &kStartupGraphics; }
