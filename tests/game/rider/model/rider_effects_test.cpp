/*
 * Checks the riders' visual effects, from parameter defaults to a full build, reset and teardown,
 * with scene drawing replaced by functions that write a log. Calls arrive through the kScene
 * table, and each emitter is a heap cell numbered in creation order, so the log shows which
 * emitter was set up or released and when. The global g holds the log, the numbering and the
 * failure counters. Fixture resets g and installs the table, after which a test arms a failure or
 * clears the log right before the call it measures.
 */
#include "game/rider/model/rider_effects.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "game/loop/game_random.h"
#include "game/rider/model/rider_scene.h"
#include "game/rider/model/rider_visuals.h"
#include "gfx/draw/draw_context.h"
#include "tests/support/rider_builder.h"

namespace {

// A one-letter prefix and a number, built by appending (GCC 12's optimiser warns, wrongly,
// about the string concatenation that inserts at the front).
std::string numbered(char prefix, long long n) {
  std::string s(1, prefix);
  s += std::to_string(n);
  return s;
}

// Scene drawing as a log: emitters are numbered heap cells; a create, set-up or release
// fails at the call number told.
struct Scene {
  std::string log;
  // Each counter lets that many calls through, refuses the next with code and ends at -1, which is
  // off. With fail_create = 3 cells 0, 1 and 2 are made and the fourth call is refused; later
  // calls pass again.
  int fail_create = -1, fail_setup = -1, fail_release = -1, code = 0;
  int next = 0;
  const void* last_definition = nullptr;
};
Scene g;

int place(const char* what, void*, const float*, const float*) {
  g.log += what;
  return 0;
}
// The wake's view and width, as the last strands call saw them.
int32_t g_view = 99;
// Unlike g, this pair is not reset by Fixture, so it is meaningful only after a strands call in
// the same test. The starting values differ from the view and width expected later.
float g_width = -1.0f;
int wake(const char* what, void* r, int32_t view, float width, const float* p) {
  g_view = view;
  g_width = width;
  return place(what, r, p, nullptr);
}
int strands_init(void* r, int32_t view, float width, const float* p) { return wake("si ", r, view, width, p); }
int strands_reset(void* r, int32_t view, float width, const float* p) { return wake("ss ", r, view, width, p); }
int strands_release(void*) {
  g.log += "sr ";
  return 0;
}
int trail_init(void* r, const float* p, const float* f) { return place("ti ", r, p, f); }
int trail_reset(void* r, const float* p, const float* f) { return place("ts ", r, p, f); }
int trail_release(void*) {
  g.log += "tr ";
  return 0;
}
// A refused create uses up no number and leaves the output untouched. The cell belongs to the
// caller until emitter_release frees it.
int emitter_create(DrawContext*, void** out) {
  if (g.fail_create >= 0 && g.fail_create-- == 0) return g.code;
  int* e = static_cast<int*>(malloc(sizeof(int)));
  *e = g.next++;
  *out = e;
  return 0;
}
// Logged before the failure is decided, so a refused set-up still appears in the log.
int emitter_setup(void* e, const void* definition, DrawContext*) {
  g.log += numbered('u', *static_cast<int*>(e)) + " ";
  g.last_definition = definition;
  return g.fail_setup >= 0 && g.fail_setup-- == 0 ? g.code : 0;
}
// A refusal logs nothing and keeps the cell alive, so the same emitter can be released by a later
// call.
int emitter_release(void* e) {
  if (g.fail_release >= 0 && g.fail_release-- == 0) return g.code;
  g.log += numbered('r', *static_cast<int*>(e)) + " ";
  free(e);
  return 0;
}
int spark_material(const DrawContext*, float out[8], RenderStateRecord* points, RenderStateRecord* sprites) {
  for (int i = 0; i < 8; i++) out[i] = (float)i;
  points->textures[0] = 7;
  sprites->textures[0] = 8;
  return 0;
}
int spheres_init(void*, ModelInstance*, float) { return 0; }
int spheres_bind(void*, ModelInstance*) { return 0; }

const RiderSceneOps kScene = {strands_init,  strands_reset,   strands_release, trail_init,     trail_reset,
                              trail_release, emitter_create,  emitter_setup,   emitter_release, spark_material,
                              spheres_init,  spheres_bind};

struct Fixture {
  // g starts afresh so that counters armed by an earlier test cannot leak in, and the wake
  // defaults are written again because that block is shared between tests.
  Fixture() {
    g = Scene{};
    rider_scene_ops_install(&kScene);
    rider_visual_ops_install(nullptr);
    rider_effect_params_defaults(&params);
    rider_wake_settings_defaults(rider_wake_settings_shared());
    settings.effects = &params;
    for (int i = 0; i < 4; i++) settings.reference[i] = 10.0f + (float)i;
    draw = &renderer.draw;
    // The draw context points back at its renderer, whose settings hold the random generator, so
    // code given a DrawContext alone can reach them. These pointers lead into this object, so a
    // Fixture must not be copied.
    renderer.draw.renderer = &renderer;
    renderer.settings = &render;
    random_seed(&render.random, 12345);
  }
  ~Fixture() { rider_scene_ops_install(nullptr); }
  RiderEffectParams params;
  RiderVisualSettings settings = {};
  RenderSettings render = {};
  GameRenderer renderer = {};
  DrawContext* draw;
};

// The spark block mixes floats and integers in 32-bit words. memcpy reinterprets the bits without
// breaking the aliasing rules, where a cast of the value would convert the number.
float word_f(const uint32_t* w, int i) {
  float f;
  memcpy(&f, &w[i], sizeof f);
  return f;
}

TEST(RiderEffectParams, Defaults) {
  RiderEffectParams p;
  // Filled with a non-zero pattern so that a checked field the defaults fail to write, even one
  // expected to be 0, shows up.
  memset(&p, 0x7F, sizeof p);
  rider_effect_params_defaults(&p);
  struct Case {
    const char* what;
    float got, want;
  } cases[] = {
      {"general", p.general_depth, -1500.0f},      {"general 16", p.general[15], 2.0f},
      {"spark 12", word_f(p.spark, 11), 600.0f},   {"spark 17", word_f(p.spark, 16), 200.0f},
      {"spark 28", word_f(p.spark, 27), 27.0f},    {"spark colour", word_f(p.spark, 46), 0.137f},
      {"carry", word_f(p.spark, 55), 1.2f},        {"side", word_f(p.spark, 56), 0.25f},
      {"spark last", word_f(p.spark, 66), 1.0f},   {"streaks", p.streaks[9], 100.0f},
      {"streak rate", p.streak_rates[3], 0.01f},   {"planes", p.planes[1], 0.5f},
      {"anger", p.anger[2][2], 0.5f},              {"pulse", p.pulse_rate, 6.2831855f},
      {"tail", p.spray_tail[16], 0.3f},            {"tail end", p.spray_tail[17], 0.0f},
      {"glow", p.glow[4], 8.0f},                   {"last", p.last_four[3], 1.1f},
      {"pair", p.last_pair[1], 10.0f},             {"reserved", (float)p.general_reserved[31], 0.0f},
  };
  // Numbered labels count from 1, so "spark 12" is word 11, while the integer words below are
  // counted from 0.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  const uint32_t ints[5] = {1, 0, 8, 1, 14};
  for (int i = 0; i < 5; i++) EXPECT_EQ(p.spark[22 + i], ints[i]) << "integer word " << 22 + i;
  const uint8_t shake[8] = {5, 1, 0, 4, 1, 0, 3, 1};
  EXPECT_EQ(memcmp(p.shake_bytes, shake, 8), 0);
  EXPECT_EQ(p.shake_word, 0);
  EXPECT_EQ(p.shake_end, 0);
  EXPECT_EQ(p.streak_flags[1], 1);
  EXPECT_GT(p.spray[5].scaled[0], 0.0f) << "the scaled values have content";
}

TEST(RiderEffectParams, TheSettingsInitialiserWritesTheSharedBlock) {
  RiderEffectParams* shared = rider_effect_params_shared();
  memset(shared, 0, sizeof *shared);
  rider_draw_settings_init(nullptr);
  RiderEffectParams want;
  rider_effect_params_defaults(&want);
  EXPECT_EQ(memcmp(shared, &want, sizeof want), 0);
  RiderWakeSettings* wake = rider_wake_settings_shared();
  memset(wake, 0, sizeof *wake);
  rider_draw_settings_init(nullptr);
  EXPECT_EQ(wake->strand_width, 40.0f);
  for (const auto& c : wake->colours)
    for (float v : c) EXPECT_EQ(v, 0.5f) << "doubled by the push: white";
}

// Player -1 has no local view and gets scaled values in its own definitions 5 and 6; player 0
// keeps the parameters' values. The parameter block itself must stay unchanged, since the expected
// values are computed from it afterwards.
TEST(RiderEmitterSet, VariantsScaleDefinitionsFiveAndSix) {
  for (int32_t player : {-1, 0}) {
    Fixture f;
    RiderHandle r = rider_build(player < 0 ? RIDER_KIND_COMPUTER : RIDER_KIND_HUMAN);
    r->select.player_index = player;
    r->ground.effect_variant = 2;
    RiderEmitterSet* s = rider_emitters_of(r.get());
    ASSERT_EQ(rider_emitters_create(s, &f.params, f.draw, r.get()), 0);
    EXPECT_EQ(s->count, 10u);
    EXPECT_EQ(s->needs_setup, 0);
    EXPECT_EQ(s->value50, 50);
    EXPECT_EQ(s->reset_half, 0.5f);
    EXPECT_EQ(s->emitter5_extra, 1);
    EXPECT_EQ(g.log, "u5 u6 u0 u1 u2 u3 u4 u5 u6 u7 u8 u9 ") << "the variant, then every emitter";
    const float factors[2][3] = {{0.45f, 0.2f, 0.45f}, {0.65f, 0.4f, 0.65f}};
    for (int d = 5; d <= 6; d++)
      for (int j = 0; j < 3; j++) {
        const float v = f.params.spray[d].scaled[j];
        // The product of two floats is exact in double, so it is rounded once, on narrowing, and
        // can be compared exactly.
        const float want = player < 0 ? (float)((double)v * (double)factors[d - 5][j]) : v;
        EXPECT_EQ(s->definitions[d].scaled[j], want) << "player " << player << " definition " << d << " value " << j;
      }
    EXPECT_EQ(s->definitions[4].scaled[1], f.params.spray[4].scaled[1]) << "others unchanged";
    EXPECT_EQ(s->definitions[3].working_rate, f.params.spray[3].rate);
    // Mode 2: emitter 5 on, emitter 6 only locally.
    for (int i = 0; i < 10; i++) EXPECT_EQ(s->state.enabled[i], i == 5 || (i == 6 && player >= 0)) << i;

    // Placed again as the other kind of rider: the variant switches.
    r->select.player_index = player < 0 ? 0 : -1;
    g.log.clear();
    // Switching the variant sets up emitters 5 and 6 again and leaves the other eight alone.
    ASSERT_EQ(rider_emitters_reset(s, &f.params, f.draw, r.get()), 0);
    EXPECT_EQ(s->state.local_variant, player < 0 ? 1 : 0);
    EXPECT_EQ(g.log, "u5 u6 ");

    g.log.clear();
    // Release runs from the last emitter down, so after a refusal count still tells how many are
    // held.
    ASSERT_EQ(rider_emitters_release(s), 0);
    EXPECT_EQ(g.log, "r9 r8 r7 r6 r5 r4 r3 r2 r1 r0 ");
    EXPECT_EQ(s->definitions, nullptr);
    EXPECT_EQ(s->count, 0u);
  }
}

TEST(RiderEmitterSet, FailuresAndRefusedRelease) {
  Fixture f;
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  RiderEmitterSet* s = rider_emitters_of(r.get());
  // Three creates pass and the fourth returns 28 unchanged. The three cells stay in the set, so
  // the caller has to release it before creating again.
  g.fail_create = 3;
  g.code = 28;
  EXPECT_EQ(rider_emitters_create(s, &f.params, f.draw, r.get()), 28);
  EXPECT_EQ(s->count, 3u);
  EXPECT_EQ(rider_emitters_reset(s, &f.params, f.draw, r.get()), 22) << "not usable with three";
  EXPECT_EQ(rider_emitters_create(s, &f.params, f.draw, r.get()), 22) << "not empty";
  // One release passes, emitter 2, and the next is refused at emitter 1, which leaves emitters 0
  // and 1 for the second call.
  g.fail_release = 1;
  g.code = 16;
  EXPECT_EQ(rider_emitters_release(s), 16);
  EXPECT_EQ(s->count, 2u) << "the refusing emitter and those before it are kept";
  EXPECT_EQ(g.log, "r2 ");
  ASSERT_EQ(rider_emitters_release(s), 0);
  EXPECT_EQ(g.log, "r2 r1 r0 ");

  // A set-up refused by emitter 6 of the variant is 5.
  g = Scene{};
  g.fail_setup = 1;
  g.code = 28;
  EXPECT_EQ(rider_emitters_create(s, &f.params, f.draw, r.get()), 5);
  ASSERT_EQ(rider_emitters_release(s), 0);
  EXPECT_EQ(rider_emitters_configure(nullptr, f.draw), 22);
}

TEST(RiderEmitterSet, ImpactNeedsTheRidersUsableSetAndScopeFlagsWhenNear) {
  Fixture f;
  RiderHandle r = rider_build(RIDER_KIND_COMPUTER);
  RiderEmitterSet* s = rider_emitters_of(r.get());
  const float at[4] = {150.0f, 0, 0, 0}, n[4] = {0, 0, 1.0f, 0};
  int kept = 7;
  // kept starts at 7 to show that a refusal still writes 0 to it.
  EXPECT_EQ(rider_emitters_impact_note(s, r.get(), at, n, 2.0f, 1, 1, &kept), 22) << "not created";
  EXPECT_EQ(kept, 0);
  ASSERT_EQ(rider_emitters_create(s, &f.params, f.draw, r.get()), 0);
  // The copy holds the same pointers at another address, so ownership is judged by where the set
  // lives. The copy must not be released, since s releases those emitters.
  RiderEmitterSet other = *s;
  EXPECT_EQ(rider_emitters_impact_note(&other, r.get(), at, n, 2.0f, 1, 1, &kept), 22) << "not the rider's";
  struct Case {
    uint8_t driven, origin, second;
    int kept;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1, 0}, {1, 1, 0, 1}};
  for (const Case& c : cases) {
    // Clearing the impact lets each case start without an earlier one. The kept case has to come
    // last, because the checks after the loop read what it stored: a strength of -2 is kept as 2.
    s->state.impact_strength = 0.0f;
    memset(s->state.impact_position, 0, sizeof s->state.impact_position);
    r->ground.scope_driven = c.driven;
    r->ground.bone_origin = c.origin;
    r->ground.scope_second = c.second;
    ASSERT_EQ(rider_emitters_impact_note(s, r.get(), at, n, -2.0f, 4, 1, &kept), 0);
    EXPECT_EQ(kept, c.kept) << int(c.driven) << int(c.origin) << int(c.second);
  }
  EXPECT_EQ(s->state.impact_strength, 2.0f);
  EXPECT_EQ(s->state.impact_kind, 4);
  ASSERT_EQ(rider_emitters_release(s), 0);
}

