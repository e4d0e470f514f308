// The game module's retire hook table: what other modules (the sound device) ask to be
// called back with when the module retires. A callback is kept with the argument it was
// registered with; one callback may be registered once.
#pragma once

#include <stdint.h>

enum : uint32_t { GAME_MODULE_RETIRE_HOOKS = 64 };

typedef int (*GameModuleRetireFn)(void* argument);

struct GameModuleRetireHook {
  GameModuleRetireFn fn;
  void* argument;
};

struct GameModuleRetireHooks {
  GameModuleRetireHook pairs[GAME_MODULE_RETIRE_HOOKS];
};

// *registered 1 when the pair is in the table (also when it already was); 16 when the
// callback is there with another argument; a full table answers 0 with *registered 0;
// 22 for null arguments.
int game_module_add_retire_hook(GameModuleRetireHooks* hooks, GameModuleRetireFn fn, void* argument,
                                int* registered);
// Frees the pair; 0 also when it is not in the table; 22 for null arguments.
int game_module_remove_retire_hook(GameModuleRetireHooks* hooks, GameModuleRetireFn fn, void* argument);
