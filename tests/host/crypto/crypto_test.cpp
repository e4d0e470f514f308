/*
 * Checks the digest functions against fixed expected values and against calls they must refuse.
 * Expected digests are written as lowercase hex text, so each binary result passes through one
 * formatter before it is compared. Streams depend on call order: begin, then updates, then finish,
 * which ends the stream. The output buffers start uninitialised, so a call whose output is
 * compared next is an ASSERT and stops the test on failure.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "host/common/status.h"
#include "host/crypto/digest.h"

namespace {

// High nibble first, so the byte 0x0b becomes "0b" and n bytes give 2n characters.
std::string hex(const uint8_t* b, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  return s;
}

}  // namespace

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    uint8_t whole[32];
    ASSERT_EQ(sha256_buffer(c.text.data(), c.text.size(), whole), 0);
    EXPECT_EQ(hex(whole, 32), c.digest) << '"' << c.text << '"';
    Sha256Stream s;
    ASSERT_EQ(sha256_stream_begin(&s), 0);
    // The 56-byte text goes in as eleven pieces of 5 and one of 1. The empty text makes no update,
    // so finish straight after begin must still give its digest.
    for (size_t at = 0; at < c.text.size(); at += 5)
      ASSERT_EQ(sha256_stream_update(&s, c.text.data() + at, c.text.size() - at < 5 ? c.text.size() - at : 5), 0);
    uint8_t pieces[32];
    ASSERT_EQ(sha256_stream_finish(&s, pieces), 0);
    EXPECT_EQ(hex(pieces, 32), c.digest);
  }
}

TEST(Sha256, MisuseIsRefused) {
  uint8_t out[32];
  EXPECT_EQ(sha256_buffer(nullptr, 1, out), ZARN_EIO);
  EXPECT_EQ(sha256_buffer("a", 1, nullptr), ZARN_EIO);
  Sha256Stream s;
  ASSERT_EQ(sha256_stream_begin(&s), 0);
  ASSERT_EQ(sha256_stream_finish(&s, out), 0);
  // A finished stream holds no context: a second finish or an update is refused.
  EXPECT_EQ(sha256_stream_finish(&s, out), ZARN_EIO);
  EXPECT_EQ(sha256_stream_update(&s, "a", 1), ZARN_EIO);
  sha256_stream_discard(&s);
  EXPECT_EQ(sha256_stream_begin(nullptr), ZARN_EINVAL);
}

TEST(HmacSha1, KnownMacs) {
  uint8_t key1[20];
  memset(key1, 0x0b, sizeof key1);
  uint8_t mac[20];
  ASSERT_EQ(hmac_sha1(key1, sizeof key1, "Hi There", 8, mac), 0);
  EXPECT_EQ(hex(mac, 20), "b617318655057264e28bc0b6fb378c8ef146be00");
  const char* what = "what do ya want for nothing?";
  ASSERT_EQ(hmac_sha1("Jefe", 4, what, strlen(what), mac), 0);
  EXPECT_EQ(hex(mac, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  // A null buffer is ZARN_EINVAL here, where sha256_buffer answers ZARN_EIO.
  EXPECT_EQ(hmac_sha1(key1, sizeof key1, "x", 1, nullptr), ZARN_EINVAL);
  EXPECT_EQ(hmac_sha1(nullptr, 16, "x", 1, mac), ZARN_EINVAL);
}

TEST(Digest32Equal, EveryByteCounts) {
  uint8_t a[32];
  for (int i = 0; i < 32; ++i) a[i] = (uint8_t)(i * 7);
  for (int i = 0; i < 32; ++i) {
    uint8_t b[32];
    memcpy(b, a, 32);
    EXPECT_EQ(digest32_equal(a, b), 1);
    // One flipped top bit, in a fresh copy each round: a compare that skips byte i fails at that
    // index.
    b[i] ^= 0x80;
    EXPECT_EQ(digest32_equal(a, b), 0) << "byte " << i;
  }
  EXPECT_EQ(digest32_equal(a, nullptr), 0);
  EXPECT_EQ(digest32_equal(nullptr, a), 0);
}
