// Shape containers from the disc: parses the input as a container and decodes the image
// block of every entry, then decodes the input itself as one image block. The directory
// must point inside the file (names ending in a NUL there), and a decoded image must hold
// levels of the sizes its header gives.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/image/shpx.h"

static void decode(const uint8_t* block, uint64_t size) {
  ShpxImage image = {};
  if (shpx_image_decode(&image, block, size) != SHPX_OK) {
    static const ShpxImage empty = {};
    if (memcmp(&image, &empty, sizeof image) != 0) abort();
    return;
  }
  if (image.mip_count < 1 || image.mip_count > SHPX_MAX_MIPS || image.format >= SHPX_FORMAT_COUNT) abort();
  if (!image.staging || image.staging_size == 0) abort();
  for (uint32_t i = 0; i < image.mip_count; ++i) {
    const ShpxMip& m = image.mips[i];
    if (!m.pixels || m.width != image.width >> i || m.height != image.height >> i) abort();
    if (m.size != uint64_t(m.width) * m.height * 4 || m.pitch != uint64_t(m.width) * 4) abort();
    volatile uint8_t sink = m.pixels[0] ^ m.pixels[m.size - 1];
    (void)sink;
  }
  shpx_image_free(&image);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is caught.
  uint8_t* file = (uint8_t*)malloc(size ? size : 1);
  if (!file) return 0;
  if (size) memcpy(file, data, size);
  ShpxDirectory directory = {};
  if (shpx_parse(&directory, file, size) == SHPX_OK) {
    for (uint64_t i = 0; i < directory.count; ++i) {
      const ShpxEntry& e = directory.entries[i];
      if (e.block < file || e.block + e.remaining != file + size || e.remaining < 4) abort();
      if (e.name != e.tag) {
        const uint8_t* name = (const uint8_t*)e.name;
        if (name < file || name >= file + size || !memchr(name, 0, size_t(file + size - name))) abort();
      }
      decode(e.block, e.remaining);
    }
    shpx_free(&directory);
  } else if (directory.entries || directory.count || directory.storage) {
    abort();
  }
  decode(file, size);
  free(file);
  return 0;
}
