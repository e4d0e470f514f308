// The executable path past its digest: a valid synthetic executable with the fuzz bytes as
// edits on top, verified against an identity made from the edited bytes themselves, so
// the parse, the native table assembly, the tables read from it (with the event tables
// decoded from them) and the save key derivation all run on what the fuzzer made.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/fuzz_bases.h"
#include "fuzz/fuzz_edits.h"
#include "game/loop/event_mode.h"
#include "host/common/bytes.h"
#include "host/fonts/fonts.h"
#include "host/media/game_tables.h"
#include "host/media/xbe_image.h"

// The title the certificate would name, read with bounds of its own.
static uint32_t title_of(const std::vector<uint8_t>& b) {
  if (b.size() < 0x11C) return 0;
  uint32_t base = load_le32(&b[0x104]);
  uint32_t cert = load_le32(&b[0x118]);
  uint64_t at = (uint64_t)(uint32_t)(cert - base);
  return at + 12 <= b.size() ? load_le32(&b[at + 8]) : 0;
}

static void read_tables(const uint8_t* block, uint64_t size) {
  HighScoreTables* scores = (HighScoreTables*)malloc(sizeof(HighScoreTables));
  ImageTables* tables = (ImageTables*)malloc(sizeof(ImageTables));
  LocationTable* locations = (LocationTable*)malloc(sizeof(LocationTable));
  ImageTextTable* texts = (ImageTextTable*)malloc(sizeof(ImageTextTable));
  if (scores && tables && locations && texts) {
    high_score_defaults_read(scores, block, size);
    const int built = image_tables_build(tables, block, size) == 0;
    if (built) {
      char out[128];
      composite_name_lookup(tables, 0x12345678u, (uint32_t)size, out, sizeof(out));
    }
    location_table_read(locations, block, size);
    // The event tables decode from both blocks as the event mode binds them.
    if (image_text_table_read(texts, block, size) == 0 && built) {
      EventTables* events = (EventTables*)malloc(sizeof(EventTables));
      if (events) event_tables_decode(events, tables, texts);
      free(events);
    }
  }
  free(scores);
  free(tables);
  free(locations);
  free(texts);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzBase base = fuzz_executable_base();
  std::vector<uint8_t> exe = fuzz_apply_edits(base.bytes, base.regions, data, size);
  ReleaseIdentity expected;
  memset(&expected, 0, sizeof(expected));
  expected.configured = 1;
  expected.title_id = title_of(exe);
  builder_sha256(exe.data(), exe.size(), expected.executable_sha256);

  uint8_t* block = nullptr;
  uint64_t block_size = 0;
  if (native_tables_build(exe.data(), exe.size(), &expected, &block, &block_size) == 0) {
    read_tables(block, block_size);
    XbeImage image;
    if (xbe_image_parse(&image, block, block_size) == 0 && image.dolby) {
      uint32_t copy[24] = {0};
      memcpy(copy, image.dolby, NATIVE_TABLE_DOLBY_SIZE);
      AudioOutputConfig config;
      dolby_audio_config(0, 0, 0, 1, copy, 24, &config);
    }
    ErrorFont font;
    memset(&font, 0, sizeof(font));
    if (error_font_build(&font, block + NATIVE_TABLE_FONT_OFFSET, NATIVE_TABLE_FONT_SIZE) == 0) error_font_free(&font);
    free(block);
  }
  static const uint8_t kConsoleKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  SaveSigningKey key;
  memset(&key, 0, sizeof(key));
  save_key_derive(&key, exe.data(), exe.size(), nullptr, 0, kConsoleKey, sizeof(kConsoleKey), &expected);
  return 0;
}
