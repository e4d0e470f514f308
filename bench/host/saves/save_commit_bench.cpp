// Commit latency of a save against the plain write+fsync of the same bytes, in one run.
//
// WriteFsync rewrites one file and flushes it: the least any durable save can cost.
// PendingCommit is the save file layer's replacement: a pending file written and flushed,
// renamed over "Data.zrn" and the folder flushed. StoreCommit is a whole transfer through
// the store (I/O thread, signature, confirmation), with and without three backups.
// The commit should stay within twice WriteFsync; run on an idle machine.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "host/platform/folder.h"
#include "host/saves/save_store.h"
#include "host/saves/user_dir.h"
#include "tests/support/save_fixture.h"

namespace {

const int64_t kSmall = 2636;
const int64_t kLarge = 8 << 20;

void WriteFsync(benchmark::State& state) {
  SaveFixture fx;
  save_fixture_open(&fx, "bench");
  std::vector<uint8_t> data = save_pattern(1, (size_t)state.range(0));
  std::string path = fx.saves + "/plain.bin";
  for (auto _ : state) {
#if defined(_WIN32)
    // The system's own calls there: an open that truncates, writes, a flush.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) abort();
    size_t done = 0;
    while (done < data.size()) {
      DWORD n = 0;
      if (!WriteFile(h, data.data() + done, (DWORD)(data.size() - done), &n, nullptr) || n == 0) abort();
      done += n;
    }
    if (!FlushFileBuffers(h) || !CloseHandle(h)) abort();
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) abort();
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n <= 0) abort();
      done += (size_t)n;
    }
    if (fsync(fd) != 0 || close(fd) != 0) abort();
#endif
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  save_fixture_close(&fx);
}

void PendingCommit(benchmark::State& state) {
  SaveFixture fx;
  save_fixture_open(&fx, "bench");
  std::vector<uint8_t> data = save_pattern(1, (size_t)state.range(0));
  UserDir* dir = nullptr;
  if (user_dir_adopt(&dir, fx.saves_handle) != 0) abort();
  for (auto _ : state) {
    UserFile* f = nullptr;
    char pending[USER_PENDING_NAME_SIZE];
    if (user_file_create_pending(&f, dir, pending) != 0) abort();
    for (size_t off = 0; off < data.size();) {
      uint64_t piece = data.size() - off < SAVE_TRANSFER_PIECE ? data.size() - off : (uint64_t)SAVE_TRANSFER_PIECE;
      uint64_t wrote = 0;
      if (user_file_write_at(f, (int64_t)off, data.data() + off, piece, &wrote) != 0 || wrote != piece) abort();
      off += piece;
    }
    int committed = 0;
    if (user_file_commit_save(&f, pending, "Data.zrn", 0, 1, &committed) != 0 || !committed) abort();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  user_dir_close(&dir);
  save_fixture_close(&fx);
}

void StoreCommit(benchmark::State& state) {
  SaveFixture fx;
  save_fixture_open(&fx, "bench");
  std::vector<uint8_t> data = save_pattern(1, (size_t)state.range(0));
  SaveStore* store = save_fixture_primary(&fx, (uint32_t)state.range(1));
  int created = 0;
  if (!store || save_store_create_slot(store, u"Bench", &created) != 0) abort();
  for (auto _ : state) {
    SaveIoResult r;
    if (save_write(store, u"Bench", data, &r) != 0 || !r.committed) abort();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  save_store_close_checked(&store);
  save_fixture_close(&fx);
}

}  // namespace

BENCHMARK(WriteFsync)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PendingCommit)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreCommit)
    ->Args({kSmall, 0})
    ->Args({kLarge, 0})
    ->Args({kSmall, 3})
    ->Args({kLarge, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
