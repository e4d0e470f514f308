// Feeds arbitrary bytes to the executable / native table parser and the table readers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "host/media/game_tables.h"
#include "host/media/xbe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XbeImage image;
  // The image is used only after a successful parse; the readers further down take the raw bytes
  // and run either way.
  if (xbe_image_parse(&image, data, size) == 0) {
    static const uint32_t kAddresses[] = {0, 0x27C860, 0x2EF080, 0x2F0648, 0x2F8EF4, 0xFFFFFFFF};
    for (uint32_t a : kAddresses) {
      uint64_t remaining = 0;
      xbe_image_address(&image, a, 1, &remaining);
      // With the last address, a 32-bit sum of address and length would wrap to 0xFFFFFFFE.
      xbe_image_address(&image, a, 0xFFFFFFFFull, nullptr);
    }
    if (image.dolby) {
      // Only 76 bytes come from the image; the other 20 stay zero.
      uint8_t copy[96] = {0};
      memcpy(copy, image.dolby, 76);
      AudioOutputConfig config;
      dolby_audio_config(0, 0, 0, 1, copy, 24, &config);
    }
    char name[COMPOSITE_NAME_SIZE];
    // The unsigned product wraps at 32 bits, so small sizes spread widely: size 2 gives
    // 1013904226.
    composite_name_from_image(name, &image, (uint32_t)size * 2654435761u, (uint32_t)size);
  }
  HighScoreTables scores;
  high_score_defaults_read(&scores, data, size);
  ImageTextTable text;
  image_text_table_read(&text, data, size);
  LocationTable location;
  location_table_read(&location, data, size);
  ImageTables* tables = (ImageTables*)calloc(1, sizeof(ImageTables));
  if (tables) {
    if (image_tables_build(tables, data, size) == 0) {
      char out[128];
      composite_name_lookup(tables, 0x12345678u, (uint32_t)size, out, sizeof(out));
    }
    free(tables);
  }
  ReleaseIdentity none;
  memset(&none, 0, sizeof(none));
  none.configured = 1;
  const uint8_t* key = nullptr;
  xbe_certificate_key(data, size, &none, &key);
  uint8_t* block = nullptr;
  uint64_t block_size = 0;
  // A successful build hands the block to the caller, so it is freed here on each run.
  if (native_tables_build(data, size, &none, &block, &block_size) == 0) free(block);
  return 0;
}
