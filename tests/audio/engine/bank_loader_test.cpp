// The bank loader over a file service of synthetic banks and the real slot and blob tables:
// loads in queue order with their names, the queue limit and dropped requests, empty and
// missing files, a slot asked for again, a shared buffer still held elsewhere, cancels,
// stops and failing reads, each ending with nothing held.
#include "audio/engine/bank_loader.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "files/file_request.h"
#include "files/shared_buffer.h"
#include "host/common/status.h"
#include "tests/support/big_builder.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/poll.h"
#include "tests/support/sound_instance_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string bank_name(int i) { return "data/audio/bank" + std::to_string(i) + ".bnk"; }
const char* const kEmpty = "data/audio/empty.bnk";
// Left out of the file list, so a read of it finds no file.
const char* const kMissing = "data/audio/none.bnk";
const char* const kDamaged = "data/audio/damaged.bnk";
const char* const kArchive = "data/audio/audio.big";
std::string member_name(int i) { return "data\\audio\\member" + std::to_string(i) + ".bnk"; }
// An archive member is addressed as archive, bar, member name, for instance
// data/audio/audio.big|data\audio\member3.bnk. The member part keeps its backslashes.
std::string member_path(int i) { return std::string(kArchive) + "|" + member_name(i); }

// Builds a bank with the given number of instruments, each with one default layer.
Bytes bank_bytes(int instruments) {
  std::vector<std::vector<SoundLayerSpec>> list((size_t)instruments, {SoundLayerSpec()});
  return sound_instrument_bank(list);
}

// Instrument counts vary with the index so that neighbours differ: bank4 gets 1 + 4 % 3 = 2, bank5
// gets 3 and member5 gets 3 - 5 % 3 = 1. Banks three apart, such as bank1 and bank4, hold equal
// bytes, so the checks compare names as well.
std::vector<XisoInputFile> bank_files() {
  std::vector<XisoInputFile> files;
  for (int i = 0; i < 10; ++i) files.push_back({bank_name(i), bank_bytes(1 + i % 3)});
  files.push_back({kEmpty, {}});
  // The file can be read, but its 64 bytes do not form a bank, so the load fails after the read.
  files.push_back({kDamaged, Bytes(64, 0xFF)});
  std::vector<BigMember> members;
  for (int i = 0; i < 10; ++i) members.push_back({member_name(i), bank_bytes(3 - i % 3)});
  files.push_back({kArchive, big_build(members)});
  return files;
}

