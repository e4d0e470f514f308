// An avalanche system over scripted neighbours: trail emitters that count and record
// their points, a race counter record, render settings, world and sound borrows that can
// be refused, actor retires that can be held, and a rumble sound service that records its
// plays and stops. World objects are plain zeroed records.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "game/actors/world_object.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "tests/support/avalanche_data_builder.h"

struct TrailPoint {
  uintptr_t emitter;
  float alpha;
  float position[4];
  float colour[4];
  float step;
};

struct AvalancheRig {
  AvalancheNeighbourOps ops;
  const AvalancheNeighbourOps* before = nullptr;
  AvalancheControl saved_control;
  std::unique_ptr<AvalancheSystem> system;
  AvalancheRumble rumble = {};
  std::vector<std::unique_ptr<WorldObject>> objects;
  std::vector<std::vector<uint8_t>> data;  // kept alive while installed
  std::vector<AvalancheLoadRequest> requests;

  // Emitters: handles 0x1000 + k; creation k fails when create_fail_at == k.
  int create_fail_at = -1;
  int create_error = 12;
  uint32_t created = 0;
  std::vector<uintptr_t> released;
  int release_fail_at = -1;  // the emitter number whose release is refused
  uint32_t resets = 0;
  int reset_error = 0;
  uint32_t setups = 0;
  int setup_error = 0;
  std::vector<TrailPoint> trail;
  int emit_error = 0;

  AvalancheRaceCounters counters = {};
  bool counters_present = true;
  AvalancheRenderView view = {};
  int links_error = 0;
  int world_borrows = 0, world_returns = 0, world_borrow_error = 0, world_return_error = 0;
  int sound_borrows = 0, sound_returns = 0, sound_borrow_error = 0, sound_return_error = 0;
  // Actor retires: held while retire_hold is set (flag word retire_flag), errors reported.
  int retire_hold = 0;
  uint32_t retire_flag = 0;
  uint32_t retire_errors[2] = {0, 0};
  int retires = 0;

  // Rumble: the listened rider's position, its errors and the sound's plays and stops.
  float rider[4] = {0, 0, 0, 1};
  int rider_error = 0;
  int rider_gone = 0;
  int play_error = 0;
  int32_t next_id = 7;
  int plays = 0;
  int32_t played_volume = -1;
  std::vector<int32_t> stops;
  int stop_hold = 0;
  int stop_error = 0;
  int32_t slot_volume = -1;
  // The sound system's answers to the rumble's checks, and the checks asked (1 acquire).
  int acquire_check_error = 0;
  int release_check_error = 0;
  std::vector<int> sound_checks;

  int gameplay = 0, settings = 0, sound = 0;  // tokens passed as the context, settings and sound

  AvalancheRig();
  ~AvalancheRig();
  AvalancheSystem* s() { return system.get(); }
  WorldObject* object(float x = 0, float y = 0, float z = 0);
  // Installs the bytes through a load request (kept until the rig ends); its status.
  int load(std::vector<uint8_t> bytes);
  // Starts the group with the rig's links.
  int start(int32_t group, uint32_t* slot);
  int run_count() const;
};

// Points of a plain slide: step (1, 0, -1), grey, a small turn about y.
AvalanchePoint slide_point(uint8_t red = 128);
