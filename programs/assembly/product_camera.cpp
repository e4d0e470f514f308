// The scene's camera entries of the game module: the module's camera record is the camera
// tuning, filled with its defaults when the module is made.
#include <stdio.h>

#include "game/loop/game_neighbours.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_tuning.h"

namespace {

void camera_record(void*, void* record, uint32_t size) {
  if (!record || size < sizeof(CameraTuning)) {
    fprintf(stderr, "CAMERA_RECORD_FAILURE size=%u need=%u\n", (unsigned)size, (unsigned)sizeof(CameraTuning));
    return;
  }
  camera_tuning_defaults(static_cast<CameraTuning*>(record));
}

}  // namespace

void product_camera_fill(ProductState* p) {
  static GameSceneOps scene;
  scene = *p->game.neighbours.scene;
  scene.camera_record_init = camera_record;
  p->game.neighbours.scene = &scene;
}
