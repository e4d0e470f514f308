/*
 * Writes game state to a stream in memory, reads it back and compares the profile byte by byte. A
 * neighbour table supplies doubles for the stream, the module items and the script state, and
 * SetUp fills all of them with known values. The module part, the service part and the script
 * state each have their own save and restore. The skip call reads a module part followed by a
 * service part, so they must be written in that order.
 */
#include "files/saves/game_data_snapshot.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "host/common/bytes.h"
#include "tests/support/saves_fixture.h"

// A stream of bytes with a cursor; writes append, reads consume, and the n-th call can be
// made to fail.
struct SnapshotStream {
  std::vector<uint8_t> bytes;
  size_t cursor = 0;
  // Reads and writes share this counter, which starts at 0. A fail_call of 2 makes the third call
  // fail, and -1 matches none.
  int calls = 0;
  int fail_call = -1;
  int fail_error = 104;
};

struct ScriptState {
  int current = 1;
  uint32_t value = 0;
};

namespace {

struct ModuleItems {
  uint8_t random[24];
  uint32_t first;
  uint32_t second;
  bool present = true;
} g_items;

int stream_write(SnapshotStream* s, const void* data, uint64_t length) {
  // A failing call is still counted, but it appends nothing, so only that one call fails.
  if (s->calls++ == s->fail_call) return s->fail_error;
  const uint8_t* p = (const uint8_t*)data;
  s->bytes.insert(s->bytes.end(), p, p + length);
  return 0;
}
int stream_read(SnapshotStream* s, void* data, uint64_t length) {
  if (s->calls++ == s->fail_call) return s->fail_error;
  // A read that asks for more than is left fails whole: neither the cursor nor the target buffer
  // changes.
  if (s->bytes.size() - s->cursor < length) return 104;
  memcpy(data, s->bytes.data() + s->cursor, length);
  s->cursor += length;
  return 0;
}
int items(GameModule*, uint8_t** random, uint32_t** first, uint32_t** second) {
  // The pointers handed out below lead into g_items itself, so a restore writes straight into it.
  // Without items, the module save reports ZARN_ENODATA.
  if (!g_items.present) return 120;
  *random = g_items.random;
  *first = &g_items.first;
  *second = &g_items.second;
  return 0;
}
int script_current(GameModule*, ScriptState* state) { return state->current; }
int script_write(ScriptState* state, SnapshotStream* s) { return stream_write(s, &state->value, 4); }
int script_read(ScriptState* state, SnapshotStream* s) { return stream_read(s, &state->value, 4); }

SaveNeighbours snapshot_table() {
  SaveNeighbours t = neighbour_table();
  t.snapshot_stream_write = stream_write;
  t.snapshot_stream_read = stream_read;
  t.module_replay_items = items;
  t.script_state_current = script_current;
  t.script_snapshot_write = script_write;
  t.script_snapshot_read = script_read;
  return t;
}

struct SnapshotTest : ::testing::Test {
  // Declared before game so that the doubles are in place when the game data starts, and still
  // there when it is destroyed, since members go in reverse order.
  NeighbourScope neighbours{snapshot_table()};
  LoadedGameData game;
  ProfileState* p = nullptr;
  void SetUp() override {
    ASSERT_TRUE(game.start());
    p = game.profile;
    g_items = ModuleItems();
    // Gives 1, 8, 15 and so on up to 162, all different, so a shifted or swapped byte shows up.
    for (int i = 0; i < 24; ++i) g_items.random[i] = (uint8_t)(i * 7 + 1);
    g_items.first = 0x11223344;
    g_items.second = 0xCAFEF00D;
    // Two players are in play, 2 and then 4, and -1 ends the list. With characters 6 and 1, their
    // careers are the blocks careers[0][6] and careers[2][1] used below.
    p->player_order[0] = 2;
    p->player_order[1] = 4;
    p->player_order[2] = -1;
    p->players[2].character = 6;
    p->players[4].character = 1;
    p->players[4].port = -1;
    for (uint32_t m = 0; m < 3; ++m) {
      // The seed runs from 0 to 29 and is different for each block, so data restored into the
      // wrong block does not compare equal.
      for (uint32_t r = 0; r < 10; ++r) career_block_scribble(&p->careers[m][r], m * 10 + r);
    }
    game.service->sections[10][0] = 1;
  }
};

TEST_F(SnapshotTest, ModulePartRoundTrips) {
  SnapshotStream s;
  ASSERT_EQ(game_data_snapshot_module_save(game.service, &s), 0);
  ASSERT_EQ(s.bytes.size(), SNAPSHOT_MODULE_PART_SIZE);
  // 24 random bytes and the 4 of the first word come before it, so the second word starts at 28,
  // stored little-endian.
  EXPECT_EQ(load_le32(s.bytes.data() + 28), 0xCAFEF00Du);
  ModuleItems saved = g_items;
  memset(g_items.random, 0, 24);
  g_items.first = g_items.second = 0;
  ASSERT_EQ(game_data_snapshot_module_restore(game.service, &s), 0);
  EXPECT_EQ(memcmp(g_items.random, saved.random, 24), 0);
  EXPECT_EQ(g_items.first, saved.first);
  EXPECT_EQ(g_items.second, saved.second);
  g_items.present = false;
  EXPECT_EQ(game_data_snapshot_module_save(game.service, &s), ZARN_ENODATA);
  game.service->image_reserved = 1;
  // The items are still absent here, so the reservation is checked before they are looked up.
  EXPECT_EQ(game_data_snapshot_module_save(game.service, &s), ZARN_EBUSY);
  game.service->image_reserved = 0;
}

TEST_F(SnapshotTest, ServicePartRoundTripsOnAnUnchangedProfile) {
  SnapshotStream s;
  ASSERT_EQ(game_data_snapshot_save(game.service, &s), 0);
  // context word, section 10 (276 + 352 + 1), section 12 (4 + 2 x 30)
  ASSERT_EQ(s.bytes.size(), 4u + 629u + 4u + 60u);
  // The context word and section 10 take 4 + 629 = 633 bytes, so the player count sits at 633.
  EXPECT_EQ(load_le32(s.bytes.data() + 633), 2u);
  std::vector<uint8_t> before = profile_bytes(p);
  GameDataContext* active = game.service->active_context;
  ASSERT_EQ(game_data_snapshot_restore(game.service, &s), 0);
  EXPECT_EQ(profile_bytes(p), before);
  EXPECT_EQ(game.service->active_context, active);

  // Changed career data comes back from the stream.
  CareerBlock& lead = p->careers[0][6];
  CareerBlock& second = p->careers[2][1];
  // An XOR with a value other than 0 always changes the byte, whatever the scribble put there.
  lead.event_rows[40] ^= 0xFF;
  lead.goal_rows[3].mask[1] ^= 1;
  second.relations[9].values[1] ^= 0x5A;
  game.service->sections[10][0] = 0;
  // The first restore consumed the stream, so it has to be rewound before it can be read again.
  s.cursor = 0;
  ASSERT_EQ(game_data_snapshot_restore(game.service, &s), 0);
  EXPECT_EQ(profile_bytes(p), before);
  EXPECT_EQ(game.service->sections[10][0], 1);
}

TEST_F(SnapshotTest, RestoreRangeChecks) {
  SnapshotStream good;
  ASSERT_EQ(game_data_snapshot_save(game.service, &good), 0);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int error;
  } cases[] = {{"context 3", 0, 3, ZARN_ERANGE}, {"count 20", 633, 20, ZARN_ERANGE}, {"count 3 reaches no player", 633, 3, ZARN_ERANGE}};
  for (const Case& c : cases) {
    SnapshotStream s = good;
    // Each case overwrites one word in a fresh copy of a valid stream. A count of 3 is refused
    // because player_order[2] is -1.
    store_le32(s.bytes.data() + c.at, c.value);
    std::vector<uint8_t> before = profile_bytes(p);
    EXPECT_EQ(game_data_snapshot_restore(game.service, &s), c.error) << c.what;
    if (c.at == 0) {
      EXPECT_EQ(s.cursor, 4u) << "nothing read past the context";
      EXPECT_EQ(profile_bytes(p), before);
    }
    if (c.value == 20) {
      EXPECT_EQ(s.cursor, 637u) << "no player entry read for a count of 20";
    }
  }
  // A count of 0 reads no player entries.
  SnapshotStream zero = good;
  store_le32(zero.bytes.data() + 633, 0);
  // Cut right after the count, at 633 + 4 = 637, so an attempt to read a player entry would run
  // out of bytes and fail.
  zero.bytes.resize(637);
  EXPECT_EQ(game_data_snapshot_restore(game.service, &zero), 0);
  EXPECT_EQ(zero.cursor, 637u);
  // A lead position without a record is refused in both directions.
  p->player_order[0] = 9;
  SnapshotStream s;
  EXPECT_EQ(game_data_snapshot_save(game.service, &s), ZARN_ERANGE);
  EXPECT_EQ(game_data_snapshot_skip(game.service, &good), ZARN_ERANGE);
}

