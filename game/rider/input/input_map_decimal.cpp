// Decimal literals to single precision: at most 24 significant digits (rounded once in
// decimal from the 25th) as an exact 80-bit value, scaled by tabulated powers of ten each
// rounded to 80 bits (reciprocal factors for negative exponents, never a division), and
// rounded once to single precision at the end.
#include <string.h>

#include "game/rider/input/input_map.h"
#include "game/rider/input/input_map_decimal.h"

namespace {

typedef unsigned __int128 u128;

// 10^(d * 8^k) for d = 1..7 at position k = 0..4 (only d = 1 at k = 4), and their
// reciprocals, rounded to nearest at an 80-bit significand.
const Ext80 kPow10Up[5][7] = {
    {{0xa000000000000000ull, 0x0000, 0x4002}, {0xc800000000000000ull, 0x0000, 0x4005}, {0xfa00000000000000ull, 0x0000, 0x4008}, {0x9c40000000000000ull, 0x0000, 0x400c}, {0xc350000000000000ull, 0x0000, 0x400f}, {0xf424000000000000ull, 0x0000, 0x4012}, {0x9896800000000000ull, 0x0000, 0x4016}},
    {{0xbebc200000000000ull, 0x0000, 0x4019}, {0x8e1bc9bf04000000ull, 0x0000, 0x4034}, {0xd3c21bcecceda100ull, 0x0000, 0x404e}, {0x9dc5ada82b70b59dull, 0xf020, 0x4069}, {0xeb194f8e1ae525fdull, 0x5dd0, 0x4083}, {0xaf298d050e4395d6ull, 0x9671, 0x409e}, {0x82818f1281ed449full, 0xbff9, 0x40b9}},
    {{0xc2781f49ffcfa6d5ull, 0x3cbf, 0x40d3}, {0x93ba47c980e98cdfull, 0xc66f, 0x41a8}, {0xe070f78d3927556aull, 0x85bc, 0x427c}, {0xaa7eebfb9df9de8dull, 0xddbc, 0x4351}, {0x81842f29f2cce375ull, 0xe6a1, 0x4426}, {0xc4c5e310aef8aa17ull, 0x1028, 0x44fa}, {0x957a4ae1ebf7f3d3ull, 0xa7eb, 0x45cf}},
    {{0xe319a0aea60e91c6ull, 0xcc65, 0x46a3}, {0xc976758681750c17ull, 0x650d, 0x4d48}, {0xb2b8353b3993a7e4ull, 0x4258, 0x53ed}, {0x9e8b3b5dc53d5de4ull, 0xa74d, 0x5a92}, {0x8ca554c020a1f0a6ull, 0x5dff, 0x6137}, {0xf9895d25d88b5a8aull, 0xfdd1, 0x67db}, {0xdd5dc8a2bf27f3f7ull, 0x95aa, 0x6e80}},
    {{0xc46052028a20979aull, 0xc94c, 0x7525}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
};
const Ext80 kPow10Down[5][7] = {
    {{0xccccccccccccccccull, 0xcccd, 0x3ffb}, {0xa3d70a3d70a3d70aull, 0x3d71, 0x3ff8}, {0x83126e978d4fdf3bull, 0x645a, 0x3ff5}, {0xd1b71758e219652bull, 0xd3c3, 0x3ff1}, {0xa7c5ac471b478423ull, 0x0fd0, 0x3fee}, {0x8637bd05af6c69b5ull, 0xa640, 0x3feb}, {0xd6bf94d5e57a42bcull, 0x3d33, 0x3fe7}},
    {{0xabcc77118461cefcull, 0xfdc2, 0x3fe4}, {0xe69594bec44de15bull, 0x4c2f, 0x3fc9}, {0x9abe14cd44753b52ull, 0xc492, 0x3faf}, {0xcfb11ead453994baull, 0x67de, 0x3f94}, {0x8b61313bbabce2c6ull, 0x2324, 0x3f7a}, {0xbb127c53b17ec159ull, 0x5561, 0x3f5f}, {0xfb158592be068d2eull, 0xeed7, 0x3f44}},
    {{0xa87fea27a539e9a5ull, 0x3f24, 0x3f2a}, {0xddd0467c64bce4a0ull, 0xac7d, 0x3e55}, {0x91ff83775423cc06ull, 0x7b63, 0x3d81}, {0xc0314325637a1939ull, 0xfa91, 0x3cac}, {0xfd00b897478238d0ull, 0x8921, 0x3bd7}, {0xa686e3e8b11b0857ull, 0x88dc, 0x3b03}, {0xdb377599b6074244ull, 0x84c6, 0x3a2e}},
    {{0x9049ee32db23d21cull, 0x7133, 0x395a}, {0xa2a682a5da57c0bdull, 0x87a6, 0x32b5}, {0xb759449f52a711b2ull, 0x68e2, 0x2c10}, {0xceae534f34362de4ull, 0x4925, 0x256b}, {0xe8fb7dc2dec0a404ull, 0x598f, 0x1ec6}, {0x8350bf3c91575a87ull, 0xe79e, 0x1822}, {0x9406af8f83fd6265ull, 0x4b4e, 0x117d}},
    {{0xa6dd04c8d2ce9fdeull, 0x2de4, 0x0ad8}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
};

u128 sig_of(const Ext80& v) { return ((u128)v.high << 16) | v.low; }

Ext80 make(u128 sig, uint16_t sign_exp) {
  Ext80 v;
  v.high = (uint64_t)(sig >> 16);
  v.low = (uint16_t)(sig & 0xFFFF);
  v.sign_exp = sign_exp;
  return v;
}

const u128 kTop80 = (u128)1 << 79;

}  // namespace

bool ext80_is_zero(const Ext80& v) { return v.high == 0 && v.low == 0 && (v.sign_exp & 0x7FFF) == 0; }

Ext80 ext80_from_integer(u128 n) {
  if (n == 0) return make(0, 0);
  int bits = 0;
  for (u128 t = n; t; t >>= 1) ++bits;  // at most 80 for 24 decimal digits
  u128 sig = n << (80 - bits);
  return make(sig, (uint16_t)(16383 + bits - 1));
}

Ext80 ext80_mul(const Ext80& a, const Ext80& b) {
  int ea = a.sign_exp & 0x7FFF, eb = b.sign_exp & 0x7FFF;
  if (ea == 0x7FFF || eb == 0x7FFF) return make(kTop80, 0x7FFF);
  if (ext80_is_zero(a) || ext80_is_zero(b)) return make(0, 0);
  // The 160-bit product of the two significands (high 64 + low 16 bits each).
  u128 x = (u128)a.high * b.high;                        // at 2^32
  u128 y = (u128)a.high * b.low + (u128)a.low * b.high;  // at 2^16, below 2^81
  u128 z = (u128)a.low * b.low;                          // at 2^0
  u128 low = ((x & 0xFFFFFFFFu) << 32) + ((y & (((u128)1 << 48) - 1)) << 16) + z;  // below 2^66
  u128 high = (x >> 32) + (y >> 48) + (low >> 64);                               // the bits from 2^64
  uint64_t low64 = (uint64_t)low;
  // high holds bits 64..159; the top set bit is 159 or 158.
  int top = (high >> 95) ? 159 : 158;
  int shift = top - 79;  // 79 or 80 bits go
  // Drop shift bits: the kept 80 bits, the first dropped bit and whether any other is set.
  u128 kept, half, rest;
  if (shift == 80) {
    kept = high >> 16;
    half = (high >> 15) & 1;
    rest = (high & 0x7FFF) | low64;
  } else {
    kept = high >> 15;
    half = (high >> 14) & 1;
    rest = (high & 0x3FFF) | low64;
  }
  int exp = ea + eb - 16383 + (shift == 80 ? 1 : 0);
  if (half && (rest || (kept & 1))) {
    ++kept;
    if (kept >> 80) {
      kept >>= 1;
      ++exp;
    }
  }
  if (exp >= 0x7FFF) return make(kTop80, 0x7FFF);
  if (exp <= 0) return make(0, 0);
  return make(kept, (uint16_t)exp);
}

Ext80 ext80_scale_pow10(Ext80 v, int32_t e) {
  const Ext80(*table)[7] = e < 0 ? kPow10Down : kPow10Up;
  uint32_t m = (uint32_t)(e < 0 ? -e : e);
  for (int k = 0; m != 0 && k < 5; ++k, m >>= 3) {
    uint32_t d = m & 7;
    if (d) v = ext80_mul(v, table[k][d - 1]);
  }
  return v;
}

uint32_t ext80_to_f32_bits(const Ext80& v) {
  int e = v.sign_exp & 0x7FFF;
  uint32_t sign = (v.sign_exp & 0x8000) ? 0x80000000u : 0;
  if (e == 0x7FFF) return sign | 0x7F800000u;
  u128 sig = sig_of(v);
  if (sig == 0) return sign;
  int u = e - 16383;  // value = sig / 2^79 * 2^u
  int shift = 56;     // 24 of 80 bits stay
  if (u < -126) shift += -126 - u;
  if (shift > 81) return sign;  // below half the smallest subnormal
  u128 kept = sig >> shift;
  u128 dropped = sig & (((u128)1 << shift) - 1);
  u128 half = (u128)1 << (shift - 1);
  if (dropped > half || (dropped == half && (kept & 1))) ++kept;
  if (u < -126) return sign | (uint32_t)kept;  // 2^23 reads as the smallest normal
  if (kept >> 24) {
    kept >>= 1;
    ++u;
  }
  if (u > 127) return sign | 0x7F800000u;
  return sign | ((uint32_t)(u + 127) << 23) | ((uint32_t)kept & 0x7FFFFF);
}

bool decimal_parse_parts(const char* text, DecimalParts* out) {
  memset(out, 0, sizeof *out);
  const char* s = text;
  if (!s) return false;
  if (*s == '+' || *s == '-') out->negative = *s++ == '-';
  bool point = false, any = false;
  int64_t shift = 0;
  for (;; ++s) {
    char c = *s;
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any = true;
    if (point) --shift;
    if (c == '0' && out->count == 0) continue;  // a leading zero
    if (out->count < 25) {
      out->digits[out->count++] = (uint8_t)(c - '0');
      ++out->significant;
    } else {
      ++shift;  // dropped: only the exponent moves
      ++out->significant;
    }
  }
  if (!any) return false;
  int64_t explicit_exp = 0;
  if (*s == 'e' || *s == 'E') {
    ++s;
    bool minus = false;
    if (*s == '+' || *s == '-') minus = *s++ == '-';
    if (*s < '0' || *s > '9') return false;
    for (; *s >= '0' && *s <= '9'; ++s) {
      explicit_exp = explicit_exp * 10 + (*s - '0');
      if (explicit_exp > 5201) explicit_exp = 5201;
    }
    if (minus) explicit_exp = -explicit_exp;
  }
  if (*s != 0) return false;
  // The 25th stored digit counts as one place above the 24 kept.
  if (out->count == 25) ++shift;
  int64_t e = explicit_exp + shift;
  if (e > 100000) e = 100000;
  if (e < -100000) e = -100000;
  out->exponent = (int32_t)e;
  return true;
}

bool parse_decimal_f32(const char* text, float* out) {
  DecimalParts parts;
  if (!out || !decimal_parse_parts(text, &parts)) return false;
  uint32_t sign = parts.negative ? 0x80000000u : 0;
  uint32_t bits = sign;
  if (parts.count != 0) {
    uint32_t used = parts.count < 25 ? parts.count : 24;
    u128 n = 0;
    for (uint32_t i = 0; i < used; ++i) n = n * 10 + parts.digits[i];
    if (parts.count == 25 && parts.digits[24] >= 5) ++n;
    int32_t e = parts.exponent;
    if (e > 5200) {
      bits = sign | 0x7F800000u;
    } else if (e >= -5200) {
      Ext80 v = ext80_scale_pow10(ext80_from_integer(n), e);
      bits = sign | ext80_to_f32_bits(v);
    }
  }
  memcpy(out, &bits, sizeof bits);
  return true;
}
