#include "files/archive_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/mounted_archive.h"
#include "host/common/status.h"
#include "tests/files/files_fixture.h"
#include "tests/support/big_builder.h"
#include "tests/support/check_media.h"
#include "tests/support/worker_latch.h"

namespace {

std::string member_of(uint32_t slot) { return "data/set/member" + std::to_string(slot) + ".txt"; }

// Every archive of the set, each with one member naming its slot, minus the skipped ones.
std::vector<XisoInputFile> archive_files(const std::vector<uint32_t>& skip) {
  std::vector<XisoInputFile> files;
  for (uint32_t slot = 0; slot < ARCHIVE_SET_SLOTS; ++slot) {
    bool skipped = false;
    for (uint32_t s : skip) skipped = skipped || s == slot;
    if (skipped) continue;
    files.push_back(bytes_file(archive_set_path(slot), big_build({big_member(member_of(slot), std::to_string(slot))})));
  }
  return files;
}

class ArchiveSetTest : public FilesTest {
 public:
  void TearDown() override {
    if (set.service) {
      EXPECT_TRUE(archive_set_unmount(&set));
      EXPECT_TRUE(archive_set_unmount_audio(&set));
    }
    FilesTest::TearDown();
  }
  // The mount names in the service's order.
  std::vector<std::string> mounted() {
    std::vector<std::string> names;
    for (MountedArchive* a = service->archives_head; a; a = a->next) names.push_back(a->mount_name);
    return names;
  }
  MountedArchive* slots[ARCHIVE_SET_SLOTS] = {};
  ArchiveSet set = {nullptr, slots, {}, 0, 0};
};

}  // namespace

TEST_F(ArchiveSetTest, MountsInOrderAndSkipsAnAbsentOptionalArchive) {
  start(archive_files({2}));
  ASSERT_TRUE(archive_set_mount(&set, service));
  std::vector<std::string> expect = {archive_set_path(1), archive_set_path(0), archive_set_path(3)};
  for (uint32_t slot = 4; slot < ARCHIVE_SET_SLOTS; ++slot) expect.push_back(archive_set_path(slot));
  EXPECT_EQ(mounted(), expect);
  for (uint32_t slot = 0; slot < ARCHIVE_SET_SLOTS; ++slot) EXPECT_EQ(slots[slot] == nullptr, slot == 2) << slot;
  EXPECT_EQ(contents(member_of(17).c_str()), "17");  // members open by plain path
  EXPECT_FALSE(archive_set_mount(&set, service));     // mounted once
  ASSERT_TRUE(archive_set_unmount(&set));
  EXPECT_EQ(mounted(), (std::vector<std::string>{archive_set_path(1), archive_set_path(0), archive_set_path(3)}));
  ASSERT_TRUE(archive_set_unmount_audio(&set));
  EXPECT_EQ(set.service, nullptr);
  EXPECT_TRUE(mounted().empty());
}

TEST_F(ArchiveSetTest, AMissingRequiredArchiveStopsTheMount) {
  start(archive_files({5}));
  WorkerLatch counter;
  set_handler(WorkerLatch::count, &counter);
  EXPECT_FALSE(archive_set_mount(&set, service));
  EXPECT_EQ(set.last_status.kind, FILE_STATUS_NOT_FOUND);
  EXPECT_EQ(set.last_error, ZARN_EIO);
  EXPECT_EQ(counter.call_count(), 1);
  for (uint32_t slot = 0; slot < ARCHIVE_SET_SLOTS; ++slot) EXPECT_EQ(slots[slot] != nullptr, slot <= 4) << slot;
}

TEST_F(ArchiveSetTest, UnmountStopsAtAnArchiveWithOpenMembers) {
  start(archive_files({}));
  ASSERT_TRUE(archive_set_mount(&set, service));
  FileStatus open_member = open(member_of(9).c_str());
  ASSERT_EQ(open_member.kind, FILE_STATUS_OK);
  EXPECT_FALSE(archive_set_unmount(&set));
  EXPECT_EQ(set.last_status.kind, FILE_STATUS_UNSUPPORTED);
  for (uint32_t slot = 4; slot < ARCHIVE_SET_SLOTS; ++slot) EXPECT_EQ(slots[slot] != nullptr, slot >= 9) << slot;
  close(open_member.handle);
  EXPECT_TRUE(archive_set_unmount(&set));  // the retry goes on from there
  EXPECT_TRUE(archive_set_unmount_audio(&set));
}

// The synthetic disc of the program tests holds every archive the boot requires, the
// scripts' archive the master table the script host reads first (no scripts), and of the
// optional audio archives the one with the sound system's loading-screen bank.
TEST_F(ArchiveSetTest, TheSyntheticDiscHoldsEveryRequiredArchive) {
  start(check_media_files());
  ASSERT_TRUE(archive_set_mount(&set, service));
  for (uint32_t slot = 0; slot < ARCHIVE_SET_SLOTS; ++slot) {
    EXPECT_EQ(slots[slot] != nullptr, slot >= ARCHIVE_SET_AUDIO_SLOTS || slot == 0) << slot;
  }
  EXPECT_EQ(archive_set_path(0), std::string("data/audio/audio.big"));
  EXPECT_EQ(contents("data/scripts/scdat.big|data/scripts/scmaster.dat"), std::string(4, '\0'));
}
