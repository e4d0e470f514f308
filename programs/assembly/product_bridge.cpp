// The game side of the engine bridge over the bridge host the game module was started with,
// and the physics step's input bindings over the running game loop's bridge.
//
// The engine's start-up has already opened the title producer and run its first frame, so
// the title open only asks the host for the bridge's input (the focus flag and the two
// limits of the start record); the game's begin opens the input frames. The input close and
// the close both take that input down in the bridge host's resumable order: the close
// covers a game that never began, and after the input close it only checks that nothing
// uses the input any more. The tick source and the bridge's release stay the engine
// thread's, after the module's retirement, which still needs the worker.
#include <stdint.h>

#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/input/input_frames.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/rider/record/physics_step.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

int refused(BridgeStatus* status, int32_t code) {
  *status = BridgeStatus{};
  status->code = code;
  return 0;
}

EngineBridgeHost* host_of(GameBridgeRecord* record) { return record ? record->host : nullptr; }

int title_open(void*, GameBridgeRecord* record, const uint32_t parameters[3], BridgeStatus* status) {
  if (!status) return 0;
  EngineBridgeHost* h = host_of(record);
  if (!h || !h->bridge || !parameters) return refused(status, ZARN_EINVAL);
  for (uint32_t i = 0; i < 3; ++i) {
    if (parameters[i] > (uint32_t)INT32_MAX) return refused(status, ZARN_EINVAL);
  }
  return engine_bridge_input_start(h, (int32_t)parameters[0], (int32_t)parameters[1], (int32_t)parameters[2],
                                   status);
}

// Once: a second begin, or one before the title open, is 22.
int game_begin(void*, GameBridgeRecord* record, BridgeStatus* status) {
  if (!status) return 0;
  EngineBridgeHost* h = host_of(record);
  if (!h || !h->bridge) return refused(status, ZARN_EINVAL);
  return engine_bridge_input_confirm(h, status);
}

// 16 while the worker runs a job or an input map is borrowed; a retire request the host has
// not served yet (it answers so while the producer stops) is 16 too, so the caller comes
// back instead of failing. A released bridge has no input left.
int input_down(void*, GameBridgeRecord* record, BridgeStatus* status) {
  if (!status) return 0;
  EngineBridgeHost* h = host_of(record);
  if (!h) return refused(status, ZARN_EINVAL);
  *status = BridgeStatus{};
  if (!h->bridge) return 1;
  if (engine_bridge_input_stop(h, status)) return 1;
  if (status->code == 0) status->code = ZARN_EBUSY;
  return 0;
}

const GameBridgeOps kBridge = {nullptr, title_open, game_begin, input_down, input_down};

// ---- the physics step's input ------------------------------------------------------------

EngineBridge* running_bridge() { return product_state()->game.bridge.loop.bridge; }

const InputPortFrame* port_frame(void*, uint32_t port) { return engine_bridge_port_frame(running_bridge(), port); }
const void* port_rumble(void*, uint32_t port) { return engine_bridge_port_rumble(running_bridge(), port); }

// Without a running bridge there is nothing to refer to yet: 16.
int frame_ref_take(void*, void** out) {
  if (!out || *out) return ZARN_EINVAL;
  EngineBridge* b = running_bridge();
  if (!b) return ZARN_EBUSY;
  InputFrameSet* set = nullptr;
  int rc = engine_bridge_input_ref_take(b, &set);
  if (rc == ZARN_OK) *out = set;
  return rc;
}

// A set outlives its bridge, so the drop needs none.
void frame_ref_drop(void*, void* ref) {
  InputFrameSet* set = static_cast<InputFrameSet*>(ref);
  input_frame_set_release(&set);
}

int port_record(void*, void* ref, uint32_t port, const InputPortFrame** out) {
  if (!ref || !out || *out) return ZARN_EINVAL;
  EngineBridge* b = running_bridge();
  if (!b) return ZARN_EBUSY;
  return engine_bridge_input_port_record(b, static_cast<const InputFrameSet*>(ref), port, out);
}

const PhysicsInputOps kPhysicsInput = {nullptr, port_frame, port_rumble, frame_ref_take, frame_ref_drop, port_record};

}  // namespace

void product_bridge_fill(ProductState* p) {
  p->game.neighbours.bridge = &kBridge;
  physics_input_ops_install(&kPhysicsInput);
}
