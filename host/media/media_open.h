// Opening the user's disc image or package and verifying it against the supported
// release: the filesystem, the native table block (read from a package, built from
// "default.xbe" of an image), the native-table, catalog and recorded content digests,
// and on request the digest of every content byte.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "host/media/media_source.h"
#include "host/media/release_identity.h"
#include "host/media/xiso.h"
#include "host/winfile/win_file.h"

// Zero-filled by its owner before media_open; open from a 0 result until media_close.
struct RetailMedia {
  MediaSource* source;
  XisoFilesystem* filesystem;
  uint8_t* native_table;       // owned, NATIVE_TABLE_SIZE bytes while open
  uint64_t native_table_size;
  uint32_t package;            // 1 when the file begins with "ZARNPAK1"
  uint32_t reserved;
  ReleaseIdentity expected;    // the identity it was verified against
};

// Opens path and verifies it against expected (programs pass release_identity_builtin()).
// ZARN_EINVAL for a null or non-zero media, an empty path or no identity; ZARN_EBADMSG
// for any mismatch.
int media_open(RetailMedia* media, const char* path, int full_verification, const ReleaseIdentity* expected);
// The same from an open file, which this call takes over and closes in every case.
int media_open_verified(RetailMedia* media, WinFile* file, int full_verification, const ReleaseIdentity* expected);
// ZARN_EBUSY (and the media stays open) while leases on its filesystem are held. A closed
// media: 0.
int media_close(RetailMedia* media);
// The SHA-256 of all file contents in catalog order (directories and ".xbe" files left
// out), each chunk also written to out when given. 0 when it is the expected digest,
// ZARN_EBADMSG when not; digest receives it in both cases. ZARN_ECANCELED once an
// interrupt is pending.
int media_hash_contents(RetailMedia* media, FILE* out, uint8_t digest[32]);

// The catalog record digest rule, shared with the import program's checks: 1 when a
// path ends in "." and x, b, e in either case.
int media_path_is_executable(const char* path, uint64_t length);
