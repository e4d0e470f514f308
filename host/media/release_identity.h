// The expected identity of the one supported release: four SHA-256 digests and the
// certificate title id, held in one table. The programs' own table comes from the build
// (ZARN_RELEASE_IDENTITY_FILE, programs/identity/) and is handed down from each main;
// without it no image can match and every open ends in ZARN_EBADMSG.
#pragma once

#include <stdint.h>

struct ReleaseIdentity {
  uint32_t configured;  // 0: no release is known, nothing verifies
  uint32_t title_id;
  uint8_t executable_sha256[32];
  uint8_t native_table_sha256[32];
  uint8_t catalog_sha256[32];
  uint8_t content_sha256[32];
};

enum ReleaseDigest {
  RELEASE_DIGEST_EXECUTABLE = 0,
  RELEASE_DIGEST_NATIVE_TABLE = 1,
  RELEASE_DIGEST_CATALOG = 2,
  RELEASE_DIGEST_CONTENT = 3,
};

// 1 when digest equals the expected one (constant time); 0 for an unconfigured or null
// identity, so an unknown release never verifies.
int release_identity_digest_matches(const ReleaseIdentity* identity, ReleaseDigest which, const uint8_t digest[32]);
int release_identity_title_matches(const ReleaseIdentity* identity, uint32_t title_id);