class BankLoaderTest : public ::testing::Test {
 public:
  // Swaps the rig's blob table for one with 32 entries before the slot table takes a pointer to
  // it. The table calls return 1 on success, whereas the loader's calls return 0.
  void SetUp() override {
    ASSERT_TRUE(files.started);
    int error = -1;
    ASSERT_EQ(bank_blob_table_destroy(&rig.blobs, &error), 1);
    ASSERT_EQ(bank_blob_table_init(&rig.blobs, rig.engine, 32, &error), 1);
    ASSERT_EQ(bank_slot_table_init(&slots, &rig.blobs, &rig.table, &rig.listeners, BANK_SLOT_HOST_SLOTS, &error), 1);
    ASSERT_EQ(sound_bank_loader_init(&loader), 0);
  }
  // The loader is closed and destroyed first, because its loads write into the slots. Then each
  // slot is unlinked, and the emptied slot table goes last.
  void TearDown() override {
    StepResult r = {};
    int rc = ZARN_EBUSY;
    // A read in flight can hold the close at ZARN_EBUSY, so it is repeated until it gives another
    // answer and reports done.
    poll_until_done([&] { rc = sound_bank_loader_close(&loader, &r); return rc != ZARN_EBUSY && r.done; });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sound_bank_loader_idle(&loader), 0);
    EXPECT_EQ(loader.block, nullptr);
    EXPECT_EQ(loader.request, nullptr);
    EXPECT_EQ(sound_bank_loader_destroy(&loader), 0);
    for (uint32_t i = 0; i < slots.count; ++i) {
      int32_t done = 0;
      EXPECT_EQ(sound_bank_slot_close_unlink(&slots, i, &done), 0) << i;
      EXPECT_EQ(done, 1) << i;
    }
    int error = -1;
    EXPECT_EQ(bank_slot_table_destroy(&slots, &error), 1) << error;
  }
  // Two answers come back: the return code, and taken, which is 0 when a full queue dropped the
  // request although the code is 0. The last flag is 0 here for a queued load; the synchronous
  // test passes 1.
  int request(uint32_t slot, const std::string& name, int32_t* taken = nullptr) {
    int32_t t = -1;
    int rc = sound_bank_slot_load(&loader, &slots, files.service, slot, name.c_str(), 10, 0, &t);
    if (taken) *taken = t;
    return rc;
  }
  // Pumps until the loader is idle; the non-busy answers in order.
  std::vector<int> pump() {
    std::vector<int> answers;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (sound_bank_loader_idle(&loader) != 0 || loader.pump) {
      int rc = sound_bank_loader_update(&loader);
      // ZARN_EBUSY and ZARN_EAGAIN mean that the step is to be repeated. Any other nonzero answer
      // is the error of a load and is kept in the order it came.
      if (rc != 0 && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) answers.push_back(rc);
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "loader never idle";
        break;
      }
      // Lets the file service's threads run between two steps.
      std::this_thread::yield();
    }
    return answers;
  }
  // Waits for the running load's file request to finish reading.
  void wait_for_read() {
    // Does not step the loader, so on return the bytes may be read but not yet installed. Without
    // a request it returns at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (loader.request && !file_request_is_done(loader.request) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  // A failing ASSERT leaves this helper but not the calling test. The ASSERTs come before the
  // lines that use the checked index or pointer.
  void expect_loaded(uint32_t slot, const std::string& name) {
    SCOPED_TRACE(slot);
    BankSlot& s = slots.slots[slot];
    EXPECT_EQ(s.state, 1);
    ASSERT_GE(s.blob_index, 0);
    ASSERT_NE(s.name, nullptr);
    EXPECT_EQ(std::string(s.name), name);
    BankBlob* blob = rig.blobs.entries[s.blob_index].blob;
    ASSERT_NE(blob, nullptr);
    // Derived from the name and not from the slot, so another bank's bytes under this name are
    // noticed when the contents differ.
    Bytes expected = files_of(name);
    ASSERT_EQ(bank_blob_size(blob), expected.size());
    EXPECT_EQ(memcmp(blob->data, expected.data(), expected.size()), 0);
  }
  // A null name skips the name check. The error flag tells whether the slot must carry a load
  // error: empty and missing files leave none, damaged banks and failed reads do.
  void expect_empty(uint32_t slot, const char* name, bool error) {
    SCOPED_TRACE(slot);
    BankSlot& s = slots.slots[slot];
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.blob_index, -1);
    if (name) {
      ASSERT_NE(s.name, nullptr);
      EXPECT_STREQ(s.name, name);
    }
    EXPECT_EQ(s.load_error != 0, error);
  }
  // Members are not in the file list, so their bytes are rebuilt with the formula from bank_files;
  // the two must be changed together. An unknown name gives an empty result.
  Bytes files_of(const std::string& name) {
    for (int i = 0; i < 10; ++i)
      if (name == member_path(i)) return bank_bytes(3 - i % 3);
    for (const XisoInputFile& f : list)
      if (f.path == name) return f.data;
    return {};
  }
  // Compared with the number of loaded slots, this shows a blob that was installed but not let go.
  uint32_t blobs_in_table() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < rig.blobs.entry_count; ++i) n += rig.blobs.entries[i].blob != nullptr;
    return n;
  }

  // Declared first and so destroyed last, after the tables that point into it.
  SoundInstanceRig rig;
  // Must stay above files, whose initialiser reads it: members are initialised in the order of
  // their declaration.
  std::vector<XisoInputFile> list = bank_files();
  FileServiceRig files{list};
  BankSlotTable slots = {};
  BankLoader loader = {};
};

