// What the scene reaches of the subsystems above it: game audio, the replays and the UI
// (with its movie player), which lie above the scene and call it directly. Each sub-table
// grows with the scene parts that need it; until their owners fill them the tables come
// from scene_neighbours_unbuilt(), whose entries answer 129. Engine thread only.
#pragma once

#include <stdint.h>

struct GameplayContext;
struct StepResult;

struct SceneSoundOps {
  void* context;
  // The 2D crowd's hold on the sound system for world use: *granted 1 when the borrow was
  // taken; the status is a refusal's (granted 0) or one the grant came with. The return
  // answers 0 when finished.
  int (*sound_borrow_world)(void* context, void* sound, int32_t* granted);
  int (*sound_return_world)(void* context, void* sound);
  // The crowd audio's current level and its source count; 120 when a source record is
  // missing, 22 without crowd audio.
  int (*crowd_audio_level)(void* context, void* sound, int32_t* level, uint32_t* sources);
  // Whether the calling thread is the sound system's owner.
  int (*sound_owner_thread)(void* context, void* sound);
  // The scene frame's sound stages: the per-frame sound update clears the system's frame
  // error flag, runs with the frame's seconds and reports the system's state and that flag
  // afterwards; then the sound-world update. 11 or 16 while busy.
  int (*sound_frame)(void* context, void* sound, float seconds, uint32_t* state, uint32_t* frame_error);
  int (*sound_world_frame)(void* context, void* sound);
  // Cancelling the per-frame update at module close (resumable; out->done when finished),
  // and finishing a cancelled stage: 1 the sound update, 2 the sound-world update.
  int (*frame_cancel)(void* context, void* sound, StepResult* out);
  int (*frame_abort)(void* context, void* sound, uint32_t stage, StepResult* out);
  // The game movie's audio: 0 when the sound system has its movie stream; attach (mode 1)
  // or detach (mode 0) the movie's audio, *owned 1 while the movie holds the movie slot;
  // and the release at close. Resumable: out->done when finished.
  int (*movie_stream)(void* context, void* sound);
  int (*movie_attach)(void* context, void* sound, void* player, uint32_t mode, uint32_t* owned, StepResult* out);
  int (*movie_release)(void* context, void* sound, StepResult* out);
};

struct SceneReplayOps {
  void* context;
  // The gameplay's replay manager as the cameras read it: its state word, its active flag
  // and the pad index of the player who steers the replay view; 120 without a manager.
  int (*manager_state)(void* context, const GameplayContext* gameplay, uint32_t* out);
  int (*manager_active)(void* context, const GameplayContext* gameplay, uint32_t* out);
  int (*manager_pad)(void* context, const GameplayContext* gameplay, int32_t* out);
};

struct SceneUiOps {
  void* context;
  // The game movie's player: made, opened over the sound system's stream (flags 10, no
  // subtitles), prepared, started, updated to the next due frame, paused, drawn into the
  // current list and closed (resumable: out->done once closed, the slot then null).
  int (*movie_create)(void* context, void** player);
  int (*movie_open)(void* context, void* player, const char* path, void* sound);
  int (*movie_pump)(void* context, void* player);
  int (*movie_start)(void* context, void* player);
  int (*movie_update)(void* context, void* player);
  int (*movie_set_paused)(void* context, void* player, uint32_t paused);
  int (*movie_draw)(void* context, void* player, void* render_module);
  int (*movie_close)(void* context, void** player, StepResult* out);
  // The front end's camera lens, which the camera views are built and drawn with. The view
  // matrix: base, times the rotation of the orientation (x, y, z, w), times the translation
  // by minus the eye. The apply sets the renderer's perspective from the field of view and
  // the planes and makes the view the current matrix of the draw target (a matrix stack);
  // 0 when done, another code when the renderer refused it.
  int (*camera_set_transform)(void* context, const float eye[4], const float orientation[4], const float base[16],
                              float view[16]);
  int (*camera_apply)(void* context, void* renderer, void* draw_target, float fov, float near_distance,
                      float far_distance, const float view[16]);
};

struct SceneNeighbours {
  const SceneSoundOps* sound;
  const SceneReplayOps* replay;
  const SceneUiOps* ui;
};

// Every sub-table with its entries answering 129.
const SceneNeighbours* scene_neighbours_unbuilt(void);
// Installs a table (null restores the unbuilt one) and returns the one in force before.
// Install only while no scene code runs.
const SceneNeighbours* scene_neighbours_install(const SceneNeighbours* ops);
// The table in force; never null.
const SceneNeighbours* scene_neighbours(void);
