/*
 * Checks a fixed table of callback and argument pairs through its add and remove calls, reading
 * hooks.pairs directly to see which place was used. A callback is held at most once, whatever its
 * argument, and takes the first free pair when it is not there yet. The return code and registered
 * answer different questions: a full table returns 0 with registered at 0, while a callback held
 * with another argument returns ZARN_EBUSY.
 */
#include "game/loop/game_module_retire_hooks.h"

#include <gtest/gtest.h>

#include "host/common/status.h"

namespace {

int hook_a(void*) { return 0; }
int hook_b(void*) { return 0; }

TEST(GameModuleRetireHooks, ACallbackIsKeptOnceWithItsArgument) {
  GameModuleRetireHooks hooks = {};
  int x = 0, y = 0, registered = -1;
  EXPECT_EQ(game_module_add_retire_hook(&hooks, hook_a, &x, &registered), 0);
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(game_module_add_retire_hook(&hooks, hook_a, &x, &registered), 0);
  EXPECT_EQ(registered, 1) << "already there with the same argument";
  EXPECT_EQ(hooks.pairs[1].fn, nullptr) << "not taken twice";
  // The callback alone is the key: hook_a is held with &x, so asking for it with &y is a conflict
  // and not a second entry.
  EXPECT_EQ(game_module_add_retire_hook(&hooks, hook_a, &y, &registered), ZARN_EBUSY);
  EXPECT_EQ(registered, 0);
  EXPECT_EQ(game_module_add_retire_hook(&hooks, hook_b, &y, &registered), 0);
  EXPECT_EQ(hooks.pairs[1].fn, hook_b);
  // A freed pair is the first free one again.
  EXPECT_EQ(game_module_remove_retire_hook(&hooks, hook_a, &x), 0);
  EXPECT_EQ(game_module_add_retire_hook(&hooks, hook_a, &y, &registered), 0);
  EXPECT_EQ(hooks.pairs[0].fn, hook_a);
  EXPECT_EQ(hooks.pairs[0].argument, &y);
  // A hole before a registered pair is not taken by that pair again.
  EXPECT_EQ(game_module_remove_retire_hook(&hooks, hook_a, &y), 0);
  EXPECT_EQ(game_module_add_retire_hook(&hooks, hook_b, &y, &registered), 0);
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(hooks.pairs[0].fn, nullptr);
  EXPECT_EQ(game_module_add_retire_hook(&hooks, hook_b, &x, &registered), ZARN_EBUSY)
      << "found past the hole";
  // Removing a pair that is not there (another argument) leaves the table alone.
  EXPECT_EQ(game_module_remove_retire_hook(&hooks, hook_b, &x), 0);
  EXPECT_EQ(hooks.pairs[1].fn, hook_b);
}

TEST(GameModuleRetireHooks, AFullTableRegistersNothingWithoutAnError) {
  GameModuleRetireHooks hooks = {};
  static int args[GAME_MODULE_RETIRE_HOOKS];
  int registered = 0;
  // 64 distinct callbacks cannot be made from one function; fill the pairs directly.
  for (uint32_t i = 0; i < GAME_MODULE_RETIRE_HOOKS; ++i) {
    // Setting the low bit gives each pair a non-null value of its own, since int addresses are
    // even. The test only needs the pairs to look occupied and never runs them.
    hooks.pairs[i].fn = reinterpret_cast<GameModuleRetireFn>(reinterpret_cast<uintptr_t>(&args[i]) | 1);
    hooks.pairs[i].argument = &args[i];
  }
  hooks.pairs[GAME_MODULE_RETIRE_HOOKS - 1] = {};
  EXPECT_EQ(game_module_add_retire_hook(&hooks, hook_a, &args[0], &registered), 0);
  EXPECT_EQ(registered, 1) << "the last pair is free";
  EXPECT_EQ(hooks.pairs[GAME_MODULE_RETIRE_HOOKS - 1].fn, hook_a);
  // Starting from -1 shows that the add into the full table writes the 0 itself.
  registered = -1;
  EXPECT_EQ(game_module_add_retire_hook(&hooks, hook_b, &args[0], &registered), 0);
  EXPECT_EQ(registered, 0);
}

TEST(GameModuleRetireHooks, NullArgumentsAreRefused) {
  GameModuleRetireHooks hooks = {};
  int registered = 0, x = 0;
  EXPECT_EQ(game_module_add_retire_hook(nullptr, hook_a, &x, &registered), ZARN_EINVAL);
  EXPECT_EQ(game_module_add_retire_hook(&hooks, nullptr, &x, &registered), ZARN_EINVAL);
  EXPECT_EQ(game_module_add_retire_hook(&hooks, hook_a, &x, nullptr), ZARN_EINVAL);
  EXPECT_EQ(game_module_remove_retire_hook(nullptr, hook_a, &x), ZARN_EINVAL);
  EXPECT_EQ(game_module_remove_retire_hook(&hooks, nullptr, &x), ZARN_EINVAL);
}

}  // namespace
