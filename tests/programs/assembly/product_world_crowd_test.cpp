// The product's crowd entries through the sound engine's world link over a created sound
// system: a rider's reaction cue, the player's cue stop and the link's close, which retires
// the crowd with its members and clears the link's crowd slot.
#include <gtest/gtest.h>

#include <vector>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world/sound_world_emitter.h"
#include "audio/game/world/sound_world_walk.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/scene_neighbours.h"
#include "audio/engine/bank/sound_params.h"
#include "game/loop/game_neighbours.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/sound_trigger_writer.h"
#include "tests/support/sound_world_rig.h"
#include "tests/support/voice_player_rig.h"

namespace {

// Installed before the rig, whose scripted neighbours the install would replace.
struct Installed {
  Installed() { product_assembly_install(); }
};

struct ProductWorldCrowd : ::testing::Test {
  Installed installed;
  SoundWorldRig w;
  SoundSystem* s = nullptr;
  std::vector<MidxEvent> events = voice_rig_long_note();

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(w.start({sound_trigger_fixed(5, 6)}));
    s = w.s;
    ASSERT_EQ(w.open_crowd(1), 0);
    for (uint32_t g = 0; g < MIDX_SET_GROUPS; ++g) {
      w.config.set.groups[g][0] = MidxSequence{events.data(), events.size()};
      w.config.set.group_counts[g] = 1;
    }
    const SoundNeighbourOps* p = &product_state()->sound_host;
    w.rig.slots.ops.world_leaf_trigger = p->world_leaf_trigger;
    w.rig.slots.ops.world_leaf_group = p->world_leaf_group;
    w.rig.slots.ops.world_leaf_close = p->world_leaf_close;
  }
  void TearDown() override { EXPECT_TRUE(w.stop()); }
};

}  // namespace

