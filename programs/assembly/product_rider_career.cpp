// The rider control's career entries over the career rules of the game data: an award's
// points, and the rank award and position unlocks of the goal counting. Each call builds its
// career context from the rider's gameplay: the rider's game data with its profile, the
// event definitions and links the career link gives for the gameplay's module, and the
// module's notices record and random generator. No notice UI is linked yet. A rider's result
// record is the game data's finish result of that rider.
#include "files/gamedata/career_link.h"
#include "files/gamedata/career_progress.h"
#include "files/gamedata/career_results.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

int product_rider_career_context(const RiderControl* c, const RiderControlContext* ctx, CareerContext* out) {
  if (!out) return ZARN_EINVAL;
  *out = CareerContext{};
  if (!c || !ctx) return ZARN_EINVAL;
  GameDataService* data = static_cast<GameDataService*>(c->game_data);
  GameModule* module = ctx->gameplay ? ctx->gameplay->module : nullptr;
  if (!data || !module) return ZARN_ENODATA;
  const CareerLink* link = career_link();
  out->ops = career_service_ops();
  out->service = data;
  out->profile = data->profile;
  out->definitions = link->event_definitions(module);
  link->career_links(module, out);
  // What the link leaves open is the module's own; the notice UI stays unlinked.
  if (!out->notices) out->notices = &module->notices;
  if (!out->random) out->random = &module->random;
  out->ui = nullptr;
  return ZARN_OK;
}

namespace {

// The career (mode and character) of the rider's selection, after a fresh read of the
// service's blocks.
int career_of(const RiderControl* c, const RiderControlContext* ctx, CareerContext* k, uint32_t* mode,
              uint32_t* rider) {
  if (!c || !c->rider) return ZARN_EINVAL;
  int rc = product_rider_career_context(c, ctx, k);
  if (rc == 0) rc = career_context_refresh(k);
  if (rc != 0) return rc;
  const int32_t selection = c->rider->select.selection;
  if (selection < 0) return ZARN_EINVAL;
  int32_t m = -1, r = -1;
  rc = career_player_career_get(k, static_cast<uint32_t>(selection), &m, &r);
  if (rc != 0) return rc;
  *mode = static_cast<uint32_t>(m);
  *rider = static_cast<uint32_t>(r);
  return ZARN_OK;
}

// Kind a picks the HUD message of the points (0 landing, 1 scripted, 2 combo, 3 other).
int award(void*, RiderControl* c, const RiderControlContext* ctx, void* feedback, int32_t a, int32_t b) {
  if (!feedback || a < 0) return ZARN_EINVAL;
  CareerContext k;
  int rc = product_rider_career_context(c, ctx, &k);
  if (rc != 0) return rc;
  return career_award_result_points(&k, static_cast<TrickFeedback*>(feedback), static_cast<uint32_t>(a), b);
}

// The goal index is the award's group; the rank is the caller's.
int unlock_award(void*, RiderControl* c, const RiderControlContext* ctx, uint32_t index, uint32_t rank) {
  CareerContext k;
  uint32_t mode = 0, rider = 0;
  int rc = career_of(c, ctx, &k, &mode, &rider);
  return rc != 0 ? rc : career_unlock_award(&k, mode, rider, rank, index);
}

int unlock_position(void*, RiderControl* c, const RiderControlContext* ctx, uint32_t position) {
  CareerContext k;
  uint32_t mode = 0, rider = 0;
  int rc = career_of(c, ctx, &k, &mode, &rider);
  return rc != 0 ? rc : career_unlock_position(&k, mode, rider, position);
}

// The game data records the rider's run on its own thread, as at a finish: the event's
// result, the run's score and the published rank.
int result_record(void*, RiderControl* c) {
  if (!c || !c->rider) return ZARN_EINVAL;
  GameDataService* data = static_cast<GameDataService*>(c->game_data);
  if (!data) return ZARN_ENODATA;
  return game_data_finish_result(data, c->rider);
}

}  // namespace

void product_rider_career_install(ProductState* p) {
  RiderControlOps& c = p->rider_control;
  c.career_award = award;
  c.career_unlock_award = unlock_award;
  c.career_unlock_position = unlock_position;
  c.result_record = result_record;
}
