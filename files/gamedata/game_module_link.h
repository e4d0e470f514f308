// What the game-data service needs of the game module and its event mode, which own the
// event set-up record, the option defaults and the gameplay state, and of the text tables. The game module fills
// this table; until it exists the installed table answers 129 (unsupported). Tests install
// scripted tables of their own.
#pragma once

#include <stdint.h>

struct GameModule;
struct EventMode;
struct EventSetup;
struct GameOptions;
struct ProfileState;
struct SessionState;
struct LocTextSet;

struct GameModuleLink {
  // Raises (+1) or lowers (-1) the module's game-data count and its event mode's count.
  int (*counts_add)(GameModule* module, int32_t delta);
  // 1 while the module has a current gameplay module or gameplay context.
  int (*gameplay_current)(GameModule* module);
  void* (*gameplay_context)(GameModule* module);
  EventMode* (*event_mode)(GameModule* module);
  // 1 with the kind word of the module's settings object; 0 when it has none.
  int (*settings_kind)(GameModule* module, int32_t* kind);
  // The event set-up record embedded in the event mode, null when none is present.
  EventSetup* (*event_setup)(EventMode* mode);
  void (*event_setup_from_profile)(EventSetup* setup, const ProfileState* profile);
  void (*event_setup_to_profile)(EventSetup* setup, ProfileState* profile);
  int (*event_setup_select_mode)(EventSetup* setup, int32_t mode);
  int (*event_setup_select_type)(EventSetup* setup, int32_t type, SessionState* session, ProfileState* profile,
                                 uint8_t section1_enable, int32_t* available);
  int (*event_setup_select_slot)(EventSetup* setup, int32_t slot, int32_t* match);
  int (*event_setup_set_count)(EventSetup* setup, int32_t count);
  // The selected slot byte and the option word of the record.
  uint8_t (*event_setup_slot)(const EventSetup* setup);
  void (*event_setup_set_option)(EventSetup* setup, uint32_t value);
  int (*event_mode_set_name)(EventMode* mode, const char* text);
  void (*game_options_set_defaults)(GameOptions* options, int32_t kind);
  // The record index of the first entry of the event set-up's player order.
  int32_t (*event_setup_first_player)(const EventSetup* setup);
  // Of the text tables: 1 with the localized text of an id, 0 with the error.
  int (*loct_lookup)(LocTextSet* texts, uint32_t id, const uint16_t** text, int* error);
  // Runs the module's pending message-contact request: 1, or 0 with the error.
  int (*message_contact_run)(GameModule* module, int* error);
};

// The table in use; never null.
const GameModuleLink* game_module_link(void);
// Installs a table (null: the stand-ins) and returns the one it replaces. Install before
// any service exists.
const GameModuleLink* game_module_link_install(const GameModuleLink* link);
