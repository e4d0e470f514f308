/*
 * Writes video chunks bit by bit and joins them into a movie. A chunk starts with the bytes from
 * header, gets its picture codes through WordBits, and passes through finish, which pads it and
 * fills in its size; raw chunks skip the bit stream. MadPicture holds the block values that both
 * the encoder and the expected-pixel functions read, so the two agree on block order.
 */
#include "tests/support/mad_writer.h"

#include "tests/support/audio_stream_writer.h"
#include "tests/support/byte_put.h"
#include "tests/support/stream_builder.h"

namespace {

// Bits from the most significant down into 16-bit words stored little-endian.
struct WordBits {
  std::vector<uint8_t> bytes;
  uint32_t word = 0;
  int used = 0;

  // Takes the low count bits of value, highest first, and may split them across two words.
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      word = (word << 1) | ((value >> i) & 1u);
      if (++used == 16) flush();
    }
  }
  void flush() {
    if (used == 0) return;
    // A partial word is moved up so its unused low bits are zero: the three bits 101 become
    // 0xA000, stored as 00 A0. A full word shifts by 0.
    word <<= 16 - used;
    bytes.push_back((uint8_t)(word & 0xff));
    bytes.push_back((uint8_t)(word >> 8));
    word = 0;
    used = 0;
  }
};

const uint32_t kFrameTag = stream_tag('M', 'A', 'D', 'k');

std::vector<uint8_t> header(uint32_t tag, uint32_t width, uint32_t height, int32_t duration) {
  std::vector<uint8_t> c;
  put32(c, 0, tag);
  // The size is unknown here and is written at offset 4 once the chunk is complete.
  put32(c, 4, 0);
  put32(c, 8, 0);
  put32(c, 12, (uint32_t)duration);
  put16(c, 16, width);
  put16(c, 18, height);
  c.push_back(0);
  c.push_back(1);  // quantiser
  put16(c, 0);
  return c;
}

// The bit stream, then the padding the decoder wants of a picture of that size, and room
// for its look-ahead.
std::vector<uint8_t> finish(std::vector<uint8_t> c, WordBits& bits, uint32_t width, uint32_t height) {
  bits.flush();
  // The division comes before the multiplication, so small pictures get only the 16 spare bytes:
  // 16 x 16 needs 16 and 64 x 64 needs 30. The product is 64-bit so that large sizes do not wrap.
  const uint64_t least = (uint64_t)width * height / 2048 * 7 + 16;
  if (bits.bytes.size() < least) bits.bytes.resize(least, 0);
  c.insert(c.end(), bits.bytes.begin(), bits.bytes.end());
  put32(c, 4, (uint32_t)c.size());
  return c;
}

// Macroblocks run in raster order with six values each: in a picture 32 wide, macroblock (1, 1)
// starts at (1 * 2 + 1) * 6 = 18.
uint32_t block_index(const MadPicture& p, uint32_t mb_x, uint32_t mb_y) { return (mb_y * (p.width / 16) + mb_x) * 6; }

}  // namespace

MadPicture mad_flat_picture(uint32_t width, uint32_t height, uint8_t y, uint8_t u, uint8_t v) {
  MadPicture p;
  p.width = width;
  p.height = height;
  // Width and height must be multiples of 16, because a partial macroblock gets no blocks and
  // pixel lookups there would have no value to read.
  const uint32_t count = (width / 16) * (height / 16);
  for (uint32_t i = 0; i < count; ++i) p.blocks.insert(p.blocks.end(), {y, y, y, y, u, v});
  return p;
}

uint8_t mad_picture_y(const MadPicture& p, uint32_t x, uint32_t y) {
  // Picks one of the four 8 x 8 luma blocks: pixel (9, 3) is in block 1 and pixel (3, 9) in block
  // 2.
  const uint32_t k = ((y % 16) / 8) * 2 + (x % 16) / 8;
  return p.blocks[block_index(p, x / 16, y / 16) + k];
}

