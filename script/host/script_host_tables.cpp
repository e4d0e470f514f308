/*
 * Adapts the script host to the function tables through which the boot, game flow, gameplay, state
 * entry, course phase and travel code call it. The boot adapters allocate one record for the host,
 * its package loader and its handler set, open and link them at the bind, and take them apart
 * again in the reverse direction. The other adapters mostly check their arguments, then read host
 * state or forward to a script_host function. The fill functions at the end write the adapters
 * into a caller's table and leave its other entries alone.
 */
#include "script/host/script_host_tables.h"

#include <stdlib.h>

#include <new>

#include "files/boot/boot_service.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_handlers.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_host.h"
#include "script/host/script_presentation.h"

namespace {

// The host the boot service makes, with the package loader it gets at the bind and the
// native handler set the boot makes for it. The host comes first: the boot's slot holds
// its address.
struct BootHost {
  ScriptHost host;
  // Lives inside the record, so host->loader, which points here after the bind, must not be used
  // once the record is freed.
  ScriptPackageQueue loader;
  ScriptHandlerSet* handlers;  // installed at the bind
};

// The cast holds only for a host that boot_host_init allocated; a ScriptHost made any other way
// has no loader or handlers behind it.
BootHost* boot_record(ScriptHost* host) { return reinterpret_cast<BootHost*>(host); }

// The boot's ScriptHandlers is the handler set.
ScriptHandlerSet* handler_set(ScriptHandlers* handlers) { return reinterpret_cast<ScriptHandlerSet*>(handlers); }

// Decided by address: the registry must name this very set's owner field. A null set, a null host
// or a registry owned by another set all count as not installed.
int installed(const ScriptHandlerSet* set, const ScriptHost* host) {
  return set && host && host->registry.owner == &set->owner;
}

// 1 once the set is out of the host's registry (or never was in it); 0 with *error.
int handlers_take_out(ScriptHandlerSet* set, ScriptHost* host, int32_t* error) {
  // This path leaves *error untouched, so callers zero it beforehand.
  if (!installed(set, host)) return 1;
  StepResult r;
  int rc = script_handlers_uninstall(set, host, &r);
  if (!r.done) {
    if (error) *error = rc ? rc : ZARN_EBUSY;
    return 0;
  }
  // A finished uninstall returns 1 even if it met an error, so callers read the outcome from the
  // return value and the error separately. The first error wins over the second.
  if (error) *error = r.error ? r.error : r.error2;
  return 1;
}

ScriptLeafTargets* leaf_targets(void*, ScriptHost* host) { return host ? &host->targets : nullptr; }

int leaf_ready(void*, ScriptHost* host) { return host && host->open ? 1 : 0; }

// Starts from a copy of the unbuilt table, so the entries not replaced here keep its behaviour.
ScriptLeafOps make_leaf_ops() {
  ScriptLeafOps ops = *script_leaf_ops_unbuilt();
  ops.targets = leaf_targets;
  ops.ready = leaf_ready;
  return ops;
}

int boot_host_init(void*, ScriptHost** slot, int32_t* error) {
  if (error) *error = 0;
  // A slot that already holds a host is refused, so a second init cannot overwrite the pointer to
  // the first record.
  if (!slot || *slot) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  BootHost* record = (BootHost*)calloc(1, sizeof(BootHost));
  if (!record) {
    if (error) *error = ZARN_ENOMEM;
    return 0;
  }
  // calloc has zeroed the loader and the handlers pointer; the host alone gets its constructor, by
  // placement new. That is why boot_host_close runs the destructor by hand and then calls free
  // instead of delete.
  ScriptHost* host = new (&record->host) ScriptHost;
  script_host_init(host);
  *slot = host;
  return 1;
}

// The read queue of the boot service that mounts the host: the current game module's, to
// which the mount attached the host just before it binds it. Null for a host no such
// service holds. A service's host comes from this table's init, so it is a BootHost.
AsyncReadQueue* boot_read_queue(ScriptHost* host) {
  GameModule* m = game_module_current_get();
  if (!m || m->script_host != host || !m->links) return nullptr;
  BootService* b = m->links->boot;
  // Both the module and its boot service must name this host before the queue is lent.
  return b && b->script_host == host ? &b->read_queue : nullptr;
}

int boot_host_bind(void*, ScriptHost* host, FileService* files, const int32_t* read_priority, int32_t* error) {
  if (error) *error = 0;
  // A null host or read_priority skips the open and so reports this starting value. An open that
  // fails but leaves the status at 0 is reported as ZARN_EIO, so a return of 0 always comes with
  // an error.
  int32_t status = ZARN_EINVAL;
  if (!host || !read_priority || !script_host_open(host, files, *read_priority, &status)) {
    if (error) *error = status ? status : ZARN_EIO;
    return 0;
  }
  AsyncReadQueue* reads = boot_read_queue(host);
  // A host outside the current module's boot service is still bound successfully, but with no
  // package loader linked and no handlers installed.
  if (!reads) return 1;
  int rc = script_host_loader_link(host, &boot_record(host)->loader, reads);
  if (error) *error = rc;
  if (rc) return 0;
  // The bind installs a set that boot_handlers_init has already made; with none in the record it
  // succeeds without handlers.
  ScriptHandlerSet* set = boot_record(host)->handlers;
  int installed_status = 0;
  if (set && !script_handlers_install(set, host, &installed_status)) {
    if (error) *error = installed_status ? installed_status : ZARN_EIO;
    return 0;
  }
  return 1;
}

int boot_handlers_init(void*, ScriptHost* host, ScriptHandlers** slot, int32_t* error) {
  if (error) *error = 0;
  // A record holds one handler set at most: either a filled caller's slot or a set already in the
  // record is refused.
  if (!host || !slot || *slot || boot_record(host)->handlers) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  ScriptHandlerSet* set = (ScriptHandlerSet*)calloc(1, sizeof(ScriptHandlerSet));
  if (!set) {
    if (error) *error = ZARN_ENOMEM;
    return 0;
  }
  script_handler_set_init(set);
  // The record and the caller's slot now hold the same pointer. The caller's slot leads to the
  // free in boot_handlers_uninstall, while the record's copy serves the bind and the release.
  boot_record(host)->handlers = set;
  *slot = reinterpret_cast<ScriptHandlers*>(set);
  return 1;
}

int boot_handlers_busy(void*, ScriptHost* host, ScriptHandlers* handlers) {
  return script_handlers_busy(handler_set(handlers), host);
}

int boot_handlers_uninstall(void*, ScriptHost* host, ScriptHandlers** slot, int32_t* error) {
  if (error) *error = 0;
  if (!slot || !*slot) return 1;
  ScriptHandlerSet* set = handler_set(*slot);
  // The registry's owner points into the set, so the set may be freed only once it is out. On 0
  // both pointers stay as they were and the call can be repeated.
  if (!handlers_take_out(set, host, error)) return 0;
  if (host && boot_record(host)->handlers == set) boot_record(host)->handlers = nullptr;
  free(set);
  *slot = nullptr;
  return 1;
}

int boot_host_busy(void*, ScriptHost* host) {
  if (!host) return 0;
  // One set flag or a linked loader that is not idle is enough to be busy. A host without a loader
  // is judged by its flags alone.
  return host->frame || host->load_busy || host->load_closing || host->load_busy2 ||
                 (host->loader && !script_package_queue_idle(host->loader))
             ? 1
             : 0;
}

int boot_release_master(void*, ScriptHost* host, int32_t* error) {
  if (error) *error = 0;
  if (!host) return 1;
  // The host's close wants an empty registry: the handler groups leave it first.
  int32_t out = 0;
  // The set leaves the registry here but is not freed. A later boot_handlers_uninstall finds it no
  // longer installed and goes straight on to free it.
  if (!handlers_take_out(boot_record(host)->handlers, host, &out)) {
    if (error) *error = out;
    return 0;
  }
  StepResult r = {};
  int rc = script_host_close(host, &r);
  // Not done means the host is still open: the caller gets 0 with a non-zero error and may call
  // again, when the handlers already out are passed over.
  if (!r.done) {
    if (error) *error = rc ? rc : ZARN_EBUSY;
    return 0;
  }
  // The close's errors come before the one kept from the handlers' removal. With r.error 0,
  // r.error2 0 and out 5, *error becomes 5 although the release returns 1.
  if (error) *error = r.error ? r.error : (r.error2 ? r.error2 : out);
  return 1;
}

// The boot service's records go away after this: the host forgets its links to them.
void boot_clear_pending(void*, ScriptHost* host) {
  if (!host) return;
  host->package_animation = nullptr;
  host->package_sound = nullptr;
  host->current_channel = nullptr;
  // Drops the link and leaves the loader itself in the record. From here boot_host_busy no longer
  // asks the loader, and script_host_loader_link passes its already-linked test.
  host->loader = nullptr;
  host->targets = ScriptLeafTargets{};
}

// The handler set is not freed with the record. boot_handlers_uninstall has to come first, since
// it reads the record through the host pointer.
void boot_host_close(void*, ScriptHost** slot) {
  if (!slot || !*slot) return;
  BootHost* record = reinterpret_cast<BootHost*>(*slot);
  record->host.~ScriptHost();
  free(record);
  *slot = nullptr;
}

uint32_t game_borrow_count(void*, ScriptHost* host) { return host ? host->borrows : 0; }

// A null host gives the same answer as a host with no active slot.
int32_t game_active_player(void*, ScriptHost* host) {
  return host ? host->active_slot.load() : (int32_t)SCRIPT_HOST_NO_SLOT;
}

int flow_host_words(void*, ScriptHost* host, RaceFlowHostWords* out) {
  if (!host || !out) return ZARN_EINVAL;
  *out = RaceFlowHostWords{host->gameplay, host->open ? 1u : 0u, host->borrows};
  return 0;
}

int flow_borrow_add(void*, ScriptHost* host, int32_t delta) { return script_host_borrow_add(host, delta); }

int flow_slot_run(void*, ScriptHost* host, uint32_t slot, const void* owner, int32_t* still_held, StepResult* out) {
  if (still_held) *still_held = 0;
  if (!host || !still_held) return ZARN_EINVAL;
  int still = 0;
  // script_host_slot_run compares and stores the owner as an identity without reading through it,
  // which is why the const can be cast away.
  int rc = script_host_slot_run(&host->slots, slot, (void*)owner, &still, out);
  *still_held = still;
  return rc;
}

int flow_slot_continue(void*, ScriptHost* host, uint32_t slot, const void* owner, StepResult* out) {
  if (out) *out = StepResult{};
  if (!host || !owner || !out || slot >= SCRIPT_HOST_SLOTS) return ZARN_EINVAL;
  // Unlike flow_slot_run this never claims a free slot. A caller that no longer holds the slot, or
  // never did, is told done and clean and no step runs.
  if (host->slots.slots[slot].owner != owner) {
    out->done = 1;
    out->clean = 1;
    return 0;
  }
  int still = 0;
  return script_host_slot_run(&host->slots, slot, (void*)owner, &still, out);
}

int flow_command_ring_empty(void*, ScriptHost* host, uint32_t slot, int32_t* out) {
  if (out) *out = 0;
  if (!host || !out || slot >= SCRIPT_HOST_SLOTS || !host->slots_open) return ZARN_EINVAL;
  const ScriptHostSlot& s = host->slots.slots[slot];
  // The back link and the ring's indices are checked before the count is taken, so a slot that was
  // not set up for this host is an error rather than an empty ring.
  if (s.host != host || !script_host_ring_valid(&s.ring)) return ZARN_EINVAL;
  *out = script_host_ring_count(&s.ring) == 0 ? 1 : 0;
  return 0;
}

int flow_hold_set(void*, ScriptHost* host, uint32_t value) {
  // Tested before the cast: 4294967295 would otherwise reach the host as -1.
  if (value > (uint32_t)INT32_MAX) return ZARN_EINVAL;
  return script_host_hold_set(host, (int32_t)value);
}

const void* boot_registry_get(void*, ScriptHost* host, uint32_t slot) {
  if (!host || slot >= SCRIPT_REGISTRY_SLOTS) return nullptr;
  return host->registry.slots[slot];
}

int boot_registry_remove(void*, ScriptHost* host, uint32_t slot, int32_t* error) {
  if (error) *error = 0;
  if (!host) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  int done = 0, status = 0;
  int ok = script_object_registry_remove_try(&host->registry, slot, &done, &status);
  if (error) *error = status;
  // The done flag is not passed on; the caller sees the call's own return value and the status in
  // *error.
  return ok;
}

// Borrow and return move one shared counter by one, so each successful borrow needs exactly one
// return.
int play_borrow(void*, ScriptHost* host) { return script_host_borrow_add(host, 1); }

int play_return(void*, ScriptHost* host) { return script_host_borrow_add(host, -1); }

int entry_queued_command(void*, ScriptHost* host, uint32_t slot, int32_t* out) {
  if (out) *out = -1;
  // A damaged ring is caught here only for slots 0 and 1 that are linked to this host. A null host
  // or another slot index goes on to script_host_player_command_kind_get, which gives the answer.
  if (host && slot < 2 && host->slots.slots[slot].host == host && !script_host_ring_valid(&host->slots.slots[slot].ring)) {
    return ZARN_ERANGE;
  }
  return script_host_player_command_kind_get(host, slot, 0, out);
}

int entry_slot_run_self(void*, ScriptHost* host, uint32_t slot, StepResult* out) {
  return script_host_slot_run_self(host, slot, out);
}

int entry_queue_end(void*, ScriptHost* host, uint32_t count) { return script_host_player_queue_finish(host, count); }

int phase_queue_end(void*, ScriptHost* host, uint32_t count) { return script_host_player_queue_sequence(host, count); }

int travel_queue_end(void*, GameplayContext* gameplay, uint32_t count) {
  // The host is reached through the gameplay's module here, while play_host_run takes it from the
  // gameplay context itself. A gap in the chain gives ZARN_ENODATA.
  ScriptHost* host = gameplay && gameplay->module ? gameplay->module->script_host : nullptr;
  if (!host) return ZARN_ENODATA;
  return script_host_player_queue_finish(host, count);
}

int play_player_status(void*, ScriptHost* host, uint32_t player, int32_t* out) {
  return script_host_player_status_get(host, player, out);
}


int flow_command_start(void*, ScriptHost* host, uint32_t slot, const RaceFlowHostStep* step, int32_t* still_owned,
                       int32_t* dropped_active, int32_t* command_held) {
  if (still_owned) *still_owned = 0;
  if (dropped_active) *dropped_active = 0;
  if (command_held) *command_held = 0;
  if (!host || !step || !still_owned || !dropped_active || !command_held || slot > 1) return ZARN_EINVAL;
  ScriptFrameContext frame = script_host_flow_frame(host, step);
  int32_t wait = 0;
  int rc = script_host_player_command_start(host, slot, 1, 1, &frame, &wait);
  // The three answers are read from the host after the call whatever rc is, so they describe the
  // slot on failure too. An end_owner alone still counts as owned, and command_phase 3 is a
  // running command.
  const ScriptHostSlot& s = host->slots.slots[slot];
  *still_owned = s.owner || s.end_owner ? 1 : 0;
  *dropped_active = host->active_slot.load() == (int32_t)SCRIPT_HOST_NO_SLOT ? 1 : 0;
  *command_held = s.command_phase == 3 ? 1 : 0;
  return rc;
}

// Done once slot 0 is neither stepping nor ending; found while it holds commands or
// presents one.
int flow_results_query(void*, GameplayContext*, ScriptHost* host, GameplayScriptQuery* record) {
  if (!host || !record) return ZARN_EINVAL;
  if (!host->slots_open) return ZARN_EINVAL;
  const ScriptHostSlot& s = host->slots.slots[0];
  if (s.host != host || !script_host_ring_valid(&s.ring)) return ZARN_EINVAL;
  // Busy hides the ring: with run_state 1 and two queued commands the record says done 0, found 0.
  // Once idle, the same ring gives done 1, found 1.
  bool busy = s.running || s.ending_busy || s.retire_busy || s.run_state || s.end_phase;
  record->done = busy ? 0u : 1u;
  record->found = !busy && (script_host_ring_count(&s.ring) > 0 || s.command_phase != 0) ? 1u : 0u;
  return 0;
}

int flow_release_resources(void*, ScriptHost* host, StepResult* out) { return script_host_slots_reset(host, out); }

int play_host_run(void*, GameplayContext* gameplay) {
  if (!gameplay) return ZARN_EINVAL;
  ScriptHost* host = gameplay->script_host;
  if (!host) return ZARN_ENODATA;
  ScriptFrameContext frame = {};
  frame.session = &gameplay->session;
  frame.game_data_state = gameplay->session_state;
  frame.game_data_record = gameplay->profile;
  // A missing module or missing links leave the random source or the sound null, and the update
  // still runs. The frame borrows these pointers for the length of this call.
  frame.random = gameplay->module ? &gameplay->module->random : nullptr;
  frame.sound = gameplay->module && gameplay->module->links ? gameplay->module->links->sound_system : nullptr;
  return script_host_update(host, &frame);
}

int entry_host_state(void*, ScriptHost* host, StateHostWords* out) {
  if (out) *out = StateHostWords{};
  if (!host || !out) return ZARN_EINVAL;
  int32_t active = host->active_slot.load();
  out->active_player = active;
  // The range test comes before the index, so an inactive host never reaches the array. An active
  // slot of 2 or 3 reports 0 even in command phase 3.
  out->command_in_progress = active >= 0 && active < 2 && host->slots.slots[active].command_phase == 3 ? 1u : 0u;
  out->eighth_record_active = host->sound_release.active ? 1u : 0u;
  return 0;
}

// A presentation paused at its end waits in the exclusive pause; others were counted.
int entry_player_resume(void*, ScriptHost* host, uint32_t slot, uint32_t first_run) {
  return script_host_player_pause(host, slot, 0, first_run ? 1 : 0);
}

int entry_player_step_start(void*, ScriptHost* host, const void* step) {
  if (!host || !step) return ZARN_EINVAL;
  // The table passes the step as an untyped pointer; it must really be a RaceFlowHostStep, because
  // the cast cannot check it.
  ScriptFrameContext frame = script_host_flow_frame(host, (const RaceFlowHostStep*)step);
  return script_host_player_step(host, 0, &frame);
}

int entry_player_release(void*, ScriptHost* host, uint32_t slot) { return script_host_slot_end_self(host, slot, 1); }

}  // namespace

