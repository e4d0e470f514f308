// Board sparks (particles sideways off the board, the flare at the board and the hot
// points of mode 4) and boost streaks (the ribbon behind the board and the ring of bars).
#include <stddef.h>
#include <string.h>

#include "game/rider/anim/anim_player.h"
#include "game/rider/effects/effect_math.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_binding.h"
#include "gfx/effects/emitter_state.h"
#include "host/common/status.h"

using namespace effect_math;

// EmitterState must fit in the space before RIDER_SPARK_FLARE. If it grows past that, the build
// stops here.
static_assert(sizeof(EmitterState) <= RIDER_SPARK_FLARE, "the visual build makes the flare state this large");

namespace {
constexpr float kFrame = 0.016666668f;  // 1/60
}

// Both sides are byte counts: the spark block is an array of four-byte words, so its length is
// multiplied by 4 while the copy offset is already in bytes.
static_assert(RIDER_SPARK_COPY + sizeof(RiderSparkParams) <= RIDER_SPARK_WORDS * 4, "the spark values follow the copy");
static_assert(offsetof(RiderEffectParams, streak_reserved) + sizeof(((RiderEffectParams*)nullptr)->streak_reserved) -
                      offsetof(RiderEffectParams, streaks) == sizeof(RiderBoostParams),
              "the boost block is the streak values, rates, flags and texture switches");

// The result points into p rather than at a copy, so it lives as long as p does. RIDER_SPARK_COPY
// is a byte offset and is divided by 4 to step through the words.
const RiderSparkParams* rider_spark_params_of(const RiderEffectParams* p) {
  return p ? reinterpret_cast<const RiderSparkParams*>(p->spark + RIDER_SPARK_COPY / 4) : nullptr;
}

// Reads the run of members from streaks to streak_reserved as one struct. The size check above
// must be kept when a member is added to either side, as this cast checks nothing.
const RiderBoostParams* rider_boost_params_of(const RiderEffectParams* p) {
  return p ? reinterpret_cast<const RiderBoostParams*>(p->streaks) : nullptr;
}

// ---- board sparks ---------------------------------------------------------------------------------

