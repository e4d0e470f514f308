// The world bank requests over a created sound system whose bank loads run at once from
// the served course banks: the path from the world base directory, the bank in place
// answered as loaded, another name unloading it first, the refusals, and slot 13 kept.
#include "audio/game/world_bank.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Loads run synchronously, so a request that queued one finds it loaded next time.
struct SyncLoads {
  SoundFrameOps ops = *sound_frame_ops_unbuilt();
  std::vector<std::string> paths;
  static int load(void* c, SoundBankLoader*, BankSlotTable* table, FileService* files, uint32_t slot,
                  const char* path, int32_t priority, int32_t* taken) {
    static_cast<SyncLoads*>(c)->paths.push_back(path);
    int error = 0;
    if (!sound_bank_slot_load_file(table, slot, path, files, priority, taken, &error)) return error ? error : 5;
    return 0;
  }
  SyncLoads() {
    ops.context = this;
    ops.bank_load = load;
  }
};

struct WorldBankTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  SyncLoads loads;
  const SoundFrameOps* kept = nullptr;
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    std::vector<XisoInputFile> files = sound_system_files();
    const std::vector<uint8_t> bank = sound_instrument_bank({{SoundLayerSpec{}}});
    files.push_back(XisoInputFile{"data/audio/world/town.bnk", bank});
    files.push_back(XisoInputFile{"data/audio/world/city.bnk", bank});
    ASSERT_TRUE(rig.start(files));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    kept = sound_frame_ops_install(&loads.ops);
    s->world_banks.state = SOUND_WORLD_BANKS_LOADED;
    strcpy(s->world_banks.base_path, "audio/world/");
    s->world_banks.base_path_set = 1;
  }
  void TearDown() override {
    if (s) {
      int32_t done = 0;
      for (int i = 0; i < 100 && !done; ++i) sound_bank_slot_unload(&s->host.banks, SOUND_WORLD_BANK_SLOT, &done);
    }
    sound_frame_ops_install(kept);
  }
  BankSlot& slot(uint32_t i) { return s->host.banks.slots[i]; }
};

TEST_F(WorldBankTest, ABankLoadsOnceAndAnotherNameUnloadsItFirst) {
  const int32_t loading_blob = slot(SOUND_LOADING_BANK_SLOT).blob_index;
  int32_t state = 0;
  EXPECT_EQ(sound_world_bank_request(s, "town", &state), 0);
  EXPECT_EQ(state, -1);
  EXPECT_EQ(loads.paths, (std::vector<std::string>{"data/audio/world/town.bnk"}));
  EXPECT_EQ(sound_world_bank_request(s, "town", &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(slot(SOUND_WORLD_BANK_SLOT).state, 1);
  EXPECT_EQ(loads.paths.size(), 1u);  // the bank in place is not asked for again
  // The slot's latched load error comes before anything else.
  slot(SOUND_WORLD_BANK_SLOT).load_error = ZARN_EILSEQ;
  EXPECT_EQ(sound_world_bank_request(s, "town", &state), ZARN_EILSEQ);
  EXPECT_EQ(state, -1);
  slot(SOUND_WORLD_BANK_SLOT).load_error = 0;
  EXPECT_EQ(sound_world_bank_request(s, "city", &state), 0);
  EXPECT_EQ(state, -1);
  EXPECT_EQ(loads.paths.back(), "data/audio/world/city.bnk");
  EXPECT_STREQ(s->world_banks.name, "city");
  EXPECT_EQ(sound_world_bank_request(s, "city", &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(loads.paths.size(), 2u);
  EXPECT_EQ(slot(SOUND_LOADING_BANK_SLOT).state, 1);  // slot 13 is never touched
  EXPECT_EQ(slot(SOUND_LOADING_BANK_SLOT).blob_index, loading_blob);
}

TEST_F(WorldBankTest, TheRefusals) {
  int32_t state = 0;
  EXPECT_EQ(sound_world_bank_request(nullptr, "town", &state), ZARN_EINVAL);
  EXPECT_EQ(sound_world_bank_request(s, std::string(32, 'n').c_str(), &state), ZARN_EINVAL);
  EXPECT_EQ(state, -1);
  // 31 characters are taken (the bank is not on the disc, so its load fails).
  EXPECT_NE(sound_world_bank_request(s, std::string(31, 'n').c_str(), &state), ZARN_EINVAL);
  EXPECT_EQ(loads.paths.size(), 1u);
  s->world_banks.state = 1;
  EXPECT_EQ(sound_world_bank_request(s, "town", &state), ZARN_ENODATA);
  s->world_banks.state = SOUND_WORLD_BANKS_LOADED;
  s->retired = 1;
  EXPECT_EQ(sound_world_bank_request(s, "town", &state), ZARN_EBUSY);
  s->retired = 0;
  s->world_banks.base_path_set = 0;
  EXPECT_EQ(sound_world_bank_request(s, "town", &state), ZARN_ENODATA);
  s->world_banks.base_path_set = 1;
  memset(s->world_banks.base_path, 'b', SOUND_WORLD_BASE_BYTES - 1);
  s->world_banks.base_path[SOUND_WORLD_BASE_BYTES - 1] = 0;
  EXPECT_EQ(sound_world_bank_request(s, "town", &state), ZARN_EOVERFLOW);
  EXPECT_EQ(loads.paths.size(), 1u);
  strcpy(s->world_banks.base_path, "audio/world/");
  slot(SOUND_WORLD_BANK_SLOT).load_error = ZARN_EILSEQ;
  EXPECT_EQ(sound_world_bank_request(s, "town", &state), ZARN_EILSEQ);
  slot(SOUND_WORLD_BANK_SLOT).load_error = 0;
}

}  // namespace
