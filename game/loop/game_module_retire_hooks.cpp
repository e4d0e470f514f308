/*
 * Keeps a fixed table of callbacks with their arguments, where a pair with a null callback is a
 * free place that a later registration reuses.
 */
#include "game/loop/game_module_retire_hooks.h"

#include "host/common/status.h"

int game_module_add_retire_hook(GameModuleRetireHooks* hooks, GameModuleRetireFn fn, void* argument,
                                int* registered) {
  if (registered) *registered = 0;
  if (!hooks || !fn || !registered) return ZARN_EINVAL;
  GameModuleRetireHook* free_pair = nullptr;
  for (GameModuleRetireHook& h : hooks->pairs) {
    if (h.fn == fn) {
      if (h.argument != argument) return ZARN_EBUSY;
      *registered = 1;
      return 0;
    }
    // The first free place is only remembered, because the same callback may still sit further
    // along and must be found before anything is written.
    if (!h.fn && !free_pair) free_pair = &h;
  }
  if (!free_pair) return 0;
  free_pair->fn = fn;
  free_pair->argument = argument;
  *registered = 1;
  return 0;
}

int game_module_remove_retire_hook(GameModuleRetireHooks* hooks, GameModuleRetireFn fn, void* argument) {
  if (!hooks || !fn) return ZARN_EINVAL;
  for (GameModuleRetireHook& h : hooks->pairs) {
    if (h.fn == fn && h.argument == argument) h = GameModuleRetireHook{};
  }
  return 0;
}
