/*
 * Stores a recorded run as a growing array of points plus a short list of segments, and replays it
 * in step with a fixed-rate clock. Points are appended by begin, set value per slot and commit
 * while the cursor is at zero, and a segment attaches to the newest point and owns its encoded
 * blocks. Restoring a segment rebuilds the clock and captures and puts the cursor just past its
 * point; slot values are then read in order and cursor and clock advance together. The fields
 * building, value_mask, read_pos and read_mask decide which calls are accepted. The codec turns
 * the whole block into one checksummed buffer and back.
 */
#include "replay/track_block.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/sim_step_capture.h"
#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

// The index is the kind of block: 0 holds points only, 1 adds segments without a grid, 2 adds
// segments that each carry a grid. The writer picks the index and the reader derives from it
// whether segments must follow the points.
const uint8_t kMagic[3][8] = {
    {'Z', 'A', 'R', 'N', 'P', 'T', '0', '1'},
    {'Z', 'A', 'R', 'N', 'P', 'T', '0', '2'},
    {'Z', 'A', 'R', 'N', 'P', 'T', '0', '3'},
};

const uint64_t kNsPerSecond = 1000000000ull;

// ceil(k x 1e9 / 90): the product is a multiple of 10, so 88 rounds it up.
bool tick_offset(uint64_t k, uint64_t* out) {
  // Bounds k so that the product plus 88 cannot wrap. For k = 1 the result is 1000000088 / 90 =
  // 11111112, and a multiple of 90 stays exact because 88 is too small to carry.
  if (k > (UINT64_MAX - 88) / kNsPerSecond) return false;
  *out = (k * kNsPerSecond + 88) / TRACK_TICK_RATE;
  return true;
}

// Leaves out untouched on overflow, so callers that promise a zero result must set it themselves.
bool add_u64(uint64_t a, uint64_t b, uint64_t* out) {
  if (a > UINT64_MAX - b) return false;
  *out = a + b;
  return true;
}

// Nearly all entry points run this first. The points array is null exactly when the capacity is
// zero, and the cursor may equal point_count, which means that no point is left to read.
int invariants(const TrackBlock* t) {
  if (!t) return ZARN_EINVAL;
  if (t->segment_count > TRACK_SEGMENT_LIMIT || t->read_pos > t->point_count || t->point_count > t->capacity ||
      t->capacity > TRACK_POINT_LIMIT || (t->points == nullptr) != (t->capacity == 0))
    return ZARN_EINVAL;
  return ZARN_OK;
}

// True when no point is half built and no value of the point under the cursor has been read.
// Operations that inspect or replace whole points demand this state.
bool at_rest(const TrackBlock* t) { return t->building == 0 && t->read_mask == 0; }

// One bit per slot in use: a layout of two slots gives 3. An invalid layout counts zero slots and
// gives an empty mask.
uint32_t full_mask(uint32_t layout) { return (1u << track_layout_count(layout)) - 1u; }

// A layout packs one 3-bit code per slot, slot 0 lowest. Layout 17 (binary 010 001) has code 1 in
// slot 0 and code 2 in slot 1.
uint32_t code_at(uint32_t layout, uint32_t slot) { return (layout >> (3 * slot)) & 7u; }

// The flag bits the writer gives a point after prev (null for the first).
uint32_t flags_for(const TrackPoint* prev, const TrackPoint* p) {
  uint32_t f = p->layout;
  // A new epoch stores its start time anyway, so the epoch flag takes precedence and the two flags
  // are never set together. track_point_record_size relies on that and refuses the pair.
  if (!prev || p->epoch != prev->epoch) return f | TRACK_FLAG_EPOCH;
  if (p->epoch_start_ns != prev->epoch_start_ns) return f | TRACK_FLAG_START;
  return f;
}

// Demands a grid block too, so a segment added without a grid can be stored and restored but fails
// here, and with it track_validate and track_cursor_find_segment.
bool segment_complete(const TrackSegment& s) {
  return s.step_block && s.grid_block && s.step_len != 0 && s.grid_len != 0;
}

// Zeroing the entry after the frees drops the stale pointers, so freeing the same entry again does
// nothing.
void segment_free(TrackSegment* s) {
  free(s->step_block);
  free(s->grid_block);
  memset(s, 0, sizeof(*s));
}

// Restore overwrites the caller's grid by plain assignment, so it must own nothing beforehand or
// its memory would leak.
bool grid_empty(const ActorGrid* g) { return g->row_count == 0 && !g->rows && !g->block && g->block_size == 0; }

// The largest host-input time stamp of a record (the amount its times sit below the base).
uint64_t largest_stamp(const SimStepCapture* c) {
  uint64_t m = 0;
  // The second bound keeps the loop inside the array even if the record's own count is too large.
  for (uint32_t i = 0; i < c->channel_count && i < SIM_CAPTURE_MAX_CHANNELS; ++i)
    if (c->channels[i].time_shift > m) m = c->channels[i].time_shift;
  return m;
}

// Decoder failures of nested blocks are layout faults of the track, but for memory.
int nested(int rc) { return rc == ZARN_ENOMEM ? rc : ZARN_EILSEQ; }

}  // namespace

// Returns the number of slots, or 0 for a layout that is empty or malformed. Codes run from 1 to
// 6, may not repeat, and must fill the slots from 0 without holes: 17 gives 2, 9 gives 0 because
// code 1 appears twice, and 8 gives 0 because slot 0 is empty below a used slot.
uint32_t track_layout_count(uint32_t layout) {
  uint32_t seen = 0;
  uint32_t n = 0;
  // Eleven steps of three bits cover all 32 bits with a largest shift of 30, so stray high bits
  // are seen as codes and never ignored.
  for (uint32_t i = 0; i < 11; ++i) {
    const uint32_t rest = layout >> (3 * i);
    if (rest == 0) break;
    const uint32_t code = rest & 7u;
    if (code == 0 || code == 7 || (seen & (1u << code)) || n == TRACK_SLOTS) return 0;
    seen |= 1u << code;
    ++n;
    if (rest <= 7) break;
  }
  return n;
}

// The recorded time is the epoch start plus the rounded-up offset of the tick count. The result is
// 0 on each failure.
int track_point_time(const TrackPoint* p, uint64_t* out) {
  if (out) *out = 0;
  if (!p || !out) return ZARN_EINVAL;
  uint64_t off = 0;
  if (!tick_offset(p->ticks, &off) || !add_u64(p->epoch_start_ns, off, out)) {
    *out = 0;
    return ZARN_EOVERFLOW;
  }
  return ZARN_OK;
}

