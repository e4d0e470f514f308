/*
 * Matches a player's button presses against a table of tap counts and, while the match stands,
 * keeps granting boost and steering the rider's velocity. Events are marked as bits on the record;
 * the frame step then consumes them, looks up the profile and applies the outcome to the rider's
 * ground values. A separate pair of calls works on the snow emitters, setting which are enabled
 * and keeping the strongest impact. Float arithmetic goes through the x87 helpers.
 */
#include "game/rider/model/rider_sequence.h"

#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/rider/record/rider_record.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"

namespace {

constexpr int kInvalid = 22, kRange = 34;
constexpr uint8_t kTap = 0x10, kSeparator = 0x20, kThird = 0x40;

// Each operation is rounded to a float before the next one, so regrouping or merging these calls
// can change the low bits of a result.
float F(double v) { return x87_store_f32(v); }
float mul(float a, float b) { return F(x87_mul_f32_f32(a, b)); }
float sub(float a, float b) { return F(x87_sub_f32_f32(a, b)); }
float add(float a, float b) { return F(x87_add_f32(x87_load_f32(a), b)); }

// The length over all four components.
float length4(const float v[4]) {
  float u = mul(v[0], v[0]);
  for (int i = 1; i < 4; i++) u = add(u, mul(v[i], v[i]));
  return x87_sqrt_f32(u);
}

// c2 x (c1 - u x r x r) x r x v per lane, u the dot product and r its approximate
// reciprocal root: the settings' one-step normalise.
void normalise4(float out[4], const float v[4], const float c1[4], const float c2[4]) {
  float u = mul(v[0], v[0]);
  for (int i = 1; i < 4; i++) u = add(u, mul(v[i], v[i]));
  const float r = x87_rsqrt_estimate_f32(u);
  for (int i = 0; i < 4; i++) {
    // One refining step on the estimate. With constants 3 and 0.5 and a vector of length 2, u is 4
    // and r about 0.5, so t is 2 and the factor 0.5 x 2 x 0.5 gives 0.5, the reciprocal length.
    const float t = sub(c1[i], mul(mul(u, r), r));
    out[i] = mul(mul(mul(c2[i], t), r), v[i]);
  }
}

void scale4(float out[4], const float v[4], float s) {
  for (int i = 0; i < 4; i++) out[i] = mul(v[i], s);
}

// Steers the velocity once toward the speed cap, then toward the ground's forward vector.
void steer(RiderGroundValues* g, const float* c1, const float* c2, const float* fallback) {
  float* v = g->velocity.v;
  float n[4];
  float s = length4(v);
  if (s < g->speed_cap && s != 0.0f) {
    const float a = g->speed_approach;
    // Moves the speed part of the way to the cap: speed 10, cap 20 and approach 0.25 give 7.5 + 5
    // = 12.5. A speed at or above the cap is left alone.
    const float target = add(mul(sub(1.0f, a), s), mul(g->speed_cap, a));
    normalise4(n, v, c1, c2);
    scale4(v, n, target);
    s = length4(v);
  }
  const float h = g->heading_pull;
  const float* f = g->ground_forward.v;
  // The comparisons are negated so that a NaN length also returns here. Both vectors need some
  // length before they are normalised.
  if (h == 0.0f || !(length4(f) > 0.001f) || !(length4(v) > 0.0001f)) return;
  float nf[4], a[4], b[4];
  normalise4(n, v, c1, c2);
  normalise4(nf, f, c1, c2);
  // Blends the two directions by weight: at speed 10 and pull 0.2, 8 goes along the velocity and 2
  // along the ground's forward. The sum is not rescaled, so the speed falls when the directions
  // differ.
  scale4(a, n, mul(sub(1.0f, h), s));
  scale4(b, nf, mul(s, h));
  for (int i = 0; i < 4; i++) v[i] = add(a[i], b[i]);
  // Only NaN differs from itself; the whole vector is then replaced.
  if (v[0] != v[0]) memcpy(v, fallback, sizeof g->velocity.v);
}

void grant(RiderGroundValues* g, uint8_t toggle) {
  // Level 11 doubles as the mark of a grant, which the take-back looks for.
  g->trick_meter_level = 11;
  g->free_flight = toggle;
  g->boost_gauge = 1.0f;
  g->boost_time_left = 60.0f;
  g->push_enable = 60.0f;
  g->second_timer = 60.0f;
  g->boost_mode = 0;
}

void take_back(RiderGroundValues* g) {
  g->free_flight = 1;
  // Runs on every frame without a complete sequence, so a meter at any other level keeps its boost
  // values; only free_flight is set regardless.
  if (g->trick_meter_level != 11) return;
  g->trick_meter_level = 0;
  g->boost_gauge = 0.0f;
  g->boost_time_left = 0.0f;
  g->push_enable = 0.0f;
  g->second_timer = 0.0f;
  g->boost_mode = 1;
}

}  // namespace

void rider_sequence_event(RiderButtonSequence* record, uint32_t kind) {
  if (!record || kind > 2) return;
  // Kinds 0, 1 and 2 set 0x10, 0x20 and 0x40. Repeats before the next update merge, so two taps
  // between updates count as one.
  record->flags = (uint8_t)(record->flags | (1u << (4 + kind)));
}

