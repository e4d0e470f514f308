#include "game/world/section_release.h"

#include <gtest/gtest.h>

#include <map>
#include <stdlib.h>
#include <vector>

#include "game/world/world_data_block.h"
#include "game/world/world_emitters.h"
#include "game/world/world_records.h"
#include "game/world/world_sound_bank.h"
#include "host/common/status.h"
#include "tests/support/course_world_rig.h"

namespace {

// The neighbours' side: objects in use, and disposals that refuse a number of times first.
struct ReleaseRig {
  std::map<void*, int32_t> in_use;
  std::map<void*, uint32_t> refusals;  // dispose answers refuse_code that many times
  int refuse_code = ZARN_EBUSY;
  int in_use_code = 0;
  int32_t patches_pending = 0;
  int pending_code = 0;
  struct Call {
    uint32_t pool, row, index;
    void* object;
    uint32_t flag;
  };
  std::vector<Call> disposed;  // every dispose call, refused ones included
  std::map<void*, uint32_t> done;
  CourseWorldReleaseOps ops{};
  const CourseWorldReleaseOps* before;

  static int pending_fn(void* c, CourseWorld*, int32_t* out) {
    ReleaseRig* r = (ReleaseRig*)c;
    *out = r->patches_pending;
    return r->pending_code;
  }
  static int in_use_fn(void* c, CourseWorld*, uint32_t, uint32_t, void* object, int32_t* out) {
    ReleaseRig* r = (ReleaseRig*)c;
    if (r->in_use_code) return r->in_use_code;
    auto it = r->in_use.find(object);
    *out = it == r->in_use.end() ? 0 : it->second;
    return 0;
  }
  static int dispose_fn(void* c, CourseWorld*, uint32_t pool, uint32_t row, uint32_t index, void* object,
                        uint32_t flag) {
    ReleaseRig* r = (ReleaseRig*)c;
    r->disposed.push_back({pool, row, index, object, flag});
    uint32_t& n = r->refusals[object];
    if (n) {
      --n;
      return r->refuse_code;
    }
    ++r->done[object];
    return 0;
  }
  ReleaseRig() {
    ops = {this, pending_fn, in_use_fn, dispose_fn};
    before = course_world_release_ops_install(&ops);
  }
  ~ReleaseRig() { course_world_release_ops_install(before); }
};

// Every pool sized n.
void all_sizes(int16_t out[28], int16_t n) {
  for (int i = 0; i < 28; ++i) out[i] = n;
}

// A world over the real release step, rows 0..rows-1 with every pool of 4 entries.
struct Fixture {
  CourseWorldRig f;
  ReleaseRig r;
  bool create(uint64_t rows, uint64_t sections) {
    f.service.section_release_step = course_world_section_release_close_step;
    course_world_service_ops_install(&f.service);
    if (!f.create(rows, sections)) return false;
    int16_t sizes[28];
    all_sizes(sizes, 4);
    for (uint32_t row = 0; row < rows; ++row)
      if (course_world_row_create(&f.world, row, sizes) != 1) return false;
    return true;
  }
  uint8_t claims(uint32_t row, uint32_t pool, uint32_t index) {
    return course_world_row(&f.world, row)->entries[pool][index].claims;
  }
  // Releases the section until done or a refusal other than 16; the last code.
  int release_until_done(uint64_t section, int32_t* done, uint32_t calls = 16) {
    int rc = 0;
    for (uint32_t i = 0; i < calls; ++i) {
      rc = course_world_section_release(&f.world, section, done);
      if (*done || rc != ZARN_EBUSY) return rc;
    }
    return rc;
  }
  // Everything back where it started: the close finishes with every row empty.
  void close() {
    GameStepResult res{};
    EXPECT_EQ(f.close_until_done(&res), 0);
    EXPECT_EQ(res.done, 1);
  }
};

int objects[8];

TEST(SectionRelease, SharedOnlyLeasesDestroyNothingAndEmptyTheStack) {
  Fixture x;
  ASSERT_TRUE(x.create(1, 2));
  for (uint64_t section : {0u, 1u}) {
    ASSERT_TRUE(x.f.claim(0, 3, 0, section, &objects[0]));
    ASSERT_TRUE(x.f.claim(0, 17, 2, section, &objects[1]));
    ASSERT_TRUE(x.f.claim(0, 2, 1, section, &objects[2]));
  }
  x.r.in_use[&objects[2]] = 1;  // a drawn model held by the other section too is no reason to wait
  int32_t done = 0;
  EXPECT_EQ(course_world_section_release(&x.f.world, 1, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(x.r.disposed.empty());
  EXPECT_EQ(x.f.world.sections[1].records, nullptr) << "the stack is freed";
  EXPECT_EQ(x.f.world.sections[1].pushed, 0u);
  EXPECT_EQ(x.claims(0, 3, 0), 1);
  EXPECT_EQ(x.claims(0, 17, 2), 1);
  EXPECT_EQ(x.claims(0, 2, 1), 1);
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), 0);
  EXPECT_EQ(done, 0) << "now the model's last count is this section's";
  x.r.in_use.clear();
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), 0);
  EXPECT_EQ(done, 1);
  // Last first: the model, the camera, then the object.
  ASSERT_EQ(x.r.disposed.size(), 3u);
  EXPECT_EQ(x.r.disposed[0].object, &objects[2]);
  EXPECT_EQ(x.r.disposed[1].object, &objects[1]);
  EXPECT_EQ(x.r.disposed[1].pool, 17u);
  EXPECT_EQ(x.r.disposed[1].index, 2u);
  EXPECT_EQ(x.r.disposed[2].object, &objects[0]);
  x.close();
}

