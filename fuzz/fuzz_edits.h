// Structure-aware fuzzing: the fuzz bytes are a list of edits applied to a valid base
// file (a synthetic disc image, package or executable), each aimed at one of the base's
// known regions (a directory table, a catalog entry, a section, a file's contents). An
// empty input is the valid base itself, so every check down to the last is reachable.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

struct FuzzRegion {
  uint64_t start;
  uint64_t length;
};

// Each edit is 7 bytes: region, operation, offset in the region (u32), value.
enum : size_t { FUZZ_EDIT_SIZE = 7, FUZZ_MAX_EDITS = 64 };

inline uint32_t fuzz_edit_u32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Values a layout field is likely to go wrong with, and the base's own offsets, lengths
// and sector numbers (so an entry can be pointed at another table).
inline uint32_t fuzz_edit_value(const std::vector<FuzzRegion>& regions, uint64_t file_size, uint8_t pick) {
  static const uint32_t kPlain[] = {0, 1, 2, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 2047, 2048, 0x10000, 14};
  const size_t plain = sizeof kPlain / sizeof kPlain[0];
  if (pick < plain || regions.empty()) return kPlain[pick % plain];
  const FuzzRegion& r = regions[(pick / 4) % regions.size()];
  switch (pick % 4) {
    case 0: return (uint32_t)r.start;
    case 1: return (uint32_t)r.length;
    case 2: return (uint32_t)(r.start / 2048);
    default: return (uint32_t)file_size;
  }
}

inline void fuzz_store_le(uint8_t* at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = (uint8_t)(v >> (8 * i));
}

inline std::vector<uint8_t> fuzz_apply_edits(const std::vector<uint8_t>& base, const std::vector<FuzzRegion>& regions,
                                             const uint8_t* data, size_t size) {
  std::vector<uint8_t> out = base;
  if (regions.empty()) return out;
  for (size_t k = 0; k + FUZZ_EDIT_SIZE <= size && k / FUZZ_EDIT_SIZE < FUZZ_MAX_EDITS; k += FUZZ_EDIT_SIZE) {
    const uint8_t* e = data + k;
    const FuzzRegion& r = regions[e[0] % regions.size()];
    if (r.length == 0 || r.start >= out.size()) continue;
    uint64_t at = r.start + fuzz_edit_u32(e + 2) % r.length;
    if (at >= out.size()) continue;
    const uint8_t value = e[6];
    const uint64_t room = out.size() - at;
    switch (e[1] % 8) {
      case 0: out[at] = value; break;
      case 1: out[at] ^= (uint8_t)(value | 1); break;
      case 2:
        if (room >= 4) fuzz_store_le(&out[at], fuzz_edit_value(regions, out.size(), value), 4);
        break;
      case 3:
        if (room >= 2) fuzz_store_le(&out[at], fuzz_edit_value(regions, out.size(), value), 2);
        break;
      case 4:
        if (room >= 4) {
          uint32_t v = fuzz_edit_u32(&out[at]) + (uint32_t)(int32_t)(int8_t)value;
          fuzz_store_le(&out[at], v, 4);
        }
        break;
      case 5: out.resize(at); break;
      case 6: {
        const FuzzRegion& from = regions[value % regions.size()];
        uint64_t n = room < 16 ? room : 16;
        if (from.start + n <= out.size()) memmove(&out[at], &out[from.start], (size_t)n);
        break;
      }
      default: memset(&out[at], value, (size_t)(room < 64 ? room : 64)); break;
    }
  }
  return out;
}
