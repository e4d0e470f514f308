// A race session for the rider step tests: an open session with its gameplay context,
// rider records registered to it (human slots first, then computer group A), an optional
// player frame over them, and a physics step record prepared and running as the physics
// stage leaves it, with live pad bindings over a scripted engine bridge.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "game/rider/record/physics_step.h"
#include "tests/support/rider_builder.h"

// The engine bridge's ports as the input bindings see them: four live frames and rumble
// cells, frame references counted, and a snapshot number that makes held references stale.
struct StepBridgeDouble {
  InputPortFrame frames[4] = {};
  uint8_t rumble[4] = {};
  int take_rc = 0;
  uint32_t snapshot = 1;  // references taken at another snapshot are stale (18)
  int taken = 0, dropped = 0;
  struct Ref {
    uint32_t snapshot;
  };
  std::vector<std::unique_ptr<Ref>> refs;
  PhysicsInputOps ops = {};
  const PhysicsInputOps* before = nullptr;
  StepBridgeDouble();
  ~StepBridgeDouble();
  StepBridgeDouble(const StepBridgeDouble&) = delete;
  StepBridgeDouble& operator=(const StepBridgeDouble&) = delete;
};

struct StepSession {
  std::unique_ptr<GameplayContext> context;
  RaceSession* s = nullptr;
  std::vector<RiderHandle> riders;
  InputPortBinding bindings[RACE_MAX_RIDERS] = {};

  StepSession();
  // Riders registered to the session: humans fill slots and human slots 0..; computer
  // riders go to group A, enabled.
  Rider* add_human();
  Rider* add_computer();
  // Binds human h to the bridge's port (a live pad binding).
  void bind_pad(uint32_t human, uint32_t port, StepBridgeDouble* bridge);
  // An active player frame over the riders in frame order, begun at the session tick.
  void frame_begin();
  // Fills the session's record for a new step at rate 60 as the physics step's preparation
  // does, binds the input and sets the record running. Returns the bind's status.
  int prepare_running(uint32_t rate = 60);
  PhysicsStepRecord* record() { return physics_step_record(s); }
  // A step context of an operation inside the prepared step (null fields outside one).
  RiderStepContext context_of_step() const;
};
