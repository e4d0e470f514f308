// A media source over an image file on disk, described by the file's own identity.
#pragma once

#include <string>

#include "host/common/results.h"
#include "host/media/media_source.h"
#include "host/winfile/win_file.h"

// Opens path and a source over it: 0, or the first failure as a MediaResult (the file
// layer's status in the high half). *file and *source are set as far as the opening got,
// for the caller to close.
MediaResult image_source_open(const std::string& path, WinFile** file, MediaSource** source);
