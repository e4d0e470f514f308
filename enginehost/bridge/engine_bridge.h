// EngineBridge: the one object both the engine thread and the host thread hold while a
// game runs.
//
// It carries pad input from the host side (the input service sampling SDL pads on the host
// thread) to the game loop one sample per fixed step, starts and stops the engine's
// SourceWorker tick source, and gives game code the pads' rumble. Each step consumes one
// history entry into four live port frames, publishes them as a frame set and records a
// binding: the consumed sample as an input frame with a token, from which frame channels
// are opened and against which they are checked, so a replay can freeze and restore the
// exact input position.
//
// Locks: input_lock (held by the per-tick sample job while it samples and publishes) is
// always taken before state_lock, and the per-step calls only ever try it, so a tick in
// progress makes them answer busy or not-yet instead of stalling the game loop.
//
// The engine side runs on the creating thread; the host side (open input, close input,
// destroy) runs on the host thread from the title host's pump while the engine thread
// waits in its request.
#pragma once

#include <stdint.h>

#include <atomic>

#include "enginehost/bridge/engine_bridge_host.h"
#include "enginehost/input/input_frame_capture.h"
#include "enginehost/input/input_frame_channel.h"
#include "enginehost/input/input_frames.h"
#include "enginehost/input/input_samples.h"
#include "enginehost/input/pad_state.h"
#include "enginehost/session/host_session.h"
#include "enginehost/title/title_status.h"
#include "host/platform/sync.h"
#include "host/services/source_worker.h"

struct TitleHost;
struct HostInputMailbox;
struct SdlPadBackend;
struct InputDeviceRegistry;

enum : uint32_t {
  ENGINE_BRIDGE_PORTS = PAD_PORTS,
  ENGINE_BRIDGE_CAPTURE_MAX = 6,
  ENGINE_BRIDGE_RUMBLE_MOTORS = 2 * PAD_PORTS,  // the stop-all cursor's end
  ENGINE_BRIDGE_BORROW_FULL = 0xFFFFFFFFu,
  ENGINE_BRIDGE_RUMBLE_MS = 100,
  ENGINE_BRIDGE_REGISTRY_DEVICES = 4,
};

// Host request kinds through the title host's request area.
enum : int32_t {
  ENGINE_BRIDGE_OPEN_INPUT = 1,
  ENGINE_BRIDGE_DESTROY = 2,
  ENGINE_BRIDGE_CLOSE_INPUT = 3,
};

// What the three host-side operations report.
struct EngineBridgeHostResult {
  int32_t done;
  int32_t error;
  int32_t teardown_error;
  int32_t device_error;
  HostSessionStatus session;
};

struct EngineBridge {
  uintptr_t host_thread;
  uintptr_t engine_thread;
  PlatformMutex state_lock;
  PlatformMutex input_lock;
  int32_t teardown_error;
  uint32_t locks_ready;
  uint32_t host_thread_known;
  uint32_t host_input_open;
  uint32_t ports_open;
  uint32_t bound;
  uint32_t session_input;
  uint32_t source_started, source_changing;
  uint32_t host_closing, engine_closed, engine_closing;
  TitleHost* title_host;
  SdlPadBackend* device_backend;
  InputDeviceRegistry* device_registry;
  HostInputMailbox* mailbox;  // the window's keyboard and pointer events, made with input
  PadState* rumble_cells[ENGINE_BRIDGE_PORTS];
  PadDeadZoneTable dead_zones;
  InputSampleChannel sample_channel;
  InputSampleHistoryEntry history[INPUT_SAMPLE_HISTORY];
  InputSampleChannel* service;  // the engine side's view of sample_channel, set by attach
  InputPortFrame live_ports[ENGINE_BRIDGE_PORTS];
  InputSamplePortView port_view;
  InputFrameSetOwner* frame_owner;
  std::atomic<int32_t> binding_error;
  InputFrame bound_frame;
  uint64_t binding_token;  // the history sequence of the bound sample; 0 none
  uint64_t last_sequence;  // the history's read sequence as the previous step left it
  uint64_t binding_tag;
  uint32_t binding_valid;
  InputSampleJob sample_job;
  SourceWorker* source_worker;
  std::atomic<uint32_t> borrow_count;
};

// ---- engine-side lifecycle (the creating thread) ---------------------------------------------
//
// Calls with an out record clear it, return 1 on success and 0 on failure with {ok, error}
// in the record; 1 is the code for a call off the engine thread.