// Checks b by itself, and also as the successor of a unless a is null. Building, reading, writing
// and the cursor all share this one definition of a valid sequence.
int track_point_check(const TrackPoint* a, const TrackPoint* b) {
  if (!b) return ZARN_EINVAL;
  uint64_t t = 0;
  if (b->epoch == 0 || b->step == 0 || b->ticks == 0 || track_layout_count(b->layout) == 0 ||
      track_point_time(b, &t) != ZARN_OK)
    return ZARN_EILSEQ;
  if (!a) return ZARN_OK;
  // A later epoch must have a larger number and restart its tick count at 1; step, start time and
  // tick are then not compared with the previous epoch.
  if (b->epoch != a->epoch) return b->epoch > a->epoch && b->ticks == 1 ? ZARN_OK : ZARN_EILSEQ;
  // Inside an epoch ticks and step each rise by exactly one, while the start time and tick may
  // repeat or grow. Several points can therefore share one tick.
  if (a->ticks == UINT64_MAX || a->step == UINT64_MAX || b->ticks != a->ticks + 1 || b->step != a->step + 1 ||
      b->epoch_start_ns < a->epoch_start_ns || b->tick < a->tick)
    return ZARN_EILSEQ;
  return ZARN_OK;
}

// The grid codec is given this identity both when a grid block is written and when it is read, so
// it has to be derived from the point in the same way each time.
CaptureIdentity track_point_identity(const TrackPoint* p) {
  return CaptureIdentity{p->epoch, p->ticks, p->step, p->epoch_start_ns, (uint32_t)p->tick, p->layout};
}

// ---- building ---------------------------------------------------------------------------

int track_point_begin(TrackBlock* t, const TrackPoint* point) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (!point) return ZARN_EINVAL;
  // Appending is allowed only with the cursor at 0; once a restore has moved it, the block is in
  // replay.
  if (t->building || t->read_mask || t->read_pos != 0) return ZARN_EBUSY;
  rc = track_point_check(t->point_count ? &t->points[t->point_count - 1] : nullptr, point);
  if (rc != ZARN_OK) return rc;
  if (t->point_count == TRACK_POINT_LIMIT) return ZARN_ENOSPC;
  if (t->point_count == t->capacity) {
    // Doubles the capacity up to the limit. The count was found below the limit just above, so a
    // full array can still grow by at least one point.
    uint64_t cap = t->capacity == 0 ? (uint64_t)TRACK_FIRST_CAPACITY : t->capacity * 2;
    if (cap > TRACK_POINT_LIMIT) cap = TRACK_POINT_LIMIT;
    // The result goes to a local first because a failed realloc leaves the old array valid and
    // still owned by the block.
    TrackPoint* grown = static_cast<TrackPoint*>(realloc(t->points, (size_t)cap * sizeof(TrackPoint)));
    if (!grown) return ZARN_ENOMEM;
    t->points = grown;
    t->capacity = cap;
  }
  t->build = *point;
  // Values come only through track_point_set_value. Whatever the caller left in the struct is
  // dropped, and slots outside the layout stay zero.
  memset(t->build.values, 0, sizeof(t->build.values));
  t->building = 1;
  t->value_mask = 0;
  return ZARN_OK;
}

int track_point_set_value(TrackBlock* t, uint32_t slot, uint64_t value) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (slot >= TRACK_SLOTS) return ZARN_EINVAL;
  if (!t->building) return ZARN_ENODATA;
  if (slot >= track_layout_count(t->build.layout)) return ZARN_ERANGE;
  const uint32_t bit = 1u << slot;
  if (t->value_mask & bit) return ZARN_EALREADY;
  // The mask is an unbroken run of low ones, so mask + 1 is the bit of the next slot. With slots 0
  // and 1 set the mask is 3 and only bit 4, slot 2, is accepted; slot 3 gives ZARN_EPROTO.
  if (bit != t->value_mask + 1) return ZARN_EPROTO;
  t->build.values[slot] = value;
  t->value_mask |= bit;
  return ZARN_OK;
}

// Appends the open point once each slot of its layout has a value. Missing values give
// ZARN_ENODATA and leave the point open, so the caller can supply them or abandon it.
int track_point_commit(TrackBlock* t) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  // track_point_begin reserved the room, so this step does not allocate and cannot run out of
  // memory.
  if (!t->building || t->point_count >= t->capacity) return ZARN_EINVAL;
  if (t->value_mask != full_mask(t->build.layout)) return ZARN_ENODATA;
  rc = track_point_check(t->point_count ? &t->points[t->point_count - 1] : nullptr, &t->build);
  if (rc != ZARN_OK) return rc;
  t->points[t->point_count++] = t->build;
  memset(&t->build, 0, sizeof(t->build));
  t->building = 0;
  t->value_mask = 0;
  return ZARN_OK;
}

// Succeeds when no point is open as well. The capacity gained by begin is kept for later points.
int track_point_abandon(TrackBlock* t) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  memset(&t->build, 0, sizeof(t->build));
  t->building = 0;
  t->value_mask = 0;
  return ZARN_OK;
}

// ---- reading ----------------------------------------------------------------------------

int track_point_read_value(TrackBlock* t, uint32_t slot, uint32_t rider, uint64_t* out) {
  if (out) *out = 0;
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (slot >= TRACK_SLOTS || rider >= TRACK_SLOTS || !out) return ZARN_EINVAL;
  if (t->building) return ZARN_EBUSY;
  if (t->read_pos == t->point_count) return ZARN_ENODATA;
  const TrackPoint& p = t->points[t->read_pos];
  if (slot >= track_layout_count(p.layout) || code_at(p.layout, slot) != rider + 1) return ZARN_NOT_NOW;
  const uint32_t bit = 1u << slot;
  if (t->read_mask & bit) return ZARN_EALREADY;
  // Same low-ones rule as when building: slots are read once each and in ascending order.
  // track_cursor_advance later requires the full mask.
  if (bit != t->read_mask + 1) return ZARN_EPROTO;
  *out = p.values[slot];
  t->read_mask |= bit;
  return ZARN_OK;
}

// Forgets which slots were read so that the current point can be read again from slot 0. The
// cursor stays where it is.
int track_point_read_reset(TrackBlock* t) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  t->read_mask = 0;
  return ZARN_OK;
}

