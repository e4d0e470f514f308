// The front end's 3D riders as the product installs them: the scene attach of a front-end
// process whose shell has its character set hangs the rider stage the rider screens use,
// speaking through the game's audio services, and the save screens' reset restarts the pair
// through the character scenes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "frontend/saves/memcard_screens.h"
#include "frontend/scene/char_scene_ops.h"
#include "frontend/scene/fe_rider_stage.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "ui/core/shell_context.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"

namespace {

TEST(ProductCharScene, TheAttachHangsARiderStageAndTheResetRestartsThePair) {
  ASSERT_EQ(product_assembly_install(), 0);
  const FrontScreenOps* ops = front_screen_ops();
  FrontEndProcess* p = static_cast<FrontEndProcess*>(calloc(1, sizeof(FrontEndProcess)));
  ASSERT_NE(p, nullptr);
  ShellSceneRecord scene = {};
  scene.base_view[0] = 2.0f;
  int model = 0;
  ShellCharacterSet characters = {};
  characters.models[0] = characters.models[1] = &model;
  ShellContext ctx = {};
  ctx.characters = &characters;
  p->ctx = &ctx;
  ASSERT_TRUE(ops->charscene_attach(ops->context, p, &scene));
  FeRiderStage* stage = fe_rider_stage(p);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(fe_rider_scene(p, 1), &char_scene_attachment_of(p)->pair[1]);
  EXPECT_EQ(stage->sound, static_cast<void*>(product_audio_services()));
  ASSERT_NE(stage->view, nullptr);
  EXPECT_EQ(stage->view->base[0], 2.0f);
  ASSERT_NE(stage->frame, nullptr);
  // A shell context without services cannot restart its riders.
  EXPECT_EQ(fe_scene_restart(p), 22);
  SaveloadSceneRestart installed = saveload_scene_restart_install(nullptr);
  EXPECT_EQ(installed, &fe_scene_restart);
  saveload_scene_restart_install(installed);
  EXPECT_TRUE(ops->charscene_release(ops->context, p, nullptr));
  EXPECT_EQ(p->rider_stage, nullptr);
  free(p);
}

}  // namespace
