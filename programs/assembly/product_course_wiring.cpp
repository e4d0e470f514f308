// The course phase record's neighbours over the landed script host, course script control
// and course sections: the host's words, borrow, player slots (step, command start,
// status, run to completion) and end-of-event commands, the course script's step, table
// begin, run, single-rider step and end, and the sections' refresh request. The game data,
// event mode, race session and owner-thread entries stay the game loop's own; the rest
// answer 129 through the default until their owners give them.
#include <string.h>

#include "files/file_service.h"
#include "files/gamedata/game_data.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/rider/frame/course_tracking.h"
#include "game/world/course_neighbours.h"
#include "game/world/course_world.h"
#include "game/world/menu_skin.h"
#include "game/world/script_modules.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/course/course_script_control.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_host_tables.h"
#include "script/host/script_presentation.h"
#include "script/host/script_sound_handler.h"
#include "script/vm/script_instance.h"

namespace {

// ---- the script host -------------------------------------------------------------------------

// The host has no phase table of its own yet: its player mode stays 0, so the record never
// asks for a refresh from it, and no slot refuses a retry.
int host_words(void*, ScriptHost* host, CoursePhaseHostWords* out) {
  if (!host || !out) return ZARN_EINVAL;
  *out = CoursePhaseHostWords{};
  out->ready = host->open && host->slots_open ? 1u : 0u;
  out->has_script_table = host->master.count > 0 ? 1u : 0u;
  out->borrow_count = host->borrows;
  const int32_t active = host->active_slot.load();
  out->active_player = active >= 0 && active < 2 ? active : -1;
  uint32_t running = 0;
  for (uint32_t slot = 0; slot < 2; ++slot) running += host->slots.slots[slot].command_phase != 0 ? 1u : 0u;
  out->player_word = running;
  out->phase_index = -1;
  return 0;
}

int borrow_add(void*, ScriptHost* host, int32_t delta) { return script_host_borrow_add(host, delta); }

// The course's filter table by its name: done once the host has requested its package (the
// host's earlier loads closed first); 16 in *code while that is still under way.
int course_filter_load(void*, GameplayContext*, ScriptHost* host, const char name[16], int* code) {
  if (code) *code = 0;
  if (!code) return 0;
  if (!host || !name || memchr(name, 0, SCRIPT_FILTER_NAME_BYTES) == nullptr) {
    *code = ZARN_EINVAL;
    return 0;
  }
  FileStatus file = {};
  int32_t status = 0;
  if (!script_host_filter_open(host, name, &file, &status)) {
    *code = status ? status : ZARN_EIO;
    return 0;
  }
  if (status != 0) {
    *code = status;
    return 0;
  }
  return 1;
}

// The step data the host's player slots take: the session, the game data's state and, for
// the speech link, the module's sound system.
int flow_step(GameplayContext* g, uint32_t speech, RaceFlowHostStep* out) {
  *out = RaceFlowHostStep{};
  if (!g || !g->module || !g->module->links) return ZARN_EINVAL;
  GameDataService* data = g->module->links->services.game_data;
  if (!data) return ZARN_ENODATA;
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  int rc = game_data_get_state(data, &profile, &session);
  if (rc != 0) return rc;
  out->session = &g->session;
  out->session_state = session;
  out->profile = profile;
  out->sound = speech ? g->module->links->sound_system : nullptr;
  return 0;
}

int player_step(void*, GameplayContext* g, ScriptHost* host, uint32_t slot, uint32_t speech) {
  if (!host || slot > 1) return ZARN_EINVAL;
  RaceFlowHostStep step;
  int rc = flow_step(g, speech, &step);
  if (rc != 0) return rc;
  ScriptFrameContext frame = script_host_flow_frame(host, &step);
  return script_host_player_step(host, slot, &frame);
}

// first: a fresh command counts its fade; second: it binds its visible slot. A failure the
// host may clear by itself (busy, loading) asks to be tried again.
int player_command_start(void*, GameplayContext* g, ScriptHost* host, uint32_t slot, uint32_t first,
                         uint32_t second, int32_t* still_owned, int32_t* retry) {
  if (still_owned) *still_owned = 0;
  if (retry) *retry = 0;
  if (!host || !still_owned || !retry || slot > 1) return ZARN_EINVAL;
  RaceFlowHostStep step;
  int rc = flow_step(g, 0, &step);
  if (rc != 0) return rc;
  ScriptFrameContext frame = script_host_flow_frame(host, &step);
  int32_t wait = 0;
  rc = script_host_player_command_start(host, slot, first ? 1 : 0, second ? 1 : 0, &frame, &wait);
  const ScriptHostSlot& s = host->slots.slots[slot];
  *still_owned = s.owner || s.end_owner ? 1 : 0;
  *retry = rc == ZARN_EBUSY || rc == ZARN_EAGAIN ? 1 : 0;
  return rc;
}

// The host says 3 for a paused command and 5 for a finished one; the record takes 3 as
// finished, so the host's 5 becomes 3 and a pause reads as a playing command.
int player_status(void*, ScriptHost* host, uint32_t slot, int32_t* status) {
  if (!status) return ZARN_EINVAL;
  *status = 0;
  int32_t s = 0;
  int rc = script_host_player_status_get(host, slot, &s);
  if (rc != 0) return rc;
  *status = s == 5 ? 3 : s == 3 ? 1 : s;
  return 0;
}

int slot_run_self(void*, ScriptHost* host, uint32_t slot, StepResult* out) {
  if (!host || !out || slot >= SCRIPT_HOST_SLOTS) return ZARN_EINVAL;
  return script_host_slot_run_self(host, slot, out);
}

// ---- the course script -----------------------------------------------------------------------

int control_of(GameplayContext* g, CourseScriptControl** out) {
  *out = nullptr;
  if (!g) return ZARN_EINVAL;
  const CourseScriptVmOps* vm = course_script_vm_ops();
  int rc = vm->course_control(vm->context, g, out);
  if (rc != 0) return rc;
  return *out ? 0 : ZARN_ENODATA;
}

// *result_word: 1 once the request is this owner's.
int script_step(void*, GameplayContext* g, const void* owner, uint32_t type, int32_t* result_word, StepResult* out) {
  if (result_word) *result_word = 0;
  if (out) *out = StepResult{};
  if (!owner || !result_word || !out || type > 2) return ZARN_EINVAL;
  CourseScriptControl* c = nullptr;
  int rc = control_of(g, &c);
  if (rc != 0) return rc;
  int32_t active = 0;
  rc = course_script_restart_request(c, g, owner, type, &active, out);
  *result_word = active;
  return rc;
}

const RaceFlowOps* flow(void) { return &product_state()->race_flow; }
const StateEntryOps* states(void) { return &product_state()->state_entry; }

int script_begin(void*, GameplayContext* g) { return flow()->course_script_begin(flow()->context, g); }
int script_end(void*, GameplayContext* g) { return flow()->course_script_end(flow()->context, g); }
int script_single_player_step(void*, GameplayContext* g, const void*) {
  return states()->course_script_single_player_step(states()->context, g);
}

// One dispatch round of the course's instance over the world its modules belong to (else
// the context's course), under the control's busy word; 16 while a native call waits.
int script_run(void*, GameplayContext* g) {
  CourseScriptControl* c = nullptr;
  int rc = control_of(g, &c);
  if (rc != 0) return rc;
  if (!c->instance) return ZARN_ENODATA;
  if (c->busy) return ZARN_EBUSY;
  void* world = c->modules && c->modules->world ? static_cast<void*>(c->modules->world) : g->course;
  c->busy = 1;
  rc = script_instance_dispatch(c->instance, world);
  c->busy = 0;
  return rc;
}

// ---- the players load's reset ---------------------------------------------------------------

// The reset waits while the presentation is open below its state 5 or the menu skin is
// there and not closed yet.
int reset_may_start(void*, PlayersLoad* players) {
  if (!players) return ZARN_EINVAL;
  GameplayContext* g = players->context;
  if (!g) return 0;
  const PresentationRecord* presentation = g->presentation_record;
  if (presentation && presentation->state < 5) return ZARN_EBUSY;
  const GameplayMenuSkin* menu = g->course_slots.menu_skin;
  if (menu && menu->skin && !menu->skin->closed) return ZARN_EBUSY;
  return 0;
}

// The players load's rider step: the race session's own, once its load has begun.
int riders_setup_step(void*, PlayersLoad* players, int32_t* done) {
  if (done) *done = 0;
  if (!players || !done || !players->context) return ZARN_EINVAL;
  RaceSession* session = players->context->session_link;
  if (!session) return ZARN_EINVAL;
  return race_session_players_load_step(session, done);
}

// ---- the avalanche job's reload ---------------------------------------------------------------

// The current module's course and its world name; 120 without the module's file service.
int reload_source(void*, uint32_t* course, const char** world_name) {
  if (!course || !world_name) return ZARN_EINVAL;
  *course = 0;
  *world_name = nullptr;
  GameModule* m = game_module_current_get();
  if (!m || !m->links || !m->links->services.file_service) return ZARN_ENODATA;
  if (m->course_id < 0) return ZARN_ENODATA;
  *course = static_cast<uint32_t>(m->course_id);
  *world_name = game_module_world_name(m, *course);
  return 0;
}

// ---- the script sound handler ------------------------------------------------------------------

// The course's open script instance and the module set it runs over.
int sound_course_script(void*, GameplayContext* g, ScriptInstance** instance, ScriptModuleSet** modules) {
  if (instance) *instance = nullptr;
  if (modules) *modules = nullptr;
  if (!g || !instance || !modules) return ZARN_EINVAL;
  ScriptInstance* in = g->course_slots.script_open ? static_cast<ScriptInstance*>(g->course_slots.script) : nullptr;
  if (!in) return ZARN_ENODATA;
  *instance = in;
  *modules = in->modules;
  return 0;
}

// ---- course tracking -----------------------------------------------------------------------------

// The game module's sound system, null while it has none.
int tracking_module_sound(void*, RaceSession* session, void** out) {
  if (out) *out = nullptr;
  if (!session || !out) return ZARN_EINVAL;
  GameplayContext* g = session->context;
  if (!g || !g->module || !g->module->links) return ZARN_ENODATA;
  *out = g->module->links->sound_system;
  return 0;
}

// ---- the game module's event mode -------------------------------------------------------------

// The module's start sets the mode up once: its random source from seed 0 and its record
// with the kind objects (the tables are bound by the start itself).
int event_reset(void*, EventMode* mode) {
  if (!mode) return ZARN_EINVAL;
  if (mode->setup_record) return 0;
  event_mode_random_reset(mode);
  EventRecord* record = nullptr;
  return event_mode_record_get(mode, &record);
}

int event_active(void*, EventMode* mode) { return mode && mode->setup_record ? 1 : 0; }

// The module's retirement gives the record and kind objects back; the tables and text stay
// until the module itself goes. 16 while an event holds the mode.
int event_retire(void*, EventMode* mode) {
  if (!mode) return ZARN_EINVAL;
  if (!mode->setup_record) return 0;
  return event_mode_release(mode);
}

}  // namespace

