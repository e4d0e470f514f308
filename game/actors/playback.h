// The playback of an animated object: a frame value running between a start and an end
// frame at a rate with a loop mode, advanced once per simulation step, with the frame
// intervals each step swept so that other code can ask whether a frame was passed.
#pragma once

#include <stdint.h>

#include "game/actors/physics_rate.h"

enum : uint32_t {
  PLAYBACK_NONE_BITS = 0x501502F9,  // 1e10: no value
  PLAYBACK_INTERVALS = 16,
  PLAYBACK_PREVIOUS_INTERVALS = 17,
};

struct PlaybackBlock {
  int16_t loop_mode;  // 1 wraps, 2 reflects, others stop at the limit
  int32_t countdown;  // steps
  float rate;         // frames per step
  float start;
  float end;
  uint8_t at_limit;
  uint8_t active;
};

struct PlaybackInterval {
  float from;
  float to;
};

struct AnimatedPlayback {
  float value;
  float previous;
  float step_start;
  float fourth;
  PlaybackBlock play;
  uint32_t count;
  PlaybackInterval intervals[PLAYBACK_INTERVALS];
  uint32_t previous_count;
  PlaybackInterval previous_intervals[PLAYBACK_PREVIOUS_INTERVALS];
  uint32_t changed;
};

// value += rate with the loop mode at the limits; true when the rate was reflected.
bool playback_value_advance(AnimatedPlayback* p, float rate);
// The world step's advance: 11 (nothing changed) when the interval list is full and no two
// of its intervals can be merged.
int playback_step_advance(AnimatedPlayback* p, const PhysicsStepRate* rate);
// Whether frame x lies within an interval swept in the last step, both ends included.
bool playback_frame_passed(const AnimatedPlayback* p, float x);

// A replay's playback state: the four values, the block and the intervals the step before
// it swept (at most 17).
struct PlaybackStateRecord {
  float value, previous, step_start, fourth;
  PlaybackBlock play;
  uint32_t count;
  PlaybackInterval intervals[PLAYBACK_PREVIOUS_INTERVALS];
};
// The intervals fill the previous step's list and the current one starts empty; 22 and
// nothing changed for more intervals than that list holds.
int playback_state_restore(AnimatedPlayback* p, const PlaybackStateRecord* record);
