/*
 * Converts text between UTF-8 and UTF-16 both ways and checks that well-formed input survives the
 * round trip while malformed input is refused.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/platform/text.h"

namespace {

// A failed conversion and an empty text can both give an empty string here; only rc tells them
// apart.
std::u16string to16(const char* s, int* rc) {
  PlatformWChar* w = nullptr;
  *rc = platform_utf8_to_utf16(s, &w);
  std::u16string r = w ? std::u16string(w) : std::u16string();
  free(w);
  return r;
}

std::string to8(const std::u16string& s, int* rc) {
  char* u = nullptr;
  *rc = platform_utf16_to_utf8(s.c_str(), &u);
  std::string r = u ? std::string(u) : std::string();
  free(u);
  return r;
}

}  // namespace

TEST(TextConvert, RoundTripsEveryPlane) {
  const char* samples[] = {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8f\x82 run", "\xf4\x8f\xbf\xbf"};
  for (const char* s : samples) {
    int rc1 = -1, rc2 = -1;
    std::u16string w = to16(s, &rc1);
    ASSERT_EQ(rc1, 0) << s;
    EXPECT_EQ(to8(w, &rc2), s);
    EXPECT_EQ(rc2, 0);
  }
  int rc = -1;
  EXPECT_EQ(to16("\xf0\x9f\x8f\x82", &rc), std::u16string(u"\U0001F3C2"));
}

TEST(TextConvert, RefusesMalformedInput) {
  const char* bad8[] = {"\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "ok\xe2\x82"};
  for (const char* s : bad8) {
    int rc = -1;
    to16(s, &rc);
    EXPECT_EQ(rc, 42) << "utf-8 case";
  }
  // A high unit alone, a low unit alone, and a high unit followed by a letter: a surrogate is
  // valid only as half of a high-low pair.
  const std::u16string bad16[] = {std::u16string(1, (char16_t)0xD800), std::u16string(1, (char16_t)0xDC00),
                                  std::u16string(u"a") + (char16_t)0xDBFF + u"b"};
  for (const auto& s : bad16) {
    int rc = -1;
    to8(s, &rc);
    EXPECT_EQ(rc, 42);
  }
  // A non-null start value shows that the refused call sets out to null itself.
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(platform_utf16_to_utf8(nullptr, &out), 22);
  EXPECT_EQ(out, nullptr);
}

TEST(TextConvert, EscapedWideningKeepsBadBytesRefusable) {
  PlatformWChar* w = nullptr;
  // The byte 0xFF is no UTF-8, so it becomes the lone low surrogate 0xDC00 + 0xFF = 0xDCFF, which
  // the way back refuses with 42.
  ASSERT_EQ(platform_utf8_to_utf16_escaped("a\xff\xc3\xa9", &w), 0);
  EXPECT_EQ(std::u16string(w), std::u16string(u"a") + (char16_t)0xDCFF + u"\u00e9");
  char* back = nullptr;
  EXPECT_EQ(platform_utf16_to_utf8(w, &back), 42);
  EXPECT_EQ(back, nullptr);
  free(w);
}