// 1 when called on the host thread (the slot stays empty); 22 for a filled slot or a null
// argument; 12; a mutex failure.
int engine_bridge_create(EngineBridge** slot, TitleHost* title, BridgeCallResult* out);
// Starts the SourceWorker over the sample job at rate ticks per second. 22 for null timers
// or a rate of 0; 16 while started or changing, or once the host closes or the engine side
// is closed.
int engine_bridge_start_source(EngineBridge* bridge, TimerService* timers, int32_t rate, BridgeCallResult* out);
// 16 unless started and not changing.
int engine_bridge_stop_source(EngineBridge* bridge, BridgeCallResult* out, SourceWorkerErrors* detail);
SourceWorker* engine_bridge_source_worker(EngineBridge* bridge);
// The window's keyboard and pointer events for the game's UI; null until input opened.
HostInputMailbox* engine_bridge_input_mailbox(EngineBridge* bridge);
// Needs the source running and the host's input open; 22 otherwise.
int engine_bridge_attach_input(EngineBridge* bridge, BridgeCallResult* out);
// The four live port frames and their frame-set owner. 22 without service, or once open.
int engine_bridge_open_ports(EngineBridge* bridge, BridgeCallResult* out);
// job must be the worker's current job (1 otherwise). 22 without ports or when bound.
int engine_bridge_bind(EngineBridge* bridge, const SourceJob* job, BridgeCallResult* out);
// 22 when not bound; 16 while ports are borrowed.
int engine_bridge_unbind(EngineBridge* bridge, BridgeCallResult* out);
// 16 unless bound with session input, not closing and below the full mark.
int engine_bridge_port_borrow(EngineBridge* bridge);
// 22 when nothing is borrowed.
int engine_bridge_port_return(EngineBridge* bridge);
// 16 while bound. Stops the sample job, closes the sample channel and the frame owner.
int engine_bridge_close(EngineBridge* bridge, BridgeCallResult* out);

// ---- per-step input (engine thread) ----------------------------------------------------------

// Once per fixed step: consumes at most one history entry into the live ports, publishes
// them and records the binding. A tick in progress (input_lock held) consumes nothing and
// drops the binding. 105 closing or closed; the latched binding error.
int engine_bridge_sample_step(EngineBridge* bridge, uint32_t* consumed);
// The same for the next entry only if it ended by the deadline: 11 when none is due; 134
// when one was due and none came.
int engine_bridge_take_sample(EngineBridge* bridge, uint64_t deadline_ns, uint32_t* consumed);
// The end of the next unread entry; 11 none (or no service), 16 a tick in progress, 105.
int engine_bridge_next_sample_end(EngineBridge* bridge, uint64_t* end_ns);
// Jumps the history to its newest entry without feeding the ports; the entries passed.
uint32_t engine_bridge_skip_to_latest(EngineBridge* bridge);
// 0 once the monotonic clock is past the deadline, 11 before (or while a tick holds the
// input); 16 without service or while closing.
int engine_bridge_deadline_passed(EngineBridge* bridge, uint64_t deadline_ns);
// The current binding's end time and token: 16385 when it is stale; 16 a tick in progress.
int engine_bridge_query_binding(EngineBridge* bridge, uint64_t* end_ns, uint64_t* token);
// The same and the bound entry's tag (the tick deadline it was sampled for).
int engine_bridge_query_binding_tagged(EngineBridge* bridge, uint64_t* end_ns, uint64_t* token, uint64_t* tag);
// The binding only when it is the newest published entry.
int engine_bridge_bound_frame(EngineBridge* bridge, uint64_t* end_ns, uint64_t* token);
// The latched binding error; 22 for a null bridge.
int engine_bridge_binding_state(EngineBridge* bridge);

// A frame channel that starts at the current binding (named by its end time and token).
// 22 a filled slot or token 0; 16385 a stale or different binding.
int engine_bridge_open_channel(EngineBridge* bridge, uint64_t end_ns, uint64_t token, InputFrameChannel** slot);
// Moves a channel of this bridge to the current binding; 16385 when the end time differs.
int engine_bridge_restore_channel(EngineBridge* bridge, InputFrameChannel* channel, uint64_t end_ns);
// The leased frame of a channel of this bridge: 16 off the engine thread, without service
// or while closing; 22 a channel of another ring or a lease that does not match.
int input_frame_get(EngineBridge* bridge, const InputFrameChannel* channel, const InputFrameLease* lease,
                    const InputFrame** frame);

struct EngineBridgeCaptureItem {
  EngineBridge* bridge;
  InputFrameChannel* channel;
  InputFrameCapture* capture;  // receives the channel's capture
};
// Captures up to six channels at one instant: every bridge is locked (input first, without
// waiting) in address order, and the captures reach the callers' buffers only when all of
// them succeeded. 22 for 0 or more than 6 items, a null field, a repeated bridge or buffer;
// 16 a tick in progress; 11 while not_before is not yet in the past; 105; 16385 a channel
// of another bridge; the channel capture's codes.
int engine_bridge_capture_channels(const EngineBridgeCaptureItem* items, uint32_t count, uint64_t time_base_ns,
                                   uint64_t not_before_ns);
