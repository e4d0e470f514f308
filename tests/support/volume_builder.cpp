/*
 * Lays out the bytes of a stored volume: four header words, the centre, 21 numbered floats, a
 * radius, offset and stride for each depth, then the masks. The masks are made and coded before
 * anything is written, because the header holds their stored length. With 2 levels they start at
 * byte 148.
 */
#include "tests/support/volume_builder.h"

#include <string.h>

namespace {

// Byte by byte, little-endian: a 4-byte range insert into a growing vector trips GCC's
// -O3 overflow analysis.
void put_u32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
void put_f32(std::vector<uint8_t>& b, float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  put_u32(b, u);
}

}  // namespace

// The root is counted besides the levels: 2 levels give 1 + 8 + 64 = 73.
uint64_t volume_node_count(uint32_t levels) {
  uint64_t n = 1, width = 1;
  for (uint32_t k = 0; k < levels; ++k) {
    width *= 8;
    n += width;
  }
  return n;
}

std::vector<uint8_t> volume_masks_full(uint32_t levels) {
  std::vector<uint8_t> m(volume_node_count(levels), 0);
  uint64_t inner = levels ? volume_node_count(levels - 1) : 0;  // nodes above the leaf depth
  for (uint64_t i = 0; i < inner; ++i) m[i] = 0xFF;
  return m;
}

// A control byte of 1 to 127 repeats the next byte one time more than its value, a negative one
// announces that many literal bytes, and 0 ends the stream: 7 7 7 1 2 becomes 02 07 FE 01 02 00.
std::vector<uint8_t> volume_rle_encode(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i] && run < 128) ++run;
    if (run >= 2) {
      out.push_back((uint8_t)(run - 1));
      out.push_back(bytes[i]);
      i += run;
      continue;
    }
    size_t lit = 1;
    // A literal stops before a pair, so that the next round can code the pair as a run.
    while (i + lit < bytes.size() && lit < 128 && !(i + lit + 1 < bytes.size() && bytes[i + lit] == bytes[i + lit + 1]))
      ++lit;
    out.push_back((uint8_t)(int8_t)(-(int)lit));
    out.insert(out.end(), bytes.begin() + (long)i, bytes.begin() + (long)(i + lit));
    i += lit;
  }
  out.push_back(0);
  return out;
}

std::vector<uint8_t> volume_stored(const VolumeSpec& spec) {
  std::vector<uint8_t> masks = spec.masks.empty() ? volume_masks_full(spec.levels) : spec.masks;
  if (spec.compressed) masks = volume_rle_encode(masks);
  std::vector<uint8_t> b;
  // An odd byte goes to the second part: 73 splits into 36 and 37.
  uint32_t first = (uint32_t)masks.size() / 2;
  put_u32(b, first);
  put_u32(b, (uint32_t)masks.size() - first);
  put_u32(b, spec.compressed ? 1 : 0);
  put_u32(b, spec.levels);
  for (int i = 0; i < 3; ++i) put_f32(b, spec.centre[i]);
  for (int i = 0; i < 21; ++i) put_f32(b, (float)i);
  uint32_t stride = 1;
  for (uint32_t k = 0; k <= spec.levels; ++k) {
    put_f32(b, spec.radius[k < 6 ? k : 5]);
    put_f32(b, spec.offset[k < 6 ? k : 5]);
    put_u32(b, k < spec.levels ? stride : 0);
    stride *= 8;
  }
  b.insert(b.end(), masks.begin(), masks.end());
  return b;
}
