// The course world's open (names, paths, counters, links) and the build's nineteen states.
#include <string.h>

#include <gtest/gtest.h>

#include "files/file_service.h"
#include "game/course/course_load.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/race_session_ops.h"
#include "host/common/status.h"
#include "tests/support/course_load_doubles.h"

namespace {

// Opens with a null source list, a count of 0 and a last argument of 0, the combination that
// succeeds. RateAndBorrowFailures calls the open directly to vary these.
int open_course(CourseLoadRig& rig) {
  return course_world_open(&rig.loader->course, rig.context, rig.sound, rig.host, nullptr, 0, 0);
}

// A refused open leaves the course, the counter and the sound service as they were.
void expect_untouched(CourseLoadRig& rig) {
  // Usable only on a rig whose host counter started at 0, since that is the value it compares
  // with.
  const Course& c = rig.loader->course;
  EXPECT_EQ(c.context, nullptr);
  EXPECT_EQ(c.state, 0u);
  EXPECT_EQ(c.world_path[0], 0);
  EXPECT_EQ(c.host_counted, 0u);
  EXPECT_EQ(rig.doubles.host_counter, 0u);
  EXPECT_EQ(rig.doubles.sound_borrows, 0);
  EXPECT_EQ(rig.doubles.holder_course(), nullptr);
}

// Each row puts its name into entry 3 of the name table and sets the course id and the counter,
// then expects one code from the open.
TEST(CourseWorldOpen, RefusesBadNamesIdsAndFullCounters) {
  struct Case {
    const char* what;
    const char* name;
    // Bytes to copy, with the zero byte included: 6 for "ab/cd". The first row gives 16 for 16
    // letters, so its zero byte is left out and the entry has no end.
    size_t name_size;
    int32_t id;
    uint32_t counter;
    int expected;
  };
  const Case cases[] = {
      {"16 bytes without a zero byte", "abcdefghijklmnop", 16, 3, 0, ZARN_ENODATA},
      {"empty", "", 1, 3, 0, ZARN_ENODATA},
      {"slash", "ab/cd", 6, 3, 0, ZARN_EINVAL},
      {"backslash", "ab\\cd", 6, 3, 0, ZARN_EINVAL},
      {"bar", "ab|cd", 6, 3, 0, ZARN_EINVAL},
      {"course 22 has no world", "alpine", 7, 22, 0, ZARN_ENOTSUP},
      {"course counter at its maximum", "alpine", 7, 3, UINT32_MAX, ZARN_EOVERFLOW},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CourseLoadRig rig;
    // Clears the whole entry, so nothing of the rig's default name remains behind a shorter one.
    memset(rig.doubles.names[3], 0, 16);
    memcpy(rig.doubles.names[3], k.name, k.name_size);
    rig.doubles.course_id = k.id;
    rig.doubles.host_counter = k.counter;
    EXPECT_EQ(open_course(rig), k.expected);
    // The row with the full counter does not start at 0 and cannot use the helper. For it the next
    // check counts: the value must still be UINT32_MAX and not have wrapped to 0.
    if (k.counter == 0) expect_untouched(rig);
    EXPECT_EQ(rig.doubles.host_counter, k.counter);
  }
}

TEST(CourseWorldOpen, BuildsPathsAndLinksTheCourse) {
  struct Case {
    int32_t rate;
    uint32_t tenth;
  };
  // step_tenth is the rate divided by 10 and rounded down: 59 gives 5. A rate of 1 gives 0 and is
  // still accepted.
  for (const Case& k : {Case{60, 6}, Case{90, 9}, Case{59, 5}, Case{1, 0}}) {
    CourseLoadRig rig;
    rig.doubles.rate = k.rate;
    // The longest name there is: 15 characters.
    strcpy(rig.doubles.names[3], "fifteen-letters");
    ASSERT_EQ(open_course(rig), 0);
    const Course& c = rig.loader->course;
    EXPECT_STREQ(c.world_path, "data/worlds/fifteen-letters");
    EXPECT_STREQ(c.archive_path, "data/worlds/fifteen-letters.big");
    EXPECT_EQ(c.step_tenth, k.tenth);
    EXPECT_EQ(c.state, 1u);
    EXPECT_EQ(c.course_id, 3u);
    EXPECT_EQ(c.context, rig.context);
    // The rig's context offers a cell for the archive, and the course points at it. Without one
    // the course uses its own_archive_cell, as in RateAndBorrowFailures.
    EXPECT_EQ(c.archive_cell, &rig.doubles.archive_cell);
    EXPECT_EQ(rig.doubles.holder_course(), &rig.loader->course);
    EXPECT_EQ(rig.doubles.host_counter, 1u);
    // Both flags are 1: the course records that it was counted in the host and that it holds a
    // borrow of the sound service.
    EXPECT_EQ(c.host_counted + c.sound_borrowed, 2u);
    // A second open of the same course is refused and counts nothing more.
    EXPECT_EQ(open_course(rig), ZARN_EBUSY);
    EXPECT_EQ(rig.doubles.host_counter, 1u);
  }
}

TEST(CourseWorldOpen, RateAndBorrowFailures) {
  {
    CourseLoadRig rig;
    // Zero is refused, whereas the rate of 1 in the test above passes.
    rig.doubles.rate = 0;
    EXPECT_EQ(open_course(rig), ZARN_EINVAL);
    expect_untouched(rig);
  }
  {
    CourseLoadRig rig;
    // Without a borrow the open answers EIO, and the host counter must read 0 as if the open had
    // never been tried.
    rig.doubles.borrow_given = 0;
    EXPECT_EQ(open_course(rig), ZARN_EIO);
    expect_untouched(rig);
  }
  {
    // An error that came with the borrow: the links stay for the close, the state does not
    // move on.
    CourseLoadRig rig;
    // Here the sound service gives the borrow and an error with it. sound_borrowed stays 1, so the
    // borrow is still on record, while state 0 keeps the course from counting as open.
    rig.doubles.borrow_error = ZARN_ENOMEM;
    rig.doubles.context_cell = false;
    EXPECT_EQ(open_course(rig), ZARN_ENOMEM);
    const Course& c = rig.loader->course;
    EXPECT_EQ(c.context, rig.context);
    EXPECT_EQ(c.sound_borrowed, 1u);
    EXPECT_EQ(c.archive_cell, &rig.loader->course.own_archive_cell);
    EXPECT_EQ(c.state, 0u);
  }
  {
    CourseLoadRig rig;
    // A last argument of 1 without a source is invalid, and with one source it is not supported.
    // Neither call may leave a mark, so one check after both is enough.
    EXPECT_EQ(course_world_open(&rig.loader->course, rig.context, rig.sound, rig.host, nullptr, 0, 1), ZARN_EINVAL);
    void* source = rig.sound;
    EXPECT_EQ(course_world_open(&rig.loader->course, rig.context, rig.sound, rig.host, &source, 1, 1), ZARN_ENOTSUP);
    expect_untouched(rig);
  }
}

TEST(CourseWorldOpen, RefusesAContextThatAlreadyHoldsCourseRecords) {
  struct Case {
    const char* what;
    // A plain function pointer, which a lambda converts to only if it captures nothing.
    void (*set)(CourseLoadRig& rig);
    int expected;
  };
  // Static, so the lambdas below can name it without a capture. Only its address matters: it
  // serves as a pointer to a record that is already there.
  static uint8_t word[8];
  const Case cases[] = {
      {"closing holder", [](CourseLoadRig& r) { r.doubles.holder->closing = 1; }, ZARN_EINVAL},
      {"no holder", [](CourseLoadRig& r) { r.doubles.holder = nullptr; }, ZARN_EINVAL},
      {"holder with a course", [](CourseLoadRig& r) { r.doubles.holder->course = word; }, ZARN_EBUSY},
      {"sky", [](CourseLoadRig& r) { r.context->course_slots.sky = (CourseSky*)word; }, ZARN_EBUSY},
      {"streaming record", [](CourseLoadRig& r) { r.context->streaming = word; }, ZARN_EBUSY},
      {"race session", [](CourseLoadRig& r) { r.context->session_link = (RaceSession*)word; }, ZARN_ENOTSUP},
      {"context check", [](CourseLoadRig& r) { r.doubles.fail["open_check"] = ZARN_ENODATA; }, ZARN_ENODATA},
      {"no file service", [](CourseLoadRig& r) { r.doubles.files = nullptr; }, ZARN_EPERM},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CourseLoadRig rig;
    // The "no holder" row clears the rig's pointer. It is kept here and put back at the end of the
    // round, before the rig is destroyed.
    WorldHolder* holder = rig.doubles.holder;
    k.set(rig);
    EXPECT_EQ(open_course(rig), k.expected);
    // Each refusal has to come before the course is linked, counted or given a borrow, whichever
    // condition caused it.
    EXPECT_EQ(rig.loader->course.context, nullptr);
    EXPECT_EQ(rig.doubles.host_counter, 0u);
    EXPECT_EQ(rig.doubles.sound_borrows, 0);
    rig.doubles.holder = holder;
  }
}

// Calls the landed table directly, with the table's own context as first argument.
TEST(CourseOpsLanded, AnswerFromTheContextAndRefuseWhatIsNotThere) {
  const CourseOps* o = course_ops_landed();
  CourseLoadRig rig;
  EXPECT_EQ(o->world_holder(o->context, rig.context), nullptr);
  // The same question gets a new answer once the slot is filled, so the holder is looked up in the
  // context at the call.
  rig.context->course_slots.world = rig.doubles.holder;
  EXPECT_EQ(o->world_holder(o->context, rig.context), rig.doubles.holder);
  EXPECT_EQ(o->file_service(o->context, rig.context), nullptr);  // the module has no links
  // Starts at -1, so the 0 below shows that the failing call also writes its result.
  int32_t rate = -1;
  EXPECT_EQ(o->step_rate(o->context, rig.context, &rate), ZARN_ENODATA);
  EXPECT_EQ(rate, 0);
  // The holder is not open: the world's sound load refuses; the pacing has no world.
  rig.loader->course.context = rig.context;
  EXPECT_EQ(o->build_state(o->context, &rig.loader->course, 2), ZARN_EINVAL);
  EXPECT_EQ(o->stream_throttle(o->context, rig.context, 1), ZARN_EINVAL);
  // State 3 is not supported by this table, unlike state 2 above, which is refused because of the
  // holder's condition.
  EXPECT_EQ(o->build_state(o->context, &rig.loader->course, 3), ZARN_ENOTSUP);
  EXPECT_EQ(o->load_state(o->context, rig.loader.get(), 1), ZARN_EINVAL);  // the loader has not begun
  // The link was set by hand and not by an open, so it is taken away by hand as well.
  rig.loader->course.context = nullptr;
}

TEST(CourseArchiveJob, StatusMapAndArchiveCell) {
  // The index is the status kind: 0 is success, 3 gives ENOMEM, 5 ENOTSUP and 7 EAGAIN, and the
  // other five give EIO.
  const int expected[9] = {0, ZARN_EIO, ZARN_EIO, ZARN_ENOMEM, ZARN_EIO, ZARN_ENOTSUP, ZARN_EIO, ZARN_EAGAIN, ZARN_EIO};
  for (int32_t kind = 0; kind <= 8; ++kind) EXPECT_EQ(course_archive_status_code(kind), expected[kind]) << kind;

  CourseLoadRig rig;
  ASSERT_EQ(open_course(rig), 0);
  Course* course = &rig.loader->course;
  rig.loader->course.file_service = rig.doubles.files;
  FileJob mount{};
  mount.kind = FILE_JOB_MOUNT;
  mount.target = course->archive_path;
  EXPECT_EQ(course_archive_job(course, &mount), 0);
  // A mount that succeeded stores its archive through archive_cell, which points at the context's
  // cell here.
  EXPECT_EQ(rig.doubles.archive_cell, &rig.doubles.archive_word);

  // An unmount that came back with its target still set leaves the archive in the cell.
  rig.doubles.unmount_clears = 0;
  FileJob unmount{};
  unmount.kind = FILE_JOB_UNMOUNT;
  unmount.target = rig.doubles.archive_cell;
  EXPECT_EQ(course_archive_job(course, &unmount), 0);
  EXPECT_EQ(rig.doubles.archive_cell, &rig.doubles.archive_word);
  rig.doubles.unmount_clears = 1;
  // A new job for the second try, so nothing written into the first one carries over.
  unmount = FileJob{};
  unmount.kind = FILE_JOB_UNMOUNT;
  unmount.target = rig.doubles.archive_cell;
  EXPECT_EQ(course_archive_job(course, &unmount), 0);
  EXPECT_EQ(rig.doubles.archive_cell, nullptr);

  // The job's own code comes before its kind; a refused submission gives its code.
  rig.doubles.job_status_kind = 3;
  rig.doubles.job_status_code = 28;
  mount = FileJob{};
  mount.kind = FILE_JOB_MOUNT;
  EXPECT_EQ(course_archive_job(course, &mount), 28);
  rig.doubles.job_status_code = 0;
  mount = FileJob{};
  mount.kind = FILE_JOB_MOUNT;
  EXPECT_EQ(course_archive_job(course, &mount), ZARN_ENOMEM);
  // Kind 3 is still set, so ENOENT shows that a refused submission is answered before the job's
  // status counts.
  rig.doubles.fail["mount"] = ZARN_ENOENT;
  mount = FileJob{};
  mount.kind = FILE_JOB_MOUNT;
  EXPECT_EQ(course_archive_job(course, &mount), ZARN_ENOENT);
}

// Keeps the log entries of the build in their order and drops the rest, such as open_check.
std::vector<std::string> build_calls(const CourseLoadDoubles& d) {
  std::vector<std::string> out;
  for (const std::string& s : d.log) {
    // A search back from position 0 can match only at the start, so this tests for a prefix:
    // "mount" finds the mount with its path but not an entry that begins with "unmount".
    if (s.rfind("build ", 0) == 0 || s.rfind("mount", 0) == 0 || s.rfind("throttle", 0) == 0 ||
        s.rfind("sections_", 0) == 0 || s == "sound_update") {
      out.push_back(s);
    }
  }
  return out;
}

TEST(CourseBuild, RunsTheStatesInOrderAndWaitsForTheSections) {
  CourseLoadRig rig;
  // Two polls answer "not ready" and the third is ready, so the build needs three calls.
  rig.doubles.sections_polls = 2;
  ASSERT_EQ(open_course(rig), 0);
  Course* course = &rig.loader->course;
  int32_t done = 1;
  // First call: up to the first section readiness, which is not there yet.
  ASSERT_EQ(course_build_step(course, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(course->state, 15u);
  size_t updates = rig.doubles.calls("sound_update").size();
  ASSERT_EQ(course_build_step(course, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(course->state, 15u);
  // The sound service is still updated while the build waits, although the state stays at 15.
  EXPECT_GT(rig.doubles.calls("sound_update").size(), updates);
  ASSERT_EQ(course_build_step(course, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(course->state, 19u);

  // States 1, 14 and 15 have no "build" entry: 1 is the mount, 14 turns the throttle off, and 15
  // loads the sections and polls them.
  std::vector<std::string> expected = {"mount data/worlds/summit.big 100"};
  for (int s = 2; s <= 13; ++s) expected.push_back("build " + std::to_string(s));
  // Each "not ready" answer is followed by a stream and a sound update before the next poll. The
  // throttle comes back on only after the sections are ready and before state 16.
  for (const char* s : {"throttle off", "sections_load 3", "sections_refresh", "sections_ready", "sections_stream",
                        "sound_update", "sections_ready", "sections_stream", "sound_update", "sections_ready",
                        "throttle on", "build 16", "build 17", "build 18"}) {
    expected.push_back(s);
  }
  EXPECT_EQ(build_calls(rig.doubles), expected);
  EXPECT_EQ(rig.doubles.archive_cell, &rig.doubles.archive_word);
  // Built: a further step does nothing more.
  size_t calls = build_calls(rig.doubles).size();
  EXPECT_EQ(course_build_step(course, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(build_calls(rig.doubles).size(), calls);
}

TEST(CourseBuild, LatchesAFailureAtEveryState) {
  for (uint32_t state = 1; state <= 18; ++state) {
    SCOPED_TRACE(state);
    CourseLoadRig rig;
    // Without waiting at 15, a single step reaches whichever state is set to fail, up to 18.
    rig.doubles.sections_polls = 0;
    // The three states without a "build" entry are made to fail through the first operation they
    // log.
    std::string name = state == 1    ? "mount"
                       : state == 14 ? "throttle off"
                       : state == 15 ? "sections_load 3"
                                     : "build " + std::to_string(state);
    rig.doubles.fail[name] = ZARN_ENOMEM;
    ASSERT_EQ(open_course(rig), 0);
    Course* course = &rig.loader->course;
    int32_t done = 1;
    EXPECT_EQ(course_build_step(course, &done), ZARN_ENOMEM);
    EXPECT_EQ(course->state, state);
    EXPECT_EQ(course->error, ZARN_ENOMEM);
    // With the failure removed, the next step must still give the old code and log nothing, so a
    // failed build cannot be resumed.
    rig.doubles.fail.clear();
    size_t calls = rig.doubles.log.size();
    EXPECT_EQ(course_build_step(course, &done), ZARN_ENOMEM);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(rig.doubles.log.size(), calls);
  }
}

// The build stops at state 15 first, so the change of course falls between two steps of the same
// build.
TEST(CourseBuild, ACourseSwitchedUnderTheBuildEndsItWith16) {
  CourseLoadRig rig;
  ASSERT_EQ(open_course(rig), 0);
  Course* course = &rig.loader->course;
  int32_t done = 0;
  ASSERT_EQ(course_build_step(course, &done), 0);  // waits at state 15
  rig.doubles.course_id = 4;
  EXPECT_EQ(course_build_step(course, &done), ZARN_EBUSY);
  // Switching back to 3 does not revive the build: the error is latched.
  rig.doubles.course_id = 3;
  EXPECT_EQ(course_build_step(course, &done), ZARN_EBUSY);
  EXPECT_EQ(course->state, 15u);

  // No section 0, no event, a closing course.
  CourseLoadRig none;
  ASSERT_EQ(open_course(none), 0);
  none.doubles.section0 = 0;
  EXPECT_EQ(course_build_step(&none.loader->course, &done), ZARN_ENODATA);
  CourseLoadRig ended;
  ASSERT_EQ(open_course(ended), 0);
  ended.doubles.event_present = 0;
  EXPECT_EQ(course_build_step(&ended.loader->course, &done), ZARN_EBUSY);
  CourseLoadRig closing;
  ASSERT_EQ(open_course(closing), 0);
  // A closing course is refused with EINVAL, but error stays 0: unlike the failures above, this
  // refusal is not latched.
  closing.loader->course.closing = 1;
  EXPECT_EQ(course_build_step(&closing.loader->course, &done), ZARN_EINVAL);
  EXPECT_EQ(closing.loader->course.error, 0);
}

// The world operations set up and release the module's record, the open links the course into it,
// and the race session reads the placement count through it.
TEST(CourseRecord, TheModuleRecordLinksTheOpenCourseForThePlacementCount) {
  CourseLoadRig rig;
  GameWorldOps world{};
  RaceSessionOps race{};
  course_fill_game_world(&world);
  course_fill_race_session(&race);
  int32_t places = -1;
  // Before the module's creation set the record up there is nothing to answer from.
  EXPECT_EQ(race.course_placement_count(nullptr, rig.context, &places), ZARN_EINVAL);
  // A size of 8 is too small for the record, and the EINVAL below shows that nothing was set up.
  world.course_record_init(nullptr, rig.module->course_record, 8);  // too small: left alone
  EXPECT_EQ(race.course_placement_count(nullptr, rig.context, &places), ZARN_EINVAL);
  world.course_record_init(nullptr, rig.module->course_record, sizeof rig.module->course_record);
  // A record without a course is a valid source: the answer is 0 places and no error.
  EXPECT_EQ(race.course_placement_count(nullptr, rig.context, &places), 0);
  EXPECT_EQ(places, 0);
  ASSERT_EQ(open_course(rig), 0);
  EXPECT_EQ(((CourseModuleRecord*)rig.module->course_record)->course, &rig.loader->course);
  // Changed after the open and still seen by the next call, so the count is read from the course
  // and not from a copy made when it was linked.
  rig.loader->course.placement_count = 5;
  EXPECT_EQ(race.course_placement_count(nullptr, rig.context, &places), 0);
  EXPECT_EQ(places, 5);
  // Once the record is released the query is refused again, and the 5 from the last answer is
  // overwritten with 0.
  world.course_record_release(nullptr, rig.module->course_record);
  EXPECT_EQ(race.course_placement_count(nullptr, rig.context, &places), ZARN_EINVAL);
  EXPECT_EQ(places, 0);
}

}  // namespace
