/*
 * Checks the debug launcher from its small parts up to whole menu updates. The first tests build
 * track lists, from database bytes or by hand, and try the searches and the row steps on plain
 * values. The fix and input tests then run the menu against doubles that hold the event and
 * settings state and log the calls, so that both the result and the order of calls can be
 * compared. The last group covers the moving dots: how the trail is drawn, and whether its
 * arithmetic matches a reference step by step.
 */
#include "ui/shell/debug_launcher.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "host/float/x87_env.h"
#include "tests/support/xdb_builder.h"

namespace {

// The module's course table: "course00".."course21", word 1 for every third course.
struct Courses {
  LauncherCourse c[LAUNCHER_COURSES] = {};
  Courses() {
    for (uint32_t i = 0; i < LAUNCHER_COURSES; ++i) {
      snprintf(c[i].name, sizeof c[i].name, "course%02u", i);
      c[i].word = i % 3 == 0 ? 1 : 0;
    }
  }
};

// Row i of the built file carries names[i], so a test chooses both the spelling and the row order.
// The list under test has to come out in course order whatever the order here.
std::vector<uint8_t> database(const std::vector<std::string>& names) {
  XdbSpec spec = xdb_chain_spec(64 * (uint32_t)names.size());
  for (size_t i = 0; i < names.size(); ++i) spec.rows[i].name = names[i];
  return xdb_build(spec);
}

TEST(LauncherTracks, CaseFoldedNamesInCourseOrderWithTheirSelectableBytes) {
  Courses courses;
  const auto bytes = database({"COURSE15", "COURSE02", "COURSE04X", "Course03", "COURSE21", "COURSE16"});
  LauncherTrackList list;
  ASSERT_EQ(launcher_tracks_build(&list, bytes.data(), bytes.size(), courses.c), 0);
  EXPECT_EQ(list.present, 1u);
  ASSERT_EQ(list.count, 5u);  // "COURSE04X" runs past the course name's end
  const int32_t order[] = {2, 3, 15, 16, 21};
  // Course 2 has word 0 and is not selectable. Courses 3, 15 and 21 are multiples of 3 and have
  // word 1. Course 16 has word 0 but is still selectable, because courses 14 to 16 are so whatever
  // their word.
  const uint8_t selectable[] = {0, 1, 1, 1, 1};
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list.entries[i].course, order[i]);
    EXPECT_EQ(list.entries[i].word, courses.c[order[i]].word);
    EXPECT_EQ(list.entries[i].selectable, selectable[i]) << i;
    EXPECT_STREQ(list.entries[i].name, courses.c[order[i]].name);
  }
}

TEST(LauncherTracks, ShortForeignAndMalformedFilesGiveAnEmptyList) {
  Courses courses;
  auto good = database({"COURSE01"});
  LauncherTrackList list;
  // Filled with junk so that the zero count and present flag below can only come from the call
  // itself.
  memset(&list, 0x5A, sizeof list);
  EXPECT_EQ(launcher_tracks_build(&list, good.data(), 1, courses.c), 0);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.present, 0u);
  EXPECT_EQ(launcher_tracks_build(&list, nullptr, 0, courses.c), 0);
  auto foreign = good;
  // One changed header byte makes the file foreign: that gives an empty list with result 0, not an
  // error. Only a file with a good header that then fails to parse, such as the cut one below, is
  // reported as ZARN_EINVAL.
  foreign[1] = 0x37;
  EXPECT_EQ(launcher_tracks_build(&list, foreign.data(), foreign.size(), courses.c), 0);
  EXPECT_EQ(list.count, 0u);
  // A well-headed file that does not parse.
  auto cut = good;
  cut.resize(40);
  EXPECT_EQ(launcher_tracks_build(&list, cut.data(), cut.size(), courses.c), ZARN_EINVAL);
  EXPECT_EQ(list.count, 0u);
  // A course name without its zero.
  Courses bad;
  // The database names only course 1, yet a missing zero in course 5's name fails the whole build.
  // The course table is therefore checked apart from the rows that match.
  memset(bad.c[5].name, 'a', LAUNCHER_NAME_BYTES);
  EXPECT_EQ(launcher_tracks_build(&list, good.data(), good.size(), bad.c), ZARN_EINVAL);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.present, 0u);
}

// Makes a list straight from (course, word) pairs, in the order given and with empty names. An
// entry's index is what the cursors hold, and it differs from its course number. Nothing checks
// the number of pairs against the size of entries, so keep the lists short.
LauncherTrackList list_of(std::initializer_list<std::pair<int32_t, int32_t>> tracks) {
  LauncherTrackList list = {};
  for (auto& t : tracks) {
    LauncherTrack& e = list.entries[list.count++];
    e.course = t.first;
    e.word = t.second;
    // The same rule that the database test expects of the builder: courses 14 to 16, or word 1. A
    // word of 2 does not make a track selectable.
    e.selectable = (t.first >= 14 && t.first <= 16) || t.second == 1;
  }
  list.present = list.count ? 1 : 0;
  return list;
}

