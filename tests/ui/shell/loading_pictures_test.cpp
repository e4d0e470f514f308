/*
 * Runs the loading screen's picture set, the blocking file job helper and the loading sound
 * against in-memory archives and a recording sound table. A picture set goes through init, begin,
 * load and end: begin mounts an archive, a good load turns members into texture slots and unmounts
 * it, and end releases what is left, also after a failure. The sound follows a similar pattern,
 * with start recording a handle in the shared holder and stop repeated until the sound system
 * reports it stopped. Both records latch a failure, and the tests check what may still be called
 * afterwards.
 */
#include "ui/shell/loading_pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/boot/boot_neighbours.h"
#include "gfx/draw/texture_slot_table.h"
#include "tests/support/big_builder.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/shpx_builder.h"
#include "ui/core/shell_context.h"

namespace {

// Fills 64 bytes, 4 by 4 by 4, with one shade and wraps them as a single-entry picture file.
std::vector<uint8_t> picture_bytes(uint8_t shade) {
  ShpxTestImage image;
  image.data.assign(4 * 4 * 4, shade);
  ShpxTestFile file;
  ShpxTestEntry entry;
  entry.block = shpx_image_block(image);
  file.entries.push_back(entry);
  return shpx_file(file);
}

// Two members decode as pictures and the third is plain text, so a test can tell a member that is
// absent from one that exists but is no picture.
std::vector<XisoInputFile> portrait_files() {
  std::vector<BigMember> members = {big_member("one_flat.xsh", picture_bytes(0x20)),
                                    big_member("two_flat.xsh", picture_bytes(0x60)),
                                    big_member("text.xsh", std::string("not a picture at all"))};
  XisoInputFile archive;
  archive.path = "data/ui/charpic.big";
  archive.data = big_build(members);
  return {archive};
}

struct PictureRig {
  // The services and shell hold pointers to the rig's own fields, among them the priority and the
  // services record, so a rig must stay where it was built. picture_set_init has to run before any
  // other call on the set: a merely zeroed set is refused by end with 22.
  explicit PictureRig(std::vector<XisoInputFile> list) : files(list) {
    services.file_service = files.service;
    services.draw_context = draw.d;
    services.read_priority = &priority;
    shell.services = &services;
    picture_set_init(&set);
  }
  // The body runs before the members are destroyed, so the set is ended while the file service and
  // draw context still exist. Ending it again after a test already did so simply succeeds.
  ~PictureRig() {
    int err = 0;
    if (set.ready) picture_set_end(&set, &err);
  }
  // Asks the draw context's slot table directly, so a test sees whether the texture really exists
  // and not just what the set believes.
  bool live(int32_t selector) { return texture_slot_at(&draw.d->textures, selector) != nullptr; }

