// The product's rider sound stage: the region ambience entries in the post stage table over
// a created sound system, beside the landed sound system entry.
#include <gtest/gtest.h>

#include "audio/game/audio_services.h"
#include "audio/game/region_ambience.h"
#include "audio/game/sound_system.h"
#include "game/rider/frame/rider_post_stages.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_system_rig.h"

TEST(ProductRegionSound, TheRiderSoundStageStepsAndStopsTheRegionAmbience) {
  ASSERT_EQ(x87_environment_init(), 1);
  ASSERT_EQ(product_assembly_install(), 0);
  const PostStageOps* o = post_stage_ops();
  const PostStageOps* unbuilt = post_stage_ops_unbuilt();
  ASSERT_NE(o->sound_step, unbuilt->sound_step);
  ASSERT_NE(o->sound_stop, unbuilt->sound_stop);
  EXPECT_NE(o->sound_system, unbuilt->sound_system) << "the landed entry stays";
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  RiderSoundStepResult res = {};
  EXPECT_EQ(o->sound_step(o->context, nullptr, rider.get(), &res), ZARN_EINVAL);
  // No course began: the stage goes on without ambience.
  ASSERT_EQ(o->sound_step(o->context, rig.audio.get(), rider.get(), &res), 0);
  EXPECT_EQ(res.done, 1u);
  StepResult stop = {};
  ASSERT_EQ(o->sound_stop(o->context, rig.audio.get(), rider.get(), &stop), 0);
  EXPECT_EQ(stop.done, 1u);
  // With a set the step is the ambience's own: a set short of its nodes is refused.
  SoundSystem* s = rig.audio->sound_system;
  RegionNodeSet set = {};
  s->region_nodes = &set;
  EXPECT_EQ(o->sound_step(o->context, rig.audio.get(), rider.get(), &res), ZARN_ENODATA);
  set.phase = 1;
  set.error = ZARN_EIO;
  ASSERT_EQ(o->sound_stop(o->context, rig.audio.get(), rider.get(), &stop), 0);
  EXPECT_EQ(stop.done, 1u);
  EXPECT_EQ(stop.error, ZARN_EIO);
  EXPECT_EQ(set.phase, 0u);
  s->region_nodes = nullptr;
  EXPECT_TRUE(rig.teardown());
}
