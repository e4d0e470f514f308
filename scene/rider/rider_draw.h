// The live rider draw of one view: the roster, hide stamps, the clip matrix, the visibility
// walk and the fifteen stages, each run over every rider before the next starts (all models
// before any trail, all trails before any spark). Engine thread only.
#pragma once

#include <stdint.h>

#include "scene/rider/rider_shadow.h"

struct DrawContext;
struct WorldOccluderSet;

enum : uint32_t {
  RIDER_DRAW_MAX = 6,
  RIDER_DRAW_HUMANS = 2,
  RIDER_DRAW_GROUP = 5,
  RIDER_DRAW_STAGES = 15,
  RIDER_STATE_ACTIVE = 7,
  RIDER_LIGHT_SELECTIONS = 8,
  RIDER_TRAIL_CHOICE_ENTRY = 95,
  RIDER_TRAIL_CHOICE_MAX = 80,
};

enum RiderDrawStage : uint32_t {
  RIDER_STAGE_VISIBILITY,
  RIDER_STAGE_LIGHTING,
  RIDER_STAGE_MODEL,
  RIDER_STAGE_SHADOW,
  RIDER_STAGE_TRAIL,
  RIDER_STAGE_PULSE,
  RIDER_STAGE_WAKE,
  RIDER_STAGE_AIR,
  RIDER_STAGE_BOOST,
  RIDER_STAGE_PLANES,
  RIDER_STAGE_SPARK,
  RIDER_STAGE_ANGER,
  RIDER_STAGE_SPRAY,
  RIDER_STAGE_GLOW,
  RIDER_STAGE_ATTACHED,
};

// The stage word of failure records; null past the last stage.
const char* rider_draw_stage_word(uint32_t stage);
// True for the stages that look only at visible riders.
bool rider_draw_stage_visible_only(uint32_t stage);

// What the live draw reads and writes of one rider, mapped by the caller from its Rider.
struct RiderDrawRider {
  void* rider;  // the caller's Rider, handed back to the stage routines
  uint8_t enabled;
  uint8_t hidden;
  uint8_t scripted;
  uint8_t reset;
  uint8_t second_box;  // the second box decides when the first is culled; no occluder test
  uint8_t visible;
  uint8_t far_every_view;
  uint8_t shadow_prepared;
  int32_t state;
  int32_t error;
  int32_t selection;  // 0..7
  int32_t hide_stamp;  // -1 or the counted frame it counts as gone from
  int32_t detail;
  int32_t mode;
  float position[3];
  float up[3];
  float orientation[4];  // unit quaternion x, y, z, w
  float box_centre[3];
  float box_half[3];
  float box2_centre[3];
  float box2_half[3];
  float sphere[4];  // occlusion sphere: centre, radius
  RiderShadow shadow;
  // The shadow record's counted frame: the live shadow prepares once per counted frame.
  int32_t shadow_frame;
  // The model draw flags and their counter (a counter above 10 sets both), and the two
  // flags the model stage hands to the draw: the second for parts of kind 2.
  uint8_t draw_flags[2];
  uint8_t model_flags[2];
  int32_t draw_flag_counter;
  // The intro trace's pose facts: both the head and the board bone in the current pose,
  // their z translations and the pose's generation (0 without one).
  uint8_t bones_named;
  float head_z;
  float board_z;
  uint64_t generation;
  uint32_t board_node;  // the board bone + 1, 0 for none
  float environment[40];  // the light environment the model draw hands on
  struct ModelHandle* model;  // the rider model the lit draw draws, or null
  int32_t shadow_centre[2];   // the two bones whose midpoint the shadow is centred on
  const struct RiderWake* wake;  // the rider's board wake, or null
  // The rider's effect records and what the effect stages read of it; null draws none.
  const struct RiderEffectRecords* effects;
};

// The session's riders as the roster reads them.
struct RiderRosterSource {
  RiderDrawRider* humans[RIDER_DRAW_HUMANS];
  RiderDrawRider* computers[RIDER_DRAW_GROUP];
  RiderDrawRider* extras[RIDER_DRAW_GROUP];
  int32_t human_count;     // 0..2
  int32_t computer_count;  // 0..5
  int32_t extra_count;     // 0..5
  uint32_t single_rider;   // 0 or 1
  uint8_t computers_drawn;
  uint8_t extras_drawn;
  RiderDrawRider* replay_rider;
  // The replay control's current tick; without a control the replay rider is drawn.
  void* replay_control;
  int (*replay_tick)(void* control, uint64_t* tick);
};

