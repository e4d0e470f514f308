#include "files/saves/save_record.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

#include "host/common/bytes.h"
#include "host/userdata/user_settings.h"
#include "tests/support/files.h"
#include "tests/support/media_identity.h"
#include "tests/support/test_env.h"
#include "tests/support/user_env.h"
#include "tests/support/saves_fixture.h"

namespace {

struct RecordTest : ::testing::Test {
  NeighbourScope neighbours;
  LoadedGameData game;
  ProfileState* p = nullptr;
  void SetUp() override {
    ASSERT_TRUE(game.start());
    p = game.profile;
  }
  std::vector<uint8_t> built(const uint8_t* data, uint64_t length) { return std::vector<uint8_t>(data, data + length); }
  std::vector<uint8_t> packed(const CareerBlock* b) {
    std::vector<uint8_t> out(SAVE_CAREER_BLOCK_SIZE);
    career_block_pack(out.data(), b);
    return out;
  }
  void reseal(std::vector<uint8_t>* r) {
    size_t at = r->size() - 4;
    store_le32(r->data() + at, save_crc16(r->data(), at));
  }
};

TEST(SaveCrc16, CheckValues) {
  struct Case {
    const char* text;
    uint16_t crc;
  } cases[] = {{"", 0xFBEA}, {"abc", 0x535A}, {"123456789", 0x28C4}};
  for (const Case& c : cases) EXPECT_EQ(save_crc16(c.text, strlen(c.text)), c.crc) << c.text;
}

TEST(SaveCrc16, ZeroOptionsBodyMakesAValidRecordAndAnyByteBreaksIt) {
  std::vector<uint8_t> r(SAVE_OPTIONS_RECORD_SIZE, 0);
  store_le32(r.data() + 2632, save_crc16(r.data(), 2632));
  for (size_t at : {0u, 8u, 2607u, 2631u}) {
    std::vector<uint8_t> c = r;
    c[at] ^= 1;
    EXPECT_NE(load_le32(c.data() + 2632), (uint32_t)save_crc16(c.data(), 2632)) << at;
  }
}

TEST(SaveRecordMisc, ResultAndTrickRecordResets) {
  int32_t result[SESSION_RESULT_WORDS];
  memset(result, 0x5A, sizeof result);
  session_result_reset(result);
  for (uint32_t i = 0; i < SESSION_RESULT_WORDS; ++i) {
    EXPECT_EQ(result[i], (i == 1 || i == 2 || i == 50 || i == 98) ? -1 : 0) << i;
  }
  int32_t trick[TRICK_RECORD_WORDS];
  memset(trick, 0x5A, sizeof trick);
  trick_record_reset(trick, 77);
  for (uint32_t i = 0; i < TRICK_RECORD_WORDS; ++i) EXPECT_EQ(trick[i], i == 25 ? -1 : i == 28 ? 77 : 0) << i;
}

TEST_F(RecordTest, CareerBlockPacksEveryFieldAtItsOffset) {
  CareerBlock& b = p->careers[1][4];
  career_block_scribble(&b, 3);
  std::vector<uint8_t> s = packed(&b);
  EXPECT_EQ(s[0], b.started);
  EXPECT_EQ(load_le32(s.data() + 4 + 22 * 12 + 8), b.goal_rows[22].mask[1]);
  EXPECT_EQ(load_le32(s.data() + 280 + 87 * 4), b.event_rows[87]);
  EXPECT_EQ(load_le16(s.data() + 642), b.progress[2]);
  EXPECT_EQ(load_le16(s.data() + 644), b.progress[1]);
  EXPECT_EQ(load_le32(s.data() + 652), (uint32_t)b.selection.used);
  EXPECT_EQ((int16_t)load_le16(s.data() + 656), b.selection.slots[0].item_id);
  EXPECT_EQ(load_le32(s.data() + 2760), (uint32_t)b.points_earned);
  EXPECT_EQ((int32_t)load_le32(s.data() + 2768 + 25 * 8 + 4), b.event_results[25].best_score);
  EXPECT_EQ(s[3008], 4);
  EXPECT_EQ(s[3038], b.relations[9].values[2]);
  EXPECT_EQ(load_le16(s.data() + 3046 + 84 * 6 + 4), b.attribute_slots[84].full_mask);
  EXPECT_EQ(load_le32(s.data() + 3836), b.award_notices[24].value);
  EXPECT_EQ(s[3844], b.award_notice_count);
  EXPECT_EQ(load_le32(s.data() + 3852), b.progress_c);
  EXPECT_EQ(load_le32(s.data() + 3876), b.progress_more[5]);
  EXPECT_EQ(load_le64(s.data() + 3960), b.unlocks.masks[1]);
  EXPECT_EQ(load_le32(s.data() + 3968), b.unlocks.word);
  for (size_t z : {1u, 2u, 3u, 5u, 648u, 651u, 3845u, 3847u, 3972u, 3975u}) EXPECT_EQ(s[z], 0) << z;
  // Unpacking into a different block gives the same saved form back.
  CareerBlock& other = p->careers[0][4];
  career_block_unpack(&other, s.data());
  std::vector<uint8_t> again = packed(&other);
  EXPECT_EQ(memcmp(again.data(), s.data(), 656), 0);
  EXPECT_EQ(memcmp(again.data() + 2756, s.data() + 2756, SAVE_CAREER_BLOCK_SIZE - 2756), 0);
}

// A language named in settings.toml wins over the one in the saved options: a save made
// in one language is loaded in the language the user chose since. Without one named (the
// system's locale only), the saved language stays.
TEST_F(RecordTest, ReadOptionsTakesTheLanguageOfTheUserSettings) {
  game.options.words[0] = 0x0040000Fu;  // French in the record
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  int error = -1;
  ASSERT_EQ(save_record_build_options(&game.options, &game.high_scores, p, &game.session, &data, &length, &error), 1);
  std::vector<uint8_t> r = built(data, length);
  struct Case {
    const char* settings;  // nullptr: no settings.toml, the locale decides
    uint32_t language;
  } cases[] = {{"[system]\nlanguage = \"es\"\n", 3}, {"[system]\nlanguage = \"en\"\n", 0}, {nullptr, 1}};
  for (const Case& c : cases) {
    UserEnv env;
    user_env_open(&env);
    test_env_set("LANG", "de_DE.UTF-8");
    if (c.settings) {
      folder_make(env.program + "/userdata");
      file_put(env.program + "/userdata/settings.toml", c.settings);
    }
    UserSettings settings;
    memset(&settings, 0, sizeof settings);
    ASSERT_EQ(user_settings_load(&settings, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    game.options.words[0] = 0x01C00000u;  // every language bit set before the load
    int applied = 0;
    int ok = save_record_read_options(&game.options, &game.high_scores, p, &game.session, r.data(), r.size(),
                                      &applied, &error);
    user_settings_close(&settings);
    test_env_unset("LANG");
    user_env_close(&env);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(game.options.words[0], 0x0000000Fu | (c.language << 22)) << (c.settings ? c.settings : "locale");
  }
}

TEST_F(RecordTest, OptionsRoundTripKeepsScreenFormatBits) {
  game.options.words[0] = 0x00C0000Fu;  // bits 20 and 21 clear in the record
  game.options.words[1] = 0x12345678u;
  game.high_scores.tables[25][4].score = 4242;
  p->players[3].control_scheme = 0x81;
  p->players[3].flags |= PLAYER_FLAG_SETTING;
  p->players[4].flags &= ~PLAYER_FLAG_SETTING;
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  int error = -1;
  ASSERT_EQ(save_record_build_options(&game.options, &game.high_scores, p, &game.session, &data, &length, &error), 1);
  ASSERT_EQ(length, SAVE_OPTIONS_RECORD_SIZE);
  EXPECT_EQ(load_le64(game.session.last_record), SAVE_OPTIONS_RECORD_SIZE);
  std::vector<uint8_t> r = built(data, length);
  EXPECT_EQ(load_le32(r.data() + 2608 + 3 * 4), (0x81u << 1) | 1u);
  EXPECT_EQ(load_le32(r.data() + 2608 + 4 * 4), (uint32_t)p->players[4].control_scheme << 1);

  game.options.words[0] = 0x00300000u;  // bits 20 and 21 set now
  game.options.words[1] = 0;
  game.high_scores.tables[25][4].score = 0;
  p->players[3].control_scheme = 0;
  p->players[3].flags &= ~PLAYER_FLAG_SETTING;
  game.session.result[0] = 9;
  int applied = 0;
  ASSERT_EQ(save_record_read_options(&game.options, &game.high_scores, p, &game.session, r.data(), r.size(), &applied,
                                     &error),
            1);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(game.options.words[0], 0x00F0000Fu) << "bits 20 and 21 stay as they were";
  game.options.words[0] = 0;
  ASSERT_EQ(save_record_read_options(&game.options, &game.high_scores, p, &game.session, r.data(), r.size(), &applied,
                                     &error),
            1);
  EXPECT_EQ(game.options.words[0], 0x00C0000Fu);
  EXPECT_EQ(game.options.words[1], 0x12345678u);
  EXPECT_EQ(neighbour_script().backups, 2u);
  EXPECT_EQ(game.high_scores.tables[25][4].score, 4242);
  EXPECT_EQ(p->players[3].control_scheme, 0x81);
  EXPECT_TRUE(p->players[3].flags & PLAYER_FLAG_SETTING);
  EXPECT_EQ(memcmp(game.session.players, p->players, sizeof p->players), 0);
  EXPECT_EQ(game.session.result[0], 0);
  EXPECT_EQ(game.session.result[1], -1);
}

TEST_F(RecordTest, RefusedRecordsChangeNothing) {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  int error = 0;
  ASSERT_EQ(save_record_build_options(&game.options, &game.high_scores, p, &game.session, &data, &length, &error), 1);
  std::vector<uint8_t> options = built(data, length);
  ASSERT_EQ(save_record_build_game(p, &game.session, 0, &data, &length, &error), 1);
  std::vector<uint8_t> record = built(data, length);

  std::vector<uint8_t> high_crc = options;
  high_crc[2634] = 1;  // right low half, non-zero upper half
  std::vector<uint8_t> flipped = record;
  flipped[100] ^= 0x40;
  p->players[0].name[0] = 'Q';
  std::vector<uint8_t> before = profile_bytes(p);
  std::vector<uint8_t> session_before = session_bytes(&game.session);
  GameOptions options_before = game.options;

  struct Case {
    const char* what;
    int kind;  // 0 options, 1 game
    std::vector<uint8_t> bytes;
    uint32_t set;
    int ok;
    int error;
  } cases[] = {
      {"upper CRC half", 0, high_crc, 0, 1, 0},
      {"short options", 0, std::vector<uint8_t>(options.begin(), options.end() - 1), 0, 0, ZARN_EINVAL},
      {"flipped game byte", 1, flipped, 0, 1, 0},
      {"game set 3", 1, record, 3, 0, ZARN_EINVAL},
      {"long game", 1, [&] { auto v = record; v.push_back(0); return v; }(), 0, 0, ZARN_EINVAL},
  };
  for (Case& c : cases) {
    int applied = -1;
    error = -1;
    int ok = c.kind == 0 ? save_record_read_options(&game.options, &game.high_scores, p, &game.session, c.bytes.data(),
                                                    c.bytes.size(), &applied, &error)
                         : save_record_read_game(p, &game.session, c.set, c.bytes.data(), c.bytes.size(), &applied,
                                                 &error);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(applied, 0) << c.what;
    EXPECT_EQ(profile_bytes(p), before) << c.what;
    EXPECT_EQ(session_bytes(&game.session), session_before) << c.what;
    EXPECT_EQ(memcmp(&game.options, &options_before, sizeof options_before), 0) << c.what;
  }
}

TEST_F(RecordTest, GameRecordRoundTripsEachSet) {
  for (uint32_t set = 0; set < PROFILE_MODES; ++set) {
    for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) career_block_scribble(&p->careers[set][rider], set * 10 + rider);
    memcpy(p->players[set].name, "ABCDEFGHIJKL", 12);  // all twelve bytes, no NUL
    p->players[set].character = 7;
    // A stored slot table in another order than the selection's own.
    BoltOnSelection& sel = p->careers[set][2].selection;
    ASSERT_GE(sel.used, 2u);
    std::swap(sel.slots[0], sel.slots[1]);
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    int error = 0;
    ASSERT_EQ(save_record_build_game(p, &game.session, set, &data, &length, &error), 1) << error;
    ASSERT_EQ(length, SAVE_GAME_RECORD_SIZE);
    std::vector<uint8_t> r = built(data, length);
    EXPECT_EQ(memcmp(r.data(), "ABCDEFGHIJKL", 12), 0);
    EXPECT_EQ(r[39772], 7);
    std::vector<std::vector<uint8_t>> want;
    for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) want.push_back(packed(&p->careers[set][rider]));
    std::swap(sel.slots[0], sel.slots[1]);

    for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) career_block_scribble(&p->careers[set][rider], 99 + rider);
    memcpy(p->players[set].name, "xy\0zzzzzzzzz", 12);
    p->players[set].character = 1;
    int applied = 0;
    ASSERT_EQ(save_record_read_game(p, &game.session, set, r.data(), r.size(), &applied, &error), 1) << error;
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(memcmp(p->players[set].name, "ABCDEFGHIJKL", 12), 0);
    EXPECT_EQ(p->players[set].character, 7);
    for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
      std::vector<uint8_t> got = packed(&p->careers[set][rider]);
      // Slot flags pass through the selection restore; the rest comes back byte for byte.
      EXPECT_EQ(memcmp(got.data(), want[rider].data(), 656), 0) << set << " " << rider;
      EXPECT_EQ(memcmp(got.data() + 2756, want[rider].data() + 2756, SAVE_CAREER_BLOCK_SIZE - 2756), 0)
          << set << " " << rider;
      for (uint32_t i = 0; i < BOLT_ON_SELECTION_SLOTS; ++i) {
        EXPECT_EQ(got[656 + i * 4], want[rider][656 + i * 4]) << rider << " slot " << i;
      }
    }
    EXPECT_EQ(memcmp(game.session.players, p->players, sizeof p->players), 0);
  }
}

