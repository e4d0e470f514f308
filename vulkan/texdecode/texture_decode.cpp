/*
 * Converts swizzled or pitched texels to packed rows, YUY2 video to RGBA, and DXT blocks to RGBA.
 * The entry points that take byte counts check their arguments, compute the bytes needed without
 * overflow, reject wrapping ranges, short buffers and overlap, and only then write. Wrapping must
 * be tested before overlap, since the overlap test adds sizes to addresses. The YUY2 row functions
 * and the palette builder check nothing and rely on their callers. The same return code can mean
 * different things in the texture and DXT functions.
 */
#include "vulkan/texdecode/texture_decode.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool mul_overflows(uint64_t a, uint64_t b, uint64_t *out) { return __builtin_mul_overflow(a, b, out); }
bool add_overflows(uint64_t a, uint64_t b, uint64_t *out) { return __builtin_add_overflow(a, b, out); }

bool range_wraps(const void *p, uint64_t bytes) {
  uintptr_t end;
  // Casting a 64-bit count to a narrower uintptr_t can lose bits, so the count is also compared
  // with UINTPTR_MAX.
  return __builtin_add_overflow((uintptr_t)p, (uintptr_t)bytes, &end) || bytes > UINTPTR_MAX;
}

bool ranges_overlap(const void *a, uint64_t a_bytes, const void *b, uint64_t b_bytes) {
  uintptr_t pa = (uintptr_t)a, pb = (uintptr_t)b;
  if (a_bytes == 0 || b_bytes == 0) return false;
  // Ranges are half-open, so buffers that only touch do not overlap. The sums hold only for ranges
  // that do not wrap.
  return pa < pb + b_bytes && pb < pa + a_bytes;
}

bool log2_of_power(uint32_t v, uint32_t *log2) {
  if (v == 0 || (v & (v - 1)) != 0) return false;
  *log2 = uint32_t(__builtin_ctz(v));
  return true;
}

}  // namespace

int texture_layout_check(const TextureLayout *layout, TextureLayout *checked) {
  // The output is zeroed before any check and filled only on success, so a failed call leaves
  // zeros. It must not be the same object as layout, or the input would be wiped.
  if (checked) memset(checked, 0, sizeof *checked);
  if (!layout || !checked) return 1;
  TextureLayout l = {};
  l.kind = layout->kind;
  l.width = layout->width;
  l.height = layout->height;
  l.depth = layout->depth;
  l.texel_bytes = layout->texel_bytes;
  l.row_pitch = layout->row_pitch;
  l.slice_pitch = layout->slice_pitch;
  if (l.kind != TEXTURE_LAYOUT_SWIZZLED && l.kind != TEXTURE_LAYOUT_LINEAR) return 2;
  if (l.texel_bytes < 1 || l.texel_bytes > 4) return 2;
  if (!log2_of_power(l.width, &l.width_log2) || !log2_of_power(l.height, &l.height_log2) ||
      !log2_of_power(l.depth, &l.depth_log2))
    return 3;
  // At most 2^30 texels keeps a swizzled index within 32 bits and matches the 30 rounds of
  // swizzle_masks.
  if (l.width_log2 + l.height_log2 + l.depth_log2 > 30) return 2;
  uint64_t row = uint64_t(l.texel_bytes) * l.width;
  uint64_t plane;
  if (mul_overflows(row, l.height, &plane) || mul_overflows(plane, l.depth, &l.packed_bytes)) return 5;
  if (l.kind == TEXTURE_LAYOUT_SWIZZLED) {
    if (l.row_pitch != 0 || l.slice_pitch != 0) return 4;
    l.source_bytes = l.packed_bytes;
  } else {
    if (l.row_pitch > 0xFFFFFFFFu || l.slice_pitch > 0xFFFFFFFFu) return 2;
    if (l.row_pitch < row || l.row_pitch % l.texel_bytes != 0 || l.slice_pitch % l.texel_bytes != 0) return 4;
    uint64_t rows_span;
    if (mul_overflows(uint64_t(l.height), l.row_pitch, &rows_span) || l.slice_pitch < rows_span) return 4;
    uint64_t a, b;
    // The last row and slice need no padding after them. For 4x2x1 texels of 4 bytes with a row
    // pitch of 32, source_bytes is 16 + 32 = 48, not 64.
    if (mul_overflows(uint64_t(l.height - 1), l.row_pitch, &a) ||
        mul_overflows(uint64_t(l.depth - 1), l.slice_pitch, &b) || add_overflows(row, a, &a) ||
        add_overflows(a, b, &l.source_bytes))
      return 5;
  }
  *checked = l;
  return 0;
}

