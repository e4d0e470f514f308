// The whole media open with full verification, from a valid synthetic disc image or its
// package (the first byte chooses) with the fuzz bytes as edits on top: the catalog
// check, the recorded digests and the content hash are all reached.
#include <stdint.h>
#include <string.h>

#include "fuzz/fuzz_bases.h"
#include "fuzz/fuzz_edits.h"
#include "fuzz/fuzz_media.h"
#include "host/media/media_open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzBase image = fuzz_image_base();
  static const FuzzBase package = fuzz_package_base();
  const FuzzBase& base = size > 0 && (data[0] & 1) ? package : image;
  std::vector<uint8_t> bytes = fuzz_apply_edits(base.bytes, base.regions, size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  WinFile* file = fuzz_file_of(bytes.data(), bytes.size());
  if (!file) return 0;
  ReleaseIdentity expected = fuzz_disc_identity();
  RetailMedia media;
  memset(&media, 0, sizeof(media));
  if (media_open_verified(&media, file, 1, &expected) == 0) {
    fuzz_walk(media.filesystem);
    media_close(&media);
  }
  return 0;
}
