// SHA-256 over buffers and streams, HMAC-SHA-1 for key derivation, the constant-time
// comparison of digests and the wiping of key material.
#pragma once

#include <stddef.h>
#include <stdint.h>

// 0, or ZARN_EIO when the digest fails or is not 32 bytes long.
int sha256_buffer(const void* buffer, uint64_t length, uint8_t out[32]);

struct Sha256Stream {
  void* context;
};
// ZARN_ENOMEM when the context cannot be created, ZARN_EIO when it cannot start.
int sha256_stream_begin(Sha256Stream* stream);
int sha256_stream_update(Sha256Stream* stream, const void* bytes, size_t length);
// Finishes and frees the context; ZARN_EIO when the digest fails or is not 32 bytes.
int sha256_stream_finish(Sha256Stream* stream, uint8_t out[32]);
// Frees an unfinished stream (a no-op after finish).
void sha256_stream_discard(Sha256Stream* stream);

// HMAC-SHA-1 of the bytes under key. 0, ZARN_EINVAL for a missing argument, ZARN_EIO when
// the computation fails; nothing but out holds the result afterwards.
int hmac_sha1(const void* key, size_t key_length, const void* bytes, size_t length, uint8_t out[20]);

// 1 when the two 32-byte digests are equal; the time taken does not depend on the bytes.
int digest32_equal(const uint8_t a[32], const uint8_t b[32]);
// Wipes key and digest material so the compiler cannot drop the stores.
void secure_wipe(void* bytes, size_t length);
