#include "tools/import/partial_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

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