TEST_F(BankLoaderTest, QueuedBanksLoadInOrderWithTheirNames) {
  for (int round = 0; round < 2; ++round) {
    // Five requests fill the loader, one running and four queued, so ten banks need two rounds. In
    // the second round i = 2 goes to slot 7.
    for (int i = 0; i < 5; ++i) {
      int32_t taken = 0;
      ASSERT_EQ(request((uint32_t)(i + 5 * round), bank_name(i + 5 * round), &taken), 0);
      EXPECT_EQ(taken, 1);
    }
    EXPECT_TRUE(pump().empty());
  }
  for (int i = 0; i < 10; ++i) expect_loaded((uint32_t)i, bank_name(i));
  EXPECT_EQ(blobs_in_table(), 10u);  // the private blob's first install was released again
  // The name a slot holds is done at once, without a read.
  int32_t taken = 0;
  ASSERT_EQ(request(3, bank_name(3), &taken), 0);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(sound_bank_loader_idle(&loader), 0);
  // Another name replaces the bank.
  ASSERT_EQ(request(3, bank_name(7), &taken), 0);
  EXPECT_TRUE(pump().empty());
  expect_loaded(3, bank_name(7));
  // Still ten, because slot 3 gave up its old blob when it took the new bank.
  EXPECT_EQ(blobs_in_table(), 10u);
}

TEST_F(BankLoaderTest, NameLengthAndArguments) {
  // 63 characters are accepted, and one more is refused with taken 0.
  std::string longest(63, 'a');
  int32_t taken = -1;
  EXPECT_EQ(request(0, longest, &taken), 0);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(request(1, longest + "a", &taken), ZARN_ENAMETOOLONG);
  EXPECT_EQ(taken, 0);
  // The slot count itself is one past the last valid index.
  EXPECT_EQ(request(BANK_SLOT_HOST_SLOTS, bank_name(0), &taken), ZARN_EINVAL);
  EXPECT_EQ(sound_bank_slot_load(&loader, &slots, files.service, 0, "x", 10, 0, nullptr), ZARN_EINVAL);
  slots.slots[2].reserved_flag = 2;
  EXPECT_EQ(request(2, bank_name(0), &taken), ZARN_ENOTSUP);
  slots.slots[2].reserved_flag = 0;
  // A slot with a reserved buffer refuses a synchronous load, the 1 passed below.
  ASSERT_EQ(sound_bank_slot_reserve(&slots, 4, 4096), 0);
  EXPECT_EQ(sound_bank_slot_load(&loader, &slots, files.service, 4, bank_name(0).c_str(), 10, 1, &taken),
            ZARN_ENOTSUP);
  std::vector<int> answers = pump();  // the long name is missing: no error, the slot empty
  EXPECT_TRUE(answers.empty());
  expect_empty(0, longest.c_str(), false);
}

TEST_F(BankLoaderTest, SynchronousLoadsAndKindOneWithoutItsBuffer) {
  int32_t taken = 0;
  ASSERT_EQ(sound_bank_slot_load(&loader, &slots, files.service, 6, bank_name(6).c_str(), 10, 1, &taken), 0);
  EXPECT_EQ(taken, 1);
  expect_loaded(6, bank_name(6));
  // Idle without any pumping, so the whole load ran inside the call.
  EXPECT_EQ(sound_bank_loader_idle(&loader), 0);
  // A kind-1 slot without its shared buffer reads into a buffer of the request's own.
  slots.slots[9].reserved_flag = 1;
  ASSERT_EQ(request(9, bank_name(2), &taken), 0);
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(pump().empty());
  expect_loaded(9, bank_name(2));
  EXPECT_EQ(rig.blobs.entries[slots.slots[9].blob_index].blob->raw, rig.blobs.entries[slots.slots[9].blob_index].blob->data);
  int32_t done = 0;
  // The bank is unloaded while the slot is still kind 1, and the flag is put back afterwards.
  ASSERT_EQ(sound_bank_slot_unload(&slots, 9, &done), 0);
  slots.slots[9].reserved_flag = 0;
}

