/*
 * Implements the file layer beneath the user-data code: path building, folder and lock handles,
 * whole-file reads and file replacement. Full paths pass through utf8_to_long_path, while child
 * names are checked as single components and converted by system_name, then used relative to an
 * open folder handle. Functions clear their outputs before the work starts and return a status.
 * The only shared state is an atomic counter that gives temporary files distinct names.
 */
#include "host/userdata/user_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/common/status.h"
#include "host/platform/paths.h"
#include "host/platform/thread.h"
#include "host/winfile/win_file.h"

namespace {

// Upper bound of one read or write call, which also makes the 64-bit remainder fit the 32-bit
// count. A 40 MiB file goes in steps of 16, 16 and 8 MiB.
const uint32_t kChunk = 16u * 1024u * 1024u;
const uint32_t kTempAttempts = 128;

// Relaxed order is enough, because only the uniqueness of each number matters and no other data is
// published through it.
std::atomic<unsigned long> g_temp_counter{0};

bool is_sep(char c) { return c == '/' || c == '\\'; }

// A name in the system's form for the calls of host/platform/folder.h: UTF-16 on Windows
// (strict: malformed UTF-8 is refused with 42), the UTF-8 bytes themselves elsewhere.
struct SystemName {
  // What the system calls receive. It points either into owned or at the caller's own string, so
  // that string must outlive the SystemName.
  const PlatformPathChar* text;
  PlatformPathChar* owned;
};

// Both fields are set before anything can fail, so system_name_free may follow a failed conversion
// too.
int system_name(const char* name, SystemName* out) {
  out->text = nullptr;
  out->owned = nullptr;
#if defined(_WIN32)
  int rc = platform_utf8_to_utf16(name, &out->owned);
  out->text = out->owned;
  return rc;
#else
  out->text = name;
  return ZARN_OK;
#endif
}

void system_name_free(SystemName* name) {
  // Outside Windows owned is null and this frees nothing; the borrowed text stays with the caller.
  free(name->owned);
  name->owned = nullptr;
  name->text = nullptr;
}

}  // namespace

int program_folder(char** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  char* file = nullptr;
  int rc = platform_path_ops()->module_file_name(&file);
  if (rc != 0) return rc;
  if (!file) return ZARN_EIO;
  size_t n = strlen(file);
  if (n >= 32767) {
    free(file);
    return ZARN_ENAMETOOLONG;
  }
  char* cut = strrchr(file, PLATFORM_PATH_SEPARATOR);
  if (!cut) {
    free(file);
    return ZARN_EINVAL;
  }
  // A root keeps its separator ("/" here, "C:\" on Windows).
  bool root = cut == file || (cut == file + 2 && file[1] == ':');
  // Cuts the file name off in place. "/opt/zarn/zarn" becomes "/opt/zarn", while "/zarn" has its
  // separator at index 0, so the cut moves one further and leaves "/".
  cut[root ? 1 : 0] = 0;
  *out = file;
  return ZARN_OK;
}

int path_is_absolute(const char* path) {
  if (!path || !path[0]) return 0;
  // Both leading separators must be the same character, so a mixed pair such as "/\" does not
  // match here.
  if (is_sep(path[0]) && path[1] == path[0]) return 1;
  if (path[1] == ':' && is_sep(path[2])) return 1;
#if !defined(_WIN32)
  // A rooted path is absolute on POSIX systems; there are no drives.
  if (path[0] == '/') return 1;
#endif
  return 0;
}

int path_to_long_utf8(const char* path, char** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!path || !path[0]) return ZARN_EINVAL;
  PlatformPathChar* long_path = nullptr;
  int rc = utf8_to_long_path(path, &long_path);
  if (rc != 0) return rc;
#if defined(_WIN32)
  // On Windows the wide path is only an intermediate and is freed here; elsewhere the buffer from
  // utf8_to_long_path itself passes to the caller.
  rc = platform_utf16_to_utf8(long_path, out);
  free(long_path);
  return rc;
#else
  *out = long_path;
  return ZARN_OK;
#endif
}

int path_exists(const char* path, int* exists) {
  if (exists) *exists = 0;
  if (!path || !path[0] || !exists) return ZARN_EINVAL;
  PlatformPathChar* system_path = nullptr;
  int rc = utf8_to_long_path(path, &system_path);
  // A folder part that is missing: the path is missing too.
  if (rc == ZARN_ENOENT) return ZARN_OK;
  if (rc != 0) return rc;
  rc = platform_path_exists(system_path, exists);
  free(system_path);
  return rc;
}

