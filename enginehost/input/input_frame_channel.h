// The game loop's reader of pad samples.
//
// A frame channel reads the sample ring through one reader slot, turns each sample into an
// input frame (four port frames with edges and auto-repeat) and hands frames out under
// leases. A lease names one frame and proves, when it comes back, that nothing changed in
// between. Committing the lease of a new frame acknowledges its sample to the ring and
// makes the frame current; releasing it keeps the frame prepared for the next acquire.
//
// Channels belong to the engine thread and have no lock of their own; the ring they read
// locks itself. The first failure is latched: every later lease operation returns it, and
// only close still works.
#pragma once

#include <stdint.h>

#include "enginehost/input/input_frames.h"
#include "enginehost/input/input_sample_ring.h"
#include "enginehost/input/input_samples.h"

enum : uint32_t {
  INPUT_LEASE_NONE = 0,
  INPUT_LEASE_NEXT = 1,    // the prepared next frame
  INPUT_LEASE_REPLAY = 2,  // the current frame again, without edges
};

struct InputFrame {
  uint64_t channel_id;  // the ring the frame came from; 0 in a bound frame and in captures
  uint64_t sequence;    // the sample's sequence in that ring
  uint64_t start_ns, end_ns;
  uint8_t port_present[INPUT_FRAME_PORTS];  // always (port count != 0)
  InputPortFrame ports[INPUT_FRAME_PORTS];
};

// Owned by the caller; all zero when free.
struct InputFrameLease {
  const InputFrame* frame;
  uint64_t ring_id;
  uint64_t reader_key;
  uint64_t serial;
  uint64_t sequence;
  uint32_t kind;
};

struct InputFrameChannel {
  InputSampleRing* ring;
  InputSampleReader reader;
  PadDeadZoneTable dead_zones;
  InputPortFrame current_ports[INPUT_FRAME_PORTS];  // after the last committed frame
  InputPortFrame next_ports[INPUT_FRAME_PORTS];     // of the prepared next frame
  InputFrame current_frame, next_frame, replay_frame;
  uint64_t lease_count;   // leases handed out; all ones is the full mark
  uint64_t lease_serial;  // of the lease that is out, 0 when none
  uint32_t has_current, has_next;
  uint32_t lease_kind;
  uint32_t stopped;
  uint32_t owns_ring;  // rebuilt from a capture: the ring is the channel's own
  uint32_t reader_detached;
  uint32_t error;
};

// Fills the ring and reader the channel is to read; what it returns is the open's result.
typedef int (*InputFrameAttachFn)(void* context, InputSampleRing** ring, InputSampleReader* reader);

// 22 bad arguments or a non-empty slot; 12. Without a reader key the channel is freed and
// the attach result returned (134 for a success that gave no reader). A reader without a
// ring is handed out with the result latched (134 for a success); otherwise a non-zero
// attach result is latched and returned with the channel.
int input_frame_channel_open(InputFrameChannel** slot, const PadDeadZoneTable* dead_zones,
                             InputFrameAttachFn attach, void* context);

// The next frame from a sample that ended by the deadline. 22 a lease that is not free;
// 105 stopped; the latched error; 16 a lease out; 11 nothing due yet (never latched).
int input_frame_acquire_next(InputFrameChannel* channel, uint64_t deadline_ns, InputFrameLease* lease);
// The current frame again with its went-down, went-up and repeat flags cleared. As above,
// and 120 without a current frame; 11 while the deadline is before its end.
int input_frame_acquire_replay(InputFrameChannel* channel, uint64_t deadline_ns, InputFrameLease* lease);
// The leased frame; 22 for a lease that does not match the channel's.
int input_frame_lease_get(const InputFrameChannel* channel, const InputFrameLease* lease,
                          const InputFrame** frame);
// Gives the lease back; a released next frame stays prepared.
int input_frame_release(InputFrameChannel* channel, InputFrameLease* lease);
// Acknowledges the next frame's sample and makes the frame current. 22 a replay lease.
int input_frame_commit(InputFrameChannel* channel, InputFrameLease* lease);

// The first frame of a channel opened from a binding (channel id 0). 16 once a frame is
// current or prepared, or a lease is out.
int input_frame_channel_set_current(InputFrameChannel* channel, const InputFrame* frame);
// Moves the channel to a newer bound frame; 16385 (latched) when it does not follow.
int input_frame_channel_rebind(InputFrameChannel* channel, const InputFrame* frame);
bool input_frame_channel_reads(const InputFrameChannel* channel, const InputSampleRing* ring);
int input_frame_channel_error(const InputFrameChannel* channel);
// Stops the channel first, so a close refused with 16 (a lease out) leaves it stopped;
// then detaches, destroys an own ring, frees and returns the latched error.
int input_frame_channel_close(InputFrameChannel** slot);

// A frame from a sample over the given ports: next_ports gets the ports' new state. 22 for
// a port status that reports neither 0 nor 24 values; nothing is written on a failure.
int input_frame_build(const InputSample* sample, const PadDeadZoneTable* dead_zones,
                      const InputPortFrame current_ports[INPUT_FRAME_PORTS],
                      InputPortFrame next_ports[INPUT_FRAME_PORTS], InputFrame* frame);
