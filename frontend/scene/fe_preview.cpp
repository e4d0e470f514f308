/*
 * Places the front end's camera and poses the rider shown on the character select and rider setup
 * screens. The camera functions build a matrix from the view's base, turn it into a quaternion and
 * hand its inverse to the camera. The two preview steps work on a scene that is ready: they pose
 * the rider, restart the idle animation when asked, move transform B far away and only then show
 * the scene. Work that is due is held in flags on the preview, so a failed animation restart is
 * tried again on the next call.
 */
#include "frontend/scene/fe_preview.h"

#include <string.h>

#include "frontend/scene/char_speech.h"
#include "game/actors/actor_math.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/anim/anim_set.h"
#include "game/rider/model/key_light.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "host/float/x87_expr.h"
#include "ui/shell/fe_camera.h"

const float kPreviewPosition[3] = {136.0f, -250.0f, -82.0f};
const float kPreviewParkPosition[3] = {0.0f, 10000.0f, 0.0f};
const float kFeCameraNearOffset[4] = {0.0f, 200.0f, 0.0f, 1.0f};
const float kFeCameraFarOffset[4] = {0.0f, 660.0f, 80.0f, 1.0f};

namespace {

const float kTwoPi = 6.2831855f;
const float kDegree = 0.017453292f;
const float kAxisX[3] = {1.0f, 0.0f, 0.0f};
const float kAxisY[3] = {0.0f, 1.0f, 0.0f};
const float kAxisZ[3] = {0.0f, 0.0f, 1.0f};

// The sine instruction leaves its operand alone from 2^63 on (and for NaN).
bool in_sine_range(float a) { return a > -9.2233720e18f && a < 9.2233720e18f; }

// Here d is twice the quaternion's w, so the trace must stay above -1 for the division to hold.
// The identity has trace 3, giving d = 2, e = 0.25 and w = 1.
void trace_form(const float m[16], float q[4]) {
  float d = x87_sqrt_f32(m[0] + m[5] + m[10] + 1.0f);
  float e = 0.5f / d;
  q[3] = d * 0.5f;
  q[0] = (m[6] - m[9]) * e;
  q[1] = (m[8] - m[2]) * e;
  q[2] = (m[1] - m[4]) * e;
}

// Starts from the largest diagonal element, which keeps the square root away from zero when the
// trace is small or negative. A half turn about z has the diagonal -1, -1, 1: i becomes 2, s is 2
// and q[2] is 1.
void largest_diagonal_form(const float m[16], float q[4]) {
  uint32_t i = 0;
  if (m[5] > m[0]) i = 1;
  if (m[10] > m[i * 5]) i = 2;
  uint32_t j = (i + 1) % 3, k = (j + 1) % 3;
  float s = x87_sqrt_f32(m[i * 5] - m[j * 5] - m[k * 5] + 1.0f);
  q[i] = s * 0.5f;
  if (s != 0.0f) s = 0.5f / s;
  q[3] = (m[j * 4 + k] - m[k * 4 + j]) * s;
  q[j] = (m[i * 4 + j] + m[j * 4 + i]) * s;
  q[k] = (m[i * 4 + k] + m[k * 4 + i]) * s;
}

// The camera takes the matrix's translation row and its inverse turn, then makes its view.
void finish(FeCamera* camera, const FePreviewView* view, const float m[16], const float q[4], float direction[4]) {
  camera->position[0] = m[12];
  camera->position[1] = m[13];
  camera->position[2] = m[14];
  camera->rotation[0] = -q[0];
  camera->rotation[1] = -q[1];
  camera->rotation[2] = -q[2];
  camera->rotation[3] = q[3];
  fe_camera_set_transform(camera, view->base);
  // The direction is the third column of the camera's view, so it can only be read after the
  // transform has been set.
  if (direction) {
    direction[0] = camera->view[2];
    direction[1] = camera->view[6];
    direction[2] = camera->view[10];
    direction[3] = 0.0f;
  }
}

}  // namespace

// Turns q in place by angle radians about axis, which must have unit length for the turn to have
// unit length too. An angle whose half is out of the sine's range, or NaN, returns 0 and leaves q
// as it was.
int quat_rotate_axis(float q[4], const float axis[3], float angle) {
  if (!q || !axis) return 0;
  float h = angle * 0.5f;
  if (!in_sine_range(h)) return 0;
  float s = x87_sin_f32(h), c = x87_cos_f32(h);
  const float r[4] = {axis[0] * s, axis[1] * s, axis[2] * s, c};
  float in[4];
  // The copy lets q be both an input and the output of the product.
  memcpy(in, q, sizeof(in));
  quat_multiply(in, r, q);
  return 1;
}