// The frame context a game-flow step lends: the course random source is the game
// module's.
ScriptFrameContext script_host_flow_frame(ScriptHost* host, const RaceFlowHostStep* step) {
  // Host and step are read without a null test, so callers check both first. The frame copies
  // pointers, and what they point to must outlive its use.
  ScriptFrameContext f = {};
  f.session = step->session;
  f.game_data_state = step->session_state;
  f.game_data_record = step->profile;
  GameModule* m = host->gameplay ? host->gameplay->module : nullptr;
  f.random = m ? &m->random : nullptr;
  f.sound = step->sound;
  return f;
}

// Accepts steps of exactly 1 or -1. Counting up stops at UINT32_MAX - 1, so 4294967293 can still
// rise to 4294967294 but the next borrow gives ZARN_EOVERFLOW. A return at 0, or at UINT32_MAX, is
// refused, so the count cannot wrap either way.
int script_host_borrow_add(ScriptHost* host, int32_t delta) {
  if (!host) return ZARN_EINVAL;
  if (delta == 1) {
    if (host->borrows >= UINT32_MAX - 1) return ZARN_EOVERFLOW;
    host->borrows++;
    return 0;
  }
  if (delta == -1 && host->borrows > 0 && host->borrows != UINT32_MAX) {
    host->borrows--;
    return 0;
  }
  return ZARN_EINVAL;
}

