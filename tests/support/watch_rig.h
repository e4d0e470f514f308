// A race session with six riders for the session watchers' tests and benchmarks, and a
// recording double of WatchOps: the tuning values, relations over a profile fixture,
// rider speech with scripted pending flags, object ids over a table, actor states,
// counters the hub borrows, script handlers and the actor restart entries.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/watch/watch_ops.h"
#include "tests/support/rider_builder.h"

struct WorldObject;

struct WatchDouble {
  float pace[2] = {1.5f, 2.25f};
  std::map<const Rider*, float> score;
  std::map<const Rider*, float> progress;
  int has_section = 1;
  uint8_t event_kind = 0;
  uint8_t event_style = 0;
  uint32_t game_state = 4;
  int game_state_rc = 0;
  int speech_rc = 0;
  uint32_t pending_before[2] = {};
  uint32_t pending_after[2] = {};
  uint32_t speech_calls = 0;
  std::vector<std::string> log;  // speech and stops, in call order
  int stop_rc[2] = {};
  uint32_t stop_not_done[2] = {};  // calls that answer not done first
  int32_t stop_error[2] = {};
  // Objects by id; ids are the objects' own index in the table.
  std::map<uint32_t, WorldObject*> objects;
  std::map<const Actor*, WatchActorState> actors;
  float avalanche = 999999.0f;
  float blend = 0.5f;
  float threshold = 10.0f;
  // The counters the hub raises.
  uint32_t holder = 0, object_counter = 0, script_world = 0, binding = 0;
  bool has_script_world = true, has_binding = true;
  int holder_rc = 0;
  // The tracker.
  std::map<const WorldObject*, std::map<uint32_t, int32_t>> handlers;  // kind -> function
  int handler_rc = 0;
  uint32_t handler_rc_kind = 0;  // 0: every kind fails with handler_rc
  int32_t handler4_answer = 0;
  std::map<const Actor*, int32_t*> activations;
  int activation_rc = 0;
  int retire_ready_rc = 0;
  int sound_release_rc = 0;
  uint32_t sound_release_not_done = 0;
};

// Installs the double for the scope of a test.
struct WatchScope {
  WatchDouble d;
  WatchOps ops;
  const WatchOps* before;
  WatchScope();
  ~WatchScope();
};

WatchDouble& watch_double();

struct WatchRig {
  std::unique_ptr<GameplayContext> gameplay;
  std::unique_ptr<GameModule> module;
  RiderHandle riders[6];
  RiderProfileFixture profile;
  int32_t classes[23] = {};
  RiderStepContext context = {};
  RaceSession* session = nullptr;
  // Riders 0 and 1 humans, the rest opponents, then event riders (group B).
  explicit WatchRig(uint32_t riders = 6, uint32_t humans = 2, uint32_t group_b = 0);
  Rider* rider(uint32_t i) { return riders[i].get(); }
  // The relation of slot i toward slot j (slot characters 1, 2, 4, 5, 6, 7).
  void relation(uint32_t i, uint32_t j, uint8_t value);
};
