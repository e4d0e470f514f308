/*
 * Reads SHPX image files: shpx_parse lists the entries, and shpx_image_decode turns one entry's
 * block into RGBA8 levels plus a staging copy of the level data in its stored format. Entries
 * point into the file's bytes, so those must outlive the directory, while a decoded image owns its
 * buffers. A compressed block is first unpacked to a plain one, then decode_plain checks the
 * header and the level sizes before shpx_mip_decode converts each level. Results are written to
 * the caller's image when everything has succeeded.
 */
#include "gfx/image/shpx.h"

#include <stdlib.h>
#include <string.h>

#include "files/lz.h"
#include "vulkan/texdecode/texture_decode.h"

namespace {

// Built byte by byte, so the value is little-endian on any host and p needs no alignment.
uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t read_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Zero needs its own test, because 0 & (0 - 1) is 0 as well.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Counting trailing zeros equals the logarithm for powers of two alone and is undefined for 0, so
// callers test the value first.
uint32_t log2_of(uint32_t v) { return uint32_t(__builtin_ctz(v)); }

// --- Directory -------------------------------------------------------------------------

// Walks the block chain of one entry from its image block to a name block or the end.
// The step counter bounds a chain whose distances loop.
bool walk_chain(ShpxEntry* entry, const uint8_t* file, uint64_t size, uint64_t offset) {
  uint64_t steps = 0;
  for (;;) {
    // The order matters: once offset is known to be within size, the subtraction cannot wrap.
    if (offset > size || size - offset < 4) return false;
    if (++steps > size) return false;
    uint32_t header = read_u32(file + offset);
    if ((header & 0xFF) == SHPX_BLOCK_NAME) {
      const uint8_t* name = file + offset + 4;
      // The name is handed out as a C string, so its terminator must lie inside the file.
      if (!memchr(name, 0, size - offset - 4)) return false;
      entry->name = reinterpret_cast<const char*>(name);
      return true;
    }
    // A distance of 0 ends the chain without a name block, and the entry keeps its tag as its
    // name.
    if (header < 0x100) return true;
    uint32_t distance = header >> 8;
    // The distance is a signed 24-bit number relative to this block. 0xFFFFF0 means 0x1000000 -
    // 0xFFFFF0 = 16 bytes back.
    if (distance & 0x800000u) {
      uint32_t back = 0x1000000u - distance;
      if (back > offset) return false;
      offset -= back;
    } else {
      if (distance > size - offset) return false;
      offset += distance;
    }
  }
}

}  // namespace

int shpx_parse(ShpxDirectory* directory, const uint8_t* file, uint64_t size) {
  if (!directory) return SHPX_PARSE_BAD;
  // Tested before the reset below, which would otherwise lose the old allocation. The caller
  // passes a zeroed directory or one that went through shpx_free.
  if (directory->storage) return SHPX_PARSE_BAD;
  *directory = ShpxDirectory{};
  if (!file || size < SHPX_HEADER_BYTES) return SHPX_PARSE_BAD;
  if (memcmp(file, "SHPX", 4) != 0) return SHPX_PARSE_BAD;
  int32_t count = int32_t(read_u32(file + 8));
  // Dividing the space that is left avoids a product that could overflow, and it also bounds the
  // allocation by the file's size.
  if (count < 0 || uint64_t(count) > (size - SHPX_HEADER_BYTES) / SHPX_DIRECTORY_ENTRY_BYTES) return SHPX_PARSE_BAD;
  // An empty directory is a success with null entries and no storage.
  if (count == 0) return SHPX_OK;
  ShpxEntry* entries = static_cast<ShpxEntry*>(calloc(size_t(count), sizeof(ShpxEntry)));
  if (!entries) return SHPX_PARSE_NO_MEMORY;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* at = file + SHPX_HEADER_BYTES + uint64_t(i) * SHPX_DIRECTORY_ENTRY_BYTES;
    ShpxEntry* e = &entries[i];
    memcpy(e->tag, at, 4);
    e->tag[4] = 0;
    // The default name points into the entry itself, so the array must not be moved or copied
    // elsewhere while names are in use.
    e->name = e->tag;
    uint64_t offset = read_u32(at + 4);
    if (offset > size || size - offset < 4) {
      free(entries);
      return SHPX_PARSE_BAD;
    }
    e->block = file + offset;
    // This runs to the end of the file and not to the next entry, so it is an upper bound for the
    // block.
    e->remaining = size - offset;
    if (!walk_chain(e, file, size, offset)) {
      free(entries);
      return SHPX_PARSE_BAD;
    }
  }
  directory->entries = entries;
  directory->count = uint64_t(count);
  directory->storage = entries;
  return SHPX_OK;
}

