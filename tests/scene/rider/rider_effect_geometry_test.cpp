// The rider effects' geometry: render states, the pulse's views and beam, the air and
// boost ribbons with the streaks, the planes and the anger marker, against models of their
// rules, and a draw into a real list.
#include "scene/rider/rider_effect_geometry.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "game/rider/model/rider_effects.h"
#include "gfx/effects/particle_emitter.h"
#include "tests/support/draw_rig.h"

namespace {

// Truncates toward zero and doesn't clamp: 0.5 gives 127, 0.25 gives 63. Models that can leave
// 0..1 must clamp before calling it.
int32_t ch(float c) { return (int32_t)(c * 255.0f); }

// Compares raw bytes, so floats must match to the last bit. The models below therefore have to
// keep their order of operations, since regrouping a sum or product can change the rounding and
// fail the test.
bool same(const EffectVertex& a, const EffectVertex& b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(RiderEffectGeometry, RenderStatesAndLayers) {
  // One layer per effect kind, compared as a block, so reordering the table fails here even if its
  // values stay the same.
  const uint32_t layers[7] = {7, 5, 9, 1, 1, 1, 0xFFFFFFFFu};
  EXPECT_EQ(memcmp(kRiderEffectLayers, layers, sizeof layers), 0);
  uint32_t selectors[RIDER_EFFECT_SELECTORS];
  // The low half of each selector is its index plus 100, so a texture number reveals which slot
  // was read: 161 means slot 61. The high half is filler that must vanish when the selector is
  // narrowed to 16 bits.
  for (uint32_t i = 0; i < RIDER_EFFECT_SELECTORS; i++) selectors[i] = 0xABCD0000u | (i + 100);
  const RenderStateRecord base = {0xFFFFFFFFu, 0x12345678u, 0xFFFFFFFFu, {-1, -1, -1, -1}};
  struct Row {
    uint32_t kind, texture, a, b, c;
  };
  // Blend is the base with some bits cleared and others set. The 0xFFE00003 mask turns 0x12345678
  // into 0x12200000, and the OR makes it 0x12220A1C. Pulse clears fewer bits and gives 0x1236561C,
  // while anger clears none and gives 0x12365678. A base with mixed bits is needed to show which
  // ones survive.
  const Row rows[] = {
      {RIDER_EFFECT_AIR, 161, 0xFFFFFFFCu, (0x12345678u & 0xFFE00003u) | 0x00020A1Cu, 0x2000001Fu},
      {RIDER_EFFECT_AIR_LOW, 163, 0xFFFFFFFFu, (0x12345678u & 0xFFE00003u) | 0x00020A1Cu, 0x2000001Fu},
      {RIDER_EFFECT_BOOST, 117, 0xFFFFFFFCu, (0x12345678u & 0xFFE00003u) | 0x00020A1Cu, 0x1E00001Fu},
      {RIDER_EFFECT_PLANES, 162, 0xFFFFFFFFu, (0x12345678u & 0xFFE00003u) | 0x00020A1Cu, 0x1E00001Fu},
      {RIDER_EFFECT_PULSE, 143, 0xFFFFFFFFu, (0x12345678u & 0xFFFDFF83u) | 0x0002001Cu, 0x1E00001Fu},
      {RIDER_EFFECT_ANGER, 123, 0xFFFFFFFFu, 0x12345678u | 0x00020000u, 0x1E00001Fu},
      {RIDER_EFFECT_GLOW, 124, 0xFFFFFFFFu, (0x12345678u & 0xFFE00003u) | 0x00020A1Cu, 0x1E00001Fu},
  };
  // The 17 passed here matters to the boost row alone, which takes its texture from that slot
  // (117). The other kinds read fixed slots whatever the argument.
  for (const Row& r : rows) {
    RenderStateRecord out;
    ASSERT_EQ(rider_effect_render_state(r.kind, &base, selectors, 17, &out), 0) << r.kind;
    EXPECT_EQ(out.state, r.a) << r.kind;
    EXPECT_EQ(out.blend, r.b) << r.kind;
    EXPECT_EQ(out.control, r.c) << r.kind;
    EXPECT_EQ(out.textures[0], (int16_t)r.texture) << r.kind;
  }
  RenderStateRecord out;
  // A boost selector of 81 gives 34, while an unknown kind or a null base gives 22, so callers can
  // tell a bad index from a bad argument.
  EXPECT_EQ(rider_effect_render_state(RIDER_EFFECT_BOOST, &base, selectors, 81, &out), 34);
  EXPECT_EQ(rider_effect_render_state(RIDER_EFFECT_KINDS, &base, selectors, 0, &out), 22);
  EXPECT_EQ(rider_effect_render_state(RIDER_EFFECT_AIR, nullptr, selectors, 0, &out), 22);
}

TEST(RiderEffectGeometry, EachHumansPulseShowsOnlyInTheOtherPlayersView) {
  // The result has one bit per view. With two humans, player 0's pulse sets bit 1 and player 1's
  // sets bit 0.
  PulseViewInputs in = {2, 2, 1, 0, 0, 0, 0};
  EXPECT_EQ(rider_pulse_view_mask(&in), 2u);
  in.player_index = 1;
  EXPECT_EQ(rider_pulse_view_mask(&in), 1u);
  in.views = 1;
  EXPECT_EQ(rider_pulse_view_mask(&in), 0u);
  in.views = 2, in.human = 0;
  EXPECT_EQ(rider_pulse_view_mask(&in), 0u) << "with two humans only theirs";
  in.human = 1, in.scripted = 1;
  EXPECT_EQ(rider_pulse_view_mask(&in), 0u);
  // One human: other riders in event slots 4 and 5 while the replay state is 14..16.
  struct Row {
    int32_t human, slot, replay;
    uint32_t views, mask;
  };
  // The first two rows set a bit for every view: two views give 3, one view gives 1. Each later
  // row breaks one condition, with slots 3 and 6 and replay states 13 and 17 lying just outside
  // the accepted ranges.
  const Row rows[] = {{0, 4, 14, 2, 3}, {0, 5, 16, 1, 1}, {1, 4, 14, 2, 0}, {0, 3, 14, 2, 0},
                      {0, 4, 13, 2, 0}, {0, 4, 17, 2, 0}, {0, 6, 15, 2, 0}};
  for (const Row& r : rows) {
    PulseViewInputs one = {1, r.views, r.human, 0, 0, r.slot, r.replay};
    EXPECT_EQ(rider_pulse_view_mask(&one), r.mask) << r.human << " " << r.slot << " " << r.replay;
  }
}

TEST(RiderEffectGeometry, ThePulseBeamFollowsTheViewAxes) {
  // The axes are read down the columns, every fourth element. The rest of the matrix stays zero,
  // so the expected positions depend on these six values and the head alone.
  float m[16] = {};
  m[0] = 0.5f, m[4] = 0.25f, m[8] = -1.0f;   // R
  m[1] = 0.125f, m[5] = 1.0f, m[9] = 0.75f;  // U
  // The colour is ordered alpha first: 0.5 becomes the alpha 127, 1.0 the red 255, 0.2 the green
  // 51 and 0.0 the blue.
  const float head[4] = {10.5f, -3.25f, 7.0f, 1.0f}, colour[4] = {0.5f, 1.0f, 0.2f, 0.0f};
  EffectVertex v[8];
  rider_pulse_beam_build(head, m, colour, v);
  // Four pairs of vertices climb the up axis, with 130-unit caps around a 20000-unit body. For
  // vertex 2, x is 10.5 + 130 * 0.125 - 85 * 0.5 = -15.75.
  const float lift[4] = {0.0f, 130.0f, 20130.0f, 20260.0f};
  for (int i = 0; i < 8; i++) {
    const float k = lift[i / 2], r = (i & 1) ? 85.0f : -85.0f;
    float p[3];
    for (int x = 0; x < 3; x++) {
      const float base = i / 2 == 0 ? head[x] : head[x] + k * m[1 + 4 * x];
      p[x] = base + r * m[4 * x];
    }
    // The texture's v alternates 1, 0, 1, 0 from pair to pair. Alpha is zero on the outer pairs
    // and 127 on the inner ones, so the caps fade the beam out at both ends.
    const bool low = i == 0 || i == 1 || i == 4 || i == 5;
    const EffectVertex want = {(float)(i & 1), low ? 1.0f : 0.0f, 255, ch(0.2f), 0, (i >= 2 && i <= 5) ? 127 : 0,
                               p[0], p[1], p[2]};
    EXPECT_TRUE(same(v[i], want)) << i;
  }
}

// A full air ring with its output buffers: 25 entries of two edges, and two vertices per entry in
// each ribbon, hence 50. The ring points into this object's own array, so a copy would still read
// the original's entries.
struct Air {
  float entries[25][2][4] = {};
  AirRing ring = {entries, 3, 4, 0.25f, 4};
  float light[4] = {10, 20, 30, 0}, axis[4] = {0, 0, 1, 0};
  EffectVertex r1[50], r2[50];
  int32_t n = -1;
  Air() {
    // Gives every coordinate its own value, so a wrong entry, edge or axis shows up: entry 3, edge
    // 1, z is 30 + 100 + 2 = 132.
    for (int j = 0; j < 25; j++)
      for (int e = 0; e < 2; e++)
        for (int x = 0; x < 3; x++) entries[j][e][x] = (float)(j * 10 + e * 100 + x);
  }
  int build(int low, float colour = 0.5f) { return rider_air_geometry_build(&ring, light, axis, low, colour, r1, r2, &n); }
};

TEST(RiderEffectGeometry, AirRibbonsMatchTheirModel) {
  for (int low = 0; low < 2; low++) {
    Air a;
    ASSERT_EQ(a.build(low), 0);
    ASSERT_EQ(a.n, 8);
    // The low variant is narrower and fainter, and ignores the colour passed in, using full white
    // instead. It also starts its texture at v = 0, where the normal one starts at the ring's
    // offset.
    const float hw = low ? 7.5f : 18.75f, s = low ? 0.3f : 1.0f, c = low ? 1.0f : 0.5f;
    const float k = 1.0f / (3.0f * 3.0f);
    float v = low ? 0.0f : 0.25f;
    for (int i = 0; i < 4; i++) {
      // Walks back from the head, entry 3, to older entries. Adding 25 before the modulo keeps the
      // index from going negative.
      const int j = (3 - i + 25) % 25;
      // The fade is quadratic in the distance from the head. In the normal variant i = 0, 1, 2
      // give alphas 255, 226 and 141, and i = 3 is about zero, where rounding might dip below it,
      // hence the clamp.
      float alpha = (1.0f - (k * (float)i) * (float)i) * s;
      if (alpha < 0.0f) alpha = 0.0f;
      for (int e = 0; e < 2; e++) {
        const EffectVertex* out = e == 0 ? a.r1 : a.r2;
        float q[3];
        // Both edges shift by 0.7 of the light vector, here 7, 14 and 21. The ribbon then widens
        // along the axis, which is z in this fixture.
        for (int x = 0; x < 3; x++) q[x] = a.entries[j][e][x] + 0.7f * a.light[x];
        const EffectVertex lo = {0.0f, v, ch(c), ch(c), ch(c), ch(alpha), q[0], q[1], q[2] - hw};
        const EffectVertex hi = {1.0f, v, ch(c), ch(c), ch(c), ch(alpha), q[0], q[1], q[2] + hw};
        EXPECT_TRUE(same(out[2 * i], lo)) << low << " " << i << " " << e;
        EXPECT_TRUE(same(out[2 * i + 1], hi)) << low << " " << i << " " << e;
      }
      v = v + 1.0f / 4.0f;
    }
  }
}

TEST(RiderEffectGeometry, AirEdgeCases) {
  Air a;
  a.ring.count = 1;
  ASSERT_EQ(a.build(0), 0);
  EXPECT_EQ(a.n, 0) << "one entry draws nothing";
  a.ring.count = 25;
  a.ring.head = 0;
  // With a fade width of 2 the divisor is 1, so alpha is 1 - i * i: full at the head and zero from
  // the next entry on. The vertices are still emitted, which is why the count stays 50.
  a.ring.fade_width = 2;
  ASSERT_EQ(a.build(0), 0);
  EXPECT_EQ(a.n, 50);
  EXPECT_EQ(a.r1[0].alpha, 255);
  for (int i = 2; i < 50; i++) EXPECT_EQ(a.r1[i].alpha, 0) << i;
  // The ring wraps from entry 0 back to 24.
  EXPECT_EQ(a.r2[2].x, a.entries[24][1][0] + 0.7f * a.light[0]);
  // The ring holds 25 entries, so a count of 26 or a head of 25 is the first value out of range.
  a.ring.count = 26;
  EXPECT_EQ(a.build(0), 34);
  a.ring.count = 5, a.ring.head = 25;
  EXPECT_EQ(a.build(0), 34);
  // The fade divides by (width - 1) squared. A width of 1 would divide by zero, and 46342 gives
  // 46341 squared = 2147488281, just past the largest 32-bit signed integer.
  a.ring.head = 0, a.ring.fade_width = 1;
  EXPECT_EQ(a.build(0), 34);
  a.ring.fade_width = 46342;
  EXPECT_EQ(a.build(0), 34);
}

// A boost that builds successfully as it stands, so a test need change just the field it is about.
// Its ring record points into this object's own arrays, so a copy would still read the original's.
struct Boost {
  float ring[20][2][4] = {};
  uint8_t valid[20] = {};
  BoostStreak streaks[30] = {};
  BoostRing b = {};
  float light[4] = {1, 2, 3, 0}, axis[3] = {1, 0, 0};
  BoostGeometry g = {};
  Boost() {
    // The head is entry 1 and the count is 2, so entries 1 and 0 are in use. No streaks are set at
    // first, which lets the ribbons be checked alone.
    b = BoostRing{10.0f, 0.8f, 4.0f, 0.5f, 6.0f, 0, 0, streaks, 57, 1, 2, ring, valid};
    for (int i = 0; i < 20; i++) {
      valid[i] = 1;
      ring[i][0][1] = (float)i;
      ring[i][1][1] = (float)(i + 100);
    }
    // The x of p0 is the streak's index and that of p1 its negative, so an output vertex names the
    // streak and end it came from.
    for (int i = 0; i < 30; i++) {
      streaks[i].length = 1.0f;
      streaks[i].p0[0] = (float)i;
      streaks[i].p1[0] = (float)(-i);
    }
  }
  int build() { return rider_boost_geometry_build(&b, light, axis, &g); }
};

TEST(RiderEffectGeometry, BoostRibbonsAndStreaks) {
  Boost t;
  EXPECT_TRUE(rider_boost_shows(&t.b, 1));
  EXPECT_FALSE(rider_boost_shows(&t.b, 0));
  // Speed and intensity are lowered one at a time, with the other restored, so each is shown to
  // hide the boost by itself.
  t.b.speed = 2.9f;
  EXPECT_FALSE(rider_boost_shows(&t.b, 1));
  t.b.speed = 10.0f, t.b.intensity = 0.04f;
  EXPECT_FALSE(rider_boost_shows(&t.b, 1));
  t.b.intensity = 0.8f;
  // Two entries: the farther one is transparent.
  ASSERT_EQ(t.build(), 0);
  EXPECT_EQ(t.g.ribbon_vertices, 4);
  EXPECT_EQ(t.g.ribbon1[0].alpha, ch(0.8f));
  EXPECT_EQ(t.g.ribbon1[2].alpha, 0);
  EXPECT_EQ(t.g.ribbon2[3].alpha, 0);
  // The ribbon's half width is 2, half the ring's 4.0, laid along the x axis after the 0.7 light
  // shift.
  EXPECT_EQ(t.g.ribbon1[0].x, 0.7f * 1.0f - 2.0f);
  EXPECT_EQ(t.g.ribbon1[1].x, 0.7f * 1.0f + 2.0f);
  EXPECT_EQ(t.g.ribbon1[2].y, 0.0f + 0.7f * 2.0f) << "the entry before the head";
  EXPECT_EQ(t.g.streak_vertices, 0);
  // One entry: only the streaks. Lengths sum over the divisor (6, below the speed).
  t.b.count = 1;
  t.b.streak_count = 8;
  // Starting at 27 makes the eight streaks wrap: 27, 28, 29, then 0 to 4.
  t.b.streak_head = 27;
  t.streaks[27].length = -3.0f;  // t < 0 with a high intensity: clamped to 1
  t.streaks[4].length = 10.0f;   // the last streak's sum, 13, passes the divisor
  t.b.intensity = 3.0f;
  ASSERT_EQ(t.build(), 0);
  EXPECT_EQ(t.g.ribbon_vertices, 0);
  ASSERT_EQ(t.g.streak_vertices, 16);
  // The running sums are -3, -2, -1, 0, 1, 2, 3 and 13. The first gives tt = -0.5 and a raw alpha
  // of 4.5, cut to 1; the last gives tt of about 2.17, whose negative alpha is cut to 0.
  float sum = 0.0f;
  for (int k = 0; k < 8; k++) {
    const int e = (27 + k) % 30;
    sum = sum + t.streaks[e].length;
    const float tt = sum / 6.0f;
    float a = (1.0f - tt) * 3.0f;
    a = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
    // Unlike the ribbons, streaks take no light shift: x is exactly the streak's index.
    const EffectVertex lo = {0.0f, tt + 0.5f, 255, 255, 255, ch(a), (float)e, 0, 0};
    EXPECT_TRUE(same(t.g.streaks[2 * k], lo)) << k;
    EXPECT_EQ(t.g.streaks[2 * k + 1].x, (float)(-e));
  }
  EXPECT_EQ(t.g.streaks[0].alpha, 255);
  EXPECT_EQ(t.g.streaks[15].alpha, 0) << "past the divisor";
  // The speed divides when it is the smaller.
  t.b.speed = 4.0f;
  ASSERT_EQ(t.build(), 0);
  // Vertex 2 opens the second streak, whose sum is -2, so v is -2 / 4 + 0.5 = 0.
  EXPECT_EQ(t.g.streaks[2].v, (-3.0f + 1.0f) / 4.0f + 0.5f);
}

TEST(RiderEffectGeometry, BoostRefusals) {
  Boost t;
  struct Case {
    const char* what;
    void (*spoil)(Boost*);
  };
  const Case cases[] = {
      {"count", [](Boost* b) { b->b.count = 21; }},
      {"streaks", [](Boost* b) { b->b.streak_count = 31; }},
      {"streak head", [](Boost* b) { b->b.streak_head = 30; }},
      {"selector", [](Boost* b) { b->b.selector = 81; }},
      {"head", [](Boost* b) { b->b.head = 20; }},
      {"ring", [](Boost* b) { b->b.ring = nullptr; }},
      {"invalid entry", [](Boost* b) { b->valid[0] = 0; }},
      {"invalid head entry", [](Boost* b) { b->valid[1] = 0; }},
  };
  for (const Case& c : cases) {
    // A new fixture per case keeps one spoiled field from hiding behind another. Every refusal
    // gives 120, even the selector that the render state call answers with 34.
    Boost fresh;
    c.spoil(&fresh);
    EXPECT_EQ(fresh.build(), 120) << c.what;
  }
  t.valid[5] = 0;  // not among the two in use
  EXPECT_EQ(t.build(), 0);
}

TEST(RiderEffectGeometry, PlanesFourStrips) {
  PlanesRing p = {};
  p.count = 3;
  p.head = 2;
  // A corner's x is ten times its entry plus its corner number, so 13 means entry 1, corner 3.
  for (int e = 0; e < 3; e++)
    for (int k = 0; k < 4; k++) p.corners[e][k][0] = (float)(e * 10 + k);
  p.apex[0][1] = 5.0f, p.apex[1][1] = 6.0f;
  PlanesGeometry g;
  ASSERT_EQ(rider_planes_geometry_build(&p, &g), 0);
  // Lists 1 and 3 start with an apex vertex before their three pairs, hence 7 against 6. That
  // extra vertex is also why list 3 is indexed with 1 + below.
  const int32_t counts[4] = {6, 7, 6, 7};
  EXPECT_EQ(memcmp(g.counts, counts, sizeof counts), 0);
  EXPECT_EQ(g.lists[1][0].y, 6.0f);
  EXPECT_EQ(g.lists[3][0].y, 5.0f);
  EXPECT_EQ(g.lists[1][0].u, 0.5f);
  EXPECT_EQ(g.lists[1][0].alpha, 255);
  // List 2, entry i = 1 (entry 0 of the ring): corners 2 and 3, u 0 then 1, v 0.5.
  EXPECT_EQ(g.lists[2][2].x, 2.0f);
  EXPECT_EQ(g.lists[2][3].x, 3.0f);
  EXPECT_EQ(g.lists[2][2].v, 0.5f);
  EXPECT_EQ(g.lists[2][3].u, 1.0f);
  // Here i = 2 reads entry 1, after i = 1 read entry 0: from head 2 the planes walk forward and
  // wrap, where the air and boost rings walk backward.
  EXPECT_EQ(g.lists[3][1 + 4].x, 3.0f + 10.0f) << "list 3 pairs corners 3 and 0, u 1 first";
  EXPECT_EQ(g.lists[3][1 + 4].u, 1.0f);
  EXPECT_EQ(g.lists[3][2 + 4].x, 0.0f + 10.0f);
  EXPECT_EQ(g.lists[0][0].red, 127);
  EXPECT_EQ(g.lists[0][4].v, 0.0f);
  // One entry can't span a strip, so even the apex vertex is dropped.
  p.count = 1;
  ASSERT_EQ(rider_planes_geometry_build(&p, &g), 0);
  EXPECT_EQ(g.counts[1], 0);
  p.count = 4;
  EXPECT_EQ(rider_planes_geometry_build(&p, &g), 34);
  p.count = 2, p.head = -1;
  EXPECT_EQ(rider_planes_geometry_build(&p, &g), 34);
}

TEST(RiderEffectGeometry, TheAngerMarkerShowsUnder2000AndFadesFrom1500) {
  AngerMarker m = {1.0f, 0.5f, 1.0f, 0.0f, 0.25f, 1.0f, 2.0f};
  float mat[16] = {};
  mat[0] = 1, mat[5] = 1, mat[10] = 1, mat[15] = 1;  // depth is z
  EffectVertex v[4];
  struct Row {
    float z;
    int shown;
    float fade;
  };
  // The fade is (2000 - depth) * 0.002, capped at 1: 1750 gives 0.5 and 1500 reaches full. Depth
  // 2000 itself is hidden, as are zero and anything behind the view.
  const Row rows[] = {{0.0f, 0, 0}, {-5.0f, 0, 0}, {2000.0f, 0, 0}, {1999.0f, 1, (2000.0f - 1999.0f) * 0.002f},
                      {1500.0f, 1, 1.0f}, {1750.0f, 1, 0.5f}, {100.0f, 1, 1.0f}};
  for (const Row& r : rows) {
    const float head[4] = {3.0f, 4.0f, r.z, 1.0f};
    ASSERT_EQ(rider_anger_marker_build(&m, 0, head, mat, v), r.shown) << r.z;
    if (!r.shown) continue;
    // The marker grows with depth. At 100, s is 0.3, so it reaches 11.7 to either side and 41.4
    // upward from a base 35 above the head.
    const float s = r.z * 0.003f, W = (s + 1.0f) * 9.0f, h = (s + 2.0f) * 18.0f;
    const int32_t a = ch(0.5f * r.fade);
    const EffectVertex want[4] = {{0, 1, 255, 0, ch(0.25f), a, 3.0f - W, 4.0f + 35.0f, r.z},
                                  {1, 1, 255, 0, ch(0.25f), a, 3.0f + W, 4.0f + 35.0f, r.z},
                                  {0, 0, 255, 0, ch(0.25f), a, 3.0f - W, (4.0f + 35.0f) + h, r.z},
                                  {1, 0, 255, 0, ch(0.25f), a, 3.0f + W, (4.0f + 35.0f) + h, r.z}};
    for (int i = 0; i < 4; i++) EXPECT_TRUE(same(v[i], want[i])) << r.z << " " << i;
  }
  // A depth of 100 was shown above, so the zeros below come from the human flag and the intensity.
  const float head[4] = {0, 0, 100.0f, 1};
  EXPECT_EQ(rider_anger_marker_build(&m, 1, head, mat, v), 0) << "a human's rider";
  m.intensity = 0.0f;
  EXPECT_EQ(rider_anger_marker_build(&m, 0, head, mat, v), 0);
}

TEST(RiderEffectGeometry, ListsDrawUnderTheEffectsStateAndRestoreTheTop) {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
  uint32_t selectors[RIDER_EFFECT_SELECTORS] = {};
  selectors[23] = 9;
  const RenderStateRecord base = render_state_default_record();
  // Drawing takes another slot of the state stack for a while. Both the pointer and the contents
  // of the top are checked, because a leaked or altered top would affect later draws.
  RenderStateRecord* top = rig.d->state;
  const RenderStateRecord before = *top;
  EffectVertex v[4] = {};
  const EffectVertex* lists[2] = {v, v};
  // The second list is empty and must add no entry, so the bank ends up with one.
  const int32_t counts[2] = {4, 0};
  ASSERT_EQ(rider_effect_lists_draw(rig.d, &list, RIDER_EFFECT_ANGER, &base, selectors, 0, lists, counts, 2), 0);
  EXPECT_EQ(rig.d->state, top);
  EXPECT_EQ(memcmp(top, &before, sizeof before), 0);
  // The list keeps two banks, and the frame index's low bit picks the one being filled.
  const DrawListBank& b = list.banks[rig.d->frame_index & 1];
  ASSERT_EQ(b.count, 1u);
  EXPECT_EQ(b.entries[0].state.textures[0], 9);
  EXPECT_EQ(b.entries[0].state.blend, RENDER_BLEND_DEFAULT | 0x00020000u);
  EXPECT_EQ(rider_effect_lists_draw(rig.d, &list, RIDER_EFFECT_ANGER, nullptr, selectors, 0, lists, counts, 2), 120);
  // Puts the top on the last slot, leaving no room for the effect's own state, so the draw must
  // refuse. The real top is put back before the teardown.
  rig.d->state = &rig.renderer()->states[RENDER_STATE_DEPTH - 1];
  EXPECT_EQ(rider_effect_lists_draw(rig.d, &list, RIDER_EFFECT_ANGER, &base, selectors, 0, lists, counts, 2), 120);
  rig.d->state = top;
  graphics_batcher_clear_queue(rig.batcher);
  // The renderer lets go of the list before it is destroyed, so it isn't left holding a pointer to
  // a dead list.
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}

TEST(RiderEffectGeometry, GlowSpritesAndSprayHolders) {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
  uint32_t selectors[RIDER_EFFECT_SELECTORS] = {};
  selectors[24] = 5;
  const RenderStateRecord base = render_state_default_record();
  RenderStateRecord* top = rig.d->state;
  const DrawListBank& bank = list.banks[rig.d->frame_index & 1];
  GlowRecord glow = {};
  EXPECT_EQ(rider_glow_draw(&glow, rig.d, &list, &base, selectors), 0);
  EXPECT_EQ(bank.count, 0u) << "not visible";
  glow.visible = 1;
  for (int k = 0; k < 4; k++) glow.sizes[k] = 1.0f + (float)k, glow.colours[k][0] = 1.0f, glow.points[k][3] = 1.0f;
  ASSERT_EQ(rider_glow_draw(&glow, rig.d, &list, &base, selectors), 0);
  EXPECT_EQ(rig.d->state, top);
  ASSERT_GE(bank.count, 1u);
  EXPECT_EQ(bank.entries[0].state.textures[0], 5);
  EXPECT_EQ(rider_glow_draw(&glow, rig.d, &list, &base, nullptr), 120);
  // Baseline for the spray checks: none of the calls that follow may add to it.
  const uint64_t drawn = bank.count;
  // Spray: ten holders, each with its emitter.
  RiderEmitterSet set = {};
  set.count = 10;
  ParticleEmitter emitters[10] = {};
  ParticleTrail holders[10] = {};
  for (int i = 0; i < 10; i++) set.emitters[i] = &holders[i];
  // The holders exist but have no emitter yet, which is refused, unlike an emitter that is merely
  // disabled.
  EXPECT_EQ(rider_spray_stage_draw(&set, rig.d, &list), 120);
  for (int i = 0; i < 10; i++) holders[i].emitter = &emitters[i];
  EXPECT_EQ(rider_spray_stage_draw(&set, rig.d, &list), 0) << "nothing enabled";
  emitters[3].enabled = 1;
  emitters[3].count = 4;
  EXPECT_EQ(rider_spray_stage_draw(&set, rig.d, &list), 0) << "enabled but nothing visible";
  EXPECT_EQ(bank.count, drawn);
  set.emitters[9] = nullptr;
  EXPECT_EQ(rider_spray_stage_draw(&set, rig.d, &list), 120);
  // Holder 9 is still null here, yet the answer is 22 and not 120: the count is checked before the
  // holders.
  set.count = 9;
  EXPECT_EQ(rider_spray_stage_draw(&set, rig.d, &list), 22);
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}

TEST(RiderEffectGeometry, EachEffectDrawsItsListsOrNothing) {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
  uint32_t selectors[RIDER_EFFECT_SELECTORS] = {};
  // Each slot holds its own index, so an entry's texture number tells which slot the effect used.
  for (uint32_t i = 0; i < RIDER_EFFECT_SELECTORS; i++) selectors[i] = i;
  const RenderStateRecord base = render_state_default_record();
  const RiderEffectDrawState s = {rig.d, &list, &base, selectors};
  const DrawListBank& bank = list.banks[rig.d->frame_index & 1];
  float m[16] = {};
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  const float head[4] = {0, 0, 100, 1}, colour[4] = {1, 1, 1, 1};
  // The pulse: only in the view of its bit.
  EXPECT_EQ(rider_pulse_snapshot_draw(&s, 2, 0, head, m, colour), 0);
  EXPECT_EQ(bank.count, 0u);
  EXPECT_EQ(rider_pulse_snapshot_draw(&s, 2, 1, head, m, colour), 0);
  ASSERT_EQ(bank.count, 1u);
  EXPECT_EQ(bank.entries[0].state.textures[0], 43);
  EXPECT_EQ(rider_pulse_snapshot_draw(&s, 2, 2, head, m, colour), 34);
  // The air ring: two ribbons, none for one entry.
  Air a;
  a.ring.count = 1;
  EXPECT_EQ(rider_air_draw(&s, &a.ring, a.light, a.axis, 0, 1.0f), 0);
  EXPECT_EQ(bank.count, 1u);
  a.ring.count = 5;
  EXPECT_EQ(rider_air_draw(&s, &a.ring, a.light, a.axis, 1, 1.0f), 0);
  EXPECT_EQ(bank.count, 3u);
  EXPECT_EQ(bank.entries[2].state.textures[0], 63);
  // The boost: nothing while it does not show; ribbons then streaks.
  Boost b;
  EXPECT_EQ(rider_boost_draw(&s, &b.b, 0, b.light, b.axis), 0);
  EXPECT_EQ(bank.count, 3u);
  // With streaks present the boost adds three entries, two ribbons and one streak list, taking the
  // total from 3 to 6. The streaks come last and use the ring's own selector, 57.
  b.b.streak_count = 4;
  EXPECT_EQ(rider_boost_draw(&s, &b.b, 1, b.light, b.axis), 0);
  EXPECT_EQ(bank.count, 6u);
  EXPECT_EQ(bank.entries[5].state.textures[0], 57);
  // The planes and the anger marker of the view's record.
  PlanesRing p = {};
  // Two entries are enough for a strip, so the four plane lists each add an entry.
  p.count = 2;
  EXPECT_EQ(rider_planes_draw(&s, &p), 0);
  EXPECT_EQ(bank.count, 10u);
  const AngerMarker records[2] = {{0.0f, 1, 1, 1, 1, 0, 0}, {1.0f, 1, 1, 1, 1, 0, 0}};
  EXPECT_EQ(rider_anger_marker_draw(&s, records, 0, 0, head, m), 0);
  EXPECT_EQ(bank.count, 10u) << "view 0's record has no intensity";
  EXPECT_EQ(rider_anger_marker_draw(&s, records, 1, 0, head, m), 0);
  EXPECT_EQ(bank.count, 11u);
  // There is one record per view, so view 2 must be refused before the array is read past its end.
  EXPECT_EQ(rider_anger_marker_draw(&s, records, 2, 0, head, m), 120);
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}

}  // namespace