TEST_F(BankLoaderTest, AFullQueueDropsRequestsWithoutTouchingQueuedNames) {
  for (int i = 0; i < 5; ++i) {
    int32_t taken = 0;
    ASSERT_EQ(request((uint32_t)i, bank_name(i), &taken), 0);
    ASSERT_EQ(taken, 1) << i;
  }
  for (int i = 5; i < 7; ++i) {
    int32_t taken = -1;
    // The code is 0 even for a dropped request, so taken is what tells. The null names checked
    // below show that the slots were left untouched.
    ASSERT_EQ(request((uint32_t)i, bank_name(i), &taken), 0);
    EXPECT_EQ(taken, 0) << i;
  }
  EXPECT_TRUE(pump().empty());
  for (int i = 0; i < 5; ++i) expect_loaded((uint32_t)i, bank_name(i));
  for (uint32_t i = 5; i < 7; ++i) {
    EXPECT_EQ(slots.slots[i].state, 0);
    EXPECT_EQ(slots.slots[i].name, nullptr);
  }
}

TEST_F(BankLoaderTest, CancelledRequestsDoNotHandTheRunningLoadsNameToAnother) {
  ASSERT_EQ(request(0, bank_name(0)), 0);  // running until the next pump
  for (uint32_t i = 1; i < 5; ++i) ASSERT_EQ(request(i, bank_name((int)i)), 0);
  // Each pass frees one queue place and fills it again: i = 5 cancels slot 4 and queues 5, i = 6
  // cancels 5, i = 7 cancels 6. Slots 0, 1, 2, 3 and 7 remain, and slot 0 must still load under
  // its own name although the queue moved on while it was running.
  for (uint32_t i = 5; i < 8; ++i) {
    StepResult r = {};
    ASSERT_EQ(sound_bank_loader_cancel(&loader, &slots, i - 1, &r), 0);
    int32_t taken = 0;
    ASSERT_EQ(request(i, bank_name((int)i), &taken), 0);
    ASSERT_EQ(taken, 1) << i;
  }
  EXPECT_TRUE(pump().empty());
  expect_loaded(0, bank_name(0));
  for (uint32_t i = 1; i < 4; ++i) expect_loaded(i, bank_name((int)i));
  expect_loaded(7, bank_name(7));
}

TEST_F(BankLoaderTest, EmptyAndMissingFilesLeaveTheSlotEmptyWithItsName) {
  // Loads a bank first, so that the empty file has to clear a slot in use.
  ASSERT_EQ(request(0, bank_name(0)), 0);
  EXPECT_TRUE(pump().empty());
  ASSERT_EQ(request(0, kEmpty), 0);
  ASSERT_EQ(request(1, kMissing), 0);
  ASSERT_EQ(request(2, bank_name(2)), 0);
  EXPECT_TRUE(pump().empty());
  expect_empty(0, kEmpty, false);
  expect_empty(1, kMissing, false);
  expect_loaded(2, bank_name(2));
  // The one blob left is the bank of slot 2; the former bank of slot 0 is gone.
  EXPECT_EQ(blobs_in_table(), 1u);
}

TEST_F(BankLoaderTest, ADamagedBankLeavesItsSlotEmptyWithTheErrorAndTheNextLoads) {
  ASSERT_EQ(request(0, kDamaged), 0);
  ASSERT_EQ(request(1, bank_name(1)), 0);
  std::vector<int> answers = pump();
  ASSERT_EQ(answers.size(), 1u);
  // The update answers the same code that the slot keeps, once, and the queue then goes on to slot
  // 1.
  EXPECT_EQ(answers[0], slots.slots[0].load_error);
  expect_empty(0, kDamaged, true);
  expect_loaded(1, bank_name(1));
  EXPECT_EQ(blobs_in_table(), 1u);
}

