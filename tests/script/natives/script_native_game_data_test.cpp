// The natives' game-data entries over a loaded service reached through the game module's
// services: sections, options, the collected entry and collecting, the message contact.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "host/platform/thread.h"
#include "script/natives/script_natives.h"
#include "tests/support/game_module_double.h"

namespace {

// A service as a finished load leaves it, owned by this thread.
struct LoadedData {
  GameDataService service = {};
  // Zeroed memory owned by this struct and freed in its destructor; the service just points at it.
  ProfileState* profile = (ProfileState*)calloc(1, sizeof(ProfileState));
  SessionState* session = (SessionState*)calloc(1, sizeof(SessionState));
  GameOptions options = {{0x00C00025u, 0, 0, 0}};
  GameDataContext context = {};
  // The service needs non-null section pointers, so the addresses of two bytes mark sections 0 and
  // 10 as present. Section 11 stays null and answers 120.
  uint8_t present[2] = {1, 1};
  ModuleDouble module;
  ModuleLinks links = {};
  GameModuleDoubleScope doubles;
  ScriptNativeNeighbourOps ops = *script_native_neighbours_unbuilt();
  LoadedData() {
    service.owner = platform_thread_identity();
    service.loaded = 1;
    service.profile = profile;
    service.session = session;
    context = {&options, profile};
    service.active_context = &context;
    service.options = &options;
    service.sections[0] = &present[0];
    service.sections[10] = &present[1];
    links.services.game_data = &service;
    module.links = &links;
    // These fields lead to one career record. Character slot 2 picks players[2], whose character 3
    // selects careers[0][3], and the course offset 1 is added to the set number.
    profile->player_order[0] = 0;
    profile->players[0].port = 0;
    profile->players[2].character = 3;
    profile->character_slot = 2;
    profile->course_offset = 1;
    // The table is filled but not installed; the test calls its entries directly.
    script_natives_game_data_fill(&ops);
  }
  ~LoadedData() {
    free(session);
    free(profile);
  }
};

TEST(ScriptNativeGameData, EntriesReachTheServiceOfTheGameModule) {
  LoadedData d;
  EXPECT_EQ(d.ops.game_data_section(nullptr, &d.module, 0), 0);
  EXPECT_EQ(d.ops.game_data_section(nullptr, &d.module, 10), 0);
  EXPECT_EQ(d.ops.game_data_section(nullptr, &d.module, 11), 120) << "absent";
  uint32_t options = 0;
  ASSERT_EQ(d.ops.game_options(nullptr, &d.module, &options), 0);
  EXPECT_EQ(options, 0x00C00025u);
  ASSERT_EQ(d.ops.collectible_set(nullptr, &d.module, 4, 9), 0);
  // Set 4 plus the course offset 1 gives entry 5, and collectible 9 is bit 9 of its first word.
  EXPECT_EQ(d.profile->careers[0][3].collected[5].bits[0], 1u << 9);
  uint8_t count = 0;
  uint32_t bits[2] = {};
  ASSERT_EQ(d.ops.collected_entry(nullptr, &d.module, 4, &count, bits), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(bits[0], 1u << 9);
  // Set 22 is out of range, which is a different answer from data that is absent.
  EXPECT_EQ(d.ops.collected_entry(nullptr, &d.module, 22, &count, bits), 34);
  // Character 10 has no career to reach. Reading the entry then answers 120, while collecting
  // answers 34.
  d.profile->players[2].character = 10;
  EXPECT_EQ(d.ops.collected_entry(nullptr, &d.module, 4, &count, bits), 120);
  EXPECT_EQ(d.ops.collectible_set(nullptr, &d.module, 4, 9), 34);
  int32_t request = 0;
  EXPECT_EQ(d.ops.message_contact(nullptr, &d.module, &request), 0);
  EXPECT_EQ(d.module.message_contacts, 1u);
  // Without links or a service: nothing to reach.
  d.links.services.game_data = nullptr;
  EXPECT_EQ(d.ops.game_data_section(nullptr, &d.module, 0), 120);
  EXPECT_EQ(d.ops.collectible_set(nullptr, &d.module, 4, 9), 120);
  EXPECT_EQ(d.ops.message_contact(nullptr, &d.module, &request), 120);
  EXPECT_EQ(d.ops.game_options(nullptr, nullptr, &options), 120);
}

}  // namespace