int rider_sequence_update(RiderButtonSequence* record, RiderSequenceTable* table) {
  if (!record || !table) return kInvalid;
  const uint8_t events = record->flags & RIDER_SEQUENCE_EVENTS;
  const uint8_t handled = record->flags & RIDER_SEQUENCE_HANDLED;
  record->flags &= (uint8_t)~RIDER_SEQUENCE_EVENTS;
  if (!events) {
    // An update without events rearms the record. Taps pending in updates 1, 2 and 4 but not in 3
    // count as two presses.
    record->flags &= (uint8_t)~RIDER_SEQUENCE_HANDLED;
    return 0;
  }
  if (handled) return 0;  // one event per press
  record->flags |= RIDER_SEQUENCE_HANDLED;
  switch (record->state) {
    case RIDER_SEQUENCE_MATCHING:
      // The tap is counted before the separator is judged, so a press carrying both belongs to the
      // group being closed: two taps and then such a press match a count of 3.
      if (events & kTap) record->taps++;
      if (events & kSeparator) {
        if (record->separator >= RIDER_SEQUENCE_SEPARATORS) return kRange;
        if ((int32_t)record->taps != table->taps[record->separator]) {
          record->state = RIDER_SEQUENCE_FAILED;
        } else {
          record->taps = 0;
          if (++record->separator == RIDER_SEQUENCE_SEPARATORS) {
            record->state = RIDER_SEQUENCE_COMPLETE;
            record->separator = 0;
          }
        }
      }
      break;
    case RIDER_SEQUENCE_COMPLETE:
      // The order matters: both events together start the countdown, and the third alone flips the
      // toggle.
      if ((events & kSeparator) && (events & kThird))
        table->countdown = 8;
      else if (events & kThird)
        record->flags ^= RIDER_SEQUENCE_TOGGLE;
      break;
    case RIDER_SEQUENCE_FAILED:
      // Zeroing also returns the state to matching, so a failed sequence starts over from the
      // first group.
      if (events & kThird) memset(record, 0, sizeof *record);
      break;
    default:
      break;
  }
  return 0;
}

void rider_emitters_enable(RiderEmitterEnables* set, int32_t mode, int32_t flag) {
  if (!set) return;
  const uint8_t l = set->local_variant ? 1 : 0;
  uint8_t* e = set->enabled;
  if (mode == 1 || mode == 0) {
    e[0] = e[5] = e[6] = 1;
    e[1] = e[2] = e[3] = e[7] = e[8] = l;
    // Together with the lines around it this writes all ten bytes, so nothing remains from an
    // earlier mode.
    e[4] = mode == 0 ? (uint8_t)((flag || l) ? 1 : 0) : 0;
    e[9] = mode == 0 ? l : 0;
    return;
  }
  memset(e, 0, RIDER_EMITTERS);
  e[5] = 1;
  e[6] = l;
}

int rider_effect_impact_note(RiderEmitterEnables* set, const float position[4], const float normal[4], float strength,
                             int32_t kind, int32_t flag, int scope_kept, int* kept) {
  if (!set || !position || !normal || !kept) return kInvalid;
  *kept = 0;
  float s = strength < 0.0f ? -strength : strength;
  // Written as a negation so that a NaN strength is refused, as an equal one is.
  if (!(s > set->impact_strength)) return 0;
  double sum = 0.0;
  for (int i = 0; i < 4; i++) {
    const float d = F(x87_sub_f32_f32(set->impact_position[i], position[i]));
    sum = x87_add(sum, x87_mul_f32_f32(d, d));
  }
  const float distance = x87_sqrt_f32(F(sum));
  const float near_limit = set->local_variant ? 100.0f : 180.0f;
  if (!(distance > near_limit) && !scope_kept) return 0;
  // Doubled only after the comparison, so a stored impact is harder to displace: 30 is kept as 60,
  // and a later 50 is refused.
  if (flag == 0) s = F(x87_add_f32(x87_load_f32(s), s));
  set->impact_strength = s;
  memcpy(set->impact_position, position, sizeof set->impact_position);
  memcpy(set->impact_normal, normal, sizeof set->impact_normal);
  set->impact_kind = kind;
  set->impact_flag = flag;
  *kept = 1;
  return 0;
}

int rider_sequence_step(const RiderSequenceStep* st, int* out) {
  if (out) *out = 0;
  if (!st || !out || !st->record || !st->table || !st->rider || !st->data || !st->constants[0] ||
      !st->constants[1] || !st->fallback)
    return kInvalid;
  if (!st->human) return 0;
  RiderButtonSequence* record = st->record;
  // Started at 8, the countdown wipes the record on the next seven frames and rests at 1. Wiping
  // before the update also discards the events pending in those frames.
  if (st->table->countdown > 1) {
    memset(record, 0, sizeof *record);
    st->table->countdown--;
  }
  int status = rider_sequence_update(record, st->table);
  if (status) return status;
  ProfileState* profile = nullptr;
  int error = 0;
  // The profile itself is not used further, but without one neither the grant nor the take-back
  // runs.
  if (!game_data_get_profile(st->data, &profile, &error) || !profile) return error ? error : 5;
  return rider_sequence_apply(record, st->rider, st->sequence_disabled, st->constants, st->fallback, out);
}

int rider_sequence_apply(RiderButtonSequence* record, Rider* rider, uint8_t sequence_disabled,
                         const float* const constants[2], const float* fallback, int* out) {
  if (out) *out = 0;
  if (!record || !rider || !constants || !constants[0] || !constants[1] || !fallback || !out) return kInvalid;
  if (sequence_disabled) {
    // Only the record is cleared; the ground values stay as they are, and a granted boost is taken
    // back on a later frame with the sequence enabled.
    memset(record, 0, sizeof *record);
    return 0;
  }
  RiderGroundValues* g = &rider->ground;
  if (record->state != RIDER_SEQUENCE_COMPLETE) {
    take_back(g);
    return 0;
  }
  // Repeated on each complete frame, which keeps the gauge and timers full. The steer additionally
  // needs a positive push factor.
  grant(g, (record->flags & RIDER_SEQUENCE_TOGGLE) ? 1 : 0);
  if (g->push_factor > 0.0f) steer(g, constants[0], constants[1], fallback);
  *out = 1;
  return 0;
}