TEST_F(ProductWorldCrowd, ARiderCueThenTheLinksCloseRetiresTheCrowd) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, 2, 0, 0.5f), 0);
  ASSERT_EQ(sound_world_update(s, &w.world, 0), 0);
  CrowdSound* c = w.crowd();
  ASSERT_EQ(c->entries[0].member_count, 1);
  ASSERT_EQ(sound_world_link_trigger(&s->world_player, 0, 1, 0), 0) << "player 0, level 1, a trick";
  EXPECT_GE(c->entries[0].cue_voice, 0);
  EXPECT_EQ(c->entries[0].cue_group, 1u);
  EXPECT_EQ(sound_world_link_trigger(&s->world_player, 0, 1, 2), ZARN_ENOTSUP);
  EXPECT_EQ(sound_world_link_group(&s->world_player, 0), 0);
  SoundHostResult out = {};
  int calls = 0;
  int rc = ZARN_EBUSY;
  while (rc == ZARN_EBUSY && calls++ < 32) rc = sound_world_link_close(&s->world_player, &out);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(s->world_player.leaf, nullptr);
  EXPECT_EQ(w.leaf()->references.load(), 1u) << "the member's hold on the leaf is back";
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) EXPECT_EQ(s->host.slots[i].kind, (uint32_t)SOUND_SLOT_FREE) << i;
  // The spectator's emitter retires without a member left to remove.
  w.emitter(0)->handle = -1;
  StepResult r = {};
  ASSERT_EQ(sound_world_leaf_retire(s, &w.world, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(o.object->refs, 1u);
}

// The game module's retirement step over the product's one world, attached to a live system:
// the crowd's cue start in progress is finished, every emitter retired, then the world is
// detached and destroyed with every object reference back.
TEST_F(ProductWorldCrowd, TheGameModulesLeafStepsRetireTheProductsWorldCompletely) {
  SoundSystemOwner* owner = &w.rig.audio->world_owner;
  ASSERT_EQ(sound_world_detach(&w.world, owner), 0);
  SoundWorld* world = product_sound_world();
  FileServiceRig files({{SOUND_TRIGGER_PATH, sound_trigger_file({sound_trigger_fixed(5, 6), sound_trigger_fixed(2, 3)})}});
  int32_t priority = 4;
  ASSERT_EQ(sound_world_load(world, files.service, &priority), 0);
  ASSERT_EQ(sound_world_attach(world, owner), 0);
  std::vector<ScriptedObject*> objects;
  const float at[3] = {1.0f, 2.0f, 3.0f};
  for (int i = 0; i < 10; ++i) {
    objects.push_back(&w.object());
    ASSERT_EQ(sound_world_emitter_refresh(world, objects.back()->get(), &w.source, 0, i < 4 ? 2 : 3, 0, 0.5f, 1, at), 0);
  }
  ASSERT_EQ(sound_world_update(s, world, 0), 0);
  CrowdSound* c = w.crowd();
  ASSERT_EQ(c->entries[0].member_count, 4);
  // A cue start in progress, its frame pushed and the pop still to do.
  c->operation = CROWD_OP_CUE_START;
  c->current_entry = 0;
  c->entries[0].cue_group = 0;
  ASSERT_EQ(sound_params_push(&s->host.params), 0);
  c->entries[0].cue.pushed = 1;
  c->entries[0].cue.depth = s->host.params.depth + 1;
  c->entries[0].cue.phase = 4;
  const GameAudioOps* a = product_state()->game.neighbours.audio;
  GameStepResult r = {};
  int calls = 0;
  while (!r.done && calls++ < 16) a->sound_world_leaves_retire(a->context, w.rig.audio.get(), &r);
  ASSERT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(c->operation, (uint32_t)CROWD_OP_NONE);
  EXPECT_EQ(c->entries[0].member_count, 0) << "the spectators left the crowd";
  r = {};
  calls = 0;
  while (!r.done && calls++ < 16) a->sound_leaf_list_destroy(a->context, w.rig.audio.get(), &r);
  ASSERT_EQ(r.done, 1);
  EXPECT_EQ(sound_world_holds(world), 0);
  EXPECT_EQ(owner->world, nullptr);
  EXPECT_EQ(s->host.params.depth, -1);
  EXPECT_EQ(w.source.uses, 0u);
  for (ScriptedObject* o : objects) EXPECT_EQ(o->object->refs, 1u);
}

// The painted crowds' reading of the crowd through the product's scene table: the loudest
// entry's loudness as its pass noted it, with the members as sources.
TEST_F(ProductWorldCrowd, TheScenesCrowdLevelIsTheLoudestEntrysWithItsMembers) {
  const SceneSoundOps* so = scene_neighbours()->sound;
  int32_t level = -1;
  uint32_t sources = 9;
  ASSERT_EQ(so->crowd_audio_level(so->context, s, &level, &sources), 0);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(sources, 0u) << "no spectator in range";
  ScriptedObject& a = w.object();
  ScriptedObject& b = w.object();
  ASSERT_EQ(w.refresh(a.get(), 0, 2, 0, 0.5f), 0);
  ASSERT_EQ(w.refresh(b.get(), 0, 2, 0, 1.0f), 0);
  ASSERT_EQ(sound_world_update(s, &w.world, 0), 0);
  CrowdEntry& e = w.crowd()->entries[0];
  ASSERT_EQ(e.member_count, 2);
  ASSERT_EQ(crowd_anticipation_step(w.crowd(), 0), 0);
  ASSERT_EQ(so->crowd_audio_level(so->context, s, &level, &sources), 0);
  EXPECT_EQ(sources, 2u);
  EXPECT_EQ(level, e.blend.loudness);
  EXPECT_EQ(level, 127 + (63 >> 2)) << "the louder member and a quarter of the other";
  SoundPositionSource* kept = e.members[1].source;
  e.members[1].source = nullptr;
  EXPECT_EQ(so->crowd_audio_level(so->context, s, &level, &sources), ZARN_ENODATA) << "a source record missing";
  e.members[1].source = kept;
  EXPECT_EQ(so->crowd_audio_level(so->context, nullptr, &level, &sources), ZARN_EINVAL);
  CrowdSound* c = s->world_player.leaf;
  s->world_player.leaf = nullptr;
  EXPECT_EQ(so->crowd_audio_level(so->context, s, &level, &sources), ZARN_EINVAL) << "no crowd audio";
  s->world_player.leaf = c;
}