TEST(SectionRelease, AnEntryStillDrawnKeepsTheSectionBusy) {
  // Each checked pool: in use at its last count, the section waits untouched.
  struct Case {
    uint32_t pool, index;
  } const cases[] = {{1, 0}, {2, 3}, {9, 1}, {10, 2}, {23, 0}};
  for (const Case& c : cases) {
    Fixture x;
    ASSERT_TRUE(x.create(1, 1));
    ASSERT_TRUE(x.f.claim(0, 4, 0, 0, nullptr, 1));
    ASSERT_TRUE(x.f.claim(0, c.pool, c.index, 0, &objects[3]));
    x.r.in_use[&objects[3]] = 1;
    int32_t done = 0;
    EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), 0) << c.pool;
    EXPECT_EQ(done, 0) << c.pool;
    EXPECT_EQ(x.claims(0, c.pool, c.index), 1) << c.pool;
    EXPECT_EQ(x.f.world.sections[0].flags & WORLD_STACK_SEALED, 0u) << "not even sealed";
    int32_t busy = 0;
    EXPECT_EQ(course_world_section_busy(&x.f.world, &x.f.world.sections[0], &busy), 0);
    EXPECT_EQ(busy, 1) << c.pool;
    // The step alone stops at the drawn entry without an error and without a count lost.
    int32_t error = -1;
    EXPECT_EQ(course_world_section_release_step(&x.f.world, &x.f.world.sections[0], &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(x.claims(0, c.pool, c.index), 1) << c.pool;
    x.r.in_use.clear();
    EXPECT_EQ(x.release_until_done(0, &done), 0) << c.pool;
    EXPECT_EQ(done, 1) << c.pool;
    EXPECT_EQ(x.r.done[&objects[3]], 1u) << c.pool;
    x.close();
  }
}

