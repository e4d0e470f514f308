/*
 * Moves a playback value between its start and end, and keeps a list of intervals for the world
 * steps. Two paths share playback_value_advance: playback_step_advance scales the rate for the
 * simulation rate and appends an interval, while playback_frame_step uses the rate as it is and
 * appends none. The frame step first moves the current list to the previous one, so
 * playback_frame_passed looks only at steps made since. Script commands edit the same block
 * directly.
 */
#include "game/actors/playback.h"

#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

inline float S(double v) { return x87_store_f32(v); }
inline float add(float a, float b) { return S(x87_add_f32(x87_load_f32(a), b)); }
inline float sub(float a, float b) { return S(x87_sub_f32(x87_load_f32(a), b)); }
inline float mul(float a, float b) { return S(x87_mul_f32_f32(a, b)); }
inline float divf(float a, float b) { return S(x87_div_f32(x87_load_f32(a), b)); }
inline float neg(float a) { return x87_from_bits32(x87_bits32(a) ^ 0x80000000u); }
inline bool less(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
inline bool greater(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }
inline bool le(float a, float b) {
  int c = x87_compare_f32(a, b);
  return c == X87_LESS || c == X87_EQUAL;
}

// Keeps the no-value mark, infinities and NaN out of merging.
bool valid(const PlaybackInterval& v) {
  auto ok = [](float f) {
    return x87_bits32(f) != PLAYBACK_NONE_BITS && (x87_bits32(f) & 0x7F800000u) != 0x7F800000u;
  };
  return ok(v.from) && ok(v.to);
}

// Rising with rising, falling with falling, or the same single point.
bool mergeable(const PlaybackInterval& x, const PlaybackInterval& y) {
  // Touching is enough: 1 to 3 and 3 to 5 can become 1 to 5. 1 to 3 and 4 to 5 cannot, since the
  // result would cover the gap between them.
  if (less(x.from, x.to) && less(y.from, y.to)) return le(y.from, x.to) && le(x.from, y.to);
  if (greater(x.from, x.to) && greater(y.from, y.to)) return le(x.to, y.from) && le(y.to, x.from);
  return x87_equal_f32(x.from, x.to) && x87_equal_f32(y.from, y.to) && x87_equal_f32(x.from, y.from);
}

PlaybackInterval merged(const PlaybackInterval& x, const PlaybackInterval& y) {
  if (less(x.from, x.to))
    return {less(y.from, x.from) ? y.from : x.from, greater(y.to, x.to) ? y.to : x.to};
  return {greater(y.from, x.from) ? y.from : x.from, less(y.to, x.to) ? y.to : x.to};
}

// Makes room in a full list by merging its first mergeable pair; false when there is none.
bool make_room(AnimatedPlayback* p) {
  for (uint32_t i = 0; i < p->count; ++i) {
    if (!valid(p->intervals[i])) continue;
    for (uint32_t k = i + 1; k < p->count; ++k) {
      if (!valid(p->intervals[k]) || !mergeable(p->intervals[i], p->intervals[k])) continue;
      // The union takes the later slot and the earlier one is closed up: merging entries 0 and 2
      // of 16 leaves the union at index 1 and 15 entries.
      p->intervals[k] = merged(p->intervals[i], p->intervals[k]);
      memmove(&p->intervals[i], &p->intervals[i + 1], (p->count - i - 1) * sizeof(PlaybackInterval));
      --p->count;
      return true;
    }
  }
  return false;
}

}  // namespace

bool playback_value_advance(AnimatedPlayback* p, float rate, bool* hit) {
  if (hit) *hit = false;
  PlaybackBlock* b = &p->play;
  p->value = add(p->value, rate);
  bool rising = greater(rate, 0.0f), falling = less(rate, 0.0f);
  float limit;
  if (rising && !less(p->value, b->end))
    limit = b->end;
  else if (falling && !greater(p->value, b->start))
    limit = b->start;
  else
    return false;
  if (hit) *hit = true;
  bool reflected = false;
  // With start 0, end 10, value 9.5 and rate 1, the sum 10.5 reflects to 9.5, wraps to 0.5 or
  // stops at 10. Landing exactly on the limit counts as reaching it.
  if (b->loop_mode == 2) {
    p->value = sub(limit, sub(p->value, limit));
    b->rate = neg(b->rate);
    reflected = true;
  } else if (b->loop_mode == 1) {
    float span = sub(b->end, b->start);
    p->value = rising ? sub(p->value, span) : add(p->value, span);
  } else {
    p->value = limit;
  }
  if (b->loop_mode != 1 && b->loop_mode != 2) b->at_limit = x87_equal_f32(p->value, limit);
  return reflected;
}

int playback_step_advance(AnimatedPlayback* p, const PhysicsStepRate* rate) {
  if (!p || !rate) return ZARN_EINVAL;
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  PlaybackBlock* b = &p->play;
  if (b->countdown != 0 || !b->active || b->at_limit) return ZARN_OK;
  // Room is made before anything else changes, so ZARN_EAGAIN leaves the playback as it was.
  if (p->count >= PLAYBACK_INTERVALS && !make_room(p)) return ZARN_EAGAIN;
  float unscaled = b->rate;
  // At 90 steps per second a rate of 0.75 moves the value by 0.5. The saved original is put back
  // below, negated after a reflection, because undoing the multiplication could change its bits.
  b->rate = mul(unscaled, rate->exponent);
  p->previous = p->value;
  bool reflected = playback_value_advance(p, b->rate, nullptr);
  p->intervals[p->count++] = {p->previous, p->value};
  b->rate = reflected ? neg(unscaled) : unscaled;
  p->changed = 1;
  return ZARN_OK;
}

