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

uint32_t prev(uint32_t h, uint32_t k = 1) { return (h + N - k) % N; }

void put(TrailStripBuffers* b, uint32_t row, uint32_t seg, const float p[4]) {
  memcpy(b->points[row][seg], p, 3 * sizeof(float));
  b->valid[row][seg] = 1;
}
void get(const TrailStripBuffers* b, uint32_t row, uint32_t seg, float out[4]) {
  memcpy(out, b->points[row][seg], 3 * sizeof(float));
  out[3] = 0.0f;
}
// Row `to` of a segment takes the point and valid flag of row `from`.
void row_copy(TrailStripBuffers* b, uint32_t seg, uint32_t to, uint32_t from) {
  memcpy(b->points[to][seg], b->points[from][seg], 3 * sizeof(float));
  b->valid[to][seg] = b->valid[from][seg];
}
// The strip's open end folded into its edges: fringes take their edge's point.
void fold(TrailStripBuffers* b, uint32_t seg) {
  row_copy(b, seg, 3, 0);
  row_copy(b, seg, 2, 3);
  row_copy(b, seg, 4, 1);
  row_copy(b, seg, 5, 4);
}
// Every row of `seg` takes row 1 of `from` whole; both segments fade out.
void close_on(TrailStripBuffers* b, uint32_t seg, uint32_t from) {
  for (uint32_t r = 0; r < TRAIL_ROWS; r++) {
    memcpy(b->points[r][seg], b->points[1][from], 3 * sizeof(float));
    b->valid[r][seg] = b->valid[1][from];
    b->colours[r][seg] = b->colours[1][from];
    b->flags[r][seg] = b->flags[1][from];
  }
  for (uint32_t r = 0; r < TRAIL_ROWS; r++) {
    b->colours[r][seg] &= ~0xFFu;
    b->colours[r][from] &= ~0xFFu;
    b->flags[r][seg] |= TRAIL_FLAG_FADED;
    b->flags[r][from] |= TRAIL_FLAG_FADED;
  }
}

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

int bone_position(const Rider* r, uint32_t bone, float out[4]) {
  const float* m;
  const int status = effect_bone_matrix(r, bone, 1, &m);
  if (!status) copy4(out, m + 12);
  return status;
}

}  // namespace

int rider_trail_init(void* trail, const float*, const float*) {
  TrailStrip* s = static_cast<TrailStrip*>(trail);
  if (!s || s->buffers) return ZARN_EINVAL;
  memset(s, 0, sizeof *s);
  s->buffers = static_cast<TrailStripBuffers*>(calloc(1, sizeof(TrailStripBuffers)));
  if (!s->buffers) return ZARN_ENOMEM;
  for (int16_t& g : s->gaps) g = -1;
  return 0;
}

int rider_trail_reset(void* trail, const float*, const float*) {
  TrailStrip* s = static_cast<TrailStrip*>(trail);
  if (!s || !s->buffers) return ZARN_EINVAL;
  TrailStripBuffers* keep = s->buffers;
  memset(keep, 0, sizeof *keep);
  memset(s, 0, sizeof *s);
  s->buffers = keep;
  for (int16_t& g : s->gaps) g = -1;
  return 0;
}

int rider_trail_release(void* trail) {
  TrailStrip* s = static_cast<TrailStrip*>(trail);
  if (!s) return ZARN_EINVAL;
  free(s->buffers);
  memset(s, 0, sizeof *s);
  return 0;
}

int trail_strip_activity(TrailStrip* s, const Rider* r, const AnimDirectory* bank, const RiderTrailParams* params,
                         int* active) {
  if (active) *active = 0;
  if (!s || !r || !params || !active) return ZARN_EINVAL;
  const int32_t kind = r->ground.surface_index;
  if (kind < 0 || kind >= (int32_t)RIDER_SURFACE_KINDS) return ZARN_ERANGE;
  const int32_t mode = r->mode.mode;
  if (!(mode == 0 || (mode == 2 && !r->mode.tumble_airborne) || scope_grounded(r))) return 0;
  const int32_t clip = layer_clip(r, 2);
  if (clip == 22 && bank && (bank->records[clip].blend_mode & 3) == 1) return 0;
  float depth;
  switch (kind) {
    case 0: case 5: case 6: case 12: depth = params->depth_kinds[0]; break;
    case 1: depth = params->depth_kinds[1]; break;
    case 2: case 13: depth = params->depth_kinds[2]; break;
    case 3: depth = params->depth_kinds[3]; break;
    default: return 0;
  }
  s->depth = depth;
  *active = 1;
  return 0;
}

int trail_strip_should_advance(TrailStrip* s, const float ground[4], int scope_driven, int contact, int bone_origin,
                               float product) {
  if (s->cooldown > 0) {
    s->cooldown--;
    return 0;
  }
  bool go;
  if (s->pending == 1) {
    s->cooldown = 2;
    go = true;
  } else {
    float d[4];
    sub4(d, ground, s->advance_point);
    d[3] = 0.0f;
    const float threshold = (scope_driven && bone_origin && !contact) ? 30.0f : 110.0f;
    go = !lt(length4(d), threshold) || lt(product, 0.999f);
  }
  if (go) copy4(s->advance_point, ground);
  return go ? 1 : 0;
}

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