TEST_F(RecordTest, GameRecordWithOneMismatchedBlockIsRefusedWhole) {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  int error = 0;
  ASSERT_EQ(save_record_build_game(p, &game.session, 1, &data, &length, &error), 1);
  std::vector<uint8_t> base = built(data, length);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int width;
  } cases[] = {
      {"count", 12 + 9 * SAVE_CAREER_BLOCK_SIZE + 652, 3, 4},
      {"group byte", 12 + 5 * SAVE_CAREER_BLOCK_SIZE + 3008, 6, 1},
      {"unknown item", 12 + 0 * SAVE_CAREER_BLOCK_SIZE + 656, 39, 2},
      {"item twice", 12 + 0 * SAVE_CAREER_BLOCK_SIZE + 660, 4, 2},
      {"used past count", 12 + 3 * SAVE_CAREER_BLOCK_SIZE + 656 + 7 * 4, 4, 2},
  };
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) career_block_scribble(&p->careers[1][rider], rider);
  std::vector<uint8_t> before = profile_bytes(p);
  for (const Case& c : cases) {
    std::vector<uint8_t> r = base;
    if (c.width == 4) store_le32(r.data() + c.at, c.value);
    if (c.width == 2) store_le16(r.data() + c.at, (uint16_t)c.value);
    if (c.width == 1) r[c.at] = (uint8_t)c.value;
    reseal(&r);
    int applied = -1;
    EXPECT_EQ(save_record_read_game(p, &game.session, 1, r.data(), r.size(), &applied, &error), 0) << c.what;
    EXPECT_EQ(error, ZARN_ENOTSUP) << c.what;
    EXPECT_EQ(applied, 0) << c.what;
    EXPECT_EQ(profile_bytes(p), before) << c.what;
  }
}

