/*
 * Takes script packages from the load request through opening and reading to the close, using
 * archives the tests build themselves. A load claims a channel of the package queue and starts a
 * read, opening turns the bytes into an index, and reading hands the members to the leaf
 * functions. Closing gives back the channel and what it holds, and may take several calls. The
 * fixture swaps in its own leaf functions for script chunks and the sound bank, and g_log records
 * what the loading ones were given and in which order.
 */
#include "script/host/script_package.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "script/host/script_host.h"
#include "script/host/script_host_tables.h"
#include "tests/support/poll.h"
#include "tests/support/script_archive.h"

// The banks' leaf targets of the member reads, scripted: each leaf is logged as
// "<target>:<bytes>@<key>"; the sound bank answers busy to its first unloads. They stand
// for the whole program, in place of the library's stand-ins; the script host's come
// from the host's own table.
struct SoundBankSlots {
  // Unloads still to be answered busy. A test sets it just before the close it wants to hold up.
  int busy_unloads = 0;
};
struct AnimBankSlots {
  int unused = 0;
};

namespace {

// Shared by the tests of this process, so a test must clear it before the calls whose entries it
// compares.
std::vector<std::string> g_log;

std::string bytes_of(const ArchiveNode* leaf) { return std::string((const char*)leaf->data, (size_t)leaf->size); }

// The host's own leaf table, with chunk registration logged like the banks' leaves.
int chunk_register(void*, ScriptHost*, ArchiveIndex*, ArchiveNode* leaf, int32_t key, int32_t*) {
  g_log.push_back("scr:" + bytes_of(leaf) + "@" + std::to_string(key));
  return 1;
}
int chunk_release(void*, ScriptHost*, ArchiveNode*, void**, int32_t*) { return 1; }

// Hands out slot 0 and reports success. sound_bank_slot_error answers 0, so no load error turns up
// afterwards.
int sound_bank_load_leaf(SoundBankSlots*, int32_t id, ArchiveIndex*, ArchiveNode* leaf, int32_t* slot, int32_t*) {
  g_log.push_back("snd:" + bytes_of(leaf) + "@" + std::to_string(id));
  *slot = 0;
  return 1;
}
int32_t sound_bank_slot_error(SoundBankSlots*, int32_t) { return 0; }
// The return value and done change together. With busy_unloads at 1, the first call gives
// ZARN_EBUSY and done 0, the second gives 0 and done 1.
int sound_bank_unload_leaf(SoundBankSlots* slots, int32_t, int32_t* done) {
  if (slots->busy_unloads > 0) {
    slots->busy_unloads--;
    *done = 0;
    return ZARN_EBUSY;
  }
  *done = 1;
  return 0;
}

class ScriptPackageTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Works on a copy of the host's table, so entries not replaced below keep the host's own
    // functions.
    leaf_ops = *script_host_leaf_ops();
    leaf_ops.chunk_register = chunk_register;
    leaf_ops.chunk_release = chunk_release;
    leaf_ops.sound_bank_load_leaf = sound_bank_load_leaf;
    leaf_ops.sound_bank_slot_error = sound_bank_slot_error;
    leaf_ops.sound_bank_unload_leaf = sound_bank_unload_leaf;
    leaf_before = script_leaf_ops_install(&leaf_ops);
  }
  // The archive needs its packages before this call. The order matters: the read queue is built on
  // the file service, and the package queue on the read queue. The host is not set up before this
  // either.
  void start(const ScriptArchive& archive) {
    script_host_init(&host);
    host.open = 1;  // takes chunks
    ASSERT_TRUE(files.start(archive));
    int32_t error = 0;
    ASSERT_TRUE(async_read_queue_init(&reads, files.service, &error));
    ASSERT_EQ(script_package_queue_init(&queue, &reads), 0);
  }
  // Closes a channel to the end within a generous number of calls.
  StepResult close(ScriptPackageChannel* c) {
    StepResult r = {};
    // A close may answer busy and go on at the next call, so it is repeated until done is set. The
    // result then carries the error the channel kept, if there was one.
    poll_until_done([&] { script_package_close(&queue, c, nullptr, &r); return r.done != 0; });
    EXPECT_TRUE(r.done);
    return r;
  }
  // Undoes the setup from the top down: channels are closed while the read queue still works, the
  // queue is shut down before the file service stops, and the leaf table goes back last because
  // closing a channel can still call its unload functions.
  void TearDown() override {
    for (ScriptPackageChannel& c : queue.channels) {
      if (!script_package_channel_free(&c)) close(&c);
    }
    // The service is null if start did not get as far as the read queue, and there is then nothing
    // to shut down.
    if (reads.service) {
      int32_t error = 0;
      EXPECT_TRUE(async_read_queue_shutdown(&reads, &error)) << error;
    }
    EXPECT_TRUE(files.stop());
    script_leaf_ops_install(leaf_before);
  }

  ScriptFiles files;
  ScriptLeafOps leaf_ops = {};
  const ScriptLeafOps* leaf_before = nullptr;
  AsyncReadQueue reads = {};
  ScriptPackageQueue queue = {};
  ScriptHost host;
  SoundBankSlots sound;
  AnimBankSlots animation;
};

