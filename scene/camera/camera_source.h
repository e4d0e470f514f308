// The sources that feed a camera view besides its shot controller: the fixed source with its
// two fixed view modes, and the view-script source's record. And the director's operations
// over a view's active source: switching, restarting and resetting its cameras, and placing
// the view's sound listener; the view set's listener walks. Engine thread only.
#pragma once

#include <stdint.h>

#include "scene/camera/camera_view.h"

// ---- the fixed view modes ('P' the editor's, 'Q' the manual one) --------------------------------

enum : int32_t { CAMERA_FIXED_EDITOR = 'P', CAMERA_FIXED_MANUAL = 'Q' };

struct CameraFixedMode {
  CameraMode head;
  float lens[3];  // field of view, near, far
  alignas(16) float position[4];
  float pitch, yaw;
};

// 22 for a null eye or slot or a full slot, 12 without memory; 'P' with the editor flag set.
int camera_fixed_mode_create(const float rest_eye[4], int editor, CameraMode** slot);
// The fixed kind's table; a mode is of the fixed kind when its ops are this table.
extern const CameraModeOps camera_fixed_mode_ops;

// ---- the source records ----------------------------------------------------------------------

struct InputMapSet;

struct CameraFixedSource {
  CameraModeStack stack;
  CameraMode* manual;  // 'Q', owned here
  CameraMode* editor;  // 'P', owned here
  CameraView* view;
  InputMapSet* input_set;  // with the borrowed pad-0 binding, or null
  void* input_port;
};

// What view->script points at (source kind 3).
struct CameraScriptSource {
  CameraModeStack stack;
  void* scripts[2];  // the two view scripts
  CameraView* view;
  void* registry;  // the script host's object registry
  uint32_t active;  // a view script is bound
  InputMapSet* input_set;
  void* input_port;
};

// ---- the director ------------------------------------------------------------------------------

// Progress word of a restart: the source kind in bits 28..31, the phase in 24..27, the count
// of modes already started in 0..23.
enum : uint32_t {
  CAMERA_RESTART_KIND_SHIFT = 28,
  CAMERA_RESTART_PHASE_SHIFT = 24,
  CAMERA_RESTART_COUNT_MASK = 0x00FFFFFFu,
};

// 0 always; a kind outside 1..3 or the current one changes nothing, another one clears the
// view history's valid flag first.
int camera_view_select_source(CameraView* view, int32_t kind);
// Clears the fixed stack and pushes that fixed mode (rate 1, not owned); 0 for other codes,
// 120 when the mode is missing.
int camera_view_select_fixed(CameraView* view, int32_t code, uint32_t tick);
int camera_view_restart(CameraView* view, uint32_t tick, uint32_t* progress);
int camera_view_reset(CameraView* view, uint32_t rider, uint32_t tick);
// Moves the view's cameras to another rider. Phase 0 retargets; with the flag set phases 1..3
// start the controller's modes, restart the chase and clear the snowfall.
int camera_view_set_subject(CameraView* view, Rider* rider, int restart, uint32_t* progress);

// The sound world's listener calls of game audio, above the scene; 129 until installed.
struct CameraListenerOps {
  int (*place)(void* sound_world, uint32_t listener, const float eye[4], float radius);
  // The nearest audible distance of the listener; found 0 when nothing is audible.
  int (*query)(void* sound_world, uint32_t listener, const void* sound_values, float* distance, int* found);
};
extern CameraListenerOps camera_listener_ops;

int camera_view_place_listener(CameraView* view);
int camera_view_set_update_listeners(CameraViewSet* set);
int camera_view_set_listeners_in_range(CameraViewSet* set, int* out);

// ---- opening and closing a view ---------------------------------------------------------------

struct GameplayContext;

// What the opener takes of the gameplay beyond the context's own fields, from the world above
// the scene: the links the view's update reads, the view's snowfall object and the module's
// field-of-view limit. And the renderer's run-on-owner call the ports are borrowed through:
// the called function's answer, or the run's error (5 without one).
struct CameraViewOpenOps {
  int (*world_fill)(GameplayContext* context, uint32_t index, CameraViewWorld* world, void** snowfall,
                    float* fov_limit);
  int (*run_on_owner)(void* renderer, void (*fn)(void* data), void* data);
  // The input set's port borrow and its return (one borrower fewer), run through the above.
  int (*port_acquire)(InputMapSet* set, uint32_t port, void** out);
  int (*port_release)(InputMapSet* set);
};
extern CameraViewOpenOps camera_view_open_ops;
// The built-in fill: the context's race session and the world frame's generator; the
// field-of-view limit stays at the default lens's.
int camera_view_world_fill_default(GameplayContext* context, uint32_t index, CameraViewWorld* world,
                                   void** snowfall, float* fov_limit);

// Any failure leaves what was made for camera_view_close.
int camera_view_open(CameraView* view, GameplayContext* context, void* registry, InputMapSet* input_set,
                     uint32_t index, float far_limit);
// 0 when closed (or never opened); 16 while a view script is still bound; each failed step
// keeps the rest for the next call.
int camera_view_close(CameraView* view);
// The close's failure lines written so far (16 at most, shared by every view).
uint32_t camera_view_close_lines(void);
