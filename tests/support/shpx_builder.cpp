/*
 * Builds image container files in memory from the pixels up: a test pattern fills a mip chain, a
 * block puts a 16-byte header before it and may compress what follows, and the file places blocks
 * behind a directory and links each to its attachments. Directory offsets count from the start of
 * the file, while links are distances from the block holding them. Where a test sets the count,
 * flags, data offset or declared size itself, that value replaces the derived one, so fields can
 * disagree with the contents.
 */
#include "tests/support/shpx_builder.h"

#include <stdio.h>
#include <string.h>

#include "tests/support/lz_builder.h"

namespace {

void put_u16(std::vector<uint8_t>* b, uint64_t at, uint32_t v) {
  (*b)[at] = uint8_t(v);
  (*b)[at + 1] = uint8_t(v >> 8);
}

// A chain distance of the block header: 24 bits, negative ones wrapped.
void put_distance(std::vector<uint8_t>* b, uint64_t at, int64_t distance) {
  // Going back 8 bytes is stored as 0xFFFFF8. The byte at the block's start is left alone, as it
  // holds the type.
  uint32_t field = uint32_t(distance) & 0xFFFFFFu;
  (*b)[at + 1] = uint8_t(field);
  (*b)[at + 2] = uint8_t(field >> 8);
  (*b)[at + 3] = uint8_t(field >> 16);
}

}  // namespace

void shpx_put_u32(std::vector<uint8_t>* bytes, uint64_t offset, uint32_t value) {
  put_u16(bytes, offset, value & 0xFFFF);
  put_u16(bytes, offset + 2, value >> 16);
}

uint64_t shpx_test_level_bytes(uint8_t type, uint32_t width, uint32_t height) {
  // Partial 4x4 blocks count as whole ones: a 5x3 level needs 2 * 1 blocks, so 16 bytes for type
  // 0x60 and 32 for 0x61.
  uint64_t blocks = uint64_t((width + 3) / 4) * ((height + 3) / 4);
  // The mask drops the 0x80 bit that marks a compressed block, so both forms give the same size.
  switch (type & 0x7F) {
    case 0x7D: return uint64_t(width) * height * 4;
    case 0x60: return blocks * 8;
    case 0x61:
    case 0x62: return blocks * 16;
    default: return uint64_t(width) * height * 2;
  }
}

// Sums the levels while halving both sides: 4x4 of type 0x7D with three mips is 64 + 16 + 4 = 84
// bytes.
uint64_t shpx_test_chain_bytes(uint8_t type, uint32_t width, uint32_t height, uint32_t mips) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < mips; ++i, width /= 2, height /= 2) total += shpx_test_level_bytes(type, width, height);
  return total;
}

std::vector<uint8_t> shpx_test_pattern(uint64_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint64_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very few
    // steps. Equal seeds give equal bytes, so a test can rebuild the expected data.
    out[i] = uint8_t(x >> 16);
  }
  return out;
}

std::vector<uint8_t> shpx_image_data(const ShpxTestImage& image) {
  if (!image.data.empty()) return image.data;
  // Zero or negative sizes count as 1 here, so a block whose header carries such a size still gets
  // some pixels.
  uint32_t w = image.width > 0 ? uint32_t(image.width) : 1, h = image.height > 0 ? uint32_t(image.height) : 1;
  uint32_t mips = image.mips ? image.mips : 1;
  return shpx_test_pattern(shpx_test_chain_bytes(image.type, w, h, mips), uint32_t(image.type) * 31u + w + h);
}

std::vector<uint8_t> shpx_image_block(const ShpxTestImage& image) {
  std::vector<uint8_t> b(16, 0);
  b[0] = uint8_t(image.type & 0x7F);
  put_u16(&b, 4, uint32_t(image.width) & 0xFFFF);
  put_u16(&b, 6, uint32_t(image.height) & 0xFFFF);
  shpx_put_u32(&b, 8, 0xC0DEF00Du);  // never read
  uint32_t flags = image.flags;
  if (!image.flags_set) {
    // The top four bits hold the mips beyond the first: five mips give 4 << 28 = 0x40000000, and 0
    // and 1 both give zero.
    flags = ((image.mips ? image.mips - 1 : 0) & 15u) << 28;
    if (image.swizzled) flags |= 1u << 13;
    if (image.data_offset) flags |= 1u << 12;
  }
  shpx_put_u32(&b, 12, flags);
  if (image.data_offset) {
    b.resize(20);
    // Counted from the block's start, past the header and this word: a gap of 12 gives 32, with
    // 0xAB filling the bytes between.
    shpx_put_u32(&b, 16, image.offset_set ? image.offset : 20 + image.gap);
    b.resize(20 + image.gap, 0xAB);
  }
  std::vector<uint8_t> data = shpx_image_data(image);
  b.insert(b.end(), data.begin(), data.end());
  if (image.compress) {
    // The header stays readable as it is; only the bytes behind it, including a data offset word,
    // are compressed. A declared size takes the literal path, where the stream can claim a length
    // other than the body's.
    std::vector<uint8_t> body(b.begin() + 16, b.end());
    std::vector<uint8_t> stream;
    if (image.declared >= 0) {
      LzWriter w;
      w.literals(body);
      w.declared_size = image.declared;
      stream = w.finish();
    } else {
      stream = lz_compress(body);
    }
    b.resize(16);
    b[0] |= 0x80;
    b.insert(b.end(), stream.begin(), stream.end());
  }
  // Cuts bytes off the end to make a truncated block; a cut larger than the block leaves it empty.
  b.resize(b.size() > image.cut ? b.size() - image.cut : 0);
  return std::vector<uint8_t>(b.begin(), b.end());  // no spare capacity behind the end
}

