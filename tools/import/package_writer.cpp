/*
 * Writes opened disc media out as a package: header, native table, name table, then contents. All
 * of it goes to a partial file, which is read back and verified before it is committed under the
 * target path. The header is written twice, first with a zero content digest to hold its place,
 * then again once the copy has produced the digest. The first failure's status is what the caller
 * gets.
 */
#include "tools/import/package_writer.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/crypto/digest.h"
#include "host/platform/errors.h"
#include "host/platform/interrupt.h"
#include "tools/import/partial_file.h"

namespace {

struct NameTable {
  uint8_t* bytes;
  uint64_t length;
  uint64_t capacity;
  uint32_t count;
};

int name_table_add(NameTable* table, const char* path, uint64_t path_length, uint32_t size, uint32_t attributes) {
  uint64_t needed = table->length + PACKAGE_NAME_ENTRY_HEADER + path_length;
  if (needed > PACKAGE_MAX_NAME_TABLE) return ZARN_EFBIG;
  if (needed > table->capacity) {
    // Asking for twice the need plus 4096 keeps reallocations rare: 100 bytes needed allocates
    // 4296. The table keeps its old block when realloc fails, so write_package can still free it.
    uint64_t capacity = needed * 2 + 4096;
    uint8_t* grown = (uint8_t*)realloc(table->bytes, (size_t)capacity);
    if (!grown) return ZARN_ENOMEM;
    table->bytes = grown;
    table->capacity = capacity;
  }
  uint8_t* at = table->bytes + table->length;
  store_le32(at, (uint32_t)path_length);
  store_le32(at + 4, size);
  store_le32(at + 8, attributes);
  memcpy(at + PACKAGE_NAME_ENTRY_HEADER, path, (size_t)path_length);
  table->length = needed;
  table->count += 1;
  return 0;
}

// The name table in catalog order: every directory, every file but the executables.
int name_table_build(const XisoFilesystem* fs, NameTable* table) {
  uint32_t count = 0;
  uint64_t base = 0;
  uint64_t root = 0;
  uint32_t root_size = 0;
  MediaDescription description;
  if (xiso_catalog_info(fs, &count, &base, &root, &root_size, &description) != 0) return ZARN_EINVAL;
  for (uint32_t i = 0; i < count; ++i) {
    const char* path = nullptr;
    uint64_t length = 0;
    XisoEntryRef ref;
    if (xiso_catalog_entry(fs, i, &path, &length, &ref) != 0 || !path) return ZARN_EINVAL;
    if (!ref.directory && media_path_is_executable(path, length)) continue;
    // These values go into 32-bit fields, so anything larger is refused here instead of being cut
    // short by the casts.
    if (length > UINT32_MAX || ref.size > UINT32_MAX || ref.attributes > 0xFF) return ZARN_EINVAL;
    uint32_t size = ref.directory ? 0 : (uint32_t)ref.size;
    int rc = name_table_add(table, path, length, size, ref.attributes);
    if (rc != 0) return rc;
  }
  return 0;
}

int write_all(FILE* stream, const void* bytes, uint64_t length) {
  // Clearing errno keeps an older error from being reported for this write. Zero length succeeds
  // without touching the pointer, which may be null for an empty name table.
  errno = 0;
  if (length && fwrite(bytes, 1, (size_t)length, stream) != (size_t)length) return platform_last_status();
  return 0;
}

// Steps after the partial file exists; every failure leaves it to be discarded.
int write_package(RetailMedia* media, PartialFile* partial) {
  NameTable table;
  memset(&table, 0, sizeof(table));
  int rc = name_table_build(media->filesystem, &table);

  uint8_t header[PACKAGE_HEADER_SIZE];
  memset(header, 0, sizeof(header));
  memcpy(header, kPackageMagic, sizeof(kPackageMagic));
  if (rc == 0) {
    store_le32(header + 8, table.count);
    store_le32(header + 12, (uint32_t)table.length);
    store_le32(header + 16, (uint32_t)media->native_table_size);
    store_le32(header + 20, 0);
    rc = sha256_buffer(table.bytes, table.length, header + PACKAGE_NAME_DIGEST_OFFSET);
  }
  // The content digest stays zero until the contents have been copied and hashed.
  if (rc == 0) rc = write_all(partial->stream, header, sizeof(header));
  if (rc == 0) rc = write_all(partial->stream, media->native_table, media->native_table_size);
  if (rc == 0) rc = write_all(partial->stream, table.bytes, table.length);
  // The steps above are chained through rc instead of returning early, so this free is reached on
  // every path.
  free(table.bytes);
  if (rc != 0) return rc;

  // Copies the contents to the stream's current position, right behind the name table, and puts
  // their digest into the header in memory.
  rc = media_hash_contents(media, partial->stream, header + PACKAGE_CONTENT_DIGEST_OFFSET);
  if (rc != 0) return rc;

  errno = 0;
  // The header has a fixed size, so writing it again from offset 0 covers exactly the first copy.
  if (fseek(partial->stream, 0, SEEK_SET) != 0) return platform_last_status();
  rc = write_all(partial->stream, header, sizeof(header));
  if (rc != 0) return rc;

  // The package must read back as valid, content pass included, before it gets its name.
  WinFile* reader = nullptr;
  rc = partial_file_reopen(partial, &reader);
  if (rc != 0) return rc;
  RetailMedia written;
  memset(&written, 0, sizeof(written));
  ReleaseIdentity expected = media->expected;
  rc = media_open_verified(&written, reader, 1, &expected);
  int close_rc = media_close(&written);
  return rc != 0 ? rc : close_rc;
}

}  // namespace

int import_write_package(RetailMedia* media, const char* path) {
  if (!media || !path || !path[0]) return ZARN_EINVAL;
  // Only a disc image with its filesystem and native table loaded can be written; media that is
  // already a package is refused.
  if (!media->source || !media->filesystem || !media->native_table || media->package ||
      media->native_table_size != PACKAGE_NATIVE_TABLE_SIZE)
    return ZARN_EINVAL;
  PartialFile partial;
  memset(&partial, 0, sizeof(partial));
  int rc = partial_file_create(&partial, path);
  if (rc != 0) return rc;
  rc = write_package(media, &partial);
  // An interrupt that came after the last content pass still stops the commit.
  if (rc == 0 && platform_interrupt_pending()) rc = ZARN_ECANCELED;
  // Must run after failures too, since it ends the partial file's life: true commits it, false
  // discards it.
  int finish_rc = partial_file_finish(&partial, rc == 0);
  return rc != 0 ? rc : finish_rc;
}
