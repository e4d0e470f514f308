/*
 * Guarded reads of the results record inside the game module, plus the course index of its event
 * mode. The score owner and first mark are handed out as pointers into the module, so writes
 * through them change its record.
 */
#include "game/loop/module_results.h"

#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"

const CareerDefinitions* module_event_definitions(GameModule* module) {
  if (!module) return nullptr;
  // The peak goal checks read the event mode's table through the definitions.
  module->event_results.definitions.peaks = module->event_mode ? &module->event_mode->peaks : nullptr;
  return &module->event_results.definitions;
}

EventMode* module_second_event_mode(GameModule* module) { return module ? module->event_results.second_mode : nullptr; }

int32_t module_course_id(GameModule* module) {
  return module && module->event_mode ? (int32_t)module->event_mode->course_index : -1;
}

int32_t module_course_value(GameModule* module, int32_t course) {
  if (!module || course < 0 || course >= (int32_t)EVENT_COURSES) return MODULE_NO_SCORES;
  return module->event_results.course_values[course];
}

RunResultSession* module_score_owner(GameModule* module) { return module ? &module->event_results.scores : nullptr; }

int32_t* module_first_mark(GameModule* module) { return module ? &module->event_results.first_mark : nullptr; }

int32_t module_position_value(GameModule* module, int32_t position, uint32_t which) {
  // Position is signed and needs both bounds; which is unsigned and needs one. Position 9 with
  // which 2 is the last cell.
  if (!module || position < 0 || position >= (int32_t)MODULE_RESULT_POSITIONS || which >= MODULE_POSITION_VALUES)
    return 0;
  return module->event_results.position_values[position][which];
}
