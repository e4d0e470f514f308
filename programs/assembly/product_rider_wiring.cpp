// The rider-side entries filled over the riders', game data's and event mode's landed code
// after the rest of the rider tables: the control record's race stop and the pair code's
// rival links. Each table is taken as installed now, so no earlier entry is lost.
#include "files/gamedata/career_view.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_stop.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// ---- the control record's race stop -------------------------------------------------------------

// The script's stop has no use for the done word: the stop's failure is latched in the
// control error and returned.
int race_stop(void*, RiderControl* c, const RiderControlContext* ctx, int32_t flag, int32_t type) {
  int done = 0;
  return rider_race_stop(c, ctx, flag, type, &done);
}

// ---- the pair code's rival links ----------------------------------------------------------------

GameDataService* game_data_of(const GameplayContext* g) {
  const GameModule* m = g ? g->module : nullptr;
  return m && m->links ? m->links->services.game_data : nullptr;
}

// The players the decay walks: the profile's positions that hold a player record, from the
// lead on (the first empty position ends them).
int32_t profile_players(const ProfileState* profile) {
  int32_t n = 0;
  while (n < (int32_t)PROFILE_POSITIONS && profile->player_order[n] >= 0) ++n;
  return n;
}

// The profile is the context's (else the gameplay's, else the game data's); the career record
// and its notice word are the lead player's career view, left null when the game data has no
// such record (the notice then answers 120 itself). The notices draw on the game module's
// random generator, the one the career notices use; no HUD host is linked yet. The event
// kind is that of the event mode's current event (-1 without one: no notices).
int rival_links(void*, const RiderControlContext* ctx, RivalLinks* out) {
  if (out) *out = RivalLinks{};
  if (!ctx || !out) return ZARN_EINVAL;
  GameplayContext* g = ctx->gameplay;
  GameModule* module = g ? g->module : nullptr;
  GameDataService* data = game_data_of(g);
  if (!module || !data) return ZARN_ENODATA;
  ProfileState* profile = static_cast<ProfileState*>(ctx->profile ? ctx->profile : g->profile);
  if (!profile) profile = data->profile;
  if (!profile) return ZARN_ENODATA;
  // The view answers 16 while the game data is not loaded.
  GameDataCareerView view = {};
  int rc = game_data_career_view_get(data, &view);
  if (rc == ZARN_EBUSY) return rc;
  const bool viewed = rc == ZARN_OK;
  int32_t loaded = 0;
  rc = game_data_has_section(data, 1, &loaded);
  if (rc != ZARN_OK) return rc;
  out->profile = profile;
  if (viewed) {
    out->career = view.career;
    out->notice_flags = view.notice_flags;
  }
  out->random = &module->random;
  out->hud = nullptr;
  out->notice_off = 0;
  const EventMode* mode = module->event_mode;
  out->event_kind = mode && mode->current ? (int32_t)mode->current->kind : -1;
  out->section1_loaded = loaded != 0 ? 1 : 0;
  out->player_count = profile_players(profile);
  return ZARN_OK;
}

RiderControlOps g_control;
RiderPairOps g_pair;

}  // namespace

void product_rider_wiring_install(ProductState*) {
  g_control = *rider_control_ops();
  g_control.race_stop = race_stop;
  rider_control_ops_install(&g_control);

  g_pair = *rider_pair_ops();
  g_pair.rival_links = rival_links;
  rider_pair_ops_install(&g_pair);
}
