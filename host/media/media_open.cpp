#include "host/media/media_open.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/crypto/digest.h"
#include "host/media/xbe_image.h"
#include "host/platform/errors.h"
#include "host/platform/interrupt.h"

namespace {

const uint64_t kChunk = 1048576;
const uint64_t kMaxCatalogPath = 1024;

int status_of(MediaResult r, int fallback) {
  int e = media_result_errno(r);
  return e != 0 ? e : fallback;
}

// The catalog digest: each file's size and lower-case path in catalog order (a disc
// image's ".xbe" files left out), against the release's.
int verify_catalog(RetailMedia* media) {
  uint32_t count = 0;
  uint64_t base = 0;
  uint64_t root = 0;
  uint32_t root_size = 0;
  MediaDescription description;
  if (xiso_catalog_info(media->filesystem, &count, &base, &root, &root_size, &description) != 0)
    return ZARN_EINVAL;
  Sha256Stream s;
  int rc = sha256_stream_begin(&s);
  if (rc != 0) return rc;
  uint8_t record[8 + kMaxCatalogPath];
  for (uint32_t i = 0; i < count; ++i) {
    const char* path = nullptr;
    uint64_t length = 0;
    XisoEntryRef ref;
    if (xiso_catalog_entry(media->filesystem, i, &path, &length, &ref) != 0 || length > kMaxCatalogPath) {
      sha256_stream_discard(&s);
      return ZARN_EBADMSG;
    }
    if (ref.directory) continue;
    if (!media->package && media_path_is_executable(path, length)) continue;
    store_le32(record, (uint32_t)length);
    store_le32(record + 4, (uint32_t)ref.size);
    for (uint64_t k = 0; k < length; ++k) {
      uint8_t c = (uint8_t)path[k];
      record[8 + k] = (c >= 'A' && c <= 'Z') ? (uint8_t)(c + 32) : c;
    }
    if (sha256_stream_update(&s, record, (size_t)(8 + length)) != 0) {
      sha256_stream_discard(&s);
      return ZARN_EIO;
    }
  }
  uint8_t digest[32];
  if (sha256_stream_finish(&s, digest) != 0) return ZARN_EIO;
  if (!release_identity_digest_matches(&media->expected, RELEASE_DIGEST_CATALOG, digest)) return ZARN_EBADMSG;
  return 0;
}

// A disc image's native table block: "default.xbe" read whole and turned into the block.
int build_block_from_image(RetailMedia* media) {
  XisoEntryRef ref;
  static const char kExecutable[] = "default.xbe";
  MediaResult r = xiso_lookup(media->filesystem, kExecutable, sizeof(kExecutable) - 1, &ref);
  if (!media_result_ok(r) || ref.directory || ref.size != XBE_RETAIL_SIZE) return ZARN_EBADMSG;
  uint8_t* exe = (uint8_t*)malloc((size_t)ref.size);
  if (!exe) return ZARN_ENOMEM;
  uint64_t done = 0;
  r = xiso_read(media->filesystem, &ref, 0, exe, ref.size, &done);
  int rc = 0;
  if (!media_result_ok(r)) rc = status_of(r, ZARN_EIO);
  else if (done != ref.size) rc = ZARN_EIO;
  if (rc == 0) rc = native_tables_build(exe, ref.size, &media->expected, &media->native_table,
                                        &media->native_table_size);
  free(exe);
  return rc;
}

}  // namespace

int media_path_is_executable(const char* path, uint64_t length) {
  if (!path || length < 4) return 0;
  const char* t = path + length - 4;
  return t[0] == '.' && (t[1] | 0x20) == 'x' && (t[2] | 0x20) == 'b' && (t[3] | 0x20) == 'e';
}

int media_close(RetailMedia* media) {
  if (!media) return ZARN_EINVAL;
  int first = 0;
  if (media->filesystem) {
    MediaResult r = xiso_close(&media->filesystem);
    if (!media_result_ok(r)) first = status_of(r, ZARN_EBUSY);
    if (media->filesystem) return first;
  }
  if (media->source) {
    MediaResult r = media_source_close(&media->source);
    if (!media_result_ok(r) && first == 0) first = status_of(r, ZARN_EBUSY);
  }
  free(media->native_table);
  media->native_table = nullptr;
  media->native_table_size = 0;
  media->package = 0;
  memset(&media->expected, 0, sizeof(media->expected));
  return first;
}

int media_open(RetailMedia* media, const char* path, int full_verification, const ReleaseIdentity* expected) {
  if (!media || media->source || media->filesystem || media->native_table) return ZARN_EINVAL;
  if (!path || !path[0] || !expected) return ZARN_EINVAL;
  WinFile* file = nullptr;
  int rc = win_file_open_read(path, &file);
  if (rc != 0) return rc;
  return media_open_verified(media, file, full_verification, expected);
}

