/*
 * Follows emitters and sprites through their life as nodes in an actor's attachment list: attached
 * at the head, stepped, drawn, saved, restored and released. The controller doubles stand in for
 * the world and record what was emitted and drawn, or inject errors. The counters in the fixture
 * are shared by all nodes and go down again when a node is released, so they tell whether anything
 * was left behind.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/particle_attachment.h"
#include "host/common/status.h"
#include "tests/support/controller_doubles.h"

namespace {

struct Particles : ::testing::Test {
  ControllerRig rig;
  OwnerActor* owner = nullptr;
  ActorAttachments* block = nullptr;
  ParticleCounters counters = {};
  int effects = 0, dc = 0;
  ControllerKinds kinds;
  void SetUp() override {
    controller_kinds_install(&kinds);
    owner = rig.add(6);
  }
  // Each node is unlinked before its release, since its next pointer can't be read afterwards. The
  // nodes go while the counters still exist, and free accepts the null block of a test that
  // attached nothing.
  void TearDown() override {
    controller_kinds_uninstall(&kinds);
    while (block && block->particles) {
      ParticleAttachment* n = block->particles;
      block->particles = n->next;
      particle_release(n);
    }
    free(block);
  }
  WorldObject* object() { return actor_object(&owner->actor); }
  // Part -1 means the object's own transform instead of one of the model's parts. The position and
  // direction each have one non-zero component, so the world values are easy to tell apart.
  EmitterDescription emitter(int32_t part = -1) {
    EmitterDescription d = {};
    d.definition[0] = 0x5A;
    d.part = part;
    d.position[2] = 2.0f;
    d.direction[0] = 1.0f;
    return d;
  }
  SpriteDescription sprite(uint32_t index, int32_t speed) {
    return SpriteDescription{0, index, -1, {1, 2, 3, 4}, 1.5f, speed};
  }
};

TEST_F(Particles, AnEmitterOnAPartBeyondTheModelCreatesNothing) {
  EmitterDescription d = emitter(0);  // the model has no parts
  // Not an error: the call answers 0, yet neither a list block nor an emitter is made.
  ASSERT_EQ(emitter_attach(&block, rig.module.get(), &counters, &effects, object(), &d), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_TRUE(rig.doubles.emitters.empty());
  EXPECT_EQ(counters.all, 0u);
  rig.doubles.spawn_error = ZARN_ENOTSUP;
  d = emitter();
  EXPECT_EQ(emitter_attach(&block, rig.module.get(), &counters, &effects, object(), &d), ZARN_ENOTSUP);
  // A failed spawn leaves no empty block behind.
  EXPECT_EQ(block, nullptr);
}

TEST_F(Particles, EmittersStreamUntilTheirLifeEndsOrTheyAreStopped) {
  EmitterDescription d = emitter();
  ASSERT_EQ(emitter_attach(&block, rig.module.get(), &counters, &effects, object(), &d), 0);
  ParticleAttachment* n = block->particles;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(counters.all, 1u);
  EXPECT_EQ(counters.sprites, 0u);
  // The world emission point is the local one through the object's transform.
  EXPECT_EQ(n->payload->world_position[0], object()->lit.transform[12]);
  EXPECT_EQ(n->payload->world_position[2], 2.0f);
  EXPECT_EQ(n->payload->world_direction[0], 1.0f);
  // The direction has 0 in its fourth component, so the object's translation doesn't shift it.
  EXPECT_EQ(n->payload->world_direction[3], 0.0f);
  ControllerWorldDouble::Emitter* e = rig.doubles.emitters[0].get();
  ASSERT_EQ(emitter_step(n), 0);
  EXPECT_EQ(e->visible, 1u);
  ASSERT_EQ(emitter_draw(n, &dc), 0);
  EXPECT_EQ(rig.doubles.emitter_draws, 1u);
  // Stopping doesn't finish the emitter. It goes on being stepped until its particles are gone,
  // which the test brings about by setting count to 0.
  emitter_stop(n);
  ASSERT_EQ(emitter_step(n), 0);
  EXPECT_EQ(e->emitted, 2u);
  EXPECT_EQ(e->visible, 1u);  // stopped: emitted invisible
  e->state.count = 0;
  ASSERT_EQ(emitter_step(n), 0);
  EXPECT_EQ(n->payload->finished, 1u);
  // The step that finds no particles left marks the emitter finished without emitting once more.
  EXPECT_EQ(e->emitted, 2u);
  ASSERT_EQ(emitter_draw(n, &dc), 0);
  EXPECT_EQ(rig.doubles.emitter_draws, 1u);  // finished: not drawn
  // A lifetime that runs out ends a running emitter too.
  ASSERT_EQ(emitter_attach(&block, rig.module.get(), &counters, &effects, object(), &d), 0);
  // New nodes go to the head of the list, so block->particles now is the second emitter.
  rig.doubles.emitters[1]->state.lifetime = 0.0f;
  ASSERT_EQ(emitter_step(block->particles), 0);
  EXPECT_EQ(block->particles->payload->finished, 1u);
  rig.doubles.emit_error = ZARN_EIO;
  ASSERT_EQ(emitter_attach(&block, rig.module.get(), &counters, &effects, object(), &d), 0);
  // An emission error isn't passed through: the double reports ZARN_EIO and the step answers
  // ZARN_ENOTSUP.
  EXPECT_EQ(emitter_step(block->particles), ZARN_ENOTSUP);
  EXPECT_EQ(counters.all, 3u);
  ParticleAttachment* top = block->particles;
  // Releasing doesn't unlink, so the head has to be moved past the node first.
  block->particles = top->next;
  particle_release(top);
  EXPECT_EQ(counters.all, 2u);
  EXPECT_TRUE(rig.doubles.emitters[2]->released);
}

TEST_F(Particles, ASpriteTurningTenDegreesIsBackAtZeroAfter36Steps) {
  SpriteDescription d = sprite(2, 10);
  ASSERT_EQ(sprite_attach(&block, rig.module.get(), &counters, object(), &d), 0);
  ParticleAttachment* n = block->particles;
  EXPECT_EQ(counters.all, 1u);
  EXPECT_EQ(counters.sprites, 1u);
  for (int i = 0; i < 35; ++i) ASSERT_EQ(sprite_step(n), 0);
  // 35 * 10 = 350. The next step reaches 360, a full turn, and goes back to 0.
  EXPECT_EQ(n->angle, 350.0f);
  ASSERT_EQ(sprite_step(n), 0);
  EXPECT_EQ(n->angle, 0.0f);
  n->rotation_speed = -400;
  ASSERT_EQ(sprite_step(n), 0);
  // Adding a single turn to -400 would leave -40, but the angle must come out as 0.
  EXPECT_EQ(n->angle, 0.0f);
}

TEST_F(Particles, SpritesDrawInsideTheClipVolumeOnly) {
  SpriteDescription d = sprite(1, 0);
  ASSERT_EQ(sprite_attach(&block, rig.module.get(), &counters, object(), &d), 0);
  ParticleAttachment* n = block->particles;
  // Three different values show a swapped or missing axis in the position check below.
  for (int a = 0; a < 3; ++a) object()->lit.transform[12 + a] = 5.0f + (float)a;
  ASSERT_EQ(sprite_draw(n, &dc), 0);
  ASSERT_EQ(rig.doubles.sprites.size(), 1u);
  EXPECT_EQ(rig.doubles.sprites[0].second, 0.0f);  // angle 0: one plain sprite
  // At the part's place: the object's own transform for part -1.
  for (int a = 0; a < 3; ++a) EXPECT_EQ(rig.doubles.sprite_position[a], 5.0f + (float)a) << a;
  EXPECT_EQ(rig.doubles.sprite_position[3], 1.0f);
  n->angle = 90.0f;
  rig.doubles.sprites.clear();
  ASSERT_EQ(sprite_draw(n, &dc), 0);
  ASSERT_EQ(rig.doubles.sprites.size(), 2u);  // index 1 also turns the other way
  EXPECT_EQ(rig.doubles.sprites[0].second, 0.017453292f * 90.0f);
  EXPECT_EQ(rig.doubles.sprites[1].second, -(0.017453292f * 90.0f));
  rig.doubles.sprites.clear();
  n->sprite = 4;  // so does index 4, and no other
  ASSERT_EQ(sprite_draw(n, &dc), 0);
  EXPECT_EQ(rig.doubles.sprites.size(), 2u);
  n->sprite = 3;
  ASSERT_EQ(sprite_draw(n, &dc), 0);
  // The list wasn't cleared since the two sprites of index 4, so 3 means that index 3 added just
  // one.
  EXPECT_EQ(rig.doubles.sprites.size(), 3u);
  n->sprite = 1;
  rig.doubles.sprites.clear();
  // A sprite outside the view is skipped and the call still answers 0, so all three placements are
  // judged together by the empty list.
  rig.doubles.clip[3] = -1.0f;  // behind the camera
  ASSERT_EQ(sprite_draw(n, &dc), 0);
  rig.doubles.clip[3] = 0.0f;  // at the eye
  ASSERT_EQ(sprite_draw(n, &dc), 0);
  rig.doubles.clip[3] = 1.0f;
  rig.doubles.clip[0] = 1.5f;  // beside the view
  ASSERT_EQ(sprite_draw(n, &dc), 0);
  EXPECT_TRUE(rig.doubles.sprites.empty());
  // Back in view, so that the following errors aren't hidden by the clip test.
  rig.doubles.clip[0] = 0.0f;
  n->sprite = 44;
  EXPECT_EQ(sprite_draw(n, &dc), ZARN_ERANGE);
  n->sprite = 1;
  rig.doubles.status = ZARN_EIO;
  // Unlike the emitter's step, drawing a sprite hands the world's error on unchanged.
  EXPECT_EQ(sprite_draw(n, &dc), ZARN_EIO);
}

TEST_F(Particles, RecordsRoundTripByteForByte) {
  SpriteDescription s = sprite(4, 15);
  ASSERT_EQ(sprite_attach(&block, rig.module.get(), &counters, object(), &s), 0);
  // One step takes the angle to 15, so the record has more to carry than its starting values.
  ASSERT_EQ(sprite_step(block->particles), 0);
  EmitterDescription d = emitter();
  ASSERT_EQ(emitter_attach(&block, rig.module.get(), &counters, &effects, object(), &d), 0);
  rig.doubles.emitters[0]->state = {0.5f, 9, {1, 0}, 77};
  ASSERT_EQ(emitter_step(block->particles), 0);
  ASSERT_EQ(emitter_attach(&block, rig.module.get(), &counters, &effects, object(), &d), 0);
  // A finished emitter is included because its record is shorter than that of a running one.
  block->particles->payload->finished = 1;
  MemoryStream out;
  std::vector<uint32_t> kinds;
  for (ParticleAttachment* n = block->particles; n; n = n->next) {
    ASSERT_EQ(particle_save(n, &rig.context, &out), 0);
    kinds.push_back(n->kind);
  }
  // Newest first: 84 bytes for the finished emitter, 84 + 232 for the running one with its emitter
  // state, and 52 for the sprite.
  ASSERT_EQ(out.bytes.size(), 84u + (84u + 232u) + 52u);
  ActorAttachments* back = nullptr;
  MemoryStream in;
  in.bytes = out.bytes;
  // The kind is handed to the restore by the caller, so the kinds are replayed in the order in
  // which the records were written.
  for (uint32_t kind : kinds) ASSERT_EQ(particle_restore(&back, &rig.context, &counters, &effects, &owner->actor, kind, &in), 0);
  // Three original nodes and three restored ones share the same counters.
  EXPECT_EQ(counters.all, 6u);
  EXPECT_EQ(counters.sprites, 2u);
  // Restored at the head, so the list is reversed.
  std::vector<ParticleAttachment*> order;
  // Inserting at the front turns the reversed list round again, so the second save writes the
  // records in the first one's order.
  for (ParticleAttachment* n = back->particles; n; n = n->next) order.insert(order.begin(), n);
  MemoryStream again;
  for (ParticleAttachment* n : order) ASSERT_EQ(particle_save(n, &rig.context, &again), 0);
  EXPECT_EQ(again.bytes, out.bytes);
  while (ParticleAttachment* n = back->particles) {
    back->particles = n->next;
    particle_release(n);
  }
  free(back);
  EXPECT_EQ(counters.all, 3u);
  // Another actor's record is refused.
  OwnerActor* other = rig.add(6);
  // Rewinds to the first record, the finished emitter's, so the kind matches and the refusal is
  // due to the owner.
  in.read_at = 0;
  ActorAttachments* none = nullptr;
  EXPECT_EQ(particle_restore(&none, &rig.context, &counters, &effects, &other->actor, PARTICLE_EMITTER, &in),
            ZARN_ENOTSUP);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
