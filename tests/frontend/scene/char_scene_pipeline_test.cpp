// The character scene's load pipeline over two riders made of synthetic item assets (three
// items each: body, board and a kind-6 cap, each its own model pack and shape container)
// standing loaded in the scene asset table: a request loads through to shown, switches
// give back what they took, and a failing stage latches the scene until it is unloaded.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/gamedata/bolt_on.h"
#include "files/gamedata/profile_state.h"
#include "files/scene_assets.h"
#include "files/shared_buffer.h"
#include "frontend/scene/char_scene.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/model/model_pose.h"
#include "tests/support/anim_player_rig.h"
#include "tests/support/draw_rig.h"
#include "tests/support/model_pack_writer.h"
#include "tests/support/shpx_builder.h"

namespace {

const CharSceneTransform kBase = {{0, 0, 0, 1}, {0, 0, 0, 1}};
const int32_t kRiders[2] = {2, 5};
// Body (part 0), board (part 1) and a kind-6 cap (part 2): the cap is a second mesh of the
// body's node group, drawn in pass 1.
constexpr uint32_t kItems = 3;
constexpr int32_t kFrameLimit = 40;

struct Item {
  std::string model, mesh, texture;
  uint8_t part;
  uint32_t kind;
  uint16_t flags;  // the equipment entry's
};

struct PipelineRig {
  DrawRig draw;
  AnimPlayerRig anim;
  std::unique_ptr<ProfileState> profile = std::make_unique<ProfileState>();
  std::unique_ptr<SceneAssetTable> assets = std::make_unique<SceneAssetTable>();
  AssetRegistry* registry = nullptr;
  BoltOnCatalogue catalogue = {};
  BoltOnItemKey keys[2 * kItems] = {};
  BoltOnEntry entries[2 * kItems] = {};
  std::vector<std::string> strings;  // the catalogue's text, kept alive
  uint16_t item_map[2][64];
  int32_t parameters[2] = {0, 3};
  uint8_t stand_in = 0;
  CharacterLoadContext c = {};
  CharSceneView view = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  CharacterScene pair[2];
  const ModelRiderLoaderOps* before = model_rider_loader_install(rider_model_loader_ops());

  static int16_t id_of(int32_t rider, uint32_t item) { return (int16_t)(rider * 10 + (int32_t)item); }

  PipelineRig() {
    memset(profile.get(), 0, sizeof(ProfileState));
    scene_asset_table_init(assets.get());
    asset_registry_create(&registry);
    strings.reserve(64);
    catalogue.users = 4;
    BoltOnContent& content = catalogue.content;
    content.keys = keys;
    content.entries = entries;
    content.count = 2 * kItems;
    content.loaded = 1;
    for (int r = 0; r < 2; ++r) {
      const int32_t rider = kRiders[r];
      content.ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + (uint32_t)rider] = {(uint64_t)r * kItems, kItems};
      BoltOnSelection& sel = profile->careers[0][rider].selection;
      sel.catalogue = &catalogue;
      sel.built = 1;
      sel.used = kItems;
      sel.group = (uint8_t)rider;
      memset(item_map[r], 0xFF, sizeof(item_map[r]));
      sel.item_map = item_map[r];
      sel.map_size = 64;
      for (uint32_t i = 0; i < kItems; ++i) {
        const std::string base = "r" + std::to_string(rider) + "_" + std::to_string(i);
        Item it = {base + ".mdl", i == 0 ? "body" : i == 1 ? "board" : "cap", base + ".shp", (uint8_t)i,
                   i == 2 ? 6u : 1u + i, (uint16_t)(i < 2 ? (uint32_t)CHAR_SCENE_WORN : 0u)};
        const uint32_t at = (uint32_t)r * kItems + i;
        keys[at].item_id = (uint16_t)id_of(rider, i);
        BoltOnEntry& e = entries[at];
        e.group = (uint8_t)rider;
        e.e1 = i == 2 ? 1 : 0;  // pass
        e.e2 = it.part;     // mesh-part byte
        e.e16 = 0;          // variant
        e.name_category = 0;
        e.flags = it.kind << BOLT_ON_ITEM_KIND_SHIFT;
        e.strings[0] = keep(it.texture);
        e.strings[1] = keep(it.model);
        e.strings[3] = keep(it.mesh);
        sel.slots[i] = {id_of(rider, i), it.flags};
        item_map[r][id_of(rider, i)] = (uint16_t)i;
        stand(rider, it.model, pack(it.mesh, i == 2 ? 0 : (uint8_t)i), CHAR_SCENE_ITEM_ASSET);
        stand(rider, it.texture, shpx_tagged_file({"tex" + std::to_string(i)}), CHAR_SCENE_ITEM_TEXTURE);
      }
    }
    c.profile = profile.get();
    c.registry = registry;
    c.assets = assets.get();
    c.files = reinterpret_cast<FileService*>(&stand_in);  // every asset stands loaded
    c.load_parameters = parameters;
    c.draw = draw.d;
    for (void*& a : c.model_arguments) a = &stand_in;
    c.animation_set = anim.set;
    c.animation_bank = &anim.directory;
    c.random = &anim.random;
    c.view = &view;
    c.rig = &anim.rig;
    character_scene_pair_init(pair, &kBase);
    baseline_textures = live_textures();
  }
  ~PipelineRig() {
    for (int i = 0; i < 16 && !character_scene_teardown(pair, draw.d); ++i) {
    }
    scene_asset_table_clear(assets.get());
    asset_registry_destroy(&registry);
    model_rider_loader_install(before);
  }

