// The clip entries of the air tricks, the crash code, the handplant and the board press
// over the rider's animation player: a layer head's playback rate, position and state, the
// player's next-clip speed and node mask, plays with a start position, a group's clip
// length, the crash's reset of the root pose target and the press's layer view and weight
// take-over. The body layer is layer 2; a layer without a clip answers 120, a control
// record without its rider's player 22 or 120 as the control entries do.
#include "game/rider/anim/anim_player.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/model/rider_anim.h"
#include "game/rider/model/rider_binding.h"
#include "game/rider/physics/grind_poses.h"
#include "game/rider/physics/handplant_control.h"
#include "gfx/model/model_pose.h"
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
  AnimPlayer* p = static_cast<AnimPlayer*>(c->anim_player);
  return product_rider_anim_play(c->rider, p, ctx->anim_bank, ctx->anim_sets, static_cast<GameRandom*>(ctx->random),
                                 id, &p->rig, start);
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

// The root pose target is the context's root record, the rig the player composes on; as
// at the player's reset, no record gives the identity.
int crash_scope_target_reset(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (!ctx) return ZARN_EINVAL;
  AnimPlayer* p = nullptr;
  const int rc = player_of(c, &p);
  if (rc != ZARN_OK) return rc;
  const AnimRig* root = static_cast<const AnimRig*>(ctx->anim_root_record);
  p->rig = root ? *root : AnimRig{{0, 0, 0, 0}, {0, 0, 0, 1}};
  return ZARN_OK;
}

// ---- The handplant's ----

int handplant_layer_state(void*, RiderControl* c, const RiderControlContext*, HandplantLayerState* out) {
  if (!out) return ZARN_EINVAL;
  AnimNode* head = nullptr;
  const int rc = head_of(c, kBodyLayer, &head);
  if (rc != ZARN_OK) return rc;
  out->wrapped = head->wrapped;
  out->fired = (uint32_t)head->fired_frame;  // the events' bits; the end marker's is bit 63
  out->duration = head->instances[0].duration;
  out->time = head->instances[0].time;
  return ZARN_OK;
}

int handplant_anim_duration(void*, RiderControl* c, const RiderControlContext* ctx, int32_t anim, float* out) {
  return clip_length(nullptr, c, ctx, anim, out);
}

// The speed the next started clip takes.
int handplant_player_speed_set(void*, RiderControl* c, const RiderControlContext*, float speed) {
  return next_speed_set(nullptr, c, speed);
}

// ---- The board press's (a player without its control record) ----

AnimPlayer* press_player(void* player) { return static_cast<AnimPlayer*>(player); }

// A layer as the press reads it; 22 when its kind cannot be read.
int press_layer_view(void*, void* player, const RiderControlContext* ctx, uint32_t layer, PressLayerView* out) {
  AnimPlayer* p = press_player(player);
  if (!p || !ctx || !out || layer >= ANIM_LAYERS) return ZARN_EINVAL;
  int32_t kind = 0;
  if (!anim_layer_kind_get(ctx->anim_bank, p, layer, &kind)) return ZARN_EINVAL;
  *out = PressLayerView{};
  out->current = p->current[layer];
  out->kind = out->current == (int32_t)ANIM_ID_NONE ? -1 : kind;
  const AnimNode* head = p->layers[layer].head;
  if (!head) return ZARN_OK;
  out->has_node = 1;
  out->fired = (uint32_t)head->fired_frame;
  out->weight = head->weight;
  out->target = head->target;
  out->blending = head->blend_left != 0.0f ? 1 : 0;
  out->blend_target = head->target;
  out->blend_left = head->blend_left;
  return ZARN_OK;
}

// The newest node of the layer holds the view's weight, and its blend while it blends.
int press_node_take_over(void*, void* player, uint32_t layer, const PressLayerView* from) {
  AnimPlayer* p = press_player(player);
  if (!p || !from || layer >= ANIM_LAYERS) return ZARN_EINVAL;
  AnimNode* head = p->layers[layer].head;
  if (!head) return ZARN_ENODATA;
  head->weight = from->weight;
  head->target = from->weight;
  if (from->blending) {
    head->target = from->blend_target;
    head->blend_left = from->blend_left;
  }
  head->remove_when_faded = 0;
  return ZARN_OK;
}

// The mask the next started clips are posed through.
int press_node_mask_set(void*, void* player, uint64_t mask) {
  AnimPlayer* p = press_player(player);
  if (!p) return ZARN_EINVAL;
  p->mask = mask;
  return ZARN_OK;
}

int press_play_at(void*, Rider* r, const RiderControlContext* ctx, int32_t id, uint8_t start) {
  if (!r) return ZARN_EINVAL;
  return play_from(static_cast<RiderControl*>(r->attached.control), ctx, id, (float)start);
}

// ---- The rider steps' ----

// The ground probe's origin: with the bone-origin flag the world position of the board root
// bone of the rider's model, else the rider's position; and the model's scale.
int probe_origin(void*, Rider* r, uint32_t bone_origin, float origin[4], float* scale) {
  if (!r || !origin || !scale) return ZARN_EINVAL;
  const ModelInstance* m = r->visuals.model ? model_handle_instance((const ModelHandle*)r->visuals.model) : nullptr;
  if (!m) return ZARN_ENODATA;
  const float* from = r->position.bounds.position.v;
  if (bone_origin) {
    const int32_t bone = r->skeleton.bones[RIDER_BONE_BOARD_ROOT];
    if (!m->world || bone < 0 || (uint32_t)bone >= m->node_count) return ZARN_ENODATA;
    from = m->world[bone].position;
  }
  for (int i = 0; i < 4; ++i) origin[i] = from[i];
  *scale = m->scale[0];
  return ZARN_OK;
}

RiderAirOps g_air;
GrindPoseOps g_press;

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
  k.scope_target_reset = crash_scope_target_reset;
  rider_crash_ops_install(&k);
  HandplantControlOps& h = p->handplant_control;
  h.layer_state = handplant_layer_state;
  h.anim_duration = handplant_anim_duration;
  h.player_speed_set = handplant_player_speed_set;
  handplant_control_ops_install(&h);
  p->rider_steps.probe_origin = probe_origin;
  rider_step_ops_install(&p->rider_steps);
}

void product_rider9_press_install(void) {
  g_press = *grind_pose_ops();
  g_press.layer_view = press_layer_view;
  g_press.node_take_over = press_node_take_over;
  g_press.node_mask_set = press_node_mask_set;
  g_press.anim_play_at = press_play_at;
  grind_pose_ops_install(&g_press);
}
