// The board trail: the two outer board edges laid on the ground as the newest segment of
// the rider's strip, a new segment whenever the rider has moved far enough or turned.
#include <stdlib.h>
#include <string.h>

#include "game/rider/anim/anim_player.h"
#include "game/rider/effects/effect_math.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_binding.h"
#include "host/common/status.h"

using namespace effect_math;

namespace {

constexpr uint32_t N = TRAIL_SEGMENTS;

// Adding N before subtracting keeps the unsigned index from wrapping below zero; k must not exceed
// h + N.
uint32_t prev(uint32_t h, uint32_t k = 1) { return (h + N - k) % N; }

void put(RiderTrail* b, uint32_t row, uint32_t seg, const float p[4]) {
  memcpy(b->positions[row][seg], p, 3 * sizeof(float));
  b->point_flags[row][seg] = 1;
}
// Stored points have three floats, so w is set to 0 to keep it out of the dot4 products taken on
// differences of points.
void get(const RiderTrail* b, uint32_t row, uint32_t seg, float out[4]) {
  memcpy(out, b->positions[row][seg], 3 * sizeof(float));
  out[3] = 0.0f;
}
// Row `to` of a point takes the position and flag of row `from`.
void row_copy(RiderTrail* b, uint32_t seg, uint32_t to, uint32_t from) {
  memcpy(b->positions[to][seg], b->positions[from][seg], 3 * sizeof(float));
  b->point_flags[to][seg] = b->point_flags[from][seg];
}
// The strip's open end folded into its edges: fringes take their edge's point.
void fold(RiderTrail* b, uint32_t seg) {
  // Rows 3 and 4 must be filled before 2 and 5, which copy from them. Afterwards rows 0, 2 and 3
  // share one point and rows 1, 4 and 5 the other.
  row_copy(b, seg, 3, 0);
  row_copy(b, seg, 2, 3);
  row_copy(b, seg, 4, 1);
  row_copy(b, seg, 5, 4);
}
// Every row of `seg` takes row 1 of `from` whole; both points fade out.
void close_on(RiderTrail* b, uint32_t seg, uint32_t from) {
  for (uint32_t r = 0; r < TRAIL_ROWS; r++) {
    memcpy(b->positions[r][seg], b->positions[1][from], 3 * sizeof(float));
    b->point_flags[r][seg] = b->point_flags[1][from];
    b->colours[r][seg] = b->colours[1][from];
    b->point_marks[r][seg] = b->point_marks[1][from];
  }
  for (uint32_t r = 0; r < TRAIL_ROWS; r++) {
    // The low byte is the one pack_colour fills from the fourth component; clearing it leaves the
    // other three as they were.
    b->colours[r][seg] &= ~0xFFu;
    b->colours[r][from] &= ~0xFFu;
    b->point_marks[r][seg] |= TRAIL_FLAG_FADED;
    b->point_marks[r][from] |= TRAIL_FLAG_FADED;
  }
}

// Packs the first component into the highest byte. Values are clamped before the cast and the
// fraction is dropped: 0.5 gives 127.5 and is stored as 127.
uint32_t pack_colour(const float c[4]) {
  uint32_t out = 0;
  for (int i = 0; i < 4; i++) {
    float v = mul(c[i], 255.0f);
    if (!gt(v, 0.0f)) v = 0.0f;
    if (gt(v, 255.0f)) v = 255.0f;
    out = out << 8 | (uint32_t)v;
  }
  return out;
}

bool scope_grounded(const Rider* r) {
  const RiderGroundValues& g = r->ground;
  return g.scope_driven && g.bone_origin && g.grounded && !g.scope_second;
}

int32_t layer_clip(const Rider* r, uint32_t layer) {
  const AnimPlayer* p = static_cast<const AnimPlayer*>(r->skeleton.anim.player);
  return p ? p->current[layer] : (int32_t)ANIM_ID_NONE;
}

// Reads the translation at elements 12 to 15 of the matrix in the model's skins table. On failure
// out is left unwritten.
int bone_position(const Rider* r, uint32_t bone, float out[4]) {
  const float* m;
  const int status = effect_bone_matrix(r, bone, 1, &m);
  if (!status) copy4(out, m + 12);
  return status;
}

}  // namespace

