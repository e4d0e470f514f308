// Media layer throughput: the content digest of a 1 GiB image next to openssl's SHA-256 of
// the same file, opening a 250,000-entry image, and the cost of one source read. Images are
// created in a temporary folder when the benchmark runs.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "bench/support/bench_util.h"
#include "host/media/media_open.h"
#include "host/media/media_source.h"
#include "host/media/xiso.h"
#include "tests/support/files.h"
#include "tests/support/image_source.h"
#include "tests/support/media_identity.h"
#include "tests/support/xiso_builder.h"

namespace {

TempDir& bench_dir() {
  static TempDir d("media-bench");
  return d;
}

struct SourceOnFile {
  WinFile* file = nullptr;
  MediaSource* source = nullptr;
  bool open(const std::string& path) { return image_source_open(path, &file, &source) == 0; }
  ~SourceOnFile() {
    if (source) media_source_close(&source);
    if (file) win_file_close(file);
  }
};

std::vector<XisoInputFile> hash_files() {
  std::vector<XisoInputFile> files = synthetic_disc_files();
  for (int i = 0; i < 64; ++i) {
    XisoInputFile f;
    f.path = "data/chunk" + std::to_string(i) + ".bin";
    f.generated_size = 16ull << 20;
    f.seed = (uint32_t)i;
    files.push_back(f);
  }
  return files;
}

// The open and the content digest once in a fresh process (ZARN_BENCH_CHILD is the image).
void HashChild(benchmark::State& state) {
  ReleaseIdentity id = synthetic_identity(hash_files());
  int rc = -1;
  for (auto _ : state) {
    RetailMedia media = {};
    rc = media_open(&media, bench_child_arg(), 0, &id);
    uint8_t digest[32];
    if (rc == 0) rc = media_hash_contents(&media, nullptr, digest);
    if (media_close(&media) != 0 && rc == 0) rc = 1;
  }
  if (rc == 0) bench_child_report_peak();
}
const bool kHashChild = bench_child_arg() && benchmark::RegisterBenchmark("HashChild", HashChild)->Iterations(1);

void BM_HashContents1GiB(benchmark::State& state) {
  std::vector<XisoInputFile> files = hash_files();
  std::string path = bench_dir().path + "/big.iso";
  if (!xiso_write(path, files, XisoBuildOptions())) {
    state.SkipWithError("cannot write the image");
    return;
  }
  ReleaseIdentity id = synthetic_identity(files);
  RetailMedia media = {};
  if (media_open(&media, path.c_str(), 0, &id) != 0) {
    state.SkipWithError("cannot open the image");
    return;
  }
  // The anchor, openssl's SHA-256 of the whole image (slightly more bytes), runs in every
  // iteration beside the content digest, so both see the same cache and machine state.
  std::string anchor_cmd = "openssl dgst -sha256 '" + path + "' > /dev/null 2>&1";
  long rss_before = bench_max_rss_kib();
  uint64_t bytes = 0;
  double ours = 0, anchor = 0;
  int anchor_runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    double a = bench_run_shell(anchor_cmd);
    if (a > 0) {
      anchor += a;
      anchor_runs++;
    }
    state.ResumeTiming();
    double t0 = bench_now_s();
    uint8_t digest[32];
    int rc = media_hash_contents(&media, nullptr, digest);
    if (rc != 0) state.SkipWithError("content digest differs");
    ours += bench_now_s() - t0;
    bytes += 64ull << 20 << 4;
  }
  state.SetBytesProcessed((int64_t)bytes);
  state.counters["max_rss_growth_kib"] = (double)(bench_max_rss_kib() - rss_before);
  media_close(&media);
  state.counters["fresh_process_peak_kib"] = (double)bench_child_peak_kib("HashChild", path);
  if (anchor_runs > 0 && ours > 0) {
    state.counters["openssl_MiB_per_s"] = 1024.0 * anchor_runs / anchor;
    state.counters["ratio_to_openssl"] = (ours / (double)state.iterations()) / (anchor / anchor_runs);
  }
  remove(path.c_str());
}
BENCHMARK(BM_HashContents1GiB)->Unit(benchmark::kMillisecond)->Iterations(2);

