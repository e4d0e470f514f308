/*
 * Runs the bank loader through a file service on archives built by the tests, then drives it
 * through the animation manager and the boot table. A load mounts the archive, reads the member,
 * unpacks it if it is compressed, parses it, puts the bank in slot 0 and registers its clips. A
 * failed load can leave the file and the mount held until unload or release, and its first error
 * stays latched. A bound loader counts as a user of the slot table, so it has to be released
 * before the table can be freed.
 */
#include "game/rider/anim/anim_loader.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/rider/anim/anim_manager.h"
#include "files/boot/boot_neighbours.h"
#include "host/common/status.h"
#include "tests/support/anim_bank_writer.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/poll.h"

namespace {

const uint32_t kFirstClip = 0x0683D41Bu;  // clip index 0
const uint32_t kSecondClip = 0x07EAA253u;  // clip index 1

// Both clips stand at the front of the directory's list, so this bank in slot 0 gives directory
// entry 0 the location 0 and entry 1 the location 1 << 8 = 256.
std::vector<uint8_t> two_clip_bank() {
  AnimBankSpec s = anim_bank_sample(kFirstClip, 1, 1);
  AnimClipSpec second = s.clips[0];
  second.id = kSecondClip;
  s.clips.push_back(second);
  return anim_bank_bytes(s);
}

// The member name has to be the one the load looks for. The archive path may differ if that
// archive is already mounted, as the missing-archive test shows.
XisoInputFile archive_file(const std::string& path, const std::string& member, const std::vector<uint8_t>& bank) {
  return {path, anim_archive({{member, bank}})};
}

// The file service is declared first and so destroyed last, because the loader needs it until its
// release has finished.
struct LoaderRig {
  FileServiceRig files;
  AnimBankSlots slots;
  std::unique_ptr<AnimDirectory> directory = std::make_unique<AnimDirectory>();
  AnimBankLoader loader = {};

