// The shape container ("SHPX") that holds every texture of the game data, and its image
// blocks. shpx_parse builds a directory of the images of one file held in memory;
// shpx_image_decode turns one image block into RGBA8 mip levels plus a staging copy of the
// block's own pixel data. Both run on any thread and own no shared state. The bytes come
// from the disc or a mods folder: every field is checked before it is used and nothing is
// read outside the given sizes.
//
// Results are this file's small codes, not system status codes. Callers map the memory
// codes (SHPX_PARSE_NO_MEMORY, SHPX_DECODE_NO_MEMORY) to 12 and every other failure to 22.
#pragma once

#include <stdint.h>

enum : int {
  SHPX_OK = 0,
  // shpx_parse
  SHPX_PARSE_BAD = 1,        // null arguments, a directory in use, bad magic, count or chain
  SHPX_PARSE_NO_MEMORY = 2,
  // shpx_image_decode and shpx_mip_decode
  SHPX_DECODE_BAD_ARGUMENT = 1,  // null pointers, a record that already holds an image
  SHPX_DECODE_BAD_DATA = 2,      // sizes, flags, mip chain, a stream that does not decode
  SHPX_DECODE_SHORT = 3,         // the block is shorter than its header or its data
  SHPX_DECODE_NO_MEMORY = 4,
};

enum : uint32_t {
  SHPX_HEADER_BYTES = 16,
  SHPX_DIRECTORY_ENTRY_BYTES = 8,
  SHPX_IMAGE_HEADER_BYTES = 16,
  SHPX_MAX_MIPS = 14,
  SHPX_BLOCK_NAME = 0x70,            // 'p': a long name follows the block header
  SHPX_TYPE_COMPRESSED = 0x80,       // type bit: the block past its header is one LZ stream
  SHPX_FLAG_SWIZZLED = 1u << 13,     // the pixel data is stored in swizzled order
  SHPX_FLAG_DATA_OFFSET = 1u << 12,  // the pixel data offset is the u32 at offset 16
  SHPX_MAX_FLAGS = 0xDFFFFFFF,       // mip count - 1 in bits 28..31, at most 13
};

// Format codes, shared with texture slots, uploads and the host decoder.
enum : uint32_t {
  SHPX_FORMAT_BGRA8 = 0,     // type 0x7D
  SHPX_FORMAT_R5G6B5 = 1,    // type 0x78
  SHPX_FORMAT_A1R5G5B5 = 2,  // type 0x7E and every type not listed
  SHPX_FORMAT_A4R4G4B4 = 3,  // type 0x6D
  SHPX_FORMAT_BC1 = 4,       // type 0x60
  SHPX_FORMAT_BC2 = 5,       // type 0x61
  SHPX_FORMAT_BC3 = 6,       // type 0x62
  SHPX_FORMAT_YUY2 = 7,      // type 0x68
  SHPX_FORMAT_COUNT = 8,
};

struct ShpxEntry {
  const char* name;          // the long name of the chain's name block, or tag
  char tag[5];               // four characters and a NUL
  const uint8_t* block;      // the image block, inside the caller's file bytes
  uint64_t remaining;        // file bytes from the block to the end of the file
};

// The directory references the file: keep the file bytes alive while it is used.
struct ShpxDirectory {
  ShpxEntry* entries;
  uint64_t count;
  void* storage;  // the one allocation; non-null while the directory is in use
};

struct ShpxMip {
  uint8_t* pixels;  // R, G, B, A bytes, rows without gaps
  uint32_t width;
  uint32_t height;
  uint64_t size;   // width x height x 4
  uint64_t pitch;  // width x 4
};

// A record whose mip count is not 0 holds an image. The staging copy is the block's pixel
// data as the console keeps it: swizzled for the types that allow it, unchanged otherwise.
struct ShpxImage {
  ShpxMip mips[SHPX_MAX_MIPS];
  uint32_t width;
  uint32_t height;
  uint32_t mip_count;
  uint32_t format;
  uint8_t* staging;
  uint64_t staging_size;
};

// 0, or SHPX_PARSE_BAD for a null directory or file, a file below 16 bytes, a directory in
// use (left as it is), a wrong magic, a negative count or one the file cannot hold, or a
// damaged chain; SHPX_PARSE_NO_MEMORY. A failed parse leaves the directory empty.
int shpx_parse(ShpxDirectory* directory, const uint8_t* file, uint64_t size);
// Frees the entries and clears the record; null is allowed.
void shpx_free(ShpxDirectory* directory);

// Decodes one image block (of `size` bytes from `block`) into an empty record. A failed
// decode leaves the record empty.
int shpx_image_decode(ShpxImage* image, const uint8_t* block, uint64_t size);
// Frees the pixel buffers and the staging data and clears the record; null is allowed.
void shpx_image_free(ShpxImage* image);

// One level of format code `format` to RGBA8 in a new buffer owned by *mip (free it with
// free()). `swizzled`: the data of formats 0..3 is in swizzled order. 0, 1 for zero sizes,
// null pointers or an overflowing size, 2 for a format above 7 or data that does not
// convert, 4 for memory.
int shpx_mip_decode(uint32_t format, uint32_t width, uint32_t height, const uint8_t* data, uint64_t size,
                    bool swizzled, ShpxMip* mip);

// Copies a linear level of width x height pixels of `pixel_bytes` bytes into swizzled
// order (bit i of the pixel index interleaves x and y from bit 0, x first, the longer side
// going on alone). 0, or 1 for null pointers, a zero or not power-of-two side, or
// pixel_bytes outside 1..4.
int shpx_swizzle(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height, uint32_t pixel_bytes);

// The format code of an image type byte (bit 7 ignored), and whether that type's pixel
// data may be stored swizzled.
uint32_t shpx_type_format(uint8_t type);
bool shpx_type_swizzle_capable(uint8_t type);