// An image of dirs x 500 entries whose paths share long prefixes, in mixed case (the sort
// folds them), as the disc's asset folders do.
std::string write_entries_image(int dirs, const char* name) {
  const int per_dir = 499;  // with its directory entry, 500 entries per directory
  std::vector<XisoInputFile> files;
  files.reserve((size_t)dirs * per_dir);
  for (int d = 0; d < dirs; ++d)
    for (int f = 0; f < per_dir; ++f) {
      XisoInputFile x;
      // Appended piece by piece: GCC 12 warns falsely about the chained operator+ form.
      x.path = "Course_Assets_Textures_Block_";
      x.path += std::to_string(d);
      x.path += "/Texture_Layer_Mipmap_";
      x.path += std::to_string(f);
      x.path += ".DAT";
      files.push_back(x);
    }
  std::string path = bench_dir().path + "/" + name;
  return xiso_write(path, files, XisoBuildOptions()) ? path : std::string();
}

// Opening 25,000 and 250,000 entries, interleaved in every iteration: large_over_small
// near 10 means the open stays linear (the target is at most 11).
void BM_XisoOpenScaling(benchmark::State& state) {
  std::string small = write_entries_image(50, "small.iso"), large = write_entries_image(500, "large.iso");
  SourceOnFile s, l;
  if (small.empty() || large.empty() || !s.open(small) || !l.open(large)) {
    state.SkipWithError("cannot write or open the images");
    return;
  }
  double small_s = 0, large_s = 0;
  uint32_t counts[2] = {0, 0};
  for (auto _ : state) {
    SourceOnFile* sources[2] = {&s, &l};
    double* totals[2] = {&small_s, &large_s};
    for (int k = 0; k < 2; ++k) {
      double t0 = bench_now_s();
      XisoFilesystem* fs = nullptr;
      if (xiso_open(&fs, sources[k]->source) != 0) {
        state.SkipWithError("xiso_open failed");
        return;
      }
      *totals[k] += bench_now_s() - t0;
      uint64_t base, root;
      uint32_t root_size;
      MediaDescription desc;
      xiso_catalog_info(fs, &counts[k], &base, &root, &root_size, &desc);
      xiso_close(&fs);
    }
  }
  double n = (double)state.iterations();
  state.counters["small_entries"] = counts[0];
  state.counters["large_entries"] = counts[1];
  state.counters["small_ms"] = small_s / n * 1e3;
  state.counters["large_ms"] = large_s / n * 1e3;
  state.counters["large_over_small"] = small_s > 0 ? large_s / small_s : 0.0;
  remove(small.c_str());
  remove(large.c_str());
}
BENCHMARK(BM_XisoOpenScaling)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SourceRead(benchmark::State& state) {
  const uint64_t size = 64ull << 20;
  std::string path = bench_dir().path + "/source.bin";
  FILE* f = fopen(path.c_str(), "wb");
  std::vector<uint8_t> chunk(1 << 20, 0x5A);
  for (uint64_t i = 0; i < size; i += chunk.size()) fwrite(chunk.data(), 1, chunk.size(), f);
  fclose(f);
  SourceOnFile s;
  MediaReader* reader = nullptr;
  if (!s.open(path) || media_reader_open(s.source, &reader) != 0) {
    state.SkipWithError("cannot open the source");
    return;
  }
  const uint64_t length = (uint64_t)state.range(0);
  std::vector<uint8_t> buffer(length);
  uint64_t offset = 0;
  for (auto _ : state) {
    uint64_t done = 0;
    if (media_source_read(s.source, reader, offset, buffer.data(), length, &done) != 0) {
      state.SkipWithError("read failed");
      break;
    }
    offset = (offset + length * 7) % (size - length);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * length));
  media_reader_close(s.source, &reader);
  remove(path.c_str());
}
BENCHMARK(BM_SourceRead)->Arg(2048)->Arg(256 * 1024);

}  // namespace