  explicit LoaderRig(const std::vector<XisoInputFile>& f) : files(f) {
    EXPECT_TRUE(files.started);
    EXPECT_EQ(anim_bank_slots_init(&slots), 0);
    *directory = {};
    anim_directory_init(directory.get(), &slots);
    EXPECT_EQ(anim_bank_loader_bind(&loader, directory.get(), &slots), 0);
    EXPECT_EQ(slots.users, 1);
  }
  ~LoaderRig() {
    StepResult r = {};
    // Release reports through done whether it has finished, so it is called again until then. The
    // checks after it mean that a test which puts a foreign bank in slot 0 must take it out again.
    poll_until_done([&] { anim_bank_loader_release(&loader, files.service, &r); return r.done != 0; });
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(slots.users, 0);
    EXPECT_EQ(slots.banks[0], nullptr);
  }
  int load(const char* path = ANIM_BANK_BASIC) { return anim_bank_loader_load(&loader, files.service, 10, path); }
};

// Compares raw bytes, padding included, so a release that leaves anything behind in the struct
// fails the check.
bool all_zero(const AnimBankLoader& l) {
  static const AnimBankLoader zero = {};
  return memcmp(&l, &zero, sizeof l) == 0;
}

TEST(AnimBankLoader, LoadsInstallsRegistersAndUnmounts) {
  const std::vector<uint8_t> bank = two_clip_bank();
  // Plain and compressed members have to give the same result. Each pass has its own rig and ends
  // with a bank loaded, so the rig's destructor also covers a release that has one to take down.
  for (bool packed : {false, true}) {
    LoaderRig rig({archive_file("data/char/anm.big", "data/char/basic.afl",
                                packed ? anim_bank_compressed(bank) : bank)});
    ASSERT_EQ(rig.load(), ANIM_LOAD_DONE) << rig.loader.error;
    ASSERT_NE(rig.slots.banks[0], nullptr);
    EXPECT_EQ(rig.slots.banks[0], rig.loader.bank);
    EXPECT_EQ(rig.slots.banks[0]->clip_count, 2u);
    EXPECT_EQ(rig.directory->locations[0], 0u);
    EXPECT_EQ(rig.directory->locations[1], 1u << 8);
    EXPECT_EQ(rig.loader.archive, nullptr);  // unmounted in the same call
    EXPECT_EQ(rig.loader.first_error, 0);
    EXPECT_EQ(rig.load(), ANIM_LOAD_BAD_ARGUMENT);  // a bank is held
    // Unload comes before close: it takes the bank out of the slot and the directory and drops the
    // file data, and close is refused as busy while the loader still holds them.
    ASSERT_EQ(anim_bank_loader_unload(&rig.loader, rig.files.service), ANIM_LOAD_DONE);
    EXPECT_EQ(rig.slots.banks[0], nullptr);
    EXPECT_EQ(rig.directory->locations[0], 255u);
    EXPECT_EQ(rig.loader.file.data, nullptr);
    ASSERT_EQ(anim_bank_loader_close(&rig.loader, rig.files.service), ANIM_LOAD_DONE);
    ASSERT_EQ(rig.load(), ANIM_LOAD_DONE);  // again after the unload
  }
}

TEST(AnimBankLoader, SlotZeroTakenIsBusyAndLeftAsItWas) {
  LoaderRig rig({archive_file("data/char/anm.big", "data/char/basic.afl", two_clip_bank())});
  AnimBank other = {};
  rig.slots.banks[0] = &other;
  EXPECT_EQ(rig.load(), ANIM_LOAD_BUSY);
  EXPECT_EQ(rig.slots.banks[0], &other);
  EXPECT_EQ(rig.loader.first_error, ZARN_EBUSY);
  EXPECT_EQ(rig.directory->locations[0], ANIM_LOCATION_NONE);
  // The local bank dies before the rig, whose destructor expects slot 0 to be empty.
  rig.slots.banks[0] = nullptr;
}

TEST(AnimBankLoader, BadFilesAreBadDataWithTheFirstErrorLatched) {
  std::vector<uint8_t> high = two_clip_bank();
  high[3] |= 0x80;
  const std::vector<uint8_t> whole = two_clip_bank();
  std::vector<uint8_t> packed = anim_bank_compressed(whole);
  // Cutting six bytes off the end leaves a stream that begins intact but stops early.
  packed.resize(packed.size() - 6);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"bit 15 of the count", high},
      {"a damaged stream", packed},
      {"15 bytes", std::vector<uint8_t>(15, 0)},
      {"clip entries past the end", std::vector<uint8_t>(whole.begin(), whole.begin() + 40)},
  };
  // The four cases sit in a valid archive, so mounting and reading succeed and the result is bad
  // data, not a file error. No bank may be left in the slot or the loader, and the rig's
  // destructor then releases a loader that still holds its file.
  for (const Case& c : cases) {
    LoaderRig rig({archive_file("data/char/anm.big", "data/char/basic.afl", c.bytes)});
    EXPECT_EQ(rig.load(), ANIM_LOAD_BAD_DATA) << c.name;
    EXPECT_EQ(rig.loader.first_error, ZARN_EIO) << c.name;
    EXPECT_EQ(rig.slots.banks[0], nullptr) << c.name;
    EXPECT_EQ(rig.loader.bank, nullptr) << c.name;
    EXPECT_EQ(anim_bank_loader_close(&rig.loader, rig.files.service), ANIM_LOAD_BUSY) << c.name;  // the file is held
  }
}

TEST(AnimBankLoader, AMissingArchiveIsToleratedWhenTheMemberIsElsewhere) {
  // Only data/other.big exists here, so the loader's own mount finds nothing. The member is still
  // found because the test mounts the other archive itself.
  LoaderRig rig({archive_file("data/other.big", "data/char/fe.afl", two_clip_bank())});
  FileJob mount = {};
  mount.kind = FILE_JOB_MOUNT;
  mount.priority = 100;
  mount.target = "data/other.big";
  mount.name = "data/other.big";
  // A job goes through submit, wait and finish in that order. Its status is read afterwards and
  // also holds the archive that the unmount job at the end needs.
  ASSERT_TRUE(file_service_submit(rig.files.service, &mount));
  int32_t error = 0;
  ASSERT_TRUE(file_service_wait(rig.files.service, &mount, &error));
  ASSERT_TRUE(file_service_finish(rig.files.service, &mount));
  ASSERT_EQ(mount.status.kind, FILE_STATUS_OK);
  EXPECT_EQ(rig.load(ANIM_BANK_FRONTEND), ANIM_LOAD_DONE) << rig.loader.error;
  EXPECT_NE(rig.slots.banks[0], nullptr);
  // The basic bank's member is nowhere: a file error, not found.
  ASSERT_EQ(anim_bank_loader_unload(&rig.loader, rig.files.service), ANIM_LOAD_DONE);
  EXPECT_EQ(rig.load(ANIM_BANK_BASIC), ANIM_LOAD_FILE_ERROR);
  EXPECT_EQ(rig.loader.first_error, ZARN_ENOENT);
  ASSERT_EQ(anim_bank_loader_unload(&rig.loader, rig.files.service), ANIM_LOAD_DONE);
  // The loader's unload does not undo this mount; the test made it, so the test takes it down.
  FileJob unmount = {};
  unmount.kind = FILE_JOB_UNMOUNT;
  unmount.priority = 100;
  unmount.target = mount.status.archive;
  ASSERT_TRUE(file_service_submit(rig.files.service, &unmount));
  ASSERT_TRUE(file_service_wait(rig.files.service, &unmount, &error));
  ASSERT_TRUE(file_service_finish(rig.files.service, &unmount));
}

