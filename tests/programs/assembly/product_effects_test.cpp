// The effect buckets in the product: the landed game tick, actor registry, world jobs and
// snowfall over the real set through the installed tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/actors/actor.h"
#include "game/actors/actor_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "game/snowfall/snowfall.h"
#include "gfx/renderer/screen_fade_process.h"
#include "gfx/renderer/screen_fades.h"
#include "script/host/script_registry.h"
#include "tests/support/draw_rig.h"
#include "game/worldjobs/world_jobs.h"
#include "game/loop/game_random.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "programs/assembly/product_assembly.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_state.h"
#include "tests/support/actor_doubles.h"
#include "tests/support/gameplay_doubles.h"

namespace {

// The product's table of the tick with every bucket call logged before it runs.
GameplayRig* g_rig = nullptr;
// Set in TickedRace's constructor once the product's tables are installed. The three wrappers
// below forward through it and write to g_rig, so they can run only while a TickedRace is alive.
const GameplayNeighbourOps* g_product = nullptr;

// Logs first and forwards second, so a call that fails still shows in the log. The caller's
// context pointer and the result pass through unchanged.
int logged_update(void* c, GameplayContext* g, uint32_t bucket, float seconds) {
  g_rig->log.push_back("update " + std::to_string(bucket));
  return g_product->effects_update(c, g, bucket, seconds);
}
int logged_merge(void* c, GameplayContext* g, uint32_t bucket) {
  g_rig->log.push_back("merge " + std::to_string(bucket));
  return g_product->effects_merge(c, g, bucket);
}
// The spatial walk is logged under the word "step", which is how the expected order in the tick
// test spells it.
int logged_spatial(void* c, GameplayContext* g, uint32_t bucket) {
  g_rig->log.push_back("step " + std::to_string(bucket));
  return g_product->effects_spatial(c, g, bucket);
}

// A node of a plain bucket that counts its updates and steps.
struct CountingNode {
  // Must stay the first member: the callbacks get an EffectNode pointer and cast it straight back
  // to the CountingNode around it.
  EffectNode node{};
  uint32_t updates = 0, steps = 0;
};
// Unlinks without freeing, because the nodes belong to the test's stack frame. The unlinking is
// also what the null next pointers at the end of the tick test show.
EffectResult count_release(EffectNode* n) {
  effect_node_unlink(n);
  return effect_result_make(0, 0, true);
}
EffectResult count_answer(EffectNode*, EffectNode*) { return effect_result_make(0, 0, true); }
EffectResult count_update(EffectNode* n, const EffectUpdateRecord*) {
  reinterpret_cast<CountingNode*>(n)->updates++;
  return 0;
}
EffectResult count_step(EffectNode* n) {
  reinterpret_cast<CountingNode*>(n)->steps++;
  return 0;
}
// The initialiser is positional, so the order of the functions matters. One answer function fills
// two entries, and the fourth entry is left null.
const EffectNodeOps kCounting = {count_release, count_answer, count_answer, nullptr, count_update, count_step};

// The tick's rig over the product's bucket entries and a registry of scripted actors that
// is the delegate of buckets 1 and 8.
struct TickedRace {
  // Members are destroyed in reverse order, so the actors go before the objects they were
  // initialised with, and the rig goes last.
  GameplayRig rig;
  ActorKindDouble kinds;
  std::vector<std::unique_ptr<WorldObject>> objects;  // bare: no model or light is read
  NativeActor* engine = nullptr;
  // Plain integers whose addresses merely fill the pointers of the registry context and the world
  // holder; nothing here reads their values.
  int step_context = 0, module_step = 0, course = 0;
  WorldHolder holder{};
  ActorRegistryContext context{};
  ActorRegistry registry{};
  std::vector<std::unique_ptr<TestActor>> actors;

