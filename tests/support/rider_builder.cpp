/*
 * Builds riders and profile fixtures with known values for tests to alter. A rider is allocated
 * aligned, initialised from its parameters and then given the graphics values. A profile fixture
 * starts zeroed, is filled through its own setters, and can be changed afterwards with the same
 * setters. Player data goes to both the profile and the session, while ratings live only in the
 * session. The attribute descriptors are one shared constant table.
 */
#include "tests/support/rider_builder.h"

#include <stdlib.h>
#include <string.h>

#include "host/platform/aligned.h"

void RiderDeleter::operator()(Rider* r) const { platform_aligned_free(r); }

void rider_graphics_init_values(Rider* r) {
  r->ground.ground_state = 49;
  r->ground.surface_word = -1;
  r->ground.grounded = 1;
  r->ground.sound_cue = 1;
  r->select.selection = -1;
  r->select.player_index = -1;
  r->lifecycle.load_state = 0;
  r->lifecycle.init_byte = 1;
  r->lifecycle.init_word = -1;
  r->lifecycle.graphics_present = 1;
  r->mode.mode = 6;
  r->mode.submode = 14;
}

RiderHandle rider_build(int32_t kind, const RiderCreateParams& params, bool active) {
  Rider* r = (Rider*)platform_aligned_alloc(alignof(Rider), sizeof(Rider));
  if (!r) abort();
  // The record is initialised first, because the graphics values and the active flag are written
  // over what it leaves. A failure aborts the test program, so a returned handle is never null.
  if (rider_record_init(r, kind, &params) != 0) abort();
  rider_graphics_init_values(r);
  r->life.active = active ? 1 : 0;
  return RiderHandle(r);
}

void RiderProfileFixture::player(uint32_t record, const RiderPlayerSpec& s) {
  PlayerRecord& p = profile->players[record];
  p.port = s.port;
  p.flags = s.flags;
  p.character = s.character;
  p.option = s.option;
  p.control_scheme = s.scheme;
  PlayerRecord& q = session->players[record];
  q.port = s.port;
  q.flags = s.session_flags;
  // Any negative session character means the same as the profile's: character 4 with -1 gives 4 in
  // both records.
  q.character = s.session_character < 0 ? s.character : s.session_character;
  q.option = s.option;
  q.control_scheme = s.scheme;
}

void RiderProfileFixture::map(uint32_t slot, int32_t record) { profile->player_order[slot] = record; }

void RiderProfileFixture::base_size(uint32_t character, int32_t percent) {
  profile->riders[character].c1 = (uint32_t)percent;
}

void RiderProfileFixture::divisor(uint32_t character, uint32_t attribute, int8_t value) {
  // Stored as a raw byte, so a negative divisor keeps its bit pattern: -1 becomes 0xFF.
  profile->riders[character].block_b[attribute] = (uint8_t)value;
}

void RiderProfileFixture::rating(uint32_t table, uint32_t character, uint32_t index, int8_t value) {
  session->loadout[table][character][index] = (uint8_t)value;
}

void RiderProfileFixture::ratings(uint32_t table, uint32_t character, int8_t value) {
  for (uint32_t k = 0; k < PROFILE_STATS; ++k) rating(table, character, k, value);
}

void RiderProfileFixture::relation(uint32_t table, uint32_t character, uint32_t other, uint8_t alt, uint8_t value) {
  CareerRelation& r = profile->careers[table][character].relations[other];
  // The first value is cleared on each call; alt and value fill the second and third.
  r.values[0] = 0;
  r.values[1] = alt;
  r.values[2] = value;
}

void RiderProfileFixture::career_byte(uint32_t table, uint32_t character, uint8_t value) {
  profile->careers[table][character].started = value;
}

RiderProfileFixture rider_profile_build() {
  RiderProfileFixture f;
  f.profile.reset(new ProfileState());
  f.session.reset(new SessionState());
  // Slots beyond the number of players wrap round to record 0 again.
  for (uint32_t i = 0; i < PROFILE_POSITIONS; ++i) f.map(i, (int32_t)(i % PROFILE_PLAYERS));
  for (uint32_t r = 0; r < PROFILE_PLAYERS; ++r) {
    RiderPlayerSpec s;
    s.port = (int32_t)r;
    s.character = (int8_t)r;
    f.player(r, s);
  }
  for (uint32_t c = 0; c < RIDER_COUNT; ++c) {
    f.base_size(c, 100);
    for (uint32_t a = 0; a < 15; ++a) f.divisor(c, a, 10);
    for (uint32_t t = 0; t < PROFILE_MODES; ++t) f.ratings(t, c, 50);
  }
  f.profile->blocks_built = 30;
  return f;
}

namespace {

struct TestAttributes {
  TrickLevel levels[15][4];
  TrickSlotInfo info[15];
  TestAttributes() {
    // Must come before the loops, which leave some fields unwritten.
    memset(this, 0, sizeof *this);
    for (uint32_t a = 0; a < 15; ++a) {
      for (uint32_t l = 0; l < 4; ++l) {
        // Attribute 3, level 2 gives 3020, so its row is {3020, 3021, 3022, 0}. The largest value,
        // 14032, fits 16 bits.
        uint16_t base = (uint16_t)(1000 * a + 10 * l);
        levels[a][l] = {base, (uint16_t)(base + 1), (uint16_t)(base + 2), 0};
      }
      // All four rows are filled whatever the count, so a read past level_count shows up as a
      // recognisable number.
      info[a].level_count = a % 4;
      info[a].levels = levels[a];
    }
  }
};

}  // namespace

const TrickSlotInfo* rider_test_attribute_info(uint32_t attribute) {
  // Built on the first call and never moved, so the pointers from info into levels stay good.
  static const TestAttributes attributes;
  return attribute < 15 ? &attributes.info[attribute] : nullptr;
}