  const char* keep(const std::string& s) {
    strings.push_back(s);
    return strings.back().c_str();
  }
  // A pack of one part: the body's nodes "hips" and "head", the board's two board bones.
  static std::vector<uint8_t> pack(const std::string& mesh, uint8_t channel) {
    ModelPackPart p = model_pack_part(mesh, channel, 2);
    if (mesh != "board") p.block.nodes[0].name = "hips", p.block.nodes[1].name = "head";
    if (mesh == "board") p.block.nodes[0].name = "board_rootg", p.block.nodes[1].name = "board_childg";
    ModelPackSpec spec;
    spec.parts = {p};
    return model_pack_bytes(spec);
  }
  // A file standing loaded and idle under its path in the rider's group.
  void stand(int32_t rider, const std::string& path, const std::vector<uint8_t>& bytes, int32_t type) {
    for (SceneAsset& a : assets->groups[rider]) {
      if (a.path[0]) continue;
      strcpy(a.path, path.c_str());
      a.buffer = shared_buffer_create(bytes.size());
      memcpy(shared_buffer_data(a.buffer), bytes.data(), bytes.size());
      a.data = shared_buffer_data(a.buffer);
      a.size = (int32_t)bytes.size();
      a.state = SCENE_ASSET_IDLE;
      a.type = type;
      a.order = 1;
      return;
    }
  }
  SceneAsset* asset(int32_t rider, const std::string& path) {
    for (SceneAsset& a : assets->groups[rider]) {
      if (path == a.path) return &a;
    }
    return nullptr;
  }
  int references() const {
    int n = 0;
    for (const auto& group : assets->groups) {
      for (const SceneAsset& a : group) n += a.references;
    }
    return n;
  }
  int registered() const {
    int n = 0;
    for (const AssetRegistryNode& node : registry->nodes) {
      n += node.key >= 0 && (node.value[0] >= 0 || node.value[1] >= 0);
    }
    return n;
  }
  int live_textures() const {
    int n = 0;
    for (int32_t s = 0; s < (int32_t)TEXTURE_SELECTORS; ++s) n += texture_slot_at(&draw.d->textures, s) != nullptr;
    return n;
  }
  int baseline_textures = 0;

  // Pair steps from `frame` until scene 0 is shown or a step fails: the frames it took, or
  // -1 with *err on a failure.
  int32_t run(int32_t* frame, uint32_t* err) {
    for (int32_t n = 0; n < kFrameLimit; ++n) {
      c.frame = (*frame)++;
      if (!character_scene_pair_load_step(pair, &c, err)) return -1;
      if (pair[0].shown) return n + 1;
    }
    *err = 0;
    return -1;
  }
  bool unload(CharacterScene* s) {
    for (int i = 0; i < 16; ++i) {
      if (character_scene_unload_step(s, draw.d)) return true;
    }
    return false;
  }
};

