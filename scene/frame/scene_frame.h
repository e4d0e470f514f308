// The draw step of a race frame: the camera views (or, while a script's movie plays, the
// fade layer of each view), the 2D layer, the renderer submit and the frame's two sound
// updates. The call is resumable: a busy sound update leaves the stage at 1 or 2 and the
// next call resumes there without drawing again. Above 60 frames a second the frame keeps
// the 2D layer as a draw snapshot so that the extra frames between simulation steps redraw
// only the views and replay that layer.
//
// The frame reads and writes the race through a record its caller keeps (SceneFrameRace)
// and reaches the draw services through SceneFrameOps; the sound stages go to game audio
// through the scene's neighbour table. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/log.h"
#include "host/common/results.h"
#include "scene/effects/scene_state.h"

enum : int32_t {
  SCENE_LINE_VIEWS = 348,
  SCENE_LINE_HUD_VIEW = 351,
  SCENE_LINE_MOVIE_LAYER = 352,
  SCENE_LINE_MENU_SKIN = 353,
  SCENE_LINE_FONT_RESET = 355,
  SCENE_LINE_UI = 356,
  SCENE_LINE_OVERLAY = 357,
  SCENE_LINE_SUBMIT = 372,
  SCENE_LINE_SOUND = 382,
  SCENE_LINE_SOUND_WORLD = 383,
};

// What the frame reads of the gameplay, its module and its links, and the few words it
// writes back (tick_count, failure, history_error, rider_set_held, the anchor). Filled by
// the caller before each call.
struct SceneFrameRace {
  SceneFrameState* state;  // the race's scene frame record
  const void* gameplay;    // for the trace lines: the gameplay and the renderer
  const void* renderer;
  uint32_t cycle;          // the draw context's cycle counter
  uint32_t player_tick;    // the race's tick counter
  uint32_t ready;          // the context is ready with its game module and engine record
  uint32_t render_module;  // the render module and the game renderer are present
  void* sound;             // the sound system; null: none
  uint32_t movie_playing;  // the game module's full-screen movie plays
  uint32_t paused;
  uint32_t pause_capture;  // the race's pause-capture gate
  uint32_t hold_off;
  uint32_t race_phase;
  uint32_t event_blocked;  // one of the three gates that keep event frames uncaptured is set
  uint32_t ui_off;         // the engine record's UI-off word
  uint32_t frame_limit;    // frames per second
  uint32_t physics_rate;   // 60 or 90
  uint32_t packet_prepared;  // the simulation packet is prepared (live step or replay feed)
  uint32_t sampling_hold;
  uint32_t overlay_slot;     // the rider snapshot set has its overlay slot
  uint32_t owner_thread;     // the caller runs on the engine thread
  uint32_t busy;             // movie, its retirement, a UI transition or a pending fade image
  uint32_t tick_count;       // simulation ticks since the last complete frame
  int32_t failure;           // the gameplay failure slot
  uint64_t step;
  uint64_t row;
  uint32_t history;  // captured rider snapshot frames (0..3)
  uint64_t history_rows[3];
  int32_t history_error;
  uint32_t rider_set_held;
  uint64_t anchor_step;
  uint64_t anchor_row;
};