namespace {

// The masks of the index bits that hold x, y and z: levels interleave x, y, z while each
// dimension still has bits.
void swizzle_masks(const TextureLayout &l, uint32_t *mx, uint32_t *my, uint32_t *mz) {
  *mx = *my = *mz = 0;
  // b is the next free index bit. A 4x2x1 texture gets x mask 101 and y mask 010 in binary,
  // because y runs out of bits after the first round.
  uint32_t b = 0;
  for (uint32_t i = 0; i < 30; ++i) {
    if (i < l.width_log2) *mx |= 1u << b++;
    if (i < l.height_log2) *my |= 1u << b++;
    if (i < l.depth_log2) *mz |= 1u << b++;
  }
}

// Taking the texel size as a template argument gives each memcpy a constant length. Output is
// written row after row, while the source offset is put together from the masked x, y and z bits.
template <uint32_t N>
void unswizzle(const TextureLayout &l, const uint8_t *src, uint8_t *dst) {
  uint32_t mx, my, mz;
  swizzle_masks(l, &mx, &my, &mz);
  uint32_t z_bits = 0;
  for (uint32_t z = 0; z < l.depth; ++z) {
    uint32_t y_bits = 0;
    for (uint32_t y = 0; y < l.height; ++y) {
      uint32_t yz = y_bits | z_bits;
      uint32_t x_bits = 0;
      for (uint32_t x = 0; x < l.width; ++x) {
        memcpy(dst, src + uint64_t(N) * (x_bits | yz), N);
        dst += N;
        // Subtracting the mask carries through the bits outside it, which steps to the next x
        // position: with mask 101 the values run 0, 1, 4, 5 and back to 0.
        x_bits = (x_bits - mx) & mx;
      }
      y_bits = (y_bits - my) & my;
    }
    z_bits = (z_bits - mz) & mz;
  }
}

}  // namespace

int texture_layout_copy(const TextureLayout *layout, const void *source, uint64_t source_bytes,
                        void *destination, uint64_t destination_bytes) {
  if (!source || !destination) return 1;
  TextureLayout l;
  int rc = texture_layout_check(layout, &l);
  if (rc != 0) return rc;
  if (source_bytes < l.source_bytes || destination_bytes < l.packed_bytes) return 6;
  if (range_wraps(source, source_bytes) || range_wraps(destination, destination_bytes)) return 5;
  // Only the bytes in use are tested, so larger buffers may overlap in their unused tails.
  if (ranges_overlap(source, l.source_bytes, destination, l.packed_bytes)) return 7;
  const uint8_t *src = static_cast<const uint8_t *>(source);
  uint8_t *dst = static_cast<uint8_t *>(destination);
  if (l.kind == TEXTURE_LAYOUT_LINEAR) {
    uint64_t row = uint64_t(l.texel_bytes) * l.width;
    for (uint32_t z = 0; z < l.depth; ++z) {
      for (uint32_t y = 0; y < l.height; ++y) {
        memcpy(dst, src + z * l.slice_pitch + y * l.row_pitch, row);
        dst += row;
      }
    }
    return 0;
  }
  switch (l.texel_bytes) {
    case 1: unswizzle<1>(l, src, dst); break;
    case 2: unswizzle<2>(l, src, dst); break;
    case 3: unswizzle<3>(l, src, dst); break;
    default: unswizzle<4>(l, src, dst); break;
  }
  return 0;
}

