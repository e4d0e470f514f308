/*
 * Runs archive walkers over small packages and checks which target gets each leaf, in what order,
 * and how the loads are released again. The targets are doubles that write to one global log and
 * keep one count of live loads, which TearDown expects to be back at 0. A test starts the service,
 * initialises the queue, loads a package into an index, opens a walker with the queue's node pool,
 * steps it and closes it. The last test covers the refusals of the queue and of the target
 * binding.
 */
#include "files/read_queue.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "files/archive_set.h"
#include "host/common/status.h"
#include "tests/files/files_fixture.h"
#include "tests/support/big_builder.h"
#include "tests/support/stderr_capture.h"

// The three leaf targets, scripted: every call is logged as "<target>:<leaf bytes>@<id>".
namespace {
// Declared ahead of their bodies because the initialiser of ScriptHost needs the address of
// kAnimOps, while the log they write to is defined further down.
int anim_load(AnimBankSlots*, int32_t id, const uint8_t* bytes, uint64_t length, AnimLeafResult* result);
int anim_unload(AnimBankSlots*, int32_t id, AnimUnloadResult* result);
const AnimLeafOps kAnimOps = {anim_load, anim_unload};
}  // namespace

// This type and the two below stand at global scope because the operation tables take pointers to
// them. A type of the same name inside the unnamed namespace would be a different type.
struct ScriptHost {
  ScriptLeafTargets targets = {nullptr, &kAnimOps, nullptr, nullptr, 0};
  // With 0 here, opening a walker fails with ZARN_EINVAL.
  int ready = 1;
  int refuse = 0;  // register refuses leaves whose bytes are "bad"
};
struct SoundBankSlots {
  int busy_unloads = 0;  // unload answers 16 this many times first
};
struct AnimBankSlots {
  int unused = 0;
};

namespace {

std::vector<std::string> g_log;
// Goes up with each accepted load and down with each release, so a leaf released twice or not at
// all makes TearDown fail.
int g_live = 0;

// Leaf data has a length and no promised terminator, so the size has to be passed along.
std::string bytes_of(const ArchiveNode* leaf) { return std::string((const char*)leaf->data, (size_t)leaf->size); }

}  // namespace

