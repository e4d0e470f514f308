// The course phase record's entries over the owners that exist: the script host's filter
// state for the filter begin and the filter loads, the module's course table for the
// course's filter name, the course script control for the course words, the game data's
// player records for the competitors' event values, the event mode's goal timer and the
// race session's pre-race phase.
#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/course/course_script_control.h"
#include "script/host/script_host.h"
#include "script/host/script_host_course.h"

namespace {

// The filter status the host reports while a table or its package loads.
constexpr int32_t kFilterLoading = 1;

GameDataService* data_of(GameplayContext* g) {
  return g && g->module && g->module->links ? g->module->links->services.game_data : nullptr;
}

// ---- the script host's filters -----------------------------------------------------------

// Slot 0's filter may begin once nothing loads: 16 in *code while the course's filter
// table (or its package) is still on its way, the host's latched load failure otherwise.
int filter_begin(void*, ScriptHost* host, int32_t* ready, int* code) {
  if (ready) *ready = 0;
  if (!code) return 0;
  *code = 0;
  if (!host || !ready) {
    *code = ZARN_EINVAL;
    return 0;
  }
  int32_t status = 0;
  const int rc = script_host_filter_status(host, 0, &status);
  if (rc != 0 || status == kFilterLoading) {
    *code = rc != 0 ? rc : ZARN_EBUSY;
    return 0;
  }
  *ready = 1;
  return 1;
}

// A player slot's filter: the host's status as it stands (1 still loading, 2 loaded, 0 none
// asked for); the player slots are 0 and 1.
int filter_load(void*, ScriptHost* host, uint32_t slot, int32_t* status, int* code) {
  if (status) *status = 0;
  if (!code) return 0;
  *code = 0;
  if (!host || !status || slot > 1) {
    *code = ZARN_EINVAL;
    return 0;
  }
  const int rc = script_host_filter_status(host, slot, status);
  if (rc != 0) {
    *code = rc;
    return 0;
  }
  return 1;
}

// ---- the course --------------------------------------------------------------------------

// The course has its script while the context has a course script control over an
// instance. The course record carries no special flag, so the special courses' script
// operation is never asked for through it.
int course_words(void*, GameplayContext* g, uint32_t* special, uint32_t* has_script) {
  if (special) *special = 0;
  if (has_script) *has_script = 0;
  if (!g || !special || !has_script) return ZARN_EINVAL;
  const CourseScriptVmOps* vm = course_script_vm_ops();
  CourseScriptControl* c = nullptr;
  const int rc = vm->course_control(vm->context, g, &c);
  if (rc == ZARN_ENODATA) return ZARN_OK;  // no control attached: no script
  if (rc != 0) return rc;
  *has_script = c && c->instance ? 1u : 0u;
  return ZARN_OK;
}

// A course's entry in the module's course table: its world name, which names the course's
// filter table too. The table marks no course (mark 0): the set-up's career step has no
// record to write.
int course_table_entry(void*, GameplayContext* g, uint32_t index, char name[16], uint32_t* mark) {
  if (mark) *mark = 0;
  if (name) memset(name, 0, GAME_COURSE_NAME_BYTES);
  if (!g || !name || !mark) return ZARN_EINVAL;
  if (index >= GAME_COURSE_WORLDS) return ZARN_ERANGE;
  if (!g->module) return ZARN_ENODATA;
  const char* world = game_module_world_name(g->module, index);
  if (!world || world[0] == 0 || memchr(world, 0, GAME_COURSE_NAME_BYTES) == nullptr) return ZARN_ENODATA;
  memcpy(name, world, GAME_COURSE_NAME_BYTES);
  return ZARN_OK;
}

// ---- the game data, the event mode and the race session ---------------------------------

int store_player_values(void*, GameplayContext* g, uint32_t index, int32_t character, int32_t option) {
  if (!g) return ZARN_EINVAL;
  GameDataService* d = data_of(g);
  if (!d) return ZARN_ENODATA;
  return game_data_store_player_values(d, index, character, option);
}

// The event's end runs the goal timer with no time to add: round 1 of a timed event only
// answers whether time is left, and the challenges show their split.
int goal_time_add(void*, GameplayContext* g) {
  if (!g || !g->module) return ZARN_EINVAL;
  if (!g->module->event_mode) return ZARN_ENODATA;
  int32_t left = 0;
  return event_mode_goal_time_add(g->module->event_mode, &g->session, 0, 0, &left);
}

// An event of the pre-race kind holds its session in the pre-race phase.
int session_prerace_kind_set(void*, GameplayContext* g) {
  if (!g || !g->session.initialised) return ZARN_EINVAL;
  race_session_phase_set(&g->session, RACE_PHASE_PRERACE);
  // A session without its pool or tracker keeps its phase.
  return g->session.phase == RACE_PHASE_PRERACE ? ZARN_OK : ZARN_EINVAL;
}

}  // namespace

void product_phase_neighbours_install(ProductState* p) {
  CoursePhaseNeighbours& t = p->course_phase;
  t.filter_begin = filter_begin;
  t.filter_load = filter_load;
  t.course_words = course_words;
  t.course_table_entry = course_table_entry;
  t.store_player_values = store_player_values;
  t.goal_time_add = goal_time_add;
  t.session_prerace_kind_set = session_prerace_kind_set;
  course_phase_neighbours_install(&t);
}
