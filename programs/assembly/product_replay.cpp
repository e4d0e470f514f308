// The replays' entries in the lower folders' tables: the snapshot stream entries of the
// controllers' and the actor records' tables, of the script snapshot and of the saves, and
// the gameplay's replay operation admission.
#include "files/saves/save_neighbours.h"
#include "game/actors/class_records.h"
#include "game/actors/controller_neighbours.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_restore.h"
#include "replay/replay_streams.h"
#include "replay/replay_token.h"
#include "script/vm/script_snapshot.h"

namespace {

ActorRecordStreamOps g_record_streams;
ScriptSnapshotOps g_script_snapshot;

}  // namespace

void product_replay_install(ProductState* p) {
  replay_streams_fill_controller(&p->controller);
  replay_streams_fill_saves(&p->saves);
  g_record_streams = *actor_record_stream_ops_unbuilt();
  replay_streams_fill_actor_records(&g_record_streams);
  actor_record_stream_ops_install(&g_record_streams);
  // The replay control's busy test is the control's own install.
  g_script_snapshot = *script_snapshot_ops_unbuilt();
  replay_streams_fill_script_snapshot(&g_script_snapshot);
  script_snapshot_ops_install(&g_script_snapshot);
  // The gameplay's replay operations are admitted through the playback token's rules.
  replay_token_fill_gameplay(&p->gameplay_ops);
  replay_token_fill_module(&p->gameplay_module);
  // The gameplay module's frame and the course script's close see a running module restore.
  replay_restore_fill_module(&p->gameplay_module);
  p->course_script_vm.replay_restore_wait = [](void*, GameplayContext* gameplay, int32_t* done) {
    return replay_restore_wait(gameplay, done);
  };
}
