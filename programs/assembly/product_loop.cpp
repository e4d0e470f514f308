// The game loop's entries in its neighbours' tables: the gameplay module's script words and
// close for the game module, the event mode's begin and end for the players load and the
// course transport, and the module's flow flag for the script sound handler.
#include "files/gamedata/game_data.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_sound_handler.h"

namespace {

GameDataService* game_data_of(const GameModule* m) { return m && m->links ? m->links->services.game_data : nullptr; }

// The words the script host's claim tests: the results block's hold and release flags and
// the state-1 frame's mode and stage.
void script_words(void*, GameplayContext* g, GameplayScriptWords* out) {
  if (!out) return;
  *out = GameplayScriptWords{};
  if (!g) return;
  out->script_release = g->results.release_needed != 0;
  out->script_hold = g->results.command_held != 0;
  out->state_one_mode = (int32_t)g->mode;
  out->state_one_sub_phase = (int32_t)g->one_stage;
}

uint64_t gameplay_close(void*, EngineProcess* process) { return gameplay_module_close(process, nullptr); }

const GameplayOps kGameplay = {nullptr, script_words, gameplay_close};

// The event mode's begin at the module's event position for owner, over the game data's
// state and the context's race session.
int begin_for(GameplayContext* g, uint32_t position, const void* owner, int* is_owner, StepResult* result) {
  GameModule* m = g ? g->module : nullptr;
  GameDataService* data = game_data_of(m);
  if (!m || !m->event_mode || !data) return ZARN_EINVAL;
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  int rc = game_data_get_state(data, &profile, &session);
  if (rc != 0) return rc;
  if (!session) return ZARN_ENODATA;
  return event_mode_begin(m->event_mode, position, &g->session, data, profile, session->players, owner, is_owner,
                          result);
}

// The players load holds the begin while the event mode names the record its owner; a
// begin that has not finished is not done yet.
int players_event_begin(void*, PlayersLoad* players, int32_t* reached) {
  if (reached) *reached = 0;
  if (!players || !reached || !players->context || !players->context->module) return ZARN_EINVAL;
  int is_owner = 0;
  StepResult result{};
  int rc = begin_for(players->context, players->context->module->event, players, &is_owner, &result);
  *reached = is_owner;
  if (rc != 0) return rc;
  return result.done ? result.error : ZARN_EBUSY;
}

// The course transport marks the event held only on success and keeps its error itself, so
// a failed begin that left this owner holding the event mode gives it back at once.
int transport_event_begin(void*, GameplayContext* g, uint32_t position, const void* owner, StepResult* result) {
  int is_owner = 0;
  int rc = begin_for(g, position, owner, &is_owner, result);
  // A begin that succeeds holds nothing: only a failed one can leave this owner holding.
  if (rc != 0 && is_owner) {
    StepResult end{};
    event_mode_end(g->module->event_mode, owner, &end);
  }
  return rc;
}

int transport_event_end(void*, GameplayContext* g, const void* owner, StepResult* result) {
  EventMode* mode = g && g->module ? g->module->event_mode : nullptr;
  if (!mode) {
    if (result) step_result_clear(result);
    return ZARN_EINVAL;
  }
  return event_mode_end(mode, owner, result);
}

// The flow flag is the module's session byte: 2 in a two-player game.
int flow_flag(void*, GameplayContext* g, int32_t* flag) {
  if (!flag) return ZARN_EINVAL;
  *flag = 0;
  if (!g || !g->module) return ZARN_ENODATA;
  *flag = g->module->session;
  return 0;
}

GameplayServiceOps g_services;

}  // namespace

void product_loop_game_fill(ProductState* p) { p->game.neighbours.gameplay = &kGameplay; }

void product_loop_course_fill(CourseOps* ops) { ops->event_begin = players_event_begin; }

void product_loop_script_sound_fill(ScriptSoundNeighbours* table) { table->flow_flag = flow_flag; }

void product_loop_install(ProductState*) {
  g_services = *gameplay_service_ops_landed();
  g_services.event_begin = transport_event_begin;
  g_services.event_end = transport_event_end;
  gameplay_service_ops_install(&g_services);
}
