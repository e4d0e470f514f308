// The shell's entries over the sound system and the console executable: the loading page's
// sound over a created sound system's loading-screen bank, the shell's sound holder and
// pads, and the error tables the game module's start builds.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/loop/game_module_start.h"
#include "game/loop/game_neighbours.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/media/game_tables.h"
#include "host/services/tick_thread.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/xbe_builder.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_manager.h"
#include "ui/shell/loading_modules.h"
#include "ui/shell/loading_pictures.h"

namespace {

struct ProductShellSound : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(product_assembly_install(), 0);
  }
};

SoundSlot* slot_of(SoundSystem* s, int32_t handle) {
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].id == handle) return &s->host.slots[i];
  return nullptr;
}

}  // namespace

TEST_F(ProductShellSound, TheLoadingSoundPlaysTheLoadingBankAtItsMixLevelAndFadesOut) {
  EXPECT_EQ(loading_sound_ops(), product_loading_sound_ops());
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  SoundSystem* s = rig.audio->sound_system;
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->host.banks.slots[SOUND_LOADING_BANK_SLOT].state, 1);
  s->mix_levels[7] = 0.5f;
  const int32_t depth = s->host.params.depth;
  ShellSoundHolder holder = {s, nullptr, nullptr, nullptr, nullptr, -1};
  LoadingSound sound = {};
  int err = 0;
  ASSERT_TRUE(loading_sound_start(&sound, &holder, &err)) << err;
  EXPECT_GE(holder.loading_sound, 0);
  EXPECT_EQ(sound.slot_taken, 1u);
  EXPECT_EQ(s->host.params.depth, depth);  // the pushed frame is popped again
  SoundSlot* slot = slot_of(s, holder.loading_sound);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->bank, s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index);
  EXPECT_EQ(slot->instrument, 13);
  EXPECT_EQ(slot->base_volume, 127);
  EXPECT_EQ(slot->volume_scale_ptr, &s->mix_levels[7]);  // the loading sound follows its mix level
  // The stop hands the instance a one-second fade to silence, after which the slot closes.
  ASSERT_TRUE(loading_sound_stop(&sound, &err)) << err;
  EXPECT_EQ(holder.loading_sound, -1);
  EXPECT_EQ(slot->culled, 1);
  EXPECT_EQ(slot->fade_ticks, 100u);
  EXPECT_EQ(slot->fade_target, -1);
  EXPECT_FALSE(loading_sound_stop(&sound, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_TRUE(rig.teardown());
}

TEST_F(ProductShellSound, TheLoadingSoundIsRefusedByARecordThatIsNotTheLiveOneAndWithoutTheLoadingBank) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  SoundSystem* s = rig.audio->sound_system;
  const LoadingSoundOps* ops = product_loading_sound_ops();
  int32_t handle = 0;
  uint32_t second = 0, taken = 0, stopped = 0;
  SoundSystem other = {};
  EXPECT_EQ(ops->start(ops->context, &other, &handle, &second, &taken), ZARN_EINVAL);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(ops->stop(ops->context, &other, 3, &stopped), ZARN_EINVAL);
  s->host.busy = 1;
  EXPECT_EQ(ops->start(ops->context, s, &handle, &second, &taken), ZARN_EBUSY);
  s->host.busy = 0;
  // Without the loaded bank nothing plays and no slot is taken.
  s->host.banks.slots[SOUND_LOADING_BANK_SLOT].state = 0;
  const int32_t depth = s->host.params.depth;
  EXPECT_NE(ops->start(ops->context, s, &handle, &second, &taken), 0);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(s->host.params.depth, depth);
  s->host.banks.slots[SOUND_LOADING_BANK_SLOT].state = 1;
  // A handle no slot holds has nothing to stop.
  EXPECT_EQ(ops->stop(ops->context, s, 12345, &stopped), 0);
  EXPECT_EQ(stopped, 1u);
  EXPECT_TRUE(rig.teardown());
}

