#include "audio/engine/stream/decimal_f32.h"

#include <stdint.h>
#include <string.h>

namespace {

// Digits beyond this many only matter as "something non-zero follows": they are folded
// into one trailing 1, which keeps every rounding decision exact.
constexpr uint32_t KEPT_DIGITS = 780;
// 10^(780 + 46) and the shifts around it fit comfortably.
constexpr uint32_t LIMBS = 100;

struct Big {
  uint32_t n;  // limbs in use; the top one is non-zero unless n == 0
  uint32_t limb[LIMBS];
};

void big_set(Big* b, uint32_t v) {
  b->n = v ? 1 : 0;
  b->limb[0] = v;
}

void big_mul_add(Big* b, uint32_t mul, uint32_t add) {
  uint64_t carry = add;
  for (uint32_t i = 0; i < b->n; ++i) {
    uint64_t v = (uint64_t)b->limb[i] * mul + carry;
    b->limb[i] = (uint32_t)v;
    carry = v >> 32;
  }
  if (carry) b->limb[b->n++] = (uint32_t)carry;
}

void big_mul_pow10(Big* b, uint32_t e) {
  while (e >= 9) {
    big_mul_add(b, 1000000000u, 0);
    e -= 9;
  }
  static const uint32_t small[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  if (e) big_mul_add(b, small[e], 0);
}

void big_shl(Big* b, uint32_t s) {
  if (b->n == 0 || s == 0) return;
  uint32_t words = s / 32, bits = s % 32;
  uint32_t n = b->n;
  b->limb[n] = 0;
  if (bits) {
    for (uint32_t i = n + 1; i-- > 0;) {
      uint32_t lo = i ? b->limb[i - 1] : 0;
      b->limb[i] = (b->limb[i] << bits) | (lo >> (32 - bits));
    }
  }
  n += 1;
  if (words) {
    memmove(b->limb + words, b->limb, n * sizeof(uint32_t));
    memset(b->limb, 0, words * sizeof(uint32_t));
    n += words;
  }
  while (n && b->limb[n - 1] == 0) --n;
  b->n = n;
}

uint32_t big_bits(const Big* b) {
  if (b->n == 0) return 0;
  uint32_t top = b->limb[b->n - 1], bits = 0;
  while (top) ++bits, top >>= 1;
  return (b->n - 1) * 32 + bits;
}

int big_cmp(const Big* a, const Big* b) {
  if (a->n != b->n) return a->n < b->n ? -1 : 1;
  for (uint32_t i = a->n; i-- > 0;) {
    if (a->limb[i] != b->limb[i]) return a->limb[i] < b->limb[i] ? -1 : 1;
  }
  return 0;
}

// a -= b, with a >= b.
void big_sub(Big* a, const Big* b) {
  int64_t borrow = 0;
  for (uint32_t i = 0; i < a->n; ++i) {
    int64_t v = (int64_t)a->limb[i] - (i < b->n ? b->limb[i] : 0) - borrow;
    borrow = v < 0;
    a->limb[i] = (uint32_t)(v + (borrow << 32));
  }
  while (a->n && a->limb[a->n - 1] == 0) a->n--;
}

void big_copy(Big* to, const Big* from) {
  to->n = from->n;
  memcpy(to->limb, from->limb, from->n * sizeof(uint32_t));
}

void big_shr1(Big* b) {
  for (uint32_t i = 0; i < b->n; ++i) {
    uint32_t hi = i + 1 < b->n ? b->limb[i + 1] : 0;
    b->limb[i] = (b->limb[i] >> 1) | (hi << 31);
  }
  if (b->n && b->limb[b->n - 1] == 0) b->n--;
}

// The quotient floor(num * 2^s / den) (s may be negative: den is shifted instead), known to
// be below 2^26, and whether the remainder is below, at or above half of the divisor.
uint32_t quotient(const Big* num, const Big* den, int32_t s, int* half) {
  Big r, d;
  big_copy(&r, num);
  big_copy(&d, den);
  if (s >= 0) {
    big_shl(&r, (uint32_t)s);
  } else {
    big_shl(&d, (uint32_t)-s);
  }
  if (r.n <= 2 && d.n <= 2) {
    // Short texts: both sides fit in 64 bits.
    uint64_t rv = r.n ? ((uint64_t)(r.n > 1 ? r.limb[1] : 0) << 32 | r.limb[0]) : 0;
    uint64_t dv = (uint64_t)(d.n > 1 ? d.limb[1] : 0) << 32 | d.limb[0];
    uint64_t rem = rv % dv;
    *half = rem > dv - rem ? 1 : (rem == dv - rem ? 0 : -1);
    return (uint32_t)(rv / dv);
  }
  // Long division one bit at a time, the divisor shifted down from 2^26 times d.
  Big shifted;
  big_copy(&shifted, &d);
  big_shl(&shifted, 26);
  uint32_t q = 0;
  for (int bit = 26; bit >= 0; --bit) {
    if (big_cmp(&r, &shifted) >= 0) {
      big_sub(&r, &shifted);
      q |= 1u << bit;
    }
    big_shr1(&shifted);
  }
  big_shl(&r, 1);
  *half = big_cmp(&r, &d);
  return q;
}

}  // namespace

int text_to_f32(const char* text, float* out) {
  if (!text || !out) return 0;
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Significant digits (leading zeros dropped) and the power of ten they are scaled by.
  char digits[KEPT_DIGITS + 1];
  uint32_t count = 0, seen = 0;
  bool sticky = false;
  int64_t exponent = 0;
  for (int part = 0; part < 2; ++part) {
    for (; *p >= '0' && *p <= '9'; ++p) {
      ++seen;
      if (count == 0 && *p == '0') {
        if (part == 1) exponent--;
        continue;
      }
      if (count < KEPT_DIGITS) {
        digits[count++] = *p;
        if (part == 1) exponent--;
      } else {
        if (*p != '0') sticky = true;
        if (part == 0 && exponent < 100000) exponent++;
      }
    }
    if (part == 0) {
      if (*p != '.') break;
      ++p;
    }
  }
  if (seen == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool exp_negative = false;
    if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
    if (!(*p >= '0' && *p <= '9')) return 0;
    int64_t e = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      if (e < 1000000) e = e * 10 + (*p - '0');
    }
    exponent += exp_negative ? -e : e;
  }
  if (*p != '\0') return 0;

