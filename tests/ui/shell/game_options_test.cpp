/*
 * Checks how the two packed option words get their defaults and how they are backed up: words 0
 * and 1 are live, words 2 and 3 their copies. Setting the defaults also fills the copies, and a
 * restore brings them back.
 */
#include "ui/shell/game_options.h"

#include <gtest/gtest.h>

#include "files/gamedata/game_data.h"

namespace {

// Without user settings the language bits stay 0, so the words are the plain defaults.
TEST(GameOptionsDefaults, RegionBitsAndBackupOfBothWords) {
  struct Case {
    int32_t region;
    uint32_t region_bits;
  } cases[] = {{0, 0}, {1, 0x200000u}, {2, 0x100000u}, {3, 0}, {-1, 0}};
  for (const Case& c : cases) {
    GameOptions o = {{0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}};
    game_options_defaults(&o, c.region);
    EXPECT_EQ(o.words[0], 0xC0000000u | 0x12000000u | 0x71AAAu | c.region_bits) << c.region;
    EXPECT_EQ(o.words[1], 0xFF0000F4u) << c.region;
    EXPECT_EQ(o.words[2], o.words[0]) << c.region;
    EXPECT_EQ(o.words[3], o.words[1]) << c.region;
  }
}

// Bits 30 and 31 of word 0 carry over, as do the bits 0xFF0000F0 of word 1. The input 0x00FFFF0F
// has none of those, so 4 is left.
TEST(GameOptionsDefaults, KeepsOnlyTheirMaskedBits) {
  GameOptions o = {{0x3FFFFFFFu, 0x00FFFF0Fu, 7, 9}};
  game_options_defaults(&o, 0);
  EXPECT_EQ(o.words[0], 0x12000000u | 0x71AAAu);
  EXPECT_EQ(o.words[1], 4u);
}

TEST(GameSettingsBackup, BackupThenRestoreRoundTripsBothWords) {
  GameOptions o = {{0x11u, 0x22u, 0, 0}};
  game_settings_backup(&o);
  EXPECT_EQ(o.words[2], 0x11u);
  EXPECT_EQ(o.words[3], 0x22u);
  o.words[0] = 0x99u;
  o.words[1] = 0x98u;
  game_settings_restore(&o);
  EXPECT_EQ(o.words[0], 0x11u);
  EXPECT_EQ(o.words[1], 0x22u);
  game_settings_backup(nullptr);
  game_settings_restore(nullptr);
  game_options_defaults(nullptr, 1);
}

}  // namespace