namespace {

uint8_t clamp_byte(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Fixed-point video-range conversion with coefficients scaled by 256 and 128 added to round. Y 235
// with neutral chroma 128 gives c = 219, and (65262 + 128) >> 8 = 255 in each colour; results
// outside a byte are clamped.
void yuv_pixel(int32_t y, int32_t u, int32_t v, uint8_t *out) {
  int32_t c = y - 16, d = u - 128, e = v - 128;
  out[0] = clamp_byte((298 * c + 409 * e + 128) >> 8);
  out[1] = clamp_byte((298 * c - 100 * d - 208 * e + 128) >> 8);
  out[2] = clamp_byte((298 * c + 516 * d + 128) >> 8);
  out[3] = 255;
}

}  // namespace

// Each four bytes Y0 U Y1 V give two pixels that share U and V.
void texture_yuy2_row_pairs(const uint8_t *source, uint8_t *destination, uint64_t width_pairs) {
  for (uint64_t i = 0; i < width_pairs; ++i) {
    const uint8_t *s = source + 4 * i;
    yuv_pixel(s[0], s[1], s[3], destination + 8 * i);
    yuv_pixel(s[2], s[1], s[3], destination + 8 * i + 4);
  }
}

// Gives the same bytes as texture_yuy2_row_pairs. With SSE2 each step reads 8 source bytes and
// writes 16, and an odd last pair goes through the scalar function; without it the scalar function
// does the whole row.
void texture_yuy2_row_quads(const uint8_t *source, uint8_t *destination, uint64_t width_pairs) {
  uint64_t quads = width_pairs / 2;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_setr_epi16(16, 128, 16, 128, 16, 128, 16, 128);
  const __m128i r_coeff = _mm_setr_epi16(298, 409, 298, 409, 298, 409, 298, 409);
  const __m128i g_coeff = _mm_setr_epi16(298, -100, 298, -100, 298, -100, 298, -100);
  const __m128i g_tail = _mm_setr_epi16(-208, 128, -208, 128, -208, 128, -208, 128);
  const __m128i b_coeff = _mm_setr_epi16(298, 516, 298, 516, 298, 516, 298, 516);
  const __m128i round = _mm_set1_epi32(128);
  const __m128i even_lanes = _mm_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
  const __m128i odd_ones = _mm_setr_epi16(0, 1, 0, 1, 0, 1, 0, 1);
  const __m128i opaque = _mm_set1_epi32(255);
  for (uint64_t q = 0; q < quads; ++q) {
    // Y0 U Y1 V Y2 U' Y3 V' as 16-bit C D C E per pixel pair.
    __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(source + 8 * q));
    __m128i cde = _mm_sub_epi16(_mm_unpacklo_epi8(raw, zero), bias);
    // Per pixel the pairs (C, E), (C, D) and (E, 1).
    __m128i ce = _mm_shufflehi_epi16(_mm_shufflelo_epi16(cde, _MM_SHUFFLE(3, 2, 3, 0)), _MM_SHUFFLE(3, 2, 3, 0));
    __m128i cd = _mm_shufflehi_epi16(_mm_shufflelo_epi16(cde, _MM_SHUFFLE(1, 2, 1, 0)), _MM_SHUFFLE(1, 2, 1, 0));
    __m128i ee = _mm_shufflehi_epi16(_mm_shufflelo_epi16(cde, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    // One madd sums two products per pixel, but green needs a third term; pairing E with 1 lets a
    // second madd add -208 * E and the rounding 128 together.
    __m128i e1 = _mm_or_si128(_mm_and_si128(ee, even_lanes), odd_ones);
    __m128i r = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ce, r_coeff), round), 8);
    __m128i g = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cd, g_coeff), _mm_madd_epi16(e1, g_tail)), 8);
    __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cd, b_coeff), round), 8);
    // R0..R3 G0..G3 B0..B3 A0..A3, clamped by the saturating packs, then interleaved.
    __m128i planes = _mm_packus_epi16(_mm_packs_epi32(r, g), _mm_packs_epi32(b, opaque));
    // The first interleave pairs R with B and G with A; the second joins those into R, G, B, A
    // order.
    __m128i rb_ga = _mm_unpacklo_epi8(planes, _mm_srli_si128(planes, 8));
    __m128i rgba = _mm_unpacklo_epi8(rb_ga, _mm_srli_si128(rb_ga, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(destination + 16 * q), rgba);
  }
#else
  quads = 0;
#endif
  texture_yuy2_row_pairs(source + 8 * quads, destination + 16 * quads, width_pairs - 2 * quads);
}

