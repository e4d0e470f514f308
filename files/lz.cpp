#include "files/lz.h"

#include <string.h>

#include "host/common/bytes.h"

namespace {

const uint8_t kMagic = 0xFB;

// Type bytes (low bit cleared) of the family that this decoder cannot decode.
bool undecodable_type(uint8_t even, uint32_t* size_width) {
  static const uint8_t k3[] = {0x18, 0x1A, 0x1E, 0x30, 0x32, 0x34, 0x46};
  static const uint8_t k4[] = {0x98, 0x9A, 0x9E, 0xB0, 0xB2, 0xB4, 0xC6};
  for (uint8_t t : k3)
    if (even == t) return (*size_width = 3), true;
  for (uint8_t t : k4)
    if (even == t) return (*size_width = 4), true;
  return false;
}

// One decoded command: L literals, then N bytes from D back (N is 0 for literal runs and
// the end command).
struct Command {
  uint32_t bytes;
  uint32_t literals;
  uint32_t distance;
  uint32_t copy;
};

// The command bytes must already be known to be present (command_bytes of the first byte).
inline uint32_t command_bytes(uint8_t c) { return c < 0x80 ? 2 : c < 0xC0 ? 3 : c < 0xE0 ? 4 : 1; }

inline Command command_at(const uint8_t* p) {
  uint32_t c = p[0];
  Command k;
  if (c < 0x80) {
    k.bytes = 2;
    k.literals = c & 3;
    k.distance = ((c & 0x60) << 3) + p[1] + 1;
    k.copy = ((c >> 2) & 7) + 3;
  } else if (c < 0xC0) {
    k.bytes = 3;
    k.literals = (uint32_t)p[1] >> 6;
    k.distance = (((uint32_t)p[1] & 0x3F) << 8) + p[2] + 1;
    k.copy = (c & 0x3F) + 4;
  } else if (c < 0xE0) {
    k.bytes = 4;
    k.literals = c & 3;
    k.distance = ((c & 0x10) << 12) + ((uint32_t)p[1] << 8) + p[2] + 1;
    k.copy = ((c & 0x0C) << 6) + p[3] + 5;
  } else if (c < 0xFC) {
    k.bytes = 1;
    k.literals = ((c & 0x1F) + 1) * 4;
    k.distance = 0;
    k.copy = 0;
  } else {
    k.bytes = 1;
    k.literals = c & 3;
    k.distance = 0;
    k.copy = 0;
  }
  return k;
}

inline void copy16(uint8_t* d, const uint8_t* s) { memcpy(d, s, 16); }

// Room the fast loop needs on both sides so that it can copy in whole 16-byte blocks
// without checking each command against the ends: the longest command with its literals
// (rounded up to blocks) on the input side; the longest literal run plus the longest copy
// (both rounded up to blocks) on the output side.
const uint64_t kInputSlack = 4 + LZ_MAX_LITERAL_RUN + 16;
const uint64_t kOutputSlack = LZ_MAX_LITERAL_RUN + 16 + LZ_MAX_COPY + 16;

inline void copy8(uint8_t* d, const uint8_t* s) { memcpy(d, s, 8); }

// After four single bytes and one 4-byte block, a copy from fewer than 8 back continues
// from a multiple of its distance that is at least 8 back: these steps get the source there.
const int8_t kStepAfter4[8] = {0, 1, 2, 1, 0, 4, 4, 4};
const int8_t kStepAfter8[8] = {0, 0, 0, -1, -4, 1, 2, 3};

// Copies n bytes from distance back in blocks no larger than the distance allows (the
// result is that of a byte-by-byte copy); may write up to 15 bytes past n, which the
// caller's slack covers.
inline void copy_back_fast(uint8_t* op, uint32_t distance, uint32_t n) {
  uint8_t* e = op + n;
  const uint8_t* s = op - distance;
  if (distance >= 16) {
    do {
      copy16(op, s);
      op += 16;
      s += 16;
    } while (op < e);
    return;
  }
  if (distance < 8) {
    op[0] = s[0];
    op[1] = s[1];
    op[2] = s[2];
    op[3] = s[3];
    s += kStepAfter4[distance];
    memcpy(op + 4, s, 4);
    s -= kStepAfter8[distance];  // now a multiple of the distance, at least 8, behind op + 8
    op += 8;
  }
  while (op < e) {
    copy8(op, s);
    op += 8;
    s += 8;
  }
}

}  // namespace

