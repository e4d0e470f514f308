// The air tricks' and the crash code's clip entries over the rider's animation player: a
// layer head's playback rate and position, the player's next-clip speed, plays with a start
// position and a group's clip length. The body layer is layer 2; a layer without a clip
// answers 120, a control record without its rider's player 22 or 120 as the control entries
// do.
#include "game/rider/anim/anim_player.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/model/rider_anim.h"
#include "game/rider/model/rider_binding.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

constexpr uint32_t kBodyLayer = 2;

// The rider's own player as the control record holds it: 22 without the record or its
// rider, 120 without a player or when the record's player is not its rider's.
int player_of(RiderControl* c, AnimPlayer** out) {
  if (!c || !c->rider) return ZARN_EINVAL;
  AnimPlayer* p = static_cast<AnimPlayer*>(c->anim_player);
  if (!p) return ZARN_ENODATA;
  if (c->rider->skeleton.anim.player != p) return ZARN_EINVAL;
  *out = p;
  return ZARN_OK;
}

int head_of(RiderControl* c, uint32_t layer, AnimNode** out) {
  AnimPlayer* p = nullptr;
  const int rc = player_of(c, &p);
  if (rc != ZARN_OK) return rc;
  if (layer >= ANIM_LAYERS) return ZARN_EINVAL;
  *out = p->layers[layer].head;
  return *out ? ZARN_OK : ZARN_ENODATA;
}

// The playback rate of a clip is its node's speed (a start copies the next-clip speed in).
int layer_rate_set(RiderControl* c, uint32_t layer, float rate) {
  AnimNode* head = nullptr;
  const int rc = head_of(c, layer, &head);
  if (rc == ZARN_OK) head->speed = rate;
  return rc;
}

int anim_ready(RiderControl* c, const RiderControlContext* ctx) {
  if (!ctx) return ZARN_EINVAL;
  AnimPlayer* p = nullptr;
  const int rc = player_of(c, &p);
  if (rc != ZARN_OK) return rc;
  return ctx->anim_bank && ctx->anim_sets && ctx->random ? ZARN_OK : ZARN_ENODATA;
}

// A play of the animation id picked with the rider's animation flags, `start` seconds into
// its clip, over the rig the player holds.
int play_from(RiderControl* c, const RiderControlContext* ctx, int32_t id, float start) {
  int rc = anim_ready(c, ctx);
  if (rc != ZARN_OK) return rc;
  if (id < 0 || id > (int32_t)ANIM_ID_MAX) return 33;
  RiderAnimHandle* handle = &c->rider->skeleton.anim;
  const AnimRig rig = static_cast<AnimPlayer*>(handle->player)->rig;
  return rider_anim_play_at(handle, ctx->anim_bank, ctx->anim_sets, static_cast<GameRandom*>(ctx->random),
                            c->rider->skeleton.anim_flags, (uint32_t)id, &rig, start);
}

// ---- The air tricks' ----

int air_clip_rate_set(void*, RiderControl* c, uint32_t layer, float rate) { return layer_rate_set(c, layer, rate); }

// The start flag is the start position the play passes on.
int air_play_at(void*, RiderControl* c, const RiderControlContext* ctx, int32_t id, int start) {
  return play_from(c, ctx, id, (float)start);
}

int next_speed_set(void*, RiderControl* c, float speed) {
  AnimPlayer* p = nullptr;
  const int rc = player_of(c, &p);
  if (rc == ZARN_OK) p->speed = speed;
  return rc;
}

// The length of the clip the id's group picks for the rider (a pick of its own).
int clip_length(void*, RiderControl* c, const RiderControlContext* ctx, int32_t id, float* out) {
  if (!out) return ZARN_EINVAL;
  int rc = anim_ready(c, ctx);
  if (rc != ZARN_OK) return rc;
  if (id < 0 || id > (int32_t)ANIM_ID_MAX) return 33;
  return rider_anim_duration(&c->rider->skeleton.anim, ctx->anim_bank, ctx->anim_sets,
                             static_cast<GameRandom*>(ctx->random), c->rider->skeleton.anim_flags, (uint32_t)id,
                             out);
}

// ---- The crash code's (the body layer) ----

int crash_clip_rate_set(void*, RiderControl* c, float rate) { return layer_rate_set(c, kBodyLayer, rate); }

int crash_clip_position_set(void*, RiderControl* c, float position) {
  AnimNode* head = nullptr;
  const int rc = head_of(c, kBodyLayer, &head);
  if (rc == ZARN_OK) head->instances[0].time = position;
  return rc;
}

int crash_next_speed(void*, RiderControl* c, float* out) {
  if (!out) return ZARN_EINVAL;
  AnimPlayer* p = nullptr;
  const int rc = player_of(c, &p);
  if (rc == ZARN_OK) *out = p->speed;
  return rc;
}

// The crash's plays have their start flag set.
int crash_play_at(void*, RiderControl* c, const RiderControlContext* ctx, int32_t clip) {
  return play_from(c, ctx, clip, 1.0f);
}

RiderAirOps g_air;

}  // namespace

void product_rider9_install(ProductState* p) {
  g_air = *rider_air_ops();
  g_air.clip_rate_set = air_clip_rate_set;
  g_air.play_at = air_play_at;
  g_air.next_speed_set = next_speed_set;
  g_air.clip_length = clip_length;
  rider_air_ops_install(&g_air);
  RiderCrashOps& k = p->rider_crash;
  k.anim_clip_rate_set = crash_clip_rate_set;
  k.anim_clip_position_set = crash_clip_position_set;
  k.anim_next_speed = crash_next_speed;
  k.anim_play_at = crash_play_at;
  rider_crash_ops_install(&k);
}
