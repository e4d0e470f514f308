/*
 * Runs the particle effects end to end through the operation tables that product_assembly_install
 * puts in place, with emitters and trails made by the running code. Each test installs first and
 * then takes its table or calls the rider slot functions directly. The tests follow an object from
 * creation through set-up and emission to release, then look at its fields to see what each call
 * left behind. Answers differ by call: the emitter operations return 1 when they succeed, while
 * the slot, trail and install calls return 0.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_random.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/effects/rider_attachments.h"
#include "game/worldjobs/world_jobs.h"
#include "gfx/effects/bone_effects.h"
#include "programs/assembly/product_assembly.h"
#include "scene/effects/particle_emitter.h"

namespace {

const float kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kStart[4] = {1, 2, 3, 0};

// An emitter release that refuses once.
int g_refuse = 0;
// The count drops on every call, refused or not. With g_refuse at 1 the first call sees 1 and
// answers 0, and the second sees 0 and releases as usual. It then runs below zero, so a test sets
// it right before the release it wants refused.
int refuse_once(ParticleEmitter** slot) {
  if (g_refuse-- > 0) return 0;
  return particle_emitter_release_default(slot);
}
// Only the release entry is filled, so this table goes onto an emitter whose next use is its
// release.
const ParticleEmitterOps kRefuseOnce = {refuse_once, nullptr, nullptr, nullptr};

TEST(ProductParticles, TheEffectsSpawnEmitAndReleaseRealEmitters) {
  ASSERT_EQ(product_assembly_install(), 0);
  EmitterDefinitionLibrary library = {};
  int rider = 0;
  ParticleEmitterSet* set = nullptr;
  ASSERT_EQ(particle_emitter_set_create(&set, &library, &rider), 0);
  GameRandom random;
  // A fixed seed keeps the spawned values the same from run to run.
  random_seed(&random, 3);
  const RenderStateRecord state = {};
  const EmitterSceneOps* ops = particle_emitter_ops();
  int32_t slot = -1;
  // The slot starts at -1, so reading 0 afterwards shows that the spawn wrote it.
  ASSERT_EQ(ops->spawn(set, 1, 4, kMatrix, kStart, &state, &random, &slot), 1);
  ASSERT_EQ(slot, 0);
  ParticleEmitter* e = set->emitters[0];
  EXPECT_EQ(e->attach_index, 4);
  const int32_t count = e->count;
  // The write index check below uses count - 1, which means nothing for an empty ring.
  ASSERT_GT(count, 0);
  EXPECT_EQ(ops->emit(e, kStart, kStart, 1, 1.0f / 60.0f), 1);
  // The ring is written from its top end: the first particle leaves the index at the last entry,
  // not at 1.
  EXPECT_EQ(e->write_index, count - 1);
  EXPECT_EQ(e->visible_count, 1);
  // Kind 20 is refused with 0, while kind 1 was accepted above.
  EXPECT_EQ(ops->spawn(set, 20, 0, kMatrix, kStart, &state, &random, &slot), 0);
  EXPECT_EQ(ops->release(set, 0), 1);
  EXPECT_EQ(set->emitters[0], nullptr);
  EXPECT_EQ(particle_emitter_set_release(&set), 1);
  // Once the set is gone, the library must have no definition left on its live list.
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
  // Handing the slots the set they already hold is accepted.
  EXPECT_EQ(rider_particle_slots_init(&slots, &owner, slots.set), 0);
  ParticleEmitterSet* set = static_cast<ParticleEmitterSet*>(slots.set);
  GameRandom random;
  random_seed(&random, 3);
  const RenderStateRecord state = {};
  int32_t index = -1;
  ASSERT_EQ(particle_emitter_spawn(set, 2, 0, kMatrix, kStart, &state, &random, &index), 1);
  // The spawn went straight to the set, so the slot must be given the index by hand for the
  // release to find this emitter.
  slots.slots[0].emitter = index;
  // This releases the emitters but keeps the set, which is read and spawned into again below.
  EXPECT_EQ(rider_particle_slots_release(&slots), 0);
  EXPECT_EQ(set->emitters[index], nullptr);
  // A set whose emitter refuses stays with the rider until a later close finishes it.
  ASSERT_EQ(particle_emitter_spawn(set, 2, 0, kMatrix, kStart, &state, &random, &index), 1);
  set->emitters[index]->ops = &kRefuseOnce;
  g_refuse = 1;
  // The refused release surfaces as 5 and uses up the single refusal, so the same close called
  // again runs to the end.
  EXPECT_EQ(rider_particle_slots_close(&slots), 5);
  EXPECT_EQ(slots.set, set);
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
  // The trail and its emitter point at each other.
  EXPECT_EQ(t->emitter->trail, t);
  // Before any set-up the ring is empty and a reset has nothing to fill.
  EXPECT_EQ(n->emitter_reset(n->context, emitter, kStart), 0);
  EXPECT_NE(n->emitter_reset(n->context, nullptr, kStart), 0);
  EXPECT_EQ(n->emitter_release(n->context, emitter), 0);
}

TEST(ProductParticles, AnAvalancheChunkSetsUpEmitsAndGivesUpItsRing) {
  ASSERT_EQ(product_assembly_install(), 0);
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  void* emitter = nullptr;
  ASSERT_EQ(n->trail_create(n->context, &emitter), 0);
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  EmitterStateDescription d = {};
  d.count = 2;
  d.stop_time = 0.5f;
  d.time_scale = 1.0f;
  d.lifetime_mean = 1.0f;
  d.frame_count = 1;
  AvalancheMember member = {};
  // The member carries the description as raw bytes, so it is copied in whole.
  memcpy(member.particle_params, &d, sizeof d);
  float zone[16] = {};
  // Elements 12 to 14 are the matrix's translation; the drift read back below takes its 4 from
  // element 13.
  zone[12] = 3.0f;
  zone[13] = 4.0f;
  zone[14] = 5.0f;
  RenderStateRecord base = {};
  GameRandom random;
  random_seed(&random, 9);
  AvalancheRenderView view = {};
  memcpy(view.base, kMatrix, sizeof kMatrix);
  // The height of 10 differs from the 2 in kStart, so the check after the emit can tell which of
  // the two was stored.
  view.origin[1] = 10.0f;
  view.random = &random;
  view.base_state = &base;
  view.zone12 = zone;
  ASSERT_EQ(n->emitter_reset(n->context, emitter, view.origin), 0);
  ASSERT_EQ(n->emitter_setup(n->context, emitter, &member, &view), 0);
  // Set-up scales what the member describes: a count of 2 becomes 60 in the state, with a ring of
  // 30, and a time scale of 1 becomes 2.
  EXPECT_EQ(t->emitter->count, 30);
  EXPECT_EQ(t->emitter->state.count, 60u);
  EXPECT_EQ(t->emitter->state.time_scale, 2.0f);
  EXPECT_EQ(t->emitter->state.drift[1], 4.0f);
  EXPECT_EQ(t->emitter->enabled, 1);
  const float colour[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  ASSERT_EQ(n->trail_emit(n->context, emitter, 0.25f, kStart, colour, view.origin, 1.0f / 60.0f), 0);
  EXPECT_EQ(t->emitter->alpha, 0.25f);
  EXPECT_EQ(t->colours[0][0], 0.5f);
  EXPECT_EQ(t->emitter->velocities[0][1], 10.0f);  // the particle origin
  EXPECT_EQ(t->emitter->write_index, 29);
  // Set-up needs the zone matrix and refuses a view without one.
  view.zone12 = nullptr;
  EXPECT_NE(n->emitter_setup(n->context, emitter, &member, &view), 0);
  const WorldJobNeighbours* w = world_job_neighbours();
  // The world-job table frees the points of a trail the avalanche table made, so both must work on
  // the same object.
  ASSERT_EQ(w->emitter_free_points(w->context, emitter), 0);
  // A count of -1 marks a trail without a ring. Emitting is then refused, yet the trail itself can
  // still be released.
  EXPECT_EQ(t->emitter->count, -1);
  EXPECT_EQ(t->emitter->enabled, 0);
  EXPECT_EQ(t->colours, nullptr);
  EXPECT_NE(n->trail_emit(n->context, emitter, 0.25f, kStart, colour, view.origin, 1.0f / 60.0f), 0);
  EXPECT_EQ(n->emitter_release(n->context, emitter), 0);
}

TEST(ProductParticles, TheAttachedEffectSetAdvanceRefusesASetWithoutAModel) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderAttachmentOps* ops = rider_attachment_ops();
  EffectRider rider = {};
  ParticleEmitterSet set = {};
  set.rider = &rider;
  set.skip = 1;
  // The two refusals differ: 5 for a rider without a model, 22 for a missing set or a set without
  // a rider.
  EXPECT_EQ(ops->effect_set_advance(&set, nullptr, nullptr), 5);
  EXPECT_EQ(set.skip, 1);  // a refused advance keeps the puff held back
  EXPECT_EQ(ops->effect_set_advance(nullptr, nullptr, nullptr), 22);
  set.rider = nullptr;
  EXPECT_EQ(ops->effect_set_advance(&set, nullptr, nullptr), 22);
}

}  // namespace
