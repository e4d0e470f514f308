// The gameplay's camera view set as a record of its own: made over the views the gameplay
// module's view-set open opened, linked as the gameplay context's view set (which the scene
// draws and the cameras read), and let go before the views close. Engine thread only.
#pragma once

#include <stdint.h>

struct CameraView;
struct CameraViewSet;
struct GameplayContext;

// Makes the set over count (1 or 2) views of this gameplay, lays out view 0 over the whole
// target of the renderer (a GameRenderer), links every view and shot controller to it and
// links it as the gameplay's view set. 22 for a null or foreign argument or a count other
// than 1 or 2, 16 while the gameplay has a view set, 12 without memory.
int camera_view_set_create(GameplayContext* gameplay, void* renderer, CameraView* const* views, uint32_t count);
// Unlinks the set from the gameplay and its views and frees it; 0 without one, 16 while the
// set is being changed.
int camera_view_set_release(GameplayContext* gameplay);
