// The simulation's rider entries that the input maps answer: a human rider's port binding
// is checked, and its actions packed into the step's input word, by the packed rider input.
#pragma once

#include "game/loop/sim_neighbours.h"

// Fills input_binding_check and input_actions_pack; the other entries stay as they are.
void sim_rider_input_fill(SimRiderOps* ops);
