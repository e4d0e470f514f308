// Rider control entries over the riders' own records: the animation player's root pose
// turns, the trick feedback's cut-off, crash and press reports and its HUD messages, the
// published pose snapshots, the contact list and nearby cache of a placement and a retire,
// the scope's release and unbind, one draw of the game's random source and the gameplay
// context's busy test.
#include "game/loop/game_random.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/anim/anim_rows.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_events.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

TrickFeedback* feedback_of(void* feedback) { return static_cast<TrickFeedback*>(feedback); }

// The root pose turns about the rider's up axis through the origin point of its settings.
int set_pose(void*, RiderControl* c, const RiderControlContext* ctx, float angle) {
  if (!c || !ctx) return ZARN_EINVAL;
  if (!c->anim_player || !ctx->settings) return ZARN_ENODATA;
  return rider_scope_set_pose(static_cast<AnimPlayer*>(c->anim_player), angle, ctx->settings->up_axis,
                              ctx->settings->origin_point);
}

int apply_pose(void*, RiderControl* c, const RiderControlContext* ctx, float angle) {
  if (!c || !ctx) return ZARN_EINVAL;
  if (!c->anim_player || !ctx->settings) return ZARN_ENODATA;
  return rider_scope_apply_pose(static_cast<AnimPlayer*>(c->anim_player), angle, ctx->settings->up_axis,
                                ctx->settings->origin_point);
}

// The callers of a cut-off only want it scored; its boost value is not theirs to use.
int commit(void*, void* feedback, int32_t value) {
  float discarded = 0.0f;
  return trick_feedback_commit(feedback_of(feedback), value, &discarded);
}

// A hit (kind set) or a fall ends the trick as a crash.
int impact(void*, void* feedback, int32_t kind, float* value) {
  return trick_feedback_bail(feedback_of(feedback), kind, value);
}

int press_begin(void*, void* feedback, int32_t side, float* points) {
  if (!points) return ZARN_EINVAL;
  *points = 0.0f;
  return trick_press_begin(feedback_of(feedback), side);
}

// The value is the number the HUD shows.
int message_show(void*, RiderControl* c, int32_t message, float seconds, int32_t value) {
  if (!c || !c->rider) return ZARN_EINVAL;
  int32_t slot = -1;
  return hud_message_show(feedback_of(c->rider->attached.trick_feedback), message, value, seconds, 0, &slot);
}

int pose_reset(void*, RiderControl* c) {
  if (!c || !c->rider) return ZARN_EINVAL;
  return rider_model_pose_reset(c->rider->visuals.pose_timeline);
}

int contact_reset(void*, RiderControl* c) {
  if (!c || !c->rider) return ZARN_EINVAL;
  return rider_contact_reset_keep_step(rider_contact_list(c->rider));
}

int contact_clear(void*, RiderControl* c) {
  if (!c || !c->rider) return ZARN_EINVAL;
  return rider_contact_clear(rider_contact_list(c->rider));
}

// A cache still holding the borrows of a step exchanges them against the course world.
int nearby_sync(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !ctx) return ZARN_EINVAL;
  NearbyActorCache* cache = rider_nearby_cache(c->rider);
  if (!cache || !cache->world || !cache->active) return ZARN_OK;
  if (!ctx->gameplay) return ZARN_ENODATA;
  return nearby_cache_sync(cache, ctx->gameplay->course);
}

void nearby_release(void*, RiderControl* c) {
  if (c && c->rider) nearby_cache_release(rider_nearby_cache(c->rider));
}

int scope_release(void*, RiderControl* c) {
  if (!c || !c->rider) return ZARN_EINVAL;
  return rider_scope_release_begin(rider_scope_of(c->rider));
}

// A scope never bound to a registry has nothing to unbind.
int scope_unbind_step(void*, RiderControl* c, StepResult* out) {
  if (!c || !c->rider || !out) return ZARN_EINVAL;
  RiderScope* s = rider_scope_of(c->rider);
  if (!s->initialised || !s->registry) {
    *out = StepResult{1, 0, 0, 1};
    return ZARN_OK;
  }
  return rider_scope_release_step(s, out);
}

int random_value(void*, void* random, uint32_t* out) {
  if (!random || !out) return ZARN_EINVAL;
  *out = random_next(static_cast<GameRandom*>(random));
  return ZARN_OK;
}

int gameplay_busy(void*, GameplayContext* gameplay, int* busy) {
  if (!gameplay || !busy) return ZARN_EINVAL;
  *busy = gameplay_context_busy(gameplay);
  return ZARN_OK;
}

}  // namespace

void product_ctl9_install(ProductState* p) {
  RiderControlOps& c = p->rider_control;
  c.scope_set_pose = set_pose;
  c.scope_apply_pose = apply_pose;
  c.trick_commit = commit;
  c.trick_impact = impact;
  c.trick_press_begin = press_begin;
  c.hud_message_show = message_show;
  c.pose_reset = pose_reset;
  c.contact_reset = contact_reset;
  c.contact_clear = contact_clear;
  c.nearby_sync = nearby_sync;
  c.nearby_release = nearby_release;
  c.scope_release = scope_release;
  c.scope_unbind_step = scope_unbind_step;
  c.random_value = random_value;
  c.gameplay_busy = gameplay_busy;
}
