// Shape container decoding in bytes of RGBA8 output per second: a 1024 x 1024 32-bit and a
// 1024 x 1024 BC1 image with their whole mip chains; and the parse and decode part of a
// course's texture load, 128 images of 256 x 256 with mips (half 32-bit, half BC1, a
// quarter of them LZ-compressed), per load. Run by hand on an idle machine:
// taskset -c 2 ./bench_gfx_image
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <vector>

#include "gfx/image/shpx.h"
#include "tests/support/shpx_builder.h"

namespace {

ShpxTestImage chain(uint8_t type, int32_t side, uint32_t mips, bool compress) {
  ShpxTestImage t;
  t.type = type;
  t.width = side;
  t.height = side;
  t.mips = mips;
  t.data = shpx_test_pattern(shpx_test_chain_bytes(type, uint32_t(side), uint32_t(side), mips), uint32_t(side) + type);
  // Compressible data for the compressed blocks: runs of a few byte values.
  if (compress) {
    for (size_t i = 0; i < t.data.size(); ++i) t.data[i] = uint8_t(t.data[i / 16 * 16] & 3);
  }
  t.compress = compress;
  return t;
}

uint64_t rgba_bytes(uint32_t side, uint32_t mips) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < mips; ++i, side /= 2) total += uint64_t(side) * side * 4;
  return total;
}

void decode_block(benchmark::State& state, uint8_t type) {
  std::vector<uint8_t> block = shpx_image_block(chain(type, 1024, 11, false));
  for (auto _ : state) {
    ShpxImage image = {};
    if (shpx_image_decode(&image, block.data(), block.size()) != SHPX_OK) state.SkipWithError("decode");
    benchmark::DoNotOptimize(image.mips[0].pixels);
    shpx_image_free(&image);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgba_bytes(1024, 11)));
}

void Decode32Bit1024(benchmark::State& state) { decode_block(state, 0x7D); }
void DecodeBc1_1024(benchmark::State& state) { decode_block(state, 0x60); }

void CourseLoadParseDecode(benchmark::State& state) {
  ShpxTestFile file;
  for (int i = 0; i < 128; ++i) {
    ShpxTestEntry e;
    char tag[8];
    snprintf(tag, sizeof tag, "t%d", 100 + i);
    e.tag = tag;
    e.block = shpx_image_block(chain(i % 2 ? 0x60 : 0x7D, 256, 9, i % 4 == 0));
    file.entries.push_back(e);
  }
  std::vector<uint8_t> bytes = shpx_file(file);
  for (auto _ : state) {
    ShpxDirectory directory = {};
    if (shpx_parse(&directory, bytes.data(), bytes.size()) != SHPX_OK) state.SkipWithError("parse");
    for (uint64_t i = 0; i < directory.count; ++i) {
      ShpxImage image = {};
      if (shpx_image_decode(&image, directory.entries[i].block, directory.entries[i].remaining) != SHPX_OK)
        state.SkipWithError("decode");
      benchmark::DoNotOptimize(image.mips[0].pixels);
      shpx_image_free(&image);
    }
    shpx_free(&directory);
  }
}

}  // namespace

BENCHMARK(Decode32Bit1024)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeBc1_1024)->Unit(benchmark::kMillisecond);
BENCHMARK(CourseLoadParseDecode)->Unit(benchmark::kMillisecond);