TEST_F(ScriptPackageTest, NumberedChannelsNamesAndTheNinthLoad) {
  ScriptArchive archive;
  for (uint32_t n = 1; n <= 9; ++n) archive.numbered_package(n, big_build({big_member("scr", "x")}));
  start(archive);
  FileStatus status;
  ScriptPackageChannel* ch[9] = {};
  for (int n = 1; n <= 8; ++n) {
    ASSERT_EQ(script_package_load_numbered(&queue, n, &ch[n - 1], &status), 1) << n;
    EXPECT_EQ(ch[n - 1], &queue.channels[n + 1]) << "numbered packages take channels 2..9 in order";
  }
  EXPECT_EQ(queue.outstanding, 8);
  // Package 9 is in the archive, so the refusal comes from the eight taken channels and not from a
  // missing file.
  EXPECT_EQ(script_package_load_numbered(&queue, 9, &ch[8], &status), 0);
  EXPECT_EQ(status.kind, FILE_STATUS_SYSTEM);
  EXPECT_EQ(status.code, ZARN_ENOSPC);
  EXPECT_EQ(ch[8], nullptr);
  // ch[0] still points at package 1's channel. Overwriting it would lose the caller's handle to a
  // channel in use.
  EXPECT_EQ(script_package_load_numbered(&queue, 9, &ch[0], &status), 0) << "a channel out already set";
  // Closing a load in flight cancels it and frees the channel for the next package.
  StepResult r = close(ch[2]);
  EXPECT_EQ(queue.channels[4].id, -1);
  EXPECT_EQ(queue.outstanding, 7);
  (void)r;
  ScriptPackageChannel* again = nullptr;
  // The archive has no package 12345, yet the load is accepted, because it only starts the
  // request. The number is padded to eight digits in both the path and the index name.
  ASSERT_EQ(script_package_load_numbered(&queue, 12345, &again, &status), 1);
  EXPECT_EQ(again, &queue.channels[4]);
  EXPECT_STREQ(again->path, "data/scripts/scdat.big|data/scripts/00012345.big");
  EXPECT_STREQ(again->index_name, "async00012345");
  EXPECT_EQ(again->id, 12345);
  EXPECT_EQ(reads.channels[4].package, 12345) << "the read queue sees the channel in use";
}