TEST(CharScenePipeline, ARequestLoadsThroughToShown) {
  struct Case {
    uint8_t all_items;
    int textures;  // the worn items', and in all-items mode the unworn cap's too
  } cases[] = {{0, 2}, {1, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.all_items);
    PipelineRig r;
    CharacterScene& s = r.pair[0];
    uint32_t err = 0;
    ASSERT_TRUE(character_scene_request(&s, 0, 5, k.all_items, &r.c, &err)) << err;
    character_scene_show(&s, 1);
    int32_t frame = 10;
    ASSERT_GT(r.run(&frame, &err), 0) << err;
    EXPECT_TRUE(s.mesh_ready && s.textures_ready && s.actor_started && s.equipment_published);
    ASSERT_NE(s.handle, nullptr);
    EXPECT_NE(s.player, nullptr);
    EXPECT_EQ(s.nodes_found, 1);
    EXPECT_EQ(s.anim_mask, kCharSceneAnimMask[5]);
    EXPECT_EQ(s.pose_published, 1);
    // The worn body and board shown; in all-items mode the cap's mesh is built too, hidden.
    ModelInstance* m = s.instance;
    ASSERT_EQ(m->part_count, 2u);
    RiderModel* model = rider_model_of(m);
    EXPECT_EQ((model->assembly.groups[0].pass_flags >> 1) & 1, k.all_items ? 1u : 0u);
    EXPECT_EQ(m->parts[0].kind, 0u);
    EXPECT_EQ(m->parts[1].kind, 1u);
    const uint8_t shown[2][4] = {{1, 0, 0, 0}, {1, 0, 0, 0}};
    EXPECT_EQ(memcmp(m->parts[0].enable, shown[0], 4), 0);
    EXPECT_EQ(memcmp(m->parts[1].enable, shown[1], 4), 0);
    EXPECT_EQ(s.visible_parts, 3u);
    EXPECT_EQ(s.nodes[1], 0);        // "hips", the body's first bone
    EXPECT_EQ(s.nodes[12], 2);       // "board_rootg", after the body's two bones
    // Every asset given back once built; the textures went to the instance.
    EXPECT_EQ(r.references(), 0);
    EXPECT_EQ(r.registered(), 0);
    EXPECT_EQ(r.live_textures() - r.baseline_textures, k.textures);
    EXPECT_EQ(m->texture_count, (uint32_t)k.textures);
    EXPECT_EQ(r.catalogue.users, 5);
    ASSERT_TRUE(r.unload(&s));
    EXPECT_EQ(r.live_textures(), r.baseline_textures);
    EXPECT_EQ(r.catalogue.users, 4);
  }
}

