// The seam between the game loop's library and the game's later subsystems.
//
// Code here never calls the graphics, UI, world, rider, script, scene, audio, overlay or
// replay code directly: it calls the operations of the neighbour tables below, filled at
// start-up by whoever builds the game. Until a subsystem exists the game fills its table
// from game_neighbours_unbuilt(), whose entries answer 129; the tests fill them with
// scripted doubles. Each table grows by the operations its callers need, named as their
// subsystem names them, with the table's context first.
#pragma once

#include <stdint.h>

// The load-progress meter shown while the next process loads. Its shown value is
// base + delta x an exponential of the elapsed time; base 100 with delta 0 shows 100.
struct LoadMeter {
  float shown;
  float previous_target;
  float target;
  float time_scale;
  float base;
  float delta;
  float factor;
  int32_t start_update_count;
};

// Game graphics.
struct GameGraphicsOps {
  void* context;
  // Clears the meter and sets its time scale.
  void (*load_meter_init)(void* context, LoadMeter* meter, float time_scale);
  // Sets the shown value from (update count - start count) x step seconds; 1, or 0 with
  // *status.
  int (*load_meter_step)(void* context, LoadMeter* meter, const uint32_t* update_count,
                         const float* step_seconds, int* status);
};

struct GameNeighbours {
  const GameGraphicsOps* graphics;
};

// Every table present, every entry answering 129 (init does nothing).
const GameNeighbours* game_neighbours_unbuilt(void);
// 1 when every table and entry is filled.
int game_neighbours_complete(const GameNeighbours* neighbours);
