// The handplant and the crash tumble in the product: the mode table's mode-2 and mode-5
// entries, the control record's mode-5 and submode-11 steps, the dispatch's submode-11
// handler, and the neighbours the riders' own libraries already give (the edge search over
// the rider's nearby cache, the posed "head" bone, the button sequence's event, the layer
// kinds and the layer-2 speed over the control record's animation entries, the trick
// begin, the grind start over the handlers' rail grab, and the air's turn, probe, sphere, impact and pair steps).
#include <string.h>

#include "game/actors/controller.h"
#include "game/actors/world_object.h"
#include "game/rider/contact/curve_search.h"
#include "game/rider/model/rider_sequence.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/handplant_control.h"
#include "game/rider/physics/handplant_physics.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/tricks/trick_events.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

RiderControl* control_of(Rider* r) { return static_cast<RiderControl*>(r->attached.control); }

// The edge search is the curve search over the rider's nearby cache; an edge on an object
// carries bit 0 of the object's binding flags.
int hp_curve_find(void*, RiderControl* c, const RiderControlContext* ctx, const float probe[4], float half,
                  uint32_t mask, HandplantContact* out) {
  if (c == nullptr || c->rider == nullptr || ctx == nullptr || ctx->settings == nullptr || out == nullptr) {
    return ZARN_EINVAL;
  }
  WorldConstants k;
  product_world_constants_of(ctx->settings, &k);
  RailContact contact = {};
  int32_t found = 0;
  const NearbyActorCache* cache = reinterpret_cast<const NearbyActorCache*>(c->rider->nearby.cache);
  const int rc = nearby_curve_find(cache, &k, probe, half, (int32_t)mask, &contact, &found);
  *out = HandplantContact{};
  if (rc != 0 || !found) return rc;
  out->found = 1;
  memcpy(out->point, contact.point, sizeof out->point);
  memcpy(out->tangent, contact.tangent, sizeof out->tangent);
  if (contact.object != nullptr) {
    out->has_object = 1;
    const WorldBindingRecord* binding = contact.object->binding;
    out->object_flags = binding != nullptr ? (uint8_t)(binding->flags & 0xFFu) : 0;
  }
  return 0;
}

int hp_bone_position(void*, RiderControl* c, const RiderControlContext*, uint32_t bone, float out[4]) {
  if (c == nullptr || c->rider == nullptr || out == nullptr) return ZARN_EINVAL;
  const ModelInstance* m = c->model;
  if (m == nullptr || m->world == nullptr) return ZARN_EINVAL;
  if (bone >= RIDER_SKELETON_BONES) return ZARN_ENODATA;
  const int32_t node = c->rider->skeleton.bones[bone];
  if (node < 0 || (uint32_t)node >= m->node_count) return ZARN_ENODATA;
  memcpy(out, m->world[node].position, 4 * sizeof(float));
  return 0;
}

int hp_layer_kind(void*, RiderControl* c, const RiderControlContext*, uint32_t layer, int32_t* kind) {
  const RiderControlOps* ops = rider_control_ops();
  return ops->anim_layer_kind(ops->context, c->anim_player, layer, kind);
}

int hp_orient(void*, Rider* r, const RiderPhysicsContext* ctx, const float up[4], const float forward[4], float rate,
              float max_rate, float dt) {
  const AirPhysicsOps* air = air_physics_ops();
  return air->orient_toward(air->context, r, ctx, up, forward, rate, max_rate, dt);
}

int hpc_layer_speed(void*, RiderControl* c, const RiderControlContext*, float speed) {
  const RiderControlOps* ops = rider_control_ops();
  return ops->anim_head_speed_set(ops->context, c->anim_player, 2, speed);
}

int hpc_grind_try(void*, RiderControl* c, const RiderControlContext* ctx, int* started) {
  const SubmodeBlockOps* ops = submode_block_ops();
  return ops->rail_grab(ops->context, c, ctx, started);
}

