// Short spins before a blocking wait, for hand-offs between two threads that answer each
// other within microseconds: waking a sleeping thread costs more than the work handed over.
#pragma once

#include <stdint.h>

#include <atomic>

// Spins while *word still holds seen, for at most budget_ns of real time: the processor's
// spin hint at first, then giving up the time slice so that a peer on the same processor
// can run. 1 once the word has changed, 0 when the budget ran out. The budget is measured
// on the platform's counter itself, never through the time hooks, so a test's stepped
// clock neither stretches nor shortens it.
int spin_wait_change(const std::atomic<uint32_t>* word, uint32_t seen, uint64_t budget_ns);
