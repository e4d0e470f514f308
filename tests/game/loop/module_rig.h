// A game module with its start record over recording doubles of every neighbour: each
// call is written to one log, answers come from the codes a test sets, and what a double
// brings up is counted until the matching take-down.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/loop/game_module_start.h"
#include "host/console/console_clock.h"
#include "tests/support/loop_doubles.h"
#include "tests/support/manual_clock.h"

struct ModuleRig {
  std::vector<std::string> log;
  std::map<std::string, int> fail;   // the code an operation answers, every time
  std::map<std::string, int> busy;   // answers 16 this many times before its own answer
  std::map<std::string, int> live;   // brought up and not yet taken down
  bool render_open_leaves = false;   // a failed render open leaves what it made
  MusicRetireReport pending_music{0, 16, 2, 3, 0, 7, 401};
  bool music_active = false;
  bool event_mode_active = false;
  uint32_t borrows = 0;
  int32_t active_player = 3;
  GameplayScriptWords words{};
  bool gameplay_ui = false;
  const void* map_tables = nullptr;  // what the map graphics open was handed
  int32_t images_error_code = 0;
  bool anchor_left_on_failure = false;  // a failing anchor creation leaves its half-built anchor

  ManualClock clock;
  NativeActor* actor = nullptr;
  EngineServices services{};
  EngineBridgeHost bridge_host{};
  LoopLinksDouble loop_links;
  std::unique_ptr<GameBridgeRecord> bridge;
  std::unique_ptr<GameModule> module;
  std::unique_ptr<GameLaunch> launch;
  ModuleLinks links{};
  GameRenderRecord render{};
  ConsoleSettings console{};
  int32_t priority = 3;
  uint8_t given_key[16];
  const uint8_t* outer_key = reinterpret_cast<const uint8_t*>("outer-key");
  std::vector<uint8_t> image;
  std::vector<const char*> argv;
  LoopProcess loading;
  GameModuleStartConfig config{};
  std::unique_ptr<GameModuleStart> start;

  GameGraphicsOps graphics;
  GameWorldOps world;
  GameSceneOps scene;
  GameOverlayOps overlay;
  GameUiOps ui;
  GameFrontendOps frontend;
  GameAudioOps audio;
  GameEventOps events;
  GameScriptOps script;
  GameplayOps gameplay;
  GameBridgeOps bridge_ops;
  GameNeighbours neighbours;
  GameHostServices host_services;
  ModuleRig* outer = nullptr;  // the rig the host services answered for before this one

  ModuleRig();
  ~ModuleRig();
  // A logged call: 16 while its busy count lasts, then its fail code or 0.
  int answer(const char* name);
  void up(const char* what) { ++live[what]; }
  void down(const char* what) { --live[what]; }
  // The calls logged under a name.
  int calls(const std::string& name) const;
  // The processes, then the module's retirement until 0 (or a code other than 16, or too
  // many passes), then the launch and the module, as the engine thread's shut-down does.
  int shutdown();
  // Every brought-up double has been taken down.
  bool all_down() const;
};