TEST_F(SnapshotTest, SkipReadsBothPartsAndChangesNothing) {
  SnapshotStream s;
  ASSERT_EQ(game_data_snapshot_module_save(game.service, &s), 0);
  ASSERT_EQ(game_data_snapshot_save(game.service, &s), 0);
  // These 4 bytes follow both parts and must stay unread, which catches a skip that goes too far.
  uint32_t marker = 0xABCD;
  stream_write(&s, &marker, 4);
  // The live values are changed after saving, so a skip that wrote anything back would undo these
  // changes and be noticed.
  g_items.first = 5;
  p->careers[0][6].event_rows[0] ^= 1;
  std::vector<uint8_t> before = profile_bytes(p);
  ASSERT_EQ(game_data_snapshot_skip(game.service, &s), 0);
  EXPECT_EQ(s.cursor, s.bytes.size() - 4) << "the cursor stops after the service part";
  EXPECT_EQ(g_items.first, 5u);
  EXPECT_EQ(profile_bytes(p), before);
}

TEST_F(SnapshotTest, StreamErrorsComeBackUnchanged) {
  for (int call = 0; call < 4; ++call) {
    SnapshotStream s;
    s.fail_call = call;
    // 28 differs from the stream's default of 104, so the code that comes back must be the
    // injected one. The loop fails each of the first four writes in turn.
    s.fail_error = 28;
    EXPECT_EQ(game_data_snapshot_save(game.service, &s), 28) << call;
    // The busy mark has to be dropped on the error path as well, or the next operation would be
    // refused.
    EXPECT_EQ(game.service->busy, 0);
  }
}

TEST_F(SnapshotTest, ScriptStateMustBeTheCurrentOne) {
  ScriptState state;
  state.value = 77;
  SnapshotStream s;
  ASSERT_EQ(game_data_snapshot_script_save(game.service, &state, &s), 0);
  // Cleared so that the 77 checked below can come only from the stream.
  state.value = 0;
  ASSERT_EQ(game_data_snapshot_script_restore(game.service, &state, &s), 0);
  EXPECT_EQ(state.value, 77u);
  state.current = 0;
  EXPECT_EQ(game_data_snapshot_script_save(game.service, &state, &s), ZARN_EINVAL);
}

}  // namespace
