// GameLaunch: the engine host's record that carries the game arguments and the start-up
// images into the game module. The engine thread initialises it at start-up; the module's
// start opens it, and shut-down destroys it once the module has retired.
#pragma once

#include <stdint.h>

#include "enginehost/bridge/engine_bridge_host.h"
#include "files/startup_images.h"
#include "game/loop/game_arguments.h"
#include "game/loop/game_host_services.h"
#include "game/loop/game_module.h"

enum : uint32_t { GAME_LAUNCH_RECORD_SIZE = 28 };

struct GameLaunch {
  uint32_t ready;
  uint32_t opened;
  uint32_t images_ready;
  int32_t result;        // the first failure of the open
  int32_t image_result;  // the start-up images' own answer
  GameArguments arguments;
  StartupImages images;
  void* record;          // the front end's 28-byte record
  GameBridgeRecord* bridge;
  GameRenderRecord* render;
  BridgeStatus begin_status;  // of the bridge's game begin
  GameModule* module;
  const GameHostServices* services;  // the image load goes through them
};

// Zeroes the launch, sets up its arguments and marks it ready.
void game_launch_init(GameLaunch* launch);
// Engine thread, inside the module's start: begins the game on the bridge, opens the
// module, parses the arguments and loads the start-up images. Every failure is also kept
// as the result word.
int game_launch_open(GameLaunch* launch, GameBridgeRecord* bridge, GameRenderRecord* render, int32_t argc,
                     const char* const* argv, const uint8_t* image, uint64_t image_size);
// 22 when not ready; 16 while the module is registered, the render record holds a renderer
// or the loop has processes. Frees the arguments (wiping the password) and the record.
int game_launch_destroy(GameLaunch* launch);
