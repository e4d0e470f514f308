// The computer riders' record in the product: the replay-state snapshot's part, the state
// restore jobs' undo collect and re-apply, and the rebuild's "grid" and "ai" phases over
// the gameplay's race session and course registry.
#include "game/actors/sim_world_actors.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/actor_grid.h"
#include "replay/ai_record.h"
#include "replay/state_restore.h"
#include "replay/state_snapshot.h"
#include "replay/track_block.h"

namespace {

StateSnapshotSources g_sources;
StateRestoreOps g_restore;
ReplayRebuildPhases g_phases;

// The live actors of the gameplay's course against the rebuild's grid.
int grid_verify(void*, GameplayContext* gameplay, ReplayRebuild* rebuild) {
  if (!gameplay || !rebuild) return ZARN_EINVAL;
  const SimRegistryLookup* lookup = product_sim_registry_lookup();
  ActorRegistry* registry = lookup && lookup->fn ? lookup->fn(lookup->context, gameplay) : nullptr;
  if (!registry) return ZARN_ENODATA;
  const CaptureIdentity id = track_point_identity(&rebuild->identity);
  return actor_grid_verify(registry, &id, &rebuild->grid);
}

int grid_phase(void* context, GameplayContext* gameplay, ReplayRebuild* rebuild) {
  return grid_verify(context, gameplay, rebuild);
}

int ai_phase(void*, GameplayContext* gameplay, ReplayRebuild* rebuild, uint32_t apply) {
  if (!gameplay || !rebuild) return ZARN_EINVAL;
  const CaptureIdentity id = track_point_identity(&rebuild->identity);
  return ai_record_decode_apply(&gameplay->session, &id, rebuild->ai, rebuild->ai_len, apply);
}

}  // namespace

void product_replay_ai_install(void) {
  g_sources = *state_snapshot_sources_default();
  g_sources.ai_capture = ai_record_gameplay_capture;
  state_snapshot_sources_install(&g_sources);
  g_restore = *state_restore_ops_default();
  g_restore.ai_collect = ai_record_gameplay_collect;
  g_restore.ai_apply = ai_record_gameplay_apply;
  g_restore.grid_verify = grid_verify;
  state_restore_ops_install(&g_restore);
  // The roster's bind is not in this build: its entry stays the unbuilt one.
  g_phases = *replay_rebuild_phases_unbuilt();
  g_phases.grid = grid_phase;
  g_phases.ai = ai_phase;
  replay_rebuild_phases_install(&g_phases);
}