TEST(SectionRelease, ParkedObjectsResumeInTheirOwnSectionDuringClose) {
  Fixture x;
  ASSERT_TRUE(x.create(2, 2));
  ASSERT_TRUE(x.f.claim(0, 3, 0, 0, &objects[0]));
  ASSERT_TRUE(x.f.claim(0, 3, 1, 0, &objects[1]));  // parks first in section 0
  ASSERT_TRUE(x.f.claim(1, 24, 2, 1, &objects[2]));
  ASSERT_TRUE(x.f.claim(1, 18, 3, 1, &objects[3]));  // parks first in section 1
  x.r.refusals[&objects[1]] = 2;
  x.r.refusals[&objects[3]] = 3;
  GameStepResult res{};
  EXPECT_EQ(course_world_close_keep_reader(&x.f.world, &res), ZARN_EAGAIN);
  EXPECT_EQ(x.f.world.section_in_release, nullptr) << "the close keeps each section's parked state apart";
  EXPECT_EQ(x.f.world.saved_releases[0].object, &objects[1]);
  EXPECT_EQ(x.f.world.saved_releases[1].object, &objects[3]);
  EXPECT_EQ(x.f.world.saved_releases[1].pool, 18u);
  EXPECT_EQ(x.f.close_until_done(&res), 0);
  EXPECT_EQ(res.done, 1);
  // Each refused object was offered again until done, never another one in its place.
  std::map<void*, uint32_t> offered;
  for (const ReleaseRig::Call& c : x.r.disposed) ++offered[c.object];
  EXPECT_EQ(offered[&objects[1]], 3u);
  EXPECT_EQ(offered[&objects[3]], 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(x.r.done[&objects[i]], 1u) << i;
  size_t first0 = 0;
  for (size_t i = 0; i < x.r.disposed.size(); ++i)
    if (x.r.disposed[i].object == &objects[0] && !first0) first0 = i;
  EXPECT_GT(first0, 2u) << "the lower lease waits for the parked one";
}

TEST(SectionRelease, TheCloseTakesOverAWalkParkedBeforeIt) {
  Fixture x;
  ASSERT_TRUE(x.create(1, 2));
  ASSERT_TRUE(x.f.claim(0, 3, 0, 1, &objects[0]));
  ASSERT_TRUE(x.f.claim(0, 11, 1, 1, &objects[1]));
  x.r.refusals[&objects[1]] = 1;
  int32_t done = 0;
  EXPECT_EQ(course_world_section_release(&x.f.world, 1, &done), ZARN_EBUSY);
  EXPECT_EQ(x.f.world.section_in_release, &x.f.world.sections[1]);
  EXPECT_EQ(x.claims(0, 11, 1), 0) << "its count is already back";
  GameStepResult res{};
  EXPECT_EQ(x.f.close_until_done(&res), 0);
  EXPECT_EQ(res.done, 1);
  ASSERT_EQ(x.r.disposed.size(), 3u);
  EXPECT_EQ(x.r.disposed[1].object, &objects[1]) << "the parked object first, once more";
  EXPECT_EQ(x.r.disposed[2].object, &objects[0]);
  EXPECT_EQ(x.r.done[&objects[1]], 1u);
}

TEST(SectionRelease, TheParkedStateSwaps) {
  CourseWorld w{};
  w.parked_release.object = &objects[0];
  w.parked_release.pool = 3;
  WorldReleaseState saved{};
  saved.object = &objects[1];
  saved.pool = 13;
  saved.parked = 1;
  course_world_release_state_swap(&w, &saved);
  EXPECT_EQ(w.parked_release.object, &objects[1]);
  EXPECT_EQ(w.parked_release.pool, 13u);
  EXPECT_EQ(w.parked_release.parked, 1u);
  EXPECT_EQ(saved.object, &objects[0]);
  EXPECT_EQ(saved.pool, 3u);
}

TEST(SectionRelease, TerrainListsOfHighRowsAndBrokenLeasesFail) {
  {
    Fixture x;
    ASSERT_TRUE(x.create(65, 1));
    ASSERT_TRUE(x.f.claim(64, 23, 0, 0, &objects[0]));
    int32_t done = 0;
    EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), ZARN_ENODATA);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(x.claims(64, 23, 0), 1) << "nothing given back";
    int32_t error = 0;
    EXPECT_EQ(course_world_section_release_step(&x.f.world, &x.f.world.sections[0], &error), 0);
    EXPECT_EQ(error, ZARN_ENODATA);
    EXPECT_EQ(x.claims(64, 23, 0), 1);
    // Entries other than 0 of pool 23 and row 63's list go the usual way.
    course_world_row(&x.f.world, 64)->entries[23][0] = WorldSlotEntry{};
    x.f.world.sections[0].cursor = 0;
    world_slot_stack_free(&x.f.world.sections[0]);
    ASSERT_TRUE(x.f.claim(64, 23, 1, 0, &objects[1]));
    ASSERT_TRUE(x.f.claim(63, 23, 0, 0, &objects[2]));
    EXPECT_EQ(x.release_until_done(0, &done), 0);
    EXPECT_EQ(done, 1);
    x.close();
  }
  {
    // A lease naming an entry beyond its pool, or an entry without claims.
    Fixture x;
    ASSERT_TRUE(x.create(1, 1));
    ASSERT_TRUE(x.f.claim(0, 3, 0, 0, &objects[0]));
    WorldLease& l = x.f.world.sections[0].records[0];
    for (int16_t index : {int16_t(4), int16_t(1), int16_t(-1)}) {
      l.index = index;
      int32_t error = 0;
      x.f.world.sections[0].flags &= ~WORLD_STACK_SEALED;
      EXPECT_EQ(course_world_section_release_step(&x.f.world, &x.f.world.sections[0], &error), 0) << index;
      EXPECT_EQ(error, ZARN_EINVAL) << index;
    }
    l.index = 0;
    int32_t done = 0;
    EXPECT_EQ(x.release_until_done(0, &done), 0);
    EXPECT_EQ(done, 1);
    x.close();
  }
}