// Tells how the point under the cursor follows the last consumed one, seen from the caller's tick.
// It needs a consumed point, so the cursor must be past 0, and it changes nothing in the block. A
// tick that fits no case gives ZARN_NOT_NOW and leaves -1 in the output.
int track_cursor_classify(const TrackBlock* t, int32_t tick, int32_t* out) {
  if (out) *out = -1;
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (!out) return ZARN_EINVAL;
  if (!at_rest(t)) return ZARN_EBUSY;
  if (t->read_pos == 0) return ZARN_EINVAL;
  const TrackPoint& p = t->points[t->read_pos - 1];
  if (track_point_check(nullptr, &p) != ZARN_OK) return ZARN_EILSEQ;
  if (t->read_pos == t->point_count) {
    if (p.tick != tick) return ZARN_NOT_NOW;
    *out = TRACK_AT_END;
    return ZARN_OK;
  }
  const TrackPoint& n = t->points[t->read_pos];
  if (track_point_check(&p, &n) != ZARN_OK) return ZARN_EILSEQ;
  // Widened to 64 bits so that adding 1 to the largest 32-bit tick cannot overflow.
  const int64_t pt = p.tick, nt = n.tick, ct = tick;
  int32_t answer = -1;
  if (n.epoch != p.epoch) {
    if (pt == ct) answer = TRACK_NEW_EPOCH;
  } else if (n.layout == p.layout) {
    // With the last point at tick 10 and the next at 11, a caller at 10 gets TRACK_NEXT_TICK, but
    // a caller already at 11 gets TRACK_NEXT_SAME_TICK. A next point at 13 with the caller at 10
    // is TRACK_GAP.
    if (nt == ct && (ct == pt || ct == pt + 1)) answer = TRACK_NEXT_SAME_TICK;
    else if (ct == pt && nt == ct + 1) answer = TRACK_NEXT_TICK;
    else if (ct == pt && nt > ct + 1) answer = TRACK_GAP;
  } else {
    if (nt == pt) return ZARN_EILSEQ;  // a layout changes only between race ticks
    if (ct == pt) answer = TRACK_LAYOUT_CHANGE;
  }
  if (answer < 0) return ZARN_NOT_NOW;
  *out = answer;
  return ZARN_OK;
}

// Finds the segment that carries replay over a new epoch or a layout change. Any other transition
// gives ZARN_ENODATA, as does a layout change that skips ticks.
int track_cursor_find_segment(const TrackBlock* t, int32_t frame, uint32_t* out_index) {
  if (out_index) *out_index = 0;
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (!out_index) return ZARN_EINVAL;
  if (t->read_pos == 0) return ZARN_EINVAL;
  const TrackPoint& p = t->points[t->read_pos - 1];
  int32_t answer = -1;
  rc = track_cursor_classify(t, p.tick, &answer);
  if (rc != ZARN_OK) return rc;
  if (answer != TRACK_NEW_EPOCH && answer != TRACK_LAYOUT_CHANGE) return ZARN_ENODATA;
  const TrackPoint& n = t->points[t->read_pos];
  if (answer == TRACK_LAYOUT_CHANGE && (int64_t)n.tick != (int64_t)p.tick + 1) return ZARN_ENODATA;
  // A segment sits on the last point of its tick. If the cursor is at 5 and points 5 and 6 share
  // the next tick, the segment for this frame must point at 6.
  uint64_t last = t->read_pos;
  while (last + 1 < t->point_count && t->points[last + 1].epoch == n.epoch && t->points[last + 1].tick == n.tick) {
    if (t->points[last + 1].layout != n.layout) return ZARN_EILSEQ;
    ++last;
  }
  for (uint32_t i = 0; i < t->segment_count; ++i) {
    const TrackSegment& s = t->segments[i];
    if (s.frame != frame) continue;
    if (s.point_index != last || !segment_complete(s)) return ZARN_EILSEQ;
    *out_index = i;
    return ZARN_OK;
  }
  return ZARN_ENODATA;
}

// Clamps a time into the span in which exactly the completed number of ticks is due. With start 0
// and one tick completed the span is 11111112 to 22222222: time 5 becomes 11111112 and 30000000
// becomes 22222222.
int track_clock_window(const FixedClock* c, uint64_t time, uint64_t* out) {
  if (out) *out = 0;
  if (!c || !out || !c->started || c->cancelled != 0 || c->completed == 0 || c->numerator != TRACK_TICK_RATE ||
      c->denominator != 1)
    return ZARN_EINVAL;
  uint64_t o0 = 0, o1 = 0, d0 = 0, d1 = 0;
  if (!tick_offset(c->completed, &o0) || !add_u64(c->start, o0, &d0)) return ZARN_EOVERFLOW;
  if (c->completed == UINT64_MAX || !tick_offset(c->completed + 1, &o1) || !add_u64(c->start, o1, &d1))
    return ZARN_EOVERFLOW;
  if (d0 >= d1) return ZARN_EILSEQ;
  *out = time < d0 ? d0 : time < d1 ? time : d1 - 1;
  return ZARN_OK;
}

namespace {

// The resumed copy of the paused clock at the cursor and its next deadline.
int clock_at_cursor(const TrackBlock* t, const FixedClock* c, FixedClock* copy, uint64_t* deadline) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (!c || !c->started || !c->paused || c->cancelled != 0 || c->numerator != TRACK_TICK_RATE || c->denominator != 1)
    return ZARN_EINVAL;
  // Needs a point on both sides of the cursor: the one already consumed and the one about to be.
  if (t->read_pos == 0 || t->read_pos >= t->point_count) return ZARN_ENODATA;
  const TrackPoint& prev = t->points[t->read_pos - 1];
  const TrackPoint& cur = t->points[t->read_pos];
  // The clock cannot be carried over an epoch boundary here; that takes a segment restore, which
  // builds a new clock.
  if (cur.epoch != prev.epoch) return ZARN_EXDEV;
  // The clock must have completed exactly the ticks of the consumed point. Its start may lie later
  // than the recorded one, and that difference is the shift between replay time and recorded time.
  if (prev.ticks != c->completed || prev.epoch_start_ns > c->start) return ZARN_NOT_NOW;
  if (track_point_check(&prev, &cur) != ZARN_OK) return ZARN_EILSEQ;
  uint64_t cur_time = 0, resume_at = 0;
  if (track_point_time(&cur, &cur_time) != ZARN_OK) return ZARN_EILSEQ;
  // A growth of the recorded epoch start is replayed as an equally long pause. The point check
  // above has shown that the start does not shrink, so the subtraction cannot wrap.
  if (!add_u64(c->paused_at, cur.epoch_start_ns - prev.epoch_start_ns, &resume_at)) return ZARN_EOVERFLOW;
  *copy = *c;
  rc = fixed_clock_resume(copy, resume_at);
  if (rc != ZARN_OK) return rc;
  uint64_t next = 0;
  rc = fixed_clock_next_deadline(copy, &next);
  if (rc != ZARN_OK) return rc;
  // The shift must survive the resume. If the clock started at 5000 and the record at 2000, the
  // next deadline has to be the recorded time of the next point plus 3000, and it must lie after
  // the resume.
  if (next < cur_time || next - cur_time != c->start - prev.epoch_start_ns || next <= resume_at)
    return ZARN_NOT_NOW;
  *deadline = next;
  return ZARN_OK;
}

}  // namespace

