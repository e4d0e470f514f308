#include "game/loop/game_neighbours.h"

#include "host/common/status.h"

namespace {

void unbuilt_meter_init(void*, LoadMeter*, float) {}

int unbuilt_meter_step(void*, LoadMeter*, const uint32_t*, const float*, int* status) {
  if (status) *status = ZARN_ENOTSUP;
  return 0;
}

const GameGraphicsOps kUnbuiltGraphics = {nullptr, unbuilt_meter_init, unbuilt_meter_step};
const GameNeighbours kUnbuilt = {&kUnbuiltGraphics};

}  // namespace

const GameNeighbours* game_neighbours_unbuilt(void) { return &kUnbuilt; }

int game_neighbours_complete(const GameNeighbours* n) {
  return n && n->graphics && n->graphics->load_meter_init && n->graphics->load_meter_step;
}