TEST(SectionRelease, RefusalsAndLatchedErrors) {
  Fixture x;
  ASSERT_TRUE(x.create(1, 2));
  ASSERT_TRUE(x.f.claim(0, 3, 0, 0, &objects[0]));
  ASSERT_TRUE(x.f.claim(0, 3, 1, 1, &objects[1]));
  int32_t done = 7;
  EXPECT_EQ(course_world_section_release(&x.f.world, 2, &done), ZARN_EINVAL) << "index at the count";
  EXPECT_EQ(done, 0);
  EXPECT_EQ(course_world_section_release(nullptr, 0, &done), ZARN_EINVAL);
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, nullptr), ZARN_EINVAL);
  x.f.world.section_streaming = &x.f.world.sections[0];
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), ZARN_EBUSY) << "still streaming";
  x.f.world.section_streaming = nullptr;
  // A neighbour's failure stops the walk, keeps the object parked and latches.
  x.r.refusals[&objects[0]] = 1;
  x.r.refuse_code = ZARN_EIO;
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), ZARN_EIO);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(x.f.world.fatal_release_error, ZARN_EIO);
  EXPECT_EQ(x.f.world.first_release_error, ZARN_EIO);
  EXPECT_EQ(x.f.world.section_in_release, &x.f.world.sections[0]);
  EXPECT_EQ(course_world_section_release(&x.f.world, 1, &done), ZARN_EIO) << "the fatal error answers";
  // Another section waits while one is parked.
  x.f.world.fatal_release_error = 0;
  EXPECT_EQ(course_world_section_release(&x.f.world, 1, &done), ZARN_EBUSY);
  EXPECT_EQ(x.claims(0, 3, 1), 1);
  EXPECT_EQ(x.release_until_done(0, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(x.r.done[&objects[0]], 1u);
  EXPECT_EQ(x.release_until_done(1, &done), 0);
  EXPECT_EQ(done, 1);
  // Queued terrain patches hold every section back; a broken patch set fails.
  ASSERT_TRUE(x.f.claim(0, 3, 2, 0, &objects[5]));
  x.r.patches_pending = 1;
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(x.claims(0, 3, 2), 1);
  x.r.pending_code = ZARN_EINVAL;
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), ZARN_EINVAL);
  x.r.pending_code = 0;
  x.r.patches_pending = 0;
  EXPECT_EQ(x.release_until_done(0, &done), 0);
  EXPECT_EQ(done, 1);
  // The neighbours' in-use check failing.
  ASSERT_TRUE(x.f.claim(0, 2, 0, 0, &objects[2]));
  x.r.in_use_code = ZARN_ENODATA;
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), ZARN_ENODATA);
  x.r.in_use_code = 0;
  x.f.world.closed = 1;
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), ZARN_EINVAL) << "closed";
  x.f.world.closed = 0;
  x.f.world.first_release_error = 0;
  x.close();
}

