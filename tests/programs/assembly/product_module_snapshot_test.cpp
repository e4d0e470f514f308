// The game module's replay items through the real game-data service and snapshot stream.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "files/gamedata/game_data.h"
#include "files/saves/game_data_snapshot.h"
#include "files/saves/save_neighbours.h"
#include "game/loop/game_module.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "programs/assembly/product_assembly.h"
#include "replay/snapshot_stream.h"

namespace {

// Runs one save and restore round trip of the module's replay part, then a save that must be
// refused. The fixture ties a loaded service to a heap-allocated module and an allocated stream,
// and its destructor releases the stream. The test changes the module directly while the service
// reaches the same object through its pointer, so a restore shows up in the reference the test
// holds.
struct LoadedService {
  GameDataService service = {};
  GameDataContext context = {};
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  SnapshotStream stream;
  LoadedService() {
    service.owner = platform_thread_identity();
    service.loaded = 1;
    service.active_context = &context;
    service.game_module = module.get();
    snapshot_stream_init(&stream);
    EXPECT_EQ(snapshot_stream_alloc(&stream, 256), 0);
  }
  ~LoadedService() { snapshot_stream_release(&stream); }
};

TEST(ProductModuleSnapshot, TheModulePartCarriesTheRandomStateTickCounterAndResultsSelection) {
  ASSERT_EQ(product_assembly_install(), 0);
  LoadedService d;
  GameModule& m = *d.module;
  // Each word and each byte in it differs, so a skipped, swapped or byte-reversed word would show:
  // word 0 is 0x01020304 and word 5 is 0x060C1218.
  for (uint32_t i = 0; i < 6; ++i) m.random.w[i] = 0x01020304u * (i + 1);
  m.tick_counter = 0xA1B2C3D4u;
  m.results_selection = 7;
  ASSERT_EQ(game_data_snapshot_module_save(&d.service, &d.stream), 0);
  ASSERT_EQ(d.stream.used, SNAPSHOT_MODULE_PART_SIZE);
  // Six random words of 4 bytes fill offsets 0 to 23, so word 5 sits at 20, the tick counter at 24
  // and the selection at 28.
  EXPECT_EQ(load_le32(d.stream.data + 20), 0x01020304u * 6);  // the step counter
  EXPECT_EQ(load_le32(d.stream.data + 24), 0xA1B2C3D4u);
  EXPECT_EQ(load_le32(d.stream.data + 28), 7u);

  GameRandom saved_random = m.random;
  const uint32_t saved_ticks = m.tick_counter;
  memset(m.random.w, 0, sizeof m.random.w);
  m.tick_counter = 1;
  m.results_selection = 2;
  ASSERT_EQ(game_data_snapshot_module_restore(&d.service, &d.stream), 0);
  EXPECT_EQ(memcmp(m.random.w, saved_random.w, sizeof m.random.w), 0);
  EXPECT_EQ(m.tick_counter, saved_ticks);
  EXPECT_EQ(m.results_selection, 7u);

  // A service without its module has nothing to carry.
  d.service.game_module = nullptr;
  // The restart clears the way for a new save, so the refusal below comes from the missing module
  // and not from the earlier use of the stream.
  ASSERT_EQ(snapshot_stream_restart(&d.stream), 0);
  EXPECT_EQ(game_data_snapshot_module_save(&d.service, &d.stream), ZARN_ENODATA);
}

}  // namespace
