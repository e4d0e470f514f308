// The event set-up record: what the front end and the race flow choose for the next event,
// kept inside the EventMode and fronted by the game data. Its first part mirrors the
// profile's event set-up area (the player order, the course row and four bytes), so a
// loaded or replayed profile is copied in and a chosen set-up copied back; the rest is the
// selection of mode, type, slot, count and option word. Engine thread only.
#pragma once

#include <stdint.h>

struct EventMode;
struct ProfileState;

enum : uint32_t {
  EVENT_SETUP_ORDER = 17,        // player-order words of the profile's area
  EVENT_SETUP_COURSE_WORD = 17,  // the area's course row
  EVENT_SETUP_BYTES_WORD = 18,   // the area's four bytes, low byte first
  EVENT_SETUP_KINDS = 12,        // event kinds 0..11
  EVENT_ROW_IDS = 88,            // one course item id per career event row
};

struct EventSetup {
  int32_t order[EVENT_SETUP_ORDER];  // the player record of each position, the lead first
  int32_t course_row;                // negative: none
  uint8_t mode;                      // 0..2
  uint8_t no_results;                // set: the event leaves no results and no lead-player mark
  uint8_t event_kind;                // 0..11
  uint8_t option_byte;
  int32_t type;
  uint8_t slot;  // 0..13
  int32_t count;
  uint32_t option;
  // The rule counters the mode selection sets: the riders the mode seats, the extra riders
  // chosen within the mode's and type's limit, and their total.
  int32_t base;
  int32_t extra;
  int32_t total;
};

// The record of the mode, null when the mode has none (or for null).
EventSetup* event_mode_event_setup(EventMode* mode);
// The mode a record belongs to.
EventMode* event_setup_mode(EventSetup* setup);

// The profile's 17 order words, its course row and its four bytes into the record, and
// back. Null arguments do nothing.
void event_setup_from_profile(EventSetup* setup, const ProfileState* profile);
void event_setup_to_profile(const EventSetup* setup, ProfileState* profile);

// The race set-up for a race of 1 or 2 local players started without the menus: positions
// 0..5 take player records 0..5 in order (the local players first), the other positions
// none (-1). 0, or 22 for a null record or another count of local players.
int race_setup_reset(EventSetup* setup, uint32_t local_players);

// The record index of the lead position, -1 for null.
int32_t event_setup_first_player(const EventSetup* setup);
// The event kind the set-up selects: 0..11, else -1.
int32_t event_setup_kind(const EventSetup* setup);
// The set-up's no-results byte (1 for null: nothing to mark).
uint8_t event_setup_mark_flag(const EventSetup* setup);
// The mode's second flag byte (1 for null).
uint8_t event_mode_mark_flag(const EventMode* mode);
// The mode's 88 course item ids (null for null).
const uint32_t* event_mode_row_ids(const EventMode* mode);
// The course row of the profile's event set-up area, -1 for null.
int32_t profile_event_course_row(const ProfileState* profile);
