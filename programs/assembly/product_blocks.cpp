// The submode handlers' building blocks in the product, with the neighbours of the air,
// the grind, the handplant, the tumble and the air tricks that read the rider's animation
// player, trick feedback, profile, contact list and script instance: the blocks the
// physics library builds, the press layer over the board press, the layer-2 state and its
// blend, the landing event in the step's script queue, the grind's character attribute,
// the root pose turn, the placement from the current pose, the tumble's impact note, the
// body layer's clip record, the trick variants, the spin set-up and the contact entries of
// the control dispatch.
#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/anim/anim_rows.h"
#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_pose.h"
#include "game/rider/contact/contact_current.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/control/trick_clips.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/grind_poses.h"
#include "game/rider/physics/handplant_control.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/submode_blocks.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_record.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/vm/script_instance.h"

namespace {

constexpr uint32_t kBodyLayer = 2;
// The grind's balance divisor reads the one rating no other reader takes.
constexpr uint32_t kGrindRating = 4;
constexpr uint64_t kEndMarker = 1ull << 63;

RiderControl* control_of(Rider* r) { return r ? static_cast<RiderControl*>(r->attached.control) : nullptr; }

// The rider's own player: 22 without the record or its rider, 120 without a player, 22
// when the record's player is not the one its rider's binding holds.
int player_of(RiderControl* c, AnimPlayer** out) {
  if (!c || !c->rider || !out) return ZARN_EINVAL;
  AnimPlayer* p = static_cast<AnimPlayer*>(c->anim_player);
  if (!p) return ZARN_ENODATA;
  if (c->rider->skeleton.anim.player != p) return ZARN_EINVAL;
  *out = p;
  return ZARN_OK;
}

// The newest node of the body layer, or null when nothing plays there.
AnimNode* body_head(const AnimPlayer* p) { return p->layers[kBodyLayer].head; }

// The events the head fired (bit n for event n) as the state's and the clip's flags.
uint32_t fired_flags(const AnimNode* n) { return n ? (uint32_t)(n->fired & 0xFFFFFFFFull) : 0u; }

// ---- the submode blocks' ----

int press_layer(void*, RiderControl* c, const RiderControlContext* ctx, int left, int right, int* active,
                int* commit) {
  if (!c) return ZARN_EINVAL;
  return board_press_control(c->rider, ctx, left ? 1 : 0, right ? 1 : 0, active, commit);
}

// The layer-2 state: its animation id and kind, its end (the clip's end marker passed or
// its clip wrapped; an empty layer has ended), the events fired and whether the id is in
// the rider's animation list.
int anim_state(void*, RiderControl* c, const RiderControlContext* ctx, SubmodeAnimState* out) {
  if (!out || !ctx) return ZARN_EINVAL;
  AnimPlayer* p = nullptr;
  int rc = player_of(c, &p);
  if (rc != ZARN_OK) return rc;
  if (!ctx->anim_bank) return ZARN_ENODATA;
  int32_t kind = 0;
  if (!anim_layer_kind_get(ctx->anim_bank, p, kBodyLayer, &kind)) return ZARN_ENODATA;
  const AnimNode* head = body_head(p);
  const int32_t id = p->current[kBodyLayer];
  const AnimSet* set = ctx->anim_sets ? ctx->anim_sets : c->rider->skeleton.anim.set;
  out->current = id;
  out->kind = kind;
  out->ended = !head || head->wrapped || (head->fired & kEndMarker) != 0 ? 1 : 0;
  out->flags = fired_flags(head);
  out->listed = set && set->index && id >= 0 && (uint32_t)id < set->index_length && set->index[id].count > 0;
  return ZARN_OK;
}

// The blend value of the layer-2 state is its newest node's weight, which it keeps.
int anim_blend_set(void*, RiderControl* c, float blend) {
  AnimPlayer* p = nullptr;
  int rc = player_of(c, &p);
  if (rc != ZARN_OK) return rc;
  AnimNode* head = body_head(p);
  if (!head) return ZARN_ENODATA;
  head->weight = blend;
  head->target = blend;
  return ZARN_OK;
}

// ---- the air's ----

int air_layer_kind(void*, Rider* r, const RiderPhysicsContext* ctx, int32_t* kind, uint32_t* flags) {
  if (!kind || !flags || !ctx || !ctx->control) return ZARN_EINVAL;
  *kind = 0;
  *flags = 0;
  AnimPlayer* p = nullptr;
  int rc = player_of(control_of(r), &p);
  if (rc != ZARN_OK) return rc;
  if (!ctx->control->anim_bank || !anim_layer_kind_get(ctx->control->anim_bank, p, kBodyLayer, kind)) {
    return ZARN_ENODATA;
  }
  *flags = fired_flags(body_head(p));
  return ZARN_OK;
}

// The landing event goes to the script instance of the rider's step.
int air_landing_event(void*, Rider* r, const RiderPhysicsContext* ctx) {
  if (!r || !ctx || !ctx->control) return ZARN_EINVAL;
  ScriptInstance* instance = static_cast<ScriptInstance*>(ctx->control->script_instance);
  if (!instance) return ZARN_ENODATA;
  static_assert((SCRIPT_EVENT_KIND_BASE | 2u) == (uint32_t)AIR_LANDING_EVENT, "the landing is script event 2");
  return script_event2_post(instance);
}

int air_landing_settle(void*, Rider* r, const RiderPhysicsContext* ctx) { return rider_landing_settle_physics(r, ctx); }

// ---- the grind's ----

int grind_attribute(void*, Rider* r, const RiderPhysicsContext* ctx, float* out) {
  if (out) *out = 0.0f;
  RiderControl* c = control_of(r);
  if (!c || !ctx || !ctx->step || !out) return ZARN_EINVAL;
  int32_t loaded = 0;
  int rc = rider_data_slot_ready(c, 3, &loaded);
  if (rc != ZARN_OK) return rc;
  if (!loaded) return ZARN_ENODATA;
  double v = 0.0;
  rc = rider_rating_get(static_cast<const ProfileState*>(ctx->step->profile),
                        static_cast<const SessionState*>(ctx->step->session_state), (uint32_t)r->select.selection,
                        r->ground.attribute_row, kGrindRating, &v);
  if (rc == ZARN_OK) *out = (float)v;
  return rc;
}

// Every layer node's root turned about the up axis through the settings' origin, and the
// player's root pose set to the same turn.
int root_pose_turn(void*, Rider* r, const RiderBodyConstants* k, float angle) {
  if (!k) return ZARN_EINVAL;
  AnimPlayer* p = nullptr;
  int rc = player_of(control_of(r), &p);
  if (rc != ZARN_OK) return rc;
  if ((rc = rider_scope_apply_pose(p, angle, k->up_axis, k->origin_point)) != ZARN_OK) return rc;
  return rider_scope_set_pose(p, angle, k->up_axis, k->origin_point);
}

// ---- the handplant's and the tumble's ----

// The placement from the current pose is the one the rail's mode entry takes.
int pose_place(void*, RiderControl* c, const RiderControlContext* ctx, float position[4], float orientation[4]) {
  if (!c || !ctx || !position || !orientation) return ZARN_EINVAL;
  ModelPose pose = {};
  const int rc = rider_pose_pivot_get(c->body, c->model, ctx->settings, &pose);
  if (rc != ZARN_OK) return rc;
  memcpy(position, pose.position, sizeof pose.position);
  memcpy(orientation, pose.rotation, sizeof pose.rotation);
  return ZARN_OK;
}

// The tumble's hit: at the body's position against the rider's ground normal, as strong as
// the speed into it, of the rider's surface kind.
int tumble_impact_note(void*, Rider* r, const RiderPhysicsContext*, const float velocity[4]) {
  RiderControl* c = control_of(r);
  if (!c || !c->body || !velocity) return ZARN_EINVAL;
  using namespace body_math;
  const float strength =
      float_sqrt(add(add(mul(velocity[0], velocity[0]), mul(velocity[1], velocity[1])), mul(velocity[2], velocity[2])));
  const int32_t kind = r->ground.surface_index < 0 ? 0 : r->ground.surface_index;
  int kept = 0;
  return rider_emitters_impact_note(rider_emitters_of(r), r, c->body->position, r->ground.ground_normal.v, strength,
                                    kind, 1, &kept);
}

// ---- the air tricks' ----

int air_clip_get(void*, RiderControl* c, RiderAirClip* out) {
  if (!out) return ZARN_EINVAL;
  *out = RiderAirClip{};
  AnimPlayer* p = nullptr;
  int rc = player_of(c, &p);
  if (rc != ZARN_OK) return rc;
  const AnimNode* head = body_head(p);
  if (!head) return ZARN_ENODATA;
  out->flags = fired_flags(head);
  out->motion = head->instances[0].active ? 1 : 0;
  out->length = head->instances[0].duration;
  return ZARN_OK;
}

int air_trick_clip(void*, RiderControl* c, int32_t selection, int32_t trick, int boosted, int32_t mode,
                   int32_t* out) {
  if (!c || !c->rider || !out) return ZARN_EINVAL;
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, &c->rider->load.step_context, &ctx);
  if (rc != ZARN_OK) return rc;
  return rider_trick_clip_get(product_rider_profile(c, &ctx), selection, trick, boosted, mode, out);
}

