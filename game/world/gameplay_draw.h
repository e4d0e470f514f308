// The gameplay module's draw: the loading picture frozen under its label until the
// course's sound listeners are in range, then the module fade and the scene. The
// neighbours (the renderer, the camera views, the fade and the scene draw) are reached
// through a table whose unbuilt entries answer 129. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/world/course_draw.h"

// What the draw reads of the context and its links.
struct GameplayDrawWords {
  uint32_t open;   // the context is open and has its game module links
  uint32_t engine_thread;
  uint32_t restoring;        // a replay restore runs
  uint32_t restore_pending;  // a replay restore waits
  uint32_t leaving;
  uint32_t detached;
  uint32_t activation;  // an activation runs
  uint32_t renderer;    // the game renderer, the draw context, the render module settings,
  uint32_t draw_context;  // the camera view set and the stream blit are present
  uint32_t settings;
  uint32_t view_set;
  uint32_t stream_blit;
};

struct GameplayDrawOps {
  void* context;
  int (*words)(void* context, GameplayDrawWords* out);
  // The scene draw; 11 or 16 while it waits.
  int (*scene_draw)(void* context);
  // *pending non-zero while the renderer's current bank still holds entries.
  int (*renderer_ready)(void* context, uint32_t* pending);
  int (*listeners_update)(void* context);
  int (*listeners_in_range)(void* context, uint32_t* in_range);
  // *alpha_zero 1 when the fade has nothing left to cover.
  int (*fade_draw)(void* context, const void* fade, uint32_t* alpha_zero);
  LoadingHoldOps hold;  // capture, draw and release of the frozen picture
};
const GameplayDrawOps* gameplay_draw_ops_unbuilt(void);

struct GameplayDrawState {
  int32_t draw_error;     // latched
  uint32_t scene_frames;  // counted by the module's draw policy
  uint8_t loading_hold[2];  // cleared by the course load and the streaming stage
  LoadingHold hold;
  LoadingText* text;
  uint64_t step_count;  // the loading link's step counter and rate
  float step_rate;
  const GameplayDrawOps* ops;  // null: the unbuilt entries
};

// *done 1 when the frame was drawn. 127 while a replay restore is pending, 16 while one
// runs or the context is being left, detached or activated, the latched error once set.
int gameplay_draw(GameplayDrawState* state, const void* fade, int32_t* done);
// 11 and 16 are waits once the scene has drawn a frame; anything else (and a wait before
// the first scene frame) is latched.
int gameplay_scene_draw(GameplayDrawState* state, int32_t* done);
