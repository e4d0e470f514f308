/*
 * Drives whole save transfers through a store and checks the bytes and file names they leave
 * behind. A write goes begin, wait until ready, confirm, wait until done, finish; data collects in
 * a pending file and takes the name Data.zrn at the end, after the old data has become a backup.
 * The helpers save_write and save_read run such a sequence in one call and return 0 even when the
 * transfer failed, so the outcome is read from SaveIoResult. Failures are injected through a hook
 * called before disk changes, a limit on the size of single writes, a system file-size limit and a
 * simulated nearly full disk. These act on the whole process, so tests remove them straight after
 * the call under study.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include <atomic>
#include <string>
#include <vector>

#include "host/platform/save_fs.h"
#include "host/platform/thread.h"
#include "host/saves/save_store.h"
#include "tests/host/saves/nearly_full_disk.h"
#include "tests/support/files.h"
#include "tests/support/save_fixture.h"
#include "tests/support/user_env.h"

namespace {

std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Gives each test a primary store with three backups and an empty "Settings" slot. The card store
// is opened by the tests that need it.
class SaveStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    save_fixture_open(&fx_, "store");
    store_ = save_fixture_primary(&fx_, 3);
    ASSERT_NE(store_, nullptr);
    int created = 0;
    ASSERT_EQ(save_store_create_slot(store_, name_.c_str(), &created), 0);
    slot_ = fx_.saves + "/Settings-1B2E83C37603";
  }
  void TearDown() override {
    // The hooks come off first: a failed ASSERT can leave a test before its own reset, with a hook
    // still pointing at that test's local variables.
    platform_save_write_limit_set(nullptr, nullptr);
    platform_save_hook_set(nullptr, nullptr);
    // A test may have closed its store already, and card_ stays null in tests that do not open it.
    if (store_) {
      EXPECT_EQ(save_store_close_checked(&store_), 0);
    }
    if (card_) {
      EXPECT_EQ(save_store_close_checked(&card_), 0);
    }
    save_fixture_close(&fx_);
  }
  // The result of file_get is ignored here, so a missing Data.zrn shows up as a content mismatch
  // in the caller.
  std::string data_file() {
    std::string s;
    file_get(slot_ + "/Data.zrn", &s);
    return s;
  }
  SaveFixture fx_;
  SaveStore* store_ = nullptr;
  SaveStore* card_ = nullptr;
  std::u16string name_ = u"Settings";
  std::string slot_;
};

TEST_F(SaveStoreTest, WriteWaitsForConfirmationThenSignsAndCommits) {
  std::vector<uint8_t> data = save_pattern(1, 2636);
  uint8_t signature[SAVE_SIGNATURE_SIZE] = {0};
  // The store keeps the data and signature pointers after this call returns: no later call passes
  // the signature buffer again, yet it holds the 20 bytes at the end. Both buffers must therefore
  // outlive the transfer.
  ASSERT_EQ(save_store_begin(store_, name_.c_str(), 1, signature, data.data(), data.size(), nullptr, nullptr), 0);
  ASSERT_EQ(save_wait_ready(store_), 0);
  // Nothing of a write shorter than one piece is on disk before the confirmation, and the
  // old name is untouched.
  std::string names = folder_names(slot_);
  EXPECT_EQ(names.rfind(".pending.", 0), 0u) << names;
  EXPECT_EQ(names.find("Data.zrn"), std::string::npos);
  std::string pending;
  // The dot sorts before the letters, so the pending file is the first name in the listing.
  ASSERT_TRUE(file_get(slot_ + "/" + names.substr(0, names.find(' ')), &pending));
  EXPECT_EQ(pending.size(), 0u);
  EXPECT_EQ(save_store_confirm_write(store_), 0);
  // One write takes one confirmation; a second is answered with 16.
  EXPECT_EQ(save_store_confirm_write(store_), 16);
  SaveIoResult r;
  ASSERT_EQ(save_wait_done(store_, &r), 0);
  SaveOpStatus st;
  ASSERT_EQ(save_store_finish(store_, &r, &st), 0);
  EXPECT_EQ(st.done, 1);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.committed, 1);
  EXPECT_EQ(r.signature_valid, 1);
  EXPECT_EQ(r.data_bytes, 2636u);
  EXPECT_EQ(r.signature_bytes, 20u);
  std::vector<uint8_t> expect = save_signed_primary(data);
  ASSERT_EQ(expect.size(), 2656u);
  // The file is the data followed by its signature, 2636 + 20 = 2656 bytes, and the caller's
  // buffer must hold the same last 20.
  EXPECT_EQ(data_file(), bytes_of(expect));
  EXPECT_EQ(memcmp(signature, expect.data() + 2636, 20), 0);
  EXPECT_EQ(folder_names(slot_), "Data.zrn SaveMeta.xbx");

  // Read back in chunks of every awkward size.
  for (uint32_t chunk : {1u, 7u, 2636u, 65536u}) {
    std::vector<uint8_t> back;
    uint8_t sig[SAVE_SIGNATURE_SIZE];
    ASSERT_EQ(save_read(store_, name_.c_str(), 2636, chunk, &back, sig, &r), 0) << chunk;
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.short_transfer, 0);
    EXPECT_EQ(r.signature_present, 1);
    EXPECT_EQ(r.signature_valid, 1);
    EXPECT_EQ(back, data);
    EXPECT_EQ(memcmp(sig, expect.data() + 2636, 20), 0);
  }
}

// A write goes out in pieces of 65536 bytes, so 131072 is exactly two full pieces and both reach
// the pending file before the confirmation. Data.zrn itself still appears only after it.
TEST_F(SaveStoreTest, FullPiecesGoOutBeforeConfirmation) {
  std::vector<uint8_t> data = save_pattern(2, 131072);
  uint8_t signature[SAVE_SIGNATURE_SIZE];
  ASSERT_EQ(save_store_begin(store_, name_.c_str(), 1, signature, data.data(), data.size(), nullptr, nullptr), 0);
  ASSERT_EQ(save_wait_ready(store_), 0);
  std::string names = folder_names(slot_);
  std::string pending;
  ASSERT_TRUE(file_get(slot_ + "/" + names.substr(0, names.find(' ')), &pending));
  EXPECT_EQ(pending.size(), 131072u);
  ASSERT_EQ(save_store_confirm_write(store_), 0);
  SaveIoResult r;
  ASSERT_EQ(save_wait_done(store_, &r), 0);
  SaveOpStatus st;
  ASSERT_EQ(save_store_finish(store_, &r, &st), 0);
  EXPECT_EQ(r.data_bytes, 131072u);
  EXPECT_EQ(data_file(), bytes_of(save_signed_primary(data)));
  // Chunk requests: sizes out of range, a second request while one is pending, and more
  // than remains.
  std::vector<uint8_t> back(131072);
  uint8_t sig[SAVE_SIGNATURE_SIZE];
  ASSERT_EQ(save_store_begin(store_, name_.c_str(), 0, sig, back.data(), back.size(), nullptr, nullptr), 0);
  EXPECT_EQ(save_store_request_chunk(store_, 0), 22);
  EXPECT_EQ(save_store_request_chunk(store_, 65537), 22);
  ASSERT_EQ(save_store_request_chunk(store_, 65536), 0);
  EXPECT_EQ(save_store_request_chunk(store_, 65536), 16);
  int completed = 0;
  int rc = 16;
  // The first chunk stays pending until a poll collects it, and requests are answered with 16
  // until then. The loop polls and asks again until the second chunk is accepted; the bound turns
  // a stuck transfer into a failed check instead of a hang.
  for (int i = 0; i < 2000000 && rc == 16; ++i) {
    ASSERT_EQ(save_store_poll(store_, &completed, &r), 0);
    rc = save_store_request_chunk(store_, 65537 - 1);
    if (rc == 16) platform_thread_yield();
  }
  ASSERT_EQ(rc, 0);
  // The accepted request is now the pending one, so even a single byte more has to wait.
  EXPECT_EQ(save_store_request_chunk(store_, 1), 16);
  ASSERT_EQ(save_wait_done(store_, &r), 0);
  // The two chunks of 65536 have delivered the full 131072 bytes. Asking a completed read for more
  // gives 32, not the 16 of a busy one.
  EXPECT_EQ(save_store_request_chunk(store_, 1), 32);
  ASSERT_EQ(save_store_finish(store_, &r, &st), 0);
  EXPECT_EQ(r.signature_valid, 1);
  EXPECT_EQ(back, data);

  ASSERT_EQ(save_store_begin(store_, name_.c_str(), 0, sig, back.data(), 100, nullptr, nullptr), 0);
  // 101 is a legal chunk size but more than the 100 bytes this read has left.
  EXPECT_EQ(save_store_request_chunk(store_, 101), 22);
  int requested = 0;
  ASSERT_EQ(save_store_cancel(store_, &requested, &st), 0);
  ASSERT_EQ(save_store_finish(store_, &r, &st), 0);
  EXPECT_EQ(r.cancelled, 1);
}

TEST_F(SaveStoreTest, DamagedAndShortFilesNeverReadAsValid) {
  std::vector<uint8_t> data = save_pattern(3, 2636);
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, name_.c_str(), data, &r), 0);
  std::string good = data_file();
  // The intact file has 2656 bytes. Flipping a bit in its last byte damages the signature, in its
  // first byte the data; both leave a signature present but invalid. At 2650 bytes only 14 of the
  // 20 signature bytes are there, which counts as no signature.
  struct Case {
    std::string contents;
    int present, valid, short_transfer;
  } cases[] = {
      {good.substr(0, 2655) + (char)(good[2655] ^ 1), 1, 0, 0},
      {std::string(1, (char)(good[0] ^ 0x80)) + good.substr(1), 1, 0, 0},
      {good.substr(0, 2636), 0, 0, 1},
      {good.substr(0, 2650), 0, 0, 1},
      {good.substr(0, 100), 0, 0, 1},
  };
  for (const Case& c : cases) {
    file_put(slot_ + "/Data.zrn", c.contents);
    std::vector<uint8_t> back;
    uint8_t sig[SAVE_SIGNATURE_SIZE];
    ASSERT_EQ(save_read(store_, name_.c_str(), 2636, 65536, &back, sig, &r), 0);
    // Damage is not a transfer error. A caller that looks at r.error alone would accept these
    // files, so it must check the signature flags as well.
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.signature_present, c.present) << c.contents.size();
    EXPECT_EQ(r.signature_valid, c.valid) << c.contents.size();
    EXPECT_EQ(r.short_transfer, c.short_transfer) << c.contents.size();
  }
}

TEST_F(SaveStoreTest, CancelBeforeConfirmationKeepsEverything) {
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(1, 2636), &r), 0);
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(2, 2636), &r), 0);
  std::string before = data_file();
  std::string bak1;
  ASSERT_TRUE(file_get(slot_ + "/Data.zrn.bak1", &bak1));
  std::string names = folder_names(slot_);

  // 70000 bytes are one full piece and 4464 more, so a piece is already on disk when the cancel
  // comes and the pending file has real content to discard.
  std::vector<uint8_t> data = save_pattern(9, 70000);
  uint8_t signature[SAVE_SIGNATURE_SIZE];
  ASSERT_EQ(save_store_begin(store_, name_.c_str(), 1, signature, data.data(), data.size(), nullptr, nullptr), 0);
  ASSERT_EQ(save_wait_ready(store_), 0);
  // A close while the write waits is refused, and leaves the store closed to new work.
  SaveOpStatus st;
  // The close gets a copy of the pointer, so store_ stays usable whatever the refused call does to
  // its argument.
  SaveStore* s = store_;
  EXPECT_EQ(save_store_close(&s, &st), 16);
  EXPECT_EQ(st.done, 0);
  EXPECT_EQ(save_store_busy(store_), 1);
  int requested = 0;
  ASSERT_EQ(save_store_cancel(store_, &requested, &st), 0);
  EXPECT_EQ(requested, 1);
  // Once the cancel is requested the write can no longer be confirmed: 32, where a repeated
  // confirmation gives 16.
  EXPECT_EQ(save_store_confirm_write(store_), 32);
  ASSERT_EQ(save_store_finish(store_, &r, &st), 0);
  EXPECT_EQ(r.cancelled, 1);
  EXPECT_EQ(r.committed, 0);
  EXPECT_EQ(data_file(), before);
  std::string bak1_after;
  ASSERT_TRUE(file_get(slot_ + "/Data.zrn.bak1", &bak1_after));
  EXPECT_EQ(bak1_after, bak1);
  // The same names as before mean that the pending file is gone and no backup was shifted.
  EXPECT_EQ(folder_names(slot_), names);
  int created = 0;
  // The transfer has finished, yet new work still gets 16, because the refused close above already
  // shut the store to it. Closing it now succeeds.
  EXPECT_EQ(save_store_create_slot(store_, u"Other", &created), 16);
  EXPECT_EQ(save_store_close_checked(&store_), 0);
}

TEST_F(SaveStoreTest, BackupsRotateUpToTheCount) {
  SaveIoResult r;
  for (uint32_t g = 1; g <= 6; ++g) {
    ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(g, 2636), &r), 0);
    ASSERT_EQ(r.committed, 1);
  }
  EXPECT_EQ(folder_names(slot_), "Data.zrn Data.zrn.bak1 Data.zrn.bak2 Data.zrn.bak3 SaveMeta.xbx");
  for (uint32_t k = 1; k <= 3; ++k) {
    std::string bak;
    ASSERT_TRUE(file_get(slot_ + "/Data.zrn.bak" + std::to_string(k), &bak));
    // After six writes Data.zrn holds pattern 6, so backup k holds pattern 6 - k: 5, 4 and 3.
    // Patterns 1 and 2 have dropped off the end.
    EXPECT_EQ(bak, bytes_of(save_signed_primary(save_pattern(6 - k, 2636)))) << k;
  }
  // The image has no signature and no backups.
  std::vector<uint8_t> image = save_pattern(77, 5000);
  ASSERT_EQ(save_write_image(store_, name_.c_str(), image, &r), 0);
  EXPECT_EQ(r.committed, 1);
  EXPECT_EQ(r.signature_bytes, 0u);
  std::string on_disk;
  ASSERT_TRUE(file_get(slot_ + "/SaveImage.xbx", &on_disk));
  EXPECT_EQ(on_disk, bytes_of(image));
  EXPECT_EQ(folder_names(slot_), "Data.zrn Data.zrn.bak1 Data.zrn.bak2 Data.zrn.bak3 SaveImage.xbx SaveMeta.xbx");
}

// The full-disk and failure cases: the nth call that changes the disk fails.
struct FailAt {
  std::atomic<int> countdown;
  int status;
  uint32_t only_op;  // 0 for any
};

int fail_at_hook(void* user, uint32_t op) {
  FailAt* f = (FailAt*)user;
  if (f->only_op && op != f->only_op) return 0;
  // fetch_sub returns the value before the subtraction. With countdown at 3 the first two calls
  // see 3 and 2 and pass, the third sees 1 and fails, and later calls see 0 or less and fail too.
  // Calls filtered out by only_op do not count.
  return f->countdown.fetch_sub(1) <= 1 ? f->status : 0;
}

TEST_F(SaveStoreTest, FullDiskFailsTheWriteAndKeepsTheOldSave) {
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(1, 2636), &r), 0);
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(2, 2636), &r), 0);
  std::string before = data_file();
  std::string names = folder_names(slot_);
  FailAt full;
  full.countdown = 1;
  full.status = 28;
  full.only_op = PLATFORM_SAVE_OP_WRITE;
  platform_save_hook_set(fail_at_hook, &full);
  // The 0 returned here says that the sequence ran; the full disk itself is the 28 in r.error.
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(3, 200000), &r), 0);
  platform_save_hook_set(nullptr, nullptr);
  EXPECT_EQ(r.error, 28);
  EXPECT_EQ(r.committed, 0);
  EXPECT_EQ(data_file(), before);
  EXPECT_EQ(folder_names(slot_), names);
}

TEST_F(SaveStoreTest, AFailureAtAnyStepLeavesOldOrNewWhole) {
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(1, 2636), &r), 0);
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(2, 2636), &r), 0);
  // The two generations a failed save may leave behind: the one in place before it and the one
  // being written.
  const std::string gens[] = {bytes_of(save_signed_primary(save_pattern(2, 2636))),
                              bytes_of(save_signed_primary(save_pattern(3, 2636)))};
  // Count the calls of one save, then fail each of them in turn (a remove is clean-up and
  // stays allowed so the pending file can go).
  struct Count {
    std::atomic<int> n{0};
  } count;
  platform_save_hook_set(
      [](void* user, uint32_t op) {
        if (op != PLATFORM_SAVE_OP_REMOVE) ((Count*)user)->n++;
        return 0;
      },
      &count);
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(2, 2636), &r), 0);
  platform_save_hook_set(nullptr, nullptr);
  int calls = count.n.load();
  ASSERT_GT(calls, 6);
  for (int k = 1; k <= calls; ++k) {
    FailAt f;
    f.countdown = k;
    f.status = 5;
    f.only_op = 0;
    // Removes go around fail_at_hook, so they neither fail nor use up the countdown. The lambda
    // captures nothing, since the hook is a plain function pointer, and reaches f through user.
    platform_save_hook_set(
        [](void* user, uint32_t op) { return op == PLATFORM_SAVE_OP_REMOVE ? 0 : fail_at_hook(user, op); }, &f);
    ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(3, 2636), &r), 0);
    platform_save_hook_set(nullptr, nullptr);
    EXPECT_NE(r.error, 0) << k;
    std::string now = data_file();
    // Either whole generation is accepted, so an error does not tell a caller which of them is on
    // disk. A mixed or partial file is what must not appear.
    EXPECT_TRUE(now == gens[0] || now == gens[1]) << "step " << k;
    std::string names = folder_names(slot_);
    EXPECT_EQ(names.find(".pending."), std::string::npos) << "step " << k << ": " << names;
    for (uint32_t b = 1; b <= 3; ++b) {
      std::string bak;
      // A rotation cut short may leave a gap in the backup numbers, so a missing backup is
      // allowed. One that exists must be complete.
      if (!file_get(slot_ + "/Data.zrn.bak" + std::to_string(b), &bak)) continue;
      EXPECT_EQ(bak.size(), 2656u) << "step " << k << " backup " << b;
    }
    // Put generation 2 back for the next round.
    ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(2, 2636), &r), 0);
  }
}

std::string g_ops;

int record_op(void*, uint32_t op) {
  // The operation codes 1 to 6 index this string, so renumbering them changes the letters. A code
  // of 7 or more is shown as "?" instead of reading past the end.
  static const char kLetters[] = "?CWFRDM";
  g_ops += kLetters[op < 7 ? op : 0];
  return 0;
}

TEST_F(SaveStoreTest, EveryNameChangeWaitsForItsDataAndIsFlushed) {
  SaveIoResult r;
  // Three saves leave bak1 and bak2 in place, which is why the recorded fourth save has two
  // backups to shift.
  for (uint32_t g = 1; g <= 3; ++g) ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(g, 2636), &r), 0);
  g_ops.clear();
  platform_save_hook_set(record_op, nullptr);
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(4, 2636), &r), 0);
  platform_save_hook_set(nullptr, nullptr);
  // Create, data, signature, flush; the backup copy created, written and flushed; two
  // shifts of the backups; the copy and then the new data renamed into place. Every rename
  // comes after the flush of what it names and is followed by the flush of its folder
  // (on Windows the rename itself writes through, and a folder has no flush of its own).
#if defined(_WIN32)
  const char* const kFolderFlush = "";
#else
  const char* const kFolderFlush = "F";
#endif
  const std::string rf = std::string("R") + kFolderFlush;
  // With a folder flush this reads CWWFCWFRFRFRFRF, on Windows CWWFCWFRRRR. The exact string pins
  // the order: moving a rename ahead of the flush of its data would make the test fail.
  EXPECT_EQ(g_ops, "CWWF" "CWF" + rf + rf + rf + rf);
  // A new slot: its folder made and flushed into its parent, its meta file the same way.
  g_ops.clear();
  platform_save_hook_set(record_op, nullptr);
  int created = 0;
  ASSERT_EQ(save_store_create_slot(store_, u"Another", &created), 0);
  platform_save_hook_set(nullptr, nullptr);
  // That is MFCWFRF with a folder flush and MCWFR without one.
  EXPECT_EQ(g_ops, "M" + std::string(kFolderFlush) + "CWF" + rf);
}

// Holds the transfer at its second write (the signature) until the test lets it go.
struct Gate {
  std::atomic<int> writes{0};
  std::atomic<int> reached{0};
  std::atomic<int> open{0};
};

int gate_hook(void* user, uint32_t op) {
  Gate* g = (Gate*)user;
  // Other operations leave before the counter is touched, so fetch_add gives 0 for the first write
  // and 1 for the second, the one that is held. Later writes pass.
  if (op != PLATFORM_SAVE_OP_WRITE || g->writes.fetch_add(1) != 1) return 0;
  g->reached = 1;
  // The wait is bounded, so a test that stops before opening the gate does not hold the transfer
  // forever.
  for (long i = 0; i < 20000000L && !g->open; ++i) platform_thread_yield();
  return 0;
}

TEST_F(SaveStoreTest, ACancelAfterConfirmationStillKeepsTheOldSave) {
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(1, 2636), &r), 0);
  std::string before = data_file();
  Gate gate;
  platform_save_hook_set(gate_hook, &gate);
  std::vector<uint8_t> data = save_pattern(2, 2636);
  uint8_t signature[SAVE_SIGNATURE_SIZE];
  ASSERT_EQ(save_store_begin(store_, name_.c_str(), 1, signature, data.data(), data.size(), nullptr, nullptr), 0);
  ASSERT_EQ(save_wait_ready(store_), 0);
  ASSERT_EQ(save_store_confirm_write(store_), 0);
  // The cancel must arrive while the signature write is held. Without this wait it could come
  // before the transfer got that far and test the earlier case instead.
  for (long i = 0; i < 20000000L && !gate.reached; ++i) platform_thread_yield();
  ASSERT_EQ(gate.reached.load(), 1);
  int requested = 0;
  SaveOpStatus st;
  ASSERT_EQ(save_store_cancel(store_, &requested, &st), 0);
  EXPECT_EQ(requested, 1);
  // The gate has to open before the finish, which needs the held transfer to come to its end.
  gate.open = 1;
  ASSERT_EQ(save_store_finish(store_, &r, &st), 0);
  platform_save_hook_set(nullptr, nullptr);
  EXPECT_EQ(r.cancelled, 1);
  EXPECT_EQ(r.committed, 0);
  EXPECT_EQ(data_file(), before);
  // No bak1 appears, so the old data was not rotated either.
  EXPECT_EQ(folder_names(slot_), "Data.zrn SaveMeta.xbx");
}

// A file-size limit exists on POSIX systems only; the write limit hook below covers
// short writes everywhere.
#if !defined(_WIN32)
TEST_F(SaveStoreTest, AShortWriteNeverCommits) {
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(1, 2636), &r), 0);
  std::string before = data_file();
  // A file-size limit makes the system write part of a piece, as a nearly full disk does.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 100000;
  // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal ignored
  // the write call fails with 27 instead.
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  int rc = save_write(store_, name_.c_str(), save_pattern(2, 131072 + 5), &r);
  // The limit applies to the whole process, so it is lifted before a check can leave the test.
  // Only the soft limit was lowered, which is why it may be raised again.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  ASSERT_EQ(rc, 0);
  // The rest of the piece is written on, and the system's refusal is the error.
  EXPECT_EQ(r.error, 27);
  EXPECT_EQ(r.committed, 0);
  // The first piece takes 65536 bytes and the second gets 34464 in before the limit: 100000 in
  // total. The count includes the part of a piece that did reach the disk.
  EXPECT_EQ(r.data_bytes, 100000u);
  EXPECT_EQ(data_file(), before);
  EXPECT_EQ(folder_names(slot_), "Data.zrn SaveMeta.xbx");
}
#endif

// A system that takes every write in small parts still gets the whole save.
TEST_F(SaveStoreTest, WritesTakenInPartsCommitTheWholeSave) {
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(1, 2636), &r), 0);
  // The limit hook returns how many bytes of a write are let through. At 777 a full piece needs 85
  // writes: 84 move 65268 bytes and the last one 268.
  platform_save_write_limit_set([](void*, uint32_t length) { return length > 777 ? 777u : length; }, nullptr);
  std::vector<uint8_t> data = save_pattern(2, 200000);
  int rc = save_write(store_, name_.c_str(), data, &r);
  platform_save_write_limit_set(nullptr, nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.short_transfer, 0);
  EXPECT_EQ(r.committed, 1);
  EXPECT_EQ(r.data_bytes, 200000u);
  EXPECT_EQ(data_file(), bytes_of(save_signed_primary(data)));
  std::string backup;
  // The copy of the old save into its backup is written to disk as well, so it too must come out
  // whole.
  ASSERT_TRUE(file_get(slot_ + "/Data.zrn.bak1", &backup));
  EXPECT_EQ(backup, bytes_of(save_signed_primary(save_pattern(1, 2636))));
}

// A write that moves nothing and reports nothing cannot be retried forever: 5.
TEST_F(SaveStoreTest, AWriteThatTakesNothingFailsWithAnIoError) {
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(1, 2636), &r), 0);
  std::string before = data_file();
  platform_save_write_limit_set([](void*, uint32_t) { return 0u; }, nullptr);
  int rc = save_write(store_, name_.c_str(), save_pattern(2, 2636), &r);
  platform_save_write_limit_set(nullptr, nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r.error, 5);
  EXPECT_EQ(r.committed, 0);
  EXPECT_EQ(r.data_bytes, 0u);
  EXPECT_EQ(data_file(), before);
  EXPECT_EQ(folder_names(slot_), "Data.zrn SaveMeta.xbx");
}

// Each transfer's write meeting a disk that fills up during it: the write goes on after
// the short part, fails with the system's 28 and its line, and the old save stays whole.
TEST_F(SaveStoreTest, ADiskFillingUpDuringAnyWriteFailsWithNoSpace) {
  // The exit checks below run their statement in a child process. This style starts the program
  // again for it instead of forking in place, which matters in a process that has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    size_t size;
    int image;
    // Counts the writes of one save, and allowed is how much of that write is taken. 200000 bytes
    // are three full pieces, 196608, and a rest of 3392, so write 4 is the rest. A save of 2636
    // bytes has data as write 1, signature as 2 and the backup copy as 3, which explains why that
    // copy still reports Data.zrn as its target.
    int short_at;
    uint32_t allowed;
    const char* line;
  } cases[] = {
      {"first piece", 200000, 0, 1, 1000, "SAVE_TRANSFER_FAILURE error=28 mode=write target=Data.zrn"},
      {"rest after confirmation", 200000, 0, 4, 100, "SAVE_TRANSFER_FAILURE error=28 mode=write target=Data.zrn"},
      {"signature", 2636, 0, 2, 7, "SAVE_TRANSFER_FAILURE error=28 mode=write target=Data.zrn"},
      {"backup copy", 2636, 0, 3, 100, "SAVE_TRANSFER_FAILURE error=28 mode=write target=Data.zrn"},
      {"image", 5000, 1, 1, 10, "SAVE_TRANSFER_FAILURE error=28 mode=write target=SaveImage.xbx"},
  };
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(1, 2636), &r), 0);
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(2, 2636), &r), 0);
  ASSERT_EQ(save_write_image(store_, name_.c_str(), save_pattern(9, 700), &r), 0);
  for (const Case& c : cases) {
    std::string before = data_file();
    std::string image_before;
    ASSERT_TRUE(file_get(slot_ + "/SaveImage.xbx", &image_before));
    std::string names = folder_names(slot_);
    std::vector<uint8_t> data = save_pattern(3, c.size);
    // Each call installs its own disk, so the count of writes starts afresh for the check in this
    // process and for the one in the child.
    auto write = [&](SaveIoResult* out) {
      NearlyFullDisk disk;
      disk.short_at = c.short_at;
      disk.allowed = c.allowed;
      nearly_full_install(&disk);
      int rc = c.image ? save_write_image(store_, name_.c_str(), data, out) : save_write(store_, name_.c_str(), data, out);
      nearly_full_remove();
      return rc;
    };
    ASSERT_EQ(write(&r), 0) << c.what;
    EXPECT_EQ(r.error, 28) << c.what;
    EXPECT_EQ(r.committed, 0) << c.what;
    EXPECT_EQ(data_file(), before) << c.what;
    std::string image_now;
    ASSERT_TRUE(file_get(slot_ + "/SaveImage.xbx", &image_now));
    EXPECT_EQ(image_now, image_before) << c.what;
    EXPECT_EQ(folder_names(slot_), names) << c.what;
    // The line, from a fresh run of this test whose line caps are all unspent.
    EXPECT_EXIT(
        {
          SaveIoResult fresh;
          _exit(write(&fresh) == 0 ? fresh.error : 1);
        },
        ::testing::ExitedWithCode(28), c.line)
        << c.what;
  }
}

int g_inner = 0;
SaveStore* g_store = nullptr;

// Tries the store's calls from inside its own chunk callback. Codes other than 16 are packed into
// g_inner three digits at a time, so 22 followed by 5 would read 22005 in a failure message. It
// finds the store through g_store, as it is registered with a null user pointer.
int reentrant_chunk(void*, uint64_t, uint8_t*, uint64_t) {
  SaveIoResult r;
  int completed = 0;
  int requested = 0;
  SaveOpStatus st;
  uint8_t sig[SAVE_SIGNATURE_SIZE];
  uint8_t buf[4];
  int codes[] = {
      save_store_request_chunk(g_store, 1),
      save_store_poll(g_store, &completed, &r),
      save_store_confirm_write(g_store),
      save_store_cancel(g_store, &requested, &st),
      save_store_finish(g_store, &r, &st),
      save_store_begin(g_store, u"Settings", 0, sig, buf, 4, nullptr, nullptr),
  };
  for (int c : codes) {
    if (c != 16) g_inner = g_inner * 1000 + c;
  }
  return 0;
}

TEST_F(SaveStoreTest, CallsInsideACallbackAreBusy) {
  SaveIoResult r;
  std::vector<uint8_t> data = save_pattern(5, 100);
  ASSERT_EQ(save_write(store_, name_.c_str(), data, &r), 0);
  g_store = store_;
  g_inner = 0;
  ASSERT_EQ(save_store_set_chunk_callback(store_, reentrant_chunk, nullptr), 0);
  std::vector<uint8_t> back;
  uint8_t sig[SAVE_SIGNATURE_SIZE];
  ASSERT_EQ(save_read(store_, name_.c_str(), 100, 50, &back, sig, &r), 0);
  EXPECT_EQ(g_inner, 0);
  EXPECT_EQ(back, data);
  // A stop code from the callback ends the read.
  ASSERT_EQ(save_store_set_chunk_callback(store_, [](void*, uint64_t, uint8_t*, uint64_t) { return 77; }, nullptr), 0);
  // The stop arrives with the first of two chunks, so 50 bytes are counted and the signature is
  // not reached. The read call still returns 0; the callback's code is in r.stop_code.
  ASSERT_EQ(save_read(store_, name_.c_str(), 100, 50, &back, sig, &r), 0);
  EXPECT_EQ(r.stop_code, 77);
  EXPECT_EQ(r.data_bytes, 50u);
  EXPECT_EQ(r.signature_present, 0);
}

TEST_F(SaveStoreTest, KeysStatusAndFolders) {
  // The primary store signs without a key from the caller and refuses one with 22.
  EXPECT_EQ(save_store_set_key(store_, kSaveTestKey), 22);
  EXPECT_EQ(save_store_is_primary(store_), 1);
  EXPECT_EQ(save_store_status(store_), 0);
  EXPECT_EQ(save_store_has_device(store_, 0), 1);
  EXPECT_EQ(save_store_has_device(store_, 1), 0);
  // A file URI of the folder: on Windows the drive path with forward slashes after "///".
  auto file_uri = [](std::string path) {
#if defined(_WIN32)
    for (char& c : path) c = c == '\\' ? '/' : c;
    return "file:///" + path;
#else
    // The path is absolute and brings its own leading slash, which makes the third one.
    return "file://" + path;
#endif
  };
  char uri[4096];
  ASSERT_EQ(save_store_folder_uri(store_, uri, sizeof uri), 0);
  EXPECT_EQ(std::string(uri), file_uri(fx_.saves));
  int known = 0;
  uint64_t free_bytes = 0;
  ASSERT_EQ(save_store_free_space(store_, &known, &free_bytes), 0);
  EXPECT_EQ(known, 1);
  EXPECT_GT(free_bytes, 0u);
  // The switch decides which folder the store reports, so it is turned back afterwards.
  ASSERT_EQ(save_store_select_replays(store_, 1), 0);
  ASSERT_EQ(save_store_folder_uri(store_, uri, sizeof uri), 0);
  EXPECT_EQ(std::string(uri), file_uri(fx_.replays));
  ASSERT_EQ(save_store_select_replays(store_, 0), 0);

  SaveStore* none = nullptr;
  ASSERT_EQ(save_store_open(&none, 0), 0);
  EXPECT_EQ(save_store_status(none), 19);
  uint8_t sig[SAVE_SIGNATURE_SIZE];
  uint8_t buf[1] = {0};
  EXPECT_EQ(save_store_begin(none, u"x", 1, sig, buf, 1, nullptr, nullptr), 19);
  EXPECT_EQ(save_store_close_checked(&none), 0);

  ASSERT_EQ(save_store_open(&card_, fx_.other), 0);
  // A store that is not primary cannot be used until it has a key; begin answers with the same
  // code as the status.
  EXPECT_EQ(save_store_status(card_), 16386);
  EXPECT_EQ(save_store_begin(card_, u"x", 1, sig, buf, 1, nullptr, nullptr), 16386);
  ASSERT_EQ(save_store_set_key(card_, kSaveTestKey), 0);
  EXPECT_EQ(save_store_status(card_), 0);
  EXPECT_EQ(save_store_select_replays(card_, 1), 0);
  EXPECT_EQ(save_store_begin(card_, u"x", 2, sig, buf, 1, nullptr, nullptr), 22);
  EXPECT_EQ(save_store_begin(card_, u"x", 1, sig, nullptr, 1, nullptr, nullptr), 22);
  // Adding the 20 signature bytes to this size gives exactly 2^64, which would wrap to 0, so it
  // has to be refused before the sum is used.
  EXPECT_EQ(save_store_begin(card_, u"x", 1, sig, buf, UINT64_MAX - 19, nullptr, nullptr), 22);
  EXPECT_EQ(save_store_begin(card_, u"x", 1, nullptr, buf, 1, nullptr, nullptr), 22);
  SaveIoResult r;
  // A save without a slot fails in the transfer with 2.
  ASSERT_EQ(save_write(card_, u"nobody", save_pattern(1, 10), &r), 0);
  EXPECT_EQ(r.error, 2);
}

TEST_F(SaveStoreTest, OtherStoresSignWithTheKeyAndCommitThroughPendingFiles) {
  card_ = save_fixture_card(&fx_);
  ASSERT_NE(card_, nullptr);
  int created = 0;
  ASSERT_EQ(save_store_create_slot(card_, u"Settings", &created), 0);
  std::string slot = fx_.root + "/card/1B2E83C37603";
  std::vector<uint8_t> data = save_pattern(4, 2636);
  SaveIoResult r;
  ASSERT_EQ(save_write(card_, u"Settings", data, &r), 0);
  ASSERT_EQ(r.committed, 1);
  uint8_t mac[20];
  unsigned int n = 0;
  // The expected signature is worked out with OpenSSL, apart from the store's code: HMAC-SHA1
  // under the 16-byte key over the data alone, 20 bytes long.
  HMAC(EVP_sha1(), kSaveTestKey, 16, data.data(), data.size(), mac, &n);
  std::string expect = bytes_of(data) + std::string((const char*)mac, 20);
  std::string on_disk;
  ASSERT_TRUE(file_get(slot + "/Data.zrn", &on_disk));
  EXPECT_EQ(on_disk, expect);
  // A cancelled write leaves the old file whole here too.
  std::vector<uint8_t> next = save_pattern(5, 2636);
  uint8_t signature[SAVE_SIGNATURE_SIZE];
  ASSERT_EQ(save_store_begin(card_, u"Settings", 1, signature, next.data(), next.size(), nullptr, nullptr), 0);
  ASSERT_EQ(save_wait_ready(card_), 0);
  int requested = 0;
  SaveOpStatus st;
  ASSERT_EQ(save_store_cancel(card_, &requested, &st), 0);
  ASSERT_EQ(save_store_finish(card_, &r, &st), 0);
  ASSERT_TRUE(file_get(slot + "/Data.zrn", &on_disk));
  EXPECT_EQ(on_disk, expect);
  EXPECT_EQ(folder_names(slot), "Data.zrn SaveMeta.xbx");
  // Read back: the key signature checks; a store with another key finds it invalid.
  std::vector<uint8_t> back;
  uint8_t sig[SAVE_SIGNATURE_SIZE];
  ASSERT_EQ(save_read(card_, u"Settings", 2636, 4096, &back, sig, &r), 0);
  EXPECT_EQ(r.signature_valid, 1);
  EXPECT_EQ(back, data);
  // The store is closed and the same location opened again, because the second key has to meet the
  // file signed with the first.
  ASSERT_EQ(save_store_close_checked(&card_), 0);
  ASSERT_EQ(save_store_open(&card_, fx_.other), 0);
  uint8_t other_key[16] = {1};
  ASSERT_EQ(save_store_set_key(card_, other_key), 0);
  ASSERT_EQ(save_read(card_, u"Settings", 2636, 4096, &back, sig, &r), 0);
  // A wrong key looks just like a damaged file: the signature is there but does not check.
  EXPECT_EQ(r.signature_present, 1);
  EXPECT_EQ(r.signature_valid, 0);
}

TEST_F(SaveStoreTest, OpeningRemovesStalePendingFiles) {
  SaveIoResult r;
  ASSERT_EQ(save_write(store_, name_.c_str(), save_pattern(1, 2636), &r), 0);
  // The clean-up belongs to opening, so the store is closed before the leftovers are planted and
  // opened again after.
  ASSERT_EQ(save_store_close_checked(&store_), 0);
  file_put(slot_ + "/.pending.4000000000.1", "torn");
  folder_make(fx_.replays + "/Replay-17A81A4D7406");
  file_put(fx_.replays + "/Replay-17A81A4D7406/.pending.4000000000.2", "torn");
  store_ = save_fixture_primary(&fx_, 3);
  ASSERT_NE(store_, nullptr);
  EXPECT_EQ(folder_names(slot_), "Data.zrn SaveMeta.xbx");
  // The replays folder is swept as well, even in a folder that has no meta file and would not
  // count as a slot.
  EXPECT_EQ(folder_names(fx_.replays + "/Replay-17A81A4D7406"), "");
}

}  // namespace
