// The track: building points under the step rules, the cursor over a recorded run, the
// segments with their step captures and grids, the walk of track_validate, and the
// ZARNPT codec with the refusals of damaged and redundant blocks.
#include "replay/track_block.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/loop/sim_step_capture.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "tests/support/sim_capture_builder.h"

namespace {

// A layout packs three bits per slot, slot 0 lowest, and each code is the rider's selection plus
// one, so a zero code marks an unused slot. Here 1 | 16 gives 17.
const uint32_t kTwo = 1u | (2u << 3);  // riders of selection 0 and 1

// Fields not passed in, the values among them, stay zero. Most tests use the default layout of two
// riders.
TrackPoint point(uint64_t epoch, uint64_t ticks, uint64_t step, uint64_t start, int32_t tick,
                 uint32_t layout = kTwo) {
  TrackPoint p = {};
  p.epoch = epoch;
  p.ticks = ticks;
  p.step = step;
  p.epoch_start_ns = start;
  p.tick = tick;
  p.layout = layout;
  return p;
}

// Owns the points and segments of its block and releases them at the end of a test, also when a
// failed ASSERT leaves the test early.
struct Track {
  TrackBlock t = {};
  ~Track() { track_clear(&t); }
  // Begins, fills every slot with value base + slot and commits.
  int add(const TrackPoint& p, uint64_t base = 0) {
    // Begin checks the point against the last committed one before it opens the build. A refusal
    // here therefore leaves nothing to abandon, while a failure further down returns with the
    // build still open.
    int rc = track_point_begin(&t, &p);
    if (rc != 0) return rc;
    uint32_t n = track_layout_count(p.layout);
    // The slots have to be filled in rising order, since a slot set before the one below it is
    // refused with ZARN_EPROTO.
    for (uint32_t s = 0; s < n; ++s) {
      rc = track_point_set_value(&t, s, base + s);
      if (rc != 0) return rc;
    }
    return track_point_commit(&t);
  }
  // count points of one epoch, one per race tick (or two per tick with pairs).
  void run(uint32_t count, bool pairs = false, uint64_t epoch = 1, uint64_t start = 1000) {
    // Point i gets ticks and step i + 1 and the values 100 * i plus the slot, so with pairs six
    // points fall on race ticks 0, 0, 1, 1, 2, 2. An ASSERT in here leaves only this method, not
    // the test that called it.
    for (uint32_t i = 0; i < count; ++i)
      ASSERT_EQ(add(point(epoch, i + 1, i + 1, start, pairs ? (int32_t)(i / 2) : (int32_t)i), 100 * i), 0) << i;
  }
};

uint64_t time_of(const TrackPoint& p) {
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in a
  // function that returns one.
  uint64_t t = 0;
  EXPECT_EQ(track_point_time(&p, &t), 0);
  return t;
}

// A two-rider capture as the staging builds it for the layout kTwo.
SimCapturePtr two_riders() { return sim_capture_make(2, 1, 3); }

// The identity ties the grid to one point, and a grid with another point's identity is refused.
// The counters are arbitrary marks that the restore test looks for again.
ActorGrid grid_for(const TrackPoint& p) {
  ActorGrid g = {};
  g.identity = track_point_identity(&p);
  g.counters[0] = 4;
  g.counters[1] = 9;
  return g;
}

// A segment after the last point, at its time plus 1000 and the given row.
int add_segment(Track* k, int32_t frame, uint64_t row, bool grid) {
  // Needs at least one point: with a count of zero the index would wrap round to a huge number.
  const TrackPoint& p = k->t.points[k->t.point_count - 1];
  SimCapturePtr c = two_riders();
  ActorGrid g = grid_for(p);
  // The capture and the grid end with this call. The segment holds blocks of its own, step_block
  // and grid_block, which live on with the track.
  return track_segment_add(&k->t, frame, time_of(p) + 1000, row, c.get(), grid ? &g : nullptr);
}

std::vector<uint8_t> encode(const TrackBlock* t) {
  // The writer allocates the buffer and wants a null pointer to put it in. The caller releases it
  // with free, which is done below once the bytes are copied.
  uint8_t* b = nullptr;
  size_t n = 0;
  EXPECT_EQ(track_block_write(t, &b, &n), 0);
  std::vector<uint8_t> out(b, b + n);
  free(b);
  return out;
}

int decode(const std::vector<uint8_t>& b) {
  // The reader takes only an empty destination, so each call starts from a fresh block and clears
  // it whether the read succeeded or not.
  TrackBlock t = {};
  int rc = track_block_read(b.data(), b.size(), &t);
  track_clear(&t);
  return rc;
}

// Restamps the size and digest after an edit, so that the rule behind it is what refuses.
void reseal(std::vector<uint8_t>* b) {
  // The header is 24 bytes: magic at 0, rate at 8, point count at 12, total size at 16 and digest
  // at 20. The digest covers only what follows the header, so the two stamps do not depend on each
  // other.
  store_le32(b->data() + 16, (uint32_t)b->size());
  store_le32(b->data() + 20, grid_fnv1a(b->data() + 24, b->size() - 24));
}

TEST(TrackPoint, TimeRoundsUpAndOverflowIsRefused) {
  uint64_t t = 0;
  TrackPoint p = point(1, 1, 1, 5, 0);
  ASSERT_EQ(track_point_time(&p, &t), 0);
  EXPECT_EQ(t, 5u + 11111112u);  // 1e9 / 90 = 11111111.1...
  p.ticks = 9;
  ASSERT_EQ(track_point_time(&p, &t), 0);
  EXPECT_EQ(t, 5u + 100000000u);  // exact
  // UINT64_MAX / 1e9 is 18446744073, and one more times 1e9 no longer fits in 64 bits. The
  // multiplication itself has to be caught, before the division by 90.
  p.ticks = UINT64_MAX / 1000000000ull + 1;
  EXPECT_EQ(track_point_time(&p, &t), ZARN_EOVERFLOW);
  p.ticks = 90;
  // 90 ticks are exactly 1000000000 ns, one more than the room left above this start, so here it
  // is the addition that overflows.
  p.epoch_start_ns = UINT64_MAX - 999999999ull;
  EXPECT_EQ(track_point_time(&p, &t), ZARN_EOVERFLOW);
  // Without a previous point the check still judges the point itself, and it answers with the
  // sequence error instead of the overflow code.
  EXPECT_EQ(track_point_check(nullptr, &p), ZARN_EILSEQ);
}

TEST(TrackPoint, PairRulesAndLayouts) {
  // The point each case has to follow. Within an epoch ticks and step go up by exactly one, while
  // start and race tick may stay or rise but not fall. A higher epoch restarts ticks at 1 and may
  // lower start and race tick, as its accepted case does with 0 and 0.
  const TrackPoint a = point(3, 10, 50, 1000, 7);
  struct Case {
    const char* name;
    TrackPoint b;
    int rc;
  } cases[] = {
      {"next tick", point(3, 11, 51, 1000, 7), 0},
      {"next tick, later start and race tick", point(3, 11, 51, 2000, 8), 0},
      {"repeated ticks", point(3, 10, 51, 1000, 7), ZARN_EILSEQ},
      {"skipped step", point(3, 11, 52, 1000, 7), ZARN_EILSEQ},
      {"earlier start", point(3, 11, 51, 999, 7), ZARN_EILSEQ},
      {"earlier race tick", point(3, 11, 51, 1000, 6), ZARN_EILSEQ},
      {"new epoch from tick 1", point(4, 1, 51, 0, 0), 0},
      {"new epoch not at tick 1", point(4, 2, 51, 0, 0), ZARN_EILSEQ},
      {"older epoch", point(2, 1, 51, 0, 0), ZARN_EILSEQ},
      {"zero step", point(3, 11, 0, 1000, 7), ZARN_EILSEQ},
      {"repeated code", point(3, 11, 51, 1000, 7, 1u | (1u << 3)), ZARN_EILSEQ},
      {"code 7", point(3, 11, 51, 1000, 7, 1u | (7u << 3)), ZARN_EILSEQ},
      {"no code", point(3, 11, 51, 1000, 7, 0), ZARN_EILSEQ},
      {"zero code inside", point(3, 11, 51, 1000, 7, 1u | (2u << 6)), ZARN_EILSEQ},
      {"six riders", point(3, 11, 51, 1000, 7, 0x358D1), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(track_point_check(&a, &c.b), c.rc) << c.name;
  // Six codes of three bits fill bits 0 to 17, which is why the record flags of the codec begin at
  // bit 18.
  EXPECT_EQ(track_layout_count(0x358D1), 6u);  // 1..6 in slot order
  // The count is of used slots, not of the code's value: 3 is one rider with selection 2.
  EXPECT_EQ(track_layout_count(3u), 1u);
}

TEST(TrackBuild, ValueSlotsAndCommitRules) {
  Track k;
  TrackPoint p = point(1, 1, 1, 0, 0, 1u | (2u << 3) | (3u << 6));
  p.values[0] = 77;  // ignored by begin
  ASSERT_EQ(track_point_begin(&k.t, &p), 0);
  // Values enter only through track_point_set_value, so the 77 does not count as a filled slot 0.
  EXPECT_EQ(k.t.build.values[0], 0u);
  // One build at a time: a second begin is refused and leaves the first one open for the calls
  // below.
  EXPECT_EQ(track_point_begin(&k.t, &p), ZARN_EBUSY);
  EXPECT_EQ(track_point_set_value(&k.t, 1, 5), ZARN_EPROTO);  // slot 1 before slot 0
  EXPECT_EQ(track_point_set_value(&k.t, 3, 5), ZARN_ERANGE);  // beyond the layout
  ASSERT_EQ(track_point_set_value(&k.t, 0, 5), 0);
  EXPECT_EQ(track_point_set_value(&k.t, 0, 6), ZARN_EALREADY);
  EXPECT_EQ(track_point_set_value(&k.t, 2, 6), ZARN_EPROTO);
  ASSERT_EQ(track_point_set_value(&k.t, 1, 6), 0);
  // A refused commit keeps the build and its values, so filling slot 2 is enough for the next
  // commit to succeed.
  EXPECT_EQ(track_point_commit(&k.t), ZARN_ENODATA);  // slot 2 missing
  ASSERT_EQ(track_point_set_value(&k.t, 2, 7), 0);
  ASSERT_EQ(track_point_commit(&k.t), 0);
  EXPECT_EQ(k.t.point_count, 1u);
  // The first commit already gives room for 128 points. Capacity is the allocated room and
  // point_count the part in use.
  EXPECT_EQ(k.t.capacity, 128u);
  EXPECT_EQ(k.t.points[0].values[0], 5u);
  EXPECT_EQ(k.t.points[0].values[2], 7u);
  // With no build open, setting a value and committing fail with different codes.
  EXPECT_EQ(track_point_set_value(&k.t, 0, 1), ZARN_ENODATA);
  EXPECT_EQ(track_point_commit(&k.t), ZARN_EINVAL);
  // A point that does not follow is refused at begin; abandon drops a begun one.
  TrackPoint same = p;
  // It repeats ticks 1 and step 1 of the point just committed.
  EXPECT_EQ(track_point_begin(&k.t, &same), ZARN_EILSEQ);
  TrackPoint next = point(1, 2, 2, 0, 0, p.layout);
  ASSERT_EQ(track_point_begin(&k.t, &next), 0);
  ASSERT_EQ(track_point_abandon(&k.t), 0);
  EXPECT_EQ(k.t.building, 0u);
  EXPECT_EQ(k.t.point_count, 1u);
  // Broken invariants are 22 everywhere.
  k.t.read_pos = 2;
  // A cursor at 2 lies beyond the single point, and read_pos may not exceed point_count.
  EXPECT_EQ(track_point_begin(&k.t, &next), ZARN_EINVAL);
  k.t.read_pos = 1;
  // Position 1 is within bounds, but points are not appended while the cursor has left the start.
  EXPECT_EQ(track_point_begin(&k.t, &next), ZARN_EBUSY);  // a read is under way
  k.t.read_pos = 0;
}

TEST(TrackBuild, GrowsTo95325PointsAndNoFurther) {
  Track k;
  std::vector<uint64_t> caps;
  for (uint32_t i = 0; i < TRACK_POINT_LIMIT; ++i) {
    TrackPoint p = point(1, i + 1, i + 1, 0, (int32_t)i, 1);
    ASSERT_EQ(track_point_begin(&k.t, &p), 0) << i;
    ASSERT_EQ(track_point_set_value(&k.t, 0, i), 0);
    ASSERT_EQ(track_point_commit(&k.t), 0);
    // Notes the capacity only when it changes, which leaves one entry per growth step.
    if (caps.empty() || caps.back() != k.t.capacity) caps.push_back(k.t.capacity);
  }
  // The room doubles from 128 up to 65536. Another doubling would give 131072, so the last step is
  // cut to the limit of 95325.
  const std::vector<uint64_t> expected = {128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 95325};
  EXPECT_EQ(caps, expected);
  // Ticks, step and race tick all follow on from the last point, so the full track is the only
  // ground for refusal.
  TrackPoint p = point(1, TRACK_POINT_LIMIT + 1, TRACK_POINT_LIMIT + 1, 0, 0x7FFFFF, 1);
  EXPECT_EQ(track_point_begin(&k.t, &p), ZARN_ENOSPC);
}

TEST(TrackRead, ValuesInOrderOfTheRidersSlots) {
  Track k;
  ASSERT_EQ(k.add(point(1, 1, 1, 0, 0, 2u | (1u << 3)), 40), 0);  // slot 0 rider 1, slot 1 rider 0
  uint64_t v = 0;
  EXPECT_EQ(track_point_read_value(&k.t, 0, 0, &v), ZARN_NOT_NOW);  // slot 0 is rider 1's
  // The arguments are slot and rider. Slot 1 does belong to rider 0, but slot 0 has not been read
  // yet, and reads keep the slot order just as writes do.
  EXPECT_EQ(track_point_read_value(&k.t, 1, 0, &v), ZARN_EPROTO);
  ASSERT_EQ(track_point_read_value(&k.t, 0, 1, &v), 0);
  EXPECT_EQ(v, 40u);
  // The slots already read are kept in read_mask, so the same value cannot be taken twice.
  EXPECT_EQ(track_point_read_value(&k.t, 0, 1, &v), ZARN_EALREADY);
  ASSERT_EQ(track_point_read_value(&k.t, 1, 0, &v), 0);
  EXPECT_EQ(v, 41u);
  // Forgets the reads of the current point, which can then be read again from slot 0. Reading both
  // values has not moved read_pos; that is the work of track_cursor_advance.
  ASSERT_EQ(track_point_read_reset(&k.t), 0);
  EXPECT_EQ(k.t.read_mask, 0u);
  k.t.read_pos = 1;
  // The cursor stands at the count of 1, so there is no point under it.
  EXPECT_EQ(track_point_read_value(&k.t, 0, 1, &v), ZARN_ENODATA);
  k.t.read_pos = 0;
}

TEST(TrackCursor, ClassifyAnswersForPointPairs) {
  const uint32_t other = 3u;
  struct Case {
    const char* name;
    TrackPoint p, n;
    bool has_next;
    int32_t tick;
    int rc;
    // The value expected after the call. A refusal leaves the -1 set by the loop untouched.
    int32_t answer;
  } cases[] = {
      {"end", point(1, 5, 5, 0, 9), {}, false, 9, 0, TRACK_AT_END},
      {"end at another tick", point(1, 5, 5, 0, 9), {}, false, 10, ZARN_NOT_NOW, -1},
      {"same tick", point(1, 5, 5, 0, 9), point(1, 6, 6, 0, 9), true, 9, 0, TRACK_NEXT_SAME_TICK},
      {"caller one on, next there", point(1, 5, 5, 0, 9), point(1, 6, 6, 0, 10), true, 10, 0, TRACK_NEXT_SAME_TICK},
      {"next tick", point(1, 5, 5, 0, 9), point(1, 6, 6, 0, 10), true, 9, 0, TRACK_NEXT_TICK},
      {"new epoch", point(1, 5, 5, 0, 9), point(2, 1, 6, 0, 10), true, 9, 0, TRACK_NEW_EPOCH},
      {"new epoch, caller elsewhere", point(1, 5, 5, 0, 9), point(2, 1, 6, 0, 10), true, 8, ZARN_NOT_NOW, -1},
      {"layout change", point(1, 5, 5, 0, 9), point(1, 6, 6, 0, 10, other), true, 9, 0, TRACK_LAYOUT_CHANGE},
      {"layout change in one tick", point(1, 5, 5, 0, 9), point(1, 6, 6, 0, 9, other), true, 9, ZARN_EILSEQ, -1},
      {"gap", point(1, 5, 5, 0, 9), point(1, 6, 6, 0, 12), true, 9, 0, TRACK_GAP},
      {"caller behind", point(1, 5, 5, 0, 9), point(1, 6, 6, 0, 10), true, 8, ZARN_NOT_NOW, -1},
      {"caller two on", point(1, 5, 5, 0, 9), point(1, 6, 6, 0, 10), true, 11, ZARN_NOT_NOW, -1},
      {"next does not follow", point(1, 5, 5, 0, 9), point(1, 7, 6, 0, 10), true, 9, ZARN_EILSEQ, -1},
  };
  for (const Case& c : cases) {
    // With read_pos at 1 the first entry is the point already passed and the second the one to
    // come. They sit on the stack, so the block is a plain TrackBlock that is never cleared, as a
    // Track would try to release them.
    TrackPoint pts[2] = {c.p, c.n};
    TrackBlock t = {};
    t.points = pts;
    t.capacity = 2;
    // At the end of the track the second entry is an empty point, and the count of 1 keeps it out
    // of sight.
    t.point_count = c.has_next ? 2 : 1;
    t.read_pos = 1;
    int32_t answer = -1;
    EXPECT_EQ(track_cursor_classify(&t, c.tick, &answer), c.rc) << c.name;
    EXPECT_EQ(answer, c.answer) << c.name;
    t.read_mask = 1;
    // One slot marked as read means the point under the cursor is half consumed, and that is
    // refused ahead of the other answers, whatever the pair looks like.
    EXPECT_EQ(track_cursor_classify(&t, c.tick, &answer), ZARN_EBUSY) << c.name;
    t.read_mask = 0;
    t.read_pos = 0;
    // At position 0 there is no passed point to compare with.
    EXPECT_EQ(track_cursor_classify(&t, c.tick, &answer), ZARN_EINVAL) << c.name;
  }
}

TEST(TrackCursor, ClockStepsARecordedRunAcrossAPause) {
  Track k;
  // Four points, then the clock paused 0.5 s, then four more.
  const uint64_t pause_gap = 500000000ull;
  for (uint32_t i = 0; i < 8; ++i) {
    // Ticks and steps run on across the pause, and only the epoch start moves. Point 4 is
    // therefore due at 1000 + 500000000 + 55555556.
    const uint64_t start = 1000 + (i >= 4 ? pause_gap : 0);
    ASSERT_EQ(k.add(point(1, i + 1, i + 1, start, (int32_t)i, 1), i), 0);
  }
  // The clock after point 0 on a base of 7 s, as the rebuild starts it.
  const uint64_t base = 7000000000ull;
  FixedClock clock = {};
  ASSERT_EQ(fixed_clock_init(&clock, base + 1000, TRACK_TICK_RATE, 1), 0);
  // Ten nanoseconds past the first tick, which falls 11111112 ns after the start. The clock now
  // stands behind point 0, which is what a cursor at 1 expects.
  ASSERT_EQ(fixed_clock_pause(&clock, base + time_of(k.t.points[0]) + 10), 0);
  ASSERT_EQ(fixed_clock_complete(&clock, 1), 0);
  k.t.read_pos = 1;
  for (uint64_t i = 1; i < 8; ++i) {
    uint64_t at = 0;
    ASSERT_EQ(track_clock_at_cursor(&k.t, &clock, &at), 0) << i;
    // The clock began at base + 1000, the first point's start plus base, so each due time is the
    // point's own time moved by base. At i = 4 this must also take in the half second by which the
    // start moved.
    EXPECT_EQ(at, base + time_of(k.t.points[i])) << i;
    // The time has to match to the nanosecond; one more is refused and changes nothing, as the
    // next calls show.
    EXPECT_EQ(track_cursor_advance(&k.t, &clock, at + 1), ZARN_NOT_NOW);
    EXPECT_EQ(track_cursor_advance(&k.t, &clock, at), ZARN_ENODATA);  // the value is not read
    uint64_t v = 0;
    ASSERT_EQ(track_point_read_value(&k.t, 0, 0, &v), 0);
    EXPECT_EQ(v, i);
    // Moves cursor and clock together: the position and the completed ticks go up by one, and the
    // clock is left paused at the point's time. That state is what the next round's
    // track_clock_at_cursor needs.
    ASSERT_EQ(track_cursor_advance(&k.t, &clock, at), 0);
    EXPECT_EQ(k.t.read_pos, i + 1);
    EXPECT_EQ(clock.completed, i + 1);
    EXPECT_EQ(clock.paused_at, at);
  }
  uint64_t at = 0;
  EXPECT_EQ(track_clock_at_cursor(&k.t, &clock, &at), ZARN_ENODATA);
  // A clock that does not stand at the previous point is the caller's mismatch.
  k.t.read_pos = 3;
  // The clock has completed 8 ticks, while a cursor at 3 asks for 3.
  EXPECT_EQ(track_clock_at_cursor(&k.t, &clock, &at), ZARN_NOT_NOW);
  k.t.read_pos = 0;
}

TEST(TrackCursor, ClockWindowClampsIntoTheCurrentTick) {
  FixedClock c = {};
  uint64_t out = 0;
  EXPECT_EQ(track_clock_window(&c, 0, &out), ZARN_EINVAL);
  ASSERT_EQ(fixed_clock_init(&c, 1000, TRACK_TICK_RATE, 1), 0);
  EXPECT_EQ(track_clock_window(&c, 0, &out), ZARN_EINVAL);  // no tick completed
  // 30000000 ns lies between the second tick and the third, so two ticks can be completed.
  ASSERT_EQ(fixed_clock_pause(&c, 1000 + 30000000), 0);
  ASSERT_EQ(fixed_clock_complete(&c, 2), 0);
  // Ticks 2 and 3 after rounding up: 2e9 / 90 gives 22222223 and 3e9 / 90 gives 33333334. The
  // window runs from d0 up to but not including d1, so a time at or after d1 comes out as d1 - 1
  // and one before d0 as d0.
  const uint64_t d0 = 1000 + 22222223, d1 = 1000 + 33333334;
  struct Case {
    uint64_t time, out;
  } cases[] = {{0, d0}, {d0, d0}, {d0 + 5, d0 + 5}, {d1 - 1, d1 - 1}, {d1, d1 - 1}, {UINT64_MAX, d1 - 1}};
  for (const Case& k : cases) {
    ASSERT_EQ(track_clock_window(&c, k.time, &out), 0);
    EXPECT_EQ(out, k.out) << k.time;
  }
}

TEST(TrackCursor, TailAndLayoutChecks) {
  Track k;
  k.run(6, true);  // ticks 0,0,1,1,2,2
  // The arguments describe the last point, epoch 1, race tick 2 and 6 for both ticks and step, and
  // then the length of the run that ends there. The run must be the whole of race tick 2, here two
  // points.
  EXPECT_EQ(track_tail_check(&k.t, 1, 2, 6, 6, 2), 0);
  EXPECT_EQ(track_tail_check(&k.t, 1, 2, 6, 6, 1), ZARN_EILSEQ);  // the tick goes on before the run
  EXPECT_EQ(track_tail_check(&k.t, 1, 2, 6, 6, 3), ZARN_NOT_NOW);  // reaches into tick 1
  // The last point has 6 in this place, so the caller's picture of the track does not match.
  EXPECT_EQ(track_tail_check(&k.t, 1, 2, 6, 5, 1), ZARN_NOT_NOW);
  EXPECT_EQ(track_tail_check(&k.t, 1, 2, 6, 6, 0), ZARN_NOT_NOW);
  ASSERT_EQ(add_segment(&k, 0, 1, false), 0);
  EXPECT_EQ(track_tail_check(&k.t, 1, 2, 6, 6, 2), ZARN_EILSEQ);  // the segment's point is in the run
  uint32_t changed = 9;
  // Points 4 and 5 share race tick 2, and a layout is compared only from the last point of a tick.
  EXPECT_EQ(track_layout_changed(&k.t, 4, &changed), ZARN_EILSEQ);  // not the last point of its tick
  ASSERT_EQ(track_layout_changed(&k.t, 5, &changed), 0);
  EXPECT_EQ(changed, 0u);
  ASSERT_EQ(track_layout_changed(&k.t, 1, &changed), 0);
  // Race tick 0 has no tick before it to compare with, which counts as a change.
  EXPECT_EQ(changed, 1u);  // the start of the track
  EXPECT_EQ(track_layout_changed(&k.t, 6, &changed), ZARN_ERANGE);
  Track g;
  // Race ticks 0, 1 and 3, with the layout going from two riders to one at tick 1.
  ASSERT_EQ(g.add(point(1, 1, 1, 0, 0)), 0);
  ASSERT_EQ(g.add(point(1, 2, 2, 0, 1, 3)), 0);
  ASSERT_EQ(g.add(point(1, 3, 3, 0, 3, 3)), 0);
  ASSERT_EQ(track_layout_changed(&g.t, 1, &changed), 0);
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(track_layout_changed(&g.t, 2, &changed), ZARN_ENOTSUP);  // tick 2 is missing
}

TEST(TrackSegments, AddOrderLimitsAndRemove) {
  Track k;
  SimCapturePtr c = two_riders();
  EXPECT_EQ(track_segment_add(&k.t, 0, 1, 1, c.get(), nullptr), ZARN_EILSEQ);  // no point yet
  k.run(12);
  ASSERT_EQ(add_segment(&k, 0, 1, true), 0);
  // It names the same point again as well, yet the answer is the grid mismatch: that rule comes
  // before the order of points.
  EXPECT_EQ(add_segment(&k, 1, 2, false), ZARN_NOT_NOW);  // grid for some only
  EXPECT_EQ(add_segment(&k, 1, 2, true), ZARN_EILSEQ);    // the same point again
  ASSERT_EQ(k.add(point(1, 13, 13, 1000, 12)), 0);
  EXPECT_EQ(add_segment(&k, 0, 2, true), ZARN_EEXIST);
  EXPECT_EQ(add_segment(&k, 1, 1, true), ZARN_EILSEQ);  // the row must grow
  // Another layout than the capture's riders is the caller's mismatch.
  SimCapturePtr three = sim_capture_make(3, 1, 1);
  // Points into the array, which may move when the track grows. Its last use comes before the
  // points added further down.
  const TrackPoint& last = k.t.points[k.t.point_count - 1];
  EXPECT_EQ(track_segment_add(&k.t, 1, time_of(last) + 5, 2, three.get(), nullptr), ZARN_NOT_NOW);
  EXPECT_EQ(track_segment_add(&k.t, 1, time_of(last) - 1, 2, c.get(), nullptr), ZARN_NOT_NOW);  // grid rule first
  ActorGrid g = grid_for(last);
  EXPECT_EQ(track_segment_add(&k.t, 1, time_of(last) - 1, 2, c.get(), &g), ZARN_EILSEQ);  // before the point
  // A replay rider's packet stamped after the capture time.
  TestInputMap map;
  test_input_map_build(&map, 6, 40);
  sim_capture_player_set(c.get(), 1, 1, SIM_CHANNEL_REPLAY, -1, &map.map, 3, true);
  c->players[1].entries[2].tick = time_of(last) + 6;
  // The capture is valid in itself, so the refusal that follows comes from the track's comparison
  // with the segment time.
  ASSERT_EQ(sim_step_capture_validate(c.get()), 0);
  EXPECT_EQ(track_segment_add(&k.t, 1, time_of(last) + 5, 2, c.get(), &g), ZARN_EILSEQ);
  // Exactly the segment's time, point time plus 5, is still accepted; the bound is inclusive.
  c->players[1].entries[2].tick = time_of(last) + 5;
  ASSERT_EQ(track_segment_add(&k.t, 1, time_of(last) + 5, 2, c.get(), &g), 0);
  // Frees frame 1 and its row so that the loop can add them again.
  ASSERT_EQ(track_segment_remove(&k.t, 1), 0);
  for (int32_t f = 1; f < 10; ++f) {
    ASSERT_EQ(k.add(point(1, 13 + f, 13 + f, 1000, 12 + f)), 0);
    // Frame f goes to a point of race tick 12 + f. Adding does not compare the two; track_validate
    // does.
    ASSERT_EQ(add_segment(&k, f, 1 + f, true), 0) << f;
  }
  ASSERT_EQ(k.add(point(1, 23, 23, 1000, 22)), 0);
  // Point, frame and row are all new and rising, so only the limit of ten stands in the way.
  EXPECT_EQ(add_segment(&k, 10, 20, true), ZARN_ENOSPC);  // an 11th
  EXPECT_EQ(k.t.segment_count, 10u);
  ASSERT_EQ(track_segment_remove(&k.t, 4), 0);
  EXPECT_EQ(k.t.segment_count, 9u);
  // The later segments move down one place, so frame 5 now sits where frame 4 was, and the slot
  // left over at the end is cleared.
  EXPECT_EQ(k.t.segments[4].frame, 5);
  EXPECT_EQ(k.t.segments[9].step_block, nullptr);
  // A number that names no segment is no error and changes nothing.
  ASSERT_EQ(track_segment_remove(&k.t, 44), 0);
  EXPECT_EQ(k.t.segment_count, 9u);
}

TEST(TrackSegments, TheBlocksAreBoundedBy8MiBTogether) {
  Track k;
  k.run(6);
  // Large packet queues make each capture about 3 MiB.
  SimCapturePtr c = sim_capture_make(2, 1, 0);
  for (uint32_t i = 0; i < 2; ++i) {
    // The queues are replaced with zeroed ones from calloc, matching the free used here for the
    // old ones.
    free(c->players[i].entries);
    c->players[i].entry_count = 4000;
    c->players[i].entries = static_cast<SimCaptureEntry*>(calloc(4000, sizeof(SimCaptureEntry)));
  }
  for (int32_t f = 0; f < 3; ++f) {
    const TrackPoint& p = k.t.points[f + 3];
    TrackBlock* t = &k.t;
    // One point per segment: move the count back to let each follow its own point.
    const uint64_t count = t->point_count;
    // Counts 4, 5 and 6 make points 3, 4 and 5 the last one in turn, because a segment attaches to
    // the last point.
    t->point_count = (uint64_t)f + 4;
    int rc = track_segment_add(t, f, time_of(p) + 1, 1 + (uint64_t)f, c.get(), nullptr);
    // Put back before the result is looked at, so a failed ASSERT cannot leave the count
    // shortened.
    t->point_count = count;
    if (f < 2) {
      ASSERT_EQ(rc, 0) << f;
    } else {
      // Two blocks of about 3 MiB fit; a third would bring the sum to about 9 MiB. The refused add
      // leaves no trace in count or slot.
      EXPECT_EQ(rc, ZARN_ENOSPC);
    }
  }
  EXPECT_EQ(k.t.segment_count, 2u);
  EXPECT_EQ(k.t.segments[2].step_block, nullptr);
}

TEST(TrackSegments, RestoreStartsTheClockAtTheSegmentsPoint) {
  Track k;
  k.run(5, true);
  // Attached to point 4, the only one of race tick 2. The point added next gives the restored
  // cursor something to move on to.
  ASSERT_EQ(add_segment(&k, 2, 1, true), 0);
  ASSERT_EQ(k.add(point(1, 6, 6, 1000, 3)), 0);
  FixedClock clock = {};
  SimCapturePtr staging = sim_capture_alloc();
  TrackInputRestore input = {};
  ActorGrid grid = {};
  const uint64_t base = 5000000000ull;
  EXPECT_EQ(track_segment_restore(&k.t, 3, base, &clock, staging.get(), &input, &grid), ZARN_ENOENT);
  // The segment has a grid, so there must be somewhere to put it. Neither refusal fills an output,
  // or the next call would find them in use.
  EXPECT_EQ(track_segment_restore(&k.t, 2, base, &clock, staging.get(), &input, nullptr), ZARN_ENOTSUP);
  ASSERT_EQ(track_segment_restore(&k.t, 2, base, &clock, staging.get(), &input, &grid), 0);
  const TrackSegment& s = k.t.segments[0];
  EXPECT_EQ(k.t.read_pos, 5u);
  // The shift that places the segment's capture time exactly on base. The same shift applies to
  // the epoch start and to every later point, and the clock ends up paused at base with the
  // segment's five ticks completed.
  const uint64_t b = base - s.time_ns;
  EXPECT_EQ(clock.start, b + 1000);
  EXPECT_EQ(clock.paused_at, b + s.time_ns);
  EXPECT_EQ(clock.completed, 5u);
  EXPECT_EQ(staging->player_count, 2u);
  EXPECT_EQ(input.count, 1u);
  EXPECT_EQ(input.base_ns, b);
  EXPECT_EQ(grid.counters[1], 9u);
  // The cursor now stands after the point: the next point comes at its time.
  uint64_t at = 0;
  ASSERT_EQ(track_clock_at_cursor(&k.t, &clock, &at), 0);
  // Point 5 lies 66666667 ns after its start of 1000. The clock goes on from the capture time,
  // 1000 ns after point 4, and the due time is not disturbed by that.
  EXPECT_EQ(at, b + time_of(k.t.points[5]));
  // Every output must be empty.
  EXPECT_EQ(track_segment_restore(&k.t, 2, base, &clock, staging.get(), &input, &grid), ZARN_EBUSY);
  // The restored input and grid own memory apart from the track and are released by their own
  // functions.
  track_input_restore_free(&input);
  actor_grid_free(&grid);
  k.t.read_pos = 0;
}

// Twenty race ticks of two points each, with segments at ticks 0, 5 and 12.
void recorded_run(Track* k, bool grid) {
  for (uint32_t i = 0; i < 40; ++i) {
    ASSERT_EQ(k->add(point(1, i + 1, i + 1, 1000 + (i >= 20 ? 7000 : 0), (int32_t)(i / 2)), i), 0);
    // These are the second points of race ticks 0, 5 and 12. The segment has to be added at once,
    // before the next point becomes the last one. The rows are 2, 12 and 26.
    if (i == 1 || i == 11 || i == 25) {
      ASSERT_EQ(add_segment(k, (int32_t)(i / 2), i + 1, grid), 0) << i;
    }
  }
}

TEST(TrackValidate, AcceptsItsFrameCountAndNoOther) {
  Track k;
  recorded_run(&k, true);
  // Race ticks 0 to 19 make 20 frames.
  EXPECT_EQ(track_validate(&k.t, 20), 0);
  EXPECT_EQ(track_validate(&k.t, 21), ZARN_EILSEQ);
  EXPECT_EQ(track_validate(&k.t, 19), ZARN_EILSEQ);
  EXPECT_EQ(track_validate(&k.t, 0), ZARN_EILSEQ);
  // A segment whose frame is not the walk's.
  k.t.segments[1].frame = 6;
  EXPECT_EQ(track_validate(&k.t, 20), ZARN_EILSEQ);
  // Each edit is undone before the next one, so that only one rule is broken at a time.
  k.t.segments[1].frame = 5;
  // A segment at a point that is not the last of its tick.
  k.t.segments[1].point_index = 10;
  // Point 10 is the first of the two at race tick 5.
  EXPECT_EQ(track_validate(&k.t, 20), ZARN_EILSEQ);
  k.t.segments[1].point_index = 11;
  // A gap between race ticks.
  for (uint64_t i = 30; i < 40; ++i) k.t.points[i].tick += 1;
  // Points 30 to 39 moved up by one, so the ticks jump from 14 to 16 and end at 20. The count of
  // 21 suits that end, which leaves the gap itself as the cause, with a code of its own.
  EXPECT_EQ(track_validate(&k.t, 21), ZARN_ENOTSUP);
  Track none;
  none.run(3);
  // A track without a single segment does not pass.
  EXPECT_EQ(track_validate(&none.t, 3), ZARN_ENODATA);
  Track bare;
  recorded_run(&bare, false);
  EXPECT_EQ(track_validate(&bare.t, 20), ZARN_EILSEQ);  // segments without a grid
}

TEST(TrackValidate, ANewEpochNeedsItsSegment) {
  Track k;
  k.run(4);  // ticks 0..3 of epoch 1
  ASSERT_EQ(add_segment(&k, 3, 1, true), 0);
  // Epoch 2 starts at race tick 4 with two points; its capture follows the second.
  ASSERT_EQ(k.add(point(2, 1, 5, 90000000, 4)), 0);
  ASSERT_EQ(k.add(point(2, 2, 6, 90000000, 4)), 0);
  EXPECT_EQ(track_validate(&k.t, 5), ZARN_ENODATA);  // no segment for frame 4
  ASSERT_EQ(add_segment(&k, 4, 2, true), 0);
  // Epoch 1 has its only segment at its last tick, and that is accepted; the start of epoch 2 is
  // where one is required.
  EXPECT_EQ(track_validate(&k.t, 5), 0);
  uint32_t index = 0;
  // Points 0 to 3 belong to epoch 1, so position 4 is the first point of epoch 2, right at the
  // change.
  k.t.read_pos = 4;
  ASSERT_EQ(track_cursor_find_segment(&k.t, 4, &index), 0);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(track_cursor_find_segment(&k.t, 7, &index), ZARN_ENODATA);
  // Frame 3 does have a segment, but its point 3 lies before the cursor.
  EXPECT_EQ(track_cursor_find_segment(&k.t, 3, &index), ZARN_EILSEQ);  // not after the new run
  k.t.read_pos = 3;
  EXPECT_EQ(track_cursor_find_segment(&k.t, 4, &index), ZARN_ENODATA);  // not at the change
  k.t.read_pos = 0;
}

TEST(TrackCodec, RoundTripsOfTheThreeKinds) {
  struct Case {
    const char* name;
    int segments;  // 0 none, 1 without grids, 2 with grids
    const char* magic;
  } cases[] = {{"points only", 0, "ZARNPT01"}, {"segments", 1, "ZARNPT02"}, {"grids", 2, "ZARNPT03"}};
  for (const Case& c : cases) {
    Track k;
    if (c.segments == 0) {
      // Three epochs of ten points, with the start raised by 33 from the seventh point of each.
      // This brings in all three record forms: new epoch, changed start and plain.
      for (uint32_t i = 0; i < 30; ++i)
        ASSERT_EQ(k.add(point(1 + i / 10, i % 10 + 1, i + 1, 1000 + (i % 10 > 5 ? 33 : 0), (int32_t)i), i), 0);
    } else {
      recorded_run(&k, c.segments == 2);
    }
    std::vector<uint8_t> b = encode(&k.t);
    ASSERT_GE(b.size(), 24u) << c.name;
    EXPECT_EQ(memcmp(b.data(), c.magic, 8), 0) << c.name;
    TrackBlock back = {};
    ASSERT_EQ(track_block_read(b.data(), b.size(), &back), 0) << c.name;
    ASSERT_EQ(back.point_count, k.t.point_count);
    // The reader allocates exactly as many points as the block holds, whereas a built track grows
    // in steps, so the capacities are not compared with each other.
    EXPECT_EQ(back.capacity, back.point_count);
    EXPECT_EQ(back.read_pos, 0u);
    // Compares whole structs, so value slots outside the layout must come back with the same
    // content too.
    EXPECT_EQ(memcmp(back.points, k.t.points, k.t.point_count * sizeof(TrackPoint)), 0) << c.name;
    ASSERT_EQ(back.segment_count, k.t.segment_count);
    for (uint32_t i = 0; i < back.segment_count; ++i) {
      const TrackSegment &x = back.segments[i], &y = k.t.segments[i];
      EXPECT_EQ(x.point_index, y.point_index);
      EXPECT_EQ(x.frame, y.frame);
      EXPECT_EQ(x.time_ns, y.time_ns);
      EXPECT_EQ(x.row, y.row);
      ASSERT_EQ(x.step_len, y.step_len);
      EXPECT_EQ(memcmp(x.step_block, y.step_block, x.step_len), 0);
      ASSERT_EQ(x.grid_len, y.grid_len);
      // Without a grid the pointers are null, and memcmp must not be given those.
      if (y.grid_block) {
        EXPECT_EQ(memcmp(x.grid_block, y.grid_block, x.grid_len), 0);
      }
    }
    // The destination must be empty.
    EXPECT_EQ(track_block_read(b.data(), b.size(), &back), ZARN_EINVAL);
    // Writing the decoded track must give the same bytes again, as a track has a single accepted
    // encoding.
    std::vector<uint8_t> again = encode(&back);
    EXPECT_EQ(again, b) << c.name;
    track_clear(&back);
  }
}

TEST(TrackCodec, RefusesDamagedAndRedundantBlocks) {
  Track k;
  // The start goes from 1000 to 1500 at point 3, so that record alone carries a changed start, and
  // point 0 alone opens an epoch.
  for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(k.add(point(1, i + 1, i + 1, 1000 + (i >= 3 ? 500 : 0), (int32_t)i), i), 0);
  const std::vector<uint8_t> good = encode(&k.t);
  ASSERT_EQ(decode(good), 0);
  // Any byte after the header changed: the digest.
  for (size_t i = 24; i < good.size(); ++i) {
    std::vector<uint8_t> b = good;
    b[i] ^= 0x10;
    // No restamping here: the digest is compared before the records are looked at, hence this code
    // and not ZARN_EBADMSG's neighbour for broken sequences.
    ASSERT_EQ(decode(b), ZARN_EBADMSG) << i;
  }
  // Record offsets: point 0 at 24 (40 + 16 bytes), points 1 and 2 at 80 and 104 (8 + 16),
  // point 3 at 128 (16 + 16: bit 19).
  struct Edit {
    const char* name;
    void (*apply)(std::vector<uint8_t>*);
  } edits[] = {
      {"trailing bytes", [](std::vector<uint8_t>* b) { b->push_back(0); }},
      {"first record without bit 18",
       [](std::vector<uint8_t>* b) {
         // The first record rewritten as a plain one: flags without bit 18, its fields gone.
         std::vector<uint8_t> r(b->begin() + 24, b->begin() + 32);
         store_le32(r.data(), load_le32(r.data()) & ~(uint32_t)TRACK_FLAG_EPOCH);
         // The fields of the first record end at 64, that is 24 plus 8 bytes of flags and race
         // tick plus 32 of epoch fields. Both parts are copied out before the block is cut down to
         // its header.
         std::vector<uint8_t> rest(b->begin() + 64, b->end());
         b->resize(24);
         b->insert(b->end(), r.begin(), r.end());
         b->insert(b->end(), rest.begin(), rest.end());
       }},
      {"bit 19 with an unchanged start",
       [](std::vector<uint8_t>* b) {
         // Point 1 carries its (unchanged) start.
         std::vector<uint8_t> start(8);
         store_le64(start.data(), 1000);
         store_le32(b->data() + 80, load_le32(b->data() + 80) | TRACK_FLAG_START);
         // Offset 88 is just behind the flags and race tick of point 1. The record stays readable
         // but says what the previous point already said, and such redundancy is refused.
         b->insert(b->begin() + 88, start.begin(), start.end());
       }},
      {"bit 18 without a new epoch",
       [](std::vector<uint8_t>* b) {
         std::vector<uint8_t> f(32);
         // The epoch fields in record order: epoch, the two counters, both 2 for this point, and
         // the start. They agree with what a plain record would imply, so only the needless form
         // is at fault.
         store_le64(f.data(), 1);
         store_le64(f.data() + 8, 2);
         store_le64(f.data() + 16, 2);
         store_le64(f.data() + 24, 1000);
         store_le32(b->data() + 80, load_le32(b->data() + 80) | TRACK_FLAG_EPOCH);
         b->insert(b->begin() + 88, f.begin(), f.end());
       }},
      {"both bits", [](std::vector<uint8_t>* b) { store_le32(b->data() + 24, load_le32(b->data() + 24) | TRACK_FLAG_START); }},
      {"high flag bits", [](std::vector<uint8_t>* b) { store_le32(b->data() + 80, load_le32(b->data() + 80) | 0x100000); }},
      {"layout code 7", [](std::vector<uint8_t>* b) { store_le32(b->data() + 80, load_le32(b->data() + 80) | 070); }},
      {"count beyond the bytes", [](std::vector<uint8_t>* b) { store_le32(b->data() + 12, 7); }},
      {"count zero", [](std::vector<uint8_t>* b) { store_le32(b->data() + 12, 0); }},
      {"rate", [](std::vector<uint8_t>* b) { store_le32(b->data() + 8, 60); }},
      {"magic", [](std::vector<uint8_t>* b) { (*b)[7] = '4'; }},
      {"PT02 without segments", [](std::vector<uint8_t>* b) { (*b)[7] = '2'; }},
      {"earlier race tick", [](std::vector<uint8_t>* b) { store_le32(b->data() + 84, (uint32_t)-1); }},
  };
  for (const Edit& e : edits) {
    std::vector<uint8_t> b = good;
    e.apply(&b);
    // Size and digest fit again after each edit, including those that change the length, so the
    // answer comes from the rule named in the case.
    reseal(&b);
    EXPECT_EQ(decode(b), ZARN_EILSEQ) << e.name;
  }
  std::vector<uint8_t> b = good;
  b.push_back(0);
  // Without restamping, both the stored size and the digest are stale. The size is compared first,
  // which the code shows.
  EXPECT_EQ(decode(b), ZARN_EILSEQ) << "size field";
  // One byte short of a full header.
  EXPECT_EQ(decode(std::vector<uint8_t>(good.begin(), good.begin() + 23)), ZARN_EILSEQ);
  // Flags and race tick take 8 bytes and each value 8, so two riders give 24. A changed start adds
  // 8 and the epoch fields add 32.
  EXPECT_EQ(track_point_record_size(kTwo), 24u);
  EXPECT_EQ(track_point_record_size(kTwo | TRACK_FLAG_START), 32u);
  EXPECT_EQ(track_point_record_size(kTwo | TRACK_FLAG_EPOCH), 56u);
  // Zero stands for a word that no record can have: both flags together, or a layout without
  // riders.
  EXPECT_EQ(track_point_record_size(kTwo | TRACK_FLAG_EPOCH | TRACK_FLAG_START), 0u);
  EXPECT_EQ(track_point_record_size(0), 0u);
}

TEST(TrackCodec, SegmentRecordsAreCheckedBeforeTheyAreKept) {
  Track k;
  recorded_run(&k, true);
  // Seven more segments at later ticks fill the ten.
  for (uint32_t i = 40; i < 54; ++i) {
    ASSERT_EQ(k.add(point(1, i + 1, i + 1, 8000, (int32_t)(i / 2)), i), 0);
    if (i % 2 == 1) {
      ASSERT_EQ(add_segment(&k, (int32_t)(i / 2), i + 1, true), 0) << i;
    }
  }
  ASSERT_EQ(k.t.segment_count, 10u);
  const std::vector<uint8_t> good = encode(&k.t);
  ASSERT_EQ(decode(good), 0);
  // The last segment record again: an 11th.
  const TrackSegment& last = k.t.segments[9];
  // A segment record is 32 fixed bytes followed by the step block and the grid block.
  const size_t rec = 32 + last.step_len + last.grid_len;
  std::vector<uint8_t> b = good;
  b.insert(b.end(), good.end() - (ptrdiff_t)rec, good.end());
  reseal(&b);
  EXPECT_EQ(decode(b), ZARN_EILSEQ);
  // A segment naming a point beyond the track, or the one before its predecessor's.
  const size_t first_seg = good.size() - [&] {
    size_t n = 0;
    // The segment records close the block, so their total size taken from the end gives the offset
    // of the first one.
    for (uint32_t i = 0; i < 10; ++i) n += 32 + k.t.segments[i].step_len + k.t.segments[i].grid_len;
    return n;
  }();
  struct Edit {
    const char* name;
    size_t offset;
    uint32_t value;
    int rc;
  } edits[] = {
      {"point beyond", first_seg, 1000, ZARN_EILSEQ},
      {"point not the grid's", first_seg, 3, ZARN_EILSEQ},
      {"row zero", first_seg + 16, 0, ZARN_EILSEQ},
      {"grid length beyond", first_seg + 28, 0xFFFFFF, ZARN_EILSEQ},
      {"step length zero", first_seg + 24, 0, ZARN_EILSEQ},
  };
  // The first segment belongs to point 1. Index 1000 is past the 54 points, while 3 is a real
  // point whose identity differs from the one stored in the grid.
  for (const Edit& e : edits) {
    std::vector<uint8_t> x = good;
    store_le32(x.data() + e.offset, e.value);
    // The row is 64 bits wide, so its upper half has to be cleared as well for the row to be zero.
    if (e.offset == first_seg + 16) store_le32(x.data() + e.offset + 4, 0);
    reseal(&x);
    EXPECT_EQ(decode(x), e.rc) << e.name;
  }
  // Mixed grid and no grid cannot be written.
  free(k.t.segments[3].grid_block);
  // Cleared along with the free, as the track's destructor would otherwise release the block a
  // second time.
  k.t.segments[3].grid_block = nullptr;
  k.t.segments[3].grid_len = 0;
  uint8_t* out = nullptr;
  size_t n = 0;
  EXPECT_EQ(track_block_write(&k.t, &out, &n), ZARN_EILSEQ);
  // A refused write hands out no buffer, so there is nothing to free.
  EXPECT_EQ(out, nullptr);
  uint8_t byte = 0;
  uint8_t* busy = &byte;
  // A pointer that is already set is refused and not overwritten, which would lose whatever it
  // held.
  EXPECT_EQ(track_block_write(&k.t, &busy, &n), ZARN_EINVAL);
  Track empty;
  EXPECT_EQ(track_block_write(&empty.t, &out, &n), ZARN_ENODATA);
}

}  // namespace