  FileServiceRig files;
  DrawRig draw;
  int32_t priority = 10;
  ModuleServices services = {};
  ShellContext shell = {};
  PictureSet set = {};
};

TEST(PictureSet, TwoPortraitsBecomeTexturesAndTheArchiveIsUnmountedAgain) {
  PictureRig r(portrait_files());
  ASSERT_TRUE(r.files.started);
  int err = -1;
  ASSERT_TRUE(picture_set_begin(&r.set, &r.shell, PICTURE_ARCHIVE_PORTRAITS, &err)) << err;
  // The archive stays mounted between begin and load. A successful load unmounts it, which is why
  // the pointer is null right after the load.
  EXPECT_NE(r.set.archive, nullptr);
  const char* names[2] = {"|one_flat.xsh", "|two_flat.xsh"};
  ASSERT_TRUE(picture_set_load(&r.set, names, 2, &err)) << err;
  EXPECT_EQ(r.set.count, 2u);
  EXPECT_EQ(r.set.archive, nullptr);
  int32_t first = r.set.selectors[0], second = r.set.selectors[1];
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_TRUE(r.live(first));
  EXPECT_TRUE(r.live(second));
  // A second load on the same set is refused: the pictures are already there.
  EXPECT_FALSE(picture_set_load(&r.set, names, 1, &err));
  EXPECT_EQ(err, 22);
  ASSERT_TRUE(picture_set_end(&r.set, &err)) << err;
  EXPECT_FALSE(r.live(first));
  EXPECT_FALSE(r.live(second));
  // End returns the set to its initialised state, not to zero: ready stays 1 while begun drops to
  // 0 and the selectors go back to -1.
  EXPECT_EQ(r.set.ready, 1u);
  EXPECT_EQ(r.set.begun, 0u);
  EXPECT_EQ(r.set.selectors[0], -1);
  EXPECT_EQ(r.set.selectors[1], -1);
}

TEST(PictureSet, WithoutAnArchiveBeginAndAnEmptyLoadSucceedAtOnce) {
  PictureRig r(file_service_one_file());
  ASSERT_TRUE(r.files.started);
  int err = -1;
  ASSERT_TRUE(picture_set_begin(&r.set, &r.shell, PICTURE_ARCHIVE_COURSES, &err)) << err;
  // The begun flag, not the archive pointer, records that begin succeeded. Code that tests the
  // pointer to see whether a set is in use would misjudge this case.
  EXPECT_EQ(r.set.archive, nullptr);
  EXPECT_EQ(r.set.begun, 1u);
  const char* names[2] = {nullptr, nullptr};
  // A count of zero is valid and the null entries are not looked at, yet the array pointer itself
  // must be non-null, as the refusal test shows.
  EXPECT_TRUE(picture_set_load(&r.set, names, 0, &err)) << err;
  EXPECT_EQ(r.set.selectors[0], -1);
  EXPECT_TRUE(picture_set_end(&r.set, &err)) << err;
}

TEST(PictureSet, RefusesBadNamesCountsArchivesAndStates) {
  PictureRig r(portrait_files());
  ASSERT_TRUE(r.files.started);
  int err = 0;
  EXPECT_FALSE(picture_set_begin(&r.set, &r.shell, 2, &err));
  EXPECT_EQ(err, 22);
  ShellContext bare = {};
  EXPECT_FALSE(picture_set_begin(&r.set, &bare, 0, &err));
  EXPECT_EQ(err, 22);
  const char* good[2] = {"|one_flat.xsh", "|two_flat.xsh"};
  // The set is initialised here but not begun, so even good names are refused.
  EXPECT_FALSE(picture_set_load(&r.set, good, 1, &err));  // not begun
  EXPECT_EQ(err, 22);
  ASSERT_TRUE(picture_set_begin(&r.set, &r.shell, 0, &err)) << err;
  EXPECT_FALSE(picture_set_begin(&r.set, &r.shell, 0, &err));
  EXPECT_EQ(err, 22);
  // A name needs a leading bar and at least one character after it, and the count may not exceed
  // two. The fourth row has a good first name and a bad second one, so names must be checked
  // before anything is loaded.
  struct Case {
    const char* names[2];
    uint32_t count;
  } cases[] = {
      {{"|", "|two_flat.xsh"}, 1},
      {{"one_flat.xsh", nullptr}, 1},
      {{nullptr, nullptr}, 1},
      {{"|one_flat.xsh", "|"}, 2},
      {{"|one_flat.xsh", "|two_flat.xsh"}, 3},
  };
  for (const Case& c : cases) {
    err = 0;
    EXPECT_FALSE(picture_set_load(&r.set, c.names, c.count, &err)) << c.count;
    EXPECT_EQ(err, 22) << c.count;
    // A set with a latched error also answers 22 to a load. Without this check a row could pass
    // because of the row before it rather than because of its own arguments.
    EXPECT_EQ(r.set.error, 0u);  // a refused call latches nothing
  }
  EXPECT_FALSE(picture_set_load(&r.set, nullptr, 0, &err));
  EXPECT_EQ(err, 22);
  EXPECT_FALSE(picture_set_begin(nullptr, &r.shell, 0, nullptr));
}

TEST(PictureSet, AMissingOrForeignMemberFailsTheLoadAndEndStillReleasesEverything) {
  struct Case {
    const char* second;
    // The absent member's code comes from the file layer, so that row only demands something
    // non-zero. The text member is found but is not a picture, which gives 22.
    int expected;  // 0: any non-zero code
  } cases[] = {{"|absent.xsh", 0}, {"|text.xsh", 22}};
  for (const Case& c : cases) {
    PictureRig r(portrait_files());
    ASSERT_TRUE(r.files.started);
    int err = 0;
    ASSERT_TRUE(picture_set_begin(&r.set, &r.shell, 0, &err)) << err;
    const char* names[2] = {"|one_flat.xsh", c.second};
    EXPECT_FALSE(picture_set_load(&r.set, names, 2, &err)) << c.second;
    if (c.expected) {
      EXPECT_EQ(err, c.expected) << c.second;
    }
    EXPECT_NE(err, 0) << c.second;
    EXPECT_EQ(r.set.error, (uint32_t)err);
    EXPECT_EQ(r.set.selectors[1], -1);
    // The first picture had already become a texture when the second failed. The set keeps its
    // selector so that end can release it; clearing it here would leak the slot.
    int32_t first = r.set.selectors[0];
    ASSERT_GE(first, 0);
    // The latched failure refuses further loads; end unmounts and frees the texture.
    EXPECT_FALSE(picture_set_load(&r.set, names, 1, &err));
    EXPECT_EQ(err, 22);
    EXPECT_NE(r.set.archive, nullptr);
    // The result is deliberately left open; what matters is the state afterwards: no archive, no
    // texture and begun back at 0.
    picture_set_end(&r.set, &err);
    EXPECT_EQ(r.set.archive, nullptr);
    EXPECT_FALSE(r.live(first));
    EXPECT_EQ(r.set.begun, 0u);
  }
}

TEST(PictureSet, EndWithTheSecondSelectorUnsetReleasesOnlyTheFirstTexture) {
  PictureRig r(portrait_files());
  ASSERT_TRUE(r.files.started);
  int err = 0;
  std::vector<uint8_t> other_block = shpx_image_block(ShpxTestImage{});
  // An unrelated texture is created first in the same slot table. If end treated the unset
  // selector -1 as a real slot, this bystander could be the one released.
  int32_t other = -1;
  TextureCreateReport report = {};
  ASSERT_TRUE(texture_slot_create(r.draw.d, -1, 1, other_block.data(), other_block.size(), &other, &report));
  ASSERT_TRUE(picture_set_begin(&r.set, &r.shell, 0, &err)) << err;
  const char* names[2] = {"|two_flat.xsh", nullptr};
  ASSERT_TRUE(picture_set_load(&r.set, names, 1, &err)) << err;
  int32_t first = r.set.selectors[0];
  ASSERT_GE(first, 0);
  EXPECT_EQ(r.set.selectors[1], -1);
  ASSERT_TRUE(picture_set_end(&r.set, &err)) << err;
  EXPECT_FALSE(r.live(first));
  EXPECT_TRUE(r.live(other));
  // The set never owned this texture, so the test releases it itself.
  EXPECT_TRUE(texture_slot_release(r.draw.d, other));
  // A set never begun ends at once.
  EXPECT_TRUE(picture_set_end(&r.set, &err));
  PictureSet zero = {};
  EXPECT_FALSE(picture_set_end(&zero, &err));
  EXPECT_EQ(err, 22);
}

TEST(FileJobRun, ReportsTheJobsCodeOrFiveAndSucceedsOnlyOnACleanStatus) {
  FileServiceRig files(portrait_files());
  ASSERT_TRUE(files.started);
  int err = -1;
  FileJob mount = {};
  mount.kind = FILE_JOB_MOUNT;
  mount.priority = 100;
  // A mount job names its archive by path, while the unmount job below takes the archive pointer
  // that the mount left in its status. The mount's status must therefore be read before the
  // unmount is built.
  mount.target = "data/ui/charpic.big";
  mount.name = "data/ui/charpic.big";
  ASSERT_TRUE(file_job_run(files.service, &mount, &err)) << err;
  ASSERT_NE(mount.status.archive, nullptr);
  FileJob unmount = {};
  unmount.kind = FILE_JOB_UNMOUNT;
  unmount.priority = 100;
  unmount.target = mount.status.archive;
  EXPECT_TRUE(file_job_run(files.service, &unmount, &err)) << err;
  FileJob missing = {};
  missing.kind = FILE_JOB_MOUNT;
  missing.priority = 100;
  missing.target = "data/ui/none.big";
  missing.name = "data/ui/none.big";
  EXPECT_FALSE(file_job_run(files.service, &missing, &err));
  EXPECT_NE(err, 0);
  // The error pointer is optional for this helper: the failure is still reported through the
  // return value.
  EXPECT_FALSE(file_job_run(files.service, &missing, nullptr));
  EXPECT_FALSE(file_job_run(nullptr, &missing, &err));
  EXPECT_EQ(err, 22);
}

// ---- the loading-screen sound --------------------------------------------------------

struct SoundDouble {
  int start_rc = 0;
  uint32_t second = 0;
  uint32_t taken = 1;
  int32_t handle = 7;
  int stop_calls = 0;
  int start_calls = 0;
  // Compared with the running count of stop calls. With 2, the first call answers stop_rc_pending
  // with the stopped flag at 0, and the second answers 0 with the flag at 1.
  int stops_until_done = 1;  // the stop call that reports the sound stopped
  int stop_rc_pending = 16;
  int32_t stopped_handle = -1;
  // The table carries this object's address as its context, so a copied double would still record
  // into the original.
  LoadingSoundOps ops = {this, start, stop};

