// The expected release identity of a synthetic disc, computed from its input files by
// code of its own (not the media layer's), and a standard small synthetic disc.
#pragma once

#include <vector>

#include "host/media/release_identity.h"
#include "tests/support/xbe_builder.h"
#include "tests/support/xiso_builder.h"

// An identity that knows no release (as a program built without an identity file): no
// image or package verifies against it.
extern const ReleaseIdentity kNoReleaseIdentity;

// The files must include "default.xbe" built by xbe_build with xbe_options.
ReleaseIdentity synthetic_identity(const std::vector<XisoInputFile>& files,
                                   const XbeBuildOptions& xbe_options = XbeBuildOptions());

// A disc of a few folders and files with a 3,239,936-byte "default.xbe".
std::vector<XisoInputFile> synthetic_disc_files(const XbeBuildOptions& xbe_options = XbeBuildOptions());
