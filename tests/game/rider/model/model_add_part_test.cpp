#include <gtest/gtest.h>

#include <vector>

#include "files/scene_assets.h"
#include "game/rider/model/rider_model.h"
#include "tests/support/model_pack_writer.h"

namespace {

// A part from a scene asset joins the group of its channel in its pass; an asset not
// loaded, an instance without rider model or a damaged pack is refused with 22.
TEST(ModelAddPart, JoinsTheGroupOfItsChannel) {
  const ModelRiderLoaderOps* before = model_rider_loader_install(rider_model_loader_ops());
  ModelPackSpec spec;
  spec.parts = {model_pack_part("body", 4, 2), model_pack_part("cap", 4, 2), model_pack_part("board", 7, 1)};
  std::vector<uint8_t> bytes = model_pack_bytes(spec);
  std::vector<uint8_t> damaged = bytes;
  for (int i = 0; i < 12; ++i) damaged[(size_t)i] = 0xEE;  // the header
  ModelInstance* bare = nullptr;
  ModelInstance* m = nullptr;
  RiderModel* model = nullptr;
  ASSERT_TRUE(model_instance_create(&bare));
  ASSERT_TRUE(model_instance_create(&m));
  ASSERT_EQ(rider_model_attach(m, 8, 1, &model), 0);
  SceneAsset asset = {};
  asset.data = bytes.data();
  asset.size = (int32_t)bytes.size();
  asset.state = SCENE_ASSET_IN_USE;
  SceneAsset loading = asset;
  loading.state = SCENE_ASSET_LOADING;
  SceneAsset bad = asset;
  bad.data = damaged.data();
  struct Case {
    ModelInstance* instance;
    const SceneAsset* asset;
    const char* mesh;
    uint32_t pass;
    int ok;
    int32_t channel, error;
  } cases[] = {
      {m, &asset, "body", 0, 1, 4, 0},     {m, &asset, "cap", 1, 1, 4, 0},  {m, &asset, "board", 0, 1, 7, 0},
      {m, &asset, "hat", 0, 1, -1, 0},     {m, &loading, "body", 0, 0, -1, 22}, {bare, &asset, "body", 0, 0, -1, 22},
      {m, &bad, "body", 0, 0, -1, 22},     {m, nullptr, "body", 0, 0, -1, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mesh);
    int32_t channel = 99, error = 99;
    EXPECT_EQ(model_instance_add_part(c.instance, c.asset, c.mesh, c.pass, &channel, &error), c.ok);
    EXPECT_EQ(channel, c.channel);
    EXPECT_EQ(error, c.error);
  }
  ASSERT_EQ(model->assembly.group_count, 2u);
  EXPECT_EQ(model->assembly.groups[0].pass_flags, 3u);  // body in pass 0, cap in pass 1
  model_instance_free(m);
  model_instance_free(bare);
  model_rider_loader_install(before);
}

}  // namespace