TEST_F(ScriptPackageTest, OpenReadAndACloseThatWaitsForTheMembers) {
  ScriptArchive archive;
  archive.numbered_package(7, big_build({big_member("scrfirst", "A"), big_member("sndbank", "B")}));
  start(archive);
  FileStatus status;
  ScriptPackageChannel* c = nullptr;
  ASSERT_EQ(script_package_load_numbered(&queue, 7, &c, &status), 1);
  // The key reaches both leaf functions and shows up after the @ in the log.
  int32_t key = 3, error = 0;
  g_log.clear();
  ASSERT_EQ(script_package_open_read(&queue, c, &animation, &sound, &host, &key, &status, &error), 1) << error;
  EXPECT_EQ(g_log, (std::vector<std::string>{"scr:A@3", "snd:B@3"}));
  EXPECT_EQ(queue.outstanding, 0) << "the request was closed once the bytes were taken";
  ASSERT_NE(c->index, nullptr);
  EXPECT_EQ(script_package_read(&queue, c, &animation, &sound, &host, &key, &error), 1) << "all members read";
  // One busy answer makes the first close stop before freeing anything and lets the second finish.
  // The channel stays claimed in between.
  sound.busy_unloads = 1;
  StepResult r = {};
  EXPECT_EQ(script_package_close(&queue, c, &status, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_NE(c->index, nullptr) << "nothing freed while the sound bank holds its leaf";
  EXPECT_EQ(script_package_close(&queue, c, &status, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(script_package_channel_free(c));
  EXPECT_EQ(c->id, -1);
  EXPECT_EQ(reads.pool.in_use, 0u);
}

TEST_F(ScriptPackageTest, MainNamedSharedRangesAndFailedLoads) {
  ScriptArchive archive;
  std::vector<uint8_t> package = big_build({big_member("scrmain", "M")});
  archive.main_package(package).named_package("alps", big_build({big_member("scrnamed", "N")}));
  archive.numbered_package(5, package);
  start(archive);
  FileStatus status;
  ASSERT_EQ(script_package_load_main(&queue, &status), 1);
  // The main package has its own channel, number 0, so a second load is refused until the first
  // has been closed.
  EXPECT_EQ(script_package_load_main(&queue, &status), 0);
  EXPECT_EQ(status.kind, FILE_STATUS_SYSTEM);
  EXPECT_EQ(status.code, ZARN_EBUSY);
  ASSERT_EQ(script_package_load_named(&queue, "alps", &status), 1);
  EXPECT_STREQ(queue.channels[1].path, "data/scripts/scdat.big|data/scripts/scdat_alps.big");
  // A named package in use has id -1, just like a free channel, so the id alone does not tell
  // whether a channel is free.
  EXPECT_EQ(queue.channels[1].id, -1);
  close(&queue.channels[1]);
  // "data/scripts/scdat.big|data/scripts/scdat_" is 42 bytes and ".big" four more.
  EXPECT_EQ(script_package_load_named(&queue, std::string(18, 'n').c_str(), &status), 0);
  EXPECT_EQ(status.kind, FILE_STATUS_BAD_REQUEST);
  EXPECT_EQ(status.code, ZARN_EOVERFLOW);
  EXPECT_EQ(script_package_load_named(&queue, std::string(17, 'n').c_str(), &status), 1) << "63 bytes fit";
  int32_t error = 0;
  EXPECT_EQ(script_package_open(&queue, &queue.channels[1], &status, &error), 0) << "no such package";
  EXPECT_NE(error, 0);
  StepResult r = close(&queue.channels[1]);
  EXPECT_EQ(r.error, error) << "the channel keeps its error until the close reports it";
  EXPECT_EQ(queue.error, error) << "and hands it to the queue";

  // Eight bytes larger than the package, so that it fits at offset 8 and ends exactly where the
  // buffer does.
  SharedBuffer* buffer = shared_buffer_create(package.size() + 8);
  ASSERT_NE(buffer, nullptr);
  // With a package of S bytes the buffer has S + 8. The first and third ranges end at S + 9, one
  // byte too far, and the second is empty but starts past the end. In the last, 1 + UINT64_MAX
  // wraps to 0, so a plain sum of offset and length would look small enough.
  struct Case {
    uint64_t offset, length;
  } outside[] = {{0, package.size() + 9}, {package.size() + 9, 0}, {8, package.size() + 1}, {1, UINT64_MAX}};
  for (const Case& k : outside) {
    ScriptPackageChannel* c = nullptr;
    EXPECT_EQ(script_package_load_into(&queue, 5, buffer, k.offset, k.length, &c, &status), 0);
    EXPECT_EQ(status.kind, FILE_STATUS_BAD_REQUEST);
    EXPECT_EQ(status.code, ZARN_ERANGE);
    EXPECT_EQ(c, nullptr);
  }
  EXPECT_EQ(buffer->references.load(), 1u) << "a refused range takes no reference";
  // A range inside the buffer: the package lands there and the index reads it in place.
  ScriptPackageChannel* c = nullptr;
  ASSERT_EQ(script_package_load_into(&queue, 5, buffer, 8, package.size(), &c, &status), 1);
  // One reference is the test's own and the other belongs to the load, which keeps the buffer
  // alive while the read may still write to it.
  EXPECT_EQ(buffer->references.load(), 2u);
  ASSERT_EQ(script_package_open(&queue, c, &status, &error), 1) << error;
  EXPECT_EQ(memcmp(shared_buffer_data(buffer) + 8, package.data(), package.size()), 0);
  ASSERT_NE(c->index, nullptr);
  EXPECT_EQ(archive_index_root(c->index)->entry_count, 1u);
  EXPECT_EQ(c->bytes, nullptr) << "nothing was allocated for it";
  close(c);
  EXPECT_EQ(buffer->references.load(), 1u) << "the close gives the references back";
  close(&queue.channels[0]);
  shared_buffer_release(&buffer);
}

}  // namespace
