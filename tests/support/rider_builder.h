// Riders, profiles and session set-ups for the rider tests: a record as creation and
// graphics initialisation leave it, a profile with its slot map, player records, base
// sizes, divisors, relation triples and valid career records, a session set-up with its
// 3 x 10 x 7 rating bytes, a move table and attribute descriptors.
#pragma once

#include <stdint.h>

#include <memory>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_record.h"

// An aligned, zeroed rider as creation and graphics initialisation leave it.
struct RiderDeleter {
  void operator()(Rider* r) const;
};
using RiderHandle = std::unique_ptr<Rider, RiderDeleter>;
RiderHandle rider_build(int32_t kind, const RiderCreateParams& params = {}, bool active = true);
// The values graphics initialisation writes.
void rider_graphics_init_values(Rider* rider);

// One player record of both the profile and the session set-up.
struct RiderPlayerSpec {
  int32_t port = 0;  // -1: attribute table 2
  uint32_t flags = 0;
  int8_t character = 0;
  int8_t option = 0;  // the outfit
  uint8_t scheme = 0;
  uint32_t session_flags = 0;
  int8_t session_character = -1;  // -1: the same as character
};

struct RiderProfileFixture {
  std::unique_ptr<ProfileState> profile;
  std::unique_ptr<SessionState> session;
  void player(uint32_t record, const RiderPlayerSpec& spec);
  // Maps player slot to player record.
  void map(uint32_t slot, int32_t record);
  void base_size(uint32_t character, int32_t percent);
  void divisor(uint32_t character, uint32_t attribute, int8_t value);
  void rating(uint32_t table, uint32_t character, uint32_t index, int8_t value);
  void ratings(uint32_t table, uint32_t character, int8_t value);  // all seven
  // The relation triple of (table, character) for another character.
  void relation(uint32_t table, uint32_t character, uint32_t other, uint8_t alt, uint8_t value);
  void career_byte(uint32_t table, uint32_t character, uint8_t value);
};

// Slot i maps to record i, six players on ports 0..5, base size 100, every divisor 10,
// rating bytes 50, career records valid (state word 30).
RiderProfileFixture rider_profile_build();

// Attribute descriptors for the tests: attribute a has `a % 4` levels (0 for 0, 4, 8, 12)
// whose rows are {1000 a + 10 l, 1000 a + 10 l + 1, 1000 a + 10 l + 2, 0}.
const TrickSlotInfo* rider_test_attribute_info(uint32_t attribute);
