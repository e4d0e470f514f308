/*
 * Registers records of different kinds into a small course world and checks what each attempt
 * leaves in the slot entry, the section's counters and the staging. Fixture builds two rows and
 * two sections, while PropertyRig installs the callbacks that registration calls for creation,
 * discard and path work, with answers a test can change between calls. A registration returns 1
 * once complete and 0 when refused or unfinished. An unfinished one stays in the staging until the
 * same record is retried or the staging is cleared. Completed work belongs to the world, whose
 * close in the Fixture destructor must reach done.
 */
#include "game/world/world_registration.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/world/world_records.h"
#include "host/common/status.h"
#include "tests/support/course_world_rig.h"

namespace {

// The neighbours' side: creations that answer a scripted code, and the path runtime.
struct PropertyRig {
  // A nonzero code is returned before the object or the flag is written, so a failed creation
  // hands out nothing.
  int create_code = 0;
  uint32_t create_flag_only = 0;
  uint32_t creates = 0, discards = 0;
  int32_t path_busy = 0;
  uint32_t path_count = 1;
  int parse_code = 0;
  std::vector<uint8_t> parsed;
  int wait_code = 0;
  // Creation hands out the address of the first element and discard_fn merely counts, so these
  // objects need no freeing.
  static int objects[4];
  WorldPropertyOps ops{};
  const WorldPropertyOps* before;

