// Little-endian writers of the test builders: at an offset (the buffer grows to fit) or
// appended at the end.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

inline void put16(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
inline void putf(std::vector<uint8_t>& b, uint64_t at, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  put32(b, at, v);
}

inline void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline void putf(std::vector<uint8_t>& b, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  put32(b, v);
}