TEST_F(BankLoaderTest, ASlotAskedForAgainLoadsOnlyItsNewestBank) {
  ASSERT_EQ(request(0, bank_name(0)), 0);
  ASSERT_EQ(request(1, bank_name(1)), 0);
  ASSERT_EQ(request(2, bank_name(2)), 0);
  ASSERT_EQ(request(1, bank_name(4)), 0);
  // Counts ring entries across the wrap: with R places, write at 1 and read at R - 2, it gives 1 +
  // R - (R - 2) = 3. Four requests for three slots leave three entries, so the second request for
  // slot 1 replaced the first.
  EXPECT_EQ((loader.slots.write + BANK_LOADER_RING - loader.slots.read) % BANK_LOADER_RING, 3u);
  EXPECT_TRUE(pump().empty());
  expect_loaded(0, bank_name(0));
  expect_loaded(1, bank_name(4));
  expect_loaded(2, bank_name(2));
  EXPECT_EQ(blobs_in_table(), 3u);
  // The running load asked for again ends first.
  ASSERT_EQ(request(5, bank_name(5)), 0);
  // The request call itself started the read, so slot 5 is now the running load.
  ASSERT_NE(loader.request, nullptr);
  int rc = ZARN_EBUSY;
  // A new name for the running slot is answered with ZARN_EBUSY until the old load has ended, so
  // the caller has to ask again.
  poll_until_done([&] { rc = request(5, bank_name(6)); return rc != ZARN_EBUSY; });
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(pump().empty());
  expect_loaded(5, bank_name(6));
}

TEST_F(BankLoaderTest, ASharedBufferHeldElsewhereWaitsForItsRelease) {
  Bytes bank = files_of(bank_name(3));
  // The 100 spare bytes make sure that the blob's size comes from the file and not from the
  // buffer.
  ASSERT_EQ(sound_bank_slot_reserve(&slots, 8, bank.size() + 100), 0);
  SharedBuffer* other = slots.slots[8].reserved;
  // A second reference stands for another user of the buffer.
  ASSERT_TRUE(shared_buffer_retain(other));
  ASSERT_EQ(request(8, bank_name(3)), 0);
  // Reading now would overwrite bytes that somebody else still holds, so the loader waits and, as
  // the null request shows, does not start the read.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sound_bank_loader_update(&loader), ZARN_EBUSY);
  EXPECT_EQ(loader.request, nullptr);
  shared_buffer_release(&other);
  EXPECT_TRUE(pump().empty());
  BankSlot& s = slots.slots[8];
  EXPECT_EQ(s.state, 1);
  ASSERT_GE(s.blob_index, 0);
  // The bank lies in the slot's own reserved buffer and not in a copy.
  EXPECT_EQ(rig.blobs.entries[s.blob_index].blob->shared, s.reserved);
  EXPECT_EQ(bank_blob_size(rig.blobs.entries[s.blob_index].blob), bank.size());
  EXPECT_EQ(memcmp(shared_buffer_data(s.reserved), bank.data(), bank.size()), 0);
}

TEST_F(BankLoaderTest, CancelDuringTheReadAndStopLeaveNothingBehind) {
  ASSERT_EQ(request(0, bank_name(0)), 0);
  ASSERT_EQ(request(1, bank_name(1)), 0);
  ASSERT_NE(loader.request, nullptr);
  StepResult r = {};
  int rc = ZARN_EBUSY;
  poll_until_done([&] { rc = sound_bank_loader_cancel(&loader, &slots, 0, &r); return r.done != 0; });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.done, 1u);
  // A load cancelled while running leaves its name in the slot; one cancelled in the queue leaves
  // none, as the next test shows.
  expect_empty(0, bank_name(0).c_str(), false);
  EXPECT_TRUE(pump().empty());
  expect_loaded(1, bank_name(1));

  // A stop with three loads queued, the first one reading.
  for (uint32_t i = 2; i < 5; ++i) ASSERT_EQ(request(i, bank_name((int)i)), 0);
  // Cleared so that the done left by the cancel cannot end the poll early.
  r = StepResult{};
  poll_until_done([&] { rc = sound_bank_loader_stop(&loader, &r); return r.done != 0; });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(sound_bank_loader_idle(&loader), 0);
  for (uint32_t i = 2; i < 5; ++i) EXPECT_EQ(slots.slots[i].blob_index, -1) << i;
  // The remaining blob is the bank slot 1 loaded before the stop.
  EXPECT_EQ(blobs_in_table(), 1u);
  // Stopped, it takes new requests again once closed.
  r = StepResult{};
  rc = ZARN_EBUSY;
  poll_until_done([&] { rc = sound_bank_loader_close(&loader, &r); return rc == 0 && r.done; });
  ASSERT_EQ(request(2, bank_name(2)), 0);
  EXPECT_TRUE(pump().empty());
  expect_loaded(2, bank_name(2));
}

