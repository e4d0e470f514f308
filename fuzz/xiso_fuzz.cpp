// Feeds arbitrary bytes to the disc image / package reader and to media open, as the
// contents of an in-memory file.
#include <stdint.h>
#include <string.h>

#include "fuzz/fuzz_media.h"
#include "host/media/media_open.h"
#include "host/media/media_source.h"
#include "host/media/xiso.h"
#include "host/winfile/win_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WinFile* file = fuzz_file_of(data, size);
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
      fuzz_walk(fs);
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
