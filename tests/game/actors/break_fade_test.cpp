/*
 * Exercises the two actors that take an object over for a limited time, break-apart and fade, and
 * the helpers that compute an actor's or a part's transform. A test builds a rig, gives its object
 * a source actor or none, calls the create function and then steps the new actor by hand. One
 * update counts as 1/60 s against the lifetime in the params. Outcomes are read from the object's
 * actor pointer, the GenericActor fields and the rig's draw records. Where the parts matter,
 * PartModel must fill the rig's model before the create call.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/script_actor_rig.h"

namespace {

GenericActor* generic(Actor* a) { return reinterpret_cast<GenericActor*>(a); }

// A model of n parts, each offset along x by its index.
struct PartModel {
  // The model receives raw pointers into these vectors, so a PartModel must stay alive while the
  // model is read, and another fill replaces what the pointers refer to.
  std::vector<std::vector<float>> matrices;
  std::vector<const float*> parts;
  std::vector<int32_t> parents;
  void fill(WorldModel* m, uint32_t n, uint32_t table) {
    // n is the node count the model claims and table the number of matrices behind it. They differ
    // on purpose in PartLimits: n = 3 with table = 2 leaves node 2 without a matrix.
    matrices.assign(table, std::vector<float>(16, 0.0f));
    for (uint32_t i = 0; i < table; ++i) {
      // Elements 0, 5, 10 and 15 form the diagonal and element 12 is the x translation, so matrix
      // 2 shifts its part by 2 along x without turning it.
      for (int k = 0; k < 4; ++k) matrices[i][5 * k] = 1.0f;
      matrices[i][12] = (float)i;
    }
    parts.clear();
    for (auto& v : matrices) parts.push_back(v.data());
    parents.assign(n, -1);
    m->node_count = n;
    m->matrix_count = table;
    m->parts = parts.data();
    m->parents = parents.data();
  }
};

BreakApartParams break_params(int32_t end_mode, float life) {
  // Zeroing first leaves base and contact_scale at 0; the contact test sets them itself.
  BreakApartParams p = {};
  p.end_mode = end_mode;
  p.gravity = 1.0f;
  p.life = life;
  p.ranges[0] = p.ranges[1] = p.ranges[2] = 600.0f;
  p.spin = 90.0f;
  p.fade_time = 0.0f;
  p.source = WORLD_HANDLE_SELF;
  p.source_part = -1;
  return p;
}

TEST(BreakApart, PartLimits) {
  // 24 parts are accepted and 25 are not. A matrix table shorter than the part count is refused as
  // well, while a model with no parts still yields an actor.
  struct Case {
    uint32_t parts, table;
    int rc;
  } cases[] = {{25, 25, ZARN_ERANGE}, {3, 2, ZARN_ERANGE}, {24, 24, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    ScriptActorRig rig;
    PartModel model;
    model.fill(&rig.world.fixture.model, c.parts, c.table);
    WorldObject* o = rig.object();
    Actor* a = nullptr;
    BreakApartParams p = break_params(1, 1.0f);
    EXPECT_EQ(break_apart_create(&a, &rig.context, o, &p, nullptr), c.rc) << c.parts;
    EXPECT_EQ(a != nullptr, c.rc == 0);
    if (a) {
      EXPECT_EQ(generic(a)->part_count, c.parts);
      // Horizontal speeds take a random sign each.
      uint32_t negative = 0;
      // Counts the parts moving towards negative x. With 24 even, independent signs, a run without
      // one negative has a chance of 1 in 2^24, so the check below practically never fails by
      // luck.
      for (uint32_t i = 0; i < c.parts; ++i)
        negative += x87_compare_f32(generic(a)->parts[i].velocity[0], 0.0f) == X87_LESS;
      if (c.parts == 24) {
        EXPECT_GT(negative, 0u);
      }
    }
  }
}

TEST(BreakApart, ATakeOverRefusedByAFullLifetimeGivesTheObjectBack) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  TestActor* t = rig.source(o, 4, 3);
  LifetimeToken* token = t->actor.token;
  // At the largest 64-bit value the source's count cannot take one more holder without wrapping to
  // 0, so the create call has to back out with the object still bound to its source.
  t->lifetime.count = UINT64_MAX;
  Actor* a = nullptr;
  BreakApartParams p = break_params(1, 1.0f);
  EXPECT_EQ(break_apart_create(&a, &rig.context, o, &p, nullptr), ZARN_EBUSY);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(o->actor, &t->actor) << "the source keeps the object";
  EXPECT_EQ(t->actor.token, token);
  EXPECT_TRUE(lifetime_token_live(token));
  // The forced count goes back to a real one before the rig is torn down.
  t->lifetime.count = 1;
}

TEST(BreakApart, PartsFlyFallAndEndMode1StaysInvisible) {
  ScriptActorRig rig;
  PartModel model;
  model.fill(&rig.world.fixture.model, 3, 3);
  WorldObject* o = rig.object();
  TestActor* t = rig.source(o, 4, 3);
  Actor* a = nullptr;
  BreakApartParams p = break_params(1, 0.05f);  // three steps of 1/60 s
  ASSERT_EQ(break_apart_create(&a, &rig.context, o, &p, nullptr), 0);
  EXPECT_EQ(t->retires, 1u);
  EXPECT_EQ(o->actor, a);
  GenericActor* g = generic(a);
  // Part 2 starts at its own offset of 2 plus the object's x. The offsets are not summed along the
  // parts, since each parent is -1.
  EXPECT_EQ(g->parts[2].position[0], 2.0f + o->lit.transform[12]);
  float z0 = g->parts[0].velocity[2];
  float x0 = g->parts[1].position[0];
  ASSERT_EQ(break_apart_update(a), 0);
  EXPECT_TRUE(x87_compare_f32(g->parts[0].velocity[2], z0) == X87_LESS);  // gravity
  // Velocity is a distance per step: the new x is the old x plus the velocity, with no time
  // factor. The expected sum goes through the x87 helpers so that it is rounded to float in the
  // store, and the comparison can be exact.
  EXPECT_EQ(g->parts[1].position[0], x87_store_f32(x87_add_f32(x87_load_f32(x0), g->parts[1].velocity[0])));
  uint32_t draws = rig.world.neighbours.draws;
  ASSERT_EQ(break_apart_draw(a, nullptr), 0);
  EXPECT_EQ(rig.world.neighbours.draws, draws + 1);
  EXPECT_EQ(rig.world.neighbours.last_part_count, 3u);
  // These make six updates for a life of three. The handler count of 1 shows that the end is
  // reported once, although end mode 1 leaves the actor in place to be updated further.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(break_apart_update(a), 0);
  EXPECT_EQ(rig.script.handler4_calls, 1u);
  EXPECT_EQ(o->actor, a);  // still registered
  EXPECT_EQ(rig.live(1), 1u);
  ASSERT_EQ(break_apart_draw(a, nullptr), 0);
  EXPECT_EQ(rig.world.neighbours.draws, draws + 1);  // nothing drawn after its life
}

TEST(BreakApart, EndModesAfterItsLife) {
  struct Case {
    int32_t end_mode;
    int expect;  // class left, -1 none
  } cases[] = {{0, 6}, {2, -1}, {5, 11}};
  for (const Case& c : cases) {
    ScriptActorRig rig;
    WorldObject* o = rig.object();
    Actor* a = nullptr;
    // A life of 0.01 s is shorter than one step of 1/60 s, so the first update already reaches the
    // end.
    BreakApartParams p = break_params(c.end_mode, 0.01f);
    ASSERT_EQ(break_apart_create(&a, &rig.context, o, &p, nullptr), 0);
    ASSERT_EQ(break_apart_update(a), 0);
    if (c.expect < 0) {
      EXPECT_EQ(o->actor, nullptr);
    } else {
      ASSERT_NE(o->actor, nullptr);
      EXPECT_EQ(o->actor->klass, (uint32_t)c.expect);
    }
  }
}

TEST(BreakApart, ForcedEnd) {
  for (int32_t mode : {0, 2}) {
    ScriptActorRig rig;
    WorldObject* o = rig.object();
    Actor* a = nullptr;
    // 5 s would take about 300 updates, so the end seen here can come only from break_apart_end.
    BreakApartParams p = break_params(mode, 5.0f);
    ASSERT_EQ(break_apart_create(&a, &rig.context, o, &p, nullptr), 0);
    ASSERT_EQ(break_apart_end(a), 0);
    if (mode == 0) {
      ASSERT_NE(o->actor, nullptr);
      EXPECT_EQ(o->actor->klass, 6u);
    } else {
      EXPECT_EQ(o->actor, nullptr);
    }
  }
}

TEST(BreakApart, BadSources) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  TestActor* t = rig.source(o, 4, 3);
  BreakApartParams p = break_params(1, 1.0f);
  Actor* a = nullptr;
  // One fault is set at a time and repaired before the next, so each return code belongs to a
  // single cause. Neither refusal may unbind the source or leave a borrow behind.
  t->actor.lifetime = nullptr;
  EXPECT_EQ(break_apart_create(&a, &rig.context, o, &p, nullptr), ZARN_EINVAL);
  t->actor.lifetime = &t->lifetime;
  t->actor.kind = 11;
  EXPECT_EQ(break_apart_create(&a, &rig.context, o, &p, nullptr), ZARN_ENOTSUP);
  t->actor.kind = 4;
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(o->actor, &t->actor);
  EXPECT_EQ(rig.script.borrows, 0);
}

TEST(BreakApart, AContactAddsToTheBaseVelocity) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  BreakApartParams p = break_params(1, 1.0f);
  p.base[0] = 10.0f;
  p.contact_scale = 2.0f;
  // The first value -3, the scale 2 and the direction (0, 1, 0) give 3 * 2 * 1 = 6 on y. The x
  // share is 0, so base[0] stays 10.
  BreakContact contact = {-3.0f, {0.0f, 1.0f, 0.0f, 0.0f}};
  Actor* a = nullptr;
  ASSERT_EQ(break_apart_create(&a, &rig.context, o, &p, &contact), 0);
  EXPECT_EQ(generic(a)->base_velocity[0], 10.0f);
  EXPECT_EQ(generic(a)->base_velocity[1], 6.0f);
}

TEST(Fade, EndMode1LeavesNoActorAndTheSavedState) {
  ScriptActorRig rig(false);
  PartModel model;
  model.fill(&rig.world.fixture.model, 2, 2);
  WorldObject* o = rig.object();
  // Computed before the source and the fade touch the object, because the end of the fade is
  // checked against this earlier state in its low 16 bits.
  uint32_t saved = world_object_state_compute(o->lit.state, 0xFFFF0300u);
  TestActor* t = rig.source(o, 4, 3);
  Actor* a = nullptr;
  FadeParams p = {7, 1, 0.05f, 2.0f};
  ASSERT_EQ(fade_create(&a, &rig.context, o, &p), 0);
  EXPECT_EQ(t->retires, 1u);
  EXPECT_EQ(generic(a)->matrix_count, 2u);
  // Matrices lie one after another, 16 floats each, so 16 + 12 is the x translation of part 1.
  EXPECT_EQ(generic(a)->matrices[16 + 12], 1.0f + o->lit.transform[12]);
  ASSERT_EQ(fade_draw(a, nullptr), 0);
  EXPECT_EQ(rig.world.neighbours.last_part_count, 2u);
  // 0.05 s is three steps: after two the fade still holds the object, and the third removes it.
  // End mode 1 means something else for break-apart, which stays registered.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(fade_update(a), 0);
  EXPECT_EQ(o->actor, a);
  ASSERT_EQ(fade_update(a), 0);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(o->lit.state & 0xFFFFu, saved & 0xFFFFu);
  EXPECT_EQ(rig.live(1), 0u);
}

TEST(Fade, OtherEndModes) {
  struct Case {
    int32_t end_mode;
    // The class expected on the object afterwards. Mode 2 leaves the fade itself there, as class
    // 22, so a further update must also succeed.
    int expect;
  } cases[] = {{0, 6}, {3, 19}, {2, 22}};
  for (const Case& c : cases) {
    ScriptActorRig rig;
    WorldObject* o = rig.object();
    Actor* a = nullptr;
    FadeParams p = {0, c.end_mode, 0.01f, 0.0f};
    ASSERT_EQ(fade_create(&a, &rig.context, o, &p), 0);
    ASSERT_EQ(fade_update(a), 0);
    if (c.end_mode == 2) {
      ASSERT_EQ(fade_update(a), 0);  // a mode that keeps the fade is set again every step
    }
    ASSERT_NE(o->actor, nullptr);
    EXPECT_EQ(o->actor->klass, (uint32_t)c.expect) << c.end_mode;
  }
}

TEST(ActorTransforms, ByKind) {
  ScriptActorRig rig;
  PartModel model;
  model.fill(&rig.world.fixture.model, 2, 2);
  WorldObject* o = rig.object();
  float out[16];
  // Without an actor the part is placed from the object's transform and the part's own offset.
  ASSERT_EQ(part_transform_by_actor(nullptr, o, 1, out), 0);
  EXPECT_EQ(out[12], 1.0f + o->lit.transform[12]);
  TestActor* t = rig.source(o, 4, 3);
  ASSERT_EQ(actor_transform_of(&t->actor, out), 0);
  EXPECT_EQ(out[12], o->lit.transform[12]);
  t->actor.kind = 11;
  EXPECT_EQ(actor_transform_of(&t->actor, out), ZARN_ENOTSUP);
  EXPECT_EQ(part_transform_by_actor(&t->actor, o, 0, out), ZARN_ENOTSUP);
  t->actor.kind = 4;
  // A basic actor places the parts at its controller's pose.
  WorldObject* b = rig.object();
  TestActor* moved = rig.source(b, 4, 3);
  moved->has_controller = true;
  moved->controller.type = CONTROLLER_FOLLOW;
  memcpy(moved->controller.transform, b->lit.transform, 64);
  // Only the controller's pose gets this y, so a result of 40 shows that the pose was used instead
  // of the object's transform. Part 1 is offset along x, which leaves y alone.
  moved->controller.transform[13] = 40.0f;
  Actor* basic = nullptr;
  BasicTakeoverParams p = {WORLD_HANDLE_SELF, 1.0f, 0, 2};
  ASSERT_EQ(basic_actor_take_over(&basic, &rig.context, b, &p), 0);
  ASSERT_EQ(part_transform_by_actor(basic, b, 1, out), 0);
  EXPECT_EQ(out[13], 40.0f);
  ASSERT_EQ(actor_transform_of(basic, out), 0);
  EXPECT_EQ(out[13], 40.0f);
}

}  // namespace

namespace {

TEST(BreakApart, DrawNeedsEveryPartMeshResidentAndUsesTheWorldLightMatrix) {
  ScriptActorRig rig;
  PartModel model;
  model.fill(&rig.world.fixture.model, 3, 3);
  WorldObject* o = rig.object();
  // Marks the world's matrix, so that the comparison at the end can tell it from a plain identity
  // matrix.
  rig.world.constants.identity[14] = 7.0f;
  Actor* a = nullptr;
  BreakApartParams p = break_params(1, 1.0f);
  ASSERT_EQ(break_apart_create(&a, &rig.context, o, &p, nullptr), 0);
  uint32_t draws = rig.world.neighbours.draws;
  rig.script.absent_part = 2;  // the last part only: every part is checked
  EXPECT_EQ(break_apart_draw(a, nullptr), 0);
  EXPECT_EQ(rig.world.neighbours.draws, draws);
  rig.script.absent_part = -1;
  // A missing mesh skips the draw and returns 0, while a bad index is an error. In both cases
  // nothing may reach the draw counter, not even the good parts.
  rig.script.bad_index_part = 1;
  EXPECT_EQ(break_apart_draw(a, nullptr), ZARN_ENOTSUP);
  EXPECT_EQ(rig.world.neighbours.draws, draws);
  rig.script.bad_index_part = -1;
  ASSERT_EQ(break_apart_draw(a, nullptr), 0);
  EXPECT_EQ(rig.world.neighbours.draws, draws + 1);
  EXPECT_EQ(rig.world.neighbours.last_flags, 0x420u);
  ASSERT_TRUE(rig.world.neighbours.last_light_given);
  EXPECT_EQ(memcmp(rig.world.neighbours.last_light, rig.world.constants.identity, 64), 0);
}

TEST(Fade, DrawHidesUnshownSectionsAndSinksTheLight) {
  ScriptActorRig rig(false);
  PartModel model;
  model.fill(&rig.world.fixture.model, 2, 2);
  WorldObject* o = rig.object();
  // Sixteen different values make a swapped or lost element visible in the comparison below.
  for (int i = 0; i < 16; ++i) rig.world.constants.identity[i] = (float)(i + 1);
  Actor* a = nullptr;
  FadeParams p = {7, 1, 1.0f, 3.0f};  // light step 3/60 per update
  ASSERT_EQ(fade_create(&a, &rig.context, o, &p), 0);
  ASSERT_EQ(fade_update(a), 0);
  ASSERT_EQ(fade_update(a), 0);
  uint32_t draws = rig.world.neighbours.draws;
  rig.script.section_shown = 0;
  EXPECT_EQ(fade_draw(a, nullptr), 0);
  // Shown again before the view flag is cleared, so each condition hides the fade by itself.
  rig.script.section_shown = 1;
  rig.script.in_view = 0;
  EXPECT_EQ(fade_draw(a, nullptr), 0);
  EXPECT_EQ(rig.world.neighbours.draws, draws);
  rig.script.in_view = 1;
  ASSERT_EQ(fade_draw(a, nullptr), 0);
  EXPECT_EQ(rig.world.neighbours.draws, draws + 1);
  EXPECT_EQ(rig.world.neighbours.last_alpha, generic(a)->alpha);
  ASSERT_TRUE(rig.world.neighbours.last_light_given);
  float light = generic(a)->light;
  EXPECT_GT(light, 0.0f);
  // Element 14 is replaced, not lowered: with a light of 0.1 the draw receives -0.1 there and not
  // 14.9. The other fifteen elements pass through unchanged.
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(rig.world.neighbours.last_light[i], i == 14 ? -light : (float)(i + 1)) << i;
  EXPECT_EQ(rig.world.constants.identity[14], 15.0f);  // the world's own matrix is untouched
}

}  // namespace
