/*
 * Keeps one shared table pointer that starts at a built-in table and is never null, so the code
 * that fetches it can reach an entry without testing the table first.
 */
#include "replay/replay_neighbours.h"

#include "host/common/status.h"

namespace {

int no_ui(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }

const ReplayNeighbours kUnbuilt = {nullptr, no_ui};
const ReplayNeighbours* g_current = &kUnbuilt;

}  // namespace

const ReplayNeighbours* replay_neighbours_unbuilt(void) { return &kUnbuilt; }

const ReplayNeighbours* replay_neighbours_install(const ReplayNeighbours* table) {
  const ReplayNeighbours* before = g_current;
  g_current = table ? table : &kUnbuilt;
  return before;
}

const ReplayNeighbours* replay_neighbours(void) { return g_current; }