// Only a plain "not found" of the archive is let pass: a file there that is no archive is a
// file error with the mount's own error, before any member is looked for.
TEST(AnimBankLoader, AnArchiveThatFailsToMountIsAFileError) {
  LoaderRig rig({{"data/char/anm.big", std::vector<uint8_t>(32, 0x41)}});
  EXPECT_EQ(rig.load(ANIM_BANK_FRONTEND), ANIM_LOAD_FILE_ERROR);
  EXPECT_EQ(rig.loader.first_error, ZARN_ENOTSUP);
  EXPECT_EQ(rig.loader.archive, nullptr);
  EXPECT_EQ(rig.slots.banks[0], nullptr);
}

// A "not found" that carries a code of its own is no plain absence: a file error with it.
TEST(AnimBankLoader, AMissingArchiveWhoseMissCarriesACodeIsAFileError) {
  LoaderRig rig({archive_file("data/other.big", "data/char/fe.afl", two_clip_bank())});
  FileJob mount = {};
  mount.kind = FILE_JOB_MOUNT;
  mount.priority = 100;
  mount.target = "data/other.big";
  mount.name = "data/other.big";
  ASSERT_TRUE(file_service_submit(rig.files.service, &mount));
  int32_t error = 0;
  ASSERT_TRUE(file_service_wait(rig.files.service, &mount, &error));
  ASSERT_TRUE(file_service_finish(rig.files.service, &mount));
  ASSERT_EQ(mount.status.kind, FILE_STATUS_OK);
  {
    // Clears the fault when the inner scope ends, so the unload and unmount below run without it.
    // The install call takes no service, so the fault is not tied to this rig and could reach
    // later tests if it stayed set.
    struct Restore {
      ~Restore() { file_service_report_fault_install(0); }
    } restore;
    file_service_report_fault_install(ZARN_EIO);
    // The member would be found in the other archive: the miss's code alone refuses.
    EXPECT_EQ(rig.load(ANIM_BANK_FRONTEND), ANIM_LOAD_FILE_ERROR);
  }
  EXPECT_EQ(rig.loader.first_error, ZARN_EIO);
  EXPECT_EQ(rig.loader.archive, nullptr);
  EXPECT_EQ(rig.slots.banks[0], nullptr);
  ASSERT_EQ(anim_bank_loader_unload(&rig.loader, rig.files.service), ANIM_LOAD_DONE);
  FileJob unmount = {};
  unmount.kind = FILE_JOB_UNMOUNT;
  unmount.priority = 100;
  unmount.target = mount.status.archive;
  ASSERT_TRUE(file_service_submit(rig.files.service, &unmount));
  ASSERT_TRUE(file_service_wait(rig.files.service, &unmount, &error));
  ASSERT_TRUE(file_service_finish(rig.files.service, &unmount));
}

TEST(AnimBankLoader, ReleaseEndsAllZeroAndBindWantsAnIdleLoader) {
  LoaderRig rig({archive_file("data/char/anm.big", "data/char/basic.afl", two_clip_bank())});
  EXPECT_EQ(anim_bank_loader_bind(&rig.loader, rig.directory.get(), &rig.slots), ZARN_EBUSY);
  AnimBankSlots other;
  // The directory is bound to the rig's slots, so a different table is a mismatch. The loader is
  // still bound at this point, yet the answer is invalid and not busy: the mismatch takes
  // precedence.
  EXPECT_EQ(anim_bank_loader_bind(&rig.loader, rig.directory.get(), &other), ZARN_EINVAL);
  ASSERT_EQ(rig.load(), ANIM_LOAD_DONE);
  StepResult r = {};
  ASSERT_EQ(anim_bank_loader_release(&rig.loader, rig.files.service, &r), 1);
  EXPECT_EQ(r.done, 1u);
  EXPECT_TRUE(all_zero(rig.loader));
  EXPECT_EQ(rig.slots.banks[0], nullptr);
  EXPECT_EQ(rig.slots.users, 0);
  EXPECT_EQ(rig.directory->locations[0], 255u);
  // Ready for a new bind.
  ASSERT_EQ(anim_bank_loader_bind(&rig.loader, rig.directory.get(), &rig.slots), 0);
}