TEST_F(BankLoaderTest, CancelOfAQueuedSlotKeepsTheOthersInOrder) {
  ASSERT_EQ(request(0, bank_name(0)), 0);
  ASSERT_EQ(request(1, bank_name(1)), 0);
  ASSERT_EQ(request(2, bank_name(2)), 0);
  ASSERT_EQ(request(3, bank_name(3)), 0);
  StepResult r = {};
  ASSERT_EQ(sound_bank_loader_cancel(&loader, &slots, 2, &r), 0);
  EXPECT_EQ(r.done, 1u);
  std::vector<int32_t> queued;
  // Walks from read to write with wrap-around. The running load keeps its place until it ends, so
  // slot 0 still comes first.
  for (uint32_t i = loader.slots.read; i != loader.slots.write; i = (i + 1) % BANK_LOADER_RING)
    queued.push_back(loader.slots.items[i]);
  EXPECT_EQ(queued, (std::vector<int32_t>{0, 1, 3}));
  EXPECT_TRUE(pump().empty());
  expect_loaded(0, bank_name(0));
  expect_loaded(1, bank_name(1));
  expect_loaded(3, bank_name(3));
  EXPECT_EQ(slots.slots[2].name, nullptr);
}

TEST_F(BankLoaderTest, FailingReadsLeaveTheirSlotsEmptyWithTheErrorAndTheQueueGoesOn) {
  // Loaded before the image is touched, so this bank is in memory and must outlive the failing
  // reads.
  ASSERT_EQ(request(0, bank_name(0)), 0);
  EXPECT_TRUE(pump().empty());
  // Reads after this point fail. Where the host refuses the write the test is skipped, and
  // TearDown still runs.
  if (!files.media.touch_image()) GTEST_SKIP() << "the image takes no writer here";
  ASSERT_EQ(request(1, bank_name(1)), 0);
  ASSERT_EQ(request(2, bank_name(2)), 0);
  std::vector<int> answers = pump();
  EXPECT_EQ(answers.size(), 2u);  // each load's error, once
  expect_empty(1, bank_name(1).c_str(), true);
  expect_empty(2, bank_name(2).c_str(), true);
  expect_loaded(0, bank_name(0));
  // Not latched: a later request is taken.
  int32_t taken = 0;
  EXPECT_EQ(request(3, bank_name(3), &taken), 0);
  EXPECT_EQ(taken, 1);
  // Finishes the load just taken; its outcome is not checked, as its read may fail too.
  pump();
}

TEST_F(BankLoaderTest, BanksOfAMountedArchiveLoadInOrderPastAMissingMember) {
  FileJob mount = {};
  mount.kind = FILE_JOB_MOUNT;
  mount.priority = 100;
  mount.target = kArchive;
  mount.name = kArchive;
  // The job is a local the service works on, so it is waited for and finished before its status is
  // used.
  ASSERT_TRUE(file_service_submit(files.service, &mount));
  int32_t error = 0;
  ASSERT_TRUE(file_service_wait(files.service, &mount, &error));
  ASSERT_TRUE(file_service_finish(files.service, &mount));
  ASSERT_EQ(mount.status.kind, FILE_STATUS_OK);
  std::string missing = std::string(kArchive) + "|data\\audio\\nothing.bnk";
  // Asked for first, so the ten members behind it show that a missing one does not hold up the
  // queue.
  ASSERT_EQ(request(20, missing), 0);
  // Slot 20 is running and members 0 to 3 fill the queue, so member 4 is the first that can come
  // back with taken 0. Updating the loader lets a load finish and makes room.
  for (int i = 0; i < 10; ++i) {
    int32_t taken = 0;
    int rc = ZARN_OK;
    // Four queued behind the running one: later requests wait for room.
    while ((rc = request((uint32_t)i, member_path(i), &taken)) == 0 && !taken) sound_bank_loader_update(&loader);
    ASSERT_EQ(rc, 0);
  }
  EXPECT_TRUE(pump().empty());
  expect_empty(20, missing.c_str(), false);
  for (int i = 0; i < 10; ++i) expect_loaded((uint32_t)i, member_path(i));
  // The slots let go of the archive's bytes before it goes.
  for (uint32_t i = 0; i < 10; ++i) {
    int32_t done = 0;
    ASSERT_EQ(sound_bank_slot_unload(&slots, i, &done), 0);
  }
  FileJob unmount = {};
  unmount.kind = FILE_JOB_UNMOUNT;
  unmount.priority = 100;
  // The unmount names its archive by the handle that the mount left in its status.
  unmount.target = mount.status.archive;
  ASSERT_TRUE(file_service_submit(files.service, &unmount));
  ASSERT_TRUE(file_service_wait(files.service, &unmount, &error));
  ASSERT_TRUE(file_service_finish(files.service, &unmount));
}

