// zarn_import's throughput: importing a 1 GiB synthetic image (copy, content digest,
// flush, reopen and full re-verification of the package) next to openssl's SHA-256 of the
// image plus a cp of it that is synced to disk as the import's package is, the two run in
// turn in every iteration. The image is created in a temporary
// folder ($TMPDIR or /tmp) when the benchmark runs and removed afterwards.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "bench/support/bench_util.h"
#include "host/media/media_open.h"
#include "tests/support/files.h"
#include "tests/support/media_identity.h"
#include "tests/support/xiso_builder.h"
#include "tools/import/package_writer.h"

namespace {

std::vector<XisoInputFile> import_files() {
  std::vector<XisoInputFile> files = synthetic_disc_files();
  for (int i = 0; i < 64; ++i) {
    XisoInputFile f;
    f.path = "data/chunk" + std::to_string(i) + ".bin";
    f.generated_size = 16ull << 20;
    f.seed = (uint32_t)i + 100;
    files.push_back(f);
  }
  return files;
}

// The import once in a fresh process (ZARN_BENCH_CHILD is "IMAGE|PACKAGE").
void ImportChild(benchmark::State& state) {
  std::string arg = bench_child_arg();
  size_t bar = arg.find('|');
  std::string image = arg.substr(0, bar), package = arg.substr(bar + 1);
  ReleaseIdentity id = synthetic_identity(import_files());
  int rc = -1;
  for (auto _ : state) {
    RetailMedia media;
    memset(&media, 0, sizeof(media));
    rc = media_open(&media, image.c_str(), 0, &id);
    if (rc == 0) rc = import_write_package(&media, package.c_str());
    if (media_close(&media) != 0 && rc == 0) rc = 1;
  }
  if (rc == 0) bench_child_report_peak();
}
const bool kImportChild = bench_child_arg() && benchmark::RegisterBenchmark("ImportChild", ImportChild)->Iterations(1);

void BM_Import1GiB(benchmark::State& state) {
  TempDir dir("import-bench");
  std::vector<XisoInputFile> files = import_files();
  std::string image = dir.path + "/big.iso";
  std::string package = dir.path + "/big.pak";
  if (!xiso_write(image, files, XisoBuildOptions())) {
    state.SkipWithError("cannot write the image");
    return;
  }
  ReleaseIdentity id = synthetic_identity(files);

  // The reference first in every iteration, so both see the image in the same cache state.
  double reference = 0;
  int reference_runs = 0;
  long rss_before = bench_max_rss_kib();
  double import_total = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    double sha = bench_run_shell("openssl dgst -sha256 '" + image + "' > /dev/null 2>&1");
    double cp = bench_run_shell("cp '" + image + "' '" + dir.path + "/copy.iso' && sync '" + dir.path +
                                "/copy.iso' && rm -f '" + dir.path + "/copy.iso'");
    if (sha > 0 && cp > 0) {
      reference += sha + cp;
      reference_runs += 1;
    }
    remove(package.c_str());
    state.ResumeTiming();

    double t0 = bench_now_s();
    RetailMedia media;
    memset(&media, 0, sizeof(media));
    int rc = media_open(&media, image.c_str(), 0, &id);
    if (rc == 0) rc = import_write_package(&media, package.c_str());
    int close_rc = media_close(&media);
    if (rc != 0 || close_rc != 0) {
      state.SkipWithError("the import failed");
      break;
    }
    import_total += bench_now_s() - t0;
    bytes += 1ull << 30;
  }
  remove(package.c_str());
  state.counters["fresh_process_peak_kib"] = (double)bench_child_peak_kib("ImportChild", image + "|" + package);
  remove(package.c_str());
  state.SetBytesProcessed((int64_t)bytes);
  state.counters["max_rss_growth_kib"] = (double)(bench_max_rss_kib() - rss_before);
  if (reference_runs > 0 && import_total > 0) {
    double per_import = import_total / (double)state.iterations();
    double per_reference = reference / reference_runs;
    state.counters["openssl_plus_cp_sync_s"] = per_reference;
    // Target: at most 2.5.
    state.counters["ratio_to_openssl_plus_cp_sync"] = per_import / per_reference;
  }
}
BENCHMARK(BM_Import1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