  static int create_fn(void* c, CourseWorld*, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, void** out,
                       uint32_t* flag) {
    PropertyRig* r = (PropertyRig*)c;
    ++r->creates;
    if (r->create_code) return r->create_code;
    if (r->create_flag_only)
      *flag = 1;
    else
      *out = &objects[0];
    return 0;
  }
  static int discard_fn(void* c, CourseWorld*, uint32_t, void*) {
    ++((PropertyRig*)c)->discards;
    return 0;
  }
  static int busy_fn(void* c, CourseWorld*, int32_t* busy) {
    *busy = ((PropertyRig*)c)->path_busy;
    return 0;
  }
  static int applies_fn(void* c, CourseWorld*, uint32_t, uint32_t* count) {
    *count = ((PropertyRig*)c)->path_count;
    return 0;
  }
  static int parse_fn(void* c, CourseWorld*, const uint8_t* copy, uint64_t size) {
    PropertyRig* r = (PropertyRig*)c;
    // Copied by value so that a test can compare the bytes after the registration has returned.
    r->parsed.assign(copy, copy + size);
    return r->parse_code;
  }
  static int wait_fn(void* c, CourseWorld*) { return ((PropertyRig*)c)->wait_code; }
  PropertyRig() {
    // The order of this list must match the fields of WorldPropertyOps. The context is this
    // object's own address and the installed table is its member, so a rig must not be copied or
    // moved while installed.
    ops = {this, create_fn, discard_fn, busy_fn, applies_fn, parse_fn, wait_fn};
    before = world_property_ops_install(&ops);
  }
  ~PropertyRig() { world_property_ops_install(before); }
};
int PropertyRig::objects[4];

int dummy_links[4];

struct Fixture {
  // Declaration order matters: the destructor body closes the world first, then p restores the
  // earlier ops, and f goes last. The close therefore still reaches the scripted callbacks.
  CourseWorldRig f;
  PropertyRig p;
  WorldPropertyStaging st{};
  Fixture() {
    EXPECT_TRUE(f.create(2, 2));
    int16_t sizes[28];
    // Four entries in each of the 28 pools make 0 to 3 the valid indexes; the refusal test uses 9
    // as one outside.
    for (int i = 0; i < 28; ++i) sizes[i] = 4;
    EXPECT_EQ(course_world_row_create(&f.world, 0, sizes), 1);
    EXPECT_EQ(course_world_row_create(&f.world, 1, sizes), 1);
    EXPECT_EQ(course_world_section_reserve(&f.world, 0, 16), 1);
    EXPECT_EQ(course_world_section_reserve(&f.world, 1, 16), 1);
  }
  WorldSlotEntry& entry(uint32_t row, uint32_t pool, uint32_t index) {
    return course_world_row(&f.world, row)->entries[pool][index];
  }
  // An empty payload is passed as a null pointer with size 0, because data() of an empty vector
  // need not be null. Row and index travel packed in one slot word.
  int reg(uint8_t kind, uint32_t row, uint32_t index, const std::vector<uint8_t>& payload, uint64_t section = 0) {
    return course_world_register_property(&f.world, &st, section, kind, world_slot_word(index, row),
                                          payload.empty() ? nullptr : payload.data(), payload.size(), 0);
  }
  void bind_paths() {
    // These addresses stand in for a bound path session. They point at plain ints, so nothing may
    // read through them as the types they are cast to.
    f.world.paths.runtime = (CoursePathSet*)&dummy_links[0];
    f.world.paths.module = (GameModule*)&dummy_links[1];
    f.world.paths.state = &dummy_links[2];
    f.world.paths.data = &dummy_links[3];
  }
  // Everything given back: the staging idle, the section stacks and pending counts empty.
  void expect_all_back() {
    EXPECT_EQ(world_staging_clear(&f.world, &st), 1);
    EXPECT_EQ(world_staging_idle(&st), 1);
    for (uint64_t s = 0; s < f.world.section_count; ++s) EXPECT_EQ(f.world.sections[s].pending, 0u) << s;
    EXPECT_EQ(f.world.path_pending, 0u);
    EXPECT_EQ(f.world.sound_pending, 0u);
  }
  ~Fixture() {
    // The dummy links are taken out before the close, which would otherwise find pointers to
    // objects that don't exist.
    f.world.paths = {};
    GameStepResult res{};
    EXPECT_EQ(f.close_until_done(&res), 0);
    EXPECT_EQ(res.done, 1u);
  }
};

TEST(WorldRegistration, APendingKindRefusesEveryOtherKindUntilCleared) {
  Fixture x;
  // No emitter set link: the kind-13 record fails with its claim bound and queued.
  EXPECT_EQ(x.reg(13, 0, 1, std::vector<uint8_t>(16, 0)), 0);
  EXPECT_EQ(world_staging_error(&x.st, 13), ZARN_ENODEV);
  EXPECT_EQ(x.entry(0, 13, 1).claims, 1);
  EXPECT_EQ(x.f.world.sections[0].pushed, 1u);
  // The refusal comes before any claim is taken: the kind-5 entry stays at 0 and the section still
  // has the single push of the kind-13 record.
  EXPECT_EQ(x.reg(5, 0, 0, std::vector<uint8_t>(144, 0)), 0);
  EXPECT_EQ(x.entry(0, 5, 0).claims, 0);
  EXPECT_EQ(x.f.world.sections[0].pushed, 1u);
  x.expect_all_back();
  EXPECT_EQ(x.entry(0, 13, 1).claims, 0);
  EXPECT_EQ(x.f.world.sections[0].pushed, 0u);
  EXPECT_EQ(world_staging_error(&x.st, 13), 0);
}

TEST(WorldRegistration, AFailedCreationKeepsItsClaimUntilRetriedOrCleared) {
  Fixture x;
  x.p.create_code = ZARN_EINVAL;  // a model naming one no row holds
  EXPECT_EQ(x.reg(2, 1, 3, {1, 2, 3, 4}), 0);
  EXPECT_EQ(x.entry(1, 2, 3).claims, 1);
  EXPECT_EQ(x.f.world.sections[0].pending, 1u);
  // Another section's record of the same kind is refused while the claim is bound.
  EXPECT_EQ(x.reg(2, 1, 2, {1}, 1), 0);
  EXPECT_EQ(x.entry(1, 2, 2).claims, 0);
  // The retry of the same record resumes and completes.
  x.p.create_code = 0;
  EXPECT_EQ(x.reg(2, 1, 3, {1, 2, 3, 4}), 1);
  EXPECT_EQ(x.entry(1, 2, 3).object, &PropertyRig::objects[0]);
  EXPECT_EQ(x.f.world.sections[0].pushed, 1u);
  x.expect_all_back();
  // Clearing after a completion discards nothing, since the object has already passed from the
  // staging to the entry.
  EXPECT_EQ(x.p.discards, 0u);
  // A failed one is cleared instead: the entry is idle again.
  x.p.create_code = ZARN_ENOMEM;
  EXPECT_EQ(x.reg(0, 1, 1, {9}), 0);
  EXPECT_EQ(x.entry(1, 0, 1).claims, 1);
  x.expect_all_back();
  EXPECT_EQ(x.entry(1, 0, 1).claims, 0);
  EXPECT_EQ(x.f.world.sections[0].pushed, 1u);  // only the completed model's lease
}

TEST(WorldRegistration, AnEntryAlreadyHeldOnlyRecordsALease) {
  Fixture x;
  EXPECT_EQ(x.reg(0, 0, 2, {5}, 1), 1);
  const uint32_t creates = x.p.creates;
  // Section 0 asks for the entry that section 1 completed. The creation count stays put, claims go
  // from 1 to 2, and the lease is pushed on the asking section.
  EXPECT_EQ(x.reg(0, 0, 2, {5}, 0), 1);
  EXPECT_EQ(x.p.creates, creates);
  EXPECT_EQ(x.entry(0, 0, 2).claims, 2);
  EXPECT_EQ(x.f.world.sections[0].pushed, 1u);
  x.expect_all_back();
}

TEST(WorldRegistration, IndexTriplesNeedWholeTriples) {
  Fixture x;
  // A triple takes 12 bytes, so 25 bytes are two triples and one byte over, while the 24 bytes
  // below give a count of 2.
  EXPECT_EQ(x.reg(26, 0, 0, std::vector<uint8_t>(25, 7)), 0);
  EXPECT_EQ(x.entry(0, 26, 0).claims, 1);  // bound until cleared
  x.expect_all_back();
  EXPECT_EQ(x.entry(0, 26, 0).claims, 0);
  std::vector<uint8_t> two(24);
  for (size_t i = 0; i < two.size(); ++i) two[i] = (uint8_t)i;
  EXPECT_EQ(x.reg(26, 0, 0, two), 1);
  const WorldIndexTriples* t = (const WorldIndexTriples*)x.entry(0, 26, 0).object;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->count, 2u);
  EXPECT_EQ(memcmp(t->triples, two.data(), 24), 0);
  // The triples are dropped by hand, so the entry and the section's push count are reset too; the
  // close must not find a lease on an object that is gone.
  world_index_triples_drop((WorldIndexTriples*)t);
  x.entry(0, 26, 0) = WorldSlotEntry{};
  x.f.world.sections[0].pushed = 0;
}

