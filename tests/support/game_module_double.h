// A scripted stand-in for the game module and its event mode as the game-data service sees
// them: every call is counted, answers come from the fields a test sets, and a hook can run
// inside the load (where a pumped engine-thread call would re-enter the service).
//
// The stand-ins extend the real records, so a pointer handed to the service is a real
// GameModule (whose event mode is the stand-in's) and no second definition of either type
// exists in a test program.
#pragma once

#include <stdint.h>

#include <atomic>

#include "files/gamedata/game_module_link.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"

struct EventModeDouble : EventMode {
  EventModeDouble() : EventMode{} {}
  bool has_setup = true;
  // What the scripted set-up operations keep beside the mode's own record: the count's
  // maximum, the type of each slot, the last section-1 enable byte and the profile copies.
  int32_t max_count = 4;
  uint8_t slot_types[14] = {};
  uint8_t last_section1_enable = 0xFF;
  uint32_t from_profile_calls = 0;
  uint32_t to_profile_calls = 0;
  char name[64] = {};
  uint32_t name_calls = 0;
};

struct ModuleDouble : GameModule {
  ModuleDouble() : GameModule{} { GameModule::event_mode = &event_mode; }
  ModuleDouble(const ModuleDouble&) = delete;
  ModuleDouble& operator=(const ModuleDouble&) = delete;
  EventModeDouble event_mode;  // the real record's event mode points here
  int32_t data_count = 0;
  int32_t event_mode_count = 0;
  bool gameplay_current = false;
  void* gameplay_context = nullptr;
  bool has_settings = true;
  int32_t settings_kind = 1;
  std::atomic<uint32_t> settings_calls{0};  // once per load
  uint32_t defaults_calls = 0;
  int32_t counts_error = 0;
  void (*in_load)(void* data) = nullptr;  // run from the settings read, inside the load
  void* in_load_data = nullptr;
  uint32_t message_contacts = 0;  // pending message-contact requests run
  bool message_contact_fails = false;
  int message_contact_error = 0;  // with the failure (0: none given)
};

// Text tables answering the default-name text (UTF-16 of format), or a lookup error.
struct LocTextDouble {
  uint16_t text[64] = {};
  int error = 0;
  uint32_t last_id = 0;
  void set(const char* format);
  // What the game data and saves take as their text set.
  LocTextSet* texts() { return reinterpret_cast<LocTextSet*>(this); }
};

// Installs the double's table for the life of the scope.
struct GameModuleDoubleScope {
  GameModuleDoubleScope();
  ~GameModuleDoubleScope();
  const GameModuleLink* before;
};
