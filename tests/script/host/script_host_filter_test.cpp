/*
 * Drives the loading of a named filter and its package through a script host, from the stepped
 * open to the service that reads, parses and publishes them, and then the building of the
 * condition mask used to choose a master. The fixture swaps in counting chunk callbacks, links a
 * read queue and a package loader to the host, and tears them down in the reverse order. Tests
 * first call open with an archive, then filter_open, then service, which runs the pending loads to
 * their end or first failure. The last test needs no archive and builds its mask from a hand-made
 * race session.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_host.h"
#include "script/host/script_host_tables.h"
#include "tests/support/poll.h"
#include "tests/support/script_archive.h"

// Declared outside the unnamed namespace so that the casts in the fixture name the global types;
// declared inside it, they would be different types.
struct SoundBankSlots;
struct AnimBankSlots;

namespace {

// Three groups: the first has two records, the second none and the third one. The 0x0006 sets bits
// 1 and 2 of the first condition word, and the 1 in the third group sits in the fourth word.
std::vector<uint8_t> alps_filter() {
  return script_filter_bytes({{{0, {0x0006}}, {1, {}}}, {}, {{2, {0, 0, 0, 1}}}});
}

// The host's leaf table, with every compiled chunk taken and counted.
int g_chunks = 0;
// Takes any chunk without looking at its arguments, so a package loads whatever bytes its member
// holds. The count goes up here and down in chunk_release, and has to be back at 0 when a test
// ends.
int chunk_register(void*, ScriptHost*, ArchiveIndex*, ArchiveNode*, int32_t, int32_t*) {
  g_chunks++;
  return 1;
}
int chunk_release(void*, ScriptHost*, ArchiveNode*, void**, int32_t*) {
  g_chunks--;
  return 1;
}

// A host open over a script archive with its package loader and publishing links.
class ScriptHostFilterTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Starts from a copy of the host's own table, so the entries not replaced keep their
    // behaviour. The table installed before is kept for TearDown to put back.
    leaf_ops = *script_host_leaf_ops();
    leaf_ops.chunk_register = chunk_register;
    leaf_ops.chunk_release = chunk_release;
    leaf_before = script_leaf_ops_install(&leaf_ops);
    g_chunks = 0;
  }
  void open(const ScriptArchive& archive) {
    ASSERT_TRUE(files.start(archive));
    script_host_init(&host);
    int32_t status = 0;
    ASSERT_EQ(script_host_open(&host, files.service, 20, &status), 1) << status;
    int32_t error = 0;
    ASSERT_TRUE(async_read_queue_init(&reads, files.service, &error));
    ASSERT_EQ(script_package_queue_init(&loader, &reads), 0);
    // The boot's order: the read queue gives the host its leaf targets, the bind links the
    // loader over it.
    ASSERT_EQ(async_read_queue_set_targets(&host, (AnimBankSlots*)&targets[0], nullptr, (SoundBankSlots*)&targets[1],
                                           &current),
              0);
    ASSERT_EQ(script_host_loader_link(&host, &loader, &reads), 0);
  }
  // Opens the filter of a name to its last phase: 0 once there, else the failure.
  int32_t filter_open(const char* name) {
    FileStatus file;
    int32_t status = 0;
    for (int i = 0; i < 100000; ++i) {
      if (!script_host_filter_open(&host, name, &file, &status)) return status ? status : -1;
      if (host.filter.phase == 4) return 0;
    }
    return -2;
  }
  // Services the loads until nothing is pending: 0, or the first failure.
  int32_t service() {
    FileStatus file;
    for (int i = 0; i < 1000000; ++i) {
      int32_t status = 0;
      if (!script_host_load_service_frame(&host, &file, &status) && status != ZARN_EBUSY) return status;
      if (!host.filter.request && !host.filter.raw && !host.filter.channel_mask && loader.outstanding == 0) return 0;
    }
    return -2;
  }
  // The order matters: pending loads are closed first, then the channels that still hold
  // something, then the read queue they read through, and the host last. The earlier leaf table
  // returns after all of these, so chunks released on the way still reach chunk_release and bring
  // the count down.
  void TearDown() override {
    FileStatus file;
    StepResult r = {};
    poll_until_done([&] { script_host_pending_load_close(&host, &file, &r); return r.done != 0; });
    EXPECT_TRUE(r.done);
    for (ScriptPackageChannel& c : loader.channels) {
      StepResult cr = {};
      if (script_package_channel_free(&c)) continue;
      poll_until_done([&] {
        script_package_close(&loader, &c, &file, &cr);
        return script_package_channel_free(&c) != 0;
      });
    }
    int32_t error = 0;
    // The service is null when open did not get as far as setting up the queue, and then there is
    // nothing to shut down.
    if (reads.service) {
      EXPECT_TRUE(async_read_queue_shutdown(&reads, &error)) << error;
    }
    // The loader's channels and read queue are already closed, so the host is detached from it
    // before its own close.
    host.loader = nullptr;
    r = {};
    poll_until_done([&] { script_host_close(&host, &r); return r.done != 0; });
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(files.stop());
    script_leaf_ops_install(leaf_before);
    EXPECT_EQ(g_chunks, 0);
  }
  ScriptLeafOps leaf_ops = {};
  const ScriptLeafOps* leaf_before = nullptr;
  ScriptFiles files;
  ScriptHost host;
  AsyncReadQueue reads = {};
  ScriptPackageQueue loader = {};
  int targets[2] = {};
  int32_t current = SCRIPT_HOST_NO_CHANNEL;
};

ScriptArchive course_archive() {
  ScriptArchive a;
  a.master(script_master_bytes({{5, 10, 0}, {3, 11, 0}, {5, 12, 0}}));
  a.filter("alps", alps_filter()).named_package("alps", big_build({big_member("scralps", "N")}));
  // The filter named bad has three bytes that fail to parse, but a package of its own, so the
  // error a test sees comes from the filter file.
  a.filter("bad", {1, 0, 0});
  a.named_package("bad", big_build({big_member("scrbad", "B")}));
  return a;
}

TEST_F(ScriptHostFilterTest, AFilterAndItsPackageLoadAndPublish) {
  open(course_archive());
  ASSERT_EQ(filter_open("alps"), 0);
  EXPECT_STREQ(host.filter.name, "alps");
  EXPECT_STREQ(host.filter.path, "data/scripts/scdat.big|data/scripts/scfilteralps.dat");
  EXPECT_STREQ(loader.channels[1].path, "data/scripts/scdat.big|data/scripts/scdat_alps.big");
  ASSERT_EQ(service(), 0);
  ASSERT_EQ(host.filter.table.count, 3u);
  EXPECT_EQ(host.filter.table.groups[0].count, 2);
  EXPECT_EQ(host.filter.table.groups[1].records, nullptr) << "a group without records is null";
  EXPECT_EQ(host.filter.raw, nullptr);
  EXPECT_NE(loader.channels[1].index, nullptr) << "the package was opened";
  EXPECT_NE(loader.channels[1].read_set, nullptr) << "and its members read";
  EXPECT_EQ(g_chunks, 1);
  EXPECT_EQ(current, (int32_t)SCRIPT_HOST_NO_CHANNEL);
  // The draw goes through the frame context's generator.
  GameRandom random;
  random_seed(&random, 3);
  ScriptFrameContext frame = {};
  frame.random = &random;
  host.frame = &frame;
  // The mask word is 1 << 1 = 2, which meets the 0x0006 of the first record in group 0; the second
  // record has no condition words. Master 1 is expected because its master record begins with 3
  // where the other two begin with 5.
  ScriptConditionMask mask = {};
  mask.words[0] = 1u << 1;
  int32_t master = -5;
  EXPECT_EQ(script_host_filter_choose(&host, 0, &mask, &master), 0);
  EXPECT_EQ(master, 1) << "master 1 is played least";
  // Group 1 has no records, which is a success with master -1 and not an error.
  EXPECT_EQ(script_host_filter_choose(&host, 1, &mask, &master), 0);
  EXPECT_EQ(master, -1);
  host.frame = nullptr;
  EXPECT_EQ(script_host_filter_choose(&host, 0, &mask, &master), ZARN_ENODATA) << "no frame context";

  // A damaged file of the next name gives 22; the close of the previous loads released the
  // old table and its package.
  ASSERT_EQ(filter_open("bad"), 0);
  EXPECT_EQ(host.filter.table.groups, nullptr);
  EXPECT_EQ(g_chunks, 0) << "the previous package's chunks were given back";
  EXPECT_EQ(service(), ZARN_EINVAL);
  EXPECT_EQ(host.filter.table.groups, nullptr);
  EXPECT_EQ(host.filter.raw, nullptr) << "the damaged bytes are not parsed again";
}

// A filter whose package is missing: the failed package job is closed and counted off, its
// channel cleared, and the service gives the job's error once and then has nothing pending.
TEST_F(ScriptHostFilterTest, AMissingPackageIsCountedOffAndItsChannelCleared) {
  ScriptArchive a = course_archive();
  a.filter("lone", alps_filter());
  open(a);
  ASSERT_EQ(filter_open("lone"), 0);
  // The one job counted here is the package's; the filter file is tracked by host.filter instead.
  ASSERT_EQ(loader.outstanding, 1u);
  const int32_t error = service();
  EXPECT_NE(error, 0);
  EXPECT_NE(error, -2) << "the service never finished";
  EXPECT_EQ(loader.outstanding, 0u);
  EXPECT_EQ(loader.channels[1].id, -1);
  EXPECT_EQ(loader.channels[1].request, nullptr);
  EXPECT_TRUE(script_package_channel_free(&loader.channels[1]));
  // The filter file's own read may still be on its way when the package's failure comes back.
  EXPECT_EQ(service(), 0) << "nothing left pending";
  EXPECT_EQ(host.filter.table.count, 3u) << "the filter itself loaded";
}

// A channel that still holds data when its job fails keeps it and says busy instead.
TEST_F(ScriptHostFilterTest, AFailedJobOfAChannelHoldingDataKeepsTheChannel) {
  ScriptArchive a = course_archive();
  a.filter("lone", alps_filter());
  open(a);
  ASSERT_EQ(filter_open("lone"), 0);
  ScriptPackageChannel* c = &loader.channels[1];
  // Planted by hand so that the channel is not free when its job fails. TearDown then finds it
  // still holding data and closes it.
  c->bytes = (uint8_t*)malloc(8);
  c->length = 8;
  FileStatus file;
  int32_t status = 0;
  for (int i = 0; i < 1000000 && loader.outstanding; ++i) {
    // Reset on each pass, so that after the loop status belongs to the very call that counted the
    // failed job off.
    status = 0;
    script_host_load_service_frame(&host, &file, &status);
  }
  EXPECT_EQ(loader.outstanding, 0u);
  EXPECT_EQ(status, ZARN_EBUSY);
  EXPECT_EQ(c->request, nullptr);
  EXPECT_NE(c->bytes, nullptr) << "the data stays for the channel's close";
  EXPECT_NE(c->error, 0) << "the job's error is kept on the channel";
}

TEST_F(ScriptHostFilterTest, NamesAndRefusals) {
  open(course_archive());
  FileStatus file;
  int32_t status = 0;
  EXPECT_EQ(script_host_load_service(&host, &file, &status, 1), 0);
  EXPECT_EQ(status, ZARN_EBUSY) << "the required filter is not requested yet";
  // An idle slot 0 lets the open go on; a busy one is stepped first (here by a step
  // machine that answers 129).
  host.slots.host_open = 1;
  ASSERT_EQ(script_host_slots_init(&host.slots), 0);
  // Read after the slots are initialised and put back once the busy cases are done, so the later
  // opens run with the real step.
  ScriptSlotStepFn real_step = host.slots.step;
  host.slots.step = script_slot_step_unbuilt;
  host.slots_open = 1;
  host.slots.slots[0].run_state = 1;
  EXPECT_EQ(script_host_filter_open(&host, "alps", &file, &status), 0);
  EXPECT_EQ(status, ZARN_EBUSY) << "active without an owner: the claim refuses";
  // With an owner set the claim goes through and the step function runs, so the status changes
  // from ZARN_EBUSY to the step's own ZARN_ENOTSUP. In both cases the open stops before its first
  // phase.
  host.slots.slots[0].owner = &host;
  EXPECT_EQ(script_host_filter_open(&host, "alps", &file, &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP);
  EXPECT_EQ(host.filter.phase, 0);
  host.slots.slots[0].run_state = 0;
  host.slots.step = real_step;
  EXPECT_EQ(script_host_filter_open(&host, "alps", &file, &status), 1);
  EXPECT_EQ(host.filter.phase, 4) << "nothing was pending, so the whole open runs in one call";
  host.slots_open = 0;
  StepResult closed = {};
  poll_until_done([&] { script_host_pending_load_close(&host, &file, &closed); return closed.done != 0; });
  ASSERT_TRUE(closed.done);
  EXPECT_EQ(host.filter.phase, 0);
  EXPECT_EQ(script_host_filter_open(&host, "abcdefghijklmnop", &file, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL) << "16 characters";
  EXPECT_EQ(host.filter.phase, 0);
  EXPECT_EQ(filter_open("abcdefghijklmno"), 0) << "15 characters";
  EXPECT_STREQ(host.filter.name, "abcdefghijklmno");
  EXPECT_NE(service(), 0) << "no such filter file";
  host.filter_error = ZARN_EIO;
  // A stored filter_error is answered again for a name that opened before, until the field is
  // cleared.
  EXPECT_EQ(script_host_filter_open(&host, "alps", &file, &status), 0);
  EXPECT_EQ(status, ZARN_EIO) << "the sticky filter error";
  host.filter_error = 0;
  host.load_busy = 1;
  EXPECT_EQ(script_host_filter_open(&host, "alps", &file, &status), 0);
  EXPECT_EQ(status, ZARN_EBUSY);
  host.load_busy = 0;
  host.gameplay = nullptr;
  StepResult r = {};
  host.load_busy = 1;
  EXPECT_EQ(script_host_pending_load_close(&host, &file, &r), ZARN_EBUSY);
  // This has to be cleared before the test ends: TearDown repeats the same close until it is done,
  // and with load_busy set it would be refused.
  host.load_busy = 0;
  EXPECT_EQ(script_host_load_service(&host, &file, &status, 1), 0);
  EXPECT_NE(status, 0) << "the failed filter request keeps answering its error";
}

// The characters of riders come from their profile slots; a rider's slot is its index
// into this table.
struct Riders {
  int32_t slot_of[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  int32_t character_of[8] = {3, 1, 9, 0, 4, 2, 7, 5};
};
Riders g_riders;
// The pointer is really the address of an int in slot_of, so it must not be read as a Rider;
// rider_slot casts it back to get the slot. For example rider(2) leads to slot 2 and character 9.
Rider* rider(int i) { return (Rider*)&g_riders.slot_of[i]; }

int rider_slot(void*, const Rider* r, int32_t* out) {
  *out = *(const int32_t*)r;
  return 0;
}
// Uses nothing but the slot number. A slot outside the table of eight gives character -1.
int slot_character(void*, void*, void*, uint32_t slot, int32_t* out) {
  *out = slot < 8 ? g_riders.character_of[slot] : -1;
  return 0;
}

TEST(ScriptConditionMask, EachPositionHoldsItsRidersCharacter) {
  const ScriptHostNeighbours table = {nullptr, rider_slot, slot_character};
  script_host_neighbours_install(&table);
  std::unique_ptr<RaceSession> s(new RaceSession{});
  s->initialised = 1;
  s->rider_count = 3;
  for (int i = 0; i < 3; ++i) s->riders[i] = rider(i);
  s->human_count = 1;
  s->humans[0] = rider(0);
  s->opponent_count = 2;
  s->opponents[0] = rider(1);
  s->opponents[1] = rider(2);
  s->event_rider_count = 1;
  s->event_riders[0] = rider(4);
  GameRandom random;
  int state = 0, record = 0;
  ScriptFrameContext frame = {s.get(), &state, &record, &random, nullptr};
  const int32_t cast[3] = {2, -1, 0};
  ScriptConditionMask mask;
  int32_t status = -1;
  ASSERT_EQ(script_condition_mask_build(&frame, cast, &mask, &status), 1) << status;
  // A word holds one bit, 1 << character, or 0 for an empty position. Words 0 to 2 follow the
  // cast: rider 2 is character 9, -1 is empty, rider 0 is character 3. Then come two words for
  // humans, five for opponents, five for event riders and six for all riders, 21 in total. Those
  // sizes are also the limits that the refusals below exceed by one.
  uint32_t expect[21] = {1u << 9, 0, 1u << 3, 1u << 3, 0, 1u << 1, 1u << 9, 0, 0, 0, 1u << 4, 0, 0, 0, 0,
                         1u << 3, 1u << 1, 1u << 9, 0, 0, 0};
  for (int j = 0; j < 21; ++j) EXPECT_EQ(mask.words[j], expect[j]) << j;

  struct Case {
    const char* what;
    void (*breaks)(RaceSession*, int32_t* cast);
    int32_t status;
  } cases[] = {
      {"cast beyond the riders", [](RaceSession*, int32_t* c) { c[1] = 3; }, ZARN_ERANGE},
      {"seven riders", [](RaceSession* x, int32_t*) { x->rider_count = 7; }, ZARN_ERANGE},
      {"three humans", [](RaceSession* x, int32_t*) { x->human_count = 3; }, ZARN_ERANGE},
      {"six in a list", [](RaceSession* x, int32_t*) { x->event_rider_count = 6; }, ZARN_ERANGE},
      {"a rider missing", [](RaceSession* x, int32_t*) { x->opponents[1] = nullptr; }, ZARN_ENODATA},
      {"character above 9", [](RaceSession* x, int32_t*) { x->humans[0] = rider(7); }, ZARN_ERANGE},
      {"session not ready", [](RaceSession* x, int32_t*) { x->initialised = 0; }, ZARN_ENODATA},
  };
  // Character 10 is one above the highest accepted. Rider 7 is not in the session as built, so the
  // change reaches only the case that makes it a human.
  g_riders.character_of[7] = 10;
  for (const Case& c : cases) {
    // The session is saved and restored around each case, and the cast is built anew, so one
    // case's damage cannot cause the refusal of the next.
    RaceSession saved = *s;
    int32_t k[3] = {2, -1, 0};
    c.breaks(s.get(), k);
    EXPECT_EQ(script_condition_mask_build(&frame, k, &mask, &status), 0) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    *s = saved;
  }
  frame.random = nullptr;
  EXPECT_EQ(script_condition_mask_build(&frame, cast, &mask, &status), 0);
  EXPECT_EQ(status, ZARN_ENODATA) << "a frame context without its generator";
  // The table is a local of this test, so it is uninstalled before the test ends.
  script_host_neighbours_install(nullptr);
  // The generator is put back so that the refusal comes from the missing neighbour table and not
  // from the frame context.
  frame.random = &random;
  EXPECT_EQ(script_condition_mask_build(&frame, cast, &mask, &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP) << "the stand-ins";
}

}  // namespace