int rider_sparks_update(SparkRecord* rec, Rider* r, const RiderSparkParams* params, const RiderEffectView* view,
                        uint32_t rate, const SparkSurface* surfaces, uint32_t surface_count) {
  // A zero rate is refused because it is the divisor for the flare's time step.
  if (!rec || !r || !params || !view || !view->random || !surfaces || !surface_count || !rec->flare ||
      !rec->emitter || !rate)
    return ZARN_EINVAL;
  const int32_t kind = r->ground.surface_index;
  // The fixed limit and the table length both apply: kind 9 with a table of 9 surfaces is refused,
  // since the last valid index is 8.
  if (kind < 0 || kind > 18 || (uint32_t)kind >= surface_count) return ZARN_ERANGE;
  // The flare ages on each call that gets this far, before the speed and surface tests, so one
  // already burning keeps running after the rider slows down.
  int status = emitter_state_advance(rec->flare, divf(1.0f, (float)rate));
  if (status) return status;
  const RiderEffectSceneOps* scene = rider_effect_scene_ops();
  if (rec->refresh) {
    if (!rec->definitions || !view->view_transforms || !view->particle_context || !view->world_params)
      return ZARN_ENODATA;
    if (scene->particle_emitter_setup(rec->emitter, rec->definitions, view)) return ZARN_EIO;
  }
  // The three flags are rebuilt from zero on each pass. A return above this line leaves those of
  // the previous call in place.
  rec->burst = rec->emitting = rec->hot = 0;
  const float* v = r->ground.velocity.v;
  const float speed = length4(v);
  const int32_t mode = r->mode.mode;
  const SparkSurface& surface = surfaces[kind];
  // At or below this speed nothing is raised. Above it, kind 9 bursts in any mode, while other
  // surfaces need mode 4 and their own mode4_sparks.
  if (gt(speed, 277.77777f)) {
    if (surface.sparks) {
      rec->emitting = 1;
      if (mode == 4) rec->hot = 1;
    }
    if (kind == 9 || (mode == 4 && surface.mode4_sparks)) rec->burst = 1;
  }
  // The spawn point leads the contact point by a hundredth of the velocity: at speed 1000 it lies
  // 10 units ahead.
  madd4(rec->position, r->ground.contact_point.v, v, 0.01f);
  if (!rec->burst) {
    // The emitter is still stepped when there is no burst, with emit 0, so it gets its new
    // position and frame time.
    status = scene->particle_trail_emit(rec->emitter, rec->position, nullptr, nullptr, 0, kFrame);
  } else {
    float colour[4], cap;
    if (kind == 9) {
      set4(colour, 0.2156f, 0.18f, 0.137f, 1.0f);
      cap = 0.1f;
    } else {
      // Kind 9 has a fixed colour, so the slot and the colour table are checked just on this
      // branch.
      const int32_t slot = r->select.selection;
      if (slot < 0 || slot > 7 || !view->colours) return ZARN_ERANGE;
      const float* c = view->colours[slot].effect;
      set4(colour, mul(2.0f, c[1]), mul(2.0f, c[2]), mul(2.0f, c[3]), 1.0f);
      cap = 0.6f;
    }
    float w[4], vel[4], t[4];
    // The spread works out as carry * v + w * (1 - u). A draw of 0 throws the particle fully along
    // the side axis, 0.5 cancels the sideways part and 1 would reverse it.
    scale4(w, r->frame.axis_x.v, params->side_speed * speed);
    const float u = add(mul(effect_random_unit(view->random, EFFECT_RANDOM_FIRST), 2.0f), 0.0f);
    scale4(vel, v, params->velocity_carry);
    add4(vel, vel, w);
    scale4(t, w, u);
    sub4(vel, vel, t);
    // p is the chance of a particle in this call: speed 833.33 gives 0.05. The 0.1 cap is reached
    // at 1666.67 and the 0.6 cap at 10000. A p that compares neither less nor equal takes the cap.
    float p = mul(divf(speed, 1666.6667f), 0.1f);
    if (!(x87_compare_f32(p, cap) == X87_LESS || x87_compare_f32(p, cap) == X87_EQUAL)) p = cap;
    const int emit = lt(effect_random_unit(view->random, EFFECT_RANDOM_FIRST), p) ? 1 : 0;
    status = scene->particle_trail_emit(rec->emitter, rec->position, vel, colour, emit, kFrame);
  }
  if (status) return status;
  if (rec->emitting) {
    const float* m;
    if ((status = effect_bone_matrix(r, RIDER_BONE_BOARD_CHILD, 1, &m))) return status;
    float start[4], end[4];
    // Either switch, or boost time still running, selects the same first three components at both
    // ends, with just the last one falling from 153 to 102.
    if (params->switches[0] || params->switches[1] || gt(r->ground.boost_time_left, 0.0f)) {
      set4(start, 255, 0, 255, 153);
      set4(end, 255, 0, 255, 102);
    } else {
      set4(start, 77, 77, 255, 153);
      set4(end, 255, 51, 51, 102);
    }
    const float zero[4] = {0, 0, 0, 0};
    EmitterState* flare = rec->flare;
    emitter_state_set_colours(flare, start, end, zero, zero, 0.194f);
    set4(flare->drift, 0, 0, 400.0f, 0);
    const float a1[4] = {600.0f, 0, 0, 0}, a2[4] = {0, 600.0f, 0, 0}, a3[4] = {0, 0, 600.0f, 0};
    emitter_state_set_velocity(flare, zero, a1, a2, a3);
    float h1[4], h2[4];
    // The flare area is spanned by the first and third rows of the board matrix, long and narrow
    // (90 by 15) except in mode 4, where it is 10 by 10.
    scale4(h1, m, mode == 4 ? 10.0f : 90.0f);
    scale4(h2, m + 8, mode == 4 ? 10.0f : 15.0f);
    emitter_state_set_area(flare, rec->position, h1, h2);
  }
  if (rec->hot) {
    // Hot points show just on calls whose draw exceeds 0.7, which makes them flicker. A draw of
    // 0.5 below gives size 25 and offset 0. One offset serves all three axes, so the points lie on
    // a diagonal through the spawn point.
    if (gt(effect_random_unit(view->random, EFFECT_RANDOM_FIRST), 0.7f)) {
      for (int k = 0; k < 3; k++) {
        rec->sizes[k] = add(mul(effect_random_unit(view->random, EFFECT_RANDOM_FIRST), 10.0f), 20.0f);
        const float d = sub(mul(effect_random_unit(view->random, EFFECT_RANDOM_SECOND), 8.0f), 4.0f);
        const float off[4] = {d, d, d, 0.0f};
        add4(rec->points[k], rec->position, off);
      }
    } else {
      rec->hot = 0;
    }
  }
  return 0;
}