int track_clock_at_cursor(const TrackBlock* t, const FixedClock* c, uint64_t* out) {
  if (out) *out = 0;
  if (!out) return ZARN_EINVAL;
  // The resumed clock is thrown away; only the deadline is reported and the caller's clock stays
  // paused.
  FixedClock copy = {};
  return clock_at_cursor(t, c, &copy, out);
}

// Consumes the point under the cursor and completes one tick on the clock. All steps run on a
// copy, so on failure both the cursor and the caller's clock are unchanged and the call can be
// repeated.
int track_cursor_advance(TrackBlock* t, FixedClock* c, uint64_t time) {
  FixedClock copy = {};
  uint64_t next = 0;
  int rc = clock_at_cursor(t, c, &copy, &next);
  if (rc != ZARN_OK) return rc;
  // The time must hit the deadline exactly, as reported by track_clock_at_cursor; earlier and
  // later times are both refused.
  if (next != time) return ZARN_NOT_NOW;
  rc = fixed_clock_pause(&copy, time);
  if (rc == ZARN_OK) rc = fixed_clock_complete(&copy, 1);
  if (rc != ZARN_OK) return rc;
  if (t->read_mask != full_mask(t->points[t->read_pos].layout)) return ZARN_ENODATA;
  ++t->read_pos;
  t->read_mask = 0;
  *c = copy;
  return ZARN_OK;
}

// Confirms that the last n points are the whole run of one tick and end in the given state. With
// 10 points and n = 3, points 7 to 9 must share epoch, tick, layout and start, and point 6 must
// belong to the tick before or to another epoch.
int track_tail_check(const TrackBlock* t, uint64_t epoch, int32_t tick, uint64_t ticks, uint64_t step,
                     uint64_t n) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (!at_rest(t) || t->read_pos != 0) return ZARN_EBUSY;
  if (t->point_count == 0) return ZARN_NOT_NOW;
  const uint64_t count = t->point_count;
  const TrackPoint& last = t->points[count - 1];
  if (last.epoch != epoch || last.tick != tick || last.ticks != ticks || last.step != step) return ZARN_NOT_NOW;
  if (n == 0 || n > ticks || n > step || n > count) return ZARN_NOT_NOW;
  const uint64_t first = count - n;
  for (uint64_t i = first + 1; i < count; ++i) {
    const TrackPoint& a = t->points[i - 1];
    const TrackPoint& b = t->points[i];
    if (track_point_check(&a, &b) != ZARN_OK) return ZARN_EILSEQ;
    if (b.epoch != a.epoch || b.tick != a.tick || b.layout != a.layout || b.epoch_start_ns != a.epoch_start_ns)
      return ZARN_NOT_NOW;
  }
  if (first > 0) {
    const TrackPoint& before = t->points[first - 1];
    if (track_point_check(&before, &t->points[first]) != ZARN_OK) return ZARN_EILSEQ;
    if (before.epoch == epoch && (int64_t)before.tick != (int64_t)tick - 1) return ZARN_EILSEQ;
  }
  // Segments are ordered by point, so looking at the last one is enough to show that none is
  // attached inside the tail.
  if (t->segment_count && t->segments[t->segment_count - 1].point_index >= first) return ZARN_EILSEQ;
  return ZARN_OK;
}

// Reports 1 if the tick ending at index has another layout than the tick before it, or is the
// first of its epoch or of the block. A jump in ticks gives ZARN_ENOTSUP, because there is no
// directly preceding tick to compare with.
int track_layout_changed(const TrackBlock* t, uint64_t index, uint32_t* out) {
  if (out) *out = 0;
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (!out) return ZARN_EINVAL;
  if (!at_rest(t)) return ZARN_EBUSY;
  if (index >= t->point_count) return ZARN_ERANGE;
  const TrackPoint& p = t->points[index];
  if (index + 1 < t->point_count && t->points[index + 1].epoch == p.epoch && t->points[index + 1].tick == p.tick)
    return ZARN_EILSEQ;  // a capture point is the last point of its tick
  uint64_t j = index;
  while (j > 0 && t->points[j - 1].epoch == p.epoch && t->points[j - 1].tick == p.tick) {
    if (t->points[j - 1].layout != p.layout) return ZARN_EILSEQ;
    --j;
  }
  if (j == 0 || t->points[j - 1].epoch != p.epoch) {
    *out = 1;
    return ZARN_OK;
  }
  const TrackPoint& q = t->points[j - 1];
  if ((int64_t)q.tick != (int64_t)p.tick - 1) return ZARN_ENOTSUP;
  *out = q.layout != p.layout ? 1 : 0;
  return ZARN_OK;
}

// ---- segments ---------------------------------------------------------------------------

int track_segment_check_order(const TrackBlock* t, const TrackSegment* s, uint32_t count) {
  if (!t || !s || count > t->segment_count) return ZARN_EINVAL;
  if (s->point_index >= t->point_count) return ZARN_EILSEQ;
  for (uint32_t i = 0; i < count; ++i)
    if (t->segments[i].frame == s->frame) return ZARN_EEXIST;
  if (count == 0) return ZARN_OK;
  const TrackSegment& last = t->segments[count - 1];
  if (s->point_index <= last.point_index || last.point_index >= t->point_count) return ZARN_EILSEQ;
  // Time and row are compared only within one epoch: time may repeat but row must grow. In a new
  // epoch both may start lower.
  if (t->points[last.point_index].epoch == t->points[s->point_index].epoch &&
      (s->time_ns < last.time_ns || s->row <= last.row))
    return ZARN_EILSEQ;
  return ZARN_OK;
}

