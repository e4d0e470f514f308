/*
 * Steps the rider's effect modules one frame at a time on a rig and checks the records they write,
 * the random draws they use and the codes they return. The small modules take their input straight
 * from the rider's fields, which each test sets between calls. The halo also needs the local
 * players and a relation, so its fixture installs a table of stub functions that answer from
 * globals. Records carry over from call to call, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_binding.h"
#include "gfx/effects/emitter_state.h"
#include "tests/support/effect_scene_recorder.h"
#include "tests/support/rider_effect_rig.h"

namespace {

using Effects = RecordingEffectTest;

uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

// ---- generator ---------------------------------------------------------------------------------------

TEST(EffectRandom, VariantsReproduceTheirSequences) {
  // Each state is itself the bit pattern of a float from 1 up to 2, and the draw is that float
  // minus 1: 0x3fb8c521 is about 1.4435, giving 0.4435. The rows share one sequence at different
  // strides: variant 2 starts with variant 0's second and fourth states, variant 1 with its third.
  const uint32_t expected[3][5] = {{0x3fb8c521, 0x3f9d9ae9, 0x3f8f8411, 0x3fac9119, 0x3fbf7881},
                                   {0x3f8f8411, 0x3f8ddec9, 0x3fc6d1e1, 0x3fe7ecd9, 0x3fd51531},
                                   {0x3f9d9ae9, 0x3fac9119, 0x3f8ddec9, 0x3fba2ff9, 0x3fbd10a9}};
  const float first[5] = {0.4435158967971802f, 0.23128998279571533f, 0.12121784687042236f, 0.34817802906036377f,
                          0.49586498737335205f};
  for (uint32_t v = 0; v < 3; v++) {
    uint32_t state = 12345;
    for (int i = 0; i < 5; i++) {
      const float u = effect_random_unit(&state, v);
      EXPECT_EQ(state, expected[v][i]) << "variant " << v << " draw " << i;
      float f;
      memcpy(&f, &state, sizeof f);
      EXPECT_EQ(bits(u), bits(f - 1.0f));
      if (v == 0) {
        EXPECT_EQ(bits(u), bits(first[i]));
      }
      EXPECT_GE(u, 0.0f);
      EXPECT_LT(u, 1.0f);
    }
  }
}

// ---- small modules -----------------------------------------------------------------------------------

TEST_F(Effects, PulseOfTwoPiCyclesInSixtyFrames) {
  PulseRecord p = {};
  const float a[4] = {1, 0.8f, 0.6f, 0.4f}, b[4] = {0, 0.1f, 0.2f, 0.3f};
  memcpy(p.a, a, sizeof a);
  memcpy(p.b, b, sizeof b);
  // This call leaves the phase at its start, so the sixty counted calls below make exactly one
  // turn and the 30th falls half way.
  rider_pulse_update(&p, r, 6.2831855f);
  EXPECT_EQ(p.current[0], 0.0f) << "off unless full physics";
  r->ground.full_physics = 1;
  for (int f = 1; f <= 60; f++) {
    rider_pulse_update(&p, r, 6.2831855f);
    if (f == 30) {
      for (int k = 0; k < 4; k++) EXPECT_NEAR(p.current[k], b[k], 1e-5) << "half way is colour B";
    }
  }
  EXPECT_NEAR(p.phase, 0.0f, 1e-4);
  for (int k = 0; k < 4; k++) EXPECT_NEAR(p.current[k], a[k], 1e-5) << "a whole turn is colour A";
}

TEST_F(Effects, SixthTintRequestIsRefused) {
  RiderTintList tints = {};
  PlanesRecord planes = {};
  RiderPlanesParams params = {};
  r->ground.second_timer = 1.0f;
  // The list is not emptied between calls, so each one adds a request until all five places are
  // taken.
  for (int i = 0; i < 5; i++) ASSERT_EQ(rider_planes_update(&planes, r, &params, &tints), 0);
  EXPECT_EQ(tints.count, 5);
  EXPECT_EQ(tints.flag, 1);
  EXPECT_EQ(tints.requests[4].colour[2], 1.0f);
  EXPECT_EQ(rider_planes_update(&planes, r, &params, &tints), 34);
  r->ground.second_timer = 0.0f;
  planes.count = 2;
  // The list is still full, so a result of 0 also shows that no tint is requested without charge.
  EXPECT_EQ(rider_planes_update(&planes, r, &params, &tints), 0);
  EXPECT_EQ(planes.count, 0) << "without charge the planes go";
}

TEST_F(Effects, PlanesInTheAirCycleThreeQuads) {
  RiderTintList tints = {};
  PlanesRecord planes = {};
  RiderPlanesParams params = {};
  params.values[3] = 1e-45f;  // the always-on flag's bits
  r->mode.mode = 1;
  // The head steps down and wraps from 0 to 2, so the fourth call reuses slot 2, which then holds
  // the newest quad.
  const int heads[4] = {2, 1, 0, 2};
  for (int i = 0; i < 4; i++) {
    // Emptied on each pass so that the 34 expected at the end can come only from the bad head, not
    // from a full list.
    tints.count = 0;
    ASSERT_EQ(rider_planes_update(&planes, r, &params, &tints), 0);
    EXPECT_EQ(planes.head, heads[i]);
    EXPECT_EQ(planes.count, i < 3 ? i + 1 : 3);
  }
  const float* board = rig->bones[RIDER_BONE_BOARD_CHILD];
  EXPECT_EQ(planes.quads[2][0][0], board[12] + 70.0f);
  EXPECT_EQ(planes.quads[2][0][1], board[13]);
  EXPECT_EQ(planes.quads[2][0][2], board[14] - 18.0f);
  EXPECT_EQ(planes.pivot[1][2], board[14] + 12.0f);
  planes.head = 3;
  EXPECT_EQ(rider_planes_update(&planes, r, &params, &tints), 34);
}

TEST_F(Effects, AirRibbonGrowsOnEvenTicksAndShrinksByTwo) {
  float entries[AIR_RIBBON_ENTRIES][2][4] = {};
  AirRibbon ribbon = {entries, 0, 0, 0.0f, 25};
  RiderPlanesParams params = {{0.01f, 0.5f, 0, 0}};
  r->mode.mode = 1;
  // Of the ticks 1 to 8 only 2, 4, 6 and 8 add an entry, hence a count of 4.
  for (uint32_t tick = 1; tick <= 8; tick++) ASSERT_EQ(rider_air_ribbon_update(&ribbon, r, tick, &params), 0);
  EXPECT_EQ(ribbon.count, 4);
  EXPECT_EQ(ribbon.head, 4);
  EXPECT_EQ(memcmp(entries[4], entries[3], sizeof entries[3]), 0) << "the new entry copies the last";
  r->mode.mode = 0;
  // Shrinking ignores the parity of the tick: 4 falls to 2 at tick 100 and to 0 at tick 101, then
  // stays there.
  const int left[3] = {2, 0, 0};
  for (int f = 0; f < 3; f++) {
    ASSERT_EQ(rider_air_ribbon_update(&ribbon, r, 100 + f, &params), 0);
    EXPECT_EQ(ribbon.count, left[f]);
  }
  effect_rig_velocity(rig, 600.0f, 0, 0);
  // The step takes 0.1 off the scroll: 0.05 becomes -0.05, and adding 1 brings it to 0.95. It
  // moves even though the ribbon is empty.
  ribbon.scroll = 0.05f;
  ASSERT_EQ(rider_air_ribbon_update(&ribbon, r, 0, &params), 0);
  EXPECT_NEAR(ribbon.scroll, 0.95f, 1e-6) << "the scroll wraps below 0";
  ribbon.head = 25;
  r->mode.mode = 1;
  EXPECT_EQ(rider_air_ribbon_update(&ribbon, r, 0, &params), 120);
}

TEST_F(Effects, GlowWithoutChargeIsInvisibleAndKeepsItsPoints) {
  GlowRecord glow = {};
  // Marker values: they must survive the uncharged update, while visible starts at 1 so that the 0
  // has to be written.
  glow.points[0][0] = 7.0f;
  glow.sizes[3] = 9.0f;
  glow.visible = 1;
  RiderGlowParams params = {{3.0f, 15.0f, 30.0f, 0.9f, 8.0f}};
  const uint32_t before = rig->random;
  ASSERT_EQ(rider_glow_update(&glow, r, rig->bank, &params, &rig->view), 0);
  EXPECT_EQ(glow.visible, 0);
  EXPECT_EQ(glow.points[0][0], 7.0f);
  EXPECT_EQ(glow.sizes[3], 9.0f);
  EXPECT_EQ(rig->random, before);
  // Charged with the right-hand punch: four points about the hand, twelve draws.
  r->ground.punch_charge = 0.5f;
  rig->player.current[0] = 326;
  ASSERT_EQ(rider_glow_update(&glow, r, rig->bank, &params, &rig->view), 0);
  EXPECT_EQ(glow.visible, 1);
  const float* hand = rig->bones[RIDER_BONE_HAND_RIGHT];
  // The limits follow the charge of 0.5: a spread of 3 * 0.5 = 1.5 about the offset of 8, a
  // largest size of 15 + (30 - 15) * 0.5 = 22.5, and a second colour channel of at most 0.9 * 0.5
  // = 0.45.
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(glow.points[i][0], hand[12] + 8.0f, 1.5f + 1e-4);
    EXPECT_GE(glow.sizes[i], 15.0f);
    EXPECT_LE(glow.sizes[i], 22.5f);
    EXPECT_EQ(glow.colours[i][0], 1.0f);
    EXPECT_LE(glow.colours[i][1], 0.45f);
  }
  // Replays the draws on a copy of the saved state. The variants advance the state by different
  // strides, so the comparison depends on the mix of variants as well as on the number of draws.
  uint32_t state = before;
  for (int i = 0; i < 12; i++) effect_random_unit(&state, i % 3 == 0 ? EFFECT_RANDOM_SECOND : EFFECT_RANDOM_FIRST);
  EXPECT_EQ(rig->random, state) << "second, first, first per point";
  rig->player.current[0] = 5;
  ASSERT_EQ(rider_glow_update(&glow, r, rig->bank, &params, &rig->view), 0);
  EXPECT_EQ(glow.visible, 0) << "no punch clip";
}

TEST_F(Effects, GlowDuringAGrabFollowsTheStance) {
  GlowRecord glow = {};
  // The last value is 0 to drop the sideways offset, so a point can be compared directly with the
  // hand bone.
  RiderGlowParams params = {{3.0f, 15.0f, 30.0f, 0.9f, 0.0f}};
  r->ground.punch_charge = 1e-6f;  // points within a hair of the hand
  rig->player.current[1] = 323;
  rig->bank->records[323].kind = 13;
  rig->bank->records[323].blend_mode = 5;  // low bits 1: a grab
  struct Case {
    uint8_t stance;
    uint32_t hand;
  } cases[] = {{0, RIDER_BONE_HAND_RIGHT}, {1, RIDER_BONE_HAND_LEFT}};
  for (const Case& k : cases) {
    r->ground.travel_stance = k.stance;
    ASSERT_EQ(rider_glow_update(&glow, r, rig->bank, &params, &rig->view), 0);
    EXPECT_EQ(glow.visible, 1);
    EXPECT_NEAR(glow.points[0][0], rig->bones[k.hand][12], 1e-3) << (int)k.stance;
  }
  // The kind stays 13 and the charge is unchanged, so blend_mode alone decides this case.
  rig->bank->records[323].blend_mode = 2;
  ASSERT_EQ(rider_glow_update(&glow, r, rig->bank, &params, &rig->view), 0);
  EXPECT_EQ(glow.visible, 0) << "not a grab";
  EXPECT_EQ(rider_glow_update(&glow, r, nullptr, &params, &rig->view), 120);
  r->skeleton.anim.player = nullptr;
  EXPECT_EQ(rider_glow_update(&glow, r, rig->bank, &params, &rig->view), 120);
  // The player is still null here, yet the result is 22 and not 120: the view argument is checked
  // before the player.
  EXPECT_EQ(rider_glow_update(&glow, r, rig->bank, &params, nullptr), 22);
}

// ---- anger halo --------------------------------------------------------------------------------------

Rider* g_local_rider;
// The stubs below answer from these globals. The state word is handed out by address, so a test
// can change it between updates.
int32_t g_state_word;
int32_t g_relation;
int g_player_record;

// Reports one local player whose record is the start of the list. The rider is reached through a
// pointer to g_local_rider, which SetUp must fill first.
int halo_players(GameplayContext*, AngerLocalPlayers* out) {
  out->list = &g_player_record;
  out->state_word = &g_state_word;
  out->count = 1;
  out->players[0].record = &g_player_record;
  out->players[0].rider_link = &g_local_rider;
  return 0;
}
int halo_relation(const RiderStepContext*, uint32_t, uint32_t, int32_t* out) {
  *out = g_relation;
  return 0;
}
// Leaves the context unfilled, which is enough because halo_relation ignores it.
int halo_context(GameplayContext*, RiderStepContext*) { return 0; }
const RiderHaloOps kHalo = {halo_players, halo_relation, halo_context};

// Puts the halo on the rig's own rider and makes the rider of a second rig the local player. The
// halo records start zeroed, so the first relation a test sets counts as a change.
class Halo : public Effects {
 protected:
  void SetUp() override {
    Effects::SetUp();
    rider_halo_ops_install(&kHalo);
    gameplay = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    gameplay->module = module;
    other = effect_rig_create(1);
    g_local_rider = other->rider;
    g_state_word = 0;
    memcpy(params.colours, rig->params.anger, sizeof params.colours);
    block = halos;
  }
  // The stubs are uninstalled so that they do not outlast the test. The text has to be freed
  // before the module that holds its pointer, and the base class goes last, mirroring SetUp.
  void TearDown() override {
    rider_halo_ops_install(nullptr);
    free(module->empty_text);
    free(module);
    free(gameplay);
    effect_rig_free(other);
    Effects::TearDown();
  }
  // The service pointer is a non-null dummy that gets past the null check; it points to no object
  // and must not be dereferenced. The block goes in by address, so a test can null either the
  // block or the pointer to it.
  int run() { return rider_anger_halo_update(&block, r, &params, gameplay, reinterpret_cast<GameDataService*>(1)); }
  GameplayContext* gameplay = nullptr;
  GameModule* module = nullptr;
  RiderEffectRig* other = nullptr;
  AngerHalo halos[2] = {};
  AngerHalo* block = nullptr;
  RiderAngerParams params = {};
};

TEST_F(Halo, RelationFourTakesTheFourthColourAndPeaksOnlyAfterThePop) {
  g_relation = 4;
  ASSERT_EQ(run(), 0);
  AngerHalo& e = halos[0];
  EXPECT_EQ(e.relation, 4);
  EXPECT_EQ(e.colour[1], 1.0f);
  EXPECT_EQ(e.colour[2], 0.0f) << "the fourth colour";
  EXPECT_NEAR(e.intensity, 0.1f, 1e-7);
  EXPECT_EQ(e.colour[0], 0.1f * 0.8f);
  EXPECT_EQ(e.pop, 1) << "the relation changed";
  EXPECT_EQ(e.peak, 0) << "no peak while the pop runs";
  EXPECT_EQ(e.rise, 0);
  // One call has already set the counter to 1, so 39 more bring it to 40; the next call returns it
  // to 0.
  for (int f = 0; f < 39; f++) ASSERT_EQ(run(), 0);
  EXPECT_EQ(e.pop, 40);
  EXPECT_EQ(e.peak, 0);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(e.pop, 0);
  EXPECT_EQ(e.peak, 1) << "the pop counter back at 0 starts the peak";
  EXPECT_FLOAT_EQ(e.scale1, kAngerP1[0] * kAngerP2[1] * kAngerP3[0] * e.intensity);
  EXPECT_FLOAT_EQ(e.scale2, kAngerQ1[0] * kAngerQ2[1] * kAngerQ3[0] * e.intensity);
}

TEST_F(Halo, StatesAndBadInput) {
  g_relation = 4;
  // Starts above zero so that the hidden state has to write the 0.
  halos[0].intensity = 0.7f;
  g_state_word = 5;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(halos[0].intensity, 0.0f) << "a running state word hides the halo";
  g_state_word = 10;
  // One more than 40, the highest count the pop reaches in the test above.
  halos[0].pop = 41;
  EXPECT_EQ(run(), 34);
  halos[0].pop = 0;
  r->ground.full_physics = 1;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(halos[0].relation, 0) << "full physics switches the halo off";
  r->ground.full_physics = 0;
  block = nullptr;
  EXPECT_EQ(run(), 120);
  block = halos;
  EXPECT_EQ(rider_anger_halo_update(&block, r, &params, gameplay, nullptr), 120);
  // The service is null in both calls, so getting 22 here shows that the block pointer is checked
  // first.
  EXPECT_EQ(rider_anger_halo_update(nullptr, r, &params, gameplay, nullptr), 22);
  // The block is valid again, so the 129 comes from the missing table alone.
  rider_halo_ops_install(nullptr);
  EXPECT_EQ(run(), 129);
}

}  // namespace