void shpx_free(ShpxDirectory* directory) {
  if (!directory) return;
  free(directory->storage);
  *directory = ShpxDirectory{};
}

// --- Types -----------------------------------------------------------------------------

uint32_t shpx_type_format(uint8_t type) {
  // The top bit is masked off, so 0xFD and 0x7D name the same format. Type 0x7E and unlisted types
  // take the default.
  switch (type & 0x7F) {
    case 0x7D: return SHPX_FORMAT_BGRA8;
    case 0x78: return SHPX_FORMAT_R5G6B5;
    case 0x6D: return SHPX_FORMAT_A4R4G4B4;
    case 0x60: return SHPX_FORMAT_BC1;
    case 0x61: return SHPX_FORMAT_BC2;
    case 0x62: return SHPX_FORMAT_BC3;
    case 0x68: return SHPX_FORMAT_YUY2;
    default: return SHPX_FORMAT_A1R5G5B5;
  }
}

bool shpx_type_swizzle_capable(uint8_t type) {
  switch (type & 0x7F) {
    case 0x7D:
    case 0x78:
    case 0x7E:
    case 0x6D: return true;
    default: return false;
  }
}

namespace {

// Bytes of one level of a format; sides up to 32767 keep it far from overflow.
uint64_t level_bytes(uint32_t format, uint32_t width, uint32_t height) {
  // Partial blocks count as whole ones: 5 by 2 pixels take 2 blocks, and a 1 by 1 level still
  // takes one.
  uint64_t blocks = uint64_t((width + 3) / 4) * ((height + 3) / 4);
  switch (format) {
    case SHPX_FORMAT_BGRA8: return uint64_t(width) * height * 4;
    case SHPX_FORMAT_BC1: return blocks * 8;
    case SHPX_FORMAT_BC2:
    case SHPX_FORMAT_BC3: return blocks * 16;
    default: return uint64_t(width) * height * 2;
  }
}

// The top bits are repeated at the bottom so that the range ends at 255: 31 becomes 248 | 7 = 255,
// and 16 becomes 128 | 4 = 132.
uint8_t expand5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }
uint8_t expand6(uint32_t v) { return uint8_t(v << 2 | v >> 4); }

// One loop per format, so the format is not tested per pixel.
void expand_pixels(uint32_t format, const uint8_t* in, uint64_t count, uint8_t* out) {
  switch (format) {
    case SHPX_FORMAT_BGRA8:
      for (uint64_t i = 0; i < count; ++i, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
      }
      break;
    case SHPX_FORMAT_R5G6B5:
      for (uint64_t i = 0; i < count; ++i, in += 2, out += 4) {
        uint32_t v = read_u16(in);
        out[0] = expand5(v >> 11 & 31);
        out[1] = expand6(v >> 5 & 63);
        out[2] = expand5(v & 31);
        out[3] = 255;
      }
      break;
    case SHPX_FORMAT_A1R5G5B5:
      for (uint64_t i = 0; i < count; ++i, in += 2, out += 4) {
        uint32_t v = read_u16(in);
        out[0] = expand5(v >> 10 & 31);
        out[1] = expand5(v >> 5 & 31);
        out[2] = expand5(v & 31);
        out[3] = (v & 0x8000u) ? 255 : 0;
      }
      break;
    default:
      for (uint64_t i = 0; i < count; ++i, in += 2, out += 4) {
        uint32_t v = read_u16(in);
        // Multiplying by 17 repeats the nibble. 0xF80F gives red 136, green 0, blue 255 and alpha
        // 255.
        out[0] = uint8_t((v >> 8 & 15) * 17);
        out[1] = uint8_t((v >> 4 & 15) * 17);
        out[2] = uint8_t((v & 15) * 17);
        out[3] = uint8_t((v >> 12 & 15) * 17);
      }
      break;
  }
}

}  // namespace