int tb_layer_kind(void*, Rider* r, const RiderPhysicsContext*, uint32_t layer, int32_t* kind) {
  RiderControl* c = control_of(r);
  if (c == nullptr) return ZARN_EINVAL;
  const RiderControlOps* ops = rider_control_ops();
  return ops->anim_layer_kind(ops->context, c->anim_player, layer, kind);
}

int tb_probe(void*, Rider* r, const RiderPhysicsContext* ctx, const float from[4], const float to[4], float radius,
             AirGroundHit* out) {
  const AirPhysicsOps* air = air_physics_ops();
  return air->ground_probe(air->context, r, ctx, from, to, radius, out);
}

int tb_spheres_move(void*, Rider* r, const float offset[4]) {
  const AirPhysicsOps* air = air_physics_ops();
  return air->spheres_move(air->context, r, offset);
}

int tb_world_impacts(void*, Rider* r, const RiderPhysicsContext* ctx) {
  const AirPhysicsOps* air = air_physics_ops();
  return air->world_impacts(air->context, r, ctx);
}

int tb_pairs(void*, Rider* r, const RiderPhysicsContext* ctx) {
  const AirPhysicsOps* air = air_physics_ops();
  return air->pair_contacts(air->context, r, ctx);
}

// The fall entry is the ground's: the reset entry that takes the rider to its respawn.
int tb_fall(void*, Rider* r, const RiderPhysicsContext* ctx) {
  RiderControl* c = control_of(r);
  if (c == nullptr) return ZARN_EINVAL;
  const GroundOps* g = ground_ops();
  return g->fall_entry(g->context, c, ctx, 0, 1);
}

int hp_sequence_event(void*, RiderControl* c, uint32_t kind) {
  if (c == nullptr || c->rider == nullptr) return ZARN_EINVAL;
  rider_sequence_event(reinterpret_cast<RiderButtonSequence*>(c->rider->visuals.button_sequence), kind);
  return 0;
}

// The landed trick begin gives no value of its own: the award after it is 0.
int hpc_trick_begin(void*, RiderControl* c, const RiderControlContext*, int32_t kind, float* value) {
  if (value != nullptr) *value = 0.0f;
  if (c == nullptr || c->rider == nullptr || value == nullptr) return ZARN_EINVAL;
  return trick_handplant_begin(static_cast<TrickFeedback*>(c->rider->attached.trick_feedback), kind);
}

}  // namespace

void product_handplant_install(ProductState* p) {
  p->rider_modes.board_first = board_first_body;
  p->rider_modes.board_second = board_second_body;
  p->rider_modes.handplant_first = handplant_first_body;
  rider_mode_bodies_install(&p->rider_modes);
  p->control_handlers.handplant = handplant_control_handler;
  rider_control_handlers_install(&p->control_handlers);
  p->rider_control.handplant_body_enter = handplant_body_enter_step;
  p->rider_control.handplant_body_exit = handplant_body_exit_step;
  p->rider_control.handplant_control_enter = handplant_submode_enter_step;
  rider_control_ops_install(&p->rider_control);

  p->handplant = *handplant_ops_default();
  p->handplant.curve_find = hp_curve_find;
  p->handplant.bone_position = hp_bone_position;
  p->handplant.layer_kind = hp_layer_kind;
  p->handplant.orient_toward = hp_orient;
  p->handplant.sequence_event = hp_sequence_event;
  handplant_ops_install(&p->handplant);
  p->handplant_control = *handplant_control_ops_unbuilt();
  p->handplant_control.layer_speed_set = hpc_layer_speed;
  p->handplant_control.grind_try = hpc_grind_try;
  p->handplant_control.trick_begin = hpc_trick_begin;
  handplant_control_ops_install(&p->handplant_control);

  p->tumble = *tumble_ops_unbuilt();
  p->tumble.layer_kind = tb_layer_kind;
  p->tumble.orient_toward = hp_orient;
  p->tumble.ground_probe = tb_probe;
  p->tumble.spheres_move = tb_spheres_move;
  p->tumble.world_impacts = tb_world_impacts;
  p->tumble.pair_contacts = tb_pairs;
  p->tumble.fall_entry = tb_fall;
  tumble_ops_install(&p->tumble);
}
