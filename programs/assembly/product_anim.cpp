// The riders' animation entries over the landed animation player: the control record's
// layer reads, clears, head clip weight and speed, clip kinds, plays and the player reset;
// the ground stages' and the rider steps' layer kind; the computer riders' clip variants
// and clip time lists. A rider's player, clip directory and
// sets are those its assembly made (the skeleton binding's animation handle); the control
// record takes the player when the load resets the rider and lets it go with the
// binding's release. The entries that get a player but no rider read the clip records of
// the game's one directory, the one the riders were assembled over.
#include "game/rider/anim/anim_player.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/body/rider_pose.h"
#include "game/rider/model/rider_anim.h"
#include "game/rider/model/rider_binding.h"
#include "gfx/model/model_pose.h"
#include "game/rider/physics/ground_stage.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

AnimPlayer* player_of(void* player) { return static_cast<AnimPlayer*>(player); }

// The clip records of the game's directory; null until a rider was assembled over one.
AnimDirectory* g_directory = nullptr;

int layer_clip(void*, void* player, uint32_t layer, int32_t* clip) {
  if (!player || !clip || layer >= ANIM_LAYERS) return ZARN_EINVAL;
  *clip = player_of(player)->current[layer];
  return ZARN_OK;
}

int layer_queued(void*, void* player, uint32_t layer, int* queued) {
  if (!player || !queued || layer >= ANIM_LAYERS) return ZARN_EINVAL;
  *queued = player_of(player)->layers[layer].head != nullptr ? 1 : 0;
  return ZARN_OK;
}

int layer_clear(void*, void* player, uint32_t layer, float rate) {
  return anim_player_layer_clear(player_of(player), layer, rate);
}

// The head of a layer's clip queue: 120 for a layer with no clip.
int head_of(void* player, uint32_t layer, AnimNode** out) {
  if (!player || layer >= ANIM_LAYERS) return ZARN_EINVAL;
  *out = player_of(player)->layers[layer].head;
  return *out ? ZARN_OK : ZARN_ENODATA;
}

int head_weight_set(void*, void* player, uint32_t layer, float weight) {
  AnimNode* head = nullptr;
  const int rc = head_of(player, layer, &head);
  if (rc == ZARN_OK) head->weight = weight;
  return rc;
}

int head_speed_set(void*, void* player, uint32_t layer, float speed) {
  AnimNode* head = nullptr;
  const int rc = head_of(player, layer, &head);
  if (rc == ZARN_OK) head->speed = speed;
  return rc;
}

// The kind code of an animation id's record: 0 for the none id, 120 outside the records.
int clip_kind(void*, void* bank, int32_t clip, int32_t* kind) {
  if (!bank || !kind) return ZARN_EINVAL;
  if (clip == (int32_t)ANIM_ID_NONE) {
    *kind = 0;
    return ZARN_OK;
  }
  if (clip < 0 || clip > (int32_t)ANIM_ID_MAX) return ZARN_ENODATA;
  *kind = static_cast<const AnimDirectory*>(bank)->records[clip].kind;
  return ZARN_OK;
}

int kind_of(const AnimDirectory* directory, const AnimPlayer* player, uint32_t layer, int32_t* kind) {
  if (!kind) return ZARN_EINVAL;
  if (!directory || !player) return ZARN_ENODATA;
  return anim_layer_kind_get(directory, player, layer, kind) ? ZARN_OK : ZARN_ENODATA;
}

int layer_kind(void*, void* player, uint32_t layer, int32_t* kind) {
  return kind_of(g_directory, player_of(player), layer, kind);
}

// A clip of the animation id picked with the rider's animation flags and started with its
// record's blend, over the rig the player holds.
int play(void*, RiderControl* c, const RiderControlContext* ctx, int32_t clip) {
  if (!c || !ctx || !c->rider) return ZARN_EINVAL;
  AnimPlayer* p = player_of(c->anim_player);
  if (!p || !ctx->anim_bank || !ctx->anim_sets || !ctx->random) return ZARN_ENODATA;
  return product_rider_anim_play(c->rider, p, ctx->anim_bank, ctx->anim_sets, static_cast<GameRandom*>(ctx->random),
                                 clip, &p->rig, 0.0f);
}

// The root record is the rig the player composes on; none gives the identity.
int player_reset(void*, void* player, const void* root_record) {
  if (!player) return ZARN_EINVAL;
  anim_player_reset(player_of(player), static_cast<const AnimRig*>(root_record));
  return ZARN_OK;
}

// The weighted variant of a clip id for the rider's rig (its animation flags).
int clip_variant(void*, RiderControl* c, const RiderControlContext* ctx, int32_t clip, uint32_t* variant) {
  if (!c || !ctx || !variant || !c->rider) return ZARN_EINVAL;
  if (!ctx->anim_sets || !ctx->random) return ZARN_ENODATA;
  if (clip < 0) return ZARN_EINVAL;
  const int rc = anim_set_pick_weighted(ctx->anim_sets, (uint32_t)clip, c->rider->skeleton.anim_flags,
                                        static_cast<GameRandom*>(ctx->random), variant);
  return rc == 0 ? ZARN_OK : rc == 2 ? 33 : ZARN_EINVAL;
}

