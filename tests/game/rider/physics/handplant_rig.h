// The air rig with the handplant's doubles installed: an edge set, the controllable
// airborne body, the control record's mode-5 and submode-11 steps and the handplant
// control's neighbours recording into the rig's log.
#pragma once

#include "game/rider/physics/handplant_control.h"
#include "tests/game/rider/physics/air_rig.h"
#include "tests/support/handplant_doubles.h"

// The installed control table holds this rig's address as its context, so a rig has to stay where
// it was built; a copy's callbacks would still write to the original.
struct HandplantRig : AirRig {
  HandplantDoubles hp;
  HandplantControlOps control = {};
  HandplantLayerState layer = {};
  float trick_value = 0.0f;  // zero earns no boost
  float anim_duration = 1.0f;
  std::vector<float> speeds;        // the player's speed settings
  std::vector<float> layer_speeds;  // layer 2's
  float place_position[4] = {0, 0, 0, 1};
  const HandplantOps* hp_before;
  const HandplantControlOps* control_before;

  HandplantRig() {
    handplant_doubles_fill(&hp);
    // The table lives inside hp, so it is filled before it is installed.
    hp_before = handplant_ops_install(&hp.ops);
    control_ops.handplant_body_enter = handplant_body_enter_step;
    control_ops.handplant_body_exit = handplant_body_exit_step;
    control_ops.handplant_control_enter = handplant_submode_enter_step;
    control_ops.scope_apply_pose = [](void* x, RiderControl*, const RiderControlContext*, float angle) {
      // This entry belongs to control_ops, whose context is the air double, so it uses air_double
      // where the entries further down use rig.
      air_double(x)->pose_angles.push_back(angle);
      return air_double(x)->take("rootturn");
    };
    // The assignment replaces the whole table, context included, so it must come before the lines
    // that set the context and the entries.
    control = *handplant_control_ops_unbuilt();
    control.context = this;
    control.layer_state = [](void* x, RiderControl*, const RiderControlContext*, HandplantLayerState* out) {
      *out = rig(x)->layer;
      return rig(x)->d.take("layer");
    };
    control.layer_speed_set = [](void* x, RiderControl*, const RiderControlContext*, float speed) {
      rig(x)->layer_speeds.push_back(speed);
      return rig(x)->d.take("layerspeed");
    };
    control.trick_begin = [](void* x, RiderControl*, const RiderControlContext*, int32_t kind, float* value) {
      *value = rig(x)->trick_value;
      // Kind 1 is logged as trick1 and any other kind as trick2. The value is written whatever
      // status take returns.
      return rig(x)->d.take(kind == 1 ? "trick1" : "trick2");
    };
    control.exit_trick_value = [](void* x, RiderControl*, const RiderControlContext*, float* value) {
      *value = rig(x)->trick_value;
      return rig(x)->d.take("exittrick");
    };
    control.pose_place = [](void* x, RiderControl*, const RiderControlContext*, float p[4], float q[4]) {
      // The position comes from the field a test can change; the orientation is the identity
      // quaternion.
      memcpy(p, rig(x)->place_position, 4 * sizeof(float));
      q[0] = q[1] = q[2] = 0.0f;
      q[3] = 1.0f;
      return rig(x)->d.take("place");
    };
    control.grind_try = [](void* x, RiderControl*, const RiderControlContext*, int* started) {
      *started = 0;
      return rig(x)->d.take("grindtry");
    };
    control.anim_duration = [](void* x, RiderControl*, const RiderControlContext*, int32_t, float* out) {
      *out = rig(x)->anim_duration;
      return rig(x)->d.take("duration");
    };
    control.player_speed_set = [](void* x, RiderControl*, const RiderControlContext*, float speed) {
      rig(x)->speeds.push_back(speed);
      return rig(x)->d.take("speed");
    };
    control.start_cue = [](void* x, RiderControl*, const RiderControlContext*) { return rig(x)->d.take("cue"); };
    control_before = handplant_control_ops_install(&control);
  }
  // Puts the earlier tables back while hp and control still exist, since members are destroyed
  // only after this body. Rigs that overlap must therefore end in reverse order of creation.
  ~HandplantRig() {
    handplant_ops_install(hp_before);
    handplant_control_ops_install(control_before);
  }
  // The context was stored as a HandplantRig pointer, so this cast has to name that same type and
  // not the base.
  static HandplantRig* rig(void* x) { return static_cast<HandplantRig*>(x); }
  // The point gets w = 1 and the direction w = 0. The tangent is stored as given, without being
  // normalised, and the one object flag fills both trailing fields.
  void edge(float x, float y, float z, float tx, float ty, float tz, uint8_t object = 0) {
    hp.edges.edges.push_back({{x, y, z, 1}, {tx, ty, tz, 0}, object, object});
  }
  void move(float vx, float vy, float vz) {
    body->velocity[0] = vx;
    body->velocity[1] = vy;
    body->velocity[2] = vz;
  }
};
