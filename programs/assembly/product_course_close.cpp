// The gameplay retire's world-to-rider entries: the riders of the context's race session in
// the retire's numbering (the two rider slots, the ten rider handles, the replay rider),
// their player-borrow test and their retire through the riders' control records.
#include "game/course/gameplay_loader.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_race_links.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

GameplayLoadOps g_load_ops;

// Rider 0..12: slots 1 and 2, handles 1 to 5 (the opponents'), 6 to 10 (the event
// riders'), the replay rider.
Rider* rider_at(GameplayLoader* loader, uint32_t rider) {
  GameplayContext* ctx = loader != nullptr ? loader->load.link.context : nullptr;
  RaceSession* s = ctx != nullptr ? ctx->session_link : nullptr;
  if (s == nullptr) return nullptr;
  if (rider < RACE_MAX_HUMANS) return s->humans[rider];
  rider -= RACE_MAX_HUMANS;
  if (rider < RACE_MAX_GROUP) return s->opponent_handles[rider];
  rider -= RACE_MAX_GROUP;
  if (rider < RACE_MAX_GROUP) return s->event_rider_handles[rider];
  rider -= RACE_MAX_GROUP;
  return rider == 0 ? s->replay_rider : nullptr;
}

int holds_borrow(void*, GameplayLoader* loader, uint32_t rider) {
  Rider* r = rider_at(loader, rider);
  return r != nullptr ? rider_holds_player_borrow_of(r) : 0;
}

int retire(void*, GameplayLoader* loader, uint32_t rider, StepResult* out) {
  if (loader == nullptr || out == nullptr || rider >= GAMEPLAY_RETIRE_RIDERS) return ZARN_EINVAL;
  return rider_retire_of(rider_at(loader, rider), out);
}

}  // namespace

static_assert(RACE_MAX_HUMANS + 2 * RACE_MAX_GROUP + 1 == GAMEPLAY_RETIRE_RIDERS, "the retire's rider numbering");

const GameplayLoadOps* product_course_close_ops(void) {
  g_load_ops = *gameplay_load_ops_landed();
  g_load_ops.rider_holds_borrow = holds_borrow;
  g_load_ops.rider_retire = retire;
  product_gameplay_load_fill(&g_load_ops);
  return &g_load_ops;
}

void product_course_close_install(void) { gameplay_load_ops_install(product_course_close_ops()); }