// The caller owns mip->pixels after a success. The mip is reset without freeing, so it must not
// hold pixels on entry; after a failure it stays empty.
int shpx_mip_decode(uint32_t format, uint32_t width, uint32_t height, const uint8_t* data, uint64_t size,
                    bool swizzled, ShpxMip* mip) {
  if (mip) *mip = ShpxMip{};
  if (!mip || !data || width == 0 || height == 0 || size == 0) return SHPX_DECODE_BAD_ARGUMENT;
  uint64_t pixels = uint64_t(width) * height;  // below 2^64 for any two u32
  if (pixels > UINT64_MAX / 4 || pixels * 4 > SIZE_MAX) return SHPX_DECODE_BAD_ARGUMENT;
  if (format >= SHPX_FORMAT_COUNT) return SHPX_DECODE_BAD_DATA;
  uint64_t out_bytes = pixels * 4;
  uint8_t* out = static_cast<uint8_t*>(malloc(size_t(out_bytes)));
  if (!out) return SHPX_DECODE_NO_MEMORY;
  int rc = SHPX_OK;
  if (format >= SHPX_FORMAT_BC1 && format <= SHPX_FORMAT_BC3) {
    static const uint32_t kinds[3] = {DXT_KIND_1, DXT_KIND_3, DXT_KIND_5};
    // The subtraction indexes kinds, so the three BC formats must stay consecutive and in this
    // order.
    if (dxt_image_decode(kinds[format - SHPX_FORMAT_BC1], width, height, data, size, out, out_bytes,
                         uint64_t(width) * 4) != 0)
      rc = SHPX_DECODE_BAD_DATA;
  } else if (format == SHPX_FORMAT_YUY2) {
    if (texture_yuy2_to_rgba(width, height, uint64_t(width) * 2, data, size, out, out_bytes) != 0)
      rc = SHPX_DECODE_BAD_DATA;
  } else {
    uint32_t bpp = format == SHPX_FORMAT_BGRA8 ? 4 : 2;
    uint64_t need = pixels * bpp;
    const uint8_t* linear = data;
    uint8_t* temporary = nullptr;
    // Extra bytes are accepted, too few are not; this check is what keeps expand_pixels inside the
    // input.
    if (size < need) {
      rc = SHPX_DECODE_BAD_DATA;
    } else if (swizzled) {
      // Swizzled texels are first put in row order at their stored size, so that expand_pixels can
      // read straight through.
      temporary = static_cast<uint8_t*>(malloc(size_t(need)));
      if (!temporary) {
        rc = SHPX_DECODE_NO_MEMORY;
      } else {
        TextureLayout layout = {};
        layout.kind = TEXTURE_LAYOUT_SWIZZLED;
        layout.width = width;
        layout.height = height;
        layout.depth = 1;
        layout.texel_bytes = bpp;
        if (texture_layout_copy(&layout, data, size, temporary, need) != 0) rc = SHPX_DECODE_BAD_DATA;
        linear = temporary;
      }
    }
    if (rc == SHPX_OK) expand_pixels(format, linear, pixels, out);
    free(temporary);
  }
  if (rc != SHPX_OK) {
    free(out);
    return rc;
  }
  mip->pixels = out;
  mip->width = width;
  mip->height = height;
  mip->size = out_bytes;
  mip->pitch = uint64_t(width) * 4;
  return SHPX_OK;
}

namespace {

// Walks the source row by row; each masked counter steps to its next value by subtracting
// the mask and masking again.
template <uint32_t N>
void swizzle_rows(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height, uint64_t mask_x,
                  uint64_t mask_y) {
  uint64_t y_part = 0;
  for (uint32_t y = 0; y < height; ++y) {
    uint64_t x_part = 0;
    for (uint32_t x = 0; x < width; ++x, source += N) {
      // The two masks share no bits, so OR joins the column and row parts into one texel index.
      memcpy(destination + (y_part | x_part) * N, source, N);
      // With mask 5 (binary 101) the part runs 0, 1, 4, 5 and then returns to 0, ready for the
      // next row.
      x_part = (x_part - mask_x) & mask_x;
    }
    y_part = (y_part - mask_y) & mask_y;
  }
}

}  // namespace

