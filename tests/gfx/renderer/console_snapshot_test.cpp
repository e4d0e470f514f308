// The console settings snapshot: what it copies, the display flag, the clock, its stages
// on failure, and the game module's anchor entries over it.
#include "gfx/renderer/console_snapshot.h"

#include <gtest/gtest.h>

#include "game/loop/game_neighbours.h"

namespace {

// Checks a settings snapshot built in a caller-owned slot from an owner word, a settings source
// and a clock query. The two stub clocks stand for success and failure, and the display stub hands
// back whatever pair of values its data pointer holds, so each case picks its own answer. The last
// test reaches the clock anchor through a filled table of game entries instead.
int clock_ok(void*, ConsoleDateTime* out) {
  *out = ConsoleDateTime{2026, 12, 28, 9, 15, 42};
  return 0;
}
int clock_fails(void*, ConsoleDateTime*) { return 5; }
int display(void* data, uint32_t* m, uint32_t* s) {
  const uint32_t* v = (const uint32_t*)data;
  *m = v[0];
  *s = v[1];
  return 0;
}

TEST(ConsoleSnapshot, CopiesTheSettingsSettlesTheFlagAndTakesTheClock) {
  struct Case {
    uint32_t query, m, s, flag;
  } cases[] = {{0, 2, 1, 7}, {1, 2, 1, 0}, {1, 2, 0, 1}, {1, 3, 1, 1}};
  // With query 0 the display's answer is ignored and the settings' own 7 is kept. With query 1 the
  // pair 2, 1 gives flag 0, while 2, 0 and 3, 1 both give 1.
  for (const Case& c : cases) {
    const uint32_t owner = 77;
    uint32_t values[2] = {c.m, c.s};
    const ConsoleSourceSettings s = {{1, 2}, 9, 7, c.query, values, display};
    const ConsoleClockQuery clock = {nullptr, clock_ok};
    ConsoleSettingsSnapshot* snap = nullptr;
    ASSERT_EQ(console_settings_snapshot_create(&snap, &owner, &s, &clock), 0);
    EXPECT_EQ(snap->flag, c.flag) << c.query << c.m << c.s;
    EXPECT_EQ(snap->stage, 4u);
    EXPECT_EQ(snap->words[0], 1u);
    EXPECT_EQ(snap->byte, 9);
    EXPECT_EQ(snap->year, 2026u);
    EXPECT_EQ(snap->second, 42u);
    EXPECT_EQ(snap->owner_word, 77u);
    // A second creation into the filled slot changes nothing.
    ConsoleSettingsSnapshot* before = snap;
    EXPECT_EQ(console_settings_snapshot_create(&snap, &owner, &s, &clock), 16);
    EXPECT_EQ(snap, before);
    console_settings_snapshot_free(&snap);
    EXPECT_EQ(snap, nullptr);
  }
}

TEST(ConsoleSnapshot, AClockFailureLeavesTheSnapshotAtStageThree) {
  const uint32_t owner = 1;
  const ConsoleSourceSettings s = {};
  const ConsoleClockQuery failing = {nullptr, clock_fails};
  ConsoleSettingsSnapshot* snap = nullptr;
  // The clock's own code 5 comes back, yet the slot is filled, so a caller must free the snapshot
  // after this failure too.
  EXPECT_EQ(console_settings_snapshot_create(&snap, &owner, &s, &failing), 5);
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->stage, 3u);
  console_settings_snapshot_free(&snap);
  // A query without a function is refused with 129 and leaves the emptied slot null, unlike a
  // clock that runs and fails.
  const ConsoleClockQuery none = {nullptr, nullptr};
  EXPECT_EQ(console_settings_snapshot_create(&snap, &owner, &s, &none), 129);
  EXPECT_EQ(snap, nullptr);
  EXPECT_EQ(console_settings_snapshot_create(nullptr, &owner, &s, &failing), 22);
}

TEST(ConsoleSnapshot, TheGameModulesAnchorEntries) {
  GameGraphicsOps ops = {};
  gfx_fill_game_console_snapshot(&ops);
  ConsoleClockAnchor* anchor = nullptr;
  const uint32_t updates = 3;
  // Without a clock function nothing is created, and the slot stays usable for the next call.
  EXPECT_EQ(ops.console_clock_anchor_create(nullptr, &anchor, nullptr, nullptr, &updates), 129);
  EXPECT_EQ(anchor, nullptr);
  ASSERT_EQ(ops.console_clock_anchor_create(nullptr, &anchor, clock_ok, nullptr, &updates), 0);
  ASSERT_NE(anchor, nullptr);
  ConsoleClockAnchor* before = anchor;
  EXPECT_EQ(ops.console_clock_anchor_create(nullptr, &anchor, clock_ok, nullptr, &updates), 16);
  EXPECT_EQ(anchor, before);
  ops.console_clock_anchor_free(nullptr, &anchor);
  EXPECT_EQ(anchor, nullptr);
  // Freeing an empty slot must be harmless, since the call before has already nulled it.
  ops.console_clock_anchor_free(nullptr, &anchor);
}

}  // namespace
