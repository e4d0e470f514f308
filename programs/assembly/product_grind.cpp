// The rail grind in the product: the mode table's mode-4 entries, the mode-4 and grind
// submode entry and exit steps of rider control, the grind handlers' animation and press
// blocks, and the grind's neighbours that the riders' own libraries give: the curve search
// over the rider's nearby cache, the rail's actor and its motion, the orientation turn
// over the Rider record, and the contact passes and wall queries of the ground's table.
#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/controller.h"
#include "game/actors/world_object.h"
#include "game/actors/world_step.h"
#include "game/rider/contact/curve_search.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/orient_turn.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/grind_poses.h"
#include "game/rider/physics/submode_control.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

RiderControl* control_of(Rider* r) { return static_cast<RiderControl*>(r->attached.control); }

// Both outputs are reset before anything can fail, so an error or a miss leaves a zeroed contact
// and found at 0, never values from an earlier search. The constants the search needs are derived
// from the control settings on each call.
int grind_curve_find(void*, Rider* r, const RiderPhysicsContext* ctx, const float point[4], float half, int32_t mask,
                     GrindContact* out, int32_t* found) {
  *out = GrindContact{};
  *found = 0;
  if (ctx == nullptr || ctx->control == nullptr || ctx->control->settings == nullptr) return ZARN_EINVAL;
  WorldConstants k;
  product_world_constants_of(ctx->control->settings, &k);
  RailContact c = {};
  int rc = nearby_curve_find(rider_nearby_cache(r), &k, point, half, mask, &c, found);
  // A miss returns here with rc 0, so the return code alone does not tell a hit from a miss; the
  // caller has to read found. The copy below runs only for a hit.
  if (rc != 0 || !*found) return rc;
  memcpy(out->point, c.point, sizeof out->point);
  memcpy(out->tangent, c.tangent, sizeof out->tangent);
  memcpy(out->velocity, c.velocity, sizeof out->velocity);
  memcpy(out->velocity2, c.velocity2, sizeof out->velocity2);
  out->surface = c.surface;
  out->object = c.object;
  out->has_curve = c.curve != nullptr;
  // A hit may come without a curve. It then reports has_curve 0, id -1 and flags 0, whereas a miss
  // leaves the zeroed record with id 0, so the id means something only after a hit.
  out->curve_id = c.curve != nullptr ? c.curve->id : -1;
  out->curve_flags = c.curve != nullptr ? c.curve->flags : 0;
  return 0;
}

// Null stands for two cases alike: a contact with no object, and an object with no actor linked.
Actor* actor_of(const GrindContact* c) {
  const WorldObject* o = static_cast<const WorldObject*>(c->object);
  return o != nullptr ? o->actor : nullptr;
}

// A rider's actor is of kind 0 or 1 with its rider linked.
int grind_contact_actor(void*, const GrindContact* c, int* has_actor, int* is_rider) {
  // Example: an actor of kind 1 whose kind_object is null gives has_actor 1 and is_rider 0; a
  // contact without an actor gives 0 for both.
  const Actor* a = actor_of(c);
  *has_actor = a != nullptr;
  *is_rider = a != nullptr && a->kind <= 1 && a->kind_object != nullptr;
  return 0;
}

// The motion record the actors fill: point, normal, the two velocities, surface and part.
struct GrindMotion {
  // The record is handed over by address and its type is local to this file, so the order and
  // sizes here must match what the actors write. The four vectors take 64 bytes, which puts
  // surface at offset 64 and part at 68.
  float point[4], normal[4], velocity[4], velocity2[4];
  int32_t surface, part;
};

// The contact's point, velocities and surface go in as the starting values; normal and part start
// at zero. Only the two velocities come back, so point and surface stay as the search found them,
// and a failure leaves the whole contact unchanged.
int grind_contact_motion(void*, GrindContact* c) {
  GrindMotion m = {};
  memcpy(m.point, c->point, sizeof m.point);
  memcpy(m.velocity, c->velocity, sizeof m.velocity);
  memcpy(m.velocity2, c->velocity2, sizeof m.velocity2);
  m.surface = c->surface;
  const int rc = actor_motion_get(actor_of(c), &m);
  if (rc != 0) return rc;
  memcpy(c->velocity, m.velocity, sizeof c->velocity);
  memcpy(c->velocity2, m.velocity2, sizeof c->velocity2);
  return 0;
}

