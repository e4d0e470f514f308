// A synthetic package (or disc image) written to a temporary folder and opened down to
// its filesystem, for the tests and benchmarks of the services that read game data.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/media/media_source.h"
#include "host/media/xiso.h"
#include "host/winfile/win_file.h"
#include "tests/support/xiso_builder.h"

struct SyntheticVolume {
  std::string folder;
  std::string path;
  WinFile* file = nullptr;
  MediaSource* source = nullptr;
  XisoFilesystem* filesystem = nullptr;

  SyntheticVolume() = default;
  SyntheticVolume(const SyntheticVolume&) = delete;
  SyntheticVolume& operator=(const SyntheticVolume&) = delete;
  ~SyntheticVolume();

  // Builds a package of the files (as_package) or a disc image and opens it; false when
  // any step failed.
  bool open(const std::vector<XisoInputFile>& files, bool as_package = true);
  // Appends a byte to the image file, so every later read sees a changed file and fails;
  // false on Windows, where the open image takes no writer.
  bool touch_image();
};

XisoInputFile synthetic_text_file(const char* path, const char* text);
XisoInputFile synthetic_generated_file(const char* path, uint64_t size, uint32_t seed);
