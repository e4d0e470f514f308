/*
 * Exercises the pose timeline, which keeps the last few simulation steps' model poses so that a
 * pose can be sampled between two of them. A pose is published on the model, taken into an entry
 * stamped with a step identity, and pushed, which hands the pose buffer to the timeline. Sampling
 * then names two steps and a generation, and the answer depends on all three matching what is
 * held. The air blend tests compare the current entry with a newly taken one before it is pushed.
 * Buffers that a call leaves with the test have to be released by it, so most cases end with an
 * explicit release.
 */
#include "game/rider/frame/pose_timeline.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "game/loop/sim_neighbours.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "tests/support/test_env.h"

namespace {

// Expected when steps, generation, stamp or pose no longer match the timeline. Malformed arguments
// are expected to give ZARN_EINVAL instead, so the two outcomes stay distinguishable.
constexpr int kStale = 16385;
// Only the address matters: every identity carries the same token, so identities of one rig differ
// by step and rate alone.
const int kToken = 0;

// A four-bone model whose first bone is turned about z by a given angle at every step.
struct TimelineRig {
  ModelInstance* m = nullptr;
  PoseTimeline tl = {};
  uint32_t rate = 90;

  // Bones start with zero position, unit scale and the identity quaternion (w = 1), so any angle
  // measured later comes from publish alone. The generation starts at 1, which is why tests pass 1
  // to the sampler until a reset.
  TimelineRig() {
    EXPECT_TRUE(model_instance_create(&m));
    EXPECT_TRUE(model_instance_nodes_create(m, 4, 0));
    for (int i = 0; i < 4; ++i) m->scale[i] = 1.0f;
    for (uint32_t i = 0; i < 4; ++i) {
      memset(&m->world[i], 0, sizeof m->world[i]);
      m->world[i].rotation[3] = 1.0f;
      m->world[i].position[3] = 1.0f;
    }
    tl.instance = m;
    tl.ready = 1;
    tl.generation = 1;
  }
  // Entries hold references to pose buffers, so they are released before the model instance is
  // freed.
  ~TimelineRig() {
    for (PoseTimelineEntry& e : tl.entries) pose_timeline_entry_release(&e);
    model_instance_free(m);
  }
  StepIdentity id(uint64_t step) const { return StepIdentity{&kToken, 1, step, rate, (uint32_t)step}; }
  // Publishes the pose with bone `bone` turned by `degrees` and takes a sampled entry of it.
  void publish(float degrees, uint32_t bone = 0) {
    // A quaternion stores half the angle, hence 360 rather than 180: 90 degrees gives h = pi/4, so
    // z and w are both about 0.7071.
    const double h = degrees * M_PI / 360.0;
    m->world[bone].rotation[2] = (float)sin(h);
    m->world[bone].rotation[3] = (float)cos(h);
    ASSERT_TRUE(model_instance_publish_pose(m));
  }
  // Needs a published pose. The sampled flags and physics values are filled in by hand because no
  // physics runs here; the default submode 5 stands for a rider in the air, and a test passes 0
  // for one on the ground.
  void take(PoseTimelineEntry* e, uint64_t step, uint32_t submode = 5, uint32_t ref = 1) {
    const StepIdentity i = id(step);
    ASSERT_EQ(rider_model_timeline_take(&tl, &i, e), 0);
    e->sampled = 1;
    e->physics.sampled = 1;
    e->physics.submode = submode;
    e->physics.reference_bone = ref;
    e->physics.air_layer = 1;
  }
  // A successful push moves the pose out of the local entry, so a null pose afterwards proves the
  // transfer and nothing is left to release.
  void step(uint64_t n, float degrees = 0.0f) {
    publish(degrees);
    PoseTimelineEntry e = {};
    take(&e, n);
    rider_model_timeline_push(&tl, &e);
    EXPECT_EQ(e.pose, nullptr);
  }
  // Zero means an empty slot, which is why the tests number their steps from 1.
  uint64_t step_of(uint32_t slot) const { return tl.entries[slot].pose ? tl.entries[slot].identity.step_number : 0; }
};

}  // namespace

