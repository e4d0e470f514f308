#include "host/media/release_identity.h"

#include "host/crypto/digest.h"

int release_identity_digest_matches(const ReleaseIdentity* identity, ReleaseDigest which, const uint8_t digest[32]) {
  if (!identity || !digest || !identity->configured) return 0;
  const uint8_t* expected = nullptr;
  switch (which) {
    case RELEASE_DIGEST_EXECUTABLE: expected = identity->executable_sha256; break;
    case RELEASE_DIGEST_NATIVE_TABLE: expected = identity->native_table_sha256; break;
    case RELEASE_DIGEST_CATALOG: expected = identity->catalog_sha256; break;
    case RELEASE_DIGEST_CONTENT: expected = identity->content_sha256; break;
    default: return 0;
  }
  return digest32_equal(expected, digest);
}

int release_identity_title_matches(const ReleaseIdentity* identity, uint32_t title_id) {
  return identity && identity->configured && identity->title_id == title_id;
}
