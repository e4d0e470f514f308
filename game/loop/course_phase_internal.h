// The helpers the course phase record's files share.
#pragma once

#include <stdint.h>

#include "game/loop/course_phase.h"

const CoursePhaseNeighbours* course_phase_ops(const CoursePhase* record);
// 11 and 16: call again next frame.
bool course_phase_waits(int rc);
// Keeps the first non-zero error of each kind.
void course_phase_latch(int32_t* first, int32_t* second, int32_t error, int32_t error2);
// 0 when the game-data section exists, 120 when it does not, else the service's code.
int course_phase_section(GameplayContext* ctx, CoursePhase* record, uint32_t section);
// The module's player-count byte.
uint32_t course_phase_player_count(const GameplayContext* ctx);
// The special courses 14 to 16.
bool course_phase_special_kind(const GameplayContext* ctx);