int fe_camera_place_preset(FeCamera* camera, const FePreviewView* view, const float offset[4], float direction[4]) {
  if (!camera || !view || !offset) return 0;
  // Both angles come from constants, so a preset depends on nothing but the view and the offset.
  float a = -float_atan(0.0f);
  float b = kTwoPi - x87_atan2_f32(1.0f, 0.0f);
  float m[16];
  memcpy(m, view->base, sizeof(m));
  mat4_translate(m, offset);
  // A failed turn returns before finish, so the camera keeps its former placement.
  if (!mat4_rotate_axis(m, kAxisY, -a, view->reference)) return 0;
  if (!mat4_rotate_axis(m, kAxisZ, -b, view->reference)) return 0;
  float q[4];
  trace_form(m, q);
  finish(camera, view, m, q, direction);
  return 1;
}

int fe_camera_place_near(FeCamera* camera, const FePreviewView* view, float direction[4]) {
  return fe_camera_place_preset(camera, view, kFeCameraNearOffset, direction);
}

int fe_camera_place_far(FeCamera* camera, const FePreviewView* view, float direction[4]) {
  return fe_camera_place_preset(camera, view, kFeCameraFarOffset, direction);
}

int fe_camera_look_at(FeCamera* camera, const FePreviewView* view, const float eye[4], const float target[4],
                      float direction[4]) {
  if (!camera || !view || !eye || !target) return 0;
  const float e[4] = {eye[0], eye[1], eye[2], 1.0f};
  float v[4] = {target[0] - e[0], target[1] - e[1], target[2] - e[2], 0.0f};
  // The height difference is saved before v is flattened, because pitch needs it while the length
  // and yaw use only x and y.
  float dz = v[2];
  v[2] = 0.0f;
  float l = x87_sqrt_f32(v[0] * v[0] + v[1] * v[1]);
  // 0 / 0 would make the camera NaN; a straight drop still gives plus or minus pi / 2.
  float pitch = (l == 0.0f && dz == 0.0f) ? 0.0f : float_atan(dz / l);
  float yaw = 0.0f;
  if (l > 0.0f) {
    static const float kUnitX[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    yaw = vec_angle_between(v, kUnitX);
    // The angle to the x axis has no sign, so y decides the side. A target straight along -y
    // measures pi / 2 and becomes 3 pi / 2.
    if (!(v[1] > 0.0f)) yaw = kTwoPi - yaw;
  }
  float m[16];
  memcpy(m, view->base, sizeof(m));
  mat4_translate(m, e);
  if (!mat4_rotate_axis(m, kAxisY, pitch, view->reference)) return 0;
  if (!mat4_rotate_axis(m, kAxisZ, -yaw, view->reference)) return 0;
  float q[4];
  // With a positive trace the divisor in trace_form is above 1; other turns take the form that
  // does not rely on the trace.
  if (m[0] + m[5] + m[10] > 0.0f) {
    trace_form(m, q);
  } else {
    largest_diagonal_form(m, q);
  }
  finish(camera, view, m, q, direction);
  return 1;
}

namespace {

// The preview's turn: x and y by nothing, z by the angle in degrees.
int preview_turn(float degrees, float q[4]) {
  q[0] = q[1] = q[2] = 0.0f;
  q[3] = 1.0f;
  // For 100 degrees the half angle is 50, so q ends near {0, 0, 0.766, 0.643}.
  return quat_rotate_axis(q, kAxisX, 0.0f) && quat_rotate_axis(q, kAxisY, 0.0f) &&
         quat_rotate_axis(q, kAxisZ, degrees * kDegree);
}

void place(CharSceneTransform* t, const float position[3], const float q[4]) {
  *t = {{position[0], position[1], position[2], 1.0f}, {q[0], q[1], q[2], q[3]}};
}

// The idle animation from a group, picked by the rider's mask: 1, or 0 with *err (22
// without the animation data, 5 for a failed pick or start). A scene without animation
// player has nothing to restart.
int restart_idle(CharacterScene* scene, const FePreviewView* view, const AnimSet* set, AnimDirectory* bank,
                 uint32_t group, uint32_t* err) {
  if (!scene->player) return 1;
  if (!set || !bank) {
    *err = ZARN_EINVAL;
    return 0;
  }
  // The player is reset before the pick, so a failure below leaves it reset with no new clip
  // started. The callers keep their flag set in that case and come back here.
  anim_player_reset(scene->player, view->rig);
  uint32_t clip = CHAR_SCENE_NO_CLIP;
  if (anim_set_pick_weighted(set, group, scene->anim_mask, view->random, &clip) != 0) {
    *err = ZARN_EIO;
    return 0;
  }
  scene->anim_selection = clip;
  uint32_t playing = 0;
  // A pick may succeed without choosing a clip; that counts as success and starts nothing.
  if (clip != CHAR_SCENE_NO_CLIP &&
      !anim_player_start_locked(bank, scene->player, group, clip, 0, -1.0f, view->rig, &playing)) {
    *err = ZARN_EIO;
    return 0;
  }
  return 1;
}

}  // namespace

int charselect_preview_update(CharSelectPreview* preview, const FePreviewView* view, uint32_t* err) {
  uint32_t dummy = 0;
  // restart_idle writes through err unchecked, so it must point somewhere from here on.
  if (!err) err = &dummy;
  *err = 0;
  // An inactive preview or an unready scene is a success with nothing done, even when view is
  // null.
  if (!preview || !preview->active || !character_scene_ready(preview->scene)) return 1;
  if (!view) {
    *err = ZARN_EINVAL;
    return 0;
  }
  CharacterScene* scene = preview->scene;
  float q[4];
  if (!preview_turn(100.0f + preview->yaw, q)) {
    *err = ZARN_ERANGE;
    return 0;
  }
  place(&scene->transform_a, kPreviewPosition, q);
  if (!character_scene_apply_pose(scene, &view->pose)) {
    *err = ZARN_EIO;
    return 0;
  }
  if (preview->pose_reset_pending) {
    if (!restart_idle(scene, view, preview->animation_set, preview->animation_bank, CHAR_SCENE_IDLE_GROUP, err)) {
      return 0;
    }
    preview->pose_reset_pending = 0;
  }
  // Transform B is the board. It is parked at y = 10000, and the pose is applied again so that the
  // move takes effect.
  place(&scene->transform_b, kPreviewParkPosition, q);
  if (!character_scene_apply_pose(scene, &view->pose)) {
    *err = ZARN_EIO;
    return 0;
  }
  character_scene_show(scene, 1);
  return 1;
}

int ridersetup_preview_step(RiderSetupPreview* preview, const FePreviewView* view, uint32_t* err) {
  uint32_t dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  // A null preview is an error here, whereas charselect_preview_update accepts it.
  if (!preview) {
    *err = ZARN_EINVAL;
    return 0;
  }
  CharacterScene* scene = preview->scene;
  if (!preview->active || !character_scene_ready(scene)) return 1;
  if (!view) {
    *err = ZARN_EINVAL;
    return 0;
  }
  float q[4];
  if (!preview_turn(100.0f, q)) {
    *err = ZARN_ERANGE;
    return 0;
  }
  place(&scene->transform_a, kPreviewPosition, q);
  if (!character_scene_apply_pose(scene, &view->pose)) {
    *err = ZARN_EIO;
    return 0;
  }
  place(&scene->transform_b, kPreviewParkPosition, q);
  if (!character_scene_apply_pose(scene, &view->pose)) {
    *err = ZARN_EIO;
    return 0;
  }
  if (preview->restart) {
    if (!restart_idle(scene, view, preview->animation_set, preview->animation_bank, CHAR_SCENE_SETUP_GROUP, err)) {
      return 0;
    }
    // The flags change only after the idle has restarted, so each restart makes the line due once
    // and a speech error does not restart the animation.
    preview->restart = 0;
    preview->pending = 1;
  }
  // Without audio services the line stays due; the rider is shown all the same.
  if (preview->pending && preview->sound) {
    int rc = character_scene_speech_step(scene, preview->sound);
    // The line stays due only while the scene is busy or loading; any other error gives it up. If
    // the sound calls answer 129, this step returns 0 before the show, and the next one skips
    // speech and shows the rider.
    if (rc) {
      preview->pending = scene->busy || scene->loading;
      *err = (uint32_t)rc;
      return 0;
    }
    preview->pending = 0;
  }
  character_scene_show(scene, 1);
  return 1;
}
