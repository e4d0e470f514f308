#include <gtest/gtest.h>

#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_random.h"
#include "game/rider/body/rider_body.h"
#include "gfx/effects/bone_effects.h"
#include "programs/assembly/product_assembly.h"
#include "scene/effects/particle_emitter.h"

namespace {

const float kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kStart[4] = {1, 2, 3, 0};

TEST(ProductParticles, TheEffectsSpawnEmitAndReleaseRealEmitters) {
  ASSERT_EQ(product_assembly_install(), 0);
  EmitterDefinitionLibrary library = {};
  int rider = 0;
  ParticleEmitterSet* set = nullptr;
  ASSERT_EQ(particle_emitter_set_create(&set, &library, &rider), 0);
  GameRandom random;
  random_seed(&random, 3);
  const RenderStateRecord state = {};
  const EmitterSceneOps* ops = particle_emitter_ops();
  int32_t slot = -1;
  ASSERT_EQ(ops->spawn(set, 1, 4, kMatrix, kStart, &state, &random, &slot), 1);
  ASSERT_EQ(slot, 0);
  ParticleEmitter* e = set->emitters[0];
  EXPECT_EQ(e->attach_index, 4);
  const int32_t count = e->count;
  ASSERT_GT(count, 0);
  EXPECT_EQ(ops->emit(e, kStart, kStart, 1, 1.0f / 60.0f), 1);
  EXPECT_EQ(e->write_index, count - 1);
  EXPECT_EQ(e->visible_count, 1);
  EXPECT_EQ(ops->spawn(set, 20, 0, kMatrix, kStart, &state, &random, &slot), 0);
  EXPECT_EQ(ops->release(set, 0), 1);
  EXPECT_EQ(set->emitters[0], nullptr);
  EXPECT_EQ(particle_emitter_set_release(&set), 1);
  EXPECT_EQ(library.live, nullptr);
}

TEST(ProductParticles, TheRiderBodyOpensAndClosesItsSet) {
  ASSERT_EQ(product_assembly_install(), 0);
  EmitterDefinitionLibrary library = {};
  RiderParticleSlots slots = {};
  int owner = 0;
  ASSERT_EQ(rider_particle_slots_open(&slots, &owner, &library), 0);
  ASSERT_NE(slots.set, nullptr);
  EXPECT_EQ(library.users, 1);
  EXPECT_EQ(rider_particle_slots_init(&slots, &owner, slots.set), 0);
  ParticleEmitterSet* set = static_cast<ParticleEmitterSet*>(slots.set);
  GameRandom random;
  random_seed(&random, 3);
  const RenderStateRecord state = {};
  int32_t index = -1;
  ASSERT_EQ(particle_emitter_spawn(set, 2, 0, kMatrix, kStart, &state, &random, &index), 1);
  slots.slots[0].emitter = index;
  EXPECT_EQ(rider_particle_slots_release(&slots), 0);
  EXPECT_EQ(set->emitters[index], nullptr);
  EXPECT_EQ(rider_particle_slots_close(&slots), 0);
  EXPECT_EQ(slots.set, nullptr);
  EXPECT_EQ(library.users, 0);
  EXPECT_EQ(library.live, nullptr);
}

TEST(ProductParticles, TheAvalancheTrailsAreRealTrails) {
  ASSERT_EQ(product_assembly_install(), 0);
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  void* emitter = nullptr;
  ASSERT_EQ(n->trail_create(n->context, &emitter), 0);
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->emitter->trail, t);
  // Before any set-up the ring is empty and a reset has nothing to fill.
  EXPECT_EQ(n->emitter_reset(n->context, emitter, kStart), 0);
  EXPECT_NE(n->emitter_reset(n->context, nullptr, kStart), 0);
  EXPECT_EQ(n->emitter_release(n->context, emitter), 0);
}

}  // namespace
