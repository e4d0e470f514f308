// Camera modes and the weighted mode stack.
//
// A camera mode is a small polymorphic object: its kind's table of seven operations and
// the stored one-character mode code, followed by the kind's state. A stack holds the
// modes active for one camera source, newest first; each entry's weight ramps per tick so
// a new mode fades in while the older ones fade out, and an evaluation blends the entries
// by eased weight. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/game_random.h"

struct CameraMode;
struct CameraTuning;
struct Rider;

// The course's camera frame record that modes read and the views pass to evaluate.
struct CameraWorldFrame {
  void* renderer;  // the GameRenderer, first
  alignas(16) float rest_direction[4];
  float rest_point[4];  // the origin (0, 0, 0, 1)
  float orientation_base[16];
  float view_base[16];  // rows, translation in the last row
  float axis_x[4], axis_y[4], axis_up[4];
  float constant_three[4];  // the vector constants of one Newton step on a reciprocal root
  float constant_half[4];
  float default_lens[3];  // field of view (radians), near, far
  GameRandom random;
};

// Renderer link first, rest point at the origin, rest direction along x, identity
// orientation base, the axis change to the renderer's view axes, the course's axes, the
// two normalisation constants, the default lens and a copy of the course's generator.
// 22 for a null frame, lens or generator.
int camera_world_frame_init(CameraWorldFrame* frame, void* renderer, const float lens[3], const GameRandom* random);

// The gameplay's frame, held in its scene record; null while the record is not made.
struct GameplayContext;
CameraWorldFrame* camera_world_frame_of(const GameplayContext* gameplay);

struct CameraSample {
  float eye[4];
  float orientation[4];  // unit quaternion x, y, z, w
  float fov, near_distance, far_distance;
  float target[4];
  uint8_t blended;
};

struct CameraModeOps {
  int (*start)(CameraMode* mode, uint32_t tick);
  int (*reset)(CameraMode* mode, uint32_t rider, uint32_t tick);
  // Gives back what the mode holds; the memory is freed by the caller only after 0.
  int (*release)(CameraMode* mode);
  int (*evaluate)(CameraMode* mode, const CameraWorldFrame* frame, CameraSample* out);
  int (*update)(CameraMode* mode, uint32_t tick, uint32_t follower);
  float* (*lens)(CameraMode* mode);    // field of view, near, far
  float* (*target)(CameraMode* mode);  // 4 floats; null for the fixed view kinds
};

// The common head of every kind; modes are allocated with malloc and freed with free.
struct CameraMode {
  const CameraModeOps* ops;
  int32_t code;
};

struct CameraModeStackEntry {
  CameraMode* mode;
  float weight;
  float rate;
  float eased;
  CameraModeStackEntry* previous;
  CameraModeStackEntry* next;
  uint8_t owned;
};

struct CameraModeStack {
  CameraModeStackEntry* head;
  int32_t count;
  // Unlinked, its mode's release not yet through; all but clear and remove answer 16.
  CameraModeStackEntry* busy;
};

// ---- mode codes ----------------------------------------------------------------------------------

enum CameraModeFamily : uint32_t {
  CAMERA_FAMILY_NONE = 0,
  CAMERA_FAMILY_CORE_FOLLOW,      // 'B'
  CAMERA_FAMILY_CORE_DIRECTION,   // 'D'
  CAMERA_FAMILY_CHASE,            // '<', '=', '>'
  CAMERA_FAMILY_COURSE,           // course-anchored, orbit and manual modes
};

// What the factory makes of an asked-for code.
struct CameraModeRequest {
  CameraModeFamily family;
  int32_t code;     // stored
  int32_t variant;  // the code asked for (10 stays 10 here while stored as 9)
  int32_t profile;  // block of the tuning's profiles; -1 keeps the core's default
  float angle;      // the course family's angle (radians)
};

// 0 with the request filled for a code the factory makes, else 129.
int camera_mode_code_map(int32_t code, CameraModeRequest* out);

// The kind constructors of the factory's rows. A row answers 129 until its kind exists.
struct CameraModeMakeArgs {
  Rider* subject;
  CameraTuning* tuning;
  CameraWorldFrame* frame;
  const float* constant_a;
  const float* constant_b;
  const CameraModeRequest* request;
};
typedef int (*CameraModeMake)(const CameraModeMakeArgs* args, CameraMode** out);
extern CameraModeMake camera_mode_makers[5];  // by CameraModeFamily

int camera_mode_create(Rider* subject, CameraTuning* tuning, CameraWorldFrame* frame, const float* constant_a,
                       const float* constant_b, int32_t code, CameraMode** slot);
// 0 for a code the factory makes, 129 otherwise. Code 11 (the manual camera) needs the
// subject's gameplay to hold this tuning in its module (else 120), then asks the gameplay
// side whether its view set, replay view and input map allow it (120 while none answers).
int camera_mode_code_check(Rider* subject, CameraTuning* tuning, int32_t code);
typedef int (*CameraManualCheck)(Rider* subject, CameraTuning* tuning);
extern CameraManualCheck camera_manual_check;
int camera_mode_start(CameraMode* mode, uint32_t tick);
int camera_mode_reset(CameraMode* mode, uint32_t rider, uint32_t tick);
int32_t camera_mode_code(const CameraMode* mode);
int camera_mode_destroy(CameraMode** slot);
// The kinds with a camera core move it from the old subject to the new; others answer 0.
int camera_mode_retarget(CameraMode* mode, Rider* old_subject, Rider* new_subject);
typedef int (*CameraModeRetarget)(CameraMode* mode, Rider* old_subject, Rider* new_subject);
// Registered by the kinds that hold a camera core, by their ops table.
int camera_mode_retarget_register(const CameraModeOps* ops, CameraModeRetarget retarget);

// ---- the stack -----------------------------------------------------------------------------------

// 3w^2 - 2w^3 capped at 1, in the stack's rounding order.
float camera_mode_eased_weight(float w);
int camera_mode_stack_push(CameraModeStack* stack, CameraMode** slot, float rate, uint8_t owned, uint32_t tick);
int camera_mode_stack_update(CameraModeStack* stack, uint32_t tick);
// A view script's stack: every entry's weight comes from its script.
typedef float (*CameraScriptWeight)(CameraMode* mode, int* status);
extern CameraScriptWeight camera_script_weight;  // set by the view-script modes
int camera_mode_stack_update_scripted(CameraModeStack* stack, uint32_t tick);
int camera_mode_stack_evaluate(CameraModeStack* stack, const CameraWorldFrame* frame, CameraSample* out);
int camera_mode_stack_blend_lens(CameraModeStack* stack, float out[3]);
int camera_mode_stack_start_all(CameraModeStack* stack, uint32_t tick);
int camera_mode_stack_remove(CameraModeStack* stack, CameraMode* mode);
int camera_mode_stack_clear(CameraModeStack* stack);
