// The rider-side entries filled over the riders', game data's and event mode's landed code
// after the rest of the rider tables: the control record's race stop, the pair code's
// rival links, the event's parameters and the scope's speech rules. Each table is taken as installed now, so no earlier entry is lost.
#include "files/gamedata/career_view.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_stop.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/watch/watch_ops.h"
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

// ---- the event's parameters ---------------------------------------------------------------------

// The rider's size lines it up at the gate: its selection slot's record in the context's
// profile, with the event's outfit flag.
int size_scale_get(void*, RiderControl* c, const RiderControlContext* ctx, float* out) {
  if (out) *out = 0.0f;
  if (!c || !c->rider || !ctx || !out) return ZARN_EINVAL;
  RiderEventParams event;
  int rc = product_event_params(ctx->gameplay, &event);
  if (rc != ZARN_OK) return rc;
  const int32_t slot = c->rider->select.selection;
  if (slot < 0) return ZARN_EINVAL;
  return rider_scale_get(static_cast<const ProfileState*>(ctx->profile), &event, (uint32_t)slot, out);
}

// The rank speech of the player checks goes by the event's kind and style byte.
int event_params(void*, const RiderStepContext* step, uint8_t* kind, uint8_t* style) {
  if (kind) *kind = 0;
  if (style) *style = 0;
  if (!step || !kind || !style) return ZARN_EINVAL;
  RiderEventParams event;
  const int rc = product_event_params(step->context, &event);
  if (rc != ZARN_OK) return rc;
  *kind = event.kind;
  *style = event.style;
  return ZARN_OK;
}

// Where a reset puts the rider: 0 the start gate, 1 dropped from above its start node, 2 a
// ground start at a path node. No event record names a start of its own, so every rider
// starts at the gate; the event's parameters must be there all the same.
int start_kind_get(void*, RiderControl* c, const RiderControlContext* ctx, int32_t* kind, int32_t* node) {
  if (kind) *kind = 0;
  if (node) *node = 0;
  if (!c || !c->rider || !ctx || !kind || !node) return ZARN_EINVAL;
  if (!ctx->profile) return ZARN_ENODATA;
  RiderEventParams event;
  return product_event_params(ctx->gameplay, &event);
}

// A rider's single speech goes by the event's rules: the event mode's course and its current
// event's kind, over the module's course values. No event record gives the rules' flag or
// type byte or the event flag yet: all clear, so the speech class is the event's kind.
int speech_rules(RiderScope* scope, ScopeSpeechRules* out) {
  if (out) *out = ScopeSpeechRules{};
  if (!scope || !scope->rider || !out) return ZARN_EINVAL;
  GameplayContext* gameplay = scope->rider->embedded.params.gameplay;
  RiderEventParams event;
  const int rc = product_event_params(gameplay, &event);
  if (rc != ZARN_OK) return rc;
  static_assert(sizeof gameplay->module->event_results.course_values == SCOPE_COURSE_VALUES * sizeof(int32_t),
                "one course value per course");
  out->kind = event.kind;
  out->course_index = (uint32_t)event.course;
  out->course_values = gameplay->module->event_results.course_values;
  return ZARN_OK;
}

RiderControlOps g_control;
RiderPairOps g_pair;
RiderScopeOps g_scope;

}  // namespace

// The course is the event mode's; the kind its current event's (0 without one, as after a
// reset). Nothing the game keeps gives the outfit flag or the style byte: both are clear,
// so the lead player rides at the character's own size and rank speech is said only in
// events of kind 0.
int product_event_params(const GameplayContext* gameplay, RiderEventParams* out) {
  if (out) *out = RiderEventParams{};
  if (!gameplay || !out) return ZARN_EINVAL;
  const GameModule* module = gameplay->module;
  const EventMode* mode = module ? module->event_mode : nullptr;
  if (!mode) return ZARN_ENODATA;
  if (mode->course_index >= EVENT_COURSES) return ZARN_ERANGE;
  out->course = (int32_t)mode->course_index;
  const uint32_t kind = mode->current ? mode->current->kind : EVENT_KIND_NONE;
  out->kind = kind == EVENT_KIND_NONE ? 0 : (uint8_t)kind;
  return ZARN_OK;
}

void product_rider_wiring_install(ProductState* p) {
  g_control = *rider_control_ops();
  g_control.race_stop = race_stop;
  g_control.size_scale_get = size_scale_get;
  g_control.start_kind_get = start_kind_get;
  rider_control_ops_install(&g_control);

  // The product's watch table is installed again later by its sound entries: the entry
  // goes into it.
  p->watch.event_params = event_params;
  watch_ops_install(&p->watch);

  g_pair = *rider_pair_ops();
  g_pair.rival_links = rival_links;
  rider_pair_ops_install(&g_pair);

  g_scope = *rider_scope_ops();
  g_scope.speech_rules = speech_rules;
  rider_scope_ops_install(&g_scope);
}
