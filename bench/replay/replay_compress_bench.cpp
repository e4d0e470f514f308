// The replay chunk compressor against zlib's compress2 at level 6 on the same bytes in the
// same run, and the LZ decoder against uncompress on what each produced. Inputs: ten
// 81,920-byte capture-like slots (actor records of ids, counters and slowly moving floats),
// 1 MiB of noise, and an 8 MiB buffer of short repeating periods. Counters: time_ratio,
// our compress time over zlib's (target at most 3); size_ratio, our output over zlib's
// (target at most 1.3 on the captures); decode_ratio, our decode time over uncompress's.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <chrono>
#include <vector>

#include "files/lz.h"
#include "replay/replay_compress.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t next(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 16;
}

// One slot of records: a 16-byte head (class id, record id, flags, length) and a body of
// floats that drift a little from slot to slot, with counters between them.
std::vector<uint8_t> capture_slot(uint32_t slot) {
  std::vector<uint8_t> b(81920, 0);
  uint32_t st = 77;
  size_t pos = 0;
  for (uint32_t rec = 0; pos + 16 < b.size(); ++rec) {
    uint32_t body = rec % 25 == 0 ? 504u : 16u + (rec * 7u) % 9u * 4u;
    uint32_t head[4] = {100u + rec % 13, rec, rec % 3, body};
    memcpy(&b[pos], head, 16);
    pos += 16;
    for (uint32_t k = 0; k + 4 <= body && pos + 4 <= b.size(); k += 4, pos += 4) {
      float v = (float)(next(&st) % 512) * 0.25f + (float)slot * 0.01f * (float)(k % 3);
      if (k % 16 == 12) {
        uint32_t counter = rec * 60u + slot;
        memcpy(&b[pos], &counter, 4);
      } else {
        memcpy(&b[pos], &v, 4);
      }
    }
  }
  return b;
}

std::vector<std::vector<uint8_t>> inputs(int kind) {
  std::vector<std::vector<uint8_t>> out;
  if (kind == 0) {
    for (uint32_t i = 0; i < 10; ++i) out.push_back(capture_slot(i));
  } else if (kind == 1) {
    std::vector<uint8_t> noise(1 << 20);
    uint32_t st = 9;
    for (auto& x : noise) x = (uint8_t)next(&st);
    out.push_back(noise);
  } else {
    std::vector<uint8_t> rep(8 << 20);
    for (size_t i = 0; i < rep.size(); ++i) rep[i] = (uint8_t)((i % 61) ^ (i / 100000));
    out.push_back(rep);
  }
  return out;
}

void BM_ReplayCompressAgainstZlib(benchmark::State& state) {
  const auto srcs = inputs((int)state.range(0));
  double ours_ns = 0, zlib_ns = 0, ours_bytes = 0, zlib_bytes = 0, lz_ns = 0, unz_ns = 0;
  uint64_t rounds = 0;
  for (auto _ : state) {
    for (const auto& src : srcs) {
      uint8_t* packed = nullptr;
      uint64_t packed_len = 0;
      auto t0 = Clock::now();
      if (replay_compress(src.data(), src.size(), &packed, &packed_len) != 0) {
        state.SkipWithError("compress");
        return;
      }
      auto t1 = Clock::now();
      std::vector<uint8_t> z(compressBound((uLong)src.size()));
      uLongf z_len = (uLongf)z.size();
      if (compress2(z.data(), &z_len, src.data(), (uLong)src.size(), 6) != Z_OK) {
        free(packed);
        state.SkipWithError("compress2");
        return;
      }
      auto t2 = Clock::now();
      std::vector<uint8_t> back(src.size());
      uint64_t produced = 0;
      int lz = lz_decode_exact(packed, packed_len, back.data(), back.size(), &produced);
      auto t3 = Clock::now();
      uLongf un_len = (uLongf)back.size();
      int un = uncompress(back.data(), &un_len, z.data(), z_len);
      auto t4 = Clock::now();
      free(packed);
      if (lz != 0 || un != Z_OK || produced != src.size()) {
        state.SkipWithError("decode");
        return;
      }
      ours_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
      zlib_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
      lz_ns += std::chrono::duration<double, std::nano>(t3 - t2).count();
      unz_ns += std::chrono::duration<double, std::nano>(t4 - t3).count();
      ours_bytes += (double)packed_len;
      zlib_bytes += (double)z_len;
    }
    ++rounds;
  }
  state.counters["time_ratio"] = zlib_ns > 0 ? ours_ns / zlib_ns : 0;
  state.counters["size_ratio"] = zlib_bytes > 0 ? ours_bytes / zlib_bytes : 0;
  state.counters["decode_ratio"] = unz_ns > 0 ? lz_ns / unz_ns : 0;
  state.counters["ours_ms"] = rounds ? ours_ns / 1e6 / (double)rounds : 0;
}
BENCHMARK(BM_ReplayCompressAgainstZlib)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