TEST(WorldRegistration, EmptyFormsCompleteFlagOnly) {
  Fixture x;
  // With 16 bytes this kind fails for lack of a link, as the first test shows; without payload it
  // resolves with a null object.
  EXPECT_EQ(x.reg(13, 0, 0, {}), 1);
  EXPECT_EQ(x.entry(0, 13, 0).object, nullptr);
  EXPECT_TRUE(x.entry(0, 13, 0).flags & WORLD_SLOT_RESOLVED);
  x.p.create_flag_only = 1;
  EXPECT_EQ(x.reg(15, 1, 0, {}), 1);
  EXPECT_TRUE(x.entry(1, 15, 0).flags & WORLD_SLOT_RESOLVED);
  EXPECT_EQ(x.st.light_row, 1u);
  EXPECT_EQ(x.st.light_empty, 1u);
  x.expect_all_back();
}

TEST(WorldRegistration, CoursePathRecords) {
  struct Case {
    const char* what;
    bool bind;
    int32_t busy;
    uint32_t count;
    std::vector<uint8_t> payload;
    int parse_code;
    int expect;
    int32_t error;
    bool object;
  };
  const Case cases[] = {
      {"applies without payload", true, 0, 1, {}, 0, 0, 130, false},
      {"does not apply, no payload", true, 0, 0, {}, 0, 1, 0, false},
      {"applies with payload", true, 0, 1, {1, 2, 3}, 0, 1, 0, true},
      {"does not apply, payload", true, 0, 0, {1, 2, 3}, 0, 1, 0, true},
      {"no binding", false, 0, 1, {1}, 0, 0, ZARN_ENODEV, false},
      {"busy session", true, 1, 1, {1}, 0, 0, ZARN_EBUSY, false},
      {"parse fails", true, 0, 1, {1}, ZARN_EINVAL, 0, ZARN_EINVAL, false},
  };
  for (const Case& c : cases) {
    // A new world for each case, so no error or pending count carries over from the one before.
    Fixture x;
    if (c.bind) x.bind_paths();
    x.p.path_busy = c.busy;
    x.p.path_count = c.count;
    x.p.parse_code = c.parse_code;
    EXPECT_EQ(x.reg(14, 0, 1, c.payload), c.expect) << c.what;
    EXPECT_EQ(world_staging_error(&x.st, 14), c.error) << c.what;
    if (c.expect) {
      const uint32_t* record = (const uint32_t*)x.entry(0, 14, 1).object;
      EXPECT_EQ(record != nullptr, c.object) << c.what;
      if (record) {
        EXPECT_EQ(*record, c.count) << c.what;
      }
      EXPECT_EQ(x.f.world.path_pending, 0u) << c.what;
      // The parsed bytes are compared only when the path count is nonzero. With count 0 and a
      // payload the entry still gets its record, holding 0.
      if (c.count && record) {
        EXPECT_EQ(x.p.parsed, c.payload) << c.what;
      }
      // The case that completes without an object passes null here, which free accepts.
      free(x.entry(0, 14, 1).object);
      x.entry(0, 14, 1) = WorldSlotEntry{};
      x.f.world.sections[0].pushed = 0;
    } else {
      // A busy session is turned away before the pending count rises. The other failures keep
      // their 1 until the staging is cleared.
      EXPECT_EQ(x.f.world.path_pending, c.busy ? 0u : 1u) << c.what;
    }
    x.expect_all_back();
    EXPECT_EQ(x.entry(0, 14, 1).claims, 0) << c.what;
  }
}

