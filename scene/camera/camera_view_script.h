// The view scripts through which a course script takes a player's camera: two per view, each
// a script object the script host's rows see, binding an algorithm whose script camera mode
// runs on the view's script source (kind 3) and handing the camera back to the shot
// controller on unbind. With the turn of a script basis by its angle offsets and the
// two-channel shake of a script camera. Engine thread only.
#pragma once

#include <stdint.h>

#include "scene/camera/camera_mode.h"
#include "script/host/script_handlers.h"

struct CameraView;
struct CameraScriptAlgorithm;
struct CameraScriptHost;
struct GameplayContext;

// m = R(forward, roll) x R(side, pitch) x R(up, -heading) x m; 33 when a rotation fails
// (m is then left as it stood), 22 for null.
int camera_basis_rotate(float basis[16], const CameraWorldFrame* frame, float heading, float pitch, float roll);

struct CameraScriptShake {
  float offset_start[2], offset_end[2];
  float roll_start, roll_end;
  float offset_amplitude, roll_amplitude;
  float offset_timer, roll_timer;    // seconds; 1.05 at start, above the period
  float offset_period, roll_period;  // 0.05
};

void camera_script_shake_init(CameraScriptShake* shake);
// Both channels one tick on: a zero amplitude clears its channel; otherwise past the period
// the end becomes the start and new ends are drawn in [-1, 1), the roll's at least 0.5 from
// its start. 22 for null.
int camera_script_shake_step(CameraScriptShake* shake, GameRandom* random, float offset_amplitude,
                             float roll_amplitude);
// The eye offset (w 0) and the roll of the shake for a camera looking along heading and pitch;
// 33 when a sine and cosine cannot be formed.
int camera_script_shake_offset(const CameraScriptShake* shake, float heading, float pitch, float out[4],
                               float* roll);

// ---- the view scripts -------------------------------------------------------------------------

struct CameraViewScript {
  ScriptCameraView script;  // first: entry is the registry slot, weight the stack weight
  int32_t marker;           // 1
  uint32_t bind_count;
  CameraScriptHost* host;
  CameraScriptAlgorithm* algorithm;
  CameraMode* mode;
  CameraView* view;
  uint32_t in_stack;
  uint32_t unbind_phase;  // 0 idle, 1..4 in an unbind
  int32_t error;          // latched by a failed bind
  alignas(16) float basis[16];  // rows X, Y, Z, origin
  float roll_offset, pitch_offset, heading_offset;
  uint32_t view_index;
  int32_t algorithm_value;  // -1 unbound
};

// Binds the algorithm (null unbinds). 22 for missing links, the latched error, 16 during an
// unbind, 129 for a bad call, 120 for a record not in its host's table, 132 for a full borrow.
int camera_view_script_bind(CameraViewScript* script, CameraScriptAlgorithm* algorithm);
// Resumable through the unbind phase; with reset_basis the basis returns to the base matrix.
int camera_view_script_unbind(CameraViewScript* script, int reset_basis, GameplayContext* gameplay);
int camera_view_script_pose(CameraViewScript* script);
// The view's script source with its two view scripts, registered with the registry's handler
// set (rows 0 and 1) on the renderer's owner thread. registry may be null: then nothing is
// attached. Any failure leaves what was made for camera_view_close.
int camera_view_script_source_create(CameraView* view, GameplayContext* gameplay, void* registry, uint32_t index);
// The close's first step: detaches view script 0 then 1 from their rows; 16 (with one
// HUD47_VIEW_SCRIPT_CLOSE line while the budget of 16 lasts) while one is still bound.
int camera_view_script_detach(CameraView* view);
// Frees the view scripts once they are out of the registry; 16 while one is not yet.
int camera_view_script_free(CameraView* view);
uint32_t camera_view_script_close_lines(void);
