// What the race flow's files share: their neighbour tables, the HUD bit of the results,
// the teardown-slot bookkeeping and the mode-stack unwinding of the pre-event block.
#pragma once

#include <stdint.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "host/common/results.h"

namespace race_flow {

inline const GameplayNeighbours* neighbours(const GameplayContext* ctx) {
  return ctx->neighbours ? ctx->neighbours : gameplay_neighbours_unbuilt();
}
inline const RaceFlowOps* flow(const GameplayContext* ctx) {
  const GameplayNeighbours* n = neighbours(ctx);
  return n->flow ? n->flow : race_flow_ops_unbuilt();
}
inline const GameplayNeighbourOps* gops(const GameplayContext* ctx) { return neighbours(ctx)->ops; }

enum : uint8_t { HUD_RESULTS_BIT = 0x10 };
void hud_set(GameplayContext* ctx, uint8_t bits);
void hud_clear(GameplayContext* ctx, uint8_t bits);

// The module's current category and session bytes.
inline uint32_t category(const GameplayContext* ctx) { return ctx->module->category; }
inline uint32_t session(const GameplayContext* ctx) { return ctx->module->session; }

// 1 while the replay manager's state word says busy (1..9).
bool replay_busy(const GameplayContext* ctx);

// Teardown slots: begin marks the slot active with the block's first error; take folds one
// sub-operation's answer in (true when it is over: done, or failed with anything but 16);
// finish copies the result out with done set, clears the slot and returns the second error.
GameplayTeardownSlot* slot_begin(GameplayContext* ctx, uint32_t index, int32_t first_error);
bool slot_take(GameplayTeardownSlot* slot, int rc, const StepResult& r);
int slot_finish(GameplayTeardownSlot* slot, StepResult* out);

// Pops the pre-event block's mode entry, and an overlay's mode-2 entry raised above it with
// the pop flag, back to the depth before the block's push.
int pre_event_pop(GameplayContext* ctx);
// The same for any block: own is the depth after the block's push of own_mode; a mode
// below it beyond below_max answers below_code.
int mode_pop_back(GameplayContext* ctx, uint32_t own, uint32_t own_mode, uint32_t below_max, int below_code);

int view_count(GameplayContext* ctx, uint32_t* count);

// Sends a command to the screen of an identity through its command handler: 0 when there
// is no such screen, 129 when it takes no commands, else its answer (5 when it gives none).
int screen_command(GameplayContext* ctx, uint32_t identity, uint32_t command);

}  // namespace race_flow
