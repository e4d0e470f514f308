/*
 * Moves a camera behind a rider along a smoothed travel direction and aims it at a point blended
 * from the body position and a bone. Each update restarts the camera if asked, then steps the eye
 * and target, then limits the pitch. The step measures the eye's distance to the previous target,
 * so the target is replaced only after the eye has moved. The smoothed direction persists in the
 * camera and advances with every successful goal computation, which makes the number of goal calls
 * matter. The first nonzero code ends the sequence and goes back to the caller.
 */
#include <string.h>

#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "gfx/model/model_pose.h"
#include "scene/camera/camera_kinds.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

namespace {

constexpr float kQuarterPi = 0.7853982f;
constexpr int32_t kModeFive = 5;

int ready(const CameraCore* core) { return core && core->initialised && core->tuning && core->profile && core->frame; }

// A bone's world position by its index into the rider's model; 120 without the model, its
// bone table or the index in it.
int bone_at(const Rider* rider, int32_t index, float out[4]) {
  const RiderControl* c = subject_control(rider);
  if (!c) return 120;
  // The model in the rider's visuals takes precedence; the control's own model is the fallback.
  const ModelInstance* m =
      rider->visuals.model ? model_handle_instance(static_cast<const ModelHandle*>(rider->visuals.model)) : c->model;
  if (!m || !m->world) return 120;
  if (index < 0 || (uint32_t)index >= m->node_count) return 120;
  vcopy(out, m->world[index].position);
  return 0;
}

// (1 - blend) * rider position + blend * look-bone position.
int look_point(const CameraCore* core, float out[4]) {
  const RiderControl* c = subject_control(core->rider);
  const RiderBody* b = subject_body(core->rider);
  if (!c || !b) return 120;
  float look[4];
  int rc = bone_at(core->rider, c->look_bone, look);
  if (rc) return rc;
  const float blend = core->tuning->follow.look_bone_blend;
  vblend(out, b->position, sub(1.0f, blend), look, blend);
  return 0;
}

// The target is written only once the look point is known, so a failure keeps the previous one.
int place_target(CameraCore* core) {
  float p[4], lift[4];
  int rc = look_point(core, p);
  if (rc) return rc;
  vscale(lift, core->frame->axis_up, core->tuning->follow.target_height);
  vadd(core->target, lift, p);
  return 0;
}

}  // namespace

// The goal is the look point, raised 30 along the up axis and moved back by the follow distance
// against the smoothed direction. This is not a pure query: it stores the new direction, so a
// second call in the same tick smooths twice.
int follow_camera_goal(FollowCamera* camera, const float velocity[4], float out[4]) {
  if (!camera || !velocity || !out || !ready(&camera->core)) return 22;
  CameraCore* core = &camera->core;
  const CameraFollowBlock* f = &core->tuning->follow;
  const RiderControl* c = subject_control(core->rider);
  const RiderBody* b = subject_body(core->rider);
  if (!c || !b) return 120;
  float a[4];
  vcopy(a, rider_gfx_mode_get(c) == kModeFive ? c->mode5_velocity : velocity);
  const float l = len3(a);
  // A velocity this short gives no dependable direction and would be divided by nearly zero, so
  // the body's forward axis stands in.
  if (l >= 0.01f) {
    for (int i = 0; i < 4; i++) a[i] = dvd(a[i], l);
  } else {
    vcopy(a, b->forward_axis);
  }
  float g[4];
  // direction_rate is the weight of the old direction: 0.9 takes 10% of the new one per call.
  vblend(g, a, sub(1.0f, f->direction_rate), camera->direction, f->direction_rate);
  const float gl = len3(g);
  // Nearly opposite directions can cancel in the blend. The unblended direction in a is then kept
  // rather than normalising a vector close to zero.
  if (gl >= 0.02f) {
    for (int i = 0; i < 4; i++) a[i] = dvd(g[i], gl);
  }
  vcopy(camera->direction, a);
  float p[4];
  int rc = look_point(core, p);
  if (rc) return rc;
  float up[4], back[4], sum[4];
  vscale(up, core->frame->axis_up, 30.0f);
  vscale(back, a, f->distance);
  vadd(sum, up, p);
  vsub(out, sum, back);
  out[3] = 1.0f;
  return 0;
}

