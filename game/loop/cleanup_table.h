// Additions to the engine thread's table of clean-up callbacks, which shut-down runs last,
// from the last entry to the first (cleanup_table_run).
#pragma once

#include "enginehost/engine/engine_neighbours.h"

// 22 for a null table or function. A function already present keeps its one entry: with
// the same data it counts as added, with other data it is refused with 16. Otherwise the
// first empty entry takes it. *added is 1 either way; a full table answers 0 with
// *added 0.
int cleanup_table_add(CleanupTable* table, CleanupFn function, void* data, int* added);
