#include "tests/support/check_media.h"

#include <string.h>

#include "tests/support/font_builder.h"
#include "tests/support/media_identity.h"
#include "tests/support/package_builder.h"
#include "tests/support/xbe_builder.h"

const char* const kCheckMediaAtlasLines =
    "error atlas 16 x 16 (logical 16)\nfefont atlas 256 x 256 (logical 256)\nhudfont atlas 64 x 64 (logical 64)\n";

XisoInputFile check_media_file(const std::string& path, const std::string& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data.assign(bytes.begin(), bytes.end());
  return f;
}

std::string check_media_font(int16_t width, uint16_t height) {
  TestFontShape shape;
  shape.width = width;
  shape.height = height;
  return font_build(shape);
}

std::vector<XisoInputFile> check_media_files(bool with_hudfont) {
  std::vector<XisoInputFile> files = synthetic_disc_files();
  TestFontShape error_shape;
  error_shape.ffn_magic = false;
  error_shape.width = 16;
  error_shape.height = 8;
  std::string error_font = font_build(error_shape);
  for (XisoInputFile& f : files) {
    if (f.path == "default.xbe") memcpy(&f.data[xbe_layout().font_offset], error_font.data(), error_font.size());
  }
  files.push_back(check_media_file("data/fonts/fefont.ffn", check_media_font(256, 64)));
  if (with_hudfont) files.push_back(check_media_file("data/fonts/hudfont.ffn", check_media_font(64, 20)));
  return files;
}

std::vector<uint8_t> check_media_package(const std::vector<XisoInputFile>& files) {
  std::vector<uint8_t> exe;
  for (const XisoInputFile& f : files) {
    if (f.path == "default.xbe") exe = f.data;
  }
  return package_build(xbe_native_table(exe), package_entries_from_files(files));
}