TEST_F(ProductShellSound, TheShellsHolderAndPadsAreSetAtTheLinkSetup) {
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  ModuleLinks links = {};
  int holder = 0;
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  ShellContext* shell = product_shell_context();
  ASSERT_NE(shell, nullptr);
  ASSERT_NE(shell->sound, nullptr);
  EXPECT_EQ(shell->sound->loading_sound, -1);
  EXPECT_EQ(shell->sound->system, sound_system_live(product_audio_services()));
  EXPECT_EQ(shell->sound->channels, product_audio_services()->device.group);
  ASSERT_NE(shell->pad_count, nullptr);
  EXPECT_EQ(*shell->pad_count, 4u);
  ASSERT_NE(shell->pads, nullptr);
  EXPECT_EQ(shell->pads[3].input_map, &product_state()->game.input_maps.maps[0].program);
  // The start-up movies' clock is the engine's tick thread while it runs, and none before
  // or after (the links are put back whatever fails).
  struct TickLinks {
    AudioFrontendLinks* links = &product_audio_services()->frontend;
    AudioFrontendLinks saved = *links;
    ~TickLinks() {
      *links = saved;
      product_shell_sound_refresh();
    }
  } ticks;
  EXPECT_EQ(shell->sound->ticks, nullptr);
  TickThread tick = {};
  ticks.links->tick_thread = &tick;
  ticks.links->tick_thread_ready = 1;
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  EXPECT_EQ(shell->sound->ticks, &tick);
  ticks.links->tick_thread_ready = 0;
  product_shell_sound_refresh();
  EXPECT_EQ(shell->sound->ticks, nullptr);
}

TEST_F(ProductShellSound, TheErrorTablesAreTheMapGraphicsNameRecordOfTheExecutable) {
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  std::vector<uint8_t> exe = xbe_build();
  LocationTable expected;
  ASSERT_EQ(location_table_read(&expected, exe.data(), exe.size()), 0);
  alignas(16) uint8_t tables[GAME_ERROR_TABLES_SIZE];
  memset(tables, 0x5A, sizeof tables);
  ASSERT_EQ(ui->error_tables_build(ui->context, tables, sizeof tables, exe.data(), exe.size()), 0);
  EXPECT_EQ(memcmp(tables, &expected, sizeof expected), 0);
  // A record of another size, or an image that does not parse, leaves the tables alone.
  uint8_t small_tables[1024];
  EXPECT_EQ(ui->error_tables_build(ui->context, small_tables, sizeof small_tables, exe.data(), exe.size()),
            ZARN_EINVAL);
  std::vector<uint8_t> large_tables(GAME_ERROR_TABLES_SIZE + 1);
  EXPECT_EQ(ui->error_tables_build(ui->context, large_tables.data(), (uint32_t)large_tables.size(), exe.data(),
                                   exe.size()),
            ZARN_EINVAL);
  memset(tables, 0x5A, sizeof tables);
  std::vector<uint8_t> broken(exe.begin(), exe.begin() + 64);
  EXPECT_NE(ui->error_tables_build(ui->context, tables, sizeof tables, broken.data(), broken.size()), 0);
  EXPECT_EQ(tables[0], 0x5A);
  EXPECT_EQ(tables[GAME_ERROR_TABLES_SIZE - 1], 0x5A);
}

TEST_F(ProductShellSound, TheLoadingModulesReachTheLauncherAndThePagesThroughTheShell) {
  const LoadingNeighbourOps* n = loading_neighbour_ops();
  EngineProcess* made = nullptr;
  int err = 0;
  // The launcher's creator is built: a launch without links is refused as such, not as unbuilt.
  LaunchContext empty = {};
  EXPECT_EQ(n->launcher_create(n->context, &empty, &made, &err), 0);
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_EQ(n->page_create_menu(n->context, &empty, &made, &err), 0);
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_EQ(n->page_create_race(n->context, &empty, &made, &err), 0);
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_EQ(made, nullptr);
}