// Ties a capture to its point: the capture may not precede the point's time, and its players must
// produce the point's layout.
int track_segment_check_point(const TrackPoint* p, const TrackSegment* s, const SimStepCapture* c) {
  if (!p || !s || !c) return ZARN_EINVAL;
  uint64_t t = 0;
  if (track_point_time(p, &t) != ZARN_OK) return ZARN_EILSEQ;
  if (s->row == 0 || s->time_ns < t) return ZARN_EILSEQ;
  if (c->player_count == 0 || c->player_count > SIM_CAPTURE_MAX_PLAYERS || c->channel_count > SIM_CAPTURE_MAX_CHANNELS)
    return ZARN_EILSEQ;
  uint32_t layout = 0;
  for (uint32_t i = 0; i < c->player_count; ++i) {
    const SimCapturePlayer& pl = c->players[i];
    if (pl.entry_count && pl.entries && pl.entries[pl.entry_count - 1].tick > s->time_ns) return ZARN_EILSEQ;
    if (pl.selection < 0 || pl.selection > 5) return ZARN_EILSEQ;
    // Selections 0 to 5 become codes 1 to 6, so a used slot is never zero. Selections 0 and 3 give
    // 1 | 4 << 3 = 33.
    layout |= (uint32_t)(pl.selection + 1) << (3 * i);
  }
  if (layout != p->layout) return ZARN_NOT_NOW;
  for (uint32_t i = 0; i < c->channel_count; ++i) {
    const InputFrameCapture& in = c->channels[i];
    uint64_t at = 0;
    // The channel's stamp is added to the point's time, and a current input frame must have ended
    // by that moment.
    if (in.version != INPUT_CAPTURE_VERSION || !add_u64(t, in.time_shift, &at)) return ZARN_NOT_NOW;
    if (in.has_current && at < in.current_frame.end_ns) return ZARN_NOT_NOW;
  }
  return ZARN_OK;
}

// Encodes the capture and the optional grid and attaches them to the newest point. The inputs are
// only read; the encoded blocks belong to the track once the entry is stored.
int track_segment_add(TrackBlock* t, int32_t frame, uint64_t time_ns, uint64_t row, const SimStepCapture* staging,
                      const ActorGrid* grid) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (!staging) return ZARN_EINVAL;
  if (!at_rest(t) || t->read_pos != 0) return ZARN_EBUSY;
  if (t->segment_count == TRACK_SEGMENT_LIMIT) return ZARN_ENOSPC;
  // The first segment settles whether all carry a grid, because the file format marks this once
  // for the whole block.
  if (t->segment_count && (t->segments[0].grid_block != nullptr) != (grid != nullptr)) return ZARN_NOT_NOW;
  TrackSegment s = {};
  s.point_index = t->point_count ? t->point_count - 1 : 0;
  s.time_ns = time_ns;
  s.row = row;
  s.frame = frame;
  if (t->point_count == 0) return ZARN_EILSEQ;
  rc = track_segment_check_order(t, &s, t->segment_count);
  if (rc != ZARN_OK) return rc;
  if (sim_step_capture_validate(staging) != ZARN_OK) return ZARN_EILSEQ;
  const TrackPoint& p = t->points[s.point_index];
  rc = track_segment_check_point(&p, &s, staging);
  if (rc != ZARN_OK) return rc;
  size_t step_len = 0;
  rc = sim_step_capture_write(staging, &s.step_block, &step_len);
  if (rc != ZARN_OK) return rc;
  s.step_len = step_len;
  if (grid) {
    const CaptureIdentity id = track_point_identity(&p);
    uint32_t grid_len = 0;
    rc = world_grid_block_write(grid, &id, &s.grid_block, &grid_len);
    if (rc != ZARN_OK) {
      segment_free(&s);
      return rc;
    }
    s.grid_len = grid_len;
  }
  // Counts the nested blocks alone. track_block_write applies the same limit again with the
  // header, points and segment heads included, so it can still refuse for size.
  uint64_t total = s.step_len + s.grid_len;
  for (uint32_t i = 0; i < t->segment_count; ++i) total += t->segments[i].step_len + t->segments[i].grid_len;
  if (total > TRACK_BLOCK_LIMIT) {
    segment_free(&s);
    return ZARN_ENOSPC;
  }
  t->segments[t->segment_count++] = s;
  return ZARN_OK;
}

// A frame without a segment also returns ZARN_OK, so removal can be repeated.
int track_segment_remove(TrackBlock* t, int32_t frame) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  for (uint32_t i = 0; i < t->segment_count; ++i) {
    if (t->segments[i].frame != frame) continue;
    segment_free(&t->segments[i]);
    // Closing the gap keeps the order by point. The copies move block ownership down, so the
    // duplicate last entry is zeroed rather than freed.
    for (uint32_t k = i + 1; k < t->segment_count; ++k) t->segments[k - 1] = t->segments[k];
    memset(&t->segments[t->segment_count - 1], 0, sizeof(TrackSegment));
    --t->segment_count;
    return ZARN_OK;
  }
  return ZARN_OK;
}

void track_input_restore_free(TrackInputRestore* list) {
  if (!list) return;
  free(list->captures);
  memset(list, 0, sizeof(*list));
}

namespace {

// The record's host-input captures to restore from base on: each must move to the base.
int input_restore_prepare(TrackInputRestore* list, const SimStepCapture* c, uint64_t base) {
  // An occupied list is refused, as overwriting it would lose the array it owns.
  if (list->count || list->captures) return ZARN_EBUSY;
  if (c->channel_count == 0) {
    list->base_ns = base;
    return ZARN_OK;
  }
  InputFrameCapture* copies = static_cast<InputFrameCapture*>(calloc(c->channel_count, sizeof(InputFrameCapture)));
  InputFrameCapture* probe = static_cast<InputFrameCapture*>(malloc(sizeof(InputFrameCapture)));
  int rc = copies && probe ? ZARN_OK : ZARN_ENOMEM;
  for (uint32_t i = 0; rc == ZARN_OK && i < c->channel_count; ++i) {
    rc = input_frame_capture_check(&c->channels[i]);
    if (rc != ZARN_OK) break;
    // The rebase is tried on a scratch copy only to learn whether it will succeed. The list keeps
    // the captures as recorded, together with the base they are to be moved to.
    memcpy(probe, &c->channels[i], sizeof(*probe));
    rc = input_frame_capture_rebase(probe, base, INPUT_REBASE_RESTORE);
    if (rc == ZARN_OK) memcpy(&copies[i], &c->channels[i], sizeof(copies[i]));
  }
  free(probe);
  if (rc != ZARN_OK) {
    free(copies);
    return rc;
  }
  list->base_ns = base;
  list->count = c->channel_count;
  list->captures = copies;
  return ZARN_OK;
}

}  // namespace

