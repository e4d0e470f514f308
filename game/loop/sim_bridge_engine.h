// The simulation's input channels over the engine bridge: each rider's channel is an
// EngineBridge, and a lease handle is a frame channel opened on that bridge's current
// binding.
#pragma once

#include "game/loop/sim_neighbours.h"

struct EngineBridge;

// Fills the table; a null channel in its calls means own, the engine's own bridge.
void sim_bridge_engine_fill(SimBridgeOps* ops, EngineBridge* own);
