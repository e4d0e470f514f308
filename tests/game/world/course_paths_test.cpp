/*
 * Builds course path payloads in memory, parses them and checks the answers of the parser, the
 * path queries, the tracker, the event slot rules and the set that holds an installed payload.
 * Most tests start from one small sample and change only the field under test, so an expected
 * number can be worked out from the segment lengths. Parsed data is released by a guard object.
 * The set tests go through a rig whose rider callback records each start and can refuse one, which
 * makes a half-finished attach repeatable. Install, attach, detach and destroy depend on their
 * order, and the rig's destructor follows that order too.
 */
#include "game/world/course_paths.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/world/types/world_types.h"
#include "host/common/status.h"
#include "tests/support/course_path_builder.h"

namespace {

// Two lines (the second with flags, enable and events), one route with its finish, two
// pairs and two records.
CoursePathPayload sample() {
  CoursePathPayload p;
  p.lines.push_back(course_path_straight(0, {100, 100}));
  CoursePathSpec second = course_path_straight(1000, {50});
  // Key 100 sets the flags and key 101 the enable word. Key 55, only two bytes long, is one the
  // parser has to step over: the enable word behind it still reads as 0, so the skip must move on
  // by the property's own length.
  second.properties = {course_path_word_property(100, 7), course_path_word_property(55, 9, 2),
                       course_path_word_property(101, 0)};
  second.events = {{100, 1, 10, 20}, {2, 3, 0, 5}, {300, 0, 1, 2}, {-1, 0, 0, 0}};
  p.lines.push_back(second);
  CoursePathSpec route = course_path_straight(0, {300});
  float finish = 250.0f;
  uint32_t bits;
  // The property builder takes a 32-bit word, so the float's bit pattern is copied. Converting the
  // value instead would store the integer 250, which reads back as a tiny float and not as 250.0f.
  memcpy(&bits, &finish, 4);
  route.properties = {course_path_word_property(0, bits)};
  p.routes.push_back(route);
  p.pairs = {{1, 2}, {3, 4}};
  p.records = {{5, 7, {1, 2, 3, 4, 5, 6}, 1, 0}, {6, 0, {}, 0, 0}};
  return p;
}

struct Parsed {
  // Has to stay declared before rc. Members are initialised in declaration order, and rc's
  // initialiser parses into d, so with the two swapped the empty braces would wipe the parsed
  // result and leak it.
  CoursePathData d{};
  int rc;
  // Callers pass a temporary vector that is gone once the constructor's statement ends, while the
  // tests go on reading d. The parse therefore must not keep pointers into the bytes.
  explicit Parsed(const std::vector<uint8_t>& bytes) : rc(course_path_parse(bytes.data(), bytes.size(), &d)) {}
  // Runs after a refused parse as well, so the free has to accept the emptied data that a failure
  // leaves.
  ~Parsed() { course_path_data_free(&d); }
};

TEST(CoursePathParse, ReadsLinesRoutesPairsAndRecords) {
  Parsed p(sample().build());
  ASSERT_EQ(p.rc, 0);
  // The counts are asserted, not just expected, because the lines below index the arrays and would
  // read past them if fewer entries came back.
  ASSERT_EQ(p.d.line_count, 2u);
  ASSERT_EQ(p.d.route_count, 1u);
  const CoursePath& a = p.d.lines[0];
  EXPECT_EQ(a.flags, 46u) << "a line's default flags";
  EXPECT_EQ(a.enable, 1u);
  EXPECT_EQ(a.segment_count, 2u);
  EXPECT_EQ(a.start[3], 1.0f);
  const CoursePath& b = p.d.lines[1];
  EXPECT_EQ(b.flags, 7u);
  EXPECT_EQ(b.enable, 0u);
  ASSERT_EQ(b.event_count, 4u);
  EXPECT_EQ(b.events[0].kind, 12);
  EXPECT_EQ(b.events[1].kind, 0) << "code 2 has no kind";
  EXPECT_EQ(b.events[2].kind, 20);
  EXPECT_EQ(b.events[3].kind, 0);
  EXPECT_EQ(p.d.routes[0].finish, 250.0f);
  // The route carries no flags property and reads 0, whereas a line without one reads 46, so the
  // default depends on the kind of path.
  EXPECT_EQ(p.d.routes[0].flags, 0u);
  ASSERT_EQ(p.d.pair_count, 2u);
  EXPECT_EQ(p.d.pairs[0][0], 2u) << "each pair's words exchanged";
  EXPECT_EQ(p.d.pairs[0][1], 1u);
  ASSERT_EQ(p.d.record_count, 2u);
  EXPECT_EQ(p.d.records[0].kind, 0) << "code 7 is kind 0";
  EXPECT_EQ(p.d.records[1].kind, 1);
  EXPECT_EQ(p.d.records[0].line, &p.d.lines[1]);
  EXPECT_EQ(p.d.records[0].route, &p.d.routes[0]);
  EXPECT_EQ(p.d.records[0].words[5], 6u);
  EXPECT_EQ(course_path_find(&p.d, 1, 6), &p.d.records[1]);
  EXPECT_EQ(course_path_find(&p.d, 1, 99), &p.d.records[0]) << "no match: the first";
  EXPECT_EQ(course_path_find(nullptr, 0, 0), nullptr);
}

// The codes sit at the edges of the accepted runs. For events, 10 gives 3 and 18 gives 11, one
// kind per code, while 19 just past the run gives 0. Records accept far fewer: of these codes only
// 0 and 1 have a record kind.
TEST(CoursePathParse, CodeTables) {
  struct Case {
    int32_t code, record_kind, event_kind;
  } cases[] = {{-1, 0, 0}, {0, 1, 1},  {1, 2, 2},   {2, 0, 0},   {7, 0, 0},    {10, 0, 3},  {18, 0, 11},
               {19, 0, 0}, {100, 0, 12}, {103, 0, 15}, {104, 0, 0}, {110, 0, 16}, {113, 0, 19}, {300, 0, 20}};
  for (const Case& c : cases) {
    EXPECT_EQ(course_path_record_kind(c.code), c.record_kind) << c.code;
    EXPECT_EQ(course_path_event_kind(c.code), c.event_kind) << c.code;
  }
}

// Every cut of a good payload is refused and leaves nothing behind (the sanitizer counts).
TEST(CoursePathParse, RefusesDamageAndFreesWhatItTook) {
  std::vector<uint8_t> good = sample().build();
  for (size_t cut = 0; cut < good.size(); ++cut) {
    // Each cut is copied into its own buffer, so a read past the cut leaves the allocation, where
    // a sanitizer can see it. Passing the full buffer with a smaller length would hide such a
    // read.
    std::vector<uint8_t> part(good.begin(), good.begin() + cut);
    Parsed p(part);
    EXPECT_NE(p.rc, 0) << cut;
    // A failure part way through must also reset the output, or the guard's destructor would free
    // the same memory a second time.
    EXPECT_EQ(p.d.lines, nullptr) << cut;
    EXPECT_EQ(p.d.line_count, 0u) << cut;
  }
  struct Case {
    const char* what;
    // Each row spoils one thing in a fresh sample. The bad indexes are the first ones out of
    // range: with two lines, 2 is refused, and with one route, 1 is refused. The short properties
    // have 3 and 2 bytes where a full word of 4 is needed.
    void (*damage)(CoursePathPayload&);
    int rc;
  } cases[] = {
      {"seven pairs", [](CoursePathPayload& p) { p.pairs.resize(7); }, ZARN_EOVERFLOW},
      {"line index", [](CoursePathPayload& p) { p.records[1].line = 2; }, ZARN_EINVAL},
      {"route index", [](CoursePathPayload& p) { p.records[0].route = 1; }, ZARN_EINVAL},
      {"short flags", [](CoursePathPayload& p) { p.lines[0].properties = {course_path_word_property(100, 1, 3)}; },
       ZARN_EINVAL},
      {"short finish", [](CoursePathPayload& p) { p.routes[0].properties = {course_path_word_property(0, 1, 2)}; },
       ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    CoursePathPayload payload = sample();
    c.damage(payload);
    Parsed p(payload.build());
    EXPECT_EQ(p.rc, c.rc) << c.what;
  }
  // A short key of another kind's is skipped: 3 bytes of key 0 on a line.
  CoursePathPayload other = sample();
  other.lines[0].properties = {course_path_word_property(0, 1, 3)};
  EXPECT_EQ(Parsed(other.build()).rc, 0);
  // Counts: one that cannot fit the bytes left is 22 before any allocation, one above
  // 2^31 - 1 is 132.
  struct CountCase {
    size_t offset;
    // The two limits are checked separately. 0x7FFFFFFF is the largest count that passes the size
    // limit and then fails because the bytes left cannot hold it; 0x80000000 is the first to fail
    // the limit itself.
    uint32_t count;
    int rc;
  } counts[] = {{4, 1000000, ZARN_EINVAL}, {4, 0x7FFFFFFFu, ZARN_EINVAL}, {4, 0x80000000u, ZARN_EOVERFLOW}, {4, 0xFFFFFFFFu, ZARN_EOVERFLOW}};
  for (const CountCase& c : counts) {
    std::vector<uint8_t> bytes = good;
    memcpy(bytes.data() + c.offset, &c.count, 4);
    EXPECT_EQ(Parsed(bytes).rc, c.rc) << c.count;
  }
  CoursePathData d{};
  EXPECT_EQ(course_path_parse(nullptr, 4, &d), ZARN_EINVAL);
}

TEST(CoursePathQueries, PointAtAndLengthAndDirection) {
  Parsed p(sample().build());
  ASSERT_EQ(p.rc, 0);
  const CoursePath* line = &p.d.lines[0];  // x 0 .. 200 in two segments
  // Exact float comparison is sound here because the sums involve small whole numbers, which a
  // float holds without rounding.
  EXPECT_EQ(course_path_length(line), 200.0f);
  struct Case {
    float distance, x;
    // The two ends are not treated alike. Before the start the point runs on backwards, so -10
    // gives x -10 and still counts as inside. At the full length of 200 and beyond, the point
    // stays at x 200 and inside is 0.
    uint32_t inside;
  } cases[] = {{0, 0, 1}, {50, 50, 1}, {100, 100, 1}, {150, 150, 1}, {-10, -10, 1}, {200, 200, 0}, {500, 200, 0}};
  for (const Case& c : cases) {
    float out[4] = {};
    // Starts at 9, which is neither answer, so a call that forgets to write the flag is noticed.
    uint32_t inside = 9;
    ASSERT_EQ(course_path_point_at(line, c.distance, out, &inside), 0);
    EXPECT_EQ(out[0], c.x) << c.distance;
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(inside, c.inside) << c.distance;
  }
  EXPECT_EQ(course_path_point_at(nullptr, 0, nullptr, nullptr), ZARN_EINVAL);
  // A turned second segment shows which one the direction comes from.
  CoursePathPayload bent = sample();
  bent.lines[0].segments[1].direction[0] = 0;
  bent.lines[0].segments[1].direction[1] = 1;
  Parsed q(bent.build());
  float dir[4];
  struct Dir {
    // The joint at 100 still belongs to the first segment, so y is 0 there and becomes 1 only past
    // it. A distance far beyond the end keeps the last segment's direction.
    float distance, y;
  } dirs[] = {{0, 0}, {100, 0}, {100.5f, 1}, {1e9f, 1}};
  for (const Dir& c : dirs) {
    ASSERT_EQ(course_path_direction_at(&q.d.lines[0], c.distance, dir), 0);
    EXPECT_EQ(dir[1], c.y) << c.distance;
    // A direction has w 0 where a point has w 1.
    EXPECT_EQ(dir[3], 0.0f);
  }
  // With no segments there is no direction to give, which is reported as missing data and not as a
  // bad argument.
  CoursePath empty{};
  EXPECT_EQ(course_path_direction_at(&empty, 0, dir), ZARN_ENODATA);
}

// Line 0: a zig-zag, x out and back: (0,0) -> (100,0) -> (100,100) -> (0,100) -> (0,200).
CoursePath zigzag_of(Parsed& p) { return p.d.lines[0]; }
CoursePathPayload zigzag() {
  CoursePathPayload p = sample();
  CoursePathSpec z;
  z.segments = {{{1, 0, 0}, 100}, {{0, 1, 0}, 100}, {{-1, 0, 0}, 100}, {{0, 1, 0}, 100}};
  p.lines[0] = z;
  return p;
}

TEST(CoursePathQueries, NearestFindWithAndWithoutTheCursor) {
  Parsed p(zigzag().build());
  ASSERT_EQ(p.rc, 0);
  // This copies only the struct. Whatever it points to still belongs to p, so p has to outlive it.
  CoursePath line = zigzag_of(p);
  // The query is 10 from segment 3, 50 from segment 2 and farther from the others.
  const float q[4] = {10, 150, 0, 1};
  float out[4] = {}, lateral = -1, along = -1;
  // The fields are the segment's start point, the distance along the path at that start, and the
  // segment index. An index of -1 means there is no hint.
  CoursePathCursor none{{0, 0, 0, 0}, 0, -1};
  ASSERT_EQ(course_path_nearest_find(&line, q, out, &none, &lateral, &along), 0);
  EXPECT_EQ(none.segment, 3) << "without a hint the whole path";
  EXPECT_EQ(lateral, 10.0f);
  EXPECT_EQ(along, 350.0f);
  // The cursor comes back describing the start of the segment found, not the nearest point:
  // segment 3 begins at (0,100) after three segments of 100. The along value adds the 50 covered
  // on it, hence 350.
  EXPECT_EQ(none.distance, 300.0f);
  EXPECT_EQ(none.start[1], 100.0f);
  // With a hint at segment 1 (clamped there) the walk stops at segment 2, the first
  // unclamped nearer one, although segment 3 is nearer still.
  CoursePathCursor hint{{100, 0, 0, 1}, 100, 1};
  ASSERT_EQ(course_path_nearest_find(&line, q, out, &hint, &lateral, &along), 0);
  EXPECT_EQ(hint.segment, 2);
  // Segment 2 runs from (100,100) to (0,100), so the query at (10,150) drops onto (10,100). That
  // is 50 away and 90 into the segment, giving 200 + 90 = 290 along.
  EXPECT_EQ(lateral, 50.0f);
  EXPECT_EQ(along, 290.0f);
  EXPECT_EQ(out[0], 10.0f);
  EXPECT_EQ(out[1], 100.0f);
  // A cursor beyond the last segment: 0 and 0, the out point untouched.
  CoursePathCursor beyond{{0, 200, 0, 1}, 400, 4};
  float untouched[4] = {7, 7, 7, 7};
  ASSERT_EQ(course_path_nearest_find(&line, q, untouched, &beyond, &lateral, &along), 0);
  EXPECT_EQ(lateral, 0.0f);
  EXPECT_EQ(along, 0.0f);
  EXPECT_EQ(untouched[0], 7.0f);
  EXPECT_EQ(course_path_nearest_find(&line, q, out, nullptr, &lateral, &along), ZARN_EINVAL);
}

TEST(CoursePathQueries, ProjectFlatAndFull) {
  Parsed p(sample().build());
  ASSERT_EQ(p.rc, 0);
  const CoursePath* line = &p.d.lines[0];
  struct Case {
    float q[4];
    uint32_t flat;
    // For the query (50,3,4) the true distance is 5, yet both modes report 3. The last two rows
    // clamp to the ends: x -20 gives along 0 with 20 left over, and x 250 gives along 200 with 50
    // left over.
    float lateral, along;
  } cases[] = {
      {{50, 3, 4, 1}, 1, 3, 50},
      {{50, 3, 4, 1}, 0, 3, 50},  // the reported lateral is the flat one
      {{-20, 0, 0, 1}, 1, 20, 0},
      {{250, 0, 0, 1}, 1, 50, 200},
  };
  for (const Case& c : cases) {
    float out[4] = {}, lateral = -1, along = -1;
    ASSERT_EQ(course_path_project(line, c.q, out, &lateral, c.flat, &along), 0);
    EXPECT_EQ(lateral, c.lateral) << c.q[0] << " " << c.flat;
    EXPECT_EQ(along, c.along) << c.q[0] << " " << c.flat;
  }
  // Full mode with w 0: every squared distance gains 1, so a tie between the end of
  // segment 0 and the start of segment 1 still keeps the earlier one, and a query below
  // the path in z picks as flat would.
  const float w0[4] = {100, 0, 0, 0};
  float out[4] = {}, lateral = -1, along = -1;
  ASSERT_EQ(course_path_project(line, w0, out, &lateral, 0, &along), 0);
  EXPECT_EQ(along, 100.0f);
  EXPECT_EQ(lateral, 0.0f);
  // A z offset decides the full projection only: two parallel lines, one raised.
  CoursePathPayload raised = sample();
  // The path goes out along x at height 0, climbs 10 and comes back at height 10. The query
  // (50,0,10) lies exactly on the return leg, at 100 + 10 + 50 = 160 along.
  raised.lines[0].segments = {{{1, 0, 0}, 100}, {{0, 0, 1}, 10}, {{-1, 0, 0}, 100}};
  Parsed r(raised.build());
  const float query[4] = {50, 0, 10, 0};
  ASSERT_EQ(course_path_project(&r.d.lines[0], query, out, &lateral, 1, &along), 0);
  EXPECT_EQ(along, 50.0f) << "flat: the first segment wins the tie";
  ASSERT_EQ(course_path_project(&r.d.lines[0], query, out, &lateral, 0, &along), 0);
  EXPECT_EQ(along, 160.0f) << "full: the raised segment is nearer";
  EXPECT_EQ(out[2], 10.0f);
}

// Without an event the target is the distance plus 50. In these rows an event of code 100 gives
// the smaller of that and its a, so 125 yields min(175, 120) = 120. Code 102 gives the larger of
// that and its b, so 100 yields max(150, 130) = 150.
TEST(CoursePathQueries, TargetAheadFollowsTheEvents) {
  CoursePathPayload payload = sample();
  payload.lines[0] = course_path_straight(0, {1000});
  struct Case {
    std::vector<CoursePathSpec::Event> events;
    float distance, target;
  } cases[] = {
      {{}, 100, 150},
      {{{100, 0, 120, 130}}, 125, 120} /* kind 12: the start unless a is below it */,
      {{{100, 0, 90, 200}}, 100, 90},
      {{{102, 0, 90, 130}}, 100, 150} /* kind 14: the end unless a is above it */,
      {{{102, 0, 90, 200}}, 100, 200},
      {{{100, 0, 100, 200}, {110, 0, 0, 300}}, 100, 300} /* a back at the distance takes b */,
      {{{100, 0, 120, 130}}, 10, 60} /* outside the range */,
      {{}, 990, 1040} /* the point stops at the end */,
  };
  for (const Case& c : cases) {
    payload.lines[0].events = c.events;
    Parsed p(payload.build());
    ASSERT_EQ(p.rc, 0);
    // The distance is passed in and overwritten with the target, so each row works on its own
    // copy.
    float d = c.distance, out[4];
    ASSERT_EQ(course_path_target_ahead(&p.d.lines[0], &d, out), 0);
    EXPECT_EQ(d, c.target) << c.distance;
    // Only the point is held to the path's end. The target itself may lie beyond it, as 1040 does
    // on a path of 1000.
    EXPECT_EQ(out[0], c.target > 1000 ? 1000.0f : c.target);
  }
}

TEST(CoursePathQueries, NearestPathsByBox) {
  CoursePathPayload payload = sample();
  payload.lines = {course_path_straight(0, {100}), course_path_straight(500, {100}), course_path_straight(200, {100})};
  payload.lines[1].properties = {course_path_word_property(101, 0)};
  payload.records.clear();
  Parsed p(payload.build());
  ASSERT_EQ(p.rc, 0);
  const CoursePath* L = p.d.lines;
  // The lines cover x 0 to 100, 500 to 600 and 200 to 300. From x 250 the gaps are 150, 250 and 0,
  // which gives the order 2, 0, 1.
  const float q[4] = {250, 0, 0, 1};  // inside line 2's box
  struct Case {
    uint32_t capacity, enabled_only;
    std::vector<const CoursePath*> want;
  } cases[] = {
      {1, 0, {&L[2]}},
      {3, 0, {&L[2], &L[0], &L[1]}},
      {3, 1, {&L[2], &L[0], &L[0]}} /* the disabled line is never taken: the first repeats */,
      {5, 0, {&L[2], &L[0], &L[1]}} /* the capacity is cut to the path count */,
  };
  for (const Case& c : cases) {
    const CoursePath* out[5] = {};
    uint32_t count = 9;
    ASSERT_EQ(course_path_lines_nearest(&p.d, q, out, c.capacity, &count, c.enabled_only), 0);
    EXPECT_EQ(std::vector<const CoursePath*>(out, out + count), c.want) << c.capacity << " " << c.enabled_only;
  }
  const CoursePath* out[2];
  uint32_t count = 9;
  ASSERT_EQ(course_path_routes_nearest(&p.d, q, out, 2, &count), 0);
  // The payload has a single route, so the count drops to 1 although there is room for two.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(course_path_lines_nearest(&p.d, q, out, 0, &count, 0), ZARN_EINVAL);
  // Even a refused call writes the count, so a caller that loops over it does not run on the old
  // value.
  EXPECT_EQ(count, 0u);
}

TEST(CoursePathTracker, StartsOnTheRecordsRouteAndLine) {
  CoursePathPayload payload = sample();
  payload.records = {{4, 0, {}, 0, 0}, {6, 0, {}, 1, 0}};  // code 0: kind 1
  Parsed p(payload.build());
  ASSERT_EQ(p.rc, 0);
  CoursePathTracker t{};
  // Leaves a cursor beyond the last segment, where a nearest search answers 0 and 0. A start has
  // to work on a tracker that was used before, not only on a zeroed one.
  t.cursors[0].segment = 5;
  const float q[4] = {1020, 5, 0, 1};
  ASSERT_EQ(course_path_tracker_start(&t, &p.d, 6, q, 10), 0);
  EXPECT_EQ(t.line, &p.d.lines[1]);
  EXPECT_EQ(t.route, &p.d.routes[0]);
  // The route runs x 0..300 with its finish at 250: the nearest along value, 300, is
  // beyond the finish and counts as 0.
  EXPECT_EQ(t.remaining, 250.0f);
  // Current and previous values start out equal, so the first difference taken between them is
  // zero.
  EXPECT_EQ(t.remaining_previous, 250.0f);
  EXPECT_EQ(t.along, 20.0f);
  EXPECT_EQ(t.along_previous, 20.0f);
  EXPECT_EQ(t.lateral, 5.0f);
  // The query at x 1020 is 20 into the line that starts at x 1000; with a lead of 10 the point
  // ahead is at 1000 + 20 + 10.
  EXPECT_EQ(t.ahead[0], 1030.0f) << "the lead ahead on the line";
  EXPECT_EQ(t.cursors[1].segment, 0);
  // Within the finish: the remaining distance.
  const float early[4] = {100, 0, 0, 1};
  ASSERT_EQ(course_path_tracker_start(&t, &p.d, 6, early, 0), 0);
  EXPECT_EQ(t.remaining, 150.0f);
  // An unknown id takes the first record.
  ASSERT_EQ(course_path_tracker_start(&t, &p.d, 99, early, 0), 0);
  EXPECT_EQ(t.line, &p.d.lines[0]);
  CoursePathData none{};
  EXPECT_EQ(course_path_tracker_start(&t, &none, 6, early, 0), ZARN_ENODATA);
}

TEST(CoursePathEvents, SlotsAndRecordApplies) {
  XdbRow rows[3] = {};
  // The length of 6 includes the terminating zero of the five letters.
  memcpy(rows[0].head, "alpha", 6);
  memcpy(rows[1].head, "beta", 5);
  memcpy(rows[2].head, "alpha", 6);
  XdbTable table{};
  table.rows = rows;
  table.row_count = 3;
  char names[COURSE_PATH_EVENT_SLOTS][COURSE_PATH_SLOT_NAME] = {};
  memcpy(names[0], "alpha", 6);
  memcpy(names[1], "beta", 5);
  memcpy(names[2], "gamma", 6);
  int32_t slots[COURSE_PATH_EVENT_SLOTS];
  ASSERT_EQ(course_path_event_slots_resolve(slots, &table, names), 0);
  // Rows 0 and 2 both hold this name and the later one wins, so stopping the search at the first
  // hit would change the result.
  EXPECT_EQ(slots[0], 2) << "the last match";
  EXPECT_EQ(slots[1], 1);
  EXPECT_EQ(slots[2], -1);
  EXPECT_EQ(course_path_event_slots_resolve(slots, nullptr, names), ZARN_EINVAL);

  int32_t table_slots[COURSE_PATH_EVENT_SLOTS];
  // Starting at 100 makes row numbers differ from slot numbers, so mixing up the two shows. The
  // highest slot used below, 49, gives row 149, which still fits in the eight bits under the
  // variant.
  for (uint32_t i = 0; i < COURSE_PATH_EVENT_SLOTS; ++i) table_slots[i] = 100 + (int32_t)i;
  struct Case {
    uint32_t slot;  // the row of the placement word is the slot's value
    uint8_t mode, sub_mode;
    uint32_t variant;  // placement word >> 8
    // Slots listed twice with the same mode differ only in the variant, which isolates it: slot 16
    // applies with variant 3 but not 2, and slot 19 with 0 but not 1.
    int32_t applies;
  } cases[] = {
      {0, 4, 0, 0, 1},   {16, 4, 0, 2, 0},  {16, 4, 0, 3, 1},  {17, 5, 0, 1, 1}, {17, 5, 0, 0, 0}, {21, 4, 11, 1, 1},
      {18, 6, 0, 2, 1},  {18, 6, 0, 1, 0},  {19, 4, 0, 0, 1},  {19, 4, 0, 1, 0}, {22, 4, 0, 0, 0}, {49, 5, 0, 1, 0},
  };
  for (const Case& c : cases) {
    int32_t out = -1;
    // For slot 16 with variant 3 this is 3 * 256 + 116 = 884.
    uint32_t placement = (c.variant << 8) | (uint32_t)table_slots[c.slot];
    ASSERT_EQ(course_path_record_applies(table_slots, c.mode, c.sub_mode, placement, &out), 0);
    EXPECT_EQ(out, c.applies) << c.slot << " mode " << (int)c.mode << " variant " << c.variant;
  }
  int32_t out = -1;
  ASSERT_EQ(course_path_record_applies(table_slots, 4, 0, 7, &out), 0);
  EXPECT_EQ(out, 0) << "a row no slot names";
}

// A session of riders and a rider side that counts the tracker starts.
struct SetRig {
  std::unique_ptr<RaceSession> session{new RaceSession()};
  // Riders are represented by addresses alone. The callback stores the pointer and never reads
  // through it, so plain ints are enough.
  int rider_words[6] = {};
  CoursePathSet set{};
  int context_word = 0;
  std::vector<Rider*> started;
  // The number of riders already started at which the next start is refused. A size is never
  // negative, so -1 refuses none.
  int fail_at = -1;
  CoursePathRiderOps ops{};
  const CoursePathRiderOps* previous = nullptr;
  SetRig() {
    session->initialised = 1;
    session->rider_count = 3;
    for (int i = 0; i < 3; ++i) session->riders[i] = (Rider*)&rider_words[i];
    // The context is this rig, so the rig must stay where it is and the table must be uninstalled
    // before the rig is gone.
    ops = {this, [](void* c, Rider* r, CoursePathSet*, const void*) -> int {
             SetRig* rig = (SetRig*)c;
             // Returns before the rider is recorded, so a refused rider does not count as started
             // and appears once, when the retry succeeds.
             if ((int)rig->started.size() == rig->fail_at) return ZARN_EBUSY;
             rig->started.push_back(r);
             return 0;
           }};
    previous = course_path_rider_ops_install(&ops);
  }
  ~SetRig() {
    // The order matters. A set refuses to detach while its session counts riders, and refuses to
    // be destroyed while it is still attached.
    course_path_rider_ops_install(previous);
    session->rider_count = 0;
    course_path_set_detach_session(&set, session.get());
    course_path_set_destroy(&set);
  }
  // Allocated with malloc because ownership passes to the set once an install accepts it; when an
  // install turns it down, the test has to free it. It also sets size as a side effect, so call it
  // in a statement of its own before reading size.
  uint8_t* payload() {
    std::vector<uint8_t> bytes = sample().build();
    uint8_t* p = (uint8_t*)malloc(bytes.size());
    memcpy(p, bytes.data(), bytes.size());
    size = bytes.size();
    return p;
  }
  uint64_t size = 0;
};

TEST(CoursePathSetLife, InstallAttachesEveryRiderAndKeepsThePreviousUntilThen) {
  SetRig rig;
  uint8_t* first = rig.payload();
  ASSERT_EQ(course_path_set_install(&rig.set, rig.session.get(), &rig.context_word, first, rig.size), 0);
  EXPECT_EQ(rig.started.size(), 3u);
  EXPECT_EQ(rig.set.attaching, 0u);
  EXPECT_EQ(rig.set.active, 1u);
  EXPECT_EQ(rig.session->course_path, &rig.set);
  EXPECT_EQ(rig.set.payload, first);
  // A second install whose second rider refuses: attaching stays, the old data is kept,
  // and the step resumes at that rider.
  rig.started.clear();
  // The list has just been emptied, so the first rider gets through and the second is refused.
  // With the three earlier entries left in, the count could never equal 1.
  rig.fail_at = 1;
  uint8_t* second = rig.payload();
  // This busy answer and the one for the third payload mean different things. Here the payload has
  // been taken and only the attach is unfinished, so freeing it would be a double free; the
  // attaching word tells the cases apart.
  EXPECT_EQ(course_path_set_install(&rig.set, rig.session.get(), &rig.context_word, second, rig.size), ZARN_EBUSY);
  EXPECT_EQ(rig.set.attaching, 1u);
  // Counts the riders done, which is also the index where the next step resumes.
  EXPECT_EQ(rig.set.attached, 1);
  EXPECT_EQ(rig.set.previous_payload, first);
  EXPECT_EQ(rig.set.previous.line_count, 2u);
  uint8_t* third = rig.payload();
  EXPECT_EQ(course_path_set_install(&rig.set, rig.session.get(), &rig.context_word, third, rig.size), ZARN_EBUSY)
      << "no install while attaching";
  free(third);
  EXPECT_EQ(course_path_set_close_mark(&rig.set), ZARN_EBUSY);
  EXPECT_EQ(course_path_set_destroy(&rig.set), ZARN_EBUSY);
  rig.fail_at = -1;
  ASSERT_EQ(course_path_set_attach_step(&rig.set), 0);
  EXPECT_EQ(rig.started, (std::vector<Rider*>{(Rider*)&rig.rider_words[0], (Rider*)&rig.rider_words[1],
                                              (Rider*)&rig.rider_words[2]}));
  EXPECT_EQ(rig.set.previous_payload, nullptr);
  EXPECT_EQ(rig.set.previous.lines, nullptr);
  EXPECT_EQ(rig.set.payload, second);
  // Detach waits for the riders; destroy for the session and the borrows.
  EXPECT_EQ(course_path_set_detach_session(&rig.set, rig.session.get()), ZARN_EBUSY);
  EXPECT_EQ(course_path_set_destroy(&rig.set), ZARN_EBUSY);
  rig.session->rider_count = 0;
  RaceSession other{};
  // The session has no riders left by now, so only the mismatch between set and session can cause
  // this refusal.
  EXPECT_EQ(course_path_set_detach_session(&rig.set, &other), ZARN_EINVAL);
  ASSERT_EQ(course_path_set_detach_session(&rig.set, rig.session.get()), 0);
  EXPECT_EQ(rig.session->course_path, nullptr);
  rig.set.borrows = 1;
  EXPECT_EQ(course_path_set_destroy(&rig.set), ZARN_EBUSY);
  rig.set.borrows = 0;
  ASSERT_EQ(course_path_set_close_mark(&rig.set), 0);
  EXPECT_EQ(rig.set.active, 0u);
  uint8_t* late = rig.payload();
  EXPECT_EQ(course_path_set_install(&rig.set, nullptr, &rig.context_word, late, rig.size), ZARN_EBUSY) << "closed";
  free(late);
  // The rig's destructor detaches and destroys the same set once more, so both calls have to cope
  // with an emptied one.
  ASSERT_EQ(course_path_set_destroy(&rig.set), 0);
  EXPECT_EQ(rig.set.payload, nullptr);
}

TEST(CoursePathSetLife, InstallRefusals) {
  SetRig rig;
  uint8_t* bad = rig.payload();
  EXPECT_EQ(course_path_set_install(&rig.set, rig.session.get(), &rig.context_word, bad, 10), ZARN_EINVAL)
      << "a damaged payload stays the caller's";
  EXPECT_EQ(rig.set.payload, nullptr);
  EXPECT_EQ(rig.session->course_path, nullptr);
  rig.session->rider_count = 7;
  EXPECT_EQ(course_path_set_install(&rig.set, rig.session.get(), &rig.context_word, bad, rig.size), ZARN_EINVAL);
  // Each condition is put back before the next one is broken, so every refusal has a single cause.
  rig.session->rider_count = 3;
  CoursePathSet elsewhere{};
  rig.session->course_path = &elsewhere;
  EXPECT_EQ(course_path_set_install(&rig.set, rig.session.get(), &rig.context_word, bad, rig.size), ZARN_EBUSY);
  rig.session->course_path = nullptr;
  EXPECT_EQ(course_path_set_install(&rig.set, rig.session.get(), nullptr, bad, rig.size), ZARN_EINVAL);
  // One buffer went through all the refusals and is freed once here, which would fail if any of
  // them had taken or freed it.
  free(bad);
  // Without a session nothing is attached.
  uint8_t* alone = rig.payload();
  ASSERT_EQ(course_path_set_install(&rig.set, nullptr, &rig.context_word, alone, rig.size), 0);
  EXPECT_TRUE(rig.started.empty());
  course_path_rider_ops_install(nullptr);
  uint8_t* next = rig.payload();
  EXPECT_EQ(course_path_set_install(&rig.set, rig.session.get(), &rig.context_word, next, rig.size), ZARN_ENOTSUP)
      << "the rider layer's tracker start is not landed: the payload is taken, attaching stays";
  EXPECT_EQ(rig.set.payload, next);
  EXPECT_EQ(rig.set.attaching, 1u);
  course_path_rider_ops_install(&rig.ops);
  EXPECT_EQ(course_path_set_attach_step(&rig.set), 0);
  EXPECT_EQ(rig.started.size(), 3u);
}

TEST(CoursePathSetLife, ASessionBeingReleasedLeavesItsSet) {
  // A copy of the shared table, so the fill changes only this test's own entries.
  RaceSessionOps ops = *race_session_ops_unbuilt();
  course_path_fill_race_session_ops(&ops);
  ASSERT_EQ(ops.course_path_unbind, &course_path_session_unbind);
  struct Case {
    const char* what;
    // Unlike a detach, the unbind does not wait for riders: it must cut the link with 3 still
    // counted and even in the middle of an attach.
    int32_t riders_left;
    int fail_at;
  } cases[] = {{"no riders", 0, -1}, {"riders still counted", 3, -1}, {"attach under way", 3, 1}};
  for (const Case& c : cases) {
    SetRig rig;
    rig.fail_at = c.fail_at;
    uint8_t* payload = rig.payload();
    // The result is not checked because the last row is meant to be refused part way.
    course_path_set_install(&rig.set, rig.session.get(), &rig.context_word, payload, rig.size);
    rig.session->rider_count = c.riders_left;
    ops.course_path_unbind(ops.context, rig.session.get());
    EXPECT_EQ(rig.set.session, nullptr) << c.what;
    EXPECT_EQ(rig.session->course_path, nullptr) << c.what;
    if (rig.set.attaching) {
      // One rider is recorded and fail_at is still 1, so asking another rider would be refused. An
      // answer of 0 shows that the step finishes without calling any rider once the session is
      // gone.
      EXPECT_EQ(course_path_set_attach_step(&rig.set), 0) << c.what;
    }
    EXPECT_EQ(course_path_set_destroy(&rig.set), 0) << c.what;
  }
}

}  // namespace
