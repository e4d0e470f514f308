// An engine bridge for the bridge tests and benchmarks, over four pads whose sampling is
// done by hand: the calling thread is the engine thread, the sample job stays idle, and
// history entries are published directly, so every step sees exactly the entries a test
// wrote. The host side runs on the support's host thread (bridge_rig_on_host).
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>

#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/input/input_service.h"
#include "enginehost/title/title_host.h"

struct BridgeRig {
  InputRequestQueue queue{};
  PadState* pads[PAD_PORTS] = {};
  TitleHost title{};  // never served: only the bridge's owner tag
  EngineBridge* bridge = nullptr;
  uint32_t queue_ready = 0;
};

// Runs fn on the process's host thread (claimed by the support on first use) and waits.
void bridge_rig_on_host(const std::function<void()>& fn);

// The bridge with input open, attached and its ports open; bound when bind is set. The
// source worker and the worker's bind are stood in for (their flags are set), so no tick
// ever samples. 0, or the failing call's status.
int bridge_rig_open(BridgeRig* rig, bool bind = true, uint32_t session_input = 1);
// Publishes one history entry (and ring sample) as the sample job would: ports in present
// (bit p) carry button 0 and the left stick right at level (0 released); the others gave no
// record. 0 or 5 when the publish failed.
int bridge_rig_publish(BridgeRig* rig, uint64_t start_ns, uint64_t end_ns, uint32_t present, uint8_t level,
                       uint64_t tag = 0);
// Takes everything down (unbinding and returning borrows first). 0 or the first failure.
int bridge_rig_close(BridgeRig* rig);

// A worker job that binds the bridge from inside the worker, as the game's first job does.
struct BridgeBindJob {
  SourceJob job;
  EngineBridge* bridge;
  BridgeCallResult result;
  std::atomic<int> ran;
};
void bridge_bind_from_worker(SourceJob* job);

// Steps until count entries were consumed (for at most a minute); true when they were.
bool bridge_consume(EngineBridge* bridge, uint32_t count);