TEST(SectionRelease, WorldKindsReleaseTheirOwnRecords) {
  // Kind 4 drops its definition's reference; kind 14 frees its record; flag-only entries
  // of a kind without an unregistering release go without a call.
  Fixture x;
  ASSERT_TRUE(x.create(1, 1));
  static uint32_t released;
  released = 0;
  WorldVolumeDefinition d{};
  d.head.refs = 2;
  d.head.release = [](void*) { ++released; };
  ASSERT_TRUE(x.f.claim(0, 4, 0, 0, &d));
  void* record = malloc(16);
  ASSERT_TRUE(x.f.claim(0, 14, 1, 0, record));
  ASSERT_TRUE(x.f.claim(0, 3, 2, 0, nullptr, 1));
  ASSERT_TRUE(x.f.claim(0, 15, 3, 0, nullptr, 1));
  int32_t done = 0;
  EXPECT_EQ(x.release_until_done(0, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(d.head.refs, 1u);
  EXPECT_EQ(released, 0u);
  ASSERT_EQ(x.r.disposed.size(), 1u) << "only the light region, flag-only";
  EXPECT_EQ(x.r.disposed[0].pool, 15u);
  EXPECT_EQ(x.r.disposed[0].object, nullptr);
  EXPECT_EQ(x.r.disposed[0].flag, 1u);
  // Kind 26 drops one reference on its triples; a render effect may hold another.
  WorldIndexTriples* triples = nullptr;
  const uint8_t bytes[24] = {};
  ASSERT_EQ(world_index_triples_create(&triples, bytes, 24), 0);
  ASSERT_EQ(world_index_triples_retain(triples), 0);
  ASSERT_TRUE(x.f.claim(0, 26, 2, 0, triples));
  EXPECT_EQ(x.release_until_done(0, &done), 0);
  EXPECT_EQ(triples->refs, 1u);
  world_index_triples_drop(triples);
  EXPECT_EQ(x.r.disposed.size(), 1u) << "no neighbour for kind 26";
  // Kind 21 needs the parameter record before it gives anything back.
  ASSERT_TRUE(x.f.claim(0, 21, 0, 0, &objects[4]));
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), ZARN_ENODEV);
  EXPECT_EQ(x.claims(0, 21, 0), 1);
  course_world_row(&x.f.world, 0)->entries[21][0] = WorldSlotEntry{};
  x.f.world.sections[0].cursor = 0;
  world_slot_stack_free(&x.f.world.sections[0]);
  x.close();
}

// The sound system's side: stop_work answers the scripted codes in turn, then 0.
struct BankStops {
  std::vector<int> codes;
  size_t next = 0;
  WorldSoundBankOps ops{};
  const WorldSoundBankOps* before;
  static BankStops* self;
  BankStops() {
    self = this;
    ops = *world_sound_bank_ops_unbuilt();
    ops.available = [](void*, void*) { return 1; };
    ops.on_owner = [](void*, void*) { return 1; };
    ops.slot_exists = [](void*, void*, uint32_t) { return 1; };
    ops.slot_owned_by = [](void*, void*, uint32_t, const void*) { return 1; };
    ops.stop_work = [](void*, void*, uint32_t) {
      return self->next < self->codes.size() ? self->codes[self->next++] : 0;
    };
    ops.unload = [](void*, void*, uint32_t) { return 0; };
    before = world_sound_bank_ops_install(&ops);
  }
  ~BankStops() { world_sound_bank_ops_install(before); }
};
BankStops* BankStops::self;