TEST(PoseTimeline, PushKeepsThreeStepsAt90AndTwoAt60) {
  for (uint32_t rate : {90u, 60u}) {
    TimelineRig rig;
    rig.rate = rate;
    rig.step(1);
    rig.step(2);
    EXPECT_EQ(rig.step_of(POSE_CURRENT), 2u);
    EXPECT_EQ(rig.step_of(POSE_PREVIOUS), 1u);
    rig.step(3);
    EXPECT_EQ(rig.step_of(POSE_CURRENT), 3u);
    EXPECT_EQ(rig.step_of(POSE_PREVIOUS), 2u);
    // The window spans the same time at both rates: 3/90 and 2/60 are each 1/30 second. At 60,
    // pushing step 3 therefore drops step 1.
    EXPECT_EQ(rig.step_of(POSE_OLDER), rate == 90 ? 1u : 0u) << rate;
  }
}

TEST(PoseTimeline, SkippedStepReleasesBothAndSamplingWaitsForTwoSteps) {
  TimelineRig rig;
  rig.step(1);
  rig.step(2);
  StepIdentity a = rig.id(1), b = rig.id(2);
  PoseBuffer* out = nullptr;
  ASSERT_EQ(rider_model_pose_sample(&rig.tl, &a, &b, 1, 0.5f, &out), 0);
  ASSERT_NE(out, nullptr);
  pose_buffer_release(&out);

  rig.step(4);  // step 3 missed
  EXPECT_EQ(rig.step_of(POSE_CURRENT), 4u);
  EXPECT_EQ(rig.step_of(POSE_PREVIOUS), 0u);
  EXPECT_EQ(rig.step_of(POSE_OLDER), 0u);
  a = rig.id(3);
  b = rig.id(4);
  // Step 4 is alone after the gap, so the pair 3 and 4 cannot be formed yet; the answer is to try
  // again, not stale. Step 5 completes a pair.
  EXPECT_EQ(rider_model_pose_sample(&rig.tl, &a, &b, 1, 0.5f, &out), ZARN_EAGAIN);
  rig.step(5);
  a = rig.id(4);
  b = rig.id(5);
  EXPECT_EQ(rider_model_pose_sample(&rig.tl, &a, &b, 1, 0.5f, &out), 0);
  pose_buffer_release(&out);
}

TEST(PoseTimeline, SamplingChecksGenerationAndIdentities) {
  TimelineRig rig;
  rig.step(1);
  rig.step(2);
  rig.step(3);
  PoseBuffer* out = nullptr;
  // Between steps 1 and 2: the previous entry is the pair's newer one.
  StepIdentity a = rig.id(1), b = rig.id(2);
  EXPECT_EQ(rider_model_pose_sample(&rig.tl, &a, &b, 1, 0.25f, &out), 0);
  pose_buffer_release(&out);
  // Step 4 has not been pushed, so the pair cannot match the held entries 1, 2 and 3.
  a = rig.id(2);
  b = rig.id(4);
  EXPECT_EQ(rider_model_pose_sample(&rig.tl, &a, &b, 1, 0.5f, &out), kStale);
  a = rig.id(2);
  b = rig.id(3);
  EXPECT_EQ(rider_model_pose_sample(&rig.tl, &a, &b, 2, 0.5f, &out), kStale);
  // The output pointer must be null on entry, otherwise a buffer would be overwritten. This
  // pointer only borrows the timeline's own pose, so it is not released here.
  PoseBuffer* taken = rig.tl.entries[0].pose;
  EXPECT_EQ(rider_model_pose_sample(&rig.tl, &a, &b, 1, 0.5f, &taken), ZARN_EINVAL);
  StepIdentity bad = b;
  bad.rate = 120;
  EXPECT_EQ(rider_model_pose_sample(&rig.tl, &a, &bad, 1, 0.5f, &out), ZARN_EINVAL);

  // After a reset the old generation never matches again.
  ASSERT_EQ(rider_model_pose_reset(&rig.tl), 0);
  EXPECT_EQ(rig.tl.generation, 2u);
  EXPECT_EQ(rig.step_of(POSE_CURRENT), 0u);
  rig.step(4);
  rig.step(5);
  a = rig.id(4);
  b = rig.id(5);
  EXPECT_EQ(rider_model_pose_sample(&rig.tl, &a, &b, 1, 0.5f, &out), kStale);
  EXPECT_EQ(rider_model_pose_sample(&rig.tl, &a, &b, 2, 0.5f, &out), 0);
  pose_buffer_release(&out);
  // The counter must not wrap, because a reused generation could match identities from before a
  // reset; the reset is refused instead.
  rig.tl.generation = UINT64_MAX;
  EXPECT_EQ(rider_model_pose_reset(&rig.tl), ZARN_EOVERFLOW);
}

