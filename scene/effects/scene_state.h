// The scene's own record of one gameplay (GameplayContext::scene_state): made when the
// course load opens the effect buckets and freed when it closes them. Later parts of the
// scene keep their per-race state here too. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/prefix_buckets.h"
#include "host/common/results.h"

struct GameplayContext;
struct DrawSnapshot;

// The scene frame's state of one race (scene/frame/scene_frame.h).
struct SceneFrameState {
  uint32_t event_state;            // race phase (3 or 6) whose event frames are captured, else 0
  DrawSnapshot* overlay_snapshot;  // 2D layer of the last pause or event frame
  uint64_t row;                    // pause and event frames captured; overlay_snapshot's key
  uint64_t row_tick;               // frame-limit tick of the last pause or event row
  uint32_t stage;                  // 0 draw next, 1 sound update next, 2 sound-world update next
  uint32_t movie;                  // this frame began while the full-screen movie plays
  uint32_t sound_retired;
  uint32_t sound_retiring;
  uint32_t option_terrain;     // bits 16..23 of the producer's render options
  uint32_t options_valid;      // the two options are cached for this frame
  uint32_t option_view_rects;  // bits 24..31
  float frame_seconds;         // ticks since the last complete frame / 60
  StepResult retire_result;
  int32_t movie_frame_error;  // latched first failure of a movie frame
};

enum : uint32_t {
  SCENE_CAMERA_FRAME_BYTES = 320,
  SCENE_CAMERA_HISTORY_BYTES = 1152,
  SCENE_STEP_ROWS_BYTES = 32,
  SCENE_HELD_SHADOWS_BYTES = 2880,
};

// When the game loop should try the next deferred frame, tied to the session's epoch pair
// and clock start.
struct SceneWakeRecord {
  const void* epoch;
  uint64_t epoch_count;
  uint64_t row;
  uint64_t clock_start;
  uint64_t wake;
  uint32_t rate_word;
};

struct SceneGameplayState {
  uint32_t effect_buckets_opened;  // this gameplay opened the module's set
  // The world's prefix retirement reads its own picture of the set; it is filled from the
  // live set before each of its steps.
  PrefixBuckets prefix_view;
  PrefixRetire prefix;
  // The course's camera frame record (the cameras' CameraWorldFrame), living as long as
  // this record.
  alignas(16) uint8_t camera_frame[SCENE_CAMERA_FRAME_BYTES];
  // The cameras' view history (CameraViewHistory) and its valid flag; camera cuts clear
  // the flag so that no frame blends across them.
  alignas(16) uint8_t camera_history[SCENE_CAMERA_HISTORY_BYTES];
  uint32_t camera_history_valid;
  // The riders' draw snapshots of the last steps (RiderSnapshotSet), the record that maps
  // the session's riders for them (RiderSnapshotSource), and the step rows offered since
  // the sampling's last reset (RiderStepRows).
  void* rider_snapshots;
  // Frees rider_snapshots and drops the held shadows' texture references; set by the rider
  // draw when it keeps either, so that the record never goes while they are held.
  void (*rider_release)(SceneGameplayState* state);
  const void* rider_snapshot_source;
  alignas(8) uint8_t step_rows[SCENE_STEP_ROWS_BYTES];
  // The wake of the last deferred frame.
  SceneWakeRecord scene_wake;
  // The step whose riders the last scheduled draw showed at the step rate.
  uint64_t shown_step;
  // The intro's and countdown's held rider shadows (HeldShadows), one per roster position.
  alignas(8) uint8_t held_shadows[SCENE_HELD_SHADOWS_BYTES];
  // The rider poses of the last two event frames (RiderPoseHistory); its owner frees it
  // before this record goes.
  void* pose_history;
  SceneFrameState frame;
};

// The gameplay's record, null while none is made.
SceneGameplayState* scene_state_of(const GameplayContext* gameplay);
// Makes the record when there is none (22 without a gameplay, 12 without memory).
int scene_state_make(GameplayContext* gameplay);
// Frees it with the rider draw's held state; 16 while its effect buckets are still open.
int scene_state_free(GameplayContext* gameplay);