// Seeded random loads (damaged, empty and missing files among them), cancels, stops and
// re-requests: every run ends idle, every slot loaded with its own bank, or empty.
TEST_F(BankLoaderTest, RandomSequencesEndIdleWithConsistentSlots) {
  // The fixed seed repeats the same operations, since no draw depends on an answer. The timing of
  // the reads can still differ from run to run.
  std::mt19937 random(0x5EEDu);
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back(bank_name(i));
  names.push_back(kEmpty);
  names.push_back(kMissing);
  names.push_back(kDamaged);
  // Loader and slots carry over, so a run starts with the banks the one before it left.
  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE(run);
    for (int op = 0; op < 12; ++op) {
      // Six slots against five places in the loader bring both repeated requests and full queues.
      uint32_t slot = random() % 6;
      // Out of five draws, three request a bank, one cancels and one steps the loader.
      switch (random() % 5) {
        case 0:
        case 1:
        case 2: {
          int32_t taken = 0;
          int rc = request(slot, names[random() % names.size()], &taken);
          // ZARN_EBUSY is a valid answer, because the slot's own load may be running. A dropped
          // request passes too, since taken is not looked at.
          EXPECT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
          break;
        }
        case 3: {
          StepResult r = {};
          int rc = sound_bank_loader_cancel(&loader, &slots, slot, &r);
          EXPECT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
          break;
        }
        default:
          for (int i = 0; i < (int)(random() % 4); ++i) sound_bank_loader_update(&loader);
          // Sometimes leaves a finished read that is not yet installed for the next operation to
          // meet.
          if (random() % 4 == 0) wait_for_read();
          break;
      }
    }
    // Every third run is stopped with whatever is still queued. The close afterwards is needed for
    // the loader to take requests in the next run.
    if (run % 3 == 0) {
      StepResult r = {};
      int rc = ZARN_EBUSY;
      poll_until_done([&] { rc = sound_bank_loader_stop(&loader, &r); return r.done != 0; });
      EXPECT_EQ(rc, 0);
      r = StepResult{};
      poll_until_done([&] { rc = sound_bank_loader_close(&loader, &r); return r.done != 0; });
    }
    // Only damaged banks answer errors, each kept in a slot it left empty.
    for (int answer : pump()) {
      bool kept = false;
      for (uint32_t i = 0; i < 6; ++i) kept |= slots.slots[i].load_error == answer && slots.slots[i].state == 0;
      EXPECT_TRUE(kept) << answer;
    }
    EXPECT_EQ(sound_bank_loader_idle(&loader), 0);
    uint32_t loaded = 0;
    for (uint32_t i = 0; i < 6; ++i) {
      BankSlot& s = slots.slots[i];
      EXPECT_TRUE(s.state == 0 || s.state == 1) << i;
      if (s.state == 1) {
        ++loaded;
        ASSERT_NE(s.name, nullptr);
        // The expected bytes follow from the name the slot ended with, so it does not matter which
        // of its requests won.
        expect_loaded(i, s.name);
      } else {
        EXPECT_EQ(s.blob_index, -1) << i;
      }
    }
    // Each loaded slot has a blob of its own, even when two hold the same bank; a higher count
    // would mean that a replaced or cancelled load left one behind.
    EXPECT_EQ(blobs_in_table(), loaded);
  }
}

}  // namespace