TEST(RiderSpark, CreateSeedsCopiesAndResets) {
  Fixture f;
  SparkRecord rec = {};
  // A copy taken before the create repeats its draw: the seed is the next value cut to 15 bits, 0
  // to 32767, and lies in the first four bytes of the flare.
  GameRandom copy = f.render.random;
  ASSERT_EQ(rider_spark_create(&rec, &f.settings, f.draw, &f.render.random), 0);
  uint32_t seed;
  memcpy(&seed, rec.flare, sizeof seed);
  EXPECT_EQ(seed, random_next(&copy) & 0x7FFFu);
  EXPECT_EQ(memcmp(rec.definitions, f.params.spark, RIDER_SPARK_COPY), 0);
  // The emitter is set up from the parameter block itself, not from the record's copy.
  EXPECT_EQ(g.last_definition, f.params.spark);
  EXPECT_EQ(rec.busy, 0);
  EXPECT_EQ(rec.last, -1);
  EXPECT_EQ(rec.marker, -1);
  EXPECT_EQ(rec.position[3], 13.0f) << "the reference vector";
  EXPECT_EQ(rec.material[7], 7.0f);
  EXPECT_EQ(rec.points_state.textures[0], 7) << "the material gives the points' state";
  EXPECT_EQ(rec.sprites_state.textures[0], 8);
  rec.emitting = rec.hot = rec.burst = rec.refresh = 1;
  rec.position[3] = 0.0f;
  ASSERT_EQ(rider_spark_reset(&rec, &f.settings, f.draw), 0);
  EXPECT_EQ(rec.emitting | rec.hot | rec.burst, 0) << "the frame's flags start over";
  EXPECT_EQ(rec.refresh, 1) << "the set-up switch stays";
  EXPECT_EQ(rec.position[3], 13.0f);
  EXPECT_EQ(rider_spark_create(&rec, &f.settings, f.draw, &f.render.random), 22) << "not clean";
  // With 0 the very next release is refused; the record keeps its flare, so a second release can
  // finish.
  g.fail_release = 0;
  g.code = 16;
  EXPECT_EQ(rider_spark_release(&rec), 16);
  EXPECT_NE(rec.flare, nullptr) << "kept for the next pass";
  ASSERT_EQ(rider_spark_release(&rec), 0);
  EXPECT_EQ(rec.emitter, nullptr);

  g.fail_setup = 0;
  g.code = 28;
  EXPECT_EQ(rider_spark_create(&rec, &f.settings, f.draw, &f.render.random), 5);
  // busy is 0 after a full create but stays 1 when the set-up fails, and the release still works
  // on such a record.
  EXPECT_EQ(rec.busy, 1);
  ASSERT_EQ(rider_spark_release(&rec), 0);
}

