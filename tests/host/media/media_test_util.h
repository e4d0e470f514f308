// Small helpers shared by the media tests: a source over a file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/media/media_source.h"
#include "host/media/xiso.h"
#include "host/winfile/win_file.h"
#include "tests/support/files.h"
#include "tests/support/image_source.h"
#include "tests/support/xiso_builder.h"

// An open file, its source and (optionally) a filesystem over it.
struct OpenedImage {
  WinFile* file = nullptr;
  MediaSource* source = nullptr;
  XisoFilesystem* fs = nullptr;
  MediaResult open_result = 0;

  explicit OpenedImage(const std::string& path, bool with_filesystem = true) {
    EXPECT_EQ(image_source_open(path, &file, &source), 0u) << path;
    if (with_filesystem && source) open_result = xiso_open(&fs, source);
  }
  ~OpenedImage() {
    if (fs) {
      EXPECT_EQ(xiso_close(&fs), 0u);
    }
    if (source) {
      EXPECT_EQ(media_source_close(&source), 0u);
    }
    if (file) win_file_close(file);
  }
};

inline uint32_t kind_of(MediaResult r) { return media_result_kind(r); }
