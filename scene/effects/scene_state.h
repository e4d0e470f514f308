// The scene's own record of one gameplay (GameplayContext::scene_state): made when the
// course load opens the effect buckets and freed when it closes them. Later parts of the
// scene keep their per-race state here too. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/prefix_buckets.h"

struct GameplayContext;

enum : uint32_t { SCENE_CAMERA_FRAME_BYTES = 320, SCENE_CAMERA_HISTORY_BYTES = 1152, SCENE_STEP_ROWS_BYTES = 32 };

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
  const void* rider_snapshot_source;
  alignas(8) uint8_t step_rows[SCENE_STEP_ROWS_BYTES];
  // The wake of the last deferred frame.
  SceneWakeRecord scene_wake;
};

// The gameplay's record, null while none is made.
SceneGameplayState* scene_state_of(const GameplayContext* gameplay);
// Makes the record when there is none (22 without a gameplay, 12 without memory).
int scene_state_make(GameplayContext* gameplay);
// Frees it; 16 while its effect buckets are still open.
int scene_state_free(GameplayContext* gameplay);