// ---- boost streaks --------------------------------------------------------------------------------

namespace {

// Stores the two hands, relative to 0.7 of the hips position, as the newest bar and moves the
// texture scroll. The ring must already have its head in range.
int set_head_bar(BoostStreaks* s, const Rider* r, float speed, float rate) {
  const float *hips, *left, *right;
  int status = effect_bone_matrix(r, RIDER_BONE_HIPS, 0, &hips);
  if (!status) status = effect_bone_matrix(r, RIDER_BONE_HAND_LEFT, 0, &left);
  if (!status) status = effect_bone_matrix(r, RIDER_BONE_HAND_RIGHT, 0, &right);
  if (status) return status;
  const float* o = r->frame.axis_x.v;
  float h[4];
  scale4(h, hips + 12, 0.7f);
  const float *L = left + 12, *R = right + 12;
  // The hand lying lower along the side axis goes to end 0. The update pushes end 0 down that axis
  // and end 1 up it, so a swapped pair would shrink instead of widen.
  const bool left_first = lt(dot4(L, o), dot4(R, o));
  float(*bar)[4] = s->ring[s->ring_head];
  sub4(bar[0], left_first ? L : R, h);
  sub4(bar[1], left_first ? R : L, h);
  s->ring_valid[s->ring_head] = 1;
  float sc = sub(s->scroll, mul(mul(speed, rate), kFrame));
  // One correction covers a step of up to 1: scroll 0.2 less 0.5 gives -0.3 and wraps to 0.7.
  if (lt(sc, 0.0f)) sc = add(sc, 1.0f);
  if (gt(sc, 1.0f)) sc = sub(sc, 1.0f);
  s->scroll = sc;
  return 0;
}

// head is the newest entry and age grows with the index: with 30 slots, head 28 and count 5 give
// slot 2. Needs a count of at least 1.
int oldest(const BoostStreaks* s) { return (s->head + s->count - 1) % (int32_t)BOOST_HISTORY; }

}  // namespace