  uint32_t sign = negative ? 0x80000000u : 0u;
  uint32_t bits;
  if (sticky) digits[count++] = '1', exponent--;
  while (count > 0 && digits[count - 1] == '0') --count, ++exponent;
  if (count == 0) {
    bits = sign;
  } else if ((int64_t)count + exponent > 39) {
    bits = sign | 0x7F800000u;  // at least 10^39
  } else if ((int64_t)count + exponent < -45) {
    bits = sign;  // below 10^-46, under half of the smallest subnormal
  } else {
    Big num, den;
    static const uint32_t kPow10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                        1000000000};
    big_set(&num, 0);
    for (uint32_t i = 0; i < count;) {
      // Nine digits at a time.
      uint32_t chunk = 0, k = 0;
      for (; k < 9 && i < count; ++k, ++i) chunk = chunk * 10 + (uint32_t)(digits[i] - '0');
      if (num.n == 0) {
        big_set(&num, chunk);
      } else {
        big_mul_add(&num, kPow10[k], chunk);
      }
    }
    big_set(&den, 1);
    if (exponent >= 0) {
      big_mul_pow10(&num, (uint32_t)exponent);
    } else {
      big_mul_pow10(&den, (uint32_t)-exponent);
    }
    // Scale so that the quotient has 24 bits: value = q * 2^-s.
    int32_t s = 24 - ((int32_t)big_bits(&num) - (int32_t)big_bits(&den));
    int half = 0;
    uint32_t q = quotient(&num, &den, s, &half);
    if (q >= (1u << 24)) {
      s -= 1;
      q = quotient(&num, &den, s, &half);
    } else if (q < (1u << 23)) {
      s += 1;
      q = quotient(&num, &den, s, &half);
    }
    int32_t e = 23 - s;  // value = (q / 2^23) * 2^e
    if (e < -126) {
      s = 149;
      q = quotient(&num, &den, s, &half);
      e = -127;
    }
    if (half > 0 || (half == 0 && (q & 1))) ++q;
    if (e >= -126 && q == (1u << 24)) {
      q >>= 1;
      ++e;
    }
    if (e > 127) {
      bits = sign | 0x7F800000u;
    } else if (e == -127) {
      bits = sign | q;  // a subnormal; q == 2^23 is the smallest normal
    } else {
      bits = sign | (uint32_t)(e + 127) << 23 | (q - (1u << 23));
    }
  }
  memcpy(out, &bits, sizeof bits);
  return 1;
}
