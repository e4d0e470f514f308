// The rider control entries of a rider's script events, its trick feedback records and its
// effect record: the wipeout, launch and restart events posted to the rider's script
// instance, the script's trick count with its best and the best-trick HUD slot, the points
// factor and total of a scripted score, an uber grind's and a pivot's trick records, the
// landing's trick counts, the effect flags and the impact note, the close of the rider's
// parts, the animation player's layer word for the next clip, the event's second flag and
// the clip of an object grind.
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_object_grind.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/model/rider_visuals.h"
#include "game/rider/tricks/trick_events.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/rider/tricks/trick_records.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/vm/script_instance.h"

namespace {

TrickFeedback* feedback_of(void* feedback) { return static_cast<TrickFeedback*>(feedback); }
ScriptInstance* script_of(void* instance) { return static_cast<ScriptInstance*>(instance); }

// ---- script events ------------------------------------------------------------------------

int post_wipeout(void*, void* instance) { return script_event4_post(script_of(instance)); }
int post_launch(void*, void* instance) { return script_event1_post(script_of(instance)); }
int post_restart(void*, void* instance) { return script_event5_post(script_of(instance)); }

// ---- trick feedback -----------------------------------------------------------------------

// A trick the script counts is a landed one. Only a rider with a HUD keeps a best trick;
// its best is the run statistics' best trick points.
int script_count(void*, void* feedback, float value, int* new_best, uint32_t* hud_slots) {
  if (!new_best || !hud_slots) return ZARN_EINVAL;
  *new_best = 0;
  *hud_slots = 0;
  TrickFeedback* tf = feedback_of(feedback);
  if (!tf) return ZARN_EINVAL;
  ++tf->stats.tricks_landed;
  *hud_slots = static_cast<uint32_t>(tf->slot_count);
  if (!tf->slots || !(value > x87_i32_to_f32(tf->stats.best_trick_points))) return ZARN_OK;
  const int64_t v = x87_f32_to_int(value);
  tf->stats.best_trick_points = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  *new_best = 1;
  return ZARN_OK;
}

// The best-trick slot is a persistent one: it stays until replaced.
int best_set(void*, void* feedback, int32_t message, int32_t number) {
  int32_t slot = -1;
  return hud_message_show(feedback_of(feedback), message, number, -1.0f, 0, &slot);
}

int points_factor(void*, void* feedback, float* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0.0f;
  TrickFeedback* tf = feedback_of(feedback);
  if (!tf) return ZARN_EINVAL;
  *out = tf->score_scale;
  return ZARN_OK;
}

// Scripted points go straight to the run's score: no combo, no scaling.
int total_add(void*, void* feedback, int32_t points) {
  TrickFeedback* tf = feedback_of(feedback);
  if (!tf) return ZARN_EINVAL;
  tf->stats.score = static_cast<int32_t>(static_cast<uint32_t>(tf->stats.score) + static_cast<uint32_t>(points));
  return ZARN_OK;
}

int uber_grind_begin(void*, void* feedback, int32_t level, int32_t kind, float* points) {
  if (!points) return ZARN_EINVAL;
  *points = 0.0f;
  return trick_uber_grind_begin(feedback_of(feedback), level, kind);
}

// A pivot on a press is a half turn of the press's side.
int pivot(void*, void* feedback, int32_t side, float* points) {
  if (!points) return ZARN_EINVAL;
  *points = 0.0f;
  return trick_spin_add_half(feedback_of(feedback), side);
}

// What a landing compares before and after its scoring: the tricks landed, then the uber
// tricks and the score of the run.
int counts(void*, void* feedback, uint32_t* count, float totals[2]) {
  if (!count || !totals) return ZARN_EINVAL;
  const TrickFeedback* tf = feedback_of(feedback);
  if (!tf) return ZARN_EINVAL;
  *count = static_cast<uint32_t>(tf->stats.tricks_landed);
  totals[0] = x87_i32_to_f32(tf->stats.uber_tricks);
  totals[1] = x87_i32_to_f32(tf->stats.score);
  return ZARN_OK;
}

// ---- effects and animation ----------------------------------------------------------------

int effect_request(void*, RiderControl* c, uint32_t effect) {
  if (!c) return ZARN_EINVAL;
  if (effect <= 2) c->effect_flags |= 1u << effect;
  return ZARN_OK;
}

// A rider whose emitters are not set up has no effect record to note into. The impact is
// the contact code's record; its strength counts as given, of the ground the rider is on.
int impact_note(void*, RiderControl* c, const void* impact) {
  if (!c || !c->rider) return ZARN_EINVAL;
  if (!impact) return ZARN_OK;
  RiderEmitterSet* set = rider_emitters_of(c->rider);
  if (!set || !set->usable || set->count != RIDER_EMITTERS || !set->definitions) return ZARN_OK;
  const RiderImpact* i = static_cast<const RiderImpact*>(impact);
  int kept = 0;
  return rider_emitters_impact_note(set, c->rider, i->point, i->normal, i->strength, c->ground_material, 1, &kept);
}

// The rider's parts close from the last one built down; a refusing part keeps the rest for
// the next call.
int parts_close(void*, RiderControl* c) {
  if (!c || !c->rider) return ZARN_EINVAL;
  return rider_visual_teardown(c->rider);
}

int layer_word_set(void*, void* player, uint64_t word) {
  if (!player) return ZARN_EINVAL;
  static_cast<AnimPlayer*>(player)->mask = word;
  return ZARN_OK;
}

// ---- the event and the object grind -------------------------------------------------------

// The second flag byte of the event the game data's module plays; a module without an event
// mode plays none.
int second_flag(void*, void* game_data, int* set) {
  if (!set) return ZARN_EINVAL;
  *set = 0;
  const GameDataService* data = static_cast<const GameDataService*>(game_data);
  if (!data) return ZARN_EINVAL;
  if (!data->game_module) return ZARN_ENODATA;
  if (!data->game_module->event_mode) return ZARN_OK;
  uint8_t first = 0, second = 0;
  int rc = event_mode_flags_get(data->game_module->event_mode, &first, &second);
  if (rc != 0) return rc;
  *set = second != 0;
  return ZARN_OK;
}

// The object grind starts inside a contact step, over the rider's own context.
int object_grind_start(void*, RiderControl* c, int32_t flag) {
  if (!c || !c->rider) return ZARN_EINVAL;
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, &c->rider->load.step_context, &ctx);
  if (rc != 0) return rc;
  return rider_object_grind_start(c, &ctx, flag);
}

}  // namespace

void product_rider_events_install(ProductState* p) {
  RiderControlOps& c = p->rider_control;
  c.script_post_wipeout = post_wipeout;
  c.script_post_launch = post_launch;
  c.script_post_restart = post_restart;
  c.trick_script_count = script_count;
  c.hud_best_set = best_set;
  c.trick_points_factor = points_factor;
  c.trick_total_add = total_add;
  c.trick_uber_grind_begin = uber_grind_begin;
  c.trick_pivot = pivot;
  c.trick_counts = counts;
  c.effect_request = effect_request;
  c.effect_impact_note = impact_note;
  c.anim_layer_word_set = layer_word_set;
  c.parts_close = parts_close;
  c.game_mode_second_flag = second_flag;
  c.object_grind_start = object_grind_start;
}
