// The track: the replay's record of every 90 Hz simulation step (the step clock's position,
// the rider layout and each rider's 8-byte step packet), with up to 10 segments that carry
// a full step capture (ZARNCG01) and optionally an actor grid (ZARNWT01/02) at the moments
// the replay manager took a capture node. The staging opens a point per step, stores one
// value per rider and commits it; playback and rebuild read the values back in order with
// the cursor. The whole track travels as one ZARNPT01/02/03 block inside replay files, so
// the reader checks every count against the bytes left and every time for overflow before
// it keeps anything. No operation changes the track when it fails, except that the reader
// and the segment restore free their partial results. Engine thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "enginehost/input/input_frame_capture.h"
#include "host/runtime/fixed_clock.h"
#include "replay/actor_grid.h"

struct SimStepCapture;

enum : uint32_t {
  TRACK_TICK_RATE = 90,
  TRACK_POINT_LIMIT = 95325,
  TRACK_SEGMENT_LIMIT = 10,
  TRACK_BLOCK_LIMIT = 0x800000,
  TRACK_HEADER_SIZE = 24,
  TRACK_SLOTS = 6,
  TRACK_FIRST_CAPACITY = 128,
  TRACK_FLAG_EPOCH = 0x40000,  // a point that starts a new epoch (or the first point)
  TRACK_FLAG_START = 0x80000,  // same epoch, another clock start
  TRACK_SEGMENT_HEAD = 28,     // a segment record's header without a grid
  TRACK_SEGMENT_HEAD_GRID = 32,
};

// What track_cursor_classify answers for the caller's race tick.
enum : int32_t {
  TRACK_NEXT_SAME_TICK = 0,   // more points in the same race tick
  TRACK_NEXT_TICK = 1,        // the next point is the next race tick
  TRACK_AT_END = 2,           // no next point
  TRACK_NEW_EPOCH = 3,
  TRACK_LAYOUT_CHANGE = 4,
  TRACK_GAP = 5,              // the next point lies further on
};

// One simulation step. layout: one 3-bit code per value slot (the rider's selection + 1);
// only the first (number of codes) values mean anything.
struct TrackPoint {
  uint64_t epoch;  // the step clock's run, non-zero
  uint64_t ticks;  // completed ticks of the 90/1 clock, non-zero
  uint64_t step;   // simulation step, non-zero
  uint64_t epoch_start_ns;  // clock start on the race session's time base
  int32_t tick;    // race tick; several points may share one
  uint32_t layout;
  uint64_t values[TRACK_SLOTS];
};

struct TrackSegment {
  uint64_t point_index;  // the last point committed before the capture
  uint64_t step_len;
  uint64_t time_ns;  // capture time on the race time base
  uint64_t row;      // the simulation's row counter at the capture
  int32_t frame;     // the replay manager's capture frame, unique in the track
  uint8_t* step_block;  // ZARNCG01, owned
  uint8_t* grid_block;  // ZARNWT01/02, owned, or null
  uint64_t grid_len;
};

struct TrackBlock {
  TrackSegment segments[TRACK_SEGMENT_LIMIT];  // the first segment_count, in capture order
  uint32_t segment_count;
  TrackPoint* points;  // null exactly when capacity is 0
  uint64_t point_count;
  uint64_t capacity;
  uint64_t read_pos;   // the next point to read
  TrackPoint build;    // the point under construction
  uint32_t building;
  uint32_t value_mask;  // slots of the point under construction that have their value
  uint32_t read_mask;   // slots of the point at read_pos already read
};

// The host-input captures of a segment's step capture, to be restored from base_ns on.
struct TrackInputRestore {
  uint64_t base_ns;
  uint32_t count;
  InputFrameCapture* captures;  // owned copies, count of them
};

// Number of codes of a valid layout (1..6), or 0 for an invalid one.
uint32_t track_layout_count(uint32_t layout);
// epoch_start_ns + ceil(ticks x 1e9 / 90); 132 when it does not fit in 64 bits.
int track_point_time(const TrackPoint* point, uint64_t* out);
// 42 unless b is well formed and follows a (a may be null for a first point).
int track_point_check(const TrackPoint* a, const TrackPoint* b);

// Building.
int track_point_begin(TrackBlock* track, const TrackPoint* point);
int track_point_set_value(TrackBlock* track, uint32_t slot, uint64_t value);
int track_point_commit(TrackBlock* track);
int track_point_abandon(TrackBlock* track);

// Reading.
int track_point_read_value(TrackBlock* track, uint32_t slot, uint32_t rider, uint64_t* out);
int track_point_read_reset(TrackBlock* track);
int track_cursor_classify(const TrackBlock* track, int32_t tick, int32_t* out);
int track_cursor_find_segment(const TrackBlock* track, int32_t frame, uint32_t* out_index);
int track_clock_window(const FixedClock* clock, uint64_t time, uint64_t* out);
int track_clock_at_cursor(const TrackBlock* track, const FixedClock* clock, uint64_t* out);
int track_cursor_advance(TrackBlock* track, FixedClock* clock, uint64_t time);
int track_tail_check(const TrackBlock* track, uint64_t epoch, int32_t tick, uint64_t ticks, uint64_t step,
                     uint64_t n);
int track_layout_changed(const TrackBlock* track, uint64_t index, uint32_t* out);

// Segments.
int track_segment_add(TrackBlock* track, int32_t frame, uint64_t time_ns, uint64_t row,
                      const SimStepCapture* staging, const ActorGrid* grid);
int track_segment_check_order(const TrackBlock* track, const TrackSegment* segment, uint32_t count);
int track_segment_check_point(const TrackPoint* point, const TrackSegment* segment, const SimStepCapture* staging);
int track_segment_remove(TrackBlock* track, int32_t frame);
// grid_out may be null for a segment without a grid.
int track_segment_restore(TrackBlock* track, int32_t frame, uint64_t base_ns, FixedClock* clock_out,
                          SimStepCapture* staging_out, TrackInputRestore* input_out, ActorGrid* grid_out);
void track_input_restore_free(TrackInputRestore* list);
int track_validate(const TrackBlock* track, int32_t frames);
void track_clear(TrackBlock* track);

// The point's identity as the grids and replay-state parts carry it.
CaptureIdentity track_point_identity(const TrackPoint* point);

// Codec. The caller frees *out_bytes with free().
int track_block_write(const TrackBlock* track, uint8_t** out_bytes, size_t* out_size);
uint32_t track_point_record_size(uint32_t flags);
int track_block_read(const uint8_t* bytes, size_t size, TrackBlock* track);