int air_spin_setup(void*, RiderControl* c, float flip, const float input[4], float sector, float dead_zone) {
  return rider_spin_input_setup(c, flip, input, sector, dead_zone);
}

// ---- the control dispatch's contact entries ----

int contact_current(void*, RiderControl* c, int* found, int* with_object) {
  if (!c || !c->rider) return ZARN_EINVAL;
  return rider_contact_current(rider_contact_list(c->rider), found, with_object);
}

int contact_slot_held(void*, RiderControl* c, int* held) {
  if (!c || !c->rider) return ZARN_EINVAL;
  return rider_contact_slot_held(rider_contact_list(c->rider), held);
}

// The session's shared passes: its ordered contact resolution and its contact watch hub.
int session_pass_active(void*, RaceSession* s, int* active) {
  if (active) *active = 0;
  if (!s || !active) return ZARN_EINVAL;
  *active = s->physics.halted || s->physics.watch_hub_busy ? 1 : 0;
  return ZARN_OK;
}

// The rider's own list with the session's step context, else the rider's copy of its step.
int own_contacts_resolve(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !ctx) return ZARN_EINVAL;
  if (!ctx->session) return rider_contact_list_resolve(c->rider, &c->rider->load.step_context);
  RiderStepContext step;
  memset(&step, 0, sizeof step);
  const int rc = race_session_step_context_get(ctx->session, &step);
  if (rc != ZARN_OK) return rc;
  return rider_contact_list_resolve(c->rider, &step);
}

