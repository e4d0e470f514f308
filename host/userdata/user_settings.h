// The user-data folder, settings.toml, the instance lock and the media search.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/platform/folder.h"

struct ReleaseIdentity;

// One per process; zero-filled before load. After a successful load it is the process-wide
// record that user_settings_get returns, read-only until user_settings_close.
struct UserSettings {
  uint32_t interface_style;    // 0 none chosen, 1 classic, 2 remix
  char* program_folder;        // owned
  char* user_data_path;        // owned
  char* media_path;            // owned: from the command line or the media search
  PlatformHandle lock;         // "instance.lock", held exclusively
  PlatformHandle user_data;    // the user-data folder
  PlatformHandle saves;        // "saves" inside it
  uint32_t language;           // 0 English, 1 French, 2 German, 3 Spanish
  uint32_t language_set;       // 1 when settings.toml names a language
  uint32_t mono_output;        // 1 "mono", 0 "stereo"
  uint32_t rumble;             // 1 on, 0 off
  uint32_t backup_count;       // 0 to 32 save backups kept
  uint32_t portable;           // 1 when the user data lives beside the program
};

enum : uint32_t {
  USER_SETTINGS_FILE_LIMIT = 65536,
  USER_SETTINGS_LINE_LIMIT = 512,
  MEDIA_PATH_FILE_LIMIT = 131072,
};

// The file written when settings.toml is missing.
extern const char kUserSettingsDefaultText[];
extern const size_t kUserSettingsDefaultLength;

// Opens the user data (portable when asked or when "portable.txt" is beside the program),
// takes the instance lock (ZARN_EBUSY when another instance holds it), reads or creates
// settings.toml, and finds the media unless a path is given; the disc images of the search
// are verified against the expected release. ZARN_EBUSY when the record is null or a
// process-wide record exists. On failure the record is closed.
int user_settings_load(UserSettings* settings, const char* media_path, uint32_t portable,
                       uint32_t allow_picker, const ReleaseIdentity* expected);
const UserSettings* user_settings_get(void);
// Closes saves, lock and user-data folder (in that order), frees the strings, zeroes the
// record; returns the first close failure.
int user_settings_close(UserSettings* settings);
// The word with bits 22..24 set to the language (see the flag rule in the source).
uint32_t user_settings_language_bits(uint32_t word, uint32_t only_when_set);

// Parses settings.toml text (no zero bytes) into the record's settings fields. On failure
// the 1-based number of the offending line is in *bad_line.
int user_settings_parse(UserSettings* settings, const char* text, size_t length, uint32_t* bad_line);

// Opens the user-data folder and takes the lock, storing path and handles in settings.
int user_data_open(UserSettings* settings);

// Stores the long form of the media path as "media.path".
int media_path_save(const UserSettings* settings);
// The system file picker; ZARN_ECANCELED when cancelled, ZARN_EIO when no picker can be
// shown.
int media_file_pick(char** out);

// The media search (no media path given): the fixed names beside the program, then exactly
// one disc image beside it, then media.path, then the picker when allowed (else
// ZARN_ENOENT).
int media_search(UserSettings* settings, uint32_t allow_picker, const ReleaseIdentity* expected);

// The folder that holds video.conf: a duplicate of the user-data folder when settings
// are loaded, else the per-user preference folder.
int video_conf_folder(PlatformHandle* out);

// Opens a URI with the desktop's handler (a "file:///" folder in the file browser): 0, 22
// for an empty one, 5 when the desktop refuses it or there is none.
int user_data_open_uri(const char* uri);
// Tests: a hook that receives the URI instead of the desktop (null restores the desktop).
// Returns the previous hook.
typedef int (*UserDataUriHook)(void* user, const char* uri);
UserDataUriHook user_data_open_uri_hook(UserDataUriHook hook, void* user);
