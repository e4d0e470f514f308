// The file layer of the save folders: folder objects that count their open children,
// files opened relative to them by single-component names, and the pending-file protocol
// that replaces a file (and rotates the data backups) in one rename.
//
// Names resolve by exact letter case (a different-case twin is refused with 42), links are
// never followed (114), a file must have exactly one hard link (31). Nothing here touches
// an entry outside the folder it was handed.
#pragma once

#include <stdint.h>

#include "host/platform/folder.h"

struct UserDir;
struct UserFile;

enum : uint32_t {
  USER_FILE_READ = 0,
  USER_FILE_WRITE = 1,
  USER_FILE_READ_WRITE = 2,
};
enum : uint32_t {
  USER_FILE_OPEN_EXISTING = 0,
  USER_FILE_CREATE_NEW = 1,
  USER_FILE_OPEN_ALWAYS = 2,
  USER_FILE_CREATE_ALWAYS = 3,  // open or create, truncate when it existed
};
enum : uint32_t {
  USER_FILE_RESULT_CREATED = 1,
  USER_FILE_RESULT_TRUNCATED = 2,
};
enum : uint32_t {
  USER_PENDING_NAME_SIZE = 64,
  USER_BACKUP_COUNT_MAX = 32,
  USER_REMOVE_DEPTH_MAX = 128,
  USER_RETIRE_ATTEMPTS = 64,
};

extern const char kUserRecoveryFolder[];  // ".recovery"

// 1 when name is one component the layer accepts: not empty, no "/", ":" or backslash,
// not "." or "..", no control characters, no Windows device name and no trailing dot or
// blank.
int user_name_valid(const char* name);

// Folders. A folder adopted from a handle keeps a duplicate; the caller still closes its own.
int user_dir_adopt(UserDir** out, PlatformHandle folder);
int user_dir_open_child(UserDir** out, UserDir* parent, const char* name, uint32_t create, int* created);
// 16 while files or folders opened through it are open.
int user_dir_close(UserDir** dir);
typedef int (*UserDirVisit)(void* user, const char* name);
int user_dir_list(UserDir* dir, UserDirVisit visit, void* user);
int user_dir_uri(UserDir* dir, char* buffer, uint64_t capacity);
// The URI of a folder's final path in the system's own form ("\\?\C:\...", "\\?\UNC\...",
// or a rooted POSIX path, which gives "file:///...").
int user_dir_uri_of_path(const char* path, char* buffer, uint64_t capacity);
int user_dir_free_space(UserDir* dir, int* known, uint64_t* bytes);
int user_dir_modified(UserDir* dir, uint64_t* time);
int user_dir_stat(UserDir* dir, const char* name, int* plain, uint64_t* size);
int user_dir_remove(UserDir* dir, const char* name, uint32_t is_folder);
int user_dir_remove_tree(UserDir* dir, const char* name);
// Moves the named folder into ".recovery" as "%s.%llu.%u"; then keeps only the newest
// keep entries there (at least the one just moved). Clean-up failures are logged, not
// returned.
int user_dir_retire(UserDir* dir, const char* name, uint32_t keep);
// Removes the oldest retired folders of ".recovery" until at most keep remain.
int user_dir_recovery_prune(UserDir* dir, uint32_t keep);
int user_dir_rename(UserDir* dir, const char* old_name, const char* new_name);
// Removes the ".pending." files of dir that a process other than this one left behind.
int user_dir_remove_stale_pending(UserDir* dir, uint32_t* removed);

// Files.
int user_file_open(UserFile** out, UserDir* dir, const char* name, uint32_t mode, uint32_t disposition,
                   uint32_t* result);
int user_file_read_at(UserFile* file, int64_t offset, void* buffer, uint64_t length, uint64_t* done);
int user_file_write_at(UserFile* file, int64_t offset, const void* buffer, uint64_t length, uint64_t* done);
// Writes on after a short write until all length bytes are written or the system reports
// why it cannot go on (28 for a full disk), which is returned; a write that moves nothing
// and reports nothing gives 5. done counts the bytes written.
int user_file_write_all(UserFile* file, int64_t offset, const void* buffer, uint64_t length, uint64_t* done);
int user_file_size(UserFile* file, uint64_t* size);
int user_file_flush(UserFile* file);
// A pending file is removed before its handle is closed.
int user_file_close(UserFile** file);
int user_file_create_pending(UserFile** out, UserDir* dir, char name[USER_PENDING_NAME_SIZE]);
// Flushes the pending file, renames it over target and flushes the folder; committed is set
// only then. In every case the file is closed (and removed when it was not committed).
int user_file_commit(UserFile** file, const char* pending_name, const char* target, uint32_t commit,
                     int* committed);
// The same for "Data.zrn" or "SaveImage.xbx", keeping backup_count copies of the old
// "Data.zrn" as "Data.zrn.bak1" onward.
int user_file_commit_save(UserFile** file, const char* pending_name, const char* target, uint32_t backup_count,
                          uint32_t commit, int* committed);