TEST(SectionRelease, SoundBanksWaitStopOrLatchAfterTheyAreGone) {
  struct Case {
    std::vector<int> codes;
    uint32_t calls;      // release calls until done
    int stopped;         // the code of the first call
    int finished;        // the code of the finishing call
    uint32_t parked_error;
  } const cases[] = {
      {{ZARN_EBUSY, ZARN_EBUSY}, 3, ZARN_EBUSY, 0, 0},
      // A failing stop keeps the record and stops; the record's error comes back once it is freed.
      {{ZARN_EIO}, 2, ZARN_EIO, ZARN_EIO, ZARN_EIO},
  };
  for (const Case& c : cases) {
    Fixture x;
    ASSERT_TRUE(x.create(1, 1));
    BankStops stops;
    stops.codes = c.codes;
    WorldSoundBank* bank = (WorldSoundBank*)calloc(1, sizeof(WorldSoundBank));
    bank->slot_word = world_slot_word(3, 0);
    bank->bank = 3;
    ASSERT_TRUE(x.f.claim(0, 20, 3, 0, bank));
    ASSERT_TRUE(x.f.claim(0, 4, 1, 0, nullptr, 1));
    int32_t done = 0;
    uint32_t calls = 0;
    int first = -1, rc = 0;
    while (!done && calls < 8) {
      rc = course_world_section_release(&x.f.world, 0, &done);
      if (first < 0) {
        first = rc;
        EXPECT_EQ(x.f.world.parked_release.sound_error, c.parked_error);
        EXPECT_EQ(x.f.world.parked_release.object, bank) << "parked";
      }
      if (rc == ZARN_EIO) x.f.world.fatal_release_error = 0;  // let the walk go on
      ++calls;
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(first, c.stopped);
    EXPECT_EQ(rc, c.finished);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(x.f.world.first_release_error, c.finished);
    x.f.world.first_release_error = 0;
    x.close();
  }
}

TEST(SectionRelease, WorldRecordsThatCannotGoYetStayParked) {
  // A referenced data block and an emitter set whose octree removal is refused: the walk
  // waits without latching anything and finishes once they can go.
  Fixture x;
  ASSERT_TRUE(x.create(1, 1));
  WorldDataBlock* block = (WorldDataBlock*)calloc(1, sizeof(WorldDataBlock));
  block->refs = 1;
  block->registered = 1;
  WorldOctree tree{};
  static uint32_t set_freed;
  set_freed = 0;
  WorldEmitterSet* set = (WorldEmitterSet*)calloc(1, sizeof(WorldEmitterSet));
  WorldEmitterEntry emitter{};
  emitter.place.inserted = 1;  // not in the tree: its removal is refused
  set->emitters = &emitter;
  set->emitter_count = 1;
  set->octree = &tree;
  set->head.refs = 1;
  set->head.self = set;
  set->head.release = [](void* self) {
    ++set_freed;
    free(self);
  };
  ASSERT_TRUE(x.f.claim(0, 12, 0, 0, block));
  ASSERT_TRUE(x.f.claim(0, 13, 1, 0, set));
  int32_t done = 0;
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), ZARN_EBUSY);
  EXPECT_EQ(x.f.world.parked_release.object, set);
  emitter.place.inserted = 0;
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), ZARN_EBUSY);
  EXPECT_EQ(set_freed, 1u);
  EXPECT_EQ(x.f.world.parked_release.object, block);
  EXPECT_EQ(block->registered, 0u);
  EXPECT_EQ(done, 0);
  block->refs = 0;
  EXPECT_EQ(course_world_section_release(&x.f.world, 0, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(x.f.world.first_release_error, 0);
  EXPECT_EQ(x.f.world.fatal_release_error, 0);
  x.close();
}

}  // namespace