int texture_yuy2_to_rgba(uint64_t width, uint64_t height, uint64_t source_pitch, const void *source,
                         uint64_t source_bytes, void *destination, uint64_t destination_bytes) {
  if (width == 0 || (width & 1) != 0 || height == 0 || !source || !destination) return 1;
  uint64_t row_in, row_out, need_in, need_out;
  if (mul_overflows(width, 2, &row_in) || mul_overflows(width, 4, &row_out)) return 5;
  if (source_pitch < row_in || (source_pitch & 1) != 0) return 4;
  // The last row counts only its own bytes, so the source may end without trailing padding.
  if (mul_overflows(source_pitch, height - 1, &need_in) || add_overflows(need_in, row_in, &need_in) ||
      mul_overflows(row_out, height, &need_out))
    return 5;
  if (range_wraps(source, source_bytes) || range_wraps(destination, destination_bytes)) return 5;
  if (source_bytes < need_in || destination_bytes < need_out) return 6;
  if (ranges_overlap(source, need_in, destination, need_out)) return 7;
  const uint8_t *src = static_cast<const uint8_t *>(source);
  uint8_t *dst = static_cast<uint8_t *>(destination);
  for (uint64_t j = 0; j < height; ++j) texture_yuy2_row_quads(src + j * source_pitch, dst + j * row_out, width / 2);
  return 0;
}

void dxt_colour_palette(uint16_t colour0, uint16_t colour1, bool three_colour, uint8_t palette[16]) {
  auto expand = [](uint16_t c, uint8_t *out) {
    // Scales 0..31 to 0..255 by a multiply and shift in place of a division: 31 gives 255 and 16
    // gives 131.
    out[0] = uint8_t((uint32_t(c >> 11) * 2156535u) >> 18);
    out[1] = uint8_t((uint32_t((c >> 5) & 63) * 4244475u) >> 20);
    out[2] = uint8_t((uint32_t(c & 31) * 2156535u) >> 18);
    out[3] = 255;
  };
  expand(colour0, palette);
  expand(colour1, palette + 4);
  for (int k = 0; k < 3; ++k) {
    uint32_t c0 = palette[k], c1 = palette[4 + k];
    // With endpoint channels 255 and 0, three-colour mode yields 127 and 0, four-colour mode 170
    // and 85.
    if (three_colour) {
      palette[8 + k] = uint8_t((c0 + c1) >> 1);
      palette[12 + k] = 0;
    } else {
      palette[8 + k] = uint8_t((c1 + 2 * c0) / 3);
      palette[12 + k] = uint8_t((c0 + 2 * c1) / 3);
    }
  }
  palette[11] = 255;
  // The fourth entry of three-colour mode is transparent black.
  palette[15] = three_colour ? 0 : 255;
}

