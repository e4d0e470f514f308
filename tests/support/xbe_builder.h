// Builds a synthetic console executable ("XBEH") with the sections, certificate, DOLBY
// block and game tables at the console addresses and sizes the media layer expects.
// Plain C++ with no test-framework dependency, so benchmarks can use it too.
#pragma once

#include <stdint.h>

#include <vector>

struct XbeBuildOptions {
  uint32_t title_id = 0x5A520001;
  uint64_t file_size = 3239936;  // the size "default.xbe" must have on the disc
  bool include_font = true;       // the "ABRTFONT" section
  bool duplicate_data = false;    // a second ".data" section
  uint32_t dolby_raw_size = 0x716C;
  uint32_t data_size = 158648;    // raw size of ".data"
  uint32_t seed = 1;              // varies the filler bytes
  bool random_filler = true;      // false: zero filler (compresses well, for seed files)
};

// Where the pieces sit in the built file.
struct XbeLayout {
  uint64_t certificate_offset;
  uint64_t rdata_offset;
  uint64_t data_offset;
  uint64_t font_offset;
  uint64_t dolby_offset;  // start of the DOLBY section's raw bytes
};

std::vector<uint8_t> xbe_build(const XbeBuildOptions& options = XbeBuildOptions());
XbeLayout xbe_layout(const XbeBuildOptions& options = XbeBuildOptions());
// File offset of a console address inside ".rdata" or ".data" of a built executable.
uint64_t xbe_file_offset(uint32_t console_address, const XbeBuildOptions& options = XbeBuildOptions());
// The native table block of a built executable, assembled from the builder's own layout
// (not by the product parser), so the two can be compared byte for byte.
std::vector<uint8_t> xbe_native_table(const std::vector<uint8_t>& executable,
                                      const XbeBuildOptions& options = XbeBuildOptions());

// Console addresses the builder fills, for tests that poke at them.
enum : uint32_t {
  XBE_BUILDER_TEXT_AREA = 0x305000,  // the word-list texts, in ".data"
  XBE_BUILDER_LOCATION_TEXTS = 0x2F8EF4,
};
// The 17 word-list texts the builder stores for field f, value v.
void xbe_builder_word_text(uint32_t field, uint32_t value, char out[8]);