struct TrailFrame {
  float E[4], S[4], n[4], ground[4];
  float speed;
};

int write_segment(TrailStrip* s, const Rider* r, const RiderTrailParams* p, const RiderEffectView* view,
                  const TrailFrame& f, const float Pc[4], const float Pb[4], const float Qc[4], const float Qb[4]) {
  TrailStripBuffers* b = s->buffers;
  const uint32_t h = s->head, B = prev(h);
  put(b, 0, h, Pc), put(b, 2, h, Pc), put(b, 3, h, Pc);
  put(b, 1, h, Pb), put(b, 4, h, Pb), put(b, 5, h, Pb);
  float u[4], e[4], C[4], F[4], H[4], fu[4], t[4];
  sub4(u, Qb, Qc);
  normalise4(u, u, view->rsqrt_three, view->rsqrt_half);
  scale4(e, u, p->edge_spread);
  const float hh = lt(r->ground.ground_height, 0.0f) ? r->ground.ground_height : 0.0f;
  scale4(fu, u, p->fringe_spread);
  scale4(C, fu, sub(10.0f, hh));
  scale4(F, f.n, hh);
  scale4(H, f.n, s->lift);
  sub4(t, Qc, C), add4(t, t, F), add4(t, t, F), put(b, 2, B, t);
  madd4(t, Qc, e, -s->jitter_a), add4(t, t, H), put(b, 0, B, t);
  add4(t, Qc, F), put(b, 3, B, t);
  add4(t, Qb, F), put(b, 4, B, t);
  madd4(t, Qb, e, s->jitter_b), add4(t, t, H), put(b, 1, B, t);
  add4(t, C, Qb), add4(t, t, F), add4(t, t, F), put(b, 5, B, t);
  const int status = rider_effect_scene_ops()->trail_segment_texture(s, B, p->texture);
  if (status) return status;
  const uint32_t colour = pack_colour(view->colours[r->select.selection].effect);
  for (uint32_t row = 0; row < TRAIL_ROWS; row++) {
    b->colours[row][B] = b->colours[row][h] = colour;
    b->flags[row][B] = b->flags[row][h] = TRAIL_FLAG_WRITTEN;
  }
  return 0;
}

int advance(TrailStrip* s, const Rider* r, const RiderTrailParams* p, const RiderEffectView* view,
            const TrailFrame& f) {
  TrailStripBuffers* b = s->buffers;
  const uint32_t h = s->head, B = prev(h);
  if (!b->valid[0][B] || !b->valid[1][B] || !b->valid[0][h] || !b->valid[1][h]) return ZARN_ENODATA;
  float a0[4], a1[4], h0[4], h1[4], d[4], t[4];
  get(b, 0, B, a0), get(b, 1, B, a1), get(b, 0, h, h0), get(b, 1, h, h1);
  sub4(d, h0, a0);
  const float m0 = dot4(d, f.E);
  sub4(d, h1, a1);
  const float m1 = dot4(d, f.E);
  if (lt(m0, 0.0f) && lt(m1, 0.0f)) {
    madd4(t, a0, f.E, 5.0f), put(b, 3, h, t), put(b, 2, h, t), put(b, 0, h, t);
    madd4(t, a1, f.E, 5.0f), put(b, 4, h, t), put(b, 5, h, t), put(b, 1, h, t);
  } else if (lt(m0, 0.0f)) {
    put(b, 3, h, h1), put(b, 2, h, h1), put(b, 0, h, h1);
  } else if (lt(m1, 0.0f)) {
    put(b, 4, h, h0), put(b, 5, h, h0), put(b, 1, h, h0);
  }
  const bool starting = s->pending == 0;
  if (starting) {
    close_on(b, prev(h, 2), B);
    fold(b, B);
    s->count = s->count + 3 > (int32_t)N ? (int32_t)N : s->count + 3;
    s->pending = 1;
  }
  const RiderGroundValues& g = r->ground;
  if (trail_strip_should_advance(s, f.ground, g.scope_driven, g.scope_second, g.bone_origin,
                                 dot4(s->last_direction, f.E))) {
    copy4(s->last_side, f.S);
    if (s->count >= 3) {
      const uint32_t h2 = prev(h, 2), h3 = prev(h, 3);
      const bool held = b->valid[0][h2] && b->valid[1][h2] && b->valid[0][h3] && b->valid[1][h3];
      // A strip starting for the first time has nothing three segments back yet.
      if (!held && !starting) return ZARN_ENODATA;
      float x[4], y[4], z[4], v1[4], v2[4];
      bool cut = false;
      for (uint32_t row = 0; held && row < 2; row++) {
        get(b, row, B, x), get(b, row, h2, y), get(b, row, h3, z);
        sub4(v1, x, y), sub4(v2, y, z);
        if (lt(dot4(v1, v2), 0.0f)) cut = true;
      }
      if (cut) {
        if (s->gap_cursor > TRAIL_GAPS - 1) return ZARN_ERANGE;
        s->gaps[s->gap_cursor] = (int16_t)h2;
        s->gap_cursor = (s->gap_cursor + 1) % TRAIL_GAPS;
      } else if (held) {
        for (int16_t& gap : s->gaps)
          if (gap == (int16_t)h2) {
            gap = -1;
            break;
          }
      }
    }
    const float u1 = effect_random_unit(view->random, EFFECT_RANDOM_FIRST);
    s->jitter_a = add(add(mul(sub(p->jitter_range, 0.0f), u1), 1.0f), 0.0f);
    const float u2 = effect_random_unit(view->random, EFFECT_RANDOM_FIRST);
    s->jitter_b = add(add(mul(sub(p->jitter_range, 0.0f), u2), 1.0f), 0.0f);
    const uint32_t nh = (h + 1) % N;
    s->head = nh;
    if (s->count < (int32_t)N) s->count++;
    for (uint32_t row = 0; row < TRAIL_ROWS; row++) {
      memcpy(b->points[row][nh], b->points[row][h], 3 * sizeof(float));
      b->valid[row][nh] = b->valid[row][h];
      b->colours[row][nh] = b->colours[row][h];
      b->flags[row][nh] = b->flags[row][h];
    }
    s->pending = 2;
  }
  copy4(s->last_direction, f.E);
  s->toggle = 1 - s->toggle;
  return 0;
}

}  // namespace

