// Per-rider values read from the player's profile and the session's rider set-up: the seven
// ratings, the size, the animation flag mask, the animation ids of the equipment
// attributes, the level and its score threshold, the event class and the relation between
// the characters of two riders. Pure reads; engine thread.
//
// A player slot 0..18 maps to a player record 0..5 through the profile's slot table; the
// record's attribute table is 2 when it has no controller port, else bit 0 of its flags.
// A slot above 18 or a null argument is 22; a record above 5, a character above 9 or a
// table byte out of range is 34, except where a lookup says 22.
#pragma once

#include <stdint.h>

#include "files/gamedata/trick_slots.h"

struct ProfileState;
struct SessionState;

enum : uint32_t {
  RIDER_SLOTS = 19,
  RIDER_RATINGS = 7,
  RIDER_ATTRIBUTES = 15,
  RIDER_ATTRIBUTE_TABLES = 3,
  RIDER_CHARACTERS = 10,
  RIDER_COURSES = 23,
  RIDER_ANIM_NONE = 438,
};

// The event's course (0..22), kind byte and outfit flag byte.
struct RiderEventParams {
  int32_t course;
  uint8_t kind;
  uint8_t outfit_flag;
  uint8_t style;
};

// Per attribute table, character and attribute two level bytes (the flag picks the second).
struct CharacterMoveTable {
  uint8_t levels[RIDER_ATTRIBUTE_TABLES][RIDER_CHARACTERS][RIDER_ATTRIBUTES][2];
};

// The attribute descriptors; null answers for a missing one.
typedef const TrickSlotInfo* (*RiderAttributeInfoFn)(uint32_t attribute);

struct RiderEventClass {
  int32_t mode;
  int32_t kind;
  int32_t value;
};

// What the relations read: the profile, the session's set-up and the course class of the
// current course (a table of 23).
struct RiderRelationSources {
  const ProfileState* profile;
  const SessionState* session;
  int32_t course_index;
  const int32_t* course_class;
};

// Where the character's base size and rating divisors live in its character-database record.
int32_t rider_character_base_size(const ProfileState* profile, uint32_t character);
int8_t rider_character_divisor(const ProfileState* profile, uint32_t character, uint32_t attribute);

// The slot's player record (34 above 5) and attribute table.
int rider_slot_record(const ProfileState* profile, uint32_t slot, uint32_t* record, uint32_t* table);

// 22 for a bad slot or record; characters outside 0..9 give -1 (all bits).
int rider_anim_flags_get(const ProfileState* profile, uint32_t slot, uint32_t* out);
// The outfit's size (0.9 for outfits outside 10..29; slot 0 only with the event's outfit
// flag), 0.8 for a record with flag bit 2, else the character's base size / 100. 22 for
// bad input.
int rider_scale_get(const ProfileState* profile, const RiderEventParams* event, uint32_t slot, float* out);
// Rating k (0..6): 0.5 for a session record with flag bit 2; else the override (or, below
// 1, the session's rating byte / 5) over the character's divisor. A divisor of 0 is 34.
int rider_rating_get(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t override_value,
                     uint32_t index, double* out);
int rider_rating0_get(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t v, double* out);
int rider_rating1_get(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t v, double* out);
int rider_rating2_get(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t v, double* out);
int rider_rating3_get(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t v, double* out);
int rider_rating5_get(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t v, double* out);
int rider_rating6_get(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t v, double* out);
// The mean of the seven (rating byte / 5), at least 1; the table is the slot's player kind.
int rider_level_get(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t* out);
int rider_score_reaches_level(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t score,
                              int32_t* out);
// 22 unless the profile's career records are valid (state word 30).
int rider_career_byte_get(const ProfileState* profile, const SessionState* session, uint32_t slot, uint8_t* out);
int rider_event_class_get(const ProfileState* profile, const SessionState* session, const RiderEventParams* event,
                          const int32_t* class_table, uint32_t slot, RiderEventClass* out);
// info null: game_data_attribute_info.
int rider_attribute_anim_get(const ProfileState* profile, const CharacterMoveTable* moves, RiderAttributeInfoFn info,
                             uint32_t slot, uint32_t attribute, int flag, uint32_t column, uint16_t* out);
int rider_relation_focus_get(const RiderRelationSources* sources, int32_t* out);
int rider_relation_get(const RiderRelationSources* sources, uint32_t i, uint32_t j, int32_t* out);
int rider_relation_alt_get(const RiderRelationSources* sources, uint32_t i, uint32_t j, int32_t* out);
