/*
 * Runs a stepping period through the table of functions that the simulation uses, on a registry
 * owned by the test rig. The period belongs to the owner that began it: stepping and release are
 * refused for another owner, and closing clears the owner again. The state is read back after each
 * step to follow the owner, rate and count.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "game/actors/sim_world_actors.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/game/actors/actor_rig.h"

namespace {

// The lookup context is the rig itself, so the gameplay context plays no part in finding the
// registry.
ActorRegistry* rig_registry(void* context, GameplayContext*) { return &static_cast<ActorRig*>(context)->registry; }

// The simulation's world table over a real registry: the period begins at 90, each step
// raises the count the staging checks, the release check and the close end the period.
TEST(SimWorldActors, TheTableStepsTheRegistry) {
  ActorRig rig;
  ASSERT_NE(rig.add(0), nullptr);
  ASSERT_NE(rig.add(0), nullptr);
  GameplayContext* ctx = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  ctx->course = &rig.course;
  ctx->world_holder = &rig.world;
  SimRegistryLookup lookup = {rig_registry, &rig};
  SimWorldOps ops;
  game_actors_sim_world_fill(&ops, &lookup);
  ActorRegistry* r = ops.registry(ops.context, ctx);
  ASSERT_EQ(r, &rig.registry);
  SimWorldState st = {};
  ASSERT_EQ(ops.state(ops.context, r, &st), 0);
  // Before a period begins there is no owner, and the current actor is the all-ones value rather
  // than index 0, which is a real actor.
  EXPECT_EQ(st.owner, nullptr);
  EXPECT_EQ(st.current_actor, UINT32_MAX);
  const void* owner = &rig.owner;
  ASSERT_EQ(ops.stepping_begin(ops.context, r, owner, 90), 0);
  for (uint32_t i = 1; i <= 3; ++i) {
    int done = 0;
    // The rate is passed as a character whose code is the number: 'Z' is 90, and '<' further down
    // is 60.
    ASSERT_EQ(ops.world_step(ops.context, r, owner, ctx, 'Z', &done), 0) << i;
    EXPECT_EQ(done, 1);
    ASSERT_EQ(ops.state(ops.context, r, &st), 0);
    EXPECT_EQ(st.owner, owner);
    EXPECT_EQ(st.rate, 90u);
    EXPECT_EQ(st.idle, 1u);
    EXPECT_EQ(st.count, i);
  }
  int done = 0;
  int other = 0;
  EXPECT_EQ(ops.world_step(ops.context, r, &other, ctx, 'Z', &done), ZARN_EBUSY);
  EXPECT_EQ(ops.world_step(ops.context, r, owner, ctx, '<', &done), ZARN_EINVAL);  // not the period's rate
  EXPECT_EQ(ops.release_accept(ops.context, r, &other), ZARN_EBUSY);
  EXPECT_EQ(ops.release_accept(ops.context, r, owner), 0);
  StepResult closed = {};
  // Closing may need more than one call, so it repeats until done is set. The limit of 8 stops the
  // loop if it never is.
  for (int i = 0; i < 8 && closed.done == 0; ++i) ASSERT_EQ(ops.stepping_close(ops.context, r, owner, &closed), 0);
  EXPECT_EQ(closed.done, 1u);
  ASSERT_EQ(ops.state(ops.context, r, &st), 0);
  EXPECT_EQ(st.owner, nullptr);
  SimActorReport report = {};
  EXPECT_EQ(ops.actor_report(ops.context, r, 0, &report), ZARN_ENODATA);
  free(ctx);
  rig.retire_everything();
}

}  // namespace
