// zarn_import: turns a disc image into a package, or verifies an image or a package.
#pragma once

#include "host/media/release_identity.h"
#include "host/platform/text.h"

#define IMPORT_PROGRAM_NAME "zarn_import"

enum ImportMode { IMPORT_MODE_IMPORT = 0, IMPORT_MODE_VERIFY = 1 };

// The wide entry: exactly two arguments, converted strictly to UTF-8; media are verified
// against the expected release. From here on an interrupt is a failure (ZARN_ECANCELED)
// that removes the partial file.
int import_wmain(int argc, PlatformWChar** argv, const ReleaseIdentity* expected);

// The main function over UTF-8 arguments; argv[0] is always the fixed program name.
int import_main(int argc, char** argv, const ReleaseIdentity* expected);

// The reason text of the failure line for a status code.
const char* import_reason_text(int status);

// Opens the media and, in import mode, writes the package; the first failure's status.
// Verify mode checks every content byte; target is unused there.
int import_execute(ImportMode mode, const char* source, const char* target, const ReleaseIdentity* expected);