// The destination must hold width * height * pixel_bytes and must not overlap the source. Returns
// 1 for bad arguments, else 0.
int shpx_swizzle(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                 uint32_t pixel_bytes) {
  if (!destination || !source || !power_of_two(width) || !power_of_two(height) || pixel_bytes < 1 ||
      pixel_bytes > 4)
    return 1;
  uint64_t row = uint64_t(width) * pixel_bytes;
  // With a width of 1 or 2, or a single row, the interleaved order equals row order, so a copy is
  // enough.
  if (width < 3 || height == 1) {
    memcpy(destination, source, size_t(row * height));
    return 0;
  }
  uint32_t x_bits = log2_of(width), y_bits = log2_of(height);
  uint64_t mask_x = 0, mask_y = 0;
  uint32_t bit = 0;
  // Bits are dealt out in turn, x first, and the longer side takes the rest. For 8 by 2 mask_x is
  // 13 and mask_y is 2, so pixel (3, 1) lands at 5 | 2 = 7.
  for (uint32_t i = 0; i < x_bits || i < y_bits; ++i) {
    if (i < x_bits) mask_x |= uint64_t(1) << bit++;
    if (i < y_bits) mask_y |= uint64_t(1) << bit++;
  }
  switch (pixel_bytes) {
    case 1: swizzle_rows<1>(destination, source, width, height, mask_x, mask_y); break;
    case 2: swizzle_rows<2>(destination, source, width, height, mask_x, mask_y); break;
    case 3: swizzle_rows<3>(destination, source, width, height, mask_x, mask_y); break;
    default: swizzle_rows<4>(destination, source, width, height, mask_x, mask_y); break;
  }
  return 0;
}

// Works on a partly decoded image too, since unused levels are null. The reset brings mip_count
// back to 0, which shpx_image_decode requires.
void shpx_image_free(ShpxImage* image) {
  if (!image) return;
  for (uint32_t i = 0; i < SHPX_MAX_MIPS; ++i) free(image->mips[i].pixels);
  free(image->staging);
  *image = ShpxImage{};
}

namespace {

int decode_plain(ShpxImage* out, const uint8_t* block, uint64_t size) {
  uint8_t type = block[0];
  // Read as signed, so a stored width of 0x8000 or more turns negative and is refused, matching
  // the height limit of 32767.
  int32_t width = int16_t(read_u16(block + 4));
  uint32_t height = read_u16(block + 6);
  uint32_t flags = read_u32(block + 12);
  if (width <= 0 || height < 1 || height > 32767 || flags > SHPX_MAX_FLAGS) return SHPX_DECODE_BAD_DATA;
  // The top four bits hold the number of extra levels: 3 means four levels. The flags limit above
  // has to keep this within SHPX_MAX_MIPS, the size of the arrays below.
  uint32_t mips = (flags >> 28) + 1;
  uint32_t format = shpx_type_format(type);
  bool capable = shpx_type_swizzle_capable(type);
  if (format == SHPX_FORMAT_YUY2) {
    if ((width & 1) != 0 || mips != 1) return SHPX_DECODE_BAD_DATA;
  } else {
    if (!power_of_two(uint32_t(width)) || !power_of_two(height)) return SHPX_DECODE_BAD_DATA;
    // Every level but the last is halved, so it needs two pixels each way.
    uint32_t w = uint32_t(width), h = height;
    // An 8 by 4 image may have three levels, 8x4, 4x2 and 2x1; a fourth is refused because the
    // height is already 1.
    for (uint32_t i = 0; i + 1 < mips; ++i) {
      if (w < 2 || h < 2) return SHPX_DECODE_BAD_DATA;
      w /= 2;
      h /= 2;
    }
  }

  uint64_t offset = SHPX_IMAGE_HEADER_BYTES;
  if (flags & SHPX_FLAG_DATA_OFFSET) {
    // The offset field occupies bytes 16 to 19, so the block must reach past it before it is read.
    if (size < 20) return SHPX_DECODE_SHORT;
    offset = read_u32(block + 16);
  }
  // This also keeps size - at from wrapping in the loop below, which then preserves at <= size
  // level by level.
  if (offset > size) return SHPX_DECODE_SHORT;
  uint64_t level_offset[SHPX_MAX_MIPS], level_size[SHPX_MAX_MIPS];
  uint64_t at = offset;
  {
    uint32_t w = uint32_t(width), h = height;
    for (uint32_t i = 0; i < mips; ++i, w /= 2, h /= 2) {
      level_offset[i] = at;
      level_size[i] = level_bytes(format, w, h);
      if (level_size[i] > size - at) return SHPX_DECODE_SHORT;
      at += level_size[i];
    }
  }

  // Levels collect in a local image, so a failure halfway frees them and leaves the caller's image
  // untouched.
  ShpxImage work = {};
  // The flag counts just for swizzle-capable types; for the others the data is taken as stored.
  bool swizzled = capable && (flags & SHPX_FLAG_SWIZZLED) != 0;
  uint32_t w = uint32_t(width), h = height;
  for (uint32_t i = 0; i < mips; ++i, w /= 2, h /= 2) {
    int rc = shpx_mip_decode(format, w, h, block + level_offset[i], level_size[i], swizzled, &work.mips[i]);
    if (rc != SHPX_OK) {
      shpx_image_free(&work);
      return rc == SHPX_DECODE_NO_MEMORY ? SHPX_DECODE_NO_MEMORY : SHPX_DECODE_BAD_DATA;
    }
  }
  // Covers the levels alone, without the header or a gap before the data.
  uint64_t staging_size = at - offset;
  work.staging = static_cast<uint8_t*>(malloc(size_t(staging_size ? staging_size : 1)));
  if (!work.staging) {
    shpx_image_free(&work);
    return SHPX_DECODE_NO_MEMORY;
  }
  // The staging copy of a swizzle-capable type is always in swizzled order.
  uint32_t pixel_bytes = (type & 0x7F) == 0x7D ? 4 : 2;
  w = uint32_t(width);
  h = height;
  for (uint32_t i = 0; i < mips; ++i, w /= 2, h /= 2) {
    uint8_t* to = work.staging + (level_offset[i] - offset);
    const uint8_t* from = block + level_offset[i];
    // Row-ordered data of a capable type is swizzled here; the rest is copied as it is. The result
    // can be ignored because capable types had their sides checked as powers of two and
    // pixel_bytes is 2 or 4.
    if (capable && !swizzled)
      shpx_swizzle(to, from, w, h, pixel_bytes);
    else
      memcpy(to, from, size_t(level_size[i]));
  }
  work.staging_size = staging_size;
  work.width = uint32_t(width);
  work.height = height;
  work.mip_count = mips;
  work.format = format;
  *out = work;
  return SHPX_OK;
}

}  // namespace

