// A boot service over a synthetic package with every neighbour recording its calls: a real
// file service, archive set, read queue, game-data service, SourceWorker and bridge host,
// and a recording table for the subsystems above (script host, slot tables, renderer,
// texts, fonts, sound, game module). The test thread plays the engine thread: it serves
// the worker's owner calls while a job runs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "enginehost/bridge/engine_bridge_host.h"
#include "files/boot/boot_service.h"
#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "host/runtime/native_actor.h"
#include "host/services/engine_services.h"
#include "tests/support/game_module_double.h"
#include "tests/support/synthetic_volume.h"

struct ScriptHost {
  ScriptLeafTargets targets = {};
};
struct ScriptHandlers {
  int unused = 0;
};
struct AnimBankSlots {
  int unused = 0;
};
struct SoundBankSlots {
  int unused = 0;
};
struct AnimManager {
  int unused = 0;
};
struct AudioServices {
  int unused = 0;
};
struct SoundWorld {
  int unused = 0;
};
struct SoundSystem {
  int unused = 0;
};
struct GameRenderer {
  int unused = 0;
};
struct DrawContext {
  int unused = 0;
};
struct LocTextSet {
  int unused = 0;
};

// The bridge host's two entries over the real bridge host, as the product installs them.
int boot_real_bind_input(void* context, EngineBridgeHost* holder, SourceJob* job, const int32_t* read_priority,
                         int32_t* error);
int boot_real_bridge_state(void* context, const EngineBridgeHost* holder, BootBridgeState* out);

// The recording neighbours. A call that acts is logged as its name and arguments; one
// answered as not finished is logged with " busy". Queries are not logged.
struct BootDouble {
  std::mutex mutex;
  std::vector<std::string> log;
  // Calls (by name) that fail with the code (0: a failure without a code).
  std::map<std::string, int32_t> failures;
  // Calls (by name) answering not finished (busy) this many times first.
  std::map<std::string, int> busy;
  // Run (outside the lock) at every logged call with its name.
  std::function<void(const std::string&)> hook;
  std::vector<std::string> off_owner;  // renderer-side calls that ran off the engine thread
  HostContext* owner = nullptr;
  SourceWorker** worker = nullptr;

  int live = 0;  // objects made and not yet freed
  bool no_leaf_targets = false;
  bool module_started = true;
  bool no_runtime = false;  // the sound system starts without a live record
  std::string track;
  int script_busy = 0;
  int handlers_busy = 0;
  int sound_busy = 0;
  int sound_holds = 0;
  int world_holds = 0;
  const void* registry[BOOT_SCRIPT_REGISTRY_SLOTS] = {};
  bool runtime_up = false;
  SoundSystem runtime;
  int32_t borrowed = 0;
  const int32_t* bind_priority = nullptr;  // what the bridge bind was given
  bool has_binding = true;
  ModuleBinding binding = {};  // services null: the rig's own bindings
  FontSet* fonts = nullptr;
  LocTextSet texts;

  // Logs the call; true when it is to fail (code in *error).
  bool called(const std::string& name, int32_t* error = nullptr);
  // Logs a renderer-side call, noting when it ran off the engine thread.
  bool on_renderer(const std::string& name, int32_t* error = nullptr);
  // True when the call answers busy this time (logged as such).
  bool still_busy(const std::string& name);
  std::vector<std::string> calls();
  int count(const std::string& name);
};

// Fills the table with the double's entries.
BootNeighbours boot_double_table(BootDouble* d);

struct RigOptions {
  std::vector<std::string> skip_files;  // package files left out
};

struct BootRig {
  BootRig() = default;
  BootRig(const BootRig&) = delete;
  BootRig& operator=(const BootRig&) = delete;
  ~BootRig();

  // Everything up to a created service; false (with a test failure) when a step failed.
  bool build(const RigOptions& options = RigOptions());
  // Runs body as the worker's job and serves its owner calls until it ends (20 s at most).
  bool run_job(std::function<void(SourceJob*)> body);
  // Starts the service from a worker job; *error receives the start's error.
  int start(int32_t* error);
  // What the game module and engine stop before the service retires.
  void module_stops();
  // Runs the retirement (at most a few passes per step) and destroys the service.
  bool retire(int32_t* first_release_error = nullptr);
  int mounted_archives();

  SyntheticVolume media;
  NativeActor* actor = nullptr;
  EngineServices services = {};
  FileService* files = nullptr;
  StepAccumulator accumulator = {};
  SourceWorker* worker = nullptr;
  EngineBridgeNeighbours bridge_ops = {};
  EngineBridgeHost holder = {};
  int bridge_object = 0;
  int32_t bridge_maps_error = -1;  // >= 0: the input maps are not ready with this error

  GameModuleDoubleScope module_scope;
  ModuleDouble module;
  GameOptions options = {};
  SessionState session = {};
  HighScoreTables high_scores = {};
  LocationTable locations = {};
  int32_t priority = 10;
  GameDataService* game_data = nullptr;

  GameRenderer renderer;
  DrawContext draw;
  AnimManager animation;
  AudioServices sound_system;
  SoundWorld sound_world;
  int sound_other[3] = {};
  FontSet font_set = {};
  ModuleServices module_services = {};

  BootDouble doubles;
  BootNeighbours table = {};
  const BootNeighbours* table_before = nullptr;
  const struct ScriptLeafOps* leaf_before = nullptr;
  BootService* boot = nullptr;

  struct Job {
    SourceJob job = {};
    std::function<void(SourceJob*)> body;
  } job;
};
