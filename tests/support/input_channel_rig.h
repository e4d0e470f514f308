// A frame channel over a ring of its own for the input tests, benchmarks and seed corpus:
// samples with simple pad contents, pushed with chosen times.
#pragma once

#include <stdint.h>

#include "enginehost/input/input_frame_capture.h"
#include "enginehost/input/input_frame_channel.h"

// A sample whose present ports (bit p of present) carry button 0 and the left stick right
// at the given level (0 released, 1..255 pressed).
InputSample input_sample_make(uint64_t start_ns, uint64_t end_ns, uint32_t present, uint8_t level);

struct InputChannelRig {
  InputSampleRing* ring = nullptr;
  InputFrameChannel* channel = nullptr;
  PadDeadZoneTable zones{};
};

// The ring and a channel reading it from its start. 0 or the failing call's status.
int input_channel_rig_open(InputChannelRig* rig);
// Pushes count samples of 1 ms each from start_ns, 16 ms apart, level alternating every
// 5 samples between 0 and 200 (so edges and repeats come out).
int input_channel_rig_push(InputChannelRig* rig, uint64_t start_ns, uint32_t count, uint32_t present);
// Acquire at the deadline and commit, count times. 0 or the first failure.
int input_channel_rig_steps(InputFrameChannel* channel, uint64_t deadline_ns, uint32_t count);
void input_channel_rig_close(InputChannelRig* rig);