// Sets texture, intensity, alpha and width first, then moves the ring of bars, adds a ribbon entry
// and last trims the ribbon to the new intensity. An error return leaves the steps already taken
// in place.
int rider_boost_update(BoostStreaks* s, Rider* r, const AnimDirectory*, const RiderBoostParams* p,
                       const RiderEffectView* view) {
  if (!s || !r || !p || !view || !s->ring) return ZARN_EINVAL;
  const RiderGroundValues& g = r->ground;
  const int32_t mode = r->mode.mode;
  const bool boosting = mode == 1 && (gt(g.push_factor, 0.0f) || gt(g.push_enable, 0.0f));
  // s->air still holds the previous call's state here, so ring and ribbon are dropped once, on the
  // call that leaves mode 1. It must be tested before it is overwritten below.
  if (mode != 1 && s->air) {
    s->ring_count = 0;
    s->total_length = 0.0f;
    s->count = 0;
  }
  s->air = mode == 1;
  const int32_t fade = g.trick_meter_level;
  float rate;
  // The first match wins, so level 11 beats an active push. Without push or texture switches,
  // level 10 gives 59, level 5 gives 58 and level 4 gives 57.
  if (fade == 11) s->texture = 61, rate = p->rates[2];
  else if (gt(g.push_enable, 0.01f) || p->textures[0]) s->texture = 60, rate = p->rates[3];
  else if (fade > 9 || p->textures[1]) s->texture = 59, rate = p->rates[2];
  else if (fade > 4 || p->textures[2]) s->texture = 58, rate = p->rates[1];
  else s->texture = 57, rate = p->rates[0];
  const float speed = length4(g.velocity.v);
  if (boosting) {
    // The stronger push, clamped to 0..1, blends from values[5] to values[4] for intensity and
    // from values[7] to values[6] for width.
    float k = gt(g.push_factor, g.push_enable) ? g.push_factor : g.push_enable;
    if (lt(k, 0.0f)) k = 0.0f;
    if (gt(k, 1.0f)) k = 1.0f;
    s->intensity = mul(divf(speed, 3333.3335f), add(mul(sub(p->values[4], p->values[5]), k), p->values[5]));
    s->alpha = 1.0f;
    s->width = fade == 11 ? 50.0f : add(mul(sub(p->values[6], p->values[7]), k), p->values[7]);
  } else {
    // The decay is per call, not per second: after ten calls about 60 percent is left.
    s->intensity = mul(s->intensity, 0.95f);
    s->alpha = mul(s->alpha, 0.95f);
    s->width = mul(s->width, 0.95f);
  }
  int status;
  if (p->switches[0]) {
    if (boosting) {
      if (s->ring_head < 0 || s->ring_head > 19) return ZARN_ERANGE;
      const float* o = r->frame.axis_x.v;
      const int32_t old = s->ring_head;
      s->ring_head = old == 19 ? 0 : old + 1;
      if (s->ring_count < s->ring_max) s->ring_count++;
      // The new slot starts as a copy of the old head. That copy stands while ring_count is still
      // zero or below, since the head bar is set just for a positive count.
      memcpy(s->ring[s->ring_head], s->ring[old], sizeof s->ring[0]);
      s->ring_valid[s->ring_head] = s->ring_valid[old];
      // Bars spread before the new head is written, so a fresh bar starts at hand width. Ten
      // boosting calls move each end 14 units outwards.
      for (uint32_t i = 0; i < BOOST_RING; i++) {
        if (!s->ring_valid[i]) continue;
        madd4(s->ring[i][0], s->ring[i][0], o, -1.4f);
        madd4(s->ring[i][1], s->ring[i][1], o, 1.4f);
      }
      if (s->ring_count > 0 && (status = set_head_bar(s, r, speed, rate))) return status;
    } else if (s->ring_count >= 2) {
      // The head stays where it is and the count shrinks, so bars vanish from the old end while
      // the newest still follows the hands.
      s->ring_count--;
      if (s->ring_head < 0 || s->ring_head > 19) return ZARN_ERANGE;
      if ((status = set_head_bar(s, r, speed, rate))) return status;
    } else {
      // Negative counts climb back towards zero: -5 becomes -4 and -2 becomes -1, while -1, 0 and
      // 1 become 0.
      s->ring_count = s->ring_count <= -2 ? s->ring_count + 1 : 0;
    }
  }
  if ((gt(s->intensity, 0.0f) || gt(s->total_length, 0.0f)) && gt(speed, 0.0f)) {
    if (s->count < 0 || s->count > 30 || s->head < 0 || s->head > 29) return ZARN_ERANGE;
    const float* m;
    if ((status = effect_bone_matrix(r, RIDER_BONE_BOARD_CHILD, 0, &m))) return status;
    // When the history is full, the new head lands on the oldest slot: head 5 moves to 4, which is
    // also the oldest. Its length must leave the total before it is overwritten.
    if (s->count == (int32_t)BOOST_HISTORY) s->total_length = sub(s->total_length, s->history[oldest(s)].length);
    else s->count++;
    s->head = (s->head + 29) % (int32_t)BOOST_HISTORY;
    const float* pos = r->position.bounds.position.v;
    float d = 0.0f, t[4];
    // The first entry has no predecessor and last_position is stale, so its distance stays 0.
    if (s->count >= 2) {
      sub4(t, pos, s->last_position);
      t[3] = 0.0f;
      d = length4(t);
    }
    copy4(s->last_position, pos);
    // Each entry holds the distance to the next newer one, so the head holds 0 and the measured
    // step goes to the entry behind it. Dropping the oldest then removes exactly its own segment.
    s->history[s->head].length = 0.0f;
    s->history[(s->head + 1) % (int32_t)BOOST_HISTORY].length = d;
    s->total_length = add(s->total_length, d);
    float E[4], F[4], W[4], corner[4][4];
    copy4(E, m);
    // The flip swaps the ends, which decides the corners that the preference for 0 and 1 below
    // favours.
    if (g.travel_stance) scale4(E, E, -1.0f);
    scale4(F, E, p->values[0]);
    scale4(W, m + 8, p->values[1]);
    const float* D = m + 12;
    // Corners 0 and 1 lie at D + F and corners 2 and 3 at D - F; the even ones are on the -W side.
    add4(t, D, F), sub4(corner[0], t, W), add4(corner[1], t, W);
    sub4(t, D, F), sub4(corner[2], t, W), add4(corner[3], t, W);
    if (r->select.grab_kind) {
      const AnimPlayer* player = static_cast<const AnimPlayer*>(r->skeleton.anim.player);
      if (!player) return ZARN_ENODATA;
      const int32_t clip = player->current[2];
      // During a grab one end of the footprint is shifted by 150 along E; the clip decides which
      // end.
      if ((clip >= 23 && clip <= 28) || clip == 37 || clip == 38) {
        madd4(corner[2], corner[2], E, 150.0f);
        madd4(corner[3], corner[3], E, 150.0f);
      } else {
        madd4(corner[0], corner[0], E, -150.0f);
        madd4(corner[1], corner[1], E, -150.0f);
      }
    }
    const float* n = g.ground_normal.v;
    const float* ground = g.contact_point.v;
    float I[4];
    cross4(I, g.velocity.v, n);
    // Keeps the side axis facing as it did last time, so edges a and b don't trade places and
    // twist the ribbon. A zero last_side gives 0 and no flip.
    if (lt(dot4(I, s->last_side), 0.0f)) scale4(I, I, -1.0f);
    copy4(s->last_side, I);
    float q[4], largest = 0.0f;
    for (int k = 0; k < 4; k++) {
      sub4(t, corner[k], ground);
      q[k] = dot4(t, I);
      if (gt(absf(q[k]), largest)) largest = absf(q[k]);
    }
    // Scaling by the largest offset brings the values into -1..1, so the 0.5 margins below mean
    // half of that offset.
    for (float& x : q) x = divf(x, largest);
    int lo, hi;
    // Corners 0 and 1 are favoured: with q of -0.6, 0.3, -1 and 0.1, corner 0 wins because -0.6 is
    // below -1 + 0.5, although corner 2 lies further out.
    if (lt(q[0], q[1]) && lt(q[0], add(q[2], 0.5f)) && lt(q[0], add(q[3], 0.5f))) lo = 0;
    else if (lt(q[1], q[0]) && lt(q[1], add(q[2], 0.5f)) && lt(q[1], add(q[3], 0.5f))) lo = 1;
    else if (lt(q[2], q[0]) && lt(q[2], q[1]) && lt(q[2], q[3])) lo = 2;
    else lo = 3;
    // Written so that a NaN on either side gives false, which a bare !lt would not.
    auto ge = [](float a, float b) { return !lt(a, b) && a == a && b == b; };
    if (ge(q[0], q[1]) && ge(q[0], sub(q[2], 0.5f)) && ge(q[0], sub(q[3], 0.5f))) hi = 0;
    else if (ge(q[1], q[0]) && ge(q[1], sub(q[2], 0.5f)) && ge(q[1], sub(q[3], 0.5f))) hi = 1;
    else if (ge(q[2], q[0]) && ge(q[2], q[1]) && ge(q[2], q[3])) hi = 2;
    else hi = 3;
    float drop[4];
    sub4(t, corner[lo], ground);
    // Slides the corner along the normal to 10 units above the ground plane: with a unit normal, a
    // corner 35 above it moves down by 25.
    madd4(drop, corner[lo], n, -(dot4(t, n) - 10.0f));
    memcpy(s->history[s->head].a, drop, sizeof s->history[0].a);
    sub4(t, corner[hi], ground);
    madd4(drop, corner[hi], n, -(dot4(t, n) - 10.0f));
    memcpy(s->history[s->head].b, drop, sizeof s->history[0].b);
  }
  // Intensity doubles as the greatest ribbon length. With intensity 100, total 130 and an oldest
  // segment of 40, one entry goes and 90 remains. Above 1, three entries are kept whatever their
  // length.
  const int32_t keep = gt(s->intensity, 1.0f) ? 3 : 0;
  while (s->count > keep && lt(s->intensity, s->total_length)) {
    s->total_length = sub(s->total_length, s->history[oldest(s)].length);
    s->count--;
  }
  return 0;
}

int boost_ring_check(const BoostStreaks* s) {
  if (!s || !s->ring) return ZARN_EINVAL;
  if (s->ring_count > (int32_t)BOOST_RING || s->ring_head < 0 || s->ring_head > 19) return ZARN_ERANGE;
  // Walks back from the head with wrap: head 1 and count 3 test slots 1, 0 and 19. A zero or
  // negative count tests none.
  for (int32_t k = 0; k < s->ring_count; k++)
    if (!s->ring_valid[(s->ring_head - k + (int32_t)BOOST_RING) % (int32_t)BOOST_RING]) return ZARN_ENODATA;
  return 0;
}
