// Texture decoding throughput in bytes written per second, beside memcpy of the same
// output size in the same run: the layout copy (swizzled, 4-byte texels), YUY2 through the
// four-pixel and the pair row paths, and DXT1/DXT5 images. Compare bytes_per_second of
// each with Memcpy. Run by hand on an idle machine: taskset -c 2 ./bench_vulkan
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "tests/support/split_mix.h"
#include "vulkan/texdecode/texture_decode.h"

namespace {

constexpr uint32_t SIDE = 2048;  // 2048 x 2048 RGBA or 4-byte texels: 16 MiB out, past the caches
constexpr uint64_t OUT_BYTES = uint64_t(SIDE) * SIDE * 4;

std::vector<uint8_t> random_bytes(uint64_t n, uint64_t seed) {
  SplitMix64 rng{seed};
  std::vector<uint8_t> v(n);
  for (uint8_t &b : v) b = uint8_t(rng.next());
  return v;
}

void finish(benchmark::State &state, const std::vector<uint8_t> &out) {
  benchmark::DoNotOptimize(out.data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(OUT_BYTES));
}

void Memcpy(benchmark::State &state) {
  std::vector<uint8_t> src = random_bytes(OUT_BYTES, 1), dst(OUT_BYTES);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), OUT_BYTES);
    benchmark::ClobberMemory();
  }
  finish(state, dst);
}

void LayoutCopySwizzled(benchmark::State &state) {
  TextureLayout l = {};
  l.kind = TEXTURE_LAYOUT_SWIZZLED;
  l.width = SIDE;
  l.height = SIDE;
  l.depth = 1;
  l.texel_bytes = 4;
  std::vector<uint8_t> src = random_bytes(OUT_BYTES, 2), dst(OUT_BYTES);
  for (auto _ : state) {
    if (texture_layout_copy(&l, src.data(), src.size(), dst.data(), dst.size()) != 0) state.SkipWithError("copy");
    benchmark::ClobberMemory();
  }
  finish(state, dst);
}

void Yuy2Image(benchmark::State &state) {
  std::vector<uint8_t> src = random_bytes(OUT_BYTES / 2, 3), dst(OUT_BYTES);
  for (auto _ : state) {
    if (texture_yuy2_to_rgba(SIDE, SIDE, 2 * SIDE, src.data(), src.size(), dst.data(), dst.size()) != 0)
      state.SkipWithError("yuy2");
    benchmark::ClobberMemory();
  }
  finish(state, dst);
}

template <void (*Row)(const uint8_t *, uint8_t *, uint64_t)>
void Yuy2Rows(benchmark::State &state) {
  std::vector<uint8_t> src = random_bytes(OUT_BYTES / 2, 3), dst(OUT_BYTES);
  for (auto _ : state) {
    for (uint32_t y = 0; y < SIDE; ++y) Row(src.data() + y * 2 * SIDE, dst.data() + y * 4 * SIDE, SIDE / 2);
    benchmark::ClobberMemory();
  }
  finish(state, dst);
}

void DxtImage(benchmark::State &state) {
  uint32_t kind = uint32_t(state.range(0));
  uint64_t blocks = uint64_t(SIDE / 4) * (SIDE / 4);
  std::vector<uint8_t> src = random_bytes(blocks * (kind == DXT_KIND_1 ? 8 : 16), 4), dst(OUT_BYTES);
  for (auto _ : state) {
    if (dxt_image_decode(kind, SIDE, SIDE, src.data(), src.size(), dst.data(), dst.size(), 4 * SIDE) != 0)
      state.SkipWithError("dxt");
    benchmark::ClobberMemory();
  }
  finish(state, dst);
}

BENCHMARK(Memcpy);
BENCHMARK(LayoutCopySwizzled);
BENCHMARK(Yuy2Image);
BENCHMARK(Yuy2Rows<texture_yuy2_row_quads>)->Name("Yuy2RowsFourPixel");
BENCHMARK(Yuy2Rows<texture_yuy2_row_pairs>)->Name("Yuy2RowsPairs");
BENCHMARK(DxtImage)->Arg(DXT_KIND_1)->Arg(DXT_KIND_3)->Arg(DXT_KIND_5);

}  // namespace
