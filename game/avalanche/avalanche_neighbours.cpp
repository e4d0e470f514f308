#include "game/avalanche/avalanche_neighbours.h"

#include "host/common/status.h"

namespace {

int no_trail(void*, void** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
int no_release(void*, void*) { return ZARN_ENOTSUP; }
int no_reset(void*, void*, const float*) { return ZARN_ENOTSUP; }
int no_setup(void*, void*, const AvalancheMember*, const AvalancheRenderView*) { return ZARN_ENOTSUP; }
int no_emit(void*, void*, float, const float*, const float*, const float*, float) { return ZARN_ENOTSUP; }
AvalancheRaceCounters* no_counters(void*, void*) { return nullptr; }
int no_links(void*, void*, void*, void*, AvalancheRumble*, const AvalancheRenderView** view) {
  if (view) *view = nullptr;
  return ZARN_ENOTSUP;
}
int no_borrow(void*, void*) { return ZARN_ENOTSUP; }
int no_retire(void*, WorldObject*, int* done, uint32_t*, uint32_t*) {
  if (done) *done = 0;
  return ZARN_ENOTSUP;
}
int no_rider(void*, AvalancheRumble*, int, float*, float*) { return ZARN_ENOTSUP; }
int no_play(void*, AvalancheRumble*, int32_t, int32_t* id) {
  // -1 is an id avalanche_rumble_release does not try to stop.
  if (id) *id = -1;
  return ZARN_ENOTSUP;
}
int no_volume(void*, void*, int32_t) { return ZARN_ENOTSUP; }
int no_stop(void*, AvalancheRumble*, int32_t, int* done) {
  if (done) *done = 0;
  return ZARN_ENOTSUP;
}

int no_sound_check(void*, void*, int) { return ZARN_ENOTSUP; }
AvalancheRumble* no_rumble(void*, void*) { return nullptr; }

// The entries are positional, so their order must follow the fields of AvalancheNeighbourOps. The
// four no_borrow entries fill the world and sound borrow and return pairs.
const AvalancheNeighbourOps kUnbuilt = {nullptr,   no_trail,    no_release, no_reset,  no_setup,  no_emit,
                                        no_counters, no_links,  no_borrow,  no_borrow, no_borrow, no_borrow,
                                        no_retire, no_rider,    no_play,    no_volume, no_stop,   no_sound_check, no_rumble};

const AvalancheNeighbourOps* g_current = &kUnbuilt;

}  // namespace

const AvalancheNeighbourOps* avalanche_neighbours_unbuilt(void) { return &kUnbuilt; }

const AvalancheNeighbourOps* avalanche_neighbours_install(const AvalancheNeighbourOps* ops) {
  const AvalancheNeighbourOps* old = g_current;
  g_current = ops ? ops : &kUnbuilt;
  return old;
}

const AvalancheNeighbourOps* avalanche_neighbours(void) { return g_current; }