TEST(AnimBankLoader, AReleaseAfterAFailedLoadCarriesItsError) {
  std::vector<uint8_t> high = two_clip_bank();
  high[3] |= 0x80;
  LoaderRig rig({archive_file("data/char/anm.big", "data/char/basic.afl", high)});
  EXPECT_EQ(rig.load(), ANIM_LOAD_BAD_DATA);
  EXPECT_NE(rig.loader.archive, nullptr);  // still mounted
  EXPECT_EQ(rig.load(), ANIM_LOAD_BAD_ARGUMENT);
  // The refused second load is recorded in second_error, which leaves the first failure in place.
  // Release below therefore returns 1 and still reports EIO.
  EXPECT_EQ(rig.loader.second_error, ZARN_EINVAL);
  StepResult r = {};
  ASSERT_EQ(anim_bank_loader_release(&rig.loader, rig.files.service, &r), 1);
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_TRUE(all_zero(rig.loader));
  // Release leaves the loader unbound, so a load is a bad argument until the next bind. The rig's
  // destructor then releases the zeroed loader once more, and that has to end in done as well.
  EXPECT_EQ(anim_bank_loader_load(&rig.loader, rig.files.service, 10, ANIM_BANK_BASIC), ANIM_LOAD_BAD_ARGUMENT);
}

TEST(AnimBankLoader, FileStatusKindsMapToErrors) {
  struct Case {
    int32_t kind, code, error;
  } cases[] = {{1, 0, 2},   {2, 0, 22},  {3, 0, 5},   {4, 0, 5},  {5, 0, 129},
               {6, 0, 105}, {7, 0, 16},  {8, 0, 105}, {9, 0, 5},  {3, 28, 28}};
  for (const Case& c : cases) {
    FileStatus s = {};
    s.kind = c.kind;
    s.code = c.code;
    EXPECT_EQ(anim_file_status_error(&s), c.error) << c.kind;
  }
}

TEST(AnimManager, BootStepsBuildTheDirectoryAndBindTheLoaderToTheTable) {
  FileServiceRig files({archive_file("data/char/anm.big", "data/char/basic.afl", two_clip_bank())});
  AnimManager m = {};
  EXPECT_EQ(boot_anim_set_create(&m), 6);  // the sets are not built yet
  EXPECT_EQ(m.last_error, ZARN_ENOTSUP);
  ASSERT_EQ(boot_anim_directory_create(&m), 0);
  EXPECT_EQ(boot_anim_directory_create(&m), 1);
  AnimBankSlots* slots = nullptr;
  // The table comes with a registry whose run starts at slot 10. The loader uses slot 0, so both
  // can hold banks at the same time.
  ASSERT_EQ(anim_slot_table_create(&slots, 10, 240), 1);
  ASSERT_NE(slots->registry, nullptr);
  // Gives the directory its slot table and binds the loader to it, so it has to follow the
  // directory step and precede the first load.
  ASSERT_EQ(boot_anim_slots_create(&m, slots), 0);
  EXPECT_EQ(m.directory->slots, slots);
  ASSERT_EQ(anim_bank_loader_load_basic(&m, files.service, 10), ANIM_LOAD_DONE);
  EXPECT_EQ(m.last_error, 0);
  // The wrappers copy the loader's latest error into the manager's.
  EXPECT_EQ(anim_bank_loader_load_frontend(&m, files.service, 10), ANIM_LOAD_BAD_ARGUMENT);  // a bank is held
  EXPECT_EQ(m.last_error, ZARN_EINVAL);
  EXPECT_EQ(anim_manager_close(&m, files.service), ANIM_LOAD_BUSY);
  EXPECT_EQ(m.last_error, ZARN_EBUSY);
  // A successful call writes 0 to last_error, which clears the busy left by the refused close.
  ASSERT_EQ(anim_manager_unload(&m, files.service), ANIM_LOAD_DONE);
  EXPECT_EQ(m.last_error, 0);
  ASSERT_EQ(anim_bank_loader_load_basic(&m, files.service, 10), ANIM_LOAD_DONE);
  // The read queue's banks go to the registry's slots.
  const std::vector<uint8_t> bank = two_clip_bank();
  AnimLeafResult added;
  ASSERT_EQ(anim_leaf_ops()->load(slots, 7, bank.data(), bank.size(), &added), 0);
  EXPECT_EQ(added.slot, 10);
  EXPECT_EQ(added.loaded, 1);
  int32_t error = 0;
  // Freeing the table now would leave the manager's loader and directory pointing at freed memory,
  // so the call is refused and slots stays set.
  EXPECT_EQ(anim_slot_table_free(&slots, &error), 0);  // the loader is bound
  EXPECT_EQ(error, ZARN_EBUSY);
  AnimUnloadResult removed;
  ASSERT_EQ(anim_leaf_ops()->unload(slots, 7, &removed), 1);
  EXPECT_EQ(removed.done, 1);
  StepResult r = {};
  // The manager's release drops its directory but leaves the table to the caller, so the registry
  // can still take a bank through it below.
  ASSERT_EQ(anim_manager_release(&m, files.service, &r), 1);
  EXPECT_EQ(m.directory, nullptr);
  ASSERT_EQ(anim_leaf_ops()->load(slots, 8, bank.data(), bank.size(), &added), 0);
  ASSERT_EQ(anim_slot_table_free(&slots, &error), 1);  // the registry's banks go with it
  EXPECT_EQ(slots, nullptr);
}

