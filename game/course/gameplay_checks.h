// The gameplay loader's landed checks (its GameplayLoadOps check entries): 0, or the
// refusal code (22 inconsistent links, 1 off the engine or file thread, 16 busy, 120
// missing, 129 a hand-over the activation may not take).
#pragma once

#include "game/course/gameplay_loader.h"

int gameplay_check_run(GameplayLoader* loader, GameplayCheck which);
// The table entry: every check_* of the landed table.
int gameplay_check_entry(void* c, GameplayLoader* loader, GameplayCheck which);
