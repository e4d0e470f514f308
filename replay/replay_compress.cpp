/*
 * Turns a source block into a size header, a series of commands and a closing command in one
 * greedy pass. At each position a table gives the newest earlier position with the same three-byte
 * hash, a chain leads on to older ones, and the longest match that a command can encode is taken.
 * Bytes without a match wait behind the `lit` cursor until a match or the end of the source
 * flushes them. All tables belong to one call, so nothing is shared between calls.
 */
#include "replay/replay_compress.h"

#include <stdlib.h>
#include <string.h>

namespace {

enum : uint32_t {
  HEAD_SIZE = 65536,
  SHORT_DISTANCE = 1024,
  SHORT_MAX_LENGTH = 10,
  MEDIUM_DISTANCE = 16384,
  MEDIUM_MAX_LENGTH = 67,
  LITERAL_RUN_MAX = 112,
};

// Reads three bytes, so callers keep i + 2 below the source length. Different prefixes can share a
// hash, which is why candidates are compared from their first byte.
inline uint32_t prefix_hash(const uint8_t* s) {
  return ((uint32_t(s[0]) * 251u + s[1]) * 251u + s[2]) & 0xFFFFu;
}

// Literal runs of the largest multiple of 4 (at most 112) while more than 3 bytes are left;
// returns the 0..3 bytes left over for the next command to carry.
uint8_t* put_literal_runs(uint8_t* o, const uint8_t* s, uint64_t* from, uint64_t to) {
  while (to - *from > 3) {
    uint64_t run = (to - *from) & ~uint64_t(3);
    // Ten pending bytes give a run of 8 with command 0xE1 and leave 2. The longest run gives 0xFB,
    // which keeps 0xFC to 0xFF free for the closing command.
    if (run > LITERAL_RUN_MAX) run = LITERAL_RUN_MAX;
    *o++ = uint8_t(0xE0 | ((run - 4) >> 2));
    memcpy(o, s + *from, size_t(run));
    o += run;
    *from += run;
  }
  return o;
}

// Takes the shortest form that fits; the pair must have passed usable(). Distance 300, length 5
// and 2 literals give d = 299 and the bytes 0x2A 0x2B.
uint8_t* put_match(uint8_t* o, uint32_t literals, uint64_t distance, uint64_t length) {
  uint32_t d = uint32_t(distance - 1);
  if (distance <= SHORT_DISTANCE && length <= SHORT_MAX_LENGTH) {
    uint32_t m = uint32_t(length - 3);
    *o++ = uint8_t(((d >> 3) & 0x60) | (m << 2) | literals);
    *o++ = uint8_t(d & 0xFF);
  } else if (distance <= MEDIUM_DISTANCE && length <= MEDIUM_MAX_LENGTH) {
    *o++ = uint8_t(0x80 | (length - 4));
    *o++ = uint8_t((literals << 6) | (d >> 8));
    *o++ = uint8_t(d & 0xFF);
  } else {
    // Length 1028 leaves 1023, which just fills ten bits, and distance 131072 leaves 17 bits, the
    // top one stored in the command byte.
    uint32_t m = uint32_t(length - 5);
    *o++ = uint8_t(0xC0 | ((d >> 12) & 0x10) | ((m >> 6) & 0x0C) | literals);
    *o++ = uint8_t((d >> 8) & 0xFF);
    *o++ = uint8_t(d & 0xFF);
    *o++ = uint8_t(m & 0xFF);
  }
  return o;
}

// Common prefix of x and y up to limit bytes, eight at a time; y + limit is inside the source.
uint64_t match_length(const uint8_t* x, const uint8_t* y, uint64_t limit) {
  uint64_t m = 0;
  while (m + 8 <= limit) {
    uint64_t a = 0, b = 0;
    memcpy(&a, x + m, 8);
    memcpy(&b, y + m, 8);
    const uint64_t diff = a ^ b;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if (diff != 0) return m + uint64_t(__builtin_clzll(diff)) / 8;
#else
    if (diff != 0) return m + uint64_t(__builtin_ctzll(diff)) / 8;
#endif
    m += 8;
  }
  while (m < limit && x[m] == y[m]) ++m;
  return m;
}

// Keeps out pairs no form can hold: length 3 at distance 5000 would reach the medium or long form
// and wrap below zero.
bool usable(uint64_t distance, uint64_t length) {
  return (distance <= SHORT_DISTANCE && length >= 3) || (distance <= MEDIUM_DISTANCE && length >= 4) ||
         length >= 5;
}

}  // namespace