TEST(WorldRegistration, AResumedPathParseWaitsForTheRuntime) {
  Fixture x;
  x.bind_paths();
  x.p.parse_code = ZARN_EAGAIN;
  EXPECT_EQ(x.reg(14, 0, 0, {4, 4}), 0);
  x.p.wait_code = ZARN_EAGAIN;
  EXPECT_EQ(x.reg(14, 0, 0, {4, 4}), 0);
  EXPECT_EQ(world_staging_clear(&x.f.world, &x.st), 0);  // still parsing
  x.p.wait_code = 0;
  // parse_code still answers ZARN_EAGAIN, so this success has to come from wait_fn and not from a
  // second parse.
  EXPECT_EQ(x.reg(14, 0, 0, {4, 4}), 1);
  EXPECT_EQ(x.f.world.path_pending, 0u);
  free(x.entry(0, 14, 0).object);
  x.entry(0, 14, 0) = WorldSlotEntry{};
  x.f.world.sections[0].pushed = 0;
  x.expect_all_back();
}

TEST(WorldRegistration, Refusals) {
  Fixture x;
  EXPECT_EQ(x.reg(19, 0, 0, {1}), 0);
  EXPECT_EQ(x.reg(25, 0, 0, {1}), 0);
  EXPECT_EQ(x.reg(27, 0, 0, {1}), 0);
  EXPECT_EQ(x.reg(26, 2, 0, std::vector<uint8_t>(12)), 0);  // row beyond the count
  EXPECT_EQ(x.reg(26, 255, 0, std::vector<uint8_t>(12)), 0);  // no shared row
  EXPECT_EQ(x.reg(26, 0, 9, std::vector<uint8_t>(12)), 0);  // outside the pool
  // Sections 0 and 1 exist, so section 2 is the first one past the end.
  EXPECT_EQ(course_world_register_property(&x.f.world, &x.st, 2, 26, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(x.reg(21, 0, 0, std::vector<uint8_t>(20)), 0);  // no parameter record
  EXPECT_EQ(world_staging_error(&x.st, 21), ZARN_ENODEV);
  x.expect_all_back();
  for (uint32_t p = 0; p < 28; ++p) EXPECT_EQ(x.entry(0, p, 0).claims, 0) << p;
}

}  // namespace
