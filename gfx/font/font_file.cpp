/*
 * Runs the host's font parser and hands its buffers to the caller in a neutral struct.
 */
#include "gfx/font/font_file.h"

#include <string.h>

#include "host/fonts/fonts.h"

int font_file_parse(FontFileParts* out, const void* bytes, size_t length) {
  if (!out) return FONT_E_ARGUMENT;
  memset(out, 0, sizeof *out);
  out->default_index = -1;
  FfnFont f = {};
  int rc = ffn_font_parse(&f, bytes, length);
  if (rc != FONT_OK) return rc;
  out->glyphs = f.glyphs;
  out->glyph_count = f.glyph_count;
  // The pointer becomes a record index, since the caller views the same records through another
  // type. On a parse failure it stays -1.
  if (f.glyph_172) out->default_index = f.glyph_172 - f.glyphs;
  out->first_code = f.first_code;
  out->last_code = f.last_code;
  out->atlas = f.atlas;
  out->atlas_bytes = f.atlas_bytes;
  out->atlas_side = f.atlas_side;
  out->x_offset = f.header_a;
  out->y_offset = f.header_b;
  out->texel_size = f.texel_size;
  out->line_height = f.glyph_extent;
  return FONT_OK;
}