// The draw services the frame calls; the product fills them with the renderer, the rider
// snapshots, the camera views and the module's 2D layer. Entries answering 129 stop the
// frame at their step.
struct SceneFrameOps {
  void* context;
  // The producer's render options word; 0 and word 0 without a producer.
  int (*render_options)(void* context, uint32_t* word);
  // The snapshot held in the rider snapshot set's overlay slot: free it, capture into it
  // (the 2D layer from the given bank entry and vertex) and take it (null when empty).
  void (*overlay_slot_free)(void* context);
  int (*overlay_slot_capture)(void* context, uint64_t key, uint32_t first_entry, uint32_t first_vertex);
  void* (*overlay_slot_take)(void* context);
  int (*snapshot_capture)(void* context, uint64_t key, uint32_t first_entry, uint32_t first_vertex,
                          DrawSnapshot** out);
  void (*snapshot_free)(void* context, DrawSnapshot** slot);
  int (*snapshot_check)(void* context, const void* snapshot, uint64_t key);
  int (*snapshot_replay)(void* context, const void* snapshot);
  // The current bank's entry and vertex counts.
  int (*bank_counts)(void* context, uint32_t* entries, uint32_t* vertices);
  void (*pose_history_clear)(void* context);
  // The frame-limit clock's tick index at the given rate and, on a wait, the wake time.
  int (*clock_tick)(void* context, uint32_t rate, uint64_t* tick, uint64_t* wake_ns);
  // The rider draw sets: from the riders' current state, sampled at the frame limit for the
  // current step; and freeing one.
  int (*draw_set_build_current)(void* context, uint32_t held, void** set);
  int (*pose_sample)(void* context, uint32_t limit, uint32_t flag, void** set);
  int (*anchor_check)(void* context, uint32_t* allowed);
  void (*draw_set_free)(void* context, void** set);
  // Every camera view with the world, effects, riders and sky; *lens_passed 1 once the
  // views passed their lens step.
  int (*views_draw)(void* context, void* set, uint32_t extra, uint32_t* lens_passed);
  // The movie frame of the views: 34 or 120 when the views do not qualify, else bucket 3
  // over each used view.
  int (*movie_views)(void* context);
  int (*hud_view_begin)(void* context);
  int (*font_style_reset)(void* context, uint32_t scaled);
  int (*menu_skin_ready)(void* context, uint32_t* ready);
  void (*render_state_2d)(void* context);  // the 2D base state, sort layer 25, state field 5
  int (*font_spacing_clear)(void* context);
  int (*ui_draw)(void* context);
  int (*movie_draw)(void* context);
  int (*course_overlay_draw)(void* context);
  void (*frame_callback_clear)(void* context);  // the renderer's per-frame callback
  int (*renderer_frame)(void* context);
  int (*renderer_frame_deferred)(void* context);
  // *empty 1 when the renderer's current bank is empty.
  int (*renderer_ready)(void* context, uint32_t* empty);
  uint32_t (*pass_mark_get)(void* context);
  void (*pass_mark_set)(void* context, uint32_t mark);
  int32_t (*sticky_error)(void* context);
};
// Every entry answering 129 (getters 0, null).
const SceneFrameOps* scene_frame_ops_unbuilt(void);

// 0 when the frame is complete; 11 or 16 while a sound stage is busy (stage stays 1 or 2).
int scene_frame_draw(SceneFrameRace* race, const SceneFrameOps* ops);
int scene_views_frame(SceneFrameRace* race, const SceneFrameOps* ops);
int scene_movie_frame(SceneFrameRace* race, const SceneFrameOps* ops);
// 11 when no extra frame is due; *wake_ns the time to try again when the clock says so.
int scene_extra_frame(SceneFrameRace* race, const SceneFrameOps* ops, uint32_t frame_limit, uint32_t flag,
                      uint64_t* wake_ns);
// The gameplay's close: frees the pause or event snapshot and the overlay slot's one, so
// that no extra frame replays them. 22 for null arguments.
int scene_frame_snapshots_free(SceneFrameRace* race, const SceneFrameOps* ops);
// Resumable cancellation of the sound stages at module close, and its finishing step.
int scene_sound_retire(SceneFrameRace* race, StepResult* out);
int scene_sound_retire_finish(SceneFrameRace* race, StepResult* out);

// Monotonic and thread CPU ns while time-series tracing is on, else zeros.
struct SceneClockSample {
  uint64_t monotonic_ns;
  uint64_t cpu_ns;
  uint32_t taken;
};
void scene_clock_sample(SceneClockSample* out);
int scene_timeseries_enabled(void);
void scene_trace_print(const char* format, ...) ZARN_PRINTF_FORMAT(1, 2);

struct DrawContext;
struct MatrixStack;
// The 2D layer's render state: the draw context's 2D base state with the 2D sort layer and
// the 2D blend field.
void scene_render_state_2d(DrawContext* draw);
// The 2D view of the HUD and the UI: the interface pass, the whole output, the 640 x 480
// virtual screen with depth 0..1, the matrix reset and the 2D sort layer and blend field.
// 22 on null arguments; the sticky error, or 5 when the viewport is refused without one.
int scene_hud_view_begin(DrawContext* draw, MatrixStack* stack);

// Prints the count of failure lines dropped over the cap, per line number, and resets the
// caps (module close).
void scene_frame_failures_close(void);
