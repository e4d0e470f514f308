/*
 * Checks a counted token that tells holders whether its owner is still there. The owner ends the
 * token, which marks it dead and drops the owner's reference, while a holder that took a reference
 * can go on reading it until its own release. The first test covers the counting and the callback,
 * and the other two follow the tokens of a world object and of an actor through destroy, unbind
 * and rebind.
 */
#include "game/actors/lifetime_token.h"

#include <gtest/gtest.h>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "host/common/status.h"
#include "tests/game/actors/actor_rig.h"
#include "tests/support/actor_doubles.h"

namespace {

// The callback is a lambda without captures, so it counts through the user pointer into this
// variable.
int g_last_calls;

TEST(LifetimeToken, ReferencesRefuseAtZeroAndAtTheFullMarkAndTheLastRunsTheCallback) {
  LifetimeToken* t = lifetime_token_create();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->count, 1u);
  EXPECT_TRUE(lifetime_token_live(t));
  g_last_calls = 0;
  t->on_last = [](void* user) { ++*(int*)user; };
  t->user = &g_last_calls;
  ASSERT_EQ(lifetime_token_take(t), ZARN_OK);
  EXPECT_EQ(t->count, 2u);
  // The true count is saved because the next lines overwrite it to reach both limits; without
  // putting it back, the end and release below would count from the wrong number.
  uint64_t held = t->count;
  t->count = UINT64_MAX;
  EXPECT_EQ(lifetime_token_take(t), ZARN_EOVERFLOW);
  EXPECT_EQ(t->count, UINT64_MAX) << "a refused take keeps nothing";
  t->count = 0;
  EXPECT_EQ(lifetime_token_take(t), ZARN_EOVERFLOW);
  EXPECT_EQ(t->count, 0u);
  t->count = held;
  EXPECT_EQ(lifetime_token_take(nullptr), ZARN_EINVAL);
  // The owner ends it; the holder's reference keeps the record readable.
  LifetimeToken* slot = t;
  // Two references become one: the slot is nulled and the token is dead, but the callback waits
  // for the holder's release.
  lifetime_token_end(&slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_FALSE(lifetime_token_live(t));
  EXPECT_EQ(t->count, 1u);
  EXPECT_EQ(g_last_calls, 0);
  lifetime_token_end(&slot);  // an empty slot
  // The count goes from 1 to 0 and the callback runs. The token must not be read after this.
  lifetime_token_release(t);
  EXPECT_EQ(g_last_calls, 1);
  lifetime_token_release(nullptr);
  EXPECT_FALSE(lifetime_token_live(nullptr));
}

TEST(LifetimeToken, AWorldObjectOwnsOneFromInitToDestroy) {
  ActorWorldDouble neighbours;
  actor_world_double_install(&neighbours);
  {
    // The inner block destroys the fixture while the neighbours are still installed.
    WorldFixture fixture;
    WorldObject* o = fixture.add();
    ASSERT_NE(o, nullptr);
    LifetimeToken* t = o->token;
    ASSERT_TRUE(lifetime_token_live(t));
    ASSERT_EQ(lifetime_token_take(t), ZARN_OK);  // a cache's reference between steps
    // A refused destroy ends nothing.
    ASSERT_TRUE(world_object_borrow(o));
    // Destroy takes the address of a pointer, so a copy is passed and o stays usable for the
    // checks. While the object is borrowed destroy returns 0; once it is returned, 1.
    WorldObject* slot = o;
    EXPECT_EQ(world_object_destroy(&slot, &fixture.world), 0);
    EXPECT_EQ(o->token, t);
    EXPECT_TRUE(lifetime_token_live(t));
    world_object_return(o);
    ASSERT_EQ(world_object_destroy(&slot, &fixture.world), 1);
    EXPECT_EQ(o->token, nullptr);
    EXPECT_FALSE(lifetime_token_live(t)) << "the holder sees the object is gone";
    EXPECT_EQ(t->count, 1u);
    lifetime_token_release(t);
  }
  actor_world_double_uninstall(&neighbours);
}

TEST(LifetimeToken, AnActorOwnsOneFromBindToUnbindAndABindingAfterItANewOne) {
  ActorRig rig;
  TestActor* t = rig.make();
  ASSERT_NE(t, nullptr);
  WorldObject* o = actor_object(&t->actor);
  LifetimeToken* first = t->actor.token;
  ASSERT_TRUE(lifetime_token_live(first));
  EXPECT_NE(first, o->token) << "the actor's token is its own";
  // This reference also keeps the first token's memory in use, so the token made by the next bind
  // cannot get the same address and the comparison below means something.
  ASSERT_EQ(lifetime_token_take(first), ZARN_OK);
  actor_unbind(&t->actor);
  EXPECT_EQ(t->actor.token, nullptr);
  EXPECT_FALSE(lifetime_token_live(first));
  ASSERT_EQ(actor_bind(&t->actor, 6, t, o, &t->lifetime), ZARN_OK);
  EXPECT_TRUE(lifetime_token_live(t->actor.token));
  EXPECT_NE(t->actor.token, first) << "a cache holding the old token sees another actor";
  lifetime_token_release(first);
  // A binding cleared by hand, as a failed take-over gives the object back: the next bind
  // ends the token it left.
  LifetimeToken* second = t->actor.token;
  ASSERT_EQ(lifetime_token_take(second), ZARN_OK);
  // Clearing bound without actor_unbind leaves the old token in place, still live with two
  // references. The bind then drops the owner's one.
  t->actor.bound = 0;
  ASSERT_EQ(actor_bind(&t->actor, 6, t, o, &t->lifetime), ZARN_OK);
  EXPECT_FALSE(lifetime_token_live(second));
  EXPECT_EQ(second->count, 1u) << "only the holder's reference is left";
  lifetime_token_release(second);
  // A refused bind makes none.
  Actor fresh = {};
  // The kind count is one past the last valid kind, so the bind is refused before a token is made.
  EXPECT_EQ(actor_bind(&fresh, ACTOR_KIND_COUNT, t, o, &t->lifetime), ZARN_EINVAL);
  EXPECT_EQ(fresh.token, nullptr);
}

}  // namespace