int script_host_loader_link(ScriptHost* host, ScriptPackageQueue* loader, AsyncReadQueue* reads) {
  if (!host || !loader || !reads) return ZARN_EINVAL;
  if (host->loader) return ZARN_EALREADY;
  const ScriptLeafTargets& t = host->targets;
  // The targets must be filled before the link, as three of them are copied into the host below.
  if (!t.set || !t.animation || !t.sound || !t.slot_count) return ZARN_EINVAL;
  int rc = script_package_queue_init(loader, reads);
  if (rc) return rc;
  // The host's fields are written only after the queue's init succeeds, so a failed link leaves
  // host->loader null and can be tried again.
  host->loader = loader;
  host->package_animation = t.animation;
  host->package_sound = t.sound;
  host->current_channel = t.slot_count;
  return 0;
}

const ScriptLeafOps* script_host_leaf_ops(void) {
  // Built on the first call and kept for the life of the program, so callers may hold the pointer.
  static const ScriptLeafOps ops = make_leaf_ops();
  return &ops;
}

// These entries depend on each other's order: the handler set needs the host from the init, the
// bind installs a set that already exists, and the close frees the record that the uninstall still
// reads.
void script_host_fill_boot_neighbours(BootNeighbours* t) {
  if (!t) return;
  t->script_host_init = boot_host_init;
  t->script_handlers_init = boot_handlers_init;
  t->script_handlers_busy = boot_handlers_busy;
  t->script_handlers_uninstall = boot_handlers_uninstall;
  t->script_host_bind = boot_host_bind;
  t->script_host_busy = boot_host_busy;
  t->script_host_release_master = boot_release_master;
  t->script_host_clear_pending = boot_clear_pending;
  t->script_host_close = boot_host_close;
  t->script_object_registry_get = boot_registry_get;
  t->script_object_registry_remove = boot_registry_remove;
}

