/*
 * Opens, updates and closes the script host and answers small questions about its state. Opening
 * builds up from the master table to the chain of nodes; closing takes them down in reverse, can
 * be repeated while something is busy, and needs script_host_slots_close to have run first. An
 * update lends its frame context to the host for the length of the presentation step, and that
 * pointer doubles as the guard against re-entry and closing. Errors are latched: the first nonzero
 * one stays in its word, and a set host error stops later updates.
 */
#include "script/host/script_host.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_presentation.h"
#include "script/host/script_visible_slots.h"

namespace {

int rider_slot_unbuilt(void*, const Rider*, int32_t* out) {
  if (out) *out = -1;
  return ZARN_ENOTSUP;
}

int slot_character_unbuilt(void*, void*, void*, uint32_t, int32_t* out) {
  if (out) *out = -1;
  return ZARN_ENOTSUP;
}

const ScriptHostNeighbours kUnbuilt = {nullptr, rider_slot_unbuilt, slot_character_unbuilt};
const ScriptHostNeighbours* g_neighbours = &kUnbuilt;

void latch(int32_t* slot, int32_t error) {
  if (*slot == 0 && error != 0) *slot = error;
}

// Zeroes the slots, then writes -1 into the words where 0 would read as a real index. State 0
// marks a slot as free.
void visible_init(ScriptHost* h) {
  for (uint32_t i = 0; i < SCRIPT_HOST_VISIBLE_SLOTS; ++i) {
    ScriptVisibleSlot* v = &h->visible[i];
    memset(v, 0, sizeof *v);
    v->index = i;
    v->none[0] = -1;
    v->none[1] = -1;
    v->master = -1;
    v->pending_master = -1;
    v->channel = -1;
  }
}

// Chains the block in array order: node 0 has no prev, the last node no next, and the free list
// starts at node 0. Whatever the nodes held before is forgotten, so this belongs on a fresh block.
void nodes_build(ScriptHost* h) {
  memset(h->nodes, 0, SCRIPT_HOST_NODES * sizeof(ScriptObjectNode));
  for (uint32_t k = 0; k < SCRIPT_HOST_NODES; ++k) {
    ScriptObjectNode* n = &h->nodes[k];
    n->index = k;
    n->master_id = -1;
    n->words[0] = -1;
    n->words[1] = -1;
    n->speed = 1.0f;
    n->id = -1;
    n->cached_length = -1;
    n->prev = k > 0 ? &h->nodes[k - 1] : nullptr;
    n->next = k + 1 < SCRIPT_HOST_NODES ? &h->nodes[k + 1] : nullptr;
  }
  h->free_nodes = &h->nodes[0];
  h->active_nodes = nullptr;
  h->building = nullptr;
}


bool package_records_clear(const ScriptHost* h) {
  for (const auto& record : h->package_records) {
    for (uint64_t w : record) {
      if (w) return false;
    }
  }
  return true;
}

// A set frame pointer means the call comes from inside an update. Open command slots alone are
// enough to refuse the close.
bool close_busy(const ScriptHost* h) {
  const ScriptFilterLoad& f = h->filter;
  return h->frame || h->reserved_busy || h->casts || h->gameplay_enabled || h->gameplay_flag2 || h->slots_open ||
         h->gameplay || f.request || f.raw || f.table.groups || f.phase || f.channel_mask || h->load_busy ||
         h->load_closing || !package_records_clear(h);
}

int32_t gameplay_state(const ScriptHost* h) { return h->gameplay ? (int32_t)h->gameplay->current : 0; }

// States 13, 14 and 15 count as closing. Without a gameplay context the state reads 0, which does
// not.
bool gameplay_state_closing(const ScriptHost* h) {
  int32_t s = gameplay_state(h);
  return s >= 13 && s <= 15;
}

}  // namespace

const ScriptHostNeighbours* script_host_neighbours(void) { return g_neighbours; }

