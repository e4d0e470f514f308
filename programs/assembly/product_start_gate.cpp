// The start gate's branch of the gameplay states' entries: state 3 runs the gate's sound
// sequence each frame over the product's replay manager; argument 1 runs the gate's end
// (the module's close). Every other entry stays the one installed before.
#include "audio/game/race_sounds.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_manager.h"

namespace {

const GameplayEntryOps* g_base = nullptr;
GameplayEntryOps g_entries;

// What the gate reads of the manager beyond its state word: the playback frame against the
// frames recorded, and whether it plays the run it recorded rather than a loaded file.
void replay_view_publish(GameplayContext* g) {
  if (!g->replay_manager) return;
  const ReplayManager* m = reinterpret_cast<const ReplayManager*>(g->replay_manager);
  g->replay_play_position = m->playback_frame < 0 ? 0u : (uint32_t)m->playback_frame;
  g->replay_play_end = m->recorded_frames < 0 ? 0u : (uint32_t)m->recorded_frames;
  g->replay_live = m->loaded ? 0 : 1;
}

int entry_run(void*, GameplayContext* g, GameplayEntryOp op, uint32_t arg) {
  if (op != GAMEPLAY_OP_START_GATE) return g_base->run(g_base->context, g, op, arg);
  if (!g) return ZARN_EINVAL;
  if (arg == PRODUCT_START_GATE_END) {
    StepResult r = {};
    const int rc = start_gate_finish(g, &r);
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
    return r.error ? r.error : r.error2;
  }
  replay_view_publish(g);
  return start_gate_step(g);
}

int entry_in_progress(void*, GameplayContext* g, GameplayEntryOp op) {
  if (op == GAMEPLAY_OP_START_GATE) return g && g->start_gate.phase != 0 ? 1 : 0;
  return g_base->in_progress(g_base->context, g, op);
}

}  // namespace

int product_start_gate_installed(void) { return g_base != nullptr && g_entries.run == entry_run; }

void product_start_gate_install(ProductState* p) {
  if (p->gameplay.entries == &g_entries) return;
  g_base = p->gameplay.entries ? p->gameplay.entries : gameplay_neighbours_unbuilt()->entries;
  g_entries = GameplayEntryOps{nullptr, entry_run, entry_in_progress};
  p->gameplay.entries = &g_entries;
}