TEST(PoseTimeline, TakeAndCheckRefuseStaleOrBrokenEntries) {
  TimelineRig rig;
  rig.publish(0.0f);
  PoseTimelineEntry e = {};
  StepIdentity i = rig.id(1);
  i.rate = 120;
  EXPECT_EQ(rider_model_timeline_take(&rig.tl, &i, &e), ZARN_ENOTSUP);
  i = rig.id(1);
  i.count = 0;
  EXPECT_EQ(rider_model_timeline_take(&rig.tl, &i, &e), ZARN_EINVAL);
  // While the moved flag is set, no entry may be taken.
  rig.tl.moved = 1;
  i = rig.id(1);
  EXPECT_EQ(rider_model_timeline_take(&rig.tl, &i, &e), ZARN_EBUSY);
  rig.tl.moved = 0;
  // The target has to lie outside the timeline's own entries, since a take there would bypass the
  // push.
  EXPECT_EQ(rider_model_timeline_take(&rig.tl, &i, &rig.tl.entries[1]), ZARN_EINVAL);
  ASSERT_EQ(rider_model_timeline_take(&rig.tl, &i, &e), 0);
  EXPECT_EQ(rider_model_timeline_take(&rig.tl, &i, &e), ZARN_EINVAL);  // still holds its pose
  EXPECT_EQ(rider_model_timeline_check(&rig.tl, &e), 0);

  // Taken before a reset: stale.
  rig.tl.generation = 7;
  EXPECT_EQ(rider_model_timeline_check(&rig.tl, &e), kStale);
  rig.tl.generation = 1;
  // A stamp of the same step or later: stale; an older one passes.
  rig.tl.stamped = 1;
  rig.tl.stamp_token = &kToken;
  rig.tl.stamp_count = 1;
  rig.tl.stamp_step = 1;
  EXPECT_EQ(rider_model_timeline_check(&rig.tl, &e), kStale);
  rig.tl.stamp_step = 0;
  EXPECT_EQ(rider_model_timeline_check(&rig.tl, &e), 0);
  // A newer publication makes the entry's pose no longer the model's.
  rig.publish(1.0f);
  EXPECT_EQ(rider_model_timeline_check(&rig.tl, &e), kStale);
  // Push applies the same staleness rule and refuses silently: the slot stays empty and the pose
  // stays with the caller, who must release it.
  rider_model_timeline_push(&rig.tl, &e);
  EXPECT_EQ(rig.step_of(POSE_CURRENT), 0u);
  EXPECT_NE(e.pose, nullptr);
  pose_timeline_entry_release(&e);
}

TEST(PoseTimeline, BoneAngleReadsBoneNMinusOne) {
  TimelineRig rig;
  rig.publish(0.0f);
  // The retained buffer keeps the unturned pose although the model publishes again below; without
  // its own reference there would be nothing to compare against.
  PoseBuffer* a = model_instance_pose_retain(rig.m);
  rig.publish(90.0f, 1);
  PoseBuffer* b = model_instance_pose_retain(rig.m);
  // Bone numbers count from 1, so bone 2 reads poses[1], the one turned by 90 degrees. Number 0
  // means no bone and 5 lies past the four bones; both give an angle of zero.
  EXPECT_NEAR(pose_bone_angle(a, b, 2), (float)(M_PI / 2), 1e-6f);
  EXPECT_EQ(pose_bone_angle(a, b, 1), 0.0f);
  EXPECT_EQ(pose_bone_angle(a, b, 0), 0.0f);
  EXPECT_EQ(pose_bone_angle(a, b, 5), 0.0f);
  // q and -q are the same turn.
  b->poses[1].rotation[2] = -b->poses[1].rotation[2];
  b->poses[1].rotation[3] = -b->poses[1].rotation[3];
  EXPECT_NEAR(pose_bone_angle(a, b, 2), (float)(M_PI / 2), 1e-6f);
  pose_buffer_release(&a);
  pose_buffer_release(&b);
}

