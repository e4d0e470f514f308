// The surface effect tuning copies and the world holder's collision query users.
#include "scene/rider/rider_effect_resources.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/loop/game_module.h"
#include "game/world/world_holder.h"

namespace {

TEST(SurfaceEffectTuning, TemplateCloneAndFree) {
  static_assert(offsetof(SurfaceEffectTuning, wake_amount) == 72, "the wake's words");
  static_assert(offsetof(SurfaceEffectTuning, sparks) == 136 && offsetof(SurfaceEffectTuning, mode4_sparks) == 140,
                "the sparks' switches");
  static_assert((uint32_t)SURFACE_EFFECT_TABLE_BYTES == (uint32_t)GAME_MODULE_EFFECT_TABLE_SIZE, "the module's table holds one copy");
  std::vector<uint8_t> module(GAME_MODULE_EFFECT_TABLE_SIZE, 0xAB);
  // 3343 is one byte short of the table: 19 records of 176 bytes make 3344. The refusal with 22
  // has to come before any write, so the 0xAB fill is still there.
  EXPECT_EQ(surface_effect_tuning_template_copy(module.data(), 3343), 22);
  EXPECT_EQ(module[0], 0xAB);
  ASSERT_EQ(surface_effect_tuning_template_copy(module.data(), (uint32_t)module.size()), 0);
  EXPECT_EQ(memcmp(module.data(), kSurfaceEffectTemplate, module.size()), 0);
  // Changing the last byte makes the compare after the clone cover the module's own bytes to their
  // end, so a fresh copy of the template would not do.
  module[3343] = 7;
  void* slot = nullptr;
  ASSERT_EQ(surface_effect_tuning_clone(&slot, module.data()), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(memcmp(slot, module.data(), module.size()), 0);
  void* before = slot;
  // An occupied slot is refused with 16 and keeps its pointer; overwriting it would lose the first
  // copy.
  EXPECT_EQ(surface_effect_tuning_clone(&slot, module.data()), 16);
  EXPECT_EQ(slot, before);
  EXPECT_EQ(surface_effect_tuning_clone(nullptr, module.data()), 22);
  EXPECT_EQ(surface_effect_tuning_clone(&slot, nullptr), 22);
  const SurfaceEffectTuning* r = nullptr;
  ASSERT_EQ(surface_effect_tuning_record(slot, 18, &r), 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(r) - static_cast<const uint8_t*>(slot), 18 * 176);
  // Record 18 starts at byte 3168 and ends exactly at 3344, so 19 is the first index outside. The
  // pointer still held record 18 before this call, which shows that a refusal clears it.
  EXPECT_EQ(surface_effect_tuning_record(slot, 19, &r), 34);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(surface_effect_tuning_record(slot, -1, &r), 34);
  surface_effect_tuning_free(&slot);
  EXPECT_EQ(slot, nullptr);
  // The first free nulls the slot, so a second call finds nothing to do.
  surface_effect_tuning_free(&slot);
  surface_effect_tuning_free(nullptr);
}

struct Holder {
  // The zeroed memory gives a holder with no users that is not closing, so open is the one word a
  // bind still needs.
  WorldHolder* h = static_cast<WorldHolder*>(calloc(1, sizeof(WorldHolder)));
  Holder() { h->open = 1; }
  ~Holder() { free(h); }
};

TEST(WorldHolderUser, BindCountsTheUserAndUnbindGivesItBack) {
  Holder holder;
  WorldHolderUser a = {}, b = {};
  ASSERT_EQ(world_holder_user_bind(&a, holder.h), 0);
  EXPECT_EQ(a.holder, holder.h);
  EXPECT_NE(a.cache.entries, nullptr);
  EXPECT_EQ(holder.h->player, 1u);
  // A second bind of the same user must not count it again; the next bind, of b, brings the count
  // to 2 and not 3.
  EXPECT_EQ(world_holder_user_bind(&a, holder.h), 22);
  ASSERT_EQ(world_holder_user_bind(&b, holder.h), 0);
  EXPECT_EQ(holder.h->player, 2u);
  EXPECT_EQ(world_holder_user_unbind(&a), 0);
  EXPECT_EQ(a.holder, nullptr);
  EXPECT_EQ(a.cache.entries, nullptr);
  EXPECT_EQ(holder.h->player, 1u);
  // Unbinding an unbound user succeeds without taking from the count, which here is b's.
  EXPECT_EQ(world_holder_user_unbind(&a), 0);
  EXPECT_EQ(holder.h->player, 1u);
  EXPECT_EQ(world_holder_user_unbind(&b), 0);
  EXPECT_EQ(holder.h->player, 0u);
}

TEST(WorldHolderUser, ClosingFullAndMissingHoldersAreRefused) {
  Holder holder;
  WorldHolderUser u = {};
  holder.h->closing = 1;
  EXPECT_EQ(world_holder_user_bind(&u, holder.h), 22);
  holder.h->closing = 0;
  holder.h->open = 0;
  EXPECT_EQ(world_holder_user_bind(&u, holder.h), 22);
  holder.h->open = 1;
  EXPECT_EQ(world_holder_user_bind(&u, nullptr), 22);
  EXPECT_EQ(world_holder_user_bind(nullptr, holder.h), 22);
  // One more user would wrap the count to 0 and make a used holder look unused, so the bind gives
  // 132 and leaves the user without a workspace.
  holder.h->player = UINT32_MAX;
  EXPECT_EQ(world_holder_user_bind(&u, holder.h), 132);
  EXPECT_EQ(u.holder, nullptr);
  EXPECT_EQ(u.cache.entries, nullptr);
  EXPECT_EQ(holder.h->player, UINT32_MAX);
  // A record that still holds a workspace counts as bound.
  holder.h->player = 0;
  ASSERT_EQ(world_holder_user_bind(&u, holder.h), 0);
  // The copy has the same workspace pointers as u, so only u is unbound at the end.
  WorldHolderUser copy = u;
  copy.holder = nullptr;
  EXPECT_EQ(world_holder_user_bind(&copy, holder.h), 22);
  EXPECT_EQ(holder.h->player, 1u);
  EXPECT_EQ(world_holder_user_unbind(&u), 0);
}

// A workspace that cannot be made gives its code back with the user uncounted, so the holder
// can still close.
TEST(WorldHolderUser, AFailedWorkspaceGivesTheCountBack) {
  Holder holder;
  WorldHolderUser u = {};
  // With entries still null the record passes as unbound, and the leftover bucket array then makes
  // the workspace fail. The failed bind leaves buckets null, so the same record can be bound right
  // after.
  u.cache.buckets = static_cast<TerrainSampleEntry**>(calloc(1, sizeof(TerrainSampleEntry*)));
  EXPECT_EQ(world_holder_user_bind(&u, holder.h), 22);
  EXPECT_EQ(holder.h->player, 0u);
  EXPECT_EQ(u.holder, nullptr);
  EXPECT_EQ(u.cache.buckets, nullptr);
  ASSERT_EQ(world_holder_user_bind(&u, holder.h), 0);
  EXPECT_EQ(world_holder_user_unbind(&u), 0);
  EXPECT_EQ(holder.h->player, 0u);
}

}  // namespace
