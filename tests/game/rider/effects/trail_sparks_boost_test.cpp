/*
 * Tests the board trail, sparks and boost streaks one module at a time, then runs them with the
 * glow for six riders as one frame. Records holds the state that each module keeps between frames,
 * while the rig supplies the rider, bones and parameters. The modules draw from a random generator
 * reached through the view, so several tests copy its state beforehand and repeat the draws to
 * predict the outcome. The order of draws is thus part of what is tested, within a module as well
 * as across riders.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_binding.h"
#include "gfx/effects/emitter_state.h"
#include "tests/support/effect_scene_recorder.h"
#include "tests/support/rider_effect_rig.h"
#include "tests/support/rider_trail_double.h"

namespace {

// One rider's records for every module, as the visual part would hold them.
struct Records {
  RiderTrail trail = {};
  SparkRecord spark = {};
  EmitterState flare = {};
  int emitter = 0;
  BoostStreaks boost = {};
  float ring[BOOST_RING][2][4] = {};
  GlowRecord glow = {};
  Records() {
    // A constructor cannot use ASSERT, which returns from the function, so a failed allocation is
    // only reported here.
    EXPECT_EQ(rider_trail_double_create(&trail), 0);
    spark.flare = &flare;
    spark.emitter = &emitter;
    flare.time_scale = 1.0f;
    flare.interval = 1.0f;
    boost.ring = ring;
    // The ring check accepts heads 0 to 19 and counts up to 20.
    boost.ring_max = 20;
  }
  // The trail's arrays come from the double's create call and have to go back through its free
  // call.
  ~Records() { rider_trail_double_free(&trail); }
};

class Modules : public RecordingEffectTest {
 public:
  void SetUp() override {
    RecordingEffectTest::SetUp();
    boost = rider_boost_params_of(&rig->params);
    // Sparks use a copy held by the fixture, while the boost pointer looks straight into the rig's
    // parameters.
    spark = *rider_spark_params_of(&rig->params);
  }
  // The board along +x at x with the ground point `ahead` in front of it.
  void place(float x, float ahead = -30.0f, float turn = 0.1f) {
    // The constants are the sine and cosine of 0.1 radians, the default turn. Another turn scales
    // the sine and leaves the cosine as it is.
    const float s = 0.09983342f * (turn / 0.1f), c = 0.9950042f;
    const float r0[3] = {c, s, 0}, r2[3] = {-s, c, 0}, pos[3] = {x, 0, 0};
    effect_rig_bone(rig, RIDER_BONE_BOARD_CHILD, r0, r2, pos);
    // With the default of -30 the ground point lies behind the board; the riding-back test moves
    // it 1000 in front.
    r->ground.contact_point.v[0] = x + ahead;
    r->ground.contact_point.v[1] = 0;
    r->ground.contact_point.v[3] = 0;
  }
  int trail() { return rider_board_trail_update(&rec.trail, r, rig->bank, &rig->trail, &rig->view); }
  int sparks() { return rider_sparks_update(&rec.spark, r, &spark, &rig->view, 60, rig->surfaces, 19); }
  int streaks() { return rider_boost_update(&rec.boost, r, rig->bank, boost, &rig->view); }
  Records rec;
  RiderSparkParams spark = {};
  const RiderBoostParams* boost = nullptr;
};

// ---- board trail -------------------------------------------------------------------------------------

TEST_F(Modules, TrailStopsAndClosesOnBareSurfaces) {
  // The eleven surface kinds that take no trail. Each one must end a running trail, so a trail is
  // first laid on kind 0.
  const int32_t bare[] = {4, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18};
  for (int32_t kind : bare) {
    rider_trail_double_reset(&rec.trail);
    r->ground.surface_index = 0;
    effect_rig_velocity(rig, 1000.0f, 0, 0);
    place(0.0f);
    ASSERT_EQ(trail(), 0);
    // The second frame, 120 further on, takes the trail to state 2, where it has segments that
    // need closing.
    place(120.0f);
    ASSERT_EQ(trail(), 0);
    ASSERT_EQ(rec.trail.state, 2);
    // Adding 63 steps back one place in the ring of 64 without going negative: head 0 gives 63.
    // Both are read before the stop, which may change the head.
    const uint32_t head = (uint32_t)rec.trail.head, before = (head + 63) % 64;
    r->ground.surface_index = kind;
    ASSERT_EQ(trail(), 0) << kind;
    EXPECT_EQ(rec.trail.state, 0) << kind;
    const RiderTrail* b = &rec.trail;
    for (uint32_t row = 0; row < TRAIL_ROWS; row++) {
      for (uint32_t seg : {head, before}) {
        // The low byte of a packed colour is its alpha, so the last two segments end fully
        // transparent.
        EXPECT_EQ(b->colours[row][seg] & 0xFFu, 0u) << kind;
        EXPECT_EQ(b->point_marks[row][seg] & TRAIL_FLAG_FADED, TRAIL_FLAG_FADED) << kind;
      }
      // All rows of the last segment fold onto one point, edge 1 of the segment before, which
      // closes the strip.
      EXPECT_EQ(memcmp(b->positions[row][head], b->positions[1][before], 12), 0) << "the end meets edge 1";
    }
    EXPECT_EQ(memcmp(b->positions[3][before], b->positions[0][before], 12), 0) << "the fringes fold onto the edges";
    EXPECT_EQ(memcmp(b->positions[5][before], b->positions[1][before], 12), 0);
  }
  // The kinds run from 0 to 18, so 19 is the first to be refused.
  r->ground.surface_index = 19;
  EXPECT_EQ(trail(), 34);
}

TEST_F(Modules, TrailRestartedAndStoppedBeforeItsFirstSegmentIsTakenBack) {
  effect_rig_velocity(rig, 1000.0f, 0, 0);
  place(0.0f);
  ASSERT_EQ(trail(), 0);
  r->ground.surface_index = 4;
  ASSERT_EQ(trail(), 0);
  // Taken after the stop: this is the state that the aborted restart has to bring back.
  const int32_t head = rec.trail.head;
  const int32_t count = rec.trail.count;
  r->ground.surface_index = 0;
  ASSERT_EQ(trail(), 0);
  ASSERT_EQ(rec.trail.state, 1) << "the cool-down holds the new segment back";
  // Restarting moves the head three segments on at once, although the cool-down keeps the first
  // real segment from being written. Stopping now must undo those three, or the ring would keep
  // segments that were never filled.
  EXPECT_EQ(rec.trail.head, (head + 3) % 64);
  r->ground.surface_index = 4;
  ASSERT_EQ(trail(), 0);
  EXPECT_EQ(rec.trail.state, 0);
  EXPECT_EQ(rec.trail.head, head);
  EXPECT_EQ(rec.trail.count, count);
}

TEST_F(Modules, TrailWritesPackedColourAndStartsWithThreeSegments) {
  effect_rig_velocity(rig, 1000.0f, 0, 0);
  place(0.0f);
  ASSERT_EQ(trail(), 0);
  EXPECT_EQ(rec.trail.head, 4) << "started three on, then advanced";
  EXPECT_EQ(rec.trail.count, 4);
  EXPECT_EQ(g_textures.size(), 1u);
  // Slot 0: (1, 0.1, 0.2, 0.5) packs as 255, 25, 51, 127.
  EXPECT_EQ(rec.trail.colours[0][3], 0xFF19337Fu);
  // Index 3 is the segment just written: the trail started three on and the head has since moved
  // to 4.
  EXPECT_EQ(rec.trail.point_marks[2][3], TRAIL_FLAG_WRITTEN);
  // 9 - 0.2 * 5 gives a lift of 8.
  EXPECT_NEAR(rec.trail.lift, 9.0f - 0.2f * 5.0f, 1e-6);
  const RiderTrailParams* p = rider_trail_params_of(&rig->params);
  // Read through the typed view of the raw parameters, these values show that its fields line up
  // with the right places in the block.
  const float depths[4] = {5.0f, 0.0f, -20.0f, -40.0f}, texture[3] = {0.0f, 0.375f, 0.25f};
  EXPECT_EQ(memcmp(p->depth_kinds, depths, sizeof depths), 0);
  EXPECT_EQ(memcmp(p->texture, texture, sizeof texture), 0);
  EXPECT_EQ(p->jitter_range, 3.0f);
  EXPECT_EQ(p->edge_spread, 5.0f);
  EXPECT_EQ(p->fringe_spread, 2.9f);
  EXPECT_EQ(p->strip_values[1], 16);
}

TEST_F(Modules, RidingBackAcrossTheTrailPushesTheHeadAhead) {
  effect_rig_velocity(rig, 1000.0f, 0, 0);
  place(0.0f, 1000.0f);  // the ground point far in front: both edges fall behind
  const RiderTrail* b = &rec.trail;
  ASSERT_EQ(trail(), 0);
  // h is the segment just written and B the one before it.
  const uint32_t h = 3, B = 2;
  // Each row is pushed to exactly 5 beyond the previous segment's edge: rows 0, 2 and 3 follow
  // edge 0, and rows 1, 4 and 5 follow edge 1. Without the push the strip would fold back over
  // itself.
  for (uint32_t row : {0u, 2u, 3u}) EXPECT_EQ(b->positions[row][h][0], b->positions[0][B][0] + 5.0f) << row;
  for (uint32_t row : {1u, 4u, 5u}) EXPECT_EQ(b->positions[row][h][0], b->positions[1][B][0] + 5.0f) << row;
  EXPECT_EQ(b->positions[0][h][1], b->positions[0][B][1]);
}

TEST_F(Modules, StandingStillAddsNoSegmentUntilItTurns) {
  effect_rig_velocity(rig, 1.0f, 0, 0);
  place(0.0f);
  ASSERT_EQ(trail(), 0);
  const int32_t count = rec.trail.count;
  // At a speed of 1 the rider covers almost no distance, so only a turn can add a segment. These
  // directions stay within 0.04 radians, or 2.3 degrees, of the first one; the 3 degrees further
  // down are enough.
  const float turns[] = {0.04f, 0.02f, 0.0f};  // up to about 2.3 degrees
  for (int f = 0; f < 6; f++) {
    const float a = turns[f % 3];
    // 1 - a * a / 2 approximates the cosine for small angles, so the speed stays at 1 while the
    // direction changes.
    effect_rig_velocity(rig, 1.0f - a * a / 2, a, 0);
    ASSERT_EQ(trail(), 0);
  }
  EXPECT_EQ(rec.trail.count, count);
  effect_rig_velocity(rig, 0.99862953f, 0.05233596f, 0);  // 3 degrees
  ASSERT_EQ(trail(), 0);
  EXPECT_EQ(rec.trail.count, count + 1);
}

TEST_F(Modules, ModeTwoEdgesSitAtThreeQuartersOfTheirSide) {
  effect_rig_velocity(rig, 1000.0f, 0, 0);
  r->mode.mode = 2;
  place(0.0f, -30.0f);
  const float left[3] = {0, 1, 0}, l[3] = {0, 0, 1}, right[3] = {0, 0, 0};
  // The hands lie 60 to one side and 50 to the other. At three quarters, edge 0 comes out at -37.5
  // and edge 1 at 45, both measured from the ground point.
  effect_rig_bone(rig, RIDER_BONE_HAND_LEFT, left, l, (const float[3]){-40.0f, 60.0f, 80.0f});
  effect_rig_bone(rig, RIDER_BONE_HAND_RIGHT, left, l, (const float[3]){-20.0f, -50.0f, 80.0f});
  (void)right;
  ASSERT_EQ(trail(), 0);
  const RiderTrail* b = &rec.trail;
  const float* g = r->ground.contact_point.v;
  // Travel along +x on flat ground: the side direction is -y.
  EXPECT_NEAR(b->positions[0][3][1] - g[1], 0.75f * -50.0f, 1e-3) << "the hand farthest to the side";
  EXPECT_NEAR(b->positions[1][3][1] - g[1], 0.75f * 60.0f, 1e-3);
  EXPECT_NEAR(b->positions[0][3][0], g[0], 1e-3) << "on the ground point's line";
  // In mode 2 this flag alone stops the trail, and the head stays where it was.
  r->mode.tumble_airborne = 1;
  const int32_t head = rec.trail.head;
  ASSERT_EQ(trail(), 0);
  EXPECT_EQ(rec.trail.state, 0) << "the board in the air lays nothing";
  EXPECT_EQ(rec.trail.head, head);
}

TEST_F(Modules, SharpReversalEntersTheGapListAndTheCursorWraps) {
  // 47 is the last place in the list: it is written and the cursor wraps to 0. A cursor of 48 is
  // already out of range and gives 34.
  for (uint32_t cursor : {47u, 48u}) {
    rider_trail_double_reset(&rec.trail);
    effect_rig_velocity(rig, 1000.0f, 0, 0);
    for (int f = 0; f < 6; f++) {
      place(120.0f * f);
      ASSERT_EQ(trail(), 0);
    }
    for (int16_t gap : rec.trail.cuts) EXPECT_EQ(gap, -1) << "a straight run cuts nothing";
    rec.trail.cut_cursor = (int32_t)cursor;
    effect_rig_velocity(rig, -1000.0f, 0, 0);
    // Read before the reversal. The cut is recorded two segments behind this head, with 62 added
    // in place of subtracting 2.
    const uint32_t h = (uint32_t)rec.trail.head;
    place(120.0f * 5 - 240.0f);
    if (cursor == 48) {
      EXPECT_EQ(trail(), 34);
      continue;
    }
    ASSERT_EQ(trail(), 0);
    EXPECT_EQ(rec.trail.cuts[47], (int16_t)((h + 62) % 64));
    EXPECT_EQ(rec.trail.cut_cursor, 0);
  }
}

TEST_F(Modules, TrailBadInput) {
  effect_rig_velocity(rig, 1000.0f, 0, 0);
  place(0.0f);
  struct Case {
    const char* what;
    void (*spoil)(Modules*);
    int expected;
  } cases[] = {
      {"head", [](Modules* m) { m->rec.trail.head = 64; }, 34},
      {"count", [](Modules* m) { m->rec.trail.count = 65; }, 34},
      {"slot", [](Modules* m) { m->r->select.selection = 8; }, 34},
      {"model", [](Modules* m) { m->r->visuals.model = nullptr; }, 120},
      {"bone", [](Modules* m) { m->r->skeleton.bones[RIDER_BONE_BOARD_CHILD] = 15; }, 120},
      {"table", [](Modules* m) { m->rig->instance.skins = nullptr; }, 120},
  };
  for (const Case& c : cases) {
    // The cases damage the rig itself, so each gets a new one. The fixture's own rig and rider are
    // put back afterwards, for the checks below and for the fixture's cleanup.
    RiderEffectRig* keep = rig;
    rig = effect_rig_create(0);
    r = rig->rider;
    effect_rig_velocity(rig, 1000.0f, 0, 0);
    place(0.0f);
    rider_trail_double_reset(&rec.trail);
    c.spoil(this);
    EXPECT_EQ(trail(), c.expected) << c.what;
    effect_rig_free(rig);
    rig = keep;
    r = rig->rider;
  }
  // Three different refusals: no view gives 129, a trail without its arrays gives 120 and no trail
  // at all gives 22.
  EXPECT_EQ(rider_board_trail_update(&rec.trail, r, rig->bank, &rig->trail, nullptr), 129);
  RiderTrail empty = {};
  EXPECT_EQ(rider_board_trail_update(&empty, r, rig->bank, &rig->trail, &rig->view), 120);
  EXPECT_EQ(rider_board_trail_update(nullptr, r, rig->bank, &rig->trail, &rig->view), 22);
}

// ---- board sparks ------------------------------------------------------------------------------------

TEST_F(Modules, SparksNeedStrictlyMoreThanTheThreshold) {
  r->ground.surface_index = 7;
  // 10 km/h is 277.777... units per second. This value and the one used further down are
  // neighbouring floats, so the pair pins a strict comparison.
  effect_rig_velocity(rig, 277.77777f, 0, 0);
  const uint32_t state = rig->random;
  ASSERT_EQ(sparks(), 0);
  EXPECT_EQ(rec.spark.emitting, 0);
  EXPECT_EQ(rec.spark.burst, 0);
  ASSERT_EQ(g_emits.size(), 1u);
  EXPECT_FALSE(g_emits[0].has_velocity) << "the emitter only follows";
  // Below the threshold no random number is drawn. An extra draw here would shift the results of
  // everything that draws later in the frame.
  EXPECT_EQ(rig->random, state);
  effect_rig_velocity(rig, 277.7778f, 0, 0);
  ASSERT_EQ(sparks(), 0);
  EXPECT_EQ(rec.spark.emitting, 1);
  EXPECT_EQ(rec.spark.burst, 0) << "rock flares without particles";
  EXPECT_NE(rec.flare.position_axis1[0], 0.0f) << "the flare is placed";
}

// The emit decision against the chance p, drawn after the velocity draw.
void expect_chance(Modules* m, float p, const float colour[4]) {
  // Goes through 399 generator states and predicts each decision from a copy. The first draw goes
  // to the velocity and is thrown away; the second is the one compared with the chance.
  for (uint32_t seed = 1; seed < 400; seed++) {
    g_emits.clear();
    *m->rig->view.random = seed * 7919u;
    uint32_t copy = *m->rig->view.random;
    effect_random_unit(&copy, EFFECT_RANDOM_FIRST);
    const float u = effect_random_unit(&copy, EFFECT_RANDOM_FIRST);
    ASSERT_EQ(rider_sparks_update(&m->rec.spark, m->r, &m->spark, &m->rig->view, 60, m->rig->surfaces, 19), 0);
    // ASSERT leaves only this helper, so a caller carries on after a failure.
    ASSERT_EQ(g_emits.size(), 1u);
    ASSERT_EQ(g_emits[0].emit, u < p ? 1 : 0) << "seed " << seed << " draw " << u << " chance " << p;
    for (int k = 0; k < 4; k++) ASSERT_FLOAT_EQ(g_emits[0].colour[k], colour[k]);
  }
}

TEST_F(Modules, RailSurfaceBurstsBrownCappedAtATenth) {
  r->ground.surface_index = 9;
  effect_rig_velocity(rig, 2000.0f, 0, 0);
  const float brown[4] = {0.2156f, 0.18f, 0.137f, 1.0f};
  expect_chance(this, 0.1f, brown);
  EXPECT_EQ(rec.spark.burst, 1);
  // The velocity: 1.2 v + w - u w with w = 0.25 x speed x side axis.
  uint32_t copy = 7919u * 399u;
  // Doubled, the draw runs from 0 to 2, so the side part runs from +500 to -500 around 1.2 * 2000
  // = 2400.
  const float u = effect_random_unit(&copy, EFFECT_RANDOM_FIRST) * 2.0f;
  EXPECT_FLOAT_EQ(g_emits[0].velocity[0], 1.2f * 2000.0f + 500.0f - u * 500.0f);
}

TEST_F(Modules, SlotColoursCapAtSixTenthsAndTheChanceGrowsWithSpeed) {
  r->ground.surface_index = 10;
  r->mode.mode = 4;
  r->select.selection = 2;
  const float slot[4] = {2 * 0.3f, 2 * 0.2f, 2 * 0.5f, 1.0f};
  // 1666.6667 is 60 km/h and still gives a chance of 0.1. 20000 is 720 km/h, far past the point
  // where the chance is capped at 0.6.
  effect_rig_velocity(rig, 1666.6667f, 0, 0);
  expect_chance(this, 0.1f, slot);
  effect_rig_velocity(rig, 20000.0f, 0, 0);
  expect_chance(this, 0.6f, slot);
  r->select.selection = 8;
  EXPECT_EQ(sparks(), 34);
}

TEST_F(Modules, ModeFourWithoutItsSwitchFlaresAndGlowsButThrowsNothing) {
  r->ground.surface_index = 7;
  r->mode.mode = 4;
  effect_rig_velocity(rig, 2000.0f, 0, 0);
  uint32_t seed = 1;
  // Looks for the first seed whose first draw is above 0.7, so the module's single test draw comes
  // out hot without relying on a fixed seed.
  for (;; seed++) {
    uint32_t copy = seed;
    if (effect_random_unit(&copy, EFFECT_RANDOM_FIRST) > 0.7f) break;
  }
  rig->random = seed;
  ASSERT_EQ(sparks(), 0);
  EXPECT_EQ(rec.spark.burst, 0);
  EXPECT_EQ(rec.spark.emitting, 1);
  EXPECT_EQ(rec.spark.hot, 1);
  ASSERT_EQ(g_emits.size(), 1u);
  EXPECT_FALSE(g_emits[0].has_velocity);
  for (int k = 0; k < 3; k++) {
    EXPECT_GE(rec.spark.sizes[k], 20.0f);
    EXPECT_LT(rec.spark.sizes[k], 30.0f);
    EXPECT_NEAR(rec.spark.points[k][0], rec.spark.position[0], 4.0f);
  }
  uint32_t copy = seed;
  // Seven draws: one for the test, then a size and an offset for each of three points. The
  // offsets, at i = 2, 4 and 6, use the second kind of draw. The final state matches only if the
  // number and kinds of draws do.
  for (int i = 0; i < 7; i++) effect_random_unit(&copy, i > 0 && i % 2 == 0 ? EFFECT_RANDOM_SECOND : EFFECT_RANDOM_FIRST);
  EXPECT_EQ(rig->random, copy) << "one test draw, then size and offset per point";
  EXPECT_EQ(rec.flare.position_axis1[0], 2.0f * 10.0f) << "the mode-4 flare is small";
}

TEST_F(Modules, SparksBadInput) {
  EXPECT_EQ(rider_sparks_update(&rec.spark, r, &spark, &rig->view, 60, rig->surfaces, 0), 22);
  r->ground.surface_index = 19;
  EXPECT_EQ(sparks(), 34);
  r->ground.surface_index = 7;
  rec.spark.flare = nullptr;
  EXPECT_EQ(sparks(), 22);
  rec.spark.flare = &rec.flare;
  rec.spark.refresh = 1;
  EXPECT_EQ(sparks(), 120) << "no definitions to set the emitter up from";
  rec.spark.refresh = 0;
  r->visuals.model = nullptr;
  // A fast rider on a sparking surface gets as far as needing the model, which is missing.
  effect_rig_velocity(rig, 2000.0f, 0, 0);
  EXPECT_EQ(sparks(), 120);
}

// ---- boost streaks -----------------------------------------------------------------------------------

TEST_F(Modules, FullChargeAtTopSpeedGivesEightHundred) {
  // Mode 1 is the air. A full push at 120 km/h gives the largest intensity; once the push is gone,
  // each frame keeps 95 percent, so 800 becomes 760 and an alpha of 1 becomes 0.95.
  r->mode.mode = 1;
  r->ground.push_factor = 1.0f;
  effect_rig_velocity(rig, 3333.33f, 0, 0);
  ASSERT_EQ(streaks(), 0);
  EXPECT_NEAR(rec.boost.intensity, 800.0f, 0.01f);
  EXPECT_EQ(rec.boost.alpha, 1.0f);
  EXPECT_EQ(rec.boost.width, 15.0f);
  r->ground.push_factor = 0.0f;
  ASSERT_EQ(streaks(), 0);
  EXPECT_NEAR(rec.boost.intensity, 760.0f, 0.01f);
  EXPECT_FLOAT_EQ(rec.boost.alpha, 0.95f);
}

TEST_F(Modules, RingBarsMoveApartAndClearOnLeavingTheAir) {
  r->mode.mode = 1;
  r->ground.push_factor = 1.0f;
  effect_rig_velocity(rig, 1000.0f, 0, 0);
  ASSERT_EQ(streaks(), 0);
  const int32_t first = rec.boost.ring_head;
  // The two bars of one ring entry. In each later frame they move 1.4 apart in opposite
  // directions, while a new entry is added.
  const float a = rec.ring[first][0][0], b = rec.ring[first][1][0];
  ASSERT_EQ(streaks(), 0);
  EXPECT_EQ(rec.boost.ring_count, 2);
  EXPECT_FLOAT_EQ(rec.ring[first][0][0], a - 1.4f);
  EXPECT_FLOAT_EQ(rec.ring[first][1][0], b + 1.4f);
  EXPECT_EQ(boost_ring_check(&rec.boost), 0);
  // Leaving the air clears ring and ribbon, but the same call then lays a new first ribbon entry,
  // so the count is 1 and the length 0.
  r->mode.mode = 0;
  ASSERT_EQ(streaks(), 0);
  EXPECT_EQ(rec.boost.ring_count, 0);
  EXPECT_EQ(rec.boost.count, 1) << "cleared, then the fading ribbon's first entry";
  EXPECT_EQ(rec.boost.total_length, 0.0f);
  EXPECT_EQ(rec.boost.air, 0);
}

TEST_F(Modules, TrimKeepsThreeAboveOneAndEmptiesAtOrBelow) {
  struct Case {
    float intensity;
    int32_t count;
    float total;
  } cases[] = {{200.0f, 10, 100.0f}, {50.0f, 5, 50.0f}, {5.0f, 3, 30.0f}, {1.0f, 0, 0.0f}, {0.0f, 0, 0.0f}};
  for (const Case& c : cases) {
    memset(rec.boost.history, 0, sizeof rec.boost.history);
    // Ten entries of length 10 make 100 in all. An intensity of 50 drops entries until 50 is left.
    // At 5 the trimming stops at three entries, though 30 is still longer than 5. At 1 or below
    // everything goes.
    for (int i = 0; i < 10; i++) rec.boost.history[i].length = 10.0f;
    rec.boost.count = 10;
    rec.boost.head = 0;
    rec.boost.total_length = 100.0f;
    // Divided by 0.95 because the update fades the intensity first, so the trim sees the value
    // from the table.
    rec.boost.intensity = c.intensity / 0.95f;
    effect_rig_velocity(rig, 0, 0, 0);
    ASSERT_EQ(streaks(), 0);
    EXPECT_EQ(rec.boost.count, c.count) << c.intensity;
    EXPECT_FLOAT_EQ(rec.boost.total_length, c.total) << c.intensity;
  }
}

TEST_F(Modules, RibbonRecordsDroppedCornersAndRingCheckRefusesBadBars) {
  r->mode.mode = 1;
  r->ground.push_factor = 1.0f;
  effect_rig_velocity(rig, 1000.0f, 0, 0);
  for (int f = 0; f < 3; f++) {
    // The rider moves 20 in each frame, from 0 to 40. The first entry has no length, so three
    // entries add up to 40.
    r->position.bounds.position.v[0] = 20.0f * f;
    ASSERT_EQ(streaks(), 0);
  }
  EXPECT_EQ(rec.boost.count, 3);
  EXPECT_FLOAT_EQ(rec.boost.total_length, 40.0f);
  EXPECT_EQ(rec.boost.history[rec.boost.head].a[2], 10.0f) << "ten above the ground";
  // An entry that is counted but not marked valid gives 120, while a count or head out of range
  // gives 34. The update passes on the check's code and does not draw from a bad ring.
  rec.boost.ring_valid[rec.boost.ring_head] = 0;
  EXPECT_EQ(boost_ring_check(&rec.boost), 120);
  rec.boost.ring_count = 21;
  EXPECT_EQ(boost_ring_check(&rec.boost), 34);
  rec.boost.ring_count = 1;
  rec.boost.ring_head = 20;
  EXPECT_EQ(boost_ring_check(&rec.boost), 34);
  EXPECT_EQ(streaks(), 34);
  rec.boost.ring = nullptr;
  EXPECT_EQ(boost_ring_check(&rec.boost), 22);
  EXPECT_EQ(streaks(), 22);
}

// ---- one frame of six riders -------------------------------------------------------------------------

struct Frame {
  // Each rider has its own rig and records; only the random generator is shared, and run_frame
  // hooks it in.
  RiderEffectRig* rigs[6];
  Records recs[6];
};

// Sparks for every rider, then trail, boost and glow module by module over the same order.
uint32_t run_frame(Frame& f, uint32_t* random, const int order[6]) {
  RiderSparkParams spark = {1.2f, 0.25f, {0, 0}};
  // The module loop is the outer one: all six riders finish one module before the next begins. As
  // they share one generator, swapping these loops would give every later draw to a different
  // rider.
  for (int m = 0; m < 4; m++) {
    for (int k = 0; k < 6; k++) {
      RiderEffectRig* g = f.rigs[order[k]];
      Records& rec = f.recs[order[k]];
      g->view.random = random;
      int status = 0;
      const RiderBoostParams* boost = reinterpret_cast<const RiderBoostParams*>(g->params.streaks);
      const RiderGlowParams* glow = reinterpret_cast<const RiderGlowParams*>(g->params.glow);
      if (m == 0) status = rider_sparks_update(&rec.spark, g->rider, &spark, &g->view, 60, g->surfaces, 19);
      if (m == 1) status = rider_board_trail_update(&rec.trail, g->rider, g->bank, &g->trail, &g->view);
      if (m == 2) status = rider_boost_update(&rec.boost, g->rider, g->bank, boost, &g->view);
      if (m == 3) status = rider_glow_update(&rec.glow, g->rider, g->bank, glow, &g->view);
      EXPECT_EQ(status, 0) << "module " << m << " rider " << order[k];
    }
  }
  return *random;
}

void frame_setup(Frame& f) {
  for (int i = 0; i < 6; i++) {
    RiderEffectRig* g = f.rigs[i] = effect_rig_create(i);
    Rider* r = g->rider;
    r->ground.surface_index = i % 2 ? 9 : 10;
    // Rider 5 is in the air and rider 4 in mode 4, while the others ride normally, so one frame
    // mixes several paths.
    r->mode.mode = i == 5 ? 1 : (i == 4 ? 4 : 0);
    r->ground.push_factor = 1.0f;
    r->ground.punch_charge = 0.5f;
    g->player.current[0] = 326;
    effect_rig_velocity(g, 1500.0f + 100.0f * i, 40.0f * i, 0);
  }
}

TEST(EffectFrame, SixRidersDrawInAFixedOrder) {
  uint32_t random = 12345;
  Frame a;
  frame_setup(a);
  const int in_order[6] = {0, 1, 2, 3, 4, 5};
  g_emits.clear();
  // This test has no fixture, so it installs the recorder itself and removes it at the end.
  rider_effect_scene_ops_install(&kRecording);
  const uint32_t end = run_frame(a, &random, in_order);
  // Pins the number and the order of draws in the whole frame: one draw more or less in a module
  // changes the final state.
  EXPECT_EQ(end, 0x3fc4d121u) << "the generator's state after one frame";
  Frame b;
  frame_setup(b);
  uint32_t again = 12345;
  EXPECT_EQ(run_frame(b, &again, in_order), end);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(memcmp(a.recs[i].trail.positions, b.recs[i].trail.positions, RIDER_TRAIL_POSITION_BYTES), 0);
    EXPECT_EQ(memcmp(a.recs[i].trail.colours, b.recs[i].trail.colours, RIDER_TRAIL_COLOUR_BYTES), 0);
    EXPECT_EQ(memcmp(&a.recs[i].glow, &b.recs[i].glow, sizeof(GlowRecord)), 0);
    // Only the points are compared, because the spark record also holds pointers, which differ
    // between the two frames.
    EXPECT_EQ(memcmp(a.recs[i].spark.points, b.recs[i].spark.points, sizeof a.recs[i].spark.points), 0);
    EXPECT_EQ(memcmp(a.recs[i].boost.history, b.recs[i].boost.history, sizeof a.recs[i].boost.history), 0);
  }
  Frame c;
  frame_setup(c);
  uint32_t swapped = 12345;
  // Rider 1 now draws before rider 0, so rider 0 gets other random numbers and its glow must come
  // out different.
  const int other_order[6] = {1, 0, 2, 3, 4, 5};
  run_frame(c, &swapped, other_order);
  EXPECT_NE(memcmp(&a.recs[0].glow, &c.recs[0].glow, sizeof(GlowRecord)), 0) << "the order is part of the result";
  rider_effect_scene_ops_install(nullptr);
  for (int i = 0; i < 6; i++) {
    effect_rig_free(a.rigs[i]);
    effect_rig_free(b.rigs[i]);
    effect_rig_free(c.rigs[i]);
  }
}

}  // namespace
