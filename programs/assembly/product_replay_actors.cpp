// The replays' entries for the actors' records: the attachment block every owner of an
// attachments set writes and reads through, the controllers' stream admission while the
// replay grid holds a stream of its own, and the grid restore a replay period begins with.
#include "game/actors/attachment_records.h"
#include "game/actors/controller_neighbours.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/actor_attachments.h"
#include "replay/actor_grid.h"
#include "replay/actor_inventory.h"
#include "replay/replay_grid_binding.h"

namespace {

AttachmentRecordOps g_attachment_records;

}  // namespace

void product_replay_actors_install(ProductState* p) {
  // Restored emitters spawn into no effect list of their own: the controllers' emitter
  // entries place them.
  replay_attachment_ops_fill(&g_attachment_records, nullptr);
  attachment_record_ops_install(&g_attachment_records);
  p->controller.stream_accepted = replay_grid_stream_accepted;
  // The actors' table is installed by address, so the entry takes effect in place.
  p->actor_world.replay_grid_restore = replay_grid_restore;
  // The module snapshot's actor stages save the registry of the gameplay's course.
  actor_inventory_registry_lookup_install(product_sim_registry_lookup());
}