namespace {

// Whether the trail is laid this step, through the record's factor rule: the surface kind
// first (34 above 18), then the rule over the rider's fields.
int trail_active(RiderTrail* s, const Rider* r, const AnimDirectory* bank, const RiderTrailParams* p, int* active) {
  *active = 0;
  const int32_t kind = r->ground.surface_index;
  if (kind < 0 || kind >= (int32_t)RIDER_SURFACE_KINDS) return ZARN_ERANGE;
  const RiderGroundValues& g = r->ground;
  RiderTrailFactorInputs in = {&r->mode.mode,
                               &r->mode.tumble_airborne,
                               &g.surface_index,
                               &g.scope_driven,
                               &g.scope_second,
                               &g.bone_origin,
                               &g.grounded,
                               static_cast<const AnimPlayer*>(r->skeleton.anim.player),
                               bank,
                               {&p->depth_kinds[0], &p->depth_kinds[1], &p->depth_kinds[2], &p->depth_kinds[3]}};
  return rider_trail_factor_select(s, &in, active);
}

}  // namespace

namespace {

// The first of the first three corners whose offset along the side beats every other
// corner's, else the fourth: with gt the corner farthest along the side, with lt the nearest.
int first_beating_all(const float d[4], bool (*beats)(float, float)) {
  for (int i = 0; i < 3; i++) {
    bool all = true;
    for (int j = 0; j < 4; j++)
      if (j != i && !beats(d[i], d[j])) all = false;
    if (all) return i;
  }
  return 3;
}

// E is the travel direction laid into the ground plane, S the side direction across it, n the
// ground normal and ground the contact point.
struct TrailFrame {
  float E[4], S[4], n[4], ground[4];
  float speed;
};

// Rewrites the two newest segments on each active step. The head h gets the board's edge points
// with its fringes folded in; B, just behind it, gets the full cross-section, ordered across the
// strip as rows 2, 0, 3, 4, 1, 5.
int write_segment(RiderTrail* s, const Rider* r, const RiderTrailParams* p, const RiderEffectView* view,
                  const TrailFrame& f, const float Pc[4], const float Pb[4], const float Qc[4], const float Qb[4]) {
  RiderTrail* b = s;
  const uint32_t h = (uint32_t)s->head, B = prev(h);
  put(b, 0, h, Pc), put(b, 2, h, Pc), put(b, 3, h, Pc);
  put(b, 1, h, Pb), put(b, 4, h, Pb), put(b, 5, h, Pb);
  float u[4], e[4], C[4], F[4], H[4], fu[4], t[4];
  sub4(u, Qb, Qc);
  normalise4(u, u, view->rsqrt_three, view->rsqrt_half);
  scale4(e, u, p->edge_spread);
  // Only a negative ground height counts. At -4 the fringe factor becomes 10 + 4 = 14, rows 3 and
  // 4 drop 4 along the normal and the fringes drop 8, since F is added to them twice.
  const float hh = lt(r->ground.ground_height, 0.0f) ? r->ground.ground_height : 0.0f;
  scale4(fu, u, p->fringe_spread);
  scale4(C, fu, sub(10.0f, hh));
  scale4(F, f.n, hh);
  scale4(H, f.n, s->lift);
  sub4(t, Qc, C), add4(t, t, F), add4(t, t, F), put(b, 2, B, t);
  madd4(t, Qc, e, -s->scale[0]), add4(t, t, H), put(b, 0, B, t);
  add4(t, Qc, F), put(b, 3, B, t);
  add4(t, Qb, F), put(b, 4, B, t);
  madd4(t, Qb, e, s->scale[1]), add4(t, t, H), put(b, 1, B, t);
  add4(t, C, Qb), add4(t, t, F), add4(t, t, F), put(b, 5, B, t);
  const int status = rider_effect_scene_ops()->trail_segment_texture(s, B, p->texture);
  if (status) return status;
  const uint32_t colour = pack_colour(view->colours[r->select.selection].effect);
  for (uint32_t row = 0; row < TRAIL_ROWS; row++) {
    b->colours[row][B] = b->colours[row][h] = colour;
    b->point_marks[row][B] = b->point_marks[row][h] = TRAIL_FLAG_WRITTEN;
  }
  return 0;
}

// Keeps the head ahead of B, opens a strip if none is running and, when a point is due, freezes B
// and moves the head on by one.
int advance(RiderTrail* s, const Rider* r, const RiderTrailParams* p, const RiderEffectView* view,
            const TrailFrame& f) {
  RiderTrail* b = s;
  const uint32_t h = (uint32_t)s->head, B = prev(h);
  if (!b->point_flags[0][B] || !b->point_flags[1][B] || !b->point_flags[0][h] || !b->point_flags[1][h])
    return ZARN_ENODATA;
  float a0[4], a1[4], h0[4], h1[4], d[4], t[4];
  get(b, 0, B, a0), get(b, 1, B, a1), get(b, 0, h, h0), get(b, 1, h, h1);
  sub4(d, h0, a0);
  const float m0 = dot4(d, f.E);
  sub4(d, h1, a1);
  const float m1 = dot4(d, f.E);
  // A negative value means the head's edge lies behind B's edge along the travel, which would fold
  // the strip back over itself. If both do, the head is set 5 units ahead of B; if one does, that
  // edge takes the other's point and the segment narrows to a tip.
  if (lt(m0, 0.0f) && lt(m1, 0.0f)) {
    madd4(t, a0, f.E, 5.0f), put(b, 3, h, t), put(b, 2, h, t), put(b, 0, h, t);
    madd4(t, a1, f.E, 5.0f), put(b, 4, h, t), put(b, 5, h, t), put(b, 1, h, t);
  } else if (lt(m0, 0.0f)) {
    put(b, 3, h, h1), put(b, 2, h, h1), put(b, 0, h, h1);
  } else if (lt(m1, 0.0f)) {
    put(b, 4, h, h0), put(b, 5, h, h0), put(b, 1, h, h0);
  }
  const bool starting = s->state == 0;
  if (starting) {
    // The start had moved the head on by three, so the slot two back is still unused. It collapses
    // onto B's row 1 with a zero low colour byte, and B is folded, so the strip opens from a faded
    // point.
    close_on(b, prev(h, 2), B);
    fold(b, B);
    s->count = s->count + 3 > (int32_t)N ? (int32_t)N : s->count + 3;
    s->state = 1;
  }
  const RiderGroundValues& g = r->ground;
  if (rider_trail_point_due(s, f.ground, g.scope_driven, g.scope_second, g.bone_origin,
                            dot4(s->last_direction, f.E))) {
    copy4(s->last_side, f.S);
    if (s->count >= 3) {
      const uint32_t h2 = prev(h, 2), h3 = prev(h, 3);
      // A strip starting for the first time has nothing three segments back yet: its only
      // points are the three the start laid (the record's flags are set from creation).
      const bool fresh = starting && s->count <= 3;
      // The reversal test needs both edges two and three segments back. Only a starting strip may
      // lack them; a running one reports ZARN_ENODATA.
      const bool held = !fresh && b->point_flags[0][h2] && b->point_flags[1][h2] && b->point_flags[0][h3] &&
                        b->point_flags[1][h3];
      if (!held && !starting) return ZARN_ENODATA;
      float x[4], y[4], z[4], v1[4], v2[4];
      bool cut = false;
      for (uint32_t row = 0; held && row < 2; row++) {
        get(b, row, B, x), get(b, row, h2, y), get(b, row, h3, z);
        sub4(v1, x, y), sub4(v2, y, z);
        // Compares the last two steps of each edge; a negative product means that edge doubled
        // back, and the strip is cut at h2.
        if (lt(dot4(v1, v2), 0.0f)) cut = true;
      }
      if (cut) {
        if (s->cut_cursor < 0 || s->cut_cursor > (int32_t)TRAIL_GAPS - 1) return ZARN_ERANGE;
        s->cuts[s->cut_cursor] = (int16_t)h2;
        s->cut_cursor = (s->cut_cursor + 1) % (int32_t)TRAIL_GAPS;
      } else if (held) {
        // Slots are reused as the ring turns, so a cut noted for this slot on an earlier lap must
        // be removed or the new strip would break there.
        for (int16_t& gap : s->cuts)
          if (gap == (int16_t)h2) {
            gap = -1;
            break;
          }
      }
    }
    const float u1 = effect_random_unit(view->random, EFFECT_RANDOM_FIRST);
    // Gives 1 plus a random share of the jitter range: range 0.5 and draw 0.5 give 1.25. These
    // scale the spread of rows 0 and 1 until the next point is laid.
    s->scale[0] = add(add(mul(sub(p->jitter_range, 0.0f), u1), 1.0f), 0.0f);
    const float u2 = effect_random_unit(view->random, EFFECT_RANDOM_FIRST);
    s->scale[1] = add(add(mul(sub(p->jitter_range, 0.0f), u2), 1.0f), 0.0f);
    const uint32_t nh = (h + 1) % N;
    s->head = (int32_t)nh;
    if (s->count < (int32_t)N) s->count++;
    // The new head starts as a copy of the old one. On the next step the old head is B and gets
    // its full cross-section, while the old B is no longer rewritten.
    for (uint32_t row = 0; row < TRAIL_ROWS; row++) {
      memcpy(b->positions[row][nh], b->positions[row][h], 3 * sizeof(float));
      b->point_flags[row][nh] = b->point_flags[row][h];
      b->colours[row][nh] = b->colours[row][h];
      b->point_marks[row][nh] = b->point_marks[row][h];
    }
    s->state = 2;
  }
  // Stored on each active step, after the due test has compared it with the new direction. It also
  // stands in for the velocity when the rider is almost still.
  copy4(s->last_direction, f.E);
  s->strip_buffer = 1 - s->strip_buffer;
  return 0;
}

}  // namespace

