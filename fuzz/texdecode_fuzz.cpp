// The texture decoders over texels from the disc: the first byte chooses the swizzled or
// linear layout copy, the 4:2:2 converter, the DXT image decoder or the single DXT block,
// the next 15 bytes their sizes, pitches and kind (raw, so refusals are reached as well
// as the power-of-two and pitch rules), and the rest is the source. The destination, of a
// size the input gives (at most 64 KiB), starts filled with a pattern that a refused call
// must leave as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vulkan/texdecode/texture_decode.h"

namespace {

const size_t kHeader = 16;
const uint8_t kFill = 0xA5;

struct Header {
  const uint8_t* at;
  uint32_t u8(size_t i) const { return at[i]; }
  uint32_t u16(size_t i) const { return (uint32_t)at[i] | (uint32_t)at[i + 1] << 8; }
  uint32_t u32(size_t i) const { return u16(i) | u16(i + 2) << 16; }
};

bool untouched(const std::vector<uint8_t>& destination) {
  static const std::vector<uint8_t> fill(0x10000, kFill);
  return destination.empty() || memcmp(destination.data(), fill.data(), destination.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const Header h = {data};
  const uint8_t* source = data + kHeader;
  const uint64_t source_bytes = size - kHeader;
  std::vector<uint8_t> destination(h.u32(12) & 0xFFFFu, kFill);
  uint8_t* out = destination.empty() ? nullptr : destination.data();
  int rc = 0;
  switch (h.u8(0) % 4) {
    case 0: {
      TextureLayout layout;
      memset(&layout, 0, sizeof layout);
      layout.kind = h.u8(1) % 4;
      layout.width = h.u8(2);
      layout.height = h.u8(3);
      layout.depth = h.u8(4) & 15;
      layout.texel_bytes = h.u8(5) & 7;
      layout.row_pitch = h.u16(6);
      layout.slice_pitch = h.u32(8);
      TextureLayout checked;
      const int check = texture_layout_check(&layout, &checked);
      rc = texture_layout_copy(&layout, source, source_bytes, out, destination.size());
      // The copy refuses what the check refuses, with the same code (or 1 with no destination).
      if (check != 0 && rc != check && !(rc == 1 && !out)) abort();
      if (rc == 0 && (check != 0 || checked.packed_bytes > destination.size() || checked.source_bytes > source_bytes))
        abort();
      break;
    }
    case 1:
      rc = texture_yuy2_to_rgba(h.u16(1) & 0x3FF, h.u16(3) & 0x3FF, h.u32(5) & 0xFFFFF, source, source_bytes, out,
                                destination.size());
      break;
    case 2:
      rc = dxt_image_decode(h.u8(1) % 8, h.u16(2) & 0x3FF, h.u16(4) & 0x3FF, source, source_bytes, out,
                            destination.size(), h.u32(6) & 0xFFFFF);
      break;
    default:
      rc = dxt_block_decode(h.u8(1) % 8, source, source_bytes, out, destination.size(), h.u32(2) & 0xFFFFF);
      break;
  }
  if (rc != 0 && !untouched(destination)) abort();
  return 0;
}
