// Replay files in the product: the save transfer's check of a replay blob, and the players
// load's header read and import over the manager the players load opened.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "files/saves/save_neighbours.h"
#include "files/saves/save_record.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "replay/replay_file.h"
#include "replay/replay_load.h"
#include "replay/replay_manager.h"
#include "replay/replay_save.h"

namespace {

// A 512 KiB file whose header says humans riders with characters 4 and 5 (its records are
// never walked by the header read).
std::vector<uint8_t> header_only_file(uint32_t humans) {
  std::vector<uint8_t> f(0x80000, 0);
  const uint32_t crc = save_crc16(f.data(), 48012);
  memcpy(f.data() + 48012, &crc, 4);
  ReplayFileHeader h = {};
  memcpy(h.magic, "ZARNRP01", 8);
  h.stream_count = 1;
  h.human_count = humans;
  h.characters[0] = 4;
  h.characters[1] = 5;
  h.layout_a = 1;
  h.layout_b = 2;
  memcpy(f.data() + 48016, &h, sizeof h);
  uint64_t size = 0;
  EXPECT_EQ(replay_file_finish(f.data(), f.size(), 64, &size, 0), 0);
  return f;
}

TEST(ProductReplayFiles, TheSaveTransferChecksOnlyReplaysAbove512KiB) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::vector<uint8_t> short_file = header_only_file(1);
  EXPECT_EQ(save_neighbours()->replay_file_validate(short_file.data(), short_file.size()), ZARN_EINVAL);
  std::vector<uint8_t> big(0x100000, 0);
  EXPECT_EQ(save_neighbours()->replay_file_validate(big.data(), big.size()), ZARN_EBADMSG);
}

TEST(ProductReplayFiles, TheHeaderReadGivesTheRiderCountAndCharacters) {
  ASSERT_EQ(product_assembly_install(), 0);
  const std::vector<uint8_t> f = header_only_file(2);
  uint32_t kind = 0, words[2] = {0, 0};
  ASSERT_EQ(course_ops()->replay_header_read(nullptr, f.data(), f.size(), &kind, words), 0);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(words[0], 4u);
  EXPECT_EQ(words[1], 5u);
  std::vector<uint8_t> other = f;
  memcpy(other.data() + 48016, "ZARNXX01", 8);
  EXPECT_EQ(course_ops()->replay_header_read(nullptr, other.data(), other.size(), &kind, words), ZARN_ENOTSUP)
      << "a 512 KiB file of another layout may be a legacy replay";
}

TEST(ProductReplayFiles, TheImportLoadsIntoThePlayersManagerAndLatchesARefusal) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  g->session.human_count = 1;
  g->session.human_characters[0] = 9;
  PlayersLoad players{};
  players.context = g.get();
  const std::vector<uint8_t> f = header_only_file(1);
  players.replay_data = const_cast<uint8_t*>(f.data());
  players.replay_size = f.size();
  int32_t done = 0;
  EXPECT_EQ(course_ops()->replay_import(nullptr, &players, &done), ZARN_ENODATA) << "no manager yet";
  ASSERT_EQ(course_ops()->replay_manager_open(nullptr, &players, &done), 0);
  ReplayManager* m = reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(g->replay_manager));
  // A busy ring keeps the state: the players load calls again.
  m->ring.slots[0].borrows = 1;
  EXPECT_EQ(course_ops()->replay_import(nullptr, &players, &done), ZARN_EBUSY);
  EXPECT_EQ(replay_load_should_retry(m, ZARN_EBUSY), 1);
  m->ring.slots[0].borrows = 0;
  // A replay of another character is refused for good.
  EXPECT_EQ(course_ops()->replay_import(nullptr, &players, &done), ZARN_EILSEQ);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(m->load_error, ZARN_EILSEQ);
  EXPECT_EQ(course_ops()->replay_import(nullptr, &players, &done), ZARN_EILSEQ);
  // A save that failed leaves its record latched; the players load's close still ends.
  uint8_t* file = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(replay_save(m, g.get(), &file, &size), ZARN_ENODATA);
  ASSERT_NE(m->save_record, nullptr);
  EXPECT_EQ(course_ops()->replay_manager_close(nullptr, &players, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(g->replay_manager, nullptr);
}

}  // namespace
