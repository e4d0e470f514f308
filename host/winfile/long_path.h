// The Windows long-path rules as pure text code, so that every platform builds and tests
// them: which absolute paths are refused, and the "\\?\" or "\\?\UNC\" form of the rest.
#pragma once

#include <stddef.h>

#include "host/platform/text.h"

// Windows' path length limit for the full form, terminator included (exclusive bound).
enum : size_t { WIN_LONG_PATH_FULL_LIMIT = 32761 };

// Classifies an absolute Windows path (the system's full-path form) and returns a new
// prefixed copy: "\\?\" before a drive path, "\\?\UNC\" before a server\share\name body.
// 22 for any refused form or component; 12 when out of memory.
int win_long_path_classify(const PlatformWChar* full, size_t length, PlatformWChar** out);

// The text rules of the system's full-path call: the current folder applied to relative
// forms, "." and ".." resolved, doubled separators collapsed, trailing dots and blanks of
// the last component dropped; "\\?\" paths are kept exactly. current_dir is absolute.
int win_full_path_lexical(const PlatformWChar* path, size_t length, const PlatformWChar* current_dir,
                          PlatformWChar** out, size_t* out_length);

// The whole conversion of a UTF-8 path: strict UTF-16 conversion (42), slashes to
// backslashes, the full path (38 at WIN_LONG_PATH_FULL_LIMIT or more), then the classifier.
int win_long_path_from_utf8(const char* utf8, const PlatformWChar* current_dir, PlatformWChar** out);

// 1 when a component's base name is a Windows device name (CON, NUL, PRN, AUX, COM0-9 and
// LPT0-9 with the superscript digits too), compared without regard to case.
int win_path_component_is_device(const PlatformWChar* component, size_t length);
