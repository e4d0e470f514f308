/*
 * Fills the simulation's bridge table with adapters over the engine bridge and its input frame
 * channels. Opening a lease pairs a bridge with a channel opened on it, and the later calls take
 * that pair back as an opaque handle. Frames are acquired, read, then committed or released
 * through the handle until it is closed. Apart from the close, the calls on a handle use it
 * unchecked, so it must come from a successful open.
 */
#include "game/loop/sim_bridge_engine.h"

#include <stdlib.h>

#include "enginehost/bridge/engine_bridge.h"
#include "host/common/status.h"
#include "host/platform/clock.h"

namespace {

struct EngineLease {
  EngineBridge* bridge;
  InputFrameChannel* channel;
};

// The table's context is the engine's own bridge, so a null channel falls back to it; the result
// is null only when both are.
EngineBridge* bridge_of(void* context, void* channel) {
  return static_cast<EngineBridge*>(channel != nullptr ? channel : context);
}

EngineLease* lease_of(void* lease) { return static_cast<EngineLease*>(lease); }

uint64_t now(void*) {
  uint64_t t = 0;
  platform_perf_counter_ns(&t);
  return t;
}

int query_binding(void* context, void* channel, uint64_t* base, uint64_t* token) {
  EngineBridge* b = bridge_of(context, channel);
  return b == nullptr ? ZARN_EINVAL : engine_bridge_query_binding(b, base, token);
}

int deadline_passed(void* context, void* channel, uint64_t deadline) {
  EngineBridge* b = bridge_of(context, channel);
  return b == nullptr ? ZARN_EINVAL : engine_bridge_deadline_passed(b, deadline);
}

// *out must be null on entry, which keeps a live lease from being overwritten, and it is set only
// on success.
int lease_open(void* context, void* channel, uint64_t base, uint64_t token, void** out) {
  EngineBridge* b = bridge_of(context, channel);
  if (b == nullptr || out == nullptr || *out != nullptr) return ZARN_EINVAL;
  EngineLease* lease = static_cast<EngineLease*>(calloc(1, sizeof(EngineLease)));
  if (lease == nullptr) return ZARN_ENOMEM;
  lease->bridge = b;
  int rc = engine_bridge_open_channel(b, base, token, &lease->channel);
  if (rc != 0) {
    // The zeroed allocation makes this test valid even when the open failed before it stored a
    // channel.
    if (lease->channel != nullptr) input_frame_channel_close(&lease->channel);
    free(lease);
    return rc;
  }
  *out = lease;
  return 0;
}

// A channel that still has a frame out stays open (16); once closed the handle is gone,
// whatever error the channel had latched.
int lease_close(void*, void* handle) {
  EngineLease* lease = lease_of(handle);
  if (lease == nullptr) return 0;
  int rc = input_frame_channel_close(&lease->channel);
  // The channel pointer decides, not rc: while it is set the lease must survive so that the caller
  // can close it again.
  if (lease->channel != nullptr) return rc != 0 ? rc : ZARN_EBUSY;
  free(lease);
  return 0;
}

int acquire_next(void*, void* handle, uint64_t tick, InputFrameLease* out) {
  return input_frame_acquire_next(lease_of(handle)->channel, tick, out);
}

int acquire_replay(void*, void* handle, uint64_t tick, InputFrameLease* out) {
  return input_frame_acquire_replay(lease_of(handle)->channel, tick, out);
}

int frame_get(void*, void* handle, const InputFrameLease* frame, const InputFrame** out) {
  EngineLease* lease = lease_of(handle);
  return input_frame_get(lease->bridge, lease->channel, frame, out);
}

int commit(void*, void* handle, InputFrameLease* frame) { return input_frame_commit(lease_of(handle)->channel, frame); }

int release(void*, void* handle, InputFrameLease* frame) {
  return input_frame_release(lease_of(handle)->channel, frame);
}

// Consumes the frames up to the given time without looking at them. Running out of frames is the
// normal end and gives 0; any other error stops the loop and is returned.
int catch_up(void*, void* handle, uint64_t until) {
  InputFrameChannel* channel = lease_of(handle)->channel;
  for (;;) {
    InputFrameLease frame = {};
    int rc = input_frame_acquire_next(channel, until, &frame);
    if (rc == ZARN_EAGAIN) return 0;
    if (rc == 0) rc = input_frame_commit(channel, &frame);
    if (rc != 0) return rc;
  }
}

int capture(void*, void* handle, uint64_t base, uint64_t clock, InputFrameCapture* out) {
  EngineLease* lease = lease_of(handle);
  EngineBridgeCaptureItem item = {lease->bridge, lease->channel, out};
  return engine_bridge_capture_channels(&item, 1, base, clock);
}

}  // namespace

// The initialiser is positional, so its order must follow SimBridgeOps. Commit and release share a
// signature, as do the two acquires, and swapping either pair would still compile.
void sim_bridge_engine_fill(SimBridgeOps* ops, EngineBridge* own) {
  *ops = SimBridgeOps{own,     now,       query_binding, deadline_passed, lease_open, lease_close, acquire_next,
                      acquire_replay, frame_get, commit, release, catch_up, capture};
}