// 34 for counts out of range or a seventh rider, 120 for a null rider, the tick query's
// failure; else 0 with the riders in draw order.
int race_session_draw_roster(const RiderRosterSource* source, RiderDrawRider* out[RIDER_DRAW_MAX],
                             uint32_t* count);

// Riders not enabled whose stamp is -1 get counted frame + 4: 0; 34 above 6 riders, 120
// for a null rider, 22 for a null list with riders.
int rider_hide_stamps_update(RiderDrawRider* const* riders, int32_t count, uint32_t counted_frame);

// projection premultiplied by the current matrix.
void rider_clip_matrix(const float projection[16], const float current[16], float out[16]);

// The visible flag of one rider for this view; the occluder test's failure is returned.
int rider_visibility_update(RiderDrawRider* r, const float clip[16], const WorldOccluderSet* occluders);

// c = (view depth x tan(angle)) x 0.01 against 6 and 10; NaN is level 2.
int32_t rider_lod_select(const float position[3], const float current[16], float projection_angle);
// View 0 sets the flag to (level == 2); later views rewrite it only while it is set.
void rider_far_flag_update(RiderDrawRider* r, uint32_t view_index, int32_t level);

// The gameplay's rider light table: one entry per selection index.
enum : int32_t { RIDER_LIGHT_SOURCE_KIND = 11 };
struct RiderLightSource {
  int32_t kind;  // RIDER_LIGHT_SOURCE_KIND
};
struct RiderLightEntry {
  const RiderLightSource* source;
  float environment[40];  // the base light environment
  float brightness;
  uint8_t reserved[100];
};
static_assert(sizeof(RiderLightEntry) == 272, "a light table entry");

// The steps of the lighting stage that read the model and the course; null answers 129.
struct RiderLightingOps {
  void* context;
  // The model handle held for the stage: false when retiring (16).
  bool (*retain)(void* context, RiderDrawRider* rider);
  void (*release)(void* context, RiderDrawRider* rider);
  // True when the rider's light bone names a bone of its model instance.
  bool (*light_bone_valid)(void* context, const RiderDrawRider* rider);
  // The environment at the light bone with the entry's brightness and the settings' rider
  // light scale: 0, else the stage gives 5.
  int (*environment_build)(void* context, RiderDrawRider* rider, float environment[40], float brightness);
  // The rider's present light attachments, in order.
  int (*attachments_apply)(void* context, RiderDrawRider* rider, float environment[40]);
  // The light adjustment record: three colour offsets and at most 5 extra lights (34).
  int (*adjust)(void* context, RiderDrawRider* rider, float environment[40]);
};

struct RiderDrawFrame;
// One stage routine for one rider; a null routine answers 129.
typedef int (*RiderStageFn)(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);

struct RiderDrawFrame {
  DrawContext* context;
  const WorldOccluderSet* occluders;
  uint32_t view_index;
  uint32_t counted_frame;
  int32_t frame;  // the draw context's frame number, for the records
  // Entry 95 of the effect texture selector table: 0..80.
  int32_t trail_choice;
  float clip[16];
  RiderDrawRider* roster[RIDER_DRAW_MAX];
  uint32_t count;
  RiderStageFn stages[RIDER_DRAW_STAGES];
  // The shadow stage's steps that read the model: prepare computes the record (the
  // caller's bones and margin into rider_shadow_view_compute), render draws its texture;
  // null answers 129.
  RiderStageFn shadow_prepare;
  RiderStageFn shadow_render;
  // The lit model draw at the rider's detail level with its two flags; null answers 129.
  RiderStageFn model_draw;
  const RiderLightEntry* light_table;  // RIDER_LIGHT_SELECTIONS entries, or null
  const RiderLightingOps* lighting;
  uint32_t model_word;  // the game module's model draw word
  float shadow_margin;  // the game module's shadow margin (70 by default)
  uint32_t wake_word;   // the game module's wake word: non-zero hides every wake
  const struct RenderStateRecord* effect_base;  // the effects' base render state
  void* data;  // the caller's
  // The effect stages' render settings values and the pulse's session; the trail
  // stage's game module trail word and trail tuning record.
  const struct RiderEffectSettings* effect_settings;
  const struct RiderPulseSession* pulse_session;
  int32_t trail_word;
  const struct RiderTrailParams* trail_tuning;
};