TEST(AnimManager, BootTableEntriesRunTheStepsOnTheTable) {
  FileServiceRig files({archive_file("data/char/anm.big", "data/char/basic.afl", two_clip_bank())});
  // A copy of the unbuilt table, so filling in the animation entries leaves the shared defaults as
  // they are.
  BootNeighbours t = *boot_neighbours_unbuilt();
  anim_fill_boot_neighbours(&t);
  AnimManager m = {};
  AnimBankSlots* slots = nullptr;
  ASSERT_EQ(t.anim_slot_table_init(t.context, &slots, 10, 240), 1);
  EXPECT_EQ(t.anim_slot_table_init(t.context, &slots, 10, 240), 0);  // the slot is taken
  // The rows run in order on one manager, so they cannot be reordered: step 2 is refused until
  // step 1 has built the directory, step 1 is refused the second time, and step 3 is refused
  // outright.
  struct Step {
    uint32_t step;
    int32_t result, detail;
  } steps[] = {{2, ANIM_SETUP_BAD_ARGUMENT, 0},  // no directory yet
               {0, ANIM_SETUP_FAILED, ZARN_ENOTSUP},
               {1, ANIM_SETUP_DONE, 0},
               {1, ANIM_SETUP_BAD_ARGUMENT, 0},
               {2, ANIM_SETUP_DONE, 0},
               {3, ANIM_SETUP_BAD_ARGUMENT, 0}};
  for (const Step& s : steps) {
    // Starts at -1 so that an expected 0 proves the call wrote it.
    int32_t detail = -1;
    EXPECT_EQ(t.anim_manager_setup(t.context, &m, s.step, &detail), s.result) << s.step;
    EXPECT_EQ(detail, s.detail) << s.step;
  }
  int32_t error = -1;
  // Step 2 succeeds before the manager has a table; attach supplies the table and its registry,
  // and works once.
  ASSERT_EQ(t.anim_slot_table_attach(t.context, slots, &m, &error), 1);
  EXPECT_EQ(m.slots, slots);
  EXPECT_EQ(m.registry, slots->registry);
  EXPECT_EQ(t.anim_slot_table_attach(t.context, slots, &m, &error), 0);  // once
  EXPECT_EQ(error, ZARN_EINVAL);
  const AnimLeafOps* ops = t.anim_leaf_ops(t.context);
  ASSERT_EQ(ops, anim_leaf_ops());
  const std::vector<uint8_t> bank = two_clip_bank();
  AnimLeafResult added;
  ASSERT_EQ(ops->load(slots, 3, bank.data(), bank.size(), &added), 0);
  EXPECT_EQ(added.slot, 10);
  EXPECT_EQ(t.anim_slot_table_release(t.context, &slots, &error), 0);  // the loader is bound
  EXPECT_EQ(error, ZARN_EBUSY);
  // The manager goes first, since its bound loader is what made the table's release fail just
  // above.
  ASSERT_EQ(t.anim_manager_release(t.context, &m, files.service, &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(m.slots, nullptr);
  ASSERT_EQ(t.anim_slot_table_release(t.context, &slots, &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(slots, nullptr);
  EXPECT_EQ(t.anim_slot_table_release(t.context, &slots, &error), 1);  // nothing left
}

}  // namespace
