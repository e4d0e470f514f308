// Feeds arbitrary bytes to the disc image / package reader and to media open, as the
// contents of an in-memory file.
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/media/media_open.h"
#include "host/media/media_source.h"
#include "host/media/xiso.h"
#include "host/winfile/win_file.h"

static WinFile* file_of(const uint8_t* data, size_t size) {
  int fd = memfd_create("zarn_fuzz", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  size_t at = 0;
  while (at < size) {
    ssize_t n = write(fd, data + at, size - at);
    if (n <= 0) {
      close(fd);
      return nullptr;
    }
    at += (size_t)n;
  }
  WinFile* f = nullptr;
  if (win_file_wrap(fd, &f) != 0) return nullptr;
  return f;
}

static void walk(XisoFilesystem* fs) {
  uint32_t count = 0;
  uint64_t base, root;
  uint32_t root_size;
  MediaDescription desc;
  if (xiso_catalog_info(fs, &count, &base, &root, &root_size, &desc) != 0) return;
  uint8_t buf[4096];
  for (uint32_t i = 0; i < count && i < 4096; ++i) {
    const char* path;
    uint64_t length;
    XisoEntryRef ref;
    if (xiso_catalog_entry(fs, i, &path, &length, &ref) != 0) continue;
    XisoEntryRef found;
    xiso_lookup(fs, path, length, &found);
    uint64_t done = 0;
    uint64_t n = ref.size < sizeof(buf) ? ref.size : sizeof(buf);
    xiso_read(fs, &ref, 0, buf, n, &done);
    xiso_read(fs, &ref, ref.size, buf, 0, &done);
    XisoHandle* lease = nullptr;
    if (xiso_handle_open(fs, &ref, &lease) == 0) xiso_handle_close(fs, &lease);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WinFile* file = file_of(data, size);
  if (!file) return 0;
  MediaSource* source = nullptr;
  MediaSourceDescriptor d;
  memset(&d, 0, sizeof(d));
  d.kind = 1;
  d.file = file;
  d.size = size;
  if (size && media_source_open(&source, &d) == 0) {
    XisoFilesystem* fs = nullptr;
    if (xiso_open(&fs, source) == 0) {
      walk(fs);
      xiso_close(&fs);
    }
    media_source_close(&source);
  }
  // The whole open with an identity that nothing matches: every path but success.
  ReleaseIdentity none;
  memset(&none, 0, sizeof(none));
  none.configured = 1;
  RetailMedia media;
  memset(&media, 0, sizeof(media));
  WinFile* again = nullptr;
  if (win_file_duplicate(file, &again) == 0) {
    if (media_open_verified(&media, again, 1, &none) == 0) media_close(&media);
  }
  win_file_close(file);
  return 0;
}