int media_open_verified(RetailMedia* media, WinFile* file, int full_verification, const ReleaseIdentity* expected) {
  if (!media || media->source || media->filesystem || media->native_table || !file || !expected) {
    if (file) win_file_close(file);
    return ZARN_EINVAL;
  }
  media->expected = *expected;
  FileIdentity identity;
  int rc = win_file_identity(file, &identity);
  if (rc == 0 && identity.size < PACKAGE_HEADER_SIZE) rc = ZARN_EINVAL;
  if (rc != 0) {
    win_file_close(file);
    memset(&media->expected, 0, sizeof(media->expected));
    return rc;
  }

  MediaSourceDescriptor descriptor;
  memset(&descriptor, 0, sizeof(descriptor));
  descriptor.kind = 1;
  descriptor.file = file;
  descriptor.size = identity.size;
  MediaReader* reader = nullptr;
  uint8_t header[PACKAGE_HEADER_SIZE];
  MediaResult r = media_source_open(&media->source, &descriptor);
  if (!media_result_ok(r)) rc = status_of(r, ZARN_EIO);
  if (rc == 0) {
    r = media_reader_open(media->source, &reader);
    if (!media_result_ok(r)) rc = status_of(r, ZARN_EIO);
  }
  if (rc == 0) {
    uint64_t done = 0;
    r = media_source_read(media->source, reader, 0, header, sizeof(header), &done);
    if (!media_result_ok(r)) rc = status_of(r, ZARN_EIO);
    else if (done != sizeof(header)) rc = ZARN_EIO;
  }
  if (rc == 0) {
    r = xiso_open(&media->filesystem, media->source);
    if (!media_result_ok(r)) rc = status_of(r, ZARN_EBADMSG);
  }
  if (rc == 0) {
    media->package = memcmp(header, kPackageMagic, 8) == 0 ? 1 : 0;
    if (media->package) {
      media->native_table = (uint8_t*)malloc(NATIVE_TABLE_SIZE);
      if (!media->native_table) {
        rc = ZARN_ENOMEM;
      } else {
        media->native_table_size = NATIVE_TABLE_SIZE;
        uint64_t done = 0;
        r = media_source_read(media->source, reader, PACKAGE_NATIVE_TABLE_OFFSET, media->native_table,
                              NATIVE_TABLE_SIZE, &done);
        if (!media_result_ok(r)) rc = status_of(r, ZARN_EIO);
        else if (done != NATIVE_TABLE_SIZE) rc = ZARN_EIO;
      }
    } else {
      rc = build_block_from_image(media);
    }
  }
  if (reader) {
    r = media_reader_close(media->source, &reader);
    if (!media_result_ok(r) && rc == 0) rc = status_of(r, ZARN_EIO);
  }
  int close_rc = win_file_close(file);
  if (close_rc != 0 && rc == 0) rc = close_rc;

  if (rc == 0) {
    uint8_t digest[32];
    if (media->native_table_size != NATIVE_TABLE_SIZE) rc = ZARN_EBADMSG;
    else if (sha256_buffer(media->native_table, media->native_table_size, digest) != 0) rc = ZARN_EIO;
    else if (!release_identity_digest_matches(&media->expected, RELEASE_DIGEST_NATIVE_TABLE, digest))
      rc = ZARN_EBADMSG;
  }
  if (rc == 0) rc = verify_catalog(media);
  if (rc == 0 && media->package &&
      !release_identity_digest_matches(&media->expected, RELEASE_DIGEST_CONTENT, header + PACKAGE_CONTENT_DIGEST_OFFSET))
    rc = ZARN_EBADMSG;
  if (rc == 0 && full_verification) {
    uint8_t digest[32];
    rc = media_hash_contents(media, nullptr, digest);
  }
  if (rc != 0) media_close(media);
  return rc;
}

int media_hash_contents(RetailMedia* media, FILE* out, uint8_t digest[32]) {
  if (digest) memset(digest, 0, 32);
  if (!media || !digest) return ZARN_EINVAL;
  uint32_t count = 0;
  uint64_t base = 0;
  uint64_t root = 0;
  uint32_t root_size = 0;
  MediaDescription description;
  if (!media->filesystem ||
      xiso_catalog_info(media->filesystem, &count, &base, &root, &root_size, &description) != 0)
    return ZARN_EINVAL;
  Sha256Stream s;
  int rc = sha256_stream_begin(&s);
  if (rc != 0) return rc;
  uint8_t* buffer = (uint8_t*)malloc(kChunk);
  if (!buffer) {
    sha256_stream_discard(&s);
    return ZARN_ENOMEM;
  }
  for (uint32_t i = 0; i < count && rc == 0; ++i) {
    const char* path = nullptr;
    uint64_t length = 0;
    XisoEntryRef ref;
    if (xiso_catalog_entry(media->filesystem, i, &path, &length, &ref) != 0) {
      rc = ZARN_EINVAL;
      break;
    }
    if (ref.directory || media_path_is_executable(path, length)) continue;
    uint64_t at = 0;
    while (at < ref.size) {
      // The content pass is the long part of an open and of an import: an interrupt
      // stops it between chunks.
      if (platform_interrupt_pending()) {
        rc = ZARN_ECANCELED;
        break;
      }
      uint64_t ask = ref.size - at < kChunk ? ref.size - at : kChunk;
      uint64_t done = 0;
      MediaResult r = xiso_read(media->filesystem, &ref, at, buffer, ask, &done);
      if (!media_result_ok(r)) {
        rc = status_of(r, ZARN_EIO);
        break;
      }
      if (done != ask) {
        rc = ZARN_EIO;
        break;
      }
      if (sha256_stream_update(&s, buffer, (size_t)ask) != 0) {
        rc = ZARN_EIO;
        break;
      }
      if (out) {
        errno = 0;
        if (fwrite(buffer, 1, (size_t)ask, out) != (size_t)ask) {
          rc = platform_last_status();  // ZARN_EIO when errno stayed 0
          break;
        }
      }
      at += ask;
    }
  }
  free(buffer);
  if (rc != 0) {
    sha256_stream_discard(&s);
    return rc;
  }
  if (sha256_stream_finish(&s, digest) != 0) return ZARN_EIO;
  return release_identity_digest_matches(&media->expected, RELEASE_DIGEST_CONTENT, digest) ? 0 : ZARN_EBADMSG;
}