  // The order counts: the product's tables go in before g_product is read, and the scene state is
  // made before the bucket set is opened. The registry is opened but not attached to the set; each
  // test does that itself.
  TickedRace() {
    EXPECT_EQ(product_assembly_install(), 0);
    g_rig = &rig;
    g_product = gameplay_neighbours()->ops;
    rig.ops.effects_update = logged_update;
    rig.ops.effects_merge = logged_merge;
    rig.ops.effects_spatial = logged_spatial;
    // The tick test compares the whole log with its expected list, so the log may hold only what
    // the three wrappers write.
    rig.log_calls = false;
    actor_kind_double_install(&kinds);
    int error = 0;
    EXPECT_TRUE(native_actor_create(&engine, &error));
    context = {engine, &step_context, &module_step, nullptr};
    EXPECT_EQ(actor_registry_open(&registry, &context), 0);
    holder.course = &course;
    rig.ctx->course_slots.world = &holder;
    rig.ctx->initialised = 1;
    EXPECT_EQ(scene_state_make(rig.ctx.get()), 0);
    EXPECT_EQ(effect_buckets_module_open(rig.ctx.get()), 0);
  }
  // Teardown runs from the inside out. Actors are unlinked and their tokens ended, then the
  // registry closes, and only then the bucket set, whose close answers busy while the registry is
  // still attached. A test may have closed the registry or the set already: the context check
  // covers the first, and a second close of the set answers 0.
  ~TickedRace() {
    for (auto& t : actors) {
      actor_unlink(&t->actor);
      lifetime_token_end(&t->actor.token);
    }
    if (registry.context) actor_registry_close(&registry);
    effect_buckets_module_close(rig.ctx.get());
    scene_state_free(rig.ctx.get());
    actor_kind_double_uninstall(&kinds);
    int error = 0;
    native_actor_destroy(&engine, &error);
    g_rig = nullptr;
  }
  EffectBuckets* set() { return effect_buckets_of(rig.ctx.get()); }
  // Actors and objects are held by unique_ptr so that their addresses stay put when the vectors
  // grow; the registry and the actor keep being used through those addresses.
  TestActor* add(uint32_t bucket, uint32_t klass) {
    actors.push_back(std::make_unique<TestActor>());
    TestActor* t = actors.back().get();
    objects.push_back(std::make_unique<WorldObject>());
    test_actor_init(t, 6, objects.back().get());
    EXPECT_EQ(actor_register(&registry, &t->actor, bucket, klass), 0);
    return t;
  }
};

TEST(ProductEffects, TheGameTickWalksTheRealBucketsWithTheRegistryAsDelegate) {
  TickedRace race;
  ASSERT_EQ(actor_registry_effects_attach(&race.registry, race.set()), 0);
  EffectBuckets* set = race.set();
  EXPECT_EQ(set->delegates[1], &race.registry);
  EXPECT_EQ(set->delegates[8], &race.registry);
  TestActor* a = race.add(1, 0);
  TestActor* b = race.add(1, 0);
  TestActor* marker = race.add(8, 6);
  EXPECT_EQ(effect_bucket_first(set, 1), nullptr) << "bucket 1 stages the actors until its merge";
  EXPECT_EQ(effect_bucket_first(set, 8), &marker->actor.node);
  // Indexed by bucket number, so seven entries reach bucket 6, while 0 and 1 stay unused. The
  // array is destroyed before race, so the set has to be closed in the test body, while the nodes
  // still exist.
  CountingNode plain[7];
  for (int bucket : {2, 3, 4, 5, 6}) {
    plain[bucket].node.ops = &kCounting;
    ASSERT_EQ(effect_bucket_insert(set, bucket, &plain[bucket].node), 0);
  }
  CountingNode stray;
  stray.node.ops = &kCounting;
  EXPECT_EQ(effect_bucket_insert(set, 1, &stray.node), ZARN_ENOTSUP) << "the registry's bucket takes actors only";

  // The bucket calls of one tick in order. Bucket 1 is updated and stepped before it is merged, so
  // an actor staged between ticks misses the whole next tick and gets its first update in the one
  // after.
  const std::vector<std::string> road = {"update 1", "update 5", "update 6", "step 1",
                                         "update 2", "update 3", "merge 1",  "update 4"};
  TestActor* late = nullptr;
  for (int tick = 0; tick < 600; ++tick) {
    race.rig.log.clear();
    int32_t completed = 0;
    ASSERT_EQ(race.rig.tick(&completed), 0) << tick;
    ASSERT_EQ(completed, 1);
    ASSERT_EQ(race.rig.log, road) << tick;
    // Staged now, merged by the next tick's retirement after that tick's update of bucket 1.
    if (tick == 299) late = race.add(1, 0);
  }
  // The first tick's update of bucket 1 ran before the merge had placed the actors.
  EXPECT_EQ(a->updates, 599u);
  EXPECT_EQ(b->updates, 599u);
  EXPECT_EQ(a->syncs, 599u);
  // Added after tick 299 and merged during tick 300, past that tick's update, so it is updated in
  // ticks 301 to 599: 299 times.
  EXPECT_EQ(late->updates, 299u);
  EXPECT_EQ(marker->updates, 0u) << "nothing of the tick walks bucket 8";
  // These nodes went straight into their buckets before the first tick, with no staging, so they
  // miss none of the 600 updates.
  for (int bucket : {2, 3, 4, 5, 6}) EXPECT_EQ(plain[bucket].updates, 600u) << bucket;

  // The module's close waits for the actor world.
  EXPECT_EQ(effect_buckets_module_close(race.rig.ctx.get()), ZARN_EBUSY);
  // The same steps as the fixture's destructor; the vector is cleared afterwards so that the
  // destructor does not unlink the actors a second time.
  for (auto& t : race.actors) {
    actor_unlink(&t->actor);
    lifetime_token_end(&t->actor.token);
  }
  race.actors.clear();
  EXPECT_TRUE(effect_bucket_empty(set, 1));
  // Closing the registry gives up its claim on the buckets. The module's close can then succeed,
  // and it releases the plain nodes on the way.
  ASSERT_EQ(actor_registry_close(&race.registry), 0);
  EXPECT_EQ(set->delegates[1], nullptr);
  EXPECT_EQ(effect_buckets_module_close(race.rig.ctx.get()), 0);
  EXPECT_EQ(race.rig.module->effect_buckets, nullptr);
  for (int bucket : {2, 3, 4, 5, 6}) EXPECT_EQ(plain[bucket].node.next, nullptr) << "released";
  EXPECT_EQ(effect_buckets_module_close(race.rig.ctx.get()), 0) << "a second close";
}

TEST(ProductEffects, ABusyRegistryHoldsTheWalksOfItsBuckets) {
  TickedRace race;
  ASSERT_EQ(actor_registry_effects_attach(&race.registry, race.set()), 0);
  race.add(8, 6);
  const GameplayNeighbourOps* ops = gameplay_neighbours()->ops;
  // Set by hand to stand for a merge in progress. Two updates are asked for below but the actor
  // counts one, so the refused walk never reached it.
  race.registry.buckets[8].merging = 1;
  EXPECT_EQ(ops->effects_update(ops->context, race.rig.ctx.get(), 8, 0.0f), ZARN_EBUSY);
  race.registry.buckets[8].merging = 0;
  EXPECT_EQ(ops->effects_update(ops->context, race.rig.ctx.get(), 8, 0.0f), 0);
  EXPECT_EQ(race.actors[0]->updates, 1u);
  // The actors' own questions of the set.
  const ActorNeighbourOps* a = actor_neighbours();
  // Buckets 0 to 8. A null set, asked about at the end, counts as having none.
  EXPECT_EQ(a->effect_bucket_count(a->context, race.set()), 9u);
  EXPECT_EQ(a->effect_walked(a->context, race.set()), 0);
  EXPECT_EQ(a->effect_busy(a->context, race.set()), 0);
  EXPECT_EQ(a->effect_bucket_empty(a->context, race.set(), 8), 0);
  EXPECT_EQ(a->effect_bucket_claim(a->context, race.set(), 8, &race), ZARN_ENOTSUP) << "claimed by the registry";
  EXPECT_EQ(a->effect_bucket_count(a->context, nullptr), 0u);
}

// The current module of this thread, whose gameplay holds the real set.
struct CurrentCourse {
  NativeActor* actor = nullptr;
  HostContext host = {};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  CurrentCourse() {
    EXPECT_EQ(product_assembly_install(), 0);
    int error = 0;
    EXPECT_EQ(native_actor_create(&actor, &error), 1);
    host_context_init(&host, actor);
    module->created = 1;
    module->host = &host;
    // Links module and gameplay both ways and registers the module, so code that is given neither
    // can still find the set through the current module.
    module->gameplay_context = gameplay.get();
    gameplay->module = module.get();
    gameplay->initialised = 1;
    EXPECT_EQ(game_module_register(module.get()), 0);
    EXPECT_EQ(scene_state_make(gameplay.get()), 0);
    EXPECT_EQ(effect_buckets_module_open(gameplay.get()), 0);
  }
  // The gameplay context is declared after the module and so is destroyed first; clearing the link
  // keeps the module from holding a dangling pointer. The native actor goes last because the host
  // context was initialised with it.
  ~CurrentCourse() {
    effect_buckets_module_close(gameplay.get());
    scene_state_free(gameplay.get());
    module->gameplay_context = nullptr;
    EXPECT_EQ(game_module_unregister(module.get()), 0);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  EffectBuckets* set() { return effect_buckets_of(gameplay.get()); }
};

TEST(ProductEffects, TheIdleWorldJobLivesInTheRealBucket) {
  CurrentCourse c;
  PresentationRecord presentation{};
  presentation.context = c.gameplay.get();
  presentation.state = WORLD_JOB_STATE_IDLE;
  WorldJobSite site{};
  site.presentation = &presentation;
  ASSERT_EQ(world_job_idle_open(&site), 0);
  ASSERT_NE(site.idle, nullptr);
  // The cast relies on the job beginning with its effect node; the snowfall and fade tests below
  // compare in the same way.
  EXPECT_EQ(effect_bucket_first(c.set(), IDLE_JOB_BUCKET), reinterpret_cast<EffectNode*>(site.idle));
  EXPECT_NE(c.module->idle_marker, nullptr);
  const GameplayNeighbourOps* ops = gameplay_neighbours()->ops;
  EXPECT_EQ(ops->effects_update(ops->context, c.gameplay.get(), IDLE_JOB_BUCKET, 0.0f), 0);
  EXPECT_EQ(ops->effects_spatial(ops->context, c.gameplay.get(), IDLE_JOB_BUCKET), 0);
  // The registry's buckets refuse it; the close waits for the presentation's close.
  const WorldJobNeighbours* jobs = world_job_neighbours();
  EXPECT_EQ(jobs->bucket_count(jobs->context), 9u);
  EXPECT_EQ(jobs->bucket_refuses(jobs->context, IDLE_JOB_BUCKET), 0);
  // The close is refused until the presentation is marked as closing, and the refusal leaves the
  // job open for the second attempt.
  EXPECT_EQ(world_job_idle_close(&site), ZARN_EBUSY);
  presentation.closing = 1;
  EXPECT_EQ(world_job_idle_close(&site), 0);
  EXPECT_EQ(site.idle, nullptr);
  EXPECT_TRUE(effect_bucket_empty(c.set(), IDLE_JOB_BUCKET));
  EXPECT_EQ(c.module->idle_marker, nullptr);
}

TEST(ProductEffects, TheSnowfallJobLivesInBucketTwo) {
  CurrentCourse c;
  float sine[640] = {};
  GameRandom random{};
  uint32_t snow_state = 7;
  SnowfallWorld world{};
  world.sine = sine;
  world.particle_random = &random;
  world.snow_state = &snow_state;
  world.race_views = world.view_count = 1;
  // Releasing the job through its bucket resets this variable although the release call is not
  // given it, so the variable must outlive the job. While it is set, a second open answers busy.
  SnowfallJob* job = nullptr;
  // No set is passed in, yet the job lands in bucket 2 of the current module's set.
  ASSERT_EQ(snowfall_open(&job, &world, nullptr), 0);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(effect_bucket_first(c.set(), 2), reinterpret_cast<EffectNode*>(job));
  EXPECT_EQ(snowfall_open(&job, &world, nullptr), ZARN_EBUSY);
  // The release through the bucket takes it out and frees it.
  EXPECT_EQ(effect_bucket_release(c.set(), 2), 0);
  EXPECT_EQ(job, nullptr);
  EXPECT_TRUE(effect_bucket_empty(c.set(), 2));
}

TEST(ProductEffects, TheScreenFadeLivesInBucketThree) {
  CurrentCourse c;
  DrawRig rig;
  ScriptObjectRegistry registry{};
  script_object_registry_init(&registry);
  OverlaySlots overlays{};
  ScreenFadeProcess* fade = nullptr;
  // Unlike the snowfall job, the fade is handed its set directly. It too clears the caller's
  // pointer when the bucket releases it.
  ASSERT_EQ(screen_fade_create(&fade, c.set(), &registry, &overlays, rig.d, 0), 0);
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(effect_bucket_first(c.set(), SCREEN_FADE_BUCKET), reinterpret_cast<EffectNode*>(fade));
  const GameplayNeighbourOps* ops = gameplay_neighbours()->ops;
  EXPECT_EQ(ops->effects_update(ops->context, c.gameplay.get(), SCREEN_FADE_BUCKET, 0.0f), 0);
  EXPECT_EQ(effect_bucket_release(c.set(), SCREEN_FADE_BUCKET), 0);
  EXPECT_EQ(fade, nullptr);
  EXPECT_TRUE(effect_bucket_empty(c.set(), SCREEN_FADE_BUCKET));
}

// Looks the table up by name in the product's own list. The cast from an untyped pointer is right
// only because the name matches the type; with no match the result is null, which the caller must
// check.
const GameSceneOps* product_scene_ops() {
  const ProductTableView* views = nullptr;
  uint32_t n = product_table_views(&views);
  for (uint32_t i = 0; i < n; ++i)
    if (std::string(views[i].table) == "GameSceneOps") return static_cast<const GameSceneOps*>(views[i].product);
  return nullptr;
}

TEST(ProductEffects, TheSceneCountsTheModulesOpenSetAsAUser) {
  {
    CurrentCourse c;
    const GameSceneOps* scene = product_scene_ops();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->effect_bucket_users(scene->context), 1u);
    // The explicit close drops the count from 1 to 0 while the module is still registered. The
    // fixture closes the set again when the scope ends, which is allowed.
    EXPECT_EQ(effect_buckets_module_close(c.gameplay.get()), 0);
    EXPECT_EQ(scene->effect_bucket_users(scene->context), 0u);
  }
}

}  // namespace
