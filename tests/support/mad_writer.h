// Writes movies for tests: video chunks the movie codec decodes exactly, written by hand
// (libavcodec has no encoder for it), framed as the stream reader cuts them, with audio
// chunks between them.
//
// The picture data starts at chunk offset 24 and is read from the top bit of 16-bit
// little-endian words; the byte at offset 21 is the quantiser. A key picture holds, per
// 16 x 16 macroblock in raster order, six blocks (four luma in raster order, then U, then V)
// of an 8-bit signed DC value followed by the end-of-block code "10"; each 8 x 8 block then
// decodes flat to 128 + DC. An inter picture whose every macroblock is "1 0 0" and six "0"
// bits copies its reference unchanged. The first chunk of a size must carry at least
// w x h / 2048 x 7 bytes after offset 24, else the decoder refuses it: every chunk is padded.
#pragma once

#include <stdint.h>

#include <vector>

struct MadPicture {
  uint32_t width = 16;
  uint32_t height = 16;
  // The block values of a key picture: 6 per macroblock (Y0..Y3, U, V), each 128 + DC.
  std::vector<uint8_t> blocks;
};

// A flat picture: every luma block y, every chroma block u and v.
MadPicture mad_flat_picture(uint32_t width, uint32_t height, uint8_t y, uint8_t u = 128, uint8_t v = 128);
// The Y, U and V value the codec decodes at a pixel of the picture.
uint8_t mad_picture_y(const MadPicture& p, uint32_t x, uint32_t y);
uint8_t mad_picture_u(const MadPicture& p, uint32_t x, uint32_t y);  // chroma coordinates
uint8_t mad_picture_v(const MadPicture& p, uint32_t x, uint32_t y);
// The I420 picture the codec gives for the key picture (Y, then U, then V, no padding).
std::vector<uint8_t> mad_picture_i420(const MadPicture& p);

// Frame durations: milliseconds with 16 fraction bits (33.33 ms is 33 << 16 | 0x5555).
constexpr int32_t kMadDuration30 = (33 << 16) | 0x5555;

// A "MADk" chunk of the picture.
std::vector<uint8_t> mad_key_chunk(const MadPicture& p, int32_t duration = kMadDuration30);
// A copying inter chunk of kind 'm' ("MADm") or 'e' ("MADe").
std::vector<uint8_t> mad_inter_chunk(char kind, uint32_t width, uint32_t height, int32_t duration = kMadDuration30);
// A video chunk header of any tag with the given fields, padded to length bytes (size
// field = length unless size is given).
std::vector<uint8_t> mad_raw_chunk(uint32_t tag, uint32_t length, uint32_t width, uint32_t height,
                                   int32_t duration = kMadDuration30, int64_t size = -1);

// A movie file: the chunks in order, each optionally preceded by an audio chunk, and the
// audio header first and end block last when audio is asked for.
struct MadMovie {
  std::vector<std::vector<uint8_t>> video;
  bool audio = false;
  // With a rate, the sound is one the sound channels decode: one channel of silent block
  // ADPCM at that rate, sound_frames frames of 28 samples before each picture. Without, the
  // audio chunks carry no format a channel takes.
  uint32_t sound_rate = 0;
  uint32_t sound_frames = 0;
};
std::vector<uint8_t> mad_movie_bytes(const MadMovie& movie);
