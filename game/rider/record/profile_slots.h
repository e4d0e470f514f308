// The selection slots 0..5 of a race: each maps through the profile's slot table to a player
// record 0..5 whose session set-up holds the pad, the control scheme, the character, the
// option byte and, in its attribute table, the character's seven rating bytes.
//
// A null argument or a slot above 5 is 22, a slot mapping to a record above 5 (or a
// character above 9 where one is needed) 34; a refusal writes nothing.
#pragma once

#include <stdint.h>

struct CareerLink;
struct ProfileState;
struct RaceSessionOps;
struct SessionState;

enum : uint32_t { RIDER_SELECTION_SLOTS = 6 };

// The session's slot map.
struct RiderSlotMap {
  uint32_t slot_to_player[RIDER_SELECTION_SLOTS];
  uint32_t player_to_slot[RIDER_SELECTION_SLOTS];
};

int profile_slot_pad(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t* out);
int profile_slot_scheme(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t* out);
int profile_slot_character(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t* out);
// Clears the record's pad to -1 and sets its character, or the first record's character
// when the record's flag bit 2 is set.
int profile_slot_set_character(const ProfileState* profile, SessionState* session, uint32_t slot, int32_t character);
int profile_slot_set_option(const ProfileState* profile, SessionState* session, uint32_t slot, int32_t value);
int profile_slot_map_set(RiderSlotMap* map, uint32_t slot, uint32_t player);
// All seven rating bytes of the record's character row, in its table, become the low byte
// of level x 5.
int profile_slot_attributes_set(const ProfileState* profile, SessionState* session, uint32_t slot, int32_t level);

// The race session reaches the slots through its operations; their context leads with
// this record.
struct RiderProfileSource {
  ProfileState* profile;
  SessionState* session;
};

// Fills the selection-slot entries and the player kind of a race session's operations;
// ops->context must point at a RiderProfileSource.
void rider_profile_slot_ops_fill(RaceSessionOps* ops);
// Fills the career rules' three slot entries.
void rider_profile_slot_career_fill(CareerLink* link);