int path_join(char** out, const char* first, const char* second) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!first || !second || !first[0] || !second[0]) return ZARN_EINVAL;
  size_t a = strlen(first);
  size_t b = strlen(second);
  size_t sep = is_sep(first[a - 1]) ? 0 : 1;
  // Tests the sum by subtraction, so the size given to malloc cannot wrap. "/opt/zarn" and "saves"
  // need 9 + 1 + 5 + 1 = 16 bytes.
  if (a > SIZE_MAX - b - sep - 1) return ZARN_ENAMETOOLONG;
  char* r = (char*)malloc(a + sep + b + 1);
  if (!r) return ZARN_ENOMEM;
  memcpy(r, first, a);
  if (sep) r[a] = '/';
  // The extra byte copies the terminator of the second part.
  memcpy(r + a + sep, second, b + 1);
  *out = r;
  return ZARN_OK;
}

int folder_scan(const char* folder_path, PlatformFolderVisit visit, void* user) {
  if (!folder_path || !folder_path[0] || !visit) return ZARN_EINVAL;
  PlatformPathChar* system_path = nullptr;
  int rc = utf8_to_long_path(folder_path, &system_path);
  if (rc != 0) return rc;
  rc = platform_folder_list(system_path, visit, user);
  free(system_path);
  return rc;
}

int folder_child_name_valid(const char* name) {
  if (!name || !name[0]) return 0;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  for (const char* p = name; *p; ++p) {
    // The colon is refused along with the separators, since on Windows it introduces a drive or an
    // alternate data stream.
    if (*p == '/' || *p == '\\' || *p == ':') return 0;
  }
  return 1;
}

int folder_final_path(PlatformHandle folder, char** out) {
  if (out) *out = nullptr;
  if (!folder || !out) return ZARN_EINVAL;
#if defined(_WIN32)
  PlatformPathChar* wide = nullptr;
  int rc = platform_folder_final_path(folder, &wide);
  if (rc == 0) rc = platform_utf16_to_utf8(wide, out);
  free(wide);
#else
  int rc = platform_folder_final_path(folder, out);
#endif
  // The limit is measured in UTF-8 bytes, after the conversion on Windows.
  if (rc == 0 && strlen(*out) > 32767) {
    free(*out);
    *out = nullptr;
    return ZARN_ENAMETOOLONG;
  }
  return rc;
}

int folder_child_path(PlatformHandle folder, const char* name, char** out) {
  if (out) *out = nullptr;
  if (!out || !folder_child_name_valid(name)) return ZARN_EINVAL;
  char* base = nullptr;
  // The base is asked from the handle at each call, so the result reflects where the folder is now
  // and not the path it was opened with.
  int rc = folder_final_path(folder, &base);
  if (rc != 0) return rc;
  rc = path_join(out, base, name);
  free(base);
  return rc;
}

int folder_open_create(const char* path, PlatformHandle* out) {
  if (out) *out = PLATFORM_HANDLE_NONE;
  if (!path || !path[0] || !out) return ZARN_EINVAL;
  PlatformPathChar* system_path = nullptr;
  int rc = utf8_to_long_path(path, &system_path);
  if (rc != 0) return rc;
  rc = platform_folder_open_create(system_path, out);
  free(system_path);
  return rc;
}

int folder_child_open(PlatformHandle folder, const char* name, PlatformHandle* out) {
  if (out) *out = 0;
  if (!folder || !out || !folder_child_name_valid(name)) return ZARN_EINVAL;
  SystemName child;
  int rc = system_name(name, &child);
  if (rc == 0) rc = platform_folder_child_open_create(folder, child.text, out);
  system_name_free(&child);
  return rc;
}

int folder_lock_open(PlatformHandle folder, const char* name, PlatformHandle* out) {
  if (out) *out = PLATFORM_HANDLE_NONE;
  if (!folder || !out || !folder_child_name_valid(name)) return ZARN_EINVAL;
  SystemName child;
  int rc = system_name(name, &child);
  if (rc == 0) rc = platform_child_lock_open(folder, child.text, out);
  system_name_free(&child);
  return rc;
}

