// The camera views of the local players and their set, the shot controller each view asks for
// its shot, the shakes and the line-of-sight step that run on a controller's sample. Once per
// game tick a view turns its source's sample into a ready lens: clamped planes and field of
// view, and the view matrix the scene draws with. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/types/collision_types.h"
#include "scene/camera/camera_core.h"

struct CameraView;
struct CameraViewSet;
struct CameraShotController;
struct PlayerWorld;
struct ParamBlendSet;
struct RaceSession;

// ---- what a view reads of the race and the course -----------------------------------------------

enum : uint32_t { COURSE_VIEW_PARAM_SETS = 9 };

// The course world's position parameter sets, nine per view (kinds 4..12 in order).
struct CourseViewParamSets {
  ParamBlendSet* sets[2][COURSE_VIEW_PARAM_SETS];
  uint32_t loaded;
};

// The far limit of the course at (x, y) for a view: the first value of its first set after
// the sets follow the point. 22 for a null table or out, an index above 1 or an unloaded table.
int course_far_limit_probe(CourseViewParamSets* course, uint32_t view_index, float x, float y, float* out);

// The view matrix of a lens from the base matrix, its orientation and its eye, built by the
// front end's camera through the scene's UI neighbours (129 until they are installed).
int camera_lens_set_transform(CameraViewParams* params, const float base[16]);

// The world a view lives in, filled by the view's opener from its gameplay context. Null
// members are the missing links the operations answer 120 (or 22) for.
struct CameraViewWorld {
  const uint32_t* race_flow;  // [0] race phase (0 none), [1] the shot update's second word
  const RaceSession* session;
  PlayerWorld* collision;
  CourseViewParamSets* course;
  GameRandom* random;            // the course world's game generator
  const uint32_t* recording[3];  // the two recording switches, then recording enabled
  uint32_t* finished_views;      // a bit per view index
  int32_t* history_count;        // the view history's count
  uint32_t* history_valid;
  // The segment probe of the collision world; null is the player world's own probe.
  int (*segment_probe)(PlayerWorld* world, MotionSegment* segment, CollisionHit* out, float* t, void* state);
  // Clears a view's snowfall; null when the view has none.
  int (*snowfall_clear)(void* snowfall, uint32_t view);
  // The renderer's owner-thread test; null answers yes.
  int (*on_owner_thread)(void* renderer);
  void* sound_world;         // game audio's world of listeners
  const void* sound_values;  // the game module's sound values its listener query reads
};

// ---- the shot controller ----------------------------------------------------------------------

enum : uint32_t {
  CAMERA_SHOT_OVERRIDE = 1u,  // flags bit 0
  CAMERA_SHOT_HOLD = 2u,      // bit 1: a staged switch of type 0 holds the shot
  CAMERA_SHOT_MODE5 = 4u,     // bit 2
  CAMERA_SHOT_SPECIAL_BYTES = 140,
};

enum : int32_t {
  SHOT_NEAR = '<',
  SHOT_MIDDLE = '=',
  SHOT_FAR = '>',
  SHOT_SPECIAL_A = '[',
  SHOT_SPECIAL_B = '\\',
  SHOT_MODE5 = 'B',
  SHOT_CUT = 'D',
  SHOT_CHOSEN = 'L',
  SHOT_AUTOMATIC = ']',
};

struct CameraShotResult {
  uint32_t done;
  int32_t error;
};

struct CameraShotSwitch {
  CameraShotController* controller;
  CameraMode* new_mode;
  CameraView* first_view;  // whose first-frame flag was saved
  uint32_t tick;
  uint32_t saved_flags;
  int32_t code;           // asked for
  int32_t resolved_code;
  int32_t saved_current_code;
  int32_t saved_current_mode_code;
  uint32_t state;  // 0..5
  uint32_t type;   // 0 code, 1 default, 2 plain, 3 saved course shot
  uint8_t stack_cleared;
  uint8_t restoring;
  uint8_t saved_first;
  int32_t error;
  CameraShotResult result;
};

struct CameraShotController {
  CameraModeStack* stack;
  CameraCore* core;
  CameraView* view;
  void* snowfall;
  uint32_t input_port_bound;
  void* input_port;
  CameraMode* new_mode;  // non-null: busy
  int32_t chosen_shot;
  int32_t override_code;
  int32_t current_code;
  int32_t current_mode_code;
  int32_t override_value;
  uint8_t special_record[CAMERA_SHOT_SPECIAL_BYTES];
  uint32_t special_valid;
  uint32_t flags;
  float course_timer;
  uint8_t mode5_shot;
  int32_t error;
  uint32_t switching;
  CameraShotSwitch shot_switch;
};

// The special shots' record check (camera_feature_shot.h) and mode maker (129 until those modes exist).
typedef int (*CameraSpecialCheck)(const void* record, int32_t code);
typedef int (*CameraSpecialCreate)(CameraShotController* controller, int32_t code, CameraMode** slot);
extern CameraSpecialCheck camera_special_shot_check;
extern CameraSpecialCreate camera_special_mode_create;

int camera_shot_init(CameraShotController* controller, CameraCore* core, CameraView* view, void* snowfall,
                     int32_t player_index);
int camera_shot_close(CameraShotController* controller);
int camera_shot_select(CameraShotController* controller, int32_t shot, uint32_t tick);
int camera_shot_apply(CameraShotController* controller, int32_t code, float rate, uint32_t tick);
int camera_shot_override(CameraShotController* controller, int32_t code, int32_t value, float rate, uint32_t tick);
int camera_shot_override_special(CameraShotController* controller, int32_t code, const void* record, float rate,
                                 uint32_t tick);
