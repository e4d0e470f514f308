/*
 * Moves an event set-up between its record inside an EventMode and the player-order array of a
 * profile, and answers small queries on either. The order and the course row travel as whole
 * words, while one further word is split into four bytes on the way in and joined again on the way
 * out. The queries give a fixed value for a null pointer.
 */
#include "game/loop/event_setup.h"

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "host/common/status.h"

static_assert((uint32_t)EVENT_SETUP_BYTES_WORD < (uint32_t)PROFILE_POSITIONS,
              "the event set-up area ends inside the player order");
static_assert((uint32_t)EVENT_ROW_IDS == (uint32_t)PROFILE_EVENT_ROWS, "one course item id per event row");
static_assert(std::is_standard_layout_v<EventMode>, "the set-up finds its mode by its offset");

EventSetup* event_mode_event_setup(EventMode* mode) { return mode && mode->setup_present ? &mode->setup : nullptr; }

EventMode* event_setup_mode(EventSetup* setup) {
  // Plain address arithmetic: it holds just for a record that is the setup member of an EventMode,
  // so a copied or free-standing EventSetup must not be passed in.
  return setup ? reinterpret_cast<EventMode*>(reinterpret_cast<char*>(setup) - offsetof(EventMode, setup)) : nullptr;
}

void event_setup_from_profile(EventSetup* setup, const ProfileState* profile) {
  if (!setup || !profile) return;
  memcpy(setup->order, profile->player_order, sizeof setup->order);
  setup->course_row = profile->player_order[EVENT_SETUP_COURSE_WORD];
  // Low byte first: the word 0x04030201 gives mode 1, no_results 2, event_kind 3 and option_byte
  // 4. No byte is range-checked here.
  uint32_t word = (uint32_t)profile->player_order[EVENT_SETUP_BYTES_WORD];
  setup->mode = (uint8_t)word;
  setup->no_results = (uint8_t)(word >> 8);
  setup->event_kind = (uint8_t)(word >> 16);
  setup->option_byte = (uint8_t)(word >> 24);
}

void event_setup_to_profile(const EventSetup* setup, ProfileState* profile) {
  if (!setup || !profile) return;
  memcpy(profile->player_order, setup->order, sizeof setup->order);
  profile->player_order[EVENT_SETUP_COURSE_WORD] = setup->course_row;
  profile->player_order[EVENT_SETUP_BYTES_WORD] =
      (int32_t)((uint32_t)setup->mode | (uint32_t)setup->no_results << 8 | (uint32_t)setup->event_kind << 16 |
                (uint32_t)setup->option_byte << 24);
}

int race_setup_reset(EventSetup* setup, uint32_t local_players) {
  if (!setup || local_players < 1 || local_players > 2) return ZARN_EINVAL;
  // The player count is checked but not stored, so 1 and 2 give the same order; the record's other
  // fields keep their values.
  for (uint32_t i = 0; i < EVENT_SETUP_ORDER; ++i) setup->order[i] = i < 6 ? (int32_t)i : -1;
  return 0;
}

int32_t event_setup_first_player(const EventSetup* setup) { return setup ? setup->order[0] : -1; }

int32_t event_setup_kind(const EventSetup* setup) {
  // The byte may come unchecked from a profile, so a kind of 12 or more answers -1.
  return setup && setup->event_kind < EVENT_SETUP_KINDS ? (int32_t)setup->event_kind : -1;
}

uint8_t event_setup_mark_flag(const EventSetup* setup) { return setup ? setup->no_results : 1; }

uint8_t event_mode_mark_flag(const EventMode* mode) { return mode ? mode->flag_bytes[1] : 1; }

const uint32_t* event_mode_row_ids(const EventMode* mode) { return mode ? mode->row_ids : nullptr; }

int32_t profile_event_course_row(const ProfileState* profile) {
  return profile ? profile->player_order[EVENT_SETUP_COURSE_WORD] : -1;
}