namespace {

ScriptLeafTargets* leaf_targets(void*, ScriptHost* host) { return &host->targets; }

int leaf_ready(void*, ScriptHost* host) { return host->ready; }

// Success is not the same number for each target: registering, releasing, loading a sound and
// unloading an animation answer 1, while loading an animation and unloading a sound answer 0. A
// refused leaf is neither logged nor counted as live.
int chunk_register(void*, ScriptHost* host, ArchiveIndex*, ArchiveNode* leaf, int32_t key, int32_t* error) {
  if (host->refuse && bytes_of(leaf) == "bad") {
    *error = ZARN_ERANGE;
    return 0;
  }
  g_log.push_back("scr:" + bytes_of(leaf) + "@" + std::to_string(key));
  g_live++;
  return 1;
}

int chunk_release(void*, ScriptHost*, ArchiveNode* leaf, void**, int32_t*) {
  g_log.push_back("-scr:" + bytes_of(leaf));
  g_live--;
  return 1;
}

int anim_load(AnimBankSlots*, int32_t id, const uint8_t* bytes, uint64_t length, AnimLeafResult* result) {
  g_log.push_back("anm:" + std::string((const char*)bytes, (size_t)length) + "@" + std::to_string(id));
  *result = {0, 1, 0};
  g_live++;
  return 0;
}

int anim_unload(AnimBankSlots*, int32_t id, AnimUnloadResult* result) {
  // Unloading gets the id and not the leaf, so this entry and the sound one carry no bytes.
  g_log.push_back("-anm@" + std::to_string(id));
  g_live--;
  *result = {1, 0, 0};
  return 1;
}

int sound_bank_load_leaf(SoundBankSlots*, int32_t id, ArchiveIndex*, ArchiveNode* leaf, int32_t* slot, int32_t*) {
  g_log.push_back("snd:" + bytes_of(leaf) + "@" + std::to_string(id));
  *slot = 0;
  g_live++;
  return 1;
}

int32_t sound_bank_slot_error(SoundBankSlots*, int32_t) { return 0; }

int sound_bank_unload_leaf(SoundBankSlots* slots, int32_t id, int32_t* done) {
  // A busy answer leaves the log and the live count alone, because the leaf is still loaded and
  // the caller has to ask again.
  if (slots->busy_unloads > 0) {
    slots->busy_unloads--;
    *done = 0;
    return ZARN_EBUSY;
  }
  g_log.push_back("-snd@" + std::to_string(id));
  g_live--;
  *done = 1;
  return 0;
}

const ScriptLeafOps kLeafOps = {nullptr,       leaf_targets,         leaf_ready,           chunk_register,
                                chunk_release, sound_bank_load_leaf, sound_bank_slot_error, sound_bank_unload_leaf};

class ReadQueueTest : public FilesTest {
 public:
  void SetUp() override {
    g_log.clear();
    g_live = 0;
    // Installing returns the table that was active before, which TearDown puts back so that other
    // tests do not run on these doubles.
    leaf_before = script_leaf_ops_install(&kLeafOps);
  }
  void TearDown() override {
    // The queue and the set go down before the base fixture because both hold a pointer to its
    // service. The doubles stay installed until everything that may call them has ended, and the
    // live count is read last. The checks on service skip what a test did not start.
    if (queue.service) {
      int32_t error = 0;
      EXPECT_TRUE(async_read_queue_shutdown(&queue, &error)) << error;
    }
    if (set.service) {
      EXPECT_TRUE(archive_set_unmount(&set));
      EXPECT_TRUE(archive_set_unmount_audio(&set));
    }
    FilesTest::TearDown();
    script_leaf_ops_install(leaf_before);
    EXPECT_EQ(g_live, 0);
  }
  // Loads a package with a whole-file request and indexes it.
  ArchiveIndex* load(const char* path) {
    FileRequest* request = nullptr;
    FileStatus status;
    uint64_t total = 0;
    EXPECT_TRUE(file_request_load(&request, service, path, &status));
    EXPECT_TRUE(file_request_wait(request, &total, &status)) << status.kind;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    // Taking the data moves the buffer out of the request, so it outlives the close on the next
    // line.
    EXPECT_TRUE(file_request_take_data(request, &data, &size));
    EXPECT_TRUE(file_request_close(&request, &status));
    ArchiveIndex* index = nullptr;
    // The buffer goes in by address, so the index can take it over and clear the pointer. The free
    // below then does nothing, and it matters only when the open failed and left the buffer here.
    EXPECT_EQ(archive_index_open(&index, &data, size), 0);
    free(data);
    return index;
  }
  // The pool belongs to the queue, so the queue must be initialised first. A test that wants
  // another key sets it before this call.
  bool open_walker(ArchiveIndex* index, const char* name, int32_t* error) {
    return archive_walker_open(&walker, index, name, &animation, &key, &sound, &host, &queue.pool, error);
  }
  AsyncReadQueue queue = {};
  const ScriptLeafOps* leaf_before = nullptr;
  ArchiveWalker* walker = nullptr;
  ScriptHost host;
  SoundBankSlots sound;
  AnimBankSlots animation;
  int32_t key = 1;
  MountedArchive* slots[ARCHIVE_SET_SLOTS] = {};
  ArchiveSet set = {nullptr, slots, {}, 0, 0};
};

}  // namespace