std::vector<uint8_t> shpx_file(const ShpxTestFile& file, std::vector<uint64_t>* block_offsets) {
  std::vector<uint8_t> out(16 + 8 * file.entries.size(), 0);
  memcpy(out.data(), file.magic.data(), file.magic.size() < 4 ? file.magic.size() : 4);
  shpx_put_u32(&out, 4, 0x12345678u);  // never read
  shpx_put_u32(&out, 8, file.count_set ? uint32_t(file.count) : uint32_t(file.entries.size()));
  if (block_offsets) block_offsets->clear();
  for (size_t i = 0; i < file.entries.size(); ++i) {
    const ShpxTestEntry& e = file.entries[i];
    for (size_t c = 0; c < 4; ++c) out[16 + 8 * i + c] = c < e.tag.size() ? uint8_t(e.tag[c]) : 0;
    bool looped = e.loop;
    // A looped entry gets no name block, as its chain returns to the first block instead of ending
    // in a name.
    bool named = !e.long_name.empty() && !looped;
    std::vector<uint8_t> name_block(4, 0);
    name_block[0] = 0x70;
    if (named) {
      name_block.insert(name_block.end(), e.long_name.begin(), e.long_name.end());
      if (!e.name_unterminated) name_block.push_back(0);
    }
    uint64_t name_at = 0;
    if (named && e.name_before) {
      name_at = out.size();
      out.insert(out.end(), name_block.begin(), name_block.end());
    }
    std::vector<uint64_t> chain;
    chain.push_back(out.size());
    out.insert(out.end(), e.block.begin(), e.block.end());
    // A link needs the block's first four bytes, so a shorter block is padded with zeros before it
    // is linked.
    if (out.size() < chain[0] + 4) out.resize(chain[0] + 4, 0);
    // A loop without requested extras still gets one, so it runs over two blocks.
    uint32_t extras = e.extra_blocks ? e.extra_blocks : (looped ? 1 : 0);
    for (uint32_t x = 0; x < extras; ++x) {
      chain.push_back(out.size());
      const uint8_t plain[8] = {0x01, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
      out.insert(out.end(), plain, plain + 8);
    }
    if (named && !e.name_before) {
      name_at = out.size();
      out.insert(out.end(), name_block.begin(), name_block.end());
    }
    // The name is linked last wherever it lies. When placed before the image block its distance is
    // negative: the name abc makes a block of 4 + 3 + 1 = 8 bytes, so without extras the link is
    // -8.
    if (named) chain.push_back(name_at);
    for (size_t c = 0; c + 1 < chain.size(); ++c) put_distance(&out, chain[c], int64_t(chain[c + 1]) - int64_t(chain[c]));
    if (looped) put_distance(&out, chain.back(), int64_t(chain[0]) - int64_t(chain.back()));
    shpx_put_u32(&out, 16 + 8 * i + 4, uint32_t(chain[0]));
    if (block_offsets) block_offsets->push_back(chain[0]);
  }
  return std::vector<uint8_t>(out.begin(), out.end());  // no spare capacity behind the end
}

std::vector<uint8_t> shpx_tagged_file(const std::vector<std::string>& tags) {
  ShpxTestFile f;
  for (const std::string& tag : tags) {
    ShpxTestEntry e;
    e.tag = tag;
    e.block = shpx_image_block(ShpxTestImage());
    f.entries.push_back(e);
  }
  return shpx_file(f);
}

std::vector<uint8_t> shpx_crowd_file(int missing) {
  ShpxTestFile f;
  for (int i = 0; i < 16; ++i) {
    // An index outside 0 to 15 leaves all sixteen images in.
    if (i == missing) continue;
    ShpxTestEntry e;
    char name[8];
    snprintf(name, sizeof name, "an%02d", i);
    e.tag = name;
    ShpxTestImage image;
    // Each 4x4 image is 64 bytes of one value, ten times its number, so an07 is filled with 70 and
    // the images can be told apart by any byte.
    image.data = std::vector<uint8_t>(shpx_test_level_bytes(0x7D, 4, 4), (uint8_t)(i * 10));
    e.block = shpx_image_block(image);
    f.entries.push_back(e);
  }
  return shpx_file(f);
}