int follow_camera_step(FollowCamera* camera) {
  if (!camera || !ready(&camera->core)) return 22;
  CameraCore* core = &camera->core;
  const CameraFollowBlock* f = &core->tuning->follow;
  ChaseInput in;
  int rc = chase_input_gather(core, &f->slopes, core->frame->rest_direction, core->vec_three, core->vec_half, &in);
  if (rc) return rc;
  core->lens.fov = mul(f->zoom, kQuarterPi);
  float d[4];
  vsub(d, core->target, core->eye);
  const float dist = len3(d);
  float a;
  if (dist < f->near_distance) a = 0.0f;
  else if (dist > f->far_distance) a = 1.0f;
  else a = dvd(sub(dist, f->near_distance), sub(f->far_distance, f->near_distance));
  // k is the share of the old eye that survives. With near 10, far 20 and rate 0.9, a distance of
  // 15 gives a = 0.5 and k = 0.45; beyond far, k is 0 and the eye lands on the goal. In mode 5 the
  // root raises a k between 0 and 1, for example 0.25 to 0.5, so the eye trails more.
  float k = mul(sub(1.0f, a), f->position_rate);
  if (in.in_mode5) k = root(k);
  float goal[4];
  if ((rc = follow_camera_goal(camera, in.velocity, goal))) return rc;
  vblend(core->eye, goal, sub(1.0f, k), core->eye, k);
  return place_target(core);
}

int follow_camera_limit_pitch(FollowCamera* camera) {
  if (!camera || !ready(&camera->core)) return 22;
  CameraCore* core = &camera->core;
  const CameraFollowBlock* f = &core->tuning->follow;
  return chase_camera_limit_pitch(&core->angles, &core->chase, &core->lens, core->frame, f->pitch_lag_limit[0],
                                  f->pitch_lag_limit[1], f->pitch_rate[0], f->pitch_rate[1]);
}

// Another player's index returns 0 and changes nothing. Otherwise the direction is seeded with the
// rider's forward before the goal is computed, and the goal goes straight into the eye, so neither
// starts from its stale value. The target must follow before the first step, which measures its
// distance from the eye.
int follow_camera_restart(FollowCamera* camera, int32_t player_index) {
  if (!camera || !ready(&camera->core)) return 22;
  CameraCore* core = &camera->core;
  int32_t own = -1;
  int rc = camera_core_player_index(core, &own);
  if (rc) return rc;
  if (player_index != own) return 0;
  const CameraFollowBlock* f = &core->tuning->follow;
  float forward[4], velocity[4];
  if ((rc = camera_core_rider_forward(core, forward))) return rc;
  if ((rc = camera_core_rider_velocity(core, velocity))) return rc;
  vcopy(camera->direction, forward);
  if ((rc = follow_camera_goal(camera, velocity, core->eye))) return rc;
  if ((rc = place_target(core))) return rc;
  if ((rc = chase_camera_reset(core, player_index, f->reset_height))) return rc;
  if ((rc = follow_camera_step(camera))) return rc;
  if ((rc = follow_camera_limit_pitch(camera))) return rc;
  if ((rc = camera_core_set_direction(core, f->reset_forward, f->reset_down))) return rc;
  // The second step runs after the direction has been set. No pitch limit follows it here; update
  // applies its own step and limit after a restart.
  return follow_camera_step(camera);
}

int follow_camera_update(FollowCamera* camera) {
  if (!camera || !ready(&camera->core)) return 22;
  CameraCore* core = &camera->core;
  int rc = 0;
  if (core->chase.needs_restart) {
    int32_t own = -1;
    if ((rc = camera_core_player_index(core, &own))) return rc;
    if ((rc = follow_camera_restart(camera, own))) return rc;
  }
  if ((rc = follow_camera_step(camera))) return rc;
  return follow_camera_limit_pitch(camera);
}
