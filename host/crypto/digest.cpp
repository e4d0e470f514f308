/*
 * Wraps OpenSSL's SHA-256, HMAC-SHA-1, constant-time compare and memory wipe behind plain status
 * codes. A stream owns one heap context from begin until finish or discard, and a null context
 * marks a stream that is not running. sha256_buffer is built on the same stream calls.
 */
#include "host/crypto/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include "host/common/status.h"

int sha256_buffer(const void* buffer, uint64_t length, uint8_t out[32]) {
  if ((!buffer && length) || !out) return ZARN_EIO;
  Sha256Stream s;
  int rc = sha256_stream_begin(&s);
  if (rc != 0) return ZARN_EIO;
  const uint8_t* p = (const uint8_t*)buffer;
  while (length > 0) {
    // Feeds at most 1 GiB at a time, so the 64-bit length fits size_t even where that is 32 bits.
    size_t chunk = length > (1u << 30) ? (size_t)(1u << 30) : (size_t)length;
    if (sha256_stream_update(&s, p, chunk) != 0) {
      sha256_stream_discard(&s);
      return ZARN_EIO;
    }
    p += chunk;
    length -= chunk;
  }
  // Finish frees the context whether it succeeds or not, so only a failed update needs a discard.
  return sha256_stream_finish(&s, out);
}

int sha256_stream_begin(Sha256Stream* stream) {
  if (!stream) return ZARN_EINVAL;
  // Cleared before anything can fail, so discard after a failed begin does nothing.
  stream->context = nullptr;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return ZARN_ENOMEM;
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return ZARN_EIO;
  }
  stream->context = ctx;
  return 0;
}

int sha256_stream_update(Sha256Stream* stream, const void* bytes, size_t length) {
  if (!stream || !stream->context) return ZARN_EIO;
  if (length == 0) return 0;
  if (EVP_DigestUpdate((EVP_MD_CTX*)stream->context, bytes, length) != 1) return ZARN_EIO;
  return 0;
}

int sha256_stream_finish(Sha256Stream* stream, uint8_t out[32]) {
  if (!stream || !stream->context) return ZARN_EIO;
  EVP_MD_CTX* ctx = (EVP_MD_CTX*)stream->context;
  // Detached first, so a second finish returns an error instead of freeing the context twice.
  stream->context = nullptr;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  int ok = EVP_DigestFinal_ex(ctx, md, &md_len) == 1 && md_len == 32;
  EVP_MD_CTX_free(ctx);
  if (ok) {
    for (int i = 0; i < 32; ++i) out[i] = md[i];
  }
  // The local copy of the digest is wiped on success and failure alike.
  OPENSSL_cleanse(md, sizeof(md));
  return ok ? 0 : ZARN_EIO;
}

void sha256_stream_discard(Sha256Stream* stream) {
  if (!stream || !stream->context) return;
  EVP_MD_CTX_free((EVP_MD_CTX*)stream->context);
  stream->context = nullptr;
}

int hmac_sha1(const void* key, size_t key_length, const void* bytes, size_t length, uint8_t out[20]) {
  if ((!key && key_length) || (!bytes && length) || !out) return ZARN_EINVAL;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_length = 0;
  int ok = HMAC(EVP_sha1(), key, (int)key_length, (const unsigned char*)bytes, length, mac, &mac_length) != nullptr &&
           mac_length == 20;
  if (ok) memcpy(out, mac, 20);
  OPENSSL_cleanse(mac, sizeof(mac));
  return ok ? 0 : ZARN_EIO;
}

int digest32_equal(const uint8_t a[32], const uint8_t b[32]) {
  // A null digest counts as unequal.
  if (!a || !b) return 0;
  return CRYPTO_memcmp(a, b, 32) == 0;
}

void secure_wipe(void* bytes, size_t length) {
  if (bytes && length) OPENSSL_cleanse(bytes, length);
}