int replay_compress(const void* source, uint64_t length, uint8_t** out, uint64_t* out_length) {
  if (source == nullptr || out == nullptr || out_length == nullptr || length == 0 ||
      length > REPLAY_COMPRESS_MAX_SOURCE) {
    return 22;
  }
  *out = nullptr;
  *out_length = 0;
  const uint8_t* s = static_cast<const uint8_t*>(source);
  const uint64_t n = length;
  // Sized in 64 bits: 2N + 16 and 4N overflow 32 bits long before the source limit.
  int32_t* head = static_cast<int32_t*>(malloc(size_t(HEAD_SIZE) * sizeof(int32_t)));
  int32_t* chain = static_cast<int32_t*>(malloc(size_t(n) * sizeof(int32_t)));
  // Each match command is shorter than the match it replaces and a literal run adds one byte per
  // four or more, so this covers the worst case.
  uint8_t* buffer = static_cast<uint8_t*>(malloc(size_t(2 * n + 16)));
  if (head == nullptr || chain == nullptr || buffer == nullptr) {
    free(head);
    free(chain);
    free(buffer);
    return 12;
  }
  // Sets every entry to -1, the mark for no position. The chain needs no such fill, because only
  // positions already entered are followed.
  memset(head, 0xFF, size_t(HEAD_SIZE) * sizeof(int32_t));

  uint8_t* o = buffer;
  if (n < 0x1000000) {
    *o++ = 0x10;
    *o++ = 0xFB;
  } else {
    *o++ = 0x90;
    *o++ = 0xFB;
    *o++ = uint8_t(n >> 24);
  }
  *o++ = uint8_t(n >> 16);
  *o++ = uint8_t(n >> 8);
  *o++ = uint8_t(n);

  uint64_t i = 0;
  uint64_t lit = 0;
  while (i + 2 < n) {
    uint32_t h = prefix_hash(s + i);
    int32_t a = head[h];
    uint64_t best_d = 0;
    uint64_t best_m = 0;
    if (a >= 0) {
      uint64_t limit = n - i < REPLAY_COMPRESS_MAX_MATCH ? n - i : uint64_t(REPLAY_COMPRESS_MAX_MATCH);
      int32_t p = a;
      for (uint32_t looked = 0; p >= 0 && looked < REPLAY_COMPRESS_CHAIN_DEPTH; ++looked) {
        uint64_t d = i - uint64_t(p);
        if (d > REPLAY_COMPRESS_WINDOW) break;
        const uint8_t* x = s + p;
        const uint8_t* y = s + i;
        // A candidate that differs at best_m cannot be longer: skip it before the full compare.
        if (best_m != 0 && x[best_m] != y[best_m]) {
          p = chain[p];
          continue;
        }
        const uint64_t m = match_length(x, y, limit);
        if (usable(d, m) && m > best_m) {
          best_m = m;
          best_d = d;
          // Nothing can beat a match of `limit`. Stopping here also keeps best_m below limit, so
          // the quick test above stays inside the source.
          if (m == limit) break;
        }
        p = chain[p];
      }
    }
    if (best_m == 0) {
      chain[i] = a;
      head[h] = int32_t(i);
      ++i;
      continue;
    }
    o = put_literal_runs(o, s, &lit, i);
    uint32_t carried = uint32_t(i - lit);
    o = put_match(o, carried, best_d, best_m);
    memcpy(o, s + lit, carried);
    o += carried;
    uint64_t end = i + best_m;
    // Positions inside the match are entered too, so later matches can start there.
    for (uint64_t j = i; j < end && j + 2 < n; ++j) {
      uint32_t hj = prefix_hash(s + j);
      chain[j] = head[hj];
      head[hj] = int32_t(j);
    }
    i = lit = end;
  }
  o = put_literal_runs(o, s, &lit, n);
  uint32_t rest = uint32_t(n - lit);
  *o++ = uint8_t(0xFC | rest);
  memcpy(o, s + lit, rest);
  o += rest;

  free(head);
  free(chain);
  *out_length = uint64_t(o - buffer);
  *out = buffer;
  return 0;
}
