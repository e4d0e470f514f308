#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/actors/controller_neighbours.h"
#include "game/actors/particle_attachment.h"
#include "game/loop/game_random.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/effects/emitter_state.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "scene/effects/particle_emitter.h"
#include "tests/support/controller_doubles.h"
#include "tests/support/draw_rig.h"

namespace {

// The controller doubles of the actors' rig, with the product's emitter entries in them.
struct ActorEmitters {
  std::unique_ptr<ControllerRig> rig;
  ControllerKinds kinds;
  OwnerActor* owner = nullptr;
  ActorAttachments* block = nullptr;
  ParticleCounters counters = {};
  int effects = 0;

  explicit ActorEmitters(uint32_t seed) {
    EXPECT_EQ(product_assembly_install(), 0);
    const ControllerNeighbourOps product = *controller_neighbours();
    rig = std::make_unique<ControllerRig>();
    ControllerNeighbourOps& ops = rig->doubles.ops;
    ops.emitter_spawn = product.emitter_spawn;
    ops.emitter_emit = product.emitter_emit;
    ops.emitter_state = product.emitter_state;
    ops.emitter_state_set = product.emitter_state_set;
    ops.emitter_release = product.emitter_release;
    ops.emitter_draw = product.emitter_draw;
    controller_neighbours_install(&ops);
    controller_kinds_install(&kinds);
    owner = rig->add(6);
    random_seed(&rig->module->random, seed);
  }
  ~ActorEmitters() {
    release(&block);
    controller_kinds_uninstall(&kinds);
  }
  static void release(ActorAttachments** b) {
    while (*b && (*b)->particles) {
      ParticleAttachment* n = (*b)->particles;
      (*b)->particles = n->next;
      particle_release(n);
    }
    free(*b);
    *b = nullptr;
  }
  WorldObject* object() { return actor_object(&owner->actor); }
  ParticleEmitter* emitter() { return static_cast<ParticleEmitter*>(block->particles->payload->emitter); }
};

// A running emitter: two particles per point, half a second of life (a ring of 30).
EmitterDescription running(float stop_time = -1.0f) {
  EmitterStateDescription s = {};
  s.count = 2;
  s.stop_time = stop_time;
  s.time_scale = 1.0f;
  s.lifetime_mean = 0.5f;
  s.size_start = 4.0f;
  s.size_end = 4.0f;
  s.colours[0][0] = 1.0f;
  s.frame_count = 1;
  EmitterDescription d = {};
  memcpy(d.definition, &s, sizeof s);
  d.part = -1;
  d.position[2] = 2.0f;
  d.direction[0] = 1.0f;
  return d;
}

struct Step {
  int32_t write_index, visible, phase;
  float position;
  bool operator==(const Step& o) const {
    return write_index == o.write_index && visible == o.visible && phase == o.phase && position == o.position;
  }
};

std::vector<Step> run_600(uint32_t seed) {
  ActorEmitters a(seed);
  EmitterDescription d = running();
  EXPECT_EQ(emitter_attach(&a.block, a.rig->module.get(), &a.counters, &a.effects, a.object(), &d), 0);
  std::vector<Step> steps;
  if (!a.block) return steps;
  for (int i = 0; i < 600; ++i) {
    a.object()->lit.transform[12] = (float)i;
    EXPECT_EQ(emitter_step(a.block->particles), 0) << i;
    const ParticleEmitter* e = a.emitter();
    steps.push_back({e->write_index, e->visible_count, e->state.random_index, e->positions[(e->write_index + 1) % 30][0]});
  }
  return steps;
}

TEST(ProductEffectEntries, AnActorEmitterStreamsSixHundredStepsTheSameWayTwice) {
  const std::vector<Step> first = run_600(11);
  ASSERT_EQ(first.size(), 600u);
  EXPECT_EQ(first[0].write_index, 29);  // the first emission into a fresh ring of 30
  EXPECT_EQ(first[0].visible, 1);
  EXPECT_EQ(first[599].visible, 30);  // a full ring of visible points
  EXPECT_EQ(first[599].position, 599.0f);
  EXPECT_NE(first[0].phase, first[1].phase);  // a running emitter turns its phase each point
  EXPECT_EQ(run_600(11), first);
  // The phase comes from the module's generator: another seed, another start.
  EXPECT_NE(run_600(12)[0].phase, first[0].phase);
}

TEST(ProductEffectEntries, AStoppedActorEmitterFinishesOnceItsPointsAreGone) {
  ActorEmitters a(3);
  EmitterDescription d = running();
  ASSERT_EQ(emitter_attach(&a.block, a.rig->module.get(), &a.counters, &a.effects, a.object(), &d), 0);
  ParticleAttachment* n = a.block->particles;
  for (int i = 0; i < 40; ++i) ASSERT_EQ(emitter_step(n), 0);
  emitter_stop(n);
  int steps = 0;
  while (!n->payload->finished && steps < 100) {
    ASSERT_EQ(emitter_step(n), 0);
    ++steps;
  }
  // 30 invisible points over the 30 visible ones, then the step that sees none left.
  EXPECT_EQ(steps, 31);
  // A timed emitter whose timer has run out ends a running attachment.
  EmitterDescription timed = running(0.5f);
  ASSERT_EQ(emitter_attach(&a.block, a.rig->module.get(), &a.counters, &a.effects, a.object(), &timed), 0);
  ASSERT_EQ(emitter_step(a.block->particles), 0);
  EXPECT_EQ(a.block->particles->payload->finished, 0u);
  a.emitter()->spin_mode = 0.0f;
  ASSERT_EQ(emitter_step(a.block->particles), 0);
  EXPECT_EQ(a.block->particles->payload->finished, 1u);
}

TEST(ProductEffectEntries, AnActorEmitterRecordRoundTripsOverTheRealEmitter) {
  ActorEmitters a(5);
  EmitterDescription d = running();
  ASSERT_EQ(emitter_attach(&a.block, a.rig->module.get(), &a.counters, &a.effects, a.object(), &d), 0);
  for (int i = 0; i < 45; ++i) ASSERT_EQ(emitter_step(a.block->particles), 0);
  a.emitter()->gate_forced = 1;
  const ParticleEmitter* saved = a.emitter();
  MemoryStream out;
  ASSERT_EQ(particle_save(a.block->particles, &a.rig->context, &out), 0);
  ASSERT_EQ(out.bytes.size(), (size_t)EMITTER_RECORD_SIZE + EMITTER_STATE_RECORD_SIZE);
  MemoryStream in;
  in.bytes = out.bytes;
  ActorAttachments* back = nullptr;
  ASSERT_EQ(particle_restore(&back, &a.rig->context, &a.counters, &a.effects, &a.owner->actor, PARTICLE_EMITTER, &in),
            0);
  const ParticleEmitter* restored = static_cast<ParticleEmitter*>(back->particles->payload->emitter);
  ASSERT_NE(restored, nullptr);
  EXPECT_NE(restored, saved);
  EXPECT_EQ(restored->state.random_index, saved->state.random_index);
  EXPECT_EQ(restored->visible_count, saved->visible_count);
  EXPECT_EQ(restored->gate_forced, 1);
  EXPECT_EQ(restored->spin_mode, saved->spin_mode);  // runs until released
  MemoryStream again;
  ASSERT_EQ(particle_save(back->particles, &a.rig->context, &again), 0);
  EXPECT_EQ(again.bytes, out.bytes);
  ActorEmitters::release(&back);
}

TEST(ProductEffectEntries, ActorEmitterEntriesRefuseWhatTheyCannotUse) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ControllerNeighbourOps* c = controller_neighbours();
  GameRandom random;
  random_seed(&random, 1);
  void* e = &random;
  EmitterDescription d = running();
  EXPECT_EQ(c->emitter_spawn(c->context, nullptr, nullptr, &random, &e), ZARN_EINVAL);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(c->emitter_spawn(c->context, nullptr, d.definition, nullptr, &e), ZARN_EINVAL);
  // A life that gives no ring: refused, nothing left behind (AddressSanitizer).
  EmitterStateDescription bad;
  memcpy(&bad, d.definition, sizeof bad);
  bad.lifetime_mean = -1.0f;
  memcpy(d.definition, &bad, sizeof bad);
  EXPECT_EQ(c->emitter_spawn(c->context, nullptr, d.definition, &random, &e), ZARN_ENOTSUP);
  EXPECT_EQ(e, nullptr);
  EmitterStateView view = {};
  EXPECT_EQ(c->emitter_state(c->context, nullptr, &view), ZARN_EINVAL);
  EXPECT_EQ(c->emitter_emit(c->context, nullptr, nullptr, nullptr, 1, 0.0f), ZARN_EINVAL);
  // An emitter whose ring was freed refuses emissions with 129.
  d = running();
  ASSERT_EQ(c->emitter_spawn(c->context, nullptr, d.definition, &random, &e), 0);
  ParticleEmitter* pe = static_cast<ParticleEmitter*>(e);
  EXPECT_EQ(pe->draw_flag, 1);
  const float p[4] = {1, 2, 3, 1};
  EXPECT_EQ(c->emitter_emit(c->context, e, p, p, 1, 1.0f / 60.0f), 0);
  particle_emitter_free_points(pe);
  EXPECT_EQ(c->emitter_emit(c->context, e, p, p, 1, 1.0f / 60.0f), ZARN_ENOTSUP);
  c->emitter_release(c->context, e);
}

