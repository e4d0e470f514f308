// The gameplay loader's begin words over the product's records: where each word comes from,
// the refusals while a record is missing or still held, and the roster selection.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "files/boot/boot_service.h"
#include "files/gamedata/game_data.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/world/world_holder.h"
#include "gfx/world/region_grid.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_host.h"

namespace {

// The records the words are drawn from: a game module with its links and boot service, a
// loaded game data service with a session whose event set-up is made, and stand-in words for
// the sound services, the bank slot tables and the script host (the begin only hands them on).
struct BeginRig {
  GameModule* game = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
  GameplayModule* module = static_cast<GameplayModule*>(calloc(1, sizeof(GameplayModule)));
  BootService* boot = static_cast<BootService*>(calloc(1, sizeof(BootService)));
  ModuleLinks links = {};
  GameplayModuleCourse course = {};
  GameDataService data = {};
  ProfileState profile = {};
  SessionState session = {};
  int32_t priority = 3;
  alignas(16) uint8_t audio[64] = {}, anim[64] = {}, sounds[64] = {}, setup[64] = {}, host[64] = {};

  BeginRig() {
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data.profile = &profile;
    data.session = &session;
    session.event_setup = reinterpret_cast<EventSetup*>(setup);
    links.services.module = game;
    links.services.game_data = &data;
    links.services.read_priority = &priority;
    links.boot = boot;
    boot->sound.system = reinterpret_cast<AudioServices*>(audio);
    boot->anim_slots = reinterpret_cast<AnimBankSlots*>(anim);
    boot->sound_slots = reinterpret_cast<SoundBankSlots*>(sounds);
    game->script_host = reinterpret_cast<ScriptHost*>(host);
    module->game = game;
    module->links = &links;
    module->boot = boot;
  }
  ~BeginRig() {
    world_holder_record_release(game->world_holder);  // as the module's release does
    free(game);
    free(module);
    free(boot);
  }
  int words(GameplayLoaderBegin* out) { return product_gameplay_begin_words(&course, module, out); }
};

TEST(ProductBeginWords, EveryWordComesFromItsRecord) {
  BeginRig r;
  GameplayLoaderBegin b;
  ASSERT_EQ(r.words(&b), 0);
  EXPECT_EQ(b.context, &r.module->context);
  // The holder the module's record holds, made by the first start and kept for the next.
  WorldHolder* holder = world_holder_of_record(r.game->world_holder);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(b.world_holder, (void*)holder);
  EXPECT_EQ(holder->open, 0u);
  GameplayLoaderBegin again;
  ASSERT_EQ(r.words(&again), 0);
  EXPECT_EQ(again.world_holder, (void*)holder) << "a later start takes the same holder";
  ASSERT_NE(b.region_record, nullptr);
  const RegionTable* region = static_cast<const RegionTable*>(b.region_record);
  EXPECT_EQ(region->subscribers.head, nullptr);
  EXPECT_EQ(region->lights, nullptr);
  ASSERT_NE(b.links, nullptr);
  const GameplayLoaderLinks& k = *b.links;
  EXPECT_EQ(k.context, &r.module->context);
  EXPECT_EQ(k.script_resources, (void*)r.game->script_host);
  EXPECT_EQ(k.sound_system, (void*)r.audio);
  EXPECT_EQ(k.sound_service, (void*)r.audio);
  EXPECT_EQ(k.game_data, (void*)&r.data);
  EXPECT_EQ(k.session_state, (void*)&r.session);
  EXPECT_EQ(k.profile_state, (void*)&r.profile);
  EXPECT_EQ(k.anim_slots, (void*)r.anim);
  EXPECT_EQ(k.sound_slots, (void*)r.sounds);
  EXPECT_EQ(b.module_link_a, (void*)&r.links.services);
  EXPECT_EQ(b.module_link_b, &r.priority);
  ASSERT_NE(b.identity_a, nullptr);
  ASSERT_NE(b.identity_b, nullptr);
  EXPECT_NE(b.identity_a, b.identity_b);
  const auto* roster = static_cast<const ProductRosterSelection*>(b.roster);
  ASSERT_NE(roster, nullptr);
  EXPECT_EQ(roster->count, 1u);
  EXPECT_EQ(roster->items, &r.session.players[0]);
  EXPECT_EQ(roster->setup, r.session.event_setup);
  EXPECT_EQ(roster->owner, roster);
}

// Each missing record refuses with its code and leaves no word behind.
TEST(ProductBeginWords, RefusesWhileARecordIsMissingOrHeld) {
  struct Case {
    const char* name;
    void (*spoil)(BeginRig&);
    int want;
  };
  const Case cases[] = {
      {"no game module", [](BeginRig& r) { r.module->game = nullptr; }, ZARN_EINVAL},
      {"no links", [](BeginRig& r) { r.module->links = nullptr; }, ZARN_EINVAL},
      {"no boot service", [](BeginRig& r) { r.module->boot = nullptr; }, ZARN_EINVAL},
      {"another boot service", [](BeginRig& r) { r.links.boot = nullptr; }, ZARN_EINVAL},
      {"a load holds the loader", [](BeginRig& r) { r.course.module = r.module; }, ZARN_EBUSY},
      {"no game data", [](BeginRig& r) { r.links.services.game_data = nullptr; }, ZARN_ENODATA},
      {"no read priority", [](BeginRig& r) { r.links.services.read_priority = nullptr; }, ZARN_ENODATA},
      {"no script host", [](BeginRig& r) { r.game->script_host = nullptr; }, ZARN_ENODATA},
      {"no sound services", [](BeginRig& r) { r.boot->sound.system = nullptr; }, ZARN_ENODATA},
      {"no animation slots", [](BeginRig& r) { r.boot->anim_slots = nullptr; }, ZARN_ENODATA},
      {"no sound slots", [](BeginRig& r) { r.boot->sound_slots = nullptr; }, ZARN_ENODATA},
      {"no event set-up", [](BeginRig& r) { r.session.event_setup = nullptr; }, ZARN_ENODATA},
      {"game data not loaded", [](BeginRig& r) { r.data.loaded = 0; }, -1},
  };
  for (const Case& c : cases) {
    BeginRig r;
    c.spoil(r);
    GameplayLoaderBegin b;
    b.context = &r.module->context;
    const int rc = r.words(&b);
    if (c.want < 0)
      EXPECT_NE(rc, 0) << c.name;
    else
      EXPECT_EQ(rc, c.want) << c.name;
    EXPECT_EQ(b.context, nullptr) << c.name;
    EXPECT_EQ(b.links, nullptr) << c.name;
    EXPECT_EQ(world_holder_of_record(r.game->world_holder), nullptr) << c.name << ": no holder made";
  }
  BeginRig r;
  EXPECT_EQ(product_gameplay_begin_words(nullptr, r.module, nullptr), ZARN_EINVAL);
}

// A region record a world still subscribes to is a load that has not closed: the next begin
// waits for it, and goes on once the subscription is gone.
TEST(ProductBeginWords, AHeldRegionRecordRefusesTheNextBegin) {
  BeginRig r;
  GameplayLoaderBegin b;
  ASSERT_EQ(r.words(&b), 0);
  auto* region = static_cast<RegionTable*>(b.region_record);
  RegionSubscriber node = {};
  region->subscribers.head = &node;
  EXPECT_EQ(r.words(&b), ZARN_EBUSY);
  region->subscribers.head = nullptr;
  EXPECT_EQ(r.words(&b), 0);
  EXPECT_EQ(b.region_record, region);
}

}  // namespace
