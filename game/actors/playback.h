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
  float delay;  // seconds before a delayed playback starts
};

// value += rate with the loop mode at the limits; true when the rate was reflected.
// *limit (may be null) tells whether the value reached a limit.
bool playback_value_advance(AnimatedPlayback* p, float rate, bool* limit);
// The world step's advance: 11 (nothing changed) when the interval list is full and no two
// of its intervals can be merged.
int playback_step_advance(AnimatedPlayback* p, const PhysicsStepRate* rate);
// The owner's per-frame step: the intervals the world steps swept move to the previous
// step's list, and a countdown runs down. Outside a stepping period, once the countdown
// is 0, the delay (class 2) runs down by the rate's size, then the value advances; *limit
// tells whether it reached a limit.
int playback_frame_step(AnimatedPlayback* p, uint32_t subtype, int stepping, bool* limit);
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

// What a script command needs of its playback's owner: the subtype (1 to 3), the module's
// steps per second and the model's frame count.
struct PlaybackCommandContext {
  uint32_t subtype;
  float step_rate;
  float frame_count;
};
enum : uint32_t {
  PLAYBACK_CMD_COUNTDOWN = 100,
  PLAYBACK_CMD_VALUE = 101,
  PLAYBACK_CMD_RATE = 102,
  PLAYBACK_CMD_END = 103,
  PLAYBACK_CMD_START = 104,
  PLAYBACK_CMD_NO_LOOP = 105,
  PLAYBACK_CMD_PLAY_FROM_START = 130,  // subtype 3; the owner captures the part matrices
  PLAYBACK_CMD_DELAY = 140,            // subtype 2
};
// A script command; value is in frames at 30 frames per second (seconds for the countdown
// and the delay). 129 for a command this playback does not take (the owner passes it on to
// its attachments); 22 for a missing argument, a step rate not above 0, or a value that is
// not finite (nothing changed).
int playback_command(AnimatedPlayback* p, const PlaybackCommandContext* context, uint32_t command, float value);
