// Folders nested deeper than the kernel's own path limit, for tests of long paths.
#pragma once

#include <stddef.h>

#include <string>

// Creates folders below base (which must exist) until the path of the deepest one is
// exactly length bytes long, and returns that path. base must be shorter than length by
// at least two bytes. Aborts when a folder cannot be made.
std::string deep_folder_make(const std::string& base, size_t length);