// Rebuilds the state at a segment and places the cursor behind its point. Everything is made in
// locals and handed over only when all steps have succeeded. The segment's blocks are only read,
// so it can be restored again.
int track_segment_restore(TrackBlock* t, int32_t frame, uint64_t base_ns, FixedClock* clock_out,
                          SimStepCapture* staging_out, TrackInputRestore* input_out, ActorGrid* grid_out) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (!clock_out || !staging_out || !input_out) return ZARN_EINVAL;
  // The outputs are overwritten without being freed, so each must be empty on entry.
  if (!at_rest(t) || clock_out->started || !sim_step_capture_empty(staging_out) || input_out->count ||
      input_out->captures || (grid_out && !grid_empty(grid_out)))
    return ZARN_EBUSY;
  const TrackSegment* s = nullptr;
  for (uint32_t i = 0; i < t->segment_count && !s; ++i)
    if (t->segments[i].frame == frame) s = &t->segments[i];
  if (!s) return ZARN_ENOENT;
  // The caller must ask for a grid exactly when the segment has one.
  if ((grid_out != nullptr) != (s->grid_block != nullptr)) return ZARN_ENOTSUP;
  if (s->point_index >= t->point_count || !s->step_block) return ZARN_EILSEQ;
  const TrackPoint& p = t->points[s->point_index];
  SimStepCapture* work = static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture)));
  if (!work) return ZARN_ENOMEM;
  rc = sim_step_capture_read(s->step_block, (size_t)s->step_len, work);
  FixedClock clock = {};
  ActorGrid grid = {};
  TrackInputRestore list = {};
  uint64_t base = 0, start = 0, pause = 0;
  if (rc == ZARN_OK) {
    // The base is the shift from recorded to new time. With base_ns 1000 and a segment time of 400
    // it is 600, and the clock pauses at 1000. A largest stamp of 700 raises it to 700, so that
    // times lying that far below the base do not go negative, and the pause moves to 1100.
    base = base_ns > s->time_ns ? base_ns - s->time_ns : 0;
    const uint64_t stamp = largest_stamp(work);
    if (stamp > base) base = stamp;
    if (!add_u64(base, p.epoch_start_ns, &start) || !add_u64(base, s->time_ns, &pause)) rc = ZARN_EOVERFLOW;
  }
  if (rc == ZARN_OK) rc = fixed_clock_init(&clock, start, TRACK_TICK_RATE, 1);
  if (rc == ZARN_OK) rc = fixed_clock_pause(&clock, pause);
  if (rc == ZARN_OK) rc = fixed_clock_complete(&clock, p.ticks);
  if (rc == ZARN_OK) rc = track_segment_check_point(&p, s, work);
  if (rc == ZARN_OK && grid_out) {
    const CaptureIdentity id = track_point_identity(&p);
    rc = world_grid_block_read(s->grid_block, s->grid_len, &id, &grid);
  }
  // Runs last because the failure path below frees the grid and the capture but not the list.
  if (rc == ZARN_OK) rc = input_restore_prepare(&list, work, base);
  if (rc != ZARN_OK) {
    actor_grid_free(&grid);
    sim_packet_staging_clear(work);
    free(work);
    return rc;
  }
  *clock_out = clock;
  // The copy hands the capture's inner pointers to the caller, so work itself is freed without
  // clearing what it points to.
  memcpy(staging_out, work, sizeof(*staging_out));
  free(work);
  *input_out = list;
  if (grid_out) *grid_out = grid;
  t->read_pos = s->point_index + 1;
  t->read_mask = 0;
  return ZARN_OK;
}

// ---- validation -------------------------------------------------------------------------

int track_validate(const TrackBlock* t, int32_t frames) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (!at_rest(t)) return ZARN_EBUSY;
  if (t->point_count == 0 || t->segment_count == 0) return ZARN_ENODATA;
  if (frames <= 0) return ZARN_EILSEQ;
  for (uint32_t i = 0; i < t->segment_count; ++i) {
    const TrackSegment& s = t->segments[i];
    if (s.point_index >= t->point_count || s.frame < 0 || s.frame >= frames || !segment_complete(s))
      return ZARN_EILSEQ;
    rc = track_segment_check_order(t, &s, i);
    if (rc != ZARN_OK) return rc;
  }
  // The copy shares points and segment blocks with the original, so it must never be passed to
  // track_clear.
  TrackBlock work = *t;  // shallow: the walk moves only its cursor
  work.read_pos = t->segments[0].point_index + 1;
  work.read_mask = 0;
  int64_t counter = t->segments[0].frame;
  uint32_t met = 1;
  while (work.read_pos <= work.point_count) {
    const TrackPoint& p = work.points[work.read_pos - 1];
    int32_t answer = -1;
    rc = track_cursor_classify(&work, p.tick, &answer);
    if (rc != ZARN_OK) return rc;
    // met is the index of the next segment expected. It must carry the current frame number and
    // sit on the last point of its tick.
    if (met < t->segment_count && t->segments[met].point_index == work.read_pos - 1) {
      if (t->segments[met].frame != counter || answer == TRACK_NEXT_SAME_TICK) return ZARN_EILSEQ;
      ++met;
    }
    switch (answer) {
      case TRACK_NEXT_SAME_TICK:
        if (work.points[work.read_pos].epoch_start_ns != p.epoch_start_ns) return ZARN_EILSEQ;
        break;
      case TRACK_NEXT_TICK:
      case TRACK_NEW_EPOCH:
      case TRACK_LAYOUT_CHANGE:
        if (++counter >= frames) return ZARN_EILSEQ;
        if (answer != TRACK_NEXT_TICK) {
          uint32_t index = 0;
          rc = track_cursor_find_segment(&work, (int32_t)counter, &index);
          if (rc != ZARN_OK) return rc;
          // The segment that bridges the break must also be the next in the list; otherwise one
          // would be skipped.
          if (index != met) return ZARN_EILSEQ;
        }
        break;
      case TRACK_GAP:
        return ZARN_ENOTSUP;
      case TRACK_AT_END:
        // The counter starts at the first segment's frame: starting at 0 and crossing two tick
        // changes it ends at 2, which needs frames = 3.
        if (counter + 1 != frames || met != t->segment_count) return ZARN_EILSEQ;
        return ZARN_OK;
      default:
        return ZARN_EILSEQ;
    }
    ++work.read_pos;
  }
  return ZARN_EILSEQ;
}