GrindOps g_grind;
GrindPoseOps g_poses;
RiderAirOps g_air;

}  // namespace

void product_blocks_install(ProductState* p) {
  submode_blocks_fill(&p->submode_blocks);
  p->submode_blocks.press_layer = press_layer;
  p->submode_blocks.anim_state = anim_state;
  p->submode_blocks.anim_blend_set = anim_blend_set;
  submode_block_ops_install(&p->submode_blocks);

  p->control_handlers.contact_current = contact_current;
  p->control_handlers.contact_slot_held = contact_slot_held;
  p->control_handlers.session_pass_active = session_pass_active;
  p->control_handlers.own_contacts_resolve = own_contacts_resolve;
  rider_control_handlers_install(&p->control_handlers);

  p->air_physics.layer_kind = air_layer_kind;
  p->air_physics.landing_settle = air_landing_settle;
  p->air_physics.landing_event_push = air_landing_event;
  air_physics_ops_install(&p->air_physics);

  // The grind's, pose and air trick tables may hold other entries already: they are kept.
  g_grind = *grind_ops();
  g_grind.attribute = grind_attribute;
  grind_ops_install(&g_grind);
  g_poses = *grind_pose_ops();
  g_poses.root_pose_turn = root_pose_turn;
  grind_pose_ops_install(&g_poses);
  g_air = *rider_air_ops();
  g_air.clip_get = air_clip_get;
  g_air.trick_clip_get = air_trick_clip;
  g_air.spin_input_setup = air_spin_setup;
  rider_air_ops_install(&g_air);

  p->handplant_control.pose_place = pose_place;
  handplant_control_ops_install(&p->handplant_control);
  p->tumble.impact_note = tumble_impact_note;
  tumble_ops_install(&p->tumble);
}
