// Stand-ins until the game module is built: nothing can be set up, so every call answers
// unsupported and nothing is ever current.
#include "files/gamedata/game_module_link.h"

#include "host/common/status.h"

namespace {

int counts_add(GameModule*, int32_t) { return ZARN_ENOTSUP; }
int gameplay_current(GameModule*) { return 0; }
// lead_rider passes this null on and still answers 1, so its callers have to test the context.
void* gameplay_context(GameModule*) { return nullptr; }
EventMode* event_mode(GameModule*) { return nullptr; }
int settings_kind(GameModule*, int32_t* kind) {
  if (kind) *kind = 0;
  return 0;
}
EventSetup* event_setup(EventMode*) { return nullptr; }
void setup_from_profile(EventSetup*, const ProfileState*) {}
void setup_to_profile(EventSetup*, ProfileState*) {}
int select_mode(EventSetup*, int32_t) { return ZARN_ENOTSUP; }
int select_type(EventSetup*, int32_t, SessionState*, ProfileState*, uint8_t, int32_t* available) {
  if (available) *available = 0;
  return ZARN_ENOTSUP;
}
int select_slot(EventSetup*, int32_t, int32_t* match) {
  if (match) *match = 0;
  return ZARN_ENOTSUP;
}
int set_count(EventSetup*, int32_t) { return ZARN_ENOTSUP; }
uint8_t setup_slot(const EventSetup*) { return 0; }
void setup_set_option(EventSetup*, uint32_t) {}
int set_name(EventMode*, const char*) { return ZARN_ENOTSUP; }
void options_defaults(GameOptions*, int32_t) {}
// Fails the range check in game_data_setup_two_players, which then reports ZARN_ERANGE.
int32_t first_player(const EventSetup*) { return -1; }
// Sets the code as well as answering 0, so default_name reports ZARN_ENOTSUP instead of its
// fallback ZARN_EIO.
int text_lookup(LocTextSet*, uint32_t, const uint16_t** text, int* error) {
  if (text) *text = nullptr;
  if (error) *error = ZARN_ENOTSUP;
  return 0;
}
int message_contact(GameModule*, int* error) {
  if (error) *error = ZARN_ENOTSUP;
  return 0;
}

// Filled by position, so the order must match the members of GameModuleLink. select_mode and
// set_count have the same signature, and swapping them would still compile.
const GameModuleLink kPending = {counts_add,      gameplay_current, gameplay_context, event_mode,
                                 settings_kind,   event_setup,      setup_from_profile, setup_to_profile,
                                 select_mode,     select_type,      select_slot,      set_count,
                                 setup_slot,      setup_set_option, set_name,         options_defaults,
                                 first_player,    text_lookup,      message_contact};

// A plain pointer with no locking, which is why a table has to be in place before services use it.
const GameModuleLink* g_link = &kPending;

}  // namespace

const GameModuleLink* game_module_link(void) { return g_link; }

const GameModuleLink* game_module_link_install(const GameModuleLink* link) {
  const GameModuleLink* before = g_link;
  g_link = link ? link : &kPending;
  return before;
}