// The stage routines this library has: the visibility walk, the shadow stage (projector of
// the prepared record) and the far flag; the others are the caller's.
int rider_visibility_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
// Invisible riders pass; in the first view of a counted frame the record is prepared and
// rendered, later views of the frame reuse it; then the projector is added.
int rider_shadow_stage_draw(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
// The light table entry of the rider's selection, copied, built at the light bone, the
// attachments and the adjustment: 120 without the table, for a selection outside 0..7, a
// light bone out of range or a source of another kind; 16 retiring; 5 when the build
// fails; else the adjustment's result.
int rider_lighting_update(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
// Detail level at the view's angle, the draw flags, the draw, then the far flag: 120
// without the view record or current matrix; invisible riders pass.
int rider_model_stage_draw(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
struct ModelHandle;
struct PoseBuffer;
// The lit model draw: the lights into the context, bits 2..6 of the current state's word B
// set to 5 in place, the model draw word in this frame's view block for the draw, then
// the model's mesh set `level` (posed when a pose is given) into the renderer's command
// list, the second flag for parts of kind 2 and the first for the others. 120 without the
// context, its render state, renderer or command list or for a level outside 0..3; 5 on
// a sticky error or a view block index past 31; 34 for a frame number without a bank.
// The view block word is cleared again on every return after it was written.
int rider_model_draw_lit(DrawContext* context, ModelHandle* model, PoseBuffer* pose, const float environment[40],
                         uint32_t model_word, int32_t level, uint8_t first_flag, uint8_t second_flag);
// The model stage's draw over the roster rider's model handle and the frame's model draw
// word: 120 without a model.
int rider_model_draw_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);

// The live shadow preparation: the record's light view from the model instance's bone
// matrices, the rider's up axis as the light and the frame's margin, the handle held
// for the call. Invisible riders pass; 120 without a model, for a centre bone outside
// the instance or an instance without bone matrices; 16 retiring; else the
// computation's code.
int rider_shadow_prepare(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);

// The shadow stage's render: the rider's shadow texture from its model's shadow pass over
// the renderer's target commands and matrix stack, in the rider's mode. 120 unless the
// context is its renderer's own with a matrix stack, or without a model.
int rider_shadow_render_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);

enum : uint32_t { RIDER_WAKE_TEXTURE = 56 };
// The wake stage: the rider's wake with the wake word and effect texture 56 into the
// renderer's command list. A rider without a wake has nothing to draw; 120 without the
// context's command list or the effects' base state.
int rider_wake_stage_draw(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);

// The stage table with this library's routines (every stage but the attached set's, which
// stays null); the shadow preparation and render and the lit model draw are this
// library's, the shadow margin 70.
void rider_draw_frame_defaults(RiderDrawFrame* frame);

// Runs the fifteen stages over the roster: 0, the first stage failure (one line each,
// capped at 32 per stage word), 34 for a trail choice above 80 before the trail stage,
// 120 for a missing attached set (no line).
int rider_draw_stages_run(RiderDrawFrame* frame);

// "NATIVE_INTRO_RIDER ..." for every roster rider while the phase is 3 and the time-series
// trace is on.
void rider_intro_trace(const RiderDrawFrame* frame, uint32_t phase);

// What one live draw of a view needs besides the stage table in frame.
struct RiderDrawAll {
  uint32_t ready;  // the session is ready with its gameplay, world holder and settings
  uint32_t phase;  // the session's game phase
  const RiderRosterSource* roster;
  RiderDrawRider* const* session_riders;  // every rider of the session, for the hide stamps
  int32_t session_count;
};
// 22 when not ready or without occluders, 120 without the view record, current matrix,
// render state or the effect texture selector table; the hide stamps', roster's or first
// stage failure; else 0. The frame's context, view index, counted frame, frame number and
// stage table are the caller's; the clip matrix, roster and trail choice are filled here.
int rider_draw_all(const RiderDrawAll* in, RiderDrawFrame* frame);

// The count lines of the capped failure records, once at module close; then the caps
// start again.
void rider_draw_failures_close(void);
