/*
 * Converts between UTF-8 and UTF-16 through two helpers, one that decodes and checks a UTF-8
 * sequence and one that encodes a code point. The strict converters walk the input twice, first to
 * check and measure, then to fill a malloc block handed to the caller with a terminating zero. The
 * escaped variant walks once and keeps malformed bytes instead of failing.
 */
#include "host/platform/text.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

size_t platform_wcslen(const PlatformWChar* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

namespace {

// Decodes one UTF-8 sequence at p (at most left bytes). Returns its length, or 0 when the
// bytes there are not a well-formed sequence.
size_t utf8_decode(const unsigned char* p, size_t left, uint32_t* cp) {
  // Reads a byte before looking at left, so callers must pass at least one.
  unsigned char b0 = p[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  // Smallest code point that needs this length: C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  uint32_t min;
  uint32_t v;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2; min = 0x80; v = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3; min = 0x800; v = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; min = 0x10000; v = b0 & 0x07;
  } else {
    return 0;
  }
  // Must precede the loop, or a sequence cut off at the end would be read past the input.
  if (left < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// Writes up to 4 bytes with no terminator and no check of cp; the caller's measuring pass has
// already ruled out lone surrogates.
size_t utf8_encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (cp >> 18));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

int platform_utf16_to_utf8_n(const PlatformWChar* in, size_t length, char** out, size_t* out_length) {
  if (out) *out = nullptr;
  if (out_length) *out_length = 0;
  if (!in || !out) return ZARN_EINVAL;
  // First pass validates and measures, so nothing is allocated for a refused string.
  size_t bytes = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= length || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return ZARN_EILSEQ;
      ++i;
      bytes += 4;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return ZARN_EILSEQ;
    } else {
      // These sizes must match the branches of utf8_encode, since the block is allocated from this
      // sum.
      bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
  }
  char* s = (char*)malloc(bytes + 1);
  if (!s) return ZARN_ENOMEM;
  size_t o = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the first pass has already checked
      // that in[i + 1] exists and is a low surrogate.
      u = 0x10000 + ((u - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    }
    o += utf8_encode(u, s + o);
  }
  s[o] = 0;
  *out = s;
  if (out_length) *out_length = o;
  return ZARN_OK;
}

int platform_utf16_to_utf8(const PlatformWChar* in, char** out) {
  if (out) *out = nullptr;
  if (!in || !out) return ZARN_EINVAL;
  return platform_utf16_to_utf8_n(in, platform_wcslen(in), out, nullptr);
}

int platform_utf8_to_utf16_n(const char* in, size_t length, PlatformWChar** out, size_t* out_length) {
  if (out) *out = nullptr;
  if (out_length) *out_length = 0;
  if (!in || !out) return ZARN_EINVAL;
  const unsigned char* p = (const unsigned char*)in;
  size_t units = 0;
  for (size_t i = 0; i < length;) {
    uint32_t cp = 0;
    size_t n = utf8_decode(p + i, length - i, &cp);
    if (n == 0) return ZARN_EILSEQ;
    units += cp >= 0x10000 ? 2 : 1;
    i += n;
  }
  PlatformWChar* w = (PlatformWChar*)malloc((units + 1) * sizeof(PlatformWChar));
  if (!w) return ZARN_ENOMEM;
  size_t o = 0;
  for (size_t i = 0; i < length;) {
    uint32_t cp = 0;
    // The first pass accepted these same bytes, so the length is never 0 here and the loop
    // advances.
    i += utf8_decode(p + i, length - i, &cp);
    if (cp >= 0x10000) {
      // 0x1F600 less 0x10000 is 0xF600: the top ten bits give D83D, the low ten DE00.
      w[o++] = (PlatformWChar)(0xD800 + ((cp - 0x10000) >> 10));
      w[o++] = (PlatformWChar)(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      w[o++] = (PlatformWChar)cp;
    }
  }
  w[o] = 0;
  *out = w;
  if (out_length) *out_length = o;
  return ZARN_OK;
}

int platform_utf8_to_utf16(const char* in, PlatformWChar** out) {
  if (out) *out = nullptr;
  if (!in || !out) return ZARN_EINVAL;
  return platform_utf8_to_utf16_n(in, strlen(in), out, nullptr);
}

int platform_utf8_to_utf16_escaped(const char* in, PlatformWChar** out) {
  if (out) *out = nullptr;
  if (!in || !out) return ZARN_EINVAL;
  size_t length = strlen(in);
  // Never more units than bytes.
  PlatformWChar* w = (PlatformWChar*)malloc((length + 1) * sizeof(PlatformWChar));
  if (!w) return ZARN_ENOMEM;
  const unsigned char* p = (const unsigned char*)in;
  size_t o = 0;
  for (size_t i = 0; i < length;) {
    uint32_t cp = 0;
    size_t n = utf8_decode(p + i, length - i, &cp);
    if (n == 0) {
      // Only bytes from 0x80 up fail to decode, so the escapes span DC80 to DCFF. Advancing one
      // byte lets decoding resume at the next: C3 41 becomes DCC3 0041.
      w[o++] = (PlatformWChar)(0xDC00 + p[i]);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      w[o++] = (PlatformWChar)(0xD800 + ((cp - 0x10000) >> 10));
      w[o++] = (PlatformWChar)(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      w[o++] = (PlatformWChar)cp;
    }
    i += n;
  }
  w[o] = 0;
  *out = w;
  return ZARN_OK;
}