int shpx_image_decode(ShpxImage* image, const uint8_t* block, uint64_t size) {
  // An image that already holds levels is refused, since the reset below would lose them.
  if (!image || !block || image->mip_count != 0) return SHPX_DECODE_BAD_ARGUMENT;
  *image = ShpxImage{};
  if (size < SHPX_IMAGE_HEADER_BYTES) return SHPX_DECODE_SHORT;
  if (!(block[0] & SHPX_TYPE_COMPRESSED)) return decode_plain(image, block, size);

  // The header stays plain; the rest of the block is one LZ stream.
  const uint8_t* stream = block + SHPX_IMAGE_HEADER_BYTES;
  uint64_t stream_bytes = size - SHPX_IMAGE_HEADER_BYTES;
  uint64_t declared = 0;
  if (lz_get_decoded_size(stream, stream_bytes, &declared) != LZ_OK) return SHPX_DECODE_BAD_DATA;
  // The first half keeps the sum in the second from wrapping.
  if (declared > UINT64_MAX - SHPX_IMAGE_HEADER_BYTES || declared + SHPX_IMAGE_HEADER_BYTES > SIZE_MAX)
    return SHPX_DECODE_BAD_DATA;
  // No command produces more than LZ_MAX_COPY bytes per stream byte: a declared size beyond
  // that cannot be reached, and a short damaged block must not cost a huge allocation.
  if (declared / LZ_MAX_COPY > stream_bytes) return SHPX_DECODE_BAD_DATA;
  uint64_t plain_size = declared + SHPX_IMAGE_HEADER_BYTES;
  uint8_t* plain = static_cast<uint8_t*>(malloc(size_t(plain_size)));
  if (!plain) return SHPX_DECODE_NO_MEMORY;
  // The plain block keeps the header in front, so offsets counted from the block start still fit.
  // The compressed bit is cleared to match the unpacked contents.
  memcpy(plain, block, SHPX_IMAGE_HEADER_BYTES);
  plain[0] &= uint8_t(~SHPX_TYPE_COMPRESSED);
  uint64_t produced = 0;
  int rc = SHPX_DECODE_BAD_DATA;
  // Output shorter than declared is refused, because the rest of the buffer would be uninitialised
  // memory.
  if (lz_decode(stream, stream_bytes, plain + SHPX_IMAGE_HEADER_BYTES, declared, &produced) == LZ_OK &&
      produced == declared)
    rc = decode_plain(image, plain, plain_size);
  // The decoded image holds copies of its own, so the unpacked block can go on success as well as
  // on failure.
  free(plain);
  return rc;
}
