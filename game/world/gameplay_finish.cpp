/*
 * Passes an outcome kind on as the argument of a request for state 5, once the context, module and
 * host needed by the owner-thread test exist.
 */
#include "game/world/gameplay_finish.h"

#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

int gameplay_finish_request(GameplayContext* g, int32_t kind) {
  if (g == nullptr || g->module == nullptr || g->module->host == nullptr || kind < 0) return ZARN_EINVAL;
  if (!host_context_is_owner(g->module->host)) return ZARN_EPERM;
  return gameplay_request_transition(g, GAMEPLAY_FINISH_STATE, (uint32_t)kind);
}
