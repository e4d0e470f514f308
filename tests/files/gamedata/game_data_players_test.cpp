/*
 * Exercises the player records that a game-data service holds twice: the working copy in the
 * session and the stored copy in the profile. Setters change the session record and may store it
 * back, so many checks compare f.session.players[i] with f.stored(i) to show which copy a call
 * reads or writes. Two kinds of index occur: a record index, and a position that player_order maps
 * to a record. A bad argument mostly gives ZARN_EINVAL, while a bad index found in player_order or
 * character_slot mostly gives ZARN_ERANGE. The calls return 1 or 0 and put the reason in error.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "files/gamedata/game_data.h"
#include "host/common/name_hash.h"
#include "tests/files/gamedata/game_data_fixture.h"

namespace {

// Adds a scripted text source to the service fixture, because default player names are built from
// a localised format. load() must succeed before stored() is used, since stored() reads through
// service->profile, which the load fills.
struct PlayersFixture : GameDataFixture {
  LocTextDouble texts;
  bool load() {
    texts.set("Player %d");
    int error = 0;
    return start() && game_data_ensure_loaded(service, &error) == 1;
  }
  // The profile's copy of a record; the session's copy of the same player is session.players[i].
  PlayerRecord& stored(uint32_t i) { return service->profile->players[i]; }
};

TEST(GameDataPlayers, NamesOfTwelveBytesKeepNoZeroByte) {
  PlayersFixture f;
  ASSERT_TRUE(f.load());
  int error = 0;
  // Sixteen characters are cut to the twelve the field holds, which leaves no room for a
  // terminator. The name is therefore compared with memcmp, and its length below is taken with
  // strnlen and a limit of 12.
  ASSERT_TRUE(game_data_set_player_name(f.service, 1, "ABCDEFGHIJKLMNOP", &error));
  EXPECT_EQ(memcmp(f.session.players[1].name, "ABCDEFGHIJKL", 12), 0);
  EXPECT_EQ(f.session.players[1].port, 0);  // the next field is untouched
  EXPECT_EQ(memcmp(f.stored(1).name, "ABCDEFGHIJKL", 12), 0);
  const char* name = nullptr;
  ASSERT_TRUE(game_data_get_player_name(f.service, f.texts.texts(), 1, &name, &error));
  EXPECT_EQ(strnlen(name, 12), 12u);
  // A short name is padded with zeros to the end of the field: two letters and ten zero bytes.
  ASSERT_TRUE(game_data_set_player_name(f.service, 0, "Al", &error));
  EXPECT_EQ(memcmp(f.session.players[0].name, "Al\0\0\0\0\0\0\0\0\0\0", 12), 0);
  // Index 2 is refused although the profile has six records, so this setter does not reach the
  // later players.
  EXPECT_FALSE(game_data_set_player_name(f.service, 2, "x", &error));
  EXPECT_EQ(error, ZARN_EINVAL);
}

// The race context stores back names and the setting bit only; the frontend context whole records.
TEST(GameDataPlayers, StoreBackFollowsSectionOne) {
  PlayersFixture f;
  ASSERT_TRUE(f.load());
  int error = 0;
  // Context 1 has to come first. It must leave the stored port, character and option at their
  // loaded values 0, 4 and 0, and the context 0 pass then overwrites them with 3, 7 and 12.
  for (uint32_t context : {1u, 0u}) {
    SCOPED_TRACE(context);
    ASSERT_TRUE(game_data_set_context(f.service, context, &error));
    PlayerRecord& s = f.session.players[3];
    // Four bytes take the terminator along, so the stored name can be compared as a string.
    memcpy(s.name, "Zed", 4);
    s.port = 3;
    s.character = 7;
    s.option = 12;
    s.flags &= ~PLAYER_FLAG_SETTING;
    ASSERT_TRUE(game_data_store_players(f.service, &error)) << error;
    EXPECT_STREQ(f.stored(3).name, "Zed");
    EXPECT_FALSE(f.stored(3).flags & PLAYER_FLAG_SETTING);
    EXPECT_EQ(f.stored(3).port, context == 0 ? 3 : 0);
    EXPECT_EQ(f.stored(3).character, context == 0 ? 7 : 4);
    EXPECT_EQ(f.stored(3).option, context == 0 ? 12 : 0);
  }
}

// The number shown is the record index plus one, so index 1 gives "Player 2". A format may hold at
// most one number conversion; %% stands for a plain percent sign and does not count, which is why
// "%x%%" with index 2 gives "3%". A second conversion, %s or a lone % at the end is ZARN_ENOTSUP,
// and a result too long for the buffer is ZARN_EOVERFLOW.
TEST(GameDataPlayers, DefaultNamesFollowTheirFormat) {
  struct Case {
    const char* format;
    uint32_t index;
    int error;
    const char* name;
  } cases[] = {
      {"Player %d", 1, 0, "Player 2"},
      {"P%03u", 0, 0, "P001"},
      {"%x%%", 2, 0, "3%"},
      {"100%% fun", 0, 0, "100% fun"},
      {"%d and %d", 0, ZARN_ENOTSUP, nullptr},
      {"%s", 0, ZARN_ENOTSUP, nullptr},
      {"end %", 0, ZARN_ENOTSUP, nullptr},
      {"Snowboarder %d", 0, ZARN_EOVERFLOW, nullptr},  // 13 characters
      {"%20d", 0, ZARN_EOVERFLOW, nullptr},
  };
  PlayersFixture f;
  ASSERT_TRUE(f.load());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    f.texts.set(c.format);
    // Twelve bytes hold eleven characters and the terminator. The old content lets the failing
    // cases show that the buffer is emptied and not left as it was.
    char buffer[12] = "junk";
    int error = 0;
    EXPECT_EQ(game_data_format_player_name(f.service, f.texts.texts(), c.index, buffer, sizeof buffer, &error),
              c.error == 0);
    EXPECT_EQ(error, c.error);
    if (c.name) {
      EXPECT_STREQ(buffer, c.name);
      EXPECT_EQ(f.texts.last_id, name_hash("kT_MEMPlayerName"));
    } else {
      EXPECT_STREQ(buffer, "");
    }
  }
  // The format's length is limited too: 48 characters are refused, and with a zero at index 47 the
  // remaining 47 pass. The array is longer than the text and zero-filled, so both texts are
  // terminated.
  uint16_t long_text[60] = {};
  for (int i = 0; i < 48; ++i) long_text[i] = 'a';
  char buffer[64];
  int is_unsigned = -1;
  EXPECT_EQ(player_name_format_check(long_text, buffer, &is_unsigned), ZARN_EOVERFLOW);
  long_text[47] = 0;
  EXPECT_EQ(player_name_format_check(long_text, buffer, &is_unsigned), 0);
  // A text without a conversion is accepted and reported as signed.
  EXPECT_EQ(is_unsigned, 0);
  // An empty session name takes the default; a lookup failure is reported.
  f.texts.set("Rider %d");
  const char* name = nullptr;
  int error = 0;
  memset(f.session.players[4].name, 0, 12);
  ASSERT_TRUE(game_data_get_player_name(f.service, f.texts.texts(), 4, &name, &error));
  EXPECT_STREQ(name, "Rider 5");
  f.texts.error = ZARN_ENODATA;
  memset(f.session.players[5].name, 0, 12);
  EXPECT_FALSE(game_data_get_player_name(f.service, f.texts.texts(), 5, &name, &error));
  EXPECT_EQ(error, ZARN_ENODATA);
  char small[4];
  // A zero-sized buffer is refused before the text lookup matters: texts.error is still
  // ZARN_ENODATA here, yet the answer is ZARN_EINVAL.
  EXPECT_FALSE(game_data_format_player_name(f.service, f.texts.texts(), 0, small, 0, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
}

TEST(GameDataPlayers, SelectionsPortsAndOptions) {
  PlayersFixture f;
  ASSERT_TRUE(f.load());
  int error = 0;
  f.session.players[0].character = 6;
  // The keep bit makes a selection without a port ignore its character argument. With port -1 the
  // requested 3 is dropped and record 0's character 6 is taken, while the option 11 is still
  // applied.
  f.session.players[1].flags |= PLAYER_FLAG_KEEP_CHARACTER;
  ASSERT_TRUE(game_data_set_player_selection(f.service, 1, -1, 3, 11, &error));
  EXPECT_EQ(f.session.players[1].character, 6);  // keeps the first record's character
  EXPECT_EQ(f.session.players[1].option, 11);
  EXPECT_EQ(f.session.players[1].port, -1);
  ASSERT_TRUE(game_data_set_player_selection(f.service, 1, 2, 3, 11, &error));
  EXPECT_EQ(f.session.players[1].character, 3);  // a port clears the keep bit first
  EXPECT_EQ(f.session.players[1].flags & (PLAYER_FLAG_LOCAL_INDEX | PLAYER_FLAG_KEEP_CHARACTER),
            (uint32_t)PLAYER_FLAG_LOCAL_INDEX);
  // The selection is written through to the profile at once, with no separate store call.
  EXPECT_EQ(f.stored(1).port, 2);
  int32_t value = 0;
  ASSERT_TRUE(game_data_get_player_port(f.service, 1, &value, &error));
  EXPECT_EQ(value, 2);
  ASSERT_TRUE(game_data_get_player_character(f.service, 1, &value, &error));
  EXPECT_EQ(value, 3);
  // Options are signed and not clamped at zero: -3 comes back as -3 from the session and from the
  // profile.
  ASSERT_TRUE(game_data_set_player_option(f.service, 0, -3, &error));
  ASSERT_TRUE(game_data_get_player_option(f.service, 0, &value, &error));
  EXPECT_EQ(value, -3);
  EXPECT_EQ(f.stored(0).option, -3);
  // Local player options go to the record at the local position, without a store-back.
  ASSERT_TRUE(game_data_set_local_player_option(f.service, 1, 1, 1, &error));
  ASSERT_TRUE(game_data_set_local_player_option(f.service, 1, 0, 0, &error));
  int32_t bit = -1, scheme = -1;
  ASSERT_TRUE(game_data_get_local_player_options(f.service, 1, &bit, &scheme, &error));
  EXPECT_EQ(bit, 0);
  EXPECT_EQ(scheme, 1);
  EXPECT_EQ(f.stored(1).control_scheme, 0);
  ASSERT_TRUE(game_data_get_player_setting(f.service, 1, &value, &error));
  EXPECT_EQ(value, 0);
  // The argument 1 is in range here, but the record index 9 stored at that position is not, hence
  // ZARN_ERANGE. The call with index 6 below fails on its argument and gives ZARN_EINVAL.
  f.service->profile->player_order[1] = 9;  // no record at the position
  EXPECT_FALSE(game_data_get_local_player_port(f.service, 1, &value, &error));
  EXPECT_EQ(error, ZARN_ERANGE);
  EXPECT_FALSE(game_data_get_player_port(f.service, 6, &value, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
}

TEST(GameDataPlayers, LocalPlayersAndLeadRider) {
  PlayersFixture f;
  ASSERT_TRUE(f.load());
  int error = 0;
  int32_t position = 99;
  // A search that finds nobody still succeeds and reports position -1, so callers have to check
  // the position as well as the return value.
  ASSERT_TRUE(game_data_find_local_player(f.service, 0, &position, &error));
  EXPECT_EQ(position, 0);
  ASSERT_TRUE(game_data_find_local_player(f.service, 1, &position, &error));
  EXPECT_EQ(position, -1);  // all six hold records, none is local player 1
  // The bit is set in the profile's record, which is the copy the search reads.
  f.stored(4).flags |= PLAYER_FLAG_LOCAL_INDEX;
  ASSERT_TRUE(game_data_find_local_player(f.service, 1, &position, &error));
  EXPECT_EQ(position, 4);
  // A position without a record fails the whole search, even though position 4 still holds a
  // match.
  f.service->profile->player_order[2] = -1;
  EXPECT_FALSE(game_data_find_local_player(f.service, 1, &position, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  // Only the address of this variable matters: the service passes the module's gameplay context
  // through unchanged.
  int context_marker = 0;
  f.module.gameplay_context = &context_marker;
  ProfileState* profile = nullptr;
  int32_t character = -1;
  void* context = nullptr;
  // The lead rider's character is read from the profile record. The local rider's, further down,
  // comes from the session record, where 5 is set without a store-back.
  f.stored(0).character = 8;
  ASSERT_TRUE(game_data_get_lead_rider(f.service, &profile, &character, &context, &error));
  EXPECT_EQ(profile, f.service->profile);
  EXPECT_EQ(character, 8);
  EXPECT_EQ(context, &context_marker);
  EXPECT_TRUE(game_data_has_lead_player(f.service, &error));
  f.session.players[1].character = 5;
  ASSERT_TRUE(game_data_get_local_rider(f.service, 1, &profile, &character, &context, &error));
  EXPECT_EQ(character, 5);
  // The caller gets the address of the session's own word, so writing through it changes the
  // session.
  uint32_t* word = nullptr;
  ASSERT_TRUE(game_data_get_session_word(f.service, &word, &error));
  EXPECT_EQ(word, &f.session.word);
}

TEST(GameDataPlayers, TwoPlayerSetUpAndResets) {
  PlayersFixture f;
  ASSERT_TRUE(f.load());
  int error = 0;
  // This 1 is the scheme that the set-up is expected to return through its out parameter.
  f.session.players[1].control_scheme = 1;
  f.module.event_mode.setup.order[0] = 1;
  int32_t scheme = -1;
  ASSERT_TRUE(game_data_setup_two_players(f.service, &scheme, &error)) << error;
  EXPECT_EQ(scheme, 1);
  EXPECT_EQ(f.session.players[0].port, 0);
  EXPECT_EQ(f.session.players[1].port, 1);
  EXPECT_EQ(f.session.players[1].flags & PLAYER_FLAG_LOCAL_INDEX, (uint32_t)PLAYER_FLAG_LOCAL_INDEX);
  EXPECT_EQ(f.session.players[0].character, 2);
  f.module.event_mode.setup.order[0] = 6;
  EXPECT_FALSE(game_data_setup_two_players(f.service, &scheme, &error));
  EXPECT_EQ(error, ZARN_ERANGE);
  // order[0] is still the out-of-range 6, so ZARN_EBUSY shows that a reserved image is checked
  // before the order.
  f.service->image_reserved = 1;
  EXPECT_FALSE(game_data_setup_two_players(f.service, &scheme, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  f.service->image_reserved = 0;

  // Values that differ from the defaults go in first, so that the checks after the reset prove
  // each of them was restored.
  f.stored(2).port = 3;
  f.stored(2).character = 9;
  f.service->profile->careers[2][5].money = 1234;
  // Resetting player 2 also clears career data in careers[2], restores the default name and leaves
  // the session and profile records identical byte for byte.
  ASSERT_TRUE(game_data_reset_player(f.service, f.texts.texts(), 2, &error)) << error;
  EXPECT_STREQ(f.stored(2).name, "Player 3");
  EXPECT_EQ(f.stored(2).port, 0);
  EXPECT_EQ(f.stored(2).flags, (uint32_t)PLAYER_FLAG_SETTING);
  EXPECT_EQ(f.stored(2).character, 4);
  EXPECT_EQ(f.service->profile->careers[2][5].money, 0);
  EXPECT_EQ(memcmp(&f.session.players[2], &f.stored(2), sizeof(PlayerRecord)), 0);
  memcpy(f.session.players[0].name, "Keep", 5);
  // Two conversions make the default name fail with ZARN_ENOTSUP, which stops the clear after its
  // first stage.
  f.texts.set("%d%d");
  EXPECT_FALSE(game_data_clear_player(f.service, f.texts.texts(), 0, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
  EXPECT_EQ(f.stored(0).name[0], 0);  // cleared and stored back before the reset failed
  EXPECT_FALSE(game_data_reset_player(f.service, f.texts.texts(), 3, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  // Failed calls must give up the busy mark as well, or later calls would be answered with
  // ZARN_EBUSY.
  EXPECT_EQ(f.service->busy, 0);
}

// Owner-only player entries refuse the worker; the marshalled ones run for it.
TEST(GameDataPlayers, OwnerOnlyEntriesRefuseTheWorker) {
  // Declared before the fixture so that it is destroyed after it: the service goes away while the
  // worker it is bound to still exists.
  WorkerHarness w;
  PlayersFixture f;
  ASSERT_TRUE(f.load());
  ASSERT_EQ(game_data_bind_source(f.service, &w.worker), 0);
  int load_ok = -1, load_error = 0, store_ok = -1, store_error = 0, reset_ok = -1, reset_error = 0;
  memcpy(f.session.players[2].name, "Wk", 3);
  // The job just records results, and the checks run on the test thread after run() has served the
  // job's owner calls.
  ASSERT_TRUE(w.run([&] {
    load_ok = game_data_load_players(f.service, &load_error);
    store_ok = game_data_store_players(f.service, &store_error);
    reset_ok = game_data_reset_player(f.service, f.texts.texts(), 1, &reset_error);
  }));
  EXPECT_EQ(load_ok, 0);
  EXPECT_EQ(load_error, ZARN_EPERM);
  EXPECT_EQ(store_ok, 1) << store_error;
  EXPECT_STREQ(f.stored(2).name, "Wk");
  EXPECT_EQ(reset_ok, 1) << reset_error;
  EXPECT_STREQ(f.stored(1).name, "Player 2");
}

}  // namespace

// The selection index goes through player_order to a session record, and the answer is that
// record's setting bit. Index 6 and a null out pointer are bad arguments (ZARN_EINVAL), whereas a
// stored order entry of 6 is bad data (ZARN_ERANGE).
TEST(GameDataPlayers, RumbleOptionOfASelection) {
  PlayersFixture f;
  ASSERT_TRUE(f.load());
  int error = 0;
  int32_t flag = -1;
  f.service->session->players[f.service->profile->player_order[3]].flags |= PLAYER_FLAG_SETTING;
  ASSERT_TRUE(game_data_player_rumble_enabled(f.service, 3, &flag, &error));
  EXPECT_EQ(flag, 1);
  f.service->session->players[f.service->profile->player_order[3]].flags &= ~PLAYER_FLAG_SETTING;
  ASSERT_TRUE(game_data_player_rumble_enabled(f.service, 3, &flag, &error));
  EXPECT_EQ(flag, 0);
  EXPECT_FALSE(game_data_player_rumble_enabled(f.service, 6, &flag, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_FALSE(game_data_player_rumble_enabled(f.service, 0, nullptr, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  f.service->profile->player_order[5] = 6;
  EXPECT_FALSE(game_data_player_rumble_enabled(f.service, 5, &flag, &error));
  EXPECT_EQ(error, ZARN_ERANGE);
}

namespace {

// The launcher's direct settings: the current player is the profile's character slot.
TEST(GameDataPlayers, LauncherSessionValues) {
  PlayersFixture f;
  ASSERT_TRUE(f.load());
  int error = 0;
  f.service->profile->character_slot = 3;
  PlayerRecord& current = f.session.players[3];
  // A player without a pad is given port 0. The set-up also clears the local index and the keep
  // bit, leaves the setting bit alone and returns the control scheme, here 1.
  current.port = -1;
  current.flags = PLAYER_FLAG_LOCAL_INDEX | PLAYER_FLAG_KEEP_CHARACTER | PLAYER_FLAG_SETTING;
  current.control_scheme = 1;
  int32_t value = -1;
  ASSERT_TRUE(game_data_player_setup_init(f.service, &value, &error)) << error;
  EXPECT_EQ(value, 1);
  EXPECT_EQ(current.port, 0);
  EXPECT_EQ(current.flags, (uint32_t)PLAYER_FLAG_SETTING);
  current.port = 2;  // a pad it has is kept
  ASSERT_TRUE(game_data_player_setup_init(f.service, &value, &error));
  EXPECT_EQ(current.port, 2);

  // The second argument chooses the direction: 0 reads the scheme into value, 1 writes value to
  // the current player.
  ASSERT_TRUE(game_data_control_map_set(f.service, 0, &value, &error));
  EXPECT_EQ(value, 1);
  value = 0;
  // Made different from the value about to be written, so that the 0 found afterwards can only
  // have come from the store-back.
  f.stored(3).control_scheme = 1;
  ASSERT_TRUE(game_data_control_map_set(f.service, 1, &value, &error)) << error;
  EXPECT_EQ(current.control_scheme, 0);
  EXPECT_EQ(f.stored(3).control_scheme, 0);  // stored back
  EXPECT_EQ(f.session.players[0].control_scheme, 0);

  value = 1;
  ASSERT_TRUE(game_data_first_time_flag(f.service, 1, &value, &error));
  EXPECT_EQ(f.session.first_time_flag, 1);
  // The 7 must be replaced by the 1 written before, which proves that mode 0 reads.
  value = 7;
  ASSERT_TRUE(game_data_first_time_flag(f.service, 0, &value, &error));
  EXPECT_EQ(value, 1);
  int32_t* board = nullptr;
  ASSERT_TRUE(game_data_board_word(f.service, &board, &error));
  EXPECT_EQ(board, &f.session.board_word);

  // Six is one past the last record, and both calls check the slot before they use it as an index.
  f.service->profile->character_slot = 6;
  EXPECT_FALSE(game_data_control_map_set(f.service, 0, &value, &error));
  EXPECT_EQ(error, ZARN_ERANGE);
  EXPECT_FALSE(game_data_player_setup_init(f.service, &value, &error));
  EXPECT_EQ(error, ZARN_ERANGE);
  f.service->profile->character_slot = 3;
  f.service->busy = 1;
  EXPECT_FALSE(game_data_player_setup_init(f.service, &value, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  f.service->busy = 0;
  EXPECT_FALSE(game_data_board_word(f.service, nullptr, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
}

}  // namespace
