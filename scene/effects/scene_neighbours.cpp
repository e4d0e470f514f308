#include "scene/effects/scene_neighbours.h"

namespace {

const SceneSoundOps kSound = {nullptr};
const SceneReplayOps kReplay = {nullptr};
const SceneUiOps kUi = {nullptr};
const SceneNeighbours kUnbuilt = {&kSound, &kReplay, &kUi};
const SceneNeighbours* g_current = &kUnbuilt;

}  // namespace

const SceneNeighbours* scene_neighbours_unbuilt(void) { return &kUnbuilt; }

const SceneNeighbours* scene_neighbours_install(const SceneNeighbours* ops) {
  const SceneNeighbours* before = g_current;
  g_current = ops != nullptr ? ops : &kUnbuilt;
  return before;
}

const SceneNeighbours* scene_neighbours(void) { return g_current; }