TEST(RiderStreaksAndRibbon, CountsFollowTheLocalPlayer) {
  // A local rider gets the longer limits: 20 against 18 for the streaks and 25 against 18 for the
  // ribbon.
  for (int local : {0, 1}) {
    BoostStreaks s = {};
    RiderRibbon b = {};
    ASSERT_EQ(rider_streaks_create(&s, local), 0);
    ASSERT_EQ(rider_ribbon_create(&b, local), 0);
    EXPECT_EQ(s.ring_max, local ? 20 : 18);
    EXPECT_EQ(b.count, local ? 25 : 18);
    EXPECT_EQ(s.texture, 57);
    EXPECT_EQ(s.intensity, 1.0f);
    EXPECT_EQ(s.scroll, 1.0f);
    EXPECT_EQ(rider_streaks_create(&s, local), 22);
    // The last cell of the ring is dirtied, so the reset has to clear through to the end and not
    // just the first count entries.
    s.ring[BOOST_RING - 1][1][3] = 9.0f;
    s.texture = 3;
    s.count = 4;
    ASSERT_EQ(rider_streaks_reset(&s, !local), 0);
    EXPECT_EQ(s.ring[BOOST_RING - 1][1][3], 0.0f);
    EXPECT_EQ(s.texture, 57);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.ring_max, local ? 18 : 20);
    rider_streaks_release(&s);
    rider_ribbon_release(&b);
    EXPECT_EQ(s.ring, nullptr);
    EXPECT_EQ(rider_ribbon_reset(&b, local), 22);
  }
}

