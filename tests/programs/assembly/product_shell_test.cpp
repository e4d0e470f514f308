// The front-end shell's entries in the product: the link set-up, the close of the links'
// processes, the engine's stop lines without a front end and the game settings words.
#include <gtest/gtest.h>

#include "enginehost/engine/engine_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/game_module_link.h"
#include "files/saves/save_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "ui/core/shell_context.h"

namespace {

int g_destroys = 0;
uint64_t destroy(EngineProcess*) {
  ++g_destroys;
  return engine_result(0, 1, ENGINE_RESULT_DONE_SHIFT);
}

TEST(ProductShell, TheLinkSetupMakesOneShellOverTheLinksServicesAndRefusesAnotherHolder) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  ModuleLinks links = {};
  int holder = 0, other = 0;
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  ShellContext* shell = product_shell_context();
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->services, &links.services);
  EXPECT_EQ(shell->movie_bits, 0u);  // the shell state waits for the scene record
  links.frontend_holder = &holder;
  EXPECT_EQ(ui->frontend_link_setup(ui->context, &links, &other), ZARN_EBUSY);
  EXPECT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  EXPECT_EQ(product_shell_context(), shell);
  EXPECT_EQ(ui->frontend_link_setup(ui->context, nullptr, &holder), ZARN_EINVAL);
}

TEST(ProductShell, AnotherProcessOfTheLinksClosesThroughItsDestroySlot) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  ModuleLinks links = {};
  EngineProcessOps ops = {};
  ops.destroy = destroy;
  EngineProcess process = {};
  process.ops = &ops;
  links.frontend_a = &process;
  g_destroys = 0;
  uint64_t r = ui->frontend_close(ui->context, &links, &process);
  EXPECT_TRUE(engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT));
  EXPECT_EQ(g_destroys, 1);
  ops.destroy = nullptr;
  EXPECT_EQ(engine_result_error(ui->frontend_close(ui->context, &links, &process)), ZARN_ENOTSUP);
  EXPECT_EQ(engine_result_error(ui->frontend_close(ui->context, &links, nullptr)), ZARN_EINVAL);
}

TEST(ProductShell, TheStopLinesWithoutAFrontEndAreAllZero) {
  ASSERT_EQ(product_assembly_install(), 0);
  const FrontEndOps* fe = product_state()->engine.front_end;
  FrontEndProgress p;
  memset(&p, 0x5A, sizeof p);
  fe->front_end_progress(fe->context, &p);
  EXPECT_EQ(p.exists, 0u);
  EXPECT_EQ(p.worker, 0u);
  EXPECT_EQ(p.start, 0u);
  EXPECT_EQ(p.movie_error, 0);
  MovieProgress m;
  memset(&m, 0x5A, sizeof m);
  fe->movie_progress(fe->context, &m);
  EXPECT_EQ(m.open, 0u);
  EXPECT_EQ(m.path, nullptr);
}

TEST(ProductShell, TheSavesBackupAndTheGameDataDefaultsAreTheShellsWords) {
  ASSERT_EQ(product_assembly_install(), 0);
  GameOptions o = {{0x11u, 0x22u, 0, 0}};
  save_neighbours()->game_settings_backup(&o);
  EXPECT_EQ(o.words[2], 0x11u);
  EXPECT_EQ(o.words[3], 0x22u);
  GameOptions d = {};
  game_module_link()->game_options_set_defaults(&d, 2);
  EXPECT_EQ(d.words[0] & 0x3FFFFFFFu & ~0x01C00000u, 0x12000000u | 0x71AAAu | 0x100000u);
  EXPECT_EQ(d.words[1], 4u);
  EXPECT_EQ(d.words[2], d.words[0]);
  EXPECT_EQ(d.words[3], d.words[1]);
}

}  // namespace
