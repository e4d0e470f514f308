// What the game module keeps for the results of its events, read by the game data when a
// rider finishes: the event definitions in force, the second event-mode object kind 2
// needs, a value per course (above 16: the course keeps no scores), the score owner (the
// session's record of each local player's runs), the first-mark word (-1: none), the values
// of each position handed to the score and rank publishing, the game type and the next
// points threshold. Engine thread only.
#pragma once

#include <stdint.h>

#include "files/gamedata/career_progress.h"
#include "game/loop/event_publish.h"

struct EventMode;
struct GameModule;

enum : uint32_t {
  MODULE_RESULT_POSITIONS = 10,
  MODULE_POSITION_VALUES = 3,  // the score's, then the rank's two
  MODULE_NO_SCORES = 17,       // the course value of a course outside the table
};

struct ModuleEventResults {
  CareerDefinitions definitions;
  EventMode* second_mode;
  int32_t course_values[EVENT_COURSES];
  RunResultSession scores;
  int32_t first_mark;
  int32_t position_values[MODULE_RESULT_POSITIONS][MODULE_POSITION_VALUES];
  int32_t game_type;
  int32_t next_threshold;
};

// Null (or MODULE_NO_SCORES, 0, -1) for a null module or an argument outside its table.
const CareerDefinitions* module_event_definitions(GameModule* module);
EventMode* module_second_event_mode(GameModule* module);
// The course of the module's event mode, 0..22; -1 without one.
int32_t module_course_id(GameModule* module);
int32_t module_course_value(GameModule* module, int32_t course);
RunResultSession* module_score_owner(GameModule* module);
int32_t* module_first_mark(GameModule* module);
int32_t module_position_value(GameModule* module, int32_t position, uint32_t which);
