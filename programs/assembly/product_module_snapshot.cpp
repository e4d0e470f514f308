// The module snapshot's entries in the saves' table: the game-data part of a module
// snapshot carries the game module's random state and two of its words.
#include "files/saves/save_neighbours.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// The two words are the game ticks the course streaming paces itself by (a restored race
// must stream as the recorded one did) and what the results overlay shows for an event
// without a run results screen (a replay may end in it).
int module_replay_items(GameModule* module, uint8_t** random, uint32_t** first, uint32_t** second) {
  if (!module || !random || !first || !second) return ZARN_ENODATA;
  *random = (uint8_t*)module->random.w;
  *first = &module->tick_counter;
  *second = &module->results_selection;
  return 0;
}

}  // namespace

void product_module_snapshot_install(ProductState* p) {
  static_assert(sizeof(GameRandom) == 24, "the random state is the 24 bytes a snapshot carries");
  p->saves.module_replay_items = module_replay_items;
}
