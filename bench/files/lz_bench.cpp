// Decoding speed of the back-reference format on 64 MiB of output in three mixes, against
// zlib's inflate of the same output compressed at level 6 and against memcpy of it, in the
// same run. Throughput counts output bytes.
//   literals: mostly literal runs of text-like bytes (about 5 bits of entropy each), with
//             an occasional short copy
//   long:     mostly copies of 100 to 1,028 bytes from up to 128 KiB back
//   short:    many overlapping copies of 3 to 10 bytes from 1 to 8 back, 0 to 3 literals
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "files/lz.h"
#include "tests/support/lz_builder.h"

namespace {

const size_t kOutput = (size_t)64 << 20;

struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(s >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// Bytes drawn from a skewed 40-symbol alphabet, like text and table data.
uint8_t text_byte(Rng& r) {
  static const char kAlphabet[] = "eeeeeetttaaaooiinnsshhrrdlcumwfgypbvk ,.";
  uint32_t a = r.below(40), b = r.below(40);
  return (uint8_t)kAlphabet[a < b ? a : b];
}

struct Mix {
  std::vector<uint8_t> stream;
  std::vector<uint8_t> output;
  std::vector<uint8_t> deflated;
};

Mix make_mix(int kind) {
  Rng r{(uint64_t)kind * 977 + 5};
  LzWriter w(0x90);
  uint8_t lit[128];
  while (w.output().size() < kOutput - 2048) {
    size_t have = w.output().size();
    if (kind == 0) {
      uint32_t n = 4 * (1 + r.below(28));
      for (uint32_t i = 0; i < n; ++i) lit[i] = text_byte(r);
      w.literals(lit, n);
      if (r.below(4) == 0 && have > 4096) w.copy(1 + r.below(4000), 4 + r.below(7));
    } else if (kind == 1) {
      uint32_t n = r.below(4);
      for (uint32_t i = 0; i < n; ++i) lit[i] = text_byte(r);
      w.literals(lit, n);
      if (have < 140000) {
        for (uint32_t i = 0; i < 112; ++i) lit[i] = text_byte(r);
        w.literals(lit, 112);
      } else {
        w.copy(1 + r.below(131072), 100 + r.below(929));
      }
    } else {
      uint32_t n = r.below(4);
      for (uint32_t i = 0; i < n; ++i) lit[i] = text_byte(r);
      w.literals(lit, n);
      if (have < 16) {
        for (uint32_t i = 0; i < 16; ++i) lit[i] = text_byte(r);
        w.literals(lit, 16);
      } else {
        w.copy(1 + r.below(8), 3 + r.below(8));
      }
    }
  }
  Mix m;
  m.stream = w.finish();
  m.output = w.output();
  uLongf bound = compressBound((uLong)m.output.size());
  m.deflated.resize(bound);
  if (compress2(m.deflated.data(), &bound, m.output.data(), (uLong)m.output.size(), 6) != Z_OK) abort();
  m.deflated.resize(bound);
  return m;
}

const Mix& mix(int kind) {
  static std::unique_ptr<Mix> mixes[3];
  if (!mixes[kind]) mixes[kind] = std::make_unique<Mix>(make_mix(kind));
  return *mixes[kind];
}

const char* kNames[3] = {"literals", "long", "short"};

void BM_LzDecode(benchmark::State& state) {
  const Mix& m = mix((int)state.range(0));
  std::vector<uint8_t> out(m.output.size());
  for (auto _ : state) {
    uint64_t produced = 0;
    if (lz_decode_exact(m.stream.data(), m.stream.size(), out.data(), out.size(), &produced) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (memcmp(out.data(), m.output.data(), out.size()) != 0) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)m.output.size());
  state.SetLabel(kNames[state.range(0)]);
  state.counters["ratio"] = (double)m.stream.size() / (double)m.output.size();
}

void BM_ZlibInflate(benchmark::State& state) {
  const Mix& m = mix((int)state.range(0));
  std::vector<uint8_t> out(m.output.size());
  for (auto _ : state) {
    uLongf n = (uLongf)out.size();
    if (uncompress(out.data(), &n, m.deflated.data(), (uLong)m.deflated.size()) != Z_OK || n != out.size()) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)m.output.size());
  state.SetLabel(kNames[state.range(0)]);
  state.counters["ratio"] = (double)m.deflated.size() / (double)m.output.size();
}

void BM_Memcpy(benchmark::State& state) {
  const Mix& m = mix((int)state.range(0));
  std::vector<uint8_t> out(m.output.size());
  for (auto _ : state) {
    memcpy(out.data(), m.output.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)m.output.size());
  state.SetLabel(kNames[state.range(0)]);
}

}  // namespace

BENCHMARK(BM_LzDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
