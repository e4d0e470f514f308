// The scene's camera record entry the product installs: the game module's camera record
// comes out as the camera tuning's defaults.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "programs/assembly/product_assembly.h"
#include "scene/camera/camera_tuning.h"

namespace {

// Finds the table by its name among the installed views. The cast from the untyped pointer is
// unchecked, so the name match is all that vouches for the type; null means no such table.
const GameSceneOps* installed_scene() {
  const ProductTableView* views = nullptr;
  uint32_t n = product_table_views(&views);
  for (uint32_t i = 0; i < n; ++i)
    if (std::string(views[i].table) == "GameSceneOps") return static_cast<const GameSceneOps*>(views[i].product);
  return nullptr;
}

TEST(ProductCamera, TheModulesCameraRecordIsTheTuningDefaults) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameSceneOps* scene = installed_scene();
  ASSERT_NE(scene, nullptr);
  GameModule* module = (GameModule*)malloc(sizeof(GameModule));
  ASSERT_NE(module, nullptr);
  // The 0x5A fill makes a byte the entry fails to write show up in the compare below, which covers
  // only the first sizeof(CameraTuning) bytes of the record.
  memset(module->camera_record, 0x5A, sizeof module->camera_record);
  scene->camera_record_init(scene->context, module->camera_record, sizeof module->camera_record);
  CameraTuning expected;
  camera_tuning_defaults(&expected);
  EXPECT_EQ(0, memcmp(&expected, module->camera_record, sizeof expected));
  const CameraTuning* t = reinterpret_cast<const CameraTuning*>(module->camera_record);
  // Two fixed values are checked as well, because the compare alone would still pass if the
  // defaults changed on both sides.
  EXPECT_EQ(61, t->default_shot[0]);
  EXPECT_EQ(300.92493f, t->profiles[CAMERA_PROFILE_MIDDLE].distance_base);
  // A record too small for the tuning is left alone.
  uint8_t small[64];
  memset(small, 0x5A, sizeof small);
  testing::internal::CaptureStderr();
  // The entry can refuse only by the size passed, here 64; it reports that size on stderr.
  scene->camera_record_init(scene->context, small, sizeof small);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("CAMERA_RECORD_FAILURE size=64"), std::string::npos) << err;
  EXPECT_EQ(0x5A, small[0]);
  free(module);
}

}  // namespace
