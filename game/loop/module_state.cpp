/*
 * Keeps the record that ties one module start to the code it ended with. The calls run prepare,
 * attach, record_end, then release, which refuses while the start is running. Running is worked
 * out from the start's own started and retired flags, so the start must outlive its tie to the
 * record.
 */
#include "game/loop/module_state.h"

#include <string.h>

#include "host/common/status.h"

int game_module_state_prepare(GameModuleState* state) {
  if (!state) return ZARN_EINVAL;
  if (state->prepared) return ZARN_EBUSY;
  memset(state, 0, sizeof *state);
  state->prepared = 1;
  return 0;
}

int game_module_state_attach(GameModuleState* state, const GameModuleStart* start) {
  if (!state || !start || !state->prepared) return ZARN_EINVAL;
  // Attaching the same start again succeeds and changes nothing.
  if (state->start && state->start != start) return ZARN_EBUSY;
  state->start = start;
  return 0;
}

void game_module_state_record_end(GameModuleState* state, int32_t code) {
  // After codes 0, 5 and 7 the record holds 5: zero is skipped and later codes are ignored.
  if (state && code != 0 && state->end_code == 0) state->end_code = code;
}

bool game_module_state_in_use(const GameModuleState* state) {
  return state && state->start && state->start->started && !state->start->retired;
}

int game_module_state_release(GameModuleState* state) {
  if (!state) return ZARN_EINVAL;
  if (!state->prepared) return 0;
  if (game_module_state_in_use(state)) return ZARN_EBUSY;
  memset(state, 0, sizeof *state);
  return 0;
}

void game_module_state_end(const GameModuleState* state, ModuleStateEnd* out) {
  if (!out) return;
  *out = ModuleStateEnd{};
  if (!state) return;
  out->end_code = state->end_code;
  out->state = game_module_state_in_use(state) ? MODULE_STATE_RUNNING : MODULE_STATE_IDLE;
}