namespace {

// Built from single bytes, so neither alignment nor host byte order matters.
uint16_t load16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t load32(const uint8_t *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Decodes a block whose size and destination were checked.
void decode_block(uint32_t kind, const uint8_t *block, uint8_t *dst, uint64_t pitch) {
  const uint8_t *colour = kind == DXT_KIND_1 ? block : block + 8;
  uint16_t c0 = load16(colour), c1 = load16(colour + 2);
  uint32_t indices = load32(colour + 4);
  uint8_t palette[16];
  // Only DXT1 reads the endpoint order as a mode switch: c0 <= c1 selects three colours.
  dxt_colour_palette(c0, c1, kind == DXT_KIND_1 && c0 <= c1, palette);
  uint8_t alphas[8] = {};
  uint64_t alpha_word = 0;
  if (kind == DXT_KIND_5) {
    uint32_t a0 = block[0], a1 = block[1];
    alphas[0] = uint8_t(a0);
    alphas[1] = uint8_t(a1);
    // a0 > a1 gives six steps between the endpoints: 255 and 0 give 218 first. Otherwise there are
    // four steps, and entries 6 and 7 are fixed at 0 and 255.
    if (a0 > a1) {
      for (uint32_t k = 1; k <= 6; ++k) alphas[1 + k] = uint8_t(((7 - k) * a0 + k * a1) / 7);
    } else {
      for (uint32_t k = 1; k <= 4; ++k) alphas[1 + k] = uint8_t(((5 - k) * a0 + k * a1) / 5);
      alphas[6] = 0;
      alphas[7] = 255;
    }
    for (int b = 0; b < 6; ++b) alpha_word |= uint64_t(block[2 + b]) << (8 * b);
  }
  for (uint32_t i = 0; i < 16; ++i) {
    uint8_t *out = dst + (i >> 2) * pitch + 4 * (i & 3);
    memcpy(out, palette + 4 * ((indices >> (2 * i)) & 3), 4);
    if (kind == DXT_KIND_3) {
      // Multiplying by 17 spreads 4 bits over the byte, 15 to 255 and 8 to 136; the low nibble
      // comes first.
      out[3] = uint8_t(((block[i / 2] >> (4 * (i & 1))) & 15) * 17);
    } else if (kind == DXT_KIND_5) {
      out[3] = alphas[(alpha_word >> (3 * i)) & 7];
    }
  }
}

bool dxt_kind_ok(uint32_t kind) { return kind == DXT_KIND_1 || kind == DXT_KIND_3 || kind == DXT_KIND_5; }

}  // namespace

int dxt_block_decode(uint32_t kind, const void *block, uint64_t block_bytes, void *destination,
                     uint64_t destination_bytes, uint64_t destination_pitch) {
  if (!block || !destination) return 1;
  if (!dxt_kind_ok(kind)) return 2;
  if (destination_pitch < 16 || destination_pitch % 4 != 0) return 3;
  // From this pitch on, 3 * pitch + 16 would reach 2^64 and wrap to a small need.
  if (destination_pitch >= 0x5555555555555550ull) return 4;
  uint64_t need_block = kind == DXT_KIND_1 ? 8 : 16;
  uint64_t need_out = 3 * destination_pitch + 16;
  if (range_wraps(block, block_bytes) || range_wraps(destination, destination_bytes)) return 4;
  if (block_bytes < need_block || destination_bytes < need_out) return 5;
  if (ranges_overlap(block, need_block, destination, need_out)) return 6;
  decode_block(kind, static_cast<const uint8_t *>(block), static_cast<uint8_t *>(destination), destination_pitch);
  return 0;
}

int dxt_image_decode(uint32_t kind, uint64_t width, uint64_t height, const void *source,
                     uint64_t source_bytes, void *destination, uint64_t destination_bytes,
                     uint64_t destination_pitch) {
  if (width == 0 || height == 0 || !source || !destination) return 1;
  if (!dxt_kind_ok(kind)) return 2;
  // Keeps 4 * width on the next line from wrapping.
  if (width >= (uint64_t(1) << 62)) return 4;
  if (destination_pitch != 4 * width) return 3;
  uint64_t block_bytes = kind == DXT_KIND_1 ? 8 : 16;
  // Rounds up without adding 3 first, which could wrap for a huge height; a height of 6 needs two
  // block rows.
  uint64_t blocks_x = width / 4 + (width % 4 != 0), blocks_y = height / 4 + (height % 4 != 0);
  uint64_t need_out, blocks, need_in;
  if (mul_overflows(height, destination_pitch, &need_out) || mul_overflows(blocks_x, blocks_y, &blocks)) return 4;
  // Bounds the product on the next line: with 8-byte blocks, 2^61 - 1 is the largest count whose
  // size fits 64 bits.
  if (blocks > (kind == DXT_KIND_1 ? 0x1FFFFFFFFFFFFFFFull : 0x0FFFFFFFFFFFFFFFull)) return 4;
  need_in = blocks * block_bytes;
  if (range_wraps(source, source_bytes) || range_wraps(destination, destination_bytes)) return 4;
  if (destination_bytes < need_out || source_bytes < need_in) return 5;
  if (ranges_overlap(source, need_in, destination, need_out)) return 6;
  const uint8_t *src = static_cast<const uint8_t *>(source);
  uint8_t *dst = static_cast<uint8_t *>(destination);
  uint8_t scratch[64];
  for (uint64_t by = 0; by < blocks_y; ++by) {
    uint64_t rows = height - 4 * by < 4 ? height - 4 * by : 4;
    for (uint64_t bx = 0; bx < blocks_x; ++bx) {
      const uint8_t *block = src + (by * blocks_x + bx) * block_bytes;
      uint8_t *out = dst + by * 4 * destination_pitch + bx * 16;
      uint64_t texels = width - 4 * bx < 4 ? width - 4 * bx : 4;
      if (rows == 4 && texels == 4) {
        decode_block(kind, block, out, destination_pitch);
        continue;
      }
      // Blocks cut by the right or bottom edge are decoded to scratch so nothing is written past
      // the image. At width 6 the second block keeps 2 texels, 8 bytes a row.
      decode_block(kind, block, scratch, 16);
      for (uint64_t r = 0; r < rows; ++r) memcpy(out + r * destination_pitch, scratch + 16 * r, 4 * texels);
    }
  }
  return 0;
}