// Skips the invariant check so that a damaged block can be released too, hence the bound on each
// index. The zeroed result is a valid empty block.
void track_clear(TrackBlock* t) {
  if (!t) return;
  for (uint32_t i = t->segment_count; i > 0; --i)
    if (i <= TRACK_SEGMENT_LIMIT) segment_free(&t->segments[i - 1]);
  free(t->points);
  memset(t, 0, sizeof(*t));
}

// ---- codec ------------------------------------------------------------------------------

uint32_t track_point_record_size(uint32_t flags) {
  if (flags & 0xFFF00000u) return 0;
  const bool epoch = flags & TRACK_FLAG_EPOCH, start = flags & TRACK_FLAG_START;
  if (epoch && start) return 0;
  const uint32_t n = track_layout_count(flags & 0x3FFFFu);
  if (n == 0) return 0;
  return 8 + (epoch ? 32 : start ? 8 : 0) + 8 * n;
}

// Measures first and then fills a buffer of exactly that size, so both passes must agree on each
// record. The caller owns the buffer and must pass in a null pointer. The cursor position is not
// stored.
int track_block_write(const TrackBlock* t, uint8_t** out_bytes, size_t* out_size) {
  if (out_size) *out_size = 0;
  if (!out_bytes || *out_bytes || !out_size) return ZARN_EINVAL;
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (!at_rest(t)) return ZARN_EBUSY;
  if (t->point_count == 0) return ZARN_ENODATA;
  uint64_t size = TRACK_HEADER_SIZE;
  for (uint64_t i = 0; i < t->point_count; ++i) {
    const TrackPoint* prev = i ? &t->points[i - 1] : nullptr;
    rc = track_point_check(prev, &t->points[i]);
    if (rc != ZARN_OK) return rc;
    size += track_point_record_size(flags_for(prev, &t->points[i]));
    if (size > TRACK_BLOCK_LIMIT) return ZARN_ENOSPC;
  }
  const bool with_grid = t->segment_count && t->segments[0].grid_block;
  for (uint32_t i = 0; i < t->segment_count; ++i) {
    const TrackSegment& s = t->segments[i];
    rc = track_segment_check_order(t, &s, i);
    if (rc != ZARN_OK) return rc;
    if (!s.step_block || s.step_len == 0 || (s.grid_block != nullptr) != with_grid || (with_grid && s.grid_len == 0))
      return ZARN_EILSEQ;
    size += (with_grid ? TRACK_SEGMENT_HEAD_GRID : TRACK_SEGMENT_HEAD);
    // Each length is bounded before it is added, so the 64-bit sum cannot wrap past the limit test
    // below.
    if (s.step_len > TRACK_BLOCK_LIMIT || s.grid_len > TRACK_BLOCK_LIMIT) return ZARN_ENOSPC;
    size += s.step_len + s.grid_len;
    if (size > TRACK_BLOCK_LIMIT) return ZARN_ENOSPC;
  }
  uint8_t* b = static_cast<uint8_t*>(calloc(1, (size_t)size));
  if (!b) return ZARN_ENOMEM;
  memcpy(b, kMagic[t->segment_count == 0 ? 0 : with_grid ? 2 : 1], 8);
  store_le32(b + 8, TRACK_TICK_RATE);
  store_le32(b + 12, (uint32_t)t->point_count);
  store_le32(b + 16, (uint32_t)size);
  uint8_t* w = b + TRACK_HEADER_SIZE;
  for (uint64_t i = 0; i < t->point_count; ++i) {
    const TrackPoint& p = t->points[i];
    const uint32_t flags = flags_for(i ? &t->points[i - 1] : nullptr, &p);
    store_le32(w, flags);
    store_le32(w + 4, (uint32_t)p.tick);
    w += 8;
    if (flags & TRACK_FLAG_EPOCH) {
      store_le64(w, p.epoch);
      store_le64(w + 8, p.ticks);
      store_le64(w + 16, p.step);
      w += 24;
    }
    if (flags & (TRACK_FLAG_EPOCH | TRACK_FLAG_START)) {
      store_le64(w, p.epoch_start_ns);
      w += 8;
    }
    const uint32_t n = track_layout_count(p.layout);
    for (uint32_t k = 0; k < n; ++k, w += 8) store_le64(w, p.values[k]);
  }
  for (uint32_t i = 0; i < t->segment_count; ++i) {
    const TrackSegment& s = t->segments[i];
    store_le32(w, (uint32_t)s.point_index);
    store_le32(w + 4, (uint32_t)s.frame);
    store_le64(w + 8, s.time_ns);
    store_le64(w + 16, s.row);
    store_le32(w + 24, (uint32_t)s.step_len);
    w += TRACK_SEGMENT_HEAD;
    if (with_grid) {
      store_le32(w, (uint32_t)s.grid_len);
      w += 4;
    }
    memcpy(w, s.step_block, (size_t)s.step_len);
    w += s.step_len;
    if (with_grid) {
      memcpy(w, s.grid_block, (size_t)s.grid_len);
      w += s.grid_len;
    }
  }
  // The checksum covers everything after the header, so it can only be taken once all records are
  // written.
  store_le32(b + 20, grid_fnv1a(b + TRACK_HEADER_SIZE, size - TRACK_HEADER_SIZE));
  *out_bytes = b;
  *out_size = (size_t)size;
  return ZARN_OK;
}

