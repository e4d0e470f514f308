// Pieces of the view scripts' cameras that stand on their own: the turn of a script basis by
// its angle offsets, and the two-channel shake of a script camera (an eye offset across the
// view and a roll), one tick at a time. Engine thread only.
#pragma once

#include <stdint.h>

#include "scene/camera/camera_mode.h"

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
