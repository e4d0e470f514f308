// More of the game flow's entries over landed objects: the transport's cancel of the course
// script's waits, the module's course table entry of a course id, the menu skin's busy word
// and the first rider's transport step; the start gate trace's actor counts; the players
// load's undo over the race session; the gameplay module's video settings read through
// the engine the game runs on, and its return of the boot link.
#include <string.h>

#include "enginehost/engine/engine_host.h"
#include "enginehost/session/video_settings.h"
#include "game/actors/actor.h"
#include "game/actors/sim_world_actors.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/loop/transport_ops.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/world/menu_skin.h"
#include "game/world/types/world_types.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/course/course_script_control.h"
#include "script/vm/script_instance.h"

namespace {

// ---- the course script -------------------------------------------------------------------

// The waits of the course's script instance (the one its control runs) are dropped; 120
// without a control or an instance.
int waits_cancel(void*, GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  const CourseScriptVmOps* vm = course_script_vm_ops();
  CourseScriptControl* c = nullptr;
  int rc = vm->course_control(vm->context, g, &c);
  if (rc != 0) return rc;
  if (!c || !c->instance) return ZARN_ENODATA;
  return script_instance_waits_cancel(c->instance);
}

// ---- the module's course table -----------------------------------------------------------

// A course's entry is the first course id whose world is the same: courses that share a
// world are one place for the transport. Course 22 has no world and is its own entry. The
// table lives in the module from its creation, so it is loaded whenever the module is.
int course_table_entry(void*, GameplayContext* g, int32_t course, int32_t* entry, int32_t* loaded) {
  if (entry) *entry = -1;
  if (loaded) *loaded = 0;
  if (!g || !entry || !loaded) return ZARN_EINVAL;
  if (course < 0 || course > 22) return ZARN_EINVAL;
  const GameModule* m = g->module;
  if (!m) return ZARN_ENODATA;
  *loaded = 1;
  *entry = course;
  const char* own = game_module_world_name(m, static_cast<uint32_t>(course));
  if (!own || own[0] == 0) return 0;
  for (int32_t k = 0; k < course; ++k) {
    const char* name = game_module_world_name(m, static_cast<uint32_t>(k));
    if (name && strncmp(name, own, GAME_COURSE_NAME_BYTES) == 0) {
      *entry = k;
      break;
    }
  }
  return 0;
}

// ---- the menu skin -----------------------------------------------------------------------

// Busy while the in-game menu's skin exists and has not closed.
int menu_skin_busy(void*, GameplayContext* g, int32_t* out) {
  if (out) *out = 0;
  if (!g || !out) return ZARN_EINVAL;
  const GameplayMenuSkin* menu = g->course_slots.menu_skin;
  *out = menu && menu->skin && !menu->skin->closed ? 1 : 0;
  return 0;
}

// ---- the first player's rider ----------------------------------------------------------

// The transport's rider step is the first human rider's own; 120 without one.
int rider_transport_step(void*, GameplayContext* g, const RiderStepContext* step, uint32_t, int32_t* done) {
  if (done) *done = 0;
  if (!g || !step || !done) return ZARN_EINVAL;
  RaceSession* s = g->session_link;
  Rider* rider = s && s->human_count > 0 ? s->humans[0] : nullptr;
  if (!rider) return ZARN_ENODATA;
  RiderControl* c = rider_control_of(rider);
  if (!c) return ZARN_ENODATA;
  return rider_transport_step(c, step, done);
}

// ---- the players load's undo -------------------------------------------------------------

// The course reset undoes the players load through the race session's own unload; 16
// while the session refuses for now.
int session_undo(void*, PlayersLoad* players, int32_t* done) {
  if (done) *done = 0;
  if (!players || !done || !players->context) return ZARN_EINVAL;
  RaceSession* session = players->context->session_link;
  if (!session) return ZARN_EINVAL;
  StepResult r = {};
  int rc = race_session_players_unload(session, &r);
  // A finished unload reports its latched failure with done, so the reset does not wait
  // on it.
  if (!r.done) return rc;
  *done = 1;
  return rc != 0 ? rc : r.error;
}

// ---- the start gate's trace -----------------------------------------------------------

// The course registry's bucket-1 actors of kind 3 (the basic actors the start gate's
// effects move), how many have stepped, and the registry's world steps; 120 while the
// course has no registry.
int start_gate_counts(void*, GameplayContext* g, uint32_t* basic, uint32_t* stepped, uint64_t* world_steps) {
  if (basic) *basic = 0;
  if (stepped) *stepped = 0;
  if (world_steps) *world_steps = 0;
  if (!g || !basic || !stepped || !world_steps) return ZARN_EINVAL;
  const SimRegistryLookup* lookup = product_sim_registry_lookup();
  const ActorRegistry* r = lookup && lookup->fn ? lookup->fn(lookup->context, g) : nullptr;
  if (!r) return ZARN_ENODATA;
  int rc = actor_registry_bucket_kind_count(r, 1, 3, basic, stepped);
  if (rc != 0) return rc;
  *world_steps = r->step_counter;
  return 0;
}

// ---- the engine's video settings ---------------------------------------------------------

// The physics rate and frame limit the host reports in force; 129 while the game runs on
// no engine or the engine has no video settings.
int video_snapshot(void*, GameplayModule* module, uint32_t* physics, uint32_t* limit) {
  if (physics) *physics = 0;
  if (limit) *limit = 0;
  if (!module || !physics || !limit) return ZARN_EINVAL;
  EngineHost* host = product_state()->game.engine_host;
  if (!host || !host->game_video) return ZARN_ENOTSUP;
  VideoSettingsSnapshot s;
  int rc = video_settings_snapshot(host->game_video, &s);
  if (rc != 0) return rc;
  *physics = s.observed.physics_hz;
  *limit = s.observed.frame_limit;
  return 0;
}

// ---- the boot link -----------------------------------------------------------------------

// The module holds the loading module's boot service only by its pointer: the script
// master and the bank slots are read through the boot service when needed and its sound
// system is never borrowed for the module, so returning the link drops that pointer. 22
// when the pointer is not the boot service of the module's links.
int boot_return(void*, GameplayModule* module) {
  if (!module) return ZARN_EINVAL;
  if (!module->boot) return 0;
  if (!module->links || module->links->boot != module->boot) return ZARN_EINVAL;
  module->boot = nullptr;
  return 0;
}

}  // namespace

void product_game_flow_install(ProductState* p) {
  TravelOps& t = p->travel;
  t.waits_cancel = waits_cancel;
  t.course_table_entry = course_table_entry;
  t.menu_skin_busy = menu_skin_busy;
  t.rider_transport_step = rider_transport_step;
  p->course.session_undo = session_undo;
  p->gameplay_ops.start_gate_counts = start_gate_counts;
  p->gameplay_module.video_snapshot = video_snapshot;
  p->gameplay_module.boot_return = boot_return;
}
