/*
 * Drives a swaying strip, from the bare spring arithmetic up to whole actors held by a rig whose
 * mesh and script doubles can be told to refuse. A kick raises the spring's amplitude. Each update
 * then moves the sway, bends and uploads the eight columns, halves the amplitude at an extreme,
 * and counts down to passing a weaker hit to a linked neighbour. Once amplitude and sway are both
 * small, the strip reports rest and may retire. Many tests write the spring, sway, retiring or
 * error fields directly instead of reaching a state through calls.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/sway_strip.h"
#include "game/actors/world_step.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/impulse_sway_rig.h"

namespace {

// The fields are word0, the both-rows word, the factor on the sideways shift, and word3. The
// neighbour test compares a strip made by a hit with these values.
const SwayStripSetup kSetup = {7, 1, 1.0f, 0};

// The positions are packed x, y, z triples, so column i of the first row starts at 3 * i and that
// of the second row at 3 * (8 + i).
const float* upload(const SwayStrip* s) { return ImpulseSwayRig::mesh_of(s)->positions.data(); }

// Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning a
// pointer cannot do. Callers that need the strip have to check the pointer themselves.
SwayStrip* make_strip(ImpulseSwayRig& rig, WorldObject* o, const SwayStripSetup& setup = kSetup) {
  Actor* a = nullptr;
  EXPECT_EQ(sway_strip_create(&a, &rig.context, o, rig.handle_of(o), &setup), 0);
  return sway_strip_of(a);
}

TEST(SwaySpring, KicksKeepTheSignAndSaturate) {
  // The amplitude grows by the size of the kick and stops at 1, and the velocity becomes a tenth
  // of the new amplitude. Its sign comes from the old velocity, or from the kick when the spring
  // was still. In the fourth row 0.2 + 0.3 gives 0.5, and the old -0.02 makes the velocity -0.05
  // although the kick is positive.
  struct Case {
    SwaySpring start;
    float kick;
    float amplitude, velocity;
  } cases[] = {
      {{0, 0, 0, 0}, 0.0f, 0.0f, 0.0f},
      {{0, 0, 0, 0}, -0.3f, 0.3f, -0.03f},
      {{0, 0, 0, 0}, 0.3f, 0.3f, 0.03f},
      {{0.2f, -0.02f, 0, 0}, 0.3f, 0.5f, -0.05f},  // the velocity's sign wins
      {{0.2f, 0.02f, 0, 0}, -0.3f, 0.5f, 0.05f},
      {{0.9f, 0.09f, 0, 0}, 0.7f, 1.0f, 0.1f},
  };
  for (const Case& c : cases) {
    SwaySpring s = c.start;
    sway_spring_kick(&s, c.kick);
    EXPECT_FLOAT_EQ(s.amplitude, c.amplitude);
    EXPECT_FLOAT_EQ(s.velocity, c.velocity);
  }
  SwaySpring rest = {};
  sway_spring_kick(&rest, 0.0f);
  // Compared as bits, because a float comparison would also accept -0.0.
  EXPECT_EQ(x87_bits32(rest.velocity), 0u);  // +0.0
  SwaySpring s = {};
  // The first kick is positive, so the velocity stays positive through the alternating ones. The
  // amplitude runs 0.4, 0.8, 1.0 and then stays at its limit.
  for (int i = 0; i < 20; ++i) {
    sway_spring_kick(&s, i % 2 ? -0.4f : 0.4f);
    EXPECT_LE(s.amplitude, 1.0f);
    EXPECT_LE(s.velocity, 0.1f);
    EXPECT_GE(s.velocity, -0.1f);
  }
  EXPECT_EQ(s.amplitude, 1.0f);
  EXPECT_FLOAT_EQ(s.velocity, 0.1f);
}

TEST(SwaySpring, ContactsKickOnlyBelowFullAmplitudeAndStartIdleCountdowns) {
  ControllerContact k = {};
  k.axis[0] = 2.0f;
  k.axis[3] = 1.0f;
  k.velocity[0] = 50.0f;
  k.velocity[3] = 100.0f;
  k.scalar = 1.0f;
  // The left countdown is idle at 0 and starts at 4. The right one is already running and keeps
  // its 2, so a further contact does not postpone a hit that is on its way.
  SwaySpring s = {0, 0, 0, 2};
  sway_spring_contact(&s, &k);
  EXPECT_FLOAT_EQ(s.amplitude, 0.2f);  // (100 + 100) x 0.001
  EXPECT_EQ(s.left, 4);
  EXPECT_EQ(s.right, 2);
  // A spring at full amplitude ignores the contact altogether, so even its idle countdown stays at
  // 0.
  SwaySpring full = {1.0f, 0.1f, 0, 0};
  sway_spring_contact(&full, &k);
  EXPECT_EQ(full.amplitude, 1.0f);
  EXPECT_EQ(full.left, 0);
  // Comparisons with a NaN are false, and this amplitude must not count as full. Rewriting the
  // full-amplitude check as its logical opposite can change this case.
  SwaySpring odd = {x87_from_bits32(0x7FC00000u), 0.0f, 0, 0};
  sway_spring_contact(&odd, &k);
  EXPECT_EQ(odd.left, 4);
}

TEST(SwayStrip, CreationBuildsTwoRowsAlongTheQuad) {
  ImpulseSwayRig rig;
  WorldObject* o = rig.strip_object();
  // The low three bits give way to 5 while bit 4 survives, which turns 0x13 into 0x15.
  world_object_state_set(o, 0x13);
  SwayStrip* s = make_strip(rig, o);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->actor.kind, SWAY_STRIP_KIND);
  EXPECT_EQ(s->actor.klass, SWAY_STRIP_CLASS);
  EXPECT_EQ(o->lit.state & 0xFFu, 0x15u);
  EXPECT_EQ(rig.meshes.live_meshes(), 1u);
  EXPECT_EQ(ImpulseSwayRig::mesh_of(s)->fills, 1u);
  EXPECT_EQ(ImpulseSwayRig::mesh_of(s)->columns, 8u);
  EXPECT_EQ(ImpulseSwayRig::mesh_of(s)->rows, 2u);
  // Eight columns leave seven gaps, so x goes from 0 to 70 in steps of 10 and u reaches exactly 1
  // at column 7.
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(s->base[i][0], 10.0f * i) << i;
    EXPECT_FLOAT_EQ(s->base[8 + i][1], 50.0f);
    EXPECT_FLOAT_EQ(s->uvs[i][0], (float)i / 7.0f);
  }
  EXPECT_EQ(memcmp(upload(s), s->base, sizeof s->base), 0);
  Actor* again = nullptr;
  // An object that already carries a strip is refused a second one.
  EXPECT_EQ(sway_strip_create(&again, &rig.context, o, 0, &kSetup), ZARN_EINVAL);
}

TEST(SwayStrip, FailedMeshesLeaveNothingBehind) {
  ImpulseSwayRig rig;
  // Each row stops creation at a different stage. A refused fill comes after the mesh exists, so
  // creation has to give that mesh back, along with the borrow and the object's actor pointer.
  struct Case {
    bool quad;
    uint32_t refuse_create, refuse_fill;
    int expected;
  } cases[] = {{false, 0, 0, ZARN_ENODATA}, {true, 1, 0, ZARN_EIO}, {true, 0, 1, ZARN_EIO}};
  for (const Case& c : cases) {
    rig.meshes.refuse_create = c.refuse_create;
    rig.meshes.refuse_fill = c.refuse_fill;
    WorldObject* o = c.quad ? rig.strip_object() : rig.object();  // a model without its data
    Actor* a = nullptr;
    EXPECT_EQ(sway_strip_create(&a, &rig.context, o, 0, &kSetup), c.expected);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(o->actor, nullptr);
    EXPECT_EQ(rig.meshes.live_meshes(), 0u);
    EXPECT_EQ(rig.script.borrows, 0);
  }
}

TEST(SwayStrip, AmplitudeHalvesAtEachExtremeUntilRest) {
  ImpulseSwayRig rig;
  SwayStrip* s = make_strip(rig, rig.strip_object());
  ASSERT_NE(s, nullptr);
  // From 0.5 the amplitude halves to 0.25, 0.125, 0.0625, 0.03125, 0.015625 and 0.0078125. The
  // last is the first value below 0.01, hence at least six extremes before rest.
  sway_spring_kick(&s->spring, 0.5f);
  int rest = 0, steps = 0, extremes = 0;
  float amplitude = s->spring.amplitude;
  while (!rest && steps < 1000) {
    ASSERT_EQ(sway_strip_update(&s->actor, &rest), 0);
    ++steps;
    // A changed amplitude marks a step that reached an extreme. The sway then equals the old
    // amplitude in size (clearing the sign bit gives the absolute value), and the velocity points
    // back towards the middle.
    if (s->spring.amplitude != amplitude) {
      EXPECT_FLOAT_EQ(s->spring.amplitude, amplitude * 0.5f);
      EXPECT_FLOAT_EQ(x87_from_bits32(x87_bits32(s->sway) & 0x7FFFFFFFu), amplitude);
      EXPECT_LT(s->spring.velocity * s->sway, 0.0f);  // turned back
      amplitude = s->spring.amplitude;
      ++extremes;
    }
  }
  EXPECT_TRUE(rest);
  EXPECT_GE(extremes, 6);
  EXPECT_LT(amplitude, 0.01f);
}

TEST(SwayStrip, RestNeedsBothAmplitudeAndSwaySmall) {
  ImpulseSwayRig rig;
  SwayStrip* s = make_strip(rig, rig.strip_object());
  ASSERT_NE(s, nullptr);
  // Both sizes must be strictly below 0.01. An amplitude of exactly 0.01f keeps the strip moving,
  // and a sway of -0.009 counts by its size.
  struct Case {
    float amplitude, sway;
    int rest;
  } cases[] = {{0.005f, 0.5f, 0}, {0.5f, 0.0f, 0}, {0.005f, 0.005f, 1}, {0.005f, -0.009f, 1}, {0.01f, 0.0f, 0}};
  for (const Case& c : cases) {
    s->spring = {c.amplitude, 0.0f, 0, 0};
    s->sway = c.sway;
    // A step that reports rest uploads nothing, while the others upload once.
    uint32_t uploads = ImpulseSwayRig::mesh_of(s)->updates;
    int rest = -1;
    ASSERT_EQ(sway_strip_update(&s->actor, &rest), 0);
    EXPECT_EQ(rest, c.rest) << c.amplitude << " " << c.sway;
    EXPECT_EQ(ImpulseSwayRig::mesh_of(s)->updates, uploads + (c.rest ? 0u : 1u));
  }
}

TEST(SwayStrip, TheSecondRowBendsOnlyWithTheBothRowsWord) {
  // The value 2 shows that the word is compared with 1 and not merely tested for being nonzero.
  for (uint32_t both : {0u, 1u, 2u}) {
    ImpulseSwayRig rig;
    SwayStripSetup setup = {0, both, 0.5f, 0};
    SwayStrip* s = make_strip(rig, rig.strip_object(), setup);
    ASSERT_NE(s, nullptr);
    // With zero velocity and a sway smaller than the amplitude, the step leaves 0.2 unchanged, so
    // the shifts can be computed by hand.
    s->sway = 0.2f;
    s->spring = {0.5f, 0.0f, 0, 0};
    int rest = 0;
    ASSERT_EQ(sway_strip_update(&s->actor, &rest), 0);
    const float profile[8] = {0.0f, 0.38267f, 0.7071f, 0.92387f, 0.92387f, 0.7071f, 0.38267f, 0.0f};
    for (int i = 0; i < 8; ++i) {
      // For column 1 this is 0.2 x 0.5 x 200 = 20, times 0.38267, or about 7.65. The end columns
      // have factor 0 and stay in place.
      float dx = 0.2f * 0.5f * 200.0f * profile[i];
      EXPECT_NEAR(upload(s)[3 * i], s->base[i][0] + dx, 1e-4) << i;
      float second = both == 1 ? s->base[8 + i][0] + dx : s->base[8 + i][0];
      EXPECT_NEAR(upload(s)[3 * (8 + i)], second, 1e-4) << both << " " << i;
      EXPECT_EQ(upload(s)[3 * (8 + i) + 1], s->base[8 + i][1]);
    }
  }
}

TEST(SwayStrip, AHitPassesOnOnlyFromAmplitudesOfFiveEighths) {
  for (float amplitude : {0.625f, 0.62f}) {
    ImpulseSwayRig rig;
    WorldObject* a = rig.strip_object();
    WorldObject* b = rig.strip_object();
    SwayStrip* s = make_strip(rig, a);
    SwayStrip* t = make_strip(rig, b);
    ASSERT_NE(t, nullptr);
    // The first link goes with spring.left and the second with spring.right. WORLD_HANDLE_SELF
    // stands for no neighbour on that side.
    ASSERT_EQ(sway_strip_links_set(&s->actor, WORLD_HANDLE_SELF, rig.handle_of(b)), 0);
    // The right countdown runs out in this very step. The neighbour gets 0.4 of the amplitude with
    // the direction reversed: 0.625 gives 0.25 and a velocity of -0.025. At 0.62 the hit is
    // dropped although the countdown has ended.
    s->spring = {amplitude, 0.0625f, 0, 1};
    int rest = 0;
    ASSERT_EQ(sway_strip_update(&s->actor, &rest), 0);
    bool passed = amplitude >= 0.625f;
    EXPECT_FLOAT_EQ(t->spring.amplitude, passed ? 0.25f : 0.0f) << amplitude;
    EXPECT_EQ(t->spring.right, passed ? 4 : 0);
    EXPECT_EQ(t->spring.left, 0);
    if (passed) {
      EXPECT_FLOAT_EQ(t->spring.velocity, -0.025f);
    }
  }
}

TEST(SwayStrip, AHitPassesWhenTheCountdownRunsOutAndKeepsARunningOne) {
  ImpulseSwayRig rig;
  WorldObject* a = rig.strip_object();
  WorldObject* b = rig.strip_object();
  SwayStrip* s = make_strip(rig, a);
  SwayStrip* t = make_strip(rig, b);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(sway_strip_links_set(&s->actor, rig.handle_of(b), WORLD_HANDLE_SELF), 0);
  // A countdown of 3 passes nothing in the first two steps and delivers the hit in the third.
  s->spring = {1.0f, 0.0f, 3, 0};
  t->spring = {0.0f, 0.0f, 2, 0};
  int rest = 0;
  for (int step = 0; step < 2; ++step) {
    ASSERT_EQ(sway_strip_update(&s->actor, &rest), 0);
    EXPECT_EQ(t->spring.amplitude, 0.0f) << step;
  }
  // Only s is updated here, so t's countdown could change only through the hit, which would have
  // set an idle one to 4.
  t->spring.left = 2;
  ASSERT_EQ(sway_strip_update(&s->actor, &rest), 0);
  EXPECT_GT(t->spring.amplitude, 0.0f);
  EXPECT_EQ(t->spring.left, 2);  // a running countdown stays
  EXPECT_EQ(s->spring.left, 0);
}

TEST(SwayStrip, AHitMakesAStripOnABareNeighbourAndSkipsOtherClasses) {
  ImpulseSwayRig rig;
  WorldObject* a = rig.strip_object();
  WorldObject* bare = rig.strip_object();
  WorldObject* other = rig.strip_object();
  WorldObject* fake = rig.strip_object();
  // The hit passes over an actor of class 3 in silence, but a class-9 actor that is no strip makes
  // the update fail.
  TestActor* t3 = rig.source(other, 4, 3);
  TestActor* t9 = rig.source(fake, 4, 9);
  ASSERT_NE(t3, nullptr);
  ASSERT_NE(t9, nullptr);
  SwayStrip* s = make_strip(rig, a);
  ASSERT_EQ(sway_strip_links_set(&s->actor, rig.handle_of(bare), rig.handle_of(other)), 0);
  s->spring = {1.0f, -0.1f, 1, 1};
  int rest = 0;
  ASSERT_EQ(sway_strip_update(&s->actor, &rest), 0);
  SwayStrip* made = sway_strip_of(bare->actor);
  ASSERT_NE(made, nullptr);
  // The made strip takes over the both-rows word but gets -1 as word0 instead of 7. An existing
  // neighbour starts only the countdown on the side of the hit, whereas a new strip starts both.
  EXPECT_EQ(made->setup.word0, -1);
  EXPECT_EQ(made->setup.both_rows, kSetup.both_rows);
  EXPECT_EQ(made->handle, rig.handle_of(bare));
  EXPECT_FLOAT_EQ(made->spring.amplitude, 0.4f);
  EXPECT_FLOAT_EQ(made->spring.velocity, 0.04f);
  EXPECT_EQ(made->spring.left, 4);
  EXPECT_EQ(made->spring.right, 4);
  EXPECT_NE(made->actor.id, s->actor.id);
  EXPECT_EQ(other->actor, &t3->actor);
  // A class-9 actor that is no strip.
  ASSERT_EQ(sway_strip_links_set(&s->actor, rig.handle_of(fake), WORLD_HANDLE_SELF), 0);
  s->spring = {1.0f, -0.1f, 1, 0};
  EXPECT_EQ(sway_strip_update(&s->actor, &rest), ZARN_ENOTSUP);
  EXPECT_EQ(s->error, ZARN_ENOTSUP);
  // The failure is kept in s->error, and later updates go on returning it.
  EXPECT_EQ(sway_strip_update(&s->actor, &rest), ZARN_ENOTSUP);
}

TEST(SwayStrip, LinksMustResolve) {
  ImpulseSwayRig rig;
  WorldObject* a = rig.strip_object();
  SwayStrip* s = make_strip(rig, a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sway_strip_links_set(&s->actor, 0x7FFF00, WORLD_HANDLE_SELF), ZARN_ENODATA);
  // A strip cannot be linked to its own object by handle; an empty side is written as
  // WORLD_HANDLE_SELF.
  EXPECT_EQ(sway_strip_links_set(&s->actor, rig.handle_of(a), WORLD_HANDLE_SELF), ZARN_EINVAL);
  WorldObject* b = rig.strip_object();
  uint64_t refs = b->refs;
  // Both sides may name the same object. Each link holds a reference of its own, so the count
  // rises by two and falls back when the links are cleared.
  ASSERT_EQ(sway_strip_links_set(&s->actor, rig.handle_of(b), rig.handle_of(b)), 0);
  EXPECT_EQ(b->refs, refs + 2);
  ASSERT_EQ(sway_strip_links_set(&s->actor, WORLD_HANDLE_SELF, WORLD_HANDLE_SELF), 0);
  EXPECT_EQ(b->refs, refs);
}

TEST(SwayStrip, AtRestHandlerFourOrTheStripRetiresWithTheObjectRestored) {
  for (int ran : {1, 0}) {
    ImpulseSwayRig rig;
    WorldObject* o = rig.strip_object();
    uint32_t before = o->lit.state;
    SwayStrip* s = make_strip(rig, o);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(actor_registry_bucket_settle_self(&rig.registry, 1), 0);
    rig.script.handler4_ran = ran;
    // A new strip has neither amplitude nor sway, so its first update already finds it at rest. If
    // handler four ran, the strip stays; otherwise it retires.
    EXPECT_EQ(rig.update_bucket(1), 0);
    EXPECT_EQ(rig.script.handler4_calls, 1u);
    if (ran) {
      EXPECT_EQ(o->actor, &s->actor);
    } else {
      EXPECT_EQ(o->actor, nullptr);
      EXPECT_EQ(o->lit.state & ~WORLD_OBJECT_BINDING_KEEP, before & ~WORLD_OBJECT_BINDING_KEEP);
      EXPECT_EQ(rig.meshes.live_meshes(), 0u);
      EXPECT_EQ(rig.script.borrows, 0);
    }
  }
}

TEST(SwayStrip, RetirementWaitsWhileTheRendererHoldsTheMesh) {
  ImpulseSwayRig rig;
  WorldObject* o = rig.strip_object();
  SwayStrip* s = make_strip(rig, o);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(actor_registry_bucket_settle_self(&rig.registry, 1), 0);
  // The first two retire calls use up the refusals and the third succeeds. A refused call leaves
  // the slot and the object's actor pointer in place so that it can be repeated, and updates in
  // between answer ZARN_EBUSY.
  rig.meshes.refuse_release = 2;
  Actor* slot = &s->actor;
  EXPECT_EQ(sway_strip_retire(&slot), ZARN_EBUSY);
  EXPECT_EQ(slot, &s->actor);
  EXPECT_EQ(o->actor, &s->actor);
  int rest = 0;
  EXPECT_EQ(sway_strip_update(&s->actor, &rest), ZARN_EBUSY);
  EXPECT_EQ(sway_strip_retire(&slot), ZARN_EBUSY);
  EXPECT_EQ(sway_strip_retire(&slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(rig.meshes.live_meshes(), 0u);
}

TEST(SwayStrip, ContactsGoToTheSpringUnlessRetiringOrFailed) {
  ImpulseSwayRig rig;
  SwayStrip* s = make_strip(rig, rig.strip_object());
  ASSERT_NE(s, nullptr);
  ControllerContact k = {};
  k.axis[0] = 1.0f;
  k.velocity[0] = 300.0f;
  k.scalar = 1.0f;
  ASSERT_EQ(sway_strip_contact(&s->actor, &k), 0);
  EXPECT_FLOAT_EQ(s->spring.amplitude, 0.3f);
  s->retiring = 1;
  EXPECT_EQ(sway_strip_contact(&s->actor, &k), ZARN_EBUSY);
  s->retiring = 0;
  s->error = ZARN_EIO;
  EXPECT_EQ(sway_strip_contact(&s->actor, &k), ZARN_EIO);
  // Neither refused contact reached the spring, which still holds 300 x 0.001 = 0.3 from the
  // accepted one.
  EXPECT_FLOAT_EQ(s->spring.amplitude, 0.3f);
}

TEST(SwayStrip, DrawGatesAndFailures) {
  ImpulseSwayRig rig;
  WorldObject* o = rig.strip_object();
  SwayStrip* s = make_strip(rig, o);
  ASSERT_NE(s, nullptr);
  void* dc = rig.dc();
  int view = 0;
  EXPECT_EQ(sway_strip_draw(&s->actor, dc, &view), 0);
  ASSERT_EQ(rig.meshes.draws.size(), 1u);
  EXPECT_TRUE(rig.meshes.draws[0].plain);
  EXPECT_EQ(rig.meshes.draws[0].texture, &rig.meshes.texture);
  EXPECT_EQ(memcmp(rig.meshes.draws[0].transform, o->lit.transform, 64), 0);
  ASSERT_EQ(rig.script.blends.size(), 1u);
  EXPECT_EQ(rig.script.blends[0], 5);
  EXPECT_EQ(rig.script.stack_depth, 0u);
  int other = 0;
  EXPECT_EQ(sway_strip_draw(&s->actor, &other, &view), ZARN_ENODATA);
  // A hidden section or a strip out of view counts as success without drawing, so the number of
  // draws stays at 1.
  rig.script.section_shown = 0;
  EXPECT_EQ(sway_strip_draw(&s->actor, dc, &view), 0);
  rig.script.section_shown = 1;
  rig.script.in_view = 0;
  EXPECT_EQ(sway_strip_draw(&s->actor, dc, &view), 0);
  rig.script.in_view = 1;
  EXPECT_EQ(rig.meshes.draws.size(), 1u);
  rig.script.stack_max = 0;
  EXPECT_EQ(sway_strip_draw(&s->actor, dc, &view), ZARN_EBUSY);
  rig.script.stack_max = 8;
  // The mesh may be drawn only with the context recorded for it; another one is refused before
  // anything is drawn.
  s->mesh_context = &other;
  EXPECT_EQ(sway_strip_draw(&s->actor, dc, &view), ZARN_EINVAL);
  s->mesh_context = dc;
  for (int error : {ZARN_ENODATA, ZARN_EBUSY}) {
    rig.meshes.texture_error = error;
    EXPECT_EQ(sway_strip_draw(&s->actor, dc, &view), error);
  }
  rig.meshes.texture_error = 0;
  // One refusal is meant for each of the next two calls. In the second the script's sticky error
  // takes precedence over ZARN_EIO. Both are used up by the time actor_draw runs.
  rig.meshes.refuse_draw = 2;
  EXPECT_EQ(sway_strip_draw(&s->actor, dc, &view), ZARN_EIO);
  rig.script.sticky = ZARN_ENOMEM;
  EXPECT_EQ(sway_strip_draw(&s->actor, dc, &view), ZARN_ENOMEM);
  EXPECT_EQ(rig.script.stack_depth, 0u);
  // The world step's draw dispatch reaches the strip.
  rig.script.sticky = 0;
  EXPECT_EQ(actor_draw(&s->actor, dc, &view, nullptr), 0);
  EXPECT_EQ(rig.meshes.draws.size(), 2u);
  s->retiring = 1;
  EXPECT_EQ(sway_strip_draw(&s->actor, dc, &view), ZARN_EBUSY);
  s->retiring = 0;
}

TEST(SwayStrip, ARestoredStripKeepsItsIdSpringAndState) {
  ImpulseSwayRig rig;
  WorldObject* o = rig.strip_object();
  world_object_state_set(o, 0x300);
  SwayStripRecord r = {};
  r.flags = 3;
  r.id = 4242;
  r.handle = rig.handle_of(o);
  // The record lacks bit 8, but the object has it and keeps it. The low three bits go from 1 to 5,
  // which turns the final digit 9 into D.
  r.object_state = 0x00050009u | 0x200;
  r.setup = {5, 1, 2.0f, 9};
  r.sway = 0.1f;
  r.spring = {0.5f, -0.05f, 2, 3};
  Actor* a = nullptr;
  ASSERT_EQ(sway_strip_restore_create(&a, &rig.context, o, &r), 0);
  SwayStrip* s = sway_strip_of(a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(a->id, 4242u);
  EXPECT_EQ(a->flags, 3);
  EXPECT_EQ(s->spring.right, 3);
  EXPECT_EQ(s->setup.word3, 9u);
  EXPECT_EQ(o->lit.state & 0x30Fu, 0x30Du);  // bits 8 and 9 kept, visible
  // The recorded sway shows in the first upload.
  EXPECT_NEAR(upload(s)[9], s->base[3][0] + 0.1f * 2.0f * 200.0f * 0.92387f, 1e-3);
}

}  // namespace