// A stage waits while any of its assets is still on its way, and goes on when it arrives.
TEST(CharScenePipeline, AStageWaitsForItsLastAsset) {
  struct Case {
    const char* path;
    uint8_t mesh_ready;  // while it waits
  } cases[] = {{"r2_1.mdl", 0}, {"r2_1.shp", 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    PipelineRig r;
    CharacterScene& s = r.pair[0];
    SceneAsset* late = r.asset(2, k.path);
    ASSERT_NE(late, nullptr);
    late->state = SCENE_ASSET_LOADING;
    uint32_t err = 0;
    ASSERT_TRUE(character_scene_request(&s, 0, 2, 0, &r.c, &err)) << err;
    character_scene_show(&s, 1);
    int32_t frame = 0;
    for (int i = 0; i < 5; ++i) {
      r.c.frame = frame++;
      ASSERT_TRUE(character_scene_pair_load_step(r.pair, &r.c, &err)) << err;
    }
    EXPECT_EQ(s.mesh_ready, k.mesh_ready);
    EXPECT_EQ(s.textures_ready, 0);
    EXPECT_EQ(s.shown, 0);
    EXPECT_GT(r.references(), 0);
    late->state = SCENE_ASSET_IN_USE;
    ASSERT_GT(r.run(&frame, &err), 0) << err;
    EXPECT_EQ(r.references(), 0);
  }
}

TEST(CharScenePipeline, TwoSelectsWithinTheDelaySwitchOnceToTheLast) {
  PipelineRig r;
  CharacterScene& s = r.pair[0];
  uint32_t err = 0;
  ASSERT_TRUE(character_scene_request(&s, 0, 2, 0, &r.c, &err)) << err;
  character_scene_show(&s, 1);
  int32_t frame = 0;
  ASSERT_GT(r.run(&frame, &err), 0) << err;
  frame = 100;
  character_scene_select_rider(&s, 5, 0, frame);
  character_scene_select_rider(&s, 5, 1, frame + 3);
  int switches = 0;
  int32_t loaded[2] = {s.rider, s.all_items};
  for (int32_t n = 0; n < 20; ++n) {
    r.c.frame = frame + n;
    ASSERT_TRUE(character_scene_pair_load_step(r.pair, &r.c, &err)) << n << " " << err;
    if (s.rider != loaded[0] || s.all_items != loaded[1]) {
      ++switches;
      EXPECT_EQ(r.c.frame, 105);  // past the first select's deadline only
      loaded[0] = s.rider;
      loaded[1] = s.all_items;
    }
  }
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(s.rider, 5);
  EXPECT_EQ(s.all_items, 1);
  EXPECT_EQ(s.shown, 1);
  EXPECT_EQ(r.live_textures() - r.baseline_textures, 3);
  EXPECT_EQ(r.catalogue.users, 5);
}

// Each stage's failure: the step that meets it fails with its code, every later pair step
// answers 5, and the unload gives back everything the stages took.
TEST(CharScenePipeline, AFailedStageAnswers5UntilUnloaded) {
  enum Damage { BAD_PACK, BAD_TEXTURE, BIG_BOARD, BAD_VARIANT, FULL_CATALOGUE };
  struct Case {
    Damage damage;
    uint32_t first;  // the failing step's code
    const char* stage;
  } cases[] = {{BAD_PACK, 22, "mesh"},
               {BAD_TEXTURE, 5, "texture"},
               {BIG_BOARD, 5, "actor"},
               {BAD_VARIANT, 5, "publication"},
               {FULL_CATALOGUE, 132, "switch"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stage);
    PipelineRig r;
    CharacterScene& s = r.pair[0];
    SceneAsset* board = r.asset(5, "r5_1.mdl");
    SceneAsset* texture = r.asset(5, "r5_1.shp");
    ASSERT_TRUE(board && texture);
    std::vector<uint8_t> big = PipelineRig::pack("board", 1);
    if (k.damage == BIG_BOARD) {
      ModelPackSpec spec;
      spec.parts = {model_pack_part("board", 1, 70)};  // more bones than a rider model takes
      big = model_pack_bytes(spec);
    }
    shared_buffer_release(&board->buffer);
    board->buffer = shared_buffer_create(big.size());
    memcpy(shared_buffer_data(board->buffer), big.data(), big.size());
    board->data = shared_buffer_data(board->buffer);
    board->size = (int32_t)big.size();
    if (k.damage == BAD_PACK) memset(board->data, 0xEE, 12);
    if (k.damage == BAD_TEXTURE) memset(texture->data, 0, 4);
    if (k.damage == BAD_VARIANT) r.entries[kItems + 1].e16 = 1;
    uint32_t err = 0;
    // The rider to fail is switched to from a loaded one.
    ASSERT_TRUE(character_scene_request(&s, 0, 2, 0, &r.c, &err)) << err;
    character_scene_show(&s, 1);
    int32_t frame = 0;
    ASSERT_GT(r.run(&frame, &err), 0) << err;
    if (k.damage == FULL_CATALOGUE) r.catalogue.users = -1;
    frame = 50;
    character_scene_select_rider(&s, 5, 0, frame);
    EXPECT_EQ(r.run(&frame, &err), -1);
    EXPECT_EQ(err, k.first);
    EXPECT_EQ(s.load_failed, 1);
    for (int i = 0; i < 3; ++i) {
      r.c.frame = frame++;
      EXPECT_FALSE(character_scene_pair_load_step(r.pair, &r.c, &err));
      EXPECT_EQ(err, 5u);
    }
    ASSERT_TRUE(r.unload(&s));
    EXPECT_EQ(s.load_failed, 0);
    r.c.frame = frame++;
    EXPECT_TRUE(character_scene_pair_load_step(r.pair, &r.c, &err)) << err;
    EXPECT_EQ(r.references(), 0);
    EXPECT_EQ(r.registered(), 0);
    if (k.damage == FULL_CATALOGUE) {
      EXPECT_EQ(r.catalogue.users, -1);
      r.catalogue.users = 4;
    }
    EXPECT_EQ(r.catalogue.users, 4);
    // A texture list left by a failed load goes with the teardown.
    ASSERT_TRUE(character_scene_teardown(r.pair, r.draw.d));
    EXPECT_EQ(r.live_textures(), r.baseline_textures);
  }
}

TEST(CharScenePipeline, HundredSwitchesGiveBackWhatTheyTook) {
  PipelineRig r;
  CharacterScene& s = r.pair[0];
  uint32_t err = 0;
  ASSERT_TRUE(character_scene_request(&s, 0, 2, 0, &r.c, &err)) << err;
  character_scene_show(&s, 1);
  int32_t frame = 0;
  ASSERT_GT(r.run(&frame, &err), 0) << err;
  int loaded = 0;
  for (int i = 0; i < 100; ++i) {
    character_scene_select_rider(&s, kRiders[(i + 1) & 1], (uint8_t)(i % 3 == 0), frame);
    ASSERT_GT(r.run(&frame, &err), 0) << i << " " << err;
    loaded += s.rider == kRiders[(i + 1) & 1];
    // One rider's worth at a time: never more than the three textures of an all-items load.
    ASSERT_LE(r.live_textures() - r.baseline_textures, 3) << i;
    ASSERT_EQ(r.references(), 0) << i;
    ASSERT_EQ(r.catalogue.users, 5) << i;
  }
  EXPECT_EQ(loaded, 100);
  ASSERT_TRUE(r.unload(&s));
  EXPECT_EQ(r.live_textures(), r.baseline_textures);
  EXPECT_EQ(r.references(), 0);
  EXPECT_EQ(r.registered(), 0);
  EXPECT_EQ(r.catalogue.users, 4);
  for (const auto& group : r.assets->groups) {
    for (const SceneAsset& a : group) {
      if (a.path[0]) {
        EXPECT_EQ(a.state, SCENE_ASSET_IDLE) << a.path;  // kept for reuse
      }
    }
  }
}

TEST(CharScenePipeline, AnEquipmentChangeRepublishesWithTheNewTextures) {
  PipelineRig r;
  CharacterScene& s = r.pair[0];
  uint32_t err = 0;
  ASSERT_TRUE(character_scene_request(&s, 0, 2, 1, &r.c, &err)) << err;
  character_scene_show(&s, 1);
  int32_t frame = 0;
  ASSERT_GT(r.run(&frame, &err), 0) << err;
  EXPECT_EQ(s.instance->parts[0].enable[1], 0);
  // The cap is put on (an all-items load built its mesh).
  BoltOnSelection& sel = r.profile->careers[0][2].selection;
  sel.slots[2].flags |= CHAR_SCENE_WORN;
  ASSERT_TRUE(character_scene_refresh_equipment(&s, &sel, &r.c, &err)) << err;
  EXPECT_EQ(s.textures_ready, 0);
  EXPECT_EQ(s.equipment_published, 0);
  for (int i = 0; i < 4; ++i) {
    r.c.frame = frame++;
    ASSERT_TRUE(character_scene_pair_load_step(r.pair, &r.c, &err)) << err;
  }
  EXPECT_EQ(s.textures_ready, 1);
  EXPECT_EQ(s.equipment_published, 1);
  EXPECT_EQ(s.instance->parts[0].enable[1], 1);
  EXPECT_EQ(s.visible_parts, 3u);
  EXPECT_EQ(r.references(), 0);
  // Every worn item's textures are made again and join the running model.
  EXPECT_EQ(s.instance->texture_count, 6u);
  EXPECT_EQ(r.live_textures() - r.baseline_textures, 6);
  // Refused without a rider or with an unloaded catalogue.
  r.catalogue.content.loaded = 0;
  EXPECT_FALSE(character_scene_refresh_equipment(&s, &sel, &r.c, &err));
  EXPECT_EQ(err, 22u);
  r.catalogue.content.loaded = 1;
  ASSERT_TRUE(r.unload(&s));
  EXPECT_EQ(r.live_textures(), r.baseline_textures);
}

}  // namespace