int grind_contact_apply(void*, Rider*, const RiderPhysicsContext*, const GrindContact* c, const float gravity[4],
                        const PhysicsStepRate* rate) {
  ControllerContact contact = {};
  memcpy(contact.point, c->point, sizeof contact.point);
  // The rail's tangent serves as the contact's axis. Fields of the contact not set here stay zero
  // from the initializer.
  memcpy(contact.axis, c->tangent, sizeof contact.axis);
  memcpy(contact.velocity, c->velocity, sizeof contact.velocity);
  contact.object = static_cast<WorldObject*>(c->object);
  float impulse[4];
  // The gravity vector is what gets applied as the impulse; the copy keeps the caller's const
  // array out of the call.
  memcpy(impulse, gravity, sizeof impulse);
  return actor_contact_apply(actor_of(c), &contact, impulse, 0, rate);
}

// The turn works on the Rider record's orientation; the body owns it during physics.
int grind_orient_toward(void*, Rider* r, const RiderPhysicsContext* ctx, const float up[4], const float forward[4],
                        float rate, float max_rate, float dt) {
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr || ctx == nullptr || ctx->control == nullptr ||
      ctx->control->settings == nullptr) {
    return ZARN_EINVAL;
  }
  WorldConstants k;
  product_world_constants_of(ctx->control->settings, &k);
  // The order matters: the body's orientation is loaded first, or the turn would start from
  // whatever the Rider record last held, and the result goes back to the body afterwards. The copy
  // back also runs when the turn returns an error, so the body and the record agree on either
  // path.
  memcpy(r->frame.orientation.v, c->body->orientation, sizeof c->body->orientation);
  const int rc = rider_orient_toward(r, &k, up, forward, rate, max_rate, dt);
  memcpy(c->body->orientation, r->frame.orientation.v, sizeof c->body->orientation);
  return rc;
}

// The contact passes and the wall query are the ground table's, so the grind meets the
// world through the same entries as the ground.
int grind_world_impacts(void*, Rider* r, const RiderPhysicsContext* ctx) {
  // The table is fetched on each call rather than kept, so ground entries installed later are used
  // here too. The entry gets the ground table's own context, not the one passed to this function.
  const GroundOps* g = ground_ops();
  return g->world_impacts(g->context, r, ctx);
}
int grind_pair_contacts(void*, Rider* r, const RiderPhysicsContext* ctx) {
  const GroundOps* g = ground_ops();
  return g->pair_contacts(g->context, r, ctx);
}
int grind_wall_nearest(void*, Rider* r, const RiderPhysicsContext* ctx, int computer, GrindWallHit* out, int* found) {
  const GroundOps* g = ground_ops();
  GroundProbeHit hit = {};
  // The probe is given the rider's stored rail up vector. As with the curve search, out is written
  // only on a hit, so found must be checked before the point, normal, depth or surface are read.
  const int rc = g->wall_nearest(g->context, r, ctx, r->ground.rail_up.v, computer, &hit, found);
  if (rc != 0 || !*found) return rc;
  memcpy(out->point, hit.hit.point, sizeof out->point);
  memcpy(out->normal, hit.hit.normal, sizeof out->normal);
  out->depth = hit.hit.depth;
  out->surface = hit.surface_word;
  return 0;
}
int grind_wall_impact(void*, Rider* r, const RiderPhysicsContext* ctx, const GroundImpact* impact, int32_t surface) {
  const GroundOps* g = ground_ops();
  return g->wall_impact(g->context, r, ctx, impact, surface);
}
int grind_board_sound(void*, Rider* r, const RiderPhysicsContext*) {
  RiderControl* c = control_of(r);
  void* sound = nullptr;
  int rc = rider_sound_system(c, &sound);
  if (rc != 0) return rc;
  const RiderControlOps* o = rider_control_ops();
  return o->sound_board_update(o->context, c, sound);
}