namespace {

// Segment records from pos to the end, into work (whose points are decoded).
int read_segments(const uint8_t* bytes, uint64_t size, uint64_t pos, bool with_grid, TrackBlock* work,
                  SimStepCapture* scratch) {
  const uint64_t head = with_grid ? TRACK_SEGMENT_HEAD_GRID : TRACK_SEGMENT_HEAD;
  while (pos < size) {
    if (work->segment_count == TRACK_SEGMENT_LIMIT) return ZARN_EILSEQ;
    if (size - pos < head) return ZARN_EILSEQ;
    const uint8_t* r = bytes + pos;
    TrackSegment s = {};
    s.point_index = load_le32(r);
    s.frame = (int32_t)load_le32(r + 4);
    s.time_ns = load_le64(r + 8);
    s.row = load_le64(r + 16);
    s.step_len = load_le32(r + 24);
    s.grid_len = with_grid ? load_le32(r + 28) : 0;
    pos += head;
    // Both lengths come from 32-bit fields, so their 64-bit sum cannot wrap, and pos is at most
    // size here.
    if (s.step_len == 0 || (with_grid && s.grid_len == 0) || s.step_len + s.grid_len > size - pos)
      return ZARN_EILSEQ;
    // Also proves that point_index lies inside the decoded points, which the next access depends
    // on.
    int rc = track_segment_check_order(work, &s, work->segment_count);
    if (rc != ZARN_OK) return rc;
    const TrackPoint& p = work->points[s.point_index];
    rc = sim_step_capture_read(bytes + pos, (size_t)s.step_len, scratch);
    if (rc != ZARN_OK) return nested(rc);
    rc = track_segment_check_point(&p, &s, scratch);
    // Cleared at once because scratch is reused for the next record. If the decode above fails,
    // the caller clears it.
    sim_packet_staging_clear(scratch);
    if (rc != ZARN_OK) return rc;
    if (with_grid) {
      ActorGrid grid = {};
      const CaptureIdentity id = track_point_identity(&p);
      rc = world_grid_block_read(bytes + pos + s.step_len, s.grid_len, &id, &grid);
      actor_grid_free(&grid);
      if (rc != ZARN_OK) return nested(rc);
    }
    s.step_block = static_cast<uint8_t*>(malloc((size_t)s.step_len));
    if (!s.step_block) return ZARN_ENOMEM;
    memcpy(s.step_block, bytes + pos, (size_t)s.step_len);
    if (with_grid) {
      s.grid_block = static_cast<uint8_t*>(malloc((size_t)s.grid_len));
      if (!s.grid_block) {
        free(s.step_block);
        return ZARN_ENOMEM;
      }
      memcpy(s.grid_block, bytes + pos + s.step_len, (size_t)s.grid_len);
    }
    pos += s.step_len + s.grid_len;
    work->segments[work->segment_count++] = s;
  }
  return ZARN_OK;
}

}  // namespace

// Decodes into a separate block and assigns it to t only at the end, so t stays empty on failure.
// t must own nothing on entry, since the assignment would lose it.
int track_block_read(const uint8_t* bytes, size_t size, TrackBlock* t) {
  int rc = invariants(t);
  if (rc != ZARN_OK) return rc;
  if (!bytes || t->point_count || t->segment_count || t->building || t->capacity) return ZARN_EINVAL;
  if (size < TRACK_HEADER_SIZE || size > TRACK_BLOCK_LIMIT) return ZARN_EILSEQ;
  int kind = -1;
  for (int k = 0; k < 3; ++k)
    if (memcmp(bytes, kMagic[k], 8) == 0) kind = k;
  const uint32_t count = load_le32(bytes + 12);
  // The smallest record is 16 bytes, a head and one value, so the count is limited by the input
  // size before memory is reserved for it.
  if (kind < 0 || load_le32(bytes + 8) != TRACK_TICK_RATE || load_le32(bytes + 16) != size || count == 0 ||
      count > TRACK_POINT_LIMIT || count > (size - TRACK_HEADER_SIZE) / 16)
    return ZARN_EILSEQ;
  if (load_le32(bytes + 20) != grid_fnv1a(bytes + TRACK_HEADER_SIZE, size - TRACK_HEADER_SIZE)) return ZARN_EBADMSG;
  TrackBlock work = {};
  work.points = static_cast<TrackPoint*>(calloc(count, sizeof(TrackPoint)));
  if (!work.points) return ZARN_ENOMEM;
  work.capacity = count;
  uint64_t pos = TRACK_HEADER_SIZE;
  rc = ZARN_OK;
  for (uint32_t i = 0; i < count && rc == ZARN_OK; ++i) {
    const TrackPoint* prev = i ? &work.points[i - 1] : nullptr;
    if (size - pos < 8) {
      rc = ZARN_EILSEQ;
      break;
    }
    const uint8_t* r = bytes + pos;
    const uint32_t flags = load_le32(r);
    const uint32_t rs = track_point_record_size(flags);
    // The first record must open an epoch. This also guarantees that the branches below which read
    // prev never see a null pointer.
    if (rs == 0 || rs > size - pos || (!prev && !(flags & TRACK_FLAG_EPOCH))) {
      rc = ZARN_EILSEQ;
      break;
    }
    TrackPoint p = {};
    p.layout = flags & 0x3FFFFu;
    p.tick = (int32_t)load_le32(r + 4);
    r += 8;
    if (flags & TRACK_FLAG_EPOCH) {
      p.epoch = load_le64(r);
      p.ticks = load_le64(r + 8);
      p.step = load_le64(r + 16);
      r += 24;
    } else {
      p.epoch = prev->epoch;
      p.ticks = prev->ticks + 1;  // wraps to 0 at the limit, which the check refuses
      p.step = prev->step + 1;
    }
    if (flags & (TRACK_FLAG_EPOCH | TRACK_FLAG_START)) {
      p.epoch_start_ns = load_le64(r);
      r += 8;
    } else {
      p.epoch_start_ns = prev->epoch_start_ns;
    }
    const uint32_t n = track_layout_count(p.layout);
    for (uint32_t k = 0; k < n; ++k, r += 8) p.values[k] = load_le64(r);
    // The flags must be the ones the writer would choose, so each point has a single encoding. A
    // start flag with an unchanged start time, for instance, is refused.
    if (track_point_check(prev, &p) != ZARN_OK || flags_for(prev, &p) != flags) {
      rc = ZARN_EILSEQ;
      break;
    }
    work.points[i] = p;
    work.point_count = i + 1;
    pos += rs;
  }
  // Kind 0 must end right after the points, while the other kinds must have bytes left, which
  // means at least one segment.
  if (rc == ZARN_OK && ((kind == 0) != (pos == size))) rc = ZARN_EILSEQ;
  if (rc == ZARN_OK && kind != 0) {
    SimStepCapture* scratch = static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture)));
    rc = scratch ? read_segments(bytes, size, pos, kind == 2, &work, scratch) : ZARN_ENOMEM;
    if (scratch) sim_packet_staging_clear(scratch);
    free(scratch);
  }
  if (rc != ZARN_OK) {
    track_clear(&work);
    return rc;
  }
  *t = work;
  return ZARN_OK;
}
