#include "tools/import/partial_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/common/log.h"
#include "host/common/status.h"
#include "host/platform/errors.h"
#include "host/platform/folder.h"
#include "host/platform/thread.h"

namespace {

std::atomic<uint32_t> g_partial_counter{0};

// Longest folder part of a target path, in bytes of the system's path form.
const size_t kMaxPrefixBytes = 65406;
const size_t kNameRoom = 64;

bool path_equal_nocase(const PlatformPathChar* a, const PlatformPathChar* b) {
  for (;; ++a, ++b) {
    PlatformPathChar x = *a;
    PlatformPathChar y = *b;
    if (x >= 'A' && x <= 'Z') x = (PlatformPathChar)(x + 32);
    if (y >= 'A' && y <= 'Z') y = (PlatformPathChar)(y + 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

size_t path_length(const PlatformPathChar* p) {
  size_t n = 0;
  while (p[n]) ++n;
  return n;
}

// The temporary name for one try, in the system's character type.
int format_name(PlatformPathChar* out, size_t room, uint32_t pid, uint32_t serial) {
  char name[kNameRoom + 16];
  int n = snprintf(name, sizeof(name), PARTIAL_FILE_NAME_FORMAT, (unsigned long)pid, (unsigned long)serial);
  if (n < 0 || (size_t)n > kNameRoom - 1 || (size_t)n >= room) return ZARN_EIO;
  for (int i = 0; i <= n; ++i) out[i] = (PlatformPathChar)(unsigned char)name[i];
  return 0;
}

// ".zarn-" 8 hex "-" 8 hex ".partial", the hex digits lower case: only our own names.
bool partial_name(const char* name) {
  static const char kHead[] = ".zarn-";
  static const char kTail[] = ".partial";
  if (strlen(name) != 31 || memcmp(name, kHead, 6) != 0 || name[14] != '-' || strcmp(name + 23, kTail) != 0)
    return false;
  for (int i = 6; i < 23; ++i) {
    if (i == 14) continue;
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct Sweep {
  PlatformHandle folder;
  uint32_t count;
  uint64_t bytes;
};

// A partial file that no open holds locked is what a killed import left: its writer holds
// the lock from creation to the end. A running import's file, whatever its pid, stays.
int sweep_visit(void* user, const char* name) {
  Sweep* sweep = (Sweep*)user;
  if (!partial_name(name)) return 0;
  PlatformPathChar wide[32];
  for (int i = 0; i < 32; ++i) wide[i] = (PlatformPathChar)(unsigned char)name[i];
  PlatformHandle handle = PLATFORM_HANDLE_NONE;
  uint64_t size = 0;
  if (platform_child_open_discard(sweep->folder, wide, &handle, &size) != 0) return 0;
  if (platform_file_lock_try(handle) == 0 && platform_child_discard(sweep->folder, handle, wide) == 0) {
    sweep->count++;
    sweep->bytes += size;
  }
  platform_handle_close(handle);
  return 0;
}

// Removes what killed imports left beside the target. Nothing here fails the import: a
// file that cannot be removed is only left for the next one.
void sweep_stale(PlatformHandle folder, const PlatformPathChar* folder_path) {
  Sweep sweep = {folder, 0, 0};
  (void)platform_folder_list(folder_path, sweep_visit, &sweep);
  if (sweep.count > 0) {
    zarn_log("IMPORT_STALE_PARTIALS_REMOVED count=%u bytes=%llu", sweep.count, (unsigned long long)sweep.bytes);
  }
}

// The new file still carries the name it was made under. A sweep of another import may
// have taken the name away between the creation and the lock.
int name_still_ours(PlatformHandle folder, const PlatformPathChar* name, PlatformHandle handle) {
  PlatformHandle named = PLATFORM_HANDLE_NONE;
  uint64_t size = 0;
  int rc = platform_child_open_read(folder, name, &named, &size);
  if (rc != 0) return rc;
  FileIdentity mine;
  FileIdentity found;
  rc = handle_file_identity(handle, &mine);
  if (rc == 0) rc = handle_file_identity(named, &found);
  if (rc == 0 && !file_identity_equal(&mine, &found)) rc = ZARN_EIO;
  platform_handle_close(named);
  return rc;
}

int create_steps(PartialFile* file, const char* target) {
  int rc = utf8_to_long_path(target, &file->target_path);
  if (rc != 0) return rc;
  int exists = 0;
  rc = platform_path_exists(file->target_path, &exists);
  if (rc != 0) return rc;
  if (exists) return ZARN_EEXIST;

  size_t length = path_length(file->target_path);
  size_t prefix = length;
  while (prefix > 0 && file->target_path[prefix - 1] != PLATFORM_PATH_SEPARATOR) --prefix;
  if (prefix == 0 || prefix == length) return ZARN_EINVAL;
  if (prefix * sizeof(PlatformPathChar) > kMaxPrefixBytes) return ZARN_ENAMETOOLONG;
  file->temp_path = (PlatformPathChar*)malloc((prefix + kNameRoom) * sizeof(PlatformPathChar));
  if (!file->temp_path) return ZARN_ENOMEM;
  memcpy(file->temp_path, file->target_path, prefix * sizeof(PlatformPathChar));
  file->temp_path[prefix] = 0;
  file->name_offset = (uint32_t)prefix;

  // The folder is held from here on: the file is created, renamed and removed inside it.
  // The root keeps its separator; any other folder drops it.
  PlatformPathChar saved = file->temp_path[prefix - 1];
  if (prefix > 1) file->temp_path[prefix - 1] = 0;
  rc = platform_folder_open(file->temp_path, &file->folder);
  if (rc == 0) sweep_stale(file->folder, file->temp_path);
  file->temp_path[prefix - 1] = saved;
  if (rc != 0) return rc;
  file->has_folder = 1;

  uint32_t pid = platform_process_id();
  PlatformPathChar* name = file->temp_path + prefix;
  for (uint32_t attempt = 0; attempt < PARTIAL_FILE_NAME_TRIES; ++attempt) {
    uint32_t serial = g_partial_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    rc = format_name(name, kNameRoom, pid, serial);
    if (rc != 0) return rc;
    if (path_equal_nocase(file->temp_path, file->target_path)) continue;
    PlatformHandle handle = PLATFORM_HANDLE_NONE;
    rc = platform_child_create_new(file->folder, name, &handle);
    if (rc == ZARN_EEXIST) continue;
    if (rc != 0) return rc;
    // Held from here to the end, so no sweep takes the file while it is written. A lock
    // that a sweep took first, or a name it removed meanwhile, makes the next name. Where
    // the system has no locks a sweep cannot take one either, and it keeps the file.
    int locked = platform_file_lock_try(handle);
    if (locked == ZARN_EBUSY || (locked == 0 && name_still_ours(file->folder, name, handle) != 0)) {
      (void)platform_child_discard(file->folder, handle, name);  // only while the name is still ours
      platform_handle_close(handle);
      continue;
    }
    file->write_handle = handle;
    file->has_write_handle = 1;
    return platform_file_stream_open(file->write_handle, &file->stream);
  }
  return ZARN_EEXIST;
}

}  // namespace

int partial_file_create(PartialFile* file, const char* target) {
  if (!file) return ZARN_EINVAL;
  if (file->stream || file->has_write_handle || file->has_folder || file->temp_path || file->target_path)
    return ZARN_EINVAL;
  memset(file, 0, sizeof(*file));
  if (!target || !target[0]) return ZARN_EINVAL;
  int rc = create_steps(file, target);
  if (rc != 0) partial_file_finish(file, 0);
  return rc;
}

int partial_file_reopen(PartialFile* file, WinFile** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!file || !file->has_write_handle || !file->has_folder || !file->temp_path) return ZARN_EINVAL;
  if (file->stream) {
    errno = 0;
    if (fflush(file->stream) != 0) return platform_last_status();
    int rc = platform_file_flush(file->write_handle);
    if (rc != 0) return rc;
    errno = 0;
    int closed = fclose(file->stream);
    file->stream = nullptr;
    if (closed != 0) return platform_last_status();
  } else {
    int rc = platform_file_flush(file->write_handle);
    if (rc != 0) return rc;
  }

  PlatformHandle handle = PLATFORM_HANDLE_NONE;
  uint64_t size = 0;
  int rc = platform_child_open_read(file->folder, file->temp_path + file->name_offset, &handle, &size);
  if (rc != 0) return rc;
  WinFile* reader = nullptr;
  rc = win_file_wrap(handle, &reader);
  if (rc != 0) return rc;

  // The name must still lead to the file we wrote, unchanged since.
  FileIdentity written;
  FileIdentity opened;
  rc = handle_file_identity(file->write_handle, &written);
  if (rc == 0) rc = handle_file_identity(reader->handle, &opened);
  if (rc == 0 && !file_identity_equal(&written, &opened)) rc = ZARN_EIO;
  if (rc != 0) {
    win_file_close(reader);
    return rc;
  }
  *out = reader;
  return 0;
}

int partial_file_finish(PartialFile* file, int commit) {
  if (!file) return ZARN_EINVAL;
  int result = 0;
  if (file->stream) {
    errno = 0;
    if (fclose(file->stream) != 0) result = platform_last_status();
    file->stream = nullptr;
  }
  if (file->has_write_handle) {
    const PlatformPathChar* temp_name = file->temp_path + file->name_offset;
    if (commit && result == 0) {
      result = platform_child_rename(file->folder, file->write_handle, temp_name,
                                     file->target_path + file->name_offset, 0);
    }
    if (!commit || result != 0) {
      int rc = platform_child_discard(file->folder, file->write_handle, temp_name);
      if (rc != 0 && result == 0) result = rc;
    }
    int rc = platform_handle_close(file->write_handle);
    if (rc != 0 && result == 0) result = rc;
  }
  if (file->has_folder) {
    int rc = platform_handle_close(file->folder);
    if (rc != 0 && result == 0) result = rc;
  }
  free(file->temp_path);
  free(file->target_path);
  memset(file, 0, sizeof(*file));
  return result;
}
