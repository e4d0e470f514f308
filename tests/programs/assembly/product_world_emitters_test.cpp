// The product's world emitter entries: the course close's hand-over word and step in the
// installed gameplay load table, the world code's trigger over a loaded sound world, and the
// crowd open that takes only the live sound system's host owner.
#include <gtest/gtest.h>

#include <memory>

#include "audio/game/sound_system.h"
#include "audio/game/world/sound_world_emitter.h"
#include "game/course/gameplay_loader.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/sound_world_rig.h"

TEST(ProductWorldEmitters, TheHandOverEntriesAreInstalledAndWaitForALoadedLeaf) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayLoadOps* ops = gameplay_load_ops();
  const GameplayLoadOps* unbuilt = gameplay_load_ops_unbuilt();
  EXPECT_NE(ops->leaf_take_emitters, unbuilt->leaf_take_emitters);
  EXPECT_NE(ops->word_leaf_takes, unbuilt->word_leaf_takes);
  std::unique_ptr<GameplayLoader> l(new GameplayLoader());
  EXPECT_EQ(gameplay_load_word(ops, l.get(), GW_LEAF_TAKES), 0u) << "no leaf loaded in the product's world";
  StepResult r = {};
  EXPECT_EQ(gameplay_load_call(ops, l.get(), GC_LEAF_TAKE_EMITTERS, 0, &r), 0);
  EXPECT_EQ(r.done, 1u) << "no emitter set: nothing to take";
  EmitterListenerSet set = {};
  l->load.course.emitter_set = &set;
  EXPECT_EQ(gameplay_load_call(ops, l.get(), GC_LEAF_TAKE_EMITTERS, 0, &r), ZARN_EINVAL)
      << "the product's world has no owner here";
  EXPECT_EQ(r.done, 0u);
}

TEST(ProductWorldEmitters, TheTriggerRefreshesTheTargetWorldsEmitters) {
  ASSERT_EQ(x87_environment_init(), 1);
  SoundWorldRig w;
  ASSERT_TRUE(w.start({sound_trigger_fixed(2, 3)}));
  ScriptedObject& o = w.object();
  const float centre[4] = {4.0f, 5.0f, 6.0f, 1.0f};
  ASSERT_EQ(product_world_audio_trigger(nullptr, &w.world, o.get(), &w.source, 1, 2, 0, 0.5f, 1, centre), 0);
  const SoundWorldEmitter* e = w.emitter(0);
  EXPECT_EQ(e->active, 1);
  EXPECT_EQ(e->shape, 1);
  EXPECT_EQ(e->position.y, 5.0f);
  EXPECT_EQ(e->mode, 1);
  EXPECT_EQ(product_world_audio_trigger(nullptr, &w.world, o.get(), &w.source, 0x80000000u, 2, 0, 0.5f, 1, centre),
            ZARN_EINVAL);
  // Through the landed hand-over: the set's one emitter is the set's one use.
  uint64_t n = 0;
  EXPECT_EQ(sound_world_check_source(&w.world, &w.rig.audio->world_owner, &w.source, &n), 0);
  EXPECT_EQ(n, 1u);
  CrowdSound* crowd = nullptr;
  EXPECT_EQ(product_crowd_open(nullptr, &crowd, &w.s->host_owner, 1, 0), ZARN_EINVAL)
      << "not the product's live sound system";
  EXPECT_EQ(crowd, nullptr);
  EXPECT_TRUE(w.stop());
}
