// The block creation allocates, shared by the roster's sources.
#pragma once

#include "game/loop/race_session_ops.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"

struct RiderRosterBlock {
  Rider rider;  // first: the block is the rider
  RiderControl control;
  RiderBody body;
  RiderControlContext own_context;
  const RiderCreationParams* loop_params;  // what the race session created it with
  // The borrows creation took, returned by the last teardown phase.
  void* world_holder;
  void* replay_manager;
};

inline RiderRosterBlock* roster_block_of(Rider* rider) { return reinterpret_cast<RiderRosterBlock*>(rider); }
