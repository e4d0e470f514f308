/*
 * Checks a script host opened over a small archive with one master record: claiming and closing
 * the player slots, releasing object slots, and what the master and package calls refuse. The
 * fixture opens the host before each test and steps its close to the end afterwards, so a test
 * must leave the host in a state that can close. The tests write host fields directly to reach
 * states such as a busy slot, then check the returned status and the fields together.
 */
#include "script/host/script_host_course.h"

#include <gtest/gtest.h>

#include "host/common/status.h"
#include "script/host/script_host.h"
#include "tests/support/poll.h"
#include "tests/support/script_archive.h"

namespace {

class ScriptHostCourseTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::vector<uint32_t> offsets;
    // The debug names are built first because this call fills offsets, and the master record below
    // takes its third value from offsets[0].
    std::vector<uint8_t> names = script_master_debug_bytes({"intro"}, &offsets);
    ScriptArchive a;
    a.master(script_master_bytes({{1, 100, offsets[0]}}));
    a.master_debug(names);
    ASSERT_TRUE(files.start(a));
    script_host_init(&host);
    int32_t status = 0;
    ASSERT_EQ(script_host_open(&host, files.service, 20, &status), 1) << status;
  }
  void TearDown() override {
    StepResult r = {};
    // One close call need not finish the work, so it is repeated until r.done is set. The files
    // stop afterwards, since the host was opened on their service.
    poll_until_done([&] { script_host_close(&host, &r); return r.done != 0; });
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(files.stop());
  }
  ScriptFiles files;
  ScriptHost host;
};

TEST_F(ScriptHostCourseTest, PlayerSlotsAreClaimedOnceFreshAndClosedBackToUnclaimed) {
  ScriptHost closed;
  script_host_init(&closed);
  EXPECT_EQ(script_host_players_claim(&closed), ZARN_EINVAL) << "an unopened host";
  ASSERT_EQ(script_host_players_claim(&host), ZARN_OK);
  EXPECT_EQ(host.slots_open, 1);
  EXPECT_EQ(host.slots.slots[3].result_word, -1);
  EXPECT_EQ(script_host_players_claim(&host), ZARN_EALREADY) << "the host is flagged";
  host.slots.slots[2].result_word = 5;
  ASSERT_EQ(script_host_players_close(&host), ZARN_OK);
  EXPECT_EQ(host.slots_open, 0);
  EXPECT_EQ(script_host_players_close(&host), ZARN_OK) << "nothing claimed";
  ASSERT_EQ(script_host_players_claim(&host), ZARN_OK) << "a closed set claims again";
  EXPECT_EQ(host.slots.slots[2].result_word, -1) << "every slot starts afresh";
  ASSERT_EQ(script_host_players_close(&host), ZARN_OK);
}

TEST_F(ScriptHostCourseTest, ObjectSlotsWithoutWorkReleaseAtOnceAndAHeldOneWaits) {
  StepResult r = {};
  EXPECT_EQ(script_object_slot_release(&host, 16, &r), ZARN_ERANGE);
  ASSERT_EQ(script_object_slot_release(&host, 0, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  ScriptVisibleSlot& v = host.visible[5];
  v.in_use = 1;
  v.state = SCRIPT_VISIBLE_READY;
  // The query already says busy for a slot in use with v.busy at 0, while the release is refused
  // at v.busy 1 and passes at 0.
  EXPECT_NE(script_object_slot_busy(&host, 5), 0);
  v.busy = 1;
  EXPECT_EQ(script_object_slot_release(&host, 5, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  v.busy = 0;
  ASSERT_EQ(script_object_slot_release(&host, 5, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(script_object_slot_busy(&host, 5), 0);
  EXPECT_EQ(v.in_use, 0);
  EXPECT_EQ(v.index, 5u) << "the slot keeps its place";
}

TEST_F(ScriptHostCourseTest, TheMastersAndThePackageStepsRefuseWhatTheyCannotUse) {
  int32_t error = 0;
  EXPECT_EQ(script_package_masters_load(&host, &error), 1);
  host.masters_ready = 0;
  EXPECT_EQ(script_package_masters_load(&host, &error), 0);
  EXPECT_EQ(error, ZARN_ENODATA);
  host.masters_ready = 1;
  EXPECT_EQ(script_package_main_open(&host, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL) << "no package loader";
  EXPECT_EQ(script_package_main_load_open(nullptr, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  ScriptPackageQueue queue = {};
  StepResult r = {};
  // The channel count itself is one past the last index, so it is the smallest part number out of
  // range.
  EXPECT_EQ(script_package_part_close(&queue, SCRIPT_PACKAGE_CHANNELS, &r), ZARN_ERANGE);
}

}  // namespace