TEST(LauncherTracks, KindsByCourseIndexAndWord) {
  LauncherTrackList list = list_of({{0, 0}, {4, 0}, {5, 0}, {7, 0}, {8, 0}, {10, 0}, {11, 0}, {13, 0},
                                    {14, 0}, {16, 0}, {17, 2}});
  // Courses 0 to 4 are type 0, 5 to 7 type 1, 8 to 10 type 2, 11 to 13 type 3 and 14 to 16 type 5.
  // The pairs sit on the edges of these ranges. Course 17 is outside them and fits type 4 through
  // its word.
  const uint32_t expected_type[] = {0, 0, 1, 1, 2, 2, 3, 3, 5, 5, 4};
  for (int32_t e = 0; e < (int32_t)list.count; ++e) {
    for (uint32_t type = 0; type < 7; ++type) {
      // Types 5 and 6 share their tracks, so courses 14 and 16 must fit both.
      bool fits = type == expected_type[e] || (expected_type[e] == 5 && type == 6);
      EXPECT_EQ(launcher_track_fits(&list, e, type), fits) << e << " " << type;
    }
  }
  // Entry 8 exists, but type 7 is past the last type. The next two ask for entries just before and
  // just past the list, which must answer false.
  EXPECT_FALSE(launcher_track_fits(&list, 8, 7));
  EXPECT_FALSE(launcher_track_fits(&list, -1, 0));
  EXPECT_FALSE(launcher_track_fits(&list, (int32_t)list.count, 4));
}

