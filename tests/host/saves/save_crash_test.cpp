// A child process writes saves in a loop and is killed outright (SIGKILL, or its Windows
// counterpart); the moments are the calls that change the disk, chosen by a seeded
// generator, so every run kills at the same places. After each kill the store must find the
// last confirmed save or the one before it, whole and signed, and no pending file may
// survive the next open. The child is this test program again, running only the writer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/platform/save_fs.h"
#include "host/saves/save_store.h"
#include "tests/support/process.h"
#include "tests/support/save_fixture.h"
#include "tests/support/user_env.h"

namespace {

const size_t kSaveLength = 2636;
const uint32_t kBackups = 3;
const uint32_t kGenerationsPerRun = 3;
const int kRuns = 50;
// A run that neither ends nor reaches its kill point by then is stuck.
const int kRunDeadlineMs = 60000;

// The child tells the parent on standard error: "K" where it waits for the kill, "C <n>"
// once generation n is confirmed, "E" when it got through all of them.
void tell(const char* line) {
  fputs(line, stderr);
  fflush(stderr);
}

std::atomic<int> g_countdown{0};

// Tells the parent where we are and waits there for the kill.
int kill_hook(void*, uint32_t) {
  if (g_countdown.fetch_sub(1) == 1) {
    tell("K\n");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 0;
}

int env_int(const char* name) {
  const char* v = getenv(name);
  return v ? atoi(v) : -1;
}

// The message lines a child wrote: where it was killed, the last confirmed generation, and
// whether it ended.
struct ChildReport {
  bool killed = false;
  bool ended = false;
  uint32_t confirmed = 0;
};

ChildReport report_of(const std::string& err) {
  ChildReport r;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = err.substr(at, end - at);
    if (line == "K") r.killed = true;
    if (line == "E") r.ended = true;
    if (line.size() > 2 && line[0] == 'C' && line[1] == ' ') r.confirmed = (uint32_t)strtoul(line.c_str() + 2, nullptr, 10);
    at = end + 1;
  }
  return r;
}

}  // namespace

// Run only as the child of KilledWritersLeaveTheLastSaveOrTheOneBefore: saves the
// generations from ZARN_SAVE_CRASH_FIRST on in a row into the fixture at
// ZARN_SAVE_CRASH_ROOT, and waits at disk call ZARN_SAVE_CRASH_KILL_AT for its end; exits
// 0 when it got through all of them.
TEST(SaveCrash, DISABLED_WriterToBeKilled) {
  const char* root = getenv("ZARN_SAVE_CRASH_ROOT");
  const int kill_at = env_int("ZARN_SAVE_CRASH_KILL_AT");
  const int first = env_int("ZARN_SAVE_CRASH_FIRST");
  ASSERT_TRUE(root && kill_at > 0 && first > 0) << "run by KilledWritersLeaveTheLastSaveOrTheOneBefore only";
  SaveFixture fx;
  if (!save_fixture_attach(&fx, root)) _exit(4);
  SaveStore* store = save_fixture_primary(&fx, kBackups);
  if (!store) _exit(4);
  g_countdown = kill_at;
  platform_save_hook_set(kill_hook, nullptr);
  for (uint32_t g = (uint32_t)first; g < (uint32_t)first + kGenerationsPerRun; ++g) {
    std::vector<uint8_t> data = save_pattern(g, kSaveLength);
    uint8_t signature[SAVE_SIGNATURE_SIZE];
    if (save_store_begin(store, u"Career", 1, signature, data.data(), data.size(), nullptr, nullptr) != 0) _exit(5);
    if (save_wait_ready(store) != 0) _exit(6);
    tell(("C " + std::to_string(g) + "\n").c_str());
    if (save_store_confirm_write(store) != 0) _exit(7);
    SaveIoResult r;
    if (save_wait_done(store, &r) != 0) _exit(8);
    SaveOpStatus st;
    if (save_store_finish(store, &r, &st) != 0 || r.error != 0 || !r.committed) _exit(9);
  }
  tell("E\n");
  _exit(0);
}

