// Writes a package ("ZARNPAK1") from an opened disc image: the 88-byte header, the native
// table block, the name table of the catalog and the contents of every file in catalog
// order (".xbe" files left out, directories kept), through a partial file that is
// verified in full before it receives the output name.
#pragma once

#include <stdint.h>

#include "host/media/media_open.h"

enum : uint32_t {
  PACKAGE_NAME_ENTRY_HEADER = 12,  // name length, size, attribute byte
};

// media: an opened disc image (not a package) with its filesystem and native tables; it
// stays open and the caller's. path: the output (UTF-8), which must not exist yet.
// ZARN_EINVAL for bad arguments or a package source (nothing created); otherwise the first
// failure of the writer, the partial file or the media layer. The output exists only on
// success.
int import_write_package(RetailMedia* media, const char* path);
