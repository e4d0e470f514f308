/*
 * Plugs the packed rider input into the simulation's rider table through two thin adapters that
 * ignore the context pointer; a null table is left alone.
 */
#include "game/loop/sim_rider_input.h"

#include "game/rider/input/packed_input.h"

namespace {

int binding_check(void*, const InputPortBinding* binding) { return packed_input_binding_check(binding); }

int actions_pack(void*, const InputPortBinding* binding, uint32_t submode, uint64_t* out) {
  return packed_input_build(binding, submode, out);
}

}  // namespace

void sim_rider_input_fill(SimRiderOps* ops) {
  if (ops == nullptr) return;
  ops->input_binding_check = binding_check;
  ops->input_actions_pack = actions_pack;
}
