// A boot service whose sound step is the boot neighbour table in force when the rig is
// built (the product's, when a test installs it first) over the real records: a real
// AudioServices, sound device on the scripted output, sound host doubles and scripted
// speech side (those of SoundSystemRig), a real file service serving the boot's archives,
// the game data's files and the sound configuration files, a real game-data service and
// SourceWorker. The subsystems that are not sound (script host, animation, renderer,
// texts, fonts, the module's script host link, the bridge host) answer success from stubs
// here; the world sound's load and attach are stubs too. The test thread plays the engine
// and renderer thread: it serves the worker's owner calls while a job runs.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/boot/boot_service.h"
#include "files/gamedata/game_data.h"
#include "files/leaf_targets.h"
#include "host/runtime/timer_service.h"
#include "host/services/source_worker.h"
#include "tests/support/game_module_double.h"
#include "tests/support/sound_system_rig.h"

struct BootSoundRig {
  BootSoundRig() = default;
  BootSoundRig(const BootSoundRig&) = delete;
  BootSoundRig& operator=(const BootSoundRig&) = delete;
  ~BootSoundRig();

  // Everything up to a created service; false (with a test failure) when a step failed.
  bool build();
  // Starts the service from a worker job; the start's answer, its error in *error.
  int start(int32_t* error);
  // Takes the sound system down, then retires and destroys the service; true when every
  // step finished.
  bool retire();

  // Runs once the game data is loaded (at the animation's first set-up step), where the
  // options the sound step reads can be set.
  std::function<void()> after_game_data;

  SoundSystemRig sound;  // its files serve the whole package; its start is not used
  GameModuleDoubleScope module_scope;
  ModuleDouble module;
  GameOptions options = {};
  SessionState session = {};
  HighScoreTables high_scores = {};
  LocationTable locations = {};
  int32_t priority = 10;
  GameDataService* game_data = nullptr;
  TimerService* timers = nullptr;
  StepAccumulator accumulator = {};
  SourceWorker* worker = nullptr;
  EngineBridgeHost* bridge_host = nullptr;
  std::unique_ptr<uint8_t[]> opaque{new uint8_t[256]()};  // the stubbed subsystems' objects
  ScriptLeafTargets leaf_targets = {};
  int script_hosts = 0, handler_sets = 0, anim_tables = 0;  // made and not yet freed
  std::vector<std::string> world_calls;
  ModuleServices module_services = {};
  BootNeighbours table = {};
  ScriptLeafOps leaf_ops = {};
  const BootNeighbours* table_before = nullptr;
  const ScriptLeafOps* leaf_before = nullptr;
  bool installed = false;
  bool input_closed = false;  // the bridge's input closed and retired, as the engine stop leaves it
  int sound_world = 0;
  BootService* boot = nullptr;

  struct Job {
    SourceJob job = {};
    std::function<void(SourceJob*)> body;
  } job;
  bool run_job(std::function<void(SourceJob*)> body);
};
