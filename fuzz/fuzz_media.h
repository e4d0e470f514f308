// Shared by the media fuzz targets: fuzz bytes as an in-memory file, and a walk over
// everything an opened filesystem answers.
#pragma once

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/media/xiso.h"
#include "host/platform/posix/posix_handle.h"
#include "host/winfile/win_file.h"

// Copies the input into an anonymous memory file and hands back its wrapped descriptor, or null
// when a step fails; fuzz_walk takes a filesystem that is already open and calls its catalog,
// lookup, read and lease functions entry by entry.
inline WinFile* fuzz_file_of(const uint8_t* data, size_t size) {
  int fd = memfd_create("zarn_fuzz", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  size_t at = 0;
  // A write may take fewer bytes than asked, so each pass resumes at the count so far; empty input
  // skips the loop and leaves an empty file.
  while (at < size) {
    ssize_t n = write(fd, data + at, size - at);
    if (n <= 0) {
      close(fd);
      return nullptr;
    }
    at += (size_t)n;
  }
  WinFile* f = nullptr;
  if (win_file_wrap(posix_handle(fd), &f) != 0) return nullptr;
  return f;
}

inline void fuzz_walk(XisoFilesystem* fs) {
  uint32_t count = 0;
  uint64_t base, root;
  uint32_t root_size;
  MediaDescription desc;
  if (xiso_catalog_info(fs, &count, &base, &root, &root_size, &desc) != 0) return;
  uint8_t buf[4096];
  // At most 4096 entries are visited, whatever count the catalog reports.
  for (uint32_t i = 0; i < count && i < 4096; ++i) {
    const char* path;
    uint64_t length;
    XisoEntryRef ref;
    if (xiso_catalog_entry(fs, i, &path, &length, &ref) != 0) continue;
    XisoEntryRef found;
    xiso_lookup(fs, path, length, &found);
    uint64_t done = 0;
    // Clamped to the buffer: an entry of 10000 bytes has its first 4096 read, one of 100 bytes all
    // 100.
    uint64_t n = ref.size < sizeof(buf) ? ref.size : sizeof(buf);
    xiso_read(fs, &ref, 0, buf, n, &done);
    // A read of zero bytes exactly at the entry's end exercises the boundary of the range check.
    xiso_read(fs, &ref, ref.size, buf, 0, &done);
    XisoHandle* lease = nullptr;
    if (xiso_handle_open(fs, &ref, &lease) == 0) xiso_handle_close(fs, &lease);
  }
}
