/*
 * Loads two input maps, ties the controller ports to them and hands out the port bindings on loan.
 * Loading comes first, then binding the pads, which fills the table that borrows read; a release
 * is refused until the borrow count is back at zero. Both kinds of borrow run through one helper
 * and both kinds of return through another, so they share a single count. Borrowers get a pointer
 * into the set itself, so a scheme chosen by one of them shows to all who hold that port.
 */
#include "game/rider/input/input_map_set.h"

#include <string.h>

#include "host/common/status.h"
#include "host/runtime/trace_writer.h"

namespace {

const InputMapBridgeOps kBridge = {engine_bridge_port_frame, engine_bridge_port_rumble, engine_bridge_port_borrow,
                                   engine_bridge_port_return};

struct Scheme {
  const char* name;
  const char* method;
  const char* tweak;
};
const Scheme kSchemes[INPUT_MAP_SET_MAPS] = {{"Default", "LT", "X"}, {"Pro", "X", "LT"}};

const InputMapBridgeOps* ops_of(const InputMapSet* set) { return set->ops ? set->ops : &kBridge; }
bool compiled(const InputMap& m) { return m.loaded != 0 && m.program.instructions != nullptr; }

int acquire(InputMapSet* set, uint32_t port, int32_t scheme, InputPortBinding** out) {
  // out must point at a null pointer, so a borrow still held is not overwritten. Returning a port
  // doesn't reset that pointer; the caller has to.
  if (set == nullptr || out == nullptr || port >= INPUT_MAP_SET_PORTS || *out != nullptr) return ZARN_EINVAL;
  if (scheme >= (int32_t)INPUT_MAP_SET_MAPS) return ZARN_EINVAL;
  if (set->bound == 0 || set->bridge == nullptr || set->borrows == -1) return ZARN_ENODATA;
  if (scheme >= 0 && !compiled(set->maps[scheme])) return ZARN_ENODATA;
  // No step after this call can refuse, so a borrow counted on the bridge never has to be undone
  // here.
  int rc = ops_of(set)->borrow(set->bridge);
  if (rc != 0) return rc;
  set->borrows += 1;
  InputPortBinding* b = set->table[port];
  if (scheme >= 0) {
    b->map = &set->maps[scheme];
    if (trace_switch_enabled()) {
      const Scheme& s = kSchemes[scheme];
      trace_write_line("NATIVE_CONTROLS port=%u scheme=%s method=%s tweak=%s\n", port, s.name, s.method, s.tweak);
    }
  }
  *out = b;
  return 0;
}

int give_back(InputMapSet* set) {
  // A return names no port: one count covers all four ports and both kinds of borrow.
  if (set == nullptr || set->bridge == nullptr || set->borrows == 0) return ZARN_EINVAL;
  int rc = ops_of(set)->give_back(set->bridge);
  if (rc != 0) return rc;
  set->borrows -= 1;
  return 0;
}

}  // namespace

const InputMapBridgeOps* input_map_bridge_ops(void) { return &kBridge; }

bool input_map_set_load(InputMapSet* set, FileService* files, int32_t priority) {
  if (set == nullptr || files == nullptr || set->maps[0].loaded || set->maps[1].loaded) return false;
  if (!input_map_load(&set->maps[0], files, priority, "data/config/input.map", 1)) return false;
  return input_map_load(&set->maps[1], files, priority, "data/config/input2.map", 0);
}

bool input_map_set_bind_pads(InputMapSet* set, EngineBridge* bridge) {
  if (set == nullptr || bridge == nullptr || set->bound != 0) return false;
  if (!compiled(set->maps[0]) || !compiled(set->maps[1])) return false;
  const InputMapBridgeOps* ops = ops_of(set);
  const InputPortFrame* frames[INPUT_MAP_SET_PORTS];
  PadState* rumble[INPUT_MAP_SET_PORTS];
  // The first pass gathers and the second writes, so a port without a record leaves the set as it
  // was.
  for (uint32_t p = 0; p < INPUT_MAP_SET_PORTS; ++p) {
    frames[p] = ops->port_frame(bridge, p);
    rumble[p] = ops->port_rumble(bridge, p);
    if (frames[p] == nullptr || rumble[p] == nullptr) return false;
  }
  for (uint32_t p = 0; p < INPUT_MAP_SET_PORTS; ++p) {
    // The engine's own bridge: no input channel.
    set->bindings[p] = InputPortBinding{&set->maps[0], frames[p], rumble[p], nullptr, p};
    set->table[p] = &set->bindings[p];
  }
  set->bridge = bridge;
  set->bound = 1;
  return true;
}

bool input_map_set_release(InputMapSet* set) {
  if (set == nullptr || set->borrows != 0) return false;
  bool ok = input_map_free(&set->maps[0]);
  // The free stands left of && so that map 1 is freed even when map 0 could not be.
  ok = input_map_free(&set->maps[1]) && ok;
  set->bridge = nullptr;
  memset(set->bindings, 0, sizeof set->bindings);
  memset(set->table, 0, sizeof set->table);
  set->bound = 0;
  return ok;
}

int input_map_set_acquire_rider_port(InputMapSet* set, uint32_t port, uint32_t scheme, InputPortBinding** out) {
  // Checked before the cast, as 0xFFFFFFFF would turn into -1, which acquire takes to mean no
  // scheme.
  if (scheme >= INPUT_MAP_SET_MAPS) return ZARN_EINVAL;
  return acquire(set, port, (int32_t)scheme, out);
}

int input_map_set_acquire_port(InputMapSet* set, uint32_t port, InputPortBinding** out) {
  return acquire(set, port, -1, out);
}

int input_map_set_release_rider_port(InputMapSet* set) { return give_back(set); }
int input_map_set_release_port(InputMapSet* set) { return give_back(set); }

bool input_map_set_failure(const InputMapSet* set, int32_t* error, FileStatus* status, const InputMap** map) {
  if (set == nullptr) return false;
  // Map 0 is asked first because a load that fails there never reaches map 1, which is then not
  // compiled either.
  const InputMap* failed = !compiled(set->maps[0]) ? &set->maps[0] : !compiled(set->maps[1]) ? &set->maps[1] : nullptr;
  if (failed == nullptr) return false;
  if (error) *error = failed->error;
  if (status) *status = failed->preprocessor.status;
  if (map) *map = failed;
  return true;
}
