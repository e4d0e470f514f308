/*
 * Registers course path records as world properties and checks what they do to the game module's
 * path set. Built bytes go through Fixture's reg to the installed property ops; a record that
 * applies installs its paths and moves the session's riders over through a scripted start. A
 * completed record leaves a count in its row entry, read by take_record, while a refusal is read
 * from the staging error. Both ops tables are installed globally, so the fixture puts the former
 * ones back.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_paths.h"
#include "game/world/world_registration.h"
#include "host/common/status.h"
#include "tests/support/course_path_builder.h"
#include "tests/support/course_world_rig.h"

namespace {

// Kind-14 records registered through the course paths' own world entries into the game
// module's path set, with riders whose tracker start answers a scripted code.
struct Riders {
  int code = 0;
  uint32_t starts = 0;
  const void* context = nullptr;
  // The table holds this object's address, so a Riders must not be copied or moved. Members
  // initialise in declaration order, which is why ops stands before the install that takes its
  // address.
  CoursePathRiderOps ops{this, start};
  const CoursePathRiderOps* before = course_path_rider_ops_install(&ops);
  static int start(void* c, Rider*, CoursePathSet*, const void* rider_context) {
    Riders* r = (Riders*)c;
    // Calls are counted, not riders, so a rider that is retried counts again; a nonzero code stops
    // the attach.
    ++r->starts;
    r->context = rider_context;
    return r->code;
  }
  ~Riders() { course_path_rider_ops_install(before); }
};

// Wires a world, a module and an optional session together. Members are destroyed in reverse order
// after the destructor body, so the rider hook is still in place while the path set is destroyed,
// and the world rig goes last.
struct Fixture {
  CourseWorldRig f;
  std::unique_ptr<GameModule> module{new GameModule{}};
  std::unique_ptr<RaceSession> session{new RaceSession{}};
  int32_t slots[COURSE_PATH_EVENT_SLOTS];
  WorldPropertyOps ops = *world_property_ops_unbuilt();
  const WorldPropertyOps* before;
  WorldPropertyStaging st{};
  Riders riders;
  int rider_mark = 0;

  Fixture() {
    memset((void*)module.get(), 0, sizeof(GameModule));
    memset((void*)session.get(), 0, sizeof(RaceSession));
    // The path entries are filled over the unbuilt defaults first, so the table is complete when
    // it is installed.
    course_path_fill_world_property_ops(&ops);
    before = world_property_ops_install(&ops);
    EXPECT_TRUE(f.create(8, 1));
    int16_t sizes[28];
    for (int16_t& s : sizes) s = 4;
    for (uint32_t row = 0; row < 8; ++row) EXPECT_EQ(course_world_row_create(&f.world, row, sizes), 1);
    EXPECT_EQ(course_world_section_reserve(&f.world, 0, 16), 1);
    // Event slot n names world row n (0..7): rows 0..6 are plain, 7 is slot 17's row.
    for (int32_t& s : slots) s = -1;
    for (int32_t n = 0; n < 7; ++n) slots[n] = n;
    slots[17] = 7;
    f.world.paths.runtime = &module->paths;
    f.world.paths.module = module.get();
    f.world.paths.state = &rider_mark;
    f.world.paths.data = slots;
  }
  void attach_session(int32_t rider_count) {
    session->initialised = 1;
    session->rider_count = rider_count;
    for (int32_t i = 0; i < rider_count; ++i) session->riders[i] = (Rider*)&rider_mark;
    module->paths.session = session.get();
    session->course_path = &module->paths;
  }
  int reg(uint32_t row, uint32_t index, const std::vector<uint8_t>& payload) {
    // An empty payload is turned into null explicitly, since data() of an empty vector may be
    // non-null.
    return course_world_register_property(&f.world, &st, 0, 14, world_slot_word(index, row),
                                          payload.empty() ? nullptr : payload.data(), payload.size(), 0);
  }
  // The completed entry's count record, taken out of the row (the section's release frees it).
  int32_t take_record(uint32_t row, uint32_t index) {
    WorldSlotEntry& e = course_world_row(&f.world, row)->entries[WORLD_POOL_PATHS][index];
    // The result -1 means there is no count record at all, as opposed to 0 for a record that
    // completed without applying.
    const int32_t count = e.object ? (int32_t) * (const uint32_t*)e.object : -1;
    free(e.object);
    // Clearing the entry and the pushed count keeps the section's release from freeing the same
    // object again.
    e = WorldSlotEntry{};
    f.world.sections[0].pushed = 0;
    return count;
  }
  // Order matters: staged work is cleared first, the world is unbound from the module and closed
  // while the ops are still installed, and the session and path set drop their links to each other
  // before the set is destroyed.
  ~Fixture() {
    EXPECT_EQ(world_staging_clear(&f.world, &st), 1);
    EXPECT_EQ(f.world.path_pending, 0u);
    f.world.paths = {};
    GameStepResult res{};
    EXPECT_EQ(f.close_until_done(&res), 0);
    world_property_ops_install(before);
    module->paths.session = nullptr;
    session->course_path = nullptr;
    EXPECT_EQ(course_path_set_destroy(&module->paths), 0);
  }
};

CoursePathPayload two_lines() {
  CoursePathPayload p;
  p.lines = {course_path_straight(0, {100, 100}), course_path_straight(500, {50})};
  p.routes = {course_path_straight(0, {300})};
  // The fourth value is the line index: 1 selects the second line, which the first test finds
  // again as &lines[1]. The first line's length is 100 + 100 = 200.
  p.records = {{4, 0, {}, 1, 0}};
  return p;
}

TEST(CoursePathWorld, AnApplyingRecordInstallsItsPathsIntoTheModule) {
  Fixture x;
  x.attach_session(2);
  const std::vector<uint8_t> bytes = two_lines().build();
  ASSERT_EQ(x.reg(3, 0, bytes), 1);
  EXPECT_EQ(world_staging_error(&x.st, 14), 0);
  EXPECT_EQ(x.take_record(3, 0), 1);
  const CoursePathSet& set = x.module->paths;
  ASSERT_EQ(set.data.line_count, 2u);
  EXPECT_EQ(set.data.route_count, 1u);
  ASSERT_EQ(set.data.record_count, 1u);
  EXPECT_EQ(set.data.records[0].line, &set.data.lines[1]);
  EXPECT_EQ(course_path_length(&set.data.lines[0]), 200.0f);
  EXPECT_EQ(set.payload_size, bytes.size());
  EXPECT_NE(set.payload, nullptr);
  EXPECT_EQ(set.active, 1u);
  EXPECT_EQ(set.attaching, 0u);
  EXPECT_EQ(set.session, x.session.get()) << "the bound session stays linked";
  EXPECT_EQ(x.riders.starts, 2u);
  EXPECT_EQ(x.riders.context, &x.module->tuning) << "riders track with the module's tuning";

  // A later applying record replaces the paths; the ones before go once every rider moved.
  CoursePathPayload next;
  next.lines = {course_path_straight(0, {10})};
  next.routes = {course_path_straight(0, {10})};
  next.records = {{1, 0, {}, 0, 0}};
  ASSERT_EQ(x.reg(0, 3, next.build()), 1);
  EXPECT_EQ(x.take_record(0, 3), 1);
  EXPECT_EQ(x.module->paths.data.line_count, 1u);
  EXPECT_EQ(x.module->paths.previous.lines, nullptr);
  EXPECT_EQ(x.module->paths.previous_payload, nullptr);
}

TEST(CoursePathWorld, TheEventSlotsAndModeBytesDecideWhetherARecordApplies) {
  struct Case {
    const char* what;
    uint32_t row, index;
    uint8_t mode, sub_mode;
    int32_t applies;
  };
  // On a plain row indices 0 and 3 apply and 1 does not. On row 7 mode 5 or sub-mode 11 selects
  // index 1 and mode 6 selects index 2, while without a mode index 0 applies.
  const Case cases[] = {
      {"plain slot, low placement", 2, 0, 0, 0, 1},
      {"plain slot, variant placement", 2, 1, 0, 0, 0},
      {"plain slot, placement from 768", 2, 3, 0, 0, 1},
      {"variant slot, mode 5 takes variant 1", 7, 1, 5, 0, 1},
      {"variant slot, sub-mode 11 takes variant 1", 7, 1, 0, 11, 1},
      {"variant slot, mode 6 takes variant 2", 7, 2, 6, 0, 1},
      {"variant slot, mode 6 refuses variant 1", 7, 1, 6, 0, 0},
      {"variant slot, no mode: plain", 7, 0, 0, 0, 1},
  };
  const std::vector<uint8_t> bytes = two_lines().build();
  for (const Case& c : cases) {
    Fixture x;
    x.module->path_event_mode = c.mode;
    x.module->path_event_sub_mode = c.sub_mode;
    // Registration succeeds either way: a record that does not apply still completes, with count 0
    // and no lines installed.
    ASSERT_EQ(x.reg(c.row, c.index, bytes), 1) << c.what;
    EXPECT_EQ(x.take_record(c.row, c.index), c.applies) << c.what;
    EXPECT_EQ(x.module->paths.data.line_count, c.applies ? 2u : 0u) << c.what;
    EXPECT_EQ(x.f.world.path_pending, 0u) << c.what;
  }
  // A row no event slot names never applies, whatever the mode.
  Fixture x;
  for (int32_t& s : x.slots) s = -1;
  ASSERT_EQ(x.reg(2, 0, bytes), 1);
  EXPECT_EQ(x.take_record(2, 0), 0);
}

TEST(CoursePathWorld, RefusedRecordsLeaveTheModulePathsAsTheyWere) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    uint32_t work_pending;
    int32_t error;
  };
  std::vector<uint8_t> truncated = two_lines().build();
  truncated.resize(truncated.size() - 20);
  CoursePathPayload pairs = two_lines();
  pairs.pairs.resize(7);
  const Case cases[] = {
      {"applying record without payload", {}, 0, WORLD_EMALFORMED},
      {"truncated payload", truncated, 0, ZARN_EINVAL},
      {"seven pairs", pairs.build(), 0, ZARN_EOVERFLOW},
      {"session path work pending", two_lines().build(), 1, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    Fixture x;
    x.attach_session(1);
    x.session->path_work_pending = c.work_pending;
    EXPECT_EQ(x.reg(1, 0, c.payload), 0) << c.what;
    EXPECT_EQ(world_staging_error(&x.st, 14), c.error) << c.what;
    EXPECT_EQ(x.module->paths.data.line_count, 0u) << c.what;
    EXPECT_EQ(x.module->paths.payload, nullptr) << c.what;
    EXPECT_EQ(x.module->paths.attaching, 0u) << c.what;
    EXPECT_EQ(x.riders.starts, 0u) << c.what;
    // Clearing the staging here, before the destructor does, lets the test see the refused
    // record's claim given back.
    EXPECT_EQ(world_staging_clear(&x.f.world, &x.st), 1) << c.what;
    EXPECT_EQ(course_world_row(&x.f.world, 1)->entries[WORLD_POOL_PATHS][0].claims, 0) << c.what;
    // Reset before teardown, which expects the path set to be destroyed with result 0.
    x.session->path_work_pending = 0;
  }
}

TEST(CoursePathWorld, ARiderAttachThatStopsIsResumedByTheSameRecord) {
  Fixture x;
  x.attach_session(2);
  x.riders.code = ZARN_EIO;
  const std::vector<uint8_t> bytes = two_lines().build();
  EXPECT_EQ(x.reg(1, 0, bytes), 0);
  EXPECT_EQ(world_staging_error(&x.st, 14), ZARN_EAGAIN) << "parsed; the attach is to be resumed";
  EXPECT_EQ(x.module->paths.attaching, 1u);
  EXPECT_EQ(x.f.world.path_pending, 1u);
  EXPECT_EQ(x.reg(1, 0, bytes), 0);
  EXPECT_EQ(world_staging_error(&x.st, 14), ZARN_EIO) << "the rider's own code on the wait";
  EXPECT_EQ(x.module->paths.attaching, 1u);
  x.riders.code = 0;
  ASSERT_EQ(x.reg(1, 0, bytes), 1);
  EXPECT_EQ(x.take_record(1, 0), 1);
  EXPECT_EQ(x.module->paths.attaching, 0u);
  EXPECT_EQ(x.module->paths.data.line_count, 2u);
  // The first two registrations each make one failing call and the third starts both riders: 1 + 1
  // + 2 = 4.
  EXPECT_EQ(x.riders.starts, 4u) << "the first rider until it starts, then the second";
  EXPECT_EQ(x.f.world.path_pending, 0u);
}

TEST(CoursePathWorld, WithoutABoundModuleTheRecordFailsWithItsClaimKept) {
  Fixture x;
  const std::vector<uint8_t> bytes = two_lines().build();
  // Dropping the binding made by the fixture leaves no module to install into. The claim outlasts
  // the failure until the staging is cleared.
  x.f.world.paths = {};
  EXPECT_EQ(x.reg(1, 0, bytes), 0);
  EXPECT_EQ(world_staging_error(&x.st, 14), ZARN_ENODEV);
  EXPECT_EQ(course_world_row(&x.f.world, 1)->entries[WORLD_POOL_PATHS][0].claims, 1);
  EXPECT_EQ(world_staging_clear(&x.f.world, &x.st), 1);
  EXPECT_EQ(course_world_row(&x.f.world, 1)->entries[WORLD_POOL_PATHS][0].claims, 0);
}

}  // namespace