// Chroma has half the resolution each way, so 8 chroma pixels span one macroblock.
uint8_t mad_picture_u(const MadPicture& p, uint32_t x, uint32_t y) { return p.blocks[block_index(p, x / 8, y / 8) + 4]; }

uint8_t mad_picture_v(const MadPicture& p, uint32_t x, uint32_t y) { return p.blocks[block_index(p, x / 8, y / 8) + 5]; }

std::vector<uint8_t> mad_picture_i420(const MadPicture& p) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) out.push_back(mad_picture_y(p, x, y));
  for (uint32_t y = 0; y < p.height / 2; ++y)
    for (uint32_t x = 0; x < p.width / 2; ++x) out.push_back(mad_picture_u(p, x, y));
  for (uint32_t y = 0; y < p.height / 2; ++y)
    for (uint32_t x = 0; x < p.width / 2; ++x) out.push_back(mad_picture_v(p, x, y));
  return out;
}

std::vector<uint8_t> mad_key_chunk(const MadPicture& p, int32_t duration) {
  std::vector<uint8_t> c = header(kFrameTag, p.width, p.height, duration);
  WordBits bits;
  for (uint8_t value : p.blocks) {
    // 128 is stored as 0, 255 as 0x7F and 0 as 0x80, which is -128. A 16 x 16 picture takes 60
    // bits, so 8 bytes before padding.
    bits.put((uint8_t)(value - 128), 8);  // the DC term, signed
    bits.put(0x2, 2);                     // end of block
  }
  return finish(c, bits, p.width, p.height);
}

std::vector<uint8_t> mad_inter_chunk(char kind, uint32_t width, uint32_t height, int32_t duration) {
  std::vector<uint8_t> c = header(stream_tag('M', 'A', 'D', kind), width, height, duration);
  WordBits bits;
  const uint32_t count = (width / 16) * (height / 16);
  for (uint32_t i = 0; i < count; ++i) {
    bits.put(0x4, 3);  // "1 0 0": the macroblock is its reference's
    bits.put(0, 6);    // no block of it coded
  }
  return finish(c, bits, width, height);
}

std::vector<uint8_t> mad_raw_chunk(uint32_t tag, uint32_t length, uint32_t width, uint32_t height, int32_t duration,
                                   int64_t size) {
  std::vector<uint8_t> c = header(tag, width, height, duration);
  // A length below the header's size cuts the header short, and the size field is written only if
  // its four bytes remain.
  c.resize(length, 0);
  if (length >= 8) put32(c, 4, size >= 0 ? (uint32_t)size : length);
  return c;
}

std::vector<uint8_t> mad_movie_bytes(const MadMovie& m) {
  std::vector<uint8_t> out;
  auto add = [&](const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); };
  const bool decodable = m.audio && m.sound_rate > 0;
  StreamTestHeader header;
  StreamTestData data;
  if (decodable) {
    // Channels, rate, total samples, the block ADPCM codec and its revision.
    const uint32_t total = (uint32_t)m.video.size() * m.sound_frames * 28;
    header.gstr = false;
    for (const std::vector<uint8_t>& item :
         {stream_item_int(0x82, 1, 1), stream_item_int(0x84, m.sound_rate, m.sound_rate > 0xFFFF ? 3 : 2),
          stream_item_int(0x85, total, 4), stream_item_int(0xA0, 10, 1), stream_item_int(0x80, 3, 1)})
      header.items.insert(header.items.end(), item.begin(), item.end());
    const int8_t quiet[28] = {};
    std::vector<uint8_t> frames;
    for (uint32_t f = 0; f < m.sound_frames; ++f) {
      const std::vector<uint8_t> frame = adpcm_coded_frame(0, 0, quiet);
      frames.insert(frames.end(), frame.begin(), frame.end());
    }
    // This one block of silence is repeated before each picture.
    data = stream_data_channels(m.sound_frames * 28, {frames}, false);
  }
  if (m.audio) add(stream_header_block(header));
  for (const std::vector<uint8_t>& chunk : m.video) {
    if (m.audio) add(stream_data_block(data));
    add(chunk);
  }
  // The end block closes the movie with or without audio.
  add(stream_end_block());
  return out;
}