TEST(PoseAirBlend, BoneTurnsAbove30DegreesStartABlend) {
  struct Case {
    float degrees;
    uint32_t rate;
    uint32_t length;  // 0: no blend
  };
  // max(e, ceil(angle x rate / 12)): 31 degrees stays at e; 60 at 90 needs 8 steps.
  const Case cases[] = {{29.0f, 90, 0}, {31.0f, 90, 6}, {31.0f, 60, 4}, {60.0f, 90, 8}, {90.0f, 60, 8}};
  for (const Case& k : cases) {
    TimelineRig rig;
    rig.rate = k.rate;
    rig.step(1);
    rig.publish(k.degrees);
    PoseTimelineEntry n = {};
    rig.take(&n, 2);
    ASSERT_EQ(pose_air_blend(&rig.tl.entries[POSE_CURRENT], &n), 0);
    EXPECT_EQ(n.blend_length, k.length) << k.degrees << " " << k.rate;
    EXPECT_EQ(n.blend_count, k.length ? 1u : 0u);
    EXPECT_EQ(n.blend != nullptr, k.length != 0);
    // A blend already made is not made twice.
    if (k.length) {
      EXPECT_EQ(pose_air_blend(&rig.tl.entries[POSE_CURRENT], &n), ZARN_EINVAL);
    }
    pose_timeline_entry_release(&n);
  }
}

TEST(PoseAirBlend, LandingStartsABlendAndItContinuesToItsEnd) {
  TimelineRig rig;
  rig.step(1);
  rig.publish(5.0f);
  PoseTimelineEntry n = {};
  // A turn of 5 degrees is well under the 30 degree threshold, so only the change of submode can
  // start this blend.
  rig.take(&n, 2, 0);  // submode 5 to 0
  ASSERT_EQ(pose_air_blend(&rig.tl.entries[POSE_CURRENT], &n), 0);
  EXPECT_EQ(n.blend_count, 1u);
  EXPECT_EQ(n.blend_length, 6u);
  rider_model_timeline_push(&rig.tl, &n);
  // On the ground the blend continues while the reference bone stays, then ends at e.
  for (uint32_t g = 2; g <= 6; ++g) {
    rig.publish(5.0f);
    PoseTimelineEntry next = {};
    rig.take(&next, g + 1, 0);
    ASSERT_EQ(pose_air_blend(&rig.tl.entries[POSE_CURRENT], &next), 0);
    EXPECT_EQ(next.blend_count, g < 6 ? g : 0u) << g;
    rider_model_timeline_push(&rig.tl, &next);
  }
  // No reference bone and no running blend: nothing.
  rig.publish(50.0f);
  PoseTimelineEntry last = {};
  // A 50 degree turn would start a blend if a reference bone were given; with bone 0 there is no
  // angle to measure.
  rig.take(&last, 8, 0, 0);
  ASSERT_EQ(pose_air_blend(&rig.tl.entries[POSE_CURRENT], &last), 0);
  EXPECT_EQ(last.blend, nullptr);
  pose_timeline_entry_release(&last);
}

TEST(PoseAirBlend, ARefusedBlendIsTracedAndSkipped) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  TimelineRig rig;
  rig.step(1);
  rig.publish(45.0f);
  PoseTimelineEntry n = {};
  rig.take(&n, 2);
  // A broken bone elsewhere makes the blend refuse.
  n.pose->poses[3].rotation[0] = NAN;
  testing::internal::CaptureStderr();
  const int rc = pose_air_blend(&rig.tl.entries[POSE_CURRENT], &n);
  const std::string err = testing::internal::GetCapturedStderr();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(n.blend, nullptr);
  EXPECT_EQ(n.blend_count, 0u);
  EXPECT_NE(err.find("NATIVE_AIR_BLEND_SKIP step=2 error=33"), std::string::npos) << err;
  pose_timeline_entry_release(&n);
}

TEST(PoseTimeline, SimulationResetsTheModelsThroughTheTimeline) {
  TimelineRig rig;
  rig.step(1);
  SimRiderOps ops = {};
  pose_timeline_sim_fill(&ops);
  ASSERT_NE(ops.model_pose_reset, nullptr);
  // The simulation passes the timeline as an untyped model pointer, and the reset behind the table
  // advances the generation and empties the slots.
  EXPECT_EQ(ops.model_pose_reset(nullptr, &rig.tl), 0);
  EXPECT_EQ(rig.tl.generation, 2u);
  EXPECT_EQ(rig.tl.entries[POSE_CURRENT].pose, nullptr);
  EXPECT_EQ(ops.model_pose_reset(nullptr, nullptr), ZARN_EINVAL);
}
