// The input map set: the game's two compiled input maps and their bindings to the four
// controller ports of the engine bridge. Riders borrow a port with a control scheme (which
// picks the map); cameras, replays and world code borrow it as it is. Every borrow is also
// counted on the bridge, and the set's count changes only after the bridge agreed, so the
// two stay in step. The load and the binding of the pads run inside the game loop's first
// job on the bridge's worker, before any borrow; everything else on the engine thread.
#pragma once

#include <stdint.h>

#include "enginehost/bridge/engine_bridge.h"
#include "files/file_service.h"
#include "game/rider/input/input_action.h"

enum : uint32_t {
  INPUT_MAP_SET_MAPS = 2,
  INPUT_MAP_SET_PORTS = 4,
};

// What the set needs of the bridge; input_map_bridge_ops() is the engine bridge itself.
struct InputMapBridgeOps {
  const InputPortFrame* (*port_frame)(EngineBridge* bridge, uint32_t port);
  PadState* (*port_rumble)(EngineBridge* bridge, uint32_t port);
  int (*borrow)(EngineBridge* bridge);
  int (*give_back)(EngineBridge* bridge);
};
const InputMapBridgeOps* input_map_bridge_ops(void);

struct InputMapSet {
  InputMap maps[INPUT_MAP_SET_MAPS];  // 0 "data/config/input.map", 1 "data/config/input2.map"
  InputPortBinding bindings[INPUT_MAP_SET_PORTS];
  InputPortBinding* table[INPUT_MAP_SET_PORTS];
  int32_t bound;
  EngineBridge* bridge;  // while bound
  int32_t borrows;       // -1 is the full mark
  const InputMapBridgeOps* ops;  // null: input_map_bridge_ops()
};

// Loads map 0 (with the channel swap) then map 1 (without), stopping at the first failure.
// False for a null argument or a map loaded already.
bool input_map_set_load(InputMapSet* set, FileService* files, int32_t priority);
// Binds all four ports to map 0, or none: false for a null argument, a bound set, a map
// not compiled, or a port the bridge has no record or rumble cell for.
bool input_map_set_bind_pads(InputMapSet* set, EngineBridge* bridge);
// Frees both maps and clears the bindings; false for a null set, a borrower left (nothing
// changes) or a map that could not be freed.
bool input_map_set_release(InputMapSet* set);
// A rider's borrow of a port with scheme 0 ("Default", map 0) or 1 ("Pro", map 1), which
// the port's binding keeps. 22 a null argument, scheme above 1, port above 3 or a set out;
// 120 not bound, the scheme's map not compiled or the full mark; the bridge's code.
int input_map_set_acquire_rider_port(InputMapSet* set, uint32_t port, uint32_t scheme, InputPortBinding** out);
// The same without a scheme: the binding as the last rider borrow left it.
int input_map_set_acquire_port(InputMapSet* set, uint32_t port, InputPortBinding** out);
// 22 a null set, no bridge or no borrower; the bridge's code; 0 with one borrower fewer.
int input_map_set_release_rider_port(InputMapSet* set);
int input_map_set_release_port(InputMapSet* set);
// The error and file status of the map whose load failed (map 1's when map 0 loaded).
// False when both maps are compiled.
bool input_map_set_failure(const InputMapSet* set, int32_t* error, FileStatus* status, const InputMap** map);