TEST_F(RecordTest, BuildersRefuseBlocksWithoutSelectionAndKeepTheOldRecord) {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  int error = 0;
  ASSERT_EQ(save_record_build_game(p, &game.session, 2, &data, &length, &error), 1);
  uint8_t* kept = game.session.last_record;
  p->careers[2][6].selection.built = 0;
  EXPECT_EQ(save_record_build_game(p, &game.session, 2, &data, &length, &error), 0);
  EXPECT_EQ(error, ZARN_ENOTSUP);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(game.session.last_record, kept);
  uint32_t words[8] = {};
  EXPECT_EQ(save_record_build_replay_header(p, words, &game.session, &data, &length, &error), 0);
  EXPECT_EQ(error, ZARN_ENOTSUP);
  p->careers[2][6].selection.built = 1;
  // Rider bytes outside the ten riders: player 0 needs one, player 1 may have none (negative).
  struct Riders {
    int8_t first, second;
    int ok;
  } riders[] = {{10, -1, 0}, {-1, -1, 0}, {0, 10, 0}, {9, 9, 1}, {0, -128, 1}};
  for (const Riders& c : riders) {
    p->players[0].character = c.first;
    p->players[1].character = c.second;
    EXPECT_EQ(save_record_build_replay_header(p, words, &game.session, &data, &length, &error), c.ok)
        << (int)c.first << " " << (int)c.second;
  }
  EXPECT_EQ(save_record_build_game(p, &game.session, 3, &data, &length, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(save_record_build_game(p, &game.session, 0, &data, &length, nullptr), 0);
}

TEST_F(RecordTest, ReplayHeaderLayoutFollowsPlayerOnesRider) {
  for (int rider1 : {-1, 3}) {
    for (uint32_t i = 0; i < 19; ++i) p->player_order[i] = (int32_t)(i * 3 + 1);
    p->players[0].character = 5;
    p->players[1].character = (int8_t)rider1;
    career_block_scribble(&p->careers[0][5], 1);
    if (rider1 >= 0) career_block_scribble(&p->careers[1][rider1], 2);
    for (uint32_t r = 0; r < RIDER_COUNT; ++r) career_block_scribble(&p->careers[2][r], 10 + r);
    uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF};
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    int error = 0;
    ASSERT_EQ(save_record_build_replay_header(p, words, &game.session, &data, &length, &error), 1) << error;
    ASSERT_EQ(length, SAVE_REPLAY_HEADER_SIZE);
    std::vector<uint8_t> r = built(data, length);
    size_t set2 = rider1 < 0 ? 4244 : 8220;
    EXPECT_EQ(memcmp(r.data() + set2, packed(&p->careers[2][0]).data(), SAVE_CAREER_BLOCK_SIZE), 0);
    EXPECT_EQ(load_le32(r.data() + set2 + 39760), 1u) << "the words follow the set-2 blocks";
    EXPECT_EQ(load_le32(r.data() + 4 * 18), 55u);
    if (rider1 < 0) {
      EXPECT_EQ(load_le32(r.data() + 44004 + 28), 0xFFFFFFFFu);
    }
    std::vector<uint8_t> want0 = packed(&p->careers[0][5]);
    std::vector<uint8_t> want2 = packed(&p->careers[2][9]);

    // Everything the record carries is changed, then read back.
    for (uint32_t i = 0; i < 19; ++i) p->player_order[i] = -1;
    PlayerRecord saved_players[6];
    memcpy(saved_players, p->players, sizeof saved_players);
    p->players[0].character = 1;
    p->players[4].port = 77;
    career_block_scribble(&p->careers[0][5], 50);
    career_block_scribble(&p->careers[2][9], 51);
    uint32_t from_before = game.module.event_mode.from_profile_calls;
    uint32_t out[8] = {};
    int applied = 0;
    ASSERT_EQ(save_record_read_replay_header(p, &game.session, out, r.data(), r.size(), &applied, &error), 1) << error;
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(out[6], 7u);
    EXPECT_EQ(p->player_order[18], 55);
    EXPECT_EQ(memcmp(p->players, saved_players, sizeof saved_players), 0);
    EXPECT_EQ(memcmp(game.session.players, saved_players, sizeof saved_players), 0);
    EXPECT_EQ(game.module.event_mode.from_profile_calls, from_before + 1);
    EXPECT_EQ(memcmp(packed(&p->careers[0][5]).data() + 2756, want0.data() + 2756, SAVE_CAREER_BLOCK_SIZE - 2756), 0);
    EXPECT_EQ(memcmp(packed(&p->careers[2][9]).data(), want2.data(), 656), 0);
  }
}

TEST_F(RecordTest, ReplayHeaderRefusals) {
  p->players[0].character = 2;
  p->players[1].character = -1;
  uint32_t words[8] = {};
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  int error = 0;
  ASSERT_EQ(save_record_build_replay_header(p, words, &game.session, &data, &length, &error), 1);
  std::vector<uint8_t> base = built(data, length);
  std::vector<uint8_t> rider10 = base;
  rider10[76 + 20] = 10;
  reseal(&rider10);
  std::vector<uint8_t> second10 = base;
  second10[76 + 32 + 20] = 10;
  reseal(&second10);
  std::vector<uint8_t> bad_set2 = base;
  bad_set2[4244 + 9 * SAVE_CAREER_BLOCK_SIZE + 3008] = 0;
  reseal(&bad_set2);
  std::vector<uint8_t> before = profile_bytes(p);
  struct Case {
    const char* what;
    std::vector<uint8_t>* bytes;
    int error;
  } cases[] = {{"player 0 rider 10", &rider10, ZARN_ENOTSUP},
               {"player 1 rider 10", &second10, ZARN_ENOTSUP},
               {"set-2 group", &bad_set2, ZARN_ENOTSUP}};
  for (const Case& c : cases) {
    int applied = -1;
    EXPECT_EQ(save_record_read_replay_header(p, &game.session, words, c.bytes->data(), c.bytes->size(), &applied,
                                             &error),
              0)
        << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(profile_bytes(p), before) << c.what;
  }
  EventSetup* setup = game.session.event_setup;
  game.session.event_setup = nullptr;
  int applied = -1;
  EXPECT_EQ(save_record_read_replay_header(p, &game.session, words, base.data(), base.size(), &applied, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  game.session.event_setup = setup;
  EXPECT_EQ(profile_bytes(p), before);
}

}  // namespace