TEST(RiderVisualsDefault, BuildResetAndTeardownOverScene) {
  Fixture f;
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  r->select.player_index = 0;
  ASSERT_EQ(rider_visual_build(r.get(), f.draw, &f.settings), 0);
  // 11 marks a complete build; the failed builds below stop at 1 and 8, and the teardown accepts
  // either.
  EXPECT_EQ(r->visuals.visual_build_phase, 11);
  EXPECT_EQ(rider_emitters_of(r.get())->count, 10u);
  EXPECT_EQ(rider_streaks_of(r.get())->ring_max, 20);
  RiderViewMarks views[2] = {};
  g.log.clear();
  ASSERT_EQ(rider_visual_reset(r.get(), f.draw, &f.settings, nullptr, views), 0);
  EXPECT_EQ(g.log, "ss ts ") << "same variant: no emitter set-up";
  EXPECT_EQ(g_view, 0) << "the wake takes the rider's view";
  EXPECT_EQ(g_width, 40.0f) << "the run's strand width";
  RiderHandle computer = rider_build(RIDER_KIND_COMPUTER);
  computer->select.player_index = -1;
  computer->select.selection = 2;  // its slot is not a view
  ASSERT_EQ(rider_visual_build(computer.get(), f.draw, &f.settings), 0);
  EXPECT_EQ(g_view, -1) << "a rider without a view gets the short wake";
  ASSERT_EQ(rider_visual_teardown(computer.get()), 0);
  g.log.clear();
  ASSERT_EQ(rider_visual_teardown(r.get()), 0);
  // The spark is built before the set and takes cell 0, so the set holds cells 1 to 10. The
  // teardown releases the set, the trail, the spark and last the wake.
  EXPECT_EQ(g.log, "r10 r9 r8 r7 r6 r5 r4 r3 r2 r1 tr r0 sr ") << "emitter 0 is the spark's";
  EXPECT_EQ(r->visuals.anger_halos, nullptr);

  // Without the render settings the spark step refuses; a failing emitter step releases
  // what it made, so nothing leaks from the kept phase.
  RiderHandle q = rider_build(RIDER_KIND_HUMAN);
  GameRenderer bare = {};
  EXPECT_EQ(rider_visual_build(q.get(), &bare.draw, &f.settings), 22);
  EXPECT_EQ(q->visuals.visual_build_phase, 1);
  ASSERT_EQ(rider_visual_teardown(q.get()), 0);
  g.fail_create = 3;  // the spark's, two of the set's, then the refusal
  g.code = 12;
  EXPECT_EQ(rider_visual_build(q.get(), f.draw, &f.settings), 12);
  EXPECT_EQ(q->visuals.visual_build_phase, 8);
  // Called directly, rider_emitters_create keeps what it made before a refusal; the build step
  // releases it, so the teardown finds an empty set.
  EXPECT_EQ(rider_emitters_of(q.get())->count, 0u);
  ASSERT_EQ(rider_visual_teardown(q.get()), 0);
}

}  // namespace
