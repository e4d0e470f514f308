// The two bitmap font parsers: the executable's error font and the ".ffn" files.
#include <stdint.h>
#include <string.h>

#include "host/fonts/fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ErrorFont error;
  memset(&error, 0, sizeof(error));
  if (error_font_build(&error, data, size) == 0) error_font_free(&error);
  FfnFont ffn;
  memset(&ffn, 0, sizeof(ffn));
  if (ffn_font_parse(&ffn, data, size) == 0) ffn_font_free(&ffn);
  return 0;
}
