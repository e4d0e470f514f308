// A game module made current for a test or a benchmark: this one registered over the host
// when none is current, and the current module's event mode, gameplay context and links
// kept, so that the test can put its own in and restore() can put them back.
#pragma once

#include <memory>

#include "game/loop/game_module.h"

struct HostContext;

struct CurrentModule {
  std::unique_ptr<GameModule> module{new GameModule()};
  GameModule* current = nullptr;
  bool registered = false;
  EventMode* kept_event = nullptr;
  GameplayContext* kept_gameplay = nullptr;
  ModuleLinks* kept_links = nullptr;

  // The current module (this one over `host` when none was), or null when none could be.
  GameModule* enter(HostContext* host) {
    module->created = 1;
    module->host = host;
    if (!game_module_current_get()) registered = game_module_register(module.get()) == 0;
    current = game_module_current_get();
    if (!current) return nullptr;
    kept_event = current->event_mode;
    kept_gameplay = current->gameplay_context;
    kept_links = current->links;
    return current;
  }
  // Puts back what enter kept, and unregisters the module it registered.
  void restore() {
    if (current) {
      current->event_mode = kept_event;
      current->gameplay_context = kept_gameplay;
      current->links = kept_links;
    }
    current = nullptr;
    if (registered) game_module_unregister(module.get());
    registered = false;
  }
};