const ScriptHostNeighbours* script_host_neighbours_install(const ScriptHostNeighbours* table) {
  const ScriptHostNeighbours* old = g_neighbours;
  g_neighbours = table ? table : &kUnbuilt;
  return old;
}

const ScriptHostNeighbours* script_host_neighbours_unbuilt(void) { return &kUnbuilt; }

void script_host_init(ScriptHost* h) {
  if (!h) return;
  memset((void*)h, 0, sizeof *h);
  script_object_registry_init(&h->registry);
  h->hold.store(0);
  // The zero left by the memset would name slot 0 as the active one.
  h->active_slot.store(SCRIPT_HOST_NO_SLOT);
  visible_init(h);
  h->slots.host = h;
  h->slots.step = script_host_slot_step;
  h->slots.step_user = h;
}

// A failure after files is linked leaves the parts built so far in place: another open is then
// refused until script_host_close has taken them down.
int script_host_open(ScriptHost* h, FileService* files, int32_t load_options, int32_t* status) {
  if (!h || !files || !status || h->files || h->open) return 0;
  h->files = files;
  *status = 0;
  if (!script_master_table_open(&h->master, files, load_options)) {
    int32_t e = h->master.debug.sticky_error ? h->master.debug.sticky_error : h->master.master.sticky_error;
    *status = e ? e : ZARN_EIO;
    return 0;
  }
  int error = 0;
  if (!script_arena_create(&h->arena, &error)) {
    *status = error ? error : ZARN_EIO;
    return 0;
  }
  if (!script_arena_alloc_payload(&h->arena, SCRIPT_HOST_NODE_CHARGE, SCRIPT_HOST_NODES * sizeof(ScriptObjectNode),
                                  &h->node_block, &error)) {
    *status = error ? error : ZARN_ENOMEM;
    return 0;
  }
  h->nodes = (ScriptObjectNode*)h->node_block.data;
  nodes_build(h);
  // A false return without an error code is no failure here, and the open goes on.
  if (!script_master_table_bindings_create(&h->master, &error) && error) {
    *status = error;
    return 0;
  }
  h->open = 1;
  h->slots.host = h;
  h->slots.host_open = 1;
  h->masters_ready = 1;
  return 1;
}

// A repeated call makes the checks again and goes on with what is left; parts already given back
// have empty handles and are skipped. Errors met on the way gather in close_error and
// close_error2.
int script_host_close(ScriptHost* h, StepResult* result) {
  if (result) *result = StepResult{};
  if (!h || !result) return ZARN_EINVAL;
  // Hands the gathered errors over and clears them, so a later close does not report them again.
  // The return is 0 even then: the caller has to read the result.
  auto report = [&]() {
    result->done = 1;
    result->error = h->close_error;
    result->error2 = h->close_error2;
    result->clean = h->close_error == 0 && h->close_error2 == 0;
    h->close_error = 0;
    h->close_error2 = 0;
    return 0;
  };
  // A host with nothing open counts as closed. Leftovers without a file service are refused,
  // because closing the master table needs it.
  if (!h->files) {
    if (!h->node_block.block && !h->arena.buffer && !h->nodes && !h->free_nodes && !h->active_nodes && !h->open) {
      return report();
    }
    return ZARN_EINVAL;
  }
  if (close_busy(h)) return ZARN_EBUSY;
  for (const ScriptVisibleSlot& v : h->visible) {
    if (v.in_use || v.closing || v.node) return ZARN_ENOTSUP;
  }
  h->closing = 1;
  // Registry objects are removed by the registry's own close; none may be left here.
  for (const ScriptHandlerGroup* object : h->registry.slots) {
    if (object) return ZARN_ENOTSUP;
  }
  // script_node_close has to take a finished node off building or active_nodes, or the loop would
  // meet it again. A return of 0 without done is turned into busy.
  while (h->building || h->active_nodes) {
    StepResult r = {};
    int rc = script_node_close(h, h->building ? h->building : h->active_nodes, &r);
    latch(&h->close_error, r.error);
    latch(&h->close_error2, r.error2);
    if (!r.done) return rc ? rc : ZARN_EBUSY;
  }
  if (h->masters_ready) {
    if (h->master.bindings && !script_master_table_bindings_free(&h->master)) return ZARN_EBUSY;
    h->masters_ready = 0;
  }
  // The block goes back before its arena is destroyed, and the emptied handle keeps a repeated
  // close from freeing it twice.
  if (h->node_block.block) script_arena_free(&h->arena, &h->node_block);
  h->node_block = ScriptArenaHandle{};
  h->nodes = nullptr;
  h->free_nodes = nullptr;
  if (h->arena.buffer && !script_arena_destroy(&h->arena)) return ZARN_EBUSY;
  h->arena = ScriptRecordArena{};
  visible_init(h);
  // Read before the table is closed and zeroed, which would lose the sticky errors.
  latch(&h->close_error, h->master.master.sticky_error ? h->master.master.sticky_error : h->master.debug.sticky_error);
  if (!script_master_table_close(&h->master, h->files)) {
    int32_t e = h->master.master.last_error ? h->master.master.last_error : h->master.debug.last_error;
    latch(&h->close_error2, e);
    return e ? e : ZARN_EBUSY;
  }
  memset((void*)&h->master, 0, sizeof h->master);
  // Kept until here because a set files pointer is what sends a repeated call down the path above
  // instead of to the early report.
  h->files = nullptr;
  h->closing = 0;
  h->open = 0;
  h->slots.host_open = 0;
  return report();
}