// Decides whether the trail is laid, builds the ground frame and edge points, then writes and
// advances. State 0 means no strip, 1 a strip opened but without an added point, 2 a strip that
// has grown.
int rider_board_trail_update(RiderTrail* s, Rider* r, const AnimDirectory* bank, const RiderTrailParams* p,
                             const RiderEffectView* view) {
  if (!s || !r || !p) return ZARN_EINVAL;
  int active = 0;
  int status = trail_active(s, r, bank, p, &active);
  if (status) return status;
  if (!active) {
    if (!s->state) return 0;
    if (s->head < 0 || s->head > (int32_t)N - 1 || s->count < 0 || s->count > (int32_t)N) return ZARN_ERANGE;
    if (s->state == 1) {
      // Withdraws a strip that never grew, along with the three segments its start counted. Adding
      // 61 undoes the start's step of 3 only while N divides 64, so the two numbers and the ring
      // size must change together.
      s->head = (s->head + 61) % (int32_t)N;
      s->count = s->count < 3 ? 0 : s->count - 3;
    } else {
      if (!s->positions || !s->colours) return ZARN_ENODATA;
      const uint32_t B = prev((uint32_t)s->head);
      // A grown strip is ended by folding the last full cross-section and collapsing the head onto
      // its row 1, both faded.
      fold(s, B);
      close_on(s, (uint32_t)s->head, B);
    }
    s->state = 0;
    return 0;
  }
  if (!view || !view->random || !view->colours) return ZARN_ENOTSUP;
  if (s->head < 0 || s->head > (int32_t)N - 1 || s->count < 0 || s->count > (int32_t)N) return ZARN_ERANGE;
  const float* board;
  if (!s->positions || !s->colours) return ZARN_ENODATA;
  if ((status = effect_bone_matrix(r, RIDER_BONE_BOARD_CHILD, 1, &board))) return status;
  // The selection indexes the colour table in write_segment.
  if (r->select.selection < 0 || r->select.selection > 7) return ZARN_ERANGE;
  // Skips three slots so that the new strip does not overwrite the end of the previous one;
  // advance adds the same three to the count.
  if (s->state == 0) s->head = (s->head + 3) % (int32_t)N;
  s->lift = sub(p->lift_base, mul(p->lift_per_depth, s->factor));

  const float *r0 = board, *r2 = board + 8, *pos = board + 12;
  float nose[4], tail[4], w[4], corner[4][4];
  // The board is taken as 175 long and 35 wide around the bone: 87.5 each way along the first
  // matrix row, 17.5 each way along the third.
  madd4(nose, pos, r0, 87.5f);
  madd4(tail, pos, r0, -87.5f);
  scale4(w, r2, 17.5f);
  const RiderGroundValues& g = r->ground;
  // Off the ground in a nonzero mode, the hands replace the nose corners, and the feet replace the
  // tail corners if the board is detached.
  if (r->mode.mode != 0 && !scope_grounded(r)) {
    if ((status = bone_position(r, RIDER_BONE_HAND_LEFT, corner[1]))) return status;
    if ((status = bone_position(r, RIDER_BONE_HAND_RIGHT, corner[0]))) return status;
    if (g.board_detached) {
      if ((status = bone_position(r, RIDER_BONE_FOOT_LEFT, corner[3]))) return status;
      if ((status = bone_position(r, RIDER_BONE_FOOT_RIGHT, corner[2]))) return status;
    } else {
      add4(corner[3], tail, w);
      sub4(corner[2], tail, w);
    }
  } else {
    if (r->select.grab_kind != 0) {
      const int32_t clip = layer_clip(r, 2);
      const bool listed = clip >= 23 && clip <= 30;
      // Moves one end past the middle so that a piece 35 long remains: the tail goes from -87.5 to
      // 52.5 with the nose at 87.5, or the nose goes to -52.5. The tail moves when the listed clip
      // and stance 1 are both true or both false.
      if (listed == (g.travel_stance == 1)) madd4(tail, tail, r0, 140.0f);
      else madd4(nose, nose, r0, -140.0f);
    }
    sub4(corner[0], nose, w);
    add4(corner[1], nose, w);
    sub4(corner[2], tail, w);
    add4(corner[3], tail, w);
  }

  TrailFrame f;
  copy4(f.n, g.ground_normal.v);
  copy4(f.ground, g.contact_point.v);
  f.speed = length4(g.velocity.v);
  if (!lt(f.speed, 0.01f)) {
    const float e = x87_rcp_estimate_f32(f.speed);
    // One refinement of the reciprocal estimate: speed 4 with estimate 0.24 gives 0.48 - 0.2304 =
    // 0.2496.
    const float rr = 2.0f * e - f.speed * e * e;
    scale4(f.E, g.velocity.v, rr);
  } else {
    copy4(f.E, s->last_direction);
  }
  // Removes the part of the direction along the normal, so a jump or drop does not tilt the trail
  // out of the ground plane.
  madd4(f.E, f.E, f.n, -dot4(f.E, f.n));
  normalise4(f.E, f.E, view->rsqrt_three, view->rsqrt_half);
  cross4(f.S, f.E, f.n);
  // Keeps the side on the same hand as at the last laid point; otherwise rows 0 and 1 would swap
  // and twist the strip.
  if (lt(dot4(f.S, s->last_side), 0.0f)) scale4(f.S, f.S, -1.0f);

  float d[4], rel[4];
  for (int i = 0; i < 4; i++) {
    sub4(rel, corner[i], f.ground);
    d[i] = dot4(rel, f.S);
  }
  const int c = first_beating_all(d, gt), lo = first_beating_all(d, lt);
  const float go = p->ground_offset;
  float Pc[4], Pb[4];
  const int pick[2] = {c, lo};
  float* out[2] = {Pc, Pb};
  for (int k = 0; k < 2; k++) {
    sub4(rel, corner[pick[k]], f.ground);
    // Slides the corner along the normal until it sits go above the contact plane: at height 12
    // with go 2 it moves down 10.
    madd4(out[k], corner[pick[k]], f.n, -(dot4(rel, f.n) - go));
  }
  float base[4], Qc[4], Qb[4];
  sub4(rel, Pc, f.ground);
  const float sc = dot4(rel, f.S), fc = dot4(rel, f.E);
  sub4(rel, Pb, f.ground);
  const float sb = dot4(rel, f.S), fb = dot4(rel, f.E);
  // The offsets were measured above from the unchanged points, so only the head narrows to three
  // quarters; Qc and Qb keep the full width.
  if (r->mode.mode == 2) {
    float lifted[4];
    madd4(lifted, f.ground, f.n, go);
    madd4(Pc, lifted, f.S, mul(0.75f, sc));
    madd4(Pb, lifted, f.S, mul(0.75f, sb));
  }
  const float a = float_atan2(absf(fc), absf(sc));
  // Rises from 0 to 1 at 45 degrees and falls back to 0 at 90, so 22.5 and 67.5 degrees both give
  // 0.5.
  float k = mul(a, 1.27323949f);
  if (gt(a, 0.7853982f)) k = sub(2.0f, k);
  if (lt(k, 0.0f)) k = 0.0f;
  if (gt(k, 1.0f)) k = 1.0f;
  float sp = mul(f.speed, 0.0036000002f);
  if (gt(sp, 1.0f)) sp = 1.0f;
  // Shifts the cross-section along the travel by the smaller forward offset, scaled by speed and
  // angle. Speed 100 gives 0.36; with k 0.5 and an offset of -50 the shift is -9.
  const float o = mul(mul(sp, k), lt(fb, fc) ? fb : fc);
  madd4(base, f.ground, f.n, go);
  madd4(base, base, f.E, o);
  madd4(Qc, base, f.S, sc);
  madd4(Qb, base, f.S, sb);
  // Must come before advance, which reads the points and flags of both segments written here.
  if ((status = write_segment(s, r, p, view, f, Pc, Pb, Qc, Qb))) return status;
  return advance(s, r, p, view, f);
}
