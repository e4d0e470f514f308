/*
 * Saves the wave slots of a slot job to a memory stream and restores them into the same kind of
 * course. A restore has two phases: the read stages the record and marks the job as restoring, and
 * the commit resolves the handles and replaces the slots one by one. A cancel gives back whatever
 * is staged, also after a failure or a commit that stopped halfway. The tests use borrow counts,
 * live meshes and the job's guard fields to show that nothing is left over.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "game/actors/slot_job.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "tests/support/class_record_rig.h"
#include "tests/support/slot_job_rig.h"

namespace {

// A course with four quad objects; objects 0 and 1 share a wave, 2 has its own.
struct JobWorld {
  RecordStreamDouble streams;
  SlotJobRig rig;
  WorldObject* o[4] = {};
  explicit JobWorld(bool fill) {
    for (WorldObject*& x : o) x = rig.object();
    // Equal parameters put objects 0 and 1 together in slot 0; the different ones give object 2
    // slot 1. That makes two meshes and three handles in a record.
    if (fill) {
      EXPECT_EQ(rig.add(o[0], wave_params_lively()), 0);
      EXPECT_EQ(rig.add(o[1], wave_params_lively()), 0);
      EXPECT_EQ(rig.add(o[2], wave_params_lively(1.0f)), 0);
    }
  }
  const ActorSpawnContext* tables() { return &rig.actors.world.context; }
  std::vector<uint8_t> save(int* rc = nullptr) {
    MemoryStream s;
    // A refused save is expected to leave the stream empty, so callers can test the bytes as well
    // as the answer.
    int r = slot_job_save(rig.job(), &s);
    if (rc) *rc = r;
    return s.bytes;
  }
  // read + commit; the first failing answer.
  int restore(const std::vector<uint8_t>& bytes, SlotJobStaging** st) {
    MemoryStream s;
    s.bytes = bytes;
    int out = 0;
    // After a failure the staging can still be in st, and the caller must then cancel it. A commit
    // that completes sets st to null.
    int rc = slot_job_restore_read(st, rig.job(), tables(), &s, &out);
    if (rc != ZARN_OK) return rc;
    EXPECT_EQ(out, 1);
    return slot_job_restore_commit(st, &out);
  }
};

TEST(SlotJobRecord, AnEmptySlotIs96BytesWithCount0) {
  JobWorld w(false);
  int rc = -1;
  std::vector<uint8_t> b = w.save(&rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(b.size(), 15u * 96u);
  // In an empty slot the four bytes at 88 are all ones, the count byte at 92 is 0 and the three
  // bytes after it are zero.
  for (uint32_t i = 0; i < 15; ++i) {
    EXPECT_EQ(load_le32(b.data() + 96 * i + 88), 0xFFFFFFFFu) << i;
    EXPECT_EQ(b[96 * i + 92], 0) << i;
    for (uint32_t k = 93; k < 96; ++k) EXPECT_EQ(b[96 * i + k], 0) << i << " byte " << k;
  }
  w.rig.teardown();
}

TEST(SlotJobRecord, ASlotOfSixtyEntriesIsTaken) {
  JobWorld w(false);
  std::vector<uint8_t> b = w.save();
  ASSERT_EQ(b.size(), 15u * 96u);
  // Slot 0 with 60 entries, all empty.
  b[92] = 60;
  // 60 handles of 4 bytes make 240 bytes, placed right after slot 0's header, so the header of
  // slot 1 moves from 96 to 336. An all-ones handle is restored as a null object and still counts
  // as an entry.
  b.insert(b.begin() + 96, 240, 0xFF);
  SlotJobStaging* st = nullptr;
  ASSERT_EQ(w.restore(b, &st), 0);
  EXPECT_EQ(w.rig.job()->slots[0].object_count, 60u);
  EXPECT_EQ(w.rig.job()->slots[0].objects[59], nullptr);
  EXPECT_EQ(w.save(), b);
  w.rig.teardown();
}

TEST(SlotJobRecord, RoundTripsIntoAFreshCourse) {
  std::vector<uint8_t> first;
  {
    JobWorld w(true);
    first = w.save();
    w.rig.teardown();
  }
  // 15 * 96 + 3 * 4 = 1452 bytes: a header for each slot, used or not, and a handle for each
  // object.
  ASSERT_EQ(first.size(), 15u * 96u + 3u * 4u);
  EXPECT_EQ(first[92], 2);
  JobWorld fresh(false);
  // Taken before the restore, because the fresh objects may already have borrows of their own; the
  // restore must add exactly one.
  uint64_t borrows = fresh.o[0]->borrows;
  uint32_t parities[15];
  for (uint32_t i = 0; i < 15; ++i) parities[i] = fresh.rig.job()->slots[i].parity;
  SlotJobStaging* st = nullptr;
  ASSERT_EQ(fresh.restore(first, &st), 0);
  EXPECT_EQ(st, nullptr);
  SlotJob* job = fresh.rig.job();
  // The live slots keep their upload parities; only slots with objects draw new phases.
  for (uint32_t i = 0; i < 15; ++i) {
    EXPECT_EQ(job->slots[i].parity, parities[i]) << i;
    if (job->slots[i].object_count) continue;
    for (float phase : job->slots[i].phases) EXPECT_EQ(phase, 0.0f) << i;
  }
  EXPECT_NE(job->slots[0].phases[0], 0.0f);
  EXPECT_EQ(job->restoring, 0u);
  EXPECT_EQ(job->members, 0u);
  EXPECT_EQ(job->slots[0].objects[0], fresh.o[0]);
  EXPECT_EQ(job->slots[0].objects[1], fresh.o[1]);
  EXPECT_EQ(job->slots[0].active, 1u);
  EXPECT_EQ(job->slots[2].active, 0u);
  EXPECT_EQ(fresh.o[0]->borrows, borrows + 1);
  // One mesh for each slot with objects, not one for each object.
  EXPECT_EQ(fresh.rig.mesh.live_meshes(), 2u);
  EXPECT_EQ(fresh.save(), first);
  // The restored slots animate.
  EXPECT_EQ(slot_job_update(job), 0);
  fresh.rig.teardown();
}

TEST(SlotJobRecord, BadRecordsAreRefusedAndCancelGivesEverythingBack) {
  std::vector<uint8_t> good;
  {
    JobWorld w(true);
    good = w.save();
    w.rig.teardown();
  }
  // Where the record's handles are.
  std::vector<size_t> at;
  // Handles follow their slot's header directly, so positions depend on the counts before them.
  // Slot 0 has handles at 96 and 100, slot 1's header starts at 104 and its handle is at 200.
  for (size_t p = 0, slot = 0; slot < 15; ++slot) {
    uint32_t n = good[p + 92];
    p += 96;
    for (uint32_t k = 0; k < n; ++k, p += 4) at.push_back(p);
  }
  ASSERT_EQ(at.size(), 3u);
  // Each edit spoils one thing in a copy of a good record. Dropping the last byte cuts into slot
  // 14's header, since that slot has no handles. The short handles end at 102, two bytes into the
  // second handle. The doubled handle puts object 0 in both slot 0 and slot 1.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    int want;
  } cases[] = {
      {"count above 60", [](std::vector<uint8_t>& b) { b[92] = 61; }, ZARN_ERANGE},
      {"short header", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }, ZARN_ENODATA},
      {"short handles", [&](std::vector<uint8_t>& b) { b.resize(at[1] + 2); }, ZARN_ENODATA},
      {"unresolved handle", [&](std::vector<uint8_t>& b) { store_le32(b.data() + at[0], 0x7700); }, ZARN_ENODATA},
      {"a handle named twice",
       [&](std::vector<uint8_t>& b) { store_le32(b.data() + at[2], load_le32(b.data() + at[0])); }, ZARN_ENOTSUP},
  };
  for (const Case& c : cases) {
    JobWorld w(false);
    std::vector<uint8_t> b = good;
    c.edit(b);
    uint64_t borrows = w.o[0]->borrows;
    SlotJobStaging* st = nullptr;
    EXPECT_EQ(w.restore(b, &st), c.want) << c.name;
    // A failed restore keeps its staging so that the error can be asked for and the cancel can
    // return what was taken.
    ASSERT_NE(st, nullptr) << c.name;
    EXPECT_EQ(slot_job_restore_error(st), c.want) << c.name;
    int out = 0;
    EXPECT_EQ(slot_job_restore_commit(&st, &out), c.want) << c.name;  // latched
    StepResult r;
    // The cancel itself succeeds; the error that stopped the restore is reported in the result
    // instead.
    EXPECT_EQ(slot_job_restore_cancel(&st, &r), 0) << c.name;
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, c.want) << c.name;
    EXPECT_EQ(w.rig.job()->restoring, 0u);
    EXPECT_EQ(w.rig.job()->members, 0u);
    EXPECT_EQ(w.o[0]->borrows, borrows) << c.name;
    EXPECT_EQ(w.rig.mesh.live_meshes(), 0u) << c.name;
    w.rig.teardown();
  }
}

// A cancel after the commit replaced slot 0 and stopped at slot 1's held mesh: slot 0 is
// cleared, slot 1 keeps its live objects, and every staged borrow and mesh goes back.
TEST(SlotJobRecord, ACancelAfterAPartCommitClearsTheReplacedSlots) {
  std::vector<uint8_t> b;
  {
    JobWorld w(true);
    b = w.save();
    w.rig.teardown();
  }
  JobWorld w(true);
  SlotJob* job = w.rig.job();
  ASSERT_EQ(job->slots[0].object_count, 2u);
  ASSERT_EQ(job->slots[1].object_count, 1u);
  // Both counts include the live borrow of the filled job, which is the base for the comparisons
  // after the cancel.
  uint64_t shared = w.o[0]->borrows, own = w.o[2]->borrows;
  MemoryStream s;
  s.bytes = b;
  SlotJobStaging* st = nullptr;
  int out = 0;
  ASSERT_EQ(slot_job_restore_read(&st, job, w.tables(), &s, &out), 0);
  w.rig.mesh.held = job->slots[1].mesh;
  EXPECT_EQ(slot_job_restore_commit(&st, &out), ZARN_EBUSY);
  // The commit had finished slot 0 and was waiting at slot 1, so the cancel has one replaced slot
  // to clear.
  ASSERT_EQ(st->commit_slot, 1u);
  w.rig.mesh.held = nullptr;
  StepResult r;
  ASSERT_EQ(slot_job_restore_cancel(&st, &r), 0);
  EXPECT_EQ(st, nullptr);
  EXPECT_EQ(r.done, 1u);
  // A busy commit can be tried again, so unlike a bad record it leaves no error in the staging.
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(job->slots[0].object_count, 0u);
  EXPECT_EQ(job->slots[0].mesh, nullptr);
  EXPECT_EQ(job->slots[1].object_count, 1u);
  // Replacing slot 0 dropped its old borrow and the cancel dropped the new one, so the count ends
  // one below the start.
  EXPECT_EQ(w.o[0]->borrows, shared - 1) << "slot 0's borrow went with the slot";
  EXPECT_EQ(w.o[2]->borrows, own) << "the staged borrow came back, the live one stays";
  // Only slot 1's live mesh remains: slot 0 has none, and the staged meshes are gone.
  EXPECT_EQ(w.rig.mesh.live_meshes(), 1u);
  EXPECT_EQ(job->restoring, 0u);
  EXPECT_EQ(job->members, 0u);
  w.rig.teardown();
}

// Handles name objects of the course's own tables: tables of another world, or ones being
// rebuilt, fail the commit with 120 before anything is borrowed or replaced.
TEST(SlotJobRecord, ACommitResolvesOnlyInTheCoursesIdleTables) {
  std::vector<uint8_t> b;
  {
    JobWorld w(true);
    b = w.save();
    w.rig.teardown();
  }
  for (int edit = 0; edit < 2; ++edit) {
    JobWorld w(true);
    WorldObjectTable other = {};
    // Kept so that the real tables can be put back before teardown. The first round swaps the
    // course's tables for an empty one, the second marks the right table as busy.
    const WorldObjectTable* course = w.rig.actors.world.neighbours.course_tables;
    if (edit == 0)
      w.rig.actors.world.neighbours.course_tables = &other;
    else
      w.rig.actors.world.table.busy = 1;
    SlotJob* job = w.rig.job();
    WorldObject* live = job->slots[0].objects[0];
    uint64_t borrows = w.o[0]->borrows;
    SlotJobStaging* st = nullptr;
    EXPECT_EQ(w.restore(b, &st), ZARN_ENODATA) << edit;
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(slot_job_restore_error(st), ZARN_ENODATA) << edit;
    EXPECT_EQ(w.o[0]->borrows, borrows) << edit;
    EXPECT_EQ(job->slots[0].objects[0], live) << edit;
    StepResult r;
    EXPECT_EQ(slot_job_restore_cancel(&st, &r), 0);
    EXPECT_EQ(r.error, ZARN_ENODATA) << edit;
    // The commit failed before it replaced a slot, so the cancel leaves the live slots and both
    // their meshes as they were.
    EXPECT_EQ(job->slots[0].object_count, 2u) << edit;
    EXPECT_EQ(w.rig.mesh.live_meshes(), 2u) << edit;
    w.rig.actors.world.neighbours.course_tables = course;
    w.rig.actors.world.table.busy = 0;
    w.rig.teardown();
  }
}

TEST(SlotJobRecord, ACommitWaitsForAHeldMeshAndTheJobIsGuarded) {
  std::vector<uint8_t> b;
  {
    JobWorld w(true);
    b = w.save();
    w.rig.teardown();
  }
  JobWorld w(true);  // live slots with meshes to replace
  MemoryStream s;
  s.bytes = b;
  SlotJobStaging* st = nullptr;
  int out = 0;
  // Not while a class-10 member is counted.
  ASSERT_EQ(slot_job_member_join(w.rig.job()), 0);
  EXPECT_EQ(slot_job_restore_read(&st, w.rig.job(), w.tables(), &s, &out), ZARN_EBUSY);
  EXPECT_EQ(st, nullptr);
  // The refusal comes before a byte is read, so the same stream can be used for the real read
  // later.
  EXPECT_EQ(s.read_at, 0u);
  ASSERT_EQ(slot_job_member_leave(w.rig.job()), 0);
  // Nor while an addition or a release is pending, and the job is not saved then either.
  for (int32_t* pending : {&w.rig.job()->pending_slot, &w.rig.job()->release_slot}) {
    *pending = 1;
    EXPECT_EQ(slot_job_restore_read(&st, w.rig.job(), w.tables(), &s, &out), ZARN_EBUSY);
    int rc = 0;
    EXPECT_TRUE(w.save(&rc).empty());
    EXPECT_EQ(rc, ZARN_EBUSY);
    *pending = -1;
  }
  EXPECT_EQ(st, nullptr);
  // With the member gone and both pending fields back at -1, the same call now succeeds.
  ASSERT_EQ(slot_job_restore_read(&st, w.rig.job(), w.tables(), &s, &out), 0);
  // While staging, the job refuses saves, members, additions and its release.
  EXPECT_EQ(w.save().size(), 0u);
  EXPECT_EQ(slot_job_member_join(w.rig.job()), ZARN_EBUSY);
  SlotJobStaging* other = nullptr;
  MemoryStream s2;
  s2.bytes = b;
  EXPECT_EQ(slot_job_restore_read(&other, w.rig.job(), w.tables(), &s2, &out), ZARN_EBUSY);
  // A commit before every slot was read is refused.
  st->read_slot = WAVE_SLOTS - 1;
  EXPECT_EQ(slot_job_restore_commit(&st, &out), ZARN_EINVAL);
  // The early commit left no error behind, so setting the count back is enough for the staging to
  // go on.
  st->read_slot = WAVE_SLOTS;
  w.rig.mesh.refuse_release = 1;
  EXPECT_EQ(slot_job_restore_commit(&st, &out), ZARN_EBUSY);
  EXPECT_EQ(out, 0);
  // The double refused one release, so the first commit stopped with out at 0. Calling it again
  // carries on from there and finishes.
  EXPECT_EQ(slot_job_restore_commit(&st, &out), 0);
  EXPECT_EQ(out, 1);
  // The old meshes were released as the new ones took over, so there are two and not four.
  EXPECT_EQ(w.rig.mesh.live_meshes(), 2u);
  EXPECT_EQ(w.save(), b);
  // A memory stream only, and a job that is not the course's.
  MemoryStream bad;
  bad.mode = 1;
  EXPECT_EQ(slot_job_save(w.rig.job(), &bad), ZARN_EINVAL);
  // 61 is one above the largest count a slot can have, so the save refuses it. It goes back to 0
  // before teardown, since the slot has no objects behind that count.
  w.rig.job()->slots[3].object_count = 61;
  int rc = 0;
  w.save(&rc);
  EXPECT_EQ(rc, ZARN_ERANGE);
  w.rig.job()->slots[3].object_count = 0;
  w.rig.teardown();
}

}  // namespace