TEST(LauncherTracks, SearchesWrapAndAnswerTheirCodes) {
  LauncherTrackList list = list_of({{0, 1}, {2, 0}, {15, 0}, {3, 0}});
  int32_t out = -7;
  // The arguments and the answer are list indexes, not courses. From index 0 going forward, index
  // 1 (course 2, word 0) is skipped and index 2 (course 15) is taken. From index 2 the search
  // skips index 3 and wraps to 0.
  EXPECT_EQ(launcher_track_next_selectable(&list, 0, 1, &out), 0);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(launcher_track_next_selectable(&list, 2, 1, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(launcher_track_next_selectable(&list, 0, -1, &out), 0);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(launcher_track_next_selectable(&list, 0, 2, &out), ZARN_EINVAL);
  LauncherTrackList none = list_of({{1, 0}, {2, 0}});
  // The two searches answer differently when they find nothing. This one gives ZARN_EINVAL when no
  // track is selectable and -1 for an empty list; the search by type gives -1 when no track fits
  // and ZARN_EDOM for an empty list.
  EXPECT_EQ(launcher_track_next_selectable(&none, 0, 1, &out), ZARN_EINVAL);
  LauncherTrackList absent = {};
  EXPECT_EQ(launcher_track_next_selectable(&absent, 0, 1, &out), -1);
  // Type 0 is at indexes 0, 1 and 3, so going forward from 1 skips course 15 and lands on 3. Index
  // 0 counts although its word is 1: a word does not take a track out of its course range's type.
  EXPECT_EQ(launcher_track_next_of_type(&list, 0, 0, 1, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(launcher_track_next_of_type(&list, 1, 0, 1, &out), 0);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(launcher_track_next_of_type(&list, 3, 0, 1, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(launcher_track_next_of_type(&list, 1, 0, -1, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(launcher_track_next_of_type(&list, 0, 1, 1, &out), -1);
  EXPECT_EQ(launcher_track_next_of_type(&absent, 0, 1, 1, &out), ZARN_EDOM);
}

TEST(LauncherMenu, TheCursorWrapsOverThirteenRowsAndCalibrationCycles) {
  // The second argument is the direction: 0 is up, 1 is down, and another value such as 2 leaves
  // the cursor alone.
  EXPECT_EQ(launcher_cursor_move(0, 0), 12u);
  EXPECT_EQ(launcher_cursor_move(12, 1), 0u);
  EXPECT_EQ(launcher_cursor_move(5, 1), 6u);
  EXPECT_EQ(launcher_cursor_move(5, 0), 4u);
  EXPECT_EQ(launcher_cursor_move(5, 2), 5u);
  uint32_t c = 0;
  for (int i = 0; i < 13; ++i) c = launcher_cursor_move(c, 1);
  EXPECT_EQ(c, 0u);
  // An index of -1 means that no picture is shown. It is a stop in the cycle, so three pictures
  // give four states: going right runs 0, 1, 2, -1 and then 0 again.
  int32_t index = -1;
  std::vector<int32_t> seen;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(launcher_calibration_step(&index, 3, true), 0);
    seen.push_back(index);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, -1, 0}));
  seen.clear();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(launcher_calibration_step(&index, 3, false), 0);
    seen.push_back(index);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{-1, 2, 1, 0, -1}));
  for (bool right : {true, false}) {
    index = -1;
    ASSERT_EQ(launcher_calibration_step(&index, 0, right), 0);
    EXPECT_EQ(index, -1);
  }
  for (int32_t past : {3, 7}) {
    index = past;
    ASSERT_EQ(launcher_calibration_step(&index, 3, true), 0);
    EXPECT_EQ(index, 0);  // at or past the pictures counts as -1
  }
  EXPECT_EQ(launcher_calibration_step(&index, 0x7FFFFFFFu, true), 132);
  EXPECT_EQ(launcher_rider_maximum(0), 1);
  EXPECT_EQ(launcher_rider_maximum(2), 1);
  EXPECT_EQ(launcher_rider_maximum(3), 0);
  EXPECT_EQ(launcher_rider_maximum(5), 0);
  EXPECT_EQ(launcher_rider_maximum(6), 1);
}

TEST(LauncherMenu, RowStepsCycleWithinTheirRanges) {
  struct {
    // With a track list the mode cycles over 0, 1 and 2. Without one mode 0 is left out, so from 1
    // both directions lead to 2, and from 2 both lead to 1.
    uint32_t mode;
    bool right, list;
    uint32_t next;
  } modes[] = {{0, true, true, 1}, {1, true, true, 2}, {2, true, true, 0}, {0, false, true, 2}, {1, false, true, 0},
               {2, true, false, 1}, {1, false, false, 2}, {1, true, false, 2}, {2, false, false, 1}};
  for (auto& m : modes) EXPECT_EQ(launcher_mode_step(m.mode, m.right, m.list), m.next) << m.mode << m.right << m.list;
  EXPECT_EQ(launcher_character_step(9, true), 0u);
  EXPECT_EQ(launcher_character_step(0, false), 9u);
  EXPECT_EQ(launcher_character_step(4, false), 3u);
  struct {
    // A count above the maximum goes to 0 in both directions: 5 with a maximum of 1 is not stepped
    // down to 4 or cut to 1. With a maximum of 0 the result stays 0.
    int32_t count, maximum;
    bool right;
    int32_t next;
  } counts[] = {{0, 1, true, 1}, {1, 1, true, 0}, {0, 1, false, 1}, {5, 1, false, 0}, {5, 1, true, 0}, {3, 0, true, 0},
                {0, 0, false, 0}};
  for (auto& c : counts) EXPECT_EQ(launcher_count_step(c.count, c.maximum, c.right), c.next) << c.count << c.maximum;
  uint32_t index = 2;
  EXPECT_EQ(launcher_playlist_step(&index, 3, true), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(launcher_playlist_step(&index, 3, false), 0);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(launcher_playlist_step(&index, 0, true), ZARN_EDOM);
  EXPECT_EQ(launcher_playlist_step(&index, 0x80000000u, true), 132);
  // Neither refused count, 0 or 0x80000000, may touch the index, so it still holds the 2 from the
  // last good step.
  EXPECT_EQ(index, 2u);
}

TEST(LauncherMenu, TheTrackTextNamesTheCourseAndALongOneIs132) {
  char text[256];
  ASSERT_EQ(launcher_track_text(text, sizeof text, true, "Long Name", "Second", "course03"), 0);
  EXPECT_STREQ(text, "Long Name (Second-course03)");
  ASSERT_EQ(launcher_track_text(text, sizeof text, false, nullptr, nullptr, "course03"), 0);
  EXPECT_STREQ(text, "course03 (course03)");
  // Fixed-size names without their zero are cut at their field's end.
  char unterminated[16];
  memset(unterminated, 'x', sizeof unterminated);
  ASSERT_EQ(launcher_track_text(text, sizeof text, false, nullptr, nullptr, unterminated), 0);
  // Sixteen characters, then " (", the same sixteen again and ")": 35 in all. Reading past the
  // field would make the text longer.
  EXPECT_EQ(strlen(text), 16u + 2u + 16u + 1u);
  char small[20];
  // The full text has 27 characters and its zero, too many for 20 bytes. The result is an empty
  // string, not a cut one, so a caller that ignores the 132 shows nothing.
  EXPECT_EQ(launcher_track_text(small, sizeof small, true, "Long Name", "Second", "course03"), 132);
  EXPECT_STREQ(small, "");
}

// An event selection whose available types and slots a test sets, recording each call.
struct Events {
  bool types[7] = {};
  bool slots[14] = {};
  int32_t slot = 0, count = 0;
  std::vector<int32_t> types_tried, slots_tried, counts_set, modes;
  uint32_t applied = 0;
  int fail_apply = 0;
  // The table keeps a pointer to this object, so the object must stay in place while the table is
  // in use. The initialisers are positional and must follow the order of LauncherEventOps.
  LauncherEventOps ops() {
    return LauncherEventOps{this, select_type, select_slot, set_count, apply, current, select_mode};
  }
  static Events* of(void* c) { return static_cast<Events*>(c); }
  // Availability goes out through the pointer while the return value says that the call worked. An
  // unavailable type is therefore no failure, and the code under test has to read both. The array
  // has seven entries, so t must be 0 to 6.
  static int select_type(void* c, int32_t t, int32_t* a, int*) {
    of(c)->types_tried.push_back(t);
    *a = of(c)->types[t];
    return 1;
  }
  static int select_slot(void* c, int32_t s, int32_t* m, int*) {
    of(c)->slots_tried.push_back(s);
    *m = of(c)->slots[s];
    // Only an available slot becomes the current one; a refused try leaves the slot as it was.
    if (*m) of(c)->slot = s;
    return 1;
  }
  static int set_count(void* c, int32_t n, int32_t* w, int*) {
    of(c)->counts_set.push_back(n);
    of(c)->count = n;
    *w = 1;
    return 1;
  }
  static int apply(void* c, int* e) {
    // Counts failing calls too. A nonzero fail_apply is handed out as the error together with a
    // return of 0.
    ++of(c)->applied;
    *e = of(c)->fail_apply;
    return of(c)->fail_apply == 0;
  }
  static int select_mode(void* c, int32_t mode, int*) {
    of(c)->modes.push_back(mode);
    return 1;
  }
  static int current(void* c, int32_t* slot, int32_t* count, int*) {
    *slot = of(c)->slot;
    *count = of(c)->count;
    return 1;
  }
};

TEST(LauncherFix, TakesTheFirstAvailableTypeInItsDirection) {
  struct {
    uint32_t type;
    int32_t direction;
    // With step false the given type itself is tried first; with step true the search begins one
    // type further on. Types wrap over 0 to 6, so stepping down from type 0 tries 6 first.
    bool step;
    std::vector<int> available;
    int rc;
    uint32_t taken;
    std::vector<int32_t> tried;
  } rows[] = {
      {2, 1, false, {3}, 0, 3, {2, 3}},
      {2, 1, true, {3}, 0, 3, {3}},
      {0, -1, true, {6, 0}, 0, 6, {6}},
      {5, 1, false, {1}, 0, 1, {5, 6, 0, 1}},
      {4, -1, false, {5}, 0, 5, {4, 3, 2, 1, 0, 6, 5}},
      {4, 1, false, {}, 33, 0, {4, 5, 6, 0, 1, 2, 3, 4}},
  };
  for (auto& r : rows) {
    Events ev;
    for (int t : r.available) ev.types[t] = true;
    // Slot 0 is the current slot and is available, and the selection has no list. Neither slots
    // nor tracks can reject a type here, so types_tried shows the type search alone.
    ev.slots[0] = true;
    LauncherEventOps ops = ev.ops();
    int32_t track = 0;
    uint8_t from_list = 0;
    LauncherSelection sel = {nullptr, 0, &track, &from_list};
    uint32_t taken = 99;
    EXPECT_EQ(launcher_setup_fix(&ops, &sel, r.direction, r.type, r.step, &taken), r.rc) << r.type;
    // The taken type is compared only on success. In the last row no type is available: the search
    // goes right round, tries type 4 a second time and gives up with 33.
    if (r.rc == 0) {
      EXPECT_EQ(taken, r.taken);
    }
    EXPECT_EQ(ev.types_tried, r.tried) << r.type << " " << r.direction;
  }
}

TEST(LauncherFix, MovesToATrackOfTheTypeThenFindsASlotAndClampsTheRiders) {
  LauncherTrackList list = list_of({{15, 0}, {6, 0}, {12, 0}, {2, 0}});
  Events ev;
  ev.types[0] = ev.types[1] = ev.types[3] = true;
  ev.slots[2] = true;
  ev.slot = 13;
  ev.count = 3;
  LauncherEventOps ops = ev.ops();
  int32_t track = 15;
  uint8_t from_list = 0;
  LauncherSelection sel = {&list, 0, &track, &from_list};
  uint32_t taken = 0;
  // The cursor is on course 15, which does not fit type 0, so the search goes forward past courses
  // 6 and 12 to course 2 at index 3. The selection's track and from_list are written through their
  // pointers.
  ASSERT_EQ(launcher_setup_fix(&ops, &sel, 1, 0, false, &taken), 0);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(sel.track_cursor, 3);
  EXPECT_EQ(track, 2);
  EXPECT_EQ(from_list, 1);
  // The slot search starts at the current slot, 13, and wraps to 0 until slot 2 accepts. The rider
  // count of 3 is then above type 0's maximum of 1 and is set to 1.
  EXPECT_EQ(ev.slots_tried, (std::vector<int32_t>{13, 0, 1, 2}));
  EXPECT_EQ(ev.counts_set, std::vector<int32_t>{1});
  EXPECT_EQ(ev.applied, 2u);
  // Type 3 (no riders) on a track of its own: the cursor stays, the riders go to 0.
  sel.track_cursor = 2;
  ev.count = 1;
  ev.counts_set.clear();
  ASSERT_EQ(launcher_setup_fix(&ops, &sel, 1, 3, false, &taken), 0);
  EXPECT_EQ(sel.track_cursor, 2);
  EXPECT_EQ(ev.counts_set, std::vector<int32_t>{0});
  // No track of type 0 in the list: the next pass takes type 1 and its track.
  LauncherTrackList other = list_of({{15, 0}, {6, 0}});
  // Type 0 is available as an event type, but the list has only courses 15 and 6. A type without a
  // track is passed over like an unavailable one.
  sel = {&other, 0, &track, &from_list};
  ASSERT_EQ(launcher_setup_fix(&ops, &sel, 1, 0, false, &taken), 0);
  EXPECT_EQ(taken, 1u);
  EXPECT_EQ(sel.track_cursor, 1);
  EXPECT_EQ(track, 6);
  // No slot available, and a failing apply.
  Events none;
  none.types[4] = true;
  LauncherEventOps nops = none.ops();
  sel = {nullptr, 0, &track, &from_list};
  EXPECT_EQ(launcher_setup_fix(&nops, &sel, 1, 4, false, &taken), 33);
  EXPECT_EQ(none.slots_tried.size(), 14u);
  none.fail_apply = 16;
  // The slots are still unavailable, yet the result is now 16 and not 33: an apply runs before the
  // slot search can fail, and its error ends the fix. Type 7 below gives 22 even so, since it is
  // refused before any apply.
  EXPECT_EQ(launcher_setup_fix(&nops, &sel, 1, 4, false, &taken), 16);
  EXPECT_EQ(launcher_setup_fix(&nops, &sel, 1, 7, false, &taken), 22);
}

// A menu ready for input: all types and slots available, mode 0, the cursor on row 4 and course 2
// selected. The ops and the selection point into the rig itself, so a copy would still drive the
// first rig's members; build a new one instead.
struct MenuRig {
  Events ev;
  LauncherEventOps ops;
  LauncherTrackList list = list_of({{2, 0}, {15, 0}, {6, 1}, {12, 0}});
  int32_t track = 2;
  uint8_t from_list = 1;
  LauncherMenu menu = {};
  MenuRig() {
    for (bool& t : ev.types) t = true;
    for (bool& s : ev.slots) s = true;
    ops = ev.ops();
    menu.cursor = 4;
    menu.type = 4;
    menu.remembered[0] = menu.remembered[1] = menu.remembered[2] = 4;
    menu.calibration = -1;
    menu.selection = {&list, 0, &track, &from_list};
  }
  // Runs one update. The float d is the direction: 0 up, 1 down, 2 left, 3 right and -1 none. The
  // started flag is replaced on each call and so tells about the last update only.
  int input(float d, bool confirm = false) {
    bool start = false;
    const int rc = launcher_menu_input(&menu, &ops, confirm, d, &start);
    started = start;
    return rc;
  }
  bool started = false;
};

TEST(LauncherInput, UpAndDownWrapOverThirteenRowsAndConfirmStartsOnlyFromRowTwelve) {
  MenuRig r;
  r.menu.cursor = 0;
  EXPECT_EQ(r.input(0.0f), 0);
  EXPECT_EQ(r.menu.cursor, 12u);
  EXPECT_EQ(r.input(1.7f), 0);  // truncated to down
  EXPECT_EQ(r.menu.cursor, 0u);
  for (int i = 0; i < 13; ++i) r.input(1.0f);
  EXPECT_EQ(r.menu.cursor, 0u);
  // Moving the cursor must not run the setup fix, or event types would have been tried by now.
  EXPECT_TRUE(r.ev.types_tried.empty());
  for (uint32_t row : {0u, 4u, 11u}) {
    r.menu.cursor = row;
    // Confirming on another row is answered with 129 and must leave the start flag false.
    EXPECT_EQ(r.input(-1.0f, true), 129) << row;
    EXPECT_FALSE(r.started);
  }
  r.menu.cursor = 12;
  EXPECT_EQ(r.input(-1.0f, true), 0);
  EXPECT_TRUE(r.started);
  // With a picture shown, up and down no longer move the cursor.
  r.menu.cursor = 9;
  r.menu.calibration = 0;
  r.menu.pictures = 2;
  EXPECT_EQ(r.input(0.0f), 0);
  EXPECT_EQ(r.menu.cursor, 9u);
}

TEST(LauncherInput, RowNineCyclesThePicturesAndWithoutPicturesStaysOff) {
  MenuRig r;
  r.menu.cursor = 9;
  r.menu.pictures = 2;
  std::vector<int32_t> seen;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(r.input(3.0f), 0);
    seen.push_back(r.menu.calibration);
  }
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(r.input(2.0f), 0);
    seen.push_back(r.menu.calibration);
  }
  // Two pictures and -1 make three states. Four steps right from -1 give 0, 1, -1, 0; four steps
  // left from there give -1, 1, 0, -1.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, -1, 0, -1, 1, 0, -1}));
  r.menu.pictures = 0;
  EXPECT_EQ(r.input(3.0f), 0);
  EXPECT_EQ(r.menu.calibration, -1);
  EXPECT_EQ(r.input(2.0f), 0);
  EXPECT_EQ(r.menu.calibration, -1);
}

TEST(LauncherInput, EventModeZeroHoldsTypeFourAndNoRidersOnRowsOneAndTwo) {
  for (uint32_t row : {1u, 2u}) {
    // Even an update without a direction puts type 2 back to 4. Exactly one type is tried, so a
    // sideways step in this mode does not move on to a neighbouring type.
    for (float d : {-1.0f, 2.0f, 3.0f}) {
      MenuRig r;
      r.menu.mode = 0;
      r.menu.type = 2;
      r.menu.cursor = row;
      r.ev.count = 1;
      ASSERT_EQ(r.input(d), 0);
      EXPECT_EQ(r.menu.type, 4u);
      EXPECT_EQ(r.ev.types_tried, std::vector<int32_t>{4}) << row << " " << d;
      ASSERT_FALSE(r.ev.counts_set.empty());
      EXPECT_EQ(r.ev.counts_set[0], 0);
      EXPECT_EQ(r.ev.count, 0);
    }
  }
  // In mode 1 the type steps with the direction.
  MenuRig r;
  r.menu.mode = 1;
  r.menu.cursor = 1;
  r.menu.type = 4;
  ASSERT_EQ(r.input(3.0f), 0);
  EXPECT_EQ(r.menu.type, 5u);
  ASSERT_EQ(r.input(2.0f), 0);
  EXPECT_EQ(r.menu.type, 4u);
  ASSERT_EQ(r.input(-1.0f), 0);
  EXPECT_EQ(r.menu.type, 4u);
}

TEST(LauncherInput, RowZeroCyclesTheModeAndRemembersEachModesType) {
  MenuRig r;
  r.menu.cursor = 0;
  r.menu.mode = 1;
  r.menu.type = 2;
  // The remembered types are indexed by mode. Leaving mode 1 must store its type 2 in slot 1, and
  // entering mode 2 must load this 6.
  r.menu.remembered[2] = 6;
  ASSERT_EQ(r.input(3.0f), 0);
  EXPECT_EQ(r.menu.mode, 2u);
  EXPECT_EQ(r.menu.remembered[1], 2u);
  EXPECT_EQ(r.menu.type, 6u);
  // Onto mode 0 with a list: the selectable course 15 is taken, then the fix moves on to a
  // track of mode 0's type 4 (a course word).
  ASSERT_EQ(r.input(3.0f), 0);
  EXPECT_EQ(r.menu.mode, 0u);
  EXPECT_EQ(r.track, 6);
  EXPECT_EQ(r.menu.selection.track_cursor, 2);
  EXPECT_EQ(r.ev.modes, (std::vector<int32_t>{2, 0}));
  LauncherTrackList empty = {};
  // With an empty list the step right from mode 2 skips mode 0 and goes to 1.
  r.menu.selection.tracks = &empty;
  r.menu.mode = 2;
  ASSERT_EQ(r.input(3.0f), 0);
  EXPECT_EQ(r.menu.mode, 1u);
}

TEST(LauncherInput, RowsFourAndEightStepTheTrackAndTheRiders) {
  MenuRig r;
  // In mode 0 the row steps over selectable tracks and does not ask for a fit: course 15 stays
  // selected although the type is 4. In mode 1 the type decides, as the step further down shows.
  r.menu.mode = 0;
  ASSERT_EQ(r.input(3.0f), 0);  // the next selectable track after course 2
  EXPECT_EQ(r.track, 15);
  EXPECT_EQ(r.menu.selection.track_cursor, 1);
  ASSERT_EQ(r.input(3.0f), 0);
  EXPECT_EQ(r.track, 6);
  r.menu.mode = 1;
  r.menu.type = 2;
  r.menu.selection.track_cursor = 0;
  ASSERT_EQ(r.input(3.0f), 0);  // no track of type 2: type 3 takes course 12
  EXPECT_EQ(r.menu.type, 3u);
  EXPECT_EQ(r.track, 12);
  EXPECT_EQ(r.ev.types_tried.back(), 3);
  r.menu.cursor = 8;
  r.menu.type = 6;
  r.ev.count = 0;
  ASSERT_EQ(r.input(3.0f), 0);
  EXPECT_EQ(r.ev.count, 1);
  ASSERT_EQ(r.input(3.0f), 0);
  EXPECT_EQ(r.ev.count, 0);
  ASSERT_EQ(r.input(2.0f), 0);
  EXPECT_EQ(r.ev.count, 1);
}

struct Rect {
  float c0[2], c1[2], colour[4];
};
// The user pointer must be a vector of Rect. The arrays are copied, so the record does not depend
// on what the caller does with them later.
void record_rect(void* user, const float c0[2], const float c1[2], const float colour[4]) {
  Rect r;
  memcpy(r.c0, c0, sizeof r.c0);
  memcpy(r.c1, c1, sizeof r.c1);
  memcpy(r.colour, colour, sizeof r.colour);
  static_cast<std::vector<Rect>*>(user)->push_back(r);
}

TEST(LauncherDots, TheTrailIsDrawnOldestFirstAndTheHeadIsTwiceTheSize) {
  LauncherDots dots = {};
  for (uint32_t i = 0; i < LAUNCHER_DOTS; ++i) {
    // Each x tells which ring entry a square came from: entry 11 is at 111.
    dots.ring[i][0] = 100.0f + (float)i;
    dots.ring[i][1] = 200.0f;
  }
  dots.index = 10;
  std::vector<Rect> rects;
  // With the head at entry 10 the trail runs from 11 up to 63, then 0 to 9, and the head comes
  // last. Trail squares reach 3 to each side of their point, the head 6.
  launcher_dots_emit(&dots, record_rect, &rects);
  ASSERT_EQ(rects.size(), 64u);
  // The oldest is the point after the head; the last square is the head.
  EXPECT_EQ(rects[0].c0[0], 100.0f + 11.0f - 3.0f);
  EXPECT_EQ(rects[62].c0[0], 100.0f + 9.0f - 3.0f);
  EXPECT_EQ(rects[1].c1[0] - rects[1].c0[0], 6.0f);
  EXPECT_EQ(rects[63].c0[0], 110.0f - 6.0f);
  EXPECT_EQ(rects[63].c1[1] - rects[63].c0[1], 12.0f);
  const float head[4] = {0.5f, 0.25f, 0.25f, 0.5f};
  EXPECT_EQ(memcmp(rects[63].colour, head, sizeof head), 0);
  // k = 32: t = 0.5, so (0.0375, 0.5, 0.4, 0.125); alpha rises with k.
  const Rect& mid = rects[31];
  EXPECT_FLOAT_EQ(mid.colour[0], 0.0375f);
  EXPECT_EQ(mid.colour[1], 0.5f);
  EXPECT_FLOAT_EQ(mid.colour[2], 0.4f);
  EXPECT_FLOAT_EQ(mid.colour[3], 0.125f);
  for (size_t i = 1; i < 63; ++i) EXPECT_GT(rects[i].colour[3], rects[i - 1].colour[3]) << i;
  dots.index = 0;
  rects.clear();
  launcher_dots_emit(&dots, record_rect, &rects);
  // With the head at entry 0 the trail is entries 1 to 63 in order, which checks the case where
  // the ring does not wrap.
  EXPECT_EQ(rects[0].c0[0], 101.0f - 3.0f);
  EXPECT_EQ(rects[62].c0[0], 163.0f - 3.0f);
}

// The reference: every operation rounded to single precision on its own.
float r_add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float r_mul(float a, float b) { return x87_store_f32(x87_mul_f32(x87_load_f32(a), b)); }
// Takes off the nearest whole number of turns, which leaves an angle of at most about half a turn
// either way. For v = 3.2, 3.2 * 0.15915494 + 0.5 is about 1.009, its floor is 1, and the result
// is about -3.083. For v = 3.0 the floor is 0 and v stays.
float r_wrap(float v) {
  float turns = (float)x87_floor_f32_to_int(r_add(r_mul(v, 0.15915494f), 0.5f));
  return x87_store_f32(x87_sub_f32(x87_load_f32(v), r_mul(6.2831855f, turns)));
}

TEST(LauncherDots, SixHundredUpdatesMatchTheReferenceBitForBit) {
  // Has to come before either side computes, so that both work in the same floating-point
  // environment.
  x87_environment_init();
  LauncherDots dots = {};
  float pa = 0, pb = 0, px = 0, py = 0;
  float ring[LAUNCHER_DOTS][2] = {};
  uint32_t index = 0;
  // Long enough for both phases to pass half a turn and wrap: 1200 steps add up to about 6 and
  // 10.8 radians. The ring of 64 is overwritten many times and the index ends at 48.
  for (int i = 0; i < 1200; ++i) {
    launcher_dots_step(&dots);
    // The speeds use the phases from before this step's increment; changing that order would
    // change the bits. Since the sine plus 1.9 is between 0.9 and 2.9, a speed is always positive
    // and both path angles keep moving forward.
    float vx = r_mul(r_add(x87_sin_f32(pa), 1.9f), 0.032f);
    float vy = r_mul(r_add(x87_sin_f32(pb), 1.9f), 0.032f);
    pa = r_wrap(r_add(pa, 0.005f));
    pb = r_wrap(r_add(pb, 0.009f));
    px = r_wrap(r_add(px, vx));
    py = r_wrap(r_add(py, vy));
    // The index moves before the point is stored, so the first step writes entry 1 and the index
    // always names the newest point.
    index = (index + 1) % LAUNCHER_DOTS;
    ring[index][0] = r_add(r_mul(x87_sin_f32(px), 20.0f), 550.0f);
    ring[index][1] = r_add(r_mul(x87_sin_f32(py), 20.0f), 420.0f);
  }
  EXPECT_EQ(dots.index, index);
  // Compares bytes, not values, so even a zero of the other sign would fail.
  EXPECT_EQ(memcmp(dots.ring, ring, sizeof ring), 0);
  const float mine[4] = {dots.phase[0], dots.phase[1], dots.path[0], dots.path[1]};
  const float theirs[4] = {pa, pb, px, py};
  EXPECT_EQ(memcmp(mine, theirs, sizeof mine), 0);
  // The angles stay within half a turn.
  for (float v : mine) EXPECT_LE(v < 0 ? -v : v, 3.1416f);
  // The x swings 20 either side of 550, from 530 to 570; the limits leave one unit of room.
  EXPECT_GT(dots.ring[index][0], 529.0f);
  EXPECT_LT(dots.ring[index][0], 571.0f);
}

}  // namespace

namespace {

// The settings rows' table, recorded: the board and character live here as the game data
// would keep them.
struct SettingsDouble {
  // Only the calls that store something are logged; the two getters and the playlist count answer
  // silently. An expected list therefore holds exactly the stores, in order.
  std::vector<std::string> calls;
  int32_t board = 0, character = 2;
  uint32_t playlists = 3;
  int fail_select = 0;
  static SettingsDouble* of(void* c) { return static_cast<SettingsDouble*>(c); }
  static int first(void* c, int32_t v) {
    of(c)->calls.push_back("first " + std::to_string(v));
    return 0;
  }
  static int char_set(void* c, uint32_t i) {
    of(c)->calls.push_back("character " + std::to_string(i));
    of(c)->character = (int32_t)i;
    return 0;
  }
  static int char_get(void* c, int32_t* i) {
    *i = of(c)->character;
    return 0;
  }
  static int map(void* c, int32_t v) {
    of(c)->calls.push_back("map " + std::to_string(v));
    return 0;
  }
  static int board_get(void* c, int32_t* b) {
    *b = of(c)->board;
    return 0;
  }
  static int board_set(void* c, int32_t b) {
    of(c)->calls.push_back("board " + std::to_string(b));
    of(c)->board = b;
    return 0;
  }
  static int count(void* c, uint32_t* n) {
    *n = of(c)->playlists;
    return 0;
  }
  static int select(void* c, uint32_t i) {
    of(c)->calls.push_back("playlist " + std::to_string(i));
    // The selection is logged even when it is told to fail.
    return of(c)->fail_select;
  }
  LauncherSettingOps ops = {this, first, char_set, char_get, map, board_get, board_set, count, select};
};

struct SettingsRig : MenuRig {
  SettingsDouble settings;
  SettingsRig() {
    // A plain MenuRig leaves this pointer null. The table points back at the settings member, so
    // this rig must not be copied either.
    menu.settings = &settings.ops;
    menu.character = 2;
  }
  // Hands over the log and empties it, so that the next check sees only the calls made after this
  // one.
  std::vector<std::string> take() { return std::exchange(settings.calls, {}); }
};

TEST(LauncherInput, SettingsRowsStoreTheirValuesAndASidewaysStepReadsBoardAndCharacterBack) {
  SettingsRig r;
  // Row 3: the first-time flag in event mode 0 only.
  r.menu.cursor = 3;
  r.menu.mode = 0;
  ASSERT_EQ(r.input(3.0f), 0);
  ASSERT_EQ(r.input(2.0f), 0);
  ASSERT_EQ(r.input(-1.0f), 0);
  // The update without a direction stores nothing on this row, unlike on rows 5, 6 and 7.
  EXPECT_EQ(r.take(), (std::vector<std::string>{"first 1", "first 0"}));
  r.menu.mode = 1;
  ASSERT_EQ(r.input(3.0f), 0);
  EXPECT_TRUE(r.take().empty());
  // Row 5: the character cycles 0..9 and is set on every update.
  r.menu.cursor = 5;
  ASSERT_EQ(r.input(2.0f), 0);
  ASSERT_EQ(r.input(2.0f), 0);
  ASSERT_EQ(r.input(2.0f), 0);
  EXPECT_EQ(r.menu.character, 9u);
  ASSERT_EQ(r.input(3.0f), 0);
  EXPECT_EQ(r.menu.character, 0u);
  ASSERT_EQ(r.input(-1.0f), 0);
  // From 2, three steps left give 1, 0 and 9, a step right wraps back to 0, and the update without
  // a direction stores 0 once more.
  EXPECT_EQ(r.take(), (std::vector<std::string>{"character 1", "character 0", "character 9", "character 0",
                                                "character 0"}));
  // A character the game data changes is what the next sideways step shows.
  r.settings.character = 7;
  // Row 10 itself stores nothing, or its call would appear in row 6's expected list below.
  r.menu.cursor = 10;
  ASSERT_EQ(r.input(3.0f), 0);
  EXPECT_EQ(r.menu.character, 7u);
  // Row 6: left and right toggle the control map, stored on every update.
  r.menu.cursor = 6;
  ASSERT_EQ(r.input(3.0f), 0);
  ASSERT_EQ(r.input(2.0f), 0);
  ASSERT_EQ(r.input(-1.0f), 0);
  EXPECT_EQ(r.take(), (std::vector<std::string>{"map 1", "map 0", "map 0"}));
  // Row 7: the board byte goes to 0 and is copied to the board word on every update.
  r.menu.cursor = 7;
  r.settings.board = 5;
  r.menu.board = 5;
  // No direction: the 5 is only copied across. The step right then clears both values.
  ASSERT_EQ(r.input(-1.0f), 0);
  EXPECT_EQ(r.settings.board, 5);
  ASSERT_EQ(r.input(3.0f), 0);
  EXPECT_EQ(r.settings.board, 0);
  EXPECT_EQ(r.menu.board, 0);
  r.take();
  // Row 11: the playlist wraps over the count and is selected.
  r.menu.cursor = 11;
  ASSERT_EQ(r.input(2.0f), 0);
  ASSERT_EQ(r.input(3.0f), 0);
  ASSERT_EQ(r.input(3.0f), 0);
  ASSERT_EQ(r.input(-1.0f), 0);
  // From playlist 0, left wraps to 2, then right gives 0 and 1. The last update has no direction
  // and selects nothing.
  EXPECT_EQ(r.take(), (std::vector<std::string>{"playlist 2", "playlist 0", "playlist 1"}));
  r.settings.fail_select = 16;
  EXPECT_EQ(r.input(3.0f), 16);
  r.settings.playlists = 0;
  // The selection is still set to fail with 16, so 33 shows that an empty playlist count ends the
  // step before anything is selected.
  EXPECT_EQ(r.input(3.0f), 33);
  // Up and down only move the cursor: nothing is stored.
  r.take();
  r.menu.cursor = 5;
  // Rows 5 and 6 both store on an update without a direction, so moving down from one to the other
  // must skip the stores of both.
  ASSERT_EQ(r.input(1.0f), 0);
  EXPECT_TRUE(r.take().empty());
}

}  // namespace
