// The scene side of the gameplay's load and stop in the product: the course load's actor
// list, region bind and 2D crowd and the gameplay load's actor world opened and closed again
// over the installed entries; the camera view set made by the view-set open's layout and let
// go by the stop's camera close or the retire's view-set close; the stop's scene close and
// release over the scene frame's record.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "files/boot/boot_neighbours.h"
#include "game/actors/actor.h"
#include "game/actors/sim_world_actors.h"
#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_views.h"
#include "game/world/world_holder.h"
#include "gfx/world/region_grid.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view.h"
#include "scene/camera/camera_view_set.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_neighbours.h"
#include "scene/effects/scene_state.h"
#include "scene/frame/crowd2d.h"
#include "script/vm/script_instance.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/shpx_builder.h"

namespace {

// The crowd's world borrow of the sound system, counted, over the product's scene table.
struct CrowdSound {
  int borrows = 0, returns = 0;
  SceneSoundOps sound = {};
  SceneNeighbours table = {};
  const SceneNeighbours* before = nullptr;
  static CrowdSound* of(void* c) { return static_cast<CrowdSound*>(c); }
  CrowdSound() {
    table = *scene_neighbours();
    sound = *table.sound;
    sound.context = this;
    sound.sound_borrow_world = [](void* c, void*, int32_t* granted) {
      *granted = 1;
      ++of(c)->borrows;
      return 0;
    };
    sound.sound_return_world = [](void* c, void*) {
      ++of(c)->returns;
      return 0;
    };
    sound.sound_owner_thread = [](void*, void*) { return 1; };
    table.sound = &sound;
    before = scene_neighbours_install(&table);
  }
  ~CrowdSound() { scene_neighbours_install(before); }
};

// A gameplay in its course load: the module's services, a world holder opened and bound by
// hand, the loader linked to both.
struct SceneLoad {
  DrawRig draw;
  FileServiceRig files;
  RenderSettings settings{};
  int sound_word = 0;
  int32_t read_priority = 10;
  ModuleLinks links{};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> ctx{new GameplayContext()};
  std::unique_ptr<GameplayLoader> loader{new GameplayLoader()};
  WorldHolder* holder = static_cast<WorldHolder*>(calloc(1, sizeof(WorldHolder)));
  RegionTable region{};
  explicit SceneLoad(std::vector<uint8_t> crowd = shpx_crowd_file())
      : files{{{"data/textures/crwd.xsh", crowd}}} {
    links.services.draw_context = draw.d;
    links.services.renderer = draw.renderer();
    links.services.file_service = files.service;
    links.services.read_priority = &read_priority;
    links.services.sound = reinterpret_cast<SoundSystem*>(&sound_word);
    module->links = &links;
    ctx->module = module.get();
    ctx->course_slots.open = 1;
    ctx->course_slots.world = holder;
    holder->open = 1;
    holder->bound = 1;
    holder->render_settings = &settings;
    loader->load.link.context = ctx.get();
    loader->load.world_holder = holder;
    loader->load.region_record = &region;
    region_table_init(&region, nullptr);
  }
  ~SceneLoad() { free(holder); }
  uint32_t effects_count() { return *world_holder_counter(holder, WORLD_BORROW_EFFECTS); }
  int retire(int (*entry)(void*, GameplayLoader*, GameplayCall, uint32_t, StepResult*), GameplayCall which,
             StepResult* r) {
    *r = StepResult{};
    return entry(gameplay_load_ops()->context, loader.get(), which, 0, r);
  }
};

struct Installed {
  Installed() { EXPECT_EQ(product_assembly_install(), 0); }
};

// Open then close over the installed entries leaves nothing held: the holder's count, the
// sound borrow and the renderer's crowd record; a load that fails half-way closes clean.
TEST(ProductGameplayScene, TheCrowdOpensCountedAndItsCloseGivesEverythingBack) {
  Installed installed;
  CrowdSound sound;
  const CourseOps* course = course_ops();
  const GameplayLoadOps* load = gameplay_load_ops();
  struct Case {
    const char* name;
    int missing_frame;
    int open_code;
  } cases[] = {{"whole texture", -1, 0}, {"frame 7 missing", 7, ZARN_ENODATA}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SceneLoad s(shpx_crowd_file(k.missing_frame));
    const int borrows = sound.borrows, returns = sound.returns;
    EXPECT_EQ(course->crowd2d_create(course->context, &s.loader->load), k.open_code);
    ASSERT_NE(s.ctx->crowd2d, nullptr);  // kept for the close either way
    EXPECT_EQ(s.effects_count(), 1u);
    EXPECT_EQ(sound.borrows, borrows + 1);
    EXPECT_EQ(course->crowd2d_create(course->context, &s.loader->load), ZARN_EBUSY) << "one crowd per gameplay";
    StepResult r;
    // A crowd mid-restore is not destroyed yet: "not yet", and nothing is given back.
    static_cast<Crowd2d*>(s.ctx->crowd2d)->busy = 1;
    EXPECT_EQ(s.retire(load->crowd2d_close, GC_CROWD2D_CLOSE, &r), ZARN_EBUSY);
    EXPECT_EQ(r.done, 0u);
    EXPECT_EQ(s.effects_count(), 1u);
    static_cast<Crowd2d*>(s.ctx->crowd2d)->busy = 0;
    EXPECT_EQ(s.retire(load->crowd2d_close, GC_CROWD2D_CLOSE, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error2, 0);
    EXPECT_EQ(s.ctx->crowd2d, nullptr);
    EXPECT_EQ(s.effects_count(), 0u);
    EXPECT_EQ(sound.returns - returns, sound.borrows - borrows);
    EXPECT_EQ(s.draw.renderer()->crowd_texture.claimed, 0u);
    // A second close finds nothing and is done.
    EXPECT_EQ(s.retire(load->crowd2d_close, GC_CROWD2D_CLOSE, &r), 0);
    EXPECT_EQ(r.done, 1u);
  }
}

TEST(ProductGameplayScene, TheCrowdIsRefusedBeforeAnythingIsTaken) {
  Installed installed;
  CrowdSound sound;
  const CourseOps* course = course_ops();
  struct Case {
    const char* name;
    void (*spoil)(SceneLoad&);
    int code;
  } cases[] = {
      {"no holder", [](SceneLoad& s) { s.ctx->course_slots.world = nullptr; }, ZARN_EINVAL},
      {"holder not bound", [](SceneLoad& s) { s.holder->bound = 0; }, ZARN_EINVAL},
      {"holder closing", [](SceneLoad& s) { s.holder->closing = 1; }, ZARN_EINVAL},
      {"retiring", [](SceneLoad& s) { s.loader->load.link.retiring = 1; }, ZARN_EBUSY},
      {"no sound system", [](SceneLoad& s) { s.links.services.sound = nullptr; }, ZARN_ENODATA},
      {"no file service", [](SceneLoad& s) { s.links.services.file_service = nullptr; }, ZARN_ENODATA},
      {"no load flags", [](SceneLoad& s) { s.links.services.read_priority = nullptr; }, ZARN_ENODATA},
      {"no draw context", [](SceneLoad& s) { s.links.services.draw_context = nullptr; }, ZARN_ENODATA},
      {"holder count full",
       [](SceneLoad& s) { *world_holder_counter(s.holder, WORLD_BORROW_EFFECTS) = UINT32_MAX; }, ZARN_EOVERFLOW},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SceneLoad s;
    k.spoil(s);
    const int borrows = sound.borrows;
    EXPECT_EQ(course->crowd2d_create(course->context, &s.loader->load), k.code);
    EXPECT_EQ(s.ctx->crowd2d, nullptr);
    EXPECT_EQ(sound.borrows, borrows);
    if (*world_holder_counter(s.holder, WORLD_BORROW_EFFECTS) != UINT32_MAX) {
      EXPECT_EQ(s.effects_count(), 0u);
    }
  }
}

TEST(ProductGameplayScene, TheActorListAndTheRegionBindOpenOncePerGameplay) {
  Installed installed;
  const CourseOps* course = course_ops();
  const GameplayLoadOps* load = gameplay_load_ops();
  SceneLoad s;
  StepResult r;
  // Nothing opened: the close is done at once.
  EXPECT_EQ(s.retire(load->actor_list_close, GC_ACTOR_LIST_CLOSE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  s.ctx->course_slots.open = 0;
  EXPECT_EQ(course->actor_list_open(course->context, &s.loader->load), ZARN_EINVAL);
  s.ctx->course_slots.open = 1;
  ASSERT_EQ(course->actor_list_open(course->context, &s.loader->load), 0);
  EXPECT_EQ(course->actor_list_open(course->context, &s.loader->load), ZARN_EBUSY);
  // The list waits for the holder to let its course go.
  int course_word = 0;
  s.holder->course = &course_word;
  EXPECT_EQ(s.retire(load->actor_list_close, GC_ACTOR_LIST_CLOSE, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  s.holder->course = nullptr;
  EXPECT_EQ(s.retire(load->actor_list_close, GC_ACTOR_LIST_CLOSE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // Closed: the gameplay may open one again (its slot was given back).
  ASSERT_EQ(course->actor_list_open(course->context, &s.loader->load), 0);
  EXPECT_EQ(s.retire(load->actor_list_close, GC_ACTOR_LIST_CLOSE, &r), 0);

  // The region bind subscribes the loader's holder to the course's region table.
  s.holder->bound = 0;
  s.holder->stream.open = 1;
  s.loader->load.world_holder = nullptr;
  EXPECT_EQ(course->region_bind(course->context, &s.loader->load), ZARN_EINVAL) << "another holder";
  s.loader->load.world_holder = s.holder;
  ASSERT_EQ(course->region_bind(course->context, &s.loader->load), 0);
  EXPECT_EQ(s.holder->bound, 1u);
  EXPECT_EQ(s.holder->region_node.region, &s.region);
  EXPECT_NE(s.holder->region_node.link.list, nullptr);
  EXPECT_EQ(course->region_bind(course->context, &s.loader->load), ZARN_EBUSY);
  region_subscriber_unlink(&s.holder->region_node.link);
}

// Two camera views as the view-set open leaves them before its layout.
struct ViewRig {
  SceneLoad s;
  CameraView views[2] = {};
  GameplayViewSet set{};
  GameplayViews gv{};
  GameplayViewOps ops = *gameplay_view_ops_unbuilt();
  explicit ViewRig(uint32_t count) {
    product_gameplay_view_ops_fill(&ops);
    ops.context = s.ctx.get();
    for (uint32_t i = 0; i < 2; ++i) {
      views[i].owner = s.ctx.get();
      views[i].index = i;
    }
    for (uint32_t i = 0; i < count; ++i) set.views[i] = gv.views[i] = &views[i];
    set.count = count;
    set.owner = &gv;
    gv.set = &set;
    gv.ops = &ops;
  }
  ~ViewRig() { camera_view_set_release(s.ctx.get()); }
  CameraViewSet* view_set() { return static_cast<CameraViewSet*>(s.ctx->view_set); }
};

TEST(ProductGameplayScene, TheLayoutMakesTheViewSetAndTheStopsCameraCloseLetsItGo) {
  Installed installed;
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  for (uint32_t count = 1; count <= 2; ++count) {
    SCOPED_TRACE(count);
    ViewRig v(count);
    ASSERT_EQ(v.ops.layout(v.ops.context, &v.gv), 0);
    CameraViewSet* set = v.view_set();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->owner, v.s.ctx.get());
    EXPECT_EQ(set->view_count, (int32_t)count);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(v.views[i].set, set);
    if (count == 1) {
      EXPECT_EQ(v.views[1].set, nullptr);
    }
    EXPECT_EQ(v.ops.layout(v.ops.context, &v.gv), ZARN_EBUSY) << "one set per gameplay";

    // The stop's camera close: "not yet" while the set is being changed, then released.
    auto gm = std::make_unique<GameplayModule>();
    gm->context.view_set = set;
    for (uint32_t i = 0; i < count; ++i) v.views[i].owner = &gm->context;
    v.s.ctx->view_set = nullptr;
    set->busy = 1;
    StepResult r{};
    EXPECT_EQ(n->stop_op(n->context, gm.get(), GAMEPLAY_STOP_CAMERAS_CLOSE, &r), ZARN_EBUSY);
    EXPECT_EQ(r.done, 0u);
    set->busy = 0;
    EXPECT_EQ(n->stop_op(n->context, gm.get(), GAMEPLAY_STOP_CAMERAS_CLOSE, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(gm->context.view_set, nullptr);
    for (const CameraView& view : v.views) EXPECT_EQ(view.set, nullptr);
    EXPECT_EQ(n->stop_op(n->context, gm.get(), GAMEPLAY_STOP_CAMERAS_CLOSE, &r), 0) << "nothing left";
    EXPECT_EQ(r.done, 1u);
  }
}

// The retire's view-set close (a gameplay without the menu skin's views) lets the set go,
// and a module without a renderer makes none.
TEST(ProductGameplayScene, TheRetiresViewSetCloseLetsTheSetGo) {
  Installed installed;
  {
    ViewRig v(1);
    ASSERT_EQ(v.ops.layout(v.ops.context, &v.gv), 0);
    const GameplayLoadOps* load = gameplay_load_ops();
    StepResult r;
    v.view_set()->busy = 1;
    EXPECT_EQ(v.s.retire(load->view_set_close, GC_VIEW_SET_CLOSE, &r), ZARN_EBUSY);
    EXPECT_EQ(r.done, 0u);
    v.view_set()->busy = 0;
    EXPECT_EQ(v.s.retire(load->view_set_close, GC_VIEW_SET_CLOSE, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(v.s.ctx->view_set, nullptr);
    EXPECT_EQ(v.views[0].set, nullptr);
  }
  {
    ViewRig v(1);
    v.s.links.services.renderer = nullptr;
    EXPECT_EQ(v.ops.layout(v.ops.context, &v.gv), ZARN_ENODATA);
    EXPECT_EQ(v.s.ctx->view_set, nullptr);
  }
}

// The actor world over the gameplay's open effect buckets, as the load driver opens, binds
// and waits for it, and the retire quiesces it.
struct ActorLoad {
  SceneLoad s;
  std::unique_ptr<RaceSession> race{new RaceSession()};
  ScriptInstance* script = static_cast<ScriptInstance*>(calloc(1, sizeof(ScriptInstance)));
  int modules_word = 0;
  int course_word = 0;
  const GameplayLoadOps* load = gameplay_load_ops();
  ActorLoad() {
    s.ctx->initialised = 1;
    s.ctx->session_link = race.get();
    s.ctx->course = &course_word;
    script->modules = reinterpret_cast<ScriptModuleSet*>(&modules_word);
    s.ctx->course_slots.script = script;
    const CourseOps* course = course_ops();
    EXPECT_EQ(course->prefix_buckets_open(course->context, &s.loader->load), 0);
  }
  ~ActorLoad() {
    StepResult r;
    quiesce(&r);
    s.retire(load->prefix_buckets_close, GC_PREFIX_BUCKETS_CLOSE, &r);
    free(script);
  }
  uintptr_t word() { return gameplay_load_word(load, s.loader.get(), GW_BUCKETS); }
  int call(GameplayCall which, StepResult* r) {
    *r = StepResult{};
    return gameplay_load_call(load, s.loader.get(), which, 0, r);
  }
  int quiesce(StepResult* r) {
    int rc = 0;
    for (int i = 0; i < 100; ++i) {
      rc = call(GC_EFFECT_BUCKETS_QUIESCE, r);
      if (r->done || rc != ZARN_EBUSY) break;
    }
    return rc;
  }
  uint32_t actors_count() { return *world_holder_counter(s.holder, WORLD_BORROW_ACTORS); }
  EffectBuckets* buckets() { return effect_buckets_of(s.ctx.get()); }
  ActorRegistry* sim_registry() {
    const SimRegistryLookup* l = product_sim_registry_lookup();
    return l->fn(l->context, s.ctx.get());
  }
};

TEST(ProductGameplayScene, TheActorWorldOpensBindsAndQuiescesLeavingNothingHeld) {
  Installed installed;
  ActorLoad a;
  StepResult r;
  ASSERT_NE(a.buckets(), nullptr);
  EXPECT_EQ(a.word(), 0u);
  ASSERT_EQ(a.call(GC_EFFECT_BUCKETS_OPEN, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(a.word(), 1u) << "no script yet";
  EXPECT_EQ(a.actors_count(), 1u);
  ActorRegistry* registry = a.buckets()->delegates[1];
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(a.buckets()->delegates[8], registry);
  EXPECT_EQ(a.sim_registry(), registry) << "the simulation steps the course's registry";
  EXPECT_EQ(a.call(GC_EFFECT_BUCKETS_OPEN, &r), ZARN_EBUSY);
  EXPECT_EQ(a.actors_count(), 1u);

  ASSERT_EQ(a.call(GC_EFFECT_BUCKETS_ATTACH, &r), 0);
  EXPECT_EQ(a.word(), 2u);
  EXPECT_EQ(a.script->borrows, 1);
  EXPECT_EQ(a.call(GC_EFFECT_BUCKETS_ATTACH, &r), ZARN_EBUSY) << "already bound";
  // Another course's script in the context: the buckets carry someone else's.
  ScriptInstance other{};
  a.s.ctx->course_slots.script = &other;
  EXPECT_EQ(a.word(), 3u);
  a.s.ctx->course_slots.script = a.script;

  // The buckets wait for the actor world.
  EXPECT_EQ(a.s.retire(a.load->prefix_buckets_close, GC_PREFIX_BUCKETS_CLOSE, &r), ZARN_EBUSY);
  EXPECT_EQ(a.quiesce(&r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.error2, 0);
  EXPECT_EQ(a.word(), 0u);
  EXPECT_EQ(a.actors_count(), 0u);
  EXPECT_EQ(a.script->borrows, 0);
  EXPECT_EQ(a.buckets()->delegates[1], nullptr);
  EXPECT_EQ(a.buckets()->delegates[8], nullptr);
  EXPECT_EQ(a.sim_registry(), nullptr);
  EXPECT_EQ(a.quiesce(&r), 0) << "nothing left";
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(a.s.retire(a.load->prefix_buckets_close, GC_PREFIX_BUCKETS_CLOSE, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST(ProductGameplayScene, AFailedActorWorldOpenClosesClean) {
  Installed installed;
  struct Case {
    const char* name;
    void (*spoil)(ActorLoad&);
    int code;
    uintptr_t word;  // what the load driver sees after the refusal
  } cases[] = {
      {"no race", [](ActorLoad& a) { a.s.ctx->session_link = nullptr; }, ZARN_EINVAL, 0},
      {"holder closing", [](ActorLoad& a) { a.s.holder->closing = 1; }, ZARN_EBUSY, 0},
      {"holder count full", [](ActorLoad& a) { *world_holder_counter(a.s.holder, WORLD_BORROW_ACTORS) = UINT32_MAX; },
       ZARN_EOVERFLOW, 0},
      {"buckets not open", [](ActorLoad& a) { a.buckets()->open = 0; }, ZARN_ENODATA, 0},
      // Refused half-way: the record is kept, and the quiesce undoes it.
      {"buckets walked", [](ActorLoad& a) { a.buckets()->walk_depth = 1; }, ZARN_EBUSY, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ActorLoad a;
    EffectBuckets* b = a.buckets();
    ASSERT_NE(b, nullptr);
    k.spoil(a);
    StepResult r;
    EXPECT_EQ(a.call(GC_EFFECT_BUCKETS_OPEN, &r), k.code);
    EXPECT_EQ(r.done, 0u);
    EXPECT_EQ(a.word(), k.word);
    b->open = 1;
    b->walk_depth = 0;
    a.s.holder->closing = 0;
    if (*world_holder_counter(a.s.holder, WORLD_BORROW_ACTORS) == UINT32_MAX) {
      *world_holder_counter(a.s.holder, WORLD_BORROW_ACTORS) = 0;
    }
    EXPECT_EQ(a.quiesce(&r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(a.word(), 0u);
    EXPECT_EQ(a.actors_count(), 0u);
    EXPECT_EQ(b->delegates[1], nullptr);
    EXPECT_EQ(b->delegates[8], nullptr);
    EXPECT_EQ(a.sim_registry(), nullptr);
  }
}

// The frame's sound stages as game audio ends them: the cancel of a stage-1 update and the
// abort of whichever stage was left, counted; the cancel answers "not yet" once first.
struct FrameSound {
  int cancels = 0, aborts = 0;
  uint32_t aborted_stage = 0;
  SceneSoundOps sound = {};
  SceneNeighbours table = {};
  const SceneNeighbours* before = nullptr;
  static FrameSound* of(void* c) { return static_cast<FrameSound*>(c); }
  FrameSound() {
    table = *scene_neighbours();
    sound = *table.sound;
    sound.context = this;
    sound.frame_cancel = [](void* c, void*, StepResult* out) {
      out->done = ++of(c)->cancels > 1 ? 1u : 0u;
      return out->done ? 0 : ZARN_EBUSY;
    };
    sound.frame_abort = [](void* c, void*, uint32_t stage, StepResult* out) {
      ++of(c)->aborts;
      of(c)->aborted_stage = stage;
      out->done = 1;
      return 0;
    };
    table.sound = &sound;
    before = scene_neighbours_install(&table);
  }
  ~FrameSound() { scene_neighbours_install(before); }
};

// The stop's scene close cancels the frame's sound stage and its release finishes it; a
// gameplay without the scene record has nothing to end.
TEST(ProductGameplayScene, TheStopsSceneCloseAndReleaseEndTheFramesSoundStages) {
  Installed installed;
  FrameSound sound;
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  for (GameplayStopOp op : {GAMEPLAY_STOP_SCENE_CLOSE, GAMEPLAY_STOP_SCENE_RELEASE}) {
    SCOPED_TRACE(op);
    auto gm = std::make_unique<GameplayModule>();
    StepResult r{};
    EXPECT_EQ(n->stop_op(n->context, gm.get(), op, &r), 0);
    EXPECT_EQ(r.done, 1u) << "no scene record";
    ASSERT_EQ(scene_state_make(&gm->context), 0);
    SceneFrameState* f = &scene_state_of(&gm->context)->frame;
    f->options_valid = 1;
    f->stage = 0;
    EXPECT_EQ(n->stop_op(n->context, gm.get(), op, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(f->options_valid, 0u);
    // A stage beyond the sound-world update is no frame's.
    f->stage = 3;
    EXPECT_NE(n->stop_op(n->context, gm.get(), op, &r), 0);
    EXPECT_EQ(r.done, 0u);
    f->stage = 0;
    EXPECT_EQ(scene_state_free(&gm->context), 0);
  }
  // A frame stopped in its sound update: the close cancels it (waiting once), the release
  // aborts the stage and lets the frame start over.
  auto gm = std::make_unique<GameplayModule>();
  ASSERT_EQ(scene_state_make(&gm->context), 0);
  SceneFrameState* f = &scene_state_of(&gm->context)->frame;
  f->stage = 1;
  StepResult r{};
  EXPECT_EQ(n->stop_op(n->context, gm.get(), GAMEPLAY_STOP_SCENE_CLOSE, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(n->stop_op(n->context, gm.get(), GAMEPLAY_STOP_SCENE_CLOSE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(sound.cancels, 2);
  EXPECT_EQ(sound.aborts, 0);
  EXPECT_EQ(f->sound_retired, 1u);
  EXPECT_EQ(n->stop_op(n->context, gm.get(), GAMEPLAY_STOP_SCENE_RELEASE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(sound.aborts, 1);
  EXPECT_EQ(sound.aborted_stage, 1u);
  EXPECT_EQ(f->stage, 0u);
  EXPECT_EQ(f->sound_retired, 0u);
  EXPECT_EQ(scene_state_free(&gm->context), 0);
}

}  // namespace
