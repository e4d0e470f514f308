// The legacy payload decoder against zlib's uncompress on the same plain bytes (compressed
// at level 6) in the same run: ten 81,920-byte capture-like slots, encoded by the test
// writer with the running-sum transform. Counter time_ratio: our decode time over
// uncompress's (target at most 3). And the read of a whole legacy file of ten streams.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <chrono>
#include <vector>

#include "replay/legacy_replay.h"
#include "tests/support/legacy_replay_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t next(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 16;
}

// Records of a 16-byte head and a body of small counters and slowly moving values.
std::vector<uint8_t> slot(uint32_t n) {
  std::vector<uint8_t> b(81920, 0);
  uint32_t st = 77 + n;
  for (size_t pos = 0; pos + 16 < b.size();) {
    const uint32_t head[4] = {100u + uint32_t(pos % 13), uint32_t(pos / 64), 0, 48};
    memcpy(&b[pos], head, 16);
    pos += 16;
    for (uint32_t k = 0; k < 48 && pos < b.size(); ++k, ++pos) b[pos] = uint8_t(k % 4 == 3 ? next(&st) & 7 : k / 8);
  }
  return b;
}

void BM_LegacyDecodeAgainstUncompress(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> plain, ours, theirs;
  for (uint32_t i = 0; i < 10; ++i) {
    plain.push_back(slot(i));
    ours.push_back(legacy_encode(plain.back().data(), 81920, 0x32));
    uLongf len = compressBound(81920);
    std::vector<uint8_t> z(len);
    compress2(z.data(), &len, plain.back().data(), 81920, 6);
    z.resize(len);
    theirs.push_back(z);
  }
  std::vector<uint8_t> out(81920);
  double ours_s = 0, theirs_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& b : ours) {
      if (legacy_decode(b.data(), b.size(), out.data(), 81920) != 0) state.SkipWithError("decode");
    }
    auto t1 = Clock::now();
    for (const auto& z : theirs) {
      uLongf len = 81920;
      if (uncompress(out.data(), &len, z.data(), z.size()) != Z_OK) state.SkipWithError("uncompress");
    }
    auto t2 = Clock::now();
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    theirs_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["time_ratio"] = theirs_s > 0 ? ours_s / theirs_s : 0;
  size_t ours_bytes = 0, theirs_bytes = 0;
  for (size_t i = 0; i < 10; ++i) {
    ours_bytes += ours[i].size();
    theirs_bytes += theirs[i].size();
  }
  state.counters["size_ratio"] = double(ours_bytes) / double(theirs_bytes);
}
BENCHMARK(BM_LegacyDecodeAgainstUncompress)->Unit(benchmark::kMillisecond);

void BM_LegacyReplayRead(benchmark::State& state) {
  LegacyFileContent content;
  for (uint32_t i = 0; i < 10; ++i) {
    LegacyStreamContent s;
    s.plain = slot(i);
    s.tick = int32_t(60 * i);
    s.kind = 0x32;
    content.streams.push_back(s);
  }
  content.human_count = 1;
  content.inputs[0] = {0x1};
  const std::vector<uint8_t> file = legacy_replay_file(content);
  for (auto _ : state) {
    LegacyReplaySet* set = nullptr;
    if (legacy_replay_read(&set, file.data(), file.size()) != 0) state.SkipWithError("read");
    legacy_replay_free(&set);
  }
}
BENCHMARK(BM_LegacyReplayRead)->Unit(benchmark::kMillisecond);

}  // namespace