int file_read_whole(PlatformHandle folder, const char* name, uint64_t limit, uint8_t** out,
                    uint64_t* out_length) {
  if (out) *out = nullptr;
  if (out_length) *out_length = 0;
  if (!folder || !out || !out_length || !folder_child_name_valid(name)) return ZARN_EINVAL;
  PlatformHandle file = PLATFORM_HANDLE_NONE;
  uint64_t size = 0;
  SystemName child;
  int rc = system_name(name, &child);
  if (rc == 0) rc = platform_child_open_read(folder, child.text, &file, &size);
  system_name_free(&child);
  if (rc != 0) return rc;
  uint8_t* buf = nullptr;
  // The limit is checked before the allocation, so an oversized file costs no memory. The SIZE_MAX
  // test that follows keeps size + 1 from wrapping to 0.
  if (size > limit) {
    rc = ZARN_EFBIG;
  } else if (size >= SIZE_MAX || !(buf = (uint8_t*)malloc((size_t)size + 1))) {
    rc = ZARN_ENOMEM;
  } else {
    uint64_t done = 0;
    while (rc == 0 && done < size) {
      uint64_t left = size - done;
      uint32_t want = left > kChunk ? kChunk : (uint32_t)left;
      uint32_t got = 0;
      rc = platform_file_read(file, buf + done, want, &got);
      // Getting no bytes before the expected size means that the file ended early. It is reported
      // as an I/O error, which also keeps the loop from spinning.
      if (rc == 0 && (got == 0 || got > want)) rc = ZARN_EIO;
      done += got;
    }
  }
  int close_rc = platform_handle_close(file);
  // An earlier error takes precedence over the close error, but a failed close alone still
  // discards the data.
  if (rc == 0) rc = close_rc;
  if (rc != 0) {
    free(buf);
    return rc;
  }
  buf[size] = 0;
  *out = buf;
  *out_length = size;
  return ZARN_OK;
}

int atomic_write_file(PlatformHandle folder, const char* name, const void* data, uint64_t length,
                      AtomicWriteCheck check, int* replaced) {
  if (replaced) *replaced = 0;
  if (!folder || !replaced || (!data && length) || !folder_child_name_valid(name)) return ZARN_EINVAL;
  char temp_utf8[64];
  SystemName target;
  SystemName temp = {nullptr, nullptr};
  PlatformHandle file = PLATFORM_HANDLE_NONE;
  int rc = system_name(name, &target);
  // Seeds the loop condition: the loop is entered only when the target name converted, and it
  // repeats only while the temporary name is already taken. Any other status ends it, and 128
  // collisions return ZARN_EEXIST.
  if (rc == 0) rc = ZARN_EEXIST;
  for (uint32_t attempt = 0; rc == ZARN_EEXIST && attempt < kTempAttempts; ++attempt) {
    unsigned long serial = g_temp_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    snprintf(temp_utf8, sizeof temp_utf8, ".zarn-%08lx-%08lx.tmp", (unsigned long)platform_process_id(), serial);
    // Releases the converted name of the previous attempt before it is overwritten.
    system_name_free(&temp);
    rc = system_name(temp_utf8, &temp);
    if (rc == 0) rc = platform_child_create_new(folder, temp.text, &file);
  }
  if (rc != 0) {
    system_name_free(&temp);
    system_name_free(&target);
    return rc;
  }
  const uint8_t* bytes = (const uint8_t*)data;
  uint64_t done = 0;
  while (rc == 0 && done < length) {
    uint64_t left = length - done;
    uint32_t want = left > kChunk ? kChunk : (uint32_t)left;
    uint32_t wrote = 0;
    rc = platform_file_write(file, bytes + done, want, &wrote);
    if (rc == 0 && (wrote == 0 || wrote > want)) rc = ZARN_EIO;
    done += wrote;
  }
  // The contents are flushed before the rename, so the target name does not come to refer to data
  // that has not been written out.
  if (rc == 0) rc = platform_file_flush(file);
  if (rc == 0 && check) rc = check(folder);
  if (rc == 0) {
    // The rename takes the still open file, so the handle is closed only at the end.
    rc = platform_child_rename(folder, file, temp.text, target.text, 1);
    if (rc == 0) *replaced = 1;
  }
  if (rc != 0) {
    int discard_rc = platform_child_discard(folder, file, temp.text);
    // A failed removal replaces the original error, telling the caller that the temporary file may
    // remain.
    if (discard_rc != 0) rc = discard_rc;
  }
  int close_rc = platform_handle_close(file);
  // A close error after a successful rename is returned with *replaced already 1, so a non-zero
  // status alone does not mean that the old contents are still there.
  if (rc == 0) rc = close_rc;
  system_name_free(&temp);
  system_name_free(&target);
  return rc;
}