// With nothing pending, transition 1 is busy at step 3 and settled at step 4, and transition 3 is
// settled at step 3. An active transport is not busy, whatever the other words say.
int script_host_transition_busy(const ScriptHost* h) {
  if (!h || !h->gameplay) return 0;
  const GameplayTransportBlock& t = h->gameplay->transport;
  if (t.active) return 0;
  return t.transition_pending || (t.transition == 1 && t.step < 4) || (t.transition == 3 && t.step < 3);
}

// A result with error 0 and error2 5 leaves object_error alone and puts 5 into object_error2 and
// the host error, if those were still 0.
void script_host_error_latch(ScriptHost* h, const StepResult* r) {
  if (!h || !r) return;
  latch(&h->object_error, r->error);
  latch(&h->object_error2, r->error2);
  latch(&h->error, r->error ? r->error : r->error2);
}

// A repeated call begins at slot 0 again. slots_open is cleared after the last slot is through,
// since the slot step refuses to work without it.
int script_host_slots_close(ScriptHost* h) {
  if (!h) return ZARN_EINVAL;
  if (h->gameplay_enabled || script_host_transition_busy(h) || gameplay_state_closing(h)) return ZARN_EBUSY;
  if (!h->slots_open) return 0;
  for (uint32_t i = 0; i < SCRIPT_HOST_SLOTS; ++i) {
    int still = 0;
    StepResult r = {};
    int rc = script_host_slot_run(&h->slots, i, h, &still, &r);
    script_host_error_latch(h, &r);
    if (r.done && r.error) return r.error;
    if (rc) return rc;
    if (!r.done) return ZARN_EBUSY;
  }
  memset(h->slots.slots, 0, sizeof h->slots.slots);
  h->slots.set_up = 0;
  h->slots_open = 0;
  return 0;
}