// The effect texture table holds one 32-bit selector per entry.
void selector_set(int8_t* table, uint32_t index, int32_t selector) { memcpy(table + 4 * index, &selector, 4); }

TEST(ProductEffectEntries, AnActorEmitterDrawsAsAnEffectItemOnItsPass) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ControllerNeighbourOps* c = controller_neighbours();
  GameRandom random;
  random_seed(&random, 1);
  EmitterDescription d = running();
  EmitterStateDescription s;
  memcpy(&s, d.definition, sizeof s);
  s.texture_selector = 5;
  s.blend_mode = 1;  // layer value 5
  memcpy(d.definition, &s, sizeof s);
  void* e = nullptr;
  ASSERT_EQ(c->emitter_spawn(c->context, nullptr, d.definition, &random, &e), 0);
  ParticleEmitter* pe = static_cast<ParticleEmitter*>(e);
  const float p[4] = {0, 0, 0, 1};
  ASSERT_EQ(c->emitter_emit(c->context, e, p, p, 1, 1.0f / 60.0f), 0);
  {
    // Without a renderer's command list the context fails.
    DrawContext bare = {};
    EXPECT_EQ(c->emitter_draw(c->context, &bare, e, PARTICLE_EMITTER_TEXTURE), ZARN_EINVAL);
    EXPECT_NE(bare.sticky_error, 0);
  }
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  EffectRandomTable table = {};
  ASSERT_EQ(effect_random_table_create(&table, &random), 1);
  rig.d->effect_random = &table;
  selector_set(rig.d->effect_textures, 5, 9);
  EXPECT_EQ(c->emitter_draw(c->context, rig.d, e, PARTICLE_EMITTER_TEXTURE), 0);
  EXPECT_EQ(rig.d->sticky_error, 0);
  EXPECT_EQ(pe->render_state.control >> 26, PARTICLE_EMITTER_TEXTURE);
  EXPECT_EQ(pe->render_state.blend >> 2 & 0x1Fu, 5u);
  EXPECT_EQ(pe->render_state.textures[0], 9);
  // A layer outside the table latches the context's failure.
  pe->layer_index = 7;
  EXPECT_EQ(c->emitter_draw(c->context, rig.d, e, PARTICLE_EMITTER_TEXTURE), 0);
  EXPECT_NE(rig.d->sticky_error, 0);
  c->emitter_release(c->context, e);
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&list), 1);
  rig.d->effect_random = nullptr;
  effect_random_table_free(&table);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}

}  // namespace
