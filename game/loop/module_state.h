// The module state record: the engine thread prepares it before the game module starts and
// releases it once the module has retired. It records which module start it belongs to and
// the code that start or its run ended with, which the engine's stop report reads to tell
// an orderly quit from a failure.
#pragma once

#include <stdint.h>

#include "enginehost/engine/engine_neighbours.h"
#include "game/loop/game_module_start.h"

// The record's state while its module start has begun and not yet retired.
enum : uint32_t { MODULE_STATE_IDLE = 0, MODULE_STATE_RUNNING = 11 };

struct GameModuleState {
  uint32_t prepared;
  int32_t end_code;  // the first nonzero end of the start or its run
  const GameModuleStart* start;
};

// 22 for null; 16 when already prepared. Clears the record and marks it prepared.
int game_module_state_prepare(GameModuleState* state);
// Ties the record to the start that begins now: 22 for null or an unprepared record, 16 when
// another start is tied to it.
int game_module_state_attach(GameModuleState* state, const GameModuleStart* start);
// Keeps the first nonzero code only.
void game_module_state_record_end(GameModuleState* state, int32_t code);
// Running while its start has begun and has not retired.
bool game_module_state_in_use(const GameModuleState* state);
// 22 for null; 0 for a record never prepared (nothing to free); 16 while in use, leaving
// the record as it is; else the record is cleared.
int game_module_state_release(GameModuleState* state);
// The end code and MODULE_STATE_RUNNING or MODULE_STATE_IDLE; zeros for null.
void game_module_state_end(const GameModuleState* state, ModuleStateEnd* out);