int lz_parse_header(const void* data, uint64_t length, uint64_t* size, uint64_t* data_start) {
  if (size) *size = 0;
  if (data_start) *data_start = 0;
  if (!data || !size || !data_start) return LZ_BAD_INPUT;
  const uint8_t* p = (const uint8_t*)data;
  uint32_t width;
  // No type byte at all is too short for any header; with only byte 0, a stream cut short
  // only when that byte could begin one.
  if (length == 0) return LZ_BAD_INPUT;
  uint8_t even = (uint8_t)(p[0] & 0xFE);
  bool family = even == 0x10 || even == 0x90 || undecodable_type(even, &width);
  if (length < 2) return family ? LZ_BAD_INPUT : LZ_NOT_STREAM;
  if (p[1] != kMagic) return LZ_NOT_STREAM;
  if (even == 0x10) {
    width = 3;
  } else if (even == 0x90) {
    width = 4;
  } else if (undecodable_type(even, &width)) {
    return LZ_BAD_INPUT;
  } else {
    return LZ_NOT_STREAM;
  }
  uint64_t header = 2 + ((p[0] & 1) ? 2 * width : width);
  if (length < header) return LZ_BAD_INPUT;
  uint64_t declared = load_be(p + 2, width);
  if (declared == 0 || declared > LZ_MAX_DECODED_SIZE) return LZ_NOT_STREAM;
  *size = declared;
  *data_start = header;
  return LZ_OK;
}

int lz_get_decoded_size(const void* data, uint64_t length, uint64_t* size) {
  if (size) *size = 0;
  uint64_t start = 0;
  return lz_parse_header(data, length, size, &start);
}

int lz_decode_core(const void* data, uint64_t length, void* buffer, uint64_t capacity, uint64_t* produced,
                   int exact) {
  // *produced is written only by a successful end command: a failure leaves the caller's value.
  if (!data || !buffer || !produced) return LZ_BAD_INPUT;
  uint64_t declared = 0;
  uint64_t start = 0;
  int rc = lz_parse_header(data, length, &declared, &start);
  if (rc != LZ_OK) return rc;
  if (declared > capacity || length <= start) return LZ_BAD_INPUT;

  const uint8_t* ip = (const uint8_t*)data + start;
  const uint8_t* const in_end = (const uint8_t*)data + length;
  uint8_t* const out = (uint8_t*)buffer;
  uint8_t* op = out;
  uint8_t* const out_end = out + capacity;

  // Fast loop: far from both ends, only the distance needs a check.
  if (length - start > kInputSlack && capacity > kOutputSlack) {
    const uint8_t* const in_fast = in_end - kInputSlack;
    uint8_t* const out_fast = out_end - kOutputSlack;
    while (ip < in_fast && op < out_fast) {
      uint32_t c = *ip;
      if (c >= 0xE0) {
        if (c >= 0xFC) break;  // the end command is checked below
        uint32_t n = ((c & 0x1F) + 1) * 4;
        ++ip;
        for (uint32_t i = 0; i < n; i += 16) copy16(op + i, ip + i);
        ip += n;
        op += n;
        continue;
      }
      Command k = command_at(ip);
      ip += k.bytes;
      memcpy(op, ip, 4);
      ip += k.literals;
      op += k.literals;
      if (k.distance > (uint64_t)(op - out)) return LZ_BAD_INPUT;
      copy_back_fast(op, k.distance, k.copy);
      op += k.copy;
    }
  }

  // Careful loop for the last commands: every byte is checked against both ends.
  while (ip < in_end) {
    uint32_t need = command_bytes(*ip);
    if ((uint64_t)(in_end - ip) < need) return LZ_BAD_INPUT;
    Command k = command_at(ip);
    uint8_t first = *ip;
    ip += k.bytes;
    if ((uint64_t)(in_end - ip) < k.literals || (uint64_t)(out_end - op) < k.literals) return LZ_BAD_INPUT;
    memcpy(op, ip, k.literals);
    ip += k.literals;
    op += k.literals;
    if (first >= 0xFC) {
      if (exact && (ip != in_end || (uint64_t)(op - out) != declared)) return LZ_BAD_INPUT;
      *produced = (uint64_t)(op - out);
      return LZ_OK;
    }
    if (k.copy == 0) continue;
    if (k.distance > (uint64_t)(op - out) || (uint64_t)(out_end - op) < k.copy) return LZ_BAD_INPUT;
    const uint8_t* s = op - k.distance;
    if (k.distance >= k.copy) {
      memcpy(op, s, k.copy);
    } else {
      for (uint32_t i = 0; i < k.copy; ++i) op[i] = s[i];
    }
    op += k.copy;
  }
  return LZ_BAD_INPUT;
}

int lz_decode(const void* data, uint64_t length, void* buffer, uint64_t capacity, uint64_t* produced) {
  return lz_decode_core(data, length, buffer, capacity, produced, 0);
}

int lz_decode_exact(const void* data, uint64_t length, void* buffer, uint64_t capacity, uint64_t* produced) {
  return lz_decode_core(data, length, buffer, capacity, produced, 1);
}