// Rider control's entry and exit steps of mode 4 and of the grind submode.
int mode4_enter(void*, RiderControl* c, const RiderControlContext* ctx) {
  return rail_mode_enter(rail_state_of(c->rider), c->rider, c->model, ctx->settings);
}
int mode4_exit(void*, RiderControl* c, float) { return rail_mode_leave(c->rider); }
int grind_enter(void*, RiderControl* c, const RiderControlContext* ctx) {
  // The meter rate comes from the tuning, so without a tuning record the step answers ZARN_ENODATA
  // before the submode entry is called. The exit step has the same precondition and passes the
  // same rate.
  if (ctx->tuning == nullptr) return ZARN_ENODATA;
  return grind_submode_enter(c->rider, ctx->tuning->grind_meter_rate);
}
int grind_exit(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (ctx->tuning == nullptr) return ZARN_ENODATA;
  return grind_submode_leave(c->rider, ctx->tuning->grind_meter_rate);
}

int block_grind_anim(void*, RiderControl* c, const RiderControlContext* ctx, int32_t variant) {
  return grind_anim_play(c->rider, ctx, variant);
}
int block_press_simple(void*, RiderControl* c, const RiderControlContext* ctx, int left, int right) {
  int pressing = 0;
  // Any nonzero side counts as pressed, so left 4 is passed as 1. The pressing result is dropped;
  // the caller gets only the return code.
  return board_press_control_simple(c->rider, ctx, left ? 1 : 0, right ? 1 : 0, &pressing);
}

// The press and pose steps over rider control's animation entries.
int pose_anim_play(void*, Rider* r, const RiderControlContext* ctx, int32_t id) {
  const RiderControlOps* o = rider_control_ops();
  return o->anim_play(o->context, control_of(r), ctx, id);
}
int pose_layer_clear(void*, void* player, uint32_t layer, float blend) {
  const RiderControlOps* o = rider_control_ops();
  return o->anim_layer_clear(o->context, player, layer, blend);
}
// The poses' node speed and node weight map to rider control's head speed and head weight entries.
int pose_node_speed(void*, void* player, uint32_t layer, float speed) {
  const RiderControlOps* o = rider_control_ops();
  return o->anim_head_speed_set(o->context, player, layer, speed);
}
int pose_node_weight(void*, void* player, uint32_t layer, float weight) {
  const RiderControlOps* o = rider_control_ops();
  return o->anim_head_weight_set(o->context, player, layer, weight);
}
int pose_stance_switch(void*, Rider* r, const RiderBodyConstants* k) {
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  return rider_stance_flip(c->body, k);
}

// Both tables have static storage, so the addresses given to the install calls stay valid after
// the install function returns.
GrindOps g_grind;
GrindPoseOps g_poses;

}  // namespace

void product_grind_install(ProductState* p) {
  grind_mode_bodies_fill(&p->rider_modes);
  rider_mode_bodies_install(&p->rider_modes);
  // Each of the two grind tables restarts from its unbuilt base, so an entry not set below keeps
  // the base's value, and each table is completed before it is installed.
  g_grind = *grind_ops_unbuilt();
  g_grind.curve_find = grind_curve_find;
  g_grind.contact_actor = grind_contact_actor;
  g_grind.contact_motion = grind_contact_motion;
  g_grind.contact_apply = grind_contact_apply;
  g_grind.orient_toward = grind_orient_toward;
  g_grind.world_impacts = grind_world_impacts;
  g_grind.wall_nearest = grind_wall_nearest;
  g_grind.wall_impact = grind_wall_impact;
  g_grind.pair_contacts = grind_pair_contacts;
  g_grind.board_sound_update = grind_board_sound;
  grind_ops_install(&g_grind);
  g_poses = *grind_pose_ops_unbuilt();
  g_poses.anim_play = pose_anim_play;
  g_poses.layer_clear = pose_layer_clear;
  g_poses.node_speed_set = pose_node_speed;
  g_poses.node_weight_set = pose_node_weight;
  g_poses.stance_switch = pose_stance_switch;
  grind_pose_ops_install(&g_poses);
  // The rider control and submode block tables belong to the product state and are changed in
  // place: only these entries are replaced, the rest keep what was set before, and the table is
  // then installed again.
  p->rider_control.mode4_body_enter = mode4_enter;
  p->rider_control.mode4_body_exit = mode4_exit;
  p->rider_control.grind_enter = grind_enter;
  p->rider_control.grind_exit = grind_exit;
  rider_control_ops_install(&p->rider_control);
  p->submode_blocks.grind_anim_play = block_grind_anim;
  p->submode_blocks.press_simple = block_press_simple;
  submode_block_ops_install(&p->submode_blocks);
}
