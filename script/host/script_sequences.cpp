#include "script/host/script_sequences.h"

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"

namespace {

int n_start(void*, ScriptHost*, uint32_t, int32_t, int32_t) { return ZARN_ENOTSUP; }

const ScriptSequenceNeighbours kUnbuilt = {nullptr, n_start};
const ScriptSequenceNeighbours* g_n = &kUnbuilt;

constexpr uint32_t kNativeFlags = SCRIPT_COMMAND_SKIPPABLE | SCRIPT_COMMAND_PASSED_ON_SKIP;

// The master table index of a master id; -1 when absent.
int32_t master_index(const ScriptHost* host, uint32_t id) {
  const ScriptMasterTable* t = &host->master;
  for (uint32_t i = 0; t->entries && i < t->count; ++i) {
    if (t->entries[i].id == id) return (int32_t)i;
  }
  return -1;
}

}  // namespace

const ScriptSequenceNeighbours* script_sequence_neighbours(void) { return g_n; }

const ScriptSequenceNeighbours* script_sequence_neighbours_install(const ScriptSequenceNeighbours* table) {
  const ScriptSequenceNeighbours* before = g_n;
  g_n = table ? table : &kUnbuilt;
  return before;
}

const ScriptSequenceNeighbours* script_sequence_neighbours_unbuilt(void) { return &kUnbuilt; }

int script_host_native_command(GameplayContext* gameplay, int32_t value, uint32_t type) {
  if (!gameplay || !gameplay->script_host) return ZARN_EINVAL;
  if (type > SCRIPT_NATIVE_COMMAND_START) return 0;
  ScriptHost* host = gameplay->script_host;
  ScriptHostSlot* slot = &host->slots.slots[0];
  if (!host->slots_open || slot->host != host || !script_host_ring_valid(&slot->ring)) return ZARN_EINVAL;
  if (slot->run_state || slot->running || slot->ending_busy) return ZARN_EBUSY;
  if (type == SCRIPT_NATIVE_COMMAND_START) return g_n->player_command_start(g_n->context, host, 0, 1, 0);
  if (type == SCRIPT_NATIVE_COMMAND_NUMBER) {
    script_host_ring_push(&slot->ring, value, kNativeFlags, nullptr);
  } else {
    const int32_t index = master_index(host, (uint32_t)value);
    const uint32_t before = script_host_ring_count(&slot->ring);
    if (index >= 0) script_host_ring_push(&slot->ring, SCRIPT_COMMAND_MASTER_BY_ID, kNativeFlags, nullptr);
    if (script_host_ring_count(&slot->ring) > before) script_host_ring_at(&slot->ring, before)->master = index;
  }
  return script_host_player_step(host, 0, host->frame);
}