TEST_F(ReadQueueTest, LeavesOfANestedPackageReachTheirTargetsDepthFirst) {
  // The first three letters of a name choose the target: scr, snd or anm. "readme" has none of
  // these and is passed over without an error.
  std::vector<uint8_t> inner = big_build({big_member("sndbank", "B"), big_member("anmrider", "C"),
                                          big_member("readme", "x"), big_member("scrinner", "D")});
  std::vector<uint8_t> package = big_build({big_member("scrfirst", "A"), big_member("nested.big", inner),
                                            big_member("scrlast", "E")});
  std::vector<uint8_t> scripts = big_build({big_member("data/scripts/00000001.big", package)});
  std::vector<XisoInputFile> files;
  // Each slot of the set gets an archive. Slot 4 carries the scripts, which the load below reaches
  // through data/scripts/scdat.big, and the others hold one filler member.
  for (uint32_t slot = 0; slot < ARCHIVE_SET_SLOTS; ++slot) {
    files.push_back(bytes_file(archive_set_path(slot),
                               slot == 4 ? scripts : big_build({big_member(std::string("m").append(std::to_string(slot)), "m")})));
  }
  start(files);
  ASSERT_TRUE(archive_set_mount(&set, service));
  int32_t error = 0;
  ASSERT_TRUE(async_read_queue_init(&queue, service, &error));
  // The queue starts zeroed, so the -1 in package is written by init and marks a channel that
  // holds nothing.
  for (const AsyncReadChannel& c : queue.channels) EXPECT_EQ(c.package, -1);
  ArchiveIndex* index = load("data/scripts/scdat.big|data/scripts/00000001.big");
  ASSERT_NE(index, nullptr);
  ASSERT_TRUE(open_walker(index, "data/scripts/00000001.big", &error));
  archive_index_release(&index);  // the walker holds its own reference
  ASSERT_TRUE(archive_walker_step(walker, &error)) << error;
  // One step walks the whole package: A, then down into nested.big for B, C and D, then back up
  // for E. The inner leaves get the same key 1 as the outer ones.
  EXPECT_EQ(g_log, (std::vector<std::string>{"scr:A@1", "snd:B@1", "anm:C@1", "scr:D@1", "scr:E@1"}));
  // Closing waits for the sound bank to finish with its leaf.
  sound.busy_unloads = 1;
  int32_t done = 0;
  // A busy close keeps the walker, and the same call has to be repeated. The second one finishes,
  // clears the pointer and returns all nodes to the pool.
  EXPECT_EQ(archive_walker_close(&walker, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(archive_walker_close(&walker, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(walker, nullptr);
  EXPECT_EQ(queue.pool.in_use, 0u);
}

TEST_F(ReadQueueTest, ASingleLeafPackageAndARefusedLeaf) {
  std::vector<uint8_t> package = big_build({big_member("scrgood", "ok"), big_member("scrbad", "bad"),
                                            big_member("scrnever", "later")});
  start({bytes_file("data/solo.bin", {'S'}), bytes_file("data/pack.big", package)});
  int32_t error = 0;
  ASSERT_TRUE(async_read_queue_init(&queue, service, &error));
  // The file is a single byte and no archive, so the index treats it as one leaf. It has no member
  // name, and the name given to the walker, "sndsolo", picks the sound target.
  ArchiveIndex* solo = load("data/solo.bin");
  key = 7;
  ASSERT_TRUE(open_walker(solo, "sndsolo", &error));
  archive_index_release(&solo);
  ASSERT_TRUE(archive_walker_step(walker, &error));
  EXPECT_EQ(g_log, (std::vector<std::string>{"snd:S@7"}));
  int32_t done = 0;
  EXPECT_EQ(archive_walker_close(&walker, &done), 0);

  g_log.clear();
  host.refuse = 1;
  ArchiveIndex* pack = load("data/pack.big");
  ASSERT_TRUE(open_walker(pack, "data/pack.big", &error));
  archive_index_release(&pack);
  StderrCapture capture;
  EXPECT_FALSE(archive_walker_step(walker, &error));
  std::string err = capture.text();
  EXPECT_EQ(error, ZARN_ERANGE);
  // The error is 34, the value of ZARN_ERANGE, and bytes=3 is the length of "bad".
  EXPECT_EQ(err, "SCRIPT_ARCHIVE_LEAF_ERROR name=scrbad key=7 error=34 bytes=3\n");
  EXPECT_EQ(archive_walker_error(walker), ZARN_ERANGE);
  // The close hands back the error stored in the walker after it has done its work, so this code
  // does not mean that the close failed. The log shows "ok" released and scrnever not reached.
  EXPECT_EQ(archive_walker_close(&walker, &done), ZARN_ERANGE);  // what was loaded is released
  EXPECT_EQ(g_log, (std::vector<std::string>{"scr:ok@7", "-scr:ok"}));
}

TEST_F(ReadQueueTest, QueueStateAndTargets) {
  start({synthetic_text_file("b.txt", "bravo")});
  int32_t error = 0;
  EXPECT_FALSE(async_read_queue_init(&queue, nullptr, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  ASSERT_TRUE(async_read_queue_init(&queue, service, &error));
  EXPECT_FALSE(async_read_queue_init(&queue, service, &error));  // once
  // Shutdown only needs to find a pointer that is not null, so this one points at no real request.
  // It must be cleared before TearDown, which expects shutdown to succeed.
  queue.channels[3].request = (FileRequest*)&queue;              // a loader's request in flight
  EXPECT_FALSE(async_read_queue_shutdown(&queue, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  // A refused shutdown leaves the service attached, so the queue can still be shut down later.
  EXPECT_EQ(queue.service, service);
  queue.channels[3].request = nullptr;

  int32_t count = 0;
  EXPECT_EQ(async_read_queue_set_targets(&host, &animation, &kAnimOps, &sound, &count), 0);
  EXPECT_EQ(async_read_queue_set_targets(&host, &animation, &kAnimOps, &sound, &count), ZARN_EALREADY);
  // Arguments are checked before the existing binding: the null animation gives ZARN_EINVAL
  // although targets are already bound. The first binding stays in force.
  EXPECT_EQ(async_read_queue_set_targets(&host, nullptr, &kAnimOps, &sound, &count), ZARN_EINVAL);
  EXPECT_EQ(host.targets.sound, &sound);
  EXPECT_EQ(host.targets.animation_ops, &kAnimOps);

  host.ready = 0;
  ArchiveIndex* index = nullptr;
  uint8_t* copy = (uint8_t*)malloc(1);
  copy[0] = 'x';
  ASSERT_EQ(archive_index_open(&index, &copy, 1), 0);
  EXPECT_FALSE(open_walker(index, "scrx", &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  // The walker was not opened, so this is the only reference to the index left to give back.
  archive_index_release(&index);
}
