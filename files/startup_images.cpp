/*
 * Makes one texture slot for each start-up image, between a begin and a commit of the texture
 * marks. For each image a PNG override is tried first; when there is none, the image comes from
 * one of two containers inside the executable, found and parsed on first need. The first failure
 * ends the loop, and the commit runs only when every image has its slot. Texture calls go through
 * the installed graphics table.
 */
#include "files/startup_images.h"

#include <stdlib.h>
#include <string.h>

#include "host/assets/asset_override.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/media/xbe_image.h"

namespace {

const char* const kNames[STARTUP_IMAGE_COUNT] = {"load", "eng0", "fre0", "ger0", "spa0"};

uint32_t side_of(uint32_t image) { return image == 0 ? 32 : 128; }

bool container_at(const XbeSectionView& rdata, uint64_t offset, StartupContainer* out) {
  // Room for a 16-byte head comes first: an offset of 90 in a 100-byte section needs 106 and is
  // refused. This also keeps the subtraction in the size check below from wrapping.
  if (rdata.size < offset + 16) return false;
  const uint8_t* p = rdata.bytes + offset;
  if (memcmp(p, "SHPX", 4) != 0) return false;
  uint32_t size = load_le32(p + 4);
  if (size < 16 || size > rdata.size - offset) return false;
  out->bytes = p;
  out->size = size;
  return true;
}

// State of one load call, shared by its images so that the search and each parse are not repeated.
struct Load {
  StartupImages* images;
  const uint8_t* executable;
  uint64_t size;
  StartupContainer containers[2];
  int32_t located;  // 0 not yet, 1 found, -1 missing
  StartupShpxDirectory directories[2];
  int32_t parsed[2];
};

void free_directories(Load* load) {
  for (int i = 0; i < 2; ++i) {
    // Only directories that parsed are freed, and clearing the flag makes a second call do
    // nothing.
    if (load->parsed[i]) startup_graphics()->shpx_free(&load->directories[i]);
    load->parsed[i] = 0;
  }
}

// Image i from the executable's containers: 0, or the load's result code.
int from_container(Load* load, uint32_t i, int32_t* selector) {
  // Runs only once an image lacks an override, so with overrides for all of them the executable is
  // never read.
  if (load->located == 0) {
    load->located = startup_images_find_containers(load->executable, load->size, load->containers) ? 1 : -1;
  }
  if (load->located < 0) return 2;
  // Image 0 lives in the first container, the others in the second, whose directory stays parsed
  // for the images that follow.
  int c = i == 0 ? 0 : 1;
  if (!load->parsed[c]) {
    int rc = startup_graphics()->shpx_parse(&load->directories[c], load->containers[c].bytes, load->containers[c].size);
    // The parser's 2 means out of memory, which this load reports as 3; its own 2 stands for
    // missing or malformed data.
    if (rc == 2) return 3;
    if (rc != 0) return 2;
    load->parsed[c] = 1;
  }
  const StartupShpxDirectory& d = load->directories[c];
  for (uint32_t k = 0; k < d.count; ++k) {
    // Compares four characters, the full length of a directory name; with duplicates the first
    // match wins.
    if (strncmp(d.images[k].name, kNames[i], 4) != 0) continue;
    TextureStatus status = {};
    if (!startup_graphics()->texture_slot_create(load->images->context, -1, 1, d.images[k].block, d.images[k].size,
                                                 selector, &status)) {
      load->images->failed_selector = *selector;
      load->images->failure = status;
      return 4;
    }
    return 0;
  }
  return 2;
}

}  // namespace

bool startup_images_find_containers(const uint8_t* executable, uint64_t size, StartupContainer out[2]) {
  if (!out) return false;
  out[0] = out[1] = StartupContainer{};
  XbeImage image;
  if (!executable || xbe_image_parse(&image, executable, size) != 0 || !image.rdata.bytes) return false;
  return container_at(image.rdata, STARTUP_CONTAINER_FIRST, &out[0]) &&
         container_at(image.rdata, STARTUP_CONTAINER_SECOND, &out[1]);
}

int startup_images_load(StartupImages* images, RendererContext* context, const uint8_t* executable, uint64_t size) {
  // The context is stored before anything can fail, so a second call on the same struct gives 1
  // even after a failed load.
  if (!images || !context || images->context || images->loaded || images->done) return 1;
  images->context = context;
  for (int32_t& s : images->selectors) s = -1;
  images->failed_selector = -1;
  int rc = startup_graphics()->texture_marks_begin(context);
  if (rc != 0) {
    images->error_kind = 7;
    images->error_code = rc;
    return 4;
  }
  Load load = {};
  load.images = images;
  load.executable = executable;
  load.size = size;
  int result = 0;
  for (uint32_t i = 0; i < STARTUP_IMAGE_COUNT && result == 0; ++i) {
    uint8_t* pixels = nullptr;
    uint32_t edge = 0;
    int32_t selector = -1;
    int orc = png_override_square("startup", kNames[i], side_of(i), &pixels, &edge);
    if (orc == 0) {
      // An edge of 128 gives rows of 512 bytes and 65536 bytes in all; the cast makes the product
      // 64-bit.
      TexturePixels description = {pixels, edge, edge, (uint64_t)edge * edge * 4, edge * 4};
      TextureStatus status = {};
      if (!startup_graphics()->texture_slot_create_raw(context, -1, edge, edge, 1, 0, 4, &description, &selector,
                                                       &status)) {
        images->failed_selector = selector;
        images->failure = status;
        result = 4;
      }
      free(pixels);
    } else if (orc == ZARN_ENOENT) {
      result = from_container(&load, i, &selector);
    } else {
      result = orc == ZARN_ENOMEM ? 3 : 2;
    }
    if (result == 0) {
      // Slots made before a later failure stay recorded here, with their bits set in loaded.
      images->selectors[i] = selector;
      images->loaded |= 1u << i;
    }
  }
  // Runs on success and failure alike, before the result is checked.
  free_directories(&load);
  if (result != 0) return result;
  rc = startup_graphics()->texture_marks_commit(context);
  if (rc != 0) {
    images->error_kind = 7;
    images->error_code = rc;
    return 4;
  }
  images->done = 1;
  return 0;
}
