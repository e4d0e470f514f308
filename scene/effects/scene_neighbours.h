// What the scene reaches of the subsystems above it: game audio, the replays and the UI
// (with its movie player), which lie above the scene and call it directly. Each sub-table
// grows with the scene parts that need it; until their owners fill them the tables come
// from scene_neighbours_unbuilt(), whose entries answer 129. Engine thread only.
#pragma once

struct SceneSoundOps {
  void* context;
};

struct SceneReplayOps {
  void* context;
};

struct SceneUiOps {
  void* context;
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
