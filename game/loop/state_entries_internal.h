// What the state entries' files share.
#pragma once

#include <stdint.h>

#include "game/loop/course_phase.h"
#include "game/loop/game_module.h"
#include "game/loop/game_tick.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_flow_internal.h"
#include "game/loop/race_session.h"
#include "game/loop/state_entries.h"
#include "host/common/status.h"

namespace state_entries {

// Falls back to the default table, so the entries can call an operation without testing for a
// missing table.
inline const StateEntryOps* sops(const GameplayContext* ctx) {
  const GameplayNeighbours* n = race_flow::neighbours(ctx);
  return n->states ? n->states : state_entry_ops_unbuilt();
}
// The course phase record's own table wins; without a record or a table in it the common one is
// used.
inline const CoursePhaseNeighbours* cpn(const GameplayContext* ctx) {
  const CoursePhase* r = ctx->phase_record;
  return r != nullptr && r->neighbours != nullptr ? r->neighbours : course_phase_neighbours();
}
inline bool phase_flags(const GameplayContext* ctx) {
  return ctx->course_phase_active != 0 || ctx->course_phase_request != 0;
}
// These two codes mean try the same step again; the entries pass them up without latching them as
// errors.
inline bool busy_code(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN; }
// The step block holds a copy of the request kind. It is cleared here and set in pending_write
// together with the context's word, so the request should change through these two only.
inline void pending_clear(GameplayContext* ctx) {
  ctx->pending = 0;
  ctx->pending_arg = 0;
  ctx->sim.pending_transition = 0;
}
inline void pending_write(GameplayContext* ctx, uint32_t kind, uint32_t arg) {
  ctx->pending = kind;
  ctx->pending_arg = arg;
  ctx->sim.pending_transition = kind;
}
inline GameDataService* game_data(const GameplayContext* ctx) {
  return ctx->module != nullptr && ctx->module->links != nullptr ? ctx->module->links->services.game_data : nullptr;
}
// The links every entry into the running course needs.
inline bool course_links(const GameplayContext* ctx) {
  return ctx->view_set != nullptr && ctx->world_holder_link != nullptr && ctx->replay_manager != nullptr;
}
// A missing manager also gives 0, so the result alone does not prove that a manager exists.
inline uint32_t replay_state(const GameplayContext* ctx) { return ctx->replay_manager ? *ctx->replay_manager : 0; }

// The common gate: 0 with *held set while a controller is missing.
inline int gate(GameplayContext* ctx, bool* held) {
  // The held word is written even when the gate fails, so callers look at the returned code first.
  int32_t h = 0;
  int rc = gameplay_common_gate(ctx, &h);
  *held = h != 0;
  return rc;
}

// The step context a script player command starts with.
int host_step(GameplayContext* ctx, RaceFlowHostStep* out);

enum : uint8_t { HUD_TRANSPORT_BIT = 0x01, HUD_STATE_ONE_BIT = 0x04, HUD_STATE13_BIT = 0x08 };

}  // namespace state_entries
