// The two bitmap font parsers: the executable's error font and the ".ffn" files, the latter
// also through the font object's reader, whose default glyph must be one of its records and
// whose atlas must be the square its side gives.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/font/font_file.h"
#include "host/fonts/fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ErrorFont error;
  memset(&error, 0, sizeof(error));
  if (error_font_build(&error, data, size) == 0) error_font_free(&error);
  FfnFont ffn;
  memset(&ffn, 0, sizeof(ffn));
  if (ffn_font_parse(&ffn, data, size) == 0) ffn_font_free(&ffn);
  FontFileParts parts;
  if (font_file_parse(&parts, data, size) == 0) {
    if (parts.default_index < -1 || parts.default_index >= (int64_t)parts.glyph_count) abort();
    if (parts.glyph_count && !parts.glyphs) abort();
    if (parts.atlas_bytes != (uint64_t)parts.atlas_side * parts.atlas_side * 4) abort();
    free(parts.glyphs);
    free(parts.atlas);
  } else if (parts.glyphs || parts.atlas) {
    abort();
  }
  return 0;
}