int camera_shot_clear_overrides(CameraShotController* controller);
int camera_shot_restart(CameraShotController* controller, uint32_t tick);
int camera_shot_cut_d(CameraShotController* controller, uint32_t tick);
int camera_shot_reset(CameraShotController* controller, uint32_t tick);
int camera_shot_check(CameraShotController* controller, int32_t code, uint32_t type);
int camera_shot_resolve(CameraShotController* controller, int32_t code, uint32_t type, int32_t* out_code);
int camera_shot_check_code(CameraShotController* controller, int32_t code);
int camera_shot_check_default(CameraShotController* controller);
int camera_shot_check_saved(CameraShotController* controller);
int camera_shot_switch_step(CameraShotSwitch* shot_switch, CameraShotController* controller, int32_t code,
                            uint32_t type, uint32_t tick, int* out_done);
int camera_shot_switch_code(CameraShotSwitch* shot_switch, CameraShotController* controller, int32_t code,
                            uint32_t tick, int* out_done);
int camera_shot_switch_default(CameraShotSwitch* shot_switch, CameraShotController* controller, uint32_t tick,
                               int* out_done);
int camera_shot_switch_saved(CameraShotSwitch* shot_switch, CameraShotController* controller, uint32_t tick,
                             int* out_done);
int camera_shot_restore(CameraShotSwitch* shot_switch, CameraShotResult* out);
int camera_shot_release(CameraShotController* controller, CameraShotResult* out);
int camera_shot_update(CameraShotController* controller, uint32_t tick, const uint32_t* race_flow);
// The temporary mode of the race flow's results shot: made in the controller's new-mode
// slot from the override code (the chosen shot without an override; 16 while the slot is
// taken), then pushed at weight 1 (22 for any other mode). While it waits in the slot the
// controller is busy.
int camera_shot_temporary_create(CameraShotController* controller, CameraMode** out);
int camera_shot_temporary_push(CameraShotController* controller, CameraMode* mode, uint32_t tick);
// Lets the stack's unlinked busy entry go; 0 when there is none.
int camera_shot_stack_restart(CameraShotController* controller);


// ---- the views ------------------------------------------------------------------------------

enum : uint32_t { CAMERA_PROBE_STATE_BYTES = 44 };

struct CameraView {
  void* owner;  // the gameplay context
  CameraViewSet* set;
  CameraViewWorld world;
  CameraViewParams params;
  CameraCore core;
  CameraModeStack* stack;  // the view's own stack (source kind 1)
  CameraShotController* shot_controller;
  void* script;  // the view script's stack record (source kind 3)
  struct CameraFixedSource* fixed;  // the record that owns `stack` and its fixed modes
  int32_t source_kind;
  uint32_t index;
  int32_t shake_kind;
  float shake_strength;
  float los_pull;
  alignas(8) uint8_t probe_state[CAMERA_PROBE_STATE_BYTES];
  alignas(16) float last_hit_normal[4];
  float last_lifted_eye[4];
  uint8_t listener_in_range;
  uint8_t shake_offered, shake_offered_last;
  uint8_t los_lifted, los_first;
  uint32_t initialised;
  uint32_t ready;
  // The view's screen fade, made with the view's effects; null without one.
  struct ScreenFadeProcess* screen_fade;
};

// The listeners of game audio the layout clears; reached through the scene's neighbours.
typedef int (*CameraListenerClear)(void* sound_world, uint32_t listener);
extern CameraListenerClear camera_listener_clear;

struct CameraViewSet {
  CameraViewParams* params[2];
  int32_t view_count;
  int32_t active_count;
  int32_t layout;
  float viewport[2][4];
  CameraShotController* shot_controllers[2];
  CameraView* views[2];
  void* owner;
  void* course;
  int32_t error;
  uint32_t busy;
  uint32_t drawing;  // the view the scene draws now (the screen fade reads its row)
};

// renderer: the GameRenderer whose draw context gives the target size.
int camera_view_set_init(CameraViewSet* set, void* renderer, CameraViewParams* params0, CameraViewParams* params1,
                         int32_t count);
int camera_view_set_layout(CameraViewSet* set, void* renderer, void* sound_world, int32_t layout,
                           uint32_t race_phase, uint32_t view_index);

int camera_view_update(CameraView* view);
int camera_view_finish(CameraView* view, CameraModeStack* stack, CameraSample* sample);
int camera_view_apply(CameraView* view, void* draw_target);

// The view's lens snow: its node in the view table its shot controller clears (null
// without one), and that node's density (120 without it).
struct SnowfallEffect* camera_view_lens_snow(const CameraView* view);
int camera_view_lens_snow_set(CameraView* view, float level);

// ---- shakes and line of sight ----------------------------------------------------------------

int camera_view_add_shake(CameraView* view, int32_t kind, float strength, float distance);
int camera_view_shake_update(CameraView* view);
// Forgets the shake offered this tick (kind, strength and the offered mark).
int camera_view_shake_clear(CameraView* view);
int camera_shake_start(CameraShakeState* state, GameRandom* random, float base_period, float period_spread,
                       float strength);
int camera_view_line_of_sight(CameraView* view);
int camera_view_probe_segment(CameraView* view, const float start[4], const float end[4], float out_hit[4],
                              float* out_fraction, int keep_state);
// Lets go of the terrain cell the kept probe state remembers; the view's closer calls it.
void camera_view_probe_release(CameraView* view);
