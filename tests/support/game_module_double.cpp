#include "tests/support/game_module_double.h"

#include <stdio.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "host/common/status.h"

namespace {

// Not owned. Set by a counts_add that succeeds, even one that lowers the counts, and cleared when
// the scope ends.
ModuleDouble* current_module = nullptr;

ModuleDouble* of(GameModule* m) { return static_cast<ModuleDouble*>(m); }
EventModeDouble* of(EventMode* m) { return static_cast<EventModeDouble*>(m); }
EventModeDouble* of(EventSetup* s) { return of(event_setup_mode(s)); }

int counts_add(GameModule* module, int32_t delta) {
  ModuleDouble* m = of(module);
  if (m->counts_error) return m->counts_error;
  m->data_count += delta;
  m->event_mode_count += delta;
  current_module = m;
  return 0;
}
int gameplay_current(GameModule* m) { return of(m)->gameplay_current; }
void* gameplay_context(GameModule* m) { return of(m)->gameplay_context; }
EventMode* event_mode(GameModule* m) { return &of(m)->event_mode; }
int settings_kind(GameModule* module, int32_t* kind) {
  ModuleDouble* m = of(module);
  m->settings_calls++;
  // The hook runs before has_settings and settings_kind are read, so what it changes there shows
  // in this same answer.
  if (m->in_load) m->in_load(m->in_load_data);
  if (!m->has_settings) return 0;
  *kind = m->settings_kind;
  return 1;
}
EventSetup* event_setup(EventMode* mode) { return of(mode)->has_setup ? &of(mode)->setup : nullptr; }
void from_profile(EventSetup* s, const ProfileState*) { of(s)->from_profile_calls++; }
void to_profile(EventSetup* s, ProfileState*) { of(s)->to_profile_calls++; }
int select_mode(EventSetup* s, int32_t mode) {
  if (mode > 2) return ZARN_ENOTSUP;
  s->mode = (uint8_t)mode;
  return 0;
}
int select_type(EventSetup* s, int32_t type, SessionState*, ProfileState*, uint8_t enable, int32_t* available) {
  of(s)->last_section1_enable = enable;
  // Three outcomes: type 5 is stored and available; type 40 returns 0 with available 0 and leaves
  // s->type alone; type 67 is refused before available is written.
  if (type > 66) return ZARN_ENOTSUP;
  *available = type <= 6;
  if (*available) s->type = type;
  return 0;
}
int select_slot(EventSetup* s, int32_t slot, int32_t* match) {
  if (slot > 13) return ZARN_ENOTSUP;
  s->slot = (uint8_t)slot;
  *match = of(s)->slot_types[slot] == s->type;
  return 0;
}
int set_count(EventSetup* s, int32_t count) {
  // Stored before the limit is checked: with max_count 4, a count of 5 returns ZARN_ERANGE yet
  // stays in the record.
  s->count = count;
  return count > of(s)->max_count ? ZARN_ERANGE : 0;
}
uint8_t setup_slot(const EventSetup* s) { return s->slot; }
void set_option(EventSetup* s, uint32_t value) { s->option = value; }
int set_name(EventMode* base, const char* text) {
  EventModeDouble* mode = of(base);
  mode->name_calls++;
  snprintf(mode->name, sizeof mode->name, "%s", text ? text : "");
  return 0;
}
void options_defaults(GameOptions* options, int32_t kind) {
  if (current_module) current_module->defaults_calls++;
  // Kind 2 gives 0x00400045 and every other kind 0x00400025; word 2 repeats whichever was chosen.
  options->words[0] = 0x00400005u | (kind == 2 ? 0x40u : 0x20u);
  options->words[1] = 0x00020100u;
  options->words[2] = options->words[0];
}

int32_t first_player(const EventSetup* s) { return s->order[0]; }
int text_lookup(LocTextSet* set, uint32_t id, const uint16_t** text, int* error) {
  LocTextDouble* texts = reinterpret_cast<LocTextDouble*>(set);
  texts->last_id = id;
  if (texts->error) {
    *error = texts->error;
    return 0;
  }
  *text = texts->text;
  return 1;
}

int message_contact(GameModule* module, int* error) {
  ModuleDouble* m = of(module);
  m->message_contacts++;
  if (!m->message_contact_fails) return 1;
  *error = m->message_contact_error;
  return 0;
}

// The entries are positional, so their order has to match the fields of GameModuleLink.
const GameModuleLink kDouble = {counts_add, gameplay_current, gameplay_context, event_mode, settings_kind,
                                event_setup, from_profile,     to_profile,       select_mode, select_type,
                                select_slot, set_count,        setup_slot,       set_option, set_name,
                                options_defaults, first_player, text_lookup, message_contact};

}  // namespace

void LocTextDouble::set(const char* format) {
  size_t i = 0;
  // Stops one short of the array so the closing zero fits, which cuts the text at 63 characters.
  // The uint8_t cast keeps bytes above 127 from being sign-extended.
  for (; format[i] && i + 1 < sizeof text / sizeof text[0]; ++i) text[i] = (uint8_t)format[i];
  text[i] = 0;
}

namespace {

}  // namespace

GameModuleDoubleScope::GameModuleDoubleScope() : before(game_module_link_install(&kDouble)) {}
GameModuleDoubleScope::~GameModuleDoubleScope() {
  game_module_link_install(before);
  current_module = nullptr;
}
