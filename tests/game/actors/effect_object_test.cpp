/*
 * Tests effect objects, the entries in an actor's particle list that hold a description and draw
 * one frame each. Creating a carrier or adding an emitter puts an effect in the list, updates step
 * it, and a carrier retires itself once the list is empty. Counters and scripted state in the rig
 * show whether effects are created and freed in pairs. Drawing is tested both directly on the list
 * and through the actor's own draw, which puts the object's visibility and errors first.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "host/common/status.h"
#include "game/actors/world_step.h"
#include "tests/support/script_actor_rig.h"

namespace {

// The bytes after the first three are zero. The third is read back later to show that the
// description reached the effect.
const uint8_t kDescription[EFFECT_DESCRIPTION_SIZE] = {1, 2, 3};

// The cast relies on the Actor being at the start of a BasicActor. The tests use it to reach the
// latched update error.
BasicActor* basic(Actor* a) { return reinterpret_cast<BasicActor*>(a); }

TEST(EffectObject, ACarrierWithAnEffectLivesUntilItsListEmpties) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(basic_actor_create_with_emitter(&a, &rig.context, o, kDescription), 0);
  ActorAttachments* att = actor_attachments_get(a);
  ASSERT_NE(att, nullptr);
  ASSERT_NE(att->particles, nullptr);
  EXPECT_EQ(att->particles->kind, (uint32_t)PARTICLE_EFFECT);
  // The cast is valid only because the entry's kind was just checked; the list links entries of
  // different kinds through a common header.
  EffectObject* e = reinterpret_cast<EffectObject*>(att->particles);
  EXPECT_EQ(e->description[2], 3u);
  EXPECT_EQ(e->transform[12], o->lit.transform[12]);
  EXPECT_EQ(rig.counters.all, 1u);
  EXPECT_EQ(rig.counters.effects, 1u);
  ASSERT_EQ(basic_actor_update(a), 0);
  EXPECT_EQ(rig.script.steps, 1u);
  EXPECT_EQ(o->actor, a);
  // A second effect, then the list empties: the carrier goes in that same update.
  ASSERT_EQ(basic_actor_emitter_add(a, rig.world.module.get(), &rig.world.constants, kDescription), 0);
  EXPECT_EQ(rig.counters.effects, 2u);
  // Freeing the list brings both counters and the script states back to zero but does not retire
  // the actor. The next update finds the list empty and unbinds it.
  particle_list_free(att);
  EXPECT_EQ(rig.counters.all, 0u);
  EXPECT_EQ(rig.counters.effects, 0u);
  EXPECT_EQ(rig.script.states, 0u);
  ASSERT_EQ(basic_actor_update(a), 0);
  EXPECT_EQ(o->actor, nullptr);
}

TEST(EffectObject, RetirementFreesTheList) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(basic_actor_create_plain(&a, &rig.context, o, 0, 0), 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(basic_actor_emitter_add(a, rig.world.module.get(), &rig.world.constants, kDescription), 0);
  EXPECT_EQ(rig.script.states, 3u);
  // Three effects are attached, so freeing only the head of the list would leave script states
  // behind.
  ASSERT_EQ(actor_kind6_retire(&a), 0);
  EXPECT_EQ(rig.script.states, 0u);
  EXPECT_EQ(rig.counters.all, 0u);
}

TEST(EffectObject, AddRefusals) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(basic_actor_create_plain(&a, &rig.context, o, 0, 0), 0);
  // An equal copy at another address is refused, so the constants are matched by identity and not
  // by content.
  WorldConstants other = rig.world.constants;
  EXPECT_EQ(basic_actor_emitter_add(a, rig.world.module.get(), &other, kDescription), ZARN_EINVAL);
  EXPECT_EQ(basic_actor_emitter_add(a, nullptr, &rig.world.constants, kDescription), ZARN_EINVAL);
  // A latched update error blocks new effects. The answer is busy, not the latched code.
  basic(a)->update_error = ZARN_EIO;
  EXPECT_EQ(basic_actor_emitter_add(a, rig.world.module.get(), &rig.world.constants, kDescription), ZARN_EBUSY);
  basic(a)->update_error = 0;
  // A failure while creating the effect's state is returned unchanged, and the counter stays at
  // zero because nothing was linked.
  rig.script.create_error = ZARN_ENOMEM;
  EXPECT_EQ(basic_actor_emitter_add(a, rig.world.module.get(), &rig.world.constants, kDescription), ZARN_ENOMEM);
  EXPECT_EQ(rig.counters.all, 0u);
  // A carrier whose effect failed stays registered with the failure latched.
  WorldObject* c = rig.object();
  Actor* carrier = nullptr;
  EXPECT_EQ(basic_actor_create_with_emitter(&carrier, &rig.context, c, kDescription), ZARN_ENOMEM);
  // The slot is filled although the call returned an error, so a caller must not take failure to
  // mean that there is no actor.
  ASSERT_NE(carrier, nullptr);
  EXPECT_EQ(c->actor, carrier);
  EXPECT_EQ(basic_actor_update(carrier), ZARN_ENOMEM);
}

// A rig with one plain actor carrying one effect. Its draw goes straight to the list and so
// bypasses the object's visibility checks.
struct DrawRig : ScriptActorRig {
  Actor* actor = nullptr;
  int dc = 0;
  DrawRig() {
    WorldObject* o = object();
    basic_actor_create_plain(&actor, &context, o, 0, 0);
    basic_actor_emitter_add(actor, world.module.get(), &world.constants, kDescription);
  }
  int draw() { return particle_list_draw(actor_attachments_get(actor), &dc); }
};

// The frame drawn is the base plus the current frame cut to an integer, and 80 is the last valid
// one: 70 + 10.7 gives 80, while 71 + 10 gives 81 and is refused. NaN, infinity and 1e30 must be
// caught before the conversion, which C++ leaves undefined for them. In the 40 + 4294967296 case,
// a conversion that wrapped at 32 bits would yield the valid frame 40.
TEST(EffectObject, DrawFrameIndexes) {
  struct Case {
    int32_t base;
    float current;
    int rc;
  } cases[] = {{70, 10.7f, 0}, {80, 0.0f, 0}, {71, 10.0f, ZARN_ERANGE}, {-1, 0.5f, ZARN_ERANGE},
               {0, -2.0f, ZARN_ERANGE}, {0, NAN, ZARN_ERANGE}, {0, 1e30f, ZARN_ERANGE}, {0, INFINITY, ZARN_ERANGE},
               {40, 4294967296.0f, ZARN_ERANGE}, {INT32_MIN, 0.0f, ZARN_ERANGE}, {-5, NAN, ZARN_ERANGE}};
  for (const Case& c : cases) {
    DrawRig rig;
    rig.script.view.base_frame = c.base;
    rig.script.view.current_frame = c.current;
    EXPECT_EQ(rig.draw(), c.rc) << c.base << " " << c.current;
    // The matrix stack has to be balanced after a refusal as well as after a draw.
    EXPECT_EQ(rig.script.stack_depth, 0u);
    if (c.rc == 0) {
      ASSERT_EQ(rig.script.frames.size(), 1u);
      EXPECT_EQ(rig.script.frames[0], c.base + (int32_t)c.current);
    } else {
      EXPECT_TRUE(rig.script.frames.empty());
    }
  }
}

TEST(EffectObject, DrawSkipsAndRefusals) {
  {
    DrawRig rig;
    // Hidden, disabled and out-of-view effects are skipped with success, unlike the unsupported
    // settings in the next block.
    rig.script.view.hidden = 1;
    EXPECT_EQ(rig.draw(), 0);
    rig.script.view.hidden = 0;
    rig.script.view.enabled = 0;
    EXPECT_EQ(rig.draw(), 0);
    rig.script.view.enabled = 1;
    rig.script.in_view = 0;
    EXPECT_EQ(rig.draw(), 0);
    EXPECT_TRUE(rig.script.frames.empty());
  }
  {
    DrawRig rig;
    rig.script.view.blend_kind = 7;
    EXPECT_EQ(rig.draw(), ZARN_ENOTSUP);
    rig.script.view.blend_kind = 2;
    // Blend kind 2 draws only when textures are available; the same setting succeeds once they are
    // back.
    rig.script.textures = false;
    EXPECT_EQ(rig.draw(), ZARN_ENOTSUP);
    rig.script.textures = true;
    EXPECT_EQ(rig.draw(), 0);
    // The list gathers blends over all three draws, so a single entry also shows that the two
    // refused ones set none.
    EXPECT_EQ(rig.script.blends, std::vector<int32_t>{9});
  }
  {
    DrawRig rig;
    rig.script.stack_max = 0;  // full
    EXPECT_EQ(rig.draw(), ZARN_ENODATA);
    rig.script.stack_max = 8;
    rig.script.emit_ok = false;
    EXPECT_EQ(rig.draw(), ZARN_EIO);
    // The emit still fails here, so the sticky error takes precedence over the plain I/O code.
    rig.script.sticky = ZARN_ENOMEM;
    EXPECT_EQ(rig.draw(), ZARN_ENOMEM);
    // A draw that fails after its push must still pop, or later draws would run out of stack.
    EXPECT_EQ(rig.script.stack_depth, 0u);
  }
}

TEST(EffectObject, ListCommands) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(basic_actor_create_plain(&a, &rig.context, o, 0, 0), 0);
  ASSERT_EQ(basic_actor_emitter_add(a, rig.world.module.get(), &rig.world.constants, kDescription), 0);
  ActorAttachments* att = actor_attachments_get(a);
  ASSERT_EQ(particle_list_command(att, 1), 0);  // no sprites: the effect stays
  ASSERT_EQ(particle_list_command(att, 0), 0);
  // An unknown command number is accepted and ignored, whereas an unknown entry kind makes the
  // step fail.
  ASSERT_EQ(particle_list_command(att, 9), 0);
  EXPECT_NE(att->particles, nullptr);
  EXPECT_EQ(particle_list_command(nullptr, 0), ZARN_EINVAL);
  att->particles->kind = 9;
  EXPECT_EQ(particle_list_step(att, 60), ZARN_ENOTSUP);
  att->particles->kind = PARTICLE_EFFECT;
}

}  // namespace

namespace {

TEST(EffectObject, ACarrierTakesTheListOverAndAddsItsEffect) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* first = nullptr;
  ASSERT_EQ(basic_actor_create_plain(&first, &rig.context, o, 0, 0), 0);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(basic_actor_emitter_add(first, rig.world.module.get(), &rig.world.constants, kDescription), 0);
  // Read before the takeover, because the first actor is retired by it and can no longer be asked
  // for its list.
  ParticleAttachment* list = actor_attachments_get(first)->particles;
  Actor* carrier = nullptr;
  ASSERT_EQ(basic_actor_carry_emitter(&carrier, &rig.context, o, kDescription), 0);
  EXPECT_EQ(o->actor, carrier);
  EXPECT_EQ(carrier->klass, 13u);
  ActorAttachments* att = actor_attachments_get(carrier);
  ASSERT_NE(att, nullptr);
  ASSERT_NE(att->particles, nullptr);
  EXPECT_EQ(att->particles->next, list);  // the new effect at the head of the moved list
  // Two moved effects and one new one make three; copying the list instead of moving it would
  // raise both counts.
  EXPECT_EQ(rig.counters.effects, 3u);
  EXPECT_EQ(rig.script.states, 3u);
  EXPECT_EQ(rig.live(1), 1u);  // the plain actor retired
  // Refusals: no current actor, an entry of an unknown kind.
  WorldObject* bare = rig.object();
  Actor* none = nullptr;
  EXPECT_EQ(basic_actor_carry_emitter(&none, &rig.context, bare, kDescription), ZARN_EINVAL);
  att->particles->kind = 9;
  // The unknown kind is found before anything is moved, and the output pointer stays null.
  EXPECT_EQ(basic_actor_carry_emitter(&none, &rig.context, o, kDescription), ZARN_ENOTSUP);
  att->particles->kind = PARTICLE_EFFECT;
  EXPECT_EQ(none, nullptr);
}

}  // namespace

namespace {

TEST(EffectObject, TheActorDrawDrawsACarriersEffectsAfterItsObject) {
  DrawRig rig;
  WorldObject* o = actor_object(rig.actor);
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o->model_link, nullptr);
  int view = 0;
  // The actor's draw skips an object without this bit, so it is set before effects can be
  // expected.
  o->lit.state |= WORLD_OBJECT_DRAWABLE;
  ASSERT_EQ(actor_draw(rig.actor, &rig.dc, &view, nullptr), 0);
  EXPECT_EQ(rig.script.frames.size(), 1u);
  // A hidden object hides its effects too.
  o->lit.state &= ~WORLD_OBJECT_DRAWABLE;
  ASSERT_EQ(actor_draw(rig.actor, &rig.dc, &view, nullptr), 0);
  EXPECT_EQ(rig.script.frames.size(), 1u);
  o->lit.state |= WORLD_OBJECT_DRAWABLE;
  // Nor do they draw over an object whose own draw failed.
  rig.world.neighbours.draw_ok = false;
  // A failed draw reports to stderr. Capturing keeps that out of the test output, and each capture
  // must be ended before another starts.
  testing::internal::CaptureStderr();
  EXPECT_EQ(actor_draw(rig.actor, &rig.dc, &view, nullptr), ZARN_EIO);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.script.frames.size(), 1u);
  // The object's draw must succeed again, so that the next error can only come from the effect's
  // frame.
  rig.world.neighbours.draw_ok = true;
  rig.script.view.base_frame = 81;
  testing::internal::CaptureStderr();
  EXPECT_EQ(actor_draw(rig.actor, &rig.dc, &view, nullptr), ZARN_ERANGE);
  // The captured report is searched for a literal fragment, so changing the number it logs fails
  // this test.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("line=82"), std::string::npos);
}

}  // namespace
