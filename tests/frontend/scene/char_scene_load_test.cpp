// The character scene's request, switch and load steps over a profile whose career blocks
// point at a catalogue: the checks before anything is held, the switch delay through the
// load step, the pair step's latch and the catalogue's use count over many switches.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "files/gamedata/bolt_on.h"
#include "files/gamedata/profile_state.h"
#include "files/scene_assets.h"
#include "frontend/scene/char_scene.h"
#include "gfx/model/model_pose.h"
#include "tests/support/draw_rig.h"

namespace {

const CharSceneTransform kBase = {{0, 0, 0, 1}, {0, 0, 0, 1}};
uint8_t g_stand_in[8];  // links the steps check for but these steps never read

struct LoadRig {
  DrawRig draw;
  std::unique_ptr<ProfileState> profile = std::make_unique<ProfileState>();
  std::unique_ptr<SceneAssetTable> assets = std::make_unique<SceneAssetTable>();
  AssetRegistry* registry = nullptr;
  BoltOnCatalogue catalogue = {};
  int32_t parameters[2] = {0, 0};
  CharacterLoadContext c = {};
  CharSceneView view = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  CharacterScene pair[2];
  const ModelRiderLoaderOps* before = model_rider_loader_install(rider_model_loader_ops());

  LoadRig() {
    memset(profile.get(), 0, sizeof(ProfileState));
    scene_asset_table_init(assets.get());
    asset_registry_create(&registry);
    catalogue.users = 30;
    for (auto& mode : profile->careers) {
      for (CareerBlock& b : mode) {
        b.selection.catalogue = &catalogue;
        b.selection.built = 1;
        b.selection.used = 3;
        for (int i = 0; i < 3; ++i) b.selection.slots[i] = {(int16_t)(10 + i), (uint16_t)(i == 0 ? 0x10 : 0)};
      }
    }
    c.profile = profile.get();
    c.registry = registry;
    c.assets = assets.get();
    c.files = reinterpret_cast<FileService*>(g_stand_in);
    c.load_parameters = parameters;
    c.draw = draw.d;
    for (void*& a : c.model_arguments) a = g_stand_in;
    c.animation_set = reinterpret_cast<const AnimSet*>(g_stand_in);
    c.animation_bank = reinterpret_cast<AnimDirectory*>(g_stand_in);
    c.random = reinterpret_cast<GameRandom*>(g_stand_in);
    c.view = &view;
    character_scene_pair_init(pair, &kBase);
  }
  ~LoadRig() {
    for (CharacterScene& s : pair) {
      for (int i = 0; i < 8 && !character_scene_unload_step(&s, draw.d); ++i) {
      }
    }
    asset_registry_destroy(&registry);
    model_rider_loader_install(before);
  }
  // As the end of the pipeline leaves a loaded rider.
  void loaded(CharacterScene* s, int32_t set, int32_t rider) {
    s->career_set = set;
    s->rider = rider;
    ASSERT_EQ(character_scene_hold_catalogue(s, &catalogue), 0);
    s->mesh_ready = s->textures_ready = s->actor_started = s->equipment_published = 1;
    s->shown = 1;
  }
  // A loaded rider with a model to pose, as a shown rider's frames need: 14 bones, the
  // board bones the last two.
  void posable(CharacterScene* s) {
    ModelInstance* m = nullptr;
    ASSERT_TRUE(model_instance_create(&m));
    ASSERT_TRUE(model_instance_nodes_create(m, CHAR_SCENE_NODES, 0));
    m->loaded = 1;
    ASSERT_TRUE(model_handle_create(&s->handle, m, nullptr, nullptr, 0));
    s->instance = m;
    for (uint32_t i = 0; i < CHAR_SCENE_NODES; ++i) s->nodes[i] = (int32_t)i;
    s->nodes_found = 1;
  }
};

TEST(CharSceneRequest, BadInputIsRefusedBeforeAnythingIsHeld) {
  LoadRig r;
  uint32_t err = 0;
  struct Case {
    int32_t set, rider;
  } cases[] = {{0, 10}, {3, 1}, {-1, 1}, {0, -1}};
  for (const Case& c : cases) {
    EXPECT_FALSE(character_scene_request(&r.pair[0], c.set, c.rider, 0, &r.c, &err));
    EXPECT_EQ(err, 22u);
  }
  EXPECT_FALSE(character_scene_request(&r.pair[0], 0, 1, 0, nullptr, &err));
  EXPECT_EQ(err, 22u);
  r.profile->careers[1][4].selection.built = 0;
  EXPECT_FALSE(character_scene_request(&r.pair[0], 1, 4, 0, &r.c, &err));
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(r.catalogue.users, 30);
  EXPECT_EQ(r.pair[0].catalogue, nullptr);
  r.loaded(&r.pair[1], 0, 2);
  EXPECT_FALSE(character_scene_request(&r.pair[1], 0, 3, 0, &r.c, &err));
  EXPECT_EQ(err, 22u);
}

TEST(CharSceneRequest, AFullCatalogueRefusesWith132) {
  LoadRig r;
  r.catalogue.users = -1;
  uint32_t err = 0;
  EXPECT_FALSE(character_scene_request(&r.pair[0], 0, 4, 0, &r.c, &err));
  EXPECT_EQ(err, 132u);
  EXPECT_EQ(r.catalogue.users, -1);
  EXPECT_EQ(r.pair[0].catalogue, nullptr);
}

TEST(CharSceneRequest, TheSwitchHoldsTheCatalogueAndFillsTheRequestRecord) {
  LoadRig r;
  CharacterScene& s = r.pair[0];
  s.shown = 1;
  uint32_t err = 0;
  // The catalogue's content is not loaded: the switch gets as far as the asset request.
  EXPECT_FALSE(character_scene_request(&s, 1, 4, 1, &r.c, &err));
  EXPECT_EQ(err, 22u);
  EXPECT_NE(s.instance, nullptr);  // admitted
  EXPECT_EQ(r.catalogue.users, 31);
  EXPECT_EQ(s.catalogue, &r.catalogue);
  EXPECT_EQ(s.rider, 4);
  EXPECT_EQ(s.career_set, 1);
  EXPECT_EQ(s.all_items, 1);
  EXPECT_EQ(s.requested_rider, -1);
  EXPECT_EQ(s.shown, 0);
  EXPECT_EQ(s.show_after_load, 1);
  ASSERT_EQ(s.request, &s.request_record);
  EXPECT_EQ(s.request->table, r.assets.get());
  EXPECT_EQ(s.request->registry, r.registry);
  EXPECT_EQ(*s.request->count_source, 3u);
  EXPECT_EQ(s.request->ids[0][0], 10);
  EXPECT_EQ(*s.request->kind, 4);
  EXPECT_EQ(*s.request->key_kind, 1);
  for (int i = 0; i < 8 && !character_scene_unload_step(&s, r.draw.d); ++i) {
  }
  EXPECT_EQ(s.unload_step, 7);
  EXPECT_EQ(r.catalogue.users, 30);
}

TEST(CharSceneLoadStep, TwoSelectsInsideTheDelaySwitchOnceToTheLast) {
  LoadRig r;
  r.loaded(&r.pair[0], 0, 2);
  character_scene_select_rider(&r.pair[0], 5, 0, 100);
  character_scene_select_rider(&r.pair[0], 7, 0, 102);
  int switches = 0, latched = 0;
  int32_t switched_at = -1;
  for (int32_t frame = 100; frame < 112; ++frame) {
    r.c.frame = frame;
    uint32_t err = 0;
    int ok = character_scene_pair_load_step(r.pair, &r.c, &err);
    if (!ok && err == 22) {  // the asset request of an unloaded catalogue
      ++switches;
      switched_at = frame;
    }
    if (!ok && err == 5) ++latched;
  }
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(switched_at, 105);
  EXPECT_EQ(latched, 6);  // every later frame answers 5 until the scene is unloaded
  EXPECT_EQ(r.pair[0].rider, 7);
  EXPECT_EQ(r.pair[0].career_set, 0);  // kept through the old rider's unload
  EXPECT_EQ(r.catalogue.users, 31);  // the old rider's hold given back, the new one's taken
}

TEST(CharSceneLoadStep, ReselectingTheLoadedRiderNeverSwitches) {
  LoadRig r;
  r.loaded(&r.pair[0], 0, 2);
  r.posable(&r.pair[0]);
  character_scene_select_rider(&r.pair[0], 5, 0, 100);
  character_scene_select_rider(&r.pair[0], 2, 0, 102);
  for (int32_t frame = 100; frame < 112; ++frame) {
    r.c.frame = frame;
    uint32_t err = 0;
    ASSERT_TRUE(character_scene_pair_load_step(r.pair, &r.c, &err)) << frame << " " << err;
  }
  EXPECT_EQ(r.pair[0].rider, 2);
  EXPECT_EQ(r.pair[0].shown, 1);
  EXPECT_EQ(r.pair[0].pose_published, 1);  // posed on the frames it was shown
  EXPECT_EQ(r.catalogue.users, 31);
}

// A shown rider is animated and posed by every load step; one that cannot be posed fails
// the step with 5.
TEST(CharSceneLoadStep, AShownRiderIsPosedEveryStep) {
  LoadRig r;
  r.loaded(&r.pair[0], 0, 2);
  uint32_t err = 0;
  EXPECT_FALSE(character_scene_load_step(&r.pair[0], &r.c, &err));
  EXPECT_EQ(err, 5u);
  r.posable(&r.pair[0]);
  EXPECT_TRUE(character_scene_load_step(&r.pair[0], &r.c, &err)) << err;
  EXPECT_EQ(r.pair[0].pose_published, 1);
  const int64_t published = r.pair[0].instance->pose_counter;
  EXPECT_TRUE(character_scene_load_step(&r.pair[0], &r.c, &err));
  EXPECT_NE(r.pair[0].instance->pose_counter, published);
  // Hidden, nothing runs; without a view, a busy or unloading scene, the frame fails.
  r.pair[0].shown = 0;
  EXPECT_EQ(character_scene_animate(&r.pair[0], nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  r.pair[0].shown = 1;
  EXPECT_EQ(character_scene_animate(&r.pair[0], nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  r.pair[0].busy = 1;
  EXPECT_EQ(character_scene_animate(&r.pair[0], &r.view, nullptr, nullptr, nullptr, nullptr), 0);
  r.pair[0].busy = 0;
  r.pair[0].unload_step = 2;
  EXPECT_EQ(character_scene_animate(&r.pair[0], &r.view, nullptr, nullptr, nullptr, nullptr), 0);
  r.pair[0].unload_step = 0;
  EXPECT_EQ(character_scene_animate(&r.pair[0], &r.view, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST(CharSceneLoadStep, AFailedSceneAnswers5UntilUnloaded) {
  LoadRig r;
  CharacterScene& s = r.pair[1];
  s.career_set = 0;
  s.rider = 3;  // a rider never admitted: its mesh admission has no instance
  uint32_t err = 0;
  EXPECT_FALSE(character_scene_pair_load_step(r.pair, &r.c, &err));
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(s.load_failed, 1);
  EXPECT_EQ(r.pair[0].load_failed, 0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(character_scene_pair_load_step(r.pair, &r.c, &err));
    EXPECT_EQ(err, 5u);
  }
  ASSERT_TRUE(character_scene_unload_step(&s, r.draw.d));
  EXPECT_TRUE(character_scene_pair_load_step(r.pair, &r.c, &err)) << err;
  EXPECT_FALSE(character_scene_pair_load_step(nullptr, &r.c, &err));
  EXPECT_EQ(err, 22u);
}

TEST(CharSceneLoadStep, AnIncompleteContextIsRefused) {
  LoadRig r;
  r.loaded(&r.pair[0], 0, 2);
  r.pair[0].mesh_ready = 0;
  r.c.random = nullptr;
  uint32_t err = 0;
  EXPECT_FALSE(character_scene_load_step(&r.pair[0], &r.c, &err));
  EXPECT_EQ(err, 22u);
  CharacterScene empty;
  character_scene_init(&empty, &kBase);
  EXPECT_TRUE(character_scene_load_step(&empty, &r.c, &err));  // nothing to load
}

TEST(CharSceneLoadStep, HundredSwitchesLeaveTheCatalogueAndTableAsTheyWere) {
  LoadRig r;
  CharacterScene& s = r.pair[0];
  int held = 0;
  for (int i = 0; i < 100; ++i) {
    uint32_t err = 0;
    character_scene_request(&s, 0, (i & 1) ? 4 : 0, 0, &r.c, &err);
    held += r.catalogue.users == 31;
    for (int k = 0; k < 8 && !character_scene_unload_step(&s, r.draw.d); ++k) {
    }
    ASSERT_EQ(s.unload_step, 7) << i;
  }
  EXPECT_EQ(held, 100);
  EXPECT_EQ(r.catalogue.users, 30);
  int references = 0;
  for (const auto& group : r.assets->groups) {
    for (const SceneAsset& a : group) references += a.references;
  }
  EXPECT_EQ(references, 0);
}

}  // namespace
