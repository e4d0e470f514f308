// The course transport's, the game tick's, the sound engine's and the saves' entries over
// the landed objects: the game data's player store and the event mode's set-up and flags,
// the course phase record's words, load, marks, step and entry, the course streaming
// holder's switch byte, the course script's world events, the script host's player slots
// (step, command start, the active player's command and the next command of a slot's
// ring), the first human rider's quiesce, the game module's retire hooks, and the boot
// service's language and display apply for a save's options.
#include "files/boot/boot_service.h"
#include "files/gamedata/game_data.h"
#include "files/saves/save_neighbours.h"
#include "game/course/course_types.h"
#include "game/loop/course_phase.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/game_module_retire_hooks.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/loop/transport_ops.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/world/types/world_types.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_host_tables.h"
#include "script/host/script_presentation.h"
#include "script/vm/script_chunk.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_interp.h"
#include "script/vm/script_value.h"

namespace {

GameDataService* data_of(GameplayContext* g) {
  return g && g->module && g->module->links ? g->module->links->services.game_data : nullptr;
}
int coded(bool ok, int error) { return ok ? 0 : (error != 0 ? error : ZARN_EIO); }

// ---- game data and event mode --------------------------------------------------------------

int players_store(void*, GameplayContext* g) {
  GameDataService* d = data_of(g);
  if (!d) return ZARN_ENODATA;
  int error = 0;
  return coded(game_data_store_players(d, &error) != 0, error);
}

// The set-up of the event mode for owner, over the game data's players; done with it.
int event_setup(void*, GameplayContext* g, const void* owner, int32_t* done) {
  if (done) *done = 0;
  if (!g || !owner || !done) return ZARN_EINVAL;
  GameDataService* d = data_of(g);
  if (!d || !g->module->event_mode) return ZARN_ENODATA;
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  int rc = game_data_get_state(d, &profile, &session);
  if (rc != 0) return rc;
  if (!profile || !session) return ZARN_ENODATA;
  int is_owner = 0;
  StepResult r = {};
  rc = event_mode_setup(g->module->event_mode, &g->session, d, profile, session->players, owner, &is_owner, &r);
  if (r.done) {
    *done = 1;
    return r.error != 0 ? r.error : rc;
  }
  return rc == ZARN_EBUSY ? 0 : rc;
}

int event_first_flag(void*, GameplayContext* g, int32_t* out) {
  if (out) *out = 0;
  if (!g || !out) return ZARN_EINVAL;
  if (!g->module || !g->module->event_mode) return ZARN_ENODATA;
  uint8_t first = 0, results_ready = 0;
  int rc = event_mode_flags_get(g->module->event_mode, &first, &results_ready);
  if (rc == 0) *out = first != 0 ? 1 : 0;
  return rc;
}

// ---- the course phase record -------------------------------------------------------------

// The hand-over's view of the record: its entered state is the ready stage.
int phase_words(void*, GameplayContext* g, TravelPhaseWords* out) {
  if (!g || !out) return ZARN_EINVAL;
  *out = TravelPhaseWords{};
  const CoursePhase* r = g->phase_record;
  if (!r) return ZARN_ENODATA;
  out->loaded = r->loaded;
  out->host = r->host;
  out->ready_stage = r->entry_state;
  out->state = r->phase_state;
  out->next_kind = r->next_kind;
  out->busy = course_phase_busy(r);
  out->entry_stage = r->entry_stage;
  out->error = r->first_error != 0 ? r->first_error : r->setup_error;
  return 0;
}

int phase_load(void*, GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  if (!g->phase_record) return ZARN_ENODATA;
  return course_phase_load(g, g->phase_record);
}

int phase_mark(void*, GameplayContext* g, uint32_t entry_stage, uint32_t loaded) {
  if (!g) return ZARN_EINVAL;
  if (!g->phase_record) return ZARN_ENODATA;
  return course_phase_mark(g->phase_record, entry_stage, loaded);
}

int phase_script_clear(void*, GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  if (!g->phase_record) return ZARN_ENODATA;
  return course_phase_script_clear(g->phase_record);
}

// The course switch's acceptance steps a record it has just loaded: it is entered first,
// so the readiness it waits for (entered, phase finished) comes from this step.
int phase_step(void*, GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  CoursePhase* r = g->phase_record;
  if (!r) return ZARN_ENODATA;
  if (r->host != nullptr && r->entry_state < COURSE_PHASE_ENTERED) {
    int rc = course_phase_enter(g, r);
    if (rc != 0) return rc;
  }
  return course_phase_step(g, r);
}

// The record's entry, run to its entered state; done once it is there.
int phase_entry_run(void*, GameplayContext* g, int32_t* done) {
  if (done) *done = 0;
  if (!g || !done) return ZARN_EINVAL;
  if (!g->phase_record) return ZARN_ENODATA;
  int rc = course_phase_enter(g, g->phase_record);
  if (rc != 0) return rc;
  *done = g->phase_record->entry_state == COURSE_PHASE_ENTERED ? 1 : 0;
  return 0;
}

// ---- course streaming ----------------------------------------------------------------------

int streaming_switch_clear(void*, GameplayContext* g) {
  CourseStreamingRecord* r = g ? static_cast<CourseStreamingRecord*>(g->streaming) : nullptr;
  if (!r) return ZARN_ENODATA;
  r->sections.switch_state = 0;
  return 0;
}

// ---- script host ---------------------------------------------------------------------------

int player_step_start(void*, ScriptHost* host, uint32_t slot, const RaceFlowHostStep* step) {
  if (!host || !step || slot > 1) return ZARN_EINVAL;
  ScriptFrameContext frame = script_host_flow_frame(host, step);
  return script_host_player_step(host, slot, &frame);
}

// A fresh command starts with its fade counting the fade-in and hold frames; the command
// binds its visible slot either way.
int player_command_start(void*, ScriptHost* host, uint32_t slot, const RaceFlowHostStep* step,
                         uint32_t new_command, int32_t* still_owned) {
  if (still_owned) *still_owned = 0;
  if (!host || !step || !still_owned || slot > 1) return ZARN_EINVAL;
  ScriptFrameContext frame = script_host_flow_frame(host, step);
  int32_t wait = 0;
  int rc = script_host_player_command_start(host, slot, new_command ? 1 : 0, 1, &frame, &wait);
  const ScriptHostSlot& s = host->slots.slots[slot];
  *still_owned = s.owner || s.end_owner ? 1 : 0;
  return rc;
}

int player_busy(void*, ScriptHost* host, int32_t* out) {
  if (out) *out = 0;
  if (!host || !out) return ZARN_EINVAL;
  int32_t active = host->active_slot.load();
  *out = active >= 0 && active < 2 && host->slots.slots[active].command_phase == 3 ? 1 : 0;
  return 0;
}

// The command the slot presents next: the one after a running head, else the head; -1 when
// the ring holds none.
int next_command(void*, ScriptHost* host, uint32_t slot, int32_t* out) {
  if (out) *out = -1;
  if (!host || !out || slot > 1) return ZARN_EINVAL;
  const ScriptHostSlot& s = host->slots.slots[slot];
  uint32_t position = s.command_phase == 3 ? 1u : 0u;
  int rc = script_host_player_command_kind_get(host, slot, position, out);
  if (rc == ZARN_ENOSPC) {
    *out = -1;
    return 0;
  }
  return rc;
}

// ---- riders --------------------------------------------------------------------------------

// The first human rider's pending reset work, finished; *had_work when there was some.
int rider_quiesce_first(void*, GameplayContext* g, int32_t* had_work) {
  if (had_work) *had_work = 0;
  if (!g || !had_work) return ZARN_EINVAL;
  Rider* rider = g->session.humans[0];
  if (!rider) return 0;
  RiderControl* c = rider_control_of(rider);
  if (!c) return ZARN_ENODATA;
  if (!c->resetting && c->reset_error == 0) return 0;
  *had_work = 1;
  StepResult r = {};
  return rider_quiesce(c, &r);
}

// ---- the game tick -------------------------------------------------------------------------

void stage_begin(void*, GameplayContext*, uint32_t) {}

// The course's open script instance: 22 without one, 120 when it runs over no value table.
int course_instance(GameplayContext* g, ScriptInstance** out) {
  *out = nullptr;
  if (!g || !g->course_slots.script_open || !g->course_slots.script) return ZARN_EINVAL;
  ScriptInstance* in = static_cast<ScriptInstance*>(g->course_slots.script);
  if (!in->modules || !in->modules->values) return ZARN_ENODATA;
  *out = in;
  return 0;
}

// The course's event record is the world row of each of the module's event names, and a
// row is the value table slot of its script module: the course id picks the row.
int world_event_slot(void*, GameplayContext* g, int32_t course_id, int32_t* slot) {
  if (slot) *slot = -1;
  if (!g || !slot) return ZARN_EINVAL;
  ScriptInstance* in = nullptr;
  int rc = course_instance(g, &in);
  if (rc != 0) return rc;
  const CourseLoader* loader = reinterpret_cast<const CourseLoader*>(g->course_slots.loader);
  if (!loader) return ZARN_ENODATA;
  if (course_id < 0 || course_id >= static_cast<int32_t>(COURSE_EVENT_SLOTS)) return ZARN_ERANGE;
  *slot = loader->course.event_slots[course_id];
  return 0;
}

// The slot's table's function of that name, called with the table; its result is dropped.
int world_event_call(void*, GameplayContext* g, int32_t slot, uint32_t name_hash) {
  ScriptInstance* in = nullptr;
  int rc = course_instance(g, &in);
  if (rc != 0) return rc;
  if (slot < 0 || slot >= static_cast<int32_t>(SCRIPT_VALUE_TABLE_SLOTS)) return ZARN_EINVAL;
  ScriptTable* table = script_value_table_get(in->modules->values, static_cast<uint32_t>(slot));
  if (!table) return 0;
  if (!script_table_retain(table)) return ZARN_EBUSY;
  const ScriptValue nil = script_value_nil();
  const ScriptValue* entry = script_table_get_id(table, name_hash, &nil);
  if (entry && entry->type == SCRIPT_VALUE_FUNCTION && entry->payload.funcref) {
    // The call may change the table: what it needs is taken out first.
    ScriptFuncRef* fn = entry->payload.funcref;
    const uint32_t function = entry->aux;
    if (!script_funcref_retain(fn)) {
      rc = ZARN_EOVERFLOW;
    } else {
      ScriptValue result = script_value_nil();
      rc = script_call(in, fn, function, table, &result);
      script_value_clear(&result);
      script_funcref_release(fn);
    }
  }
  script_table_release(&table);
  return rc;
}

// ---- the game module's retire hooks --------------------------------------------------------

int add_retire_hook(void*, GameModule* module, SoundRetireFn fn, void* argument, int* registered) {
  if (registered) *registered = 0;
  if (!module) return ZARN_EINVAL;
  return game_module_add_retire_hook(&module->retire_hooks, fn, argument, registered);
}

int remove_retire_hook(void*, GameModule* module, SoundRetireFn fn, void* argument) {
  if (!module) return ZARN_EINVAL;
  return game_module_remove_retire_hook(&module->retire_hooks, fn, argument);
}

// ---- the saves' options apply --------------------------------------------------------------

// The current module's services whose game data is the save's: the boot applies the
// options that game data holds, so the options must be that record.
int module_services_of(SaveServices* services, const GameOptions* options, ModuleServices** out) {
  *out = nullptr;
  if (!services || !services->game_data || !options) return ZARN_EINVAL;
  // The save screens' record names its module services; other callers go by the current module.
  ModuleServices* ms = services->module;
  if (!ms) {
    GameModule* m = game_module_current_get();
    if (!m || !m->links) return ZARN_ENODATA;
    ms = &m->links->services;
  }
  if (ms->game_data != services->game_data) return ZARN_EINVAL;
  GameOptions* held = nullptr;
  int error = 0;
  if (!game_data_get_options(services->game_data, &held, &error) || !held) return error ? error : ZARN_ENODATA;
  if (held != options) return ZARN_EINVAL;
  *out = ms;
  return 0;
}

// Both option applies: the boot's own entry over the module services of the save's game data.
int apply_options(SaveServices* services, const GameOptions* options, int* error,
                  int (*apply)(ModuleServices*, int32_t*)) {
  if (!error) return 0;
  *error = 0;
  ModuleServices* ms = nullptr;
  int rc = module_services_of(services, options, &ms);
  if (rc != 0) {
    *error = rc;
    return 0;
  }
  int32_t e = 0;
  int ok = apply(ms, &e);
  *error = e;
  return ok;
}

int apply_language(SaveServices* services, const GameOptions* options, int* error) {
  return apply_options(services, options, error, game_options_apply_language);
}

int apply_display(SaveServices* services, const GameOptions* options, int* error) {
  return apply_options(services, options, error, game_options_apply_display);
}

}  // namespace

void product_travel_install(ProductState* p) {
  TravelOps& t = p->travel;
  t.streaming_switch_clear = streaming_switch_clear;
  t.players_store = players_store;
  t.phase_words = phase_words;
  t.phase_load = phase_load;
  t.phase_mark = phase_mark;
  t.phase_script_clear = phase_script_clear;
  t.phase_step = phase_step;
  t.phase_entry_run = phase_entry_run;
  t.player_step_start = player_step_start;
  t.player_command_start = player_command_start;
  t.player_busy = player_busy;
  t.next_command = next_command;
  t.rider_quiesce = rider_quiesce_first;
  t.event_setup = event_setup;
  t.event_first_flag = event_first_flag;
  p->gameplay_ops.stage_begin = stage_begin;
  p->gameplay_ops.world_event_slot = world_event_slot;
  p->gameplay_ops.world_event_call = world_event_call;
  p->sound_module = SoundModuleOps{nullptr, add_retire_hook, remove_retire_hook};
  p->sound_neighbours.module = &p->sound_module;
  p->saves.game_options_apply_language = apply_language;
  p->saves.game_options_apply_display = apply_display;
}