void script_host_fill_game_script(GameScriptOps* t) {
  if (!t) return;
  t->script_host_borrow_count = game_borrow_count;
  t->script_host_active_player = game_active_player;
}

void script_host_fill_race_flow(RaceFlowOps* t) {
  if (!t) return;
  t->host_words = flow_host_words;
  t->host_borrow_add = flow_borrow_add;
  // slot_run can claim a free slot, while slot_continue only steps one the owner already holds.
  t->slot_run = flow_slot_run;
  t->slot_continue = flow_slot_continue;
  t->command_ring_empty = flow_command_ring_empty;
  t->hold_set = flow_hold_set;
  t->results_query = flow_results_query;
  t->command_start = flow_command_start;
  t->release_resources = flow_release_resources;
}

void script_host_fill_gameplay(GameplayNeighbourOps* t) {
  if (!t) return;
  t->script_borrow = play_borrow;
  t->script_return = play_return;
  t->script_player_status = play_player_status;
  t->script_host_run = play_host_run;
}

void script_host_fill_state_entry(StateEntryOps* t) {
  if (!t) return;
  t->queued_command = entry_queued_command;
  t->slot_run_self = entry_slot_run_self;
  t->host_state = entry_host_state;
  t->player_resume = entry_player_resume;
  t->player_step_start = entry_player_step_start;
  t->player_release = entry_player_release;
  t->queue_end_commands = entry_queue_end;
}

void script_host_fill_course_phase(CoursePhaseNeighbours* t) {
  if (!t) return;
  // The state entry table has an entry of the same name that goes to
  // script_host_player_queue_finish; this one goes to script_host_player_queue_sequence, so the
  // two are not interchangeable.
  t->queue_end_commands = phase_queue_end;
}

void script_host_fill_travel(TravelOps* t) {
  if (!t) return;
  // Ends in the same script_host_player_queue_finish as the state entry's, but takes a gameplay
  // context instead of a host.
  t->end_commands_queue = travel_queue_end;
}
