// Vertex builders and draws of the rider's coloured effects.
#include "scene/rider/rider_effect_geometry.h"

#include <string.h>

#include "game/rider/model/rider_effects.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/renderer/immediate_2d.h"
#include "scene/effects/particle_emitter.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

// Turns per-rider effect records into coloured vertices and emits them through a draw context. The
// build functions only compute, filling vertex storage the caller owns; the draw functions keep
// that storage on the stack and pass it on to rider_effect_lists_draw. There the effect's render
// state is derived from a shared base, pushed, used for the lists and popped again. The glow does
// its own push and pop around sprites, and the spray stage hands its emitters to the particle
// code. A record with nothing to show gives 0 and draws nothing, so 0 does not mean that something
// was drawn.
const uint32_t kRiderEffectLayers[RIDER_EFFECT_LAYER_COUNT] = {7, 5, 9, 1, 1, 1, 0xFFFFFFFFu};

namespace {

// Each helper stores its result back to a 32-bit float, so a chain of them rounds after every
// step. Merging or reordering steps in the callers can change the last bits of a vertex.
float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
float divf(float a, float b) { return x87_store_f32(x87_div(x87_load_f32(a), x87_load_f32(b))); }
// True only for an outright "less" result, so !lt(a, b) also holds for equal values and for any
// other compare outcome.
bool lt(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
bool gt(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }
int32_t channel(float c) { return (int32_t)x87_expr_mul255_to_int(c); }

// out = a + k b over x, y, z.
void madd3(float out[3], const float* a, const float* b, float k) {
  for (int i = 0; i < 3; i++) out[i] = add(a[i], mul(k, b[i]));
}

EffectVertex vertex(float u, float v, int32_t r, int32_t g, int32_t b, int32_t a, const float p[3]) {
  return EffectVertex{u, v, r, g, b, a, p[0], p[1], p[2]};
}

// One row per effect kind: each state word becomes (word & mask) | value, so a mask bit of 1 keeps
// the base's bit. The first row's blend mask 0xFFE00003 clears bits 2 to 20, and 0x00020A1C then
// sets bits 2, 3, 4, 9, 11 and 17.
struct StateChange {
  uint32_t selector;  // entry of the selector table; the boost's own for the boost
  uint32_t mask[3], value[3];
};
// Indexed directly by kind, so the rows must stay in the order of the RIDER_EFFECT_ values.
const StateChange kStates[RIDER_EFFECT_KINDS] = {
    {61, {0xFFFFFFFCu, 0xFFE00003u, 0x0000001Fu}, {0, 0x00020A1Cu, 0x20000000u}},
    {63, {0xFFFFFFFCu, 0xFFE00003u, 0x0000001Fu}, {3, 0x00020A1Cu, 0x20000000u}},
    {0, {0xFFFFFFFCu, 0xFFE00003u, 0x0000001Fu}, {0, 0x00020A1Cu, 0x1E000000u}},
    {62, {0xFFFFFFFCu, 0xFFE00003u, 0x0000001Fu}, {3, 0x00020A1Cu, 0x1E000000u}},
    {43, {0xFFFFFFFFu, 0xFFFDFF83u, 0x0000001Fu}, {0, 0x0002001Cu, 0x1E000000u}},
    {23, {0xFFFFFFFFu, 0xFFFFFFFFu, 0x0000001Fu}, {0, 0x00020000u, 0x1E000000u}},
    {24, {0xFFFFFFFCu, 0xFFE00003u, 0x0000001Fu}, {3, 0x00020A1Cu, 0x1E000000u}},
};

// Ribbon fade of entry i: (1 - (k i) i) s, not below 0.
float fade(float k, int32_t i, float s) {
  const float fi = (float)i;
  // Callers pass k = 1 / (n - 1)^2, which brings the fade to 0 at i = n - 1. With n = 5, k is 1/16
  // and entry 2 gets 0.75 s. Entries past that point would turn negative, hence the clamp.
  float a = mul(sub(1.0f, mul(mul(k, fi), fi)), s);
  return lt(a, 0.0f) ? 0.0f : a;
}

}  // namespace

// Builds the state for one kind without touching the context. All checks come before the first
// write, so on an error out is left as it was.
int rider_effect_render_state(uint32_t kind, const RenderStateRecord* base, const uint32_t* selectors,
                              uint32_t boost_selector, RenderStateRecord* out) {
  if (!base || !selectors || !out || kind >= RIDER_EFFECT_KINDS) return ZARN_EINVAL;
  const StateChange& c = kStates[kind];
  // The boost takes its table entry from the record being drawn; its row's selector is ignored.
  const uint32_t entry = kind == RIDER_EFFECT_BOOST ? boost_selector : c.selector;
  if (entry >= RIDER_EFFECT_SELECTORS) return ZARN_ERANGE;
  *out = *base;
  out->state = (out->state & c.mask[0]) | c.value[0];
  out->blend = (out->blend & c.mask[1]) | c.value[1];
  out->control = (out->control & c.mask[2]) | c.value[2];
  // Only the low 16 bits of the selector word reach the texture slot.
  out->textures[0] = (int16_t)(uint16_t)(selectors[entry] & 0xFFFFu);
  return 0;
}

// Builds four cross-sections of two vertices each, 85 units either side of the axis, along the
// matrix's first two columns. Opacity rises from 0 at the head to full at 130 units, holds until
// 20130 and falls back to 0 at 20260. The colour array holds alpha first, then red, green and
// blue.
void rider_pulse_beam_build(const float head[4], const float m[16], const float colour[4], EffectVertex out[8]) {
  const float U[3] = {m[1], m[5], m[9]}, R[3] = {m[0], m[4], m[8]};
  float P[4][3];
  memcpy(P[0], head, sizeof P[0]);
  madd3(P[1], head, U, 130.0f);
  madd3(P[2], head, U, 20130.0f);
  madd3(P[3], head, U, 20260.0f);
  const int32_t r = channel(colour[1]), g = channel(colour[2]), b = channel(colour[3]), a = channel(colour[0]);
  for (int i = 0; i < 8; i++) {
    float p[3];
    madd3(p, P[i / 2], R, (i & 1) ? 85.0f : -85.0f);
    // The texture's v runs 1, 0, 1, 0 over the four cross-sections, while alpha is non-zero on the
    // two middle ones only.
    const bool low = i == 0 || i == 1 || i == 4 || i == 5;
    out[i] = vertex((float)(i & 1), low ? 1.0f : 0.0f, r, g, b, (i >= 2 && i <= 5) ? a : 0, p);
  }
}

// Bit n of the result stands for view n. With fewer than two humans, only a non-human rider in
// event slot 4 or 5 during replay states 14 to 16 gets a beam, and then in every view.
uint32_t rider_pulse_view_mask(const PulseViewInputs* in) {
  if (!in || in->scripted || in->views == 0) return 0;
  const uint32_t all = in->views >= 2 ? 3u : 1u;
  if (in->humans < 2) {
    if (in->human) return 0;
    const bool slot = in->event_slot == 4 || in->event_slot == 5;
    const bool replay = in->replay_state >= 14 && in->replay_state <= 16;
    return slot && replay ? all : 0;
  }
  if (!in->human || in->views != 2) return 0;
  // A player's own view is left out: player 0 gives 2, player 1 gives 1, and any other index gives
  // 3.
  return (in->player_index != 0 ? 1u : 0u) | (in->player_index != 1 ? 2u : 0u);
}

// Builds two ribbons, one per edge point of the ring entries, with two vertices an entry. r1 and
// r2 must each hold 2 * count vertices. The vertex count is zeroed before any check, so it reads 0
// after an error as well.
int rider_air_geometry_build(const AirRing* ring, const float light[4], const float axis[4], int low, float colour,
                             EffectVertex* r1, EffectVertex* r2, int32_t* vertices) {
  if (vertices) *vertices = 0;
  if (!ring || !light || !axis || !r1 || !r2 || !vertices) return ZARN_EINVAL;
  if (ring->count < 2) return 0;
  // A fade width of at least 2 keeps the divisor below from being 0. The upper limit is the
  // largest width whose (width - 1) squared fits a signed 32-bit integer: 46340 squared is
  // 2147395600.
  if (!ring->entries || ring->count > (int32_t)RIDER_AIR_ENTRIES || ring->head < 0 ||
      ring->head > (int32_t)RIDER_AIR_ENTRIES - 1 || ring->fade_width < 2 || ring->fade_width > 46341)
    return ZARN_ERANGE;
  float offset[3], H[3];
  // H is half the ribbon's width, so a unit axis gives a ribbon 15 units wide when low and 37.5
  // otherwise.
  for (int i = 0; i < 3; i++) offset[i] = mul(0.7f, light[i]), H[i] = mul(low ? 7.5f : 18.75f, axis[i]);
  float v = low ? 0.0f : ring->v_start;
  const float c = low ? 1.0f : colour, s = low ? 0.3f : 1.0f;
  const float w = (float)(ring->fade_width - 1);
  const float k = divf(1.0f, mul(w, w));
  // The last entry stops one step short of a full texture length: a count of 4 starting at 0 gives
  // v = 0, 0.25, 0.5 and 0.75.
  const float dv = divf(1.0f, (float)ring->count);
  const int32_t cc = channel(c);
  for (int32_t i = 0; i < ring->count; i++) {
    // Walks backwards from the head. One addition is enough to wrap, because count never exceeds
    // the ring size and i therefore stays below it.
    int32_t j = ring->head - i;
    if (j < 0) j += (int32_t)RIDER_AIR_ENTRIES;
    // The fade follows fade_width and not count, so a ring longer than the width ends in fully
    // transparent entries.
    const int32_t a = channel(fade(k, i, s));
    float q[2][3], lo[3], hi[3];
    for (int e = 0; e < 2; e++) {
      for (int x = 0; x < 3; x++) q[e][x] = add(ring->entries[j][e][x], offset[x]);
      for (int x = 0; x < 3; x++) lo[x] = sub(q[e][x], H[x]), hi[x] = add(q[e][x], H[x]);
      EffectVertex* out = e == 0 ? r1 : r2;
      out[2 * i] = vertex(0.0f, v, cc, cc, cc, a, lo);
      out[2 * i + 1] = vertex(1.0f, v, cc, cc, cc, a, hi);
    }
    v = add(v, dv);
  }
  *vertices = 2 * ring->count;
  return 0;
}

// Both thresholds are inclusive: a speed of exactly 3 still shows.
bool rider_boost_shows(const BoostRing* b, uint32_t enable) {
  return b && b->count != 0 && !lt(b->speed, 3.0f) && !lt(b->intensity, 0.05f) && enable != 0;
}

// Fills the ribbons and the streaks independently, and either may stay empty. Both counts are
// zeroed before the range checks, so a refused record leaves no vertices to draw.
int rider_boost_geometry_build(const BoostRing* b, const float light[4], const float axis[3], BoostGeometry* out) {
  if (!b || !light || !axis || !out) return ZARN_EINVAL;
  out->ribbon_vertices = out->streak_vertices = 0;
  if (b->count < 0 || b->count > (int32_t)RIDER_BOOST_ENTRIES || b->streak_count < 0 ||
      b->streak_count > (int32_t)RIDER_BOOST_STREAKS || b->streak_head < 0 ||
      b->streak_head >= (int32_t)RIDER_BOOST_STREAKS || b->selector < 0 || b->selector > 80 ||
      (b->streak_count > 0 && !b->streaks))
    return ZARN_ENODATA;
  // The ring check: present, in range, every entry in use valid.
  if (!b->ring || !b->valid || b->head < 0 || b->head > (int32_t)RIDER_BOOST_ENTRIES - 1) return ZARN_ENODATA;
  // Covers the same entries the ribbon loop reads, so a single invalid one refuses the whole
  // effect before any vertex is written.
  for (int32_t i = 0; i < b->count; i++) {
    int32_t j = b->head - i;
    if (j < 0) j += (int32_t)RIDER_BOOST_ENTRIES;
    if (!b->valid[j]) return ZARN_ENODATA;
  }
  // A single entry makes no ribbon, and count - 1 would be 0 as the divisor of the fade.
  if (b->count > 1) {
    float offset[3], H[3];
    const float half = mul(b->width, 0.5f);
    for (int i = 0; i < 3; i++) offset[i] = mul(0.7f, light[i]), H[i] = mul(half, axis[i]);
    const float w = (float)(b->count - 1);
    const float k = divf(1.0f, mul(w, w));
    const float dv = divf(1.0f, (float)b->count);
    float v = b->v_start;
    for (int32_t i = 0; i < b->count; i++) {
      int32_t j = b->head - i;
      if (j < 0) j += (int32_t)RIDER_BOOST_ENTRIES;
      const int32_t a = channel(fade(k, i, b->intensity));
      for (int e = 0; e < 2; e++) {
        float q[3], lo[3], hi[3];
        for (int x = 0; x < 3; x++) q[x] = add(b->ring[j][e][x], offset[x]);
        for (int x = 0; x < 3; x++) lo[x] = sub(q[x], H[x]), hi[x] = add(q[x], H[x]);
        EffectVertex* o = e == 0 ? out->ribbon1 : out->ribbon2;
        o[2 * i] = vertex(0.0f, v, 255, 255, 255, a, lo);
        o[2 * i + 1] = vertex(1.0f, v, 255, 255, 255, a, hi);
      }
      v = add(v, dv);
    }
    out->ribbon_vertices = 2 * b->count;
  }
  if (b->streak_count > 1) {
    // Takes the smaller of the two. Streaks fade with the length summed so far, including their
    // own: with a divisor of 20, lengths 5 and 5 and intensity 0.8, t is 0.25 then 0.5 and alpha
    // 0.6 then 0.4.
    const float divisor = lt(b->divisor, b->speed) ? b->divisor : b->speed;
    float sum = 0.0f;
    for (int32_t k = 0; k < b->streak_count; k++) {
      // Streaks are read forwards from their head, unlike the ribbon ring, which is read
      // backwards.
      const BoostStreak& s = b->streaks[(b->streak_head + k) % (int32_t)RIDER_BOOST_STREAKS];
      sum = add(sum, s.length);
      const float t = divf(sum, divisor);
      const float v = add(t, b->v_start);
      float a = mul(sub(1.0f, t), b->intensity);
      // The a != a test catches a NaN, which a zero divisor can produce and an ordinary range
      // compare would let through to the integer conversion.
      if (lt(a, 0.0f) || a != a) a = 0.0f;
      if (gt(a, 1.0f)) a = 1.0f;
      const int32_t ai = channel(a);
      out->streaks[2 * k] = vertex(0.0f, v, 255, 255, 255, ai, s.p0);
      out->streaks[2 * k + 1] = vertex(1.0f, v, 255, 255, 255, ai, s.p1);
    }
    out->streak_vertices = 2 * b->streak_count;
  }
  return 0;
}

// Builds four vertex lists, one for each side of a four-cornered tube running along the ring
// entries. Fewer than two entries give 0 with all counts at 0.
int rider_planes_geometry_build(const PlanesRing* p, PlanesGeometry* out) {
  if (!p || !out) return ZARN_EINVAL;
  memset(out->counts, 0, sizeof out->counts);
  if (p->count < 2) return 0;
  if (p->count > (int32_t)RIDER_PLANE_ENTRIES || p->head < 0) return ZARN_ERANGE;
  // Lists 1 and 3 open with one full-white apex vertex, so they hold 2 * count + 1 vertices where
  // lists 0 and 2 hold 2 * count.
  out->lists[1][out->counts[1]++] = vertex(0.5f, 0.0f, 255, 255, 255, 255, p->apex[1]);
  out->lists[3][out->counts[3]++] = vertex(0.5f, 0.0f, 255, 255, 255, 255, p->apex[0]);
  const float span = (float)(p->count - 1);
  for (int32_t i = 0; i < p->count; i++) {
    const int32_t e = (p->head + i) % (int32_t)RIDER_PLANE_ENTRIES;
    const float v = sub(1.0f, divf((float)i, span));
    for (int k = 0; k < 4; k++) {
      // Alternating u by side gives a shared corner the same u in both lists: corner 1 has u = 1
      // at the end of side 0 and at the start of side 1, and corner 0 has u = 0 in sides 3 and 0.
      const float u = (k & 1) ? 1.0f : 0.0f;
      out->lists[k][out->counts[k]++] = vertex(u, v, 127, 127, 127, 127, p->corners[e][k]);
      out->lists[k][out->counts[k]++] = vertex(sub(1.0f, u), v, 127, 127, 127, 127, p->corners[e][(k + 1) % 4]);
    }
  }
  return 0;
}

// Returns 1 when the quad was built and 0 otherwise, null arguments included; it is not a status
// code.
int rider_anger_marker_build(const AngerMarker* m, int human, const float head[4], const float matrix[16],
                             EffectVertex out[4]) {
  if (!m || !head || !matrix || !out) return 0;
  if (m->intensity == 0.0f || human) return 0;
  float view[4];
  x87_vec4_mul_mat4(view, head, matrix);
  const float depth = view[2];
  if (!gt(depth, 0.0f) || !lt(depth, 2000.0f)) return 0;
  // The size grows with depth, which counters perspective shrinking. At depth 1000 with both
  // additions at 0, s is 3, the half width 27 and the height 54.
  const float s = mul(depth, 0.003f);
  const float W = mul(add(s, m->width_add), 9.0f);
  const float height = mul(add(s, m->height_add), 18.0f);
  // Fades out over the last 500 units before the 2000 cut-off: 1 at depth 1500, 0.5 at 1750.
  const float f = gt(depth, 1500.0f) ? mul(sub(2000.0f, depth), 0.002f) : 1.0f;
  const float U[3] = {matrix[1], matrix[5], matrix[9]}, R[3] = {matrix[0], matrix[4], matrix[8]};
  float O[3], T[3], p[3];
  madd3(O, head, U, 35.0f);
  madd3(T, O, U, height);
  const int32_t r = channel(m->red), g = channel(m->green), b = channel(m->blue), a = channel(mul(m->alpha, f));
  madd3(p, O, R, -W), out[0] = vertex(0.0f, 1.0f, r, g, b, a, p);
  madd3(p, O, R, W), out[1] = vertex(1.0f, 1.0f, r, g, b, a, p);
  madd3(p, T, R, -W), out[2] = vertex(0.0f, 0.0f, r, g, b, a, p);
  madd3(p, T, R, W), out[3] = vertex(1.0f, 0.0f, r, g, b, a, p);
  return 1;
}

// Draws n lists under one pushed state. Lists that are null or have no vertices are skipped, so
// callers may pass empty parts.
int rider_effect_lists_draw(DrawContext* d, DrawCommandList* list, uint32_t kind, const RenderStateRecord* base,
                            const uint32_t* selectors, uint32_t boost_selector, const EffectVertex* const* lists,
                            const int32_t* counts, uint32_t n) {
  if (!d || !list || !lists || !counts) return ZARN_EINVAL;
  if (!base || !selectors || !d->state || !draw_context_state_can_push(d)) return ZARN_ENODATA;
  RenderStateRecord state;
  // Derived before the push, so an error here returns with nothing left to pop.
  int rc = rider_effect_render_state(kind, base, selectors, boost_selector, &state);
  if (rc) return rc;
  // The push must come before the state is overwritten, since the pop is what gives the caller's
  // state back.
  if (draw_context_state_push(d) != 0) return ZARN_ENODATA;
  *d->state = state;
  for (uint32_t i = 0; i < n && !draw_context_failed(d); i++)
    if (counts[i] > 0 && lists[i]) draw_emit_prims_2d(d, list, counts[i], lists[i]);
  // Runs even when the context failed in the loop, keeping pushes and pops paired.
  draw_context_state_pop(d);
  // A failed context without a recorded error is still reported, as ZARN_EIO.
  if (draw_context_failed(d)) return d->sticky_error ? d->sticky_error : ZARN_EIO;
  return 0;
}

int rider_glow_draw(const GlowRecord* g, DrawContext* d, DrawCommandList* list, const RenderStateRecord* base,
                    const uint32_t* selectors) {
  if (!g || !d || !list) return ZARN_EINVAL;
  // An invisible glow succeeds before the state and selector checks, so those inputs matter only
  // when it is drawn.
  if (!g->visible) return 0;
  if (!base || !selectors || !d->state || !draw_context_state_can_push(d)) return ZARN_ENODATA;
  RenderStateRecord state;
  int rc = rider_effect_render_state(RIDER_EFFECT_GLOW, base, selectors, 0, &state);
  if (rc) return rc;
  if (draw_context_state_push(d) != 0) return ZARN_ENODATA;
  *d->state = state;
  for (int k = 0; k < 4 && !draw_context_failed(d); k++) {
    // Zeroed for each sprite, which leaves the first uv corner at (0, 0); with the second at (1,
    // 1) the sprite spans the whole texture.
    ImmediateSprite s = {};
    s.position = g->points[k];
    s.half[0] = s.half[1] = g->sizes[k];
    s.uv[1][0] = s.uv[1][1] = 1.0f;
    memcpy(s.colour, g->colours[k], sizeof s.colour);
    draw_emit_sprite(d, list, &s);
  }
  draw_context_state_pop(d);
  if (draw_context_failed(d)) return d->sticky_error ? d->sticky_error : ZARN_EIO;
  return 0;
}

// A missing emitter or a failed draw stops the stage at once, and emitters earlier in the set have
// been drawn by then. An idle emitter is merely skipped.
int rider_spray_stage_draw(const RiderEmitterSet* set, DrawContext* d, DrawCommandList* list) {
  if (!set || !d || !list || set->count != RIDER_EMITTERS) return ZARN_EINVAL;
  const ParticleLayerTable layers = {kRiderEffectLayers, RIDER_EFFECT_LAYER_COUNT};
  for (uint32_t i = 0; i < RIDER_EMITTERS; i++) {
    ParticleTrail* holder = static_cast<ParticleTrail*>(set->emitters[i]);
    if (!holder || !holder->emitter) return ZARN_ENODATA;
    // Active: set up and holding visible points.
    if (!holder->emitter->enabled || holder->emitter->count <= 0 || holder->emitter->visible_count <= 0) continue;
    const int rc = particle_trail_draw(holder, RIDER_EFFECT_PASS, d, list, &layers);
    if (rc) return rc;
  }
  return 0;
}

namespace {

int draw_lists(const RiderEffectDrawState* s, uint32_t kind, uint32_t boost_selector, const EffectVertex* const* lists,
               const int32_t* counts, uint32_t n) {
  if (!s) return ZARN_EINVAL;
  return rider_effect_lists_draw(s->context, s->list, kind, s->base, s->selectors, boost_selector, lists, counts, n);
}

}  // namespace

int rider_pulse_snapshot_draw(const RiderEffectDrawState* s, uint32_t mask, uint32_t view, const float head[4],
                              const float matrix[16], const float colour[4]) {
  if (!s || !head || !matrix || !colour) return ZARN_EINVAL;
  // Checked before the shift; mask uses the bit layout that rider_pulse_view_mask returns.
  if (view > 1) return ZARN_ERANGE;
  if (!(mask & (1u << view))) return 0;
  EffectVertex v[8];
  rider_pulse_beam_build(head, matrix, colour, v);
  const EffectVertex* lists[1] = {v};
  const int32_t counts[1] = {8};
  return draw_lists(s, RIDER_EFFECT_PULSE, 0, lists, counts, 1);
}

int rider_air_draw(const RiderEffectDrawState* s, const AirRing* ring, const float light[4], const float axis[4],
                   int low, float colour) {
  // Sized for a full ring, the largest count rider_air_geometry_build accepts. Only the first n
  // vertices of each are initialised.
  EffectVertex r1[2 * RIDER_AIR_ENTRIES], r2[2 * RIDER_AIR_ENTRIES];
  int32_t n = 0;
  const int rc = rider_air_geometry_build(ring, light, axis, low, colour, r1, r2, &n);
  if (rc || n == 0) return rc;
  const EffectVertex* lists[2] = {r1, r2};
  const int32_t counts[2] = {n, n};
  return draw_lists(s, low ? RIDER_EFFECT_AIR_LOW : RIDER_EFFECT_AIR, 0, lists, counts, 2);
}

int rider_boost_draw(const RiderEffectDrawState* s, const BoostRing* b, uint32_t enable, const float light[4],
                     const float axis[3]) {
  if (!s || !b) return ZARN_EINVAL;
  // Tested first, so a boost that does not show returns 0 without its ring being validated.
  if (!rider_boost_shows(b, enable)) return 0;
  BoostGeometry g;
  const int rc = rider_boost_geometry_build(b, light, axis, &g);
  if (rc) return rc;
  if (g.ribbon_vertices > 40 || g.streak_vertices > 60) return ZARN_ERANGE;
  const EffectVertex* lists[3] = {g.ribbon1, g.ribbon2, g.streaks};
  // Both ribbons share one count because each ring entry adds a vertex pair to each of them.
  const int32_t counts[3] = {g.ribbon_vertices, g.ribbon_vertices, g.streak_vertices};
  return draw_lists(s, RIDER_EFFECT_BOOST, (uint32_t)b->selector, lists, counts, 3);
}

int rider_planes_draw(const RiderEffectDrawState* s, const PlanesRing* p) {
  PlanesGeometry g;
  const int rc = rider_planes_geometry_build(p, &g);
  // List 0 gets vertices whenever any list does, so its count alone tells whether there is
  // anything to draw.
  if (rc || g.counts[0] == 0) return rc;
  const EffectVertex* lists[4] = {g.lists[0], g.lists[1], g.lists[2], g.lists[3]};
  return draw_lists(s, RIDER_EFFECT_PLANES, 0, lists, g.counts, 4);
}

int rider_anger_marker_draw(const RiderEffectDrawState* s, const AngerMarker records[2], uint32_t view, int human,
                           const float head[4], const float matrix[16]) {
  if (!s || !records || !head || !matrix) return ZARN_EINVAL;
  // Guards the two-element records array, which is indexed by view.
  if (view > 1) return ZARN_ENODATA;
  EffectVertex v[4];
  if (!rider_anger_marker_build(&records[view], human, head, matrix, v)) return 0;
  const EffectVertex* lists[1] = {v};
  const int32_t counts[1] = {4};
  return draw_lists(s, RIDER_EFFECT_ANGER, 0, lists, counts, 1);
}