// The event mode, the players load's reset gate and rider step, the avalanche job's reload
// source, the sound handler's course script and course tracking's module sound.
void product_course_wiring_install(ProductState* p) {
  p->game_events = GameEventOps{nullptr, event_reset, event_active, event_retire};
  p->game.neighbours.events = &p->game_events;
  p->course.reset_may_start = reset_may_start;
  p->course.riders_setup_step = riders_setup_step;
  p->world_jobs.reload_source = reload_source;
  p->script_sound.course_script = sound_course_script;
  p->course_tracking = *course_tracking_ops();
  p->course_tracking.module_sound = tracking_module_sound;
  course_tracking_ops_install(&p->course_tracking);
}

void product_course_phase_install(ProductState* p) {
  CoursePhaseNeighbours& t = p->course_phase;
  t = *course_phase_neighbours_default();
  script_host_fill_course_phase(&t);
  course_phase_entries_fill(&t);
  t.host_words = host_words;
  t.host_borrow_add = borrow_add;
  t.course_filter_load = course_filter_load;
  t.player_step = player_step;
  t.player_command_start = player_command_start;
  t.player_status = player_status;
  t.slot_run_self = slot_run_self;
  t.course_script_step = script_step;
  t.course_script_begin = script_begin;
  t.course_script_run = script_run;
  // The tick's course script stage is the same dispatch round.
  p->gameplay_ops.course_script_run = script_run;
  t.course_script_end = script_end;
  t.course_script_single_player_step = script_single_player_step;
  course_phase_neighbours_install(&t);
}