int rider_board_trail_update(TrailStrip* s, Rider* r, const AnimDirectory* bank, const RiderTrailParams* p,
                             const RiderEffectView* view) {
  if (!s || !r || !p) return ZARN_EINVAL;
  int active = 0;
  int status = trail_strip_activity(s, r, bank, p, &active);
  if (status) return status;
  if (!active) {
    if (!s->pending) return 0;
    if (s->head > N - 1 || s->count < 0 || s->count > (int32_t)N) return ZARN_ERANGE;
    if (s->pending == 1) {
      s->head = (s->head + 61) % N;
      s->count = s->count < 3 ? 0 : s->count - 3;
    } else {
      if (!s->buffers) return ZARN_ENODATA;
      const uint32_t B = prev(s->head);
      fold(s->buffers, B);
      close_on(s->buffers, s->head, B);
    }
    s->pending = 0;
    return 0;
  }
  if (!view || !view->random || !view->colours) return ZARN_ENOTSUP;
  if (s->head > N - 1 || s->count < 0 || s->count > (int32_t)N) return ZARN_ERANGE;
  const float* board;
  if (!s->buffers) return ZARN_ENODATA;
  if ((status = effect_bone_matrix(r, RIDER_BONE_BOARD_CHILD, 1, &board))) return status;
  if (r->select.selection < 0 || r->select.selection > 7) return ZARN_ERANGE;
  if (s->pending == 0) s->head = (s->head + 3) % N;
  s->lift = sub(p->lift_base, mul(p->lift_per_depth, s->depth));

  const float *r0 = board, *r2 = board + 8, *pos = board + 12;
  float nose[4], tail[4], w[4], corner[4][4];
  madd4(nose, pos, r0, 87.5f);
  madd4(tail, pos, r0, -87.5f);
  scale4(w, r2, 17.5f);
  const RiderGroundValues& g = r->ground;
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
    const float rr = 2.0f * e - f.speed * e * e;
    scale4(f.E, g.velocity.v, rr);
  } else {
    copy4(f.E, s->last_direction);
  }
  madd4(f.E, f.E, f.n, -dot4(f.E, f.n));
  normalise4(f.E, f.E, view->rsqrt_three, view->rsqrt_half);
  cross4(f.S, f.E, f.n);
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
    madd4(out[k], corner[pick[k]], f.n, -(dot4(rel, f.n) - go));
  }
  float base[4], Qc[4], Qb[4];
  sub4(rel, Pc, f.ground);
  const float sc = dot4(rel, f.S), fc = dot4(rel, f.E);
  sub4(rel, Pb, f.ground);
  const float sb = dot4(rel, f.S), fb = dot4(rel, f.E);
  if (r->mode.mode == 2) {
    float lifted[4];
    madd4(lifted, f.ground, f.n, go);
    madd4(Pc, lifted, f.S, mul(0.75f, sc));
    madd4(Pb, lifted, f.S, mul(0.75f, sb));
  }
  const float a = float_atan2(absf(fc), absf(sc));
  float k = mul(a, 1.27323949f);
  if (gt(a, 0.7853982f)) k = sub(2.0f, k);
  if (lt(k, 0.0f)) k = 0.0f;
  if (gt(k, 1.0f)) k = 1.0f;
  float sp = mul(f.speed, 0.0036000002f);
  if (gt(sp, 1.0f)) sp = 1.0f;
  const float o = mul(mul(sp, k), lt(fb, fc) ? fb : fc);
  madd4(base, f.ground, f.n, go);
  madd4(base, base, f.E, o);
  madd4(Qc, base, f.S, sc);
  madd4(Qb, base, f.S, sb);
  if ((status = write_segment(s, r, p, view, f, Pc, Pb, Qc, Qb))) return status;
  return advance(s, r, p, view, f);
}