// Entry `index` of the variant clip's time list (its events' frames), -1 past its end; read
// under the banks' lock, whose unlock status is returned.
int clip_frames(void*, const RiderControlContext* ctx, uint32_t variant, uint32_t index, int32_t* frames) {
  if (!ctx || !frames) return ZARN_EINVAL;
  const AnimDirectory* d = ctx->anim_bank;
  if (!d || !d->slots || variant > ANIM_CLIP_MAX) return ZARN_ENODATA;
  int rc = anim_bank_lock(d->slots);
  if (rc) return rc;
  const uint32_t location = d->locations[variant];
  const uint32_t slot = location & 0xFFu;
  const AnimBank* bank = slot == ANIM_BANK_NO_SLOT ? nullptr : anim_bank_slot(d->slots, slot);
  const AnimClip* clip = bank ? anim_bank_clip(bank, location >> 8) : nullptr;
  if (!clip || (uint64_t)clip->first_event + clip->event_count > bank->event_count) {
    anim_bank_unlock(d->slots);
    return ZARN_ENODATA;
  }
  *frames = index < clip->event_count ? bank->events[clip->first_event + index].frame : -1;
  return anim_bank_unlock(d->slots);
}

int step_layer_kind(void*, Rider* r, const RiderStepContext*, int32_t* kind) {
  if (!r || !kind) return ZARN_EINVAL;
  const RiderAnimHandle& h = r->skeleton.anim;
  return kind_of(h.directory, static_cast<const AnimPlayer*>(h.player), 2, kind);
}

// The world pose of the bone the rider is lit at, the hips its assembly bound (the
// assembly's own lighting uses the same bone).
int reference_bone(void*, Rider* r, const void** bone) {
  if (bone) *bone = nullptr;
  if (!r || !bone) return ZARN_EINVAL;
  const ModelInstance* m = r->visuals.model ? model_handle_instance((const ModelHandle*)r->visuals.model) : nullptr;
  if (!m || !m->world) return ZARN_ENODATA;
  const int32_t hips = r->skeleton.bones[RIDER_BONE_HIPS];
  if (hips < 0 || (uint32_t)hips >= m->node_count) return ZARN_ENODATA;
  *bone = &m->world[hips];
  return ZARN_OK;
}

// The physics stage's pose apply: the body's pose onto the rider's model, then the sample's
// animation (the body layer's animation id), air-layer flag (in submode 5, a clip of kind
// 18 to 20 on the player's air layer) and reference bone (the hips' index + 1, 0 when the
// model has no such bone).
int stage_pose_apply(void*, Rider* r, const RiderStepContext* step, PoseSample* sample) {
  if (!r || !step || !sample) return ZARN_EINVAL;
  RiderControl* c = rider_control_of(r);
  const AnimPlayer* player = static_cast<const AnimPlayer*>(r->skeleton.anim.player);
  PoseTimeline* t = r->visuals.pose_timeline;
  if (!c || !c->body || !player || !t || !t->instance) return ZARN_ENODATA;
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, step, &ctx);
  if (rc != ZARN_OK) return rc;
  if ((rc = rider_pose_apply(c->body, t->instance, ctx.settings)) != ZARN_OK) return rc;
  sample->animation = (uint32_t)player->current[2];
  sample->air_layer = r->mode.submode == RIDER_SUB_JUMP && anim_player_has_polled_kind(ctx.anim_bank, player) ? 1 : 0;
  const int32_t hips = r->skeleton.bones[RIDER_BONE_HIPS];
  sample->reference_bone = hips >= 0 && (uint32_t)hips < t->instance->node_count ? (uint32_t)hips + 1 : 0;
  return ZARN_OK;
}

}  // namespace

int product_rider_anim_play(Rider* r, AnimPlayer* p, AnimDirectory* directory, const AnimSet* sets, GameRandom* random,
                            int32_t id, const AnimRig* rig, float start) {
  if (id < 0 || id > (int32_t)ANIM_ID_MAX) return 33;
  RiderAnimHandle* handle = &r->skeleton.anim;
  if (handle->player != p) return ZARN_EINVAL;
  const AnimRig copy = *rig;  // the rig may be the player's own, which the start rewrites
  return rider_anim_play_at(handle, directory, sets, random, r->skeleton.anim_flags, (uint32_t)id, &copy, start);
}

int product_rider_anim_follow(Rider* r) {
  if (!r) return ZARN_EINVAL;
  if (r->skeleton.anim.directory) g_directory = r->skeleton.anim.directory;
  return rider_control_anim_follow(r);
}

void product_anim_install(ProductState* p) {
  RiderControlOps& c = p->rider_control;
  c.anim_layer_clip = layer_clip;
  c.anim_layer_queued = layer_queued;
  c.anim_layer_clear = layer_clear;
  c.anim_head_weight_set = head_weight_set;
  c.anim_head_speed_set = head_speed_set;
  c.anim_clip_kind = clip_kind;
  c.anim_layer_kind = layer_kind;
  c.anim_play = play;
  c.anim_player_reset = player_reset;
  p->ground.anim_layer_kind = layer_kind;
  p->computer_controller.clip_variant = clip_variant;
  p->computer_controller.clip_frames = clip_frames;
  p->rider_steps = *rider_step_ops();
  p->rider_steps.layer_kind = step_layer_kind;
  p->rider_steps.reference_bone = reference_bone;
  rider_step_ops_install(&p->rider_steps);
  p->physics_stage = *physics_stage_ops();
  p->physics_stage.pose_apply = stage_pose_apply;
  physics_stage_ops_install(&p->physics_stage);
}