  // The outputs are written even when start_rc is a failure, which lets a test check that the
  // caller ignores the handle and the slot flag in that case.
  static int start(void* c, SoundSystem*, int32_t* handle, uint32_t* second, uint32_t* taken) {
    SoundDouble* d = static_cast<SoundDouble*>(c);
    d->start_calls++;
    *handle = d->handle;
    *second = d->second;
    *taken = d->taken;
    return d->start_rc;
  }
  static int stop(void* c, SoundSystem*, int32_t handle, uint32_t* stopped) {
    SoundDouble* d = static_cast<SoundDouble*>(c);
    d->stop_calls++;
    d->stopped_handle = handle;
    *stopped = d->stop_calls >= d->stops_until_done ? 1u : 0u;
    return *stopped ? 0 : d->stop_rc_pending;
  }
};

struct SoundRig {
  // Declare the double before the rig. The rig is then destroyed first and puts the previous table
  // back while the double is still alive. A null double installs no table, which makes start
  // answer 129.
  explicit SoundRig(SoundDouble* d) { old = loading_sound_ops_install(d ? &d->ops : nullptr); }
  ~SoundRig() { loading_sound_ops_install(old); }
  const LoadingSoundOps* old = nullptr;
  // The double never looks at the system pointer, so it only has to be non-null. The final -1 is
  // the empty value of loading_sound.
  ShellSoundHolder holder = {reinterpret_cast<SoundSystem*>(0x40), nullptr, nullptr, nullptr, nullptr, -1};
  LoadingSound sound = {};
};

TEST(LoadingSound, StartsIntoTheHolderAndAStopIsRetriedUntilTheSoundHasStopped) {
  SoundDouble d;
  d.stops_until_done = 2;
  SoundRig r(&d);
  int err = -1;
  ASSERT_TRUE(loading_sound_start(&r.sound, &r.holder, &err)) << err;
  EXPECT_EQ(r.holder.loading_sound, 7);
  EXPECT_EQ(r.sound.active, 1u);
  EXPECT_EQ(r.sound.slot_taken, 1u);
  EXPECT_FALSE(loading_sound_start(&r.sound, &r.holder, &err));  // already active
  EXPECT_EQ(err, 22);
  EXPECT_EQ(d.start_calls, 1);
  // Code 16 means the sound is still stopping. The record stays active and the holder keeps handle
  // 7, since the retry needs both.
  EXPECT_FALSE(loading_sound_stop(&r.sound, &err));
  EXPECT_EQ(err, 16);
  EXPECT_EQ(r.sound.active, 1u);
  EXPECT_EQ(r.holder.loading_sound, 7);
  ASSERT_TRUE(loading_sound_stop(&r.sound, &err)) << err;
  EXPECT_EQ(d.stopped_handle, 7);
  EXPECT_EQ(r.holder.loading_sound, -1);
  EXPECT_EQ(r.sound.handle, -1);
  EXPECT_EQ(r.sound.active, 0u);
  EXPECT_EQ(r.sound.holder, nullptr);
  // A second stop after a completed one: the record is no longer active.
  EXPECT_FALSE(loading_sound_stop(&r.sound, &err));
  EXPECT_EQ(err, 22);
  EXPECT_EQ(d.stop_calls, 2);
}

TEST(LoadingSound, AFailedStartWithoutASlotStopsWithoutTouchingTheSoundSystem) {
  struct Case {
    int rc;
    uint32_t second;
    // In the last row start itself returns 0 but reports a second code of 3, and the caller turns
    // that into 5. Both results have to be zero for a start to count as good.
    int expected;
  } cases[] = {{129, 0, 129}, {16, 0, 16}, {0, 3, 5}};
  for (const Case& c : cases) {
    SoundDouble d;
    d.start_rc = c.rc;
    d.second = c.second;
    d.taken = 1;  // a failed start keeps no slot whatever the table says
    SoundRig r(&d);
    int err = 0;
    EXPECT_FALSE(loading_sound_start(&r.sound, &r.holder, &err));
    EXPECT_EQ(err, c.expected);
    EXPECT_EQ(r.sound.error, (uint32_t)c.expected);
    // A failed start still marks the record active, and an active record refuses another start.
    // The caller must therefore stop it even though no sound is playing; that stop clears the flag
    // without calling the table.
    EXPECT_EQ(r.sound.active, 1u);
    EXPECT_EQ(r.holder.loading_sound, -1);
    EXPECT_TRUE(loading_sound_stop(&r.sound, &err)) << err;
    EXPECT_EQ(d.stop_calls, 0);
    EXPECT_EQ(r.sound.active, 0u);
  }
  // The unbuilt table answers 129 and leaves nothing to stop.
  SoundRig r(nullptr);
  int err = 0;
  EXPECT_FALSE(loading_sound_start(&r.sound, &r.holder, &err));
  EXPECT_EQ(err, 129);
  EXPECT_TRUE(loading_sound_stop(&r.sound, &err));
}

TEST(LoadingSound, RefusesAMissingHolderOrSystemAndANegativeHandleNeedsNoStop) {
  SoundDouble d;
  SoundRig r(&d);
  int err = 0;
  EXPECT_FALSE(loading_sound_start(&r.sound, nullptr, &err));
  EXPECT_EQ(err, 22);
  // A zeroed holder has no sound system. The refusals leave the record inactive, so the stop that
  // follows is refused too and the table is never called.
  ShellSoundHolder empty = {};
  EXPECT_FALSE(loading_sound_start(&r.sound, &empty, &err));
  EXPECT_EQ(err, 22);
  EXPECT_FALSE(loading_sound_stop(&r.sound, &err));
  EXPECT_EQ(err, 22);
  EXPECT_EQ(d.start_calls, 0);
  // A start may succeed and still hand back a negative handle. There is nothing to stop then, so
  // stop finishes the record without calling the table.
  d.handle = -1;
  ASSERT_TRUE(loading_sound_start(&r.sound, &r.holder, &err));
  EXPECT_TRUE(loading_sound_stop(&r.sound, &err));
  EXPECT_EQ(d.stop_calls, 0);
  EXPECT_FALSE(loading_sound_start(&r.sound, &r.holder, nullptr));
}

}  // namespace