// Rebuilds count channels from captures, all or none: on a failure the channels already
// built are closed and every slot is empty again. 22 for 0 or more than 6, a filled slot.
int input_frame_channels_from_captures(InputFrameChannel** slots, const InputFrameCapture* const* captures,
                                       uint32_t count, uint64_t time_base_ns);

// ---- frame sets, ports and rumble for game code ----------------------------------------------

// 22 a filled holder; the latched binding error; 16 without an owner or while closing;
// 11 nothing published yet.
int engine_bridge_acquire_frame_set(EngineBridge* bridge, InputFrameSet** holder);
int engine_bridge_frame_set_port(EngineBridge* bridge, const InputFrameSet* set, uint32_t port,
                                 const InputPortFrame** out);
// Game code's side of the same: a counted reference on the current set into an empty
// holder (as the acquire; 1 off the engine thread), and the port's record inside a
// referenced set: 22 bad arguments or a port above 3, 1 off the engine thread, the gate's
// codes, 18 when the set is no longer the bridge's current one (a later step published, or
// the input was reopened since), so that a reader sees input that moved under it.
int engine_bridge_input_ref_take(EngineBridge* bridge, InputFrameSet** holder);
int engine_bridge_input_port_record(EngineBridge* bridge, const InputFrameSet* set, uint32_t port,
                                    const InputPortFrame** out);
// The live port frame; null out of range or while the ports are closed.
const InputPortFrame* engine_bridge_port_frame(EngineBridge* bridge, uint32_t port);
// The port's rumble cell; null out of range or without session input.
PadState* engine_bridge_port_rumble(EngineBridge* bridge, uint32_t port);
// The cell when it is one of the bridge's; else null with 19 (22 null, 1 off the thread).
PadState* engine_bridge_rumble_check(EngineBridge* bridge, const PadState* cell, int32_t* error);
// Motor 0 gets low, motor 1 high (0..1). 22 null or port above 3; 1; 19 no rumble; 5.
int engine_bridge_rumble_set(EngineBridge* bridge, uint32_t port, float low, float high, BridgeCallResult* out);
// Resumable: motors cursor..7 to 0, the cursor following. 22 cursor above 8; 19; 5 (the
// cursor stays on the failing motor).
int engine_bridge_rumble_stop_all(EngineBridge* bridge, uint32_t* cursor);

// ---- host side (host thread, from the title host's pump) -------------------------------------

// Creates the SDL backend (rumble duration last) and the registry of four devices, starts
// the session's input service for first..last and opens the pads. 16 when input opened
// before, the title host is another or the session has input; 1 off the host thread.
int engine_bridge_host_open_input(EngineBridge** slot, TitleHost* title, uint32_t device_flag, uint32_t first,
                                  uint32_t last, EngineBridgeHostResult* result);
// The end of opening input once the pads exist: the rumble cells, the dead zones and the
// sample channel over the pads. 22 a missing pad or one of another queue; 16 opened before.
int engine_bridge_host_open_pads(EngineBridge* bridge, PadState* const pads[ENGINE_BRIDGE_PORTS],
                                 uint32_t session_input);
// 16 unless the engine side is closed.
int engine_bridge_host_close_input(EngineBridge** slot, TitleHost* title, EngineBridgeHostResult* result);
// 16 while the source runs or changes, while bound, or while input is open and the engine
// side is not closed (nothing changes then). Frees the bridge and clears the slot.
int engine_bridge_host_destroy(EngineBridge** slot, TitleHost* title, EngineBridgeHostResult* result);

// ---- host requests (engine thread, through the title host's request area) --------------------
//
// Each waits until the pump ran the host side and returns the title host's status (1 bad
// arguments, 2 on the host thread, 4 refused, 7 a wait failed); the host side's outcome is
// in the result record. Open input needs first < last, first != 0 and a device flag 0..1.
TitleStatus engine_bridge_request_open(TitleHost* title, EngineBridge** slot, uint32_t device_flag, uint32_t first,
                                       uint32_t last, EngineBridgeHostResult* result);
TitleStatus engine_bridge_request_destroy(TitleHost* title, EngineBridge** slot, EngineBridgeHostResult* result);
TitleStatus engine_bridge_request_close(TitleHost* title, EngineBridge** slot, EngineBridgeHostResult* result);

// Fills the bridge host's bridge and request entries with the bridge's own operations;
// the game loop's and input maps' entries are left as they are.
void engine_bridge_neighbours_fill(EngineBridgeNeighbours* table);
// The unbuilt table with the bridge's entries filled.
const EngineBridgeNeighbours* engine_bridge_neighbours_built(void);
