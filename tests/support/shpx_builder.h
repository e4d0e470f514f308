// Builds shape containers ("SHPX") for tests: image blocks of every type (and a type the
// table does not list), with mip levels, the swizzle flag, the stored data offset and LZ
// compression, and files of entries with long names placed after or before their image
// block (a negative chain distance) and chains that loop.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Bytes of one level of the type's layout (the type table, bit 7 ignored).
uint64_t shpx_test_level_bytes(uint8_t type, uint32_t width, uint32_t height);
// Bytes of the whole chain of `mips` levels, each half the previous one.
uint64_t shpx_test_chain_bytes(uint8_t type, uint32_t width, uint32_t height, uint32_t mips);
// Bytes whose value depends on their index and the seed.
std::vector<uint8_t> shpx_test_pattern(uint64_t size, uint32_t seed);

struct ShpxTestImage {
  uint8_t type = 0x7D;       // bit 7 is set by compress
  int32_t width = 4;         // written as 16 bits
  int32_t height = 4;
  uint32_t mips = 1;         // written as mips - 1 in bits 28..31 unless flags_set
  bool swizzled = false;     // flag bit 13
  bool flags_set = false;    // write `flags` as the whole flags word
  uint32_t flags = 0;
  bool data_offset = false;  // flag bit 12: the data offset at 16, data after `gap` bytes
  uint32_t gap = 0;
  bool offset_set = false;   // write `offset` as the data offset
  uint32_t offset = 0;
  std::vector<uint8_t> data;  // all levels; a pattern of the chain's size when empty
  bool compress = false;      // bytes 16.. as one LZ stream
  int64_t declared = -1;      // the stream's declared size, when set
  uint32_t cut = 0;           // bytes dropped from the end of the block
};

// The image block (chain distance 0).
std::vector<uint8_t> shpx_image_block(const ShpxTestImage& image);
// The pixel data the block holds (the pattern when none was given).
std::vector<uint8_t> shpx_image_data(const ShpxTestImage& image);

struct ShpxTestEntry {
  std::string tag = "img0";  // the first four characters, NUL-padded
  std::vector<uint8_t> block;
  std::string long_name;      // non-empty: a name block chained to the image block
  bool name_before = false;   // the name block sits before the image block
  bool name_unterminated = false;  // the name block runs to the end of the file unended
  uint32_t extra_blocks = 0;  // plain blocks chained between the image and the name
  bool loop = false;          // the chain's last block leads back to the image block
};

struct ShpxTestFile {
  std::vector<ShpxTestEntry> entries;
  bool count_set = false;  // write `count` in place of the entry count
  int32_t count = 0;
  std::string magic = "SHPX";
};

// The file; *block_offsets (when given) receives each entry's image block offset.
std::vector<uint8_t> shpx_file(const ShpxTestFile& file, std::vector<uint64_t>* block_offsets = nullptr);

// Writes a little-endian u32 into a buffer (for damaged files).
void shpx_put_u32(std::vector<uint8_t>* bytes, uint64_t offset, uint32_t value);

// A container of one small image per tag.
std::vector<uint8_t> shpx_tagged_file(const std::vector<std::string>& tags);
// The painted crowd's container: frames "an00".."an15", 4 x 4 of type 0x7D, frame i filled
// with i * 10; frame `missing` left out.
std::vector<uint8_t> shpx_crowd_file(int missing = -1);
