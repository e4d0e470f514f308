// A child process writes saves in a loop and is killed with SIGKILL; the moments are the
// calls that change the disk, chosen by a seeded generator, so every run kills at the same
// places. After each kill the store must find the last confirmed save or the one before
// it, whole and signed, and no pending file may survive the next open.
//
// POSIX only: the child is a fork of the test process holding the store's state at the
// moment of the kill, which the Windows test support cannot make.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "host/common/bytes.h"
#include "host/platform/save_fs.h"
#include "host/saves/save_store.h"
#include "tests/support/save_fixture.h"
#include "tests/support/user_env.h"

namespace {

const size_t kSaveLength = 2636;
const uint32_t kBackups = 3;
const uint32_t kGenerationsPerRun = 3;
const int kRuns = 50;
const int kMessageTimeoutMs = 20000;

struct KillPlan {
  int fd;
  std::atomic<int> countdown;
};

// Tells the parent where we are and waits there for the kill.
int kill_hook(void* user, uint32_t) {
  KillPlan* plan = (KillPlan*)user;
  if (plan->countdown.fetch_sub(1) == 1) {
    char k = 'K';
    if (write(plan->fd, &k, 1) != 1) _exit(3);
    for (;;) pause();
  }
  return 0;
}

void send_confirmed(int fd, uint32_t generation) {
  uint8_t msg[5] = {'C', (uint8_t)generation, (uint8_t)(generation >> 8), (uint8_t)(generation >> 16),
                    (uint8_t)(generation >> 24)};
  if (write(fd, msg, sizeof msg) != (ssize_t)sizeof msg) _exit(3);
}

// The child: saves generations first.. in a row; exits 0 when it got through all of them.
[[noreturn]] void child_main(SaveFixture* fx, int fd, int kill_at, uint32_t first) {
  SaveStore* store = save_fixture_primary(fx, kBackups);
  if (!store) _exit(4);
  static KillPlan plan;
  plan.fd = fd;
  plan.countdown = kill_at;
  platform_save_hook_set(kill_hook, &plan);
  for (uint32_t g = first; g < first + kGenerationsPerRun; ++g) {
    std::vector<uint8_t> data = save_pattern(g, kSaveLength);
    uint8_t signature[SAVE_SIGNATURE_SIZE];
    if (save_store_begin(store, u"Career", 1, signature, data.data(), data.size(), nullptr, nullptr) != 0) _exit(5);
    if (save_wait_ready(store) != 0) _exit(6);
    send_confirmed(fd, g);
    if (save_store_confirm_write(store) != 0) _exit(7);
    SaveIoResult r;
    if (save_wait_done(store, &r) != 0) _exit(8);
    SaveOpStatus st;
    if (save_store_finish(store, &r, &st) != 0 || r.error != 0 || !r.committed) _exit(9);
  }
  char e = 'E';
  if (write(fd, &e, 1) != 1) _exit(3);
  _exit(0);
}

// Reads one message: 'K', 'E', or 'C' with its generation. False on a deadline or end.
bool read_message(int fd, char* kind, uint32_t* generation) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, kMessageTimeoutMs) <= 0) return false;
  if (read(fd, kind, 1) != 1) return false;
  if (*kind != 'C') return true;
  uint8_t g[4];
  size_t got = 0;
  while (got < 4) {
    if (poll(&p, 1, kMessageTimeoutMs) <= 0) return false;
    ssize_t n = read(fd, g + got, 4 - got);
    if (n <= 0) return false;
    got += (size_t)n;
  }
  *generation = load_le32(g);
  return true;
}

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
  for (int run = 0; run < kRuns; ++run) {
    int kill_at = moment(random);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      child_main(&fx, fds[1], kill_at, on_disk + 1);
    }
    close(fds[1]);
    uint32_t confirmed = 0;
    bool killed = false;
    bool ended = false;
    for (;;) {
      char kind = 0;
      uint32_t g = 0;
      if (!read_message(fds[0], &kind, &g)) break;
      if (kind == 'C') confirmed = g;
      if (kind == 'E') ended = true;
      if (kind == 'K') {
        kill(pid, SIGKILL);
        killed = true;
        break;
      }
    }
    if (!killed && !ended) kill(pid, SIGKILL);  // a deadline passed
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(killed || ended) << "run " << run << " got stuck";
    if (ended) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << " status " << status;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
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
#endif
