// Where the program lives, where per-user data goes, and the file picker.
//
// Each query goes through a replaceable table so tests can point the program at their own
// temporary folders and never touch the real user's files.
#pragma once

#include "host/platform/picker.h"

struct PlatformPathOps {
  // The running program's own file (UTF-8, caller frees).
  int (*module_file_name)(char** out);
  // The user's local application-data folder (UTF-8, caller frees), created when missing.
  int (*local_app_data)(char** out);
  // The file-open dialog (host/platform/picker.h): ZARN_ECANCELED when cancelled,
  // ZARN_EIO when none can be shown.
  int (*file_pick)(const PlatformFilePick* pick, char** out);
};

// The table in use (never null).
const PlatformPathOps* platform_path_ops(void);
// Replaces the table (null restores the system's); returns the previous one.
const PlatformPathOps* platform_path_ops_set(const PlatformPathOps* ops);
// The system's own table.
const PlatformPathOps* platform_path_ops_system(void);
