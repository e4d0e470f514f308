// What the replays reach of the layers above them (the user interface). The scene and the
// game audio lie below and are called directly. Until the owners fill them the table comes
// from replay_neighbours_unbuilt(), whose entries answer 129; tests install doubles.
// Engine thread only.
#pragma once

#include <stdint.h>

struct GameplayContext;

enum : uint32_t {
  REPLAY_UI_ACCEPTED = 2,  // a replay control was accepted
  REPLAY_UI_AT_END = 4,    // the control cannot act: at the first or last frame
};

struct ReplayNeighbours {
  void* context;
  // The gameplay UiManager's replay hook with a code: 0 when it took it or there is no
  // hook; 120 without a UiManager; 129 when the hook's slot is empty; else the hook's error.
  int (*ui_replay_notify)(void* context, GameplayContext* gameplay, uint32_t code);
};

const ReplayNeighbours* replay_neighbours_unbuilt(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const ReplayNeighbours* replay_neighbours_install(const ReplayNeighbours* table);
const ReplayNeighbours* replay_neighbours(void);
