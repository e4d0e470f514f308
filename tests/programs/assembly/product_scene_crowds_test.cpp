// The product's effect group and 2D and 3D crowd entries: the game tick's updates, the course
// reset's clears, the script natives and the course close's entries over one gameplay.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "audio/game/sound_system.h"
#include "game/actors/controller.h"
#include "game/actors/object_pool.h"
#include "game/actors/world_object.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/course_reset.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/scene_neighbours.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/crowd3d.h"
#include "scene/frame/effect_groups.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_instance.h"

namespace {

// Builds one gameplay by hand, with four objects, effect groups, a 2D crowd and one random source
// they share, and drives it through the tables the product installs. Each test installs the
// product first, then calls the game tick, course reset, script native or course close entries
// with this fixture's context, loader or script instance. The results are read back from the
// groups, the crowds and the objects' borrow counts. The parts point into each other, so a copy of
// the fixture would still point into the first one.
struct SceneGameplay {
  WorldObject objects[4] = {};
  WorldObject* list[4] = {};
  WorldObjectTable section = {};
  SceneObjectTables tables = {};
  WorldObjectPool pool = {};
  GameLoop loop = {};
  ModuleLinks links = {};
  // Taken with calloc, so the destructor gives it back with free; the script instance is paired
  // the same way.
  GameModule* module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
  GameRandom random = {};
  EffectDrawRecord record = {};
  EffectGroups groups = {};
  Crowd2d crowd = {};
  std::unique_ptr<SoundSystem> sound{new SoundSystem()};  // without its services
  std::unique_ptr<GameplayContext> ctx{new GameplayContext()};
  std::unique_ptr<GameplayLoader> loader{new GameplayLoader()};
  ScriptOwnerBinding owner = {};
  ScriptInstance* instance = static_cast<ScriptInstance*>(calloc(1, sizeof(ScriptInstance)));
  SceneGameplay() {
    for (uint32_t i = 0; i < 4; ++i) list[i] = &objects[i];
    section.objects = list;
    section.object_count = 4;
    tables.sections = &section;
    tables.section_count = 1;
    pool.tag = SCENE_HANDLE_POOL_TAG;
    // Sixty steps a second makes one tick 1/60 s, which the 3D crowd test's expected bone position
    // depends on.
    loop.step_rate = 60;
    links.loop = &loop;
    module->created = 1;
    module->links = &links;
    random_seed(&random, 2);
    record.random = &random;
    // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this is the identity.
    record.transform[0] = record.transform[5] = record.transform[10] = record.transform[15] = 1.0f;
    EXPECT_EQ(effect_groups_init(&groups, &tables, &record, &pool), 0);
    crowd.open = 1;
    crowd.texture.ready = 1;
    crowd.texture.period = CROWD2D_PERIOD;
    crowd.random = &random;
    crowd.sound = sound.get();
    crowd.game_module = module;
    // A member slot without an actor holds -1, the value the course reset leaves too. The zeroed
    // array would hold handle 0 instead.
    for (CrowdMember& m : crowd.members) m.handle = -1;
    ctx->module = module;
    ctx->effect_groups = &groups;
    ctx->crowd2d = &crowd;
    loader->load.link.context = ctx.get();
    owner.effects = &groups;
    instance->owner = &owner;
  }
  ~SceneGameplay() {
    // Members and groups go while the module, sound and objects they point to still exist. Both
    // calls also run after the course close test has already emptied the crowd and the groups, so
    // they have to accept that state.
    crowd2d_release_actors(&crowd);
    effect_groups_destroy(&groups);
    free(instance);
    free(module);
  }
};

// The defaults with a lifetime of one second (the default block emits nothing).
uint32_t* description_words(uint32_t* block) {
  const EffectParamOverride life = {5, 1, 1};
  // Fills the caller's array, which must hold EFFECT_GROUP_BLOCK_WORDS words, and the same pointer
  // is returned so the call can sit inside an argument list.
  EXPECT_EQ(effect_group_params_build(&life, 1, block), 0);
  return block;
}

TEST(ProductSceneCrowds, TheNativesDefineAndAttachAndTheTickStepsTheGroups) {
  ASSERT_EQ(product_assembly_install(), 0);
  SceneGameplay t;
  const ScriptWorldNativeOps* w = script_world_natives();
  uint32_t block[EFFECT_GROUP_BLOCK_WORDS];
  // The 2 picks the group slot and the final 3 becomes the group's capacity.
  ASSERT_EQ(w->effect_group_start(w->context, t.instance, 2, description_words(block), 3), 0);
  ASSERT_NE(t.groups.groups[2], nullptr);
  EXPECT_EQ(t.groups.groups[2]->capacity, 3);
  // An object's handle here is its index shifted left by 8, so 1u << 8 names objects[1]. A last
  // argument of 0 attaches and 1 detaches: two attaches give a count of 2, and detaching the first
  // leaves 3u << 8 in items[0].
  EXPECT_EQ(w->effect_group_attach(w->context, t.instance, 2, 1u << 8, 0), 0);
  EXPECT_EQ(w->effect_group_attach(w->context, t.instance, 2, 3u << 8, 0), 0);
  ASSERT_EQ(t.groups.groups[2]->count, 2);
  EXPECT_EQ(w->effect_group_attach(w->context, t.instance, 2, 1u << 8, 1), 0);
  ASSERT_EQ(t.groups.groups[2]->count, 1);
  EXPECT_EQ(t.groups.groups[2]->items[0].handle, 3u << 8);

  const GameplayNeighbourOps* o = &product_state()->gameplay_ops;
  // Copied before the update, because the step changes the emitter's clock in place.
  const float clock = t.groups.groups[2]->emitter.clock;
  EXPECT_EQ(o->effect_groups_update(o->context, t.ctx.get()), 0);
  EXPECT_NE(t.groups.groups[2]->emitter.clock, clock);
  t.ctx->effect_groups = nullptr;
  EXPECT_EQ(o->effect_groups_update(o->context, t.ctx.get()), 0);  // none defined: nothing to step
  // The script side finds the groups through its owner binding, not the gameplay context. Missing
  // groups are an error of 120 there, while the tick above answers 0.
  t.owner.effects = nullptr;
  EXPECT_EQ(w->effect_group_start(w->context, t.instance, 0, block, 3), 120);
}

TEST(ProductSceneCrowds, TheCourseResetClearsTheGroupsAndResetsTheCrowd) {
  ASSERT_EQ(product_assembly_install(), 0);
  SceneGameplay t;
  uint32_t block[EFFECT_GROUP_BLOCK_WORDS];
  description_words(block);
  ASSERT_EQ(effect_groups_script_define(&t.groups, block), 0);
  // Adding the member borrows its object, so the reset has to bring the borrow count back to 0 as
  // well as free the slot.
  ASSERT_EQ(crowd2d_add_member(&t.crowd, &t.objects[1], 1u << 8), 0);
  const CourseResetOps* r = &product_state()->course_reset;
  EXPECT_EQ(r->scene_reset(r->context, t.ctx.get(), COURSE_RESET_EFFECT_GROUPS), 0);
  EXPECT_EQ(t.groups.groups[0], nullptr);
  EXPECT_EQ(r->scene_reset(r->context, t.ctx.get(), COURSE_RESET_CROWD2D), 0);
  EXPECT_EQ(t.crowd.members[0].handle, -1);
  EXPECT_EQ(t.objects[1].borrows, 0u);
  EXPECT_EQ(r->scene_reset(r->context, t.ctx.get(), COURSE_RESET_CROWD3D), ZARN_ENODATA);  // none
}

// A 3D crowd of one kind over the gameplay's section: a one-bone skeleton sliding along x
// over a second, with one track of 4 frames.
struct Crowd3dGameplay : SceneGameplay {
  // Two keys, at 0 s and 1 s, move the bone from x = 0 to x = 60 with no rotation.
  float times[2] = {0.0f, 1.0f};
  float translations[2][4] = {{0, 0, 0, 1}, {60, 0, 0, 1}};
  float rotations[2][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  BoneChannel channel = {2, times, translations, rotations};
  WorldSkeletonBone bone = {-1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, &channel};
  int32_t keys[4] = {0, 1, 2, 3};
  WorldSkeletonTrack track = {1, keys, 4, 0};
  WorldSkeleton skeleton = {};
  WorldModel model = {};
  Crowd3dWorld world = {};
  Crowd3d* crowd3d = nullptr;
  Crowd3dGameplay() {
    skeleton = WorldSkeleton{3u << 8, 1, 1, 1, &bone, 1.0f, 1.0f, 1, &track};
    model.skeleton = &skeleton;
    // The four objects share one model, so members set from them use the same skeleton.
    for (WorldObject& o : objects) o.model_link = &model;
    world.objects = &tables;
    world.handles = &pool;
    world.module = module;
    world.random = &random;
    EXPECT_EQ(crowd3d_create(&crowd3d, &world), 0);
    ctx->crowd3d = crowd3d;
  }
  // Runs before the base destructor, so the crowd is freed while the tables, pool and module its
  // world points to are still there.
  ~Crowd3dGameplay() { crowd3d_free(&crowd3d); }
};

TEST(ProductSceneCrowds, TheTickAnimatesThe3dCrowdAndTheResetAndCloseEmptyIt) {
  ASSERT_EQ(product_assembly_install(), 0);
  Crowd3dGameplay t;
  ASSERT_EQ(crowd3d_member_set(t.crowd3d, &t.objects[0], 0), 0);
  ASSERT_EQ(crowd3d_member_set(t.crowd3d, &t.objects[1], 0), 0);
  const GameplayNeighbourOps* o = &product_state()->gameplay_ops;
  ASSERT_EQ(o->crowd3d_update(o->context, t.ctx.get()), 0);
  // Element 12 is the x translation: 60 units over one second, after one step of 1/60 s, gives
  // 1.0.
  EXPECT_EQ(t.crowd3d->groups[0].bones[0][12], 1.0f);  // a 60th of the way
  const CourseResetOps* r = &product_state()->course_reset;
  EXPECT_EQ(r->scene_reset(r->context, t.ctx.get(), COURSE_RESET_CROWD3D), 0);
  EXPECT_EQ(t.crowd3d->groups[0].kind, -1);
  EXPECT_EQ(t.objects[0].borrows, 0u);

  const GameplayLoadOps* ops = gameplay_load_ops();
  ASSERT_EQ(crowd3d_member_set(t.crowd3d, &t.objects[2], 0), 0);
  // State 2 is set by hand to act as an update in progress: the close's word reads 1 and a new
  // tick is turned away as busy.
  t.crowd3d->state = 2;
  EXPECT_EQ(ops->word_crowds_updating(ops->context, t.loader.get(), GW_CROWDS_UPDATING), 1u);
  EXPECT_EQ(o->crowd3d_update(o->context, t.ctx.get()), ZARN_EBUSY);
  t.crowd3d->state = 0;
  // An error kept from earlier work is returned by the close and cleared, yet the crowd is still
  // emptied and the step reported done.
  t.crowd3d->error = 34;
  StepResult out = {};
  EXPECT_EQ(ops->crowd3d_destroy(ops->context, t.loader.get(), GC_CROWD3D_DESTROY, 0, &out), 34);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(t.crowd3d->error, 0);
  EXPECT_EQ(t.crowd3d->groups[0].kind, -1);
  EXPECT_EQ(t.objects[2].borrows, 0u);
  // Without a 3D crowd the tick reports missing data, but the close counts as done with 0. The
  // fixture still frees the crowd through its own pointer.
  t.ctx->crowd3d = nullptr;
  EXPECT_EQ(o->crowd3d_update(o->context, t.ctx.get()), ZARN_ENODATA);
  // Cleared so that the done flag of the previous call cannot satisfy the next check.
  out = {};
  EXPECT_EQ(ops->crowd3d_destroy(ops->context, t.loader.get(), GC_CROWD3D_DESTROY, 0, &out), 0);
  EXPECT_EQ(out.done, 1u);
}

TEST(ProductSceneCrowds, TheCourseCloseReleasesTheMembersAndDestroysTheGroups) {
  ASSERT_EQ(product_assembly_install(), 0);
  SceneGameplay t;
  const GameplayLoadOps* ops = gameplay_load_ops();
  EXPECT_EQ(ops->word_crowd_actors_bound(ops->context, t.loader.get(), GW_CROWD_ACTORS_BOUND), 0u);
  ASSERT_EQ(crowd2d_add_member(&t.crowd, &t.objects[2], 2u << 8), 0);
  EXPECT_EQ(ops->word_crowd_actors_bound(ops->context, t.loader.get(), GW_CROWD_ACTORS_BOUND), 1u);
  EXPECT_EQ(ops->word_crowds_updating(ops->context, t.loader.get(), GW_CROWDS_UPDATING), 0u);
  // The effect groups' state raises the same word as the 3D crowd's does, and a bound 2D member
  // alone leaves it at 0.
  t.groups.state = 2;
  EXPECT_EQ(ops->word_crowds_updating(ops->context, t.loader.get(), GW_CROWDS_UPDATING), 1u);
  t.groups.state = 0;
  StepResult out = {};
  ASSERT_EQ(ops->crowd2d_release_actors(ops->context, t.loader.get(), GC_CROWD2D_RELEASE_ACTORS, 0, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(t.objects[2].borrows, 0u);
  uint32_t block[EFFECT_GROUP_BLOCK_WORDS];
  ASSERT_EQ(effect_groups_script_define(&t.groups, description_words(block)), 0);
  // As with the 3D crowd, the stored 5 comes back from the destroy, which still removes the group
  // and clears the error.
  t.groups.error = 5;
  out = {};
  EXPECT_EQ(ops->effect_groups_destroy(ops->context, t.loader.get(), GC_EFFECT_GROUPS_DESTROY, 0, &out), 5);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(t.groups.groups[0], nullptr);
  EXPECT_EQ(t.groups.error, 0);
}

// The crowd's update over a sound side installed here (the crowd audio's level is not the
// product's yet).
TEST(ProductSceneCrowds, TheTickAdvancesTheCrowdOnTheGameplaysFrames) {
  ASSERT_EQ(product_assembly_install(), 0);
  SceneGameplay t;
  // Starts from a copy of the unbuilt table, so just the two entries replaced below differ from
  // it.
  SceneSoundOps sound = *scene_neighbours_unbuilt()->sound;
  sound.sound_owner_thread = [](void*, void*) { return 1; };
  sound.crowd_audio_level = [](void*, void*, int32_t* level, uint32_t* sources) {
    *level = 0;
    *sources = 0;
    return 0;
  };
  SceneNeighbours table = *scene_neighbours_unbuilt();
  table.sound = &sound;
  const GameplayNeighbourOps* o = &product_state()->gameplay_ops;
  EXPECT_EQ(o->crowd2d_update(o->context, t.ctx.get()), 1);  // a sound system without services: off the owner
  // The earlier table is kept and put back at the end, since the installed one outlasts this test
  // otherwise. The checks in between are EXPECTs because a failing ASSERT would return before the
  // restore.
  const SceneNeighbours* before = scene_neighbours_install(&table);
  t.ctx->frame_counter = 3;
  EXPECT_EQ(o->crowd2d_update(o->context, t.ctx.get()), 0);
  EXPECT_EQ(t.crowd.texture.frame, 1);
  scene_neighbours_install(before);
}

}  // namespace
