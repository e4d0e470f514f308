// The race session's entries over the game data's session set-up, the game module and the
// gameplay's actor world: the players' animation-bank request, the player count and the
// single-player test, the module's opponent count, second start mode and rider blocks, and
// the PreRace start's test and clear of the world objects it takes over.
#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/actors/world_object.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/world/course_world.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// ---- the animation-bank request ----
//
// The riders' banks are the boot service's, loaded at boot; nothing in the product loads a
// further file list or archive for a race. An empty request is started and released at
// once; one that names files fails with 129 as its own error.

struct AnimRequest {
  uint32_t started;
};
static_assert(sizeof(AnimRequest) <= sizeof(((RaceSession*)nullptr)->anim_request), "the session holds the request");

enum : int { ANIM_STARTED = 0, ANIM_BAD_ARGUMENT = 1, ANIM_FAILED = 6 };

int anim_start(void*, void* request, const void* file_list, const void* archive, uint32_t count, int32_t* error) {
  if (error) *error = 0;
  if (!request || !error) return ANIM_BAD_ARGUMENT;
  if (file_list || archive || count != 0) {
    *error = ZARN_ENOTSUP;
    return ANIM_FAILED;
  }
  AnimRequest r = {1};
  memcpy(request, &r, sizeof r);
  return ANIM_STARTED;
}

int anim_release(void*, void* request, StepResult* out) {
  if (out) step_result_clear(out);
  if (!request || !out) return ZARN_EINVAL;
  const AnimRequest r = {};
  memcpy(request, &r, sizeof r);
  out->done = 1;
  out->clean = 1;
  return ZARN_OK;
}

// ---- the session's set-up ----

// The session set-up of the current module's game data (the module's event mode's record).
int session_setup(const EventSetup** out) {
  *out = nullptr;
  const GameModule* m = game_module_current_get();
  GameDataService* data = m && m->links ? m->links->services.game_data : nullptr;
  if (!data) return ZARN_ENODATA;
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  const int rc = game_data_get_state(data, &profile, &session);
  if (rc != 0) return rc;
  if (!session || !session->event_setup) return ZARN_ENODATA;
  *out = session->event_setup;
  return ZARN_OK;
}

// The set-up's mode seats one local player in modes 0 and 1, two in mode 2; no other mode
// is a race.
int set_up_players(int32_t* out) {
  const EventSetup* setup = nullptr;
  const int rc = session_setup(&setup);
  if (rc != 0) return rc;
  if (setup->mode > 2) return ZARN_ENOTSUP;
  *out = setup->mode == 2 ? 2 : 1;
  return ZARN_OK;
}

int player_count(void*, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  return set_up_players(out);
}

int single_player(void*, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  int32_t players = 0;
  const int rc = set_up_players(&players);
  if (rc != 0) return rc;
  *out = players == 1 ? 1 : 0;
  return ZARN_OK;
}

// ---- the module ----

// The opponents are the extra riders the module's event set-up chose within its limit.
int opponent_count(void*, GameModule* module, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!module) return ZARN_EINVAL;
  const EventSetup* setup = event_mode_event_setup(module->event_mode);
  if (!setup) return ZARN_ENODATA;
  if (setup->extra < 0 || setup->extra > (int32_t)RACE_MAX_GROUP) return ZARN_ERANGE;
  *out = setup->extra;
  return ZARN_OK;
}

// The second start mode is the front end's second set-up byte.
int second_start_mode(void*, GameModule* module, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!module) return ZARN_EINVAL;
  *out = module->setup_second;
  return ZARN_OK;
}

// The words the course load's step context gives these members: the module's course paths
// as its gameplay block and the parameter record of its gameplay's course world as the
// rider defaults. The module keeps no control table, scoring block or timing words; no
// rider operation reads them, and they stay null as in the load's context.
int module_blocks(void*, GameModule* module, RaceModuleBlocks* out) {
  if (!out) return ZARN_EINVAL;
  *out = RaceModuleBlocks{};
  if (!module) return ZARN_EINVAL;
  out->gameplay = &module->paths;
  const GameplayContext* g = module->gameplay_context;
  const WorldHolder* h = g ? g->course_slots.world : nullptr;
  const CourseWorld* w = h ? h->stream.world.world : nullptr;
  out->rider_defaults = w ? w->parameter_record : nullptr;
  return ZARN_OK;
}

// ---- the world objects ----

// The gameplay's world-object set is its actor world's, which the load opens after the
// players' PreRace start: a gameplay without one holds no objects of anyone. The set is the
// session's when the session is the gameplay's own and the tracker the session's.
int objects_owned(void*, GameplayContext* g, RaceSession* session, RacePositionTracker* tracker) {
  if (!g || !session) return ZARN_EINVAL;
  if (session->context != g || &g->session != session || !tracker || session->tracker != tracker)
    return ZARN_ENODATA;
  return ZARN_OK;
}

int objects_clear(void*, GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  WorldObjectSet* set = product_world_objects(g);
  return set ? world_object_set_clear(set) : ZARN_OK;
}

}  // namespace

void product_race_session_install(ProductState* p) {
  RaceSessionOps& race = p->race_ops;
  race.anim_request_start = anim_start;
  race.anim_request_release = anim_release;
  race.session_player_count = player_count;
  race.session_single_player = single_player;
  race.module_opponent_count = opponent_count;
  race.module_second_start_mode = second_start_mode;
  race.module_blocks = module_blocks;
  race.world_objects_owned = objects_owned;
  race.world_objects_clear = objects_clear;
}
