// Path resolution against 18 mounted archives of 2,000 members each: member paths found in
// the first and in the last archive mounted, with "|" and as plain paths, and a miss.
// Each resolution is a size query: the path resolved on the calling thread, its temporary
// handle made and freed.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "files/file_service.h"
#include "files/mounted_archive.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/big_builder.h"
#include "tests/support/synthetic_volume.h"

namespace {

// Times size queries by path against a file service with many archives mounted. The first
// benchmark to run builds the volume and mounts the archives in number order; later ones reuse
// that fixture. The benchmarks differ just in the path they pass and in whether it should be
// found, and a shared loop checks that outcome on every query.
const int kArchives = 18;
const int kMembers = 2000;

// Archive 17, member 1999 gives "data/world/a17/Mesh_1999.dat", with the prefix put in front. The
// archive number is part of the member path, so no two archives hold the same path.
std::string member_name(int archive, int member, const char* prefix = "") {
  char name[96];
  snprintf(name, sizeof name, "%sdata/world/a%02d/Mesh_%04d.dat", prefix, archive, member);
  return name;
}

struct Mounted {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* service = nullptr;
  bool ok = false;

  // An early return leaves ok false, which makes the benchmarks report an error instead of timing
  // a partial set-up.
  Mounted() {
    std::vector<XisoInputFile> files;
    for (int a = 0; a < kArchives; ++a) {
      std::vector<BigMember> members;
      for (int m = 0; m < kMembers; ++m) members.push_back(big_member(member_name(a, m), "x"));
      XisoInputFile f;
      char path[32];
      snprintf(path, sizeof path, "data/arch%d.big", a);
      f.path = path;
      f.data = big_build(members);
      files.push_back(f);
    }
    int error = 0;
    FileStatus status;
    if (!media.open(files) || !native_actor_create(&actor, &error)) return;
    host_context_init(&context, actor);
    if (!file_service_create(&service, media.filesystem, &context, &status)) return;
    // Mounts one at a time, waiting for each, so archive 0 is the first mounted and archive 17 the
    // last. The wait also keeps path and job alive for as long as the service works on them.
    for (int a = 0; a < kArchives; ++a) {
      char path[32];
      snprintf(path, sizeof path, "data/arch%d.big", a);
      FileJob job = {};
      job.kind = FILE_JOB_MOUNT;
      job.target = path;
      job.name = path;
      int32_t err = 0;
      if (!file_service_submit(service, &job)) return;
      while (file_service_job_state(service, &job) != FILE_JOB_DONE) file_service_pump(service, &err);
      if (!file_service_finish(service, &job) || job.status.kind != FILE_STATUS_OK) return;
    }
    ok = true;
  }
};

// Built once, on first use. A failed set-up is kept too and is not tried again.
Mounted& mounted() {
  static std::unique_ptr<Mounted> m = std::make_unique<Mounted>();
  return *m;
}

void resolve(benchmark::State& state, const std::string& path, bool found) {
  // Fetched before the timed loop, so building and mounting are not part of the measured time.
  Mounted& m = mounted();
  if (!m.ok) {
    state.SkipWithError("mount failed");
    return;
  }
  for (auto _ : state) {
    uint32_t size = 0;
    FileStatus status;
    bool hit = file_service_query_size(m.service, nullptr, path.c_str(), &size, &status);
    // Checked both ways: a hit on the path meant to miss ends the run just as a miss on a real
    // member does.
    if (hit != found) {
      state.SkipWithError("unexpected resolution");
      break;
    }
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ResolveBarFirstArchive(benchmark::State& s) { resolve(s, member_name(0, 1999, "|"), true); }
void BM_ResolveBarLastArchive(benchmark::State& s) { resolve(s, member_name(17, 1999, "|"), true); }
void BM_ResolveNamedArchive(benchmark::State& s) { resolve(s, member_name(17, 1000, "data/arch17.big|"), true); }
void BM_ResolvePlainLastArchive(benchmark::State& s) { resolve(s, member_name(17, 1999), true); }
// Same member as the last-archive bar case, but in capitals, so it is found only if letter case is
// ignored.
void BM_ResolveFoldedLastArchive(benchmark::State& s) { resolve(s, "|DATA/WORLD/A17/MESH_1999.DAT", true); }
// Archive numbers stop at 17, so no mounted archive has an a99 folder.
void BM_ResolveMiss(benchmark::State& s) { resolve(s, "|data/world/a99/Mesh_0000.dat", false); }

}  // namespace

BENCHMARK(BM_ResolveBarFirstArchive);
BENCHMARK(BM_ResolveBarLastArchive);
BENCHMARK(BM_ResolveNamedArchive);
BENCHMARK(BM_ResolvePlainLastArchive);
BENCHMARK(BM_ResolveFoldedLastArchive);
BENCHMARK(BM_ResolveMiss);