int playback_frame_step(AnimatedPlayback* p, uint32_t subtype, int stepping, bool* limit) {
  if (limit) *limit = false;
  if (!p || !limit) return ZARN_EINVAL;
  p->previous_count = p->count;
  memcpy(p->previous_intervals, p->intervals, p->count * sizeof(PlaybackInterval));
  p->count = 0;
  PlaybackBlock* b = &p->play;
  // The call that takes the countdown from 1 to 0 still returns here, so the value cannot move
  // before the next one.
  if (b->countdown > 0) {
    --b->countdown;
    return ZARN_OK;
  }
  if (stepping || !b->active || b->at_limit) return ZARN_OK;  // stepping: the world steps advance it
  if (subtype == 2 && greater(p->delay, 0.0f)) {
    // Clearing the sign bit gives the rate's size, so a reverse playback uses up its delay too.
    float left = sub(p->delay, x87_from_bits32(x87_bits32(b->rate) & 0x7FFFFFFFu));
    p->delay = less(left, 0.0f) ? 0.0f : left;
    return ZARN_OK;
  }
  p->previous = p->value;
  playback_value_advance(p, b->rate, limit);
  p->changed = 1;
  return ZARN_OK;
}

bool playback_frame_passed(const AnimatedPlayback* p, float x) {
  if (!p) return false;
  for (uint32_t i = 0; i < p->count && i < PLAYBACK_INTERVALS; ++i) {
    const PlaybackInterval& v = p->intervals[i];
    if (x87_bits32(v.from) == PLAYBACK_NONE_BITS || x87_bits32(v.to) == PLAYBACK_NONE_BITS) continue;
    // A falling interval has its larger end first, so the ends are sorted before the test: 7 to 5
    // contains 6.
    float lo = less(v.from, v.to) ? v.from : v.to, hi = less(v.from, v.to) ? v.to : v.from;
    if (le(lo, x) && le(x, hi)) return true;
  }
  return false;
}

// The delay is not in the record and keeps its present value.
int playback_state_restore(AnimatedPlayback* p, const PlaybackStateRecord* r) {
  if (!p || !r || r->count > PLAYBACK_PREVIOUS_INTERVALS) return ZARN_EINVAL;
  p->value = r->value;
  p->previous = r->previous;
  p->step_start = r->step_start;
  p->fourth = r->fourth;
  p->play = r->play;
  p->count = 0;
  p->previous_count = r->count;
  memcpy(p->previous_intervals, r->intervals, r->count * sizeof(PlaybackInterval));
  p->changed = 0;
  return ZARN_OK;
}

namespace {

constexpr float kScriptFramesPerSecond = 30.0f;

bool finite(float f) { return (x87_bits32(f) & 0x7F800000u) != 0x7F800000u; }

float clamp_frame(float f, float frame_count) {
  if (less(f, 0.0f)) return 0.0f;
  return greater(f, frame_count) ? frame_count : f;
}

// Truncates towards zero, saturating where the steps do not fit.
int32_t steps_of(float f) {
  // The bound rounds to 2147483648 as a float. Casting anything that large to int32_t is
  // undefined, so both ends are caught before the cast.
  if (!less(f, 2147483647.0f)) return INT32_MAX;
  if (!greater(f, -2147483648.0f)) return INT32_MIN;
  return (int32_t)f;
}

}  // namespace

int playback_command(AnimatedPlayback* p, const PlaybackCommandContext* c, uint32_t command, float value) {
  if (!p || !c) return ZARN_EINVAL;
  bool mine = (command >= PLAYBACK_CMD_COUNTDOWN && command <= PLAYBACK_CMD_NO_LOOP) ||
              (command == PLAYBACK_CMD_PLAY_FROM_START && c->subtype == 3) ||
              (command == PLAYBACK_CMD_DELAY && c->subtype == 2);
  // Decided before the arguments are checked, so a command meant for someone else gets
  // ZARN_ENOTSUP even when its value would be refused here.
  if (!mine) return ZARN_ENOTSUP;
  if (!greater(c->step_rate, 0.0f) || !finite(value) || !finite(c->frame_count)) return ZARN_EINVAL;
  PlaybackBlock& b = p->play;
  // A value of 45 becomes 1.5. The countdown skips this division and multiplies the raw value by
  // the step rate: 0.5 at 60 gives 30 steps.
  float frames = divf(value, kScriptFramesPerSecond);
  switch (command) {
    case PLAYBACK_CMD_COUNTDOWN:
      b.countdown = steps_of(mul(c->step_rate, value));
      break;
    case PLAYBACK_CMD_VALUE:
      // A value outside start to end is ignored, yet ZARN_OK is returned. The end and start
      // commands clamp their bound to 0 and frame_count instead, then pull the value to it.
      if (le(b.start, frames) && le(frames, b.end)) p->value = frames;
      break;
    case PLAYBACK_CMD_RATE:
      b.rate = divf(frames, c->step_rate);
      break;
    case PLAYBACK_CMD_END:
      b.end = clamp_frame(frames, c->frame_count);
      if (greater(p->value, b.end)) p->value = b.end;
      break;
    case PLAYBACK_CMD_START:
      b.start = clamp_frame(frames, c->frame_count);
      if (less(p->value, b.start)) p->value = b.start;
      break;
    case PLAYBACK_CMD_NO_LOOP:
      b.loop_mode = 0;
      break;
    case PLAYBACK_CMD_PLAY_FROM_START:
      p->value = b.start;
      // Must be cleared, as both step functions return early while it is set.
      b.at_limit = 0;
      b.active = 1;
      break;
    default:  // the delay
      p->delay = add(p->delay, frames);
      break;
  }
  return ZARN_OK;
}