int script_host_update(ScriptHost* h, ScriptFrameContext* frame) {
  if (!h || !frame || !h->open || !h->slots_open) return ZARN_EINVAL;
  if (h->frame) return ZARN_EBUSY;
  if (h->error) return h->error;
  for (const ScriptHostSlot& s : h->slots.slots) {
    if (s.running || s.ending_busy) return ZARN_EBUSY;
  }
  GameplayContext* g = h->gameplay;
  if (!g || !g->ready || g->script_host != h || !h->gameplay_enabled || frame->session != &g->session ||
      !g->ui_manager || !h->registry.owner) {
    return ZARN_ENODATA;
  }
  // Nothing may return between here and the reset: a frame left set would make later updates and
  // closes answer busy.
  h->frame = frame;
  int rc = script_host_presentations_update(h);
  if (rc == 0) {
    int32_t hold = h->hold.load();
    // Counts the hold down by one per successful update, 3 to 2, and leaves 0 and below alone. If
    // script_host_hold_set stores a value meanwhile, the exchange fails, hold is reloaded and the
    // new value is not overwritten.
    while (hold > 0 && !h->hold.compare_exchange_weak(hold, hold - 1)) {
    }
  }
  h->frame = nullptr;
  // Busy or again is an ordinary delay while the sound release waits. Other failures stick and
  // stop the updates that follow.
  if (rc && !((rc == ZARN_EBUSY || rc == ZARN_EAGAIN) && h->sound_release.waiting_clean)) latch(&h->error, rc);
  return rc;
}

int script_host_hold_set(ScriptHost* h, int32_t value) {
  if (!h || !h->open) return ZARN_EINVAL;
  h->hold.exchange(value);
  return 0;
}

int32_t script_host_hold(const ScriptHost* h) { return h ? h->hold.load() : 0; }

int script_host_active_slot_flag_get(ScriptHost* h, int32_t* out) {
  if (out) *out = 0;
  if (!h || !out) return ZARN_EINVAL;
  int32_t slot = h->active_slot.load();
  if (slot == (int32_t)SCRIPT_HOST_NO_SLOT) return 0;
  if (slot < 0 || slot > 1) return ZARN_ENOTSUP;
  const ScriptHostSlot& s = h->slots.slots[slot];
  if (s.host != h) return ZARN_EINVAL;
  *out = s.fade_held ? 1 : 0;
  return 0;
}

// A return of 0 with *out 0 is a plain no. With no active slot the answer is yes before the hold
// is looked at; otherwise a nonzero hold means no.
int script_host_skip_query(ScriptHost* h, int32_t* out) {
  if (out) *out = 0;
  if (!h || !out || !h->open) return ZARN_EINVAL;
  int32_t slot = h->active_slot.load();
  if (slot == (int32_t)SCRIPT_HOST_NO_SLOT) {
    *out = 1;
    return 0;
  }
  if (h->hold.load() != 0) return 0;
  if (slot < 0 || slot > 1 || h->slots.slots[slot].host != h) return ZARN_ENODATA;
  ScriptHostSlot& s = h->slots.slots[slot];
  if (s.command_phase != 3) return 0;
  if (!script_host_ring_valid(&s.ring)) return ZARN_ERANGE;
  const ScriptCommand* c = script_host_ring_at(&s.ring, 0);
  if (!c) return ZARN_ENODATA;
  if (!(c->flags & SCRIPT_COMMAND_SKIPPABLE) || s.waiting_pause || s.pause_count > 0) return 0;
  if ((c->flags & SCRIPT_COMMAND_LOOPS) || s.skip_countdown) {
    *out = 1;
    return 0;
  }
  if (c->number < (int32_t)SCRIPT_COMMAND_GROUPS) {
    if (c->handle < 0 || c->handle >= (int32_t)SCRIPT_HOST_VISIBLE_SLOTS) return ZARN_ENOTSUP;
    ScriptVisibleSlot& v = h->visible[c->handle];
    if (v.state == SCRIPT_VISIBLE_LOADING) {
      int32_t ready = 0, status = 0;
      if (!script_visible_refresh(h, v.index, &ready, &status)) return status ? status : ZARN_EIO;
    }
    // The node must point back at this slot, or the two no longer belong together.
    if ((v.state == SCRIPT_VISIBLE_RUNNING || v.state == SCRIPT_VISIBLE_HELD) && (!v.node || v.node->slot != &v)) {
      return ZARN_ENODATA;
    }
  }
  *out = 1;
  return 0;
}