namespace {

std::string signed_bytes(uint32_t generation) {
  std::vector<uint8_t> v = save_signed_primary(save_pattern(generation, kSaveLength));
  return std::string(v.begin(), v.end());
}

TEST(SaveCrash, KilledWritersLeaveTheLastSaveOrTheOneBefore) {
  SaveFixture fx;
  save_fixture_open(&fx, "crash");
  {
    SaveStore* store = save_fixture_primary(&fx, kBackups);
    ASSERT_NE(store, nullptr);
    int created = 0;
    ASSERT_EQ(save_store_create_slot(store, u"Career", &created), 0);
    SaveIoResult r;
    ASSERT_EQ(save_write(store, u"Career", save_pattern(1, kSaveLength), &r), 0);
    ASSERT_EQ(save_store_close_checked(&store), 0);
  }
  char folder[86];
  std::u16string name = u"Career";
  ASSERT_EQ(save_slot_folder_name(name.data(), name.size(), 1, folder), 0);
  const std::string slot = fx.saves + "/" + folder;
  std::mt19937 random(20261226u);
  std::uniform_int_distribution<int> moment(1, 16 * (int)kGenerationsPerRun);
  uint32_t on_disk = 1;
  int kills = 0;
  const std::string program = test_program_path();
  ASSERT_FALSE(program.empty());
  for (int run = 0; run < kRuns; ++run) {
    int kill_at = moment(random);
    ProcessOptions options;
    options.env = {"ZARN_SAVE_CRASH_ROOT=" + fx.root, "ZARN_SAVE_CRASH_KILL_AT=" + std::to_string(kill_at),
                   "ZARN_SAVE_CRASH_FIRST=" + std::to_string(on_disk + 1)};
    options.time_limit_ms = kRunDeadlineMs;
    // Killed as soon as it says it waits for it (the watch sees the text as written, with
    // "\r\n" line ends on Windows).
    options.watch = [](int pid, const std::string& err) {
      if (err.find("K\n") != std::string::npos || err.find("K\r\n") != std::string::npos) process_kill(pid);
    };
    ProcessResult child = run_process(
        program, {"--gtest_also_run_disabled_tests", "--gtest_filter=SaveCrash.DISABLED_WriterToBeKilled"}, options);
    const ChildReport seen = report_of(child.err);
    const uint32_t confirmed = seen.confirmed;
    ASSERT_TRUE(seen.killed || seen.ended) << "run " << run << " got stuck: " << child.err;
    if (seen.ended) {
      ASSERT_EQ(child.exit_code, 0) << "run " << run << ": " << child.err;
    } else {
      ASSERT_EQ(child.exit_code, 128 + 9) << "run " << run;
      ++kills;
    }

    // The next open cleans up and finds a whole, signed save.
    SaveStore* store = save_fixture_primary(&fx, kBackups);
    ASSERT_NE(store, nullptr);
    std::string names = folder_names(slot);
    EXPECT_EQ(names.find(".pending."), std::string::npos) << "run " << run << ": " << names;
    std::vector<uint8_t> back;
    uint8_t sig[SAVE_SIGNATURE_SIZE];
    SaveIoResult r;
    ASSERT_EQ(save_read(store, u"Career", kSaveLength, 4096, &back, sig, &r), 0);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.short_transfer, 0);
    EXPECT_EQ(r.signature_valid, 1) << "run " << run;
    uint32_t newest = confirmed ? confirmed : on_disk;
    uint32_t before = confirmed ? confirmed - 1 : on_disk;
    std::vector<uint8_t> want_new = save_pattern(newest, kSaveLength);
    std::vector<uint8_t> want_old = save_pattern(before, kSaveLength);
    ASSERT_TRUE(back == want_new || back == want_old)
        << "run " << run << " kill at " << kill_at << " confirmed " << confirmed;
    on_disk = back == want_new ? newest : before;
    // Every backup that exists is a whole earlier save (or the current one, when the kill
    // came after the copy was committed and before the new data was).
    for (uint32_t k = 1; k <= kBackups; ++k) {
      std::string bak;
      if (!file_get(slot + "/Data.zrn.bak" + std::to_string(k), &bak)) continue;
      bool whole = false;
      for (uint32_t g = 1; g <= on_disk && !whole; ++g) whole = bak == signed_bytes(g);
      EXPECT_TRUE(whole) << "run " << run << " backup " << k;
    }
    ASSERT_EQ(save_store_close_checked(&store), 0);
  }
  EXPECT_GT(kills, kRuns / 2);
  EXPECT_GT(on_disk, 1u);
  save_fixture_close(&fx);
}

}  // namespace
